#!/usr/bin/env bash
# Installs what is missing (Debian, as root).
#   setup.sh --build [native|aarch64|armhf]...  what tools/build.sh uses for those
#                                               targets (default all three): CMake,
#                                               Ninja and the compilers
#   setup.sh [package...]                       what the tests use: the above for every
#                                               target, qemu-user, GoogleTest, clang and
#                                               its sanitizer runtime, locales, and the
#                                               packages named (the benchmark and the
#                                               real-host check name theirs)
set -euo pipefail

compiler() {
  case "$1" in
    native) echo g++ ;;
    aarch64) echo g++-aarch64-linux-gnu ;;
    armhf) echo g++-arm-linux-gnueabihf ;;
    *) echo "unknown target: $1" >&2; exit 2 ;;
  esac
}

packages=(cmake ninja-build)
if [ "${1:-}" = "--build" ]; then
  shift
  targets=("$@")
  [ ${#targets[@]} -gt 0 ] || targets=(native aarch64 armhf)
  for t in "${targets[@]}"; do packages+=("$(compiler "$t")"); done
else
  for t in native aarch64 armhf; do packages+=("$(compiler "$t")"); done
  # googletest is the source that the cross builds compile; libgtest-dev the
  # native package that find_package finds.
  # python3 runs the table generators that the tests check.
  packages+=(qemu-user googletest libgtest-dev locales clang libclang-rt-14-dev python3 "$@")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
