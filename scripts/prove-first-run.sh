#!/usr/bin/env bash
# The README's Quick start on a bare machine (`make prove-first-run`): in a fresh minimal
# Debian 12 root (debootstrap minbase) holding nothing but this source tree,
#   1. `./setup.sh test` installs everything from nothing, builds and passes every test, none
#      skipped;
#   2. `./setup.sh demo` then plays the recording, and its build rebuilds nothing;
#   3. a further configure of the same build folder leaves nothing to do (`ninja -n`);
#   4. the tree installed under /usr/local, `zelvaron-host --manifests` finds the installed
#      library in a chroot without /proc;
#   5. in a second fresh root, `./setup.sh demo` from nothing passes as well.
# Prints the time each command took. Exits 0 when all holds, 1 otherwise, 77 when this machine
# cannot make the root (not root, no debootstrap). JOBS (default 6) is passed to make.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/scripts/debian-root.sh"

jobs=${JOBS:-6}
if [ "$(id -u)" -ne 0 ] || ! command -v debootstrap >/dev/null || ! command -v unshare >/dev/null
then
    echo "prove-first-run: needs root, debootstrap and unshare; skipped" >&2
    exit 77
fi

failures=0
fail() {
    echo "prove-first-run: FAILED: $*" >&2
    failures=$((failures + 1))
}
logs=$(mktemp -d)
echo "prove-first-run: logs in $logs" >&2

# A fresh root holding the tree as it stands, uncommitted changes included, nothing built.
new_root() {
    root=$(root_dir "$1")
    fresh_root bookworm "$root"
    mkdir -p "$root/src"
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard \
        | tar --null -T - -cf -) | tar -xf - -C "$root/src"
    echo "prove-first-run: a fresh minimal Debian 12 root in $root, with the source tree in /src" >&2
}

new_root first-run-bookworm
absent=$(in_root "$root" sh -c \
    'for tool in make git python3 ip g++ cmake; do command -v $tool >/dev/null || printf "%s " $tool; done')
echo "prove-first-run: not in the root: ${absent:-(all present?)}" >&2

# Runs a Quick start command in the root; its time in seconds goes to the named variable.
timed() {
    local variable=$1 log=$2
    shift 2
    local start status=0
    start=$(date +%s)
    in_root "$root" sh -c "cd /src && $*" > "$log" 2>&1 || status=$?
    printf -v "$variable" '%s' $(($(date +%s) - start))
    return $status
}

if timed test_seconds "$logs/test.log" ./setup.sh test JOBS=$jobs; then
    echo "prove-first-run: ./setup.sh test passed in ${test_seconds} s:" >&2
else
    fail "./setup.sh test (after ${test_seconds} s); its log ends:"
    tail -40 "$logs/test.log" >&2
fi
grep -E 'tests passed|tests failed' "$logs/test.log" | sed 's/^/    /' >&2 || true
skipped=$(grep -o '^\[  SKIPPED \] [A-Za-z0-9_./]*' "$root/src/build/Testing/Temporary/LastTest.log" \
    2>/dev/null | sort -u || true)
[ -z "$skipped" ] || fail "tests skipped: $(echo $skipped | sed 's/\[  SKIPPED \] //g')"

if timed demo_seconds "$logs/demo.log" ./setup.sh demo JOBS=$jobs; then
    echo "prove-first-run: ./setup.sh demo passed in ${demo_seconds} s" >&2
else
    fail "./setup.sh demo (after ${demo_seconds} s); its log ends:"
    tail -40 "$logs/demo.log" >&2
fi
grep -q 'ninja: no work to do' "$logs/demo.log" \
    || fail "the demo's build after the tests' rebuilt: $(grep -c '^\[[0-9]*/[0-9]*\]' "$logs/demo.log") steps"

in_root "$root" sh -c 'cd /src && cmake -S . -B build >/dev/null && ninja -C build -n' \
    > "$logs/reconfigure.log" 2>&1 || true
if grep -q 'ninja: no work to do' "$logs/reconfigure.log"; then
    echo "prove-first-run: configured once more, the build folder has nothing to do" >&2
else
    fail "configured once more, the build would run: $(grep -c '^\[' "$logs/reconfigure.log") steps"
fi

# A chroot without /proc, as a minimal container may be: the installed host still finds the
# installed library.
in_root "$root" sh -c 'cd /src && cmake --install build >/dev/null'
if (cd "$root/tmp" && chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin \
        sh -c 'cd /tmp && test ! -e /proc/self/exe && zelvaron-host --manifests') \
        > "$logs/no-proc.log" 2>&1; then
    echo "prove-first-run: without /proc, zelvaron-host --manifests found the installed library" >&2
else
    fail "without /proc, zelvaron-host --manifests failed:"
    tail -5 "$logs/no-proc.log" >&2
fi

new_root first-run-demo-bookworm
if timed demo_fresh_seconds "$logs/demo-fresh.log" ./setup.sh demo JOBS=$jobs; then
    echo "prove-first-run: from nothing, ./setup.sh demo passed in ${demo_fresh_seconds} s" >&2
else
    fail "./setup.sh demo from nothing (after ${demo_fresh_seconds} s); its log ends:"
    tail -40 "$logs/demo-fresh.log" >&2
fi

if [ "$failures" -gt 0 ]; then
    echo "prove-first-run: $failures failure(s)" >&2
    exit 1
fi
echo "prove-first-run: from nothing, ./setup.sh test took ${test_seconds} s and ./setup.sh demo" \
    "${demo_fresh_seconds} s; the demo after the tests ${demo_seconds} s (make JOBS=$jobs," \
    "$(nproc) cores)" >&2
