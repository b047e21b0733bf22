#include "Engine.h"

#include "EngineLink.h"
#include "Run.h"
#include "Session.h"

#include <atomic>

namespace Run {

namespace {

// Run::Listen's plain function as the engine session's listener.
class FunctionListener final : public SessionListener
{
public:
    void OnEvent(Session &, const Event &event) override
    {
        if (const Listener face = function.load())
            face(event);
    }
    std::atomic<Listener> function{nullptr};
};

// Defined before `bl` in the same file, so destroyed after it: the engine's destructor
// stops a worker that may still be raising into this session. Building it only binds
// the link to `bl`.
struct EngineRun
{
    EngineRun() { session.Listen(&face); }
    EngineLink link{bl};
    FunctionListener face;
    Session session{link, Session::Threading::Shared};
} engineRun;

} // namespace

} // namespace Run

// With its session, and nowhere else: a program that links the run gets this one
// definition and no other.
CBootLoader bl;

namespace Run {

Session &EngineSession()
{
    return engineRun.session;
}

void Listen(Listener listener)
{
    engineRun.face.function = listener;
}

} // namespace Run
