#!/usr/bin/env bash
# Instructions per message on the intake thread, counted by callgrind (repeatable, unlike
# time on a shared machine): for each message kind the plug-in's whole path beside one plain
# nlohmann parse of the same bytes, and their ratio.
#
#   bench/count_instructions.sh <build dir> [messages per case]
set -euo pipefail
build=${1:?build directory}
count=${2:-500}
tool="$build/bin/zelvaron-bench-instructions"
if ! command -v valgrind >/dev/null 2>&1; then
    echo "count_instructions: valgrind is not installed (scripts/bootstrap.sh installs it)" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

instructions() { # case mode -> instructions per message
    local out="$work/$1.$2.out"
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='*measuredReceive*' \
        "$tool" "$1" "$2" "$count" >/dev/null 2>"$work/valgrind.log" \
        || { cat "$work/valgrind.log" >&2; exit 1; }
    awk -v n="$count" '/^(summary|totals):/ { total = $2 } END { printf "%.0f", total / n }' "$out"
}

echo "instructions per message on the intake thread (callgrind, $count messages a case):"
echo "receive, then a plain nlohmann parse | the whole path held to the reference reading |"
echo "the whole path as an agent runs it; the ratios are to the plain parse"
printf '%-8s %14s %14s %8s %14s %8s\n' message nlohmann_parse reference ratio intake ratio
for kind in meta1 meta10 meta50 event3; do
    baseline=$(instructions "$kind" nlohmann)
    reference=$(instructions "$kind" reference)
    intake=$(instructions "$kind" intake)
    awk -v k="$kind" -v b="$baseline" -v r="$reference" -v i="$intake" \
        'BEGIN { printf "%-8s %14d %14d %8.3f %14d %8.3f\n", k, b, r, r / b, i, i / b }'
done
