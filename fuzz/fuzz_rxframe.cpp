// Fuzzes the receive side of the frame codec.
//
// Input: one byte that seeds the chunking, then the received bytes. They reach
// BuildRxFrame in chunks of varying size (empty ones too), as datagrams of any size
// would; each valid frame is consumed as the worker does. After every call the
// engine's decoder state must equal that of a small model written from the frame
// rules, and must hold on its own: at most 253 bytes, and a valid frame's CRC matches
// its body. Then pieces cut from the same bytes are taken as payloads, for a round
// trip through EncodeFrame, DecodeFrame and BuildRxFrame, and as frames for the
// strict DecodeFrame, whose frames the stream decoder must read the same way.

#include "BootLoader.h"
#include "Crc.h"
#include "FrameCodec.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The longest body the decoder holds: a 253rd byte is followed by the overflow reset.
constexpr std::size_t MAX_BODY = RX_BUFFER_SIZE - 2;
// The longest payload that still validates: body (payload + CRC) of at most 252 bytes,
// since the EOT after a 253-byte body arrives when the overflow reset comes first.
constexpr std::size_t MAX_STREAM_PAYLOAD = MAX_BODY - 1 - 2;

void Require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_rxframe: invariant broken: %s\n", what);
        std::abort();
    }
}

// Chunk sizes drawn from the seed byte: its low three bits pick the largest chunk
// (1 byte up to a whole 64 KiB read), the rest start a small xorshift generator.
class Chunker
{
public:
    explicit Chunker(unsigned char seed)
        : Limit(kLimits[seed & 7])
        , State(0x9E3779B9u ^ (std::uint32_t(seed) << 8) ^ seed)
    {}

    std::size_t Next() { return Step() % (Limit + 1); }
    std::uint32_t Bits() { return Step(); }

private:
    static constexpr std::size_t kLimits[8] = {1, 2, 7, 16, 64, 245, 600, 0xFFFF};
    std::uint32_t Step()
    {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        return State;
    }

    std::size_t Limit = 1;
    std::uint32_t State = 1;
};

// The decoder as the frame rules state it, kept apart from the engine's code.
struct ModelDecoder
{
    unsigned char Data[RX_BUFFER_SIZE] = {};
    std::size_t Len = 0;
    bool Escape = false;
    bool Valid = false;

    void Append(unsigned char b)
    {
        Require(Len < sizeof Data, "model: append past its buffer");
        Data[Len++] = b;
    }

    void Feed(const unsigned char *p, std::size_t n)
    {
        for (std::size_t i = 0; i < n && !Valid; ++i) {
            const unsigned char b = p[i];
            if (Len > MAX_BODY - 1)
                Len = 0;
            if (Escape) {
                Append(b);
                Escape = false;
            } else if (b == DLE) {
                Escape = true;
            } else if (b == SOH) {
                Len = 0;
            } else if (b == EOT) {
                if (Len > 2) {
                    const unsigned received = Data[Len - 2] | (Data[Len - 1] << 8);
                    Valid = received == CalculateCrc(reinterpret_cast<const char *>(Data), std::uint32_t(Len - 2));
                }
            } else {
                Append(b);
            }
        }
    }
};

void ResetDecoder(CBootLoader &engine)
{
    engine.RxDataLen = 0;
    engine.RxFrameValid = false;
    Escape = false;
}

void Feed(CBootLoader &engine, const unsigned char *p, std::size_t n)
{
    Require(n <= 0xFFFF, "chunk longer than a read");
    engine.BuildRxFrame(p, static_cast<USHORT>(n));
}

