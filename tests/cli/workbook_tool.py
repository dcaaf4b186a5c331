"""Makes and reads the workbooks of the velmora-sweep tests, with openpyxl as
the reader that owes nothing to Velmora's own engine.

  workbook_tool.py make OUT.xlsx SPEC_JSON
      SPEC_JSON: [["SheetName", {"A1": "10.0.0.1", "B2": 7, "C3": ["text", "FF0000FF"]}], ...]
      a two-element list is a value with a solid fill of that ARGB colour.
  workbook_tool.py dump WORKBOOK.xlsx
      one line per cell holding a value or a fill:
      sheet<TAB>cell<TAB>fill<TAB>value, fill one of none, white, red, rgb:RRGGBB, other:...
"""
import json
import sys

import openpyxl
from openpyxl.styles import PatternFill
from openpyxl.styles.colors import COLOR_INDEX


def make(out, spec):
    book = openpyxl.Workbook()
    book.remove(book.active)
    for name, cells in json.loads(spec):
        sheet = book.create_sheet(name)
        for ref, value in cells.items():
            if isinstance(value, list):
                value, argb = value
                sheet[ref].fill = PatternFill(fill_type="solid", fgColor=argb)
            sheet[ref] = value
    book.save(out)


def fill_kind(cell):
    fill = cell.fill
    if fill is None or fill.fill_type is None:
        return "none"
    if fill.fill_type != "solid":
        return "other:" + str(fill.fill_type)
    color = fill.fgColor
    if color.type == "rgb":
        rgb = color.rgb
    elif color.type == "indexed" and color.indexed < len(COLOR_INDEX):
        rgb = COLOR_INDEX[color.indexed]
    else:
        return "other:%s" % color.type
    rgb = str(rgb)[-6:].upper()
    return {"FFFFFF": "white", "FF0000": "red"}.get(rgb, "rgb:" + rgb)


def dump(path):
    book = openpyxl.load_workbook(path)
    for sheet in book.worksheets:
        for row in sheet.iter_rows():
            for cell in row:
                kind = fill_kind(cell)
                if cell.value is None and kind == "none":
                    continue
                value = "" if cell.value is None else str(cell.value)
                print("%s\t%s\t%s\t%s" % (sheet.title, cell.coordinate, kind, value))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "dump":
        dump(sys.argv[2])
    else:
        sys.exit(__doc__)
