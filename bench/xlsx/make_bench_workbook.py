#!/usr/bin/python3
"""Writes the benchmark workbook: 3 sheets x 20,000 rows x 10 columns of
address texts, host names, numbers, dates and blanks (about 100,000 address
cells), the same every time.

    /usr/bin/python3 bench/xlsx/make_bench_workbook.py OUT.xlsx
"""

import datetime
import random
import sys

import openpyxl
from openpyxl.cell import WriteOnlyCell

SHEETS = 3
ROWS = 20000


def address(rng):
    return f"10.{rng.randrange(256)}.{rng.randrange(256)}.{rng.randrange(1, 255)}"


def row_values(rng, n):
    when = datetime.datetime(2020, 1, 1) + datetime.timedelta(minutes=rng.randrange(2_000_000))
    return [
        address(rng),                                        # A: always an address
        f"host-{n:05d}.lab.invalid",                         # B: host name
        rng.randrange(1, 4096),                              # C: integer (a VLAN, say)
        when.date(),                                         # D: date
        None if n % 7 else "spare",                          # E: mostly blank
        address(rng) if rng.random() < 0.7 else None,        # F: address or blank
        round(rng.uniform(0, 100), 2),                       # G: a measurement
        f"rack-{rng.randrange(40)}",                         # H: text, not an address
        when,                                                # I: date and time
        "10.0.0" if n % 11 == 0 else None,                   # J: almost an address
    ]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rng = random.Random(20240102)
    wb = openpyxl.Workbook(write_only=True)
    for s in range(SHEETS):
        ws = wb.create_sheet(f"Hosts {s + 1}")
        for n in range(ROWS):
            cells = []
            for value in row_values(rng, n):
                cell = WriteOnlyCell(ws, value=value)
                if isinstance(value, datetime.datetime):
                    cell.number_format = "yyyy-mm-dd hh:mm"
                cells.append(cell)
            ws.append(cells)
    wb.save(sys.argv[1])


if __name__ == "__main__":
    main()
