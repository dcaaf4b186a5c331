#!/usr/bin/python3
"""Writes the workbooks of run_memory_bench.sh with openpyxl (write-only, so a
million rows stay quick to write). Run it with Debian's interpreter.

  make_big_workbook.py addresses OUT.xlsx ROWS
      one sheet, one loopback address per row in column A: 127.0.0.1, 127.0.0.2,
      ... (each distinct, all answering on this machine)
  make_big_workbook.py texts OUT.xlsx SHEETS ROWS
      SHEETS sheets of ROWS rows, each cell A holding the text "x"
"""
import sys

import openpyxl


def loopback(n):
    return f"127.{(n >> 16) & 255}.{(n >> 8) & 255}.{n & 255}"


def addresses(out, rows):
    book = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("Hosts")
    for n in range(1, rows + 1):
        sheet.append([loopback(n)])
    book.save(out)


def texts(out, sheets, rows):
    book = openpyxl.Workbook(write_only=True)
    for s in range(sheets):
        sheet = book.create_sheet(f"Notes{s + 1}")
        for _ in range(rows):
            sheet.append(["x"])
    book.save(out)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "addresses":
        addresses(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 5 and sys.argv[1] == "texts":
        texts(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit(__doc__)
