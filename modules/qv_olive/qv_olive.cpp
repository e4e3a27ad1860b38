#include "qv_olive.h"

#include <cmath>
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

struct OliveInstance {
    float* ports[kPortCount];
    unsigned long fs;
    float cached[kControlCount];
    float odd[kOliveCurvePoints], even[kOliveCurvePoints];
    float inputGain, outputGain, driveGain, mix;
    float dcCoeff;
    float previous[2], dc[2];  // per channel: last driven sample, DC tracker
    int32_t curvesValid;
    float keyModEnvelope;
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
    o.driveGain = dsp::pow(10.0f, driveDb / 20.0f);
    o.inputGain = dsp::pow(10.0f, c[kInputGain - kFirstControl] / 20.0f);
    o.outputGain = dsp::pow(10.0f, c[kOutputGain - kFirstControl] / 20.0f);
    o.mix = c[kMix - kFirstControl] / 100.0f;
    std::memcpy(o.cached, c, sizeof o.cached);
    o.curvesValid = 1;
}

// The odd and even curves at v: |v| from 2 on (and a NaN midpoint of two
// infinite samples, which the comparison sends there too) reads point 128;
// the odd part takes the sign of v, the even part does not.
struct CurvePair {
    float odd, even;
};
inline CurvePair curves(const float* odd, const float* even, float v) {
    const float scaled = std::fabs(v) * 64.0f;
    const float q = scaled < static_cast<float>(kLast) ? scaled : static_cast<float>(kLast);
    const int t = static_cast<int>(q);
    const float f = q - static_cast<float>(t);
    const int t1 = t < kLast ? t + 1 : t;
    const float o = odd[t] + f * (odd[t1] - odd[t]);
    // The sign by a mask, not a branch: a signal's sign is not predictable.
    return {dsp::maths_detail::pick(v < 0.0f, -o, o), even[t] + f * (even[t1] - even[t])};
}

void run(ladspa::Handle h, unsigned long frames) {
    OliveInstance& o = *static_cast<OliveInstance*>(h);
    if (!qv::stereo_connected(o.ports)) return;
    float c[kControlCount];
    qv::read_controls(o.ports, kPorts, qv::kStereoPorts, c);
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
    const float* odd = o.odd;
    const float* even = o.even;
    // The channels are independent: each runs its whole block with its
    // states in locals.
    for (int ch = 0; ch < 2; ++ch) {
        const float* x0 = in[ch];
        float* y0 = out[ch];
        float previous = o.previous[ch], z = o.dc[ch];
        for (unsigned long i = 0; i < frames; ++i) {
            const float raw = x0[i];
            // A non-finite sample would index outside the curves and, kept as
            // the previous sample, poison the next frame: it enters as 0.
            const float a = (std::isfinite(raw) ? raw : 0.0f) * ig;
            const float x = a * dg;
            const float m = (x + previous) / 2.0f;
            const CurvePair at = curves(odd, even, x), mid = curves(odd, even, m);
            const float y = (at.odd + at.even + mid.odd + mid.even) / 2.0f;
            z = dsp::kept_state(z + cdc * (y - z));
            y0[i] = og * (mix * (y - z) + dry * a);
            previous = x;
        }
        o.previous[ch] = previous;
        o.dc[ch] = z;
    }
}

const ladspa::Descriptor kDescriptor =
    qv::module_descriptor(kOliveModuleId, "qv_olive", ladspa::kPropertyHardRtCapable, "QV Olive", "Quill Varden",
                          kPorts, {instantiate, qv::connect_port<OliveInstance>, activate, run});

}  // namespace

extern "C" const qv::ladspa::Descriptor* qv_olive_descriptor(unsigned long index) {
    return index == 0 ? &kDescriptor : nullptr;
}
