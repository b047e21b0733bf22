/*
 * Turns an executable ELF file into firmware content. The identification and header sizes are
 * checked by hand, and then libelf parses a private copy. One pass over the program header table
 * checks and records each loadable segment. Segments with file bytes are then sorted by load
 * address to refuse overlaps, and only after every check passes are their bytes appended, in table
 * order, from the caller's buffer.
 */
#include "ElfReader.h"

#include "FirmwareContent.h"
#include "FlashLayout.h"
#include "PrintfText.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Deleter that lets the unique_ptr end the libelf descriptor on every return path.
struct ElfCloser
{
    void operator()(Elf *elf) const { elf_end(elf); }
};

// Falls back to a fixed text when elf_errmsg gives no message.
std::string LibElfError()
{
    const char *why = elf_errmsg(-1);
    return why ? why : "unknown error";
}

const char *TypeName(unsigned type)
{
    switch (type) {
    case ET_REL: return "a relocatable object, not linked";
    case ET_DYN: return "a shared object or a position-independent executable";
    case ET_CORE: return "a core dump";
    default: return "of no known type";
    }
}

// A 32-bit address, as MIPS writes it in a 64-bit file too: sign-extended.
bool Address32(std::uint64_t value, std::uint32_t &address)
{
    // 0x9D000000 written sign-extended as 0xFFFFFFFF9D000000 has bits 63 to 31 all set, so
    // shifting right by 31 leaves 0x1FFFFFFFF and it fits; 0x100000000 passes neither test.
    const bool fits = value <= 0xFFFFFFFFu || (value >> 31) == 0x1FFFFFFFFull;
    address = static_cast<std::uint32_t>(value);
    return fits;
}

} // namespace

