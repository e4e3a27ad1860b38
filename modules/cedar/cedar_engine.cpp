#include "cedar/cedar_engine.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "cedar/cedar_conventions.h"
#include "dsp/maths.h"

namespace qv {

namespace {

constexpr int kRotarySpeaker = 48;
constexpr int kNoiseGate = 20;
constexpr int kTriggerPan = 22;

// Zeroes the pool floats the channel's lines took, then the record, which
// starts again at the same half of the pool.
void clear_channel(CedarChannel& channel, float* base, bool clearLines) {
    if (clearLines) std::memset(channel.base, 0, sizeof(float) * channel.used);
    channel = CedarChannel{};
    channel.base = base;
}

// The key signal of NOISE GATE and PAN>TRIGGERPAN: every SEND choice is the
// plug-in's own input. A sample that is not finite is kept out of the buffer,
// which outlives the sub-block when the trigger later turns to MANUAL.
// The test and the peak work on the bit patterns: magnitudes of finite
// floats order as their patterns do, and an integer maximum vectorises where
// the float one, bound to its NaN and signed-zero rules, stays scalar.
void make_key(CedarContext& context, const float* left, const float* right, unsigned n) {
    std::int32_t peak = 0;
    for (unsigned i = 0; i < n; ++i) {
        const std::int32_t k = std::bit_cast<std::int32_t>((left[i] + right[i]) * 0.5f);
        const std::int32_t magnitude = k & 0x7fffffff;
        const std::int32_t kept = magnitude < 0x7f800000 ? k : 0;
        context.key[i] = std::bit_cast<float>(kept);
        const std::int32_t m = kept & 0x7fffffff;
        peak = m > peak ? m : peak;
    }
    context.keyPeak = std::bit_cast<float>(peak);
}

// Gain of each side of a mono algorithm's result under its Pan parameter:
// panning only attenuates the side it moves away from. Pan at the centre
// gives 1 on both sides without the cosine.
void pan_gains(int algorithm, int index, const float* values, float& gainA, float& gainB) {
    gainA = 1.0f;
    gainB = 1.0f;
    if (index < 0) return;
    float g = values[index] / static_cast<float>(cedar_algorithms[algorithm].params[index].max);
    if (g == 0.0f) return;
    // A value beyond the range would turn cos negative, i.e. invert a side.
    if (g > 1.0f) g = 1.0f;
    if (g < -1.0f) g = -1.0f;
    const CedarSideGains side = cedar_side_gains(g);
    gainA = side.a;
    gainB = side.b;
}

// out = dry x + wet y, y the family's result times its side's pan gain
// (Scaled) or as it is. Both inputs of a frame are read before its outputs
// are written, so an output may be either input. A wet sample that is not a
// number (a family that heard one in this sub-block) leaves as silence: the
// dry term carries the input's own NaN with the same bits on every target,
// where a sum of two NaNs keeps either one's sign, by the operand order a
// target's compiler chose.
template <bool Scaled>
void mix(const float* left, const float* right, const float* wetL, const float* wetR, float gainA, float gainB,
         float dryGain, float wetGain, float* outL, float* outR, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        const float dl = left[i], dr = right[i];
        const float wl = Scaled ? wetL[i] * gainA : wetL[i];
        const float wr = Scaled ? wetR[i] * gainB : wetR[i];
        const float l = wl == wl ? wl : 0.0f;
        const float r = wr == wr ? wr : 0.0f;
        outL[i] = dryGain * dl + wetGain * l;
        outR[i] = dryGain * dr + wetGain * r;
    }
}

}  // namespace

CedarEngine* cedar_engine_create(long rate) {
    if (rate != kCedarRate) return nullptr;
    // Plain data, zeroed; the record and the pool go back to free.
    static_assert(std::is_trivially_copyable_v<CedarEngine> && std::is_trivially_default_constructible_v<CedarEngine>);
    auto* engine = static_cast<CedarEngine*>(std::calloc(1, sizeof(CedarEngine)));
    if (engine == nullptr) return nullptr;
    engine->pool = static_cast<float*>(std::calloc(kCedarPoolFloats, sizeof(float)));
    if (engine->pool == nullptr) {
        std::free(engine);
        return nullptr;
    }
    // A fresh allocation this size is mapped page by page on first write: one
    // write per page here, so those faults never fall on the audio thread the
    // first time an algorithm clears or fills its lines (volatile, so that the
    // compiler cannot drop stores of the zero calloc already gave).
    volatile float* page = engine->pool;
    for (std::uint32_t i = 0; i < kCedarPoolFloats; i += 512) page[i] = 0.0f;
    engine->context.algorithm = -1;
    return engine;
}

