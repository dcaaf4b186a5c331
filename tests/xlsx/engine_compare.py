#!/usr/bin/python3
"""Compares a workbook with the copy the engine saved, as openpyxl reads them.

    engine_compare.py ORIGINAL SAVED [SHEET!CELL=INDEXED ...]

Each SHEET!CELL=INDEXED names a cell that was painted: in SAVED it must have a
solid fill of that indexed colour. Every other property of every cell (value,
number format, font, border, alignment, protection, and the fill of cells not
painted) must be as in ORIGINAL. Prints one line per difference; exit status 1
when there is any.
"""

import sys
import warnings

import openpyxl


def props(cell):
    return {
        "value": cell.value,
        "number_format": cell.number_format,
        "font": repr(cell.font),
        "border": repr(cell.border),
        "alignment": repr(cell.alignment),
        "protection": repr(cell.protection),
    }


def main():
    original_path, saved_path, *painted_args = sys.argv[1:]
    painted = {}
    for arg in painted_args:
        where, colour = arg.rsplit("=", 1)
        painted[where] = int(colour)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        original = openpyxl.load_workbook(original_path)
        saved = openpyxl.load_workbook(saved_path)
    problems = []
    if original.sheetnames != saved.sheetnames:
        problems.append(f"sheet names {original.sheetnames} != {saved.sheetnames}")
    for name in original.sheetnames:
        before, after = original[name], saved[name]
        rows = max(before.max_row, after.max_row)
        columns = max(before.max_column, after.max_column)
        for row in range(1, rows + 1):
            for column in range(1, columns + 1):
                old, new = before.cell(row, column), after.cell(row, column)
                where = f"{name}!{new.coordinate}"
                for key, value in props(old).items():
                    if props(new)[key] != value:
                        problems.append(f"{where}: {key} {value!r} became {props(new)[key]!r}")
                if where in painted:
                    fill = new.fill
                    if fill.fill_type != "solid" or fill.fgColor.type != "indexed" \
                            or fill.fgColor.indexed != painted.pop(where):
                        problems.append(f"{where}: not painted as asked: {fill!r}")
                elif repr(old.fill) != repr(new.fill):
                    problems.append(f"{where}: fill changed")
    for where in painted:
        problems.append(f"{where}: painted cell not found")
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
