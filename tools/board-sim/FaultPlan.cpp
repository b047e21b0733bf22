#include "FaultPlan.h"

FaultPlan::FaultPlan(const FaultRates &rates, std::uint64_t seed)
    : rates_(rates)
{
    for (int i = 0; i < FaultCount; ++i) {
        std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                          static_cast<std::uint32_t>(i)};
        engines_[i].seed(seq);
    }
}

bool FaultPlan::Draw(int fault, double probability)
{
    // 24 random bits as a fraction in [0, 1): the same on every platform (the standard
    // distributions are not), exactly never for 0 and always for 1.
    const double u = static_cast<double>(engines_[fault]() >> 8) / 16777216.0;
    return u < probability;
}

FaultDraw FaultPlan::Next()
{
    FaultDraw d;
    d.dropRequest = Draw(DropRequest, rates_.dropRequest);
    d.dropAnswer = Draw(DropAnswer, rates_.dropAnswer);
    d.duplicateAnswer = Draw(Duplicate, rates_.duplicateAnswer);
    d.corruptAnswer = Draw(Corrupt, rates_.corruptAnswer);
    d.loseWrite = Draw(LoseWrite, rates_.loseWrite);
    d.junkDatagrams = Draw(Junk, rates_.junkDatagrams);
    d.strayDle = Draw(StrayDle, rates_.strayDle);
    return d;
}
