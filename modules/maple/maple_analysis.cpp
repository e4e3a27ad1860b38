// The talk-box analysis, every 256 samples inside the audio thread: linear
// prediction of the pre-emphasised frame, the level gate, a YIN pitch on the
// decimated signal and the scale snap with hysteresis. Its working memory is
// the engine's, so it allocates nothing and takes no lock.
#include <algorithm>
#include <cmath>

#include "dsp/maths.h"
#include "maple_engine.h"

namespace qv {

namespace {

constexpr float kClampK = 0.995f;     // keeps every lattice stage strictly stable
constexpr float kVoicedConfidence = 0.75f;
constexpr float kHysteresis = 0.65f;  // semitones a pitch must move to be snapped again

// A reflection coefficient within +-0.995; NaN, from a frame an overflow
// spoiled, as 0.
float clampedK(double k) {
    const float f = static_cast<float>(k);
    if (!(f == f)) return 0.0f;
    return std::clamp(f, -kClampK, kClampK);
}

}  // namespace

float maple_snap(float h, int key, std::uint32_t mask) {
    const float v = std::round(h);  // halves away from zero
    const int vi = static_cast<int>(v);
    for (int d = 0; d <= 6; ++d) {
        const int lo = vi - d, hi = vi + d;
        const bool inLo = maple_in_scale(lo, key, mask), inHi = maple_in_scale(hi, key, mask);
        if (inLo && inHi) {
            // The nearer wins; an exact tie goes to the lower note.
            return std::fabs(static_cast<float>(hi) - h) < std::fabs(h - static_cast<float>(lo))
                       ? static_cast<float>(hi)
                       : static_cast<float>(lo);
        }
        if (inLo) return static_cast<float>(lo);
        if (inHi) return static_cast<float>(hi);
    }
    return v;
}

float maple_next_note(float lastNote, float h, int key, std::uint32_t mask) {
    if (lastNote < 0.0f || std::fabs(h - lastNote) > kHysteresis) return maple_snap(h, key, mask);
    return lastNote;
}

// Parabolic refinement, only through a true minimum (positive curvature)
// and by at most one lag; a flat or inverted parabola would throw the vertex
// anywhere, so there the integer lag stays.
float maple_refine_lag(float before, float at, float after, int tau) {
    const float den = before - 2.0f * at + after;
    if (den > 1e-9f) {
        const float offset = 0.5f * (before - after) / den;
        if (std::fabs(offset) <= 1.0f) return static_cast<float>(tau) + offset;
    }
    return static_cast<float>(tau);
}

float maple_levinson(const float* r, double* k) {
    // In double; coefficients past an exhausted residual stay 0.
    std::fill(k, k + kMapleOrder, 0.0);
    if (!(r[0] > 1e-10f)) return 0.0f;
    double a[kMapleOrder + 1] = {1.0};
    double before[kMapleOrder + 1];
    double energy = r[0];
    for (int m = 1; m <= kMapleOrder; ++m) {
        if (energy <= 1e-12) break;
        double sum = r[m];
        for (int i = 1; i < m; ++i) sum += a[i] * r[m - i];
        const double km = -sum / energy;
        std::copy(a, a + m, before);
        for (int i = 1; i < m; ++i) a[i] = before[i] + km * before[m - i];
        a[m] = km;
        k[m - 1] = km;
        energy *= 1.0 - km * km;
    }
    return static_cast<float>(std::max(energy, 0.0));
}

MaplePitch maple_yin_pitch(MapleEngine& e) {
    const int maxLag = static_cast<int>(std::min(e.fs4 / 65.0f, static_cast<float>(kMapleMaxLag)));
    const int minLag = static_cast<int>(std::min(e.fs4 / 1000.0f, static_cast<float>(kMapleMaxLag)));
    // Below 2 lags no lag lies in minLag..maxLag - 1 but 0, where d' is 1.
    if (maxLag < 2) return {0.0f, 0.0f};

    const int length = maxLag + kMapleYinWindow;
    float* b = e.yinBuffer;
    const int start = e.decWrite - length;  // may be negative: wrapped by the mask
    for (int i = 0; i < length; ++i) b[i] = e.dec[(start + i) & kMapleRingMask];

    // d(tau) summed over j in order for every tau, with tau innermost: each
    // sum keeps its sequential order while the lags run side by side in
    // vector lanes.
    float* d = e.yinDiff;
    std::fill(d, d + maxLag + 1, 0.0f);
    for (int j = 0; j < kMapleYinWindow; ++j) {
        const float bj = b[j];
        const float* later = b + j;
        for (int tau = 1; tau <= maxLag; ++tau) {
            const float diff = bj - later[tau];
            d[tau] += diff * diff;
        }
    }
    // Cumulative mean normalised difference, in place.
    float running = 0.0f;
    d[0] = 1.0f;
    for (int tau = 1; tau <= maxLag; ++tau) {
        running += d[tau];
        d[tau] = running > 0.0f ? d[tau] * static_cast<float>(tau) / running : 1.0f;
    }

    int tau = -1;
    for (int t = minLag; t < maxLag; ++t) {
        if (d[t] < 0.15f) {
            tau = t;
            break;
        }
    }
    if (tau < 1) return {0.0f, 0.0f};
    while (tau + 1 < maxLag && d[tau + 1] < d[tau]) ++tau;

    return {e.fs4 / maple_refine_lag(d[tau - 1], d[tau], d[tau + 1], tau), 1.0f - d[tau]};
}

void maple_analyze_frame(MapleEngine& e, const MapleSettings& s, const MapleBlockValues& v) {
    // The oldest sample meets window[0]; frame[1024..1043] stay 0 for the lags.
    for (int n = 0; n < kMapleRing; ++n) e.frame[n] = e.pre[(e.preWrite + n) & kMapleRingMask] * e.window[n];

    double power = 0.0;
    for (int n = 0; n < kMapleRing; ++n) power += static_cast<double>(e.pre[n]) * e.pre[n];
    const float rms = static_cast<float>(std::sqrt(power / kMapleRing));

    // Lags innermost: r[j] keeps its sum in n order, the 21 lags run side by
    // side, and the products past the frame's end are exact zeros.
    double acc[kMapleOrder + 1] = {};
    for (int n = 0; n < kMapleRing; ++n) {
        const double xn = e.frame[n];
        const float* ahead = e.frame + n;
        for (int j = 0; j <= kMapleOrder; ++j) acc[j] += xn * static_cast<double>(ahead[j]);
    }
    float r[kMapleOrder + 1];
    r[0] = static_cast<float>(acc[0]) * 1.0001f;  // white-noise floor against ill conditioning
    for (int j = 1; j <= kMapleOrder; ++j) r[j] = static_cast<float>(acc[j]) * e.lagWindow[j - 1];

    double k[kMapleOrder];
    const float e2 = maple_levinson(r, k);

    // The filter reaches the new coefficients exactly at the next analysis.
    for (int m = 0; m < kMapleOrder; ++m) e.dk[m] = (clampedK(k[m]) - e.k[m]) / static_cast<float>(kMapleHop);

    // A frame exactly at the threshold counts as closed.
    MaplePitch pitch{0.0f, 0.0f};
    if (rms > v.gateThreshold) {
        e.gainTarget = std::sqrt(e2 / e.windowEnergy);
        pitch = maple_yin_pitch(e);
    } else {
        e.gainTarget = 0.0f;
    }

    const bool voiced = pitch.frequency > 0.0f && pitch.confidence > kVoicedConfidence;
    e.unvoiced = voiced ? 0.0f : 1.0f;
    if (!voiced) return;
    const float h = 69.0f + 12.0f * dsp::log2(pitch.frequency / 440.0f);
    const float note = maple_next_note(e.lastNote, h, s.key, v.mask);
    if (note != e.lastNote) e.onset = 0;
    e.lastNote = note;
}

}  // namespace qv