void CheckState(const CBootLoader &engine, const ModelDecoder &model)
{
    Require(engine.RxDataLen <= MAX_BODY, "RxDataLen above 253");
    if (engine.RxFrameValid) {
        Require(engine.RxDataLen > 2, "valid frame without a payload");
        const std::size_t n = engine.RxDataLen - 2u;
        const unsigned received =
            static_cast<unsigned char>(engine.RxData[n]) | (static_cast<unsigned char>(engine.RxData[n + 1]) << 8);
        Require(received == CalculateCrc(engine.RxData, std::uint32_t(n)), "valid frame whose CRC does not match");
    }
    Require(engine.RxFrameValid == model.Valid, "RxFrameValid differs from the model");
    Require(Escape == model.Escape, "Escape differs from the model");
    Require(engine.RxDataLen == model.Len, "RxDataLen differs from the model");
    Require(std::memcmp(engine.RxData, model.Data, model.Len) == 0, "RxData differs from the model");
}

// Callbacks that read every argument byte the engine hands them, so that an argument
// pointing past its bytes shows up under the address sanitizer.
void ReadArgs(int nargs, void *args)
{
    Require(nargs == 0 || args != nullptr, "callback given a byte count without bytes");
    volatile unsigned char sink = 0;
    for (int i = 0; i < nargs; ++i)
        sink = sink ^ static_cast<const unsigned char *>(args)[i];
    (void)sink;
}

void RegisterCallbacks(CBootLoader &engine)
{
    for (int cb = ON_READ_BOOT_INFO; cb <= ON_PROGRAM_FLASH_NOACK; ++cb)
        engine.RegisterCallback(static_cast<T_CallBacks>(cb), ReadArgs);
}

// A valid frame goes through the worker's own receive pass: with no port open its read
// brings no bytes, so the pass only dispatches the frame already decoded (and clears
// RxFrameValid). `answered` makes the frame the answer to the command in flight, so
// that the engine's handlers run on it, rather than being dropped as a stray answer.
void Consume(CBootLoader &engine, ModelDecoder &model, bool answered)
{
    if (!engine.RxFrameValid)
        return;
    if (answered)
        engine.LastSentCommand = static_cast<BYTE>(engine.RxData[0]);
    engine.ReceiveTask();
    Require(!engine.RxFrameValid, "the receive pass left RxFrameValid set");
    model.Valid = false;
}

// The stream decoder fed one whole frame from a fresh state: it must hold `body`
// (payload and CRC) when the payload validates in the stream, and no frame otherwise.
void CheckFreshStream(CBootLoader &engine, const std::vector<unsigned char> &frame,
                      const std::vector<unsigned char> &payload)
{
    ResetDecoder(engine);
    ModelDecoder model;
    Feed(engine, frame.data(), frame.size());
    model.Feed(frame.data(), frame.size());
    CheckState(engine, model);
    const bool expected = !payload.empty() && payload.size() <= MAX_STREAM_PAYLOAD;
    // Past the limit the overflow reset drops the frame's start, and what follows is read
    // as a body of its own: it validates when its last two bytes happen to be its CRC, as
    // the model (held above) says.
    Require(payload.size() > MAX_STREAM_PAYLOAD || engine.RxFrameValid == expected,
            "a whole frame read from a fresh state validates wrongly");
    if (expected) {
        Require(engine.RxDataLen == payload.size() + 2, "a whole frame gives a body of the wrong length");
        Require(std::memcmp(engine.RxData, payload.data(), payload.size()) == 0, "a whole frame gives another payload");
    }
}

