/*
 * Reads a firmware file and takes its figures, either streamed in pieces or read whole and loaded
 * into the HEX manager. CheckFirmware and LoadFirmwareToFlash first try the pieced path for any
 * path other than standard input. On that path ReadHexPieces reads 128 KiB pieces, hashing each
 * where a digest is wanted, and hands them to a HexScan or to the manager's BeginPieces, FeedPiece
 * and FinishPieces. When that path returns Declined, both fall back to ReadFirmware and then
 * ScanFirmware, which read the whole snapshot and load it in its own format. TakeFigures copies
 * the manager's flash figures into FirmwareFigures on the HexScan path as well as the whole-load
 * path.
 */
#include "FirmwareFile.h"

#include "Hex.h"

#include "FirmwareIdentity.h"
#include "HexScan.h"

#include <QCryptographicHash>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

// The refusal text for a digest that differs; ReadHexPieces and ReadFirmware both prefix it with
// the file's name and ": ".
std::string OtherDigest(const std::string &sha256, const std::string &expected)
{
    // A line flashes the released file or nothing.
    return "its SHA-256 is " + sha256 + ", not " + expected + " as --sha256 requires";
}

// Room for a piece: small enough to stay in the cache, large enough that reading costs
// few system calls.
constexpr std::size_t PIECE_BYTES = 128 * 1024;

// Whether the first piece of a file is Intel HEX for DetectFormat whatever follows it.
bool StartsAsHex(const char *data, std::size_t size, const FormatChoice &choice)
{
    // With `base` set or another format forced, the file is never streamed as HEX; with HEX
    // forced, it is streamed whatever its first bytes are.
    if (choice.base || (choice.forced && *choice.forced != FirmwareFormat::Hex))
        return false;
    if (choice.forced)
        return true;
    // Otherwise skips the characters IsBlankChar accepts and newlines, then looks for the ':' that
    // starts a record, so "\r\n  :10..." passes; a piece holding only such characters counts as
    // not HEX.
    std::size_t at = 0;
    while (at < size && (IsBlankChar(data[at]) || data[at] == '\n'))
        ++at;
    return at < size && data[at] == ':';
}

// Copies the counts, ranges and CRC only; sha256, fileBytes, origin and bytesAfter are left for
// the caller to set from its own source.
void TakeFigures(const FlashFigures &loaded, FirmwareFigures &figures)
{
    figures.records = loaded.Records;
    figures.dataRecords = loaded.DataRecords;
    figures.dataBytes = loaded.DataBytes;
    figures.outsideRecords = loaded.UncoveredRecords;
    figures.outsideBytes = loaded.UncoveredBytes;
    figures.outside = loaded.Uncovered;
    figures.ranges = loaded.Covered;
    figures.crcStart = loaded.Start;
    figures.crcLength = loaded.Length;
    figures.crc = loaded.Crc;
}

// The figures of an Intel HEX file read in pieces.
void HexFileFigures(const FlashFigures &facts, const std::string &sha256, std::uint64_t size,
                    FirmwareFigures &figures)
{
    // Starts from empty figures so nothing from an earlier file survives; bytesAfter stays empty
    // unless the caller fills it afterwards.
    figures = FirmwareFigures{};
    figures.sha256 = sha256;
    figures.fileBytes = size;
    figures.origin.format = FirmwareFormat::Hex;
    TakeFigures(facts, figures);
}

// Decided: the pieced pass has the answer, success or an error. Declined: the caller must fall
// back to the whole read and load.
enum class Streamed { Decided, Declined };

