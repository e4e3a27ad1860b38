// The talk-box engine: a voice in, a synthesiser out that plays the voice's
// tracked and scale-snapped pitch through a 20-stage all-pole lattice shaped
// by a linear-prediction analysis of the same voice (maple_analysis.cpp).
// One call per sample, or per run of samples with the same bits; the
// analysis runs inside every 256th sample.
#pragma once

#include <cstdint>

#include "dsp/stereo.h"

namespace qv {

inline constexpr int kMapleOrder = 20;     // lattice stages, prediction order
inline constexpr int kMapleRing = 1024;    // both rings and the analysis frame
inline constexpr int kMapleRingMask = kMapleRing - 1;
inline constexpr int kMapleHop = 256;      // samples between analyses
inline constexpr int kMapleRun = 64;       // samples per call of maple_engine_run at most
inline constexpr int kMapleYinWindow = 384;
inline constexpr int kMapleMaxLag = 399;   // the decimated ring holds maxLag + 384 < 1024
inline constexpr float kMapleStartNote = 57.0f;  // 220 Hz until the first voiced frame
// The pitch detector's difference sums run this many lags side by side.
inline constexpr int kMapleLagLanes = 16;
// The next frame's first samples, whose autocorrelation terms are summed
// ahead: every lag's products reach only samples the ring already holds.
inline constexpr int kMapleAheadFrame = kMapleRing - kMapleHop - kMapleOrder;

// The per-block snapshot of the parameters, in engine units.
struct MapleSettings {
    int key = 9;
    int scale = 2;
    int synth = 0;
    int octave = 0;
    int harmony = 0;
    float glide = 150.0f;   // ms
    float bright = 0.4f;
    float air = 0.3f;
    float heat = 0.15f;
    float gate = -50.0f;    // dB
    float mix = 1.0f;
    float level = 0.0f;     // dB
    float vibrato = 0.4f;
};

// What a block's settings give once: the glide coefficient, the output gain,
// the gate threshold and the scale mask. The same bits as computing them per
// sample, at a fraction of the cost.
struct MapleBlockValues {
    float glideCoeff = 0.0f;
    float levelGain = 1.0f;
    float gateThreshold = 0.0f;
    std::uint32_t mask = 0xFFF;
};

struct MapleOscillator {
    float phase = 0.0f;
    float phase2 = 0.31f;  // the detuned saws of Stack
    float phase3 = 0.67f;
    float modPhase = 0.0f;  // FM Reed's modulator
};

struct MapleVoices {
    int count = 1;
    int notes[3] = {};
    float pans[3] = {};
};

struct MapleStereo {
    float left;
    float right;
};

struct MapleEngine {
    float fs = 44100.0f;
    float fs4 = 11025.0f;

    float pre[kMapleRing] = {};  // pre-emphasised input, full rate
    int preWrite = 0;            // next cell to write, also the oldest sample
    float xPrev = 0.0f;

    float s1 = 0.0f, s2 = 0.0f;  // the decimator's two one-poles
    float decimCoeff = 0.0f;
    int decimPhase = 0;
    float dec[kMapleRing] = {};  // the decimated signal at fs/4
    int decWrite = 0;

    int hop = 0;
    float window[kMapleRing] = {};
    float windowEnergy = 1.0f;
    float lagWindow[kMapleOrder] = {};  // Gaussian of 40 Hz at lags 1..20

    float k[kMapleOrder] = {};   // k[m - 1] is k_m
    float dk[kMapleOrder] = {};
    float g[2 * kMapleOrder] = {};  // both lattices' states, g[2m] left and g[2m + 1] right of stage m

    float gainTarget = 0.0f;
    float gain = 0.0f;
    float gainCoeff = 0.0f;  // 4 ms

    float lastNote = -1.0f;
    float glideNote = kMapleStartNote;
    float unvoiced = 1.0f;
    float unvoicedSmooth = 1.0f;
    std::uint32_t noise = 22222;
    float vibratoPhase = 0.0f;
    std::int32_t onset = 0;
    MapleOscillator osc[3];

