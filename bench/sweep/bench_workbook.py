#!/usr/bin/python3
"""Writes and reads the workbooks of run_fping_bench.sh, with openpyxl as the
judge that owes nothing to Velmora's own engine. Run it with Debian's
interpreter (/usr/bin/python3), which has python3-openpyxl.

  bench_workbook.py make OUT.xlsx < ADDRESSES
      one sheet: a header row, then one address per row in column A, in the
      order given (one address a line on standard input)
  bench_workbook.py fills WORKBOOK.xlsx
      prints "white W red R other O": the fills of every cell whose text is a
      dotted-quad address, across all sheets
"""
import re
import sys

import openpyxl
from openpyxl.styles.colors import COLOR_INDEX

DOTTED_QUAD = re.compile(r"\d{1,3}(\.\d{1,3}){3}")


def make(out):
    addresses = [line.strip() for line in sys.stdin if line.strip()]
    # Write-only keeps a 10,000-row workbook quick to build and small.
    book = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("Hosts")
    sheet.append(["Address"])
    for address in addresses:
        sheet.append([address])
    book.save(out)


def fill_rgb(cell):
    fill = cell.fill
    if fill is None or fill.fill_type != "solid":
        return None
    color = fill.fgColor
    if color.type == "rgb":
        return str(color.rgb)[-6:].upper()
    if color.type == "indexed" and color.indexed < len(COLOR_INDEX):
        return str(COLOR_INDEX[color.indexed])[-6:].upper()
    return None


def fills(path):
    counts = {"white": 0, "red": 0, "other": 0}
    book = openpyxl.load_workbook(path)
    for sheet in book.worksheets:
        for row in sheet.iter_rows():
            for cell in row:
                if not isinstance(cell.value, str) or not DOTTED_QUAD.fullmatch(cell.value.strip()):
                    continue
                kind = {"FFFFFF": "white", "FF0000": "red"}.get(fill_rgb(cell), "other")
                counts[kind] += 1
    print("white %(white)d red %(red)d other %(other)d" % counts)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "fills":
        fills(sys.argv[2])
    else:
        sys.exit(__doc__)
