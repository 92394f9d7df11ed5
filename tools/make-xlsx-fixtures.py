#!/usr/bin/env python3
"""Makes the XLSX fixtures of the spreadsheet and batch tests.

Most workbooks are written as flat ODS text here and converted to XLSX by LibreOffice
Calc (headless), so the tests read what a real spreadsheet program writes. Only the
cases such a program cannot write (a hidden first sheet, a chart sheet first, a
relationship target with a leading slash, cells without a reference, inline strings,
boolean cells, prefixed elements) are packed by hand below. The results are committed; run this again only to change them:

    apt-get install -y --no-install-recommends libreoffice-calc
    python3 tools/make-xlsx-fixtures.py
"""
import csv
import io
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHEET_DIR = os.path.join(ROOT, 'tests', 'fixtures', 'spreadsheet')
BATCH_DIR = os.path.join(ROOT, 'tests', 'fixtures', 'batch')
SAMPLE_CSV = os.path.join(ROOT, 'app', 'Vorlage-Serienerstellung.csv')

FODS_HEAD = '''<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
 <style:style style:name="ta_shown" style:family="table"><style:table-properties table:display="true"/></style:style>
 <style:style style:name="ta_hidden" style:family="table"><style:table-properties table:display="false"/></style:style>
 <style:style style:name="T_bold" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
 <number:date-style style:name="N_date"><number:day number:style="long"/><number:text>.</number:text><number:month number:style="long"/><number:text>.</number:text><number:year number:style="long"/></number:date-style>
 <style:style style:name="ce_date" style:family="table-cell" style:data-style-name="N_date"/>
 <number:number-style style:name="N_lead"><number:number number:decimal-places="0" number:min-integer-digits="4"/></number:number-style>
 <style:style style:name="ce_lead" style:family="table-cell" style:data-style-name="N_lead"/>
</office:automatic-styles>
<office:body><office:spreadsheet>
'''
FODS_TAIL = '</office:spreadsheet></office:body></office:document>\n'


def esc(text):
    return text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')


def s(text):
    return '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' % esc(text)


def empty():
    return '<table:table-cell/>'


def sheet(name, rows, hidden=False):
    style = 'ta_hidden' if hidden else 'ta_shown'
    body = ''.join('<table:table-row>%s</table:table-row>' % ''.join(r) for r in rows)
    return '<table:table table:name="%s" table:style-name="%s">%s</table:table>' % (name, style, body)


def fods(*sheets):
    return FODS_HEAD + ''.join(sheets) + FODS_TAIL


# Every kind of stored value, one row each: what the reader must hand on as text.
VALUES = fods(sheet('Werte', [
    [s('Art'), s('Wert')],
    [s('Text'), s('Muster GmbH')],
    [s('Rich'), '<table:table-cell office:value-type="string"><text:p>'
                '<text:span text:style-name="T_bold">Fett</text:span>normal</text:p></table:table-cell>'],
    [s('Wahr'), '<table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>WAHR</text:p></table:table-cell>'],
    [s('Falsch'), '<table:table-cell office:value-type="boolean" office:boolean-value="false"><text:p>FALSCH</text:p></table:table-cell>'],
    [s('Zahl'), '<table:table-cell office:value-type="float" office:value="4711"><text:p>4711</text:p></table:table-cell>'],
    [s('Nullen'), '<table:table-cell table:style-name="ce_lead" office:value-type="float" office:value="815"><text:p>0815</text:p></table:table-cell>'],
    [s('Bruch'), '<table:table-cell office:value-type="float" office:value="3.5"><text:p>3,5</text:p></table:table-cell>'],
    [s('Datum'), '<table:table-cell table:style-name="ce_date" office:value-type="date" office:date-value="2024-03-01"><text:p>01.03.2024</text:p></table:table-cell>'],
    [s('Formel'), '<table:table-cell table:formula="of:=2+3" office:value-type="float" office:value="5"><text:p>5</text:p></table:table-cell>'],
    [s('Fehler'), '<table:table-cell table:formula="of:=1/0" office:value-type="float" office:value="0"><text:p>#DIV/0!</text:p></table:table-cell>'],
    [s('Leerzeichen'), s('  innen  ')],
]))

# Header cells in the first and third column only; the second column has values below.
GAPS = fods(sheet('Daten', [
    [s('Firma'), empty(), s('URL')],
    [s('Muster GmbH'), s('verloren'), s('https://example.com/a')],
    [s('Zweite'), empty(), s('https://example.com/b')],
]))

def convert(src_dir, name, out_dir, infilter=None):
    profile = 'file://' + os.path.join(src_dir, 'profile')
    cmd = ['soffice', '-env:UserInstallation=' + profile, '--headless', '--norestore']
    if infilter:
        cmd.append('--infilter=' + infilter)
    cmd += ['--convert-to', 'xlsx:Calc MS Excel 2007 XML', '--outdir', out_dir, os.path.join(src_dir, name)]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    out = os.path.join(out_dir, os.path.splitext(name)[0] + '.xlsx')
    if not os.path.exists(out):
        sys.exit('LibreOffice wrote no ' + out)
    return out