void cedar_engine_free(CedarEngine* engine) {
    if (engine == nullptr) return;
    std::free(engine->pool);
    std::free(engine);
}

void cedar_engine_reset(CedarEngine* engine) {
    if (engine == nullptr) return;
    float* pool = engine->pool;
    // Only the floats the lines took can be other than zero.
    if (engine->initialised) {
        std::memset(engine->channel0.base, 0, sizeof(float) * engine->channel0.used);
        std::memset(engine->channel1.base, 0, sizeof(float) * engine->channel1.used);
    }
    *engine = CedarEngine{};
    engine->pool = pool;
    engine->context.algorithm = -1;
}

void CedarEngine::process(const float* inL, const float* inR, float* outL, float* outR, int frames,
                          const CedarSettings* settings) {
    if (frames < 1 || settings == nullptr) return;
    float mono[kCedarSubBlock];
    float a0[kCedarSubBlock], b0[kCedarSubBlock], a1[kCedarSubBlock], b1[kCedarSubBlock];
    float values[kCedarMaxParams];

    const int wetPercent = settings->wet < 0 ? 0 : (settings->wet > 100 ? 100 : settings->wet);
    const float w = static_cast<float>(wetPercent) / 100.0f;
    const float dryGain = 1.0f - w + (settings->direct != 0 ? 1.0f : 0.0f);
    const float wetGain = settings->effectOn != 0 ? w : 0.0f;
    const int algorithm = settings->algorithm < 0 ? 0 : (settings->algorithm > 51 ? 51 : settings->algorithm);
    const CedarFamily& family = cedar_families[cedar_family_of(algorithm)];

    for (int at = 0; at < frames; at += static_cast<int>(kCedarSubBlock)) {
        const unsigned n = static_cast<unsigned>(frames - at < static_cast<int>(kCedarSubBlock)
                                                     ? frames - at
                                                     : static_cast<int>(kCedarSubBlock));
        // Read where they are: nothing is written to the outputs before the
        // mix, which reads each frame's inputs before it writes that frame.
        const float* left = inL + at;
        const float* right = inR + at;
        for (int k = 0; k < kCedarMaxParams; ++k) {
            const float v = settings->values[k];
            values[k] = std::isfinite(v) ? v : 0.0f;
        }
        context.params = values;

        if (algorithm != context.algorithm) {
            clear_channel(channel0, pool, initialised);
            clear_channel(channel1, pool + kCedarChannelFloats, initialised);
            context.algorithm = algorithm;
            panIndex = cedar_find_param_by_type(static_cast<unsigned>(algorithm), kCedarPan);
            initialised = true;
            family.init(&context, &channel0);
            family.init(&context, &channel1);
            context.rotaryState = -1;
        }

        if (algorithm == kRotarySpeaker) {
            if (context.rotaryState == -1) {
                context.rotaryState = cedar_int(values[3]) != 0 ? 1 : 0;
                rotaryManualCounter = settings->manualCounter;
            } else if (settings->manualCounter != rotaryManualCounter) {
                context.rotaryState = context.rotaryState != 0 ? 0 : 1;
                rotaryManualCounter = settings->manualCounter;
            }
        }

        if (algorithm == kNoiseGate || algorithm == kTriggerPan) {
            const int choice = cedar_int(values[algorithm == kNoiseGate ? 1 : 2]);
            if (choice >= 0 && choice <= 3) make_key(context, left, right, n);
            else context.keyPeak = 0.0f;
            context.manualCounter = settings->manualCounter;
        }

        float* out0 = outL + at;
        float* out1 = outR + at;
        if (settings->stereoLink != 0) {
            family.process(&context, &channel0, left, a0, b0, n);
            family.process(&context, &channel1, right, a1, b1, n);
            mix<false>(left, right, a0, b1, 1.0f, 1.0f, dryGain, wetGain, out0, out1, n);
        } else {
            for (unsigned i = 0; i < n; ++i) mono[i] = (left[i] + right[i]) * 0.5f;
            family.process(&context, &channel0, mono, a0, b0, n);
            float gainA, gainB;
            pan_gains(algorithm, panIndex, values, gainA, gainB);
            // Gains of exactly 1 leave every sample as it is.
            if (gainA == 1.0f && gainB == 1.0f) {
                mix<false>(left, right, a0, b0, 1.0f, 1.0f, dryGain, wetGain, out0, out1, n);
            } else {
                mix<true>(left, right, a0, b0, gainA, gainB, dryGain, wetGain, out0, out1, n);
            }
        }
    }
}

}  // namespace qv
