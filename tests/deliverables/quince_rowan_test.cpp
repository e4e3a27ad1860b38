// QV-Quince and QV-Rowan through the real interface: parameters, transfer
// against the closed forms of their filters, limiting, rates and block sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "param_table.h"
#include "test_signals.h"
#include "test_host.h"

namespace vst = kiv::vst;
using qvtest::Instance;
using qvtest::Library;

namespace {

using qvtest::Channels;

// Opens a running instance, by default at 48 kHz with 4096-frame blocks.
std::unique_ptr<Instance> open(const std::string& name, float rate = 48000.0f, int block = 4096) {
    return qvtest::openRunning(name, rate, block);
}

using qvtest::render;

// Holds a constant level on each channel, used to read the settled DC response.
Channels constant(int frames, float left, float right) {
    return {std::vector<float>(static_cast<size_t>(frames), left), std::vector<float>(static_cast<size_t>(frames), right)};
}

// Flips sign every sample, with the right channel opposite the left: a tone at the Nyquist
// frequency, where a one-pole filter's settled gain has a closed form.
Channels alternating(int frames, float amplitude) {
    Channels c(2, std::vector<float>(static_cast<size_t>(frames)));
    for (int i = 0; i < frames; ++i) {
        c[0][static_cast<size_t>(i)] = i % 2 ? -amplitude : amplitude;
        c[1][static_cast<size_t>(i)] = i % 2 ? amplitude : -amplitude;
    }
    return c;
}

// A deterministic test signal: two sines and a little noise, peaks near 1.3.
Channels music(int frames, float rate) {
    Channels c(2, std::vector<float>(static_cast<size_t>(frames)));
    // The fixed seed makes every call return the same samples for the same frame count and rate;
    // the right channel carries the negated noise.
    testsignal::Lcg lcg{12345};
    for (int i = 0; i < frames; ++i) {
        const double noise = (static_cast<double>(lcg.next24()) / 16777216.0 - 0.5) * 0.2;
        const double t = i / static_cast<double>(rate);
        c[0][static_cast<size_t>(i)] = static_cast<float>(0.8 * std::sin(2 * M_PI * 220 * t) + 0.3 * std::sin(2 * M_PI * 5000 * t) + noise);
        c[1][static_cast<size_t>(i)] = static_cast<float>(1.2 * std::sin(2 * M_PI * 110 * t + 1.0) - noise);
    }
    return c;
}

// The rate the closed forms assume the filters are designed at, clamped to 8..192 kHz; for example
// 4000 gives 8000 and 1e6 gives 192000.
double designRate(double fs) { return std::min(std::max(fs, 8000.0), 192000.0); }
// One-pole coefficient k = 1 - exp(-2 pi fc / fs); for fc 3600 Hz at 48 kHz, exp(-0.471) = 0.624,
// so k is about 0.376.
double onePole(double fc, double fs) { return 1.0 - std::exp(-2.0 * M_PI * fc / fs); }

// Every parameter continuous and automatable; the text at mid-travel parses
// back to itself.
void expectParameters(const std::string& plugin, const std::vector<paramtable::Row>& rows) {
    SCOPED_TRACE(plugin);
    auto p = open(plugin);
    ASSERT_TRUE(p);
    for (int32_t index = 0; index < static_cast<int32_t>(rows.size()); ++index) {
        vst::ParameterProperties props;
        // Each index must answer the properties query with 1, and flags 0 marks it as continuous.
        ASSERT_EQ(p->dispatch(vst::kOpGetParameterProperties, index, 0, &props), 1);
        EXPECT_EQ(props.flags, 0);  // continuous
    }
    paramtable::expectParameterTable(*p, rows);
    EXPECT_EQ(p->programName(), "Default");
    // A return of 0 means host bypass is declined.
    EXPECT_EQ(p->dispatch(vst::kOpSetBypass, 0, 1), 0);
}

// id, name, label, default text, default normalised, text at half.
paramtable::Row row(const char* id, const char* name, const char* label, const char* defaultText, float normalized,
                    const char* textAtHalf) {
    return {.id = id, .name = name, .label = label, .defaultText = defaultText, .normalized = normalized,
            .textAtHalf = textAtHalf};
}

TEST(QuinceRowan, Parameters) {
    expectParameters("QV-Quince", {
        row("drive_db", "Drive", "dB", "6.0", 0.25f, "12.0"),
        row("tone", "Tone", "", "0.5", 0.5f, "0.5"),
        row("mix", "Mix", "", "1.0", 1.0f, "0.5"),
    });
    expectParameters("QV-Rowan", {
        // Geometric middle of 2000..12000: sqrt(2.4e7) = 4898.98 Hz.
        row("frequency_hz", "Frequency", "Hz", "4899.0", 0.5f, "4899.0"),
        row("drive_db", "Drive", "dB", "9.0", 0.5f, "9.0"),
        row("amount", "Amount", "", "0.5", 0.5f, "0.5"),
    });
    // The Frequency endpoints must display the ends of the 2000..12000 Hz range exactly, with one
    // decimal.
    auto rowan = open("QV-Rowan");
    ASSERT_TRUE(rowan);
    rowan->setParameter(0, 0.0f);
    EXPECT_EQ(rowan->parameterDisplay(0), "2000.0");
    rowan->setParameter(0, 1.0f);
    EXPECT_EQ(rowan->parameterDisplay(0), "12000.0");
}

// One steady-state case: three settings as the host types them, a rate and a level.
struct Transfer {
    const char* plugin;
    // Texts given to stringToParameter for indices 0 to 2.
    const char* settings[3];
    double values[3];  // the same settings as numbers, for the closed forms
    float rate;
    double level;
};

// Quince takes drive, tone and mix; Rowan takes frequency, drive and amount. The 4000 Hz row
// checks that a low host rate is designed as 8 kHz.
const Transfer kTransfers[] = {
    {"QV-Quince", {"12", "0.5", "1"}, {12, 0.5, 1}, 48000.0f, 0.5},
    {"QV-Quince", {"24", "0", "0.5"}, {24, 0, 0.5}, 44100.0f, 0.9},
    {"QV-Quince", {"6", "1", "1"}, {6, 1, 1}, 44100.0f, 0.1},         // tone 14.4 kHz, below 0.45 fs
    {"QV-Quince", {"18", "1", "0.25"}, {18, 1, 0.25}, 22050.0f, 0.7},  // tone held at 0.45 fs
    {"QV-Quince", {"3", "0.25", "0.75"}, {3, 0.25, 0.75}, 96000.0f, 0.3},
    {"QV-Quince", {"12", "0.5", "1"}, {12, 0.5, 1}, 4000.0f, 0.5},     // designed as 8 kHz
    {"QV-Rowan", {"4898.98", "9", "0.5"}, {4898.98, 9, 0.5}, 48000.0f, 0.5},
    {"QV-Rowan", {"12000", "18", "1"}, {12000, 18, 1}, 44100.0f, 0.1},
    {"QV-Rowan", {"12000", "0", "0.25"}, {12000, 0, 0.25}, 22050.0f, 0.9},  // held at 0.4 fs = 8820 Hz
    {"QV-Rowan", {"2000", "6", "0.75"}, {2000, 6, 0.75}, 96000.0f, 0.3},
};

// Amplitude of the settled output for an input alternating at +-a (the
// Nyquist frequency), where each one-pole settles to k a / (2 - k).
double alternatingResponse(const Transfer& t) {
    // Quince at Nyquist: the saturator's curve g a / (1 + g a) minus the dry level passes through
    // a one-pole with Nyquist gain k / (2 - k), is scaled by mix and added to the dry.
    const double fs = designRate(t.rate);
    const double a = t.level;
    if (std::string(t.plugin) == "QV-Quince") {
        const double gain = std::pow(10.0, t.values[0] / 20.0);
        // Tone sets 900 x 2^(4 tone) Hz, capped at 0.45 fs; for example tone 0.5 gives 3600 Hz,
        // and tone 1 at 22050 Hz is held to 9922.5 Hz.
        const double fc = std::min(900.0 * std::pow(2.0, 4.0 * t.values[1]), 0.45 * fs);
        const double k = onePole(fc, fs);
        const double clipped = gain * a / (1.0 + gain * a);
        return a + t.values[2] * k * (clipped - a) / (2.0 - k);
    }
    // Rowan's frequency is clamped to 2000..min(0.4 fs, 12000); 12000 at 22050 Hz becomes 8820 Hz.
    const double fc = std::min(std::min(0.4 * fs, 12000.0), std::max(t.values[0], 2000.0));
    const double k = onePole(fc, fs);
    const double gain = std::pow(10.0, t.values[1] / 20.0);
    // The high-passed input a - k a / (2 - k) is driven and shaped by u / (1 + u), high-passed
    // again and added at 0.35 x amount.
    const double u = gain * (a - k * a / (2.0 - k));
    const double h = u / (1.0 + u);
    return a + 0.35 * t.values[2] * (h - k * h / (2.0 - k));
}

// The settled output for a constant input x: the saturator adds the
// difference of the clipped and the dry level; the exciter removes DC from
// what it adds, so DC passes unchanged.
double constantResponse(const Transfer& t, double x) {
    if (std::string(t.plugin) == "QV-Rowan") return x;
    const double gain = std::pow(10.0, t.values[0] / 20.0);
    // For example 12 dB drive gives a gain of 3.981, so x = 0.5 becomes 1.99 / 2.99, about 0.666,
    // and at mix 1 that is the output.
    const double clipped = gain * x / (1.0 + gain * std::fabs(x));
    return x + t.values[2] * (clipped - x);
}

TEST(QuinceRowan, SettledTransferMatchesTheClosedForms) {
    constexpr int kFrames = 4096;
    for (const Transfer& t : kTransfers) {
        SCOPED_TRACE(testing::Message() << t.plugin << " " << t.settings[0] << " " << t.settings[1] << " "
                                        << t.settings[2] << " at " << t.rate << " Hz, level " << t.level);
        auto p = open(t.plugin, t.rate);
        ASSERT_TRUE(p);
        // The parse must succeed for each text; the rest of the case relies on these settings.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(p->stringToParameter(i, t.settings[i]));

        // A constant of +level on the left and -level on the right, so both signs of the odd
        // saturator are checked; only the settled last sample is compared.
        const auto dc = render(*p, constant(kFrames, static_cast<float>(t.level), static_cast<float>(-t.level)), 512);
        EXPECT_NEAR(dc[0].back(), constantResponse(t, t.level), 2e-5);
        EXPECT_NEAR(dc[1].back(), constantResponse(t, -t.level), 2e-5);

        p->resume();  // clears the filters
        // The resume matters here: without it, state settled on DC would still be decaying when
        // the Nyquist values are read.
        const auto alt = render(*p, alternating(kFrames, static_cast<float>(t.level)), 512);
        const double expected = alternatingResponse(t);
        // The last two frames cover both signs: even frames carry +a on the left and odd frames
        // -a, the opposite on the right.
        for (int i = kFrames - 2; i < kFrames; ++i) {
            const double sign = i % 2 ? -1.0 : 1.0;
            EXPECT_NEAR(alt[0][static_cast<size_t>(i)], sign * expected, 2e-5) << i;
            EXPECT_NEAR(alt[1][static_cast<size_t>(i)], -sign * expected, 2e-5) << i;
        }
    }
}

TEST(QuinceRowan, NeutralSettingsPassBitExact) {
    struct Neutral {
        const char* plugin;
        int index;
        const char* value;
    };
    // Saturator at 0 dB drive or no mix, exciter at no amount.
    const Neutral cases[] = {{"QV-Quince", 0, "0"}, {"QV-Quince", 2, "0"}, {"QV-Rowan", 2, "0"}};
    // The music peaks near 1.3, so samples are clamped to +-1; above full scale the soft limit
    // would change them even at neutral settings.
    const Channels in = music(2048, 48000.0f);
    Channels inRange = in;
    for (auto& ch : inRange) {
        for (float& v : ch) v = std::clamp(v, -1.0f, 1.0f);
    }
    for (const Neutral& n : cases) {
        SCOPED_TRACE(testing::Message() << n.plugin << " " << n.index);
        auto p = open(n.plugin);
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->stringToParameter(n.index, n.value));
        // Exact equality both out of place in 256-frame blocks and in place in one block.
        EXPECT_EQ(render(*p, inRange, 256), inRange);
        Channels io = inRange;
        p->processInPlace(io, 2048);
        EXPECT_EQ(io, inRange);
    }
}