// The text of a regular Intel HEX file read in pieces, each handed to `feed`, and its
// SHA-256 taken in the same pass where `hashed`: Declined when the first piece is not
// HEX, or `feed` declined a piece (false with `declined` set), Decided otherwise, with
// `error` set when the file could not be read or its digest is not the expected one.
// After a refusal `feed` still gets the rest, as a whole load reads it: a read fault or
// another digest comes first.
Streamed ReadHexPieces(const std::string &path, const std::string &expectedSha256, bool hashed,
                       const FormatChoice &choice, const std::function<bool(const char *, std::size_t)> &feed,
                       std::string &sha256, std::uint64_t &size, std::string &error)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    bool first = true;
    bool declined = false;
    size = 0;
    std::string why;
    // Only the first piece is tested for a HEX start; size and the digest count only accepted
    // pieces, and `first` stays true until one is accepted.
    const auto each = [&](const char *data, std::size_t n) {
        if (first && !StartsAsHex(data, n, choice))
            declined = true;
        else if (!feed(data, n))
            declined = true;
        if (declined)
            return false;
        first = false;
        size += n;
        if (hashed)
            hash.addData(data, int(n));
        return true;
    };
    // A read failure is reported even when a piece was declined, so it wins over falling back.
    if (!ReadFilePieces(path.c_str(), CHexManager::MAX_FILE_BYTES, PIECE_BYTES, each, why)) {
        error = path + ": " + why;
        return Streamed::Decided;
    }
    // `first` still being true means no piece was accepted, as with an empty file, which then goes
    // to the whole read.
    if (declined || first)
        return Streamed::Declined;
    // A digest mismatch still returns Decided, so the caller returns the refusal instead of
    // reading the file whole.
    sha256 = hashed ? hash.result().toHex().toStdString() : std::string();
    if (!expectedSha256.empty() && sha256 != expectedSha256)
        error = path + ": " + OtherDigest(sha256, expectedSha256);
    return Streamed::Decided;
}

// CheckFirmware's pass in pieces; Declined when the file wants the whole load.
Streamed CheckInPieces(const std::string &path, const std::string &expectedSha256, bool fingerprint,
                       const FormatChoice &choice, FirmwareFigures &figures, std::string &error, bool &good)
{
    good = false;
    HexScan scan(path);
    // A refused piece keeps the read going, so a later read fault or digest mismatch is reported
    // before the scan's own error; only records that go back decline, sending the file to the
    // whole load.
    const auto feed = [&](const char *data, std::size_t n) { return scan.Feed(data, n) || !scan.Unordered(); };
    std::string sha256;
    std::uint64_t size = 0;
    // The digest is taken when a fingerprint is asked for or a digest is expected.
    if (ReadHexPieces(path, expectedSha256, fingerprint || !expectedSha256.empty(), choice, feed, sha256, size,
                      error)
        == Streamed::Declined)
        return Streamed::Declined;
    // A read error or digest mismatch takes priority over whatever the scan found.
    if (!error.empty())
        return Streamed::Decided;
    const HexScan::Outcome outcome = scan.Finish();
    // Records found to go back only at the end also send the file to the whole load.
    if (outcome == HexScan::Outcome::Unordered)
        return Streamed::Declined;
    if (outcome == HexScan::Outcome::Refused) {
        error = scan.Error();
        return Streamed::Decided;
    }
    HexFileFigures(scan.Figures(), sha256, size, figures);
    good = true;
    return Streamed::Decided;
}

// LoadFirmwareToFlash's load in pieces; Declined when the file is not Intel HEX.
Streamed LoadInPieces(CHexManager &hex, const std::string &path, const std::string &expectedSha256, bool fingerprint,
                      const FormatChoice &choice, FirmwareFigures &figures, std::string &error, bool &good)
{
    good = false;
    // The manager's pieced load begins only once the first piece has passed the HEX test, so a
    // file declined at its first piece leaves the manager untouched.
    bool begun = false;
    const auto feed = [&](const char *data, std::size_t n) {
        if (!begun) {
            struct stat info {};
            // The size from stat is handed over, or 0 when stat fails.
            hex.BeginPieces(path.c_str(), ::stat(path.c_str(), &info) == 0 ? std::size_t(info.st_size) : 0);
            begun = true;
        }
        hex.FeedPiece(data, n);
        // Always accepts: the manager's refusals show only when FinishPieces returns.
        return true;
    };
    std::string sha256;
    std::uint64_t size = 0;
    if (ReadHexPieces(path, expectedSha256, fingerprint || !expectedSha256.empty(), choice, feed, sha256, size,
                      error)
        == Streamed::Declined)
        return Streamed::Declined;
    // Called before `error` is checked, so the pieced load is finished either way; an error then
    // replaces the image with an empty snapshot.
    const bool loaded = hex.FinishPieces();
    if (!error.empty()) {
        hex.LoadHexSnapshot(FileBytes{}, path.c_str()); // nothing of a refused file stays loaded
        return Streamed::Decided;
    }
    if (!loaded) {
        error = hex.LastError();
        return Streamed::Decided;
    }
    HexFileFigures(hex.Figures(), sha256, size, figures);
    // Unlike CheckInPieces, this path fills bytesAfter from the manager.
    figures.bytesAfter = hex.DataBytesAfter();
    good = true;
    return Streamed::Decided;
}

} // namespace

