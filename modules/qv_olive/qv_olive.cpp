#include "qv_olive.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/hygiene.h"
#include "dsp/maths.h"
#include "key_modulation.h"
#include "module_kit.h"
#include "olive_curve_table.h"

namespace {

namespace ladspa = qv::ladspa;
using qv::control;
using qv::kBounded;
using qv::kToggle;

enum Port {
    kInL, kInR, kOutL, kOutR,
    kDrive, kShape, kDepth, kHarmonics, kMix, kHeadroom, kInputGain, kOutputGain, kBypass,
};
constexpr int kFirstControl = kDrive;
constexpr int kModTargetMax = 8;  // Drive to Bypass

constexpr qv::PortTable kPorts(qv::join_ports(
    qv::kStereoAudioPorts,
    std::array<qv::PortRow, 9>{{
        control("Drive (dB)", {kBounded | ladspa::kHintDefault0, -12.0f, 24.0f}, 0.0f),
        control("Shape", {kBounded | ladspa::kHintDefault0, -50.0f, 50.0f}, 0.0f),
        control("Depth (%)", {kBounded | ladspa::kHintDefaultMiddle, 0.0f, 100.0f}, 50.0f),
        control("Harmonics (%)", {kBounded | ladspa::kHintDefaultMiddle, 0.0f, 100.0f}, 50.0f),
        control("Dry/Wet Mix (%)", {kBounded | ladspa::kHintDefaultMaximum, 0.0f, 100.0f}, 100.0f),
        control("+6dB Headroom", {kToggle, 0.0f, 1.0f}, 0.0f),
        control("Input Gain (dB)", {kBounded | ladspa::kHintDefault0, -30.0f, 0.0f}, 0.0f),
        control("Output Gain (dB)", {kBounded | ladspa::kHintDefault0, -30.0f, 0.0f}, 0.0f),
        control("Bypass", {kToggle, 0.0f, 1.0f}, 0.0f),
    }},
    qv::mod_ports(kModTargetMax)));
constexpr int kPortCount = static_cast<int>(kPorts.kCount);
constexpr int kControlCount = kPortCount - kFirstControl;
constexpr int kLast = static_cast<int>(kOliveCurvePoints) - 1;  // point 128, x = 2
// Frames per pass of the run: the pointwise passes work on scratch arrays of
// this length in the instance record.
constexpr int kChunk = 256;

// One point of the working curves with the steps to the next point, so that
// an interpolation reads one record: value + f * step, the step being the
// difference odd[t + 1] - odd[t] that the interpolation takes anyway.
struct CurvePoint {
    float odd, oddStep, even, evenStep;
};

// Where the curves are read for the samples of a chunk: point t, the
// fraction f towards point t + 1, and the odd part's sign (-1 where the sample
// is negative, else 1; multiplying by it negates exactly).
struct CurvePositions {
    int32_t t[kChunk];
    float f[kChunk], sign[kChunk];
};

struct OliveInstance {
    float* ports[kPortCount];
    unsigned long fs;
    float cached[kControlCount];
    qv::ControlIntake<kControlCount> intake;  // the control ports as last read
    float odd[kOliveCurvePoints], even[kOliveCurvePoints];
    CurvePoint curve[kOliveCurvePoints];
    float inputGain, outputGain, driveGain, mix;
    float dcCoeff;
    float previous[2], dc[2];  // per channel: last driven sample, DC tracker
    int32_t curvesValid;
    float keyModEnvelope;
    // Scratch of one chunk: per channel the input after its gain and the
    // shaped signal and the DC tracker's steps; for the channel in hand the
    // driven input, and where the curves are read at each driven sample (at)
    // and at its midpoint with the one before (mid).
    float gained[2][kChunk], shaped[2][kChunk];
    float driven[kChunk], tracked[2][kChunk];
    CurvePositions at, mid;
};

ladspa::Handle instantiate(const ladspa::Descriptor*, unsigned long rate) {
    auto* o = qv::allocate_instance<OliveInstance>(rate);
    if (!o) return nullptr;
    o->dcCoeff = -dsp::expm1(-30.15929f / static_cast<float>(rate));  // a 4.8 Hz one-pole
    return o;
}

void activate(ladspa::Handle h) {
    auto* o = static_cast<OliveInstance*>(h);
    o->previous[0] = o->previous[1] = o->dc[0] = o->dc[1] = 0.0f;
    o->curvesValid = 0;
}

// A position on a table axis of `slices` points: the lower slice and the
// weight of the next; the last point is the slice below it at weight 1.
struct AxisPosition {
    int index;
    float weight;
};
AxisPosition axis(float position, int slices) {
    int i = static_cast<int>(position);
    if (i > slices - 2) i = slices - 2;
    return {i, position - static_cast<float>(i)};
}

void rebuild(OliveInstance& o, const float* c) {
    const float driveDb = c[kDrive - kFirstControl];
    const AxisPosition d = axis((driveDb + 12.0f) / 6.0f, 7);
    const AxisPosition s = axis((c[kShape - kFirstControl] + 50.0f) / 50.0f, 3);
    const AxisPosition p = axis(c[kDepth - kFirstControl] / 50.0f, 3);
    const std::size_t headroom = c[kHeadroom - kFirstControl] >= 0.5f ? 1 : 0;
    const float keep = 1.0f - c[kHarmonics - kFirstControl] / 100.0f;
    const float evenScale = keep * keep;  // 1 at 0 %, 0.25 at 50 %, 0 at 100 %

    std::memset(o.odd, 0, sizeof o.odd);
    std::memset(o.even, 0, sizeof o.even);
    for (int a = 0; a < 2; ++a) {
        const float wd = a ? d.weight : 1.0f - d.weight;
        for (int b = 0; b < 2; ++b) {
            const float ws = b ? s.weight : 1.0f - s.weight;
            for (int k = 0; k < 2; ++k) {
                const float w = wd * ws * (k ? p.weight : 1.0f - p.weight);
                const int16_t* record = OliveCurveTable + static_cast<std::size_t>(d.index + a) * kOliveDriveStride +
                                        static_cast<std::size_t>(s.index + b) * kOliveShapeStride +
                                        static_cast<std::size_t>(p.index + k) * kOliveDepthStride +
                                        headroom * kOliveHeadroomStride;
                const float oddWeight = w / kOliveTableScale;
                const float evenWeight = w * evenScale / kOliveTableScale;
                for (std::size_t n = 0; n < kOliveCurvePoints; ++n) {
                    o.odd[n] += oddWeight * static_cast<float>(record[n]);
                    o.even[n] += evenWeight * static_cast<float>(record[kOliveCurvePoints + n]);
                }
            }
        }
    }
    // The last point's steps are 0: from x = 2 on the curves stay flat.
    for (int n = 0; n <= kLast; ++n) {
        const int next = n < kLast ? n + 1 : n;
        o.curve[n] = {o.odd[n], o.odd[next] - o.odd[n], o.even[n], o.even[next] - o.even[n]};
    }
    o.driveGain = dsp::pow(10.0f, driveDb / 20.0f);
    o.inputGain = dsp::pow(10.0f, c[kInputGain - kFirstControl] / 20.0f);
    o.outputGain = dsp::pow(10.0f, c[kOutputGain - kFirstControl] / 20.0f);
    o.mix = c[kMix - kFirstControl] / 100.0f;
    std::memcpy(o.cached, c, sizeof o.cached);
    o.curvesValid = 1;
}

// The curves' position for sample i at v: |v| from 2 on (and a NaN midpoint
// of two infinite samples, which the comparison sends there too) reads point
// 128. Masks, not branches: drive pushes many samples past x = 2, and a
// signal's sign is not predictable. Pointwise, so a loop of it vectorises.
inline void locate(CurvePositions& p, int i, float v) {
    const float scaled = std::fabs(v) * 64.0f;
    const float q = dsp::maths_detail::pick(scaled < static_cast<float>(kLast), scaled, static_cast<float>(kLast));
    const int32_t t = static_cast<int32_t>(q);
    p.t[i] = t;
    p.f[i] = q - static_cast<float>(t);
    p.sign[i] = dsp::maths_detail::pick(v < 0.0f, -1.0f, 1.0f);
}

// The odd curve (with its sign) and the even curve at position i.
struct CurvePair {
    float odd, even;
};
inline CurvePair curves(const CurvePoint* curve, const CurvePositions& p, int i) {
    const CurvePoint& c = curve[p.t[i]];
    const float f = p.f[i];
    return {(c.odd + f * c.oddStep) * p.sign[i], c.even + f * c.evenStep};
}

// The DC tracker over a chunk, both channels side by side, taking it out of
// the shaped signals y. Each step is kept as a filter state (a tracker below
// 1e-24 is flushed to 0). The flush test, on the recursion's path at every
// sample, would lengthen it by half; it almost never acts, so the chunk runs
// without it while a test beside the path notes whether it would have acted
// anywhere, and only then runs again with it from the same start.
[[gnu::noinline]] void trackDcFlushing(float* z, float (*y)[kChunk], int n, float c) {
    float zl = z[0], zr = z[1];
    for (int i = 0; i < n; ++i) {
        zl = dsp::kept_state(zl + c * (y[0][i] - zl));
        zr = dsp::kept_state(zr + c * (y[1][i] - zr));
        y[0][i] = y[0][i] - zl;
        y[1][i] = y[1][i] - zr;
    }
    z[0] = zl;
    z[1] = zr;
}

void trackDc(float* z, float (*y)[kChunk], float (*tracked)[kChunk], int n, float c) {
    float zl = z[0], zr = z[1];
    uint32_t flushed = 0;
    for (int i = 0; i < n; ++i) {
        zl = zl + c * (y[0][i] - zl);
        zr = zr + c * (y[1][i] - zr);
        tracked[0][i] = zl;
        tracked[1][i] = zr;
        flushed |= std::bit_cast<uint32_t>(dsp::kept_state(zl)) ^ std::bit_cast<uint32_t>(zl);
        flushed |= std::bit_cast<uint32_t>(dsp::kept_state(zr)) ^ std::bit_cast<uint32_t>(zr);
    }
    if (flushed != 0) {
        trackDcFlushing(z, y, n, c);
        return;
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i) y[ch][i] = y[ch][i] - tracked[ch][i];
    z[0] = zl;
    z[1] = zr;
}

void run(ladspa::Handle h, unsigned long frames) {
    OliveInstance& o = *static_cast<OliveInstance*>(h);
    if (!qv::stereo_connected(o.ports)) return;
    float c[kControlCount];
    qv::read_controls(o.ports, kPorts, o.intake, c);
    // Bypass follows the control as set: its modulation target is "(Unused)".
    const bool bypass = c[kBypass - kFirstControl] >= 0.5f;
    key_modulation(c, kPorts.hints.data() + qv::kStereoPorts, kModTargetMax, o.fs, frames, o.keyModEnvelope);
    if (qv::controls_changed(c, o.cached, kControlCount, o.curvesValid)) rebuild(o, c);

    const float* in[2] = {o.ports[kInL], o.ports[kInR]};
    float* out[2] = {o.ports[kOutL], o.ports[kOutR]};
    if (bypass) {  // the inputs, bit for bit; the states hold
        for (unsigned long i = 0; i < frames; ++i) {
            const float l = in[0][i], r = in[1][i];
            out[0][i] = l;
            out[1][i] = r;
        }
        return;
    }

    const float ig = o.inputGain, dg = o.driveGain, og = o.outputGain, mix = o.mix, dry = 1.0f - mix;
    const float cdc = o.dcCoeff;
    const CurvePoint* curve = o.curve;
    // Pointwise passes over a chunk (they vectorise, or at least overlap
    // freely), and the DC tracker, the one recursion, in a pass of its own
    // that runs both channels side by side.
    for (unsigned long at = 0; at < frames; at += kChunk) {
        const int n = static_cast<int>(frames - at < kChunk ? frames - at : kChunk);
        for (int ch = 0; ch < 2; ++ch) {
            const float* x0 = in[ch] + at;
            float* a = o.gained[ch];
            float* x = o.driven;
            for (int i = 0; i < n; ++i) {
                // A non-finite sample would index outside the curves and, kept
                // as the previous sample, poison the next frame: it enters as 0.
                const float raw = x0[i];
                a[i] = dsp::maths_detail::pick(std::fabs(raw) <= 3.40282347e38f, raw, 0.0f) * ig;
                x[i] = a[i] * dg;
            }
            // The curves at each driven sample and at its midpoint with the
            // one before: positions in a pass that vectorises, then the reads.
            locate(o.at, 0, x[0]);
            locate(o.mid, 0, (x[0] + o.previous[ch]) / 2.0f);
            for (int i = 1; i < n; ++i) {
                locate(o.at, i, x[i]);
                locate(o.mid, i, (x[i] + x[i - 1]) / 2.0f);
            }
            o.previous[ch] = x[n - 1];
            float* y = o.shaped[ch];
            for (int i = 0; i < n; ++i) {
                const CurvePair here = curves(curve, o.at, i), mid = curves(curve, o.mid, i);
                y[i] = (here.odd + here.even + mid.odd + mid.even) / 2.0f;
            }
        }
        trackDc(o.dc, o.shaped, o.tracked, n, cdc);
        for (int ch = 0; ch < 2; ++ch) {
            const float* a = o.gained[ch];
            const float* w = o.shaped[ch];
            float* y0 = out[ch] + at;
            for (int i = 0; i < n; ++i) y0[i] = og * (mix * w[i] + dry * a[i]);
        }
    }
}

const ladspa::Descriptor kDescriptor =
    qv::module_descriptor(kOliveModuleId, "qv_olive", ladspa::kPropertyHardRtCapable, "QV Olive", "Quill Varden",
                          kPorts, {instantiate, qv::connect_port<OliveInstance>, activate, run});

}  // namespace

extern "C" const qv::ladspa::Descriptor* qv_olive_descriptor(unsigned long index) {
    return index == 0 ? &kDescriptor : nullptr;
}
