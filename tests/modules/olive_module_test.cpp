// The qv_olive module without a plug-in: ports, outputs worked from the curve
// table's fixed rows, Harmonics, Mix, Bypass and its unused modulation
// target, and non-finite input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "module_rig.h"
#include "qv_olive/olive_curve_table.h"
#include "qv_olive/qv_olive.h"

namespace {

using dyntest::kInf;
using dyntest::kNan;
using dyntest::ModuleRig;

enum Port : unsigned long {
    kDrive = 4, kShape, kDepth, kHarmonics, kMix, kHeadroom, kInputGain, kOutputGain, kBypass, kModSource, kModTarget,
    kModDepth, kModAttack, kModRelease,
};

struct Setting {
    float drive, shape, depth, harmonics, mix, headroom, inputDb, outputDb;
};

std::unique_ptr<ModuleRig> makeRig(const Setting& s, unsigned long rate = 48000) {
    auto rig = std::make_unique<ModuleRig>(qv_olive_descriptor(0), rate);
    rig->setControls({s.drive, s.shape, s.depth, s.harmonics, s.mix, s.headroom, s.inputDb, s.outputDb});
    return rig;
}

// The DC tracker's share per sample: a 4.8 Hz one-pole.
double trackerCoefficient(double fs) { return 1.0 - std::exp(-2.0 * M_PI * 4.8 / fs); }

TEST(OliveModule, Descriptor) {
    const auto* d = qv_olive_descriptor(0);
    ASSERT_TRUE(d);
    EXPECT_EQ(qv_olive_descriptor(1), nullptr);
    EXPECT_EQ(d->uniqueId, 0x515605u);
    EXPECT_STREQ(d->label, "qv_olive");
    EXPECT_STREQ(d->name, "QV Olive");
    EXPECT_STREQ(d->maker, "Quill Varden");
    EXPECT_EQ(d->properties, 4);
    ASSERT_EQ(d->portCount, 18u);
    using dyntest::kInteger;
    using dyntest::kLogarithmic;
    using dyntest::kPlain;
    using dyntest::kToggled;
    const dyntest::PortRow rows[14] = {
        {"Drive (dB)", -12, 24, 0, kPlain},
        {"Shape", -50, 50, 0, kPlain},
        {"Depth (%)", 0, 100, 50, kPlain},
        {"Harmonics (%)", 0, 100, 50, kPlain},
        {"Dry/Wet Mix (%)", 0, 100, 100, kPlain},
        {"+6dB Headroom", 0, 1, 0, kToggled},
        {"Input Gain (dB)", -30, 0, 0, kPlain},
        {"Output Gain (dB)", -30, 0, 0, kPlain},
        {"Bypass", 0, 1, 0, kToggled},
        {"Mod Source (Off,A,B,C,D)", 0, 4, 0, kInteger},
        {"Mod Target", 0, 8, 0, kInteger},
        {"Mod Depth (%)", -100, 100, 0, kPlain},
        {"Mod Attack (ms)", 1, 1000, 5.623413f, kLogarithmic},
        {"Mod Release (ms)", 10, 5000, 223.6068f, kLogarithmic},
    };
    for (int k = 0; k < 14; ++k) {
        const auto& hint = d->portRangeHints[4 + k];
        SCOPED_TRACE(rows[k].name);
        EXPECT_STREQ(d->portNames[4 + k], rows[k].name);
        EXPECT_EQ(d->portDescriptors[4 + k], 0x5);
        EXPECT_EQ(hint.lowerBound, rows[k].lower);
        EXPECT_EQ(hint.upperBound, rows[k].upper);
        EXPECT_NEAR(qv::portDefault(hint), rows[k].hintDefault, 1e-3 * std::fabs(rows[k].hintDefault) + 1e-4);
        EXPECT_EQ((hint.hintDescriptor & 0x20) != 0, rows[k].kind == kInteger);
        EXPECT_EQ((hint.hintDescriptor & 0x4) != 0, rows[k].kind == kToggled);
        EXPECT_EQ((hint.hintDescriptor & 0x10) != 0, rows[k].kind == kLogarithmic);
    }
}

// Settings on the table's grid read one record with weight 1. The first two
// output samples of a constant input x from rest, worked from the fixed rows:
// sample 0 evaluates the curves at x and at the midpoint x/2 (the previous
// sample is 0), y0 = (c(x) + c(x/2)) / 2, and the tracker takes z0 = k y0;
// sample 1 reads c(x) twice, y1 = c(x), z1 = z0 + k (y1 - z0); each output is
// y - z. c is odd + even in raw units / 12000.
TEST(OliveModule, OutputsFromTheFixedRows) {
    struct Case {
        const char* what;
        Setting s;
        float input;             // before the drive gain
        double atX, atHalf;      // odd + even, raw, at x and at x / 2
    };
    const double drive24 = std::pow(10.0, 24.0 / 20.0);
    const Case cases[] = {
        {"shape 0 depth 50 at 0.5", {0, 0, 50, 0, 100, 0, 0, 0}, 0.5f, 7104 - 134, 3691 - 37},
        {"shape 0 depth 50 at -0.5", {0, 0, 50, 0, 100, 0, 0, 0}, -0.5f, -7104 - 134, -3691 - 37},
        {"shape 0 depth 50 at 2.5", {0, 0, 50, 0, 100, 0, 0, 0}, 2.5f, 12004 - 534, 12004 - 534},
        // Harmonics 100: the odd curve alone, whose peak is fixed at x = 1.5.
        {"shape 0 depth 50 headroom at 1.5", {0, 0, 50, 100, 100, 1, 0, 0}, 1.5f, 13483, 9974},
        {"shape 50 depth 100 drive 24 at 1", {24, 50, 100, 0, 100, 0, 0, 0}, static_cast<float>(1.0 / drive24),
         12004 - 1397, 9003 - 1397.0 / 2},
        {"depth 0 shape -50 drive -12 at 2", {-12, -50, 0, 0, 100, 0, 0, 0}, static_cast<float>(2.0 * std::pow(10.0, 0.6)),
         12004, 11987},
    };
    const double k = trackerCoefficient(48000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = makeRig(c.s);
        std::vector<float> in(2, c.input), outL(2), outR(2);
        rig->run(in.data(), in.data(), outL.data(), outR.data(), 2);
        const double y0 = (c.atX + c.atHalf) / 2 / 12000;
        const double z0 = k * y0;
        const double y1 = c.atX / 12000;
        const double z1 = z0 + k * (y1 - z0);
        const double tolerance = 1.0 / 12000;  // one raw unit, for points the rows fix by rule ("linearly")
        EXPECT_NEAR(outL[0], y0 - z0, tolerance);
        EXPECT_NEAR(outL[1], y1 - z1, tolerance);
        EXPECT_EQ(outL[0], outR[0]);
    }
}

// Depth 0 is the linear curve clipped at 1.0 whatever the shape: the output
// of a ramp follows the input up to 1 and holds there, within the table's
// rounding, once the DC tracker's share (worked alongside) is taken off.
TEST(OliveModule, DepthZeroIsLinearClippedAtOne) {
    for (float shape : {-50.0f, 0.0f, 17.0f, 50.0f}) {
        SCOPED_TRACE(shape);
        auto rig = makeRig({0, shape, 0, 0, 100, 0, 0, 0});
        std::vector<float> in(64), out(64), outR(64);
        for (int i = 0; i < 64; ++i) in[i] = -1.5f + 3.0f * static_cast<float>(i) / 63.0f;
        rig->run(in.data(), in.data(), out.data(), outR.data(), 64);
        const double k = trackerCoefficient(48000);
        const auto clip = [](double v) { return std::max(-1.0, std::min(1.0, v)); };
        double z = 0, previous = 0;
        for (int i = 0; i < 64; ++i) {
            const double x = in[i];
            const double y = (clip(x) + clip((x + previous) / 2)) / 2;
            z += k * (y - z);
            previous = x;
            EXPECT_NEAR(out[i], y - z, 0.002) << x;
        }
    }
}

// Harmonics scales the even curve by (1 - H/100)^2: the even part of the
// output, half the sum of the outputs for +x and -x, is full at 0 %, a
// quarter at 50 % and exactly 0 at 100 %.
TEST(OliveModule, HarmonicsScaleTheEvenPart) {
    auto evenPart = [](float harmonics) {
        std::vector<float> out(2);
        for (float sign : {1.0f, -1.0f}) {
            auto rig = makeRig({0, 0, 50, harmonics, 100, 0, 0, 0});
            std::vector<float> in(1, 0.5f * sign), l(1), r(1);
            rig->run(in.data(), in.data(), l.data(), r.data(), 1);
            out[sign > 0 ? 0 : 1] = l[0];
        }
        return (static_cast<double>(out[0]) + out[1]) / 2;
    };
    const double k = trackerCoefficient(48000);
    const double full = (1 - k) * (-134.0 - 37.0) / 2 / 12000;
    EXPECT_NEAR(evenPart(0), full, 1e-7);
    EXPECT_NEAR(evenPart(50), 0.25 * full, 1e-7);
    EXPECT_EQ(evenPart(100), 0.0);
}

// Mix 0 outputs the input through the input and output gains; at 0 dB both
// are 1 and the output is the input, bit for bit.
TEST(OliveModule, MixZeroIsTheDrySignal) {
    auto rig = makeRig({12, 30, 80, 20, 0, 1, 0, 0});
    std::vector<float> inL(512), inR(512), outL(512), outR(512);
    for (int i = 0; i < 512; ++i) {
        inL[i] = testsignal::twoToneSample(static_cast<unsigned long>(i), 0);
        inR[i] = testsignal::twoToneSample(static_cast<unsigned long>(i), 1);
    }
    rig->run(inL.data(), inR.data(), outL.data(), outR.data(), 512);
    EXPECT_EQ(std::memcmp(inL.data(), outL.data(), sizeof(float) * 512), 0);
    EXPECT_EQ(std::memcmp(inR.data(), outR.data(), sizeof(float) * 512), 0);

    auto gains = makeRig({12, 30, 80, 20, 0, 1, -6, -12});
    gains->run(inL.data(), inR.data(), outL.data(), outR.data(), 512);
    const double g = std::pow(10.0, -18.0 / 20.0);
    for (int i = 0; i < 512; ++i) EXPECT_NEAR(outL[i], inL[i] * g, 1e-6) << i;
}

// The DC tracker is flushed to 0 once it decays below 1e-24, in whatever
// block that happens. After a held 0.5 (the tracker settles at c(0.5) =
// (7104 - 134) / 12000) silence leaves y = c(0) = 0, so the output is -z:
// exactly nonzero while z = z0 (1 - k)^j stays above 1e-24, exactly 0 from
// j = ln(z0 / 1e-24) / (2 pi 4.8 / 48000) = 87,087 samples on, long before a
// float would reach the denormal range (about 140,000).
TEST(OliveModule, DcTrackerFlushedBelowItsFloor) {
    auto rig = makeRig({0, 0, 50, 0, 100, 0, 0, 0});
    const int settle = 96000, silence = 96000, block = 500;  // blocks across the module's chunks
    std::vector<float> in(block), outL(block), outR(block), out;
    for (int at = 0; at < settle + silence; at += block) {
        std::fill(in.begin(), in.end(), at < settle ? 0.5f : 0.0f);
        rig->run(in.data(), in.data(), outL.data(), outR.data(), block);
        if (at >= settle) out.insert(out.end(), outL.begin(), outL.end());
    }
    const double k = trackerCoefficient(48000), z0 = (7104 - 134) / 12000.0;
    const int flushAt = static_cast<int>(std::log(1e-24 / z0) / std::log(1.0 - k));
    EXPECT_NEAR(flushAt, 87087, 1);
    const int margin = 200;  // the float recursion's rounding moves the crossing by a few samples
    for (int j = 1; j < flushAt - margin; ++j) ASSERT_NE(out[j], 0.0f) << j;
    EXPECT_NEAR(out[1000], -z0 * std::pow(1.0 - k, 1000), 1e-3 * z0 * std::pow(1.0 - k, 1000) + 1.0 / 12000);
    for (int j = flushAt + margin; j < silence; ++j) ASSERT_EQ(out[j], 0.0f) << j;
}

// A NaN or infinite sample enters as 0: the output, and every later output,
// is what a 0 in its place gives, bit for bit, dry path included.
TEST(OliveModule, NonFiniteSamplesEnterAsZero) {
    for (float bad : {kNan, kInf, -kInf}) {
        for (float mix : {0.0f, 40.0f, 100.0f}) {
            SCOPED_TRACE(testing::Message() << bad << " mix " << mix);
            auto faulty = makeRig({6, 10, 70, 30, mix, 1, -3, -1});
            auto clean = makeRig({6, 10, 70, 30, mix, 1, -3, -1});
            std::vector<float> inL(256), inR(256), zeroL, zeroR;
            for (int i = 0; i < 256; ++i) {
                inL[i] = testsignal::twoToneSample(static_cast<unsigned long>(i), 0);
                inR[i] = testsignal::twoToneSample(static_cast<unsigned long>(i), 1);
            }
            zeroL = inL;
            zeroR = inR;
            inL[10] = bad;
            zeroL[10] = 0;
            inR[255] = bad;
            zeroR[255] = 0;
            std::vector<float> aL(256), aR(256), bL(256), bR(256);
            for (int block = 0; block < 2; ++block) {
                faulty->run(inL.data(), inR.data(), aL.data(), aR.data(), 256);
                clean->run(zeroL.data(), zeroR.data(), bL.data(), bR.data(), 256);
                EXPECT_EQ(std::memcmp(aL.data(), bL.data(), sizeof(float) * 256), 0);
                EXPECT_EQ(std::memcmp(aR.data(), bR.data(), sizeof(float) * 256), 0);
            }
        }
    }
}

// The Bypass port passes the input bit for bit, decided on its own value:
// the modulation target that selects it, "(Unused)", does nothing, while
// target 0 does move Drive (to its top, as set directly).
TEST(OliveModule, BypassAndItsUnusedModulationTarget) {
    auto bypassed = makeRig({12, 0, 50, 50, 100, 0, 0, 0});
    (*bypassed)[kBypass] = 1;
    dyntest::expectBitExactPassThrough(*bypassed);

    const auto feed = [] { kiv::KeyBus::write(2, 1.0f); };
    auto sine = [](unsigned long i, int) { return 0.4f * std::sin(0.03f * static_cast<float>(i)); };
    auto plain = makeRig({0, 0, 50, 50, 100, 0, 0, 0});
    auto unused = makeRig({0, 0, 50, 50, 100, 0, 0, 0});
    (*unused)[kModSource] = 2;
    (*unused)[kModTarget] = 8;
    (*unused)[kModDepth] = 100;
    (*unused)[kModAttack] = 1;
    plain->play(sine, 4096, 256);
    unused->play(sine, 4096, 256, feed);
    EXPECT_EQ(std::memcmp(plain->outL.data(), unused->outL.data(), sizeof(float) * 256), 0);

    auto driven = makeRig({0, 0, 50, 50, 100, 0, 0, 0});
    auto top = makeRig({24, 0, 50, 50, 100, 0, 0, 0});
    (*driven)[kModSource] = 2;
    (*driven)[kModTarget] = 0;
    (*driven)[kModDepth] = 100;
    (*driven)[kModAttack] = 1;
    driven->play(sine, 4096, 256, feed);
    // From rest again; the envelope survives activate, so Drive stays moved.
    driven->activate();
    top->activate();
    driven->play(sine, 4096, 256, feed);
    top->play(sine, 4096, 256);
    EXPECT_EQ(std::memcmp(driven->outL.data(), top->outL.data(), sizeof(float) * 256), 0);
}

// A huge finite block (the drive gain takes it to infinity) leaves nothing
// behind: the next blocks are finite.
TEST(OliveModule, HugeInputLeavesFiniteStates) {
    auto rig = makeRig({24, -20, 100, 0, 60, 1, 0, 0});
    for (float huge : {1e20f, 3.4e38f, -3.4e38f}) {
        rig->runConstant(huge, -huge, 64);
        rig->play(dyntest::alternatingSignal(0.5f), 512, 128);
        for (float v : rig->outL) ASSERT_TRUE(std::isfinite(v));
        for (float v : rig->outR) ASSERT_TRUE(std::isfinite(v));
    }
}

// The working curves between the table's grid points: the eight records
// around (drive, shape, depth) each weighted by the product of (1 - w) or w
// along each axis, w the fractional position, the even ones scaled by (1 -
// Harmonics/100)^2; a curve is read at |v| x 64 by linear interpolation
// between its points, the odd part taking the sign of v.
double blendedCurve(const Setting& s, double v) {
    auto position = [](double p, int last, int& index) {
        index = p >= last ? last - 1 : static_cast<int>(p);
        return p - index;
    };
    int i, j, k;
    const double wd = position((s.drive + 12.0) / 6.0, 6, i);
    const double ws = position((s.shape + 50.0) / 50.0, 2, j);
    const double wp = position(s.depth / 50.0, 2, k);
    const int h = s.headroom >= 0.5f ? 1 : 0;
    const double evenScale = (1.0 - s.harmonics / 100.0) * (1.0 - s.harmonics / 100.0);
    const double q = std::fmin(std::fabs(v) * 64.0, 128.0);
    const int t = static_cast<int>(q), t1 = t == 128 ? 128 : t + 1;
    const double f = q - t;
    double odd = 0, even = 0;
    for (int corner = 0; corner < 8; ++corner) {
        const int di = corner & 1, sj = (corner >> 1) & 1, pk = (corner >> 2) & 1;
        const double w = (di ? wd : 1 - wd) * (sj ? ws : 1 - ws) * (pk ? wp : 1 - wp);
        const int16_t* r = OliveCurveTable + (i + di) * kOliveDriveStride + (j + sj) * kOliveShapeStride +
                           (k + pk) * kOliveDepthStride + h * kOliveHeadroomStride;
        odd += w * (r[t] + f * (r[t1] - r[t]));
        even += w * evenScale * (r[129 + t] + f * (r[129 + t1] - r[129 + t]));
    }
    return ((v < 0 ? -odd : odd) + even) / 12000.0;
}

// Off the grid the curves blend the records around the setting: the first
// two outputs of a constant input from rest (as worked above, with c the
// blended curve) at fractional positions on every axis. Fractions away from
// 0.5 tell a weight from its complement; the drive slices are nearly equal,
// so the drive axis shows mostly through its gain.
TEST(OliveModule, CurvesBlendBetweenGridPoints) {
    struct Case {
        const char* what;
        Setting s;
        float x;  // after the drive gain
    };
    const Case cases[] = {
        {"depth 30", {0, 0, 30, 0, 100, 0, 0, 0}, 0.7f},
        {"depth 80", {0, 0, 80, 0, 100, 0, 0, 0}, -0.45f},
        {"shape -35", {0, -35, 100, 0, 100, 0, 0, 0}, 0.3f},
        {"shape 15", {0, 15, 100, 20, 100, 0, 0, 0}, 0.9f},
        {"shape 35 depth 60 headroom", {0, 35, 60, 10, 100, 1, 0, 0}, 1.3f},
        {"shape -10 depth 90 headroom", {0, -10, 90, 0, 100, 1, 0, 0}, -1.7f},
        {"drive 10 shape 40 depth 20", {10, 40, 20, 0, 100, 0, 0, 0}, 0.6f},
        {"drive -7 shape -45 depth 65", {-7, -45, 65, 40, 100, 0, 0, 0}, 0.83f},
        // The headroom switch reads on from 0.5 up.
        {"headroom 0.45 reads off", {0, 20, 70, 0, 100, 0.45f, 0, 0}, 1.4f},
        {"headroom 0.5 reads on", {0, 20, 70, 0, 100, 0.5f, 0, 0}, 1.4f},
    };
    const double k = trackerCoefficient(48000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = makeRig(c.s);
        const float driveGain = static_cast<float>(std::pow(10.0, c.s.drive / 20.0));
        std::vector<float> in(2, c.x / driveGain), outL(2), outR(2);
        rig->run(in.data(), in.data(), outL.data(), outR.data(), 2);
        const double x = static_cast<double>(in[0]) * driveGain;
        const double y0 = (blendedCurve(c.s, x) + blendedCurve(c.s, x / 2)) / 2;
        const double z0 = k * y0;
        const double y1 = blendedCurve(c.s, x);
        const double z1 = z0 + k * (y1 - z0);
        // Float blending and interpolation: a few parts in 1e7 of 1.
        EXPECT_NEAR(outL[0], y0 - z0, 2e-6);
        EXPECT_NEAR(outL[1], y1 - z1, 2e-6);
    }
}

}  // namespace
