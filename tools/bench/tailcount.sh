#!/usr/bin/env bash
# Instruction counts and simulated mispredicted branches per stereo frame on
# the bench's input and on the silent tail after it (ten seconds of zeros),
# for each pair row's working setting and each set of the own table, under
# callgrind: deterministic where wall-clock timing is not.
#
#   bash tools/bench/tailcount.sh [BUILD_DIR] [qvbench --count options: --only NAME, --blocks 64,512,
#                                               --seconds 0.5, --no-peers (no working settings), --no-sets]
#
# Keeps the dumps in BUILD_DIR/bench/tailcount/, one per part in order, each
# with its function and line costs (a build with -g names the lines).
set -euo pipefail
build=build/native
if [[ $# -gt 0 && $1 != --* ]]; then
    build=$1
    shift
fi
command -v valgrind >/dev/null || { echo "tailcount: valgrind is not installed" >&2; exit 1; }
out=$build/bench/tailcount
rm -rf "$out"
mkdir -p "$out"
valgrind --tool=callgrind --branch-sim=yes --compress-strings=no --compress-pos=no --callgrind-out-file="$out/cg.out" \
    "$build/tools/bench/qvbench" --count --seconds 0.5 "$@" >/dev/null 2>"$out/valgrind.log" ||
    { cat "$out/valgrind.log" >&2; exit 1; }
# Each dump names its part in its "desc: Trigger" line; "summary:" holds its
# counts in the order of "events:" (Ir Bc Bcm Bi Bim).
printf '%-44s %5s %10s %10s %8s %9s %9s\n' "deliverable (setting)" block "input Ir" "tail Ir" "tail/in" \
    "input mis" "tail mis"
for ((part = 1; ; ++part)); do
    f=$out/cg.out.$part
    [[ -f $f ]] || break
    desc=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
    ir=$(sed -n 's/^summary: //p' "$f" | awk '{ print $1 "\t" $3 + $5 }')
    [[ -n $desc ]] || continue  # the dump at the end of the run
    printf '%s\t%s\n' "$desc" "$ir"
done | awk -F'\t' '
    {
        split($1, w, " ")  # kind, frames, "frames,", "block", size: label
        frames = w[2]
        blk = w[5]; sub(/:$/, "", blk)
        head = substr($1, index($1, ": ") + 2)
        if (w[1] == "tail") {
            if (length(head) > 44) head = substr(head, 1, 41) "..."
            printf "%-44s %5s %10.1f %10.1f %8.3f %9.3f %9.3f\n", head, blk, noise, $2 / frames, $2 / frames / noise,
                noiseMiss, $3 / frames
        } else {
            noise = $2 / frames
            noiseMiss = $3 / frames
        }
    }'
