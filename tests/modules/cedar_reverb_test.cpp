// The multi-effect's reverb family on one channel: the lines it takes, the
// onset of the room reverbs (pre-delay, diffusers, early reflections, the
// first passes through the feedback network), their decay time, Width, the
// pulses of the gated and reverse tapped-line effects and the envelope they
// draw, the parameter clamps, and the faults an absurd input sample may
// cause lasting no longer than its sub-block.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "alloc_counter.h"
#include "cedar_family_rig.h"
#include "test_signals.h"

using cedartest::CedarFamilyRig;

namespace {

constexpr int kAuditorium = 30, kBigHall = 31, kDrumBooth = 34, kPlate1 = 38, kStudio = 42, kWarehouse = 45;
constexpr int kNonLinear = 46, kReverse = 47;
constexpr unsigned kDiffusion = 210 + 159 + 562 + 410;  // the four all-passes at Diffuse 0
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<float> impulse(std::size_t n) {
    std::vector<float> v(n, 0.0f);
    v[0] = 1.0f;
    return v;
}

// Index of the first sample whose magnitude is above 0, or -1.
long first_nonzero(const std::vector<float>& v) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f) return static_cast<long>(i);
    return -1;
}

struct Response {
    std::vector<float> a, b;
};

Response respond(int algorithm, std::initializer_list<float> params, const std::vector<float>& in,
                 unsigned block = 128) {
    CedarFamilyRig rig;
    rig.select(algorithm, params);
    Response r;
    rig.run(in, r.a, r.b, block);
    return r;
}

// Samples of delay of an early tap: trunc(ms × factor × 44.1).
unsigned early_offset(double ms, double factor) { return static_cast<unsigned>(ms * factor * 44.1); }

}  // namespace

TEST(CedarReverbLines, CombLengthsAndPoolUse) {
    struct Case {
        int algorithm;
        std::vector<std::uint32_t> combs;
        std::uint32_t used;  // floats: combs, all-passes (256, 256, 1024, 512), input line
    } cases[] = {
        {kDrumBooth, {309, 398, 456, 540, 615, 704, 785, 878}, 3 * 512 + 5 * 1024 + 2048 + 8192},
        {kWarehouse, {1855, 2388, 2741, 3241, 3695, 4224, 4710, 5268}, 53248},
        {kNonLinear, {}, 67584},
        {kReverse, {}, 67584},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algorithm);
        CedarFamilyRig rig;
        rig.select(c.algorithm, {});
        EXPECT_EQ(rig.channel.used, c.used);
        for (std::size_t k = 0; k < c.combs.size(); ++k) {
            EXPECT_EQ(rig.channel.integer[k], c.combs[k]) << k;
            EXPECT_GE(rig.channel.lines[k].mask + 1, c.combs[k] + 2) << k;
        }
        EXPECT_GE(rig.channel.lines[12].mask + 1, c.combs.empty() ? 48512u : 7887u);
    }
}

// REVERB>BIG HALL at its defaults: pre-delay 30 ms (N = 1323), room factor
// 1.6. The early taps come out N - 1 + trunc(ms × 1.6 × 44.1) samples after
// the impulse, at the Near level 40/127; the late part starts when the
// diffused input (its first sample scaled by g^4) has passed comb 0
// (1649 samples) on side A and comb 1 (2123 samples, inverted) on side B.
TEST(CedarReverbRoom, BigHallImpulseOnset) {
    const Response r = respond(kBigHall, {30, 30, 100, 6000, 40, 127}, impulse(4400));
    const float e = 40.0f / 127.0f;
    const double g = 100.0 * 0.75 / 127.0;
    const double lateFirst = (1.0 - 0.5 * 40.0 / 127.0) * 0.5 * 0.35 * g * g * g * g;
    struct Tap {
        const std::vector<float>& side;
        long at;
        double value;
    } taps[] = {
        {r.a, 1815, 0.8 * e}, {r.a, 2521, 0.6 * e}, {r.a, 1322 + 1649, lateFirst},
        {r.b, 2098, 0.7 * e}, {r.b, 2944, 0.5 * e}, {r.b, 1322 + 2123, -lateFirst},
    };
    for (const Tap& t : taps) EXPECT_NEAR(t.side[t.at], t.value, 1e-6 * std::fabs(t.value)) << t.at;
    // Nothing else before the late part of each side.
    for (long i = 0; i < 1322 + 1649; ++i) ASSERT_EQ(r.a[i], (i == 1815 || i == 2521) ? r.a[i] : 0.0f) << i;
    for (long i = 0; i < 1322 + 2123; ++i) ASSERT_EQ(r.b[i], (i == 2098 || i == 2944) ? r.b[i] : 0.0f) << i;
    // Later early reflections stand out of the young late part.
    EXPECT_NEAR(r.a[3509], 0.45 * e, 0.02);
    EXPECT_NEAR(r.b[4214], 0.4 * e, 0.02);
}

