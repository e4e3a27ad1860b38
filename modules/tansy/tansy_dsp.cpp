#include "tansy/tansy_dsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "dsp/decibels.h"
#include "dsp/hygiene.h"
#include "dsp/maths.h"
#include "dsp/mix.h"

namespace qv {

namespace {

// 20 ms at 838 MHz: beyond it a rate is not audio, and its lines would not fit.
constexpr double kLongestLine = 16777216.0;


// A settled smoother's step would hand back its value unchanged; skipping it
// saves the fused multiply-add, which is a library call on the x86-64
// development build.
inline float advance(dsp::ParamSmoother& s) { return s.current == s.target ? s.current : s.step(); }

// The read position of a delay in milliseconds: n whole samples back and
// the fraction q towards n + 1, held to the longest delay the lines hold with
// room for the interpolation's second sample (20 ms in single precision can
// land a hair above ceil(0.02 fs)). The delay is finite: the smoother glides
// between plain values.
struct Tap {
    uint32_t n;
    float q;
};

inline Tap tapFor(float delayMs, float fs, float longest) {
    const float wanted = delayMs * 0.001f * fs;
    const float d = wanted < longest ? wanted : longest;
    const uint32_t n = static_cast<uint32_t>(d);
    return {n, d - static_cast<float>(n)};
}

// (w - n) mod length for n < length, without an unsigned wrap-around.
inline uint32_t behind(uint32_t w, uint32_t n, uint32_t length) { return w >= n ? w - n : w + length - n; }

// The all-pass section a = c y + s, s := y - c a.
inline float allPassStep(float y, float c, float& s) {
    const float a = c * y + s;
    s = y - c * a;
    return a;
}

// One output sample from the dry input x, the line's read y and the
// all-pass output a.
inline float outputOf(float x, float y, float a, float allPass, float p, float m, float G) {
    const float wet = p * (y + allPass * (a - y));
    return G * dsp::dry_wet(x, wet, m);
}

// Only samples a real signal can carry enter the lines (up to 20 ms later
// they would reach the interpolation and the all-pass): count samples of x
// from position w on, around the end of the line.
void writeLine(float* line, uint32_t length, uint32_t w, const float* x, int count) {
    for (int i = 0; i < count;) {
        const int run = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(count - i), length - w));
        for (int k = 0; k < run; ++k) line[w + k] = dsp::storable_sample(x[i + k]);
        i += run;
        w += static_cast<uint32_t>(run);
        if (w == length) w = 0;
    }
}

// count interpolated reads, the first between positions i0 and i0 - 1 (mod
// length), each next one a position later: the runs where neither position
// wraps are plain vector loops.
void readLine(const float* line, uint32_t length, uint32_t i0, float q, float* y, int count) {
    const float keep = 1.0f - q;
    for (int i = 0; i < count;) {
        if (i0 == 0) {
            y[i++] = line[0] * keep + q * line[length - 1];
            i0 = 1;
            continue;
        }
        const int run = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(count - i), length - i0));
        const float* at = line + i0;
        for (int k = 0; k < run; ++k) y[i + k] = at[k] * keep + q * at[k - 1];
        i += run;
        i0 += static_cast<uint32_t>(run);
        if (i0 == length) i0 = 0;
    }
}

}  // namespace

float tansy_allpass_coefficient(float f, float fs) {
    const float t = dsp::tan(3.1415927f * std::fmin(0.45f * fs, f) / fs);
    return (t - 1.0f) / (t + 1.0f);
}

std::array<float, TansyDsp::kSmoothedCount> TansyDsp::smootherTargets(const Values& v) {
    const float fs = static_cast<float>(sampleRate);
    // The power and the tangent only when Output, Phase Freq or the rate moved.
    if (!(v[kPhaseFreq] == coefficientFor[0] && fs == coefficientFor[1])) {
        coefficientFor[0] = v[kPhaseFreq];
        coefficientFor[1] = fs;
        coefficient = tansy_allpass_coefficient(v[kPhaseFreq], fs);
    }
    return {v[kDelay], v[kAllPass], v[kInvert], v[kMix], v[kBypass], outputGain(v[kOutput]), coefficient};
}

void TansyDsp::prepare(double rate) {
    sampleRate = rate;
    const double longest = std::ceil(0.02 * rate);
    // Blocks use the rate in single precision with flush-to-zero on, where a
    // rate that is not a normal float reads as 0 and 0 / 0 in the all-pass
    // coefficient makes every output NaN. Cast only once it fits a float.
    if (!(rate > 0.0) || !(longest <= kLongestLine) ||  // also false for NaN and infinity
        static_cast<float>(rate) < std::numeric_limits<float>::min()) {
        lines.release();
        return;
    }
    try {
        lines.assign(static_cast<std::size_t>(longest) + 2);
    } catch (const std::bad_alloc&) {
        lines.release();
    }
}

void TansyDsp::reset(const Values& values) {
    if (lineLength() == 0) return;
    lines.clear();
    write = 0;
    sL = sR = 0.0f;
    dsp::init_smoothers(smoothed, smootherTargets(values), sampleRate);
}

bool TansyDsp::begin(const Values& values) {
    if (lineLength() == 0) return false;  // unprepared: the outputs stay as the host's driver left them
    dsp::set_smoother_targets(smoothed, smootherTargets(values));
    return true;
}

void TansyDsp::process(const Values& values, const dsp::StereoChannels& io, int frames) {
    if (!begin(values) || frames <= 0) return;
    // Settled, or stalled short of the target by the smoother's rounding:
    // either way every value stays as it is for the whole block.
    bool holding = true;
    for (const dsp::ParamSmoother& s : smoothed) holding = holding && s.holds();
    if (holding) {
        processSettled(io, frames);
    } else {
        processFrames(io, frames);
    }
}