def rewrite(src, dst, drop=(), replace=None):
    """Copies a workbook, leaving out some entries or replacing their text."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            if info.filename in drop:
                continue
            data = zin.read(info.filename)
            if replace and info.filename in replace:
                data = replace[info.filename](data.decode('utf-8')).encode('utf-8')
            zout.writestr(info.filename, data)


# ---- Hand-packed workbooks ---------------------------------------------------

NS_MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
NS_REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
NS_PKG = 'http://schemas.openxmlformats.org/package/2006/relationships'
REL_SHEET = NS_REL + '/worksheet'
REL_CHART = NS_REL + '/chartsheet'


def pack(path, sheets, rels, parts):
    """sheets: (name, rId, hidden); rels: (rId, type, target); parts: {path: xml}."""
    sheet_xml = ''.join('<sheet name="%s" sheetId="%d"%s r:id="%s"/>' % (
        n, i + 1, ' state="hidden"' if hidden else '', rid) for i, (n, rid, hidden) in enumerate(sheets))
    files = {
        '[Content_Types].xml': '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/></Types>',
        '_rels/.rels': '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">'
        '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % (NS_PKG, NS_REL),
        'xl/workbook.xml': '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="%s" xmlns:r="%s"><sheets>%s</sheets></workbook>'
        % (NS_MAIN, NS_REL, sheet_xml),
        'xl/_rels/workbook.xml.rels': '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">%s</Relationships>' % (
            NS_PKG, ''.join('<Relationship Id="%s" Type="%s" Target="%s"/>' % r for r in rels)),
    }
    files.update(parts)
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, text in files.items():
            z.writestr(name, text)


def worksheet(rows_xml, prefix=''):
    p = prefix + ':' if prefix else ''
    xmlns = 'xmlns:%s' % prefix if prefix else 'xmlns'
    return ('<?xml version="1.0" encoding="UTF-8"?><%sworksheet %s="%s"><%ssheetData>%s</%ssheetData></%sworksheet>'
            % (p, xmlns, NS_MAIN, p, rows_xml.replace('<', '<' + p).replace('<' + p + '/', '</' + p), p, p))


def inline(ref, text):
    r = ' r="%s"' % ref if ref else ''
    return '<c%s t="inlineStr"><is><t>%s</t></is></c>' % (r, text)


def make_handmade():
    def simple(name, rows):
        pack(os.path.join(SHEET_DIR, name), [('Daten', 'rId1', False)],
             [('rId1', REL_SHEET, 'worksheets/sheet1.xml')], {'xl/worksheets/sheet1.xml': worksheet(rows)})

    # A chart sheet first: its part has no rows, so the table is empty although sheet1.xml has data.
    pack(os.path.join(SHEET_DIR, 'chart-first.xlsx'),
         [('Diagramm', 'rId1', False), ('Daten', 'rId2', False)],
         [('rId1', REL_CHART, 'chartsheets/sheet1.xml'), ('rId2', REL_SHEET, 'worksheets/sheet1.xml')],
         {'xl/chartsheets/sheet1.xml': '<?xml version="1.0" encoding="UTF-8"?><chartsheet xmlns="%s" xmlns:r="%s">'
          '<sheetViews><sheetView workbookViewId="0"/></sheetViews><drawing r:id="rId1"/></chartsheet>' % (NS_MAIN, NS_REL),
          'xl/worksheets/sheet1.xml': worksheet('<row r="1">%s</row><row r="2">%s</row>' % (
              inline('A1', 'URL'), inline('A2', 'https://example.com/daten')))})

    # The relationship target is absolute ("/xl/..."); sheet1.xml is a decoy.
    pack(os.path.join(SHEET_DIR, 'leading-slash.xlsx'), [('Zweites', 'rIdX', False)],
         [('rIdX', REL_SHEET, '/xl/worksheets/sheet2.xml')],
         {'xl/worksheets/sheet1.xml': worksheet('<row>%s</row><row>%s</row>' % (
             inline('A1', 'URL'), inline('A2', 'https://example.com/falsch'))),
          'xl/worksheets/sheet2.xml': worksheet('<row>%s</row><row>%s</row>' % (
              inline('A1', 'URL'), inline('A2', 'https://example.com/richtig')))})

    # The first sheet in tab order is hidden and is still the one read.
    pack(os.path.join(SHEET_DIR, 'hidden-first.xlsx'),
         [('Versteckt', 'rId1', True), ('Sichtbar', 'rId2', False)],
         [('rId1', REL_SHEET, 'worksheets/sheet1.xml'), ('rId2', REL_SHEET, 'worksheets/sheet2.xml')],
         {'xl/worksheets/sheet1.xml': worksheet('<row>%s</row><row>%s</row>' % (
             inline('A1', 'URL'), inline('A2', 'https://example.com/versteckt'))),
          'xl/worksheets/sheet2.xml': worksheet('<row>%s</row><row>%s</row>' % (
              inline('A1', 'URL'), inline('A2', 'https://example.com/sichtbar')))})

    # Cells without "r" all land in the first column, the last one winning.
    simple('no-reference.xlsx', '<row>%s%s</row><row>%s%s</row>' % (
        inline(None, 'Erste'), inline(None, 'Zweite'), inline(None, 'x'), inline(None, 'y')))

    # Inline strings of several runs (a phonetic run included), boolean cells (the program
    # above stores its booleans as numbers), lower-case references, row numbers that jump,
    # an empty header cell, far columns, and a shared-string index that points past the (missing) list.
    simple('cells.xlsx',
           '<row r="1">%s%s%s%s%s%s%s%s</row>' % (inline('A1', 'Name'), inline('B1', 'Index'), inline('C1', 'Wahr'),
                                                   inline('D1', 'Falsch'), inline('E1', 'Ohne'), inline('F1', ''),
                                                   inline('AA1', 'Doppel'), inline('XFD1', 'Fern'))
           + '<row r="7"><c r="a7" t="inlineStr"><is><r><t>Mus</t></r><r><rPr><b/></rPr><t>ter</t></r>'
             '<rPh><t>X</t></rPh></is></c><c r="b7" t="s"><v>99</v></c><c r="C7" t="b"><v>1</v></c>'
             '<c r="D7" t="b"><v>true</v></c><c r="E7" t="b"/>%s%s%s</row>' % (
               inline('F7', 'f'), inline('aa7', 'aa'), inline('XFD7', 'xfd')))

    # Elements written with a namespace prefix are not found: no rows.
    pack(os.path.join(SHEET_DIR, 'prefixed.xlsx'), [('Daten', 'rId1', False)],
         [('rId1', REL_SHEET, 'worksheets/sheet1.xml')],
         {'xl/worksheets/sheet1.xml': worksheet('<row>%s</row><row>%s</row>' % (
             inline('A1', 'URL'), inline('A2', 'https://example.com/p')), prefix='x')})

    # Not a ZIP archive at all.
    with open(os.path.join(SHEET_DIR, 'broken.xlsx'), 'wb') as f:
        f.write(b'Firma;URL\r\nkeine Arbeitsmappe\r\n')


def bench_csv(rows):
    out = io.StringIO()
    w = csv.writer(out, lineterminator='\r\n')
    w.writerow(['Firma', 'Kennung', 'Standort/Bereich', 'Ort', 'Ziel-Link'])
    for i in range(1, rows + 1):
        w.writerow(['Muster GmbH', str(4000 + i), 'Filiale %d' % (i % 37), 'Stadt %d' % (i % 101),
                    'https://example.com/standort/%d?ref=serie' % i])
    return out.getvalue()


def main():
    if not shutil.which('soffice'):
        sys.exit('soffice not found: apt-get install -y --no-install-recommends libreoffice-calc')
    os.makedirs(SHEET_DIR, exist_ok=True)
    os.makedirs(BATCH_DIR, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix='xlsx-fixtures-')
    try:
        for name, text in (('values.fods', VALUES), ('gaps.fods', GAPS)):
            with open(os.path.join(tmp, name), 'w', encoding='utf-8') as f:
                f.write(text)
            shutil.copy(convert(tmp, name, tmp), SHEET_DIR)
        values = os.path.join(SHEET_DIR, 'values.xlsx')
        rewrite(values, os.path.join(SHEET_DIR, 'no-rels.xlsx'), drop={'xl/_rels/workbook.xml.rels'})
        rewrite(values, os.path.join(SHEET_DIR, 'no-sheet.xlsx'),
                drop={n for n in zipfile.ZipFile(values).namelist() if n.startswith('xl/worksheets/')})

        # The sample table as a workbook, and the benchmark tables (CSV 44 = comma, 34 = quote, 76 = UTF-8).
        shutil.copy(SAMPLE_CSV, os.path.join(tmp, 'Vorlage-Serienerstellung.csv'))
        shutil.copy(convert(tmp, 'Vorlage-Serienerstellung.csv', tmp, 'CSV:44,34,76,1'),
                    os.path.join(BATCH_DIR, 'Vorlage-Serienerstellung.xlsx'))
        for rows in (1000, 10000):
            name = 'bench-%d.csv' % rows
            with open(os.path.join(tmp, name), 'w', encoding='utf-8', newline='') as f:
                f.write(bench_csv(rows))
            shutil.copy(convert(tmp, name, tmp, 'CSV:44,34,76,1'), BATCH_DIR)
        make_handmade()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print('fixtures written to', os.path.relpath(SHEET_DIR, ROOT), 'and', os.path.relpath(BATCH_DIR, ROOT))


if __name__ == '__main__':
    main()
