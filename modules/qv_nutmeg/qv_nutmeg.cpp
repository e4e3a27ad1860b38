#include "qv_nutmeg/qv_nutmeg.h"

#include <array>
#include <cmath>

#include "dsp/design_maths.h"
#include "dsp/hygiene.h"
#include "dsp/maths.h"
#include "module_kit.h"

namespace ladspa = qv::ladspa;

namespace {

// The crossover's sections keep their coefficients and states in double
// precision. Rounded to single precision, the low-pass poles of a 30 Hz split
// at 192 kHz (1 - 1e-3 from the unit circle) move enough to leave the summed
// bands about 0.9 dB off flat; in double the sum stays flat within 0.05 dB
// from 8 kHz to 384 kHz.
struct Section {
    double b0, b1, b2, a1, a2;
};
struct SectionState {
    double s1, s2;
};

// Section order: left low-pass 1 and 2, right low-pass 1 and 2, left
// high-pass 1 and 2, right high-pass 1 and 2.
enum : int { kLowL = 0, kLowR = 2, kHighL = 4, kHighR = 6, kSections = 8 };

struct NutmegInstance {
    float* ports[kNutmegPortCount];
    float fs;
    float cachedCrossover;  // Hz of the current coefficients
    float cachedBassDb;     // dB of the current gain
    float bassGain;
    int32_t mono;
    int32_t valid;  // 0: coefficients and gain are designed by the next run
    Section lowPass, highPass;
    SectionState state[kSections];
};

constexpr float kFallbackCrossover = 122.0f;  // Hz, not the port's 122.47 geometric middle

using qv::control;
constexpr qv::PortTable kPorts(qv::join_ports(
    qv::kStereoAudioPorts,
    std::array<qv::PortRow, 3>{{
        control("Crossover (Hz)",
                {qv::kBounded | ladspa::kHintLogarithmic | ladspa::kHintDefaultMiddle, 30.0f, 500.0f},
                kFallbackCrossover),
        control("Bass (dB)", {qv::kBounded | ladspa::kHintDefaultHigh, -24.0f, 8.0f}, 0.0f),
        control("Mono bass", {qv::kBounded | ladspa::kHintToggled | ladspa::kHintDefault1, 0.0f, 1.0f}, 1.0f),
    }}));
static_assert(kPorts.kCount == kNutmegPortCount);

// Butterworth (Q = 1/sqrt 2) RBJ low- and high-pass at fc; each runs twice
// for the 24 dB per octave Linkwitz-Riley slopes. The crossover stays at
// most 0.45 fs, where the bilinear designs are still stable.
void design(NutmegInstance& n, float crossover) {
    const double fs = n.fs;
    const double fc = std::fmin(static_cast<double>(crossover), 0.45 * fs);
    const double w = 6.283185307179586 * fc / fs;
    const double c = dsp::design::cos(w);
    const double alpha = dsp::design::sin(w) * 0.7071067811865476;
    const double norm = 1.0 + alpha;
    const double a1 = -2.0 * c / norm;
    const double a2 = (1.0 - alpha) / norm;
    const double lowB0 = (1.0 - c) * 0.5 / norm;
    const double highB0 = (1.0 + c) * 0.5 / norm;
    n.lowPass = {lowB0, 2.0 * lowB0, lowB0, a1, a2};
    n.highPass = {highB0, -2.0 * highB0, highB0, a1, a2};
}

// Both channels of one section as one vector of two doubles (left, right).
// Element-wise IEEE arithmetic gives the scalar code's bits on every target;
// where a target has no double-precision vectors the compiler splits them.
typedef double Pair __attribute__((vector_size(16)));

// Transposed direct form II, summed in the order every biquad of the suite
// uses; both channels of a section at once.
struct PairState {
    Pair s1, s2;
};
inline Pair step(const Section& f, PairState& s, Pair x) {
    const Pair y = f.b0 * x + s.s1;
    s.s1 = s.s2 + f.b1 * x - f.a1 * y;
    s.s2 = f.b2 * x - f.a2 * y;
    return y;
}

// A sample that is not finite enters the filters as 0 on its own channel.
inline double finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0; }

