#!/usr/bin/env bash
# Measures velmora-sweep against fping on the same throw-away network (see
# tests/support/TestNetwork.h), and prints figures; it asserts nothing.
#
# Default mode: one workbook of 254 addresses in one sheet, unreachable ones
# last: 154 loopback addresses (answer), 50 of the silent range (echo
# ignored) and 50 on-link addresses nobody owns (ARP fails). velmora-sweep
# runs at its defaults and its dated copy's fills are counted with openpyxl
# (expected 154 white, 100 red); then `fping -C3 -t5000 -i0 -p0` pings the
# same addresses and an address counts as reachable when all 3 replies came.
# Printed: wall time, CPU, peak memory, reachable / unreachable per tool and
# the wall-time ratio velmora/fping.
#
# --scale [N] (N defaults to 10000): N - 1 addresses behind the range host,
# all answering, then one silent address, swept at defaults, next to a
# one-address baseline. Printed: wall time against requests/rate + 5 s, peak
# RSS, CPU per address and memory growth per address, (RSS_N - RSS_1) / N.
#
# --gateway N S: N addresses behind gateways, S of them silent (spread evenly
# among the answering ones): velmora-sweep at its defaults, at its highest
# rate (the "at most" velmora-sweep --help states) and at --no-warm-up at
# that rate (or, when SWEEP_ARGS are given, with those alone), then fping, in
# one run. Printed per run: wall time against requests/rate + the warm-up gap
# + 5 s, CPU, CPU per request sent, peak RSS, verdicts, and the wall time
# against fping's. With VELMORA_OLD_SWEEP=PATH an earlier build runs first,
# at its defaults, its highest rate and --no-warm-up at that rate.
#
# --unroutable N: N addresses no route leads to (as with an uplink down):
# velmora-sweep at its defaults and fping, in one run; every send is refused
# at once, so both should end in a fraction of a second.
#
# Every mode prints CPU per request sent: velmora-sweep's requests are those
# its rule sends (4 per answering address with the warm-up, 3 without; 2 or
# 1 per silent one; 1 or 2 refused sends per unroutable one), fping's 3 per
# address (-C3 sends all three, answered or not).
#
# Run as root (network namespaces), from anywhere:
#
#   bench/sweep/run_fping_bench.sh [--quick] [--build] [--keep] [SWEEP_ARGS...]
#   bench/sweep/run_fping_bench.sh --scale [N] [--build] [--keep] [SWEEP_ARGS...]
#   bench/sweep/run_fping_bench.sh --gateway N S [--build] [--keep] [SWEEP_ARGS...]
#   bench/sweep/run_fping_bench.sh --unroutable N [--build] [--keep] [SWEEP_ARGS...]
#
#   --quick   10 answering + 2 silent + 2 absent addresses instead of 254
#   --build   rebuild velmora-sweep and velmora-testnet first even when they
#             exist (they are built anyway when missing)
#   --keep    keep the scratch folder (workbooks, outputs, logs) and say where
#   SWEEP_ARGS  any other argument goes to velmora-sweep, e.g. --rate 500
#
# Programs: build/release/cli/velmora-sweep (release preset) and
# velmora-testnet from build/asan or build/dev (dev preset when neither
# exists); VELMORA_SWEEP=PATH / VELMORA_TESTNET=PATH choose others. With
# VELMORA_SWEEP_PREPARE=COMMAND, "COMMAND --prepare" runs inside the test
# network before anything is measured, and "COMMAND --finish" at the end (the
# Windows program's Wine starts its services there, untimed, as Windows has
# its own running: bench/windows/run_wine_bench.sh). fping,
# GNU time and python3-openpyxl are installed with apt-get when missing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
readonly root
readonly script="$root/bench/sweep/run_fping_bench.sh"
# The tests' workbook tool writes the workbooks and reads the fills back.
readonly fixtures="$root/tests/fixtures/fixtures.py"
# Debian's interpreter: the first python3 on PATH may lack python3-openpyxl.
readonly python=/usr/bin/python3
# The rate the concurrent engine is meant to default to, for when
# velmora-sweep --help names none.
readonly assumed_rate=2000

die() {
    echo "run_fping_bench: $*" >&2
    exit 1
}

# ---------------------------------------------------------------- outside --

ensure_packages() {
    bash "$root/scripts/install-deps.sh" --only "$@" >&2
}

