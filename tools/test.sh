#!/usr/bin/env bash
# Builds everything and runs every test: native, native under sanitizers, and
# aarch64 and armhf under qemu-user.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/build.sh"
jobs="$(nproc)"

status=0
for t in native native-asan native-tsan aarch64 armhf; do
  echo "== tests: $t"
  only=()
  [ "$t" = native-tsan ] && only=(-R '^conformance:')  # the only suite built there
  if ! ctest --test-dir "$root/build/$t" --output-on-failure -j "$jobs" "${only[@]}"; then
    status=1
  fi
done
exit $status