TEST(QuinceRowan, OutputAboveFullScaleIsSoftlyLimited) {
    for (const char* plugin : {"QV-Quince", "QV-Rowan"}) {
        SCOPED_TRACE(plugin);
        auto p = open(plugin);
        ASSERT_TRUE(p);
        // Drive 0 dB for Quince (index 0) and Amount 0 for Rowan (index 2) leave only the output
        // limit acting.
        ASSERT_TRUE(p->stringToParameter(plugin == std::string("QV-Quince") ? 0 : 2, "0"));  // pass-through
        Channels in(2, {3.0f, -3.0f, 1.0f, -1.0f, 1.5f, 0.25f});
        const Channels out = render(*p, in, 6);
        // 3 is 2 above full scale, so it maps to 1 + tanh(2); 1.5 maps to 1 + tanh(0.5); +-1 and
        // 0.25 pass exactly.
        const double limited = 1.0 + std::tanh(2.0);  // 1.964
        for (const auto& ch : out) {
            EXPECT_NEAR(ch[0], limited, 1e-6);
            EXPECT_NEAR(ch[1], -limited, 1e-6);
            EXPECT_EQ(ch[2], 1.0f);
            EXPECT_EQ(ch[3], -1.0f);
            EXPECT_NEAR(ch[4], 1.0 + std::tanh(0.5), 1e-6);
            EXPECT_EQ(ch[5], 0.25f);
        }
    }
}

