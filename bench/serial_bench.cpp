// ostrelin-serial-bench: what a board's own image with its serial number costs, for a
// 4 MiB image written as 16-byte records (11.8 MB of HEX text, the size bench/run
// uses): once a run (Make), then per board its HEX text (Text) and its range and slice
// CRCs (Plan), beside loading that text into a manager as a file (Load), which is what
// a board would cost if its image were built by loading.

#include "FirmwareContent.h"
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

const FileBytes &FileText()
{
    static const FileBytes text = [] {
        std::mt19937 random(6234);
        std::vector<unsigned char> bytes(IMAGE_BYTES);
        for (unsigned char &b : bytes)
            b = static_cast<unsigned char>(random());
        FirmwareContent content;
        content.Add(FLASH_PHYSICAL, bytes.data(), bytes.size());
        return ToIntelHex(content, 16);
    }();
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

} // namespace

BENCHMARK(Make)->Unit(benchmark::kMillisecond);
BENCHMARK(Text)->Unit(benchmark::kMillisecond);
BENCHMARK(Plan)->Unit(benchmark::kMicrosecond);
BENCHMARK(Load)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
