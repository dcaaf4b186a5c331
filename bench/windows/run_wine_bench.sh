#!/usr/bin/env bash
# velmora-sweep.exe under Wine against fping, on the throw-away network of
# bench/sweep/run_fping_bench.sh, in one run; it prints figures and asserts
# nothing. The Windows program stands in for velmora-sweep there
# (wine_sweep.sh), its Wine services started inside the test network before
# anything is timed, so the figures are the sweep's, not Wine's start.
#
#   bench/windows/run_wine_bench.sh                 the 254-address sweep (100 unreachable)
#   bench/windows/run_wine_bench.sh --gateway N S   N addresses, S of them silent
#   bench/windows/run_wine_bench.sh --linux ...     the same with the Linux build, for the ratio
#
# Run as root. The Windows build (cmake --preset windows && cmake --build
# --preset windows) is made when missing; the benchmark's Wine prefix is
# build/windows/wine-bench-prefix, made on the first run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

if [[ "${1:-}" == --linux ]]; then
    shift
    exec bash "$root/bench/sweep/run_fping_bench.sh" "$@"
fi
[[ -x /usr/lib/wine/wine64 ]] || { echo "run_wine_bench: wine64 is not installed (bash scripts/install-deps.sh --test)" >&2; exit 1; }
if [[ ! -f "$root/build/windows/cli/velmora-sweep.exe" ]]; then
    (cd "$root" && { [[ -f build/windows/build.ninja ]] || cmake --preset windows; } &&
        cmake --build --preset windows --target velmora-sweep) >&2
fi
mkdir -p "$root/build/windows/wine-bench-prefix"
echo "velmora-sweep.exe under Wine $(/usr/lib/wine/wine64 --version 2>/dev/null)"
VELMORA_SWEEP="$here/wine_sweep.sh" VELMORA_SWEEP_PREPARE="$here/wine_sweep.sh" \
    WINEPREFIX="$root/build/windows/wine-bench-prefix" \
    exec bash "$root/bench/sweep/run_fping_bench.sh" "$@"
