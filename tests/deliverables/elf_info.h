// Reads what the loader sees of a shared library: its defined dynamic symbols,
// needed libraries and LOAD segment alignment, for ELF32 and ELF64 alike, so
// the checks run the same on every target without external tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ElfInfo {
    bool ok = false;
    std::string error;
    int bits = 0;
    uint16_t machine = 0;
    std::vector<std::string> definedSymbols;  // defined, global or weak dynamic symbols
    std::vector<std::string> needed;          // DT_NEEDED
    std::vector<uint64_t> loadAlignments;     // p_align of each PT_LOAD
    bool bindNow = false;
    bool hasRelro = false;
};

ElfInfo readElf(const std::string& path);