// REVERB>STUDIO (combs 515, 663, ...), Pre-delay 1, Diffuse 0, Near 0: the
// impulse enters the network as one sample of 0.35 at T0 = 43 + 1341, even
// lines positive, odd ones negative. Each comb returns it after its length;
// the Householder matrix then sends 3/4 of a return back into its own line
// and -1/4 into every other, through the damping one-pole and the comb's
// decay gain 10^(-3 L / Tt), Tt = Time / 10 × 44100 samples (Time 1 is
// 0.1 s, 100 is 10 s); the damping one-pole is off from 19845 Hz up and
// takes 1 - exp(-2π f / 44100) below.
TEST(CedarReverbRoom, FeedbackNetworkFirstPasses) {
    const double L0 = 515, L1 = 663;
    const long T0 = 43 + kDiffusion;
    const double late = 0.5;  // Near 0
    const std::pair<double, double> settings[] = {{10, 20000}, {10, 1000}, {10, 19844}, {1, 1000}, {100, 20000}};
    for (const auto& [time, hz] : settings) {
        SCOPED_TRACE(testing::Message() << "time " << time << " damp " << hz);
        const double tt = time / 10.0 * 44100.0;
        const double G0 = std::pow(10.0, -3.0 * L0 / tt), G1 = std::pow(10.0, -3.0 * L1 / tt);
        const double c = hz >= 19845.0 ? 1.0 : 1.0 - std::exp(-2.0 * M_PI * hz / 44100.0);
        const Response r = respond(kStudio, {1, static_cast<float>(time), 0, static_cast<float>(hz), 0, 127},
                                   impulse(T0 + 1400));
        struct Expect {
            const std::vector<float>& side;
            long at;
            double value;
        } expects[] = {
            {r.a, T0 + 515, late * 0.35},           // comb 0's first return
            {r.b, T0 + 663, -late * 0.35},          // comb 1's, inverted input
            {r.a, T0 + 761, late * 0.35},           // comb 2's
            {r.a, T0 + 2 * 515, late * G0 * c * 0.75 * 0.35},   // 0 -> 0
            {r.b, T0 + 515 + 663, -late * G1 * c * 0.25 * 0.35}, // 0 -> 1
        };
        for (const Expect& x : expects) EXPECT_NEAR(x.side[x.at], x.value, 2e-7) << x.at;
        EXPECT_EQ(first_nonzero(r.a), T0 + 515);
        EXPECT_EQ(first_nonzero(r.b), T0 + 663);
    }
}

// The reverb input leaves the pre-delay line N - 1 samples late, N =
// lrintf(Pre-delay × 44.1) with Pre-delay held to 1..100; the first output is
// the 7 ms × factor early tap after that at 0.8 × Near / 127 (Near above 0),
// or else the first return of comb 0 at the late level (1 - Near / 254) / 2
// times 0.35 g^4, later by the four all-passes and at 0.35 when Diffuse is 0.
// The plates have no early reflections but take Near into the late level.
TEST(CedarReverbRoom, PreDelayNearAndDiffusionShapeTheOnset) {
    const double g4 = std::pow(100.0 * 0.75 / 127.0, 4.0);
    const long studioEarly = early_offset(7, 0.5), warehouseEarly = early_offset(7, 1.8);
    struct Case {
        int algorithm;
        float preDelay, diffuse, nearLevel;
        long firstA;
        double value;
    } cases[] = {
        {kStudio, 1, 100, 127, 43 + studioEarly, 0.8},
        {kStudio, 0, 100, 127, 43 + studioEarly, 0.8},
        {kStudio, -5, 100, 127, 43 + studioEarly, 0.8},
        {kStudio, 100, 100, 127, 4409 + studioEarly, 0.8},
        {kStudio, 250, 100, 127, 4409 + studioEarly, 0.8},
        {kStudio, 37, 100, 127, 1631 + studioEarly, 0.8},  // lrintf(1631.7)
        {kStudio, 37, 100, 40, 1631 + studioEarly, 0.8 * 40 / 127.0},
        {kWarehouse, 1, 100, 127, 43 + warehouseEarly, 0.8},
        {kStudio, 1, 100, 0, 43 + 515, 0.5 * 0.35 * g4},
        {kStudio, 100, 100, 0, 4409 + 515, 0.5 * 0.35 * g4},
        {kStudio, 1, 0, 0, 43 + kDiffusion + 515, 0.5 * 0.35},
        {kWarehouse, 100, 0, 0, 4409 + kDiffusion + 1855, 0.5 * 0.35},
        {kPlate1, 1, 100, 127, 43 + 721, 0.25 * 0.35 * g4},  // comb 0 of factor 0.7
        {kPlate1, 1, 100, 0, 43 + 721, 0.5 * 0.35 * g4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.algorithm << " pre-delay " << c.preDelay << " diffuse " << c.diffuse
                                        << " near " << c.nearLevel);
        const Response r = respond(c.algorithm, {c.preDelay, 10, c.diffuse, 8000, c.nearLevel, 127}, impulse(8000));
        ASSERT_EQ(first_nonzero(r.a), c.firstA);
        EXPECT_NEAR(r.a[c.firstA], c.value, 1e-6 * c.value);
    }
}

