// The talk-box engine's per-sample step, oscillators, harmony voices and
// lifecycle. Per-sample maths from dsp/maths.h, designs from design_maths.h,
// so every target gives the same bits.
#include "maple_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "dsp/decibels.h"
#include "dsp/design_maths.h"
#include "dsp/hygiene.h"
#include "dsp/maths.h"

namespace qv {

namespace {

constexpr float kTwoPi = 6.2831853071795865f;
constexpr double kTwoPiD = 6.283185307179586476925;
constexpr std::int32_t kOnsetLimit = 1 << 30;

float frac(float v) { return v - std::floor(v); }

// Band-limiting correction of a saw's jump at t = 0 spread over one step.
float polyBlep(float t, float step) {
    if (t < step) {
        const float u = t / step;
        return 2.0f * u - u * u - 1.0f;
    }
    if (t > 1.0f - step) {
        const float u = (t - 1.0f) / step;
        return u * u + 2.0f * u + 1.0f;
    }
    return 0.0f;
}

float saw(float t, float step) { return 2.0f * t - 1.0f - polyBlep(t, step); }

// The smallest note above n in the scale; n + 1 for an empty mask.
int stepUp(int n, int key, std::uint32_t mask) {
    for (int m = n + 1; m <= n + 12; ++m) {
        if (maple_in_scale(m, key, mask)) return m;
    }
    return n + 1;
}

int stepsUp(int n, int steps, int key, std::uint32_t mask) {
    for (int s = 0; s < steps; ++s) n = stepUp(n, key, mask);
    return n;
}

// The lattices of both channels: 1/A(z) from the reflection coefficients,
// g[m - 1] still holding the previous sample's value when stage m reads it.
// Each stage waits on the one before; the two channels share the
// coefficients, so they run as the two lanes of one vector (element-wise
// IEEE arithmetic: the bits of one channel at a time), their states
// interleaved left, right.
typedef float Pair __attribute__((vector_size(8)));

Pair loadPair(const float* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void storePair(float* p, Pair v) { std::memcpy(p, &v, sizeof v); }

void lattices(const float* k, float* g, float& yL, float& yR) {
    const Pair y = {yL, yR};
    Pair f = y - k[kMapleOrder - 1] * loadPair(g + 2 * (kMapleOrder - 1));  // the last stage keeps no state of its own
    for (int m = kMapleOrder - 1; m >= 1; --m) {
        const Pair before = loadPair(g + 2 * (m - 1));
        f -= k[m - 1] * before;
        storePair(g + 2 * m, before + k[m - 1] * f);
    }
    storePair(g, f);
    yL = f[0];
    yR = f[1];
}

}  // namespace

std::uint32_t maple_scale_mask(int scale) {
    switch (scale) {
        case 1: return 0xAB5;  // Major
        case 2: return 0x5AD;  // Minor
        case 3: return 0x4A9;  // Min Pent
        case 4: return 0x6AD;  // Dorian
        default: return 0xFFF;
    }
}

bool maple_in_scale(int note, int key, std::uint32_t mask) {
    const int pc = ((note - key) % 12 + 12) % 12;
    return ((mask >> pc) & 1u) != 0;
}

bool maple_prepare(MapleEngine& e, double rate) {
    const float fs = static_cast<float>(rate);
    // Every rate-dependent value divides by fs; 0, a subnormal (which reads as
    // 0 under flush-to-zero), an overflow to infinity and NaN are refused.
    if (!std::isfinite(rate) || !std::isnormal(fs) || !(fs > 0.0f)) return false;
    e.fs = fs;
    e.fs4 = fs * 0.25f;
    const double fsd = fs;
    e.decimCoeff = static_cast<float>(1.0 - dsp::design::exp(-kTwoPiD * 1200.0 / fsd));
    e.gainCoeff = static_cast<float>(1.0 - dsp::design::exp(-1.0 / (0.004 * fsd)));
    double energy = 0.0;
    for (int n = 0; n < kMapleRing; ++n) {
        e.window[n] = static_cast<float>(0.5 - 0.5 * dsp::design::cos(kTwoPiD * (n + 0.5) / kMapleRing));
        energy += static_cast<double>(e.window[n]) * e.window[n];
    }
    e.windowEnergy = static_cast<float>(energy);
    // Gaussian lag window of 40 Hz at the full rate, once per rate rather
    // than 20 exponentials per analysis.
    for (int j = 1; j <= kMapleOrder; ++j) {
        const double t = kTwoPiD * 40.0 * j / fsd;
        e.lagWindow[j - 1] = static_cast<float>(dsp::design::exp(-0.5 * t * t));
    }
    // The pitch detector's lags: 65 Hz to 1 kHz at the decimated rate.
    e.yinMaxLag = static_cast<int>(std::min(e.fs4 / 65.0f, static_cast<float>(kMapleMaxLag)));
    e.yinMinLag = static_cast<int>(std::min(e.fs4 / 1000.0f, static_cast<float>(kMapleMaxLag)));
    maple_reset(e);
    return true;
}

void maple_reset(MapleEngine& e) {
    std::fill(std::begin(e.pre), std::end(e.pre), 0.0f);
    std::fill(std::begin(e.dec), std::end(e.dec), 0.0f);
    e.preWrite = 0;
    e.decWrite = 0;
    e.s1 = e.s2 = 0.0f;
    e.decimPhase = 0;
    e.hop = 0;
    e.xPrev = 0.0f;
    std::fill(std::begin(e.k), std::end(e.k), 0.0f);
    std::fill(std::begin(e.dk), std::end(e.dk), 0.0f);
    std::fill(std::begin(e.g), std::end(e.g), 0.0f);
    e.gainTarget = 0.0f;
    e.gain = 0.0f;
    e.lastNote = -1.0f;
    e.glideNote = kMapleStartNote;
    e.unvoiced = 1.0f;
    e.unvoicedSmooth = 1.0f;
    e.vibratoPhase = 0.0f;
    e.onset = 0;
    e.aheadPreWrite = e.aheadDecWrite = -1;  // the first analysis sums its frame alone
    e.aheadDue = std::numeric_limits<int>::max();
}

MapleBlockValues maple_block_values(const MapleEngine& e, const MapleSettings& s) {
    MapleBlockValues v;
    v.glideCoeff = 1.0f - dsp::exp(-1.0f / (e.fs * std::max(s.glide, 1.0f) * 0.001f));
    v.levelGain = dsp::dbToGain(s.level);
    v.gateThreshold = dsp::dbToGain(s.gate);
    v.mask = maple_scale_mask(s.scale);
    return v;
}

MapleVoices maple_harmony_voices(int harmony, int note, int key, std::uint32_t mask) {
    MapleVoices v;
    v.notes[0] = note;
    // Per sample: the scale steps only for the harmonies that use them.
    const bool chromatic = mask == 0xFFF;
    const auto third = [&] { return chromatic ? note + 4 : stepsUp(note, 2, key, mask); };
    const auto fifth = [&] { return chromatic ? note + 7 : stepsUp(note, 4, key, mask); };
    switch (harmony) {
        case 1: v.count = 2, v.notes[1] = third(), v.pans[1] = 0.35f; break;
        case 2: v.count = 2, v.notes[1] = fifth(), v.pans[1] = 0.35f; break;
        case 3: v.count = 2, v.notes[1] = note - 12, v.pans[1] = 0.0f; break;
        case 4:
            v.count = 3, v.notes[1] = third(), v.pans[1] = -0.6f;
            v.notes[2] = fifth(), v.pans[2] = 0.6f;
            break;
        case 5:
            v.count = 3, v.notes[1] = note + 7, v.pans[1] = 0.4f;
            v.notes[2] = note - 12, v.pans[2] = -0.4f;
            break;
        default: break;
    }
    return v;
}

float maple_oscillator(MapleOscillator& o, int synth, float f, float fs) {
    const float dt = f / fs;
    const float p = o.phase;
    float s;
    switch (synth) {
        case 1: s = saw(p, dt) - saw(frac(p + 0.5f), dt); break;
        case 2:
            s = 0.6f * (saw(p, dt) + saw(o.phase2, 1.0069f * dt) + saw(o.phase3, 0.9931f * dt));
            o.phase2 = frac(o.phase2 + 1.0069f * dt);
            o.phase3 = frac(o.phase3 + 0.9931f * dt);
            break;
        case 3: s = saw(p, dt) - saw(frac(p + 0.25f), dt) - 0.5f; break;
        case 4:
            s = 1.3f * dsp::sin(kTwoPi * p + 2.5f * dsp::sin(kTwoPi * o.modPhase));
            o.modPhase = frac(o.modPhase + 2.0f * dt);
            break;
        default: s = saw(p, dt); break;
    }
    o.phase = frac(p + dt);
    return s;
}

MapleStereo maple_engine_sample(MapleEngine& e, const MapleSettings& s, const MapleBlockValues& v, float x) {
    // Pre-emphasis ring at the full rate.
    e.pre[e.preWrite] = x - 0.97f * s.bright * e.xPrev;
    e.preWrite = (e.preWrite + 1) & kMapleRingMask;
    e.xPrev = x;

    // Two one-poles at 1200 Hz, then every 4th sample into the decimated ring.
    e.s1 += e.decimCoeff * (x - e.s1);
    e.s2 += e.decimCoeff * (e.s1 - e.s2);
    if (++e.decimPhase >= 4) {
        e.decimPhase = 0;
        e.dec[e.decWrite] = e.s2;
        e.decWrite = (e.decWrite + 1) & kMapleRingMask;
    }

    if (e.hop >= kMapleHop - 1) {
        e.hop = 0;
        maple_analyze_frame(e, s, v);
    } else {
        ++e.hop;
        if (e.hop >= e.aheadDue) maple_work_ahead(e);
    }

    const float target = e.lastNote < 0.0f ? kMapleStartNote : e.lastNote;
    e.glideNote += v.glideCoeff * (target - e.glideNote);

    const MapleVoices voices = maple_harmony_voices(s.harmony, static_cast<int>(target), s.key, v.mask);
    float bend = 12.0f * static_cast<float>(s.octave) + e.glideNote - target;

    if (s.vibrato > 0.001f) {
        if (e.onset < kOnsetLimit) ++e.onset;
        e.vibratoPhase += 5.5f / e.fs;
        e.vibratoPhase -= std::floor(e.vibratoPhase);
        // Silent for 0.15 s after a note change, full depth from 0.45 s.
        const float onset = std::clamp((static_cast<float>(e.onset) - 0.15f * e.fs) / (0.3f * e.fs), 0.0f, 1.0f);
        bend += s.vibrato * 0.6f * onset * dsp::sin(kTwoPi * e.vibratoPhase);
    }

    float sumL = 0.0f, sumR = 0.0f;
    const float fMax = 0.45f * e.fs;
    for (int i = 0; i < voices.count; ++i) {
        const float f =
            std::min(440.0f * dsp::exp2((bend + static_cast<float>(voices.notes[i]) - 69.0f) / 12.0f), fMax);
        const float o = maple_oscillator(e.osc[i], s.synth, f, e.fs);
        sumL += o * (1.0f - voices.pans[i]);
        sumR += o * (1.0f + voices.pans[i]);
    }

    const float norm = 1.7f / std::sqrt(static_cast<float>(voices.count));
    e.unvoicedSmooth += 0.01f * (e.unvoiced - e.unvoicedSmooth);
    e.noise = e.noise * 1664525u + 1013904223u;
    const float n = static_cast<float>(static_cast<std::int32_t>(e.noise)) * 0x1p-31f;
    e.gain += e.gainCoeff * (e.gainTarget - e.gain);
    const float au = s.air * e.unvoicedSmooth;
    const float tone = norm * (1.0f - 0.7f * au);
    const float hiss = 1.7f * au * n;
    const float excL = e.gain * (sumL * tone + hiss);
    const float excR = e.gain * (sumR * tone + hiss);

    for (int m = 0; m < kMapleOrder; ++m) e.k[m] += e.dk[m];
    float yL = excL, yR = excR;
    lattices(e.k, e.g, yL, yR);

    if (s.heat > 0.001f) {
        const float w = 1.0f + 8.0f * s.heat;
        const float makeUp = 1.0f + 1.5f * s.heat;
        yL = makeUp * dsp::tanh(w * yL) / w;
        yR = makeUp * dsp::tanh(w * yR) / w;
    }
    return {v.levelGain * (x + s.mix * (yL - x)), v.levelGain * (x + s.mix * (yR - x))};
}

float maple_soft_limit(float v) {
    if (v > 1.0f) return 1.0f + dsp::tanh(v - 1.0f);
    if (v < -1.0f) return -1.0f - dsp::tanh(-1.0f - v);
    // A NaN can only come from an overflow inside the filter on an absurd
    // input; it leaves as silence rather than poisoning the host.
    return v == v ? v : 0.0f;
}

void maple_process_block(MapleEngine& e, const MapleSettings& s, const dsp::StereoChannels& ch, int frames) {
    const MapleBlockValues v = maple_block_values(e, s);
    const float* in0 = ch.in[0] ? ch.in[0] : ch.in[1];
    const float* in1 = ch.in[1] ? ch.in[1] : ch.in[0];
    float* out0 = ch.out[0];
    float* out1 = ch.out[1] ? ch.out[1] : out0;  // one output channel takes the right sample
    const bool shared = out0 != nullptr && out0 == out1;
    for (int i = 0; i < frames; ++i) {
        const float a = in0 ? in0[i] : 0.0f;
        const float b = in1 ? in1[i] : 0.0f;
        // A non-finite (or absurdly large) sample enters as 0: kept, it would
        // poison the decimator, the rings and the lattice for good.
        const float x = dsp::storable_sample((a + b) * 0.5f);
        const MapleStereo y = maple_engine_sample(e, s, v, x);
        if (shared) {
            out0[i] = maple_soft_limit(y.right);
            continue;
        }
        if (out0) out0[i] = maple_soft_limit(y.left);
        if (out1) out1[i] = maple_soft_limit(y.right);
    }

    // End of block: states a fault made non-finite or absurd are cleared,
    // decayed ones flushed so a silent tail never turns subnormal.
    e.s1 = dsp::kept_state(e.s1);
    e.s2 = dsp::kept_state(e.s2);
    dsp::keep_states(e.g, 2 * kMapleOrder);
    for (int m = 0; m < kMapleOrder; ++m) {
        e.k[m] = dsp::kept_finite(e.k[m]);
        e.dk[m] = dsp::kept_finite(e.dk[m]);
    }
    e.gain = dsp::kept_above(e.gain, dsp::kFilterStateFloor);
    e.gainTarget = dsp::kept_above(e.gainTarget, 0.0f);
    e.glideNote = dsp::kept_finite(e.glideNote);
}

}  // namespace qv
