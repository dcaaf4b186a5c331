#!/usr/bin/env bash
# What reading the cells' history costs: velmora-sweep with --history COPIES
# against --history 0 on the same workbook, beside COPIES earlier dated
# copies. Prints figures, asserts nothing. Run as root (raw ICMP to loopback
# addresses only).
#
#   bench/sweep/run_history_bench.sh [ADDRESSES] [--copies N] [--rate N] [--runs N]
#   bench/sweep/run_history_bench.sh --planted [ADDRESSES] [--rate N] [--runs N]
#
# ADDRESSES (default 10,000) loopback addresses, one per row (the tests'
# workbook tool writes them); one sweep makes the first dated copy, which
# then stands for each of the COPIES (default 30) days before today. Every
# address answers in every copy, so every cell's run goes back through every
# copy: the most the history can read. Then RUNS (default 3) sweeps of each
# kind, alternating, each printed with its wall time, CPU time and peak
# memory, and the medians side by side. The release build of velmora-sweep
# is used (built when missing; VELMORA_SWEEP names another, to compare
# builds); GNU time measures peak memory (installed when missing).
#
# --planted instead sweeps the same workbook beside planted dated copies,
# each made from the real one with blanks added before a part's end tag
# (a gibibyte costs a megabyte on disk): none; one copy whose sheet inflates
# to 1 GiB; six copies with four such parts each (the sheet, and of the
# shared strings, styles, workbook part and its relationships the first
# three the copy has); thirty copies like the first. Each with the
# default --history, RUNS times, medians and the ratio to the sweep without
# earlier copies.
set -euo pipefail

bench_name=run_history_bench
source "$(dirname "${BASH_SOURCE[0]}")/measure_sweep.sh"
addresses=10000
copies=30
rate=20000
runs=3
planted=0
while (($#)); do
    case "$1" in
    --planted) planted=1; shift ;;
    --copies) copies=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) addresses=$1; shift ;;
    esac
done

# sweep_with LABEL ARGS...: one sweep of the workbook, measured.
sweep_with() {
    local label=$1
    shift
    measure 22 "$label" "$sweep" "$work/hosts.xlsx" --sheets all --rate "$rate" --quiet "$@"
}

median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# entries ZIP: "name inflated_bytes", one line per entry.
entries() {
    "$python" -c 'import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.file_size)' "$1"
}

# plant_copies FOLDER COUNT SOURCE: COUNT dated copies of SOURCE in FOLDER,
# one for each day before today, beside a copy of the workbook.
plant_copies() {
    local folder=$1 count=$2 source=$3 day
    mkdir -p "$folder"
    cp "$work/hosts.xlsx" "$folder/hosts.xlsx"
    for ((day = 1; day <= count; day++)); do
        cp "$source" "$folder/hosts-$(date -d "$day days ago" +%Y%m%d).xlsx"
    done
}

# The planted scenarios, each swept RUNS times with the default --history.
run_planted() {
    local painted=$1 one_part=$work/one-part.xlsx four_parts=$work/four-parts.xlsx
    local sheet=xl/worksheets/sheet1.xml parts
    # Blanks to just under 1 GiB a part, so that the engine's own limits of
    # 1 GiB a part and 4 GiB together let the copies through.
    "$python" "$fixtures" make planted-copy "$one_part" "$painted" "$sheet" pad:1023
    # The first four of the parts every open reads that the copy has.
    parts=$(entries "$painted" | cut -d' ' -f1 |
        grep -xE 'xl/worksheets/sheet1\.xml|xl/sharedStrings\.xml|xl/styles\.xml|xl/workbook\.xml|xl/_rels/workbook\.xml\.rels' |
        head -4 | paste -sd,)
    "$python" "$fixtures" make planted-copy "$four_parts" "$painted" "$parts" pad:1023
    echo "planted: $(stat -c %s "$one_part") bytes on disk, $(entries "$one_part" | grep "^$sheet ");" \
        "four parts: $(stat -c %s "$four_parts") bytes on disk, $parts"
    plant_copies "$work/none" 0 "$one_part"
    plant_copies "$work/one" 1 "$one_part"
    plant_copies "$work/six" 6 "$four_parts"
    plant_copies "$work/thirty" 30 "$one_part"
    local labels=(none "one 1 GiB sheet" "six, 4 parts of 1 GiB" "thirty 1 GiB sheets")
    local folders=(none one six thirty) i run
    local -A walls peaks
    printf '%-24s %9s %9s %12s %6s\n' run "wall s" "CPU s" "peak KiB" exit
    for ((run = 1; run <= runs; run++)); do
        for i in "${!folders[@]}"; do
            measure 24 "${labels[$i]}" "$sweep" "$work/${folders[$i]}/hosts.xlsx" --sheets all --rate "$rate" --quiet
            walls[$i]+=" $last_wall" peaks[$i]+=" $last_peak"
        done
    done
    echo "medians, and against the sweep without earlier copies:"
    local wall0 peak0 wall peak
    # shellcheck disable=SC2086
    wall0=$(median ${walls[0]}) peak0=$(median ${peaks[0]})
    for i in "${!folders[@]}"; do
        # shellcheck disable=SC2086
        wall=$(median ${walls[$i]}) peak=$(median ${peaks[$i]})
        awk -v l="${labels[$i]}" -v w="$wall" -v p="$peak" -v w0="$wall0" -v p0="$peak0" \
            'BEGIN { printf "%-24s %9s s %12s KiB   time x%.2f, memory x%.2f\n", l, w, p, w / w0, p / p0 }'
    done
}