// Every room by its size factor x: its combs are trunc(x × base) samples
// long (x and the product in single precision), its early taps come
// trunc(ms × x × 44.1) samples after the pre-delay, side A at 7, 17 and 31 ms
// (0.8, 0.6, 0.45), side B at 11, 23 and 41 ms (0.7, 0.5, 0.4), and the
// three plates have none. Pre-delay 1, Diffuse 0, Near 127: up to the first
// return of comb 0 (side A) or comb 1 (side B, inverted) the output is the
// early taps alone, then that return at 0.25 × 0.35. An index outside the
// rooms runs as a room of factor 1.
TEST(CedarReverbRoom, EveryRoomsFactorAndEarlyReflections) {
    const std::uint32_t base[8] = {1031, 1327, 1523, 1801, 2053, 2347, 2617, 2927};
    struct Room {
        int algorithm;
        float factor;
        bool early;
    } rooms[] = {
        {30, 1.4f, true},  {31, 1.6f, true},  {32, 0.8f, true},  {33, 1.3f, true},  {34, 0.3f, true},
        {35, 0.7f, true},  {36, 1.1f, true},  {37, 0.55f, true}, {38, 0.7f, false}, {39, 0.7f, false},
        {40, 0.9f, true},  {41, 0.4f, true},  {42, 0.5f, true},  {43, 1.2f, true},  {44, 0.6f, false},
        {45, 1.8f, true},  {99, 1.0f, true},
    };
    struct Tap {
        double ms, gain;
    };
    const Tap tapsA[] = {{7, 0.8}, {17, 0.6}, {31, 0.45}}, tapsB[] = {{11, 0.7}, {23, 0.5}, {41, 0.4}};
    for (const Room& room : rooms) {
        SCOPED_TRACE(room.algorithm);
        // The family's own entry points, so that an index no family serves
        // reaches the room reverb too.
        CedarFamilyRig rig;
        rig.select(kStudio, {1, 10, 0, 20000, 127, 127});
        rig.channel = qv::CedarChannel{};
        rig.channel.base = rig.pool.data();
        rig.context.algorithm = room.algorithm;
        qv::cedar_reverb_init(&rig.context, &rig.channel);
        std::uint32_t combs[8];
        for (int k = 0; k < 8; ++k) {
            combs[k] = static_cast<std::uint32_t>(room.factor * static_cast<float>(base[k]));
            EXPECT_EQ(rig.channel.integer[k], combs[k]) << k;
        }
        const long T0 = 43 + kDiffusion;
        const long endA = T0 + combs[0], endB = T0 + combs[1];
        const std::vector<float> in = impulse(endB + 1);
        Response r{std::vector<float>(in.size()), std::vector<float>(in.size())};
        for (std::size_t at = 0; at < in.size(); at += 128) {
            const auto n = static_cast<unsigned>(std::min<std::size_t>(128, in.size() - at));
            qv::cedar_reverb_process(&rig.context, &rig.channel, in.data() + at, r.a.data() + at, r.b.data() + at, n);
        }
        std::vector<double> expectA(endA + 1, 0.0), expectB(endB + 1, 0.0);
        if (room.early) {
            for (const Tap& t : tapsA) expectA.at(43 + early_offset(t.ms, room.factor)) += t.gain;
            for (const Tap& t : tapsB) expectB.at(43 + early_offset(t.ms, room.factor)) += t.gain;
        }
        expectA[endA] += 0.25 * 0.35;
        expectB[endB] -= 0.25 * 0.35;
        for (long i = 0; i <= endA; ++i) ASSERT_NEAR(r.a[i], expectA[i], 1e-6) << i;
        for (long i = 0; i <= endB; ++i) ASSERT_NEAR(r.b[i], expectB[i], 1e-6) << i;
    }
}

