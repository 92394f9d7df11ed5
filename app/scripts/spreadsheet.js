// Reads a CSV or XLSX table into row records keyed by the header row's texts.
// Stateless: every call starts from the file's bytes and returns fresh records.
(function (global) {
  'use strict';

  const WRONG_KIND = 'Bitte eine .xlsx- oder .csv-Datei verwenden.';
  const NO_SHEET = 'Keine Tabelle in der XLSX-Datei gefunden.';
  const REL_NS = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
  const DEFAULT_SHEET = 'xl/worksheets/sheet1.xml';

  // JavaScript's \s is exactly the white space this reader trims by
  // (Unicode space separators, U+FEFF, line and paragraph separators, the ASCII controls).
  const NOT_BLANK = /\S/;

  function readBytes(file) {
    if (typeof file.arrayBuffer === 'function') return file.arrayBuffer();
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = function () { resolve(reader.result); };
      reader.onerror = function () { reject(reader.error); };
      reader.readAsArrayBuffer(file);
    });
  }

  // ---- CSV ----------------------------------------------------------------

  function detectDelimiter(text) {
    const lf = text.indexOf('\n');
    let line = lf < 0 ? text : text.slice(0, lf);
    if (line.charCodeAt(line.length - 1) === 13) line = line.slice(0, -1);
    const counts = { ',': 0, ';': 0, '\t': 0 };
    for (let i = 0; i < line.length; i++) {
      const ch = line[i];
      if (ch in counts) counts[ch]++;
    }
    // Ties go to the earlier candidate; with none present the comma stays.
    let best = ',';
    if (counts[';'] > counts[best]) best = ';';
    if (counts['\t'] > counts[best]) best = '\t';
    return best;
  }

  function endField(field) {
    return field.charCodeAt(field.length - 1) === 13 ? field.slice(0, -1) : field;
  }

  // One pass; runs of ordinary characters are sliced rather than appended one by one.
  function splitCsv(text, delimiter) {
    const rows = [];
    let row = [];
    let field = '';
    let inQuotes = false;
    const delim = delimiter.charCodeAt(0);
    const n = text.length;
    let i = 0;
    while (i < n) {
      if (inQuotes) {
        const q = text.indexOf('"', i);
        if (q < 0) { field += text.slice(i); i = n; break; }
        field += text.slice(i, q);
        if (text.charCodeAt(q + 1) === 34) { field += '"'; i = q + 2; }
        else { inQuotes = false; i = q + 1; }
        continue;
      }
      const start = i;
      let c = 0;
      while (i < n) {
        c = text.charCodeAt(i);
        if (c === 34 || c === 10 || c === delim) break;
        i++;
      }
      field += text.slice(start, i);
      if (i >= n) break;
      if (c === 34) {
        inQuotes = true;
      } else if (c === 10) {
        row.push(endField(field));
        rows.push(row);
        row = [];
        field = '';
      } else {
        row.push(field);
        field = '';
      }
      i++;
    }
    row.push(endField(field));
    for (let k = 0; k < row.length; k++) {
      if (row[k] !== '') { rows.push(row); break; }
    }
    return rows;
  }

  // A UTF-8 or UTF-16 byte-order mark names the encoding; without one, bytes that are valid
  // UTF-8 are read as UTF-8 and any other as Windows-1252, which maps every byte: that is what
  // spreadsheet programs and editors on German Windows write as "CSV" or "ANSI". Returns the
  // text and the decoder's name for the encoding. The template import reads its files this way too.
  function decodeCsv(buffer) {
    const bytes = new Uint8Array(buffer);
    let label = null;
    if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) label = 'utf-8';
    else if (bytes[0] === 0xff && bytes[1] === 0xfe) label = 'utf-16le';
    else if (bytes[0] === 0xfe && bytes[1] === 0xff) label = 'utf-16be';
    if (label === null) {
      try {
        return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes), encoding: 'utf-8' };
      } catch {
        label = 'windows-1252';
      }
    }
    // The decoders drop their own mark; invalid sequences after a mark become U+FFFD.
    const decoder = new TextDecoder(label);
    return { text: decoder.decode(bytes), encoding: decoder.encoding };
  }

  function parseCsv(text) {
    if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
    return rowsToObjects(splitCsv(text, detectDelimiter(text)));
  }

  // ---- XLSX ---------------------------------------------------------------

  function textOf(node) {
    return node ? node.textContent : '';
  }

  function joinedText(node) {
    const parts = node.getElementsByTagName('t');
    let out = '';
    for (let i = 0; i < parts.length; i++) out += parts[i].textContent;
    return out;
  }

  function colIndex(ref) {
    const s = ref == null ? '' : String(ref);
    let n = 0;
    let i = 0;
    for (; i < s.length; i++) {
      const c = s.charCodeAt(i) | 32;
      if (c < 97 || c > 122) break;
      n = n * 26 + (c - 96);
    }
    return i === 0 ? 0 : n - 1;
  }

  function parseXml(text) {
    return new DOMParser().parseFromString(text, 'application/xml');
  }

  async function entryText(zip, path) {
    const entry = zip.file(path);
    return entry ? entry.async('string') : null;
  }

  function cellValue(cell, strings) {
    const type = cell.getAttribute('t');
    if (type === 'inlineStr') return joinedText(cell);
    const v = cell.getElementsByTagName('v')[0];
    const raw = textOf(v);
    if (type === 's') {
      const idx = Number(raw);
      if (raw.trim() !== '' && Number.isInteger(idx) && idx >= 0 && idx < strings.length) return strings[idx];
      return raw;
    }
    if (type === 'b') return raw === '1' ? 'TRUE' : 'FALSE';
    return raw;
  }

  async function sheetPath(zip) {
    const workbook = await entryText(zip, 'xl/workbook.xml');
    const rels = await entryText(zip, 'xl/_rels/workbook.xml.rels');
    if (workbook === null || rels === null) return DEFAULT_SHEET;
    const sheet = parseXml(workbook).getElementsByTagName('sheet')[0];
    if (!sheet) return DEFAULT_SHEET;
    let id = sheet.getAttribute('r:id');
    if (id === null) id = sheet.getAttributeNS(REL_NS, 'id');
    if (id === null) return DEFAULT_SHEET;
    const list = parseXml(rels).getElementsByTagName('Relationship');
    for (let i = 0; i < list.length; i++) {
      if (list[i].getAttribute('Id') !== id) continue;
      let target = list[i].getAttribute('Target') || '';
      if (!target) return DEFAULT_SHEET;
      if (target.indexOf('xl/') === 0) target = target.slice(3);
      else if (target.indexOf('/xl/') === 0) target = target.slice(4);
      if (target[0] === '/') target = target.slice(1);
      return 'xl/' + target;
    }
    return DEFAULT_SHEET;
  }

  async function parseXlsx(content) {
    const zip = await global.JSZip.loadAsync(content);
    const strings = [];
    const shared = await entryText(zip, 'xl/sharedStrings.xml');
    if (shared !== null) {
      const items = parseXml(shared).getElementsByTagName('si');
      for (let s = 0; s < items.length; s++) strings.push(joinedText(items[s]));
    }
    const path = await sheetPath(zip);
    let sheetText = await entryText(zip, path);
    if (sheetText === null) sheetText = await entryText(zip, DEFAULT_SHEET);
    if (sheetText === null) throw new Error(NO_SHEET);
    const rowEls = parseXml(sheetText).getElementsByTagName('row');
    const rows = [];
    for (let r = 0; r < rowEls.length; r++) {
      // A Map keeps gaps cheap even for far-off columns such as XFD.
      const row = new Map();
      const cells = rowEls[r].getElementsByTagName('c');
      for (let c = 0; c < cells.length; c++) {
        row.set(colIndex(cells[c].getAttribute('r')), cellValue(cells[c], strings));
      }
      rows.push(row);
    }
    return rowsToObjects(rows);
  }

  // ---- Rows to records ------------------------------------------------------

  // Intermediate rows are dense arrays (CSV) or Maps of column to text (XLSX, with gaps).
  function cellsOf(row) {
    if (row instanceof Map) {
      return Array.from(row.entries()).sort((a, b) => { return a[0] - b[0]; });
    }
    return row.map((v, i) => { return [i, v]; });
  }

  function cellAt(row, col) {
    const v = row instanceof Map ? row.get(col) : row[col];
    return v === undefined ? '' : v;
  }

  function hasContent(row) {
    const values = row instanceof Map ? Array.from(row.values()) : row;
    for (let i = 0; i < values.length; i++) {
      if (NOT_BLANK.test(values[i])) return true;
    }
    return false;
  }

  function setKey(record, key, value) {
    // A header literally named "__proto__" must stay a plain key.
    if (key === '__proto__') {
      Object.defineProperty(record, key, { value: value, enumerable: true, writable: true, configurable: true });
    } else {
      record[key] = value;
    }
  }

  function rowsToObjects(rows) {
    const kept = rows.filter(hasContent);
    if (!kept.length) return [];
    const columns = cellsOf(kept[0]).map((cell) => {
      const text = cell[1] === '' ? 'Spalte ' + (cell[0] + 1) : cell[1];
      return { col: cell[0], key: text.trim() };
    });
    const records = [];
    for (let r = 1; r < kept.length; r++) {
      const record = {};
      for (let k = 0; k < columns.length; k++) {
        setKey(record, columns[k].key, cellAt(kept[r], columns[k].col));
      }
      records.push(record);
    }
    return records;
  }

  // ---- Entry point ----------------------------------------------------------

  // The records and, for a CSV table, the decoder's name of the encoding it was read in
  // ("utf-8", "utf-16le", "utf-16be" or "windows-1252"); null for a workbook.
  async function readTable(file) {
    const name = String(file && file.name || '').toLowerCase();
    if (/\.csv$/.test(name)) {
      const decoded = decodeCsv(await readBytes(file));
      return { rows: parseCsv(decoded.text), encoding: decoded.encoding };
    }
    if (/\.xlsx$/.test(name)) {
      return { rows: await parseXlsx(await readBytes(file)), encoding: null };
    }
    throw new Error(WRONG_KIND);
  }

  async function read(file) {
    return (await readTable(file)).rows;
  }

  // A whole file's text, decoded as a CSV table is.
  async function readText(file) {
    return decodeCsv(await readBytes(file)).text;
  }

  global.QRSpreadsheet = { read: read, readTable: readTable, readText: readText };
})(window);
