'use strict';
// The keyboard walk through the batch and templates screens, shared by the page test in Chromium
// and the window test in WebKitGTK: where Tab stops, and the focus ring a control shows.

// Page function: names the focused control by its id, a visibility switch by its template,
// anything else by its tag and text.
function focusedControl() {
  const el = document.activeElement;
  if (!el || el === document.body) return 'body';
  if (el.id) return '#' + el.id;
  if (el.dataset.visibilityPreset) return 'switch ' + el.dataset.visibilityPreset;
  return el.tagName.toLowerCase() + ' ' + el.textContent.trim();
}

// Page function: the focus ring the element for `selector` shows now. For a visibility switch
// (its check box is invisible) the ring is looked for on the drawn switch beside it.
function ringOf(selector) {
  let el = document.querySelector(selector);
  if (el.matches('[data-visibility-preset]')) el = el.nextElementSibling;
  const s = getComputedStyle(el);
  return {
    border: s.borderTopColor,
    shadow: s.boxShadow,
    outline: s.outlineStyle === 'none' ? 'none' : `${s.outlineStyle} ${s.outlineColor} ${s.outlineWidth}`,
  };
}

// The accent colour of the shipped configuration; the ring a focused field shows (accent border and
// a 3 px ring of the accent at 16 %), as both engines report it; the ring around a focused switch.
const ACCENT = 'rgb(252, 38, 103)';
const FIELD_RING = { border: ACCENT, shadow: 'color(srgb 0.988235 0.14902 0.403922 / 0.16) 0px 0px 0px 3px', outline: 'none' };
const SWITCH_RING = `solid ${ACCENT} 2px`;

// From the page's start: Tab reaches the tab row first.
const TAB_ROW = ['button Einzelcode', 'button Serienerstellung'];
// After Enter on "Serienerstellung", Tab passes the last tab button and goes through the batch
// screen down to the drop zone.
const BATCH_STOPS = [
  '#presetsTab', 'a Beispiel-CSV herunterladen', '#batchPreset', '#batchFilenameScheme', '#batchExportFormat',
  'summary Tracking für alle Links (optional)', '#dropzone',
];
// After Enter on "Vorlagen", Tab goes through the toolbar down to the first template's switch.
const TEMPLATE_STOPS = [
  '#newPresetBtn', '#saveCurrentAsPresetBtn', 'label VORLAGEN IMPORTIEREN', '#exportCustomPresetsBtn',
  '#showAllPresets', 'button DUPLIZIEREN', 'switch velkora',
];
const IMPORT_LABEL = '.file-btn';

// Page function: what the switch of template `id` says.
function switchState(id) {
  const box = document.querySelector(`[data-visibility-preset="${id}"]`);
  return { checked: box.checked, text: box.closest('.switch-row').textContent };
}

// Space on the first template's switch twice: hidden, then shown again; the focus stays on it.
const SWITCH_TOGGLES = [{ checked: false, text: 'Ausgeblendet' }, { checked: true, text: 'Sichtbar' }];
// Tab from that switch goes on to the next row.
const AFTER_SWITCH = ['button DUPLIZIEREN', 'switch clean'];

module.exports = {
  focusedControl, ringOf, switchState, FIELD_RING, SWITCH_RING, TAB_ROW, BATCH_STOPS, TEMPLATE_STOPS, IMPORT_LABEL,
  SWITCH_TOGGLES, AFTER_SWITCH,
};
