#!/usr/bin/env bash
# Runs the cross-built Windows tests under Wine, inside a network namespace of
# their own: loopback up and one test network (192.0.2.0/24, TEST-NET-1)
# behind a blackhole route, so nothing Wine sends can leave this machine.
# Wine's own services (the ICMP service among them) start inside the same
# namespace: the prefix's wineserver is ended before and after, so none
# lingers from or into another namespace.
#   run_under_wine.sh [--display] TESTS.exe PREFIX [gtest arguments...]
#   run_under_wine.sh --linux PROGRAM PREFIX [arguments...]
# --display runs them on an X display of their own (Xvfb, started inside the
# namespace), for tests that open windows; the dialog's Chinese then needs a
# CJK font in the prefix, which the first such run makes known to it.
# --linux runs a Linux PROGRAM in the namespace instead, with WINE naming
# Wine's loader: a test that makes its workbooks and reads its results with
# Linux tools and runs Windows programs between.
# Exits 77 (a skip) with the reason when Wine, root or the build is missing.
set -u
display=0
linux=0
if [[ "${1:-}" == "--display" ]]; then
    display=1
    shift
elif [[ "${1:-}" == "--linux" ]]; then
    linux=1
    shift
fi
tests=$1
prefix=$2
shift 2
skip() {
    echo "SKIP: $*"
    exit 77
}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[[ -x "$wine" && -x "$wineserver" ]] || skip "wine64 is not installed (bash scripts/install-deps.sh --test)"
[[ -f "$tests" ]] || skip "the Windows build is missing: $(cat "$(dirname "$0")/../../build/windows-deps/unavailable" 2>/dev/null || echo "cmake --preset windows && cmake --build --preset windows")"
[[ $(id -u) -eq 0 ]] || skip "the test network namespace needs root"
# Debian's Noto Sans CJK (fonts-noto-cjk), the face the Linux dialog uses.
cjk_font=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
if ((display)); then
    command -v xvfb-run >/dev/null || skip "xvfb-run is not installed (bash scripts/install-deps.sh --test)"
    [[ -f "$cjk_font" ]] || skip "$cjk_font is missing (fonts-noto-cjk)"
fi

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
export VELMORA_BLACKHOLED=192.0.2.1 WINE=$wine
mkdir -p "$WINEPREFIX"
exec unshare --net -- bash -c '
    set -u
    ip link set lo up && ip route add blackhole 192.0.2.0/24 || exit 1
    wineserver=$1 wine=$2 tests=$3 display=$4 cjk_font=$5 linux=$6
    shift 6
    "$wineserver" -k 2>/dev/null
    # The first run makes the prefix (some seconds); later runs reuse it.
    [[ -f "$WINEPREFIX/system.reg" ]] || "$wine" wineboot --init >/dev/null 2>&1
    if ((display)) && [[ ! -f "$WINEPREFIX/.velmora-display" ]]; then
        # The templates ask for 黑体 (SimHei) and the system font is Tahoma;
        # neither has Chinese glyphs here. 黑体 is Noto Sans CJK SC, and
        # Tahoma borrows its missing glyphs from it, as Windows links fonts.
        # Xvfb has no window manager: Wine draws the frames itself, rather
        # than waiting in vain for a manager to map and unmap each window.
        ln -sf "$cjk_font" "$WINEPREFIX/drive_c/windows/Fonts/NotoSansCJK-Regular.ttc"
        substitutes="HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes"
        links="HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink"
        LC_ALL=C.UTF-8 "$wine" reg add "$substitutes" /v "黑体" /d "Noto Sans CJK SC" /f >/dev/null 2>&1 &&
            LC_ALL=C.UTF-8 "$wine" reg add "$substitutes" /v "SimHei" /d "Noto Sans CJK SC" /f >/dev/null 2>&1 &&
            "$wine" reg add "$links" /v Tahoma /t REG_MULTI_SZ /d "NotoSansCJK-Regular.ttc,Noto Sans CJK SC" /f >/dev/null 2>&1 &&
            "$wine" reg add "$links" /v "Microsoft Sans Serif" /t REG_MULTI_SZ /d "NotoSansCJK-Regular.ttc,Noto Sans CJK SC" /f >/dev/null 2>&1 &&
            "$wine" reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1 &&
            touch "$WINEPREFIX/.velmora-display"
        "$wineserver" -w 2>/dev/null
    fi
    if ((linux)); then
        "$tests" "$@"
    elif ((display)); then
        xvfb-run -a -s "-screen 0 1024x768x24" "$wine" "$tests" "$@"
    else
        "$wine" "$tests" "$@"
    fi
    status=$?
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w 2>/dev/null
    exit $status
' run_under_wine "$wineserver" "$wine" "$tests" "$display" "$cjk_font" "$linux" "$@"
