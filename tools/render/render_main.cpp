// qvrender render <dir>: renders fixed signals through every library of this build.
// qvrender stress <dir> <library>: the stress render of one library of this build.
// qvrender compare <native-dir> <aarch64-dir> <armhf-dir> <allowances> <known-stress-differences> <report>:
//   compares the targets' renders; QV_CROSS_REQUIRED=1 turns missing renders into a failure.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "render.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "render" && argc == 3) return qvrender::renderAll(argv[2]);
    if (mode == "stress" && argc == 4) return qvrender::renderStress(argv[2], argv[3]);
    if (mode == "compare" && argc == 8) {
        const char* required = std::getenv("QV_CROSS_REQUIRED");
        return qvrender::compareTargets({"native", argv[2]}, {"aarch64", argv[3]}, {"armhf", argv[4]}, argv[5], argv[6],
                                        argv[7], required && std::string(required) == "1");
    }
    std::fprintf(stderr,
                 "usage: qvrender render <dir> | stress <dir> <library> | compare <native> <aarch64> <armhf> "
                 "<allowances> <known-stress-differences> <report>\n");
    return 2;
}
