#pragma once

// One slot of the fixture between boards: waiting for one, working on it (its job owns
// the board), or done with it until it has left. A board that stays after its job is
// never flashed twice: it has left only once LEAVE_POLLS polls in a row go unanswered
// (power-cycled into its application, or taken out). Pure logic.
class SlotState
{
public:
    enum class Phase { Waiting, Working, Done };
    static constexpr int LEAVE_POLLS = 3;

    // What a poll's end asks for.
    enum class Step {
        None,
        StartJob, // a board answered in a waiting slot
        Left,     // the board that was done has left: the slot waits again
    };

    Phase phase() const { return phase_; }
    // The slot is polled while no job owns its board.
    bool Polled() const { return phase_ != Phase::Working; }
    // Polls in a row that went unanswered since the job ended.
    int misses() const { return misses_; }

    // A poll of the slot ended, answered or not.
    Step PollEnded(bool answered);
    // A job took the board (after StartJob, when the station starts one).
    void JobStarted();
    // The job ended, whatever its result: the board is done until it leaves.
    void JobEnded();

private:
    Phase phase_ = Phase::Waiting;
    int misses_ = 0;
};
