// The multi-effect's pitch family: PITCH SHIFTER (29) and PITCH CORRECTOR
// (28) on one delay-line shifter, two taps sweeping a 1764-sample span with a
// sawtooth and cross-faded by sin² windows. The corrector adds a detector on
// the input low-passed at 2 kHz and decimated by 4 (11025 Hz), run every
// 128th sample: a cumulative-mean-normalised difference function over lags
// 1..276, the first lag from 14 under 0.15, walked to its local minimum and
// refined by a parabola; the detected note snaps to a scale and key.
//
// The pieces below the family entry points are declared here so that tests
// can reach the detector, the snap and the state without the engine.
#pragma once

#include <cstdint>

#include "cedar/cedar_engine.h"

namespace qv {

// The family's record over a channel's family state (all zero on selection).
struct CedarPitchState {
    double phase[2];        // sawtooth of each shifter voice, in [0, 1)
    float lastOutput[2];    // feedback memories of the shifter voices
    float preFilter;        // the corrector's 2 kHz low-pass
    std::uint32_t counter;  // corrector input samples since selection
    float targetShift;      // semitones, set by each analysis
    float smoothedShift;    // semitones, glides toward the target every sample
};

inline constexpr unsigned kCedarPitchSpan = 1764;        // samples a tap sweeps (40 ms)
inline constexpr unsigned kCedarPitchDecimation = 4;     // analysis at 11025 Hz
inline constexpr unsigned kCedarPitchInterval = 128;     // input samples between analyses
inline constexpr unsigned kCedarPitchWindow = 256;       // difference window (decimated samples)
inline constexpr unsigned kCedarPitchMinLag = 14;        // about 790 Hz
inline constexpr unsigned kCedarPitchMaxLag = 276;       // about 40 Hz
inline constexpr unsigned kCedarPitchHistory = kCedarPitchWindow + kCedarPitchMaxLag;  // 532
inline constexpr float kCedarPitchThreshold = 0.15f;
inline constexpr float kCedarPitchAnalysisRate = 11025.0f;

// The refined period in decimated samples of the newest 532 analysis samples
// (oldest first), or 0 when no lag passes the threshold or the refined lag is
// not positive.
float cedar_pitch_lag(const float* history);

// The note of `mask` (bit n: n semitones above `key` belongs to the scale)
// nearest to the note number o, from floor(o) - 7 to floor(o) + 7, the lower
// one on a tie; false, with *note untouched, when o is not finite (or beyond
// any note a lag can give) or no note of the mask lies in that span.
bool cedar_pitch_snap(float o, std::uint32_t mask, int key, int* note);

// The target shift in semitones for a detected lag under the corrector's
// parameters (P1 Ratio, P3 Calibrate, P4 Scale, P5 Key) and a table of 13
// scale masks: 0 for a lag that is not positive or whose note is not finite.
float cedar_pitch_target(float lag, const float* params, const std::uint16_t* scaleMasks);

// The corrector on one channel with the given scale mask table (the family's
// process passes `cedar_scale_masks`).
void cedar_pitch_correct(CedarContext* context, CedarChannel* channel, const float* in, float* outA,
                         float* outB, unsigned n, const std::uint16_t* scaleMasks);

}  // namespace qv
