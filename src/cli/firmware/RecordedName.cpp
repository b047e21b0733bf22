/*
 * Turns a file name's raw bytes into text that keeps every byte recoverable. SequenceLength
 * validates one UTF-8 sequence at a time, and RecordedName copies valid sequences, doubles each
 * backslash and writes each invalid byte as \xHH.
 */
#include "RecordedName.h"

namespace {

// The length of the valid UTF-8 sequence at `at` (1..4), or 0 when there is none: no
// overlong form, no surrogate, nothing above U+10FFFF.
int SequenceLength(const QByteArray &bytes, int at)
{
    const auto byte = [&](int i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    // Lead bytes 0x80..0xC1 and 0xF5..0xFF give length 0, and so does a lead byte whose sequence
    // is cut off by the end of the name.
    const int length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4                                 ? 4
                                                                                      : 0;
    if (length == 0 || at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    }
    // These second-byte limits reject what the continuation test lets through: E0 below A0 is
    // overlong, ED above 9F a surrogate, F0 below 90 overlong, and F4 above 8F beyond U+10FFFF, so
    // ED A0 80 gives 0.
    const unsigned char second = byte(at + 1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90)
        || (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

} // namespace

QString RecordedName(const QByteArray &name)
{
    QByteArray text;
    for (int at = 0; at < name.size();) {
        const int length = SequenceLength(name, at);
        if (length == 0) {
            // One bad byte at a time: bytes 66 FF give "f\xff", and the scan resumes at the next
            // byte, which may start a valid sequence.
            text += "\\x" + name.mid(at, 1).toHex();
            ++at;
        } else {
            // A backslash is a single byte, so doubling it never splits a multi-byte sequence.
            text += name[at] == '\\' ? QByteArray("\\\\") : name.mid(at, length);
            at += length;
        }
    }
    return QString::fromUtf8(text);
}
