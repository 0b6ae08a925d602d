#!/usr/bin/env bash
# The package for every supported system (`make package-portable`): builds the project inside a
# Debian 11 root (glibc 2.31, the oldest supported), runs its test suite there, checks that no
# binary needs a newer symbol version than the floor, and puts the packages into build/packages/.
#
# The root is made once with debootstrap and kept (scripts/debian-root.sh says where). The
# header-only libraries and simdjson come from Debian 12's source packages, at the versions the
# development build uses, so that the plug-in's behaviour and log texts stay the same; simdjson,
# whose package name differs between the two, is compiled in statically, so that the package
# does not depend on it. libzmq5 stays shared: both systems have it under that name and ABI.
#
# Needs root (debootstrap, chroot, namespaces) and Debian's mirror. Options: --no-tests.
# ZELVARON_PLUGIN_DIR in the environment gives the package's plug-in folder (the CMake variable).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/scripts/debian-root.sh"

run_tests=1
for argument in "$@"; do
    case $argument in
        --no-tests) run_tests=0 ;;
        *) echo "usage: $0 [--no-tests]" >&2; exit 2 ;;
    esac
done
[ "$(id -u)" -eq 0 ] || { echo "build-portable: needs root (debootstrap, chroot)" >&2; exit 1; }

# The versions of the development build (Debian 12).
nlohmann_json_source=nlohmann-json3=3.11.2-2
# cppzmq's source tarballs are missing from some mirrors; its two headers are taken from
# Debian 12's binary package, checked against the archive's checksum.
cppzmq_deb=pool/main/c/cppzmq/cppzmq-dev_4.9.0-1_amd64.deb
cppzmq_sha256=516ce0166616c68670c7d0c148de6f29ee8feb0edb6cc79b78e23b3e11af7ba3
simdjson_source=simdjson=3.0.1-1
deps_prefix=/opt/zelvaron-deps
jobs=${JOBS:-$(nproc)}

root=$(root_dir bullseye-build)
[ -e "$root/.zelvaron-root" ] || fresh_root bullseye "$root"
# iproute2: the end-to-end test that runs the host as an unprivileged user brings up its own
# network's loopback interface. help2man: the programs' manual pages.
root_apt "$root" g++ make cmake ninja-build pkg-config file binutils dpkg-dev \
    libzmq3-dev googletest libgtest-dev libgmock-dev python3 iproute2 help2man

# Debian 12's sources of the libraries taken at its versions, built and installed once into a
# prefix of their own in the root.
deps_stamp="$root$deps_prefix/.${nlohmann_json_source}_${cppzmq_sha256}_${simdjson_source}"
if [ ! -e "$deps_stamp" ]; then
    echo "deb-src $ZELVARON_MIRROR bookworm main" > "$root/etc/apt/sources.list.d/bookworm-src.list"
    in_root "$root" apt-get update -q >/dev/null
    rm -rf "$root/usr/src/zelvaron-deps" "$root$deps_prefix"
    mkdir -p "$root/usr/src/zelvaron-deps"
    in_root "$root" /bin/sh -euc '
        cd /usr/src/zelvaron-deps
        for source in "$@"; do apt-get source -q --only-source "$source" >/dev/null; done
        prefix='"$deps_prefix"'
        cmake -S nlohmann-json3-*/ -B nlohmann.build -G Ninja -DJSON_BuildTests=OFF \
            -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
        cmake --install nlohmann.build >/dev/null
        /usr/lib/apt/apt-helper download-file '"$ZELVARON_MIRROR/$cppzmq_deb"' cppzmq-dev.deb \
            SHA256:'"$cppzmq_sha256"' >/dev/null
        dpkg-deb -x cppzmq-dev.deb cppzmq
        mkdir -p "$prefix/include"
        cp cppzmq/usr/include/zmq.hpp cppzmq/usr/include/zmq_addon.hpp "$prefix/include/"
        cmake -S simdjson-*/ -B simdjson.build -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
            -DSIMDJSON_DEVELOPER_MODE=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
        cmake --build simdjson.build -j '"$jobs"' >/dev/null
        cmake --install simdjson.build >/dev/null
    ' deps "$nlohmann_json_source" "$simdjson_source"
    touch "$deps_stamp"
fi

# The work tree is bound in at /zelvaron; the build goes to its build-portable/ folder.
export ZELVARON_ROOT_MOUNT="$source_dir:/zelvaron"
build=/zelvaron/build-portable
# Debian 11's CMake finds GoogleTest's gmock target only through GoogleTest's own config file.
in_root "$root" cmake -S /zelvaron -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZELVARON_PORTABLE=ON -DZELVARON_BUILD_BENCHMARKS=OFF \
    "-DZELVARON_PLUGIN_DIR=${ZELVARON_PLUGIN_DIR:-lib/zelvaron-analytics-plugin}" \
    -DCMAKE_PREFIX_PATH=$deps_prefix -DCMAKE_FIND_PACKAGE_PREFER_CONFIG=ON \
    "-DCMAKE_CXX_FLAGS=-isystem $deps_prefix/include" >/dev/null
in_root "$root" cmake --build $build -j "$jobs"
if [ "$run_tests" -eq 1 ]; then
    # Its own network namespace: the end-to-end tests use the product's fixed ports.
    unshare --net -- /bin/sh -c 'ip link set lo up && "$@"' tests \
        bash -c "source '$source_dir/scripts/debian-root.sh' && in_root '$root' \
            /bin/sh -c 'cd $build && ctest -j $jobs --output-on-failure --timeout 240'"
fi
in_root "$root" /bin/sh -c "cd $build && cpack -G DEB >/dev/null"
stage="$source_dir/build-portable/stage"
"$source_dir/scripts/check-symbol-versions.sh" \
    "$stage/libzelvaron_analytics_plugin.so" "$stage/zelvaron-host" "$stage/zelvaron-publish" \
    "$stage/zelvaron-capture"
mkdir -p "$source_dir/build/packages"
cp "$source_dir"/build-portable/packages/*.deb "$source_dir/build/packages/"
echo "build-portable: packages in build/packages/:"
ls -1 "$source_dir"/build-portable/packages/*.deb | sed 's|.*/|  |'
