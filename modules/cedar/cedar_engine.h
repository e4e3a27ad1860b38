// The multi-effect's signal engine: one pool of audio memory allocated at
// creation, power-of-two delay lines carved from each channel's half of it,
// 128-frame sub-blocks, one or two channel contexts (Stereo Link), the key
// signal, Pan and the dry/wet mix. Every algorithm belongs to one of five
// families, each a pair of plain functions (init, process) dispatched by
// `cedar_families`. All arithmetic assumes 44100 Hz: the engine exists only
// at that rate.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cedar/cedar_algorithms.h"
#include "dsp/delay_line.h"

namespace qv {

inline constexpr long kCedarRate = 44100;
inline constexpr unsigned kCedarSubBlock = 128;
inline constexpr std::uint32_t kCedarPoolFloats = 0x82000;
inline constexpr std::uint32_t kCedarChannelFloats = 0x41000;
inline constexpr int kCedarLines = 13;
inline constexpr int kCedarFamilyWords = 84;   // four-byte values of family state
inline constexpr int kCedarIntegerWords = 8;

// What the plug-in hands the engine for each host block.
struct CedarSettings {
    int algorithm = 0;   // clamped to 0..51 by the engine
    int effectOn = 1;
    int wet = 20;        // percent, clamped to 0..100
    int direct = 0;
    int stereoLink = 0;
    std::uint32_t manualCounter = 0;
    float values[kCedarMaxParams] = {};  // P1..P10 in each parameter's own units
};

// A line carved from the pool: data (its base), mask (length - 1) and the
// write counter; tap(d) reads position (write - d) AND mask.
using CedarDelayLine = dsp::DelayLine;

struct CedarChannel {
    float* base;          // this channel's half of the pool
    std::uint32_t used;   // floats handed out to lines
    CedarDelayLine lines[kCedarLines];
    // Family state (filter states, phases, envelopes, counters): each family
    // lays its own record over it with cedar_family_state<T>.
    alignas(8) std::uint32_t family[kCedarFamilyWords];
    std::uint32_t integer[kCedarIntegerWords];
};

struct CedarContext {
    const float* params;  // the 10 sanitised values of the current sub-block
    int algorithm;        // -1 before the first sub-block
    int rotaryState;      // -1 not yet set, 0 first speed, 1 second speed
    std::uint32_t manualCounter;
    float keyPeak;        // largest |key| of the sub-block
    float key[kCedarSubBlock];
};

// The family's own record over a channel's family state. The record must be
// trivially copyable and fit the room; it starts all zero after every
// algorithm change.
template <typename T>
T* cedar_family_state(CedarChannel* channel) {
    static_assert(std::is_trivially_copyable_v<T>, "family state is plain data");
    static_assert(sizeof(T) <= sizeof(CedarChannel::family), "family state does not fit");
    static_assert(alignof(T) <= 8, "family state alignment");
    return reinterpret_cast<T*>(channel->family);
}

struct CedarEngine;

// A new engine when rate is 44100 (the host rate rounded), else none; none
// too when the pool cannot be allocated.
CedarEngine* cedar_engine_create(long rate);
void cedar_engine_free(CedarEngine* engine);  // accepts none
// The engine as cedar_engine_create leaves it (every line and state zero, no
// algorithm set up), without giving the pool back: fit for the audio thread.
void cedar_engine_reset(CedarEngine* engine);  // accepts none

// 0 and a line of at least n + 2 samples (a power of two) from the channel's
// half of the pool; -1 and the one-sample line on the channel's first float
// when the half is exhausted.
int cedar_line_alloc(CedarChannel* channel, CedarDelayLine* out, unsigned n);

using CedarFamilyInit = void (*)(CedarContext*, CedarChannel*);
using CedarFamilyProcess = void (*)(CedarContext*, CedarChannel*, const float* in, float* outA,
                                    float* outB, unsigned n);
struct CedarFamily {
    CedarFamilyInit init;
    CedarFamilyProcess process;
};

// The five families in table order: delay, modulation (also pan, wah and
// rotary speaker), reverb, dynamics and tone, pitch.
enum CedarFamilyIndex { kCedarDelay = 0, kCedarModulation = 1, kCedarReverb = 2, kCedarDynamics = 3, kCedarPitch = 4 };
extern const CedarFamily cedar_families[5];
int cedar_family_of(int algorithm);  // the row of cedar_families serving the algorithm

void cedar_delay_init(CedarContext*, CedarChannel*);
void cedar_delay_process(CedarContext*, CedarChannel*, const float*, float*, float*, unsigned);
void cedar_mod_init(CedarContext*, CedarChannel*);
void cedar_mod_process(CedarContext*, CedarChannel*, const float*, float*, float*, unsigned);
void cedar_reverb_init(CedarContext*, CedarChannel*);
void cedar_reverb_process(CedarContext*, CedarChannel*, const float*, float*, float*, unsigned);
void cedar_dyn_init(CedarContext*, CedarChannel*);
void cedar_dyn_process(CedarContext*, CedarChannel*, const float*, float*, float*, unsigned);
void cedar_pitch_init(CedarContext*, CedarChannel*);
void cedar_pitch_process(CedarContext*, CedarChannel*, const float*, float*, float*, unsigned);

struct CedarEngine {
    CedarContext context;
    CedarChannel channel0;
    CedarChannel channel1;
    float* pool;  // kCedarPoolFloats, zeroed at creation
    std::uint32_t rotaryManualCounter;
    int panIndex;  // the algorithm's Pan parameter, -1 without one: found when it is set up
    bool initialised;

    // One host block; inputs and outputs may be the same buffers.
    void process(const float* inL, const float* inR, float* outL, float* outR, int frames,
                 const CedarSettings* settings);
};

}  // namespace qv
