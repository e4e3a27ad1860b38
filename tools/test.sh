#!/usr/bin/env bash
# Builds everything and runs every test: native, native under sanitizers, and
# aarch64 and armhf under qemu-user.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/build.sh"
jobs="$(nproc)"

status=0
for t in native native-asan aarch64 armhf; do
  echo "== tests: $t"
  if ! ctest --test-dir "$root/build/$t" --output-on-failure -j "$jobs" -LE cross-target; then
    status=1
  fi
done
# Compares the renders that the aarch64 and armhf runs above wrote.
echo "== tests: aarch64 and armhf render identically"
if ! QV_CROSS_REQUIRED=1 ctest --test-dir "$root/build/native" --output-on-failure -L cross-target; then
  status=1
fi
sed 's/^/   /' "$root/build/native/cross-target-report.txt" 2>/dev/null || true
echo "== tests: a real host accepts the native libraries"
if ! bash "$root/tools/realhost.sh" "$root/build/native"; then
  status=1
fi
exit $status
