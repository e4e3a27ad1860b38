#!/usr/bin/env bash
# Builds every deliverable for the development machine, aarch64 and armhf:
# dist/native, dist/aarch64 and dist/armhf.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/setup.sh"
jobs="$(nproc)"

configure_and_build() {  # name, extra cmake arguments...
  local name="$1"; shift
  cmake -S "$root" -B "$root/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DQV_DIST_DIR="$root/dist/$name" "$@" >/dev/null
  cmake --build "$root/build/$name" -j "$jobs"
}

configure_and_build native
configure_and_build aarch64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64.cmake"
configure_and_build armhf -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake"
# A native build with address and undefined-behaviour sanitizers, for the tests only.
cmake -S "$root" -B "$root/build/native-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQV_SANITIZE=address,undefined >/dev/null
cmake --build "$root/build/native-asan" -j "$jobs"
# A native build with the thread sanitizer (which cannot be combined with the
# address sanitizer): only the conformance suite and the libraries it loads.
cmake -S "$root" -B "$root/build/native-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQV_SANITIZE=thread >/dev/null
cmake --build "$root/build/native-tsan" -j "$jobs" --target conformance_tests
# libFuzzer targets, built with clang.
cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQV_BUILD_TESTS=OFF -DQV_BUILD_FUZZERS=ON \
      -DQV_SANITIZE=address,undefined -DQV_DIST_DIR="$root/build/fuzz/dist" >/dev/null
cmake --build "$root/build/fuzz" -j "$jobs"

for t in native aarch64 armhf; do
  echo "dist/$t: $(cd "$root/dist/$t" && ls *.so | tr '\n' ' ')"
done
