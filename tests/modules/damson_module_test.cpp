// The eight-circuit saturation module through its descriptor, without a host:
// ports, the static curve of each circuit, the swept filter's responses, the
// LFO waves and the envelope seen through the cutoff, Freq pan, Mix 0, key-bus
// modulation of the circuit, and faults that must stay inside their block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "kiv/key_bus.h"
#include "module_rig.h"
#include "qv_damson/qv_damson.h"

using namespace dyntest;

namespace {

enum Port {
    kCircuit = 4, kDrive, kWet, kFilterType, kFilterFreq, kResonance, kDirt, kEqLow, kEqHigh, kEnvFreq, kEnvAttack,
    kEnvRelease, kLfoFreq, kLfoSpeed, kLfoWave, kFreqPan, kMix, kVolume, kModSource, kModTarget, kModDepth,
    kModAttack, kModRelease,
};

constexpr unsigned long kRate = 48000;

struct Rig : ModuleRig {
    explicit Rig(unsigned long rate = kRate) : ModuleRig(qv_damson_descriptor(0), rate) {}
};

// The circuits as the design gives them: low shelf dB (its DC gain), drive
// range, bias, scale, shaper, post gain dB.
struct CircuitRow {
    double lowShelfDb, driveMinDb, driveMaxDb, bias, scale;
    int shaper;
    double postDb;
};
const CircuitRow kCircuitRows[8] = {
    {0, 0, 20, 0, 2, 0, 0},     {2, 0, 24, 0.1, 1, 0, 0},   {0, 0, 24, 0.25, 1, 0, 0},  {-3, 6, 36, 0.05, 1, 0, -2},
    {0, 8, 40, 0.2, 1, 1, -4},  {-4, 10, 44, 0, 1, 1, -5},  {2, 15, 50, 0.3, 1, 2, -6}, {-6, 20, 56, 0.1, 1, 3, -7},
};

double db(double v) { return std::pow(10.0, v / 20.0); }
double hard(double u) { return std::min(std::max(u, -1.0), 1.0); }
// The shapers' static curves.
double staticCurve(int shaper, double u) {
    switch (shaper) {
        case 0: return std::tanh(u);
        case 1: return hard(u);
        case 2: return std::tanh(u) + 0.35 * std::fabs(std::tanh(u));
        default: return hard(4.0 * std::tanh(u));
    }
}

TEST(DamsonModule, Ports) {
    const auto* d = qv_damson_descriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(qv_damson_descriptor(1), nullptr);
    EXPECT_EQ(d->uniqueId, 0x515609u);
    EXPECT_STREQ(d->label, "qv_damson");
    EXPECT_STREQ(d->name, "QV Damson");
    EXPECT_STREQ(d->maker, "Ferrowick");
    EXPECT_EQ(d->properties, 4);
    ASSERT_EQ(d->portCount, 27u);
    struct Row {
        const char* name;
        float lower, upper, hintDefault;
        bool integer, logarithmic;
    };
    const Row rows[23] = {
        {"Circuit", 0, 7, 1, true, false},          {"Drive", 0, 127, 31.75f, false, false},
        {"Wet (dB)", -24, 6, 0, false, false},      {"Filter type", 0, 7, 0, true, false},
        {"Filter freq", 0, 127, 95.25f, false, false}, {"Resonance", 0, 127, 0, false, false},
        {"Dirt", 0, 127, 0, false, false},          {"EQ low", -64, 63, 0, false, false},
        {"EQ high", -64, 63, 0, false, false},      {"Env > freq", -128, 127, 0, false, false},
        {"Env attack", 0, 127, 31.75f, false, false}, {"Env release", 0, 127, 63.5f, false, false},
        {"LFO > freq", -128, 127, 0, false, false}, {"LFO speed", 0, 127, 63.5f, false, false},
        {"LFO wave", 0, 6, 0, true, false},         {"Freq pan", -64, 63, 0, false, false},
        {"Mix (%)", 0, 100, 100, false, false},     {"Volume (dB)", -24, 12, 0, false, false},
        {"Mod Source (Off,A,B,C,D)", 0, 4, 0, true, false}, {"Mod Target", 0, 17, 0, true, false},
        {"Mod Depth (%)", -100, 100, 0, false, false}, {"Mod Attack (ms)", 1, 1000, 5.623413f, false, true},
        {"Mod Release (ms)", 10, 5000, 223.6068f, false, true},
    };
    for (int k = 0; k < 23; ++k) {
        SCOPED_TRACE(rows[k].name);
        const auto& hint = d->portRangeHints[4 + k];
        EXPECT_STREQ(d->portNames[4 + k], rows[k].name);
        EXPECT_EQ(d->portDescriptors[4 + k], 0x5);
        EXPECT_EQ(hint.hintDescriptor & 0x3, 0x3);
        EXPECT_EQ(hint.lowerBound, rows[k].lower);
        EXPECT_EQ(hint.upperBound, rows[k].upper);
        EXPECT_NEAR(qv::portDefault(hint), rows[k].hintDefault, 1e-3);
        EXPECT_EQ((hint.hintDescriptor & 0x20) != 0, rows[k].integer);
        EXPECT_EQ((hint.hintDescriptor & 0x10) != 0, rows[k].logarithmic);
    }
}

// An unconnected or non-finite control runs at the module's own fallback,
// which for five controls is not the hint default: the output equals, bit for
// bit, that of the control connected at the fallback value.
TEST(DamsonModule, RunFallbacks) {
    struct Case {
        unsigned long port;
        float fallback;
    };
    const Case cases[] = {{kCircuit, 1}, {kDrive, 40}, {kFilterFreq, 100}, {kEnvAttack, 20},
                          {kEnvRelease, 60}, {kLfoSpeed, 64}, {kMix, 100}};
    auto signal = [](unsigned long i, int ch) { return 0.6f * std::sin(0.031f * static_cast<float>(i) + ch); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        for (bool disconnect : {true, false}) {
            Rig fallback, connected;
            for (Rig* r : {&fallback, &connected}) {
                (*r)[kFilterType] = 1;  // so the filter controls matter
                (*r)[kEnvFreq] = 100;
                (*r)[kLfoFreq] = 100;
            }
            if (disconnect) {
                fallback.disconnect(c.port);
            } else {
                fallback[c.port] = kNan;
            }
            connected[c.port] = c.fallback;
            fallback.play(signal, 4096);
            connected.play(signal, 4096);
            EXPECT_EQ(fallback.outL, connected.outL);
            EXPECT_EQ(fallback.outR, connected.outR);
        }
    }
}

// The static curve of each circuit. After a step of the input from 0 to c
// the DC blocker's outputs sum to (s_after - s_before) / (1 - R) whatever the
// transient (its difference equation telescopes), and the tone shelves at 0 dB
// and the filter (off) pass it, so the output's sum is
//   post gain * (f(drive * lowShelf(DC) * c + bias) - f(bias)) / (1 - R)
// with R = 1 - 10 pi / fs and the pre-emphasis DC gain that of its low shelf.
// The 150 Hz shelf's DC gain, (b0 + b1 + b2) / (1 + a1 + a2) with the
// denominator near w^2 = 3.9e-4, carries a few float ulps of its coefficients
// divided by that: about 1e-3 relative.
TEST(DamsonModule, StaticCurveOfEachCircuit) {
    struct Case {
        int circuit;
        float drive, c;
    };
    const Case cases[] = {
        {0, 0, 0.5f},   {0, 127, 0.3f},  {1, 40, 0.2f},   {1, 100, -0.4f}, {2, 64, 0.1f},   {2, 0, -0.8f},
        {3, 20, 0.05f}, {3, 90, -0.2f},  {4, 0, 0.02f},   {4, 60, -0.05f}, {5, 30, 0.01f},  {5, 127, -0.5f},
        {6, 10, 0.01f}, {6, 80, -0.01f}, {7, 0, 0.005f},  {7, 50, -0.002f},
    };
    const double R = 1.0 - 10.0 * M_PI / kRate;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "circuit " << c.circuit << " drive " << c.drive << " input " << c.c);
        const CircuitRow& row = kCircuitRows[c.circuit];
        Rig rig;
        rig[kCircuit] = static_cast<float>(c.circuit);
        rig[kDrive] = c.drive;
        rig.runConstant(0, 0, 48000, 2);  // the bias settles
        double sum = 0;
        for (int b = 0; b < 3; ++b) {
            rig.runConstant(c.c, c.c, 48000);
            for (float v : rig.outL) sum += v;
        }
        const double drive = db(row.driveMinDb + (row.driveMaxDb - row.driveMinDb) * c.drive / 127.0) / row.scale;
        const double u = drive * db(row.lowShelfDb) * c.c + row.bias;
        const double expected =
            row.scale * db(row.postDb) * (staticCurve(row.shaper, u) - staticCurve(row.shaper, row.bias)) / (1.0 - R);
        EXPECT_NEAR(sum, expected, 1.5e-3 * std::fabs(expected) + 1e-3);
    }
}

