#!/usr/bin/env bash
# Runs the cross-built Windows tests under Wine, inside a network namespace of
# their own: loopback up and one test network (192.0.2.0/24, TEST-NET-1)
# behind a blackhole route, so nothing Wine sends can leave this machine.
# Wine's own services (the ICMP service among them) start inside the same
# namespace: the prefix's wineserver is ended before and after, so none
# lingers from or into another namespace.
#   run_under_wine.sh TESTS.exe PREFIX [gtest arguments...]
# Exits 77 (a skip) with the reason when Wine, root or the build is missing.
set -u
tests=$1
prefix=$2
shift 2
skip() {
    echo "SKIP: $*"
    exit 77
}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[[ -x "$wine" && -x "$wineserver" ]] || skip "wine64 is not installed (bash scripts/install-deps.sh --test)"
[[ -f "$tests" ]] || skip "the Windows build is missing: $(cat "$(dirname "$0")/../../build/windows-deps/unavailable" 2>/dev/null || echo "cmake --preset windows && cmake --build --preset windows")"
[[ $(id -u) -eq 0 ]] || skip "the test network namespace needs root"

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
export VELMORA_BLACKHOLED=192.0.2.1
mkdir -p "$WINEPREFIX"
exec unshare --net -- bash -c '
    set -u
    ip link set lo up && ip route add blackhole 192.0.2.0/24 || exit 1
    wineserver=$1 wine=$2 tests=$3
    shift 3
    "$wineserver" -k 2>/dev/null
    # The first run makes the prefix (some seconds); later runs reuse it.
    [[ -f "$WINEPREFIX/system.reg" ]] || "$wine" wineboot --init >/dev/null 2>&1
    "$wine" "$tests" "$@"
    status=$?
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w 2>/dev/null
    exit $status
' run_under_wine "$wineserver" "$wine" "$tests" "$@"