ladspa::Handle instantiate(const ladspa::Descriptor*, unsigned long rate) {
    return qv::allocate_instance<NutmegInstance>(rate);
}

void activate(ladspa::Handle h) {
    if (!h) return;
    auto* n = static_cast<NutmegInstance*>(h);
    for (SectionState& s : n->state) s = {0.0, 0.0};
    n->valid = 0;
}

void run(ladspa::Handle h, unsigned long frames) {
    if (!h) return;
    auto* n = static_cast<NutmegInstance*>(h);
    if (!qv::stereo_connected(n->ports)) return;

    float controls[3];
    qv::read_controls(n->ports, kPorts, kNutmegCrossover, controls);
    const float crossover = controls[0];
    const float bassDb = controls[1];
    n->mono = controls[2] > 0.5f ? 1 : 0;
    if (!n->valid || crossover != n->cachedCrossover) {
        design(*n, crossover);
        n->cachedCrossover = crossover;
    }
    if (!n->valid || bassDb != n->cachedBassDb) {
        n->bassGain = dsp::pow(10.0f, 0.05f * bassDb);
        n->cachedBassDb = bassDb;
    }
    n->valid = 1;

    const float* inL = n->ports[kNutmegInputL];
    const float* inR = n->ports[kNutmegInputR];
    float* outL = n->ports[kNutmegOutputL];
    float* outR = n->ports[kNutmegOutputR];
    const Section lp = n->lowPass;
    const Section hp = n->highPass;
    const double g = n->bassGain;
    const bool mono = n->mono != 0;
    // The left and right states of each section side by side: sections
    // 0 and 1 the low-pass pair, 2 and 3 the high-pass pair.
    PairState s[4];
    for (int k = 0; k < 2; ++k) {
        const SectionState* st = n->state;
        s[k] = {Pair{st[kLowL + k].s1, st[kLowR + k].s1}, Pair{st[kLowL + k].s2, st[kLowR + k].s2}};
        s[2 + k] = {Pair{st[kHighL + k].s1, st[kHighR + k].s1}, Pair{st[kHighL + k].s2, st[kHighR + k].s2}};
    }
    for (unsigned long i = 0; i < frames; ++i) {
        // Both inputs before either output: the run may work in place.
        const Pair x = {finiteOrZero(inL[i]), finiteOrZero(inR[i])};
        Pair low = step(lp, s[1], step(lp, s[0], x));
        const Pair high = step(hp, s[3], step(hp, s[2], x));
        if (mono) {
            const double m = (low[0] + low[1]) * 0.5;
            low = Pair{m, m};
        }
        const Pair y = low * g + high;
        outL[i] = static_cast<float>(y[0]);
        outR[i] = static_cast<float>(y[1]);
    }
    // Tiny states are flushed before they turn denormal; states that a huge
    // input drove beyond any real signal are cleared, so the fault ends with
    // the block.
    for (int k = 0; k < 2; ++k) {
        SectionState* st = n->state;
        for (int c = 0; c < 2; ++c) {
            const int low = (c == 0 ? kLowL : kLowR) + k;
            const int high = (c == 0 ? kHighL : kHighR) + k;
            st[low] = {dsp::kept_state(s[k].s1[c]), dsp::kept_state(s[k].s2[c])};
            st[high] = {dsp::kept_state(s[2 + k].s1[c]), dsp::kept_state(s[2 + k].s2[c])};
        }
    }
}

constexpr qv::ModuleEntries kEntries{&instantiate, &qv::connect_port<NutmegInstance>, &activate, &run};
const ladspa::Descriptor kDescriptor = qv::module_descriptor(
    kNutmegModuleId, "qv_nutmeg", ladspa::kPropertyHardRtCapable, "QV Nutmeg", "Quill Varden", kPorts, kEntries);

}  // namespace

const ladspa::Descriptor* qv_nutmeg_descriptor(unsigned long index) { return index == 0 ? &kDescriptor : nullptr; }
