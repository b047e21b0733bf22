#include "Engine.h"

#include "EngineLink.h"
#include "Run.h"
#include "Session.h"

#include <atomic>

// Alone in its file: a program that links the run gets this one definition and no other.
CBootLoader bl;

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

// Defined after `bl` in the same file: built after it, destroyed before it.
struct EngineRun
{
    EngineRun() { session.Listen(&face); }
    EngineLink link{bl};
    FunctionListener face;
    Session session{link, Session::Threading::Shared};
} engineRun;

} // namespace

Session &EngineSession()
{
    return engineRun.session;
}

void Listen(Listener listener)
{
    engineRun.face.function = listener;
}

} // namespace Run