    // The analysis' working memory, here so the audio thread never allocates:
    // the windowed frame padded by 20 zeros (the lags read past its end), and
    // the pitch detector's buffer and difference functions, padded for the
    // lanes of the last group of lags, whose sums past maxLag are never used.
    // The frame's samples are float products, held in doubles (exactly) so
    // that the autocorrelation multiplies them without converting each time.
    double frame[kMapleRing + kMapleOrder] = {};
    float yinBuffer[kMapleMaxLag + kMapleYinWindow + kMapleLagLanes] = {};
    float yinDiff[kMapleMaxLag + kMapleLagLanes] = {};
    int yinMaxLag = 0;  // from the rate, in prepare
    int yinMinLag = 0;

    // Work for the next analysis done ahead, in slices spread over the hop:
    // the sums of the autocorrelation and of the pitch detector's differences,
    // each in its own order, as far as the samples already in the rings reach.
    // The analysis adds the rest in the same order, so its results keep their
    // bits while the sample that holds it does a fraction of the work. Valid
    // only when the rings' write positions are where the analysis before left
    // them plus one hop; otherwise the analysis sums everything itself.
    int aheadPreWrite = -1;  // -1: nothing ahead
    int aheadDecWrite = -1;
    int aheadSlice = 0;      // slices done since the last analysis
    int aheadDue = 0;        // the hop count at which the next slice is due
    double acAhead[kMapleOrder + 1] = {};
    float yinAhead[kMapleMaxLag + kMapleLagLanes] = {};
};

// Scale masks: bit n set when pitch class (key + n) mod 12 is in the scale.
std::uint32_t maple_scale_mask(int scale);

// Rate-dependent values and the window, then a reset. A rate that is not a
// positive normal float, once stored as one, is refused (false) and the
// engine is left as it was: nothing here may divide by it.
bool maple_prepare(MapleEngine& engine, double rate);
// Clears rings, filter and tracking; oscillator phases and noise carry on.
void maple_reset(MapleEngine& engine);

MapleBlockValues maple_block_values(const MapleEngine& engine, const MapleSettings& settings);

MapleVoices maple_harmony_voices(int harmony, int note, int key, std::uint32_t mask);
float maple_oscillator(MapleOscillator& oscillator, int synth, float f, float fs);
MapleStereo maple_engine_sample(MapleEngine& engine, const MapleSettings& settings, const MapleBlockValues& values,
                                 float x);
// maple_engine_sample for each of n (at most kMapleRun) samples x[i], into
// left[i] and right[i] (neither may be x): the same bits, each step done for
// a run of samples.
void maple_engine_run(MapleEngine& engine, const MapleSettings& settings, const MapleBlockValues& values,
                      const float* x, float* left, float* right, int n);

// Soft limit towards +-2: beyond +-1, 1 + tanh of the excess.
float maple_soft_limit(float v);

// One block: the mono sum in, non-finite or implausible input samples as 0,
// each output limited softly; a null input reads as the other (or silence),
// a null output is not written, and with one output buffer for both it holds
// the right sample. Non-finite or decayed states are cleared at the end.
void maple_process_block(MapleEngine& engine, const MapleSettings& settings, const dsp::StereoChannels& channels,
                         int frames);

// maple_analysis.cpp
struct MaplePitch {
    float frequency;  // 0: no pitch
    float confidence;
};
// A note n is in the scale when bit (n - key) mod 12 of the mask is set.
bool maple_in_scale(int note, int key, std::uint32_t mask);
float maple_snap(float h, int key, std::uint32_t mask);
// The note after a voiced frame at h: snapped when there is no note yet or h
// moved more than 0.65 semitone from it, else the last note kept.
float maple_next_note(float lastNote, float h, int key, std::uint32_t mask);
// Reflection coefficients k[0..19] of the conditioned autocorrelation
// r[0..20] by the Levinson-Durbin recursion; returns the residual energy.
float maple_levinson(const float* r, double* k);
// The lag of the parabola's vertex through d'(tau - 1), d'(tau), d'(tau + 1).
float maple_refine_lag(float before, float at, float after, int tau);
MaplePitch maple_yin_pitch(MapleEngine& engine);
// One slice of the next analysis' sums, due when the hop counter has passed
// its share of the hop; nothing once every slice is done.
void maple_work_ahead(MapleEngine& engine);
void maple_analyze_frame(MapleEngine& engine, const MapleSettings& settings, const MapleBlockValues& values);

}  // namespace qv
