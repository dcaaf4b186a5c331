#!/usr/bin/env bash
# velmora-sweep.exe as the fping benchmark runs a velmora-sweep: the same
# arguments, a workbook's absolute path given as Wine's drive Z: names it.
# Run without a test network around it (the benchmark asks --help for the
# rates first), Wine runs in a network namespace of its own with nothing in
# it but a loopback that is down, so nothing it does can reach a network.
#   wine_sweep.sh WORKBOOK|--help [ARGUMENTS...]
#   wine_sweep.sh --prepare | --finish     (as VELMORA_SWEEP_PREPARE)
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
exe=${VELMORA_SWEEP_EXE:-$root/build/windows/cli/velmora-sweep.exe}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
export WINEPREFIX=${WINEPREFIX:-$root/build/windows/wine-bench-prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=

case "${1:-}" in
--prepare)
    # Wine's services (its ICMP service among them) belong to the network
    # namespace their wineserver started in: one of this test network's.
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w 2>/dev/null
    [[ -f "$WINEPREFIX/system.reg" ]] || "$wine" wineboot --init >/dev/null 2>&1
    "$wineserver" -p
    "$wine" "$exe" --version >/dev/null
    exit 0
    ;;
--finish)
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w 2>/dev/null
    exit 0
    ;;
esac

args=("$@")
[[ "${args[0]:-}" == /* ]] && args[0]="Z:${args[0]}"
if [[ -z "${VELMORA_TESTNET_RANGE_PREFIX:-}" ]]; then
    exec unshare --net -- bash -c '"$1" -k 2>/dev/null; "$2" "${@:3}"; s=$?; "$1" -k 2>/dev/null; "$1" -w; exit $s' \
        wine_sweep "$wineserver" "$wine" "$exe" "${args[@]}"
fi
exec "$wine" "$exe" "${args[@]}"
