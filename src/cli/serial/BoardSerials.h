#pragma once

#include "FirmwareFile.h"
#include "RunOutcome.h"
#include "SerialImage.h"
#include "SerialOptions.h"
#include "Verification.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class CHexManager;
class Database;
struct CliOptions;

namespace Loop {
class FirmwareFrames;
}

// What one board is given: its serial and its own image, loaded.
struct SerialFirmware
{
    std::uint64_t serial = 0;
    bool again = false;       // its MAC held the serial already
    FirmwareFigures figures;  // of its own image; the file's identity
    CrcPlan plan;             // its own image's CRCs: verification and --skip-current
    std::shared_ptr<const Loop::FirmwareFrames> frames; // its PROGRAM_FLASH frames, where asked
};

// The serial numbers of a run: made once from the options, the loaded file and a
// connection of its own to the database; then, per board, the next serial of the pool
// taken in one transaction before anything of the board is sent beyond asking for it,
// and its own image made; at its end the serial marked programmed or void.
// One thread, the caller's.
class BoardSerials
{
public:
    // Nullptr, with `error` and the run's end in `refusal` (FileRefused: the file's text
    // cannot take the serial; RecordsUnwritable: the database cannot be opened).
    static std::unique_ptr<BoardSerials> Make(const CliOptions &options, const CHexManager &file,
                                              const FirmwareFigures &figures, std::string &error, Outcome &refusal);
    ~BoardSerials();
    BoardSerials(const BoardSerials &) = delete;
    BoardSerials &operator=(const BoardSerials &) = delete;

    // The next serial for `board` ("ADDRESS:PORT"; `mac` empty where not known) and its
    // image loaded into `hex`, for an engine to send (the board's figures and plan in
    // `out`). False with the reason when the database fails or refuses: nothing of the
    // board is to be touched, and a serial taken is void again.
    bool Take(const QString &board, const QString &mac, CHexManager &hex, SerialFirmware &out, std::string &error);
    // The same with the board's PROGRAM_FLASH frames in `out`, built from its image.
    bool TakeFrames(const QString &board, const QString &mac, SerialFirmware &out, std::string &error);
    // After the board's result (its word: verified, upgraded, jumped, unchanged, failed,
    // ...): programmed or unchanged marks the serial programmed; anything else voids it,
    // unless it was the board's already and stays so. `mac`: the board's, where the host
    // learnt it during the run, kept with a programmed serial. False with the reason
    // when the database fails.
    bool Finish(const SerialFirmware &board, const QString &result, const QString &mac, std::string &error);

    const QString &Pool() const { return options_.pool; }

private:
    bool Take(const QString &board, const QString &mac, CHexManager &hex, bool frames, SerialFirmware &out,
              std::string &error);
    BoardSerials(const SerialOptions &options, SerialImage image, std::unique_ptr<Database> database,
                 FirmwareFigures figures, std::string name);

    const SerialOptions options_;
    const SerialImage image_;
    const std::unique_ptr<Database> database_;
    const FirmwareFigures file_; // the file's identity, for each board's figures
    const std::string name_;     // the file as errors name it
    const QString station_;      // the station's name (host and process), which the serials' rows carry
    std::unique_ptr<CHexManager> frameHex_; // TakeFrames' loads
};
