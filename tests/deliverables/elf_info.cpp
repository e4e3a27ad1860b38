/*
 * Reads a whole file into memory, checks the ELF magic and uses the class byte to choose 32- or
 * 64-bit structure layouts for one template parser. The parser copies each header out of the
 * buffer only after checking that its range lies inside it. It takes the machine, the PT_LOAD
 * alignments and the RELRO flag from the program headers. It then scans the section headers for
 * the dynamic symbol and dynamic sections, resolving names through each section's linked string
 * table. An out-of-range header sets error and stops; ok ends true only if no error was set.
 */
#include "elf_info.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

template <class Ehdr, class Phdr, class Shdr, class Sym, class Dyn>
void parse(const std::vector<uint8_t>& bytes, ElfInfo& info) {
    // Subtracts instead of adding so offset + size cannot overflow: with 100 bytes, offset 90 and
    // size 20, 20 > 10 fails.
    auto in = [&](uint64_t offset, uint64_t size) { return offset <= bytes.size() && size <= bytes.size() - offset; };
    if (!in(0, sizeof(Ehdr))) return void(info.error = "short header");
    Ehdr eh;
    std::memcpy(&eh, bytes.data(), sizeof eh);
    info.machine = eh.e_machine;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        // Widening i before the multiply keeps the product from wrapping in a narrower type.
        const uint64_t off = eh.e_phoff + uint64_t{i} * eh.e_phentsize;
        if (!in(off, sizeof(Phdr))) return void(info.error = "bad program header");
        Phdr ph;
        std::memcpy(&ph, bytes.data() + off, sizeof ph);
        if (ph.p_type == PT_LOAD) info.loadAlignments.push_back(ph.p_align);
        if (ph.p_type == PT_GNU_RELRO) info.hasRelro = true;
    }
    std::vector<Shdr> sections(eh.e_shnum);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        const uint64_t off = eh.e_shoff + uint64_t{i} * eh.e_shentsize;
        if (!in(off, sizeof(Shdr))) return void(info.error = "bad section header");
        // Copying with memcpy instead of casting a pointer means an offset with any alignment can
        // be read.
        std::memcpy(&sections[i], bytes.data() + off, sizeof(Shdr));
    }
    for (const Shdr& sh : sections) {
        // A section whose link points past the table is skipped, not treated as an error.
        if (sh.sh_link >= sections.size()) continue;
        const Shdr& strtab = sections[sh.sh_link];
        auto str = [&](uint64_t idx) -> std::string {
            // An index or table outside the file yields an empty name; strnlen stops at the
            // table's end, so with sh_size 10 and idx 7 at most 3 bytes are read.
            if (idx >= strtab.sh_size || !in(strtab.sh_offset, strtab.sh_size)) return {};
            const char* s = reinterpret_cast<const char*>(bytes.data() + strtab.sh_offset + idx);
            return std::string(s, strnlen(s, strtab.sh_size - idx));
        };
        if (sh.sh_type == SHT_DYNSYM) {
            if (!in(sh.sh_offset, sh.sh_size)) return void(info.error = "bad dynsym");
            for (uint64_t off = 0; off + sizeof(Sym) <= sh.sh_size; off += sizeof(Sym)) {
                Sym sym;
                std::memcpy(&sym, bytes.data() + sh.sh_offset + off, sizeof sym);
                // The binding is the high four bits of st_info; SHN_UNDEF entries are imports and
                // are not listed.
                const unsigned bind = sym.st_info >> 4;
                if (sym.st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK)) {
                    info.definedSymbols.push_back(str(sym.st_name));
                }
            }
        } else if (sh.sh_type == SHT_DYNAMIC) {
            if (!in(sh.sh_offset, sh.sh_size)) return void(info.error = "bad dynamic");
            for (uint64_t off = 0; off + sizeof(Dyn) <= sh.sh_size; off += sizeof(Dyn)) {
                Dyn d;
                std::memcpy(&d, bytes.data() + sh.sh_offset + off, sizeof d);
                if (d.d_tag == DT_NEEDED) info.needed.push_back(str(d.d_un.d_val));
                if (d.d_tag == DT_BIND_NOW) info.bindNow = true;
                if (d.d_tag == DT_FLAGS && (d.d_un.d_val & DF_BIND_NOW)) info.bindNow = true;
                if (d.d_tag == DT_FLAGS_1 && (d.d_un.d_val & DF_1_NOW)) info.bindNow = true;
            }
        }
    }
    info.ok = info.error.empty();
}

}  // namespace

ElfInfo readElf(const std::string& path) {
    ElfInfo info;
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened reads as empty and fails the size check below.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
        info.error = "not an ELF file";
        return info;
    }
    if (bytes[EI_CLASS] == ELFCLASS64) {
        info.bits = 64;
        parse<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr, Elf64_Sym, Elf64_Dyn>(bytes, info);
    } else if (bytes[EI_CLASS] == ELFCLASS32) {
        info.bits = 32;
        parse<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr, Elf32_Sym, Elf32_Dyn>(bytes, info);
    } else {
        info.error = "unknown class";
    }
    return info;
}
