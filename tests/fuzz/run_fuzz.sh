#!/usr/bin/env bash
# Builds the workbook fuzzer with clang (libFuzzer, address and undefined-
# behaviour sanitizers) and runs it for a bounded time on a seed corpus of
# every fixture workbook. Not part of the test run.
#
#   bash tests/fuzz/run_fuzz.sh [SECONDS]     fuzz for SECONDS (default 300)
#   bash tests/fuzz/run_fuzz.sh --replay      run each saved finding once
#
# Findings (crashing or hanging inputs) land in build/fuzz/artifacts/; keep
# one as a regression by copying it into tests/fuzz/regressions/, which
# --replay and every later run include.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/fuzz"
regressions="$root/tests/fuzz/regressions"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON \
    -DVELMORA_BUILD_APP=OFF -DVELMORA_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target velmora_xlsx_fuzz -j2
fuzzer="$build/tests/fuzz/velmora_xlsx_fuzz"

# The fuzzer writes each input and its saved copy here, in memory when /dev/shm allows.
scratch=$(mktemp -d "$( [[ -w /dev/shm ]] && echo /dev/shm || echo /tmp )/velmora-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export VELMORA_FUZZ_SCRATCH="$scratch"

if [[ "${1:-}" == "--replay" ]]; then
    shopt -s nullglob
    inputs=("$regressions"/*)
    if ((${#inputs[@]} == 0)); then
        echo "run_fuzz: no saved findings in $regressions"
        exit 0
    fi
    "$fuzzer" -rss_limit_mb=2048 "${inputs[@]}"
    exit
fi

seconds=${1:-300}
corpus="$build/corpus"
mkdir -p "$corpus" "$build/artifacts"
/usr/bin/python3 "$root/tests/fixtures/make_fixtures.py" "$build/fixtures" >/dev/null
cp -f "$build"/fixtures/*/* "$root"/tests/fixtures/libreoffice/*.xlsx "$corpus"/
if [[ -d "$regressions" ]]; then
    cp -f "$regressions"/* "$corpus"/ 2>/dev/null || true
fi

# -max_len leaves room for the fixtures' few-kilobyte zips to grow; the zip
# bomb seed is larger and is read whole regardless.
"$fuzzer" "$corpus" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/"
