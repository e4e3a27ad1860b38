#include "alder_design.h"

#include <cmath>
#include <cstring>

#include "alder_tables.h"
#include "dsp/design_maths.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Designs stop at 0.475 fs: K = tan(pi 0.475) = 12.7 keeps every section
// well conditioned.
constexpr double kDesignLimit = 0.475;
// A shelf or bell within 0.0001 dB of flat has no section.
constexpr float kFlatGainDb = 0.0001f;

// Nearest integer, halves away from zero, held to 0..top so a table index
// never leaves its table.
int indexOf(float v, int top) {
    const long k = std::lround(v);
    return k < 0 ? 0 : (k > top ? top : static_cast<int>(k));
}

void setSection(AlderSection& s, double b0, double b1, double b2, double a1, double a2) {
    s.b0 = b0;
    s.b1 = b1;
    s.b2 = b2;
    s.a1 = a1;
    s.a2 = a2;
}

void designLowShelf(AlderSection& s, double K, double A, double Q) {
    const double x = K * std::sqrt(A) / std::fmin(Q, 1.0);
    const double K2 = K * K;
    const double D = K2 + A + x;
    setSection(s, A * (A * K2 + x + 1.0) / D, 2.0 * A * (A * K2 - 1.0) / D, A * (A * K2 - x + 1.0) / D,
               2.0 * (K2 - A) / D, (K2 + A - x) / D);
}

void designHighShelf(AlderSection& s, double K, double A, double Q) {
    const double x = K * std::sqrt(A) / std::fmin(Q, 1.0);
    const double K2 = K * K;
    const double D = A * K2 + 1.0 + x;
    setSection(s, A * (K2 + A + x) / D, 2.0 * A * (K2 - A) / D, A * (K2 + A - x) / D, 2.0 * (A * K2 - 1.0) / D,
               (A * K2 + 1.0 - x) / D);
}

// The bell's width: its Q times a shape factor interpolated geometrically
// between the gain breakpoints, times a correction that narrows it towards
// the Nyquist frequency. None of them moves the gain at the band frequency.
void designBell(AlderSection& s, double K, double A, const float* c, unsigned long sampleRate) {
    const AlderBellShapes& t = alder_bell_shapes;
    const double gain = c[kAlderGain];
    int g = 6;
    for (int k = 1; k < 7; ++k) {
        if (gain <= t.gainBreakpoints[k]) {
            g = k - 1;
            break;
        }
    }
    const double u = (gain - t.gainBreakpoints[g]) / (t.gainBreakpoints[g + 1] - t.gainBreakpoints[g]);
    const float* row = t.shapeFactors[indexOf(c[kAlderBellShape], 8)];
    const double H = dsp::design::exp((1.0 - u) * dsp::design::log(row[g]) + u * dsp::design::log(row[g + 1]));

    const float ratio = c[kAlderFrequency] / static_cast<float>(sampleRate);  // single precision, as measured
    const double v = ratio < 0.475f ? ratio : 0.475;
    int i = 5;
    for (int k = 1; k < 6; ++k) {
        if (v <= t.correctionPoints[k]) {
            i = k - 1;
            break;
        }
    }
    const double correction = t.correctionValues[i] + (v - t.correctionPoints[i]) /
                                                          (t.correctionPoints[i + 1] - t.correctionPoints[i]) *
                                                          (t.correctionValues[i + 1] - t.correctionValues[i]);

    const double Q = c[kAlderQ];
    const double q = Q < 0.7 ? 0.985 : 1.0;
    const double x = K / (q * H * correction * Q);
    const double K2 = K * K;
    const double a0 = K2 + x / A + 1.0;
    const double b1 = 2.0 * (K2 - 1.0) / a0;
    setSection(s, (K2 + x * A + 1.0) / a0, b1, (K2 - x * A + 1.0) / a0, b1, (K2 - x / A + 1.0) / a0);
}

