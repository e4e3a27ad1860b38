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

using dsp::maths_detail::less;
using dsp::maths_detail::pick;

float frac(float v) { return v - std::floor(v); }

// frac(v) for v in [0, 2), the only values the shapes wrap (a phase in
// [0, 1) plus a half or a quarter): the same bits, and vectorisable.
float wrapOnce(float v) { return v - pick(less(v, 1.0f), 0.0f, 1.0f); }

// Band-limiting correction of a saw's jump at t = 0 spread over one step:
// 2u - u^2 - 1 with u = t/step when t < step, u^2 + 2u + 1 with u =
// (t - 1)/step when t > 1 - step, else 0. Without branches, one division
// for whichever u applies, so that a pass over a block vectorises.
float polyBlep(float t, float step) {
    const bool rising = less(t, step);
    const float u = pick(rising, t, t - 1.0f) / step;
    const float after = 2.0f * u - u * u - 1.0f;
    const float before = u * u + 2.0f * u + 1.0f;
    return pick(rising, after, pick(less(1.0f - step, t), before, 0.0f));
}

float saw(float t, float step) { return 2.0f * t - 1.0f - polyBlep(t, step); }

// One oscillator's phases at a sample, before their update.
struct OscPhases {
    float p, p2, p3, pm;
};

// The sample of each shape (synth 0 to 4; any other plays Saw) at phases
// ph and step dt = f/fs.
template <int Synth>
float shape(const OscPhases& ph, float dt) {
    if constexpr (Synth == 1) return saw(ph.p, dt) - saw(wrapOnce(ph.p + 0.5f), dt);
    if constexpr (Synth == 2) return 0.6f * (saw(ph.p, dt) + saw(ph.p2, 1.0069f * dt) + saw(ph.p3, 0.9931f * dt));
    if constexpr (Synth == 3) return saw(ph.p, dt) - saw(wrapOnce(ph.p + 0.25f), dt) - 0.5f;
    if constexpr (Synth == 4) return 1.3f * dsp::sin(kTwoPi * ph.p + 2.5f * dsp::sin(kTwoPi * ph.pm));
    return saw(ph.p, dt);
}

int shapeIndex(int synth) { return synth >= 1 && synth <= 4 ? synth : 0; }

// The phases of `synth` moved on by one sample of step dt: the main phase
// always, the detuned pair for Stack, the modulator for FM Reed. Wrap is
// frac, or wrapOnce where the phases stay in [0, 1) and dt < 0.46 (the
// engine's voices), so that every sum stays below 2.
template <float (*Wrap)(float)>
OscPhases advance(MapleOscillator& o, int synth, float dt) {
    const OscPhases before{o.phase, o.phase2, o.phase3, o.modPhase};
    if (synth == 2) {
        o.phase2 = Wrap(o.phase2 + 1.0069f * dt);
        o.phase3 = Wrap(o.phase3 + 0.9931f * dt);
    } else if (synth == 4) {
        o.modPhase = Wrap(o.modPhase + 2.0f * dt);
    }
    o.phase = Wrap(o.phase + dt);
    return before;
}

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

