#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those missing: a fast no-op when all are
# there. Runs apt-get as root, through sudo otherwise.
set -euo pipefail

# What the build needs.
packages=(
    g++ make cmake ninja-build pkg-config
    libzmq3-dev cppzmq-dev nlohmann-json3-dev libsimdjson-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind clang-format-14
    help2man # the programs' manual pages, made from their --help
)
# What only the tests need: without these, the tests that use them skip rather than run. A
# minimal Debian has none of them (util-linux, with unshare and setpriv, it always has).
test_packages=(
    iproute2 # ip: the loopback of a private network namespace (the end-to-end run as nobody)
    python3  # the recording's generator, checked against the bundled recording
    chromium # the report's page, opened in a headless browser
    prometheus # promtool and a live Prometheus: the endpoint's text, the alerting rules, the dashboard
    lintian    # Debian's check of the package (make prove-install)
    libczmq-dev # CZMQ: its certificates read and written by the key files' round trips
)
packages+=("${test_packages[@]}")

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "bootstrap: installing ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "bootstrap: missing packages ${missing[*]}, and neither root nor sudo to install them" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