// Decay time from the energy decay curve (backward-integrated squared
// impulse response of both sides): the -5 to -35 dB span times two. Without
// damping each line loses 60 dB over Time tenths of a second; damping
// shortens the high part of the decay.
TEST(CedarReverbRoom, DecayTimeFollowsTime) {
    struct Case {
        int algorithm;
        float time, hfDamp;
        double lo, hi;  // bounds of the measured T60 over Time / 10 s
    } cases[] = {
        {kStudio, 5, 20000, 0.96, 1.04},     {kStudio, 10, 20000, 0.96, 1.04},
        {kStudio, 20, 20000, 0.96, 1.04},    {kWarehouse, 5, 20000, 0.96, 1.04},
        {kWarehouse, 10, 20000, 0.96, 1.04}, {kWarehouse, 20, 20000, 0.96, 1.04},
        {kWarehouse, 20, 1000, 0.3, 0.85},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.algorithm << " time " << c.time << " damp " << c.hfDamp);
        const double t60 = c.time / 10.0;
        const auto n = static_cast<std::size_t>(2.0 * t60 * 44100.0);
        const Response r = respond(c.algorithm, {1, c.time, 100, c.hfDamp, 0, 127}, impulse(n));
        std::vector<double> tail(n + 1, 0.0);
        for (std::size_t i = n; i-- > 0;) tail[i] = tail[i + 1] + double(r.a[i]) * r.a[i] + double(r.b[i]) * r.b[i];
        auto crossing = [&](double db) {
            const double level = tail[0] * std::pow(10.0, db / 10.0);
            std::size_t i = 0;
            while (i < n && tail[i] > level) ++i;
            return static_cast<double>(i);
        };
        const double measured = (crossing(-35.0) - crossing(-5.0)) * 2.0 / 44100.0;
        EXPECT_GT(measured, c.lo * t60);
        EXPECT_LT(measured, c.hi * t60);
    }
}

// A change of Time reaches the decay gains at the next sub-block, both ways:
// a tail that was dying within 0.5 s then rings on for 5 s, and the other
// way round.
TEST(CedarReverbRoom, TimeChangeTakesEffectAtOnce) {
    struct Case {
        float before, after;
        double lo, hi;  // energy of the later window over the earlier one, in dB
    } cases[] = {{5, 50, -9.0, -3.0}, {50, 5, -90.0, -40.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " -> " << c.after);
        CedarFamilyRig rig;
        rig.select(kStudio, {1, c.before, 100, 20000, 0, 127});
        Response first, second;
        rig.run(impulse(4096), first.a, first.b);
        rig.params[1] = c.after;
        rig.run(std::vector<float>(44100, 0.0f), second.a, second.b);
        auto energy = [&](std::size_t from) {
            double e = 0.0;
            for (std::size_t i = from; i < from + 4410; ++i)
                e += double(second.a[i]) * second.a[i] + double(second.b[i]) * second.b[i];
            return e;
        };
        // 0.45 s apart: -5.4 dB at a T60 of 5 s, -54 dB at 0.5 s.
        const double db = 10.0 * std::log10(energy(22050) / energy(2205));
        EXPECT_GT(db, c.lo);
        EXPECT_LT(db, c.hi);
    }
}

