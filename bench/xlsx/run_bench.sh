#!/usr/bin/env bash
# Builds the optimised engine benchmark and runs it: the engine and openpyxl
# each open, paint and save the same generated workbook, and their wall time
# and peak memory are printed side by side.
#
#   bash bench/xlsx/run_bench.sh [WORKDIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench --target velmora_xlsx_bench -j2
exec ./build/bench/bench/xlsx/velmora_xlsx_bench "$@"
