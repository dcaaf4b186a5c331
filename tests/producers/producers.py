#!/usr/bin/python3
"""The producers matrix: workbooks written at test time by the writers a Linux
user meets (PRODUCER: openpyxl, xlsxwriter, libreoffice, gnumeric, sheetjs,
exceljs, exceljs_stream), each holding as much of formulas, rich and inline text, dates,
merges, comments, links, validation, conditional formats, a table, an image,
charts, a chart sheet and a hidden sheet as that writer can write.

    /usr/bin/python3 tests/fixtures/fixtures.py make producers OUTDIR
        Writes (through write_all) OUTDIR/PRODUCER.xlsx for every writer
        (addresses 127.0.0.x and 198.18.0.11, never probed by the tests that
        read them); for a writer that is not installed OUTDIR/PRODUCER.skipped
        says why, for one that failed OUTDIR/PRODUCER.failed.

    velmora-testnet /usr/bin/python3 producers.py sweep PRODUCER SWEEP_BINARY WORKDIR
        One row of the matrix: the workbook written now and swept by
        velmora-sweep inside a test network's client namespace, whose
        127.0.0.x cells must come back white and the cells holding the silent
        host's address red. Checks, with openpyxl (tests/fixtures/fixtures.py)
        and, for the JavaScript writers, the writer's own reader:
          - the worksheets listed are the workbook's worksheets, chart sheets
            left out;
          - every address cell of every worksheet, hidden ones too, was probed
            once with the right verdict;
          - every zip entry but the painted worksheets and the styles is
            byte-identical, every cell reads as before, and only the address
            cells gained fills.
        Exits 77 (ctest's skip) with the reason when the writer is not installed.
"""

import csv
import datetime
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")
sys.path.insert(0, FIXTURES)
import xlsx_checks  # noqa: E402  (the checker the fidelity tests use)

SKIPPED = 77
PYTHON = "/usr/bin/python3"
JS = os.path.join(HERE, "js")
DOTTED_QUAD = re.compile(r"^\d{1,3}(\.\d{1,3}){3}$")


class Skip(Exception):
    pass


def need(program, package):
    if shutil.which(program) is None:
        raise Skip(f"{program} is not installed ({package}; scripts/install-deps.sh --test installs it)")


def run(argv, limit=300, status=0):
    """Standard output of argv; exits with its output when it ends with another
    status. A writer that hangs (LibreOffice starts helpers of its own) is
    killed whole."""
    child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             start_new_session=True)
    try:
        out, err = child.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        sys.exit(f"{' '.join(argv)} did not finish within {limit} s")
    if child.returncode != status:
        sys.exit(f"{' '.join(argv)} ended with {child.returncode}, not {status}:\n{out}{err}")
    return out


def python_writer(script, module, package):
    def write(out, silent, _work):
        if subprocess.run([PYTHON, "-c", f"import {module}"], capture_output=True).returncode:
            raise Skip(f"{PYTHON} has no {module} ({package}; scripts/install-deps.sh --test installs it)")
        run([PYTHON, os.path.join(HERE, script), out, silent])
    return write


def rewritten_by(convert):
    """A writer that reads XlsxWriter's workbook (openpyxl's without it) and
    writes it anew in its own layout; XlsxWriter's brings rich text along."""
    def write(out, silent, work):
        source = os.path.join(work, "source.xlsx")
        try:
            WRITERS["xlsxwriter"](source, silent, work)
        except Skip:
            WRITERS["openpyxl"](source, silent, work)
        convert(source, out, work)
    return write


def libreoffice(source, out, work):
    need("soffice", "libreoffice-calc-nogui")
    # A private profile: no wait on, or change to, anyone's LibreOffice.
    run(["soffice", "--headless", f"-env:UserInstallation=file://{work}/profile",
         "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", os.path.join(work, "lo"), source])
    shutil.move(os.path.join(work, "lo", "source.xlsx"), out)


def gnumeric(source, out, _work):
    need("ssconvert", "gnumeric")
    run(["ssconvert", "--export-type=Gnumeric_Excel:xlsx2", source, out])