// Width scales the side signal only: against Width 127, A + B stays and
// A - B shrinks by Width / 127; at 0 both sides are equal.
TEST(CedarReverbWidth, ScalesTheSideSignalOnly) {
    const std::vector<float> in = testsignal::noise(6000, 0.5f);
    struct Algorithm {
        int index;
        int widthParam;
    } algorithms[] = {{kAuditorium, 5}, {kNonLinear, 3}, {kReverse, 3}};
    for (const Algorithm& alg : algorithms) {
        std::vector<float> params = {5, 10, 60, 9000, 64, 127};
        if (alg.index >= kNonLinear) params = {5, 30, 60, 127};
        auto run = [&](float width) {
            CedarFamilyRig rig;
            rig.select(alg.index, {});
            std::copy(params.begin(), params.end(), rig.params);
            rig.params[alg.widthParam] = width;
            Response r;
            rig.run(in, r.a, r.b);
            return r;
        };
        const Response full = run(127);
        for (float width : {0.0f, 32.0f, 64.0f, 100.0f}) {
            SCOPED_TRACE(testing::Message() << alg.index << " width " << width);
            const Response r = run(width);
            double sideEnergy = 0.0;
            for (std::size_t i = 0; i < in.size(); ++i) {
                const double s = 0.5 * (double(full.a[i]) - full.b[i]);
                sideEnergy += s * s;
                ASSERT_NEAR(r.a[i] + r.b[i], full.a[i] + full.b[i], 1e-5) << i;
                ASSERT_NEAR(r.a[i] - r.b[i], width / 127.0 * (double(full.a[i]) - full.b[i]), 1e-5) << i;
                if (width == 0.0f) {
                    ASSERT_EQ(r.a[i], r.b[i]) << i;
                }
            }
            EXPECT_GT(sideEnergy, 1.0);  // the sides differ to begin with
        }
    }
}

// Diffuse 0: an impulse gives exactly 24 pulses per side, N - 1 + 1341 +
// trunc(len × p × 44.1) samples late with p = (i + 0.5) / 24 on side A and
// 0.013 later on side B; NON LINEAR at ±0.35 throughout, REVERSE rising from
// 0.35 / 24 to 0.35; side A inverts the odd taps, side B every third.
TEST(CedarReverbTapped, PulsePositionsAndSigns) {
    struct Case {
        int algorithm;
        float preDelay, length;
        double lengthMs;
    } cases[] = {
        {kNonLinear, 1, 0, 30},     {kNonLinear, 1, 127, 500},  {kNonLinear, 100, 127, 500},
        {kNonLinear, 1, -20, 30},   {kNonLinear, 1, 400, 500},  {kReverse, 1, 0, 50},
        {kReverse, 1, 127, 1000},   {kReverse, 100, 127, 1000},
        // Between the ends the length is linear in the control.
        {kNonLinear, 1, 64, 30 + 470 * 64 / 127.0}, {kReverse, 1, 64, 50 + 950 * 64 / 127.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.algorithm << " pre-delay " << c.preDelay << " length " << c.length);
        const long start = lrint(std::min(c.preDelay, 100.0f) * 44.1) - 1 + kDiffusion;
        const auto n = static_cast<std::size_t>(start + c.lengthMs * 44.1 + 100);
        const Response r = respond(c.algorithm, {c.preDelay, c.length, 0, 127}, impulse(n));
        std::vector<float> expectA(n, 0.0f), expectB(n, 0.0f);
        for (int i = 0; i < 24; ++i) {
            const double pA = (i + 0.5) / 24.0, pB = pA + 0.013;
            const double q = c.algorithm == kNonLinear ? 0.35 : (i + 1) / 24.0 * 0.35;
            expectA[start + static_cast<long>(c.lengthMs * pA * 44.1)] = static_cast<float>(i % 2 ? -q : q);
            expectB[start + static_cast<long>(c.lengthMs * pB * 44.1)] = static_cast<float>(i % 3 ? q : -q);
        }
        int pulsesA = 0, pulsesB = 0;
        for (std::size_t i = 0; i < n; ++i) {
            pulsesA += r.a[i] != 0.0f;
            pulsesB += r.b[i] != 0.0f;
            ASSERT_NEAR(r.a[i], expectA[i], 1e-6) << i;
            ASSERT_NEAR(r.b[i], expectB[i], 1e-6) << i;
        }
        EXPECT_EQ(pulsesA, 24);
        EXPECT_EQ(pulsesB, 24);
    }
}