# Only the command-line program: the release preset's desktop app is not
# needed here and need not even link.
find_or_build_sweep() {
    if [[ -n "${VELMORA_SWEEP:-}" ]]; then
        echo "$VELMORA_SWEEP"
        return
    fi
    local program="$root/build/release/cli/velmora-sweep"
    if [[ ! -x "$program" || "$rebuild" == 1 ]]; then
        [[ -f "$root/build/release/build.ninja" ]] || cmake --preset release >&2
        cmake --build --preset release --target velmora-sweep >&2
    fi
    echo "$program"
}

find_or_build_testnet() {
    if [[ -n "${VELMORA_TESTNET:-}" ]]; then
        echo "$VELMORA_TESTNET"
        return
    fi
    local dir
    for dir in asan dev; do
        if [[ -x "$root/build/$dir/tests/support/velmora-testnet" ]]; then
            [[ "$rebuild" == 1 ]] && cmake --build "$root/build/$dir" --target velmora-testnet >&2
            echo "$root/build/$dir/tests/support/velmora-testnet"
            return
        fi
    done
    [[ -f "$root/build/dev/build.ninja" ]] || cmake --preset dev >&2
    cmake --build --preset dev --target velmora-testnet >&2
    echo "$root/build/dev/tests/support/velmora-testnet"
}

