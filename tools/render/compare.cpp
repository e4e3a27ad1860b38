/*
 * Decides whether renders made on two ARM targets agree, and reports how the native build compares
 * for information only. compareTargets reads each target's manifest of hashed value runs, and it
 * reads sample values from disk only when two hashes differ; diff and ulpDistance then measure the
 * differences. Library maths is only reported. Regular renders must match or stay within a
 * per-library allowance. Stress renders must match, stay within the allowance, or be listed as
 * known to differ, and the report names the time segment where each difference starts. Every line
 * goes through Report to stdout and to the report file, and the return value is 0 (passed), 1
 * (failed) or 77 (ARM renders incomplete and not required).
 */
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "render.h"

namespace qvrender {

namespace {

// Locates a run of values in a sample file; offset and count are in values, not bytes, and
// readValues scales both by the element size.
struct Entry {
    std::string file;  // sample file, relative to the target directory
    size_t offset = 0;
    size_t count = 0;  // values
    std::string hash;
    bool single = false;  // libm: values are floats widened to double
};

// Calls `record` with each line of a text file that is neither empty nor a
// # comment, its first word already read into `kind`; false when the file
// cannot be opened.
template <typename F>
bool forEachRecord(const std::string& path, F record) {
    std::ifstream file(path);
    // When the file cannot be opened this returns false; readAllowances and readKnownDifferences
    // ignore that, so a missing list reads as empty.
    if (!file) return false;
    std::string line;
    while (std::getline(file, line)) {
        // Only a # in the first column makes a comment line.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string kind;
        f >> kind;
        record(kind, f);
    }
    return true;
}

// complete is set only by an "end" record, so a truncated manifest reads the same as a missing
// one.
struct Manifest {
    bool complete = false;
    std::string target;
    std::map<std::string, Entry> renders;  // "<lib> <set> <signal>"
    std::map<std::string, Entry> libm;     // function name
    std::map<std::string, std::string> inputs;
};

bool readManifest(const std::string& dir, Manifest& m) {
    forEachRecord(dir + "/manifest.txt", [&m](const std::string& kind, std::istringstream& f) {
        if (kind == "target") {
            f >> m.target;
        } else if (kind == "input") {
            std::string name, hash;
            f >> name >> hash;
            m.inputs[name] = hash;
        } else if (kind == "render") {
            std::string lib, set, signal;
            Entry e;
            int frames = 0;
            // A render line holds library, set, signal, offset, frames and hash; a malformed field
            // stops the stream and leaves the remaining fields at their defaults.
            f >> lib >> set >> signal >> e.offset >> frames >> e.hash;
            // All renders of one library share lib.f32 and differ only by offset; each holds two
            // channels, so it has twice as many values as frames.
            e.file = lib + ".f32";
            e.count = 2 * static_cast<size_t>(frames);
            m.renders[lib + " " + set + " " + signal] = e;
        } else if (kind == "libm") {
            std::string name, precision;
            Entry e;
            f >> name >> precision >> e.offset >> e.count >> e.hash;
            // Values marked "float" are floats widened to double, and their ulp distances are
            // later shifted right by 29 to give float ulps.
            e.single = precision == "float";
            e.file = "libm.f64";
            m.libm[name] = e;
        } else if (kind == "end") {
            m.complete = true;
        }
    });
    return m.complete;
}

// On a missing file or a short read the vector comes back empty, which diff reports as unreadable.
template <typename T>
std::vector<T> readValues(const std::string& dir, const Entry& e) {
    std::vector<T> v(e.count);
    std::ifstream file(dir + "/" + e.file, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(e.offset * sizeof(T)));
    file.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(e.count * sizeof(T)));
    if (!file) v.clear();
    return v;
}

// Distance in units in the last place: the gap between the values' positions in
// the ordered sequence of floating-point numbers.
template <typename T, typename U>
uint64_t ulpDistance(T a, T b) {
    // Any two NaNs count as distance 0, and a NaN against a number counts as the largest distance.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : UINT64_MAX;
    U ua, ub;
    std::memcpy(&ua, &a, sizeof a);
    std::memcpy(&ub, &b, sizeof b);
    // Sign-magnitude to an unsigned key that orders like the values.
    const U sign = U(1) << (sizeof(U) * 8 - 1);
    // Positive values get the sign bit set and negative ones are inverted, so the keys sort like
    // the values: +0 becomes 0x80000000 and -0 becomes 0x7FFFFFFF, a distance of 1.
    const U ka = (ua & sign) ? U(~ua) : U(ua | sign);
    const U kb = (ub & sign) ? U(~ub) : U(ub | sign);
    // Subtracting the smaller key from the larger avoids unsigned wraparound.
    return ka > kb ? uint64_t(ka - kb) : uint64_t(kb - ka);
}

struct Difference {
    size_t differing = 0;
    double maxAbs = 0.0;
    uint64_t maxUlp = 0;
    size_t firstIndex = 0;
};

template <typename T, typename I>
Difference diff(const std::vector<T>& a, const std::vector<T>& b) {
    Difference d;
    // Runs of different lengths, or empty ones, report SIZE_MAX differing values and an infinite
    // difference, so no allowance can accept them.
    if (a.size() != b.size() || a.empty()) {
        d.differing = SIZE_MAX;
        d.maxAbs = INFINITY;
        return d;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // Equality is bitwise, so +0 against -0 counts as a difference, and NaNs with equal bits
        // count as equal.
        if (std::memcmp(&a[i], &b[i], sizeof(T)) == 0) continue;
        if (d.differing++ == 0) d.firstIndex = i;
        const double abs = std::fabs(double(a[i]) - double(b[i]));
        // A NaN against a number makes the difference infinite, and it stays infinite, because max
        // keeps it for the rest of the loop.
        d.maxAbs = std::isnan(abs) ? INFINITY : std::max(d.maxAbs, abs);
        d.maxUlp = std::max(d.maxUlp, ulpDistance<T, I>(a[i], b[i]));
    }
    return d;
}

// "<library> <max abs difference> <reason>" per line; # starts a comment.
std::map<std::string, std::pair<double, std::string>> readAllowances(const std::string& path) {
    std::map<std::string, std::pair<double, std::string>> out;
    // A line without a number is skipped, and a later line for the same library replaces an
    // earlier one. The reason keeps its leading space, which the pass message prints straight
    // after its colon.
    forEachRecord(path, [&out](const std::string& lib, std::istringstream& f) {
        std::string reason;
        double bound = 0.0;
        if (!(f >> bound)) return;
        std::getline(f, reason);
        out[lib] = {bound, reason};
    });
    return out;
}

// "<library> <reason>" per line; # starts a comment.
std::map<std::string, std::string> readKnownDifferences(const std::string& path) {
    std::map<std::string, std::string> out;
    forEachRecord(path, [&out](const std::string& lib, std::istringstream& f) {
        // Leading whitespace is skipped, so the reason starts at its first word; an empty reason
        // still lists the library.
        std::getline(f >> std::ws, out[lib]);
    });
    return out;
}

struct StressSegment {
    size_t start = 0;
    std::string what;
};

struct StressManifest {
    bool complete = false;
    std::string inputHash;
    Entry output;
    std::vector<StressSegment> segments;  // in order of start
};

// Reads lib.stress.txt in the target directory; the result counts as present only with an "end"
// record and a nonzero output length.
bool readStressManifest(const std::string& dir, const std::string& lib, StressManifest& m) {
    forEachRecord(dir + "/" + lib + ".stress.txt", [&m, &lib](const std::string& kind, std::istringstream& f) {
        if (kind == "input") {
            std::string name;
            size_t frames = 0;
            // The input's name and length are read past; only its hash is compared.
            f >> name >> frames >> m.inputHash;
        } else if (kind == "segment") {
            StressSegment seg;
            size_t frames = 0;
            f >> seg.start >> frames;
            std::getline(f >> std::ws, seg.what);
            // Segments are kept in file order, and diffStress's binary search relies on their
            // starts rising.
            m.segments.push_back(seg);
        } else if (kind == "stress") {
            std::string name;
            size_t frames = 0;
            f >> name >> frames >> m.output.hash;
            m.output.file = lib + ".stress.f32";
            m.output.count = 2 * frames;
        } else if (kind == "end") {
            m.complete = true;
        }
    });
    return m.complete && m.output.count > 0;
}

// Where two stress renders differ: every differing sample counts, NaNs whose
// bits differ included.
struct StressDifference {
    Difference d;
    size_t nanPairs = 0;  // both NaN, other sign or payload
    size_t firstFrame = SIZE_MAX;
    bool firstRight = false;
    std::map<size_t, size_t> perSegment;  // segment index, differing samples
};

// diff supplies the totals first; a second pass then places each differing sample in a frame, a
// channel and a segment.
StressDifference diffStress(const std::vector<float>& a, const std::vector<float>& b, const StressManifest& m) {
    StressDifference s;
    s.d = diff<float, uint32_t>(a, b);
    if (s.d.differing == SIZE_MAX) return s;
    // Channels are stored one after another, so i % frames gives the frame and i >= frames means
    // the right channel.
    const size_t frames = a.size() / 2;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) == 0) continue;
        if (std::isnan(a[i]) && std::isnan(b[i])) ++s.nanPairs;
        const size_t frame = i % frames;
        // The strict comparison keeps the left channel when both channels first differ at the same
        // frame, because left samples are visited first.
        if (frame < s.firstFrame) {
            s.firstFrame = frame;
            s.firstRight = i >= frames;
        }
        // upper_bound finds the first segment starting after the frame, and the one before it
        // holds the frame. For example, with starts 0, 4410 and 8820, frame 5000 counts in segment
        // 1; frames before the first start count in none.
        auto it = std::upper_bound(m.segments.begin(), m.segments.end(), frame,
                                   [](size_t f, const StressSegment& seg) { return f < seg.start; });
        if (it != m.segments.begin()) ++s.perSegment[static_cast<size_t>(it - m.segments.begin()) - 1];
    }
    return s;
}

