// Page side of the desktop host: save dialog and file writing, and the two
// state commands. Without the host, saving falls back to a browser download
// and the state calls do nothing. The host object is looked up at every call
// because it may arrive after this script has run.
(function () {
  'use strict';

  const BROWSER_URL_LIFETIME_MS = 1500;

  function host() {
    return window.__HOST__;
  }

  function canInvoke(h) {
    return !!(h && h.core && typeof h.core.invoke === 'function');
  }

  function browserSave(data, filename) {
    const a = document.createElement('a');
    const url = URL.createObjectURL(data);
    a.href = url;
    a.download = filename;
    a.click();
    setTimeout(() => { URL.revokeObjectURL(url); }, BROWSER_URL_LIFETIME_MS);
  }

  // Returns the lower-case extension from the argument, else from the name's last dot.
  function saveExtension(filename, extension) {
    let ext = extension == null ? '' : String(extension);
    if (!ext) {
      const name = String(filename);
      const dot = name.lastIndexOf('.');
      ext = dot >= 0 ? name.slice(dot + 1) : '';
    }
    if (ext.charAt(0) === '.') ext = ext.slice(1);
    return ext.toLowerCase();
  }

  function saveDialogOptions(filename, ext) {
    const options = { title: 'Datei speichern', defaultPath: filename };
    if (ext) options.filters = [{ name: ext.toUpperCase(), extensions: [ext] }];
    return options;
  }

  // Reads the blob slice by slice into one array: reading it whole makes the web view hold
  // a second, transient copy of a file that may be hundreds of megabytes.
  const READ_SLICE_BYTES = 4 * 1024 * 1024;
  async function readBytes(data) {
    const bytes = new Uint8Array(data.size);
    for (let offset = 0; offset < data.size; offset += READ_SLICE_BYTES) {
      const slice = data.slice(offset, Math.min(offset + READ_SLICE_BYTES, data.size));
      bytes.set(new Uint8Array(await slice.arrayBuffer()), offset);
    }
    return bytes;
  }

  async function saveBlob(data, filename, extension) {
    const h = host();
    if (!h || !h.dialog || typeof h.dialog.save !== 'function' ||
        !h.fs || typeof h.fs.writeFile !== 'function') {
      browserSave(data, filename);
      return true;
    }
    const ext = saveExtension(filename, extension);
    const path = await h.dialog.save(saveDialogOptions(filename, ext));
    if (!path) return false;
    // The host's writeFile moves large arrays in bounded pieces itself.
    await h.fs.writeFile(path, await readBytes(data));
    return true;
  }

  async function loadState() {
    const h = host();
    if (!canInvoke(h)) return null;
    return h.core.invoke('load_qr_state');
  }

  async function saveState(state) {
    const h = host();
    if (!canInvoke(h)) return false;
    await h.core.invoke('save_qr_state', { contents: JSON.stringify(state) });
    return true;
  }

  window.TarnideBridge = { saveBlob: saveBlob, loadState: loadState, saveState: saveState };
})();
