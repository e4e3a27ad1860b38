// What the key-bus tests look at from outside a library: the bytes of the bus
// file, the mappings of this process, and the monotonic clock.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace bustest {

inline std::vector<uint8_t> fileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return bytes;
    uint8_t buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    ::close(fd);
    return bytes;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Removes whatever is at the path: file, link, FIFO or empty directory.
inline void removePath(const std::string& path) {
    if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
}

inline bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Fields of a 36-byte record image, read as the little-endian layout says.
inline uint32_t u32At(const std::vector<uint8_t>& b, size_t offset) {
    return uint32_t{b[offset]} | uint32_t{b[offset + 1]} << 8 | uint32_t{b[offset + 2]} << 16 |
           uint32_t{b[offset + 3]} << 24;
}
inline float levelOf(const std::vector<uint8_t>& b, unsigned bus) {
    const uint32_t bits = u32At(b, 4 * bus);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
inline uint32_t stampOf(const std::vector<uint8_t>& b, unsigned bus) { return u32At(b, 16 + 4 * bus); }

// Monotonic milliseconds as the bus stamps them.
inline uint32_t clockMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// How many mappings of this process show the file.
inline int mappingsOf(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line)) {
        const auto at = line.find(path);
        if (at != std::string::npos && (at + path.size() == line.size() || line[at + path.size()] == ' ')) ++count;
    }
    return count;
}

}  // namespace bustest
