#pragma once

#include <QByteArray>
#include <QString>

// Replaces the regular file `path` (or creates it) with `bytes` so that a reader sees
// either the old content or the new, whole, also after a kill or a power cut: a
// temporary file in the same directory is written, synced and renamed over it, and the
// directory is synced. An existing file keeps its permissions. False with the reason
// in `error`; the temporary file is then removed. Something other than a regular file
// at `path` is refused: it is never replaced. A symbolic link at `path` stays, and the
// file it names is replaced; a link to nothing is refused. `name`, when given, is the
// path's own bytes (the command line's), used in place of `path`'s encoding.
bool ReplaceFile(const QString &path, const QByteArray &bytes, QString &error, const QByteArray &name = {});
