#pragma once

#include <cstdint>
#include <random>

// Probabilities, each in [0, 1], of the random faults.
struct FaultRates
{
    double dropRequest = 0.0;
    double dropAnswer = 0.0;
    double duplicateAnswer = 0.0;
    double corruptAnswer = 0.0;
    double loseWrite = 0.0;
    double junkDatagrams = 0.0;
    double strayDle = 0.0;
};

// What the dice say for one well-formed request. Every fault is drawn for every
// request, whatever the command, so a fault's choices depend only on the seed and
// on the number of requests seen.
struct FaultDraw
{
    bool dropRequest = false;
    bool dropAnswer = false;
    bool duplicateAnswer = false;
    bool corruptAnswer = false;
    bool loseWrite = false;
    bool junkDatagrams = false;
    bool strayDle = false;
};

// Each fault has its own generator seeded from (seed, fault index), so switching one
// fault on or off does not change the choices of the others.
class FaultPlan
{
public:
    FaultPlan(const FaultRates &rates, std::uint64_t seed);

    FaultDraw Next();

private:
    enum { DropRequest, DropAnswer, Duplicate, Corrupt, LoseWrite, Junk, StrayDle, FaultCount };

    bool Draw(int fault, double probability);

    FaultRates rates_;
    std::mt19937 engines_[FaultCount];
};
