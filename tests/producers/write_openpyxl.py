#!/usr/bin/python3
"""Writes the producers-matrix workbook with openpyxl: write_openpyxl.py OUT SILENT_ADDRESS

Also the source that LibreOffice and Gnumeric read and write anew, so it
holds everything they can carry over. openpyxl itself writes no rich text,
inline strings or shared formulas, and leaves formula results empty.
"""

import datetime
import io
import sys

import openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.comments import Comment
from openpyxl.drawing.image import Image
from openpyxl.formatting.rule import CellIsRule
from openpyxl.styles import Font, PatternFill
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.table import Table
from PIL import Image as Picture


def png():
    data = io.BytesIO()
    Picture.new("RGB", (4, 4), (40, 90, 160)).save(data, "PNG")
    data.seek(0)
    return data


def main(out, silent):
    wb = openpyxl.Workbook()
    hosts = wb.active
    hosts.title = "Hosts"
    hosts.append(["127.0.0.1", 3, "=B1*2", datetime.date(2024, 5, 17)])
    hosts.append([silent, 4, "=SUM(B1:B2)", datetime.datetime(2024, 5, 17, 8, 30)])
    hosts.append(["127.0.0.2", 5, None, "text"])
    hosts["C3"] = "=B1:B2*10"
    hosts.formula_attributes["C3"] = {"t": "array", "ref": "C3:C4"}
    hosts["A1"].font = Font(bold=True)
    hosts["A2"].fill = PatternFill("solid", fgColor="FFFF00")
    hosts.merge_cells("E1:F2")
    hosts["E1"] = "merged"
    hosts["D3"].comment = Comment("a note", "velmora")
    hosts["D3"].hyperlink = "https://example.invalid/hosts"
    rule = DataValidation(type="whole", operator="between", formula1="0", formula2="10")
    hosts.add_data_validation(rule)
    rule.add("B1:B3")
    hosts.conditional_formatting.add("B1:B3", CellIsRule(operator="greaterThan", formula=["3"],
                                                       fill=PatternFill("solid", bgColor="FFC7CE")))
    hosts.add_image(Image(png()), "H2")
    chart = BarChart()
    chart.add_data(Reference(hosts, min_col=2, min_row=1, max_row=3))
    hosts.add_chart(chart, "H8")

    more = wb.create_sheet("More")
    for row in (["Host", "Count"], ["127.0.0.3", 1], [silent, 2], ["not.an.address", 3]):
        more.append(row)
    more.add_table(Table(displayName="Machines", ref="A1:B4"))
    more["D6"] = "127.0.0.4"

    hidden = wb.create_sheet("Hidden")
    hidden["B2"] = "127.0.0.5"
    hidden.sheet_state = "hidden"

    drawn = wb.create_chartsheet("Chart")
    bars = BarChart()
    bars.add_data(Reference(more, min_col=2, min_row=1, max_row=4), titles_from_data=True)
    drawn.add_chart(bars)
    wb.save(out)


if __name__ == "__main__":
    main(*sys.argv[1:3])
