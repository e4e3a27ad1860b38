#!/usr/bin/env bash
# Builds the deliverables, and nothing else, for the development machine,
# aarch64 and armhf (dist/native, dist/aarch64, dist/armhf), or for the targets
# named: bash tools/build.sh aarch64. Tests are configured off; tools/test.sh
# builds and runs them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
all=(native aarch64 armhf)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
for t in "${targets[@]}"; do
  case " ${all[*]} " in *" $t "*) ;; *) echo "unknown target: $t (one of: ${all[*]})" >&2; exit 2 ;; esac
done
bash "$root/tools/setup.sh" --build "${targets[@]}"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

cd "$root"
for t in "${targets[@]}"; do
  # The preset's tree, with the test suites switched off in it.
  cmake --preset "$t" -DQV_BUILD_TESTS=OFF >/dev/null
  cmake --build --preset "$t" -j "$jobs" --target deliverables
done

for t in "${targets[@]}"; do
  echo "$root/dist/$t: $(cd "$root/dist/$t" && ls *.so | tr '\n' ' ')"
done
echo "To install one target: cmake --install $root/build/<target> --prefix <prefix>  (into <prefix>/lib/vst)"