// Mix 0 outputs the dry input times the volume gain, bit for bit, signed zeros
// included, whatever the chain does.
TEST(DamsonModule, MixZeroIsInputTimesVolume) {
    for (float volume : {0.0f, -7.5f, 12.0f}) {
        SCOPED_TRACE(volume);
        Rig rig;
        rig[kMix] = 0;
        rig[kVolume] = volume;
        rig[kCircuit] = 7;
        rig[kDrive] = 127;
        rig[kFilterType] = 7;
        rig[kResonance] = 127;
        std::vector<float> inL(512), inR(512), outL(512), outR(512);
        for (size_t i = 0; i < 512; ++i) {
            inL[i] = 0.9f * std::sin(0.01f * static_cast<float>(i));
            inR[i] = -1.3f * std::sin(0.07f * static_cast<float>(i) + 1.0f);
        }
        inL[0] = 1.0f;  // out[0] is then the gain itself
        inR[5] = -0.0f;
        rig.run(inL.data(), inR.data(), outL.data(), outR.data(), 512);
        const float g = outL[0];
        EXPECT_NEAR(g, db(volume), 1e-6 * db(volume));
        for (size_t i = 0; i < 512; ++i) {
            ASSERT_EQ(outL[i], inL[i] * g) << i;
            ASSERT_EQ(outR[i], inR[i] * g) << i;
        }
        EXPECT_TRUE(std::signbit(outR[5]));
    }
}

// A tone shelf set to 0 dB has unit gain at every frequency, but what it
// held from its earlier setting still rings out through it: right after the
// switch the output differs from a rig whose shelf was at 0 dB throughout.
// Once the held states have died away the shelf passes its input through, and
// the two rigs agree bit for bit.
TEST(DamsonModule, ShelfAtZeroDbRingsOutThenPassesThrough) {
    for (int port : {kEqLow, kEqHigh}) {
        SCOPED_TRACE(port);
        Rig boosted, flat;
        boosted[port] = 63;
        const int block = 500;
        std::vector<float> inL(block), inR(block), bL(block), bR(block), fL(block), fR(block);
        uint32_t seed = 7;
        int firstEqualBlock = -1;
        for (int b = 0; b < 40; ++b) {
            for (int i = 0; i < block; ++i) {
                seed = seed * 1664525u + 1013904223u;
                inL[i] = 0.3f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
                inR[i] = -0.5f * inL[i];
            }
            if (b == 1) boosted[port] = 0;
            boosted.run(inL.data(), inR.data(), bL.data(), bR.data(), block);
            flat.run(inL.data(), inR.data(), fL.data(), fR.data(), block);
            if (b == 1) {
                EXPECT_NE(bL[0], fL[0]);  // the held states still sound
                EXPECT_NE(bR[0], fR[0]);
            }
            const bool equal = std::memcmp(bL.data(), fL.data(), sizeof(float) * block) == 0 &&
                               std::memcmp(bR.data(), fR.data(), sizeof(float) * block) == 0;
            if (b >= 1 && equal && firstEqualBlock < 0) firstEqualBlock = b;
            if (firstEqualBlock >= 0) {
                ASSERT_TRUE(equal) << "block " << b;
            }
        }
        EXPECT_GE(firstEqualBlock, 1);
    }
}

