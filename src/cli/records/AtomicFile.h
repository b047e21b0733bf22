#pragma once

#include <QByteArray>
#include <QString>

// Replaces the regular file `path` (or creates it) with `bytes` so that a reader sees
// either the old content or the new, whole, also after a kill or a power cut: a
// temporary file in the same directory is written, synced and renamed over it, and the
// directory is synced. An existing file keeps its permissions. False with the reason
// in `error`; the temporary file is then removed. Something other than a regular file
// at `path` is refused: it is never replaced.
bool ReplaceFile(const QString &path, const QByteArray &bytes, QString &error, const QByteArray &name = {});
