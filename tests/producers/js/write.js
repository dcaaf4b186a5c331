// Writes the producers-matrix workbook with SheetJS or ExcelJS:
//   node write.js sheetjs|exceljs|exceljs_stream OUT SILENT_ADDRESS
'use strict';
const zlib = require('zlib');

// A one-pixel PNG, made here so no file is needed.
function png() {
    const crcTable = Array.from({length: 256}, (_, n) => {
        let c = n;
        for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        return c >>> 0;
    });
    const crc = (buf) => {
        let c = 0xffffffff;
        for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
        return (c ^ 0xffffffff) >>> 0;
    };
    const chunk = (kind, data) => {
        const head = Buffer.alloc(4);
        head.writeUInt32BE(data.length);
        const body = Buffer.concat([Buffer.from(kind), data]);
        const tail = Buffer.alloc(4);
        tail.writeUInt32BE(crc(body));
        return Buffer.concat([head, body, tail]);
    };
    const header = Buffer.from([0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0]);
    return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
                          chunk('IDAT', zlib.deflateSync(Buffer.from([0, 40, 90, 160]))), chunk('IEND', Buffer.alloc(0))]);
}

// SheetJS's community build writes no styles, validation, conditional formats,
// tables, images or charts; its strings are t="str" cells, not shared strings.
function sheetjs(out, silent) {
    const XLSX = require('xlsx');
    const hosts = {
        '!ref': 'A1:F5',
        A1: {t: 's', v: '127.0.0.1'},
        A2: {t: 's', v: silent},
        A3: {t: 's', v: '127.0.0.2', c: [{a: 'velmora', t: 'a note'}]},
        B1: {t: 'n', v: 3}, B2: {t: 'n', v: 4}, B3: {t: 'n', v: 5},
        C1: {t: 'n', v: 6, f: 'B1*2'},
        C2: {t: 'n', f: 'SUM(B1:B2)'},                                 // no cached result
        C3: {t: 'n', v: 30, f: 'B1:B2*10', F: 'C3:C4'},                // array formula
        C4: {t: 'n', v: 40, F: 'C3:C4'},
        D1: {t: 'd', v: new Date(Date.UTC(2024, 4, 17)), z: 'yyyy-mm-dd'},
        D3: {t: 's', v: 'link', l: {Target: 'https://example.invalid/hosts'}},
        E1: {t: 's', v: 'merged'},
        E4: {t: 'b', v: true}, F4: {t: 'e', v: 0x07},                  // a boolean, #DIV/0!
        '!merges': [XLSX.utils.decode_range('E1:F2')],
    };
    const more = XLSX.utils.aoa_to_sheet([['Host', 'Count'], ['127.0.0.3', 1], [silent, 2], ['not.an.address', 3]]);
    XLSX.utils.sheet_add_aoa(more, [['127.0.0.4']], {origin: 'D6'});
    const hidden = XLSX.utils.aoa_to_sheet([[], [null, '127.0.0.5']]);
    const wb = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(wb, hosts, 'Hosts');
    XLSX.utils.book_append_sheet(wb, more, 'More');
    XLSX.utils.book_append_sheet(wb, hidden, 'Hidden');
    wb.Workbook = {Sheets: [{Hidden: 0}, {Hidden: 0}, {Hidden: 1}]};
    XLSX.writeFile(wb, out, {cellDates: true});
}

// ExcelJS writes no charts or chart sheets.
async function exceljs(out, silent) {
    const ExcelJS = require('exceljs');
    const wb = new ExcelJS.Workbook();
    const hosts = wb.addWorksheet('Hosts');
    hosts.getCell('A1').value = '127.0.0.1';
    hosts.getCell('A1').font = {bold: true};
    hosts.getCell('A2').value = silent;
    hosts.getCell('A2').fill = {type: 'pattern', pattern: 'solid', fgColor: {argb: 'FFFFFF00'}};
    hosts.getCell('A3').value = {richText: [{font: {bold: true}, text: '127.0.'}, {text: '0.2'}]};
    hosts.getCell('B1').value = 3;
    hosts.getCell('B2').value = 4;
    hosts.getCell('B3').value = 5;
    hosts.getCell('C1').value = {formula: 'B1*2', result: 6};
    hosts.getCell('C2').value = {sharedFormula: 'C1', result: 8};             // a shared formula
    hosts.getCell('C3').value = {sharedFormula: 'C1'};                        // ... without a result
    hosts.fillFormula('G1:G3', 'B1+1', [4, 5, 6]);
    hosts.getCell('C4').value = {formula: 'B1:B2*10', shareType: 'array', ref: 'C4:C5', result: 30};
    hosts.getCell('D1').value = new Date(Date.UTC(2024, 4, 17));
    hosts.getCell('D1').numFmt = 'yyyy-mm-dd';
    hosts.getCell('D3').value = {text: 'link', hyperlink: 'https://example.invalid/hosts'};
    hosts.getCell('D4').note = 'a note';
    hosts.getCell('E1').value = 'merged';
    hosts.mergeCells('E1:F2');
    hosts.getCell('B1').dataValidation = {type: 'whole', operator: 'between', formulae: [0, 10]};
    hosts.addConditionalFormatting({ref: 'B1:B3', rules: [{type: 'cellIs', operator: 'greaterThan', formulae: [3],
        style: {fill: {type: 'pattern', pattern: 'solid', bgColor: {argb: 'FFFFC7CE'}}}}]});
    hosts.addImage(wb.addImage({buffer: png(), extension: 'png'}), 'H2:I4');

    const more = wb.addWorksheet('More');
    more.addTable({name: 'Machines', ref: 'A1', columns: [{name: 'Host'}, {name: 'Count'}],
                   rows: [['127.0.0.3', 1], [silent, 2], ['not.an.address', 3]]});
    more.getCell('D6').value = '127.0.0.4';

    const hidden = wb.addWorksheet('Hidden', {state: 'hidden'});
    hidden.getCell('B2').value = '127.0.0.5';
    await wb.xlsx.writeFile(out);
}

// ExcelJS's streaming writer, which exports of many rows use: rows written
// once, and with shared strings off, inline (rich) text and t="str" cells.
async function exceljsStream(out, silent) {
    const ExcelJS = require('exceljs');
    const wb = new ExcelJS.stream.xlsx.WorkbookWriter({filename: out, useSharedStrings: false, useStyles: true});
    const hosts = wb.addWorksheet('Hosts');
    hosts.addRow(['127.0.0.1', 3, true, {formula: 'B1*2', result: 6}, new Date(Date.UTC(2024, 4, 17))]).commit();
    hosts.addRow([silent, 4, false, {formula: 'B1*3'}, {error: '#N/A'}]).commit();
    hosts.addRow([{richText: [{font: {bold: true}, text: '127.0.'}, {text: '0.2'}]}]).commit();
    hosts.commit();
    const more = wb.addWorksheet('More');
    more.getRow(4).getCell(3).value = '127.0.0.3';
    more.getRow(4).commit();
    more.commit();
    const hidden = wb.addWorksheet('Hidden', {state: 'hidden'});
    hidden.addRow([null, silent]).commit();
    hidden.commit();
    await wb.commit();
}

const [library, out, silent] = process.argv.slice(2);
const writers = {sheetjs, exceljs, exceljs_stream: exceljsStream};
Promise.resolve(writers[library](out, silent)).catch((e) => {
    console.error(e);
    process.exit(1);
});
