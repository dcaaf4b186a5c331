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

bench_name=run_memory_bench
source "$(dirname "${BASH_SOURCE[0]}")/measure_sweep.sh"
rows=1048576
rate=6000
while (($#)); do
    case "$1" in
    --rate) rate=$2; shift 2 ;;
    *) rows=$1; shift ;;
    esac
done

prepare_sweep_bench

echo "velmora-sweep: $sweep (built $(date -r "$sweep" '+%Y-%m-%d %H:%M')), rate $rate/s, $rows rows"
"$python" "$fixtures" make loopback-rows "$work/addresses.xlsx" "$rows"
"$python" "$fixtures" make text-sheets "$work/texts.xlsx" 3 "$rows"
printf '%-34s %9s %9s %12s %6s\n' run "wall s" "CPU s" "peak KiB" exit
measure 34 "open only: $rows addresses" "$sweep" "$work/addresses.xlsx" --list-sheets
open_addresses=$last_peak
measure 34 "sweep: $rows addresses" "$sweep" "$work/addresses.xlsx" --sheets all --rate "$rate"
awk -v a="$last_peak" -v o="$open_addresses" -v n="$rows" \
    'BEGIN { printf "memory per address row beyond listing the sheets (reading the cell included): %.0f bytes\n", (a - o) * 1024 / n }'
awk -v a="$last_peak" -v o="$open_addresses" -v c="$last_cpu" -v n="$rows" \
    'BEGIN { printf "sweep of addresses against its open: %.2f x; CPU per address %.1f us\n", a / o, c * 1e6 / n }'
measure 34 "open only: 3 x $rows texts" "$sweep" "$work/texts.xlsx" --list-sheets
open_texts=$last_peak
measure 34 "sweep: 3 x $rows texts" "$sweep" "$work/texts.xlsx" --sheets all
awk -v a="$last_peak" -v o="$open_texts" \
    'BEGIN { printf "sweep of texts against its open: %.2f x (target <= 2)\n", a / o }'