// The diffusers are all-pass: their impulse response has unit energy and is
// uncorrelated with itself at every other lag, so however the 24 smeared
// pulses overlap, each side's energy is the sum of its squared tap gains
// (24 × 0.35² for NON LINEAR, 0.35² × (1² + .. + 24²) / 24² for REVERSE).
TEST(CedarReverbTapped, DiffusersKeepTheEnergy) {
    struct Case {
        int algorithm;
        float diffuse;
        double energy;
    } cases[] = {
        {kNonLinear, 50, 24 * 0.1225},  {kNonLinear, 127, 24 * 0.1225},
        {kReverse, 100, 0.1225 * 4900 / 576.0}, {kReverse, 127, 0.1225 * 4900 / 576.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.algorithm << " diffuse " << c.diffuse);
        const Response r = respond(c.algorithm, {1, 127, c.diffuse, 127}, impulse(3 * 44100));
        double a = 0.0, b = 0.0;
        for (std::size_t i = 0; i < r.a.size(); ++i) {
            a += double(r.a[i]) * r.a[i];
            b += double(r.b[i]) * r.b[i];
        }
        EXPECT_NEAR(a, c.energy, 1e-4 * c.energy);
        EXPECT_NEAR(b, c.energy, 1e-4 * c.energy);
    }
}

// The diffuser is four all-passes in series, u -> a + g s with s = u - g a
// and a = s delayed by D, for D = 210, 159, 562 and 410 and g = Diffuse ×
// 0.75 / 127. REVERSE at Time 127 spreads its first taps 1837 samples apart,
// so between the first and the second tap each side is the first tap's
// gain (0.35 / 24, negative on side B) times the diffuser's impulse
// response, here worked out stage by stage in double precision.
TEST(CedarReverbTapped, DiffuserImpulseResponse) {
    const long firstA = 918, firstB = 1492, span = 1837;  // trunc(1000 × p × 44.1), p = 0.5 / 24 and + 0.013
    for (float diffuse : {127.0f, 50.0f}) {
        SCOPED_TRACE(diffuse);
        const double g = diffuse * 0.75 / 127.0;
        std::vector<double> h(span, 0.0);
        h[0] = 1.0;
        for (long D : {210L, 159L, 562L, 410L}) {
            std::vector<double> s(span, 0.0);
            for (long t = 0; t < span; ++t) {
                const double a = t >= D ? s[t - D] : 0.0;
                s[t] = h[t] - g * a;
                h[t] = a + g * s[t];
            }
        }
        const Response r = respond(kReverse, {1, 127, diffuse, 127}, impulse(43 + firstB + span));
        const double q = 0.35 / 24.0;
        for (long t = 0; t < span; ++t) {
            ASSERT_NEAR(r.a[43 + firstA + t], q * h[t], 1e-7) << t;
            ASSERT_NEAR(r.b[43 + firstB + t], -q * h[t], 1e-7) << t;
        }
        for (long i = 0; i < 43 + firstA; ++i) ASSERT_EQ(r.a[i], 0.0f) << i;
    }
}

// With diffusion the pulses smear into a burst: REVERSE's energy rises over
// its length, NON LINEAR's stays level; both stop after it (the diffusers'
// tail dies within a few hundred ms).
TEST(CedarReverbTapped, BurstEnvelope) {
    for (int algorithm : {kReverse, kNonLinear}) {
        SCOPED_TRACE(algorithm);
        const double lengthMs = algorithm == kReverse ? 1000.0 : 500.0;  // Time / Hold 127
        const auto start = static_cast<std::size_t>(lrint(5 * 44.1));   // Pre-delay 5
        const auto span = static_cast<std::size_t>(lengthMs * 44.1);
        const Response r = respond(algorithm, {5, 127, 100, 127}, impulse(start + span + 44100));
        auto energy = [&](std::size_t from, std::size_t to) {
            double e = 0.0;
            for (std::size_t i = from; i < to; ++i) e += double(r.a[i]) * r.a[i] + double(r.b[i]) * r.b[i];
            return e;
        };
        double quarter[4];
        for (int k = 0; k < 4; ++k) quarter[k] = energy(start + k * span / 4, start + (k + 1) * span / 4);
        if (algorithm == kReverse) {
            for (int k = 1; k < 4; ++k) EXPECT_GT(quarter[k], 1.5 * quarter[k - 1]) << k;
        } else {
            // Level once the diffusers have built up (the first quarter less).
            for (int k = 2; k < 4; ++k) EXPECT_NEAR(quarter[k] / quarter[1], 1.0, 0.2) << k;
            EXPECT_GT(quarter[0], 0.5 * quarter[1]);
        }
        const double after = energy(start + span + 44100 / 2, start + span + 44100);
        EXPECT_LT(after, 1e-6 * quarter[3]);
    }
}

