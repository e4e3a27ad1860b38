#!/usr/bin/env bash
# Installs what the build and the tests use, when it is missing (Debian, as root).
set -euo pipefail

# Extra packages may be named on the command line (the benchmark and the real-host check do).
packages=(cmake ninja-build g++ g++-aarch64-linux-gnu g++-arm-linux-gnueabihf
          qemu-user googletest locales clang libclang-rt-14-dev python3 "$@")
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