void TansyDsp::processFrameByFrame(const Values& values, const dsp::StereoChannels& io, int frames) {
    if (!begin(values) || frames <= 0) return;
    processFrames(io, frames);
}

void TansyDsp::processFrames(const dsp::StereoChannels& io, int frames) {
    const uint32_t length = lineLength();
    const float fs = static_cast<float>(sampleRate);
    std::array<dsp::ParamSmoother, kSmoothedCount> s = smoothed;
    float* lineL = lines.left.data();
    float* lineR = lines.right.data();
    uint32_t w = write;
    float stateL = sL, stateR = sR;
    const float longest = static_cast<float>(length - 2);
    for (int i = 0; i < frames; ++i) {
        const float delayMs = advance(s[kSmDelay]);
        const float allPass = advance(s[kSmAllPass]);
        const float invert = advance(s[kSmInvert]);
        const float mix = advance(s[kSmMix]);
        const float bypass = advance(s[kSmBypass]);
        const float c = advance(s[kSmCoefficient]);
        const float xL = io.in[0] ? io.in[0][i] : 0.0f;
        const float xR = io.in[1] ? io.in[1][i] : 0.0f;
        const float G = advance(s[kSmGain]);

        lineL[w] = dsp::storable_sample(xL);
        lineR[w] = dsp::storable_sample(xR);
        // n <= length - 2, so both positions stay inside the line:
        // i0 = (w - n) mod length, i1 = (i0 - 1) mod length.
        const Tap t = tapFor(delayMs, fs, longest);
        const uint32_t i0 = behind(w, t.n, length);
        const uint32_t i1 = i0 == 0 ? length - 1 : i0 - 1;

        const float m = mix * 0.01f * (1.0f - bypass);
        const float p = 1.0f - 2.0f * invert;

        const float yL = lineL[i0] * (1.0f - t.q) + t.q * lineL[i1];
        const float aL = allPassStep(yL, c, stateL);
        if (io.out[0]) io.out[0][i] = outputOf(xL, yL, aL, allPass, p, m, G);

        const float yR = lineR[i0] * (1.0f - t.q) + t.q * lineR[i1];
        const float aR = allPassStep(yR, c, stateR);
        if (io.out[1]) io.out[1][i] = outputOf(xR, yR, aR, allPass, p, m, G);

        w = w + 1 == length ? 0 : w + 1;
    }
    smoothed = s;
    write = w;
    keepStates(stateL, stateR);
}

// Every value holding, so constant over the block: chunk by chunk, the
// inputs go into the lines and the interpolated reads come out in vector
// loops, then the all-pass recursion runs alone (it has to: its states are
// heard once All Pass is on again), then the outputs, again a vector loop.
void TansyDsp::processSettled(const dsp::StereoChannels& io, int frames) {
    const uint32_t length = lineLength();
    const Tap t = tapFor(smoothed[kSmDelay].current, static_cast<float>(sampleRate), static_cast<float>(length - 2));
    const float allPass = smoothed[kSmAllPass].current;
    const float p = 1.0f - 2.0f * smoothed[kSmInvert].current;
    const float m = smoothed[kSmMix].current * 0.01f * (1.0f - smoothed[kSmBypass].current);
    const float c = smoothed[kSmCoefficient].current;
    const float G = smoothed[kSmGain].current;
    // A chunk writes all its inputs before it reads: the oldest sample it
    // reads, n + 1 frames back, must not be one a later frame of the chunk
    // has overwritten already.
    const int most = static_cast<int>(std::min<uint32_t>(kChunk, length - t.n - 1));
    float* line[2] = {lines.left.data(), lines.right.data()};
    float x[2][kChunk], y[2][kChunk], a[2][kChunk];
    uint32_t w = write;
    float stateL = sL, stateR = sR;
    for (int start = 0; start < frames; start += most) {
        const int n = std::min(frames - start, most);
        // Both inputs are copied before any output is written (in place).
        for (int ch = 0; ch < 2; ++ch) {
            if (io.in[ch]) {
                std::memcpy(x[ch], io.in[ch] + start, sizeof(float) * static_cast<size_t>(n));
            } else {
                std::memset(x[ch], 0, sizeof(float) * static_cast<size_t>(n));
            }
            writeLine(line[ch], length, w, x[ch], n);
            readLine(line[ch], length, behind(w, t.n, length), t.q, y[ch], n);
        }
        for (int i = 0; i < n; ++i) {
            a[0][i] = allPassStep(y[0][i], c, stateL);
            a[1][i] = allPassStep(y[1][i], c, stateR);
        }
        for (int ch = 0; ch < 2; ++ch) {
            float* out = io.out[ch] ? io.out[ch] + start : nullptr;
            if (!out) continue;
            if (m == 0.0f) {
                for (int i = 0; i < n; ++i) out[i] = G * x[ch][i];  // dry_wet gives x itself at mix 0
            } else {
                for (int i = 0; i < n; ++i) out[i] = outputOf(x[ch][i], y[ch][i], a[ch][i], allPass, p, m, G);
            }
        }
        w += static_cast<uint32_t>(n);
        if (w >= length) w -= length;
    }
    write = w;
    keepStates(stateL, stateR);
}

void TansyDsp::keepStates(float stateL, float stateR) {
    // The lines hold only plausible samples, so the all-pass states stay
    // finite; one left huge by a Phase Freq near 20 Hz (c close to -1, a gain
    // of about 1 / (1 + c) on the state) or decayed to a tail is cleared.
    sL = dsp::kept_state(stateL);
    sR = dsp::kept_state(stateR);
}

}  // namespace qv
