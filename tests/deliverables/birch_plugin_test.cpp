// QV-Birch through the test host: its parameter list, transparency, the
// worked numbers of its chain (drive, filter corner, HF shelf, compressor and
// meter, de-esser Listen), "EQ First", bypass and the rates it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "param_table.h"
#include "test_host.h"

namespace vst = kiv::vst;
using qvtest::Channels;

namespace {

enum Param {
    kInput, kDrive, kOutput, kHp, kLp, kEqFirst, kLfHz, kLfDb, kLfBell, kLmHz, kLmDb, kLmQ, kHmHz, kHmDb, kHmQ,
    kHfHz, kHfDb, kHfBell, kCompThresh, kCompRatio, kMakeUp, kCompFast, kCompRelease, kHardKnee, kGateThresh,
    kGateRange, kGateRelease, kGateFast, kExpand, kDsFreq, kDsThresh, kDsRange, kDsMode, kModSource, kModTarget,
    kModDepth, kModAttack, kModRelease, kMeter,
};

constexpr double kPi = 3.14159265358979323846;

double db(double gain) { return 20.0 * std::log10(gain); }

Channels constant(size_t frames, float left, float right) {
    return {std::vector<float>(frames, left), std::vector<float>(frames, right)};
}

Channels alternating(size_t frames, float x) {
    Channels c(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) c[0][i] = c[1][i] = (i & 1) ? -x : x;
    return c;
}

Channels sine(size_t frames, double hz, double fs, double amplitude) {
    Channels c(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i)
        c[0][i] = c[1][i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / fs));
    return c;
}

// Amplitude of `hz` in the left output after the first second, by quadrature
// over a whole number of periods.
double amplitudeAt(const Channels& out, double hz, double fs) {
    const size_t start = static_cast<size_t>(fs);
    const size_t window = static_cast<size_t>(std::lround(std::round(hz * 0.5) * fs / hz));
    double s = 0, c = 0;
    for (size_t i = start; i < start + window; ++i) {
        const double ph = 2.0 * kPi * hz * static_cast<double>(i) / fs;
        s += out[0][i] * std::sin(ph);
        c += out[0][i] * std::cos(ph);
    }
    return 2.0 * std::sqrt(s * s + c * c) / static_cast<double>(window);
}

void set(qvtest::Instance& p, int index, const std::string& text) {
    ASSERT_TRUE(p.stringToParameter(index, text)) << index << " " << text;
}

paramtable::Row row(const char* id, const char* name, const char* label, const char* defaultText,
                    std::vector<std::string> texts, const char* half = nullptr, bool automatable = true) {
    return {.id = id, .name = name, .label = label, .defaultText = defaultText, .texts = std::move(texts),
            .textAtHalf = half, .automatable = automatable};
}

TEST(Birch, ParameterList) {
    auto p = qvtest::openDeliverable("QV-Birch");
    ASSERT_TRUE(p);
    const std::vector<std::string> off{"On"};
    // Logarithmic ranges show their geometric middle at half travel.
    paramtable::expectParameterTable(*p, {
        row("input_db", "Input", "dB", "0.0", {"18.0"}, "0.0"),
        row("drive", "Drive", "%", "0.0", {"100.0"}, "50.0"),
        row("output_db", "Output", "dB", "0.0", {"18.0"}),
        row("hp_hz", "HP Freq", "Hz", "20.0", {"350.0"}, "83.7"),
        row("lp_hz", "LP Freq", "Hz", "16000.0", {"16000.0"}, "6928.2"),
        row("eq_first", "EQ First", "", "Off", off),
        row("lf_hz", "LF Freq", "", "116.2", {"450.0"}, "116.2"),
        row("lf_db", "LF Gain", "", "0.0", {"18.0"}),
        row("lf_bell", "LF Bell", "", "Off", off),
        row("lm_hz", "LM Freq", "", "707.1", {"2500.0"}),
        row("lm_db", "LM Gain", "", "0.0", {"18.0"}),
        row("lm_q", "LM Q", "", "1.4", {"4.0"}),
        row("hm_hz", "HM Freq", "", "2049.4", {"7000.0"}),
        row("hm_db", "HM Gain", "", "0.0", {"18.0"}),
        row("hm_q", "HM Q", "", "1.4", {"4.0"}),
        row("hf_hz", "HF Freq", "", "4899.0", {"16000.0"}),
        row("hf_db", "HF Gain", "", "0.0", {"18.0"}),
        row("hf_bell", "HF Bell", "", "Off", off),
        row("comp_thresh", "Comp Thresh", "", "10.0", {"10.0"}),
        row("comp_ratio", "Comp Ratio", "", "1.0", {"20.0"}, "4.5"),
        row("make_up_db", "Make-Up", "", "0.0", {"18.0"}),
        row("fast_attack", "Comp Fast", "", "Off", off),
        row("release_ms", "Comp Release", "", "632.5", {"4000.0"}),
        row("hard_knee", "Hard Knee", "", "Off", off),
        row("gate_thresh", "Gate Thresh", "", "-30.0", {"10.0"}),
        row("gate_range", "Gate Range", "", "0.0", {"40.0"}),
        row("release_ms__2", "Gate Release", "", "632.5", {"4000.0"}),
        row("fast_attack__2", "Gate Fast", "", "Off", off),
        row("expand", "Expand", "", "Off", off),
        row("ds_freq_hz", "DS Freq", "", "6000", {"12000"}, "6000"),
        row("ds_thresh_db", "DS Thresh", "", "-25.0", {"0.0"}),
        row("ds_range_db", "DS Range", "", "0.0", {"18.0"}),
        row("ds_mode", "DS Mode", "", "Split", {"Split", "Wide", "Listen"}),
        row("mod_source_off_a_b_c_d", "Mod Source", "", "Off", {"Off", "Bus A", "Bus B", "Bus C", "Bus D"}),
        row("mod_target", "Mod Target", "", "Input",
            {"Input", "Drive", "Output", "HP Freq", "LP Freq", "EQ First", "LF Freq", "LF Gain", "LF Bell",
             "LM Freq", "LM Gain", "LM Q", "HM Freq", "HM Gain", "HM Q", "HF Freq", "HF Gain", "HF Bell",
             "Comp Thresh", "Comp Ratio", "Make-Up", "Comp Fast", "Comp Release", "Hard Knee", "Gate Thresh",
             "Gate Range", "Gate Release", "Gate Fast", "Expand", "DS Freq", "DS Thresh", "DS Range", "DS Mode"}),
        row("mod_depth", "Mod Depth", "%", "0", {"100"}),
        row("mod_attack_ms", "Mod Attack", "ms", "6", {"1000"}, "32"),
        row("mod_release_ms", "Mod Release", "ms", "224", {"5000"}, "224"),
        row("gr_meter", "GR", "dB", "0.0", {"24.0"}, nullptr, false),
    });
    EXPECT_EQ(p->effect()->numPrograms, 1);
    EXPECT_EQ(p->programName(), "Default");
    char bypass[] = "bypass";
    EXPECT_EQ(p->dispatch(vst::kOpCanDo, 0, 0, bypass), 1);
}

