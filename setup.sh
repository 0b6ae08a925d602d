#!/bin/sh
# The whole set-up of a fresh Debian 12 in one command, then a make target:
#
#   ./setup.sh test    install what the build and the tests need, build, run every test
#   ./setup.sh demo    the same set-up, build, and play the bundled recording through the plug-in
#
# Any other make target and its variables may follow instead (./setup.sh test-asan JOBS=4).
# Plain sh, as root or with sudo: a minimal Debian has no make, git, python3 or ip;
# scripts/bootstrap.sh (bash, which every Debian has) installs them with the rest.
#
# As root, the make target runs in a network namespace of its own with only a loopback: the
# tests and the demo use the product's fixed ports (9911, 9011, 688), which a server running
# the plug-in on this machine holds, and nothing from outside reaches them there.
set -eu
cd "$(dirname "$0")"

if [ $# -eq 0 ]; then
    echo "usage: ./setup.sh test | demo | <make target> [VARIABLE=value ...]" >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
    echo "setup: run as root (or install sudo): the set-up installs Debian packages" >&2
    exit 1
fi

# Needs the network (Debian's mirror), so before any namespace.
bash scripts/bootstrap.sh

if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
    exec unshare --net sh -c 'ip link set lo up && exec make "$@"' setup "$@"
fi
exec make "$@"