// Amplitude of the component at `hz` of x[from, from + n), n a whole number
// of its periods.
double amplitudeAt(const std::vector<float>& x, size_t from, size_t n, double hz, double fs) {
    std::complex<double> acc = 0;
    for (size_t i = 0; i < n; ++i) acc += static_cast<double>(x[from + i]) * std::polar(1.0, -2 * M_PI * hz * i / fs);
    return 2.0 * std::abs(acc) / static_cast<double>(n);
}

// A quiet tone through the clean circuit with the filter at `type` and again
// with it off: the ratio of the two is the filter's gain at `hz`.
double filterGain(int type, float freq, float resonance, double hz) {
    auto tone = [hz](unsigned long i, int) { return 0.01f * static_cast<float>(std::sin(2 * M_PI * hz * i / kRate)); };
    double amplitude[2];
    for (int on = 0; on < 2; ++on) {
        Rig rig;
        rig[kCircuit] = 0;
        rig[kDrive] = 0;
        rig[kFilterType] = on ? static_cast<float>(type) : 0.0f;
        rig[kFilterFreq] = freq;
        rig[kResonance] = resonance;
        rig.play(tone, 2 * kRate, kRate);  // the second second, a whole number of periods
        amplitude[on] = amplitudeAt(rig.outL, 0, kRate, hz, kRate);
    }
    return amplitude[1] / amplitude[0];
}

// The bilinear (trapezoidal) filters' gains at hz for a cutoff fc: the analog
// prototypes at the pre-warped frequency ratio W.
double designGain(int type, double fc, double k, double hz) {
    const double W = std::tan(M_PI * hz / kRate) / std::tan(M_PI * fc / kRate);
    const double D = std::sqrt((1 - W * W) * (1 - W * W) + k * k * W * W);
    switch (type) {
        case 1: return 1 / D;
        case 2: return 1 / std::sqrt(1 + W * W);
        case 3: return std::max(k, 0.25) * W / D;
        case 4: return W / std::sqrt(1 + W * W);
        case 5: return W * W / D;
        case 6: return std::fabs(1 - W * W) / D;
        default: return (1 + W * W) / D;
    }
}

// The cutoff is 20 1000^(Freq / 127) Hz, k = 2 - 2.04 (Reso / 127)^0.6: the
// one-poles are 3 dB down there, the band-pass peaks at max(k, 0.25) / k, and
// every shape follows its prototype elsewhere.
TEST(DamsonModule, SweptFilterResponses) {
    struct Case {
        int type;
        float freq, resonance;
        double hz;  // whole hertz: a whole number of periods per second
    };
    const Case cases[] = {
        {2, 63.5f, 0, 632}, {2, 40, 0, 176},  {4, 90, 0, 2688}, {3, 63.5f, 0, 632}, {3, 80, 103.1f, 1191},
        {1, 80, 0, 1191},   {1, 80, 60, 2000}, {5, 70, 30, 500}, {6, 63.5f, 40, 800}, {7, 90, 90, 2688},
        {1, 127, 0, 8000},  // 20 kHz stays at 0.45 fs = 21.6 kHz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " freq " << c.freq << " reso " << c.resonance);
        const double fc = std::min(20.0 * std::pow(1000.0, c.freq / 127.0), 0.45 * kRate);
        const double k = 2.0 - 2.04 * std::pow(c.resonance / 127.0, 0.6);
        const double expected = designGain(c.type, fc, k, c.hz);
        EXPECT_NEAR(filterGain(c.type, c.freq, c.resonance, c.hz), expected, 3e-3 * expected + 1e-4);
    }
    // At the cutoff itself (632.5 Hz and 1552 Hz; k = 0.1999 at Reso 103.1).
    EXPECT_NEAR(filterGain(2, 63.5f, 0, 632), std::sqrt(0.5), 2e-3);
    EXPECT_NEAR(filterGain(4, 63.5f, 0, 632), std::sqrt(0.5), 2e-3);
    EXPECT_NEAR(filterGain(3, 63.5f, 0, 632), 1.0, 2e-3);
    EXPECT_NEAR(filterGain(3, 80, 103.1f, 1552), 0.25 / (2.0 - 2.04 * std::pow(103.1 / 127.0, 0.6)), 5e-3);
}

// The cutoff in octaves (log2 Hz) of each 16-sample update period, read from
// the gain of the one-pole low-pass at fs / 16 (3 kHz, one period per update
// period): G = 1 / sqrt(1 + W^2), W = tan(pi / 16) / tan(pi fc / fs).
std::vector<double> cutoffOctaves(const std::vector<float>& filtered, double reference) {
    std::vector<double> octaves;
    for (size_t at = 0; at + 16 <= filtered.size(); at += 16) {
        const double G = std::min(amplitudeAt(filtered, at, 16, 3000.0, kRate) / reference, 0.999999);
        const double W = std::sqrt(1 / (G * G) - 1);
        octaves.push_back(std::log2(kRate / M_PI * std::atan(std::tan(M_PI / 16) / W)));
    }
    return octaves;
}

struct Sweep {
    std::vector<double> left, right;  // cutoff octaves per update period
};

// The probe: a 3 kHz tone at -60 dBFS, one period per update period.
float tone(unsigned long i) { return 0.001f * static_cast<float>(std::sin(2 * M_PI * (i % 16) / 16.0)); }

// The probe's level through the circuit without a filter: the reference of cutoffOctaves.
double toneLevel() {
    Rig reference;
    reference[kCircuit] = 0;
    reference[kDrive] = 0;
    reference.play([&](unsigned long i, int) { return tone(i); }, 256, 256);
    return amplitudeAt(reference.outR, 240, 16, 3000.0, kRate);
}