// A first-order section at w = K s (low-pass) or K / s (high-pass).
void designFirstOrder(AlderSection& s, bool lowPass, double K, double scale) {
    const double w = lowPass ? K * scale : K / scale;
    const double a1 = (w - 1.0) / (w + 1.0);
    if (lowPass) {
        const double b = w / (w + 1.0);
        setSection(s, b, b, 0.0, a1, 0.0);
    } else {
        setSection(s, 1.0 / (w + 1.0), -1.0 / (w + 1.0), 0.0, a1, 0.0);
    }
}

void designSecondOrder(AlderSection& s, bool lowPass, double K, double scale, double Q) {
    const double w = lowPass ? K * scale : K / scale;
    const double w2 = w * w;
    const double N = lowPass ? w2 : 1.0;
    const double E = w2 + w / Q + 1.0;
    const double b0 = N / E;
    setSection(s, b0, (lowPass ? 2.0 : -2.0) * N / E, b0, 2.0 * (w2 - 1.0) / E, (w2 - w / Q + 1.0) / E);
}

// The 6 dB per octave low-pass: a pole matched to exp(-w) (2.00108 atan K is
// about 2 pi f / fs) and a zero at -0.222107 instead of -1, so the response
// does not fall to nothing at the Nyquist frequency; unity gain at 0 Hz.
void designMatchedLowPass(AlderSection& s, double K) {
    const double p = dsp::design::exp(-2.00108 * dsp::design::atan(K));
    const double b0 = (1.0 - p) / 1.222107;
    setSection(s, b0, 0.222107 * b0, 0.0, -p, 0.0);
}

void designPass(AlderBand& band, const float* c, double K, int order) {
    const bool lowPass = band.type == kAlderLowPass;
    const int filter = indexOf(c[kAlderFilterType], 5);
    if (lowPass && order == 1 && filter != kAlderCritical) {
        designMatchedLowPass(band.sections[0], K);
        return;
    }
    const AlderPrototype& p = alder_prototypes[lowPass ? 1 : 0][filter][order];
    int at = 0;
    if (order % 2) designFirstOrder(band.sections[at++], lowPass, K, p.firstOrderScale);
    const int pairs = order / 2;
    for (int k = 0; k < pairs; ++k) {
        double Q = p.pairs[k][1];
        if (filter == kAlderCustomQ && k == pairs - 1) Q *= c[kAlderQ];
        designSecondOrder(band.sections[at++], lowPass, K, p.pairs[k][0], Q);
    }
}

}  // namespace

void qv_alder_design_band(AlderBand& band, const float* c, unsigned long sampleRate) {
    const int type = indexOf(c[kAlderType], 4);
    const int stereo = indexOf(c[kAlderStereoPosition], 2);
    const int order = indexOf(c[kAlderRolloff], 8);

    int count = 0;
    if (c[kAlderOn] >= 0.5f && c[kAlderBypass] < 0.5f) {
        if (type >= kAlderLowShelf) {
            count = std::fabs(c[kAlderGain]) > kFlatGainDb ? 1 : 0;
        } else {
            count = (order + 1) / 2;
        }
    }
    if (count != band.count || type != band.type || stereo != band.stereo) {
        std::memset(band.sections, 0, sizeof band.sections);  // restarts from silence
        band.count = count;
        band.type = type;
        band.stereo = stereo;
    }
    if (count == 0) return;

    const double fs = static_cast<double>(sampleRate);
    const double K = dsp::design::tan(kPi * std::fmin(static_cast<double>(c[kAlderFrequency]), kDesignLimit * fs) / fs);
    if (type <= kAlderLowPass) {
        designPass(band, c, K, order);
        return;
    }
    const double A = dsp::design::pow(10.0, 0.025 * static_cast<double>(c[kAlderGain]));
    if (type == kAlderLowShelf) {
        designLowShelf(band.sections[0], K, A, c[kAlderQ]);
    } else if (type == kAlderHighShelf) {
        designHighShelf(band.sections[0], K, A, c[kAlderQ]);
    } else {
        designBell(band.sections[0], K, A, c, sampleRate);
    }
}
