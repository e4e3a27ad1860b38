// The run forms of the oscillator sine and the sine-cosine pair, the angle
// runs and the first quadrant's tan give the one-by-one functions' bits, on
// runs their cheaper path takes and on runs it must refuse (a quadrant
// crossed, a wrap, a value out of range).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/trig_runs.h"

namespace {

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Phases from `start` stepped by `rate` and wrapped into [0, 1) as the
// oscillators step them.
std::vector<float> stepped(float start, float rate, int n) {
    std::vector<float> p(static_cast<size_t>(n));
    float phase = start;
    for (float& v : p) {
        v = phase;
        phase = dsp::wrap_phase(phase + rate);
    }
    return p;
}

void expectOscillatorRunsMatch(const std::vector<float>& p, const char* what) {
    const int n = static_cast<int>(p.size());
    std::vector<float> sine(p.size()), pairSine(p.size()), pairCosine(p.size());
    dsp::lfo_sine_run(p.data(), sine.data(), n);
    dsp::lfo_quadrature_run(p.data(), pairSine.data(), pairCosine.data(), n);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(bits(sine[i]), bits(dsp::lfo_sine(p[i]))) << what << ", phase " << p[i] << " at " << i;
        ASSERT_EQ(bits(pairSine[i]), bits(dsp::lfo_sine(p[i]))) << what << ", phase " << p[i] << " at " << i;
        ASSERT_EQ(bits(pairCosine[i]), bits(dsp::lfo_cosine(p[i]))) << what << ", phase " << p[i] << " at " << i;
    }
}

TEST(TrigRuns, OscillatorRunsGiveTheOneByOneBits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float below = 1.0f - 0x1p-24f;
    const struct {
        const char* what;
        std::vector<float> phases;
    } cases[] = {
        // Within each quadrant, both signs of both kernels.
        {"quadrant 0", stepped(0.01f, 1e-4f, 256)},
        {"quadrant 1", stepped(0.26f, 1e-4f, 256)},
        {"quadrant 2", stepped(0.51f, 1e-4f, 256)},
        {"quadrant 3", stepped(0.76f, 1e-4f, 256)},
        // Across a quadrant's edge, across the wrap, and a run standing still.
        {"across 1/8", stepped(0.12f, 1e-4f, 256)},
        {"across 3/8", stepped(0.37f, 1e-4f, 256)},
        {"across the wrap", stepped(0.99f, 1e-4f, 256)},
        {"a cycle and more, back in its quadrant", stepped(0.3f, 0.004f, 256)},
        {"rate 0", stepped(0.3f, 0.0f, 64)},
        // Edges of the range, single values, and values the path must refuse.
        {"exact edges", {0.0f, 0.125f, 0.125f, 0.375f, 0.625f, 0.875f, below}},
        {"one phase", {0.6f}},
        {"the largest phase", {below, below}},
        {"a NaN", {0.01f, 0.02f, nan, 0.04f}},
        {"falling", {0.05f, 0.04f, 0.03f}},
        {"below zero", {-0.01f, 0.0f, 0.01f}},
        {"above one", {0.9f, 1.0f, 1.1f}},
    };
    for (const auto& c : cases) expectOscillatorRunsMatch(c.phases, c.what);
    // Runs with random starts, rates and lengths, many of them ending next to
    // a quadrant's edge.
    std::uint32_t state = 7;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) * 0x1p-24f;
    };
    for (int k = 0; k < 3000; ++k) {
        const float rate = next() * next() * 0.004f;
        const int n = 1 + static_cast<int>(next() * 300.0f);
        expectOscillatorRunsMatch(stepped(next(), rate, n), "random run");
        if (HasFatalFailure()) return;
    }
}