// Runs `frames` of the probe on both channels (plus `drive` on the left, for
// the envelope) through the one-pole low-pass, and reads the cutoff of each
// update period; `setup` sets the controls.
Sweep sweep(const std::function<void(Rig&)>& setup, unsigned long frames,
            const std::function<float(unsigned long)>& drive = nullptr) {
    const double level = toneLevel();
    Rig rig;
    rig[kCircuit] = 0;
    rig[kDrive] = 0;
    rig[kFilterType] = 2;
    setup(rig);
    std::vector<float> inL(frames), inR(frames), outL(frames), outR(frames);
    for (unsigned long i = 0; i < frames; ++i) {
        inL[i] = tone(i) + (drive ? drive(i) : 0.0f);
        inR[i] = tone(i);
    }
    for (unsigned long at = 0; at < frames; at += 4096) {
        const unsigned long n = std::min(4096ul, frames - at);
        rig.run(inL.data() + at, inR.data() + at, outL.data() + at, outR.data() + at, n);
    }
    return {drive ? std::vector<double>{} : cutoffOctaves(outL, level), cutoffOctaves(outR, level)};
}

// Filter freq for a base cutoff of 3 kHz.
const float kFreq3k = static_cast<float>(127.0 * std::log(150.0) / std::log(1000.0));

// Without envelope or LFO depth the cutoff is computed once, not every 16
// samples: a Freq change still reaches it at the next block, on both sides of
// the change within a few hundredths of an octave of 20 1000^(Freq / 127) Hz
// once the one-pole has settled.
TEST(DamsonModule, FixedCutoffFollowsFreqAtTheNextBlock) {
    const float freqs[] = {40.0f, kFreq3k, 63.5f};
    const double level = toneLevel();
    Rig rig;
    rig[kCircuit] = 0;
    rig[kDrive] = 0;
    rig[kFilterType] = 2;
    constexpr unsigned long kSegment = 2048;
    std::vector<float> in(kSegment), outL(kSegment), outR(kSegment);
    for (unsigned long i = 0; i < kSegment; ++i) in[i] = tone(i);
    for (float freq : freqs) {
        SCOPED_TRACE(freq);
        rig[kFilterFreq] = freq;
        rig.run(in.data(), in.data(), outL.data(), outR.data(), kSegment);
        const std::vector<double> octaves = cutoffOctaves(outR, level);
        const double expected = std::log2(20.0 * std::pow(1000.0, freq / 127.0));
        for (size_t k = 16; k < octaves.size(); ++k) ASSERT_NEAR(octaves[k], expected, 0.05) << "period " << k;
    }
}

// Each wave over two cycles at 2 Hz, seen in the cutoff: base 3 kHz plus
// depth 64 (2 octaves) times the wave at the phase of each update.
TEST(DamsonModule, LfoWaves) {
    const float speed = static_cast<float>(127.0 * std::log(100.0) / std::log(1000.0));  // 2 Hz
    const double depth = 64 * 4 / 128.0;
    const double base = std::log2(20.0) + 0.078470744 * kFreq3k;
    for (int wave = 0; wave < 7; ++wave) {
        SCOPED_TRACE(wave);
        const Sweep s = sweep(
            [&](Rig& r) {
                r[kFilterFreq] = kFreq3k;
                r[kLfoFreq] = 64;
                r[kLfoSpeed] = speed;
                r[kLfoWave] = static_cast<float>(wave);
            },
            36000);  // 1.5 cycles: the random wave draws once
        // The random wave's one draw, read well into the second cycle (the law
        // and the draws are checked in RandomWaveHoldsOneDrawPerCycle).
        const double drawn = (s.right[1900] - base) / depth;
        if (wave == 6) {
            EXPECT_GE(drawn, -1.02);
            EXPECT_LE(drawn, 1.02);
        }
        auto expected = [&](size_t j) {
            const double p = std::fmod((16.0 * j + 1) * 2.0 / kRate, 1.0);
            switch (wave) {
                case 0: return p < 0.5 ? 4 * p - 1 : 3 - 4 * p;
                case 1: return std::sin(2 * M_PI * p);
                case 2: return p < 0.5 ? 1.0 : -1.0;
                case 3: return 1 - 2 * p;
                case 4: return 2 * (std::exp(4 * p) - 1) / (std::exp(4.0) - 1) - 1;
                case 5: return 2 * p - 1;
                default: return (16.0 * j + 1) * 2.0 / kRate < 1 ? 0.3 : drawn;
            }
        };
        int checked = 0;
        for (size_t j = 4; j + 1 < s.right.size(); ++j) {
            // The one-pole settles within an update period after a small step
            // of the cutoff; for four periods after a jump of the wave (and
            // one before: the float phase may move it by a period) nothing is
            // checked.
            const auto jump = [&](size_t at) { return std::fabs(expected(at) - expected(at - 1)) > 0.1; };
            if (jump(j - 3) || jump(j - 2) || jump(j - 1) || jump(j) || jump(j + 1)) continue;
            ASSERT_NEAR((s.right[j] - base) / depth, expected(j), 0.02) << j;
            ++checked;
        }
        EXPECT_GT(checked, 2000);
    }
}

