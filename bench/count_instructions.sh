#!/usr/bin/env bash
# Instructions per message on the intake thread, counted by callgrind (repeatable, unlike
# time on a shared machine): for each message kind one plain nlohmann parse of the bytes, the
# translator alone (held to the reference reading, then as an agent uses it), and a real
# device agent's intake thread as a whole (poll, receive, bounds, translator, push to the
# host's handler), with the ratios to the plain parse. The agent's figure is the difference of
# two runs, of N and 2N messages, over N: the thread's start and stop drop out.
#
# The meta messages make the size curve: 1 to 400 annotations (0.25 to 36 KB).
#
#   bench/count_instructions.sh <build dir> [messages per case] [cases...]
set -euo pipefail
build=${1:?build directory}
count=${2:-500}
shift $(($# < 2 ? $# : 2))
kinds=${*:-meta1 meta10 meta50 meta90 meta100 meta200 meta400 event3}
tool="$build/bin/zelvaron-bench-instructions"
if ! command -v valgrind >/dev/null 2>&1; then
    echo "count_instructions: valgrind is not installed (scripts/bootstrap.sh installs it)" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

collected() { # case mode count function -> instructions collected
    local out="$work/$1.$2.$3.out"
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="$4" \
        "$tool" "$1" "$2" "$3" >/dev/null 2>"$work/valgrind.log" \
        || { cat "$work/valgrind.log" >&2; exit 1; }
    awk '/^(summary|totals):/ { total = $2 } END { printf "%.0f", total }' "$out"
}

per_message() { # case mode -> instructions per message
    if [ "$2" = agent ]; then
        local one two
        one=$(collected "$1" agent "$count" '*runIntakeLoop*')
        two=$(collected "$1" agent $((2 * count)) '*runIntakeLoop*')
        awk -v a="$one" -v b="$two" -v n="$count" 'BEGIN { printf "%.0f", (b - a) / n }'
    else
        awk -v t="$(collected "$1" "$2" "$count" '*measuredReceive*')" -v n="$count" \
            'BEGIN { printf "%.0f", t / n }'
    fi
}

echo "instructions per message on the intake thread (callgrind, $count messages a case):"
echo "receive, then a plain nlohmann parse | the translator held to the reference reading |"
echo "the translator as an agent uses it | a device agent's intake thread as a whole (target:"
echo "at most 0.25 of the plain parse); the ratios are to the plain parse"
printf '%-8s %14s %12s %7s %12s %7s %12s %7s\n' message nlohmann_parse reference ratio \
    translator ratio agent ratio
for kind in $kinds; do
    baseline=$(per_message "$kind" nlohmann)
    reference=$(per_message "$kind" reference)
    intake=$(per_message "$kind" intake)
    agent=$(per_message "$kind" agent)
    awk -v k="$kind" -v b="$baseline" -v r="$reference" -v i="$intake" -v a="$agent" \
        'BEGIN { printf "%-8s %14d %12d %7.3f %12d %7.3f %12d %7.3f\n",
            k, b, r, r / b, i, i / b, a, a / b }'
done
