#!/usr/bin/env bash
# Checks that a real host accepts the native libraries where `cmake --install`
# puts them (under a temporary prefix): Ardour's VST 2.x scanner scans each one;
# a headless Ardour session at 44.1 kHz lists them and checks name, vendor,
# unique id, channels, programs and parameters against the identity table;
# sets every integer and choice parameter through the host's own control, at
# the lowest, middle and highest value of the range the host gives it, and
# checks what the plug-in holds and shows;
# puts every deliverable of the build on a track of its own and renders a
# recorded sine through it at defaults and at parameter values the host sets
# (finite, audible where our own host finds it so, changed by the values) and
# deactivated (the input bit for bit); saves the session, which a second
# headless run reopens to find every parameter value again; and the recorded
# signal is rendered through one library with ardour7-export, which must be
# neither silent nor clipped.
# Installs Ardour when run as root; without root and without Ardour it skips.
# Usage: bash tools/realhost.sh [build-dir]   (default build/native, built already)
#        QV_RENDER=QV-<Name> picks the library to render (default QV-Zelkova, else the first).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
now() { date +%s%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }'; }
build="${1:-$root/build/native}"
scanner=/usr/lib/ardour7/ardour-vst-scanner

if ! command -v ardour7-lua >/dev/null || [ ! -x "$scanner" ] || ! command -v ardour7-export >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "real host: Ardour is not installed (run as root to install it): skipped"
    exit 0
  fi
  start=$(now)
  bash "$root/tools/setup.sh" ardour
  echo "real host: Ardour installed in $(since "$start") s"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.config/ardour7"
"$build/tools/realhost/qvhostcheck" expect "$work/expect-ours.lua"

# The host sees the deliverables where `cmake --install` puts them, <prefix>/lib/vst,
# on its VST 2.x search path, with the test-only fixture, which is not
# installed, copied beside them; its own configuration and caches live in a fresh home.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
plugins="$work/prefix/lib/vst"
echo "real host: the libraries installed in $plugins"
sed -n 's/.*file = "\([^"]*\/test-plugins\/[^"]*\)".*/\1/p' "$work/expect-ours.lua" | while read -r so; do cp "$so" "$plugins/"; done
# The host trusts a scan only when its cache file is newer than the library, in
# whole seconds: date the copies a minute back so a scan in the same second counts.
touch -d "@$(( $(date +%s) - 60 ))" "$plugins"/*.so
sed "s|file = \"[^\"]*/\([^/\"]*\.so\)\"|file = \"$plugins/\1\"|" "$work/expect-ours.lua" > "$work/expect.lua"
cat > "$work/home/.config/ardour7/config" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="plugin-path-lxvst" value="$plugins"/>
  </Config>
</Ardour>
XML
export HOME="$work/home"

failures=0
start=$(now)
for so in "$plugins"/*.so; do
  if ! out="$(LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -v -f "$so" 2>&1)" || ! grep -q '<VST2Info ' <<<"$out"; then
    echo "FAIL  scanner: $(basename "$so")"; echo "$out" | sed 's/^/      /'; failures=$((failures + 1))
  else
    echo "ok    scanner: $(basename "$so"): $(grep -o 'name="[^"]*" creator="[^"]*"' <<<"$out")"
  fi
done
echo "real host: scanned $(ls "$plugins"/*.so | wc -l) libraries in $(since "$start") s"

render="${QV_RENDER:-}"
if [ -z "$render" ]; then
  render="$(sed -n 's/.*library = "\([^"]*\)".*/\1/p' "$work/expect.lua" | grep -x QV-Zelkova || true)"
  [ -n "$render" ] || render="$(sed -n 's/.*library = "\([^"]*\)".*/\1/p' "$work/expect.lua" | head -1)"
fi
start=$(now)
# Debian's ardour7-lua and ardour7-export now and then stall or crash on their own,
# also for a session without any of our libraries (ardour7-export: about one run
# in four on a busy machine, stalled after opening its output file, or a
# segmentation fault or abort). A run normally takes 3 to 6 s; a stalled or
# crashed one is tried again, up to five times. A plug-in that crashes the host
# every time still fails.
retry() {
  local attempt rc=0
  for attempt in 1 2 3 4 5; do
    rc=0; "$@" || rc=$?
    if [ $rc -ne 124 ] && [ $rc -le 128 ]; then return $rc; fi
    echo "real host: $1 stalled or crashed (status $rc) on attempt $attempt"
  done
  return $rc
}
# The session run takes about 20 s (half a second per deliverable), the
# reopening run about 10 s.
run_session() {
  rm -rf "$work/session" "$work/values.lua" "$work/texts.tsv"
  QV_EXPECT="$work/expect.lua" QV_SESSION="$work/session" QV_RENDER="$render" QV_VALUES="$work/values.lua" QV_TEXTS="$work/texts.tsv" \
    timeout 90 ardour7-lua "$root/tools/realhost/check.lua" > "$work/lua.log" 2>&1
}
run_reopen() {
  QV_SESSION="$work/session" QV_VALUES="$work/values.lua" \
    timeout 60 ardour7-lua "$root/tools/realhost/reopen.lua" > "$work/reopen.log" 2>&1
}
run_export() {
  rm -f "$work/render.wav"
  timeout 20 ardour7-export -b 24 -o "$work/render.wav" "$work/session" render > "$work/export.log" 2>&1
}
retry run_session || true
grep -E '^(ok|FAIL) |^checks:' "$work/lua.log" || true
if ! grep -q '^checks: [0-9]* passed, 0 failed' "$work/lua.log"; then
  echo "FAIL  headless session checks; host log:"; sed 's/^/      /' "$work/lua.log" | tail -40
  failures=$((failures + 1))
fi
echo "real host: headless session in $(since "$start") s"

# What the plug-ins show for the values the host's controls left in them: the
# host's scripting reaches no display text, which it asks the plug-in for
# (the display opcode) on the value held, so our host asks the same.
if [ -s "$work/texts.tsv" ]; then
  "$build/tools/realhost/qvhostcheck" texts "$work/texts.tsv" || failures=$((failures + 1))
else
  echo "FAIL  no values from the host's controls"; failures=$((failures + 1))
fi

start=$(now)
if [ -f "$work/values.lua" ]; then
  retry run_reopen || true
  grep -E '^(ok|FAIL) |^checks:' "$work/reopen.log" || true
  if ! grep -q '^checks: [0-9]* passed, 0 failed' "$work/reopen.log"; then
    echo "FAIL  reopened session checks; host log:"; sed 's/^/      /' "$work/reopen.log" | tail -40
    failures=$((failures + 1))
  fi
else
  echo "FAIL  no parameter values saved for the reopening"; failures=$((failures + 1))
fi
echo "real host: reopened session in $(since "$start") s"

start=$(now)
if retry run_export && stats="$("$build/tools/realhost/qvhostcheck" wavstats "$work/render.wav")"; then
  # Not silent: peak above -60 dBFS. Not clipped: peak below -0.1 dBFS.
  peak="$(awk '{print $6}' <<<"$stats")"
  if awk -v p="$peak" 'BEGIN { exit !(p > 0.001 && p < 0.9886) }'; then
    echo "ok    render through $render: $stats"
  else
    echo "FAIL  render through $render silent or clipped: $stats"; failures=$((failures + 1))
  fi
else
  echo "FAIL  export of the headless session"; sed 's/^/      /' "$work/export.log" | tail -20
  failures=$((failures + 1))
fi
echo "real host: export in $(since "$start") s"
[ "$failures" -eq 0 ] && echo "real host: passed" || echo "real host: $failures failed"
exit $(( failures > 0 ))
