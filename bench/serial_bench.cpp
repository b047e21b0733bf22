// ostrelin-serial-bench: what a board's own image with its serial number costs, for a
// 4 MiB image written as 16-byte records (11.8 MB of HEX text, the size bench/run
// uses): once a run (Make), then per board its HEX text (Text) and its range and slice
// CRCs (Plan), beside loading that text into a manager as a file (Load), which is what
// a board would cost if its image were built by loading. For a 256 KiB image, what a
// board's own PROGRAM_FLASH frames cost when built from its loaded text (BoardFrames),
// as a many-board run builds them, beside a copy of the shared frames' bytes
// (SharedFramesCopy), more than replacing the board's own records in them would cost.

#include "FirmwareContent.h"
#include "FirmwareFrames.h"
#include "Hex.h"
#include "HexConversion.h"
#include "SerialImage.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string_view>

namespace {

constexpr std::size_t IMAGE_BYTES = 4u << 20;
constexpr std::uint32_t FLASH_PHYSICAL = 0x1D000000;

// `size` random bytes from the start of the flash as 16-byte records.
FileBytes RandomHex(std::size_t size)
{
    std::mt19937 random(6234);
    std::vector<unsigned char> bytes(size);
    for (unsigned char &b : bytes)
        b = static_cast<unsigned char>(random());
    FirmwareContent content;
    content.Add(FLASH_PHYSICAL, bytes.data(), bytes.size());
    return ToIntelHex(content, 16);
}

const FileBytes &FileText()
{
    static const FileBytes text = RandomHex(IMAGE_BYTES);
    return text;
}

std::string_view View(const FileBytes &bytes)
{
    return {bytes.Data.get(), bytes.Size};
}

// In the middle of the image, across two records.
constexpr SerialPlacement PLACEMENT{0x9D20000E, 4};

const SerialImage &Made()
{
    static const SerialImage made = [] {
        std::string error;
        return *SerialImage::Make(View(FileText()), "bench", PLACEMENT, 4, error);
    }();
    return made;
}

void Make(benchmark::State &state)
{
    std::string error;
    for (auto _ : state)
        benchmark::DoNotOptimize(SerialImage::Make(View(FileText()), "bench", PLACEMENT, 4, error));
}

void Text(benchmark::State &state)
{
    const SerialImage &made = Made();
    std::string error;
    std::uint64_t serial = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(made.Text(serial++, error));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(FileText().Size));
}

void Plan(benchmark::State &state)
{
    const SerialImage &made = Made();
    std::string error;
    std::uint64_t serial = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(made.Plan(serial++, error));
}

void Load(benchmark::State &state)
{
    std::string error;
    const FileBytes text = *Made().Text(1, error);
    CHexManager hex;
    for (auto _ : state) {
        FileBytes copy;
        copy.Data.reset(new char[text.Size]);
        std::copy(text.Data.get(), text.Data.get() + text.Size, copy.Data.get());
        copy.Size = text.Size;
        hex.LoadHexSnapshot(std::move(copy), "board");
        benchmark::DoNotOptimize(FileCrcPlan(hex, 4));
    }
}

constexpr std::size_t SMALL_BYTES = 256u << 10;
constexpr SerialPlacement SMALL_PLACEMENT{0x9D02000E, 4};

const SerialImage &SmallMade()
{
    static const FileBytes text = RandomHex(SMALL_BYTES);
    static const SerialImage made = [] {
        std::string error;
        return *SerialImage::Make(View(text), "bench", SMALL_PLACEMENT, 4, error);
    }();
    return made;
}

void BoardFrames(benchmark::State &state)
{
    const SerialImage &made = SmallMade();
    std::string error;
    std::uint64_t serial = 1;
    for (auto _ : state) {
        CHexManager hex;
        hex.LoadHexSnapshot(*made.Text(serial++, error), "board");
        benchmark::DoNotOptimize(Loop::FirmwareFrames::Build(hex, &error));
    }
}

void SharedFramesCopy(benchmark::State &state)
{
    std::string error;
    CHexManager hex;
    hex.LoadHexSnapshot(*SmallMade().Text(0, error), "file");
    const std::shared_ptr<const Loop::FirmwareFrames> frames = Loop::FirmwareFrames::Build(hex, &error);
    std::vector<char> copy;
    for (auto _ : state) {
        copy.assign(frames->At(0).bytes, frames->At(0).bytes + frames->WireBytes());
        benchmark::DoNotOptimize(copy.data());
    }
}

} // namespace

BENCHMARK(Make)->Unit(benchmark::kMillisecond);
BENCHMARK(Text)->Unit(benchmark::kMillisecond);
BENCHMARK(Plan)->Unit(benchmark::kMicrosecond);
BENCHMARK(Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BoardFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(SharedFramesCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
