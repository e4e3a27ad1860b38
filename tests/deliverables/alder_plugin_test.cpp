// QV-Alder through the real interface: its 69 parameters, and magnitude
// responses measured from impulse responses against the values the band
// designs give in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "param_table.h"
#include "test_host.h"
#include "test_signals.h"

namespace vst = kiv::vst;
using qvtest::Channels;

namespace {

constexpr double kPi = 3.14159265358979323846;
const double kHalfPowerDb = 20.0 * std::log10(std::sqrt(0.5));  // -3.0103 dB

enum Global { kInput, kOutput, kMidSide, kParallel, kBypass };
enum BandParam { kFreq, kGain, kQ, kType, kOn, kFilter, kSlope, kStereo };
enum Type { kHighPass, kLowPass, kLowShelf, kHighShelf, kBell };

int bandParam(int band, BandParam p) { return 5 + 8 * (band - 1) + p; }

struct Alder {
    std::unique_ptr<qvtest::Instance> p;
    double fs;

    explicit Alder(float rate = 48000.0f) : p(qvtest::openRunning("QV-Alder", rate, 512)), fs(rate) {}

    Alder& text(int index, const std::string& value) {
        EXPECT_TRUE(p->stringToParameter(index, value)) << index << " " << value;
        return *this;
    }
    Alder& band(int b, const char* type, const std::string& frequency, const std::string& gain = "0",
                const std::string& q = "1") {
        return text(bandParam(b, kType), type)
            .text(bandParam(b, kFreq), frequency)
            .text(bandParam(b, kGain), gain)
            .text(bandParam(b, kQ), q)
            .text(bandParam(b, kOn), "1");
    }
    // The plain value the module runs with, as the saved state holds it.
    double plain(int index) { return paramtable::chunkEntries(p->getChunk()).at(static_cast<size_t>(index)).plain; }

