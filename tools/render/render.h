// Renders fixed signals through every deliverable and writes the outputs with a
// manifest, and compares the outputs of several targets.
#pragma once

#include <string>
#include <vector>

#include "signals.h"

namespace qvrender {

// Writes <dir>/manifest.txt, one <name>.f32 per library and libm.f64.
int renderAll(const std::string& dir);

// The stress render: one instance per library runs the whole stress signal in
// blocks of every size from 1 to kStressMaxBlock (each size once per round, in
// shuffled order), with its parameters changed every 1024 to 16384 frames, so
// smoothers glide while the input changes. The key bus is neither read nor
// written. 40 s of audio costs about half a second of CPU per library natively
// and 2 to 6 s under qemu (5 s in all natively per target, 20 to 30 s under qemu),
// and shows the libraries that differ by tens of samples.
constexpr double kStressRate = 44100.0;
constexpr int kStressMaxBlock = 512;
constexpr int kStressFrames = 40 * 44100;
static_assert(kStressFrames >= kStressMaxBlock * (kStressMaxBlock + 1) / 2, "a round of block sizes must fit");
qvtools::StressSignal stressInput();

// Writes <dir>/<library>.stress.f32 (left, then right) and <dir>/<library>.stress.txt.
int renderStress(const std::string& dir, const std::string& library);

struct TargetDir {
    std::string label;  // "native", "aarch64", "armhf"
    std::string dir;
};

// Compares the two ARM targets (a difference fails unless the allowance file
// bounds it, or, for a stress render, unless the library is listed in
// `knownFile` as known to differ; a listed library that renders identically
// fails too, so the list only ever shrinks) and reports the native target for
// information. Returns 0 when the ARM outputs agree, 77 when a target's outputs
// are missing and `required` is false, 1 otherwise.
int compareTargets(const TargetDir& native, const TargetDir& arm64, const TargetDir& arm32,
                   const std::string& allowanceFile, const std::string& knownFile, const std::string& reportFile,
                   bool required);

}  // namespace qvrender