TEST(TrigRuns, TheFirstQuadrantTanGivesTanBitsWhereverTheRunPasses) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        std::vector<float> x;
    } cases[] = {
        {"a sweep in [0, 0.78]", {}},
        {"the edges of the fast range", {0.0f, -0.0f, 0x1p-149f, 0.78f, 0.5f}},
        {"one value past the range", {0.1f, 0.2f, 0.7800001f, 0.3f}},
        {"across pi / 4", {0.78f, 0.7853981f, 0.7853982f, 0.79f}},
        {"corners up to 0.475 fs", {0.2f, 1.0f, 1.2f, 1.49f}},
        {"negative", {0.3f, -0.3f}},
        {"a NaN", {0.3f, nan}},
        {"an infinity", {0.3f, inf}},
    };
    int passed = 0;
    for (const auto& c : cases) {
        std::vector<float> x = c.x;
        if (x.empty()) {
            for (int i = 0; i < 4096; ++i) x.push_back(0.78f * static_cast<float>(i) / 4095.0f);
        }
        // Where the run passes, the first quadrant's form gives tan's bits.
        if (!dsp::in_first_quadrant(x.data(), static_cast<int>(x.size()))) continue;
        ++passed;
        for (float v : x) ASSERT_EQ(bits(dsp::tan_first_quadrant(v)), bits(dsp::tan(v))) << c.what << ", x " << v;
    }
    EXPECT_EQ(passed, 2);  // the sweep and the edges; every other run holds a value outside
}

// The angle runs in any order: one quadrant of either sign, runs that cross
// an edge or lie whole turns apart (one quadrant modulo 4, each value with
// its own reduction), and values that send the run to the one-by-one path.
TEST(TrigRuns, AngleRunsGiveSinAndCosBitsInAnyOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float halfPi = 1.5707964f;
    const struct {
        const char* what;
        std::vector<float> x;
    } cases[] = {
        {"quadrant 0, falling and rising", {0.7f, 0.1f, 0.0f, -0.0f, 0.5f, -0.7f}},
        {"quadrant 1", {1.0f, 2.3f, 1.6f, 0.8f}},
        {"quadrant 2", {2.4f, 3.9f, 3.1f}},
        {"quadrant 3", {4.0f, 5.4f, 4.7f}},
        {"negative quadrants", {-1.0f, -2.3f, -1.6f, -0.8f}},
        {"a pan law's angles, across pi / 4", {0.5f, 0.7f, 0.78f, 0.79f, 1.2f, halfPi}},
        {"a turn apart", {0.3f, 0.3f + 6.2831855f, 0.4f}},
        {"four turns apart", {1.0f, 1.0f + 25.132742f}},
        {"one value", {2.0f}},
        {"a NaN", {0.3f, nan, 0.4f}},
        {"an infinity", {0.3f, inf}},
        {"beyond the range", {0.3f, 0x1p21f}},
    };
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.x.size());
        std::vector<float> sine(c.x.size()), cosine(c.x.size());
        dsp::sin_run(c.x.data(), sine.data(), n);
        dsp::cos_run(c.x.data(), cosine.data(), n);
        for (int i = 0; i < n; ++i) {
            const float v = c.x[static_cast<size_t>(i)];
            EXPECT_EQ(bits(sine[i]), bits(dsp::sin(v))) << c.what << ", x " << v;
            EXPECT_EQ(bits(cosine[i]), bits(dsp::cos(v))) << c.what << ", x " << v;
        }
    }
    // Many short runs of a slow LFO's angle, most in one quadrant.
    std::vector<float> x(64), sine(64), cosine(64);
    for (int run = 0; run < 2000; ++run) {
        for (int i = 0; i < 64; ++i) x[i] = static_cast<float>((run * 64 + i) * 6.283185307179586 / 40000.0);
        dsp::sin_run(x.data(), sine.data(), 64);
        dsp::cos_run(x.data(), cosine.data(), 64);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(bits(sine[i]), bits(dsp::sin(x[i]))) << "LFO run " << run << ", x " << x[i];
            ASSERT_EQ(bits(cosine[i]), bits(dsp::cos(x[i]))) << "LFO run " << run << ", x " << x[i];
        }
    }
}

