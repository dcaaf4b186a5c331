#!/usr/bin/env bash
# Installs, from Debian's packages, whatever Velmora needs to build, run and
# test that this machine does not have yet. Safe to run again: packages that
# are present are skipped, so a warm machine costs only a dpkg query.
set -euo pipefail

build_pkgs=(cmake ninja-build g++ pkg-config qt6-base-dev libzip-dev zlib1g-dev libpugixml-dev
            libcap2-bin fonts-noto-cjk qt6-translations-l10n)
test_pkgs=(libgtest-dev libgmock-dev iproute2 nftables python3 python3-openpyxl
           iputils-ping xvfb xauth clang libclang-rt-14-dev strace util-linux
           dpkg-dev file man-db systemd lintian appstream)

# The producers matrix's writers (tests/producers): each one that cannot be
# installed only makes its tests skip, saying why, so a failure here is a
# warning. LibreOffice is large and gets a time limit of its own.
producer_pkgs=(python3-xlsxwriter python3-pil gnumeric)
large_producer_pkgs=(libreoffice-calc-nogui)
# The Windows build (cmake --preset windows) and its tests under Wine: the
# cross compiler (posix threads, so std::thread works), zlib for it, and Wine.
# Optional in the same way: without them the Windows tests skip, saying why.
windows_pkgs=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64)
producer_install_limit=${VELMORA_PRODUCER_INSTALL_LIMIT:-900}   # seconds

# --test: also what the tests need; --only P...: just the packages named
# (the benchmarks' rivals and tools).
want=("${build_pkgs[@]}")
if [[ "${1:-}" == "--test" ]]; then
    want+=("${test_pkgs[@]}")
elif [[ "${1:-}" == "--only" ]]; then
    want=("${@:2}")
fi

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing_of() {
    local p
    for p in "$@"; do
        installed "$p" || echo "$p"
    done
}

updated=0
apt_update_once() {
    if ((!updated)); then
        apt-get -o DPkg::Lock::Timeout=600 update -qq
        updated=1
    fi
}

# Installs optional packages; says what failed and carries on.
install_optional() {
    local limit=$1
    shift
    local missing
    mapfile -t missing < <(missing_of "$@")
    ((${#missing[@]})) || return 0
    if [[ $(id -u) -ne 0 ]]; then
        echo "install-deps: not root, so not installing ${missing[*]}; their tests will skip" >&2
        return 0
    fi
    echo "install-deps: installing ${missing[*]} (optional)"
    if ! { apt_update_once && timeout "$limit" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"; }; then
        echo "install-deps: could not install ${missing[*]}; the tests that need them will skip" >&2
        # An install cut short by the time limit must not leave dpkg
        # half-done for the next install.
        dpkg --configure -a >/dev/null 2>&1 || true
    fi
}

# SheetJS and ExcelJS, at the versions package-lock.json pins, into
# tests/producers/js/node_modules where the tests look for them.
install_js_writers() {
    local js
    js="$(cd "$(dirname "$0")/.." && pwd)/tests/producers/js"
    if ! command -v npm >/dev/null; then
        install_optional "$producer_install_limit" nodejs npm
    fi
    if ! command -v npm >/dev/null; then
        echo "install-deps: npm is missing; the SheetJS and ExcelJS tests will skip" >&2
        return 0
    fi
    if cmp -s "$js/package-lock.json" "$js/node_modules/.installed-lock.json"; then
        return 0
    fi
    echo "install-deps: npm ci in $js"
    if (cd "$js" && timeout "$producer_install_limit" npm ci --no-audit --no-fund --loglevel=error); then
        cp "$js/package-lock.json" "$js/node_modules/.installed-lock.json"
    else
        echo "install-deps: npm ci failed; the SheetJS and ExcelJS tests will skip" >&2
        rm -rf "$js/node_modules"
    fi
}

mapfile -t missing < <(missing_of "${want[@]}")

if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "install-deps: missing packages: ${missing[*]}" >&2
        echo "install-deps: run this script as root to install them" >&2
        exit 1
    fi
    echo "install-deps: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt_update_once
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ "${1:-}" == "--test" ]]; then
    export DEBIAN_FRONTEND=noninteractive
    install_optional "$producer_install_limit" "${producer_pkgs[@]}"
    install_js_writers
    install_optional "$producer_install_limit" "${large_producer_pkgs[@]}"
    install_optional "$producer_install_limit" "${windows_pkgs[@]}"
    # promtool, which checks the --metrics file as Prometheus reads it; the
    # check skips without it.
    install_optional "$producer_install_limit" prometheus
    # libzip, pugixml and googletest for Windows, built once from Debian's
    # sources; it says why and carries on when it cannot.
    bash "$(dirname "$0")/build-windows-deps.sh"
fi