    // Impulse responses of both channels, `amplitude` in on the left and
    // -amplitude on the right (amplitudes stay below the adapter's limiter).
    Channels impulse(int frames, float amplitude = 0.01f) {
        p->resume();
        Channels in(2, std::vector<float>(static_cast<size_t>(frames), 0.0f));
        in[0][0] = amplitude;
        in[1][0] = -amplitude;
        Channels out = qvtest::render(*p, in, 512);
        for (float& v : out[0]) v /= amplitude;
        for (float& v : out[1]) v /= -amplitude;
        return out;
    }
};

// |H(f)| in dB from an impulse response that has died away.
double gainDb(const std::vector<float>& h, double f, double fs) {
    std::complex<double> sum = 0.0;
    const double w = 2.0 * kPi * f / fs;
    for (size_t n = 0; n < h.size(); ++n) sum += static_cast<double>(h[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return 20.0 * std::log10(std::abs(sum));
}

paramtable::Row row(const char* id, const char* name, const char* label, const char* defaultText, float normalized,
                    std::vector<std::string> texts, const char* half = nullptr) {
    return {.id = id, .name = name, .label = label, .defaultText = defaultText, .normalized = normalized,
            .texts = std::move(texts), .textAtHalf = half};
}

TEST(AlderPlugin, Parameters) {
    Alder a;
    ASSERT_TRUE(a.p);
    std::vector<paramtable::Row> rows = {
        row("input_gain_db", "Input", "dB", "0.0", 0.75f, {"12.0"}, "-12.0"),
        row("output_gain_db", "Output", "dB", "0.0", 0.75f, {"12.0"}, "-12.0"),
        row("mid_side", "Mid/Side", "", "Off", 0.0f, {"Off", "On"}),
        row("parallel", "Parallel", "", "Off", 0.0f, {"Off", "On"}),
        row("bypass", "Bypass", "", "Off", 0.0f, {"Off", "On"}),
    };
    std::vector<std::string> ids, names;  // kept alive for the rows' pointers
    ids.reserve(64);
    names.reserve(64);
    const char* suffixes[] = {"frequency_hz", "gain_db", "q", "type", "on", "filter_type", "rolloff", "stereo_position"};
    const char* shortNames[] = {"Freq", "Gain", "Q", "Type", "On", "Filter", "Slope", "Stereo"};
    for (int b = 1; b <= 8; ++b) {
        for (int k = 0; k < 8; ++k) {
            ids.push_back("band_" + std::to_string(b) + "_" + suffixes[k]);
            names.push_back("B" + std::to_string(b) + " " + shortNames[k]);
        }
        const auto at = [&](int k) { return std::make_pair(ids[ids.size() - 8 + k].c_str(), names[names.size() - 8 + k].c_str()); };
        // The geometric middle of 20 Hz and 20 kHz, 632.456 Hz, sits at half travel.
        rows.push_back(row(at(0).first, at(0).second, "Hz", "632.5", 0.5f, {"20000.0"}, "632.5"));
        rows.push_back(row(at(1).first, at(1).second, "dB", "0.0", 0.5f, {"20.0"}, "0.0"));
        rows.push_back(row(at(2).first, at(2).second, "", "1.00", 0.07f, {"10.30"}, "5.30"));
        rows.push_back(row(at(3).first, at(3).second, "", "Bell", 1.0f,
                           {"High Pass", "Low Pass", "Low Shelf", "High Shelf", "Bell"}));
        rows.push_back(row(at(4).first, at(4).second, "", "Off", 0.0f, {"Off", "On"}));
        rows.push_back(row(at(5).first, at(5).second, "", "Custom Q", 0.0f,
                           {"Custom Q", "Critical", "Bessel", "Gaussian", "Butterworth", "Chebyshev"}));
        rows.push_back(row(at(6).first, at(6).second, "", "Off", 0.0f,
                           {"Off", "6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct", "30 dB/oct", "36 dB/oct",
                            "42 dB/oct", "48 dB/oct"}));
        rows.push_back(row(at(7).first, at(7).second, "", "Stereo", 1.0f, {"Left/Mid", "Right/Side", "Stereo"}));
    }
    paramtable::expectParameterTable(*a.p, rows);
    EXPECT_EQ(a.p->programName(), "Default");
    EXPECT_EQ(a.p->dispatch(vst::kOpSetBypass, 0, 1), 0);  // no host bypass
}

// Defaults and the Bypass control are exact copies, in place too.
TEST(AlderPlugin, DefaultsAndBypassAreExactCopies) {
    const Channels in = {testsignal::noise(4096, 0.99f, 1), testsignal::noise(4096, 0.99f, 2)};
    Alder plain;
    EXPECT_EQ(qvtest::render(*plain.p, in, 512), in);
    Channels io = in;
    plain.p->processInPlace(io, 4096);
    EXPECT_EQ(io, in);

    Alder bypassed;
    bypassed.band(1, "Bell", "1000", "12").band(2, "High Pass", "400").text(bandParam(2, kSlope), "24 dB/oct");
    bypassed.text(kInput, "-6").text(kBypass, "1");
    EXPECT_EQ(qvtest::render(*bypassed.p, in, 512), in);
    bypassed.text(kBypass, "0");
    EXPECT_NE(qvtest::render(*bypassed.p, in, 512), in);
}

// A bell reaches exactly its gain at its frequency, whatever its Q and gain.
TEST(AlderPlugin, BellReachesItsGain) {
    struct Case {
        const char *frequency, *gain, *q;
    };
    const Case cases[] = {{"1000", "12", "1"}, {"250", "-20", "0.5"}, {"5000", "3.5", "8"},
                          {"12000", "18", "2"}, {"80", "-7", "10.3"}, {"3000", "0.3", "0.3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frequency << " Hz " << c.gain << " dB Q " << c.q);
        Alder a;
        a.band(4, "Bell", c.frequency, c.gain, c.q);
        const double f = a.plain(bandParam(4, kFreq));
        const Channels h = a.impulse(48000);
        EXPECT_NEAR(gainDb(h[0], f, a.fs), std::stod(c.gain), 0.005);
        EXPECT_NEAR(gainDb(h[1], f, a.fs), std::stod(c.gain), 0.005);
    }
}

// Every filter type and slope of the high-pass and the low-pass is 3 dB
// down at the band frequency (the 6 dB low-pass of the types other than
// Critical is a matched section: 3 dB down at low frequencies, so it is
// measured at 100 Hz), and passes 0 Hz or Nyquist at unity.
TEST(AlderPlugin, PassFiltersAreThreeDbDownAtTheirFrequency) {
    const char* filters[] = {"Custom Q", "Critical", "Bessel", "Gaussian", "Butterworth", "Chebyshev"};
    const char* slopes[] = {"6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct", "30 dB/oct", "36 dB/oct", "42 dB/oct", "48 dB/oct"};
    for (const char* type : {"High Pass", "Low Pass"}) {
        for (int filter = 0; filter < 6; ++filter) {
            for (int order = 1; order <= 8; ++order) {
                SCOPED_TRACE(::testing::Message() << type << " " << filters[filter] << " " << slopes[order - 1]);
                const bool matched = std::string(type) == "Low Pass" && order == 1 && filter != 1;
                Alder a;
                a.band(8, type, matched ? "100" : "1000").text(bandParam(8, kFilter), filters[filter]);
                a.text(bandParam(8, kSlope), slopes[order - 1]);
                const double f = a.plain(bandParam(8, kFreq));
                const Channels h = a.impulse(matched ? 48000 : 16384);
                EXPECT_NEAR(gainDb(h[0], f, a.fs), kHalfPowerDb, 0.15);
                EXPECT_NEAR(gainDb(h[1], f, a.fs), kHalfPowerDb, 0.15);
                const double pass = std::string(type) == "Low Pass" ? 0.0 : 0.5 * a.fs;
                EXPECT_NEAR(gainDb(h[0], pass, a.fs), 0.0, 0.005);
            }
        }
    }
}

// The shelves: the low shelf has its gain at 0 Hz and none at Nyquist, the
// high shelf the reverse.
TEST(AlderPlugin, ShelvesAtDcAndNyquist) {
    for (const char* gain : {"-15", "4.5", "20"}) {
        SCOPED_TRACE(gain);
        Alder low, high;
        low.band(2, "Low Shelf", "300", gain, "0.7");
        high.band(2, "High Shelf", "6000", gain, "3");
        const Channels l = low.impulse(16384), h = high.impulse(16384);
        EXPECT_NEAR(gainDb(l[0], 0.0, 48000.0), std::stod(gain), 0.005);
        EXPECT_NEAR(gainDb(l[0], 24000.0, 48000.0), 0.0, 0.005);
        EXPECT_NEAR(gainDb(h[1], 0.0, 48000.0), 0.0, 0.005);
        EXPECT_NEAR(gainDb(h[1], 24000.0, 48000.0), std::stod(gain), 0.005);
    }
}

// Two +6 dB bells at one frequency: +12 dB in series, 1 + 2 (10^(6/20) - 1)
// (+9.5 dB) in parallel.
TEST(AlderPlugin, SerialAndParallelBells) {
    const double g6 = std::pow(10.0, 6.0 / 20.0);
    for (const char* parallel : {"0", "1"}) {
        SCOPED_TRACE(parallel);
        Alder a;
        a.band(1, "Bell", "2000", "6", "2").band(3, "Bell", "2000", "6", "0.5").text(kParallel, parallel);
        const double f = a.plain(bandParam(1, kFreq));
        const double expected = std::string(parallel) == "1" ? 1.0 + 2.0 * (g6 - 1.0) : g6 * g6;
        EXPECT_NEAR(gainDb(a.impulse(16384)[0], f, a.fs), 20.0 * std::log10(expected), 0.005);
    }
}

// Mid/Side with a band at Right/Side: the mid passes exactly, the side gets
// the bell.
TEST(AlderPlugin, MidSideFiltersOnlyTheSide) {
    Alder a;
    a.band(1, "Bell", "1000", "-12", "1").text(bandParam(1, kStereo), "Right/Side").text(kMidSide, "1");
    const std::vector<float> mid = testsignal::noise(4096, 0.9f, 7);
    const Channels in = {mid, mid};
    EXPECT_EQ(qvtest::render(*a.p, in, 512), in);
    // The impulse goes in as +x left and -x right: all side.
    const double f = a.plain(bandParam(1, kFreq));
    EXPECT_NEAR(gainDb(a.impulse(16384)[0], f, a.fs), -12.0, 0.005);
}

// At 32 kHz a 20 kHz bell is designed at 0.475 fs = 15200 Hz and peaks there
// with its gain.
TEST(AlderPlugin, DesignLimitAt32kHz) {
    Alder a(32000.0f);
    a.band(5, "Bell", "20000", "9", "2");
    const Channels h = a.impulse(16384);
    EXPECT_NEAR(gainDb(h[0], 15200.0, 32000.0), 9.0, 0.005);
    EXPECT_LT(gainDb(h[0], 14000.0, 32000.0), 9.0 - 0.1);
    EXPECT_LT(gainDb(h[0], 15900.0, 32000.0), 9.0 - 0.1);
}

}  // namespace