// Out-of-range parameters act as the nearest end of their range; HF damp at
// or above 19845 Hz means no damping; Time below 1 acts as 1 (0.1 s).
TEST(CedarReverbClamps, OutOfRangeActsAsTheEnd) {
    struct Case {
        int algorithm;
        int param;
        float outside, edge;
    } cases[] = {
        {kStudio, 0, 0, 1},          {kStudio, 0, -30, 1},       {kStudio, 0, 400, 100},
        {kStudio, 0, float(kInf), 100},
        {kStudio, 1, 0, 1},          {kStudio, 1, -3, 1},        {kStudio, 1, 0.5f, 1},
        {kStudio, 1, 1000, 100},
        {kStudio, 2, -1, 0},         {kStudio, 2, 300, 127},
        {kStudio, 3, 5, 20},         {kStudio, 3, -100, 20},     {kStudio, 3, 30000, 20000},
        {kStudio, 3, 19845, 20000},
        {kStudio, 4, -9, 0},         {kStudio, 4, 128, 127},
        {kStudio, 5, -1, 0},         {kStudio, 5, 1e6f, 127},
        {kNonLinear, 0, 0, 1},       {kNonLinear, 0, 101, 100},
        {kNonLinear, 1, -1, 0},      {kNonLinear, 1, 200, 127},
        {kReverse, 1, -50, 0},       {kReverse, 1, 128, 127},
        {kReverse, 2, -1, 0},        {kReverse, 2, 1000, 127},
        {kReverse, 3, -1, 0},        {kReverse, 3, 500, 127},
    };
    const std::vector<float> in = testsignal::noise(12000, 0.5f, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.algorithm << " P" << c.param + 1 << " " << c.outside);
        auto run = [&](float value) {
            CedarFamilyRig rig;
            rig.select(c.algorithm, {});
            const float rooms[] = {20, 10, 90, 4000, 60, 100};
            const float tapped[] = {20, 40, 90, 100};
            std::copy_n(c.algorithm >= kNonLinear ? tapped : rooms, c.algorithm >= kNonLinear ? 4 : 6, rig.params);
            rig.params[c.param] = value;
            Response r;
            rig.run(in, r.a, r.b);
            return r;
        };
        const Response outside = run(c.outside), edge = run(c.edge);
        EXPECT_EQ(outside.a, edge.a);
        EXPECT_EQ(outside.b, edge.b);
    }
}

// The sub-block size only decides where parameters are read: with fixed
// parameters any size gives the same output.
TEST(CedarReverbBlocks, OutputDoesNotDependOnTheSubBlockSize) {
    const std::vector<float> in = testsignal::noise(5000, 0.7f, 3);
    for (int algorithm : {kBigHall, kNonLinear, kReverse}) {
        SCOPED_TRACE(algorithm);
        const Response whole = respond(algorithm, {12, 20, 80, 7000, 50, 90}, in, 128);
        for (unsigned block : {1u, 37u, 64u}) {
            const Response r = respond(algorithm, {12, 20, 80, 7000, 50, 90}, in, block);
            EXPECT_EQ(r.a, whole.a) << block;
            EXPECT_EQ(r.b, whole.b) << block;
        }
    }
}

// An infinite, NaN or absurdly large input sample spoils at most its own
// sub-block: from the next one on the output is what an empty reverb makes
// of the input that follows, and nothing kept is non-finite.
TEST(CedarReverbFaults, AbsurdInputLastsOneSubBlock) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int algorithm : {kBigHall, kDrumBooth, kNonLinear, kReverse}) {
        for (float bad : {inf, -inf, nan, 1e30f}) {
            SCOPED_TRACE(testing::Message() << algorithm << " " << bad);
            std::vector<float> in = testsignal::noise(128 * 60, 0.5f, 11);
            const std::size_t faultBlock = 20, at = faultBlock * 128 + 90;
            in[at] = bad;
            CedarFamilyRig rig;
            rig.select(algorithm, {3, 30, 100, 9000, 80, 110});
            Response r;
            rig.run(in, r.a, r.b);
            const auto* lp = reinterpret_cast<const float*>(rig.channel.family);
            for (int k = 0; k < 8; ++k) EXPECT_TRUE(std::isfinite(lp[k]));

            std::vector<float> after(in.begin() + (faultBlock + 1) * 128, in.end());
            const Response fresh = respond(algorithm, {3, 30, 100, 9000, 80, 110}, after);
            for (std::size_t i = 0; i < after.size(); ++i) {
                ASSERT_EQ(r.a[(faultBlock + 1) * 128 + i], fresh.a[i]) << i;
                ASSERT_EQ(r.b[(faultBlock + 1) * 128 + i], fresh.b[i]) << i;
            }
            for (std::size_t i = 0; i < at; ++i) ASSERT_TRUE(std::isfinite(r.a[i]) && std::isfinite(r.b[i])) << i;
        }
    }
}