// At the defaults the output is the input, bit for bit; the host's bypass
// also passes it while the strip is set to compress and gate.
TEST(Birch, TransparentAtDefaultsAndBypassed) {
    auto p = qvtest::openRunning("QV-Birch", 44100.0f, 256);
    ASSERT_TRUE(p);
    Channels in = sine(4096, 441.0, 44100.0, 0.9);
    for (size_t i = 0; i < in[1].size(); ++i) in[1][i] = -0.6f * std::sin(0.031f * static_cast<float>(i));
    EXPECT_EQ(qvtest::render(*p, in, 256), in);

    set(*p, kCompRatio, "8");
    set(*p, kCompThresh, "-20");
    set(*p, kGateRange, "20");
    set(*p, kLmDb, "9");
    EXPECT_NE(qvtest::render(*p, in, 256), in);
    EXPECT_EQ(p->dispatch(vst::kOpSetBypass, 0, 1), 1);
    EXPECT_EQ(qvtest::render(*p, in, 256), in);
}

// Rates outside 8 to 384 kHz get no module: the outputs stay as the block
// driver left them, silent.
TEST(Birch, RatesOutsideTheRangeProcessNothing) {
    struct Case {
        float rate;
        bool works;
    };
    for (const Case& c : {Case{7999, false}, Case{384001, false}, Case{8000, true}, Case{384000, true}}) {
        SCOPED_TRACE(c.rate);
        auto p = qvtest::openRunning("QV-Birch", c.rate, 512);
        ASSERT_TRUE(p);
        set(*p, kOutput, "-6");
        const Channels out = qvtest::render(*p, constant(512, 0.5f, -0.5f), 512);
        EXPECT_NEAR(out[0].back(), c.works ? 0.5f * std::pow(10.0f, -6.0f / 20.0f) : 0.0f, 1e-6f);
        EXPECT_NEAR(out[1].back(), c.works ? -0.5f * std::pow(10.0f, -6.0f / 20.0f) : 0.0f, 1e-6f);
    }
}

// Drive 100 %: 0.5 becomes (Y/(1+|Y|) - 0.18/1.18) 1.3924 / 6 with Y = 3.18.
TEST(Birch, DriveCurve) {
    auto p = qvtest::openRunning("QV-Birch", 48000.0f, 64);
    ASSERT_TRUE(p);
    set(*p, kDrive, "100");
    const Channels out = qvtest::render(*p, constant(64, 0.5f, -0.5f), 64);
    const double Y = 3.18, Yn = -2.82;
    EXPECT_NEAR(out[0].back(), (Y / (1 + Y) - 0.18 / 1.18) * 1.3924 / 6, 1e-6);
    EXPECT_NEAR(out[1].back(), (Yn / (1 - Yn) - 0.18 / 1.18) * 1.3924 / 6, 1e-6);
}

