#!/usr/bin/env bash
# Builds what the tests need and runs every test: native, native under
# sanitizers, aarch64 and armhf under qemu-user, the fuzzers for a bounded time,
# the cross-target comparison and the real-host check.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/setup.sh"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

cd "$root"
# The three target trees (the deliverables and their tests); a native tree with
# the address and undefined-behaviour sanitizers; one with the thread sanitizer
# (which cannot be combined with the address sanitizer), holding only the
# conformance suite and the libraries it loads; and the libFuzzer targets.
for preset in native aarch64 armhf native-asan native-tsan fuzz; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

status=0
passed=0
failed=0
for t in native native-asan native-tsan aarch64 armhf; do
  echo "== tests: $t"
  log="$root/build/$t/ctest.log"
  if ! ctest --preset "$t" -j "$jobs" 2>&1 | tee "$log"; then
    status=1
  fi
  # "N% tests passed, F tests failed out of T"
  line="$(grep -E 'tests failed out of' "$log" | tail -n 1)"
  if [ -n "$line" ]; then
    f="$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')"
    n="$(echo "$line" | sed -E 's/.* tests failed out of ([0-9]+).*/\1/')"
    failed=$((failed + f)); passed=$((passed + n - f))
  else
    status=1
  fi
done
echo "== fuzzing (bounded)"
fuzz="$root/build/fuzz"
mkdir -p "$fuzz/corpus/state_chunk" "$fuzz/corpus/string_to_parameter"
printf 'KIVP\x02\x00\x00\x00\x01\x00\x00\x00\x04gain\x00\x00\x80\x3f\x00\x00\x00\x3f\x00\x00\x00\x00' \
  > "$fuzz/corpus/state_chunk/seed"
printf '\x01-3.5 dB' > "$fuzz/corpus/string_to_parameter/seed"
for target in state_chunk string_to_parameter; do
  if "$fuzz/tests/fuzz/fuzz_$target" -max_total_time="${QV_FUZZ_SECONDS:-20}" -print_final_stats=1 \
       "$fuzz/corpus/$target" >"$fuzz/fuzz_$target.log" 2>&1; then
    echo "fuzz_$target: $(grep -m1 'stat::number_of_executed_units' "$fuzz/fuzz_$target.log" | awk '{print $2}') runs, no fault"
  else
    tail -n 30 "$fuzz/fuzz_$target.log"
    echo "fuzz_$target: FAILED"
    status=1
    failed=$((failed + 1))
    continue
  fi
  passed=$((passed + 1))
done
# Compares the renders that the aarch64 and armhf runs above wrote.
echo "== tests: aarch64 and armhf render identically"
if ctest --preset cross-target; then
  passed=$((passed + 1))
else
  status=1; failed=$((failed + 1))
fi
sed 's/^/   /' "$root/build/native/cross-target-report.txt" 2>/dev/null || true
echo "== tests: a real host accepts the native libraries, installed"
if bash "$root/tools/realhost.sh" "$root/build/native"; then
  passed=$((passed + 1))
else
  status=1; failed=$((failed + 1))
fi
echo "Summary: $passed passed, $failed failed"
exit $status
