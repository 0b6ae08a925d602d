#!/usr/bin/env bash
# End to end through the loaded library beside the baseline topology (end_to_end_bench.cpp).
# The plug-in's relay binds its fixed ports (the service port and 688), so the run gets a
# network namespace of its own when it can (root and unshare), and a scratch working
# directory for the plug-in's log. Extra arguments go to the benchmark, for example
# --benchmark_filter=cameras:1; ZELVARON_BENCH_QUICK=1 gives a shorter, coarser run.
#
#   bench/run_end_to_end.sh <build dir> [benchmark arguments...]
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
shift
tool="$build/bin/zelvaron-bench-end-to-end"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 \
    && unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$tool" "$@"
fi
echo "run_end_to_end: no private network namespace (needs root); using the machine's ports" >&2
exec "$tool" "$@"