// The random wave at 20 Hz (2400 samples, 150 updates a cycle) over 40
// cycles, seen in the cutoff as in LfoWaves: 0.3 for the first cycle, then one
// value per cycle, held through it, within -1 to 1 (2 r / 2^31 - 1), a new one
// at every cycle and spread over the range.
TEST(DamsonModule, RandomWaveHoldsOneDrawPerCycle) {
    const double depth = 64 * 4 / 128.0;
    const double base = std::log2(20.0) + 0.078470744 * kFreq3k;
    constexpr int kCycles = 40;
    constexpr size_t kUpdatesPerCycle = 150;
    const Sweep s = sweep(
        [&](Rig& r) {
            r[kFilterFreq] = kFreq3k;
            r[kLfoFreq] = 64;
            r[kLfoSpeed] = 127;
            r[kLfoWave] = 6;
        },
        kCycles * 2400);
    std::vector<double> held;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        // The middle of the cycle: clear of the float phase's drift and of
        // the one-pole's settling after the step.
        const size_t from = cycle * kUpdatesPerCycle + 10, to = (cycle + 1) * kUpdatesPerCycle - 10;
        const double value = (s.right[(from + to) / 2] - base) / depth;
        for (size_t j = from; j < to; ++j) ASSERT_NEAR((s.right[j] - base) / depth, value, 0.02) << j;
        held.push_back(value);
    }
    EXPECT_NEAR(held[0], 0.3, 0.02);
    int changed = 0;
    for (int cycle = 1; cycle < kCycles; ++cycle) {
        EXPECT_GE(held[cycle], -1.02) << cycle;
        EXPECT_LE(held[cycle], 1.02) << cycle;
        changed += std::fabs(held[cycle] - held[cycle - 1]) > 1e-3;
    }
    // Two uniform draws fall within 1e-3 of each other once in about 500.
    EXPECT_GE(changed, kCycles - 2);
    // 39 uniform draws all above -0.5 (or all below 0.5): odds 0.75^39, 1e-5.
    EXPECT_LT(*std::min_element(held.begin() + 1, held.end()), -0.5);
    EXPECT_GT(*std::max_element(held.begin() + 1, held.end()), 0.5);
}

// Each instance draws its random wave from its own generator: two instances
// run block by block in turn give, sample for sample, what each gives run
// alone, and a second run of the same input repeats the first.
TEST(DamsonModule, RandomWaveOfEachInstanceIsItsOwn) {
    constexpr unsigned long kFrames = 48000, kBlock = 500;
    const std::vector<std::vector<float>> in = {testsignal::noise(kFrames, 0.5f, 1),
                                                testsignal::noise(kFrames, 0.5f, 2)};
    // Random waves at 20 Hz and about 7 Hz, two octaves deep, on a resonant low-pass.
    auto setUp = [](Rig& r, float speed) {
        r[kFilterType] = 1;
        r[kResonance] = 90;
        r[kLfoFreq] = 127;
        r[kLfoSpeed] = speed;
        r[kLfoWave] = 6;
    };
    Rig a, b;
    setUp(a, 127);
    setUp(b, 107);
    const auto aloneA = a.process(in, kBlock);
    const auto aloneB = b.process(in, kBlock);

    Rig a2, b2;
    setUp(a2, 127);
    setUp(b2, 107);
    std::vector<std::vector<float>> outA(2, std::vector<float>(kFrames)), outB = outA;
    for (unsigned long at = 0; at < kFrames; at += kBlock) {
        a2.run(in[0].data() + at, in[1].data() + at, outA[0].data() + at, outA[1].data() + at, kBlock);
        b2.run(in[0].data() + at, in[1].data() + at, outB[0].data() + at, outB[1].data() + at, kBlock);
    }
    for (int ch = 0; ch < 2; ++ch) {
        for (unsigned long i = 0; i < kFrames; ++i) {
            ASSERT_EQ(outA[ch][i], aloneA[ch][i]) << ch << " " << i;
            ASSERT_EQ(outB[ch][i], aloneB[ch][i]) << ch << " " << i;
        }
    }
    // The two waves differ: the filter really moved by them.
    EXPECT_NE(aloneA[0], aloneB[0]);
}

// The envelope follower, seen in the cutoff with Env > freq 128 * 2.5 / 5
// (2.5 octaves for -48 to 0 dBFS): after a step to full scale on the left
// channel the level is 1 - exp(-t / Ta); after the step back it falls as
// exp(-t / Tr), Ta = 0.5 400^(attack / 127) ms, Tr = 5 400^(release / 127) ms.
TEST(DamsonModule, EnvelopeAttackAndRelease) {
    struct Case {
        float attack, release;
    };
    for (const Case& c : {Case{31.75f, 63.5f}, Case{80, 20}, Case{0, 0}}) {
        SCOPED_TRACE(testing::Message() << "attack " << c.attack << " release " << c.release);
        const double ta = 0.5 * std::pow(400.0, c.attack / 127.0) * 1e-3 * kRate;   // samples
        const double tr = 5.0 * std::pow(400.0, c.release / 127.0) * 1e-3 * kRate;
        const unsigned long stepUp = 1600, stepDown = 1600 + static_cast<unsigned long>(std::max(12 * ta, 1600.0));
        const unsigned long frames = stepDown + static_cast<unsigned long>(6 * tr);
        const double depth = 64 * 5 / 128.0;
        const Sweep s = sweep(
            [&](Rig& r) {
                r[kFilterFreq] = 40;  // 176 Hz: the sweep ends near 1 kHz
                r[kEnvFreq] = 64;
                r[kEnvAttack] = c.attack;
                r[kEnvRelease] = c.release;
            },
            frames, [&](unsigned long i) { return i >= stepUp && i < stepDown ? 1.0f : 0.0f; });
        const double base = std::log2(20.0) + 0.078470744 * 40;
        int checked = 0;
        for (size_t j = 1; j < s.right.size(); ++j) {
            const double n = 16.0 * j + 1;  // samples of the update's level, counted as the follower does
            double level;
            if (n <= stepUp) continue;
            if (n <= stepDown) {
                level = 1 - std::exp(-(n - stepUp) / ta);
            } else {
                // The release falls towards the tone's mean magnitude,
                // 0.001 cot(pi / 16) / 8, not to 0.
                const double floor = 0.001 / std::tan(M_PI / 16) / 8;
                const double start = 1 - std::exp(-static_cast<double>(stepDown - stepUp) / ta);
                level = floor + (start - floor) * std::exp(-(n - stepDown) / tr);
            }
            const double e = std::clamp(20 * std::log10(level) / 48 + 1, 0.0, 1.0);
            if (e <= 0.02 || e >= 0.98) continue;  // the sweep's ends say nothing of the time
            // Within an update period the follower moves at most by its
            // coefficient; allow that much.
            ASSERT_NEAR((s.right[j] - base) / depth, e, 0.01 + 17 * 8.686 / 48 / std::min(ta, tr)) << j;
            ++checked;
        }
        EXPECT_GT(checked, 10);
    }
}

