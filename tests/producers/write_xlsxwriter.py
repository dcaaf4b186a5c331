#!/usr/bin/python3
"""Writes the producers-matrix workbook with XlsxWriter: write_xlsxwriter.py OUT SILENT_ADDRESS

XlsxWriter writes shared strings only (no inline strings), cached formula
results (0 unless given) and no shared formulas.
"""

import datetime
import io
import sys
import zlib
import struct

import xlsxwriter


def png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    pixels = zlib.compress(b"\x00\x28\x5a\xa0")
    return io.BytesIO(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
                      + chunk(b"IDAT", pixels) + chunk(b"IEND", b""))


def main(out, silent):
    wb = xlsxwriter.Workbook(out)
    bold = wb.add_format({"bold": True})
    date = wb.add_format({"num_format": "yyyy-mm-dd"})
    yellow = wb.add_format({"bg_color": "#FFFF00"})

    hosts = wb.add_worksheet("Hosts")
    hosts.write_string("A1", "127.0.0.1", bold)
    hosts.write_string("A2", silent, yellow)
    # An address in rich text: runs that a reader joins into one string.
    hosts.write_rich_string("A3", bold, "127.0.", "0.2")
    hosts.write_column("B1", [3, 4, 5])
    hosts.write_formula("C1", "=B1*2", None, 6)
    hosts.write_formula("C2", "=SUM(B1:B2)")                        # cached result 0
    hosts.write_formula("C5", '="127.0.0."&"9"', None, "127.0.0.9")  # a cached text result
    hosts.write_array_formula("C3:C4", "{=B1:B2*10}", None, 30)
    hosts.write_datetime("D1", datetime.datetime(2024, 5, 17), date)
    hosts.merge_range("E1:F2", "merged", bold)
    hosts.write_comment("D3", "a note", {"author": "velmora"})
    hosts.write_url("D4", "https://example.invalid/hosts", string="link")
    hosts.data_validation("B1:B3", {"validate": "integer", "criteria": "between", "minimum": 0, "maximum": 10})
    hosts.conditional_format("B1:B3", {"type": "cell", "criteria": ">", "value": 3, "format": yellow})
    hosts.insert_image("H2", "dot.png", {"image_data": png()})
    chart = wb.add_chart({"type": "column"})
    chart.add_series({"values": "=Hosts!$B$1:$B$3"})
    hosts.insert_chart("H8", chart)

    more = wb.add_worksheet("More")
    more.add_table("A1:B4", {"name": "Machines", "columns": [{"header": "Host"}, {"header": "Count"}],
                             "data": [["127.0.0.3", 1], [silent, 2], ["not.an.address", 3]]})
    more.write_string("D6", "127.0.0.4")

    hidden = wb.add_worksheet("Hidden")
    hidden.write_string("B2", "127.0.0.5")
    hidden.hide()

    drawn = wb.add_chartsheet("Chart")
    bars = wb.add_chart({"type": "bar"})
    bars.add_series({"values": "=More!$B$2:$B$4"})
    drawn.set_chart(bars)
    wb.close()


if __name__ == "__main__":
    main(*sys.argv[1:3])
