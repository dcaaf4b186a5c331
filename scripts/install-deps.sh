#!/usr/bin/env bash
# Installs, from Debian's packages, whatever Velmora needs to build, run and
# test that this machine does not have yet. Safe to run again: packages that
# are present are skipped, so a warm machine costs only a dpkg query.
set -euo pipefail

build_pkgs=(cmake ninja-build g++ pkg-config qt6-base-dev libzip-dev zlib1g-dev libpugixml-dev
            libcap2-bin fonts-noto-cjk qt6-translations-l10n)
test_pkgs=(libgtest-dev libgmock-dev iproute2 nftables python3 python3-openpyxl
           iputils-ping xvfb xauth clang libclang-rt-14-dev strace util-linux
           dpkg-dev file man-db)

# --test: also what the tests need; --only P...: just the packages named
# (the benchmarks' rivals and tools).
want=("${build_pkgs[@]}")
if [[ "${1:-}" == "--test" ]]; then
    want+=("${test_pkgs[@]}")
elif [[ "${1:-}" == "--only" ]]; then
    want=("${@:2}")
fi

missing=()
for p in "${want[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "install-deps: missing packages: ${missing[*]}" >&2
        echo "install-deps: run this script as root to install them" >&2
        exit 1
    fi
    echo "install-deps: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