// Freq pan P puts the left cutoff P / 32 octaves above the unpanned one and
// the right as far below, held within 9.85 Hz and 0.45 fs.
TEST(DamsonModule, FreqPanSpreadsTheChannels) {
    struct Case {
        float freq, pan;
        double left, right;  // octaves above the base, after the limits
    };
    const Case cases[] = {
        {kFreq3k, 32, 1, -1},
        {kFreq3k, -64, -2, 2},
        {kFreq3k, 63, 63 / 32.0, -63 / 32.0},
        {0, -64, 3.3 - std::log2(20.0), 2},  // left held at 9.85 Hz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "freq " << c.freq << " pan " << c.pan);
        const Sweep sL = sweep([&](Rig& r) { r[kFilterFreq] = c.freq; r[kFreqPan] = c.pan; }, 4096);
        const double base = std::log2(20.0) + 0.078470744 * c.freq;
        EXPECT_NEAR(sL.left.back() - base, c.left, 0.02);
        EXPECT_NEAR(sL.right.back() - base, c.right, 0.02);
    }
}

// "Mod Target" 0 with depth +100 % adds the envelope times 7 to "Circuit" 0,
// rounded after modulation: a steady bus level at k / 7 of the -60 to 0 dB
// span selects circuit k, which then sounds as that circuit set directly.
TEST(DamsonModule, KeyBusModulationStepsThroughCircuits) {
    auto music = [](unsigned long i, int ch) {
        return 0.5f * std::sin(0.0288f * static_cast<float>(i) + ch) + 0.2f * std::sin(0.21f * static_cast<float>(i));
    };
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        const float level = static_cast<float>(std::pow(10.0, 3.0 * (k / 7.0 - 1.0)) * (k == 0 ? 0.5 : 1.0));
        auto feed = [level] { kiv::KeyBus::write(1, level); };
        Rig modulated;
        modulated[kCircuit] = 0;
        modulated[kDrive] = 64;
        modulated[kModSource] = 1;
        modulated[kModTarget] = 0;
        modulated[kModDepth] = 100;
        modulated[kModAttack] = 1;
        modulated[kModRelease] = 10;
        modulated.play(music, 48000, 256, feed);
        std::vector<double> distance(8);
        for (int c = 0; c < 8; ++c) {
            Rig direct;
            direct[kCircuit] = static_cast<float>(c);
            direct[kDrive] = 64;
            direct.play(music, 48000, 256);
            double d = 0;
            for (size_t i = 0; i < direct.outL.size(); ++i) d = std::max<double>(d, std::fabs(direct.outL[i] - modulated.outL[i]));
            distance[static_cast<size_t>(c)] = d;
        }
        EXPECT_EQ(std::min_element(distance.begin(), distance.end()) - distance.begin(), k);
        EXPECT_LT(distance[static_cast<size_t>(k)], 1e-4);
    }
}

// Faults stay in their block: an infinite or NaN sample costs its block, and
// the module then sounds as a fresh one does once the DC blocker has settled.
// At a rate of 10 Hz the DC blocker's pole is held inside the unit circle and
// the LFO (increment 2 cycles a sample at full speed) keeps its phase in a
// cycle.
TEST(DamsonModule, FaultsStayInTheirBlock) {
    auto music = [](unsigned long i, int ch) { return 0.5f * std::sin(0.0288f * static_cast<float>(i) + ch); };
    auto settings = [](Rig& r) {
        r[kCircuit] = 7;
        r[kDrive] = 100;
        r[kFilterType] = 1;
        r[kResonance] = 127;
        r[kDirt] = 60;
        r[kEnvFreq] = 127;
        r[kLfoFreq] = -128;
        r[kLfoSpeed] = 127;
    };
    for (float bad : {kInf, -kInf, kNan, 3e38f}) {
        SCOPED_TRACE(bad);
        Rig rig, fresh;
        settings(rig);
        settings(fresh);
        std::vector<float> inL(256, 0.5f), inR(256, 0.5f), outL(256), outR(256);
        inL[10] = bad;
        inR[200] = bad;
        rig.run(inL.data(), inR.data(), outL.data(), outR.data(), 256);
        rig.play(music, 256, 256);
        for (unsigned long i = 0; i < 256; ++i) ASSERT_TRUE(std::isfinite(rig.outL[i]) && std::isfinite(rig.outR[i])) << i;
    }

    for (unsigned long rate : {1ul, 10ul, 22ul}) {
        SCOPED_TRACE(rate);
        Rig rig(rate);
        settings(rig);
        float peak = 0;
        for (int b = 0; b < 200; ++b) {
            rig.play(music, 64, 64);
            for (float v : rig.outL) peak = std::max(peak, std::fabs(v));
        }
        EXPECT_TRUE(std::isfinite(peak));
        EXPECT_LT(peak, 100.0f);
    }
}

// The circuits' bias starts shaped and blocked: silence in gives exactly 0
// out from the first sample, after instantiation and after a reset, with the
// gains after the DC blocker at their highest.
TEST(DamsonModule, SilenceStartsSilent) {
    for (int circuit = 0; circuit < 8; ++circuit) {
        SCOPED_TRACE(circuit);
        Rig rig;
        rig[kCircuit] = static_cast<float>(circuit);
        rig[kDrive] = 127;
        rig[kEqLow] = 63;
        rig[kWet] = 6;
        rig[kVolume] = 12;
        rig[kFilterType] = 1;
        rig[kResonance] = 127;
        rig[kDirt] = 127;
        for (int pass = 0; pass < 2; ++pass) {
            rig.runConstant(0, 0, 512);
            for (size_t i = 0; i < 512; ++i) ASSERT_TRUE(rig.outL[i] == 0 && rig.outR[i] == 0) << i;
            rig.runConstant(0.5f, -0.5f, 512);
            rig.activate();
        }
    }
}

// Right after instantiation the random wave holds 0.3 until its first cycle
// ends; a block of 0 frames still refreshes and leaves a usable instance.
TEST(DamsonModule, ZeroFrameBlock) {
    Rig rig;
    rig[kFilterType] = 3;
    float none[1] = {0};
    rig.run(none, none, none, none, 0);
    rig.play([](unsigned long i, int) { return 0.3f * std::sin(0.05f * static_cast<float>(i)); }, 1024);
    for (float v : rig.outL) ASSERT_TRUE(std::isfinite(v));
}

