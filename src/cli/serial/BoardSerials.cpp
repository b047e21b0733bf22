/*
 * Gives each board a serial number from the database's pool and its own image carrying that
 * serial. Make checks that the file's text can take a serial and opens a database connection owned
 * by this object. Take draws the next serial and loads the board's image, and for TakeFrames also
 * builds its flash frames. Finish records the board's end against that serial. When Take fails
 * after a serial was drawn, it voids that serial itself, so the caller has nothing to finish.
 */
#include "BoardSerials.h"

#include "CliOptions.h"
#include "Database.h"
#include "DatabaseUrl.h"
#include "FirmwareFrames.h"
#include "Hex.h"
#include "ResultWord.h"
#include "StationName.h"

std::unique_ptr<BoardSerials> BoardSerials::Make(const CliOptions &options, const CHexManager &file,
                                                 const FirmwareFigures &figures, std::string &error, Outcome &refusal)
{
    // The name is worked out once and kept in name_, so later errors about any board's image name
    // the file the same way.
    const std::string name = SourceName(LocalPath(options));
    const FileBytes &text = file.LoadedBytes();
    // The placement is checked against the file's text here, so a file that cannot take a serial
    // is refused before any database is opened.
    std::optional<SerialImage> image = SerialImage::Make(std::string_view(text.Data.get(), text.Size), name,
                                                         options.serials.placement, options.crcSlices, error);
    if (!image) {
        refusal = Outcome::FileRefused;
        return nullptr;
    }
    DatabaseUrl url;
    QString message;
    if (!ParseDatabaseUrl(options.records.db, url, message)) { // read once already: not expected
        error = "--db: " + message.toStdString();
        refusal = Outcome::RecordsUnwritable;
        return nullptr;
    }
    DbError failed;
    // A failure here ends the run as RecordsUnwritable rather than FileRefused, because the file
    // itself was already accepted.
    std::unique_ptr<Database> database = Database::Open(url, failed);
    if (!database) {
        error = "--db: " + failed.text.toStdString();
        refusal = Outcome::RecordsUnwritable;
        return nullptr;
    }
    // Plain new is used because the constructor is private and std::make_unique could not reach
    // it.
    return std::unique_ptr<BoardSerials>(
        new BoardSerials(options.serials, std::move(*image), std::move(database), figures, name));
}

BoardSerials::BoardSerials(const SerialOptions &options, SerialImage image, std::unique_ptr<Database> database,
                           FirmwareFigures figures, std::string name)
    : options_(options)
    , image_(std::move(image))
    , database_(std::move(database))
    , file_(std::move(figures))
    , name_(std::move(name))
    , station_(StationName())
{}

BoardSerials::~BoardSerials() = default;

bool BoardSerials::Take(const QString &board, const QString &mac, CHexManager &hex, SerialFirmware &out,
                        std::string &error)
{
    return Take(board, mac, hex, false, out, error);
}

bool BoardSerials::TakeFrames(const QString &board, const QString &mac, SerialFirmware &out, std::string &error)
{
    // The CHexManager for frame builds is made on the first TakeFrames call and reused by every
    // later one.
    if (!frameHex_)
        frameHex_ = std::make_unique<CHexManager>();
    return Take(board, mac, *frameHex_, true, out, error);
}

bool BoardSerials::Take(const QString &board, const QString &mac, CHexManager &hex, bool frames, SerialFirmware &out,
                        std::string &error)
{
    SerialRequest request;
    request.pool = options_.pool;
    request.first = qint64(options_.first);
    request.bytes = int(options_.placement.bytes);
    request.mac = mac;
    request.board = board;
    request.station = station_;
    TakenSerial taken;
    DbError failed;
    // A failure here comes before any serial is known, so there is nothing to void and `out` stays
    // untouched.
    if (!database_->TakeSerial(request, taken, failed)) {
        error = "no serial from --db: " + failed.text.toStdString();
        return false;
    }
    SerialFirmware made;
    made.serial = std::uint64_t(taken.serial);
    made.again = taken.again;
    made.figures = file_;
    // Both depend only on the serial; the && chain below stops at the first empty result, so
    // LoadBoardImage runs only when both were made.
    std::optional<FileBytes> text = image_.Text(made.serial, error);
    std::optional<CrcPlan> plan = image_.Plan(made.serial, error);
    // made.figures starts as the file's identity and is filled by LoadBoardImage from the board's
    // own image.
    bool good = text && plan && LoadBoardImage(hex, std::move(*text), name_, made.figures, error);
    if (good) {
        made.plan = *plan;
        if (frames) {
            // The frames are built from `hex` after the serial image is loaded into it, so they
            // carry the board's serial; a null result counts as failure.
            made.frames = Loop::FirmwareFrames::Build(hex, &error);
            good = made.frames != nullptr;
        }
    }
    // The serial just taken is voided through Finish with ResultWord::Failed. Finish's own error
    // goes to a throwaway string, so `error` keeps the image's reason, prefixed as in "serial 42:
    // ...".
    if (!good) {
        error = "serial " + std::to_string(made.serial) + ": " + error;
        std::string why;
        Finish(made, ResultWord::Failed, QString(), why);
        return false;
    }
    // `out` is written only on success.
    out = std::move(made);
    return true;
}

bool BoardSerials::Finish(const SerialFirmware &board, const QString &result, const QString &mac, std::string &error)
{
    // Only these four words count as programmed; failed, interrupted or any other word voids the
    // serial.
    const bool programmed = result == ResultWord::Verified || result == ResultWord::Upgraded
                            || result == ResultWord::Jumped || result == ResultWord::Unchanged;
    DbError failed;
    const qint64 serial = qint64(board.serial);
    // For a programmed board the MAC is stored only when one is known, and only after the mark
    // succeeded.
    if (programmed ? database_->MarkProgrammed(options_.pool, serial, failed)
                         && (mac.isEmpty() || database_->SetSerialMac(options_.pool, serial, mac, failed))
                   : database_->Void(options_.pool, serial, failed))
        return true;
    // The board's own serial from an earlier run stays its own, whatever this one did.
    if (!programmed && board.again && failed.kind == DbError::Kind::Refused)
        return true;
    // For example: "serial 42 of pool 'default': " followed by the database's text.
    error = "serial " + std::to_string(board.serial) + " of pool '" + options_.pool.toStdString()
            + "': " + failed.text.toStdString();
    return false;
}
