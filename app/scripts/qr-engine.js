// QR engine: the code text of each kind of target, the styled SVG symbol, its PNG raster,
// saving an image and reading a rendered code back. Defines the one global QREngine.
(function () {
  'use strict';

  // ---- Code contents

  const WHITE_SPACE = '\\t\\n\\v\\f\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff';
  const TRIM_EDGES = new RegExp('^[' + WHITE_SPACE + ']+|[' + WHITE_SPACE + ']+$', 'g');
  const PHONE_NOISE = new RegExp('[' + WHITE_SPACE + '()/\\-]', 'g');
  // Copying a number or address from a mail, a chat or a web page brings invisible marks along:
  // soft hyphen, zero-width space, direction marks, bidirectional embeddings, overrides and
  // isolates, word joiner, invisible operators, byte-order mark. The zero-width joiner and
  // non-joiner stay in addresses, since some scripts' domain names need them.
  const INVISIBLE = /[\u00ad\u200b\u200e\u200f\u202a-\u202e\u2060-\u2064\u2066-\u2069\ufeff]/g;
  // No number needs the joiners, nor the Mongolian vowel separator, which some readers still
  // count as white space, so that a chat link holding it reads as plain text.
  const PHONE_INVISIBLE = /[\u180e\u200c\u200d]/g;
  // "Copy link" on a web page's phone link gives the number with its scheme, "tel:" or "tel://".
  const TEL_SCHEME = /^tel:(?:\/\/)?/i;
  // Input methods for East Asian scripts type "＋", "０" and "（" as full-width forms.
  const FULL_WIDTH = /[\uff01-\uff5e]/g;
  // An en dash, a non-breaking hyphen or a minus sign separates digit groups just as "-" does.
  const DASHES = /\p{Dash}/gu;
  // A leading "00" before a country code is the international prefix, written "+".
  const INTERNATIONAL_00 = new RegExp('^00[' + WHITE_SPACE + '/\\-]*(?=[1-9])');
  // A 0 opening the brackets right after "+" and a country code, as in "(0)30" or "(030)", is
  // the national trunk prefix, not part of the number. The code may be written "+ 49", "+(49)"
  // or "(+49)" too.
  const TRUNK_ZERO = new RegExp('^(?:\\+[' + WHITE_SPACE + ']*(\\d{1,3})|\\+\\((\\d{1,3})\\)|\\(\\+(\\d{1,3})\\))[' +
    WHITE_SPACE + '/\\-]*\\(0');
  // Italy, San Marino and the Vatican dial that 0 after the country code as well.
  const ZERO_DIALLED = /^(?:39|378|379)$/;
  // Signatures and contact pages put a word in front of a number: "Tel.:", "Mobil:", "Telefon",
  // "Tel.-Nr.". Letters after the first digit are the number's own, as in "0800 FLOWERS".
  const PHONE_LABEL = new RegExp('^\\p{L}+(?:[.\\-]+\\p{L}+)*[' + WHITE_SPACE + '.:]*(?=\\(?[+\\d])', 'u');
  // A remark after a number, "(ab 18 Uhr)"; brackets holding no letter are part of the number.
  const PHONE_REMARK = /\([^()]*\p{L}[^()]*\)/gu;
  const LETTER = /\p{L}/u;
  const MAILTO = /^mailto:/i;
  // A word and a colon in front of an address: "E-Mail:", "Mail:".
  const EMAIL_LABEL = new RegExp('^\\p{L}+(?:-\\p{L}+)*[' + WHITE_SPACE + ']*:[' + WHITE_SPACE + ']*(?!$)', 'u');
  // In a mailto URI these would end the address or start an escape.
  const MAILTO_SPECIAL = /[%#?]/g;
  const NOT_PRINTABLE = /[^\x21-\x7e]/;
  const WIFI_SPECIAL = /[\\;,:"]/g;
  const VCARD_SPECIAL = /\r\n|[\r\n\\;,]/g;
  const HTTP_SCHEME = /^https?:\/\//i;
  // encodeURIComponent throws on a lone surrogate; the code text must never fail.
  const SURROGATES = /[\ud800-\udbff][\udc00-\udfff]|[\ud800-\udfff]/g;

  const TRACKING_KEYS = ['tracking_source', 'tracking_medium', 'tracking_campaign', 'tracking_content', 'tracking_term'];
  const UTM_NAMES = ['utm_source', 'utm_medium', 'utm_campaign', 'utm_content', 'utm_term'];
  const MTM_NAMES = ['mtm_source', 'mtm_medium', 'mtm_campaign', 'mtm_content', 'mtm_kwd'];
  const CHAT_HOST = 'wa.me';
  // The service's own links pasted as the number: a chat link's path is the number, the send
  // links (api.whatsapp.com/send, whatsapp://send) carry it as their phone parameter. The rest of
  // their query is dropped, since the message typed in the screen is the message.
  const CHAT_LINK = new RegExp('^(?:(?:https?://)?' + CHAT_HOST.replace(/\./g, '\\.') + '(?:/(?<path>[^?#]*))?' +
    '|(?:(?:https?://)?api\\.whatsapp\\.com/|whatsapp://)(?<send>send)/?(?:\\?(?<query>[^#]*))?)(?:[?#][\\s\\S]*)?$', 'i');

  // Lone surrogates become U+FFFD, as UTF-8 encoding does elsewhere; pairs stay.
  function wellFormed(value) {
    return value.replace(SURROGATES, (m) => (m.length === 2 ? m : '\ufffd'));
  }

  // A field value as text; an absent one is empty.
  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function trim(value) {
    return text(value).replace(TRIM_EDGES, '');
  }

  // A field value as text without the invisible marks that copying brings along.
  function visible(value) {
    return text(value).replace(INVISIBLE, '');
  }

  // A phone field trimmed, without the invisible marks and those no number needs.
  function phoneField(value) {
    return trim(visible(value).replace(PHONE_INVISIBLE, ''));
  }

  // The trimmed address without invisible marks, with "https://" in front unless it starts with
  // http:// or https://.
  function normalizedUrl(value) {
    const url = trim(visible(value));
    if (!url) return '';
    return HTTP_SCHEME.test(url) ? url : 'https://' + url;
  }

  // Digits, plus signs, letters and dots stay; invisible marks, a leading "tel:" or "tel://", a
  // label in front, remarks in brackets, white space, brackets, slashes and dashes go, a leading
  // "00" becomes "+", and a trunk 0 right after the country code goes.
  function cleanPhone(value) {
    const folded = phoneField(value).replace(FULL_WIDTH, (c) => String.fromCharCode(c.charCodeAt(0) - 0xfee0)).replace(DASHES, '-');
    const number = withoutRemarks(trim(folded.replace(TEL_SCHEME, '')).replace(PHONE_LABEL, ''));
    return number.replace(INTERNATIONAL_00, '+').replace(TRUNK_ZERO, withoutTrunkZero).replace(PHONE_NOISE, '');
  }

  // Brackets holding a letter after the first digit are a remark; before it they are no remark
  // on a number.
  function withoutRemarks(number) {
    const first = number.search(/\d/);
    return first < 0 ? number : number.slice(0, first) + number.slice(first).replace(PHONE_REMARK, '');
  }

  // "+49(" in place of the country code and its trunk 0; the match unchanged where that 0 is dialled.
  function withoutTrunkZero(match, spaced, bracketed, enclosed) {
    const code = spaced || bracketed || enclosed;
    return ZERO_DIALLED.test(code) ? match : '+' + code + '(';
  }

  // The e-mail address without invisible marks and without a label in front. A pasted mailto
  // link gives the address before its query; that query is not the screen's subject and body.
  function emailAddress(value) {
    const field = trim(visible(value));
    const address = MAILTO.test(field) ? field : field.replace(EMAIL_LABEL, '');
    if (!MAILTO.test(address)) return address;
    const link = address.replace(MAILTO, '');
    const query = link.indexOf('?');
    return query < 0 ? link : link.slice(0, query);
  }

  function escapeWifi(value) {
    return text(value).replace(WIFI_SPECIAL, '\\$&');
  }

  // A vCard 3.0 text value: backslash, comma and semicolon escaped, a line break as \n.
  function escapeVcard(value) {
    return value.replace(VCARD_SPECIAL, (c) => (c === '\r\n' || c === '\r' || c === '\n' ? '\\n' : '\\' + c));
  }

  // The web-address rule: normalise, then set each non-empty tracking value as a query
  // parameter. An address the URL parser refuses is kept without parameters. Without tracking,
  // an address of printable ASCII stays as typed; one with a space or any other character
  // is serialised by the URL parser too, since readers take it for plain text otherwise.
  function applyTracking(url, values) {
    const v = values || {};
    const address = normalizedUrl(url);
    const mode = text(v.trackingMode);
    const tracked = mode !== '' && mode !== 'none';
    if (!address || (!tracked && !NOT_PRINTABLE.test(address))) return address;
    let parsed;
    try {
      parsed = new URL(address);
    } catch (e) {
      return address;
    }
    // The URL Standard refuses a space in the host; Chromium's parser keeps it as %20 instead.
    // A parsed http(s) host can never hold "%", so one that does is treated as refused.
    if (parsed.hostname.indexOf('%') >= 0) return address;
    const names = mode === 'mtm' ? MTM_NAMES : UTM_NAMES;
    for (let i = 0; tracked && i < TRACKING_KEYS.length; i++) {
      const value = trim(v[TRACKING_KEYS[i]]);
      if (value) parsed.searchParams.set(names[i], value);
    }
    return parsed.href;
  }

  function emailText(v) {
    const params = [];
    const subject = text(v.subject);
    const body = text(v.body);
    if (subject) params.push(['subject', subject]);
    if (body) params.push(['body', body]);
    const address = 'mailto:' + emailAddress(v.email).replace(MAILTO_SPECIAL, encodeURIComponent);
    // Form encoding writes "+" itself as %2B, so every "+" left is a space; mail readers want %20.
    return params.length ? address + '?' + new URLSearchParams(params).toString().replace(/\+/g, '%20') : address;
  }

  // The service takes the number as digits only, so dots go here though tel: keeps them. A chat
  // link whose path is no number (a business's message link) opens its chat by itself and is
  // written as the web-address kind writes it.
  function whatsappText(v) {
    const pasted = CHAT_LINK.exec(phoneField(v.phone));
    const from = pasted && pasted.groups;
    if (from && from.path && LETTER.test(from.path)) return applyTracking(v.phone);
    const phone = !from ? v.phone : from.send ? new URLSearchParams(from.query || '').get('phone') : from.path;
    const number = cleanPhone(phone).replace(/^\+/, '').replace(/\./g, '');
    const message = text(v.message);
    const link = 'https://' + CHAT_HOST + '/' + number;
    return message ? link + '?text=' + encodeURIComponent(wellFormed(message)) : link;
  }

  function wifiText(v) {
    return 'WIFI:T:' + (text(v.encryption) || 'WPA') + ';S:' + escapeWifi(v.ssid) + ';P:' + escapeWifi(v.password) +
      ';H:' + (v.hidden === true ? 'true' : 'false') + ';;';
  }

  function vcardText(v) {
    const first = text(v.firstName);
    const last = text(v.lastName);
    const lines = ['BEGIN:VCARD', 'VERSION:3.0', 'N:' + escapeVcard(last) + ';' + escapeVcard(first) + ';;;',
      'FN:' + escapeVcard(trim([first, last].filter(Boolean).join(' ')))];
    if (text(v.company)) lines.push('ORG:' + escapeVcard(text(v.company)));
    if (text(v.phone)) lines.push('TEL;TYPE=CELL:' + cleanPhone(v.phone));
    // EMAIL is an address, not a URI: nothing in it is percent-encoded.
    if (text(v.email)) lines.push('EMAIL:' + emailAddress(v.email));
    // The website as the web-address kind writes it without tracking.
    if (text(v.website)) lines.push('URL:' + applyTracking(v.website));
    lines.push('END:VCARD');
    return lines.join('\n');
  }

  // The exact text a code of this content type holds; empty for an unknown type.
  function encodePayload(type, values) {
    const v = values || {};
    switch (type) {
      case 'url': return applyTracking(v.url, v);
      // "#" would start a URI fragment and never reach the dialler.
      case 'phone': return 'tel:' + cleanPhone(v.phone).replace(/#/g, '%23');
      case 'email': return emailText(v);
      case 'whatsapp': return whatsappText(v);
      case 'wifi': return wifiText(v);
      case 'vcard': return vcardText(v);
      case 'text': return text(v.text);
      default: return '';
    }
  }

  // ---- Symbol rendering

  const DEFAULT_SIZE = 620;
  const QUIET = 4;
  // The logo's side as a fraction of the image side: the bounds every logo size is held to,
  // and the size where none is given. The page's templates and range inputs use the same.
  const LOGO_SIZE = Object.freeze({ min: 0.10, max: 0.28, fallback: 0.20 });

  // Returns a logo fraction in [min, max]; absent, zero or unreadable values give the fallback.
  function clampLogoSize(value) {
    if (value === undefined || value === null || value === false || value === 0 || value === '') {
      return LOGO_SIZE.fallback;
    }
    const n = Number(value);
    if (Number.isNaN(n)) return LOGO_SIZE.fallback;
    return Math.min(LOGO_SIZE.max, Math.max(LOGO_SIZE.min, n));
  }
  const SAMPLE_DATA = 'https://example.com';
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const XML_SPECIAL = /[&<>"']/g;
  const XML_ENTITY = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' };

  function xmlEscape(value) {
    return String(value).replace(XML_SPECIAL, (c) => XML_ENTITY[c]);
  }

  // Shortest text that reads back as the same double, always without an exponent.
  function svgNumber(value) {
    const t = String(value);
    return t.indexOf('e') < 0 ? t : expandExponent(t);
  }

  // "1.5e-7" -> "0.00000015", "1e+21" -> "1000000000000000000000": same digits, no exponent.
  function expandExponent(t) {
    const m = /^(-?)(\d)(?:\.(\d+))?e([+-]\d+)$/.exec(t);
    if (!m) return t;
    const digits = m[2] + (m[3] || '');
    const point = 1 + Number(m[4]);
    let plain;
    if (point <= 0) plain = '0.' + '0'.repeat(-point) + digits;
    else if (point >= digits.length) plain = digits + '0'.repeat(point - digits.length);
    else plain = digits.slice(0, point) + '.' + digits.slice(point);
    return m[1] + plain;
  }

  // The texts one row or column needs, each value formatted once: its start a, a + r,
  // a + s and a + s - r (sums left to right, as the path rule adds them).
  function axisTexts(a, s, r) {
    return { a: svgNumber(a), ar: svgNumber(a + r), as: svgNumber(a + s), asr: svgNumber(a + s - r) };
  }

  // Corner bits of a module path.
  const TOP_LEFT = 1;
  const TOP_RIGHT = 2;
  const BOTTOM_RIGHT = 4;
  const BOTTOM_LEFT = 8;

  function cornersOf(up, left, right, down) {
    return (!up && !left ? TOP_LEFT : 0) | (!up && !right ? TOP_RIGHT : 0) |
      (!down && !right ? BOTTOM_RIGHT : 0) | (!down && !left ? BOTTOM_LEFT : 0);
  }

  // The module path rule for one set of rounded corners, as tokens: ['x', key] and ['y', key]
  // stand for the axisTexts of the module's column and row, a plain string for itself.
  // Each corner is a curve, or a zero-length "L" to the point just reached, so that every
  // module path has the same ten pieces.
  function modulePathTokens(corners) {
    const X = (key) => ['x', key];
    const Y = (key) => ['y', key];
    const tl = corners & TOP_LEFT;
    const tr = corners & TOP_RIGHT;
    const br = corners & BOTTOM_RIGHT;
    const bl = corners & BOTTOM_LEFT;
    const topRight = tr ? ['Q', X('as'), ',', Y('a'), ' ', X('as'), ',', Y('ar')] : ['L', X('as'), ',', Y('a')];
    const bottomRight = br ? ['Q', X('as'), ',', Y('as'), ' ', X('asr'), ',', Y('as')] : ['L', X('as'), ',', Y('as')];
    const bottomLeft = bl ? ['Q', X('a'), ',', Y('as'), ' ', X('a'), ',', Y('asr')] : ['L', X('a'), ',', Y('as')];
    const topLeft = tl ? ['Q', X('a'), ',', Y('a'), ' ', X('ar'), ',', Y('a')] : ['L', X('a'), ',', Y('a')];
    return ['M', X(tl ? 'ar' : 'a'), ',', Y('a'), 'H', X(tr ? 'asr' : 'as'), ...topRight,
      'V', Y(br ? 'asr' : 'as'), ...bottomRight, 'H', X(bl ? 'ar' : 'a'), ...bottomLeft,
      'V', Y(tl ? 'ar' : 'a'), ...topLeft, 'Z'];
  }

  // The tokens grouped into alternating runs, column run first and row run last (fixed text
  // joins the run before it), so that a path is x[0] + y[0] + x[1] + y[1] + ... and each run's
  // text can be made once per column or row instead of once per module.
  function modulePathRuns(corners) {
    const runs = { x: [], y: [] };
    let side = 'x';
    let run = [];
    for (const token of modulePathTokens(corners)) {
      if (typeof token !== 'string' && token[0] !== side) {
        runs[side].push(run);
        side = token[0];
        run = [];
      }
      run.push(typeof token === 'string' ? token : { key: token[1] });
    }
    runs[side].push(run);
    return runs;
  }

  const MODULE_PATH_RUNS = [];
  for (let corners = 0; corners < 16; corners++) MODULE_PATH_RUNS.push(modulePathRuns(corners));

  // The run texts of one column (side 'x') or row (side 'y') for one set of corners.
  function runTexts(axis, side, corners) {
    return MODULE_PATH_RUNS[corners][side].map((run) => {
      let out = '';
      for (const piece of run) out += typeof piece === 'string' ? piece : axis[piece.key];
      return out;
    });
  }

  // The d value of one module; X and Y are the axisTexts of its column and row. appendModules
  // builds the same text from cached runs; the render tests check the rule through this form.
  // eslint-disable-next-line no-unused-vars
  function roundedModulePath(X, Y, corners) {
    const xs = runTexts(X, 'x', corners);
    const ys = runTexts(Y, 'y', corners);
    let d = '';
    for (let i = 0; i < xs.length; i++) d += xs[i] + ys[i];
    return d;
  }

  // Rectangle at (x, y), w by h, with all four corners curved by r (curves written even when r is 0).
  function roundedRectPath(x, y, w, h, r) {
    const radius = Math.min(Math.max(r, 0), w / 2, h / 2);
    const x0 = svgNumber(x);
    const y0 = svgNumber(y);
    const xr = svgNumber(x + radius);
    const xw = svgNumber(x + w);
    const xwr = svgNumber(x + w - radius);
    const yr = svgNumber(y + radius);
    const yh = svgNumber(y + h);
    const yhr = svgNumber(y + h - radius);
    return 'M' + xr + ',' + y0 + 'H' + xwr + 'Q' + xw + ',' + y0 + ' ' + xw + ',' + yr +
      'V' + yhr + 'Q' + xw + ',' + yh + ' ' + xwr + ',' + yh +
      'H' + xr + 'Q' + x0 + ',' + yh + ' ' + x0 + ',' + yhr +
      'V' + yr + 'Q' + x0 + ',' + y0 + ' ' + xr + ',' + y0 + 'Z';
  }

  // One finder marker at (x, y) as [d, fill] pairs: outer square, inner ring in the
  // background colour, centre. Their text and their raster are made from the same pairs.
  function markerPaths(x, y, s, cornerStyle, cornerDotStyle, fill, background) {
    const radius = cornerStyle === 'square' ? 0 : cornerStyle === 'rounded' ? 0.58 * s : 0.92 * s;
    const ringRadius = cornerStyle === 'square' ? 0 : radius * 0.58;
    const centreRadius = cornerDotStyle === 'square' ? 0 : 0.72 * s;
    return [
      [roundedRectPath(x, y, 7 * s, 7 * s, radius), fill],
      [roundedRectPath(x + s, y + s, 5 * s, 5 * s, ringRadius), background],
      [roundedRectPath(x + 2 * s, y + 2 * s, 3 * s, 3 * s, centreRadius), fill],
    ];
  }

  // The square of modules kept clear for a logo, and the logo box centred on the image.
  // The frame follows the module count alone, so the logo size never moves a module.
  function logoFrame(n, s, size, logoSize) {
    let holeModules = Math.max(13, Math.round(n * 0.36));
    if (holeModules % 2 === 0) holeModules += 1;
    let limit = Math.max(13, n - 18);
    if (limit % 2 === 0) limit -= 1;
    holeModules = Math.min(holeModules, limit);
    const first = Math.floor(n / 2) - Math.floor(holeModules / 2);
    const requested = clampLogoSize(logoSize) * size;
    const safetyPadding = s * 1.15;
    const largest = Math.max(s * 3, holeModules * s - safetyPadding * 2);
    const side = Math.min(requested, largest);
    return { holeModules, first, last: first + holeModules - 1, largest, side, x: (size - side) / 2 };
  }

  // Version a code with a logo uses, by the version its text needs (index 1 to 40). Below
  // these the frame takes more than 80 % of what some Reed-Solomon block can correct, or it
  // covers timing or format modules; counted from the level-H codeword placement.
  const LOGO_VERSION = [0,
    7, 7, 7, 7, 7, 7, 7, 8, 9, 10, 11, 12, 14, 14, 16, 16, 17, 19, 19, 20,
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40];

  function symbol(data, minVersion) {
    const qr = new QRCodeMatrix(minVersion, QRErrorCorrectLevel.H);
    qr.addData(data);
    qr.make();
    return qr;
  }

  // The symbol of the text, at the smallest version that holds it; with a logo at least at
  // the version whose frame leaves it readable.
  function symbolFor(data, withLogo) {
    const qr = symbol(data, 0);
    if (!withLogo) return qr;
    const version = (qr.getModuleCount() - 17) / 4;
    return LOGO_VERSION[version] === version ? qr : symbol(data, LOGO_VERSION[version]);
  }

  function inFinder(row, col, n) {
    return (row < 7 && (col < 7 || col >= n - 7)) || (row >= n - 7 && col < 7);
  }

  // Modules drawn module by module (dark, outside the finder areas and the logo frame), in a
  // grid with a one-module border of zeros so that neighbour look-ups need no bounds checks.
  function drawnModules(qr, n, frame) {
    const w = n + 2;
    const grid = new Uint8Array(w * w);
    const first = frame ? frame.first : -1;
    const last = frame ? frame.last : -2;
    for (let row = 0; row < n; row++) {
      const rowInFrame = row >= first && row <= last;
      for (let col = 0; col < n; col++) {
        if (inFinder(row, col, n) || (rowInFrame && col >= first && col <= last)) continue;
        if (qr.isDark(row, col)) grid[(row + 1) * w + col + 1] = 1;
      }
    }
    return grid;
  }

  // Appends one element per drawn module of the grid, row by row, in the module shape, and
  // returns the same modules for the canvas: the d values of the path shapes, or the column
  // and row of each square or dot. No canvas operation edges a circle exactly as the web
  // view's SVG rasteriser does, so the PNG of dots is drawn from the SVG text; only the
  // preview paints their circles.
  function appendModules(parts, grid, n, s, dotStyle, fill) {
    const w = n + 2;
    const tail = '" fill="' + fill + '"/>';
    if (dotStyle === 'dots') {
      const at = [];
      const centres = [];
      for (let i = 0; i < n; i++) {
        at.push((i + QUIET) * s + s / 2);
        centres.push(svgNumber(at[i]));
      }
      const radius = '" r="' + svgNumber(s * 0.43) + tail;
      const dots = [];
      for (let row = 0; row < n; row++) {
        const head = '" cy="' + centres[row] + radius;
        for (let col = 0, k = (row + 1) * w + 1; col < n; col++, k++) {
          if (!grid[k]) continue;
          parts.push('<circle cx="' + centres[col] + head);
          dots.push(col, row);
        }
      }
      return { at, dots, radius: s * 0.43 };
    }
    if (dotStyle === 'square') {
      const at = [];
      const starts = [];
      for (let i = 0; i < n; i++) {
        at.push((i + QUIET) * s);
        starts.push(svgNumber(at[i]));
      }
      const side = svgNumber(s);
      const rest = '" width="' + side + '" height="' + side + tail;
      const squares = [];
      for (let row = 0; row < n; row++) {
        const head = '" y="' + starts[row] + rest;
        for (let col = 0, k = (row + 1) * w + 1; col < n; col++, k++) {
          if (!grid[k]) continue;
          parts.push('<rect x="' + starts[col] + head);
          squares.push(col, row);
        }
      }
      return { at, squares, side: s };
    }
    const r = Math.min(Math.max(s * (dotStyle === 'classy-rounded' ? 0.25 : 0.40), 0), s / 2);
    const axes = [];
    for (let i = 0; i < n; i++) axes.push(axisTexts((i + QUIET) * s, s, r));
    const paths = [];
    // Run texts are made on first use: per column for all rows, per row for its own modules.
    const columnRuns = new Array(n * 16);
    for (let row = 0; row < n; row++) {
      const Y = axes[row];
      const rowRuns = new Array(16);
      for (let col = 0, k = (row + 1) * w + 1; col < n; col++, k++) {
        if (!grid[k]) continue;
        const corners = cornersOf(grid[k - w], grid[k - 1], grid[k + 1], grid[k + w]);
        const xs = columnRuns[col * 16 + corners] || (columnRuns[col * 16 + corners] = runTexts(axes[col], 'x', corners));
        const ys = rowRuns[corners] || (rowRuns[corners] = runTexts(Y, 'y', corners));
        let d = xs[0] + ys[0];
        for (let i = 1; i < xs.length; i++) d += xs[i] + ys[i];
        paths.push(d);
        parts.push('<path d="' + d + tail);
      }
    }
    return { paths };
  }

  // ---- Raster export, saving and read-back

  const SVG_TYPE = 'image/svg+xml;charset=utf-8';
  const PNG_TYPE = 'image/png';
  const DOWNLOAD_URL_LIFETIME_MS = 1500;
  const NOT_RENDERED = 'QR-Code wurde noch nicht erzeugt.';
  const RESULT_MATCH = 'QR-Code erfolgreich zurückgelesen.';
  const RESULT_MISMATCH = 'QR-Code konnte nicht eindeutig mit dem Ziel abgeglichen werden.';
  const RESULT_FAILED = 'Prüfung fehlgeschlagen: ';
  const RESULT_UNSUPPORTED = 'Automatische QR-Prüfung ist in dieser App-Version nicht verfügbar.';

  function loadImage(url, failure) {
    return new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error(failure));
      img.src = url;
    });
  }

  function canvasPng(canvas) {
    return new Promise((resolve) => canvas.toBlob(resolve, PNG_TYPE));
  }

  // The drawing of each engine's last render: the same d values, squares, colours and logo
  // element its SVG text is written from, so the PNG is painted without decoding that text.
  const drawings = new WeakMap();

  // One SVG data block per rendering, shared by its SVG export and, for dots, its raster.
  function svgDataOf(drawing) {
    if (!drawing.data) drawing.data = new Blob([drawing.svg], { type: SVG_TYPE });
    return drawing.data;
  }

  // The canvas gives up its pixels once encoded, not only when it is collected.
  function pngOf(canvas) {
    return canvasPng(canvas).then((png) => {
      canvas.width = 0;
      canvas.height = 0;
      if (!png) throw new Error('PNG konnte nicht erzeugt werden.');
      return png;
    });
  }

  // Draws an SVG document (as image data) on a size x size canvas, whatever the display's
  // pixel density. Serves SVG text the engine did not write itself.
  async function rasterizeSvg(svgData, size) {
    const url = URL.createObjectURL(svgData);
    try {
      const img = await loadImage(url, 'Das SVG des QR-Codes konnte nicht als Bild geladen werden.');
      const canvas = document.createElement('canvas');
      canvas.width = size;
      canvas.height = size;
      canvas.getContext('2d').drawImage(img, 0, 0, size, size);
      return await pngOf(canvas);
    } finally {
      URL.revokeObjectURL(url);
    }
  }

  // Paints like an SVG fill: a colour the parser refuses paints black, "none" paints nothing.
  function setFill(context, colour) {
    context.fillStyle = '#000';
    context.fillStyle = colour;
    return colour.trim().toLowerCase() !== 'none';
  }

  const LOGO_FAILED = 'Das Logo des QR-Codes konnte nicht als Bild geladen werden.';

  // The logo element alone in an SVG of the drawing's size, drawn over the modules: the image
  // is then scaled, smoothed and edged exactly as in the whole SVG.
  async function logoLayer(drawing, size) {
    const side = svgNumber(drawing.size);
    const layer = '<svg xmlns="' + SVG_NS + '" width="' + svgNumber(size) + '" height="' + svgNumber(size) +
      '" viewBox="0 0 ' + side + ' ' + side + '">' + drawing.logo.element + '</svg>';
    const url = URL.createObjectURL(new Blob([layer], { type: SVG_TYPE }));
    try {
      return await loadImage(url, LOGO_FAILED);
    } finally {
      URL.revokeObjectURL(url);
    }
  }

  // Paints a drawing (or SVG data) on a size x size canvas, element by element in the SVG's
  // order, each filled on its own as the SVG rasteriser does (so the seams between modules
  // match too). A logo that cannot be decoded fails the raster.
  async function rasterize(drawing, size) {
    if (drawing instanceof Blob) return rasterizeSvg(drawing, size);
    if (drawing.logo) await loadImage(drawing.logo.href, LOGO_FAILED);
    if (drawing.modules.dots) return rasterizeSvg(svgDataOf(drawing), size);
    const logo = drawing.logo ? await logoLayer(drawing, size) : null;
    const canvas = document.createElement('canvas');
    canvas.width = size;
    canvas.height = size;
    paint(canvas.getContext('2d'), drawing, size, logo && { image: logo, whole: true });
    return pngOf(canvas);
  }

  // Paints a drawing on a fresh side x side 2D context. logo.image covers the whole side when
  // logo.whole, else it is fitted into the logo's box as "xMidYMid meet" fits it. With
  // `together` the modules are filled as one path: five times faster in the web view, without
  // the faint seams between modules that filling each on its own (as the SVG does) leaves.
  function paint(context, drawing, side, logo, together = false) {
    const k = side / drawing.size;
    if (side !== drawing.size) context.scale(k, k);
    if (setFill(context, drawing.background)) context.fillRect(0, 0, drawing.size, drawing.size);
    const modules = drawing.modules;
    if (setFill(context, drawing.foreground)) {
      if (modules.paths && together) {
        const all = new Path2D();
        for (const d of modules.paths) all.addPath(new Path2D(d));
        context.fill(all);
      } else if (modules.paths) {
        for (const d of modules.paths) context.fill(new Path2D(d));
      } else if (modules.dots) {
        const { at, dots, radius } = modules;
        context.beginPath();
        for (let i = 0; i < dots.length; i += 2) {
          context.moveTo(at[dots[i]] + radius, at[dots[i + 1]]);
          context.arc(at[dots[i]], at[dots[i + 1]], radius, 0, 2 * Math.PI);
        }
        context.fill();
      } else {
        // The SVG rasteriser draws rectangles from single-precision numbers.
        const f = Math.fround;
        const { at, squares } = modules;
        const square = f(modules.side);
        if (together) context.beginPath();
        for (let i = 0; i < squares.length; i += 2) {
          if (together) context.rect(f(at[squares[i]]), f(at[squares[i + 1]]), square, square);
          else context.fillRect(f(at[squares[i]]), f(at[squares[i + 1]]), square, square);
        }
        if (together) context.fill();
      }
    }
    for (const [d, colour] of drawing.markers) {
      if (setFill(context, colour)) context.fill(new Path2D(d));
    }
    if (!logo) return;
    context.setTransform(1, 0, 0, 1, 0, 0);
    if (logo.whole) {
      context.drawImage(logo.image, 0, 0, side, side);
      return;
    }
    const box = drawing.logo.side * k;
    const fit = box / Math.max(logo.image.width, logo.image.height, 1);
    const width = logo.image.width * fit;
    const height = logo.image.height * fit;
    context.drawImage(logo.image, drawing.logo.x * k + (box - width) / 2, drawing.logo.x * k + (box - height) / 2, width, height);
  }

  // The preview's logo, decoded from its data address once for all the previews that show it;
  // one that cannot be decoded is left out of the preview, as an image element leaves it out.
  let previewLogo = { href: null, image: null };

  async function previewLogoOf(href) {
    if (previewLogo.href === href) return previewLogo.image;
    let image = null;
    try {
      const comma = href.indexOf(',');
      const head = href.slice(0, comma);
      const body = href.slice(comma + 1);
      const bytes = /;base64$/i.test(head)
        ? Uint8Array.from(atob(body), (c) => c.charCodeAt(0))
        : new TextEncoder().encode(decodeURIComponent(body));
      image = await createImageBitmap(new Blob([bytes], { type: head.slice(5).split(';')[0] }));
    } catch (err) {
      image = null;
    }
    previewLogo = { href, image };
    return image;
  }

  // A side x side canvas off the document where there is one (as in a worker), else in it.
  function previewSurface(side) {
    if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(side, side);
    const canvas = document.createElement('canvas');
    canvas.width = side;
    canvas.height = side;
    return canvas;
  }

  // One preview: the last of job.texts that renders (with job.design, at job.size px), painted
  // at job.side pixels. Answers which text rendered, the last text's error and the bitmap.
  async function preview(job) {
    const result = latestOf(job.texts, (data) => compose(Object.assign({ data }, job.design), job.size, NO_TEXT).drawing);
    const answer = { id: job.id, rendered: result.rendered, error: result.error, bitmap: null };
    const drawing = result.made;
    if (!drawing) return answer;
    const image = drawing.logo ? await previewLogoOf(drawing.logo.href) : null;
    const surface = previewSurface(job.side);
    paint(surface.getContext('2d'), drawing, job.side, image && { image, whole: false }, true);
    answer.bitmap = surface.transferToImageBitmap ? surface.transferToImageBitmap() : await createImageBitmap(surface);
    return answer;
  }

  async function detectNative(png) {
    const detector = new globalThis.BarcodeDetector({ formats: ['qr_code'] });
    const bitmap = await createImageBitmap(png);
    try {
      const codes = await detector.detect(bitmap);
      return codes.length ? String(codes[0].rawValue) : '';
    } finally {
      if (typeof bitmap.close === 'function') bitmap.close();
    }
  }

  // The RGBA pixels of a PNG, drawn at its own size.
  async function pngPixels(png, size) {
    const url = URL.createObjectURL(png);
    try {
      const img = await loadImage(url, 'Prüfbild konnte nicht geladen werden.');
      const width = img.naturalWidth || size;
      const height = img.naturalHeight || size;
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext('2d', { willReadFrequently: true });
      context.drawImage(img, 0, 0, width, height);
      return { pixels: context.getImageData(0, 0, width, height).data, width, height };
    } finally {
      URL.revokeObjectURL(url);
    }
  }

  async function detectWithJsQR(png, size) {
    const { pixels, width, height } = await pngPixels(png, size);
    const found = globalThis.jsQR(pixels, width, height, { inversionAttempts: 'attemptBoth' });
    return found ? found.data : '';
  }

  // Second look, only where jsQR reads nothing or another text: a raster of twice the side,
  // read by a second reader (it copes with round "dots" modules) and, where that finds
  // nothing, by jsQR again (it copes with the fractional module pitch of the largest
  // versions once the modules are larger). Where that raster shows no code, one with a whole
  // number of pixels (at least 8) a module follows. Byte segments are read as UTF-8.
  async function secondLook(svgData, size, moduleCount) {
    const sides = [2 * size];
    if (moduleCount) {
      const span = moduleCount + 2 * QUIET;
      const whole = span * Math.max(8, Math.ceil((2 * size) / span));
      if (whole !== sides[0]) sides.push(whole);
    }
    for (const side of sides) {
      const { pixels, width, height } = await pngPixels(await rasterize(svgData, side), side);
      const found = zxingRead(pixels, width, height);
      if (found) return found;
      const again = globalThis.jsQR(pixels, width, height, { inversionAttempts: 'attemptBoth' });
      if (again) return again.data;
    }
    return '';
  }

  function zxingRead(pixels, width, height) {
    const ZX = globalThis.ZXing;
    const grey = new Uint8ClampedArray(width * height);
    for (let i = 0, p = 0; i < grey.length; i++, p += 4) grey[i] = (pixels[p] + 2 * pixels[p + 1] + pixels[p + 2]) >> 2;
    const hints = new Map([[ZX.DecodeHintType.CHARACTER_SET, 'UTF-8'], [ZX.DecodeHintType.TRY_HARDER, true]]);
    const bitmap = new ZX.BinaryBitmap(new ZX.HybridBinarizer(new ZX.RGBLuminanceSource(grey, width, height)));
    try {
      return new ZX.QRCodeReader().decode(bitmap, hints).getText();
    } catch (error) {
      // Its exceptions for "no code here" and "code unreadable" mean no text; anything else is a failure.
      if (error instanceof ZX.NotFoundException || error instanceof ZX.ChecksumException || error instanceof ZX.FormatException) return '';
      throw error;
    }
  }

  function hasSecondReader() {
    const ZX = globalThis.ZXing;
    return !!(ZX && typeof ZX.QRCodeReader === 'function');
  }

  function browserDownload(data, fileName, urlLifetimeMs) {
    const url = URL.createObjectURL(data);
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), urlLifetimeMs);
  }

  // The page's one save path: through the desktop bridge when the page has it (the bridge
  // itself falls back to a browser download without the host), else a browser download here.
  async function saveData(data, fileName, extension, urlLifetimeMs = DOWNLOAD_URL_LIFETIME_MS) {
    const bridge = globalThis.TarnideBridge;
    if (bridge && typeof bridge.saveBlob === 'function') {
      await bridge.saveBlob(data, fileName, extension);
      return;
    }
    browserDownload(data, fileName, urlLifetimeMs);
  }

  // Module count of each engine's last SVG, for the second reader's raster.
  const RENDERED = new WeakMap();

  function messageOf(error) {
    return error && typeof error.message === 'string' ? error.message : String(error);
  }

  // The styled symbol of config.data at size px: its drawing, with the SVG elements it is
  // written as appended to `parts` (NO_TEXT drops them where only the drawing is wanted).
  function compose(config, size, parts) {
    const c = config || {};
    const qr = symbolFor(c.data || SAMPLE_DATA, !!c.logo);
    const n = qr.getModuleCount();
    const s = size / (n + 2 * QUIET);
    const foreground = String(c.foreground || '#000');
    const backgroundColour = String(c.background || '#fff');
    const fill = xmlEscape(foreground);
    const background = xmlEscape(backgroundColour);
    const side = svgNumber(size);
    parts.push('<svg xmlns="' + SVG_NS + '" width="' + side + '" height="' + side + '" viewBox="0 0 ' + side + ' ' + side +
      '" role="img" aria-label="QR Code">');
    parts.push('<rect width="100%" height="100%" fill="' + background + '"/>');
    const frame = c.logo ? logoFrame(n, s, size, c.logoSize) : null;
    const modules = appendModules(parts, drawnModules(qr, n, frame), n, s, c.dotStyle, fill);
    const near = QUIET * s;
    const far = (n - 3) * s;
    const markers = [];
    for (const [x, y] of [[near, near], [far, near], [near, far]]) {
      for (const marker of markerPaths(x, y, s, c.cornerStyle, c.cornerDotStyle, foreground, backgroundColour)) {
        parts.push('<path d="' + marker[0] + '" fill="' + xmlEscape(marker[1]) + '"/>');
        markers.push(marker);
      }
    }
    let logo = null;
    if (frame) {
      const at = svgNumber(frame.x);
      const logoSide = svgNumber(frame.side);
      const element = '<image href="' + xmlEscape(c.logo) + '" x="' + at + '" y="' + at + '" width="' + logoSide +
        '" height="' + logoSide + '" preserveAspectRatio="xMidYMid meet"/>';
      parts.push(element);
      logo = { href: String(c.logo), element, x: frame.x, side: frame.side };
    }
    parts.push('</svg>');
    return { drawing: { svg: null, size, foreground, background: backgroundColour, modules, markers, logo }, moduleCount: n };
  }

  const NO_TEXT = { push() {} };

  // Makes the last of the code texts that `make` takes, trying them from the last back.
  function latestOf(texts, make) {
    let error = null;
    for (let i = texts.length - 1; i >= 0; i--) {
      try {
        return { made: make(texts[i]), rendered: i, error };
      } catch (err) {
        if (i === texts.length - 1) error = messageOf(err);
      }
    }
    return { made: null, rendered: -1, error };
  }

  class QREngine {
    // container: the element that shows each rendered SVG, or null; options.size: image side in px.
    constructor(container, options) {
      this.container = container || null;
      this.size = (options && options.size) || DEFAULT_SIZE;
      this.svg = '';
    }

    // Builds the styled SVG of config.data and shows it. On the encoder's capacity error
    // nothing changes: svg and the container keep the previous code.
    render(config) {
      const parts = [];
      const { drawing, moduleCount } = compose(config, this.size, parts);
      const svg = parts.join('');
      drawing.svg = svg;
      this.svg = svg;
      RENDERED.set(this, { svg, moduleCount });
      drawings.set(this, drawing);
      if (this.container) this.container.innerHTML = svg;
      return svg;
    }

    // Renders the last of the code texts that the encoder takes, as rendering them one by one
    // would leave the engine; error is the message of the last text's failure, else null.
    renderLatest(texts, design) {
      return latestOf(texts, (data) => this.render(Object.assign({ data }, design)));
    }

    // Image data of the last render: the SVG text for "svg", else a size x size PNG.
    async blob(extension = 'png') {
      const svg = this.svg;
      if (!svg) throw new Error(NOT_RENDERED);
      const drawing = drawings.get(this);
      const own = drawing && drawing.svg === svg ? drawing : null;
      if (extension === 'svg') return own ? svgDataOf(own) : new Blob([svg], { type: SVG_TYPE });
      return rasterize(own || new Blob([svg], { type: SVG_TYPE }), this.size);
    }

    // Saves the image as name.extension through the desktop bridge, else as a browser download.
    async download(extension = 'png', name = 'QR-Code') {
      const data = await this.blob(extension);
      await saveData(data, name + '.' + extension, extension);
    }

    // Reads the rendered code back and compares it with expectedData exactly. Never fails.
    async validate(expectedData) {
      try {
        const svg = this.svg;
        const size = this.size;
        const png = await this.blob('png');
        let raw;
        if (globalThis.BarcodeDetector) raw = await detectNative(png);
        else if (typeof globalThis.jsQR === 'function') {
          raw = await detectWithJsQR(png, size);
          if (raw !== expectedData && hasSecondReader()) {
            const drawn = RENDERED.get(this);
            const moduleCount = drawn && drawn.svg === svg ? drawn.moduleCount : 0;
            raw = (await secondLook(new Blob([svg], { type: SVG_TYPE }), size, moduleCount)) || raw;
          }
        } else return { supported: false, ok: null, message: RESULT_UNSUPPORTED };
        return raw === expectedData
          ? { supported: true, ok: true, raw, message: RESULT_MATCH }
          : { supported: true, ok: false, raw, message: RESULT_MISMATCH };
      } catch (error) {
        return { supported: true, ok: false, message: RESULT_FAILED + messageOf(error) };
      }
    }

    // Paints one preview off the page's thread or on it; see preview.
    static preview(job) {
      return preview(job);
    }

    static encodePayload(type, values) {
      return encodePayload(type, values);
    }

    static applyTracking(url, values) {
      return applyTracking(url, values);
    }

    // Saves any data under fileName the way download saves an image; the object URL of a
    // browser download lives urlLifetimeMs (default 1,500 ms).
    static save(data, fileName, extension, urlLifetimeMs) {
      return saveData(data, fileName, extension, urlLifetimeMs);
    }

    static clampLogoSize(value) {
      return clampLogoSize(value);
    }

    static get LOGO_SIZE() {
      return LOGO_SIZE;
    }
  }

  globalThis.QREngine = QREngine;
})();
