#!/usr/bin/env bash
# Minimal Debian roots for the portable build and the installation proof, made with debootstrap
# and kept, so that later runs start at once. Needs root; sourced by those scripts:
#
#   root_dir NAME            the folder of a kept root: $ZELVARON_ROOTS/NAME
#   ensure_root SUITE DIR    makes DIR a minimal SUITE root unless it already is one
#   fresh_root SUITE DIR     DIR becomes a new copy of a pristine SUITE root (made once, kept)
#   root_apt DIR PACKAGE...  installs the packages that are missing in DIR
#   in_root DIR COMMAND...   runs COMMAND in DIR with /proc mounted, in a mount namespace of its
#                            own (nothing stays mounted); ZELVARON_ROOT_MOUNT="HOST:INSIDE" binds
#                            a folder of this machine in as well
#
# The roots live under /var/cache/zelvaron/roots unless ZELVARON_ROOTS says otherwise: outside
# any work tree, so that a clean or a fresh clone does not throw them away.
set -euo pipefail

ZELVARON_ROOTS=${ZELVARON_ROOTS:-/var/cache/zelvaron/roots}
ZELVARON_MIRROR=${ZELVARON_MIRROR:-http://deb.debian.org/debian}

root_dir() { echo "$ZELVARON_ROOTS/$1"; }

# A root is finished when the marker exists: an interrupted debootstrap leaves none and is
# started again from scratch.
ensure_root() {
    local suite=$1 dir=$2
    [ -e "$dir/.zelvaron-root" ] && return 0
    if ! command -v debootstrap >/dev/null; then
        echo "debian-root: debootstrap is not installed" >&2
        return 1
    fi
    echo "debian-root: making a minimal Debian $suite root in $dir (once; it is kept)" >&2
    rm -rf "$dir.partial"
    mkdir -p "$(dirname "$dir")"
    debootstrap --variant=minbase "$suite" "$dir.partial" "$ZELVARON_MIRROR" \
        > "$dir.debootstrap.log" 2>&1 \
        || { echo "debian-root: debootstrap failed, see $dir.debootstrap.log" >&2; return 1; }
    echo "$suite" > "$dir.partial/.zelvaron-root"
    rm -rf "$dir"
    mv "$dir.partial" "$dir"
}

fresh_root() {
    local suite=$1 dir=$2
    local pristine
    pristine=$(root_dir "pristine-$suite")
    ensure_root "$suite" "$pristine"
    rm -rf "$dir"
    mkdir -p "$(dirname "$dir")"
    cp -a "$pristine" "$dir"
}

in_root() {
    local dir=$1
    shift
    local bind_host="" bind_inside=""
    if [ -n "${ZELVARON_ROOT_MOUNT:-}" ]; then
        bind_host=${ZELVARON_ROOT_MOUNT%%:*}
        bind_inside=${ZELVARON_ROOT_MOUNT#*:}
        mkdir -p "$dir$bind_inside"
    fi
    unshare --mount --propagation private -- /bin/sh -c '
        set -e
        dir=$1 bind_host=$2 bind_inside=$3
        shift 3
        mount -t proc proc "$dir/proc"
        [ -z "$bind_host" ] || mount --bind "$bind_host" "$dir$bind_inside"
        exec chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
            LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
    ' in_root "$dir" "$bind_host" "$bind_inside" "$@"
}

root_apt() {
    local dir=$1
    shift
    local installed missing=() package
    installed=$(in_root "$dir" dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' \
        | awk '$1 == "ii" { print $2 }')
    for package in "$@"; do
        grep -qx -- "$package" <<< "$installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "debian-root: installing ${missing[*]} in $dir" >&2
    in_root "$dir" apt-get update -q >/dev/null
    in_root "$dir" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}