std::string SourceName(const std::string &path)
{
    return path == STANDARD_INPUT ? "standard input" : path;
}

bool ReadFirmware(const std::string &path, const std::string &expectedSha256, bool fingerprint, FirmwareSource &source,
                  std::string &error)
{
    // Resets the source so that a failure leaves no bytes or digest from an earlier call.
    source = FirmwareSource{};
    const bool standardInput = path == STANDARD_INPUT;
    source.name = SourceName(path);
    std::string why;
    // A terminal on standard input is refused without reading from it.
    if (standardInput && ::isatty(STDIN_FILENO) == 1) {
        why = "a terminal, not a file: give the file with < FILE.hex";
    } else if (standardInput ? ReadStreamSnapshot(STDIN_FILENO, CHexManager::MAX_FILE_BYTES, source.bytes, why)
                             : ReadFileSnapshot(path.c_str(), CHexManager::MAX_FILE_BYTES, source.bytes, why)) {
        // Without a fingerprint or an expected digest, the SHA-256 is skipped and source.sha256
        // stays empty.
        if (!fingerprint && expectedSha256.empty())
            return true;
        source.sha256 = Sha256Hex(source.bytes.Data.get(), source.bytes.Size).toStdString();
        if (expectedSha256.empty() || source.sha256 == expectedSha256)
            return true;
        why = OtherDigest(source.sha256, expectedSha256);
    }
    error = source.name + ": " + why;
    // On every failure, any bytes already read are dropped.
    source.bytes = FileBytes{};
    return false;
}

bool ScanFirmware(CHexManager &hex, FirmwareSource &source, const FormatChoice &choice, FirmwareFigures &figures,
                  std::string &error)
{
    figures = FirmwareFigures{};
    figures.sha256 = source.sha256;
    figures.fileBytes = source.bytes.Size;
    // LoadFirmware records the format in figures.origin, while the digest and size above come from
    // the bytes as read, before any conversion.
    error = LoadFirmware(hex, source.bytes, source.name, choice, figures.origin);
    if (!error.empty())
        return false;
    TakeFigures(hex.Figures(), figures);
    figures.bytesAfter = hex.DataBytesAfter();
    return true;
}

bool LoadBoardImage(CHexManager &hex, FileBytes text, const std::string &name, FirmwareFigures &figures,
                    std::string &error)
{
    if (!hex.LoadHexSnapshot(std::move(text), name.c_str())) {
        error = hex.LastError();
        return false;
    }
    TakeFigures(hex.Figures(), figures);
    figures.bytesAfter = hex.DataBytesAfter();
    return true;
}

const FileBytes &GivenBytes(const CHexManager &hex, const FirmwareSource &source)
{
    // A source with no bytes left gets the manager's copy instead.
    return source.bytes.Data ? source.bytes : hex.LoadedBytes();
}

bool CheckFirmware(CHexManager &hex, const std::string &path, const std::string &expectedSha256, bool fingerprint,
                   const FormatChoice &choice, FirmwareFigures &figures, std::string &error)
{
    bool good = false;
    // Standard input is never streamed and is always read whole by ReadFirmware; a Declined pieced
    // pass falls through to that whole read, so the file is then read twice.
    if (path != STANDARD_INPUT
        && CheckInPieces(path, expectedSha256, fingerprint, choice, figures, error, good) == Streamed::Decided)
        return good;
    FirmwareSource source;
    return ReadFirmware(path, expectedSha256, fingerprint, source, error)
           && ScanFirmware(hex, source, choice, figures, error);
}

bool LoadFirmwareToFlash(CHexManager &hex, const std::string &path, const std::string &expectedSha256, bool fingerprint,
                         const FormatChoice &choice, FirmwareFigures &figures, std::string &error)
{
    bool good = false;
    // The same split as CheckFirmware, but the pieced path leaves records and an image loaded in
    // `hex`.
    if (path != STANDARD_INPUT
        && LoadInPieces(hex, path, expectedSha256, fingerprint, choice, figures, error, good) == Streamed::Decided)
        return good;
    FirmwareSource source;
    return ReadFirmware(path, expectedSha256, fingerprint, source, error)
           && ScanFirmware(hex, source, choice, figures, error);
}
