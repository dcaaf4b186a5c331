#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined-
# behaviour sanitizers) and runs them for a bounded time, niced, each on its
# seed corpus. Not part of the test run.
#
#   bash tests/fuzz/run_fuzz.sh [SECONDS] [xlsx|reply|all]
#       fuzz for SECONDS (default 300) the workbook target, the ICMP reply
#       classifier, or both side by side (default all)
#   bash tests/fuzz/run_fuzz.sh --replay
#       run each saved finding once through its target
#
# xlsx opens, paints and saves workbooks and compares the copy with the
# original sheet by sheet; its seeds are every workbook the tree makes or
# holds (the fixture generator's, LibreOffice's, the producers matrix's
# workbooks from the writers installed, the sweep, command-line, dialog and
# benchmark tests' openpyxl workbooks, the saved findings), and xlsx.dict
# gives it the names the engine reads. It runs in libFuzzer's fork mode, so
# that a finding is kept and the run goes on to the next instead of ending.
# reply judges datagrams; make_reply_seeds.py writes its seeds.
#
# Findings (crashing or hanging inputs) land in build/fuzz/artifacts/TARGET/;
# keep one as a regression by copying it into tests/fuzz/regressions/ (a
# workbook) or tests/fuzz/reply_regressions/ (a datagram), which --replay and
# every later run include. Each run's log is build/fuzz/TARGET.log.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/tests/fuzz"
build="$root/build/fuzz"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
python=/usr/bin/python3  # Debian's, which has openpyxl

declare -A regressions=([xlsx]="$here/regressions" [reply]="$here/reply_regressions")
declare -A binary=([xlsx]=velmora_xlsx_fuzz [reply]=velmora_reply_fuzz)

mode=${1:-300}
which=${2:-all}
case "$which" in
    xlsx | reply) targets=("$which") ;;
    all) targets=(xlsx reply) ;;
    *) echo "usage: run_fuzz.sh [SECONDS|--replay] [xlsx|reply|all]" >&2; exit 2 ;;
esac

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON \
    -DVELMORA_BUILD_APP=OFF -DVELMORA_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
build_targets=()
for t in "${targets[@]}"; do build_targets+=("${binary[$t]}"); done
nice -n 19 cmake --build "$build" --target "${build_targets[@]}" -j2

# The workbook target writes each input and its saved copy here: under
# TMPDIR when it is set, else in memory when /dev/shm allows.
scratch=$(mktemp -d "${TMPDIR:-$( [[ -w /dev/shm ]] && echo /dev/shm || echo /tmp )}/velmora-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export VELMORA_FUZZ_SCRATCH="$scratch"
# Findings newer than this are this run's.
started="$scratch/started"
touch "$started"

fuzzer() { echo "$build/tests/fuzz/${binary[$1]}"; }

if [[ "$mode" == "--replay" ]]; then
    shopt -s nullglob
    status=0
    for t in "${targets[@]}"; do
        inputs=("${regressions[$t]}"/*)
        if ((${#inputs[@]} == 0)); then
            echo "run_fuzz: no saved findings in ${regressions[$t]}"
            continue
        fi
        "$(fuzzer "$t")" -rss_limit_mb=2048 "${inputs[@]}" || status=1
    done
    exit $status
fi

seconds=$mode

seed_xlsx() {
    local corpus=$1 made="$build/seeds"
    rm -rf "$made"
    mkdir -p "$made"
    local tool="$root/tests/fixtures/fixtures.py"
    "$python" "$tool" make fidelity "$made/fixtures" >/dev/null
    cp -f "$made"/fixtures/*/* "$root"/tests/fixtures/libreoffice/*.xlsx "$corpus"/
    "$python" "$tool" make producers "$made/producers" >/dev/null
    for book in "$made"/producers/*.xlsx; do
        [[ -e "$book" ]] && cp -f "$book" "$corpus/producer_$(basename "$book")"
    done
    for kind in sheets sparse single no-worksheets formulas; do
        "$python" "$tool" make "$kind" "$corpus/sweep_$kind.xlsx"
    done
    "$python" "$tool" make layout "$corpus/cli_filled.xlsx" \
        '[["Hosts", {"A1": "10.0.0.1", "B2": 7, "C3": ["10.0.0.2", "FFFF0000"], "D4": ["x", "FFFFFFFF"]}], ["Two", {"A1": "127.0.0.1"}]]'
    "$python" "$tool" make dialog-sweep "$corpus/app_sweep.xlsx" 127.0.0.1 192.0.2.1
    "$python" "$tool" make loopback "$corpus/app_loopback.xlsx" 20
    printf '10.0.0.%d\n' 1 2 3 >"$made/bench_hosts.txt"
    "$python" "$tool" make address-list "$corpus/bench_hosts.xlsx" "$made/bench_hosts.txt"
}

seed_reply() {
    "$python" "$here/make_reply_seeds.py" "$1"
}

pids=()
for t in "${targets[@]}"; do
    corpus="$build/corpus/$t"
    artifacts="$build/artifacts/$t"
    mkdir -p "$corpus" "$artifacts"
    "seed_$t" "$corpus"
    if [[ -d "${regressions[$t]}" ]]; then
        cp -f "${regressions[$t]}"/* "$corpus"/ 2>/dev/null || true
    fi
    options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="$artifacts/")
    if [[ "$t" == xlsx ]]; then
        # A seed longer than -max_len is cut to it, and a cut zip has lost
        # its directory: the producers' workbooks run to hundreds of
        # kilobytes and the zip bomb seed to 2 MB, so 8 MiB reads every seed
        # whole with room to grow.
        options+=(-max_len=8388608 -dict="$here/xlsx.dict" -fork=2 -ignore_crashes=1 -ignore_timeouts=1
                  -ignore_ooms=1)
    else
        # An IPv4 datagram is at most 64 KiB; a probe's buffer takes far less.
        options+=(-max_len=4096)
    fi
    echo "run_fuzz: $t for ${seconds}s, log in $build/$t.log"
    nice -n 19 "$(fuzzer "$t")" "$corpus" "${options[@]}" >"$build/$t.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
    t=${targets[$i]}
    # In fork mode a finding does not end the run: the new artifacts tell.
    if wait "${pids[$i]}" && [[ -z "$(find "$build/artifacts/$t" -type f -newer "$started" -print -quit)" ]]; then
        result="no finding"
    else
        result="FINDING (see $build/artifacts/$t/)"
        status=1
    fi
    # The closing figures: executions, coverage, corpus, and in fork mode
    # the findings (crash, timeout and out-of-memory counts) so far.
    grep -E '^(#[0-9]+.*(DONE|pulse|job:)|stat::|INFO: fuzzed for)' "$build/$t.log" | tail -6 || true
    if [[ "$t" == xlsx ]]; then
        echo "run_fuzz: $t: $(find "$build/artifacts/$t" -type f -newer "$started" | wc -l) findings this run"
    fi
    echo "run_fuzz: $t: $result; corpus $(ls "$build/corpus/$t" | wc -l) files"
done
exit $status
