#include "kiv/text.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace kiv {

namespace {

// Created once and never freed: a process-wide C locale object for strtod_l
// and uselocale, independent of whatever locale the host installed.
locale_t cLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Switches only the calling thread to the C locale for the guard's lifetime.
class CLocaleScope {
public:
    CLocaleScope() : previous_(cLocale() ? uselocale(cLocale()) : static_cast<locale_t>(nullptr)) {}
    ~CLocaleScope() {
        if (previous_) uselocale(previous_);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

}  // namespace

void copyText(char* dst, const char* src, std::size_t maxChars) {
    if (!dst) return;
    std::size_t n = 0;
    if (src) {
        while (n < maxChars && src[n] != '\0') {
            dst[n] = src[n];
            ++n;
        }
    }
    dst[n] = '\0';
}

std::string formatFixed(double value, int decimals) {
    char buffer[64];
    int written;
    {
        CLocaleScope scope;
        written = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    }
    if (written < 0) return std::string();
    return std::string(buffer);  // snprintf already cut it to 63 characters
}

bool parseDouble(const char* text, double& value) {
    if (!text) return false;
    char* end = nullptr;
    const locale_t loc = cLocale();
    const double v = loc ? strtod_l(text, &end, loc) : std::strtod(text, &end);
    if (end == text) return false;
    value = v;
    return true;
}

}  // namespace kiv
