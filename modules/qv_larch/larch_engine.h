// Inside qv_larch: the instance record, the controls as one run call decodes
// them, and the chunk passes of the three families of modes (larch_phaser.cpp;
// larch_amplitude.cpp: Tremolo, Flying Pan, Bit Grunger; larch_delay.cpp:
// Chorus and Flanger). Each pass reads a chunk of at most kChunk frames, whose
// oscillator phases qv_larch.cpp has already stepped, and writes its output.
#pragma once

#include <cstdint>

#include "dsp/delay_line.h"
#include "dsp/lfo.h"
#include "dsp/trig_runs.h"
#include "qv_larch/qv_larch.h"

namespace larch {

constexpr int kChunk = 256;

// The angle factor of the phaser's tan(pi fc / fs).
constexpr float kPi = 3.14159265f;

// What one run call decodes from the ports, the oscillator rates in cycles
// per sample.
struct Controls {
    int mode;
    float p1, p2, p3, p4;  // 0..1
    float mainRate;
    float vibratoRate;
    float curve;   // Flying Pan: 2^((p3 - 0.5) x 4)
    float scale;   // Bit Grunger: E = 2^(15 - 14 p1), steps of 1 / E
    float baseDelay, sweepDelay, vibratoDelay;  // Chorus and Flanger, seconds
    float centre;        // Phaser: 200 x 20^p4 Hz
    float sweepOctaves;  // Phaser: 2 x p3
    float feedback;      // Phaser: 0.9 x p2
};

// Zero-initialised as one allocation; the lines' samples are a second one.
struct Instance {
    float* ports[kLarchPortCount];
    float fs;
    dsp::Lfo main;     // phase 1
    dsp::Lfo vibrato;  // phase 2, Chorus and Flanger
    float phaserStates[2][4];  // left, right: one per all-pass stage
    float phaserFeedback[2];   // the last all-pass output of each channel
    // Left and right; both write positions count up together, one per frame
    // in every mode, as the write counter.
    dsp::DelayLine lines[2];
    float* lineStorage;  // lines[0] then lines[1]
    // The controls of the last run call, as read from the ports, and what
    // they decoded to: a run call whose controls are unchanged (nearly all)
    // skips the powers of the decoding. Invalid until the first run call.
    float cachedControls[5];
    Controls decoded;
    bool decodedValid;
};

// One chunk's input audio (a copy, so that the outputs may be the input
// buffers), where its output goes, and the oscillators' phases around it:
// phase 1 before each frame and, at [n], after the last; phase 2 before each
// frame.
struct Chunk {
    int n;
    float audio[2][kChunk];
    float* out[2];
    float phase[kChunk + 1];
    float vibratoPhase[kChunk];
};

// The main oscillator's sine and cosine at phases 0..n in one pass, where the
// two share their argument reduction and kernels: the left channel reads
// sine[i], the right cosine[i + 1], the phase after frame i's step.
inline void main_quadrature(const Chunk& chunk, float* sine, float* cosine) {
    dsp::lfo_quadrature_run(chunk.phase, sine, cosine, chunk.n + 1);
}

void phaser(Instance& instance, const Controls& c, const Chunk& chunk);
void tremolo(const Controls& c, const Chunk& chunk);
void flying_pan(const Controls& c, const Chunk& chunk);
void bit_grunger(const Controls& c, const Chunk& chunk);
void chorus_flanger(Instance& instance, const Controls& c, const Chunk& chunk);

}  // namespace larch