def node_ready():
    need("node", "nodejs")
    if not os.path.isdir(os.path.join(JS, "node_modules")):
        raise Skip(f"{JS}/node_modules is missing (scripts/install-deps.sh --test runs npm ci there)")


def js_writer(library):
    def write(out, silent, _work):
        node_ready()
        run(["node", os.path.join(JS, "write.js"), library, out, silent])
    return write


WRITERS = {
    "openpyxl": python_writer("write_openpyxl.py", "openpyxl", "python3-openpyxl"),
    "xlsxwriter": python_writer("write_xlsxwriter.py", "xlsxwriter", "python3-xlsxwriter"),
    "libreoffice": rewritten_by(libreoffice),
    "gnumeric": rewritten_by(gnumeric),
    "sheetjs": js_writer("sheetjs"),
    "exceljs": js_writer("exceljs"),
    "exceljs_stream": js_writer("exceljs_stream"),
}
OWN_READER = {"sheetjs", "exceljs", "exceljs_stream"}

# Parts each writer must have written, so that a writer that quietly drops
# something leaves the matrix failing rather than testing less. LibreOffice and
# Gnumeric turn the chart sheet into a worksheet holding the chart.
PARTS = {
    "openpyxl": ("chartsheets/", "charts/", "drawings/", "media/", "comment", "tables/"),
    "xlsxwriter": ("chartsheets/", "charts/", "drawings/", "media/", "comment", "tables/", "sharedStrings"),
    "libreoffice": ("charts/", "drawings/", "media/", "comment", "tables/", "sharedStrings"),
    "gnumeric": ("drawings/", "media/", "comment", "sharedStrings"),
    "sheetjs": ("comment", "metadata"),
    "exceljs": ("drawings/", "media/", "comment", "tables/", "sharedStrings"),
    "exceljs_stream": ("worksheets/sheet3",),
}


# ---------------------------------------------------------------------------

def comparable(value):
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time, datetime.timedelta)):
        return xlsx_checks.serial(value)
    return value


def openpyxl_values(path):
    """{(sheet, cell): value} of every worksheet, and the worksheet names in order."""
    wb = xlsx_checks.load(path)
    values = {}
    for ws in wb.worksheets:
        for (_, _), cell in xlsx_checks.stored(ws):
            if cell.value is not None:
                values[(ws.title, cell.coordinate)] = comparable(cell.value)
    return values, [ws.title for ws in wb.worksheets]


def address_cells(values, silent):
    """{(sheet, cell): verdict} for every cell a sweep must probe."""
    found = {}
    for key, value in values.items():
        if isinstance(value, str) and DOTTED_QUAD.match(value):
            if value.startswith("127."):
                found[key] = "reachable"
            elif value == silent:
                found[key] = "unreachable"
            else:
                sys.exit(f"{key}: {value} is neither loopback nor the silent host; no test may probe it")
    return found


def own_reader_values(producer, path):
    if producer not in OWN_READER:
        return None
    return json.loads(run(["node", os.path.join(JS, "read.js"), producer, path]))


def check_written(values, sheets, addresses):
    """The writer kept what the matrix needs: addresses of both kinds on several sheets."""
    problems = []
    if len({sheet for sheet, _ in addresses}) < 2:
        problems.append(f"addresses on fewer than two worksheets: {sorted(addresses)}")
    if set(addresses.values()) != {"reachable", "unreachable"}:
        problems.append(f"addresses of one kind only: {sorted(addresses.items())}")
    if not values or not sheets:
        problems.append("no worksheets or no values")
    return problems


def listed_sheets(sweep, path):
    out = run([sweep, path, "--list-sheets"])
    return [line.split("\t", 1)[1] for line in out.splitlines()]


def report_rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    probed = {}
    problems = []
    for row in rows:
        # Formulas the writer left without a result and Velmora does not
        # compute (=B1*2 and the like) are named, not probed.
        if row["verdict"] == "not computed":
            continue
        key = (row["sheet"], row["cell"])
        if key in probed:
            problems.append(f"{key} probed twice")
        probed[key] = row["verdict"]
    return probed, problems


