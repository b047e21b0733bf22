#pragma once

#include "BoardPort.h"

// The board behind the process-wide engine `bl`, driven by the shared run (Run.h): an
// attempt's worker is started with the stop signals blocked, so that only the main
// thread is ever interrupted by them. One at a time: the engine is process-wide.
class EnginePort : public BoardPort
{
public:
    bool Open(const std::string &ip, unsigned port) override;
    void Arm(const Run::Timings &timings, Run::Chain chain, const CrcPlan &plan) override;
    bool Connect() override;
    void Finish() override;
    void Close() override;
    std::optional<Run::Event> TakeEvent() override;
    std::uint32_t LatestRecords() override;
    void Tries(int *sent, int *tries) override;
    bool Watch(Clock::time_point now) override;
    bool Jump() override;
    LinkCounters Counters() override;
};