# The rate the expected wall time is worked out from, then where it came
# from: --rate as passed, else the default velmora-sweep --help states, else
# the assumed one.
find_rate() {
    local i
    for ((i = 0; i < ${#sweep_args[@]}; ++i)); do
        case "${sweep_args[i]}" in
        --rate=*) echo "${sweep_args[i]#--rate=} as passed with --rate"; return ;;
        --rate) echo "${sweep_args[i + 1]:-?} as passed with --rate"; return ;;
        esac
    done
    local stated
    stated=$("$sweep" --help 2>&1 | tr '\n' ' ' |
             grep -oE -- '--rate[^-]*default[^0-9]*[0-9]+' | grep -oE '[0-9]+$' | head -n1 || true)
    if [[ -n "$stated" ]]; then
        echo "$stated the default velmora-sweep --help states"
    else
        echo "$assumed_rate assumed: velmora-sweep --help states no default rate"
    fi
}

# The highest --rate velmora-sweep --help states ("at most N"); 50000, the
# earlier builds' highest, when it states none.
find_top_rate() {
    local stated
    stated=$("$1" --help 2>&1 | tr '\n' ' ' | grep -oE -- 'at most [0-9]+\)' | grep -oE '[0-9]+' | head -n1 || true)
    echo "${stated:-50000}"
}

describe_program() {
    echo "  $1  (built $(date -r "$1" '+%Y-%m-%d %H:%M'))"
}

main_outside() {
    mode=compare
    gateway_total=0 gateway_silent=0
    quick=0
    scale=10000
    rebuild=0
    keep=0
    sweep_args=()
    while (($#)); do
        case "$1" in
        --quick) quick=1 ;;
        --scale)
            mode=scale
            if [[ "${2:-}" =~ ^[0-9]+$ ]]; then
                scale=$2
                shift
            fi
            ;;
        --gateway)
            mode=gateway
            [[ "${2:-}" =~ ^[0-9]+$ && "${3:-}" =~ ^[0-9]+$ ]] || die "--gateway takes N and S"
            gateway_total=$2 gateway_silent=$3
            shift 2
            ;;
        --unroutable)
            mode=unroutable
            [[ "${2:-}" =~ ^[0-9]+$ ]] || die "--unroutable takes N"
            gateway_total=$2
            shift
            ;;
        --build) rebuild=1 ;;
        --keep) keep=1 ;;
        -h | --help)
            sed -n '2,/^set -euo/p' "$script" | sed '$d; s/^# \{0,1\}//'
            exit 0
            ;;
        *) sweep_args+=("$1") ;;
        esac
        shift
    done
    ((scale >= 1 && scale <= 65000)) || die "--scale takes 1..65000 (the range host's size)"
    [[ $(id -u) -eq 0 ]] || die "needs root to build network namespaces (running as uid $(id -u))"

    local packages=(time python3-openpyxl)
    [[ "$mode" != scale ]] && packages+=(fping)
    ensure_packages "${packages[@]}"

    sweep=$(find_or_build_sweep)
    local testnet
    testnet=$(find_or_build_testnet)
    [[ -x "$sweep" ]] || die "no velmora-sweep at $sweep"
    [[ -x "$testnet" ]] || die "no velmora-testnet at $testnet"

    workdir=$(mktemp -d /tmp/velmora-fping-bench.XXXXXX)
    if [[ "$keep" == 1 ]]; then
        trap 'echo "scratch folder kept: $workdir"' EXIT
    else
        trap 'rm -rf "$workdir"' EXIT
    fi

    echo "programs:"
    describe_program "$sweep"
    describe_program "$testnet"
    ((${#sweep_args[@]})) && echo "velmora-sweep extra arguments: ${sweep_args[*]}"

    export BENCH_MODE=$mode BENCH_QUICK=$quick BENCH_SCALE=$scale BENCH_WORKDIR=$workdir BENCH_SWEEP=$sweep
    export BENCH_GATEWAY_TOTAL=$gateway_total BENCH_GATEWAY_SILENT=$gateway_silent BENCH_OLD_SWEEP=${VELMORA_OLD_SWEEP:-}
    BENCH_RATE=$(find_rate)
    BENCH_TOP_RATE=$(find_top_rate "$sweep")
    BENCH_OLD_TOP_RATE=
    [[ -n "${VELMORA_OLD_SWEEP:-}" ]] && BENCH_OLD_TOP_RATE=$(find_top_rate "$VELMORA_OLD_SWEEP")
    export BENCH_RATE BENCH_TOP_RATE BENCH_OLD_TOP_RATE
    # Both rivals run inside one network, so they see the same hosts.
    "$testnet" bash "$script" --inside-testnet "${sweep_args[@]}"
}

# ----------------------------------------------------------------- inside --

loopback_addresses() {
    local i
    for ((i = 1; i <= $1; ++i)); do echo "127.0.0.$i"; done
}

silent_range_addresses() {
    [[ "${VELMORA_TESTNET_SILENT_RANGE_PREFIX:-}" == 198.18.64.0/18 ]] ||
        die "velmora-testnet gave no silent range of 198.18.64.0/18 (VELMORA_TESTNET_SILENT_RANGE_PREFIX='${VELMORA_TESTNET_SILENT_RANGE_PREFIX:-}'); rebuild it with --build"
    awk -v n="$1" 'BEGIN { for (k = 1; k <= n; ++k) printf "198.18.%d.%d\n", 64 + int(k / 256), k % 256 }'
}

# On the client's link and owned by no test host (TestNetwork.h lists the
# free ones), so each costs a failed ARP resolution.
absent_addresses() {
    local i
    for ((i = 160; i < 160 + $1; ++i)); do echo "198.18.0.$i"; done
}

range_addresses() {
    local prefix=${VELMORA_TESTNET_RANGE_PREFIX:-}
    [[ "$prefix" =~ ^([0-9]+\.[0-9]+)\.0\.0/16$ ]] ||
        die "velmora-testnet gave no answering range (VELMORA_TESTNET_RANGE_PREFIX='$prefix'); rebuild it with --build"
    local i n
    for ((i = 0; i < $1; ++i)); do
        n=$((i + 1))
        echo "${BASH_REMATCH[1]}.$((n >> 8)).$((n & 255))"
    done
}

# make_workbook DIR < ADDRESSES: DIR/hosts.xlsx and DIR/addresses.txt
make_workbook() {
    mkdir -p "$1"
    cat >"$1/addresses.txt"
    "$python" "$fixtures" make address-list "$1/hosts.xlsx" "$1/addresses.txt"
}

# timed NAME COMMAND...: runs COMMAND under GNU time in $run_dir, its output
# in NAME.out / NAME.err; sets wall (s), cpu (s), rss (KiB) and status.
timed() {
    local name=$1
    shift
    local start end
    start=$(date +%s%N)
    status=0
    (cd "$run_dir" && /usr/bin/time -v -o "$name.time" "$@" >"$name.out" 2>"$name.err") || status=$?
    end=$(date +%s%N)
    wall=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.2f", ns / 1e9 }')
    local user sys
    user=$(time_field "$name.time" "User time (seconds)")
    sys=$(time_field "$name.time" "System time (seconds)")
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
    rss=$(time_field "$name.time" "Maximum resident set size (kbytes)")
}

time_field() {
    awk -F': ' -v key="$2" '{ sub(/^[ \t]+/, "", $1) } $1 == key { print $2 }' "$run_dir/$1"
}

# run_sweep DIR: sweeps DIR/hosts.xlsx at defaults (plus the extra
# arguments); sets reachable / unreachable from the dated copy's fills.
run_sweep() {
    run_dir=$1
    timed sweep "$BENCH_SWEEP" "$run_dir/hosts.xlsx" --sheets all "${sweep_args[@]}"
    if [[ "$status" != 0 ]]; then
        echo "velmora-sweep exited with $status; its last messages:" >&2
        tail -n 5 "$run_dir/sweep.err" >&2
    fi
    local copies=("$run_dir"/hosts-*.xlsx)
    reachable=- unreachable=-
    if [[ -f "${copies[0]}" ]]; then
        local counts
        read -r -a counts < <("$python" "$fixtures" address-fills "${copies[0]}")
        reachable=${counts[1]} unreachable=${counts[3]}
        ((counts[5] == 0)) || echo "note: ${counts[5]} address cells have neither a white nor a red fill" >&2
    fi
}

# fping prints "ADDRESS : T1 T2 T3" per target on stderr, "-" for a lost
# reply; it exits 1 whenever one is unreachable, which is expected here.
run_fping() {
    run_dir=$1
    local addresses
    mapfile -t addresses <"$run_dir/addresses.txt"
    timed fping fping -q -C3 -t5000 -i0 -p0 "${addresses[@]}"
    reachable=$(awk '$2 == ":" && NF == 5 && $3 != "-" && $4 != "-" && $5 != "-"' "$run_dir/fping.err" | wc -l)
    unreachable=$((${#addresses[@]} - reachable))
}

# gateway_addresses N S: N addresses, S of them silent, spread evenly; the
# answering ones from the big range behind the range host.
gateway_addresses() {
    [[ "${VELMORA_TESTNET_BIG_RANGE_PREFIX:-}" == 100.64.0.0/10 ]] ||
        die "velmora-testnet gave no big range (VELMORA_TESTNET_BIG_RANGE_PREFIX='${VELMORA_TESTNET_BIG_RANGE_PREFIX:-}'); rebuild it with --build"
    awk -v n="$1" -v s="$2" 'BEGIN {
        a = 0; q = 0
        for (i = 0; i < n; ++i) {
            if ((i * s) % n < s) { ++q; printf "198.18.%d.%d\n", 64 + int(q / 256), q % 256 }
            else { ++a; printf "100.%d.%d.%d\n", 64 + int(a / 65536), int(a / 256) % 256, a % 256 }
        }
    }'
}

gateway_row() {
    printf '%-44s %7s %10s %7s %13s %13s %10s %12s %9s\n' "$@"
}

# per_request CPU REQUESTS: microseconds of CPU per request sent
per_request() {
    awk -v c="$1" -v q="$2" 'BEGIN { printf (q > 0 ? "%.1f" : "-"), c * 1e6 / (q > 0 ? q : 1) }'
}

# sweep_requests ANSWERING SILENT WARMUP: the requests velmora-sweep's rule sends
sweep_requests() {
    echo $(($3 ? 4 * $1 + 2 * $2 : 3 * $1 + $2))
}

# ratio WALL FPING_WALL
ratio() {
    awk -v v="$1" -v f="$2" 'BEGIN { printf (f > 0 ? "%.2fx" : "-"), v / (f > 0 ? f : 1) }'
}

# expected_wall ANSWERING SILENT RATE WARMUP: requests / rate + gap + 5 s
expected_wall() {
    awk -v a="$1" -v s="$2" -v r="$3" -v w="$4" 'BEGIN {
        q = w ? 4 * a + 2 * s : 3 * a + s
        printf "%.2f", q / r + (w ? 0.1 : 0) + 5 }'
}

measure_gateway() {
    local n=$BENCH_GATEWAY_TOTAL silent=$BENCH_GATEWAY_SILENT
    local dir="$BENCH_WORKDIR/gateway" default_rate=${BENCH_RATE%% *}
    gateway_addresses "$n" "$silent" | make_workbook "$dir"
    echo "workbook: $n addresses behind gateways, $silent silent spread among them"
    # fping first, so every sweep's row can give its ratio to it.
    run_fping "$dir"
    local fping_row=("fping -C3 -t5000 -i0 -p0" "$wall" "" "$cpu" "$(per_request "$cpu" $((3 * n)))" "$rss"
                     "$reachable" "$unreachable" "1.00x")
    local fping_wall=$wall
    gateway_row run "wall s" "expected s" "CPU s" "CPU us/req" "peak RSS KiB" reachable unreachable "/fping"
    local runs=() old_runs=()
    if ((${#sweep_args[@]})); then
        runs=("${sweep_args[*]}")
    else
        runs=("" "--rate $BENCH_TOP_RATE" "--no-warm-up --rate $BENCH_TOP_RATE")
    fi
    if [[ -n "$BENCH_OLD_SWEEP" ]]; then
        old_runs=("" "--rate $BENCH_OLD_TOP_RATE" "--no-warm-up --rate $BENCH_OLD_TOP_RATE")
    fi
    local args rate warm program label
    local entries=()
    for args in "${old_runs[@]}"; do entries+=("old|$args"); done
    for args in "${runs[@]}"; do entries+=("new|$args"); done
    for entry in "${entries[@]}"; do
        program=$BENCH_SWEEP label=velmora-sweep
        [[ "${entry%%|*}" == old ]] && program=$BENCH_OLD_SWEEP label="earlier build"
        args=${entry#*|}
        read -r -a sweep_args <<<"$args"
        rate=$default_rate warm=1
        [[ "$args" =~ --rate[=\ ]([0-9]+) ]] && rate=${BASH_REMATCH[1]}
        [[ "$args" == *--no-warm-up* ]] && warm=0
        rm -f "$dir"/hosts-*.xlsx
        BENCH_SWEEP=$program run_sweep "$dir"
        gateway_row "$label ${args:-(defaults)}" "$wall" "$(expected_wall $((n - silent)) "$silent" "$rate" "$warm")" \
            "$cpu" "$(per_request "$cpu" "$(sweep_requests $((n - silent)) "$silent" "$warm")")" "$rss" \
            "$reachable" "$unreachable" "$(ratio "$wall" "$fping_wall")"
    done
    gateway_row "${fping_row[@]}"
    gateway_row expected "" "" "" "" "" "$((n - silent))" "$silent" ""
}

# Private addresses from 10.200.0.1 on: inside the test network no route
# leads there (it has no default route), so every send is refused at once
# with ENETUNREACH.
unroutable_addresses() {
    awk -v n="$1" 'BEGIN { for (k = 1; k <= n; ++k) printf "10.%d.%d.%d\n", 200 + int(k / 65536), int(k / 256) % 256, k % 256 }'
}

measure_unroutable() {
    local n=$BENCH_GATEWAY_TOTAL dir="$BENCH_WORKDIR/unroutable"
    unroutable_addresses "$n" | make_workbook "$dir"
    echo "workbook: $n addresses no route leads to"
    gateway_row run "wall s" "expected s" "CPU s" "CPU us/req" "peak RSS KiB" reachable unreachable "/fping"
    run_fping "$dir"
    local fping_wall=$wall fping_row
    fping_row=("fping -C3 -t5000 -i0 -p0" "$wall" "" "$cpu" "$(per_request "$cpu" $((3 * n)))" "$rss"
               "$reachable" "$unreachable" "1.00x")
    local warm=1
    [[ "${sweep_args[*]}" == *--no-warm-up* ]] && warm=0
    local programs=("$BENCH_SWEEP") program label
    [[ -n "$BENCH_OLD_SWEEP" ]] && programs=("$BENCH_OLD_SWEEP" "$BENCH_SWEEP")
    for program in "${programs[@]}"; do
        label=velmora-sweep
        [[ "$program" == "$BENCH_OLD_SWEEP" ]] && label="earlier build"
        rm -f "$dir"/hosts-*.xlsx
        BENCH_SWEEP=$program run_sweep "$dir"
        gateway_row "$label ${sweep_args[*]:-(defaults)}" "$wall" "" "$cpu" \
            "$(per_request "$cpu" $(((1 + warm) * n)))" "$rss" "$reachable" "$unreachable" "$(ratio "$wall" "$fping_wall")"
    done
    gateway_row "${fping_row[@]}"
    gateway_row expected "" "" "" "" "" 0 "$n" ""
}

compare_row() {
    printf '%-15s %8s %8s %11s %13s %10s %12s\n' "$@"
}

compare_rivals() {
    local live=154 silent=50 absent=50
    [[ "$BENCH_QUICK" == 1 ]] && live=10 silent=2 absent=2
    local dir="$BENCH_WORKDIR/compare"
    { loopback_addresses $live; silent_range_addresses $silent; absent_addresses $absent; } | make_workbook "$dir"

    echo "workbook: $((live + silent + absent)) addresses, one sheet: $live loopback (answer)," \
         "$silent silent range, $absent absent on-link, unreachable last"
    compare_row tool "wall s" "CPU s" "CPU us/req" "peak RSS KiB" reachable unreachable
    run_sweep "$dir"
    local sweep_wall=$wall warm=1
    [[ "${sweep_args[*]}" == *--no-warm-up* ]] && warm=0
    compare_row velmora-sweep "$wall" "$cpu" "$(per_request "$cpu" "$(sweep_requests $live $((silent + absent)) $warm)")" \
        "$rss" "$reachable" "$unreachable"
    run_fping "$dir"
    local fping_wall=$wall
    compare_row fping "$wall" "$cpu" "$(per_request "$cpu" $((3 * (live + silent + absent))))" "$rss" \
        "$reachable" "$unreachable"
    compare_row expected "" "" "" "" "$live" "$((silent + absent))"
    awk -v v="$sweep_wall" -v f="$fping_wall" \
        'BEGIN { printf "wall-time ratio velmora/fping: %s (target <= 1.10)\n", (f > 0 ? sprintf("%.2f", v / f) : "n/a") }'
}

scale_row() {
    printf '%-10s %8s %11s %13s %15s %10s %12s\n' "$@"
}

measure_scale() {
    local n=$BENCH_SCALE rate=${BENCH_RATE%% *}
    # The last address is silent, so the sweep ends with its one full wait:
    # N - 1 addresses answering 3 requests each, then 1 request that waits 5 s.
    range_addresses 1 | make_workbook "$BENCH_WORKDIR/one"
    { range_addresses "$((n - 1))"; silent_range_addresses 1; } | make_workbook "$BENCH_WORKDIR/scale"

    echo "rate: $rate requests/s (${BENCH_RATE#* }); expected wall = requests/rate + 5 s" \
         "(the last address is silent)"
    scale_row addresses "wall s" "expected s" "peak RSS KiB" "CPU us/address" reachable unreachable
    local count rss_one=0 dir
    for count in 1 "$n"; do
        dir=$BENCH_WORKDIR/scale
        ((count == 1)) && dir=$BENCH_WORKDIR/one
        run_sweep "$dir"
        ((count == 1)) && rss_one=$rss
        scale_row "$count" "$wall" \
            "$(awk -v n="$count" -v r="$rate" 'BEGIN { q = n > 1 ? 3 * (n - 1) + 1 : 3; w = n > 1 ? 5 : 0;
                                                    printf (r > 0 ? "%.2f" : "?"), q / (r > 0 ? r : 1) + w }')" \
            "$rss" "$(awk -v c="$cpu" -v n="$count" 'BEGIN { printf "%.1f", c * 1e6 / n }')" "$reachable" "$unreachable"
    done
    awk -v big="$rss" -v one="$rss_one" -v n="$n" \
        'BEGIN { printf "memory growth per address: %.0f bytes ((RSS_N - RSS_1) / N, N = %d)\n", (big - one) * 1024 / n, n }'
}

main_inside() {
    sweep_args=("$@")
    if [[ -n "${VELMORA_SWEEP_PREPARE:-}" ]]; then
        "$VELMORA_SWEEP_PREPARE" --prepare >&2
        trap '"$VELMORA_SWEEP_PREPARE" --finish >&2' EXIT
    fi
    if [[ "$BENCH_MODE" == scale ]]; then
        measure_scale
    elif [[ "$BENCH_MODE" == gateway ]]; then
        measure_gateway
    elif [[ "$BENCH_MODE" == unroutable ]]; then
        measure_unroutable
    else
        compare_rivals
    fi
}

if [[ "${1:-}" == --inside-testnet ]]; then
    shift
    main_inside "$@"
else
    main_outside "$@"
fi
