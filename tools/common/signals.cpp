#include "signals.h"

#include <cmath>

#include "test_host.h"

namespace qvtools {

double sineOfTurns(double turns) {
    constexpr double kPi = 3.14159265358979323846;
    double t = turns - std::nearbyint(turns);  // [-0.5, 0.5], exact
    // Fold into [-0.25, 0.25] turns with sin(π - x) = sin(x).
    if (t > 0.25) t = 0.5 - t;
    if (t < -0.25) t = -0.5 - t;
    const double x = 2.0 * kPi * t;
    const double x2 = x * x;
    // Horner form up to x^17: the first omitted term is below 1e-12 at |x| = π/2.
    double sum = 1.0;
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
    return "?";
}

StereoSignal makeSignal(SignalKind kind, int frames, double sampleRate, uint32_t seed) {
    StereoSignal s;
    s.name = signalName(kind);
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
                const double f = f0 + (f1 - f0) * i / frames;
                s.left[i] = static_cast<float>(0.5 * sineOfTurns(phase));
                s.right[i] = static_cast<float>(0.5 * sineOfTurns(phase + 0.25));
                phase += f / sampleRate;
                phase -= std::floor(phase);
            }
            break;
        }
    }
    return s;
}

std::vector<ParamSet> standardParamSets() {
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
        const bool readsKeyBus = name.rfind("Mod Source", 0) == 0 || name.rfind("Key In", 0) == 0;
        float value;
        switch (set.kind) {
            case ParamSet::Default: value = instance.getParameter(i); break;
            case ParamSet::Minimum: value = 0.0f; break;
            case ParamSet::Maximum: value = 1.0f; break;
            default: value = rng.unit(); break;
        }
        if (readsKeyBus) value = 0.0f;
        if (set.kind != ParamSet::Default || readsKeyBus) instance.setParameter(i, value);
    }
}

}  // namespace qvtools
