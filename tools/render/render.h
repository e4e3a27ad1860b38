// Renders fixed signals through every deliverable and writes the outputs with a
// manifest, and compares the outputs of several targets.
#pragma once

#include <string>
#include <vector>

namespace qvrender {

// Writes <dir>/manifest.txt, one <name>.f32 per library and libm.f64.
int renderAll(const std::string& dir);

struct TargetDir {
    std::string label;  // "native", "aarch64", "armhf"
    std::string dir;
};

// Compares the two ARM targets (a difference fails unless the allowance file
// bounds it) and reports the native target for information. Returns 0 when the
// ARM outputs agree, 77 when a target's outputs are missing and `required` is
// false, 1 otherwise.
int compareTargets(const TargetDir& native, const TargetDir& arm64, const TargetDir& arm32,
                   const std::string& allowanceFile, const std::string& reportFile, bool required);

}  // namespace qvrender
