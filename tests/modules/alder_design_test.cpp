// The equaliser's band design against the responses its formulas promise,
// evaluated exactly from the designed coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "qv_alder/alder_design.h"
#include "qv_alder/alder_tables.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
const double kHalfPowerDb = 20.0 * std::log10(std::sqrt(0.5));  // -3.0103 dB

struct Controls {
    float v[kAlderBandControls] = {632.456f, 0.0f, 1.0f, 4.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f};
    Controls& set(AlderBandControl c, float value) {
        v[c] = value;
        return *this;
    }
};

Controls passBand(int type, float frequency, int filter, int order, float q = 1.0f) {
    return Controls{}
        .set(kAlderType, static_cast<float>(type))
        .set(kAlderFrequency, frequency)
        .set(kAlderFilterType, static_cast<float>(filter))
        .set(kAlderRolloff, static_cast<float>(order))
        .set(kAlderQ, q);
}

Controls bell(float frequency, float gain, float q, int shape) {
    return Controls{}.set(kAlderFrequency, frequency).set(kAlderGain, gain).set(kAlderQ, q).set(kAlderBellShape,
                                                                                                 static_cast<float>(shape));
}

AlderBand designed(const Controls& c, unsigned long fs) {
    AlderBand band;
    std::memset(&band, 0, sizeof band);
    qv_alder_design_band(band, c.v, fs);
    return band;
}

// The cascade's response at f Hz.
std::complex<double> response(const AlderBand& band, double f, double fs) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / fs);  // z^-1
    std::complex<double> h = 1.0;
    for (int k = 0; k < band.count; ++k) {
        const AlderSection& s = band.sections[k];
        h *= (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
    }
    return h;
}

double responseDb(const AlderBand& band, double f, double fs) { return 20.0 * std::log10(std::abs(response(band, f, fs))); }

// Every pole inside the unit circle: |a2| < 1 and |a1| < 1 + a2.
bool stable(const AlderBand& band) {
    for (int k = 0; k < band.count; ++k) {
        const AlderSection& s = band.sections[k];
        if (!(std::fabs(s.a2) < 1.0 && std::fabs(s.a1) < 1.0 + s.a2)) return false;
    }
    return true;
}

// Every high-pass and low-pass of every character and order, over a grid of
// band frequencies and rates, is 3 dB down at its design frequency (the band
// frequency, held to 0.475 fs), passes its pass band at unity and is stable.
// The 6 dB per octave low-pass other than Critical is the matched section,
// checked on its own below.
TEST(AlderDesign, EveryPassFilterIsThreeDbDownAtItsFrequency) {
    const float frequencies[] = {20.0f, 57.0f, 440.0f, 1000.0f, 3150.0f, 9000.0f, 15000.0f, 20000.0f};
    const unsigned long rates[] = {8000, 22050, 32000, 44100, 48000, 96000, 192000};
    for (int type : {kAlderHighPass, kAlderLowPass}) {
        for (int filter = 0; filter < 6; ++filter) {
            for (int order = 1; order <= 8; ++order) {
                if (type == kAlderLowPass && order == 1 && filter != kAlderCritical) continue;
                for (unsigned long fs : rates) {
                    for (float f : frequencies) {
                        SCOPED_TRACE(::testing::Message() << (type ? "low-pass" : "high-pass") << " filter " << filter
                                                          << " order " << order << " at " << f << " Hz, fs " << fs);
                        const AlderBand band = designed(passBand(type, f, filter, order), fs);
                        ASSERT_EQ(band.count, (order + 1) / 2);
                        const double design = std::fmin(f, 0.475 * static_cast<double>(fs));
                        EXPECT_NEAR(responseDb(band, design, fs), kHalfPowerDb, 0.15);
                        EXPECT_TRUE(stable(band));
                        // Unity where the band passes: 0 Hz for the low-pass, Nyquist for the high-pass.
                        const double pass = type == kAlderLowPass ? 0.0 : 0.5 * static_cast<double>(fs);
                        EXPECT_NEAR(std::abs(response(band, pass, fs)), 1.0, 1e-9);
                    }
                }
            }
        }
    }
}

