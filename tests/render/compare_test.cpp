// The cross-target comparison itself: a comparison that passes everything would
// hide every difference, so it is run on small hand-made render directories.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render.h"

namespace {

// A fake render directory for one target. write() turns it into a sample file, a manifest, a
// stress sample file and a stress manifest. Clearing complete or stressComplete leaves the
// matching manifest without its closing "end" line.
struct FakeTarget {
    std::string dir;
    std::vector<float> samples;  // one render: 4 frames, left then right
    bool complete = true;
    bool extraRender = false;    // a render the other targets lack
    std::vector<float> stress;   // the stress render: 4 frames, left then right
    bool stressComplete = true;
};

// mkdtemp fills in the XXXXXX in place and returns null on failure. The empty string returned then
// is what the test's ASSERT_FALSE on root catches.
std::string makeTempDir() {
    char pattern[] = "/tmp/qv-compare-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

// The hash only has to tell equal sample data from different data.
std::string bitsText(const std::vector<float>& samples) {
    // Each sample becomes its raw 32-bit pattern in decimal plus an underscore, so 1.0f gives
    // "1065353216_". Patterns that compare equal as floats still differ here, such as 0.0 and
    // -0.0, or NaNs with other payloads.
    std::string hash;
    for (float v : samples) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        hash += std::to_string(bits) + "_";
    }
    return hash;
}

// mkdir's result is ignored, so each case writes over the files the previous case left in the same
// directory.
void write(const FakeTarget& t) {
    ::mkdir(t.dir.c_str(), 0777);
    std::ofstream(t.dir + "/QV-Test.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(t.samples.data()), t.samples.size() * 4);
    std::ofstream m(t.dir + "/manifest.txt");
    const std::string hash = bitsText(t.samples);
    // The hash is worked from this target's own samples. After a change to an armhf sample, its
    // manifest still agrees with its own file but differs from the other targets'.
    m << "target fake\ninput noise 1\nrender QV-Test default noise 0 4 " << hash << "\n";
    // The extra "max" render reuses the default render's hash and gets no sample file of its own.
    if (t.extraRender) m << "render QV-Test max noise 0 4 " << hash << "\n";
    if (t.complete) m << "end\n";

    std::ofstream(t.dir + "/QV-Test.stress.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(t.stress.data()), t.stress.size() * 4);
    std::ofstream sm(t.dir + "/QV-Test.stress.txt");
    // The stress manifest declares 4 frames, split into two segments of 2 frames each.
    sm << "target fake\ninput stress 4 1\nsegment 0 2 noise -6.0dB\nsegment 2 2 specials -6.0dB\n"
       << "stress QV-Test 4 " << bitsText(t.stress) << "\n";
    if (t.stressComplete) sm << "end\n";
}

// Builds a float from an exact bit pattern, so the test can place a quiet NaN with a chosen
// pattern.
float fromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// One scenario. expected is compareTargets' result: the table uses 0 for a pass, 1 for a failure,
// and 77 for a missing armhf render that is not required.
struct Case {
    const char* what;
    float armhfChange;        // added to one armhf sample
    const char* allowance;    // contents of the allowance file
    bool armhfComplete;
    bool extraRender;
    bool required;
    int expected;
    // A flip of 0 leaves the stress render identical on all three targets.
    uint32_t armhfStressFlip = 0;  // bits flipped in one armhf stress sample
    int stressSample = 0;          // which one: 2 is a NaN
    const char* known = "";        // contents of the known-differences file
    bool armhfStressComplete = true;
};

TEST(CrossTargetCompare, PassesOnlyIdenticalBoundedOrKnownRenders) {
    const Case cases[] = {
        {"identical", 0.0f, "", true, false, true, 0},
        {"one sample differs, no allowance", 1e-6f, "", true, false, true, 1},
        {"difference within its allowance", 1e-6f, "QV-Test 1e-5 expf\n", true, false, true, 0},
        {"difference above its allowance", 1e-3f, "QV-Test 1e-5 expf\n", true, false, true, 1},
        {"allowance for another library", 1e-6f, "QV-Other 1 expf\n", true, false, true, 1},
        {"armhf render missing, not required", 0.0f, "", false, false, false, 77},
        {"armhf render missing, required", 0.0f, "", false, false, true, 1},
        {"a render on one target only", 0.0f, "", true, true, true, 1},
        {"stress: lowest bit of one sample", 0.0f, "", true, false, true, 1, 1u, 5},
        {"stress: sign of a NaN", 0.0f, "", true, false, true, 1, 0x80000000u, 2},
        {"stress: a NaN's payload", 0.0f, "", true, false, true, 1, 0x00000100u, 2},
        {"stress: sign of a zero", 0.0f, "", true, false, true, 1, 0x80000000u, 7},
        {"stress differs, listed as known", 0.0f, "", true, false, true, 0, 1u, 5, "QV-Test tanhf\n"},
        {"stress differs, another library listed", 0.0f, "", true, false, true, 1, 1u, 5,
         "# comment\nQV-Other tanhf\n"},
        {"stress identical but listed as known", 0.0f, "", true, false, true, 1, 0u, 0, "QV-Test tanhf\n"},
        {"stress differs, standard allowance does not cover a NaN", 0.0f, "QV-Test 1e-5 expf\n", true, false, true,
         1, 0x80000000u, 2},
        {"armhf stress render missing, required", 0.0f, "", true, false, true, 1, 0u, 0, "", false},
        {"armhf stress render missing, not required", 0.0f, "", true, false, false, 77, 0u, 0, "", false},
    };
    const std::string root = makeTempDir();
    ASSERT_FALSE(root.empty());
    const std::vector<float> base = {0.5f, -0.25f, 0.125f, 0.0f, 1.0f, -1.0f, 0.75f, 0.0f};
    // The stress data holds a denormal, a quiet NaN at index 2, negative infinity, and +0.0 at
    // index 7, so a sign flip there turns it into -0.0.
    const std::vector<float> stress = {0.5f, 1e-40f, fromBits(0x7FC00000u), -INFINITY, 0.0f, -0.75f, 8.0f, 0.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All three targets start from the same data. Per case only armhf's samples and
        // completeness change, plus aarch64's extra render.
        FakeTarget native{root + "/native", base, true, false, stress}, arm64{root + "/aarch64", base, true, false, stress},
            arm32{root + "/armhf", base, true, false, stress};
        arm32.samples[5] += c.armhfChange;
        arm32.complete = c.armhfComplete;
        arm64.extraRender = c.extraRender;
        uint32_t bits;
        // The chosen stress sample's bits are XORed with the case's flip, which reaches NaN
        // payloads and signs that float arithmetic would not set reliably.
        std::memcpy(&bits, &arm32.stress[c.stressSample], 4);
        arm32.stress[c.stressSample] = fromBits(bits ^ c.armhfStressFlip);
        arm32.stressComplete = c.armhfStressComplete;
        write(native);
        write(arm64);
        write(arm32);
        // Both the allowance file and the known-differences file are rewritten each case, empty
        // when the case gives none, so no entry carries over.
        std::ofstream(root + "/allowances.txt") << c.allowance;
        std::ofstream(root + "/known.txt") << c.known;
        const int result = qvrender::compareTargets({"native", native.dir}, {"aarch64", arm64.dir}, {"armhf", arm32.dir},
                                                    root + "/allowances.txt", root + "/known.txt", root + "/report.txt",
                                                    c.required);
        EXPECT_EQ(result, c.expected);
    }
    // The whole temporary tree is removed once, after the last case.
    std::filesystem::remove_all(root);
}

}  // namespace