TEST(QuinceRowan, RatesAndBlockSizes) {
#if defined(__arm__) || defined(__aarch64__)
    // Fewer frames on ARM targets; the extra 300 frames leave a partial last block for block sizes
    // 4096 and 64.
    constexpr int kFrames = 4096 + 300;
#else
    constexpr int kFrames = 3 * 4096 + 300;
#endif
    for (const char* plugin : {"QV-Quince", "QV-Rowan"}) {
        for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
            SCOPED_TRACE(testing::Message() << plugin << " at " << rate);
            const Channels in = music(kFrames, rate);
            Channels reference;
            // The 4096-frame run sets the reference; the 64- and 1-frame runs must match it bit
            // for bit, so the output cannot depend on where blocks split.
            for (const int block : {4096, 64, 1}) {
                SCOPED_TRACE(block);
                auto p = open(plugin, rate, block);
                ASSERT_TRUE(p);
                // Quince gets 18 dB drive and Rowan 3000 Hz; index 1 is set to 0.8 for both. The
                // return values are not checked.
                p->stringToParameter(0, plugin == std::string("QV-Quince") ? "18" : "3000");
                p->stringToParameter(1, "0.8");
                const Channels out = render(*p, in, block);
                for (const auto& ch : out) {
                    for (const float v : ch) {
                        ASSERT_TRUE(std::isfinite(v));
                        // The soft limit's ceiling is 2, reached only as the input grows without
                        // bound.
                        ASSERT_LE(std::fabs(v), 2.0f);
                    }
                }
                if (reference.empty()) {
                    reference = out;
                    EXPECT_NE(out, in);  // the settings do change the sound
                } else {
                    EXPECT_EQ(out, reference);
                }
                // In place gives the same.
                auto q = open(plugin, rate, block);
                q->stringToParameter(0, plugin == std::string("QV-Quince") ? "18" : "3000");
                q->stringToParameter(1, "0.8");
                Channels io = in;
                for (int pos = 0; pos < kFrames; pos += block) {
                    const int n = std::min(block, kFrames - pos);
                    float* ptrs[2] = {io[0].data() + pos, io[1].data() + pos};
                    q->processReplacing(ptrs, ptrs, n);
                }
                EXPECT_EQ(io, reference);
            }
        }
    }
}

