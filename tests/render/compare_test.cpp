// The cross-target comparison itself: a comparison that passes everything would
// hide every difference, so it is run on small hand-made render directories.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render.h"

namespace {

struct FakeTarget {
    std::string dir;
    std::vector<float> samples;  // one render: 4 frames, left then right
    bool complete = true;
    bool extraRender = false;    // a render the other targets lack
};

std::string makeTempDir() {
    char pattern[] = "/tmp/qv-compare-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

void write(const FakeTarget& t) {
    ::mkdir(t.dir.c_str(), 0777);
    std::ofstream(t.dir + "/QV-Test.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(t.samples.data()), t.samples.size() * 4);
    std::ofstream m(t.dir + "/manifest.txt");
    // The hash only has to tell equal sample data from different data.
    std::string hash;
    for (float v : t.samples) hash += std::to_string(v) + "_";
    m << "target fake\ninput noise 1\nrender QV-Test default noise 0 4 " << hash << "\n";
    if (t.extraRender) m << "render QV-Test max noise 0 4 " << hash << "\n";
    if (t.complete) m << "end\n";
}

struct Case {
    const char* what;
    float armhfChange;        // added to one armhf sample
    const char* allowance;    // contents of the allowance file
    bool armhfComplete;
    bool extraRender;
    bool required;
    int expected;
};

TEST(CrossTargetCompare, PassesOnlyIdenticalOrBoundedRenders) {
    const Case cases[] = {
        {"identical", 0.0f, "", true, false, true, 0},
        {"one sample differs, no allowance", 1e-6f, "", true, false, true, 1},
        {"difference within its allowance", 1e-6f, "QV-Test 1e-5 expf\n", true, false, true, 0},
        {"difference above its allowance", 1e-3f, "QV-Test 1e-5 expf\n", true, false, true, 1},
        {"allowance for another library", 1e-6f, "QV-Other 1 expf\n", true, false, true, 1},
        {"armhf render missing, not required", 0.0f, "", false, false, false, 77},
        {"armhf render missing, required", 0.0f, "", false, false, true, 1},
        {"a render on one target only", 0.0f, "", true, true, true, 1},
    };
    const std::string root = makeTempDir();
    ASSERT_FALSE(root.empty());
    const std::vector<float> base = {0.5f, -0.25f, 0.125f, 0.0f, 1.0f, -1.0f, 0.75f, 0.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTarget native{root + "/native", base}, arm64{root + "/aarch64", base}, arm32{root + "/armhf", base};
        arm32.samples[5] += c.armhfChange;
        arm32.complete = c.armhfComplete;
        arm64.extraRender = c.extraRender;
        write(native);
        write(arm64);
        write(arm32);
        std::ofstream(root + "/allowances.txt") << c.allowance;
        const int result = qvrender::compareTargets({"native", native.dir}, {"aarch64", arm64.dir}, {"armhf", arm32.dir},
                                                    root + "/allowances.txt", root + "/report.txt", c.required);
        EXPECT_EQ(result, c.expected);
    }
    std::filesystem::remove_all(root);
}

}  // namespace
