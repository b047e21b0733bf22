#include "FlashCoverage.h"

#include "Crc.h"
#include "LargeBuffer.h"

#include <algorithm>
#include <cstring>

namespace {

// Adds [start, end) to `spans`, joined to the last span when it continues or overlaps
// it: producers write ascending addresses, so the usual file comes out merged already.
void Extend(std::vector<AddressRange> &spans, std::uint64_t start, std::uint64_t end)
{
    if (!spans.empty()) {
        AddressRange &last = spans.back();
        const std::uint64_t lastEnd = std::uint64_t(last.start) + last.length;
        if (start >= last.start && start <= lastEnd) {
            last.length = static_cast<std::uint32_t>(std::max(lastEnd, end) - last.start);
            return;
        }
    }
    spans.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)});
}

// The CRC register after `count` erased bytes more.
std::uint16_t ErasedCrc(std::uint16_t crc, std::uint32_t count)
{
    if (count == 0)
        return crc;
    unsigned char erased[512];
    std::memset(erased, 0xFF, sizeof erased);
    while (count > 0) {
        const std::uint32_t n = std::min<std::uint32_t>(count, sizeof erased);
        crc = TableCrc(erased, n, crc);
        count -= n;
    }
    return crc;
}

} // namespace

std::vector<AddressRange> MergedRanges(std::vector<AddressRange> spans)
{
    const auto byStart = [](const AddressRange &a, const AddressRange &b) { return a.start < b.start; };
    if (!std::is_sorted(spans.begin(), spans.end(), byStart))
        std::sort(spans.begin(), spans.end(), byStart);
    std::vector<AddressRange> out;
    for (const AddressRange &span : spans)
        Extend(out, span.start, std::uint64_t(span.start) + span.length);
    return out;
}

ImagePlacer::ImagePlacer(unsigned char *image)
    : Image(image)
{
    if (Image) {
        PrepareLargeBuffer(Image, FLASH_IMAGE_SIZE);
        std::memset(Image, 0xFF, FLASH_IMAGE_SIZE);
    }
}

ImagePart ImagePlacer::Place(const unsigned char *record, T_HEX_RECORD &rec)
{
    rec.RecDataLen = record[0];
    rec.RecType = record[3];
    rec.Data = record + 4;
    rec.CheckSum = record[4 + rec.RecDataLen];
    if (rec.RecType != 0x00) {
        Base = Base.After(rec.RecType, rec.Data, rec.RecDataLen);
        rec.ExtSegAddress = Base.Segment;
        rec.ExtLinAddress = Base.Linear;
        return {};
    }
    rec.Address = Base.Address(std::uint16_t(record[1] << 8 | record[2]));
    const ImagePart part = ImagePartOf(ProgramAddress(rec.Address), rec.RecDataLen);
    if (part.count > 0 && Image)
        std::memcpy(Image + part.offset, rec.Data + part.skip, part.count);
    return part;
}

FlashCoverage::FlashCoverage(unsigned char *image)
    : Image(image)
    , Placer(image)
{}

void FlashCoverage::Add(const unsigned char *record)
{
    ++Figures.Records;
    const ImagePart part = Placer.Place(record, Rec);
    if (Rec.RecType != 0x00)
        return;
    const std::uint32_t len = Rec.RecDataLen;
    const std::uint64_t address = ProgramAddress(Rec.Address);
    ++Figures.DataRecords;
    Figures.DataBytes += len;
    if (part.in) {
        if (!Image)
            Follow(part, Rec.Data + part.skip);
        const UINT low = FLASH_IMAGE_BASE + part.offset;
        Rec.MinAddress = std::min(Rec.MinAddress, low);
        Rec.MaxAddress = std::max(Rec.MaxAddress, low + part.count);
        AnyPlaced = true;
    }
    if (len == 0)
        return; // writes nothing anywhere
    AnyData = true;
    if (part.count > 0) {
        AnyInImage = true;
        Extend(Figures.Covered, FLASH_IMAGE_BASE + part.offset,
               std::uint64_t(FLASH_IMAGE_BASE) + part.offset + part.count);
    }
    if (part.count == len)
        return;
    ++Figures.UncoveredRecords;
    Figures.UncoveredBytes += len - part.count;
    // What lies before the image part and after it; all of it for a record without one.
    const std::uint64_t end = address + len;
    const std::uint64_t insideStart = part.in ? address + part.skip : end;
    const std::uint64_t insideEnd = part.in ? insideStart + part.count : end;
    if (address < insideStart)
        Extend(Figures.Uncovered, address, insideStart);
    if (insideEnd < end)
        Extend(Figures.Uncovered, insideEnd, end);
}

void FlashCoverage::Follow(const ImagePart &part, const unsigned char *data)
{
    if (RunBroken)
        return;
    if (!AnyPlaced) {
        RunStart = part.offset & ~3u;
        Cursor = RunStart;
    }
    // A record without data moves no byte; below the range's start it would move the
    // start, and bytes taken already would change their place in the CRC.
    if (part.offset < RunStart || (part.count > 0 && part.offset < Cursor)) {
        RunBroken = true;
        return;
    }
    if (part.count == 0)
        return;
    RunCrc = TableCrc(data, part.count, ErasedCrc(RunCrc, part.offset - Cursor));
    Cursor = part.offset + part.count;
}

FlashFigures FlashCoverage::Finish()
{
    if (AnyPlaced) {
        const UINT start = Rec.MinAddress & ~3u;
        // Not a round-up: the end grows by its own low two bits; the board expects it.
        // That can carry the end past the image; the CRC never reads beyond it.
        const UINT end = std::min<UINT>(Rec.MaxAddress + (Rec.MaxAddress & 3), FLASH_IMAGE_BASE + FLASH_IMAGE_SIZE);
        Figures.Start = start;
        Figures.Length = end - start;
    }
    if (Image)
        Figures.Crc = TableCrc(Image + (Figures.Start - FLASH_IMAGE_BASE), Figures.Length);
    else if (!RunBroken)
        Figures.Crc = ErasedCrc(RunCrc, Figures.Start - FLASH_IMAGE_BASE + Figures.Length - (AnyPlaced ? Cursor : 0));
    Figures.Covered = MergedRanges(std::move(Figures.Covered));
    Figures.Uncovered = MergedRanges(std::move(Figures.Uncovered));
    return std::move(Figures);
}
