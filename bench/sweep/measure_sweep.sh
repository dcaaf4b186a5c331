# Sourced by the sweep benchmarks that time velmora-sweep one run at a time:
# the paths, the setup every such run needs, and the measurement.
# The caller sets bench_name (for messages) before sourcing it.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
readonly root
readonly python=/usr/bin/python3
readonly fixtures="$root/tests/fixtures/fixtures.py"
sweep=${VELMORA_SWEEP:-$root/build/release/cli/velmora-sweep}

die() {
    echo "$bench_name: $*" >&2
    exit 1
}

# As root (the sweeps ping loopback addresses over a raw socket), with GNU
# time and openpyxl, the release build of velmora-sweep (built when missing)
# and a scratch folder $work, removed on exit.
prepare_sweep_bench() {
    [[ $(id -u) -eq 0 ]] || die "run as root: the sweep pings loopback addresses over a raw socket"
    bash "$root/scripts/install-deps.sh" --only time python3-openpyxl >&2
    if [[ ! -x "$sweep" ]]; then
        (cd "$root" && cmake --preset release >&2 && cmake --build --preset release --target velmora-sweep >&2)
    fi
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
}

# measure WIDTH LABEL COMMAND...: runs COMMAND, prints
# "LABEL wall_s cpu_s peak_kib exit" with LABEL WIDTH wide, and keeps the
# figures in last_wall, last_cpu and last_peak.
measure() {
    local width=$1 label=$2 log status=0 user system
    shift 2
    log=$(mktemp)
    /usr/bin/time -f '%e %M %U %S' -o "$log" "$@" >/dev/null 2>&1 || status=$?
    read -r last_wall last_peak user system <"$log"
    rm -f "$log"
    last_cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
    printf "%-${width}s %9s %9s %12s %6s\n" "$label" "$last_wall" "$last_cpu" "$last_peak" "$status"
}
