#pragma once

#include <QByteArray>
#include <QString>

// A file's name as the records give it, from the name's own bytes: valid UTF-8 as it is,
// except that each backslash is written twice and each byte that is not part of valid
// UTF-8 is written as \xHH (two lower-case hexadecimal digits). Reversible: "\\" is a
// backslash, "\xHH" a byte, anything else itself; the JSON stays valid UTF-8.
QString RecordedName(const QByteArray &name);