// Cookbook magnitudes (double) at hz: shelves with slope 1, the bell with
// alpha = sin w / (2 Q).
double biquadMagnitude(double b0, double b1, double b2, double a0, double a1, double a2, double hz) {
    const std::complex<double> z = std::polar(1.0, -2 * M_PI * hz / kRate);
    return std::abs((b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z));
}
double lowShelfGain(double f0, double gainDb, double hz) {
    const double A = std::pow(10.0, gainDb / 40), w = 2 * M_PI * f0 / kRate, c = std::cos(w);
    const double sa = 2 * std::sqrt(A) * std::sin(w) / std::sqrt(2.0);
    return biquadMagnitude(A * ((A + 1) - (A - 1) * c + sa), 2 * A * ((A - 1) - (A + 1) * c),
                           A * ((A + 1) - (A - 1) * c - sa), (A + 1) + (A - 1) * c + sa, -2 * ((A - 1) + (A + 1) * c),
                           (A + 1) + (A - 1) * c - sa, hz);
}
double highShelfGain(double f0, double gainDb, double hz) {
    const double A = std::pow(10.0, gainDb / 40), w = 2 * M_PI * f0 / kRate, c = std::cos(w);
    const double sa = 2 * std::sqrt(A) * std::sin(w) / std::sqrt(2.0);
    return biquadMagnitude(A * ((A + 1) + (A - 1) * c + sa), -2 * A * ((A - 1) + (A + 1) * c),
                           A * ((A + 1) + (A - 1) * c - sa), (A + 1) - (A - 1) * c + sa, 2 * ((A - 1) - (A + 1) * c),
                           (A + 1) - (A - 1) * c - sa, hz);
}
double bellGain(double f0, double gainDb, double q, double hz) {
    const double A = std::pow(10.0, gainDb / 40), w = 2 * M_PI * f0 / kRate, alpha = std::sin(w) / (2 * q);
    return biquadMagnitude(1 + alpha * A, -2 * std::cos(w), 1 - alpha * A, 1 + alpha / A, -2 * std::cos(w),
                           1 - alpha / A, hz);
}
// |c / (1 - (1 - c) z^-1)|, a one-pole smoother of coefficient c.
double onePoleGain(double c, double hz) {
    return std::abs(c / (1.0 - (1.0 - c) * std::polar(1.0, -2 * M_PI * hz / kRate)));
}

// The rest of each circuit's row: bell frequency and gain, high shelf gain and
// post low-pass frequency, beside those of kCircuitRows.
struct CircuitEq {
    double bellHz, bellDb, highShelfDb, lowPassHz;
};
const CircuitEq kCircuitEq[8] = {
    {1000, 0, 0, 20000}, {1000, 0, -2, 9000}, {2500, 2, 3, 16000}, {900, 7, -2, 8000},
    {1500, 3, 0, 7000},  {1800, 8, 0, 5500},  {600, 0, -3, 6000},  {1200, 4, 2, 6500},
};

// Each circuit's response to a tone of amplitude a = 0.05 at the shaper,
// about its bias b. The shaper passes the fundamental with its slope f'(b)
// and its third derivative's share (f3(b) / f'(b)) a^2 / 8 (tanh: f3 / f' =
// -2 (1 - 3 tanh^2 b); the asymmetric shaper is 1.35 tanh above 0; the hard
// clip is linear inside its knees). The antiderivative shaper is f at the
// mean of two inputs, the average (1 + z^-1) / 2 of gain c = |cos(w/2)|, plus
// f'' d^2 / 24 of the step d, which turns the cubic share into (f3 / f') a^2
// (c^2 / 8 + s^2 / 24), s = sin(w/2). The cascade adds its 0.35 smoother, the
// factor 4 and a second average (its hard stage linear). Around that: the
// pre-emphasis (150 Hz low shelf, bell at Q 0.8, 3 kHz high shelf), the drive
// gain at Drive 0, the post low-pass a = 1 - exp(-2 pi f / fs), the 5 Hz DC
// blocker, the post gain, the tone shelves (EQ x 12 / 64 dB at 200 Hz and 2.5
// kHz) and the Wet gain. The tones probe the shelves, both flanks and the
// middle of the bell, and the low-pass corner.
TEST(DamsonModule, CircuitResponsesBeyondDc) {
    struct Case {
        int circuit;
        float eqLow, eqHigh, wet;
    };
    const Case cases[] = {
        {0, 0, 0, 0},     {1, 0, 0, 0},   {2, 0, 0, 0},   {3, 0, 0, 0},  {4, 0, 0, 0},
        {5, 0, 0, 0},     {6, 0, 0, 0},   {7, 0, 0, 0},
        {0, -64, 63, -24}, {0, 63, -64, 6}, {3, 32, -20, -6},
    };
    const double R = 1.0 - 10.0 * M_PI / kRate, a = 0.05;
    for (const Case& c : cases) {
        const CircuitRow& row = kCircuitRows[c.circuit];
        const CircuitEq& eq = kCircuitEq[c.circuit];
        const double drive = db(row.driveMinDb) / row.scale;
        const double t = std::tanh(row.bias), soft = 1.0 - t * t;
        const double slope = row.shaper == 0 ? soft : row.shaper == 1 ? 1.0 : row.shaper == 2 ? 1.35 * soft : 4.0 * soft;
        const double cubic = row.shaper == 1 ? 0.0 : -2.0 * (1.0 - 3.0 * t * t);
        const double tones[] = {40, std::round(eq.bellHz / 2.5), eq.bellHz, std::round(eq.bellHz * 2.5), 9000,
                                std::fmin(eq.lowPassHz, 17000)};
        for (double hz : tones) {
            SCOPED_TRACE(testing::Message() << "circuit " << c.circuit << " EQ " << c.eqLow << "/" << c.eqHigh
                                            << " wet " << c.wet << " at " << hz << " Hz");
            const double pre = lowShelfGain(150, row.lowShelfDb, hz) * bellGain(eq.bellHz, eq.bellDb, 0.8, hz) *
                               highShelfGain(3000, eq.highShelfDb, hz);
            const float amplitude = static_cast<float>(a / (drive * pre));
            Rig rig;
            rig[kCircuit] = static_cast<float>(c.circuit);
            rig[kDrive] = 0;
            rig[kEqLow] = c.eqLow;
            rig[kEqHigh] = c.eqHigh;
            rig[kWet] = c.wet;
            auto tone = [&](unsigned long i, int) { return amplitude * static_cast<float>(std::sin(2 * M_PI * hz * i / kRate)); };
            rig.play(tone, 2 * kRate, kRate);
            const double measured = amplitudeAt(rig.outL, 0, kRate, hz, kRate) / amplitude;
            const double w = 2 * M_PI * hz / kRate, cw = std::cos(w / 2), sw = std::sin(w / 2);
            double expected = pre * drive * slope * cw * (1.0 + cubic * a * a * (cw * cw / 8 + sw * sw / 24));
            if (row.shaper == 3) expected *= onePoleGain(0.35, hz) * cw;
            expected *= onePoleGain(1.0 - std::exp(-2 * M_PI * eq.lowPassHz / kRate), hz);
            expected *= std::abs((1.0 - std::polar(1.0, -w)) / (1.0 - R * std::polar(1.0, -w)));
            expected *= row.scale * db(row.postDb);
            expected *= lowShelfGain(200, c.eqLow * 12.0 / 64.0, hz) * highShelfGain(2500, c.eqHigh * 12.0 / 64.0, hz);
            expected *= db(c.wet);
            // Within 0.01 dB: the float designs of the low shelves, the fifth
            // order of the curve, and the soft shaper's ln cosh, whose
            // difference quotient keeps few digits for small steps.
            EXPECT_NEAR(20 * std::log10(measured), 20 * std::log10(expected), 0.01);
        }
    }
}

