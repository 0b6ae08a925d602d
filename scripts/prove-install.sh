#!/usr/bin/env bash
# The package on server machines, end to end (`make prove-install`): builds it the portable way
# (scripts/build-portable.sh), then in fresh minimal Debian 11 and Debian 12 roots
#   1. installs an older build of it with apt, then upgrades to this one (plus its -dbg);
#   2. as an unprivileged user in a private network namespace, runs `zelvaron-host --check`
#      and a replay of the bundled recording, whose summary must give the expected figures
#      (samples/two_cameras.expected.json), with --strict; then the same replay with CURVE,
#      from a key pair made with --curve-keygen and shown by --check, whose secret must be in
#      no log or output;
#   3. purges both packages and their dependencies and finds nothing of them left;
# and before that, where lintian is installed, holds both packages to it (no error, no warning).
# Exits 0 when all holds on both systems, 1 otherwise, 77 when this machine cannot make the
# roots (not root, no debootstrap). Options: --no-build (use build/packages/ as it is),
# --suites "bullseye bookworm".
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/scripts/debian-root.sh"

build=1
suites="bullseye bookworm"
while [ $# -gt 0 ]; do
    case $1 in
        --no-build) build=0 ;;
        --suites) suites=$2; shift ;;
        *) echo "usage: $0 [--no-build] [--suites 'bullseye bookworm']" >&2; exit 2 ;;
    esac
    shift
done
if [ "$(id -u)" -ne 0 ] || ! command -v debootstrap >/dev/null || ! command -v unshare >/dev/null
then
    echo "prove-install: needs root, debootstrap and unshare; skipped" >&2
    exit 77
fi
command -v python3 >/dev/null || { echo "prove-install: needs python3" >&2; exit 1; }

version=$(sed -n 's/^project(zelvaron_analytics_plugin VERSION \([0-9.]*\) .*/\1/p' \
    "$source_dir/CMakeLists.txt")
[ "$build" -eq 0 ] || JOBS=${JOBS:-$(nproc)} "$source_dir/scripts/build-portable.sh"
packages="$source_dir/build/packages"
current="$packages/zelvaron-analytics-plugin_${version}_amd64.deb"
debug="$packages/zelvaron-analytics-plugin-dbg_${version}_amd64.deb"
for file in "$current" "$debug"; do
    [ -f "$file" ] || { echo "prove-install: no $file" >&2; exit 1; }
done

failures=0
# Debian's own check of both packages, where this machine has it: no error and no warning.
if command -v lintian >/dev/null; then
    for file in "$current" "$debug"; do
        if lintian --fail-on error,warning "$file" > "$packages/lintian.txt" 2>&1; then
            echo "prove-install: lintian passes $(basename "$file")" >&2
        else
            echo "prove-install: FAILED: lintian on $(basename "$file"):" >&2
            failures=$((failures + 1))
        fi
        { grep -v 'running with root privileges' "$packages/lintian.txt" || true; } \
            | sed 's/^/    /' >&2
    done
    rm -f "$packages/lintian.txt"
else
    echo "prove-install: lintian is not installed (apt-get install lintian): not run" >&2
fi

# The version before, for the upgrade: the same files at a lower version, and one more file
# that this version no longer ships, which the upgrade must take away.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -R "$current" "$work/previous"
sed -i "s/^Version: .*/Version: 0.9.0/" "$work/previous/DEBIAN/control"
echo "shipped by 0.9.0 only" > "$work/previous/usr/share/zelvaron-analytics-plugin/obsolete.txt"
(cd "$work/previous" && find usr -type f -exec md5sum {} + > DEBIAN/md5sums)
dpkg-deb --root-owner-group -b "$work/previous" "$work/previous.deb" >/dev/null

server_uid=4711 # No account of that number: the server's user needs none for this.
fail() {
    echo "prove-install: $suite: FAILED: $*" >&2
    failures=$((failures + 1))
}

# Everything in the root but the package system's own records, logs and caches.
file_list() {
    (cd "$1" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./var/lib/apt \
        -o -path ./var/lib/dpkg -o -path ./var/cache -o -path ./var/log -o -path ./run \
        -o -path ./dev \) -prune -o -print | sort)
}

