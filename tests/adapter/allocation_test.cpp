// The audio path of the adapter allocates nothing: a replaced global operator
// new counts allocations while a test arms it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "fixture_module.h"
#include "qv/ladspa_effect.h"
#include "qv_quince/qv_quince.h"
#include "unit_support.h"

namespace {
// Set only around the code being measured, so gtest's own allocations and those of the fixture
// setup are not counted.
std::atomic<bool> armed{false};
std::atomic<int> allocations{0};
}  // namespace

// GCC takes free() in a replaced operator delete for a mismatch with new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (armed.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request is made as one byte so that success never returns null; only a failed
    // malloc throws bad_alloc.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// Both forms of delete must free what the malloc above returned; the sized form ignores its size.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace vst = kiv::vst;

class AdaptedSaturator : public qv::LadspaEffect {
public:
    AdaptedSaturator() : LadspaEffect(&qv_quince_descriptor, kQuinceModuleId, "Saturator", vst::fourCC("QVqu"), {}) {}
};

class MeteredFixture : public qv::LadspaEffect {
public:
    MeteredFixture() : LadspaEffect(&fixture::descriptor, fixture::kModuleId, "Metered", vst::fourCC("QVfg"), {}) {
        qv::register_gr_meter(*this, &fixture::readGainReduction, "switch", 24.0f);
    }
};

// The plug-in gets its rate and is switched on before arming, so only the 200 blocks of 256 frames
// are measured.
template <class T>
int allocationsWhileProcessing(bool bypass) {
    RecordingHost host;
    host.automates.reserve(10000);  // the recording host's own storage is not the plug-in's
    Hosted<T> p;
    p.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 48000.0f);
    p.dispatch(vst::kOpMainsChanged, 0, 1);
    if (bypass) p.dispatch(vst::kOpSetBypass, 0, 1);
    std::vector<float> l(256, 0.5f), r(256, -1.5f), ol(256), orr(256);
    float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};
    allocations = 0;
    armed = true;
    for (int k = 0; k < 200; ++k) {
        // Each block moves the fixture's gain reduction through 0 to 12 and parameter 0 through 0
        // to 6/7 in sevenths, so the blocks keep getting new values.
        fixture::gainReduction() = static_cast<float>(k % 13);
        p.effect->setParameter(p.effect, 0, static_cast<float>(k % 7) / 7.0f);
        p.effect->processReplacing(p.effect, in, out, 256);
    }
    armed = false;
    return allocations.load();
}

TEST(Allocation, TheAudioPathAllocatesNothing) {
    EXPECT_EQ(allocationsWhileProcessing<AdaptedSaturator>(false), 0);
    EXPECT_EQ(allocationsWhileProcessing<MeteredFixture>(false), 0);
    EXPECT_EQ(allocationsWhileProcessing<MeteredFixture>(true), 0);
    // The counter works.
    armed = true;
    // The vector object and its three-int buffer both come from operator new while armed, so a
    // working counter shows at least one.
    auto* probe = new std::vector<int>(3);
    armed = false;
    delete probe;
    EXPECT_GE(allocations.load(), 1);
}

}  // namespace