// Encoding a payload and decoding it again, by both decoders, and the fixed-buffer
// encoder against the vector one with buffers of exact sizes around what it needs.
void RoundTrip(CBootLoader &engine, const std::vector<unsigned char> &payload, std::uint32_t bits)
{
    const std::vector<unsigned char> frame = EncodeFrame(payload);
    const char *raw = reinterpret_cast<const char *>(payload.data());
    Require(frame.size() == EncodedFrameLength(raw, payload.size()), "EncodedFrameLength disagrees with EncodeFrame");
    Require(frame.size() >= 4 && frame.front() == SOH && frame.back() == EOT, "encoded frame not delimited");

    std::vector<unsigned char> decoded{0xAA};
    const bool ok = DecodeFrame(frame.data(), frame.size(), decoded);
    Require(ok == !payload.empty(), "DecodeFrame refuses an encoded payload, or accepts an empty one");
    Require(decoded == (ok ? payload : std::vector<unsigned char>{}), "DecodeFrame returns another payload");

    CheckFreshStream(engine, frame, payload);

    const std::size_t stagingNeeds = payload.size() + 2;
    const std::size_t stagingCaps[4] = {stagingNeeds - 1, stagingNeeds, stagingNeeds + 1, TX_BUFFER_SIZE};
    const std::size_t outCaps[4] = {frame.size() - 1, frame.size(), frame.size() + 3, TX_BUFFER_SIZE};
    const std::size_t stagingCap = stagingCaps[bits & 3];
    const std::size_t outCap = outCaps[(bits >> 2) & 3];
    if (stagingCap < payload.size())
        return; // a payload that no caller could have staged
    auto staging = std::make_unique<char[]>(stagingCap);
    auto out = std::make_unique<char[]>(outCap);
    if (!payload.empty())
        std::memcpy(staging.get(), raw, payload.size());
    std::uint16_t outLen = 0xFFFF;
    const bool fits = stagingNeeds <= stagingCap && frame.size() <= outCap && outCap <= 0xFFFF;
    const bool encoded = EncodeFrame(staging.get(), payload.size(), stagingCap, out.get(), outCap, outLen);
    Require(encoded == fits, "fixed-buffer EncodeFrame refuses a fitting payload or accepts an oversized one");
    Require(outLen == (encoded ? frame.size() : 0), "fixed-buffer EncodeFrame gives the wrong length");
    if (encoded)
        Require(std::memcmp(out.get(), frame.data(), frame.size()) == 0,
                "fixed-buffer EncodeFrame writes another frame");
}

// A chunk the strict decoder takes as one frame is read the same way by the stream
// decoder, and encoding its payload again gives a frame with the same payload.
void CheckStrictAgainstStream(CBootLoader &engine, const unsigned char *p, std::size_t n)
{
    std::vector<unsigned char> payload;
    if (!DecodeFrame(p, n, payload))
        return;
    Require(!payload.empty(), "DecodeFrame accepts an empty payload");
    const std::vector<unsigned char> frame(p, p + n);
    CheckFreshStream(engine, frame, payload);
    std::vector<unsigned char> again;
    const std::vector<unsigned char> reencoded = EncodeFrame(payload);
    Require(DecodeFrame(reencoded.data(), reencoded.size(), again) && again == payload,
            "a decoded payload does not survive encoding again");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    auto engine = std::make_unique<CBootLoader>();
    ResetDecoder(*engine);
    RegisterCallbacks(*engine);
    const unsigned char *bytes = data + 1;
    const std::size_t n = size - 1;

    // The stream, chunk by chunk.
    ModelDecoder model;
    Chunker chunks(data[0]);
    for (std::size_t at = 0; at < n;) {
        const std::size_t len = std::min(chunks.Next(), n - at);
        Feed(*engine, bytes + at, len);
        model.Feed(bytes + at, len);
        CheckState(*engine, model);
        Consume(*engine, model, (chunks.Bits() & 3) != 0);
        at += len;
    }

    // The same bytes cut into payloads and chunks for the codec's own round trips.
    Chunker cuts(static_cast<unsigned char>(data[0] ^ 0x5A));
    for (std::size_t at = 0; at <= n;) {
        const std::size_t len = std::min(cuts.Next(), n - at);
        const std::vector<unsigned char> piece(bytes + at, bytes + at + len);
        RoundTrip(*engine, piece, cuts.Bits());
        CheckStrictAgainstStream(*engine, piece.data(), piece.size());
        at += len == 0 ? 1 : len;
    }
    CheckStrictAgainstStream(*engine, bytes, n);

    Escape = false;
    return 0;
}