std::string ReadElf(const char *data, std::size_t size, const std::string &name, FirmwareContent &content)
{
    content = FirmwareContent{};
    content.format = FirmwareFormat::Elf;
    const auto refuse = [&name](const std::string &why) { return name + ": " + why; };
    // The identification is read directly, so a buffer too short to hold it is refused before any
    // of its bytes are looked at.
    if (size < EI_NIDENT)
        return refuse(Format("truncated ELF file (%zu bytes, its identification alone takes %d)", size, EI_NIDENT));
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    const unsigned elfClass = bytes[EI_CLASS];
    if (elfClass != ELFCLASS32 && elfClass != ELFCLASS64)
        return refuse(Format("neither a 32- nor a 64-bit ELF file (class %u at offset %d)", elfClass, EI_CLASS));
    if (bytes[EI_DATA] != ELFDATA2LSB && bytes[EI_DATA] != ELFDATA2MSB)
        return refuse(Format("no byte order (%u at offset %d)", unsigned(bytes[EI_DATA]), EI_DATA));
    const std::size_t headerSize = elfClass == ELFCLASS32 ? sizeof(Elf32_Ehdr) : sizeof(Elf64_Ehdr);
    if (size < headerSize)
        return refuse(Format("truncated ELF file (%zu bytes, its header takes %zu)", size, headerSize));

    // A function-local static: elf_version runs once per process, on the first call, and later
    // calls reuse its result.
    static const unsigned version = elf_version(EV_CURRENT);
    if (version == EV_NONE)
        return refuse("libelf is out of date: " + LibElfError());
    // libelf may turn the headers of a file of the other byte order round in place:
    // it gets a copy, the file's bytes stay as they were read.
    std::vector<char> copy(data, data + size);
    const std::unique_ptr<Elf, ElfCloser> elf(elf_memory(copy.data(), copy.size()));
    GElf_Ehdr header;
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF || !gelf_getehdr(elf.get(), &header))
        return refuse("unreadable ELF header: " + LibElfError());
    if (header.e_type != ET_EXEC)
        return refuse(Format("not an executable: ELF type %u, %s", unsigned(header.e_type), TypeName(header.e_type)));
    // The header's own count: libelf's would leave out the headers a truncated file cut off.
    std::size_t count = header.e_phnum;
    // PN_XNUM means the real count is kept outside the header, and only then is libelf asked for
    // it.
    if (count == PN_XNUM && elf_getphdrnum(elf.get(), &count) != 0)
        return refuse("unreadable program header count: " + LibElfError());
    if (count == 0 || header.e_phoff == 0)
        return refuse("no program headers, so no loadable segments: not a linked executable");
    // Computed in 64 bits so that count times entry size cannot wrap; the separate e_phoff test
    // catches an offset so large that the sum itself wrapped.
    const std::uint64_t tableEnd = header.e_phoff + std::uint64_t(count) * header.e_phentsize;
    if (header.e_phoff > size || tableEnd > size)
        return refuse(Format("truncated: the program headers at offset 0x%llX (%zu headers of %u bytes) end past the "
                             "file's end (%zu bytes)",
                             static_cast<unsigned long long>(header.e_phoff), count, unsigned(header.e_phentsize),
                             size));

    for (std::size_t i = 0; i < count; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(elf.get(), int(i), &ph))
            return refuse(Format("program header %zu unreadable: ", i) + LibElfError());
        if (ph.p_type != PT_LOAD)
            continue;
        // Written as filesz > size - offset once offset <= size is known, so it cannot overflow
        // the way offset + filesz could.
        if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)
            return refuse(Format("segment %zu: its %llu bytes at offset 0x%llX lie past the file's end (%zu bytes)", i,
                                 static_cast<unsigned long long>(ph.p_filesz),
                                 static_cast<unsigned long long>(ph.p_offset), size));
        ElfSegment segment;
        segment.index = unsigned(i);
        segment.fileSize = ph.p_filesz;
        segment.memSize = ph.p_memsz;
        // Both addresses must fit in 32 bits, and the bytes must end at or below 2^32: a load at
        // 0xFFFFFF00 with 0x200 bytes is refused.
        if (!Address32(ph.p_paddr, segment.load) || !Address32(ph.p_vaddr, segment.run)
            || std::uint64_t(segment.load) + ph.p_filesz > 0x100000000ull)
            return refuse(Format("segment %zu: load address 0x%llX, %llu bytes: beyond 32-bit addresses", i,
                                 static_cast<unsigned long long>(ph.p_paddr),
                                 static_cast<unsigned long long>(ph.p_filesz)));
        // inFlash needs part.in and part.count equal to the file size; partly needs part.in and a
        // count between zero and the file size. A segment with no file bytes is neither.
        const ImagePart part = ImagePartOf(ProgramAddress(segment.load), std::uint32_t(ph.p_filesz));
        segment.inFlash = ph.p_filesz > 0 && part.in && part.count == ph.p_filesz;
        segment.partly = part.in && part.count > 0 && part.count < ph.p_filesz;
        content.segments.push_back(segment);
    }

    // Two segments that program the same byte leave the board's contents to their order.
    std::vector<const ElfSegment *> byLoad;
    // Segments without file bytes program nothing, so they take no part in the overlap test.
    for (const ElfSegment &s : content.segments) {
        if (s.fileSize > 0)
            byLoad.push_back(&s);
    }
    // Once the segments are sorted, any overlap shows between neighbours: a at 0x1000 with 0x200
    // bytes ends at 0x1200, so b at 0x1100 is refused.
    std::sort(byLoad.begin(), byLoad.end(), [](const ElfSegment *a, const ElfSegment *b) { return a->load < b->load; });
    for (std::size_t i = 1; i < byLoad.size(); ++i) {
        const ElfSegment &a = *byLoad[i - 1];
        const ElfSegment &b = *byLoad[i];
        if (std::uint64_t(a.load) + a.fileSize > b.load)
            return refuse(Format("segments %u and %u overlap: both load 0x%08X", std::min(a.index, b.index),
                                 std::max(a.index, b.index), unsigned(b.load)));
    }
    // Also refuses a file whose PT_LOAD segments are all empty.
    if (byLoad.empty())
        return refuse("no loadable segment with bytes to program");

    GElf_Phdr ph;
    // Each header is read again for its file offset, which ElfSegment does not keep; the bounds
    // check in the first pass kept those bytes inside the file.
    for (const ElfSegment &s : content.segments) {
        if (s.fileSize > 0 && gelf_getphdr(elf.get(), int(s.index), &ph))
            content.Add(s.load, bytes + ph.p_offset, std::size_t(s.fileSize));
    }
    return {};
}
