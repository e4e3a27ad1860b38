// The turntable scratch (qv_poplar): eight seconds of stereo history and a
// read head that follows a fader. The module itself has seven ports; the
// plug-in runs it through the scrub descriptor, which adds the Scrub fader as
// an eighth port and hands its value to its own inner instance before every
// activate and run, so instances share nothing.
#pragma once

#include <cstdint>

#include "dsp/delay_line.h"
#include "qv/ladspa_abi.h"

constexpr unsigned long kPoplarModuleId = 0x51560A;

// 8 s of history at most 768 kHz: two lines of 2^23 floats (32 MiB each); a
// higher rate is refused rather than sized.
constexpr unsigned long kPoplarMaxRate = 768000;
constexpr unsigned kPoplarHistorySeconds = 8;

// Ports of the inner module.
enum PoplarPort : unsigned long {
    kPoplarInputL = 0,
    kPoplarInputR = 1,
    kPoplarOutputL = 2,
    kPoplarOutputR = 3,
    kPoplarTravel = 4,   // s per full fader throw
    kPoplarRelease = 5,  // ms without a fader change before the dry returns
    kPoplarSmooth = 6,   // ms, time constant of each of the head's two smoothing stages
    kPoplarPortCount = 7
};

// Ports of the scrub descriptor: the audio ports, the fader, then the inner controls.
enum PoplarScrubPort : unsigned long {
    kPoplarScrub = 4,
    kPoplarScrubTravel = 5,
    kPoplarScrubRelease = 6,
    kPoplarScrubSmooth = 7,
    kPoplarScrubPortCount = 8
};

// One inner instance, allocated zeroed. Positions are doubles on the write
// counter's scale: the sample written when the counter was k sits at k.
struct PoplarInstance {
    float* ports[kPoplarPortCount];
    unsigned long fs;
    // Power-of-two rings of at least `historyLength` samples, read by absolute
    // position: every position a read can reach lies within the last
    // `historyLength` writes, where such a ring holds what a ring of exactly
    // that length holds.
    dsp::DelayLine historyL, historyR;
    std::uint32_t historyLength;  // L = 8 fs, the span every clamp uses
    std::int64_t writeCounter;    // samples written since activate
    double anchorPosition, stage1, stage2, readPosition;
    float speedGain;  // 0..1
    float wetFade;    // 0..1
    std::int32_t anchorScrub;  // the resting fader value the gesture started from
    std::int32_t lastScrub;
    std::int32_t active;        // a gesture is under way
    std::int64_t idleCount;     // samples since the fader last changed during the gesture
    std::int32_t scrubValue;    // the fader, 0..127, handed over by the holder (0 for the module alone)
    // Set by activate: the next run takes the fader where it finds it as the
    // resting value, so the first block after an activate passes the input
    // even when the fader's port was refreshed after the activate (a host's
    // reset runs before the block's controls are read).
    std::int32_t restingPending;
    // Coefficients: `smoothFor` is the Smooth value positionStep was made
    // for (0, never a valid Smooth, until the first gesture).
    float smoothFor;
    double positionStep;  // 1 - a_p
    float speedStep;      // 1 - a_v, a 2 ms one-pole
    float fadeStep;       // 5 ms from 0 to 1
};

// The scrub descriptor's instance: its inner instance and the fader's port.
struct PoplarScrubHolder {
    PoplarInstance* inner;
    const float* scrub;
};

// The inner module: index 0, null past it.
const qv::ladspa::Descriptor* qv_poplar_descriptor(unsigned long index);
// The scrub descriptor (the plug-in's): index 0, null past it.
const qv::ladspa::Descriptor* qv_poplar_scrub_descriptor(unsigned long index);

qv::ladspa::Handle qv_poplar_instantiate(const qv::ladspa::Descriptor* descriptor, unsigned long sampleRate);
void qv_poplar_connect_port(qv::ladspa::Handle instance, unsigned long port, float* data);
void qv_poplar_activate(qv::ladspa::Handle instance);
void qv_poplar_run(qv::ladspa::Handle instance, unsigned long frames);
void qv_poplar_cleanup(qv::ladspa::Handle instance);

qv::ladspa::Handle qv_poplar_scrub_instantiate(const qv::ladspa::Descriptor* descriptor, unsigned long sampleRate);
void qv_poplar_scrub_connect_port(qv::ladspa::Handle holder, unsigned long port, float* data);
void qv_poplar_scrub_activate(qv::ladspa::Handle holder);
void qv_poplar_scrub_run(qv::ladspa::Handle holder, unsigned long frames);
void qv_poplar_scrub_cleanup(qv::ladspa::Handle holder);