prepare_sweep_bench

echo "velmora-sweep: $sweep (built $(date -r "$sweep" '+%Y-%m-%d %H:%M')), $addresses addresses," \
    "$copies dated copies, rate $rate/s, $runs runs each"
for ((i = 0; i < addresses; i++)); do
    echo "127.$((i / 62500)).$((i / 250 % 250)).$((i % 250 + 1))"
done >"$work/addresses.txt"
"$python" "$fixtures" make address-list "$work/hosts.xlsx" "$work/addresses.txt"
"$sweep" "$work/hosts.xlsx" --sheets all --rate "$rate" --history 0 --quiet ||
    die "the first sweep failed (status $?)"
today=$(date +%Y%m%d)
echo "each dated copy: $(stat -c %s "$work/hosts-$today.xlsx") bytes, $("$python" "$fixtures" address-fills "$work/hosts-$today.xlsx")"
if ((planted)); then
    mv "$work/hosts-$today.xlsx" "$work/painted.xlsx"
    run_planted "$work/painted.xlsx"
    exit 0
fi
for ((day = 1; day <= copies; day++)); do
    cp "$work/hosts-$today.xlsx" "$work/hosts-$(date -d "$day days ago" +%Y%m%d).xlsx"
done

# What the history found, to show it was read: sweeps in a row per address.
"$sweep" "$work/hosts.xlsx" --sheets all --rate "$rate" --history "$copies" --quiet --report "$work/report.csv" || true
echo "sweeps_in_state with --history $copies: $(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "sweeps_in_state") c = i }
    NR > 1 { n[$c]++ } END { for (k in n) printf "%s x %d ", k, n[k] }' "$work/report.csv")"
printf '%-22s %9s %9s %12s %6s\n' run "wall s" "CPU s" "peak KiB" exit
walls_off=() walls_on=() cpus_off=() cpus_on=() peaks_off=() peaks_on=()
for ((run = 1; run <= runs; run++)); do
    sweep_with "--history 0" --history 0
    walls_off+=("$last_wall") cpus_off+=("$last_cpu") peaks_off+=("$last_peak")
    sweep_with "--history $copies" --history "$copies"
    walls_on+=("$last_wall") cpus_on+=("$last_cpu") peaks_on+=("$last_peak")
done
off_wall=$(median "${walls_off[@]}") on_wall=$(median "${walls_on[@]}")
off_cpu=$(median "${cpus_off[@]}") on_cpu=$(median "${cpus_on[@]}")
off_peak=$(median "${peaks_off[@]}") on_peak=$(median "${peaks_on[@]}")
echo "medians:"
printf '%-22s %9s %9s %12s\n' "--history 0" "$off_wall" "$off_cpu" "$off_peak"
printf '%-22s %9s %9s %12s\n' "--history $copies" "$on_wall" "$on_cpu" "$on_peak"
awk -v w0="$off_wall" -v w1="$on_wall" -v c0="$off_cpu" -v c1="$on_cpu" -v p0="$off_peak" -v p1="$on_peak" \
    -v n="$copies" -v a="$addresses" 'BEGIN {
        printf "history of %d copies: +%.2f s wall, +%.2f s CPU (%.0f ms CPU a copy), +%d KiB peak (%.0f bytes an address)\n",
            n, w1 - w0, c1 - c0, (c1 - c0) * 1000 / n, p1 - p0, (p1 - p0) * 1024 / a
    }'