// The table itself: at the band frequency a cascade of its sections is 3 dB
// down in the analog prototype, the same for high-pass and low-pass.
TEST(AlderDesign, PrototypeTableIsHalfPowerAtTheBandFrequency) {
    for (int kind = 0; kind < 2; ++kind) {
        for (int filter = 0; filter < 6; ++filter) {
            for (int order = 1; order <= 8; ++order) {
                if (kind == 1 && order == 1 && filter != kAlderCritical) continue;  // the matched section
                SCOPED_TRACE(::testing::Message() << "kind " << kind << " filter " << filter << " order " << order);
                const AlderPrototype& p = alder_prototypes[kind][filter][order];
                double m = 1.0;
                if (order % 2) {
                    const double s = p.firstOrderScale;
                    m *= s / std::sqrt(s * s + 1.0);
                }
                for (int k = 0; k < order / 2; ++k) {
                    const double u = p.pairs[k][0], q = p.pairs[k][1];
                    ASSERT_GT(u, 0.0);
                    ASSERT_GT(q, 0.0);
                    m *= u * u / std::hypot(u * u - 1.0, u / q);
                }
                EXPECT_NEAR(20.0 * std::log10(m), kHalfPowerDb, 0.15);
            }
        }
    }
}

// The slope: a Butterworth (and Custom Q at Q 1) falls as the digital
// Butterworth |H|^2 = 1 / (1 + (W / Wc)^(2n)) with W = tan(pi f / fs), about
// 6n dB per octave: three octaves from the band frequency it is 18n dB down
// (a wrong order would be 18 dB or more away).
TEST(AlderDesign, ButterworthSlopeFollowsItsOrder) {
    const double fs = 48000.0;
    for (int filter : {kAlderButterworth, kAlderCustomQ}) {
        for (int order = 1; order <= 8; ++order) {
            for (int type : {kAlderHighPass, kAlderLowPass}) {
                if (type == kAlderLowPass && order == 1) continue;
                SCOPED_TRACE(::testing::Message() << "type " << type << " filter " << filter << " order " << order);
                const double fc = type == kAlderHighPass ? 2000.0 : 1000.0;
                const double probe = type == kAlderHighPass ? fc / 8.0 : fc * 8.0;
                const AlderBand band = designed(passBand(type, static_cast<float>(fc), filter, order), 48000);
                const double ratio = std::tan(kPi * probe / fs) / std::tan(kPi * fc / fs);
                const double w = type == kAlderHighPass ? 1.0 / ratio : ratio;
                const double expected = -10.0 * std::log10(1.0 + std::pow(w, 2.0 * order));
                EXPECT_NEAR(responseDb(band, probe, fs), expected, 1.0);  // the fitted rows sit within a fraction of a dB
            }
        }
    }
}

// The matched 6 dB per octave low-pass: unity at 0 Hz, its zero at -0.222107,
// 3 dB down at low band frequencies and 4.3 dB down at 15 kHz and 44.1 kHz.
TEST(AlderDesign, MatchedFirstOrderLowPass) {
    for (int filter : {kAlderCustomQ, kAlderBessel, kAlderGaussian, kAlderButterworth, kAlderChebyshev}) {
        SCOPED_TRACE(filter);
        const AlderBand low = designed(passBand(kAlderLowPass, 100.0f, filter, 1), 48000);
        ASSERT_EQ(low.count, 1);
        const AlderSection& s = low.sections[0];
        EXPECT_EQ(s.b2, 0.0);
        EXPECT_EQ(s.a2, 0.0);
        EXPECT_NEAR(s.b1 / s.b0, 0.222107, 1e-12);  // the zero at z = -0.222107
        EXPECT_NEAR(std::abs(response(low, 0.0, 48000.0)), 1.0, 1e-12);
        EXPECT_NEAR(responseDb(low, 100.0, 48000.0), kHalfPowerDb, 0.05);
        const AlderBand high = designed(passBand(kAlderLowPass, 15000.0f, filter, 1), 44100);
        EXPECT_NEAR(responseDb(high, 15000.0, 44100.0), -4.3, 0.05);
    }
}