// Each call formats once into a 1024-byte buffer, so longer messages are truncated, and writes the
// text to stdout and, if the file opened, to the report.
class Report {
public:
    explicit Report(const std::string& path) : file_(path) {}
    void operator()(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char buffer[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        std::fputs(buffer, stdout);
        if (file_) file_ << buffer;
    }

private:
    std::ofstream file_;
};

}  // namespace

int compareTargets(const TargetDir& native, const TargetDir& arm64, const TargetDir& arm32,
                   const std::string& allowanceFile, const std::string& knownFile, const std::string& reportFile,
                   bool required) {
    Report say(reportFile);
    Manifest mn, m64, m32;
    const bool haveNative = readManifest(native.dir, mn);
    const bool have64 = readManifest(arm64.dir, m64);
    const bool have32 = readManifest(arm32.dir, m32);
    // Only the two ARM targets are needed; a missing native render just leaves out the information
    // lines.
    if (!have64 || !have32) {
        say("cross-target identity: no complete render from %s%s%s (run the ARM tests first)\n",
            have64 ? "" : arm64.dir.c_str(), (!have64 && !have32) ? " and " : "", have32 ? "" : arm32.dir.c_str());
        return required ? 1 : 77;
    }
    const auto allowances = readAllowances(allowanceFile);
    int failures = 0;

    // Differing inputs count as a failure, but the comparison goes on.
    if (m64.inputs != m32.inputs) {
        say("FAIL: the generated input signals differ between %s and %s\n", arm64.label.c_str(), arm32.label.c_str());
        ++failures;
    }

    // Library maths, for information: which functions round differently.
    say("library maths (float functions in float ulps), %s vs %s (and %s vs %s):\n", arm64.label.c_str(), arm32.label.c_str(), native.label.c_str(),
        arm64.label.c_str());
    // This section only prints: it never adds to failures.
    for (const auto& [name, e64] : m64.libm) {
        auto it = m32.libm.find(name);
        if (it == m32.libm.end()) continue;
        std::string armText = "identical", nativeText = "-";
        if (e64.hash != it->second.hash) {
            const auto d = diff<double, uint64_t>(readValues<double>(arm64.dir, e64), readValues<double>(arm32.dir, it->second));
            char t[128];
            std::snprintf(t, sizeof t, "%zu of %zu differ, max %llu ulp", d.differing, e64.count,
                          (unsigned long long)(e64.single ? d.maxUlp >> 29 : d.maxUlp));
            armText = t;
        }
        auto itn = mn.libm.find(name);
        if (haveNative && itn != mn.libm.end()) {
            if (itn->second.hash == e64.hash) {
                nativeText = "identical";
            } else {
                const auto d = diff<double, uint64_t>(readValues<double>(native.dir, itn->second), readValues<double>(arm64.dir, e64));
                char t[128];
                std::snprintf(t, sizeof t, "%zu differ, max %llu ulp", d.differing,
                              (unsigned long long)(e64.single ? d.maxUlp >> 29 : d.maxUlp));
                nativeText = t;
            }
        }
        say("  %-14s %-40s native: %s\n", name.c_str(), armText.c_str(), nativeText.c_str());
    }

    // Every render of one ARM target must exist on the other.
    std::map<std::string, std::pair<int, int>> perLibrary;  // identical, differing
    std::map<std::string, Difference> worstPerLibrary;
    // A key rendered on only one ARM target is a failure in either direction.
    for (const auto& [key, e] : m64.renders) {
        if (!m32.renders.count(key)) {
            say("FAIL: %s rendered on %s only\n", key.c_str(), arm64.label.c_str());
            ++failures;
        }
    }
    for (const auto& [key, e] : m32.renders) {
        if (!m64.renders.count(key)) {
            say("FAIL: %s rendered on %s only\n", key.c_str(), arm32.label.c_str());
            ++failures;
        }
    }
    say("renders, %s vs %s:\n", arm64.label.c_str(), arm32.label.c_str());
    for (const auto& [key, e64] : m64.renders) {
        auto it = m32.renders.find(key);
        if (it == m32.renders.end()) continue;
        // The library is the first word of the "<lib> <set> <signal>" key.
        const std::string lib = key.substr(0, key.find(' '));
        if (e64.hash == it->second.hash) {
            ++perLibrary[lib].first;
            continue;
        }
        ++perLibrary[lib].second;
        const auto d = diff<float, uint32_t>(readValues<float>(arm64.dir, e64), readValues<float>(arm32.dir, it->second));
        auto& worst = worstPerLibrary[lib];
        // The worst render is chosen by largest absolute difference, and an unreadable pair counts
        // as infinite.
        if (d.maxAbs >= worst.maxAbs) worst = d;
        const size_t frames = e64.count / 2;
        say("  %-40s differ: %zu samples, first at %s frame %zu, max |diff| %.3g (%llu ulp)\n", key.c_str(),
            d.differing, d.firstIndex < frames ? "left" : "right", d.firstIndex % frames, d.maxAbs,
            (unsigned long long)d.maxUlp);
    }
    for (const auto& [lib, counts] : perLibrary) {
        if (counts.second == 0) {
            say("  %-24s %d renders bit-identical\n", lib.c_str(), counts.first);
            continue;
        }
        const auto& worst = worstPerLibrary[lib];
        auto allowed = allowances.find(lib);
        // A library passes only when its worst render is within its allowance, so one differing
        // render without an allowance fails the whole library.
        if (allowed != allowances.end() && worst.maxAbs <= allowed->second.first) {
            say("  %-24s %d identical, %d within the allowed %.3g:%s\n", lib.c_str(), counts.first, counts.second,
                allowed->second.first, allowed->second.second.c_str());
        } else {
            say("FAIL: %-18s %d identical, %d differ, max |diff| %.3g%s\n", lib.c_str(), counts.first, counts.second,
                worst.maxAbs, allowed != allowances.end() ? " (above its allowance)" : " (no allowance)");
            ++failures;
        }
    }

    // The stress renders, one per library rendered above.
    const auto known = readKnownDifferences(knownFile);
    std::map<std::string, bool> stressLibraries;  // library, rendered on both targets
    // The stress libraries come from the arm64 render keys only; a library rendered only on arm32
    // gets no stress check.
    for (const auto& [key, e] : m64.renders) stressLibraries[key.substr(0, key.find(' '))] = false;
    bool stressMissing = false;
    int stressSame = 0, stressNativeSame = 0, stressNativeDiffer = 0;
    say("stress renders, %s vs %s:\n", arm64.label.c_str(), arm32.label.c_str());
    for (auto& [lib, rendered] : stressLibraries) {
        StressManifest s64, s32, sn;
        // A missing stress render is counted as a failure once, after the loop, and only when
        // required.
        if (!readStressManifest(arm64.dir, lib, s64) || !readStressManifest(arm32.dir, lib, s32)) {
            say("%s: %-18s no complete stress render on both targets\n", required ? "FAIL" : "  missing", lib.c_str());
            stressMissing = true;
            continue;
        }
        rendered = true;
        if (haveNative && readStressManifest(native.dir, lib, sn)) {
            // The native comparison is counted before the input check and is for information only.
            ++(sn.output.hash == s64.output.hash ? stressNativeSame : stressNativeDiffer);
        }
        if (s64.inputHash != s32.inputHash) {
            say("FAIL: %-18s the stress input differs between the targets\n", lib.c_str());
            ++failures;
            continue;
        }
        const auto isKnown = known.find(lib);
        // Identical renders of a listed library fail, so the known-differences list cannot outlive
        // the difference.
        if (s64.output.hash == s32.output.hash) {
            if (isKnown != known.end()) {
                say("FAIL: %-18s renders identically but is listed as known to differ: remove it from %s\n",
                    lib.c_str(), knownFile.c_str());
                ++failures;
            } else {
                ++stressSame;
            }
            continue;
        }
        const auto a = readValues<float>(arm64.dir, s64.output), b = readValues<float>(arm32.dir, s32.output);
        const auto sd = diffStress(a, b, s64);
        const bool whole = sd.d.differing != SIZE_MAX;
        auto allowed = allowances.find(lib);
        // A listed library passes whatever its differences, even unreadable ones; any other
        // library needs readable renders within its allowance.
        const bool pass = isKnown != known.end() ||
                          (whole && allowed != allowances.end() && sd.d.maxAbs <= allowed->second.first);
        if (!pass) ++failures;
        if (!whole) {
            say("%s: %-18s stress renders unreadable or of different lengths\n", pass ? "KNOWN" : "FAIL", lib.c_str());
            continue;
        }
        // The segment for the first difference is the last one starting at or before firstFrame,
        // or segment 0 when the frame comes before all of them.
        const size_t firstFrame = sd.firstFrame;
        size_t firstSegment = 0;
        while (firstSegment + 1 < s64.segments.size() && s64.segments[firstSegment + 1].start <= firstFrame) ++firstSegment;
        say("%s: %-18s %zu of %zu samples differ (%zu both NaN with other bits), max %llu ulp, first at %s frame %zu "
            "(%.3f s) in \"%s\"%s%s\n",
            pass ? "KNOWN" : "FAIL", lib.c_str(), sd.d.differing, s64.output.count, sd.nanPairs,
            (unsigned long long)sd.d.maxUlp, sd.firstRight ? "right" : "left", firstFrame,
            firstFrame / kStressRate, s64.segments.empty() ? "?" : s64.segments[firstSegment].what.c_str(),
            isKnown != known.end() ? "; known: " : "", isKnown != known.end() ? isKnown->second.c_str() : "");
        // The segments with the most differing samples.
        std::vector<std::pair<size_t, size_t>> worst(sd.perSegment.begin(), sd.perSegment.end());
        // Segments are sorted by descending count of differing samples, and at most six of them
        // are printed.
        std::sort(worst.begin(), worst.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
        for (size_t k = 0; k < worst.size() && k < 6; ++k) {
            const auto& seg = s64.segments[worst[k].first];
            say("         %6zu in \"%s\" at %.3f s\n", worst[k].second, seg.what.c_str(), seg.start / kStressRate);
        }
    }
    // A listed library missing from stressLibraries fails; one that is present but lacks a stress
    // render was already reported as missing.
    for (const auto& [lib, reason] : known) {
        if (!stressLibraries.count(lib)) {
            say("FAIL: %s is listed as known to differ but was not rendered: remove it from %s\n", lib.c_str(),
                knownFile.c_str());
            ++failures;
        }
    }
    say("  %d libraries' stress renders bit-identical; %zu listed as known to differ\n", stressSame, known.size());
    if (haveNative) {
        say("%s vs %s stress (information): %d identical, %d differ\n", native.label.c_str(), arm64.label.c_str(),
            stressNativeSame, stressNativeDiffer);
    }
    // Missing stress renders fail the run only when required.
    if (stressMissing && required) ++failures;

    // The development build, for information only: x86_64 may round library
    // maths differently and is not a delivery target.
    if (haveNative) {
        int same = 0, differ = 0;
        double maxAbs = 0.0;
        std::string worstKey;
        // Only keys rendered on both native and arm64 are compared, and the totals never add to
        // failures.
        for (const auto& [key, en] : mn.renders) {
            auto it = m64.renders.find(key);
            if (it == m64.renders.end()) continue;
            if (en.hash == it->second.hash) {
                ++same;
                continue;
            }
            ++differ;
            const auto d = diff<float, uint32_t>(readValues<float>(native.dir, en), readValues<float>(arm64.dir, it->second));
            if (d.maxAbs >= maxAbs) {
                maxAbs = d.maxAbs;
                worstKey = key;
            }
        }
        say("%s vs %s (information): %d renders identical, %d differ", native.label.c_str(), arm64.label.c_str(), same,
            differ);
        if (differ) say(", max |diff| %.3g in %s", maxAbs, worstKey.c_str());
        say("\n");
    }
    // With no failures but missing stress renders, the result is 77, meaning incomplete, rather
    // than passed.
    if (!failures && stressMissing) {
        say("cross-target identity: incomplete (run the ARM tests first)\n");
        return 77;
    }
    say("cross-target identity: %s\n", failures ? "FAILED" : "passed");
    return failures ? 1 : 0;
}

}  // namespace qvrender
