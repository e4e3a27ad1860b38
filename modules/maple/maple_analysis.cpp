// The talk-box analysis, every 256 samples inside the audio thread: linear
// prediction of the pre-emphasised frame, the level gate, a YIN pitch on the
// decimated signal and the scale snap with hysteresis. Its working memory is
// the engine's, so it allocates nothing and takes no lock.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "dsp/maths.h"
#include "maple_engine.h"

namespace qv {

namespace {

constexpr float kClampK = 0.995f;     // keeps every lattice stage strictly stable
constexpr float kVoicedConfidence = 0.75f;
constexpr float kHysteresis = 0.65f;  // semitones a pitch must move to be snapped again

constexpr int kDecimatedHop = kMapleHop / 4;  // decimated samples between analyses
constexpr int kFrameChunk = 128;  // frame samples per slice of the autocorrelation ahead
constexpr int kFrameSlices = (kMapleAheadFrame + kFrameChunk - 1) / kFrameChunk;

// A reflection coefficient within +-0.995; NaN, from a frame an overflow
// spoiled, as 0.
float clampedK(double k) {
    const float f = static_cast<float>(k);
    if (!(f == f)) return 0.0f;
    return std::clamp(f, -kClampK, kClampK);
}

// ring[(start + i) & mask] for i < count, as at most two contiguous copies.
void copyFromRing(float* out, const float* ring, int start, int count) {
    const int first = start & kMapleRingMask;
    const int head = std::min(count, kMapleRing - first);
    std::copy(ring + first, ring + first + head, out);
    std::copy(ring, ring + (count - head), out + head);
}

// frame[n] = pre[(base + n) & mask] * window[n] for n in [from, to), in the
// two runs the ring wraps into.
void windowFrame(MapleEngine& e, int base, int from, int to) {
    const int wrap = kMapleRing - (base & kMapleRingMask);  // the first n read from the ring's start
    const float* pre = e.pre + (base & kMapleRingMask);
    for (int n = from; n < std::min(to, wrap); ++n) e.frame[n] = pre[n] * e.window[n];  // float products, held exactly
    const float* wrapped = e.pre - wrap;
    for (int n = std::max(from, wrap); n < to; ++n) e.frame[n] = wrapped[n] * e.window[n];
}

// sums[j] += frame[n] * frame[n + j] for n in [from, to) in order. Lags
// innermost: each sum keeps its order over n, the 21 lags run side by side,
// and the products past the frame's end are exact zeros.
void autocorrelate(const double* frame, double* sums, int from, int to) {
    double acc[kMapleOrder + 1];
    std::copy(sums, sums + kMapleOrder + 1, acc);
    for (int n = from; n < to; ++n) {
        const double xn = frame[n];
        const double* ahead = frame + n;
        for (int j = 0; j <= kMapleOrder; ++j) acc[j] += xn * ahead[j];
    }
    std::copy(acc, acc + kMapleOrder + 1, sums);
}

int yinGroups(const MapleEngine& e) {
    return e.yinMaxLag < 2 ? 0 : (e.yinMaxLag + kMapleLagLanes - 1) / kMapleLagLanes;
}

// The last j of the difference sums of the group from `lag` whose terms
// read only decimated samples the ring held one hop before the analysis:
// j + tau <= length - 1 - kDecimatedHop for every lag of the group.
int yinAheadLastJ(int maxLag, int lag) {
    const int highest = std::min(lag + kMapleLagLanes - 1, maxLag);
    return std::min(kMapleYinWindow - 1, maxLag + kMapleYinWindow - 1 - kDecimatedHop - highest);
}

// d[tau] += (b[j] - b[j + tau])^2 for j = from..to in order, for the group
// of 16 lags from `lag`. Each sum keeps its order over j while the group's
// lags run side by side in four vectors of four held in registers (the
// compiler's generic vectors: SSE on x86-64, NEON on aarch64, scalar
// operations on armhf; element-wise IEEE arithmetic, so the same bits as one
// lag at a time). Written as scalar lanes, the compiler vectorises over j
// instead, with each sum's additions in order, one at a time.
typedef float Lanes __attribute__((vector_size(16)));
static_assert(kMapleLagLanes == 4 * sizeof(Lanes) / sizeof(float));

Lanes loadLanes(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void storeLanes(float* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// Four vectors by name, not an array: an array of them ends up on the stack.
void yinSums(const float* b, float* d, int lag, int from, int to) {
    Lanes acc0 = loadLanes(d + lag), acc1 = loadLanes(d + lag + 4);
    Lanes acc2 = loadLanes(d + lag + 8), acc3 = loadLanes(d + lag + 12);
#pragma GCC unroll 4
    for (int j = from; j <= to; ++j) {
        const float bj = b[j];
        const float* later = b + j + lag;
        // b[j + tau] - b[j], the exact negation of b[j] - b[j + tau] (rounding
        // is symmetric), so the same square; in this order x86-64 subtracts
        // from the loaded vector without first copying the broadcast b[j].
        const Lanes diff0 = loadLanes(later) - bj, diff1 = loadLanes(later + 4) - bj;
        const Lanes diff2 = loadLanes(later + 8) - bj, diff3 = loadLanes(later + 12) - bj;
        acc0 += diff0 * diff0;
        acc1 += diff1 * diff1;
        acc2 += diff2 * diff2;
        acc3 += diff3 * diff3;
    }
    storeLanes(d + lag, acc0);
    storeLanes(d + lag + 4, acc1);
    storeLanes(d + lag + 8, acc2);
    storeLanes(d + lag + 12, acc3);
}

int aheadSlices(const MapleEngine& e) { return kFrameSlices + yinGroups(e); }

// Slice k of the sums ahead: the frame's chunks (in order) spread evenly
// among the groups of lags, so that each part of the hop gets a like share.
void aheadSlice(MapleEngine& e, int k) {
    const int slices = aheadSlices(e);
    const int chunksSoFar = ((k + 1) * kFrameSlices) / slices;  // frame chunks among slices 0..k
    if (chunksSoFar != (k * kFrameSlices) / slices) {
        const int from = (chunksSoFar - 1) * kFrameChunk;
        const int to = std::min(from + kFrameChunk, kMapleAheadFrame);
        // The chunk's products reach 20 samples past it.
        windowFrame(e, e.aheadPreWrite, from, to + kMapleOrder);
        autocorrelate(e.frame, e.acAhead, from, to);
        return;
    }
    const int lag = 1 + (k - chunksSoFar) * kMapleLagLanes;
    yinSums(e.yinBuffer, e.yinAhead, lag, 0, yinAheadLastJ(e.yinMaxLag, lag));
}

// The hop count from which slice k is due: the slices evenly spread over the
// first three quarters of the hop, so that with blocks of a quarter hop or
// more the block that holds the analysis holds none of them.
constexpr int kAheadSpan = kMapleHop * 3 / 4;

int aheadDueAt(const MapleEngine& e, int k) {
    const int slices = aheadSlices(e);
    if (k >= slices) return std::numeric_limits<int>::max();
    return ((k + 1) * kAheadSpan + slices) / (slices + 1);  // rounded up
}

// Whether the sums ahead were made for this analysis: the rings have moved by
// exactly one hop since the analysis before. Slices still due are done now.
bool aheadReady(MapleEngine& e) {
    if (e.aheadPreWrite != e.preWrite || e.aheadDecWrite != e.decWrite) return false;
    for (const int slices = aheadSlices(e); e.aheadSlice < slices; ++e.aheadSlice) aheadSlice(e, e.aheadSlice);
    e.aheadDue = std::numeric_limits<int>::max();
    return true;
}

// After an analysis: the next one's sums start from zero, and the pitch
// detector's buffer holds what the ring already has of the next one's.
void startAhead(MapleEngine& e) {
    e.aheadPreWrite = (e.preWrite + kMapleHop) & kMapleRingMask;
    e.aheadDecWrite = (e.decWrite + kDecimatedHop) & kMapleRingMask;
    e.aheadSlice = 0;
    std::fill(std::begin(e.acAhead), std::end(e.acAhead), 0.0);
    std::fill(std::begin(e.yinAhead), std::end(e.yinAhead), 0.0f);
    if (e.yinMaxLag >= 2) {
        const int length = e.yinMaxLag + kMapleYinWindow;
        copyFromRing(e.yinBuffer, e.dec, e.aheadDecWrite - length, length - kDecimatedHop);
    }
    e.aheadDue = aheadDueAt(e, 0);
}

}  // namespace

void maple_work_ahead(MapleEngine& e) {
    if (e.aheadPreWrite < 0 || e.aheadSlice >= aheadSlices(e)) {
        e.aheadDue = std::numeric_limits<int>::max();
        return;
    }
    aheadSlice(e, e.aheadSlice);
    e.aheadDue = aheadDueAt(e, ++e.aheadSlice);
}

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
    const int maxLag = e.yinMaxLag;
    const int minLag = e.yinMinLag;
    // Below 2 lags no lag lies in minLag..maxLag - 1 but 0, where d' is 1.
    if (maxLag < 2) return {0.0f, 0.0f};

    const int length = maxLag + kMapleYinWindow;
    float* b = e.yinBuffer;
    copyFromRing(b, e.dec, e.decWrite - length, length);  // may start below 0: wrapped by the mask

    // d(tau) summed over j in order for every tau, from where the sums ahead
    // stopped (or from 0), the lags of each group side by side.
    const bool ahead = aheadReady(e);
    float* d = e.yinDiff;
    if (ahead) std::copy(std::begin(e.yinAhead), std::end(e.yinAhead), d);
    else std::fill(d, d + maxLag + kMapleLagLanes, 0.0f);
    for (int lag = 1; lag <= maxLag; lag += kMapleLagLanes)
        yinSums(b, d, lag, ahead ? yinAheadLastJ(maxLag, lag) + 1 : 0, kMapleYinWindow - 1);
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
    const bool ahead = aheadReady(e);
    const int from = ahead ? kMapleAheadFrame : 0;
    windowFrame(e, e.preWrite, from, kMapleRing);

    double power = 0.0;
#pragma GCC unroll 4
    for (int n = 0; n < kMapleRing; ++n) power += static_cast<double>(e.pre[n]) * e.pre[n];
    const float rms = static_cast<float>(std::sqrt(power / kMapleRing));

    double acc[kMapleOrder + 1] = {};
    if (ahead) std::copy(std::begin(e.acAhead), std::end(e.acAhead), acc);
    autocorrelate(e.frame, acc, from, kMapleRing);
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
    // Whether the next frame opens the gate is not known yet: its sums are
    // made ahead either way.
    startAhead(e);

    const bool voiced = pitch.frequency > 0.0f && pitch.confidence > kVoicedConfidence;
    e.unvoiced = voiced ? 0.0f : 1.0f;
    if (!voiced) return;
    const float h = 69.0f + 12.0f * dsp::log2(pitch.frequency / 440.0f);
    const float note = maple_next_note(e.lastNote, h, s.key, v.mask);
    if (note != e.lastNote) e.onset = 0;
    e.lastNote = note;
}

}  // namespace qv
