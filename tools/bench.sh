#!/usr/bin/env bash
# Times every built deliverable natively and, in interleaved turns in one
# process, each beside a peer plug-in of the same kind from a Debian package
# (tools/bench/peers.h; the packages are installed here when run as root and
# missing), both in a working setting that is checked to change the signal.
# Prints the tables and writes build/native/bench/bench{.csv,_pairs.csv,.json}.
# Figures only: nothing is asserted about time. Emulated ARM timings mean nothing,
# so there is no ARM benchmark. A full run takes about two minutes.
# Usage: bash tools/bench.sh [qvbench options: --blocks 64,512 --seconds 1 --reps 21
#                             --cpu N --only QV-<Name> --no-peers --no-sets --detail]
set -euo pipefail
multi_effect_peers=(caps rubberband-ladspa)  # the multi-effect's plate, auto-wah and pitch-shifter peers
root="$(cd "$(dirname "$0")/.." && pwd)"
peers=(zam-plugins swh-plugins tap-plugins cmt lsp-plugins-vst autotalent)
if [ "$(id -u)" -eq 0 ]; then
  bash "$root/tools/setup.sh" "${peers[@]}" "${multi_effect_peers[@]}"
else
  bash "$root/tools/setup.sh"
fi
cmake -S "$root" -B "$root/build/native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQV_DIST_DIR="$root/dist/native" >/dev/null
cmake --build "$root/build/native" -j "$(nproc)" >/dev/null
"$root/build/native/tools/bench/qvbench" --out-dir "$root/build/native/bench" "$@"
