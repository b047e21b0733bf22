#pragma once

#include "ExitStatus.h"

#include <QJsonObject>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

struct FirmwareFigures;

// Everything ostrelin-cli tells its user. Standard output carries the window's lines and
// the outcome, or with --json one JSON object per event; standard error carries the
// progress (a live line on a terminal, otherwise a line per phase and at most one every
// 2 s) and the errors. Main thread only.
class Reporter
{
public:
    Reporter(bool json, bool quiet, bool liveProgress, std::FILE *out = stdout, std::FILE *err = stderr);
    ~Reporter();
    Reporter(const Reporter &) = delete;
    Reporter &operator=(const Reporter &) = delete;

    // --check
    void Checked(const std::string &file, const FirmwareFigures &figures);

    // The run, in order; `total`/`totalBytes` come with Erased.
    void Connecting(const std::string &ip, unsigned port, unsigned tries);
    void Connected(unsigned major, unsigned minor);
    void Erased(const FirmwareFigures &figures);
    void Programmed(std::uint32_t records, std::uint64_t bytes);
    void Completed();
    // The window's success lines; printed only once the result is known to be good.
    void Upgraded();
    void Verifying(const FirmwareFigures &figures);
    void Verified(const FirmwareFigures &figures, std::uint16_t boardCrc);
    void NoCrcReported();
    void Jumping();
    void Jumped();
    // --compare, in place of Connected and of the end.
    void ConnectedToCompare(unsigned major, unsigned minor, const FirmwareFigures &figures);
    void Compared(const FirmwareFigures &figures, std::uint16_t boardCrc);

    // Tries made so far of the command being sent, for the progress line.
    void Tick(int triesSent, int tries);

    // The end: exactly one of these per process.
    void Succeeded();
    // `windowLine` is the window's own line for this failure, or null.
    void Failed(ExitStatus status, const char *windowLine, const std::string &reason);

private:
    using Clock = std::chrono::steady_clock;
    enum class Phase { None, Connecting, Erasing, Programming, Verifying, Jumping, Done };

    void Out(const std::string &text);
    void Emit(const QJsonObject &event);
    void Error(const std::string &reason);
    // Status on standard error: a new phase shows at once, updates within a phase are
    // rate-limited; a permanent line stays above the live one.
    void Status(const std::string &text, bool newPhase);
    void Permanent(const std::string &text);
    void ClearLive();
    void DrawLive();
    std::string ProgressText() const;
    double Seconds(Clock::time_point since) const;

    const bool json_;
    const bool quiet_;
    const bool live_;
    std::FILE *const out_;
    std::FILE *const err_;

    Phase phase_ = Phase::None;
    std::string phaseText_;
    std::string liveText_; // what the live line shows, empty when none is shown
    std::string lastLine_; // last periodic line written
    Clock::time_point lastStatus_{};
    Clock::time_point runStart_ = Clock::now();
    Clock::time_point programStart_{};

    std::uint32_t records_ = 0;
    std::uint32_t total_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t totalBytes_ = 0;
    int jsonPercent_ = -1;

    bool verified_ = false;
    bool crcMissing_ = false;
    bool jumped_ = false;
    std::uint16_t crc_ = 0;
    std::uint32_t crcStart_ = 0;
    std::uint32_t crcLength_ = 0;
};
