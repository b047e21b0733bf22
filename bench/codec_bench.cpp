// ostrelin-codec-bench: what framing costs the host per frame, next to the time of
// one exchange on the wire.
//
// A full batch is the command byte and eleven 16-byte data records (21 bytes each in
// binary), the shape of nearly every PROGRAM_FLASH frame of an objcopy image with
// 16-byte records. Its data bytes are pseudo-random, so about one byte in eighty
// needs stuffing, as in real firmware. With --hex FILE (before the benchmark's own
// options) the engine's whole per-frame path is timed too: reading eleven lines of
// FILE, converting them and encoding the frame.

#include "BootLoader.h"
#include "Crc.h"
#include "FrameCodec.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t RECORDS = 11;
constexpr std::size_t DATA_PER_RECORD = 16;
constexpr std::size_t IMAGE_BYTES = 0x500000; // the 5 MiB flash image

std::string HexFile;

std::vector<char> FullBatchPayload()
{
    std::mt19937 random(6234);
    std::vector<char> payload{static_cast<char>(PROGRAM_FLASH)};
    for (std::size_t r = 0; r < RECORDS; ++r) {
        const unsigned address = static_cast<unsigned>(r * DATA_PER_RECORD);
        unsigned char record[5 + DATA_PER_RECORD] = {DATA_PER_RECORD, static_cast<unsigned char>(address >> 8),
                                                     static_cast<unsigned char>(address & 0xFF), 0x00};
        unsigned sum = 0;
        for (std::size_t i = 0; i < 4 + DATA_PER_RECORD; ++i) {
            if (i >= 4)
                record[i] = static_cast<unsigned char>(random());
            sum += record[i];
        }
        record[4 + DATA_PER_RECORD] = static_cast<unsigned char>(-sum);
        payload.insert(payload.end(), record, record + sizeof record);
    }
    return payload;
}

// The engine's encoder into its own fixed buffers: CRC, then stuffing.
void EncodeFullBatch(benchmark::State &state)
{
    const std::vector<char> payload = FullBatchPayload();
    char staging[TX_BUFFER_SIZE];
    char out[TX_BUFFER_SIZE];
    std::uint16_t outLen = 0;
    for (auto _ : state) {
        std::memcpy(staging, payload.data(), payload.size());
        const bool ok = EncodeFrame(staging, payload.size(), sizeof staging, out, sizeof out, outLen);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
    state.counters["frame_bytes"] = outLen;
}
BENCHMARK(EncodeFullBatch);

// The engine's receive decoder, BuildRxFrame, over the full batch frame (it fits
// the 253-byte receive limit), and over the one-byte answer it really receives.
void DecodeWithBuildRxFrame(benchmark::State &state, const std::vector<unsigned char> &frame)
{
    auto engine = std::make_unique<CBootLoader>();
    for (auto _ : state) {
        engine->RxFrameValid = false;
        engine->BuildRxFrame(frame.data(), static_cast<USHORT>(frame.size()));
        benchmark::DoNotOptimize(engine->RxFrameValid);
    }
    if (!engine->RxFrameValid)
        state.SkipWithError("the frame did not decode");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
    state.counters["frame_bytes"] = static_cast<double>(frame.size());
}

void DecodeFullBatch(benchmark::State &state)
{
    const std::vector<char> payload = FullBatchPayload();
    DecodeWithBuildRxFrame(state, EncodeFrame(std::vector<unsigned char>(payload.begin(), payload.end())));
}
BENCHMARK(DecodeFullBatch);

void DecodeAnswer(benchmark::State &state)
{
    DecodeWithBuildRxFrame(state, EncodeFrame(std::vector<unsigned char>{PROGRAM_FLASH}));
}
BENCHMARK(DecodeAnswer);

// The image half random, half erased, through the frames' nibble CRC or the range's table CRC.
template <typename Crc>
void CrcOf5MiB(benchmark::State &state, Crc crc)
{
    std::vector<char> image(IMAGE_BYTES, static_cast<char>(0xFF));
    std::mt19937 random(1);
    for (std::size_t i = 0; i < image.size() / 2; ++i)
        image[i] = static_cast<char>(random());
    for (auto _ : state)
        benchmark::DoNotOptimize(crc(image.data(), image.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

void Crc5MiB(benchmark::State &state)
{
    CrcOf5MiB(state, [](const char *data, std::size_t len) { return CalculateCrc(data, std::uint32_t(len)); });
}
BENCHMARK(Crc5MiB)->Unit(benchmark::kMillisecond);

void TableCrc5MiB(benchmark::State &state)
{
    CrcOf5MiB(state, [](const char *data, std::size_t len) { return TableCrc(data, len); });
}
BENCHMARK(TableCrc5MiB)->Unit(benchmark::kMillisecond);

// SendCommand(PROGRAM_FLASH) as the worker runs it after each answer: the next
// eleven lines read from the file, converted, batched and encoded. At the end of
// the file the next call starts it over.
void EngineNextBatch(benchmark::State &state)
{
    if (HexFile.empty()) {
        state.SkipWithError("no --hex FILE given");
        return;
    }
    auto engine = std::make_unique<CBootLoader>();
    if (!engine->LoadHexFile(HexFile.c_str())) {
        state.SkipWithError(engine->HexManager.LastError().c_str());
        return;
    }
    std::int64_t records = 0;
    engine->ResetHexFilePtr = true;
    for (auto _ : state) {
        const UINT before = engine->ResetHexFilePtr ? 0 : engine->HexManager.HexCurrLineNo;
        if (!engine->SendCommand(PROGRAM_FLASH, 3, 500)) {
            state.PauseTiming();
            engine->ResetHexFilePtr = true;
            state.ResumeTiming();
            continue;
        }
        records += engine->HexManager.HexCurrLineNo - before;
        engine->ResetHexFilePtr = false;
    }
    state.SetItemsProcessed(records);
}
BENCHMARK(EngineNextBatch);

} // namespace

int main(int argc, char **argv)
{
    // Our own option comes first; the rest is Google Benchmark's.
    std::vector<char *> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hex") == 0 && i + 1 < argc)
            HexFile = argv[++i];
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
