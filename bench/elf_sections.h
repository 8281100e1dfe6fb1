// Section sizes of an ELF64 file, read from its section headers.
#ifndef ICV_BENCH_ELF_SECTIONS_H
#define ICV_BENCH_ELF_SECTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Section {
    std::string name;
    uint64_t size;
    bool alloc, write, exec, nobits;
};

// Empty when the file is not a readable ELF64 file.
std::vector<Section> read_sections(const std::string &path);

} // namespace bench

#endif