// The runs that find their quadrant from two values: rising and falling
// angles (an LFO's, R>L's mirrored ones) and a pan law's angles, against sin
// and cos one by one; runs that must take the general way too (out of order,
// a quadrant crossed, a NaN, beyond the range, an edge between the pan law's
// two bands).
TEST(TrigRuns, RunsBoundedByTwoValuesGiveSinAndCosBits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        std::vector<float> x;
    } cases[] = {
        {"rising in quadrant 0", {0.1f, 0.2f, 0.2f, 0.7f}},
        {"rising in quadrant 1", {0.8f, 1.0f, 2.3f}},
        {"rising in quadrant 2", {2.4f, 3.1f, 3.9f}},
        {"rising in quadrant 3", {4.0f, 4.7f, 5.4f}},
        {"falling through negative quadrants", {-0.8f, -1.6f, -2.3f}},
        {"falling in quadrant -2", {-2.4f, -3.1f, -3.9f}},
        {"a signed zero", {-0.0f, 0.0f, 0.3f}},
        {"rising across pi / 4", {0.5f, 0.7f, 0.79f, 1.2f}},
        {"rising a turn apart", {0.3f, 0.4f, 0.3f + 6.2831855f}},
        {"out of order in one quadrant", {0.3f, 0.1f, 0.5f}},
        {"out of order, the ends in one quadrant", {0.3f, 2.0f, 0.5f}},
        {"a wrap", {6.0f, 6.2f, 0.1f}},
        {"one value", {2.0f}},
        {"a NaN", {0.3f, nan, 0.4f}},
        {"beyond the range", {0.3f, 0x1p21f}},
        {"pan law, quadrant 0 in any order", {0.78f, 0.0f, 0.4f, 0.1f}},
        {"pan law, quadrant 1 in any order", {1.5707964f, 0.79f, 1.2f}},
        {"pan law, across the bands", {0.2f, 0.785f, 1.0f}},
        {"pan law, quadrant 0 and 1", {0.1f, 1.5f}},
        {"pan law beyond its range", {0.9f, 2.4f}},
    };
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.x.size());
        std::vector<float> sine(c.x.size()), pairSine(c.x.size()), pairCosine(c.x.size()), panCosine(c.x.size());
        dsp::monotone_sin_run(c.x.data(), sine.data(), n);
        dsp::monotone_sin_cos_run(c.x.data(), pairSine.data(), pairCosine.data(), n);
        dsp::pan_law_cos_run(c.x.data(), panCosine.data(), n);
        for (int i = 0; i < n; ++i) {
            const float v = c.x[static_cast<size_t>(i)];
            EXPECT_EQ(bits(sine[i]), bits(dsp::sin(v))) << c.what << ", x " << v;
            EXPECT_EQ(bits(pairSine[i]), bits(dsp::sin(v))) << c.what << ", x " << v;
            EXPECT_EQ(bits(pairCosine[i]), bits(dsp::cos(v))) << c.what << ", x " << v;
            EXPECT_EQ(bits(panCosine[i]), bits(dsp::cos(v))) << c.what << ", x " << v;
        }
    }
    // Short runs of an LFO's angles rounded from a double phase, rising and
    // mirrored, most in one quadrant, and the pan law's angles of their
    // sines.
    std::vector<float> x(64), sine(64), cosine(64), pan(64), panCosine(64);
    for (int run = 0; run < 1000; ++run) {
        for (int mirrored = 0; mirrored < 2; ++mirrored) {
            for (int i = 0; i < 64; ++i) {
                const float a = static_cast<float>((run * 64 + i) * 6.283185307179586 / 40000.0) - 1.5707964f;
                x[i] = mirrored ? -a : a;
            }
            dsp::monotone_sin_cos_run(x.data(), sine.data(), cosine.data(), 64);
            for (int i = 0; i < 64; ++i) pan[i] = std::fabs(sine[i]) * 3.1415927f * 0.5f;
            dsp::pan_law_cos_run(pan.data(), panCosine.data(), 64);
            for (int i = 0; i < 64; ++i) {
                ASSERT_EQ(bits(sine[i]), bits(dsp::sin(x[i]))) << "LFO run " << run << ", x " << x[i];
                ASSERT_EQ(bits(cosine[i]), bits(dsp::cos(x[i]))) << "LFO run " << run << ", x " << x[i];
                ASSERT_EQ(bits(panCosine[i]), bits(dsp::cos(pan[i]))) << "LFO run " << run << ", angle " << pan[i];
            }
        }
    }
}

}  // namespace
