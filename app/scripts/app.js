(function () {
  'use strict';

  // ---- Shell and start-up -------------------------------------------------

  const cfg = window.QR_APP_CONFIG;
  // Without a configuration there is nothing to brand and no template to offer:
  // the page keeps its markup and stays inert.
  if (!cfg || !cfg.presets) return;

  const STARTUP_FAILED_TEXT = 'Velkora QR konnte nicht vollständig gestartet werden.';

  // Configuration texts fall back when a key is absent or empty.
  function textOr(value, fallback) {
    return value === undefined || value === null || value === '' ? fallback : value;
  }

  function applyProductTheme() {
    const product = cfg.product;
    const theme = product.theme;
    const root = document.documentElement.style;
    root.setProperty('--brand-dark', theme.dark);
    root.setProperty('--brand-mid', theme.mid);
    root.setProperty('--brand-accent', theme.accent);
    root.setProperty('--page-bg', textOr(theme.pageBg, '#f7f8f8'));
    root.setProperty('--brand-on-accent', textOr(theme.onAccent, '#0F172A'));
    document.title = product.name;
    const texts = [
      ['#brandName', textOr(product.brand, product.name)],
      ['#brandProduct', textOr(product.label, 'QR Generator')],
      ['#versionBadge', 'Version ' + cfg.version],
      ['#heroEyebrow', textOr(product.eyebrow, 'CI QR GENERATOR')],
      ['#heroTitle', textOr(product.heroTitle, 'Gebrandete QR-Codes.<br>Ohne Gefummel.'), 'markup'],
      ['#heroText', textOr(product.heroText, 'Vorlage wählen, Ziel eintragen, prüfen und herunterladen.')],
      ['#heroChip', textOr(product.heroChip, 'Lokal im Browser · statische QR-Codes')],
      ['#footerBrand', textOr(product.footerBrand, textOr(product.brand, product.name))],
      ['#privacyHeadline', textOr(product.privacyHeadline, 'Privacy First')],
      ['#privacyCopy', textOr(product.privacyCopy,
        'QR-Inhalte, Logos und Tabellen werden lokal im Browser verarbeitet. Keine Scan-Weiterleitung über unseren Server.')],
    ];
    for (const [selector, text, kind] of texts) {
      const el = control(selector);
      if (kind === 'markup') el.innerHTML = text;
      else el.textContent = text;
    }
  }

  // Both logo-size ranges take their bounds from the engine, which holds every logo size to them.
  function applyLogoSizeBounds() {
    for (const selector of ['#logoSize', '#presetLogoSize']) {
      const range = $(selector);
      if (!range) continue;
      range.min = String(QREngine.LOGO_SIZE.min);
      range.max = String(QREngine.LOGO_SIZE.max);
    }
  }

  function switchTab(button) {
    $$('.tab').forEach((tab) => tab.classList.toggle('is-active', tab === button));
    $$('.tab-panel').forEach((panel) => panel.classList.toggle('is-active', panel.id === button.dataset.tab));
  }

  // The configured default when it is visible, else the first visible, else the first of all.
  function initialPresetId() {
    const visible = visiblePresets();
    const chosen = visible.find((p) => p.id === cfg.defaultPreset) || visible[0] || allPresets()[0];
    return chosen.id;
  }

  function syncBatchFilenameScheme() {
    const template = preset(control('#batchPreset').value);
    control('#batchFilenameScheme').value = template.filenameScheme || 'station-city';
  }

  function wireControls() {
    on('#presetSelect', 'change', (e) => choosePreset(e.target.value, {}, e));
    // The templates card is absent when visibility management is off; its wiring checks each control.
    wirePresetManagement();
    $$('.tab').forEach((tab) => tab.addEventListener('click', () => switchTab(tab)));
    on('#qrType', 'change', (e) => {
      renderFields();
      updateFilenamePreview();
      updatePreview(false, screenOf(e, true));
    });
    $$('.filename-meta').forEach((field) => field.addEventListener('input', updateFilenamePreview));
    on('#filenameScheme', 'change', updateFilenamePreview);
    on('#batchPreset', 'change', syncBatchFilenameScheme);
    bindColor('#fgColor', '#fgHex');
    bindColor('#bgColor', '#bgHex');
    on('#swapColorsBtn', 'click', swapColors, { optional: true });
    on('#dotStyle', 'change', (e) => updatePreview(false, screenOf(e)));
    on('#cornerStyle', 'change', (e) => updatePreview(false, screenOf(e)));
    on('#logoSize', 'input', (e) => {
      control('#logoSizeLabel').textContent = logoSizeText(e.target.value);
      updatePreview(false, screenOf(e));
    });
    on('#customLogo', 'change', takeCustomLogo);
    on('#generateBtn', 'click', () => updatePreview(true));
    on('#downloadPng', 'click', () => downloadCurrent('png'));
    on('#downloadSvg', 'click', () => downloadCurrent('svg'));
    // After each control's own handler, so what is kept is the screen that handler left.
    on('#single', 'input', (e) => keepScreen(screenOf(e)));
    on('#single', 'change', (e) => keepScreen(screenOf(e)));
    wireBatchControls();
  }

  const RESTARTED_TEXT = 'Die Ansicht wurde unerwartet beendet und neu gestartet.';
  const RESTORED_TEXT = 'Die Eingaben des Einzelcodes sind wiederhergestellt.';
  const BATCH_CUT_TEXT = 'Die laufende Serienerstellung wurde nicht abgeschlossen.';
  const UNFINISHED_FILE_TEXT = 'Nicht fertig gespeichert und daher nicht geändert: ';
  // A file the window could only write in place (another owner, a second name) holds part of it.
  const CUT_FILE_TEXT = 'Nicht fertig gespeichert und daher unvollständig: ';

  // A path as the window percent-encodes it, always UTF-8 (a name that is not comes as its
  // readable form). An address made by hand that does not decode is shown as it stands.
  function decodeAddressText(text) {
    try {
      return decodeURIComponent(text);
    } catch {
      return text;
    }
  }

  // When the window loaded the page again because its content process ended, the address
  // says so, with the picked files whose writes the ended page left unfinished (each as the
  // line that tells it); else null.
  function restartInAddress() {
    let restarted = false;
    const unfinished = [];
    for (const param of location.search.slice(1).split('&')) {
      const at = param.indexOf('=');
      const name = at < 0 ? param : param.slice(0, at);
      const value = at < 0 ? null : param.slice(at + 1);
      if (name === 'restarted' && value === '1') restarted = true;
      else if (name === 'unfinished' && value !== null) unfinished.push(UNFINISHED_FILE_TEXT + decodeAddressText(value));
      else if (name === 'cut' && value !== null) unfinished.push(CUT_FILE_TEXT + decodeAddressText(value));
    }
    return restarted ? { unfinished } : null;
  }

  // Resolves once the preview shows what the screen holds (it is busy until then), so the
  // notice does not stand over a blank preview; should the painter never answer, after 10 s.
  function previewPainted() {
    const box = control('#qrPreview');
    return new Promise((resolve) => {
      if (!box.hasAttribute('aria-busy')) return resolve();
      const timer = setTimeout(done, 10000);
      const watch = new MutationObserver(() => { if (!box.hasAttribute('aria-busy')) done(); });
      function done() {
        clearTimeout(timer);
        watch.disconnect();
        resolve();
      }
      watch.observe(box, { attributes: true, attributeFilter: ['aria-busy'] });
    });
  }

  // One alert for the whole restart; the address then reads the plain start page again, so a
  // reload by hand is a plain start.
  function tellRestart(restart, restored, batchCut) {
    const lines = [RESTARTED_TEXT];
    if (restored) lines.push(RESTORED_TEXT);
    if (batchCut) lines.push(BATCH_CUT_TEXT);
    lines.push(...restart.unfinished);
    alert(lines.join('\n'));
    try {
      history.replaceState(history.state, '', location.pathname + location.hash);
    } catch (err) {
      console.warn('Adresse nicht zurückgesetzt:', err);
    }
  }

  // Nothing reacts before the host's state is in; a failing step stops here with one alert.
  async function init() {
    try {
      // Read before anything is drawn: the start below fills the screen with defaults.
      const restart = restartInAddress();
      const kept = restart ? readKeptScreen() : null;
      const batchCut = batchRunMarked();
      await hydrateDesktopState();
      migrateLegacyVisibility();
      customPresets = loadCustomPresets();
      catchUpDesktopState();
      applyProductTheme();
      applyLogoSizeBounds();
      renderPresetUI();
      renderFields();
      engine = new QREngine(null, { size: 620 });
      painter = startPainter();
      selectPreset(initialPresetId());
      // The kept screen goes over the initial template's defaults, before the batch scheme
      // follows the template it restored.
      const restored = kept !== null && restoreKeptScreen(kept);
      syncBatchFilenameScheme();
      if (restart) {
        await previewPainted();
        tellRestart(restart, restored, batchCut);
      }
      // No run of an earlier page goes on in this one: its mark goes, after the notice told it.
      if (batchCut) markBatchRun(false);
      keepingScreen = true;
      wireControls();
    } catch (err) {
      console.error(err);
      alert(STARTUP_FAILED_TEXT);
    }
  }

  document.addEventListener('DOMContentLoaded', () => { init(); });

  // ---- Shared page helpers -------------------------------------------------

  function $(selector) {
    return document.querySelector(selector);
  }

  function $$(selector) {
    return Array.from(document.querySelectorAll(selector));
  }

  // Returns the control for `selector`; a missing one is a fault of the page, named in the error.
  function control(selector) {
    const el = $(selector);
    if (!el) throw new Error('Bedienelement fehlt: ' + selector);
    return el;
  }

  // Wires a control; an optional one (the templates card may be gone) is skipped when absent.
  function on(selector, type, handler, { optional = false } = {}) {
    const el = optional ? $(selector) : control(selector);
    if (el) el.addEventListener(type, handler);
  }

  // The file choosers are not displayed, so the label around each one takes the keyboard focus
  // instead; Enter and Space open the chooser as they would press a button.
  function openChooserByKeys(label, chooser) {
    label.addEventListener('keydown', (e) => {
      if (e.target !== label || (e.key !== 'Enter' && e.key !== ' ')) return;
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      e.preventDefault();
      if (!e.repeat) chooser.click();
    });
  }

  const HTML_ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  // Returns the value as text that is safe inside markup and attribute values.
  function escapeHtml(value) {
    if (value === null || value === undefined) return '';
    return String(value).replace(/[&<>"']/g, (ch) => HTML_ENTITIES[ch]);
  }

  // The text an alert or a message line shows for a caught error.
  function errorText(err) {
    return err && err.message !== undefined ? err.message : String(err);
  }

  // Reads the logo file with the FileReader method `how` ('readAsDataURL', 'readAsArrayBuffer').
  function readLogoAs(file, how) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(new Error('Die Logo-Datei konnte nicht gelesen werden.'));
      reader[how](file);
    });
  }

  function decodeImage(src) {
    return new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error('Die Logo-Datei ist kein lesbares Bild.'));
      img.src = src;
    });
  }

  function bytesAre(bytes, at, text) {
    for (let i = 0; i < text.length; i++) if (bytes[at + i] !== text.charCodeAt(i)) return false;
    return true;
  }

  // JPEG markers that stand alone, without a length: TEM, the restart markers and SOI.
  function jpegMarkerStandsAlone(marker) {
    return marker === 0x01 || (marker >= 0xd0 && marker <= 0xd8);
  }

  // Start-of-frame markers SOF0 to SOF15; C4 (DHT), C8 (JPG) and CC (DAC) share the range.
  function isJpegFrameMarker(marker) {
    return marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
  }

  function jpegPixelSize(bytes) {
    let at = 2;
    while (at + 3 < bytes.length) {
      if (bytes[at] !== 0xff) return null;
      const marker = bytes[at + 1];
      // Any number of 0xFF fill bytes may stand before a marker.
      if (marker === 0xff) { at += 1; continue; }
      if (jpegMarkerStandsAlone(marker)) { at += 2; continue; }
      // The scan or the image's end before any frame header: no size to read.
      if (marker === 0xda || marker === 0xd9) return null;
      const length = (bytes[at + 2] << 8) | bytes[at + 3];
      if (isJpegFrameMarker(marker)) {
        if (at + 8 >= bytes.length) return null;
        return { width: (bytes[at + 7] << 8) | bytes[at + 8], height: (bytes[at + 5] << 8) | bytes[at + 6] };
      }
      if (length < 2) return null;
      at += 2 + length;
    }
    return null;
  }

  function webpPixelSize(bytes) {
    const le = (at, count) => {
      let n = 0;
      for (let i = count - 1; i >= 0; i--) n = n * 256 + bytes[at + i];
      return n;
    };
    if (bytes.length < 30) return null;
    // Lossy: a key frame's start code, then 14-bit width and height.
    if (bytesAre(bytes, 12, 'VP8 ') && bytes[23] === 0x9d && bytes[24] === 0x01 && bytes[25] === 0x2a) {
      return { width: le(26, 2) & 0x3fff, height: le(28, 2) & 0x3fff };
    }
    // Lossless: a signature byte, then width - 1 and height - 1 in 14 bits each.
    if (bytesAre(bytes, 12, 'VP8L') && bytes[20] === 0x2f) {
      const bits = le(21, 4);
      return { width: (bits & 0x3fff) + 1, height: Math.floor(bits / 0x4000) % 0x4000 + 1 };
    }
    // Extended: the canvas's width - 1 and height - 1 in 24 bits each.
    if (bytesAre(bytes, 12, 'VP8X')) return { width: le(24, 3) + 1, height: le(27, 3) + 1 };
    return null;
  }

  // The pixel size that a PNG, JPEG or WebP file's header gives, read without decoding the image;
  // null for any other file, and for one whose header is cut short or does not say.
  function imagePixelSize(bytes) {
    if (bytes.length >= 24 && bytesAre(bytes, 0, '\x89PNG\r\n\x1a\n') && bytesAre(bytes, 12, 'IHDR')) {
      const u32 = (at) => ((bytes[at] << 24) >>> 0) + (bytes[at + 1] << 16) + (bytes[at + 2] << 8) + bytes[at + 3];
      return { width: u32(16), height: u32(20) };
    }
    if (bytes[0] === 0xff && bytes[1] === 0xd8) return jpegPixelSize(bytes);
    if (bytesAre(bytes, 0, 'RIFF') && bytesAre(bytes, 8, 'WEBP')) return webpPixelSize(bytes);
    return null;
  }

  const MAX_LOGO_FILE_BYTES = 2000000;
  const MAX_LOGO_SIDE_PX = 384;
  const MAX_LOGO_DATA_URL_CHARS = 650000;
  // Decoding holds the page's thread for the whole image: about half a second at this size, in the
  // window as in chromium (bench/logo.bench.js); a print-size logo would hold it for most of a minute.
  const MAX_LOGO_PIXELS = 25000000;

  function groupedNumber(n) {
    return String(n).replace(/\B(?=(\d{3})+$)/g, '.');
  }

  // Refuses an image too large to decode without freezing the page.
  function checkLogoPixels(size) {
    if (!size || size.width * size.height <= MAX_LOGO_PIXELS) return;
    const side = groupedNumber(Math.floor(Math.sqrt(MAX_LOGO_PIXELS)));
    throw new Error(`Das Logo ist mit ${groupedNumber(size.width)} × ${groupedNumber(size.height)} Pixeln zu groß. `
      + `Bitte ein Logo mit höchstens ${MAX_LOGO_PIXELS / 1e6} Megapixeln verwenden, zum Beispiel ${side} × ${side} Pixel.`);
  }

  // Returns a PNG data URL of at most 384 px per side with transparency kept, or null without a file.
  // Used by the own-logo control of the single-code screen and by the template editor.
  async function readLogoFile(file) {
    if (!file) return null;
    if (file.size > MAX_LOGO_FILE_BYTES) throw new Error('Bitte ein Logo unter 2 MB verwenden.');
    checkLogoPixels(imagePixelSize(new Uint8Array(await readLogoAs(file, 'readAsArrayBuffer'))));
    const source = await readLogoAs(file, 'readAsDataURL');
    const img = await decodeImage(source);
    const width = img.naturalWidth;
    const height = img.naturalHeight;
    // Other raster kinds (a GIF, say) are held to the same limit once their size is known; that
    // costs no decoding yet. An SVG is drawn at the small size, whatever size it declares.
    if (!source.startsWith('data:image/svg+xml')) checkLogoPixels({ width, height });
    const factor = Math.min(1, MAX_LOGO_SIDE_PX / Math.max(width || 1, height || 1));
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(width * factor));
    canvas.height = Math.max(1, Math.round(height * factor));
    const ctx = canvas.getContext('2d');
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
    const dataUrl = canvas.toDataURL('image/png');
    if (dataUrl.length > MAX_LOGO_DATA_URL_CHARS) {
      throw new Error('Das Logo bleibt nach der Optimierung zu groß. Bitte eine kleinere Logo-Datei verwenden.');
    }
    return dataUrl;
  }

  // Every save of the page: the engine's one save path, through the desktop bridge when the
  // page has it, else as a browser download whose object URL lives `urlLifetimeMs`.
  function saveFile(data, filename, extension, urlLifetimeMs) {
    return QREngine.save(data, filename, extension, urlLifetimeMs);
  }

  // ---- Template store -----------------------------------------------------

  const DOT_STYLES = ['rounded', 'dots', 'classy-rounded', 'square'];
  const CORNER_STYLES = ['extra-rounded', 'rounded', 'square'];
  const LOGO_DATA_URL = /^data:image\/(png|jpeg|webp);/i;
  const CUSTOM_ID = /^custom-[a-z0-9._-]+$/i;
  const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;
  const MAX_STORED_LOGO_CHARS = 1200000;

  // What a template holds where nothing else is given: the fallbacks of normalizePreset
  // and the values of a blank new template in the editor.
  const TEMPLATE_DEFAULTS = Object.freeze({
    subtitle: 'Eigene Vorlage',
    foreground: '#0F172A',
    background: '#FFFFFF',
    dotStyle: 'rounded',
    cornerStyle: 'extra-rounded',
    cornerDotStyle: 'rounded',
    logo: null,
    logoSize: QREngine.LOGO_SIZE.fallback,
    filenamePrefix: 'QR',
    defaultCompany: '',
    filenameScheme: 'station-city',
  });

  const storageNamespace = cfg.storageNamespace || 'qrapp';
  const customPresetsKey = storageNamespace + '.customPresets';
  const storageKey = storageNamespace + '.visiblePresets';
  const legacyVisibilityKeys = [
    'velkoraQR.v046.visiblePresets',
    'velkoraQR.v045.visiblePresets',
    'velkoraQR.v044.visiblePresets',
  ];
  // Holds a stored custom list that could not be read, so the first later save keeps a copy of it.
  const unreadablePresetsKey = customPresetsKey + '.unreadable';
  // Set while the state file may hold older lists than local storage: from the sending of a
  // desktop state document until the host has stored the last one sent.
  const stateFileBehindKey = storageNamespace + '.stateFileBehind';
  const DESKTOP_COPY_FAILED_TEXT = 'Die Desktop-Kopie der Vorlagen konnte nicht gespeichert werden. '
    + 'Die Änderungen sind lokal gespeichert und werden beim nächsten Speichern oder Start erneut geschrieben.';

  const builtinPresets = cfg.presets.map((p) => Object.assign({}, p, { _builtin: true }));
  let customPresets = [];
  let unreadableCustomPresets = null;
  let unreadableCopyLost = false;
  let mirrorsSent = 0;
  let desktopCopyFailureShown = false;

  let activePresetId = cfg.defaultPreset || builtinPresets[0].id;

  function isEmptyField(value) {
    return value === undefined || value === null || value === false || value === 0 || value === '';
  }

  // Returns the value as trimmed text cut to at most `max` UTF-16 units; empty-ish values give ''.
  // The cut never splits a surrogate pair, so the text stays well-formed for the host.
  function safeText(value, max = 80) {
    if (isEmptyField(value)) return '';
    const text = String(value).trim();
    if (text.length <= max) return text;
    const last = text.charCodeAt(max - 1);
    const next = text.charCodeAt(max);
    const splitsPair = last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff;
    return text.slice(0, splitsPair ? max - 1 : max);
  }

  // Returns '#RRGGBB' upper case, or the fallback for anything else.
  function validColor(value, fallback) {
    const text = value === undefined || value === null ? '' : String(value);
    return HEX_COLOR.test(text) ? text.toUpperCase() : fallback;
  }

  // Returns a logo fraction in [0.10, 0.28]; absent or unreadable values give 0.20.
  const clampLogoSize = QREngine.clampLogoSize;

  function makePresetId(name) {
    const text = name === undefined || name === null ? '' : String(name);
    const slug = text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase()
      .replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
    return 'custom-' + (slug || 'vorlage') + '-' + Date.now().toString(36);
  }

  // The only constructor of custom template records; raises the user-facing texts.
  function normalizePreset(input, { preserveId = true } = {}) {
    if (input === null || typeof input !== 'object') throw new Error('Ungültige Vorlagendaten.');
    const name = safeText(input.name, 60);
    if (!name) throw new Error('Vorlagenname fehlt.');
    let logo = null;
    if (typeof input.logo === 'string' && LOGO_DATA_URL.test(input.logo)) {
      if (input.logo.length > MAX_STORED_LOGO_CHARS) throw new Error('Logo in „' + name + '“ ist zu groß.');
      logo = input.logo;
    }
    const keepId = preserveId && CUSTOM_ID.test(String(input.id));
    const d = TEMPLATE_DEFAULTS;
    return {
      id: keepId ? String(input.id) : makePresetId(name),
      name,
      subtitle: safeText(input.subtitle, 80) || d.subtitle,
      foreground: validColor(input.foreground, d.foreground),
      background: validColor(input.background, d.background),
      dotStyle: DOT_STYLES.includes(input.dotStyle) ? input.dotStyle : d.dotStyle,
      cornerStyle: CORNER_STYLES.includes(input.cornerStyle) ? input.cornerStyle : d.cornerStyle,
      cornerDotStyle: d.cornerDotStyle,
      logo,
      logoSize: clampLogoSize(input.logoSize),
      filenamePrefix: safeText(input.filenamePrefix, 30) || d.filenamePrefix,
      defaultCompany: safeText(input.defaultCompany, 80),
      filenameScheme: isFilenameScheme(input.filenameScheme) ? input.filenameScheme : d.filenameScheme,
      _builtin: false,
    };
  }

  // The record as it is stored, mirrored and exported.
  function withoutBuiltin(record) {
    const { _builtin, ...stored } = record;
    return stored;
  }

  function allPresets() {
    return builtinPresets.concat(customPresets);
  }

  function preset(id = activePresetId) {
    const all = allPresets();
    return all.find((p) => p.id === id) || all[0];
  }

  function visiblePresets() {
    const ids = storedVisiblePresetIds();
    return allPresets().filter((p) => ids.includes(p.id));
  }

  function loadCustomPresets() {
    try {
      const text = localStorage.getItem(customPresetsKey);
      if (!text) return [];
      const parsed = JSON.parse(text);
      if (!Array.isArray(parsed)) return [];
      const builtinIds = builtinPresets.map((p) => p.id);
      return parsed.map((item) => normalizePreset(item, { preserveId: true }))
        .filter((p) => !builtinIds.includes(p.id));
    } catch (err) {
      console.warn('Eigene Vorlagen konnten nicht geladen werden:', err);
      try {
        unreadableCustomPresets = localStorage.getItem(customPresetsKey);
      } catch (readErr) {
        unreadableCustomPresets = null;
      }
      return [];
    }
  }

  function writeStored(key, text) {
    try {
      localStorage.setItem(key, text);
      return true;
    } catch (err) {
      console.warn(err);
      return false;
    }
  }

  // Writes the custom list and starts the mirror; false when local storage refuses the list.
  // The first store after an unreadable load would replace those templates, so their text is
  // kept aside first, but only where it fits: a copy that does not fit, or one that stands in
  // the way of the list, goes, and takeUnreadableCopyLost reports that once.
  function saveCustomPresets() {
    const text = JSON.stringify(customPresets.map(withoutBuiltin));
    if (unreadableCustomPresets && !writeStored(unreadablePresetsKey, unreadableCustomPresets)) {
      unreadableCopyLost = true;
    }
    if (!writeStored(customPresetsKey, text)) {
      if (localStorage.getItem(unreadablePresetsKey) === null) return false;
      localStorage.removeItem(unreadablePresetsKey);
      unreadableCopyLost = true;
      if (!writeStored(customPresetsKey, text)) return false;
    }
    unreadableCustomPresets = null;
    persistDesktopState();
    return true;
  }

  // True once, after a store had to give up the copy of an unreadable list.
  function takeUnreadableCopyLost() {
    const lost = unreadableCopyLost;
    unreadableCopyLost = false;
    return lost;
  }

  // Run once at start, after the state file is in: copies the first non-empty legacy list
  // when the current key holds nothing.
  function migrateLegacyVisibility() {
    if (!cfg.features || !cfg.features.visibilityManagement) return;
    if (localStorage.getItem(storageKey)) return;
    for (const key of legacyVisibilityKeys) {
      const text = localStorage.getItem(key);
      if (text) {
        localStorage.setItem(storageKey, text);
        return;
      }
    }
  }

  // The visible list, never empty: every id when nothing narrower is stored.
  function storedVisiblePresetIds() {
    const all = allPresets().map((p) => p.id);
    if (!cfg.features || !cfg.features.visibilityManagement) return all;
    const text = localStorage.getItem(storageKey);
    if (!text) return all;
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch (err) {
      return all;
    }
    if (!Array.isArray(parsed)) return all;
    const kept = parsed.filter((id) => all.includes(id));
    return kept.length ? kept : all;
  }

  function saveVisibleIds(ids) {
    localStorage.setItem(storageKey, JSON.stringify(Array.from(ids)));
    persistDesktopState();
  }

  // Shows or hides one template; false when that would leave no template visible. The
  // caller redraws the choices and the single-code screen.
  function setPresetVisibility(id, show) {
    const ids = new Set(storedVisiblePresetIds());
    if (show) ids.add(id);
    else ids.delete(id);
    if (ids.size === 0) return false;
    saveVisibleIds(ids);
    if (!ids.has(activePresetId)) activePresetId = (visiblePresets()[0] || allPresets()[0]).id;
    return true;
  }

  function stateFileBehind() {
    try {
      return localStorage.getItem(stateFileBehindKey) !== null;
    } catch (err) {
      return false;
    }
  }

  function markStateFileBehind(behind) {
    try {
      if (behind) localStorage.setItem(stateFileBehindKey, '1');
      else localStorage.removeItem(stateFileBehindKey);
    } catch (err) {
      console.warn(err);
    }
  }

  // At start the state file's lists win over the local copies, unless the last mirror did not
  // reach the file: then the file is older and the local lists stay. Errors only warn.
  async function hydrateDesktopState() {
    try {
      const bridge = window.TarnideBridge;
      if (!bridge || typeof bridge.loadState !== 'function') return;
      if (stateFileBehind()) return;
      const text = await bridge.loadState();
      if (text === null || text === undefined || text === '') return;
      const state = JSON.parse(text);
      if (Array.isArray(state.customPresets)) {
        localStorage.setItem(customPresetsKey, JSON.stringify(state.customPresets));
      }
      if (Array.isArray(state.visiblePresets)) {
        localStorage.setItem(storageKey, JSON.stringify(state.visiblePresets));
      }
    } catch (err) {
      console.warn('Desktop-Speicher konnte nicht geladen werden:', err);
    }
  }

  // At start, once the custom list is in: lists that the state file missed are sent again. A
  // list that could not be read is not, as that would empty the file's list too.
  function catchUpDesktopState() {
    if (stateFileBehind() && unreadableCustomPresets === null) persistDesktopState();
  }

  // Fire and forget: the document is built before the first wait, so it carries the lists of this call.
  // The host stores documents in the order sent, so the answer to the last one sent tells whether
  // the file holds the local lists; only a failure of that one is shown, and once until a save succeeds.
  async function persistDesktopState() {
    const bridge = window.TarnideBridge;
    if (!bridge || typeof bridge.saveState !== 'function') return;
    mirrorsSent += 1;
    const sent = mirrorsSent;
    try {
      const state = { customPresets: customPresets.map(withoutBuiltin), visiblePresets: storedVisiblePresetIds() };
      markStateFileBehind(true);
      const saved = await bridge.saveState(state);
      if (sent !== mirrorsSent) return;
      // false: no host, so no state file to be behind.
      markStateFileBehind(false);
      if (saved) desktopCopyFailureShown = false;
    } catch (err) {
      console.warn('Desktop-Speicher konnte nicht geschrieben werden:', err);
      if (sent !== mirrorsSent || desktopCopyFailureShown) return;
      desktopCopyFailureShown = true;
      alert(DESKTOP_COPY_FAILED_TEXT);
    }
  }

  // ---- Single-code screen -------------------------------------------------

  let customLogoData = null;
  // Bumped by every template selection and every own-logo choice, so an intake that
  // finishes late cannot bring back a logo that a later step has dropped.
  let customLogoGeneration = 0;
  // The engine makes the SVG text and the PNG of saves and checks, on demand; the preview is
  // painted by a painter (a worker, else this thread in a task after the key).
  let engine = null;
  let painter = null;
  let previewCanvas = null;
  // Code texts since the last preview job and since the engine's last render, oldest first,
  // empty ones left out; every request notes the current text, so a changed design renders it.
  let previewTexts = [];
  let engineTexts = [];
  // Whether the latest request's code text was empty.
  let previewEndsEmpty = true;
  // The design of the latest request, which the next job paints with.
  let previewDesign = null;
  // The job in flight (at most one), the bitmap held back, whether a newer job waits, the number of
  // the latest request, the request whose status a check has already shown, and the status
  // of a job that newer keys overtook before it was shown.
  let previewJob = null;
  let heldBitmap = null;
  let previewQueued = false;
  let previewRequest = 0;
  let statusShownFor = -1;
  let untoldStatus = null;

  function field(label, key, attrs = '') {
    return `<label>${label}<input type="text" class="text-input payload" data-key="${key}"${attrs}></label>`;
  }

  function area(label, key, placeholder) {
    return `<label>${label}<textarea class="text-area payload" data-key="${key}" placeholder="${placeholder}"></textarea></label>`;
  }

  function row(...cells) {
    return `<div class="field-row">${cells.join('')}</div>`;
  }

  const trackingBlock = `<details class="tracking-box" id="trackingBlock">
      <summary>Tracking-Parameter (optional)</summary>
      <div class="field-stack tracking-fields">
        <label>Schema<select class="field-select payload" data-key="trackingMode">
          <option value="none">Keine Tracking-Parameter</option>
          <option value="utm">UTM</option>
          <option value="mtm">MTM / Matomo</option>
        </select></label>
        ${row(field('Quelle', 'tracking_source', ' placeholder="z. B. offline"'),
    field('Medium', 'tracking_medium', ' placeholder="z. B. qr"'))}
        ${field('Kampagne', 'tracking_campaign', ' placeholder="z. B. initiativbewerbung"')}
        ${row(field('Content / Variante', 'tracking_content', ' placeholder="z. B. kampagne_hamburg_a"'),
    field('Keyword / Term', 'tracking_term', ' placeholder="optional"'))}
        <p class="muted">Die Parameter werden direkt in den Ziel-Link geschrieben. Velkora erhält dadurch keine Scan-Daten.</p>
      </div>
    </details>`;

  // The content fields of each code type; every field carries `payload` and its key.
  const fieldTemplates = {
    url: field('Webadresse', 'url', ' placeholder="https://..."') + trackingBlock,
    phone: field('Telefonnummer', 'phone', ' placeholder="+49 ..."'),
    email: '<label>E-Mail-Adresse<input type="email" class="text-input payload" data-key="email" placeholder="name@beispiel.de"></label>' +
      field('Betreff', 'subject', ' placeholder="Optional"') + area('Nachricht', 'body', 'Optional'),
    whatsapp: field('WhatsApp-Nummer', 'phone', ' placeholder="+49 ..."') + area('Nachricht', 'message', 'Optional'),
    wifi: field('WLAN-Name (SSID)', 'ssid') + field('Passwort', 'password') + row(
      `<label>Verschlüsselung<select class="field-select payload" data-key="encryption">
        <option value="WPA">WPA</option><option value="WEP">WEP</option><option value="nopass">Offen</option>
      </select></label>`,
      `<label>Netzwerk<select class="field-select payload" data-key="hidden">
        <option value="">Sichtbar</option><option value="1">Versteckt</option>
      </select></label>`),
    vcard: row(field('Vorname', 'firstName'), field('Nachname', 'lastName')) + field('Firma', 'company') +
      row(field('Telefon', 'phone'), field('E-Mail', 'email')) + field('Webseite', 'website'),
    text: area('Text', 'text', 'Beliebiger Text'),
  };

  function renderFields() {
    const box = control('#dynamicFields');
    const type = control('#qrType').value;
    box.innerHTML = `<div class="field-stack">${Object.prototype.hasOwnProperty.call(fieldTemplates, type) ? fieldTemplates[type] : ''}</div>`;
    box.querySelectorAll('.payload').forEach((el) => {
      el.addEventListener('input', queuePreview);
      el.addEventListener('change', queuePreview);
    });
  }

  const DESIGN_CONTROLS = ['fgColor', 'fgHex', 'bgColor', 'bgHex', 'dotStyle', 'cornerStyle', 'logoSize'];

  function designControls() {
    const design = {};
    for (const id of DESIGN_CONTROLS) design[id] = control('#' + id).value;
    return design;
  }

  // What the single-code screen's controls hold: kind, content fields by key, design controls
  // by id, file-name fields and scheme. Read once per event; preview, design and kept screen
  // all take that one reading.
  function readScreen() {
    const fields = {};
    for (const el of control('#dynamicFields').querySelectorAll('.payload')) fields[el.dataset.key] = el.value;
    return { type: control('#qrType').value, fields, design: designControls(), meta: metadataValues(),
      scheme: control('#filenameScheme').value };
  }

  // The reading of the event being handled, so its second handler does not read it again.
  // `fresh` for a handler that has just written controls.
  let lastReading = { event: null, screen: null };

  function screenOf(event, fresh = false) {
    if (!fresh && event && lastReading.event === event) return lastReading.screen;
    const screen = readScreen();
    lastReading = { event: event || null, screen };
    return screen;
  }

  // Only the current type's fields carry `payload`, and they all sit in `dynamicFields`.
  function getPayloadValues(screen) {
    const values = {};
    for (const [key, value] of Object.entries(screen.fields)) values[key] = key === 'hidden' ? value === '1' : value;
    return values;
  }

  function payload(screen) {
    return QREngine.encodePayload(screen.type, getPayloadValues(screen));
  }

  // The screen's controls over the template `id`; only empty controls fall back to the template.
  function designFor(id = activePresetId, screen = { design: designControls() }) {
    const p = preset(id);
    const c = screen.design;
    return {
      foreground: c.fgHex || p.foreground,
      background: c.bgHex || p.background,
      dotStyle: c.dotStyle || p.dotStyle,
      cornerStyle: c.cornerStyle || p.cornerStyle,
      cornerDotStyle: p.cornerDotStyle || 'rounded',
      logo: customLogoData || p.logo || null,
      logoSize: c.logoSize ? Number(c.logoSize) : p.logoSize,
    };
  }

  // Setting a state replaces the whole class list. What already shows is not written again:
  // the same text or class written again still repaints the preview column.
  function setStatus(text, state) {
    showState(control('#statusPill'), 'status-pill ' + state, text);
  }

  function setValidation(text, state) {
    showState(control('#validationText'), 'validation ' + state, text);
  }

  function showState(el, className, text) {
    if (el.className !== className) el.className = className;
    if (el.textContent !== text) el.textContent = text;
  }

  function logoSizeText(value) {
    return Math.round(Number(value) * 100) + ' %';
  }

  // A key only notes its code text and asks for a preview: the page's thread must stay free
  // between keys, or a click overtakes the keys the web view still holds.
  function queuePreview(event) {
    updatePreview(false, screenOf(event));
  }

  function noteText(texts, data) {
    if (data && data !== texts[texts.length - 1]) texts.push(data);
  }

  // Shows how the last text went, as rendering the texts one by one would have: the status
  // pill tells how the last text went, and so does the validation text unless the field ended
  // empty. Returns true when the last text rendered and nothing empty came after it.
  function showRenderStatus(tried, error, endsEmpty) {
    let status = null;
    if (tried) status = error === null ? { text: 'Erzeugt', state: 'neutral', message: 'Noch nicht geprüft.' } : { text: 'Fehler', state: 'bad', message: error };
    if (status) setStatus(status.text, status.state);
    if (endsEmpty || !status) setValidation('Bitte zuerst ein Ziel eingeben.', 'warn');
    else setValidation(status.message, status.state);
    return !endsEmpty && status !== null && status.state === 'neutral';
  }

  // Brings the engine up to the screen, so that what is saved or checked is what was typed:
  // the last text that renders, with every field as it is now. Returns how the last text went.
  function renderNow(screen = readScreen()) {
    const data = payload(screen);
    const texts = engineTexts;
    engineTexts = [];
    const result = engine.renderLatest(texts, designFor(activePresetId, screen));
    return { tried: texts.length > 0, error: result.error, endsEmpty: !data };
  }

  // Asks for the preview of the screen as it is now; only the generate-and-check button asks
  // for the read-back, which renders at once.
  async function updatePreview(validate = false, screen = readScreen()) {
    const data = payload(screen);
    noteText(previewTexts, data);
    noteText(engineTexts, data);
    previewEndsEmpty = !data;
    previewDesign = designFor(activePresetId, screen);
    previewRequest += 1;
    if (previewJob) previewQueued = true;
    else sendPreview();
    if (!validate) return;
    const rendered = renderNow(screen);
    statusShownFor = previewRequest;
    untoldStatus = null;
    if (showRenderStatus(rendered.tried, rendered.error, rendered.endsEmpty)) await validateCurrent(data);
  }

  // Sends the latest texts to the painter; without a text there is nothing to paint.
  function sendPreview() {
    previewQueued = false;
    const texts = previewTexts;
    previewTexts = [];
    const job = { id: previewRequest, texts, design: previewDesign, size: engine.size,
      side: Math.round(engine.size * (window.devicePixelRatio || 1)), endsEmpty: previewEndsEmpty };
    if (!texts.length) {
      previewAnswered(job, { id: job.id, rendered: -1, error: null, bitmap: null });
      return;
    }
    previewJob = job;
    control('#qrPreview').setAttribute('aria-busy', 'true');
    painter(job);
  }

  // Shows a painted preview; the status is the latest request's, unless a check showed it.
  // While newer keys wait, the bitmap is held back rather than painted: fewer frames to paint
  // during a burst of keys, and it is still shown should no later text render.
  function previewAnswered(job, answer) {
    if (answer.bitmap) {
      if (heldBitmap) heldBitmap.close();
      heldBitmap = answer.bitmap;
    }
    if (heldBitmap && !previewQueued) {
      showPreviewBitmap(heldBitmap);
      heldBitmap = null;
    }
    if (answer.rendered >= 0) {
      const at = engineTexts.lastIndexOf(job.texts[answer.rendered]);
      if (at > 0) engineTexts = engineTexts.slice(at);
    }
    // A job overtaken by newer keys tells its status only if none of those keys gives a text.
    const told = job.texts.length ? { error: answer.error } : untoldStatus;
    if (job.id === previewRequest) {
      if (statusShownFor !== job.id) showRenderStatus(told !== null, told ? told.error : null, job.endsEmpty);
      untoldStatus = null;
    } else if (job.texts.length) untoldStatus = told;
    if (previewJob === job) previewJob = null;
    if (previewQueued) sendPreview();
    else if (!previewJob) control('#qrPreview').removeAttribute('aria-busy');
  }

  function showPreviewBitmap(bitmap) {
    if (!previewCanvas) {
      previewCanvas = document.createElement('canvas');
      previewCanvas.setAttribute('role', 'img');
      previewCanvas.setAttribute('aria-label', 'QR Code');
      control('#qrPreview').appendChild(previewCanvas);
    }
    // A canvas's size set again, even to the one it has, resets it and repaints the stage.
    if (previewCanvas.width !== bitmap.width) previewCanvas.width = bitmap.width;
    if (previewCanvas.height !== bitmap.height) previewCanvas.height = bitmap.height;
    previewCanvas.getContext('bitmaprenderer').transferFromImageBitmap(bitmap);
  }

  // Paints on this thread, in a task of its own after the key.
  function paintHere(job) {
    setTimeout(() => {
      QREngine.preview(job).then((answer) => previewAnswered(job, answer), (err) => {
        console.error(err);
        previewAnswered(job, { id: job.id, rendered: -1, error: errorText(err), bitmap: null });
      });
    }, 0);
  }

  // The preview's worker, a document of the page's own; where none starts, or it fails, this
  // thread paints (a page opened from a plain static server has one too).
  function startPainter() {
    let worker;
    try {
      worker = new Worker('scripts/preview-worker.js?v=0.5.0');
    } catch (err) {
      console.warn('Vorschau ohne Worker:', err);
      return paintHere;
    }
    const fallBack = (why) => {
      console.warn('Vorschau ohne Worker:', why);
      worker.terminate();
      painter = paintHere;
      if (previewJob) paintHere(previewJob);
    };
    worker.onmessage = (event) => {
      if (painter !== startedWorker) return;
      const answer = event.data;
      if (!previewJob || answer.id !== previewJob.id) return;
      if (answer.failed !== undefined) fallBack(answer.failed);
      else previewAnswered(previewJob, answer);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      if (painter === startedWorker) fallBack(event.message || 'Fehler im Worker');
    };
    // The logo, up to 650,000 characters, goes to the worker only when it changes; a job names
    // the logo it paints with, and the worker answers a job whose logo it lacks with `failed`.
    let sentLogo = null;
    const startedWorker = (job) => {
      const logo = job.design.logo;
      if (logo && (!sentLogo || sentLogo.href !== logo)) {
        sentLogo = { id: sentLogo ? sentLogo.id + 1 : 1, href: logo };
        worker.postMessage({ logo: sentLogo });
      }
      worker.postMessage(Object.assign({}, job, { design: Object.assign({}, job.design, { logo: null }),
        logoId: logo ? sentLogo.id : null }));
    };
    return startedWorker;
  }

  async function validateCurrent(expected) {
    control('#statusPill').textContent = 'Prüfe …';
    const result = await engine.validate(expected);
    if (!result.supported) {
      control('#statusPill').textContent = 'Erzeugt';
      setValidation(result.message, 'neutral');
    } else if (result.ok) {
      setStatus('Geprüft', 'good');
      setValidation(result.message, 'good');
    } else {
      setStatus('Prüfen', 'bad');
      setValidation(result.message, 'bad');
    }
  }

  // Keeps a colour picker and its hex field in step; `changed` runs after each synced edit.
  // Half-typed colours are left alone; they still reach the next render as typed.
  function linkColorInputs(picker, hex, changed) {
    picker.addEventListener('input', (event) => {
      hex.value = picker.value.toUpperCase();
      changed(event);
    });
    hex.addEventListener('input', (event) => {
      if (!HEX_COLOR.test(hex.value)) return;
      picker.value = hex.value;
      changed(event);
    });
  }

  function bindColor(pickerSelector, hexSelector) {
    linkColorInputs(control(pickerSelector), control(hexSelector), (event) => updatePreview(false, screenOf(event, true)));
  }

  function swapColors() {
    const fgHex = control('#fgHex');
    const bgHex = control('#bgHex');
    const fg = fgHex.value || '#0F172A';
    const bg = bgHex.value || '#F8FAFC';
    fgHex.value = bg.toUpperCase();
    control('#fgColor').value = bg;
    bgHex.value = fg.toUpperCase();
    control('#bgColor').value = fg;
    const screen = readScreen();
    updatePreview(false, screen);
    keepScreen(screen);
  }

  async function takeCustomLogo() {
    const input = control('#customLogo');
    customLogoGeneration += 1;
    const generation = customLogoGeneration;
    let logo;
    try {
      logo = await readLogoFile(input.files && input.files[0]);
    } catch (err) {
      if (generation !== customLogoGeneration) return;
      alert(errorText(err));
      input.value = '';
      return;
    }
    if (generation !== customLogoGeneration) return;
    customLogoData = logo;
    const screen = readScreen();
    updatePreview(false, screen);
    keepScreen(screen);
  }

  // Save failures are not shown on the screen; the console keeps them.
  function downloadCurrent(extension) {
    renderNow();
    engine.download(extension, filename()).catch((err) => {
      console.warn('Speichern fehlgeschlagen:', err);
    });
  }

  function selectPreset(id, options = {}) {
    choosePreset(id, options, null);
  }

  // selectPreset inside the handler of `event`, whose later handlers take the same reading.
  function choosePreset(id, options, event) {
    const p = preset(id);
    activePresetId = p.id;
    control('#fgColor').value = p.foreground;
    control('#fgHex').value = p.foreground;
    control('#bgColor').value = p.background;
    control('#bgHex').value = p.background;
    control('#dotStyle').value = p.dotStyle;
    control('#cornerStyle').value = p.cornerStyle;
    control('#logoSize').value = p.logoSize;
    control('#logoSizeLabel').textContent = logoSizeText(p.logoSize);
    control('#previewPresetName').textContent = p.name;
    customLogoData = null;
    customLogoGeneration += 1;
    control('#customLogo').value = '';
    control('#metaCompany').value = p.defaultCompany || '';
    // An unoffered scheme leaves the select without a choice.
    control('#filenameScheme').value = p.filenameScheme || 'station-city';
    if (options.rerender !== false) renderPresetUI();
    updateFilenamePreview();
    const screen = screenOf(event, true);
    updatePreview(false, screen);
    keepScreen(screen);
  }

  // The screen as the user left it, kept in session storage as it changes, so that a page
  // loaded again after its content process ended can bring it back. The own logo, up to
  // 650,000 characters, has a key of its own and is written only when it changes.
  const keptScreenKey = storageNamespace + '.singleScreen';
  const keptLogoKey = keptScreenKey + '.logo';
  const META_FIELDS = { company: '#metaCompany', station: '#metaStation', branch: '#metaBranch', city: '#metaCity' };
  // Off while the page starts: its defaults would replace the screen still to be restored.
  let keepingScreen = false;
  let keptLogo = null;
  let keepFailureShown = false;

  function keepScreen(screen = readScreen()) {
    if (!keepingScreen) return;
    const state = { type: screen.type, fields: screen.fields, meta: screen.meta,
      scheme: screen.scheme, design: screen.design, preset: activePresetId, logo: customLogoData !== null };
    if (customLogoData !== keptLogo) {
      // Tried once per logo: one that does not fit is not tried again at every key. The old
      // one goes first, so a failed write leaves no logo rather than the one before.
      keptLogo = customLogoData;
      keepInSession(keptLogoKey, null);
      if (customLogoData) keepInSession(keptLogoKey, customLogoData);
    }
    keepInSession(keptScreenKey, JSON.stringify(state));
  }

  // Writes (null: removes) one key; a refusal is only noted, once: typing goes on.
  function keepInSession(key, text) {
    try {
      if (text === null) sessionStorage.removeItem(key);
      else sessionStorage.setItem(key, text);
    } catch (err) {
      if (!keepFailureShown) console.warn('Eingaben konnten nicht zwischengespeichert werden:', err);
      keepFailureShown = true;
    }
  }

  // What keepScreen last wrote, or null when there is nothing of a known kind.
  function readKeptScreen() {
    try {
      const state = JSON.parse(sessionStorage.getItem(keptScreenKey));
      if (!state || typeof state !== 'object' || !offers(control('#qrType'), state.type)) return null;
      const logo = state.logo === true ? sessionStorage.getItem(keptLogoKey) : null;
      return { state, logo };
    } catch (err) {
      console.warn('Zwischengespeicherte Eingaben nicht lesbar:', err);
      return null;
    }
  }

  function offers(select, value) {
    return typeof value === 'string' && Array.from(select.options).some((option) => option.value === value);
  }

  function objectOr(value) {
    return value && typeof value === 'object' ? value : {};
  }

  // Puts a kept value into a control, where it is one the control can hold; others are left.
  function putKept(el, value) {
    if (typeof value !== 'string') return;
    let fits;
    if (el.tagName === 'SELECT') fits = offers(el, value);
    else if (el.type === 'color') fits = HEX_COLOR.test(value);
    else if (el.type === 'range') fits = value !== '' && Number.isFinite(Number(value));
    else fits = el.maxLength < 0 || value.length <= el.maxLength;
    if (fits) el.value = value;
  }

  // Brings back the kept screen over the one start-up has drawn: template (if still offered),
  // kind and fields, file-name fields and scheme, design and own logo. True when it did.
  function restoreKeptScreen({ state, logo }) {
    try {
      if (state.preset !== activePresetId && visiblePresets().some((p) => p.id === state.preset)) selectPreset(state.preset);
      control('#qrType').value = state.type;
      renderFields();
      const fields = objectOr(state.fields);
      for (const el of control('#dynamicFields').querySelectorAll('.payload')) {
        if (Object.prototype.hasOwnProperty.call(fields, el.dataset.key)) putKept(el, fields[el.dataset.key]);
      }
      const meta = objectOr(state.meta);
      for (const [key, selector] of Object.entries(META_FIELDS)) putKept(control(selector), meta[key]);
      // An empty scheme is the select showing no choice, as for an unoffered template scheme.
      if (state.scheme === '') control('#filenameScheme').value = '';
      else putKept(control('#filenameScheme'), state.scheme);
      const design = objectOr(state.design);
      for (const id of DESIGN_CONTROLS) putKept(control('#' + id), design[id]);
      control('#logoSizeLabel').textContent = logoSizeText(control('#logoSize').value);
      if (typeof logo === 'string' && /^data:image\/png;base64,/.test(logo) && logo.length <= MAX_LOGO_DATA_URL_CHARS) {
        customLogoData = logo;
        customLogoGeneration += 1;
        keptLogo = logo;
      }
      updateFilenamePreview();
      updatePreview();
      return true;
    } catch (err) {
      console.warn('Zwischengespeicherte Eingaben nicht wiederhergestellt:', err);
      return false;
    }
  }

  // Template choices of the single-code and batch screens.

  function presetVisual(p) {
    if (p.logo) return `<img class="preset-logo" src="${escapeHtml(p.logo)}" alt="">`;
    const gradient = `linear-gradient(135deg, ${escapeHtml(p.foreground)} 50%, ${escapeHtml(p.background)} 50%)`;
    return `<span class="preset-swatch" style="background:${gradient}"></span>`;
  }

  function renderPresetUI() {
    const visible = visiblePresets();
    if (!visible.some((p) => p.id === activePresetId)) activePresetId = (visible[0] || allPresets()[0]).id;
    const select = control('#presetSelect');
    select.innerHTML = visible.map((p) =>
      `<option value="${escapeHtml(p.id)}">${escapeHtml(p.name)} – ${escapeHtml(p.subtitle)}</option>`).join('');
    select.value = activePresetId;
    const active = preset(activePresetId);
    control('#presetSelectedSummary').innerHTML = presetVisual(active) +
      `<span><strong>${escapeHtml(active.name)}</strong><small>${escapeHtml(active.subtitle)}</small></span>` +
      `<span class="preset-colors"><i style="background:${escapeHtml(active.foreground)}"></i>` +
      `<i style="background:${escapeHtml(active.background)}"></i></span>`;
    const batch = control('#batchPreset');
    batch.innerHTML = visible.map((p) => `<option value="${escapeHtml(p.id)}">${escapeHtml(p.name)}</option>`).join('');
    batch.value = activePresetId;
    renderPresetList();
  }

  // ---- File names ---------------------------------------------------------

  // Parts of each scheme, in order; anything unknown is named like "station-city".
  const FILENAME_SCHEMES = {
    'company-branch-city': ['company', 'branch', 'city'],
    'company-station-city': ['company', 'station', 'city'],
    'company-station-branch-city': ['company', 'station', 'branch', 'city'],
    'station-city': ['station', 'city'],
    'city-station': ['city', 'station'],
  };
  const FILE_SPACE = '\\p{Zs}\\t\\n\\v\\f\\r\\u2028\\u2029\\uFEFF';
  const FILE_SPACE_EDGES = new RegExp(`^[${FILE_SPACE}]+|[${FILE_SPACE}]+$`, 'gu');
  const FILE_SPACE_RUNS = new RegExp(`[${FILE_SPACE}]+`, 'gu');
  // eslint-disable-next-line no-control-regex -- control characters are forbidden in file names
  const FILE_FORBIDDEN = /[<>:"/\\|?*\u0000-\u001F]/g;

  function isFilenameScheme(value) {
    return typeof value === 'string' && Object.prototype.hasOwnProperty.call(FILENAME_SCHEMES, value);
  }

  // Returns the text made safe as one part of a file name; may keep a leading space.
  function cleanFilePart(value) {
    const text = value === undefined || value === null ? '' : String(value);
    return text.replace(FILE_SPACE_EDGES, '')
      .replace(FILE_FORBIDDEN, ' ')
      .replace(FILE_SPACE_RUNS, ' ')
      .replace(/[. ]+$/, '');
  }

  function filenameParts(meta, scheme) {
    const keys = FILENAME_SCHEMES[isFilenameScheme(scheme) ? scheme : 'station-city'];
    return keys.map((key) => cleanFilePart(meta[key])).filter((part) => part !== '');
  }

  // Returns the file name without extension; never empty.
  function buildFilenameBase(meta, scheme, template, fallback = 'QR') {
    const values = meta || {};
    const t = template || {};
    const typed = values.company;
    // A typed company counts before cleaning, so one of only spaces blocks the template's fallback.
    const company = typed !== undefined && typed !== null && String(typed) !== ''
      ? typed : (t.defaultCompany || t.filenamePrefix || 'QR');
    const parts = filenameParts(Object.assign({}, values, { company }), scheme);
    if (parts.length < 2) {
      const extra = cleanFilePart(fallback);
      if (extra && !parts.includes(extra)) parts.push(extra);
    }
    return parts.join(' ') || 'QR-Code';
  }

  function metadataValues() {
    return {
      company: control('#metaCompany').value,
      station: control('#metaStation').value,
      branch: control('#metaBranch').value,
      city: control('#metaCity').value,
    };
  }

  function filename() {
    return buildFilenameBase(metadataValues(), control('#filenameScheme').value, preset(),
      control('#qrType').value.toUpperCase());
  }

  function updateFilenamePreview() {
    control('#filenamePreview').textContent = filename() + '.png';
  }

  // ---- Template management ------------------------------------------------

  let editingPresetId = null;
  let editorLogoData = null;
  // Bumped whenever the editor is refilled or closed, so a slow logo intake
  // cannot land in an editor that has moved on to another template.
  let editorGeneration = 0;

  const SCHEME_FALLBACK_IN_EDITOR = 'company-branch-city';
  const STORE_FAILED_TEXT =
    'Die Vorlage konnte nicht gespeichert werden. Bitte Vorlagen exportieren und große Logos verkleinern.';
  const UNREADABLE_COPY_LOST_TEXT = 'Die gespeicherte, nicht lesbare Vorlagenliste konnte nicht aufbewahrt werden.';

  // Stores the custom list and tells the user what came of it: the quota alert when the
  // store failed, and once the notice that an unreadable list could not be kept.
  function storeCustomPresets() {
    const stored = saveCustomPresets();
    if (!stored) alert(STORE_FAILED_TEXT);
    else if (takeUnreadableCopyLost()) alert(UNREADABLE_COPY_LOST_TEXT);
    return stored;
  }

  // The template choices and the single-code screen after a change of templates or visibility.
  function showTemplateChange() {
    renderPresetUI();
    selectPreset(activePresetId, { rerender: false });
  }

  function presetRowMarkup(p, shown) {
    const id = p.id;
    const actions = [`<button type="button" class="mini-btn" data-preset-clone="${id}">DUPLIZIEREN</button>`];
    if (!p._builtin) {
      actions.push(
        `<button type="button" class="mini-btn" data-preset-edit="${id}">BEARBEITEN</button>`,
        `<button type="button" class="mini-btn" data-preset-export="${id}">EXPORT</button>`,
        `<button type="button" class="mini-btn danger" data-preset-delete="${id}">LÖSCHEN</button>`
      );
    }
    return `<div class="preset-visibility-row">`
      + `<div class="preset-visibility-main">${presetVisual(p)}<span><strong>${escapeHtml(p.name)}</strong>`
      + `<small>${escapeHtml(p.subtitle)}</small>`
      + `<em class="preset-type-badge">${p._builtin ? 'Fest' : 'Eigene Vorlage'}</em></span></div>`
      + `<div class="preset-visibility-controls"><div class="preset-row-actions">${actions.join('')}</div>`
      + `<label class="switch-row">${shown ? 'Sichtbar' : 'Ausgeblendet'}`
      + `<input type="checkbox" data-visibility-preset="${id}"${shown ? ' checked' : ''}><i class="switch"></i></label>`
      + `</div></div>`;
  }

  function wireRows(list, attribute, action) {
    list.querySelectorAll(`[${attribute}]`).forEach((button) => {
      button.addEventListener('click', () => action(button.getAttribute(attribute)));
    });
  }

  // The controls of a row, each naming its template by this attribute.
  const ROW_CONTROLS = ['data-visibility-preset', 'data-preset-clone', 'data-preset-edit', 'data-preset-export',
    'data-preset-delete'];

  // The focused row control as its kind, its template and its row's place, or null.
  function focusedRowControl(list) {
    const el = document.activeElement;
    const attribute = el && list.contains(el) ? ROW_CONTROLS.find((a) => el.hasAttribute(a)) : undefined;
    if (!attribute) return null;
    return { el, attribute, id: el.getAttribute(attribute), row: [...list.children].indexOf(el.closest('.preset-visibility-row')) };
  }

  // The same control of the same template in `rows`; for a deleted template the same kind of
  // control in the row now in its place (the last row at the end), else that row's switch.
  function sameRowControl(rows, focused) {
    const selector = `[${focused.attribute}="${CSS.escape(focused.id)}"]`;
    for (const row of rows) {
      const same = row.querySelector(selector);
      if (same) return same;
    }
    const row = rows[Math.min(focused.row, rows.length - 1)];
    return row && (row.querySelector(`[${focused.attribute}]`) || row.querySelector('[data-visibility-preset]'));
  }

  // The templates panel: with visibility management off the tab and card go
  // away for good; otherwise one row per template, hidden ones included.
  function renderPresetList() {
    const tab = $('#presetsTab');
    const panel = $('#presetsPanel');
    if (!cfg.features || !cfg.features.visibilityManagement) {
      if (tab) tab.remove();
      if (panel) panel.remove();
      return;
    }
    if (tab) tab.hidden = false;
    if (panel) panel.hidden = false;
    const list = $('#presetVisibilityList');
    if (!list) return;
    const shown = new Set(storedVisiblePresetIds());
    const fresh = document.createElement('div');
    fresh.innerHTML = allPresets().map((p) => presetRowMarkup(p, shown.has(p.id))).join('');
    fresh.querySelectorAll('[data-visibility-preset]').forEach((box) => {
      box.addEventListener('change', () => {
        if (!setPresetVisibility(box.getAttribute('data-visibility-preset'), box.checked)) {
          box.checked = true;
          alert('Mindestens eine Vorlage muss sichtbar bleiben.');
          return;
        }
        showTemplateChange();
      });
    });
    wireRows(fresh, 'data-preset-clone', (id) => openPresetEditorFromPreset(id, false));
    wireRows(fresh, 'data-preset-edit', (id) => openPresetEditorFromPreset(id, true));
    wireRows(fresh, 'data-preset-export', exportPreset);
    wireRows(fresh, 'data-preset-delete', deletePreset);
    // A switch or button that redraws the list would take the keyboard focus with it to the top
    // of the page. The new rows come in before the old ones go, so the focus passes straight from
    // the old control to the new one and keeps its ring as the engines show it after a key.
    const focused = focusedRowControl(list);
    const old = [...list.childNodes];
    const rows = [...fresh.children];
    list.append(...rows);
    const target = focused && sameRowControl(rows, focused);
    if (target) target.focus({ focusVisible: focused.el.matches(':focus-visible') });
    old.forEach((node) => node.remove());
  }

  function deletePreset(id) {
    const index = customPresets.findIndex((p) => p.id === id);
    if (index < 0) return;
    const doomed = customPresets[index];
    if (!confirm(`Eigene Vorlage „${doomed.name}“ wirklich löschen?`)) return;
    const shownBefore = storedVisiblePresetIds();
    customPresets.splice(index, 1);
    if (!storeCustomPresets()) {
      customPresets.splice(index, 0, doomed);
      return;
    }
    let shown = shownBefore.filter((v) => v !== id);
    if (!shown.length) shown = builtinPresets.map((p) => p.id);
    saveVisibleIds(new Set(shown));
    if (activePresetId === id) activePresetId = (visiblePresets()[0] || builtinPresets[0]).id;
    showTemplateChange();
  }

  function setEditorLogoPreview() {
    const box = control('#presetLogoPreview');
    if (editorLogoData) box.innerHTML = `<img src="${escapeHtml(editorLogoData)}" alt="Logo-Vorschau">`;
    else box.textContent = 'Kein Logo ausgewählt';
  }

  // A colour input cannot hold anything but a full colour; it shows black then.
  function setEditorColor(pickerSelector, hexSelector, text) {
    control(hexSelector).value = text;
    control(pickerSelector).value = HEX_COLOR.test(text) ? text : '#000000';
  }

  function fillPresetEditor(record, { edit = false } = {}) {
    editorGeneration += 1;
    editingPresetId = edit ? record.id : null;
    editorLogoData = record.logo || null;
    control('#presetEditorTitle').textContent = edit ? `Vorlage bearbeiten: ${record.name}` : 'Neue Vorlage';
    let name = record.name;
    if (!edit) name = record.name ? `${record.name} Kopie` : 'Neue Vorlage';
    control('#presetName').value = name;
    control('#presetSubtitle').value = record.subtitle || 'Eigene Vorlage';
    control('#presetDefaultCompany').value = record.defaultCompany || '';
    control('#presetFilenamePrefix').value = record.filenamePrefix || 'QR';
    setEditorColor('#presetFgColor', '#presetFgHex', record.foreground);
    setEditorColor('#presetBgColor', '#presetBgHex', record.background);
    control('#presetDotStyle').value = record.dotStyle;
    control('#presetCornerStyle').value = record.cornerStyle;
    const size = clampLogoSize(record.logoSize);
    control('#presetLogoSize').value = String(size);
    control('#presetLogoSizeLabel').textContent = logoSizeText(size);
    // An unoffered scheme leaves the select without a choice on purpose.
    control('#presetFilenameScheme').value = record.filenameScheme || SCHEME_FALLBACK_IN_EDITOR;
    control('#presetLogoFile').value = '';
    setEditorLogoPreview();
    const editor = control('#presetEditor');
    editor.classList.remove('hidden');
    editor.scrollIntoView({ behavior: 'smooth', block: 'start' });
  }

  function blankPreset() {
    return { id: '', name: '', ...TEMPLATE_DEFAULTS };
  }

  function openPresetEditorFromPreset(id, edit = false) {
    const p = preset(id);
    fillPresetEditor({ ...p }, { edit: Boolean(edit) && !p._builtin });
  }

  function switchToPresetsTab() {
    const button = $('.tab[data-tab="presets"]');
    if (button) switchTab(button);
  }

  function openPresetEditorFromCurrent() {
    const p = preset(activePresetId);
    const design = designFor(activePresetId);
    switchToPresetsTab();
    fillPresetEditor({
      ...p,
      foreground: design.foreground,
      background: design.background,
      dotStyle: design.dotStyle,
      cornerStyle: design.cornerStyle,
      cornerDotStyle: design.cornerDotStyle,
      logo: design.logo,
      logoSize: design.logoSize,
      name: p.name,
      subtitle: p.subtitle,
      defaultCompany: control('#metaCompany').value || p.defaultCompany,
      filenameScheme: control('#filenameScheme').value,
      filenamePrefix: p.filenamePrefix,
    });
  }

  function closePresetEditor() {
    editorGeneration += 1;
    editingPresetId = null;
    editorLogoData = null;
    control('#presetEditor').classList.add('hidden');
  }

  function editorValues() {
    return normalizePreset({
      id: editingPresetId || '',
      name: control('#presetName').value,
      subtitle: control('#presetSubtitle').value,
      foreground: control('#presetFgHex').value,
      background: control('#presetBgHex').value,
      dotStyle: control('#presetDotStyle').value,
      cornerStyle: control('#presetCornerStyle').value,
      logo: editorLogoData,
      logoSize: control('#presetLogoSize').value,
      filenamePrefix: control('#presetFilenamePrefix').value,
      defaultCompany: control('#presetDefaultCompany').value,
      filenameScheme: control('#presetFilenameScheme').value,
    }, { preserveId: Boolean(editingPresetId) });
  }

  function savePresetFromEditor() {
    try {
      const record = editorValues();
      // An edit keeps its place in the list; a new template goes to the end.
      const index = editingPresetId ? customPresets.findIndex((p) => p.id === editingPresetId) : customPresets.length;
      if (index < 0) throw new Error('Vorlage wurde nicht gefunden.');
      const before = customPresets;
      customPresets = customPresets.slice();
      customPresets[index] = record;
      if (!storeCustomPresets()) {
        customPresets = before;
        return;
      }
      saveVisibleIds(new Set([...storedVisiblePresetIds(), record.id]));
      activePresetId = record.id;
      closePresetEditor();
      renderPresetUI();
      selectPreset(record.id, { rerender: false });
      alert(`Vorlage „${record.name}“ wurde lokal gespeichert.`);
    } catch (err) {
      alert(errorText(err));
    }
  }

  async function takeEditorLogo(input) {
    const generation = editorGeneration;
    try {
      const logo = await readLogoFile(input.files[0]);
      if (generation !== editorGeneration) return;
      editorLogoData = logo;
      setEditorLogoPreview();
    } catch (err) {
      alert(errorText(err));
      input.value = '';
    }
  }

  function bindEditorColor(pickerSelector, hexSelector) {
    const picker = $(pickerSelector);
    const hex = $(hexSelector);
    if (picker && hex) linkColorInputs(picker, hex, () => {});
  }

  // Wired once at start; the panel may be gone, so every control is optional.
  const OPTIONAL = { optional: true };

  function wirePresetManagement() {
    on('#showAllPresets', 'click', () => {
      saveVisibleIds(new Set(allPresets().map((p) => p.id)));
      showTemplateChange();
    }, OPTIONAL);
    on('#newPresetBtn', 'click', () => {
      switchToPresetsTab();
      fillPresetEditor(blankPreset());
    }, OPTIONAL);
    on('#saveCurrentAsPresetBtn', 'click', openPresetEditorFromCurrent, OPTIONAL);
    on('#exportCustomPresetsBtn', 'click', exportAllCustomPresets, OPTIONAL);
    on('#presetImportFile', 'change', (event) => { importPresetsFile(event.target.files[0]); }, OPTIONAL);
    const importChooser = $('#presetImportFile');
    if (importChooser) openChooserByKeys(importChooser.closest('label'), importChooser);
    on('#savePresetBtn', 'click', savePresetFromEditor, OPTIONAL);
    on('#cancelPresetEditBtn', 'click', closePresetEditor, OPTIONAL);
    on('#cancelPresetEditBtn2', 'click', closePresetEditor, OPTIONAL);
    on('#removePresetLogoBtn', 'click', () => {
      editorLogoData = null;
      control('#presetLogoFile').value = '';
      setEditorLogoPreview();
    }, OPTIONAL);
    on('#presetLogoSize', 'input', (event) => {
      control('#presetLogoSizeLabel').textContent = logoSizeText(event.target.value);
    }, OPTIONAL);
    on('#presetLogoFile', 'change', (event) => { takeEditorLogo(event.target); }, OPTIONAL);
    bindEditorColor('#presetFgColor', '#presetFgHex');
    bindEditorColor('#presetBgColor', '#presetBgHex');
  }

  // ---- Template exchange --------------------------------------------------

  const EXCHANGE_MAX_BYTES = 3000000;
  // Where the bridge object itself is missing, an exported file's object URL lives this long.
  const EXPORT_URL_LIFETIME_MS = 1200;

  function exchangeDocument(records) {
    return {
      schema: 'velkora-qr-presets',
      schemaVersion: 1,
      exportedAt: new Date().toISOString(),
      presets: records.map(withoutBuiltin),
    };
  }

  async function downloadJson(value, filename) {
    const data = new Blob([JSON.stringify(value, null, 2)], { type: 'application/json;charset=utf-8' });
    return saveFile(data, filename, 'json', EXPORT_URL_LIFETIME_MS);
  }

  // Built-in templates are never exported; an unknown id resolves to one of them.
  function exportPreset(id) {
    const p = preset(id);
    if (p._builtin) return;
    downloadJson(exchangeDocument([p]), `${cleanFilePart(p.name) || 'QR-Vorlage'}.json`);
  }

  function exportAllCustomPresets() {
    if (!customPresets.length) {
      alert('Es gibt noch keine eigenen Vorlagen.');
      return;
    }
    downloadJson(exchangeDocument(customPresets), 'Velkora-QR-Eigene-Vorlagen.json');
  }

  // A full export, a bare array, a wrapper holding `preset`, or one record.
  function importItems(data) {
    if (Array.isArray(data)) return data;
    if (Array.isArray(data.presets)) return data.presets;
    return [data.preset || data];
  }

  function importCountText(added, updated) {
    return `${added} Vorlage(n) importiert${updated ? `, ${updated} aktualisiert` : ''}.`;
  }

  // Merges imported items into a copy of `customs`, in file order: each item is normalised
  // (raising its text, so one bad item fails the whole import), a built-in id is replaced by
  // a new one, and an item whose id is already taken replaces that template only when
  // `overwrite(record)` says yes. Returns the new list, the ids added or replaced, and the counts.
  function mergeImport(customs, items, overwrite) {
    const list = customs.slice();
    const placeOf = new Map(list.map((p, i) => [p.id, i]));
    const builtinIds = new Set(builtinPresets.map((p) => p.id));
    const touched = [];
    let added = 0;
    let updated = 0;
    for (const item of items) {
      const record = normalizePreset(item);
      if (builtinIds.has(record.id)) record.id = makePresetId(record.name);
      if (placeOf.has(record.id)) {
        if (!overwrite(record)) continue;
        list[placeOf.get(record.id)] = record;
        updated += 1;
      } else {
        placeOf.set(record.id, list.length);
        list.push(record);
        added += 1;
      }
      touched.push(record.id);
    }
    return { list, touched, added, updated };
  }

  // All or nothing: the merged list replaces the working list only once every item has been normalised.
  async function importPresetsFile(file) {
    if (!file) return;
    if (file.size > EXCHANGE_MAX_BYTES) {
      alert('Die JSON-Datei ist zu groß.');
      return;
    }
    try {
      // Read like a table, so a file saved as "ANSI" keeps its umlauts.
      const items = importItems(JSON.parse(await QRSpreadsheet.readText(file)));
      const merged = mergeImport(customPresets, items,
        (record) => confirm(`Vorlage „${record.name}“ existiert bereits. Überschreiben?`));
      const before = customPresets;
      customPresets = merged.list;
      if (!storeCustomPresets()) {
        customPresets = before;
        return;
      }
      saveVisibleIds(new Set([...storedVisiblePresetIds(), ...merged.touched]));
      renderPresetUI();
      alert(importCountText(merged.added, merged.updated));
    } catch (err) {
      alert(`Import fehlgeschlagen: ${errorText(err)}`);
    } finally {
      const chooser = $('#presetImportFile');
      if (chooser) chooser.value = '';
    }
  }

  // ---- Batch creation -----------------------------------------------------

  // Earlier synonyms win over later ones, whatever the column order.
  const BATCH_SYNONYMS = {
    url: ['ziel-link', 'ziellink', 'ziel', 'url', 'link', 'qr-link', 'qrlink', 'webadresse', 'website',
      'bewerbungslink', 'bewerbungsurl', 'applyurl'],
    company: ['firma', 'firmenname', 'unternehmen', 'company', 'projekt'],
    station: ['kennung', 'nummer', 'nr', 'id', 'code', 'standort-nr', 'standortnr', 'filial-nr', 'filialnr'],
    branch: ['standort', 'bereich', 'filiale', 'abteilung', 'branch', 'location', 'team', 'Standort/Bereich'],
    ort: ['ort', 'stadt', 'city'],
  };
  const BATCH_PLACEHOLDERS = {
    firma: 'company', projekt: 'company', kennung: 'station', nummer: 'station',
    standort: 'branch', bereich: 'branch', filiale: 'branch', ort: 'ort',
  };
  const BATCH_PLACEHOLDER_PATTERN = /\{(firma|projekt|kennung|nummer|standort|bereich|filiale|ort)\}/gi;
  const BATCH_FORMAT_LABELS = { both: 'PNG + SVG', png: 'PNG', svg: 'SVG' };
  const BATCH_PREVIEW_LIMIT = 12;
  const BATCH_IMAGE_SIZE = 900;
  const BATCH_NO_LINK_TEXT =
    'Kein Ziel-Link erkannt. Bitte eine Spalte „Ziel-Link“, „URL“, „Link“ oder „Ziel“ verwenden.';
  // Only a table not read as UTF-8 names its encoding, so the user can check the reader's choice.
  const BATCH_ENCODING_NOTES = {
    'utf-16le': ' Zeichenkodierung: UTF-16 LE.',
    'utf-16be': ' Zeichenkodierung: UTF-16 BE.',
    'windows-1252': ' Zeichenkodierung: Windows-1252.',
  };

  let batchRows = [];
  let batchZipBlob = null;
  // While a run is under way its bar stays: the run goes on with the rows it started with.
  let batchRunning = false;
  // Set in session storage while a run is under way, so a page loaded again after its
  // content process ended can tell that the run was not finished.
  const batchRunKey = storageNamespace + '.batchRunning';

  function markBatchRun(running) {
    try {
      if (running) sessionStorage.setItem(batchRunKey, '1');
      else sessionStorage.removeItem(batchRunKey);
    } catch (err) {
      console.warn('Serienerstellung nicht vermerkt:', err);
    }
  }

  function batchRunMarked() {
    try {
      return sessionStorage.getItem(batchRunKey) !== null;
    } catch {
      return false;
    }
  }

  function normalizeKey(text) {
    return String(text == null ? '' : text).trim().toLowerCase().normalize('NFD')
      .replace(/[\u0300-\u036f]/g, '')
      .replace(/[^a-z0-9]/g, '');
  }

  const BATCH_SYNONYM_KEYS = Object.fromEntries(Object.entries(BATCH_SYNONYMS)
    .map(([field, list]) => [field, list.map(normalizeKey)]));

  // Normalised header to value; a later column that normalises alike replaces an earlier one.
  function normalizedRow(row) {
    const byKey = new Map();
    for (const header of Object.keys(row)) byKey.set(normalizeKey(header), row[header]);
    return byKey;
  }

  function firstFilled(byKey, keys) {
    for (const key of keys) {
      const value = byKey.get(key);
      if (value !== undefined && value !== null && String(value).trim() !== '') return String(value).trim();
    }
    return '';
  }

  function analyzeRows(rows) {
    const result = [];
    for (const row of rows) {
      const filled = Object.keys(row).some((key) => String(row[key] == null ? '' : row[key]).trim() !== '');
      if (!filled) continue;
      const byKey = normalizedRow(row);
      const batchRow = {};
      for (const field of Object.keys(BATCH_SYNONYM_KEYS)) batchRow[field] = firstFilled(byKey, BATCH_SYNONYM_KEYS[field]);
      batchRow.valid = batchRow.url !== '';
      result.push(batchRow);
    }
    return result;
  }

  function setBatchMessage(text) {
    control('#batchMessage').textContent = text;
  }

  function showBatchBlocks(shown) {
    for (const selector of ['#batchSummary', '#batchTableWrap', '#batchActions']) {
      control(selector).classList.toggle('hidden', !shown);
    }
  }

  // A table just read has no run yet: the bar of an earlier run goes until the next run starts.
  function hideFinishedBatchProgress() {
    if (batchRunning) return;
    const progressBox = control('#batchProgress');
    progressBox.classList.add('hidden');
    progressBox.firstElementChild.style.width = '0%';
  }

  async function readBatchFile(file) {
    try {
      const table = await QRSpreadsheet.readTable(file);
      batchRows = analyzeRows(table.rows);
      if (!batchRows.length) throw new Error('Die Datei enthält keine Datensätze.');
      renderBatch();
      const valid = batchRows.filter((row) => row.valid).length;
      setBatchMessage((valid
        ? file.name + ' lokal eingelesen · ' + valid + ' Ziel-Link(s) bereit.'
        : BATCH_NO_LINK_TEXT) + (BATCH_ENCODING_NOTES[table.encoding] || ''));
    } catch (err) {
      batchRows = [];
      batchZipBlob = null;
      control('#downloadBatchZip').disabled = true;
      showBatchBlocks(false);
      setBatchMessage('Fehler: ' + errorText(err));
    } finally {
      hideFinishedBatchProgress();
    }
  }

  function renderBatch() {
    const total = batchRows.length;
    const valid = batchRows.filter((row) => row.valid).length;
    control('#batchSummary').innerHTML = [total + ' Datensätze', valid + ' vollständig', (total - valid) + ' mit Fehler']
      .map((text) => '<span class="summary-chip">' + escapeHtml(text) + '</span>').join('');
    const cell = (text) => '<td>' + escapeHtml(text || '–') + '</td>';
    const lines = batchRows.slice(0, BATCH_PREVIEW_LIMIT).map((row) => '<tr>'
      + cell(row.company) + cell(row.station) + cell(row.branch) + cell(row.ort)
      + '<td title="' + escapeHtml(row.url) + '">' + escapeHtml(row.url || '–') + '</td>'
      + cell(row.valid ? '✓' : '⚠ Ziel-Link fehlt') + '</tr>');
    const head = ['Firma/Projekt', 'Kennung', 'Standort/Bereich', 'Ort', 'Ziel-Link', 'Status']
      .map((text) => '<th>' + escapeHtml(text) + '</th>').join('');
    const more = total > BATCH_PREVIEW_LIMIT
      ? '<p class="muted table-more">' + escapeHtml('… plus ' + (total - BATCH_PREVIEW_LIMIT) + ' weitere') + '</p>'
      : '';
    control('#batchTableWrap').innerHTML = '<table><thead><tr>' + head + '</tr></thead><tbody>' + lines.join('')
      + '</tbody></table>' + more;
    batchZipBlob = null;
    control('#downloadBatchZip').disabled = true;
    showBatchBlocks(true);
  }

  function slugValue(text) {
    return String(text == null ? '' : text).trim()
      .replace(/\s+/g, '_')
      .replace(/[^\p{L}\p{N}._-]+/gu, '_')
      .replace(/^_+|_+$/g, '');
  }

  function contentTemplate(content, row) {
    return String(content == null ? '' : content).replace(BATCH_PLACEHOLDER_PATTERN,
      (match, name) => slugValue(row[BATCH_PLACEHOLDERS[name.toLowerCase()]]));
  }

  // Read for every row, so edits made while a run is under way reach the rows still to come.
  function batchTrackingValues(row) {
    return {
      trackingMode: control('#batchTrackingMode').value,
      tracking_source: control('#batchTrackingSource').value,
      tracking_medium: control('#batchTrackingMedium').value,
      tracking_campaign: control('#batchTrackingCampaign').value,
      tracking_content: contentTemplate(control('#batchTrackingContent').value, row),
      tracking_term: '',
    };
  }

  // One unique image name per valid row, in table order: a repeated base name gets " (n)".
  function batchImageNames(rows, scheme, template) {
    const counts = new Map();
    const used = new Set();
    return rows.map((row, i) => {
      const base = buildFilenameBase({ company: row.company, station: row.station, branch: row.branch, city: row.ort },
        scheme, template, String(i + 1));
      let count = (counts.get(base) || 0) + 1;
      let name = count === 1 ? base : base + ' (' + count + ')';
      while (used.has(name)) {
        count += 1;
        name = base + ' (' + count + ')';
      }
      counts.set(base, count);
      used.add(name);
      return name;
    });
  }

  // Without ZIP64 an archive holds at most 65,535 entries and its offsets stay below 4 GiB;
  // the ZIP library would write a broken archive past either limit.
  const ZIP_MAX_ENTRIES = 0xffff;
  const ZIP_MAX_BYTES = 0xffffffff;
  // The end-of-central-directory record that closes every archive.
  const ZIP_END_RECORD_BYTES = 22;
  // Each entry's headers, generously counted: the local header (30 bytes), the central-directory
  // record (46) and the heads of two Unicode path fields (9 each), rounded up; the entry's UTF-8
  // name stands in the local header, the central record and a Unicode path field.
  const ZIP_ENTRY_HEADER_BYTES = 128;
  const ZIP_NAME_COPIES = 3;

  function checkArchiveLimits(entries, bytes) {
    if (entries > ZIP_MAX_ENTRIES) throw new Error('Das ZIP-Archiv hätte mehr als 65.535 Einträge. Bitte die Tabelle aufteilen.');
    if (bytes > ZIP_MAX_BYTES) throw new Error('Das ZIP-Archiv würde größer als 4 GB. Bitte die Tabelle aufteilen.');
  }

  // The archive of one run: its folder entries and, per image name in order, the entry paths of
  // the PNG and the SVG (null for a format not made). Fails when the entries pass the ZIP limit.
  function planArchive(names, format) {
    const both = format === 'both';
    const withPng = both || format === 'png';
    const withSvg = both || format === 'svg';
    const folders = both ? ['PNG/', 'SVG/'] : [];
    const images = names.map((name) => ({
      png: withPng ? (both ? 'PNG/' : '') + name + '.png' : null,
      svg: withSvg ? (both ? 'SVG/' : '') + name + '.svg' : null,
    }));
    checkArchiveLimits(folders.length + names.length * ((withPng ? 1 : 0) + (withSvg ? 1 : 0)), 0);
    return { folders, images };
  }

  // The archive's size once an entry of `dataBytes` under `path` joins an archive of `bytes`
  // (start from ZIP_END_RECORD_BYTES); fails past 4 GiB.
  function archiveBytesWith(bytes, path, dataBytes) {
    const total = bytes + dataBytes + ZIP_ENTRY_HEADER_BYTES + ZIP_NAME_COPIES * new TextEncoder().encode(path).length;
    checkArchiveLimits(0, total);
    return total;
  }

  function storedDesign(template) {
    const { foreground, background, dotStyle, cornerStyle, cornerDotStyle, logo, logoSize } = template;
    return { foreground, background, dotStyle, cornerStyle, cornerDotStyle, logo, logoSize };
  }

  // The bar and the message follow the made rows at most once a frame; flush shows the last
  // count at once (before the run's closing message).
  function batchProgress(bar, total) {
    let made = 0;
    let frame = 0;
    const show = () => {
      frame = 0;
      bar.style.width = Math.round((made * 100) / total) + '%';
      setBatchMessage(made + ' von ' + total + ' erstellt …');
    };
    bar.style.width = '0%';
    return {
      made(count) {
        made = count;
        if (!frame) frame = requestAnimationFrame(show);
      },
      flush() {
        if (!frame) return;
        cancelAnimationFrame(frame);
        show();
      },
    };
  }

  // The archive as one block of data. The entries are streamed out and joined by Blobs: the
  // stored images are not copied into one buffer and then again into the Blob, which at a
  // thousand rows costs gigabytes of page memory, and every few MiB of chunks become a Blob
  // of their own, so the web view never holds a second copy of the whole archive while it
  // joins them. Same bytes as generateAsync.
  const ARCHIVE_PART_BYTES = 8 * 1024 * 1024;
  function generateArchive(zip) {
    return new Promise((resolve, reject) => {
      const parts = [];
      let chunks = [];
      let bytes = 0;
      zip.generateInternalStream({ type: 'uint8array' })
        .on('data', (chunk) => {
          chunks.push(chunk);
          bytes += chunk.length;
          if (bytes < ARCHIVE_PART_BYTES) return;
          parts.push(new Blob(chunks));
          chunks = [];
          bytes = 0;
        })
        .on('error', reject)
        .on('end', () => {
          parts.push(new Blob(chunks));
          resolve(new Blob(parts, { type: 'application/zip' }));
        })
        .resume();
    });
  }

  async function runBatch() {
    const rows = batchRows.filter((row) => row.valid);
    if (!rows.length) {
      setBatchMessage('Keine gültigen Ziel-Links vorhanden.');
      return;
    }
    if (typeof JSZip !== 'function') {
      setBatchMessage('Fehler: ZIP-Komponente konnte nicht geladen werden.');
      return;
    }
    const templateId = control('#batchPreset').value;
    const template = preset(templateId);
    const scheme = control('#batchFilenameScheme').value || template.filenameScheme;
    const format = control('#batchExportFormat').value;
    const design = templateId === activePresetId ? designFor(templateId) : storedDesign(template);

    const zip = new JSZip();
    const progressBox = control('#batchProgress');
    const runButton = control('#runBatch');
    progressBox.classList.remove('hidden');
    const progress = batchProgress(progressBox.firstElementChild, rows.length);
    setBatchMessage('Erzeuge QR-Codes lokal …');
    runButton.disabled = true;
    batchRunning = true;
    markBatchRun(true);
    const stage = document.createElement('div');
    stage.style.display = 'none';
    document.body.appendChild(stage);
    try {
      const batchEngine = new QREngine(stage, { size: BATCH_IMAGE_SIZE });
      const plan = planArchive(batchImageNames(rows, scheme, template), format);
      let archiveBytes = ZIP_END_RECORD_BYTES;
      const addImage = (path, data) => {
        archiveBytes = archiveBytesWith(archiveBytes, path, data.size);
        zip.file(path, data);
      };
      // Two rows in flight: the next row is rendered and painted while the PNG encoder
      // still works on this one. Each blob call takes its rendering at the call, and the
      // entries are added in row order, so the archive is the same as one row at a time.
      const startRow = (i) => {
        try {
          const data = QREngine.encodePayload('url', Object.assign({ url: rows[i].url }, batchTrackingValues(rows[i])));
          batchEngine.render(Object.assign({ data }, design));
          const { png, svg } = plan.images[i];
          const row = { i, png: png ? batchEngine.blob('png') : null, svg: svg ? batchEngine.blob('svg') : null };
          for (const pending of [row.png, row.svg]) if (pending) pending.catch(() => {});
          return row;
        } catch (error) {
          return { i, error };
        }
      };
      const finishRow = async (row) => {
        if (row.error) throw row.error;
        const { png, svg } = plan.images[row.i];
        if (png) addImage(png, await row.png);
        if (svg) addImage(svg, await row.svg);
        progress.made(row.i + 1);
      };
      let previous = null;
      for (let i = 0; i < rows.length; i++) {
        const current = startRow(i);
        if (previous) await finishRow(previous);
        previous = current;
      }
      if (previous) await finishRow(previous);
      progress.flush();
      batchZipBlob = await generateArchive(zip);
      setBatchMessage('✓ ' + rows.length + ' QR-Codes als ' + BATCH_FORMAT_LABELS[format] + ' erstellt. ZIP ist bereit.');
      control('#downloadBatchZip').disabled = false;
    } catch (err) {
      progress.flush();
      setBatchMessage('Fehler: ' + errorText(err));
    } finally {
      stage.remove();
      runButton.disabled = false;
      batchRunning = false;
      markBatchRun(false);
    }
  }

  async function downloadBatchZip() {
    if (!batchZipBlob) return;
    const blob = batchZipBlob;
    const name = 'QR-Codes_' + preset(control('#batchPreset').value).filenamePrefix + '.zip';
    // A failed or cancelled save is not shown; the archive stays for another try.
    try {
      await saveFile(blob, name, 'zip');
    } catch (err) {
      console.warn('ZIP konnte nicht gespeichert werden:', err);
    }
  }

  function wireBatchControls() {
    const input = control('#batchFile');
    const zone = control('#dropzone');
    openChooserByKeys(zone, input);
    // The chooser is emptied once its file is read, so choosing the same file again reads it again.
    input.addEventListener('change', () => {
      if (!input.files || !input.files.length) return;
      readBatchFile(input.files[0]).finally(() => { input.value = ''; });
    });
    for (const type of ['dragenter', 'dragover']) {
      zone.addEventListener(type, (e) => {
        e.preventDefault();
        zone.classList.add('drag');
      });
    }
    for (const type of ['dragleave', 'drop']) {
      zone.addEventListener(type, (e) => {
        e.preventDefault();
        zone.classList.remove('drag');
      });
    }
    zone.addEventListener('drop', (e) => {
      const files = e.dataTransfer && e.dataTransfer.files;
      if (files && files.length) readBatchFile(files[0]);
    });
    on('#runBatch', 'click', runBatch);
    on('#downloadBatchZip', 'click', downloadBatchZip);
  }

})();
