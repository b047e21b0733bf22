#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// --report FILE: records appended to a regular file, one line each. A line leaves in one
// write() on a descriptor opened with O_APPEND, under an flock() of the file, so that
// the lines of two writers (two stations on one file) never interleave, and is fsync'd
// before Append returns, so that every line written outlives a kill or a power cut of
// its writer. A record of up to a page (4 KiB) is written within one page of the file,
// so that a kill (even SIGKILL) cannot cut it; such a line may begin with spaces. A line
// left unfinished all the same (a longer record, a power cut before its sync) is ended
// before the next record, so that one stands whole on a line of its own. Main thread only.
class ReportLog
{
public:
    ReportLog() = default;
    ~ReportLog();
    ReportLog(const ReportLog &) = delete;
    ReportLog &operator=(const ReportLog &) = delete;

    // Opens or creates `path` for appending; false with the reason in `error` for what
    // cannot be opened or is not a regular file (a directory, a device, a FIFO: no
    // guarantee above holds there, and a FIFO without a reader would block the run).
    // `name` is the path's own bytes when known (empty: `path` in the locale's encoding).
    bool Open(const QString &path, QString &error, const QByteArray &name = {});
    bool IsOpen() const { return fd_ >= 0; }
    const QString &path() const { return path_; }

    // Appends `line` (one JSON object and its line break) and syncs it to disk; false
    // with the reason in `error` when the write or the sync fails.
    bool Append(const QByteArray &line, QString &error);

private:
    QByteArray LineStart(off_t &size, off_t page) const;

    int fd_ = -1;
    bool readable_ = false; // a file we may append to but not read: no unfinished-line check
    QString path_;
};