// Any rate a host sends must give the output of the rate it is clamped to, or keep the previous
// rate when it is refused.
TEST(QuinceRowan, AnyHostRateIsSafe) {
    const Channels in = music(1024, 48000.0f);
    for (const char* plugin : {"QV-Quince", "QV-Rowan"}) {
        SCOPED_TRACE(plugin);
        // Rates below 8 kHz, 0 included, are designed as 8 kHz.
        auto at8k = open(plugin, 8000.0f);
        const Channels reference = render(*at8k, in, 256);
        for (const float rate : {0.0f, 1.0f, 4000.0f}) {
            auto p = open(plugin, rate);
            ASSERT_TRUE(p);
            EXPECT_EQ(render(*p, in, 256), reference) << rate;
        }
        // The largest rates a host can send: designed as 192 kHz.
        auto at192k = open(plugin, 192000.0f);
        const Channels high = render(*at192k, in, 256);
        for (const float rate : {1e6f, 3.4e38f}) {
            auto p = open(plugin, rate);
            ASSERT_TRUE(p);
            EXPECT_EQ(render(*p, in, 256), high) << rate;
        }
        // Refused rates keep the last one.
        auto p = open(plugin, 48000.0f);
        auto at48k = open(plugin, 48000.0f);
        // Negative, NaN and infinite rates are refused, so p must still render like a 48 kHz
        // instance.
        for (const float rate : {-48000.0f, NAN, INFINITY}) p->setSampleRate(rate);
        EXPECT_EQ(render(*p, in, 256), render(*at48k, in, 256));
    }
}

// After one block carrying NaN, infinities or 3e38, the next block of ordinary input must already
// be finite, so no filter state stays poisoned.
TEST(QuinceRowan, NonFiniteInputLastsOneBlock) {
    for (const char* plugin : {"QV-Quince", "QV-Rowan"}) {
        SCOPED_TRACE(plugin);
        auto p = open(plugin);
        ASSERT_TRUE(p);
        for (const float bad : {NAN, INFINITY, -INFINITY, 3e38f}) {
            Channels in = constant(256, 0.5f, -0.5f);
            // Inside the block and at its end, where a state would carry it on.
            in[0][100] = bad;
            in[1][7] = bad;
            in[0][255] = bad;
            // The last two samples of the right channel hold opposite signs at the block end,
            // where the filter state carries into the next block.
            in[1][254] = bad;
            in[1][255] = -bad;
            render(*p, in, 256);
            const Channels after = render(*p, constant(256, 0.25f, 0.25f), 256);
            for (const auto& ch : after) {
                for (const float v : ch) ASSERT_TRUE(std::isfinite(v)) << bad;
            }
        }
    }
}

}  // namespace
