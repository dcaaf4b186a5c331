// Prints, as JSON, every cell value as the library that wrote the workbook
// reads it: node read.js sheetjs|exceljs|exceljs_stream FILE
'use strict';

function sheetjs(file) {
    const XLSX = require('xlsx');
    const wb = XLSX.readFile(file, {cellFormula: true, cellDates: true});
    const out = {};
    for (const name of wb.SheetNames) {
        const ws = wb.Sheets[name];
        out[name] = {};
        for (const [ref, cell] of Object.entries(ws)) {
            if (!ref.startsWith('!'))
                out[name][ref] = {t: cell.t, v: cell.v, f: cell.f, F: cell.F};
        }
    }
    return out;
}

async function exceljs(file) {
    const ExcelJS = require('exceljs');
    const wb = new ExcelJS.Workbook();
    await wb.xlsx.readFile(file);
    const out = {};
    wb.eachSheet((ws) => {
        out[ws.name] = {state: ws.state};
        ws.eachRow({includeEmpty: false}, (row) => {
            row.eachCell({includeEmpty: false}, (cell) => { out[ws.name][cell.address] = cell.value; });
        });
    });
    return out;
}

const [library, file] = process.argv.slice(2);
Promise.resolve({sheetjs, exceljs, exceljs_stream: exceljs}[library](file)).then((values) => {
    process.stdout.write(JSON.stringify(values) + '\n');
}).catch((e) => {
    console.error(e);
    process.exit(1);
});