// The coefficients come in pairs too, k[2m] = k[2m + 1] = k_(m+1).
void lattices(const float* k, float* g, float& yL, float& yR) {
    const Pair y = {yL, yR};
    // The last stage keeps no state of its own.
    Pair f = y - loadPair(k + 2 * (kMapleOrder - 1)) * loadPair(g + 2 * (kMapleOrder - 1));
#pragma GCC unroll 19
    for (int m = kMapleOrder - 1; m >= 1; --m) {
        const Pair km = loadPair(k + 2 * (m - 1));
        const Pair before = loadPair(g + 2 * (m - 1));
        f -= km * before;
        storePair(g + 2 * m, before + km * f);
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
    const OscPhases ph = advance<frac>(o, synth, dt);
    switch (shapeIndex(synth)) {
        case 1: return shape<1>(ph, dt);
        case 2: return shape<2>(ph, dt);
        case 3: return shape<3>(ph, dt);
        case 4: return shape<4>(ph, dt);
        default: return shape<0>(ph, dt);
    }
}

namespace {

// Steps 1 and 2 for n samples: the rings (the hop and the analysis are the
// caller's). The states live in locals over the samples.
void pushRings(MapleEngine& e, const MapleSettings& s, const float* x, int n) {
    const float emphasis = 0.97f * s.bright;
    const float c = e.decimCoeff;
    int preWrite = e.preWrite, decWrite = e.decWrite, decimPhase = e.decimPhase;
    float xPrev = e.xPrev, s1 = e.s1, s2 = e.s2;
    for (int i = 0; i < n; ++i) {
        // Pre-emphasis ring at the full rate.
        e.pre[preWrite] = x[i] - emphasis * xPrev;
        preWrite = (preWrite + 1) & kMapleRingMask;
        xPrev = x[i];

        // Two one-poles at 1200 Hz, then every 4th sample into the decimated ring.
        s1 += c * (x[i] - s1);
        s2 += c * (s1 - s2);
        if (++decimPhase >= 4) {
            decimPhase = 0;
            e.dec[decWrite] = s2;
            decWrite = (decWrite + 1) & kMapleRingMask;
        }
    }
    e.preWrite = preWrite, e.decWrite = decWrite, e.decimPhase = decimPhase;
    e.xPrev = xPrev, e.s1 = s1, e.s2 = s2;
}

// One voice's oscillator over a run: its phases, one sample at a time (each
// waits on the one before), then its shape over the run in one pass, panned
// into the sums.
template <int Synth>
void voiceRun(MapleOscillator& o, const float* dt, float pan, float* sumL, float* sumR, int n) {
    OscPhases ph[kMapleRun];
    for (int i = 0; i < n; ++i) ph[i] = advance<wrapOnce>(o, Synth, dt[i]);
    for (int i = 0; i < n; ++i) {
        const float v = shape<Synth>(ph[i], dt[i]);
        sumL[i] += v * (1.0f - pan);
        sumR[i] += v * (1.0f + pan);
    }
}

// Steps 4 to 12 for n samples (at most kMapleRun) over which no analysis
// runs, so that the note, the voices, the gain target and the coefficient
// increments hold: the recursions (glide, vibrato, phases, smoothers, noise,
// lattice) one sample at a time, each sample's maths of them in passes over
// the run, the same expressions in the same order.
void synthRun(MapleEngine& e, const MapleSettings& s, const MapleBlockValues& v, const float* x, float* left,
              float* right, int n) {
    const float target = e.lastNote < 0.0f ? kMapleStartNote : e.lastNote;
    const MapleVoices voices = maple_harmony_voices(s.harmony, static_cast<int>(target), s.key, v.mask);

    float bend[kMapleRun];
    const float shift = 12.0f * static_cast<float>(s.octave);
    for (int i = 0; i < n; ++i) {
        e.glideNote += v.glideCoeff * (target - e.glideNote);
        bend[i] = shift + e.glideNote - target;
    }

    if (s.vibrato > 0.001f) {
        float phase[kMapleRun], count[kMapleRun];
        for (int i = 0; i < n; ++i) {
            if (e.onset < kOnsetLimit) ++e.onset;
            e.vibratoPhase += 5.5f / e.fs;
            e.vibratoPhase -= std::floor(e.vibratoPhase);
            phase[i] = e.vibratoPhase;
            count[i] = static_cast<float>(e.onset);
        }
        // Silent for 0.15 s after a note change, full depth from 0.45 s.
        for (int i = 0; i < n; ++i) {
            // clamp(ramp, 0, 1) with quiet comparisons, which let the pass vectorise.
            const float ramp = (count[i] - 0.15f * e.fs) / (0.3f * e.fs);
            const float above = pick(less(ramp, 0.0f), 0.0f, ramp);
            const float onset = pick(less(1.0f, above), 1.0f, above);
            bend[i] += s.vibrato * 0.6f * onset * dsp::sin(kTwoPi * phase[i]);
        }
    }

    float sumL[kMapleRun] = {}, sumR[kMapleRun] = {};
    const float fMax = 0.45f * e.fs;
    for (int voice = 0; voice < voices.count; ++voice) {
        float dt[kMapleRun];
        const float note = static_cast<float>(voices.notes[voice]);
        for (int i = 0; i < n; ++i)
            dt[i] = std::min(440.0f * dsp::exp2((bend[i] + note - 69.0f) / 12.0f), fMax) / e.fs;
        MapleOscillator& o = e.osc[voice];
        const float pan = voices.pans[voice];
        switch (shapeIndex(s.synth)) {
            case 1: voiceRun<1>(o, dt, pan, sumL, sumR, n); break;
            case 2: voiceRun<2>(o, dt, pan, sumL, sumR, n); break;
            case 3: voiceRun<3>(o, dt, pan, sumL, sumR, n); break;
            case 4: voiceRun<4>(o, dt, pan, sumL, sumR, n); break;
            default: voiceRun<0>(o, dt, pan, sumL, sumR, n); break;
        }
    }

    float au[kMapleRun], noise[kMapleRun], gain[kMapleRun];
    for (int i = 0; i < n; ++i) {
        e.unvoicedSmooth += 0.01f * (e.unvoiced - e.unvoicedSmooth);
        au[i] = s.air * e.unvoicedSmooth;
        e.noise = e.noise * 1664525u + 1013904223u;
        noise[i] = static_cast<float>(static_cast<std::int32_t>(e.noise)) * 0x1p-31f;
        e.gain += e.gainCoeff * (e.gainTarget - e.gain);
        gain[i] = e.gain;
    }
    const float norm = 1.7f / std::sqrt(static_cast<float>(voices.count));
    float yL[kMapleRun], yR[kMapleRun];
    for (int i = 0; i < n; ++i) {
        const float tone = norm * (1.0f - 0.7f * au[i]);
        const float hiss = 1.7f * au[i] * noise[i];
        yL[i] = gain[i] * (sumL[i] * tone + hiss);
        yR[i] = gain[i] * (sumR[i] * tone + hiss);
    }

    // The coefficients and their increments doubled for the lanes of both
    // channels; each lane's ramp adds what the engine's would.
    float k[2 * kMapleOrder], dk[2 * kMapleOrder];
    for (int m = 0; m < kMapleOrder; ++m) {
        k[2 * m] = k[2 * m + 1] = e.k[m];
        dk[2 * m] = dk[2 * m + 1] = e.dk[m];
    }
    for (int i = 0; i < n; ++i) {
        for (int m = 0; m < 2 * kMapleOrder; ++m) k[m] += dk[m];
        lattices(k, e.g, yL[i], yR[i]);
    }
    for (int m = 0; m < kMapleOrder; ++m) e.k[m] = k[2 * m];

    if (s.heat > 0.001f) {
        const float w = 1.0f + 8.0f * s.heat;
        const float makeUp = 1.0f + 1.5f * s.heat;
        for (int i = 0; i < n; ++i) {
            yL[i] = makeUp * dsp::tanh(w * yL[i]) / w;
            yR[i] = makeUp * dsp::tanh(w * yR[i]) / w;
        }
    }
    for (int i = 0; i < n; ++i) {
        left[i] = v.levelGain * (x[i] + s.mix * (yL[i] - x[i]));
        right[i] = v.levelGain * (x[i] + s.mix * (yR[i] - x[i]));
    }
}

}  // namespace

void maple_engine_run(MapleEngine& e, const MapleSettings& s, const MapleBlockValues& v, const float* x, float* left,
                      float* right, int n) {
    int start = 0;
    while (start < n) {
        // A run starts at the sample that holds the analysis (if due) and
        // ends before the next one: the rings and the hop of its samples, the
        // analysis after that sample's rings, then the synthesiser.
        int i = start;
        if (e.hop >= kMapleHop - 1) {
            pushRings(e, s, x + i++, 1);
            e.hop = 0;
            maple_analyze_frame(e, s, v);
        }
        const int end = std::min(n, i + std::max(kMapleHop - 1 - e.hop, 0));
        pushRings(e, s, x + i, end - i);
        // The slices of work ahead due in these samples read only ring cells
        // written before the last analysis, which these samples never reach.
        const int hop = e.hop + (end - i);
        while (e.aheadDue <= hop) maple_work_ahead(e);
        e.hop = hop;
        synthRun(e, s, v, x + start, left + start, right + start, end - start);
        start = end;
    }
}

MapleStereo maple_engine_sample(MapleEngine& e, const MapleSettings& s, const MapleBlockValues& v, float x) {
    MapleStereo y;
    maple_engine_run(e, s, v, &x, &y.left, &y.right, 1);
    return y;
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
    for (int start = 0; start < frames; start += kMapleRun) {
        const int n = std::min(kMapleRun, frames - start);
        float x[kMapleRun], left[kMapleRun], right[kMapleRun];
        for (int i = 0; i < n; ++i) {
            const float a = in0 ? in0[start + i] : 0.0f;
            const float b = in1 ? in1[start + i] : 0.0f;
            // A non-finite (or absurdly large) sample enters as 0: kept, it
            // would poison the decimator, the rings and the lattice for good.
            x[i] = dsp::storable_sample((a + b) * 0.5f);
        }
        maple_engine_run(e, s, v, x, left, right, n);
        if (shared) {
            for (int i = 0; i < n; ++i) out0[start + i] = maple_soft_limit(right[i]);
            continue;
        }
        if (out0) {
            for (int i = 0; i < n; ++i) out0[start + i] = maple_soft_limit(left[i]);
        }
        if (out1) {
            for (int i = 0; i < n; ++i) out1[start + i] = maple_soft_limit(right[i]);
        }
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
