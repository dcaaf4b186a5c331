#!/usr/bin/env bash
# Builds the optimised hostile-XML benchmark and runs it: workbooks whose
# worksheet or style sheet carries a huge attribute list or namespace scope,
# opened at several sizes, with the time of each open printed.
#
#   bash bench/xlsx/run_hostile_bench.sh [WORKDIR] [MAXSIZE]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench --target velmora_hostile_xml_bench -j2
exec ./build/bench/bench/xlsx/velmora_hostile_xml_bench "$@"
