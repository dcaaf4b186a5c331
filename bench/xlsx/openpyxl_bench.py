#!/usr/bin/python3
"""openpyxl doing the benchmark's work: load the workbook, fill every
address cell white or red (the same choice the engine benchmark makes),
save a copy. Prints one line: seconds=S peak_mb=M painted=N

    /usr/bin/python3 bench/xlsx/openpyxl_bench.py IN.xlsx OUT.xlsx
"""

import re
import resource
import sys
import time

import openpyxl
from openpyxl.styles import PatternFill

# The sweep's screening: four groups of one to three digits.
DOTTED_QUAD = re.compile(r"\d{1,3}(\.\d{1,3}){3}", re.ASCII)
WHITE = PatternFill("solid", fgColor=openpyxl.styles.colors.Color(indexed=9),
                    bgColor=openpyxl.styles.colors.Color(indexed=64))
RED = PatternFill("solid", fgColor=openpyxl.styles.colors.Color(indexed=10),
                  bgColor=openpyxl.styles.colors.Color(indexed=64))


def reachable(text):
    # Stands in for the ping verdict; the engine benchmark decides alike.
    return int(text.rsplit(".", 1)[1]) % 3 != 0


def main():
    start = time.perf_counter()
    wb = openpyxl.load_workbook(sys.argv[1])
    painted = 0
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for cell in row:
                value = cell.value
                if isinstance(value, str) and DOTTED_QUAD.fullmatch(value):
                    cell.fill = WHITE if reachable(value) else RED
                    painted += 1
    wb.save(sys.argv[2])
    seconds = time.perf_counter() - start
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(f"seconds={seconds:.3f} peak_mb={peak_mb:.1f} painted={painted}")


if __name__ == "__main__":
    main()