// Custom Q multiplies the Q of the last (most resonant) section by the band
// Q: order 2 with band Q 2 has one section of Q 0.707106 x 2 = 1.41421 at
// 0.999389 of the band frequency, whose gain there is u^2 / |u^2 - 1 + j u / Q|.
TEST(AlderDesign, CustomQScalesTheLastSection) {
    struct Case {
        int order;
        float q;
        std::vector<std::pair<double, double>> pairs;  // the Butterworth low-pass row, last Q scaled
    };
    const Case cases[] = {
        {2, 2.0f, {{0.999389, 0.707106 * 2}}},
        {4, 0.5f, {{0.999418, 0.541202}, {0.999426, 1.30653 * 0.5}}},
        {8, 3.0f, {{1.00399, 0.507103}, {0.993758, 0.605456}, {1.0009, 0.898292}, {0.999355, 2.56317 * 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        const AlderBand band = designed(passBand(kAlderLowPass, 1000.0f, kAlderCustomQ, c.order, c.q), 48000);
        double expected = 1.0;
        for (auto [u, q] : c.pairs) expected *= u * u / std::hypot(u * u - 1.0, u / q);
        EXPECT_NEAR(std::abs(response(band, 1000.0, 48000.0)), expected, 2e-6 * expected);
    }
}

// The bilinear bell with effective Q Qe, in closed form: with W = tan(pi f / fs),
// |H| = |K^2 - W^2 + j W K A / Qe| / |K^2 - W^2 + j W K / (A Qe)|.
double bellDb(double f, double fc, double fs, double gainDb, double qe) {
    const double K = std::tan(kPi * std::fmin(fc, 0.475 * fs) / fs);
    const double W = std::tan(kPi * f / fs);
    const double A = std::pow(10.0, gainDb / 40.0);
    const std::complex<double> n(K * K - W * W, W * K * A / qe);
    const std::complex<double> d(K * K - W * W, W * K / (A * qe));
    return 20.0 * std::log10(std::abs(n) / std::abs(d));
}

// A bell reaches exactly its gain at its frequency whatever its Q, shape and
// correction; its width follows Q x shape factor x frequency correction (x
// 0.985 below Q 0.7), the factor interpolated geometrically between the gain
// breakpoints and the correction linearly between its points.
TEST(AlderDesign, BellGainAndWidth) {
    struct Case {
        float frequency, gain, q;
        int shape;
        unsigned long fs;
        double widthFactor;  // Qe / Q
    };
    const double c10k = 0.925 + (10000.0 / 48000.0 - 0.1041667) / (0.2083333 - 0.1041667) * (0.726 - 0.925);
    const Case cases[] = {
        {1000.0f, 20.0f, 1.0f, 0, 48000, 0.313841},
        {1000.0f, -20.0f, 2.0f, 0, 48000, 0.313841},
        {200.0f, 3.0f, 1.0f, 0, 44100, 0.838444},
        {200.0f, -3.0f, 4.0f, 0, 44100, 0.838444},
        {500.0f, 12.0f, 1.0f, 0, 48000, 0.498913},  // segment 5 with fraction 1: the +12 dB factor itself
        {500.0f, 9.0f, 1.0f, 0, 48000, std::sqrt(0.705314 * 0.498913)},
        {500.0f, -16.0f, 1.0f, 1, 48000, std::sqrt(3.14469 * 1.98616)},
        {500.0f, -20.0f, 1.0f, 1, 48000, 3.14469},
        {800.0f, 6.0f, 10.3f, 4, 96000, 0.697896},
        {800.0f, 1.0f, 0.5f, 8, 48000, 0.985 * std::exp((2.0 / 3.0) * std::log(0.705275) + (1.0 / 3.0) * std::log(0.705275))},
        {800.0f, 20.0f, 0.3f, 7, 48000, 0.985 * 2.14105},
        {10000.0f, 12.0f, 1.0f, 0, 48000, 0.498913 * c10k},  // about 0.726 at 10 kHz
        {20000.0f, 6.0f, 1.0f, 0, 32000, 0.705314 * 0.107},  // designed at 0.475 fs = 15200 Hz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frequency << " Hz " << c.gain << " dB Q " << c.q << " shape "
                                          << c.shape << " fs " << c.fs);
        const AlderBand band = designed(bell(c.frequency, c.gain, c.q, c.shape), c.fs);
        ASSERT_EQ(band.count, 1);
        const double fs = static_cast<double>(c.fs);
        const double centre = std::fmin(c.frequency, 0.475 * fs);
        EXPECT_NEAR(responseDb(band, centre, fs), c.gain, 1e-9);
        const double qe = c.q * c.widthFactor;
        for (double probe : {centre * 0.5, centre * 0.8, std::fmin(centre * 1.3, 0.49 * fs)}) {
            EXPECT_NEAR(responseDb(band, probe, fs), bellDb(probe, c.frequency, fs, c.gain, qe), 2e-4) << probe;
        }
    }
}

// Shelves: the low shelf has its gain at 0 Hz and unity at Nyquist, the high
// shelf the reverse; a Q above 1 acts as 1.
TEST(AlderDesign, ShelvesAtDcAndNyquist) {
    for (float gain : {-20.0f, -6.5f, 0.01f, 3.0f, 20.0f}) {
        for (float q : {0.3f, 1.0f, 4.0f}) {
            SCOPED_TRACE(::testing::Message() << gain << " dB Q " << q);
            const Controls low = Controls{}.set(kAlderType, 2).set(kAlderGain, gain).set(kAlderQ, q).set(kAlderFrequency, 300);
            const Controls high = Controls{low}.set(kAlderType, 3).set(kAlderFrequency, 6000);
            const AlderBand l = designed(low, 48000), h = designed(high, 48000);
            EXPECT_NEAR(responseDb(l, 0.0, 48000.0), gain, 1e-9);
            EXPECT_NEAR(responseDb(l, 24000.0, 48000.0), 0.0, 1e-9);
            EXPECT_NEAR(responseDb(h, 0.0, 48000.0), 0.0, 1e-9);
            EXPECT_NEAR(responseDb(h, 24000.0, 48000.0), gain, 1e-9);
            if (q > 1.0f) {
                const AlderBand l1 = designed(Controls{low}.set(kAlderQ, 1.0f), 48000);
                EXPECT_EQ(std::memcmp(&l, &l1, sizeof l), 0);
            }
        }
    }
}

// Which settings leave a band without sections, and how many the slopes use.
TEST(AlderDesign, SectionCounts) {
    struct Case {
        const char* what;
        Controls c;
        int count;
    };
    const Case cases[] = {
        {"default bell, off", Controls{}.set(kAlderOn, 0).set(kAlderGain, 6), 0},
        {"on just below 0.5", Controls{}.set(kAlderOn, 0.49f).set(kAlderGain, 6), 0},
        {"on at 0.5", Controls{}.set(kAlderOn, 0.5f).set(kAlderGain, 6), 1},
        {"band bypass", Controls{}.set(kAlderBypass, 0.5f).set(kAlderGain, 6), 0},
        {"bell at 0.0001 dB", Controls{}.set(kAlderGain, 0.0001f), 0},
        {"bell at -0.0001 dB", Controls{}.set(kAlderGain, -0.0001f), 0},
        {"bell at 0.0002 dB", Controls{}.set(kAlderGain, 0.0002f), 1},
        {"flat low shelf", Controls{}.set(kAlderType, 2), 0},
        {"flat high shelf", Controls{}.set(kAlderType, 3).set(kAlderGain, 0.00005f), 0},
        {"high-pass, rolloff off", passBand(kAlderHighPass, 100, 4, 0), 0},
        {"low-pass 6 dB", passBand(kAlderLowPass, 100, 4, 1), 1},
        {"high-pass 12 dB", passBand(kAlderHighPass, 100, 4, 2), 1},
        {"high-pass 18 dB", passBand(kAlderHighPass, 100, 4, 3), 2},
        {"low-pass 24 dB", passBand(kAlderLowPass, 100, 4, 4), 2},
        {"low-pass 30 dB", passBand(kAlderLowPass, 100, 4, 5), 3},
        {"high-pass 36 dB", passBand(kAlderHighPass, 100, 4, 6), 3},
        {"high-pass 42 dB", passBand(kAlderHighPass, 100, 4, 7), 4},
        {"low-pass 48 dB", passBand(kAlderLowPass, 100, 4, 8), 4},
        {"rolloff 7.5 rounds to 8", passBand(kAlderLowPass, 100, 4, 7).set(kAlderRolloff, 7.5f), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(designed(c.c, 48000).count, c.count);
    }
    // Type 2.6 is the high shelf.
    const AlderBand shelf = designed(Controls{}.set(kAlderType, 2.6f).set(kAlderGain, 6), 48000);
    EXPECT_EQ(shelf.type, kAlderHighShelf);
    EXPECT_NEAR(responseDb(shelf, 24000.0, 48000.0), 6.0, 1e-9);
}

// A new frequency, gain, Q, shape or filter type keeps the states; a new
// count, type or stereo position clears them.
TEST(AlderDesign, StatesKeptOrCleared) {
    const Controls base = passBand(kAlderHighPass, 200.0f, kAlderButterworth, 4);
    struct Case {
        const char* what;
        Controls next;
        bool kept;
    };
    const Case cases[] = {
        {"frequency", Controls{base}.set(kAlderFrequency, 400.0f), true},
        {"filter type", Controls{base}.set(kAlderFilterType, kAlderBessel), true},
        {"same count, other slope", Controls{base}.set(kAlderRolloff, 3), true},
        {"count", Controls{base}.set(kAlderRolloff, 6), false},
        {"type", Controls{base}.set(kAlderType, kAlderLowPass), false},
        {"stereo position", Controls{base}.set(kAlderStereoPosition, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AlderBand band = designed(base, 48000);
        for (AlderSection& s : band.sections) s.s1A = s.s2B = 0.25;
        qv_alder_design_band(band, c.next.v, 48000);
        EXPECT_EQ(band.sections[0].s1A, c.kept ? 0.25 : 0.0);
        EXPECT_EQ(band.sections[3].s2B, c.kept ? 0.25 : 0.0);
    }
}

}  // namespace