// The worked responses: HP 120 Hz is -3.01 dB at 120 x 0.92727 Hz; the HF
// shelf at 16 kHz, +15 dB, reaches 15 x 0.93297 dB at Nyquist; de-esser
// Listen outputs its side-chain high-pass, -3.01 dB at DS Freq.
TEST(Birch, WorkedResponses) {
    const double fs = 48000.0;
    {
        auto p = qvtest::openRunning("QV-Birch", 48000.0f, 512);
        ASSERT_TRUE(p);
        set(*p, kHp, "120");
        const double fd = 120.0 * 0.92727;
        EXPECT_NEAR(db(amplitudeAt(qvtest::render(*p, sine(96000, fd, fs, 0.5), 512), fd, fs) / 0.5),
                    db(std::sqrt(0.5)), 0.03);
    }
    {
        auto p = qvtest::openRunning("QV-Birch", 48000.0f, 512);
        ASSERT_TRUE(p);
        set(*p, kHfHz, "16000");
        set(*p, kHfDb, "15");
        const Channels out = qvtest::render(*p, alternating(48000, 0.05f), 512);
        EXPECT_NEAR(db(std::fabs(out[0].back()) / 0.05), 15 * 0.93297, 0.01);
    }
    {
        auto p = qvtest::openRunning("QV-Birch", 48000.0f, 512);
        ASSERT_TRUE(p);
        set(*p, kDsMode, "Listen");
        EXPECT_NEAR(db(amplitudeAt(qvtest::render(*p, sine(96000, 6000.0, fs, 0.5), 512), 6000.0, fs) / 0.5),
                    db(0.70711), 0.03);
        // The module's fourth mode (3, also Listen) is out of the host's reach.
        p->setParameter(kDsMode, 1.0f);
        EXPECT_EQ(p->parameterDisplay(kDsMode), "Listen");
    }
}

// Ratio 2, threshold -20 (Te = -19.263 dB, knee 43.1659 dB, slope 0.4518) and
// a DC of 0.5: inside the knee, the settled reduction is
// 0.4518 (over + 21.583)^2 / 86.3318 with over = -6.0206 + 19.263; the meter
// shows it. With ratio 1 the meter reads 0, whatever the gate does.
TEST(Birch, StaticReductionAndMeter) {
    auto p = qvtest::openRunning("QV-Birch", 48000.0f, 480);
    ASSERT_TRUE(p);
    set(*p, kCompRatio, "2");
    set(*p, kCompThresh, "-20");
    const double over = db(0.5) + 19.263;
    const double y = 0.4518 * (over + 43.1659 / 2) * (over + 43.1659 / 2) / (2 * 43.1659);
    Channels out;
    for (int k = 0; k < 10; ++k) out = qvtest::render(*p, constant(48000, 0.5f, 0.5f), 480);
    EXPECT_NEAR(db(out[0].back() / 0.5), -y, 5e-3);
    EXPECT_EQ(out[0].back(), out[1].back());
    EXPECT_NEAR(p->getParameter(kMeter) * 24.0, y, 5e-3);
    EXPECT_EQ(p->parameterDisplay(kMeter), "6.3");

    set(*p, kCompRatio, "1");
    set(*p, kGateRange, "40");
    set(*p, kGateThresh, "10");
    for (int k = 0; k < 4; ++k) out = qvtest::render(*p, constant(48000, 0.01f, 0.01f), 480);
    EXPECT_LT(std::fabs(out[0].back()), 1e-4f);  // gated
    EXPECT_EQ(p->getParameter(kMeter), 0.0f);
}

// "EQ First" moves the equaliser around the compressor: the outputs differ,
// and switching it mid-stream clears nothing, so the meter carries on.
TEST(Birch, EqFirstMovesTheEqualiser) {
    Channels last[2];
    float meters[2];
    for (int first = 0; first < 2; ++first) {
        auto p = qvtest::openRunning("QV-Birch", 48000.0f, 480);
        ASSERT_TRUE(p);
        set(*p, kCompRatio, "4");
        set(*p, kCompThresh, "-20");
        set(*p, kLmDb, "12");
        set(*p, kLmHz, "1000");
        p->setParameter(kEqFirst, static_cast<float>(first));
        for (int k = 0; k < 4; ++k) last[first] = qvtest::render(*p, sine(48000, 1000.0, 48000.0, 0.25), 480);
        meters[first] = p->getParameter(kMeter) * 24.0f;
        p->setParameter(kEqFirst, first ? 0.0f : 1.0f);
        qvtest::render(*p, sine(480, 1000.0, 48000.0, 0.25), 480);
        EXPECT_GT(p->getParameter(kMeter) * 24.0f, 0.5f * meters[first]);
    }
    // Boosted before the detector, the 1 kHz tone is compressed harder.
    EXPECT_GT(meters[1], meters[0] + 3.0f);
    EXPECT_NE(last[0], last[1]);
}

}  // namespace