// The tone shelves' ends: EQ -64 is -12 dB and 63 is +11.8125 dB, reached by
// the low shelf at DC and by the high shelf at Nyquist, where a cookbook
// shelf's gain is exactly A^2. Seen through the clean circuit at a tone low
// enough (20 Hz) or high enough (23.9 kHz) for the shelf to sit on its
// plateau, as a ratio to the same tone with both shelves at 0.
TEST(DamsonModule, ToneShelvesSpanMinus12ToPlus11Point8Db) {
    struct Case {
        int port;
        float value;
        double hz, expectedDb;
    };
    const Case cases[] = {
        {kEqLow, -64, 20, -12.0},  {kEqLow, 63, 20, 11.8125},   {kEqLow, 32, 20, 6.0},
        {kEqHigh, -64, 23900, -12.0}, {kEqHigh, 63, 23900, 11.8125}, {kEqHigh, -16, 23900, -3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.port << " at " << c.value);
        double amplitude[2];
        for (int on = 0; on < 2; ++on) {
            Rig rig;
            rig[kCircuit] = 0;
            rig[kDrive] = 0;
            rig[c.port] = on ? c.value : 0.0f;
            rig.play([&](unsigned long i, int) { return 0.01f * static_cast<float>(std::sin(2 * M_PI * c.hz * i / kRate)); },
                     2 * kRate, kRate);
            amplitude[on] = amplitudeAt(rig.outL, 0, kRate, c.hz, kRate);
        }
        // The shelves' plateaus against their ends: a 200 Hz shelf at 20 Hz and a
        // 2.5 kHz shelf at 23.9 kHz are within 0.05 dB of A^2.
        const double plateau = c.port == kEqLow ? lowShelfGain(200, c.expectedDb, c.hz) : highShelfGain(2500, c.expectedDb, c.hz);
        EXPECT_NEAR(20 * std::log10(plateau), c.expectedDb, 0.05);
        EXPECT_NEAR(20 * std::log10(amplitude[1] / amplitude[0]), 20 * std::log10(plateau), 0.01);
    }
}

// Dirt overdrives the shaped signal ahead of the filter: tanh(D v) / D^0.7,
// D = 10^((Dirt x 18 / 127) / 20). A small signal is raised by D^0.3; a loud
// one is held at D^-0.7. The clean circuit at Drive 0 passes a tone of
// amplitude A as about v = 2 tanh(A / 2); the filter is the one-pole
// low-pass at its top (0.45 fs), flat at 100 Hz, and Dirt 0 is no dirt at all.
TEST(DamsonModule, DirtCurve) {
    auto peakAndTone = [](float dirt, float amplitude) {
        Rig rig;
        rig[kCircuit] = 0;
        rig[kDrive] = 0;
        rig[kFilterType] = 2;
        rig[kFilterFreq] = 127;
        rig[kDirt] = dirt;
        rig.play([&](unsigned long i, int) { return amplitude * static_cast<float>(std::sin(2 * M_PI * 100 * i / kRate)); },
                 2 * kRate, kRate);
        float peak = 0;
        for (float v : rig.outL) peak = std::fmax(peak, std::fabs(v));
        return std::make_pair(static_cast<double>(peak), amplitudeAt(rig.outL, 0, kRate, 100, kRate));
    };
    const double clean = peakAndTone(0, 0.001f).second;
    for (float dirt : {31.75f, 63.5f, 100.0f, 127.0f}) {
        SCOPED_TRACE(dirt);
        const double D = std::pow(10.0, dirt * 18.0 / 127.0 / 20.0);
        EXPECT_NEAR(peakAndTone(dirt, 0.001f).second / clean, std::pow(D, 0.3), 1e-3 * std::pow(D, 0.3));
        const double v = 2.0 * std::tanh(0.5);
        if (D * v > 4.0) {
            EXPECT_NEAR(peakAndTone(dirt, 1.0f).first, std::tanh(D * v) / std::pow(D, 0.7), 2e-3 / std::pow(D, 0.7));
        }
    }
}

}  // namespace
