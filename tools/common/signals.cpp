/*
 * Builds reproducible stereo test inputs and applies plug-in parameter sets for the test host.
 * Each generator seeds its own Rng, so the same seed and frame count always give the same samples.
 * makeSignal fills one of four simple patterns. makeStressSignal cuts the output into
 * random-length segments of randomly chosen content and records each one in segments. The levels
 * it uses come from decks built by shuffledOneTo, and its non-finite and denormal samples are
 * built from raw bit patterns through fromBits. applyParamSet walks every parameter of an instance
 * and forces the key-bus ones to 0.
 */
#include "signals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "test_host.h"

namespace qvtools {

double sineOfTurns(double turns) {
    constexpr double kPi = 3.14159265358979323846;
    // The subtraction is exact, and it leaves t as the fractional turn nearest zero; for example,
    // 1.3 turns gives t ≈ 0.3.
    double t = turns - std::nearbyint(turns);  // [-0.5, 0.5], exact
    // Fold into [-0.25, 0.25] turns with sin(π - x) = sin(x).
    if (t > 0.25) t = 0.5 - t;
    // This mirrors the t > 0.25 case above for negative t, so -0.3 becomes -0.2; sin(2π·(-0.5 -
    // t)) equals sin(2π·t).
    if (t < -0.25) t = -0.5 - t;
    const double x = 2.0 * kPi * t;
    const double x2 = x * x;
    // Horner form up to x^17: the first omitted term is below 1e-12 at |x| = π/2.
    double sum = 1.0;
    // Each pass computes sum = 1 - x²·sum/(k(k-1)), from k = 17 down to 3, so that x·sum unrolls
    // to x - x³/3! + … + x^17/17!.
    for (int k = 17; k >= 3; k -= 2) sum = 1.0 - sum * x2 / (static_cast<double>(k) * (k - 1));
    return x * sum;
}

const char* signalName(SignalKind kind) {
    switch (kind) {
        case SignalKind::Impulse: return "impulse";
        case SignalKind::Noise: return "noise";
        case SignalKind::Sweep: return "sweep";
        case SignalKind::NoiseThenSilence: return "silence-tail";
    }
    // This is reached only for a value that is none of the four enumerators.
    return "?";
}

StereoSignal makeSignal(SignalKind kind, int frames, double sampleRate, uint32_t seed) {
    StereoSignal s;
    s.name = signalName(kind);
    // Both channels start at silence, so kinds that write only some frames (Impulse,
    // NoiseThenSilence) leave zeros elsewhere.
    s.left.assign(frames, 0.0f);
    s.right.assign(frames, 0.0f);
    Rng rng(seed);
    switch (kind) {
        case SignalKind::Impulse:
            if (frames > 0) s.left[0] = 1.0f;
            if (frames > 7) s.right[7] = 0.5f;
            break;
        case SignalKind::Noise:
        case SignalKind::NoiseThenSilence: {
            // Integer division decides the noisy part: 1000 frames gives 250 noisy frames followed
            // by 750 silent ones.
            const int noisy = kind == SignalKind::Noise ? frames : frames / 4;
            for (int i = 0; i < noisy; ++i) {
                s.left[i] = 0.5f * rng.bipolar();
                s.right[i] = 0.5f * rng.bipolar();
            }
            break;
        }
        case SignalKind::Sweep: {
            // Phase in turns accumulates f/fs; f rises linearly over the signal.
            const double f0 = 20.0, f1 = 20000.0;
            double phase = 0.0;
            for (int i = 0; i < frames; ++i) {
                // The frequency rises from 20 Hz at frame 0 toward 20 kHz but never reaches it;
                // with 48000 frames, frame 24000 plays at 10010 Hz.
                const double f = f0 + (f1 - f0) * i / frames;
                s.left[i] = static_cast<float>(0.5 * sineOfTurns(phase));
                // A quarter turn ahead makes the right channel the cosine of the left.
                s.right[i] = static_cast<float>(0.5 * sineOfTurns(phase + 0.25));
                phase += f / sampleRate;
                // Wrapping the phase into [0, 1) keeps its precision from decaying as it
                // accumulates over long signals.
                phase -= std::floor(phase);
            }
            break;
        }
    }
    return s;
}

namespace {

// Peak level `index` of 0..64: 2^(index/4 - 13) times 1, 1.25, 1.5 or 1.75, exact
// in float; 0 is 2^-13 (-78.3 dBFS), 64 is 8 (+18.1 dBFS).
constexpr int kLevels = 65;
float levelGain(int index) {
    static const float mantissa[4] = {1.0f, 1.25f, 1.5f, 1.75f};
    // index 5 gives 1.25·2^(1-13), and index 64 gives 1.0·2^3 = 8; index must be non-negative.
    return std::ldexp(mantissa[index % 4], index / 4 - 13);
}

// For the segment descriptions only; never part of a signal.
std::string levelText(float gain) {
    char text[32];
    // A gain of 8 prints as "+18.1dB".
    std::snprintf(text, sizeof text, "%+.1fdB", 20.0 * std::log10(double(gain)));
    return text;
}

float fromBits(uint32_t bits) {
    float f;
    // This copies the bit pattern unchanged, so NaN payloads and signed zeros survive.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Samples a host may pass by mistake or a broken source may produce.
float specialSample(Rng& rng) {
    static const uint32_t bits[] = {
        0x7F800000u,  // +inf
        0xFF800000u,  // -inf
        0x7FC00000u,  // NaN
        0xFFC00000u,  // -NaN
        0x7FC12345u,  // NaN with a payload
        0xFFC54321u,  // -NaN with a payload
        0x00000001u,  // the smallest denormal
        0x80000000u,  // -0
    };
    // Each call uses one draw and picks one of the 8 patterns by modulo.
    return fromBits(bits[rng.next() % (sizeof bits / sizeof bits[0])]);
}

}  // namespace

StressSignal makeStressSignal(int frames, double sampleRate, uint32_t seed) {
    StressSignal out;
    StereoSignal& s = out.signal;
    s.name = "stress";
    s.left.assign(frames, 0.0f);
    s.right.assign(frames, 0.0f);
    Rng rng(seed);
    // Levels are dealt from shuffled decks: every level before any repeats.
    std::vector<int> deck;
    StressSegment seg;
    // Each call takes one level, which is also appended to the current segment's levels; a fresh
    // deck of 1..65 is dealt whenever the old one runs out, hence the - 1 to reach index 0..64.
    auto level = [&rng, &deck, &seg] {
        if (deck.empty()) deck = shuffledOneTo(kLevels, rng);
        const float g = levelGain(deck.back() - 1);
        deck.pop_back();
        seg.levels.push_back(g);
        return g;
    };
    for (int start = 0; start < frames;) {
        // A segment is 512 to 8192 frames long, and the last one is cut short to end exactly at
        // frames.
        const int n = std::min(frames - start, 512 + static_cast<int>(rng.next() % 7681));
        float* l = s.left.data() + start;
        float* r = s.right.data() + start;
        // seg is reset here because level() captures it by reference, so levels land in this
        // segment.
        seg = StressSegment{start, n, "", {}};
        // The weights out of 100 are noise 30, sine 18, ramp 10, bursts 10, specials 8, then
        // signed zeros, denormals, dc and impulses at 5 each, and silence at 4.
        const uint32_t kind = rng.next() % 100;
        if (kind < 30) {
            const float g = level();
            seg.what = "noise " + levelText(g);
            for (int i = 0; i < n; ++i) {
                l[i] = g * rng.bipolar();
                r[i] = g * rng.bipolar();
            }
        } else if (kind < 48) {
            // Right channel in quadrature; the phase in turns as in the sweep.
            const float g = level();
            // f lies in [20, 16020) Hz.
            const double f = 20.0 + 16000.0 * rng.unit();
            char text[32];
            std::snprintf(text, sizeof text, " %.0fHz", f);
            seg.what = "sine " + levelText(g) + text;
            double phase = 0.0;
            for (int i = 0; i < n; ++i) {
                l[i] = static_cast<float>(g * sineOfTurns(phase));
                r[i] = static_cast<float>(g * sineOfTurns(phase + 0.25));
                phase += f / sampleRate;
                phase -= std::floor(phase);
            }
        } else if (kind < 58) {
            // Noise whose peak moves linearly from one level to another.
            const float a = level(), b = level();
            seg.what = "ramp " + levelText(a) + ".." + levelText(b);
            for (int i = 0; i < n; ++i) {
                // The gain starts at a and approaches b without reaching it on the last frame.
                const float g = a + (b - a) * (static_cast<float>(i) / static_cast<float>(n));
                l[i] = g * rng.bipolar();
                r[i] = g * rng.bipolar();
            }
        } else if (kind < 68) {
            // Noise switching between two levels: attacks and releases.
            const float a = level(), b = level();
            const int period = 64 + static_cast<int>(rng.next() % 4033);
            seg.what = "bursts " + levelText(a) + "/" + levelText(b);
            for (int i = 0; i < n; ++i) {
                // With period 100, frames 0 to 99 use a, frames 100 to 199 use b, and so on.
                const float g = (i / period) % 2 ? b : a;
                l[i] = g * rng.bipolar();
                r[i] = g * rng.bipolar();
            }
        } else if (kind < 76) {
            // About one frame in 256 starts a special sample or, one time in
            // four, a run of up to 600 frames of it (longer than a block).
            const float g = level();
            seg.what = "specials " + levelText(g);
            for (int i = 0; i < n; ++i) {
                l[i] = g * rng.bipolar();
                r[i] = g * rng.bipolar();
            }
            for (int i = 0; i < n; ++i) {
                // A frame starts a special only when the draw's low 8 bits are zero.
                if ((rng.next() & 255) != 0) continue;
                const float v = specialSample(rng);
                const uint32_t channels = rng.next() % 3;  // left, right, both
                // Runs are clipped at the segment end, and later frames can start new specials
                // inside a run and overwrite it.
                const int run = rng.next() % 4 == 0 ? 1 + static_cast<int>(rng.next() % 600) : 1;
                for (int j = i; j < std::min(n, i + run); ++j) {
                    if (channels != 1) l[j] = v;
                    if (channels != 0) r[j] = v;
                }
            }
        } else if (kind < 81) {
            seg.what = "signed zeros";
            for (int i = 0; i < n; ++i) {
                // Only the sign bit survives, so each sample is +0 or -0.
                l[i] = fromBits(rng.next() & 0x80000000u);
                r[i] = fromBits(rng.next() & 0x80000000u);
            }
        } else if (kind < 86) {
            // Random sign and mantissa, exponent field 0.
            seg.what = "denormals";
            for (int i = 0; i < n; ++i) {
                // With the exponent field cleared, each sample is a denormal, or a signed zero
                // when the mantissa is also zero.
                l[i] = fromBits(rng.next() & 0x807FFFFFu);
                r[i] = fromBits(rng.next() & 0x807FFFFFu);
            }
        } else if (kind < 90) {
            seg.what = "silence";  // already +0
        } else if (kind < 95) {
            const float g = level();
            // The sign is drawn separately for each channel.
            const float gl = rng.next() & 1 ? g : -g, gr = rng.next() & 1 ? g : -g;
            seg.what = "dc " + levelText(g);
            for (int i = 0; i < n; ++i) {
                l[i] = gl;
                r[i] = gr;
            }
        } else {
            const float g = level();
            seg.what = "impulses " + levelText(g);
            // The first impulse falls at frame 0..255, and later ones follow at gaps of 256 to
            // 4096 frames.
            for (int i = static_cast<int>(rng.next() % 256); i < n; i += 256 + static_cast<int>(rng.next() % 3841)) {
                l[i] = rng.next() & 1 ? g : -g;
                r[i] = rng.next() & 1 ? g : -g;
            }
        }
        // The segment is pushed only after its levels and description are complete.
        out.segments.push_back(seg);
        start += n;
    }
    return out;
}

std::vector<int> shuffledOneTo(int n, Rng& rng) {
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i + 1;
    // Fisher-Yates: position i swaps with a draw from 0..i.
    for (int i = n - 1; i > 0; --i) std::swap(order[i], order[rng.next() % static_cast<uint32_t>(i + 1)]);
    return order;
}

// rfind starting at position 0 acts as a prefix test.
bool readsKeyBus(const std::string& name) { return name.rfind("Mod Source", 0) == 0 || name.rfind("Key In", 0) == 0; }

std::vector<ParamSet> standardParamSets() {
    // Fixed seeds make the random sets repeat between runs.
    return {{ParamSet::Default, 0, "default"},
            {ParamSet::Minimum, 0, "min"},
            {ParamSet::Maximum, 0, "max"},
            {ParamSet::Random, 0x5EED0001u, "random1"},
            {ParamSet::Random, 0x5EED0002u, "random2"}};
}

void applyParamSet(qvtest::Instance& instance, const ParamSet& set) {
    const int32_t count = instance.effect()->numParams;
    Rng rng(set.seed);
    for (int32_t i = 0; i < count; ++i) {
        const std::string name = instance.parameterName(i);
        const bool keyBus = readsKeyBus(name);
        float value;
        switch (set.kind) {
            // Default only reads the current value, and writes it back only for key-bus
            // parameters.
            case ParamSet::Default: value = instance.getParameter(i); break;
            case ParamSet::Minimum: value = 0.0f; break;
            case ParamSet::Maximum: value = 1.0f; break;
            // Random draws one value per parameter in index order, so the seed and the parameter
            // count fix every value.
            default: value = rng.unit(); break;
        }
        if (keyBus) value = 0.0f;
        if (set.kind != ParamSet::Default || keyBus) instance.setParameter(i, value);
    }
}

}  // namespace qvtools
