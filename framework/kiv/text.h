// Locale-independent number texts and the bounded text copies handed to hosts.
// Hosts may run under any LC_NUMERIC; display texts and parsing always use '.'.
#pragma once

#include <cstddef>
#include <string>

namespace kiv {

// Copies at most maxChars characters of src into dst and terminates it, so at
// most maxChars + 1 bytes are written. A null dst writes nothing.
void copyText(char* dst, const char* src, std::size_t maxChars);
inline void copyText(char* dst, const std::string& src, std::size_t maxChars) {
    copyText(dst, src.c_str(), maxChars);
}

// "%.*f" of value in the C locale. A negative decimal count means 6, as printf.
std::string formatFixed(double value, int decimals);

// strtod in the C locale. Returns false when no character was consumed.
bool parseDouble(const char* text, double& value);

}  // namespace kiv
