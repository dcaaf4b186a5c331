#!/usr/bin/env bash
# Memory and time of velmora-sweep on the largest worksheets: prints figures,
# asserts nothing. Run as root (raw ICMP to loopback addresses only).
#
#   bench/sweep/run_memory_bench.sh [ROWS] [--rate N]
#
# 1. ROWS (default 1,048,576, a whole worksheet) distinct loopback addresses,
#    one per row: wall time, peak memory, and peak memory per address beyond
#    what opening the workbook takes.
# 2. 3 sheets x ROWS cells holding the text "x" (no address): peak memory of
#    the sweep against that of opening the workbook (velmora-sweep
#    --list-sheets); target no more than twice.
# The release build of velmora-sweep is used (built when missing); GNU time
# measures peak memory (installed when missing).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
readonly root
readonly python=/usr/bin/python3
readonly fixtures="$root/tests/fixtures/fixtures.py"
sweep=${VELMORA_SWEEP:-$root/build/release/cli/velmora-sweep}
rows=1048576
rate=6000
while (($#)); do
    case "$1" in
    --rate) rate=$2; shift 2 ;;
    *) rows=$1; shift ;;
    esac
done

die() {
    echo "run_memory_bench: $*" >&2
    exit 1
}

ensure_packages() {
    bash "$root/scripts/install-deps.sh" --only "$@" >&2
}

# measure LABEL COMMAND...: runs it, prints "LABEL wall_s cpu_s peak_kib exit"
measure() {
    local label=$1 log
    shift
    log=$(mktemp)
    local status=0
    /usr/bin/time -f '%e %M %U %S' -o "$log" "$@" >/dev/null 2>&1 || status=$?
    read -r wall peak user system <"$log"
    rm -f "$log"
    last_cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
    printf '%-34s %9s %9s %12s %6s\n' "$label" "$wall" "$last_cpu" "$peak" "$status"
    last_peak=$peak
}

[[ $(id -u) -eq 0 ]] || die "run as root: the sweep pings loopback addresses over a raw socket"
ensure_packages time python3-openpyxl
if [[ ! -x "$sweep" ]]; then
    (cd "$root" && cmake --preset release >&2 && cmake --build --preset release --target velmora-sweep >&2)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "velmora-sweep: $sweep (built $(date -r "$sweep" '+%Y-%m-%d %H:%M')), rate $rate/s, $rows rows"
"$python" "$fixtures" make loopback-rows "$work/addresses.xlsx" "$rows"
"$python" "$fixtures" make text-sheets "$work/texts.xlsx" 3 "$rows"
printf '%-34s %9s %9s %12s %6s\n' run "wall s" "CPU s" "peak KiB" exit
measure "open only: $rows addresses" "$sweep" "$work/addresses.xlsx" --list-sheets
open_addresses=$last_peak
measure "sweep: $rows addresses" "$sweep" "$work/addresses.xlsx" --sheets all --rate "$rate"
awk -v a="$last_peak" -v o="$open_addresses" -v n="$rows" \
    'BEGIN { printf "memory per address row beyond listing the sheets (reading the cell included): %.0f bytes\n", (a - o) * 1024 / n }'
awk -v a="$last_peak" -v o="$open_addresses" -v c="$last_cpu" -v n="$rows" \
    'BEGIN { printf "sweep of addresses against its open: %.2f x; CPU per address %.1f us\n", a / o, c * 1e6 / n }'
measure "open only: 3 x $rows texts" "$sweep" "$work/texts.xlsx" --list-sheets
open_texts=$last_peak
measure "sweep: 3 x $rows texts" "$sweep" "$work/texts.xlsx" --sheets all
awk -v a="$last_peak" -v o="$open_texts" \
    'BEGIN { printf "sweep of texts against its open: %.2f x (target <= 2)\n", a / o }'
