// Reading the section headers of an ELF64 file; see elf_sections.h.
#include "elf_sections.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace bench {

// Loads the whole file into memory, accepts it only with the ELF magic and 64-bit class, then
// follows the section header table to list each section's name, size and flags.
std::vector<Section> read_sections(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<char> d((std::istreambuf_iterator<char>(f)), {});
    std::vector<Section> out;
    Elf64_Ehdr eh;
    if (d.size() < sizeof eh) return out;
    memcpy(&eh, d.data(), sizeof eh);
    if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return out;
    auto shdr = [&](size_t i, Elf64_Shdr *s) {
        const uint64_t off = eh.e_shoff + i * static_cast<uint64_t>(eh.e_shentsize);
        if (off + sizeof *s > d.size()) return false;
        memcpy(s, d.data() + off, sizeof *s);
        return true;
    };
    Elf64_Shdr strtab;
    if (!shdr(eh.e_shstrndx, &strtab)) return out;
    // Index 0 is the reserved null section, so the walk starts at 1.
    for (size_t i = 1; i < eh.e_shnum; ++i) {
        Elf64_Shdr s;
        // A header that does not fit in the file ends the walk; sections already read are kept.
        if (!shdr(i, &s)) break;
        std::string name;
        const uint64_t at = strtab.sh_offset + s.sh_name;
        // A name without a terminator stops at the end of the file.
        if (at < d.size()) name = std::string(d.data() + at, strnlen(d.data() + at, d.size() - at));
        out.push_back({name, s.sh_size, (s.sh_flags & SHF_ALLOC) != 0, (s.sh_flags & SHF_WRITE) != 0,
                       (s.sh_flags & SHF_EXECINSTR) != 0, s.sh_type == SHT_NOBITS});
    }
    return out;
}

} // namespace bench
