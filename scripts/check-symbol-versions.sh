#!/usr/bin/env bash
# check-symbol-versions.sh FILE...
#
# Holds binaries to the oldest systems the package supports (glibc 2.31: Debian 11, Ubuntu
# 20.04): prints the highest symbol version each FILE requires of each library, and fails when
# one is above the floor below, or is of a kind the floor does not cover (a new versioned
# dependency, to be thought about before it ships). libzmq exports no symbol versions: its floor
# (4.3) is the package's dependency.
set -euo pipefail

# The floor: Debian 11's glibc and, should a build link the C++ runtime dynamically, GCC 10's.
floor_of() {
    case $1 in
        GLIBC_[0-9]*) echo GLIBC_2.31 ;;
        GLIBCXX_[0-9]*) echo GLIBCXX_3.4.28 ;;
        CXXABI_[0-9]*) echo CXXABI_1.3.12 ;;
        GCC_[0-9]*) echo GCC_10.0.0 ;;
        *) echo "" ;;
    esac
}

[ $# -gt 0 ] || { echo "usage: $0 FILE..." >&2; exit 2; }
if ! command -v objdump >/dev/null; then
    echo "check-symbol-versions: needs objdump (binutils)" >&2
    exit 2
fi
faults=0
for file in "$@"; do
    [ -f "$file" ] || { echo "$file: no such file" >&2; faults=$((faults + 1)); continue; }
    # "required from libc.so.6:" then one line per version: hash, flags, index, name.
    needs=$(objdump -p "$file" | awk '
        /^Version References:/ { inside = 1; next }
        inside && /^ *required from / { library = $3; sub(":$", "", library); next }
        inside && NF == 4 && $1 ~ /^0x/ { print library, $4; next }
        inside && NF == 0 { inside = 0 }')
    highest=""
    while read -r library version; do
        [ -n "$version" ] || continue
        floor=$(floor_of "$version")
        if [ -z "$floor" ]; then
            echo "$file: needs $version of $library, which the floor does not cover"
            faults=$((faults + 1))
        elif [ "$(printf '%s\n%s\n' "$floor" "$version" | sort -V | tail -n 1)" != "$floor" ]; then
            echo "$file: needs $version of $library, above the floor $floor"
            faults=$((faults + 1))
        fi
    done <<< "$needs"
    highest=$(awk '{ split($2, p, "_"); print p[1], $2 }' <<< "$needs" | sort -k2,2V \
        | awk 'NF { top[$1] = $2 } END { for (k in top) printf " %s", top[k] }')
    echo "$(basename "$file"): highest required:${highest:- none}"
done
if [ "$faults" -gt 0 ]; then
    echo "check-symbol-versions: $faults requirement(s) above the supported systems" >&2
    exit 1
fi
