#!/usr/bin/python3
"""velmora-sweep.exe end to end, under Wine, inside the network namespace
run_under_wine.sh --linux makes: loopback up and 192.0.2.0/24 blackholed.

Each case makes its workbook with tests/fixtures/fixtures.py, sweeps it with
the Windows program and reads the dated copy's fills, and the report, back on
the Linux side: what a user of the Windows build gets is checked by the same
independent reader as on Linux.

    sweep_under_wine.py VELMORA-SWEEP.EXE
"""
import csv
import json
import os
import subprocess
import sys
import tempfile
import time

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "fixtures.py")
PYTHON = "/usr/bin/python3"  # Debian's, with openpyxl
BLACKHOLED = os.environ.get("VELMORA_BLACKHOLED", "192.0.2.1")
# Wine starts its services on the first run of a prefix; a sweep of three
# addresses takes well under a second once they run.
SWEEP_LIMIT_S = 90

HOSTS = {"A1": "127.0.0.1", "A2": "127.0.0.2", "B3": BLACKHOLED}
FILLS = {"A1": "white", "A2": "white", "B3": "red"}
VERDICTS = {"127.0.0.1": "reachable", "127.0.0.2": "reachable", BLACKHOLED: "unreachable"}

# name: the workbook's file name; report: the report's ("" for none);
# args: more options; status: the exit status; says: in standard error.
CASES = [
    dict(what="a CSV report of a workbook named in Chinese with spaces",
         name="主机 列表 一.xlsx", report="报告 一.csv", args=[], status=3, says=""),
    dict(what="a JSON report", name="hosts.xlsx", report="hosts report.json", args=[], status=3, says=""),
    dict(what="every address answered", name="loopback.xlsx", report="", args=[], status=0, says="",
         hosts={"A1": "127.0.0.1", "C2": "127.0.0.2"}),
    dict(what="--tcp-check, which Windows lacks", name="tcp.xlsx", report="", args=["--tcp-check", "22"],
         status=2, says="the TCP check is not available on Windows"),
]


def windows_path(path):
    """Wine shows this machine's root as drive Z:."""
    return "Z:" + path


def fixtures(*args):
    return subprocess.run([PYTHON, FIXTURES, *args], check=True, capture_output=True, text=True).stdout


def fills_of(path):
    """{cell: fill} of the one sheet of the copy at path."""
    found = {}
    for line in fixtures("fills", path).splitlines():
        _sheet, cell, fill = line.split("\t")[:3]
        found[cell] = fill
    return found


def report_verdicts(path):
    """{address text: verdict} of a CSV or JSON report."""
    with open(path, encoding="utf-8") as f:
        if path.endswith(".json"):
            return {row["text"]: row["verdict"] for row in json.load(f)["addresses"]}
        return {row["text"]: row["verdict"] for row in csv.DictReader(f)}


def dated_copy(folder, name):
    stem, ext = os.path.splitext(name)
    return os.path.join(folder, stem + "-" + time.strftime("%Y%m%d") + ext)


def run_case(exe, case, folder):
    """The case's faults, in words; none when it passed."""
    hosts = case.get("hosts", HOSTS)
    workbook = os.path.join(folder, case["name"])
    fixtures("make", "layout", workbook, json.dumps([["Hosts", hosts]]))
    command = [os.environ["WINE"], exe, windows_path(workbook), "--sheets", "all", *case["args"]]
    report = os.path.join(folder, case["report"]) if case["report"] else ""
    if report:
        command += ["--report", windows_path(report)]
    ran = subprocess.run(command, capture_output=True, timeout=SWEEP_LIMIT_S)
    err = ran.stderr.decode("utf-8", "replace")
    faults = []
    if ran.returncode != case["status"]:
        faults.append("exit status %d, not %d; standard error:\n%s" % (ran.returncode, case["status"], err))
    if case["says"] and case["says"] not in err:
        faults.append("standard error does not say %r:\n%s" % (case["says"], err))
    if case["status"] not in (0, 3):
        return faults
    copy = dated_copy(folder, case["name"])
    if not os.path.exists(copy):
        return faults + ["no dated copy " + copy]
    expected_fills = {cell: FILLS.get(cell, "white") for cell in hosts}
    if fills_of(copy) != expected_fills:
        faults.append("the copy's fills are %s, not %s" % (fills_of(copy), expected_fills))
    if report:
        expected = {text: VERDICTS[text] for text in hosts.values()}
        if report_verdicts(report) != expected:
            faults.append("the report says %s, not %s" % (report_verdicts(report), expected))
    return faults


def main():
    exe = sys.argv[1]
    failed = 0
    with tempfile.TemporaryDirectory(prefix="velmora-wine-sweep-") as root:
        for number, case in enumerate(CASES):
            folder = os.path.join(root, str(number))
            os.makedirs(folder)
            faults = run_case(exe, case, folder)
            print("%s: %s" % ("FAILED" if faults else "ok", case["what"]))
            for fault in faults:
                print("  " + fault)
            failed += bool(faults)
    # A stop request reaches a Windows program as a console control event,
    # and Wine makes no console for a program whose output is a pipe: there
    # is none to raise here (the floor's own stop tests skip for the same
    # reason).
    print("skipped: Ctrl+C ends a sweep (Wine gives a program run from a pipe no console to raise it in)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
