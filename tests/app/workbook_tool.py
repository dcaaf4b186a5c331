"""Makes the workbooks the dialog tests sweep. Run with /usr/bin/python3
(Debian's openpyxl).

usage: workbook_tool.py make-sweep PATH LIVE SILENT
       workbook_tool.py make-loopback PATH COUNT
"""
import sys

from openpyxl import Workbook
from openpyxl.styles import Font, PatternFill

YELLOW = PatternFill(fill_type="solid", fgColor="FFFFFF00")


def make_sweep(path, live, silent):
    """Two ticked sheets with reachable addresses, a silent host, a number
    that looks like an address, host names, a mask, pre-filled cells and a
    used range away from A1; a third sheet is left unticked."""
    wb = Workbook()
    hosts = wb.active
    hosts.title = "主机"
    hosts["B3"] = "127.0.0.1"
    hosts["B4"] = live
    hosts["B5"] = silent
    hosts["C3"] = 192168000001
    hosts["C3"].number_format = '000"."000"."000"."000'
    hosts["C4"] = "localhost"
    hosts["C5"] = "router-1"
    hosts["C6"] = "255.255.255.0"
    hosts["D3"] = "127.0.0.2"
    hosts["D3"].fill = YELLOW
    hosts["D4"] = "note"
    hosts["D4"].fill = YELLOW

    second = wb.create_sheet("Sheet2")
    second["A1"] = "127.0.0.1"
    second["A2"] = live
    second["A2"].font = Font(bold=True, color="FF0000FF")

    unticked = wb.create_sheet("未选")
    unticked["A1"] = "127.0.0.1"
    wb.save(path)


def make_loopback(path, count):
    """One sheet of loopback addresses, 127.0.0.1 upwards, down column A."""
    wb = Workbook()
    ws = wb.active
    ws.title = "Loopback"
    for i in range(count):
        ws.cell(row=i + 1, column=1, value="127.0.%d.%d" % (i // 250, i % 250 + 1))
    wb.save(path)


def main(argv):
    if len(argv) == 5 and argv[1] == "make-sweep":
        make_sweep(argv[2], argv[3], argv[4])
    elif len(argv) == 4 and argv[1] == "make-loopback":
        make_loopback(argv[2], int(argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