// Values below 1e-20 in magnitude are stored as 0 in the diffusers and the
// comb lines (the input line keeps what it is given). With Diffuse 0 and
// Pre-delay 1 an impulse of 1e-21 still reaches the early taps but not the
// network; one of 2e-20 passes the diffusers, yet its 0.35 share (7e-21) is
// not written into a comb; one of 1e-19 goes round. In the tapped effects
// the diffusers alone decide.
TEST(CedarReverbFaults, TinyValuesAreFlushed) {
    const long T0 = 43 + kDiffusion;
    for (double amplitude : {1e-21, 2e-20, 1e-19}) {
        SCOPED_TRACE(amplitude);
        std::vector<float> in(T0 + 600, 0.0f);
        in[0] = static_cast<float>(amplitude);
        const Response room = respond(kStudio, {1, 10, 0, 20000, 127, 127}, in);
        EXPECT_NEAR(room.a[43 + early_offset(7, 0.5)], 0.8 * amplitude, 1e-5 * amplitude);
        const double late = amplitude >= 1e-19 ? 0.25 * 0.35 * amplitude : 0.0;
        EXPECT_NEAR(room.a[T0 + 515], late, 1e-5 * amplitude);

        const Response gated = respond(kNonLinear, {1, 0, 0, 127}, in);  // first tap trunc(30 / 48 × 44.1)
        const double pulse = amplitude >= 1e-20 ? 0.35 * amplitude : 0.0;
        EXPECT_NEAR(gated.a[T0 + 27], pulse, 1e-5 * amplitude);
    }
}

// Plausible but loud input (+60 dBFS) is kept: the tail goes on.
TEST(CedarReverbFaults, LoudInputIsKept) {
    std::vector<float> in(44100, 0.0f);
    in[0] = 1000.0f;
    const Response r = respond(kBigHall, {30, 30, 100, 6000, 40, 127}, in, 64);
    double late = 0.0;
    for (std::size_t i = 22050; i < in.size(); ++i) late += std::fabs(r.a[i]) + std::fabs(r.b[i]);
    EXPECT_GT(late, 1.0);
}

// Every algorithm of the family with its parameters drawn anew every few
// sub-blocks, also beyond their ranges: the output stays finite and bounded.
TEST(CedarReverbSmoke, RandomParametersKeepTheOutputBounded) {
    testsignal::Lcg lcg{5};
    const std::vector<float> in = testsignal::noise(128 * 200, 1.0f, 9);
    for (int algorithm = kAuditorium; algorithm <= kReverse; ++algorithm) {
        SCOPED_TRACE(algorithm);
        CedarFamilyRig rig;
        rig.select(algorithm, {});
        std::vector<float> a(128), b(128);
        float peak = 0.0f;
        for (std::size_t at = 0; at < in.size(); at += 128) {
            if (at % 1024 == 0) {
                for (int k = 0; k < 6; ++k) rig.params[k] = std::floor(lcg.uniform() * 170.0f) - 20.0f;
                if (algorithm < kNonLinear) rig.params[3] = std::floor(lcg.uniform() * 22000.0f) - 100.0f;  // HF damp
            }
            rig.family().process(&rig.context, &rig.channel, in.data() + at, a.data(), b.data(), 128);
            for (unsigned j = 0; j < 128; ++j) {
                ASSERT_TRUE(std::isfinite(a[j]) && std::isfinite(b[j])) << at + j;
                peak = std::max({peak, std::fabs(a[j]), std::fabs(b[j])});
            }
        }
        EXPECT_LT(peak, 50.0f);
    }
}

TEST(CedarReverbAllocation, ProcessAllocatesNothing) {
    const std::vector<float> in = testsignal::noise(4096, 0.5f);
    for (int algorithm : {kWarehouse, kNonLinear}) {
        CedarFamilyRig rig;
        rig.select(algorithm, {10, 20, 100, 5000, 40, 127});
        std::vector<float> a(in.size()), b(in.size());
        const long before = allocationCount();
        for (std::size_t at = 0; at < in.size(); at += 128)
            rig.family().process(&rig.context, &rig.channel, in.data() + at, a.data() + at, b.data() + at, 128);
        EXPECT_EQ(allocationCount(), before) << algorithm;
    }
}