def write(producer, out, silent, work):
    WRITERS[producer](out, silent, work)
    with zipfile.ZipFile(out) as zf:
        names = zf.namelist()
    missing = [part for part in PARTS[producer] if not any(part in name for name in names)]
    if missing:
        sys.exit(f"{producer} wrote no part named like {missing}: {names}")
    print(f"{producer}: wrote {os.path.getsize(out)} bytes")


def write_all(outdir):
    """Writes every workbook; a writer's failure is left in PRODUCER.failed for
    its tests to report, so one writer cannot hold up the others' tests."""
    outdir = os.path.abspath(outdir)
    os.makedirs(outdir, exist_ok=True)
    for producer in WRITERS:
        work = os.path.join(outdir, f"{producer}.work")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        out, skipped, failed = (os.path.join(outdir, f"{producer}.{ext}") for ext in ("xlsx", "skipped", "failed"))
        for stale in (out, skipped, failed):
            if os.path.exists(stale):
                os.remove(stale)
        try:
            write(producer, out, "198.18.0.11", work)
        except Skip as reason:
            leave_note(skipped, f"{producer}: skipped: {reason}")
        except SystemExit as failure:
            leave_note(failed, f"{producer}: {failure.code}")
        shutil.rmtree(work)
    return 0


def leave_note(path, text):
    print(text)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text + "\n")


def sweep_and_check(producer, sweep, work):
    silent = os.environ.get("VELMORA_TESTNET_SILENT")
    if not silent:
        sys.exit("run inside velmora-testnet: VELMORA_TESTNET_SILENT is not set")
    original = os.path.join(work, f"{producer}.xlsx")
    write(producer, original, silent, work)

    values, sheets = openpyxl_values(original)
    addresses = address_cells(values, silent)
    problems = check_written(values, sheets, addresses)
    own_before = own_reader_values(producer, original)

    listed = listed_sheets(sweep, original)
    if listed != sheets:
        problems.append(f"--list-sheets gave {listed}, the workbook's worksheets are {sheets}")

    report = os.path.join(work, "report.csv")
    # Status 3: completed and saved, with unreachable addresses.
    run([sweep, original, "--sheets", "all", "--report", report], limit=600, status=3)
    swept = os.path.join(work, f"{producer}-{datetime.date.today():%Y%m%d}.xlsx")

    probed, report_problems = report_rows(report)
    problems += report_problems
    if probed != addresses:
        problems.append(f"probed {sorted(probed.items())}, expected {sorted(addresses.items())}")

    number = {name: n for n, name in enumerate(sheets, 1)}
    colour = {"reachable": "white", "unreachable": "red"}
    paints = [f"{number[sheet]}:{cell}:{colour[verdict]}" for (sheet, cell), verdict in addresses.items()]
    compared = subprocess.run([PYTHON, os.path.join(FIXTURES, "fixtures.py"), "compare", original, swept]
                              + [arg for paint in paints for arg in ("--paint", paint)],
                              capture_output=True, text=True, timeout=600)
    if compared.returncode != 0:
        problems.append("the copy differs beyond the painted fills:\n" + compared.stdout + compared.stderr)
    if openpyxl_values(swept) != (values, sheets):
        problems.append("openpyxl reads other values in the copy")
    own_after = own_reader_values(producer, swept)
    if own_after != own_before:
        problems.append(f"{producer}'s own reader reads other values in the copy:\n"
                        f"before {own_before}\nafter  {own_after}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


def main(argv):
    if len(argv) != 5 or argv[1] != "sweep" or argv[2] not in WRITERS:
        sys.exit(__doc__)
    producer, sweep, work = argv[2], argv[3], os.path.abspath(argv[4])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        return sweep_and_check(producer, sweep, work)
    except Skip as reason:
        print(f"skipped: {reason}")
        return SKIPPED


if __name__ == "__main__":
    sys.exit(main(sys.argv))