for suite in $suites; do
    echo "prove-install: $suite: a fresh minimal root" >&2
    root=$(root_dir "proof-$suite")
    fresh_root "$suite" "$root"
    in_root "$root" apt-get update -q >/dev/null
    file_list "$root" > "$work/before-$suite"

    mkdir -p "$root/tmp/packages"
    cp "$work/previous.deb" "$current" "$debug" "$root/tmp/packages/"
    if ! in_root "$root" apt-get install -y -q --no-install-recommends \
            /tmp/packages/previous.deb > "$work/install-$suite.log" 2>&1 \
        || ! in_root "$root" apt-get install -y -q --no-install-recommends \
            "/tmp/packages/$(basename "$current")" "/tmp/packages/$(basename "$debug")" \
            >> "$work/install-$suite.log" 2>&1
    then
        fail "apt could not install or upgrade (log follows)"
        cat "$work/install-$suite.log" >&2
        continue
    fi
    installed=$(in_root "$root" dpkg-query -W -f='${Version}' zelvaron-analytics-plugin)
    [ "$installed" = "$version" ] || fail "installed version $installed, not $version"
    [ ! -e "$root/usr/share/zelvaron-analytics-plugin/obsolete.txt" ] \
        || fail "the upgrade left the old version's file behind"
    echo "prove-install: $suite: installed with apt and upgraded from 0.9.0 to $installed;" \
        "depends on: $(in_root "$root" dpkg-query -W -f='${Depends}' zelvaron-analytics-plugin)" >&2

    # As the server would run: its own user, a working directory of its own, no network but
    # loopback (the analytics server is the replay's own publisher).
    mkdir -p "$root/srv/vms"
    chown "$server_uid:$server_uid" "$root/srv/vms"
    settings=$(python3 -c '
import json, sys
expected = json.load(open(sys.argv[1]))
print(" ".join("--device-setting=%s=%s" % item for item in expected["settings"].items()))
' "$source_dir/samples/two_cameras.expected.json")
    as_server() {
        unshare --net -- /bin/sh -c 'ip link set lo up && exec "$@"' as_server \
            bash -c "source '$source_dir/scripts/debian-root.sh' && in_root '$root' \
                setpriv --reuid=$server_uid --regid=$server_uid --clear-groups \
                /bin/sh -c 'cd /srv/vms && $*'"
    }
    if as_server zelvaron-host --check > "$work/check-$suite.txt" 2>&1; then
        echo "prove-install: $suite: zelvaron-host --check passed:" >&2
    else
        fail "zelvaron-host --check found problems:"
    fi
    sed 's/^/    /' "$work/check-$suite.txt" >&2
    samples=/usr/share/zelvaron-analytics-plugin/samples
    replayed=0
    as_server zelvaron-host --replay $samples/two_cameras.jsonl --rate 50 --quiet --strict \
        --output packets.jsonl --summary-json summary.json $settings \
        > "$work/replay-$suite.txt" 2>&1 || replayed=$?
    # Whether a replay's summary gives the recording's expected figures; what it found goes
    # to the file named second.
    summary_matches() {
        python3 - "$source_dir/samples/two_cameras.expected.json" "$1" >> "$2" 2>&1 <<'EOF'
import json, sys
expected = json.load(open(sys.argv[1]))
summary = json.load(open(sys.argv[2]))
def pairs(want, got):
    # The summary's names for what the expected figures call otherwise.
    yield "id", want["id"], got["id"]
    yield "messagesPublished", want["messagesPublished"], got["messagesPublished"]
    yield "eventPackets", want["eventPackets"], got["eventPackets"]
    yield "objectPackets.total", want["objectPackets"]["total"], got["objectPackets"]["total"]
    yield ("objectPackets.withoutObjects", want["objectPackets"]["metaWithoutObjects"],
           got["objectPackets"]["withoutObjects"])
    for key in ("distinctTrackIds", "objects", "attributes", "exceptionLines"):
        yield key, want[key], got[key]
    yield "violations", 0, got["violations"]
wrong = []
if len(summary["cameras"]) != len(expected["cameras"]):
    wrong.append("cameras: %d, expected %d" % (len(summary["cameras"]), len(expected["cameras"])))
for want, got in zip(expected["cameras"], summary["cameras"]):
    for key, a, b in pairs(want, got):
        if a != b:
            wrong.append("%s %s: %s, expected %s" % (want["id"], key, json.dumps(b), json.dumps(a)))
if summary.get("messagesForNoAgent") != 0:
    wrong.append("messagesForNoAgent: %s" % summary.get("messagesForNoAgent"))
for line in wrong:
    print(line)
for camera in summary["cameras"]:
    print("%s: %d messages, %d event packets, %d object packets, %d objects, %d violations" % (
        camera["id"], camera["messagesPublished"], camera["eventPackets"]["total"],
        camera["objectPackets"]["total"], camera["objects"]["total"], camera["violations"]))
sys.exit(1 if wrong else 0)
EOF
    }
    if summary_matches "$root/srv/vms/summary.json" "$work/replay-$suite.txt" \
            && [ "$replayed" -eq 0 ]; then
        echo "prove-install: $suite: the replay's summary gives the expected figures:" >&2
    else
        fail "the replay (exit status $replayed) did not give the expected figures:"
    fi
    grep -v '^  \|^camera \|^$' "$work/replay-$suite.txt" | sed 's/^/    /' >&2

    # The same replay with CURVE: a key pair made by the server's user, its public key shown
    # by --check, the replay's publisher speaking CURVE to it, and the secret in no output.
    rm -f "$root/srv/vms/log_zelvaron_"*.log
    public_key=$(as_server zelvaron-host --curve-keygen server.key 2> "$work/keygen-$suite.txt")
    secret_key=$(sed -n 's/^ *secret-key = "\(.*\)"$/\1/p' "$root/srv/vms/server.key")
    curve_setting="--engine-setting=CurveSecretKeyFile=/srv/vms/server.key"
    as_server zelvaron-host --check "$curve_setting" > "$work/check-curve-$suite.txt" 2>&1 || true
    replayed=0
    as_server zelvaron-host --replay $samples/two_cameras.jsonl --rate 50 --quiet --strict \
        --output packets-curve.jsonl --summary-json summary-curve.json $settings "$curve_setting" \
        > "$work/replay-curve-$suite.txt" 2>&1 || replayed=$?
    if [ "$(stat -c %a "$root/srv/vms/server.key")" != 600 ] || [ ${#public_key} -ne 40 ] \
            || [ ${#secret_key} -ne 40 ]; then
        fail "--curve-keygen did not give a key file of mode 0600 and a public key:"
        sed 's/^/    /' "$work/keygen-$suite.txt" >&2
    elif ! grep -qF "security  server public key $public_key" "$work/check-curve-$suite.txt"; then
        fail "--check did not show the server's public key:"
        sed 's/^/    /' "$work/check-curve-$suite.txt" >&2
    elif ! grep -qF "CURVE on: publishers need server key $public_key" \
            "$root/srv/vms/log_zelvaron_0.log"; then
        fail "the plug-in did not serve CURVE:"
        grep threadFuncZeromqLoop "$root/srv/vms/log_zelvaron_0.log" | sed 's/^/    /' >&2
    elif grep -rqF "$secret_key" "$root/srv/vms/log_zelvaron_0.log" "$work/check-curve-$suite.txt" \
            "$work/replay-curve-$suite.txt" "$work/keygen-$suite.txt"; then
        fail "the secret key is in the log or an output"
    elif summary_matches "$root/srv/vms/summary-curve.json" "$work/replay-curve-$suite.txt" \
            && [ "$replayed" -eq 0 ]; then
        echo "prove-install: $suite: the replay with CURVE gives the expected figures too" >&2
    else
        fail "the replay with CURVE (exit status $replayed) did not give the expected figures:"
        grep -v '^  \|^camera \|^$' "$work/replay-curve-$suite.txt" | sed 's/^/    /' >&2
    fi

    rm -rf "$root/srv/vms" "$root/tmp/packages"
    if ! in_root "$root" apt-get purge -y -q --autoremove zelvaron-analytics-plugin \
            zelvaron-analytics-plugin-dbg > "$work/remove-$suite.log" 2>&1; then
        fail "apt could not remove the packages"
        cat "$work/remove-$suite.log" >&2
    fi
    file_list "$root" > "$work/after-$suite"
    left=$(comm -13 "$work/before-$suite" "$work/after-$suite")
    gone=$(comm -23 "$work/before-$suite" "$work/after-$suite")
    if [ -n "$left$gone" ]; then
        fail "the removal did not give the root back as it was:"
        echo "$left" | sed 's/^/    left: /' >&2
        echo "$gone" | sed 's/^/    gone: /' >&2
    else
        echo "prove-install: $suite: purged with its dependencies; nothing of it left" >&2
    fi
done

if [ "$failures" -gt 0 ]; then
    echo "prove-install: $failures failure(s)" >&2
    exit 1
fi
echo "prove-install: the package installs, upgrades, runs and goes away cleanly on: $suites" >&2
