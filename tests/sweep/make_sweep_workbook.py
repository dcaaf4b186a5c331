"""Writes the small workbooks the sweep tests run on.

usage: make_sweep_workbook.py KIND PATH
"""
import io
import sys
import zipfile

from openpyxl import Workbook
from openpyxl.styles import Font, PatternFill

YELLOW = PatternFill(fill_type="solid", fgColor="FFFFFF00")


def sheets(path):
    """Address cells next to numbers, names and masks; a sheet with no text;
    a used range away from A1; a sheet nobody selects."""
    wb = Workbook()
    first = wb.active
    first.title = "甲"
    first["A1"] = "10.0.0.1"
    first["A2"] = "abc"
    first["A3"] = "10.0.0.9"
    first["B1"] = 167772161
    first["B1"].number_format = '0"."0"."0"."0'
    first["B2"] = "255.255.255.0"
    first["B3"] = "gateway.local"
    first["B4"] = "10.0.0.2"
    first["B4"].fill = YELLOW
    first["B4"].font = Font(bold=True)

    numbers = wb.create_sheet("Numbers")
    numbers["A1"] = 1
    numbers["A2"] = 2.5

    beta = wb.create_sheet("Beta")
    beta["C4"] = "10.0.0.3"
    beta["C5"] = "note"
    beta["C5"].fill = YELLOW
    beta["D6"] = "10.0.0.4"

    skipped = wb.create_sheet("Skipped")
    skipped["A1"] = "10.0.0.5"
    wb.save(path)


def sparse(path):
    """Three addresses and one formatted, empty cell in the last row and column."""
    wb = Workbook()
    ws = wb.active
    ws.title = "S"
    ws["A1"] = "10.0.0.1"
    ws["B2"] = "10.0.0.2"
    ws["A3"] = "10.0.0.3"
    ws["XFD1048576"].font = Font(bold=True)
    wb.save(path)


def single(path):
    wb = Workbook()
    ws = wb.active
    ws.title = "S"
    ws["A1"] = "10.0.0.1"
    ws["A2"] = "10.0.0.2"
    wb.save(path)


def no_worksheets(path):
    """A workbook whose only sheet is a chart sheet: it has no worksheet."""
    wb = Workbook()
    wb.create_chartsheet("Chart")
    wb.remove(wb.active)
    wb.save(path)


def one_unreadable(path):
    """A readable sheet, a chart sheet, and a sheet whose part is cut short."""
    wb = Workbook()
    good = wb.active
    good.title = "Good"
    good["A1"] = "10.0.0.1"
    wb.create_chartsheet("Chart")
    broken = wb.create_sheet("Broken")
    broken["A1"] = "10.0.0.2"
    buffer = io.BytesIO()
    wb.save(buffer)
    with zipfile.ZipFile(buffer) as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            data = src.read(info.filename)
            if info.filename == "xl/worksheets/sheet2.xml":
                data = data[:len(data) // 2]
            dst.writestr(info, data)


KINDS = {"sheets": sheets, "sparse": sparse, "single": single, "no-worksheets": no_worksheets,
         "one-unreadable": one_unreadable}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in KINDS:
        sys.exit("usage: make_sweep_workbook.py {%s} PATH" % "|".join(KINDS))
    KINDS[sys.argv[1]](sys.argv[2])
