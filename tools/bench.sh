#!/usr/bin/env bash
# Times every built deliverable natively and, side by side on the same buffers,
# comparable peer plug-ins from Debian packages (installed here when run as root
# and missing). Prints a table and writes build/native/bench/bench.{csv,json}.
# Figures only: nothing is asserted about time. Emulated ARM timings mean nothing,
# so there is no ARM benchmark.
# Usage: bash tools/bench.sh [qvbench options: --blocks 64,512 --seconds 2 --cpu N
#                             --only QV-<Name> --no-peers --all-peers --detail]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
peers=(zam-plugins swh-plugins tap-plugins lsp-plugins-vst)
if [ "$(id -u)" -eq 0 ]; then
  bash "$root/tools/setup.sh" "${peers[@]}"
else
  bash "$root/tools/setup.sh"
fi
cmake -S "$root" -B "$root/build/native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQV_DIST_DIR="$root/dist/native" >/dev/null
cmake --build "$root/build/native" -j "$(nproc)" >/dev/null
"$root/build/native/tools/bench/qvbench" --out-dir "$root/build/native/bench" "$@"
