// Page side of the desktop host: save dialog and file writing, and the two
// state commands. Without the host, saving falls back to a browser download
// and the state calls do nothing. The host object is looked up at every call
// because it may arrive after this script has run.
(function () {
  'use strict';

  // Blobs above this size go to the host in pieces of this size, so neither the
  // page nor the host ever holds a large file as one JSON message.
  var WRITE_CHUNK_BYTES = 4 * 1024 * 1024;
  var BROWSER_URL_LIFETIME_MS = 1500;

  function host() {
    return window.__HOST__;
  }

  function canInvoke(h) {
    return !!(h && h.core && typeof h.core.invoke === 'function');
  }

  function browserSave(data, filename) {
    var a = document.createElement('a');
    var url = URL.createObjectURL(data);
    a.href = url;
    a.download = filename;
    a.click();
    setTimeout(function () { URL.revokeObjectURL(url); }, BROWSER_URL_LIFETIME_MS);
  }

  // Returns the lower-case extension from the argument, else from the name's last dot.
  function saveExtension(filename, extension) {
    var ext = extension == null ? '' : String(extension);
    if (!ext) {
      var name = String(filename);
      var dot = name.lastIndexOf('.');
      ext = dot >= 0 ? name.slice(dot + 1) : '';
    }
    if (ext.charAt(0) === '.') ext = ext.slice(1);
    return ext.toLowerCase();
  }

  function saveDialogOptions(filename, ext) {
    var options = { title: 'Datei speichern', defaultPath: filename };
    if (ext) options.filters = [{ name: ext.toUpperCase(), extensions: [ext] }];
    return options;
  }

  async function readBytes(data) {
    return new Uint8Array(await data.arrayBuffer());
  }

  // Writes a large blob through an open file handle, one slice per message.
  // The handle is closed also when a write fails; then the write's error is the one reported.
  async function writeInChunks(h, path, data) {
    var invoke = h.core.invoke.bind(h.core);
    var rid = await invoke('plugin:fs|open', {
      path: path,
      options: { write: true, create: true, truncate: true }
    });
    try {
      for (var offset = 0; offset < data.size; offset += WRITE_CHUNK_BYTES) {
        var chunk = await readBytes(data.slice(offset, offset + WRITE_CHUNK_BYTES));
        await invoke('plugin:fs|write', { rid: rid, data: chunk });
      }
    } catch (err) {
      await invoke('plugin:resources|close', { rid: rid }).catch(function () {});
      throw err;
    }
    await invoke('plugin:resources|close', { rid: rid });
  }

  async function saveBlob(data, filename, extension) {
    var h = host();
    if (!h || !h.dialog || typeof h.dialog.save !== 'function' ||
        !h.fs || typeof h.fs.writeFile !== 'function') {
      browserSave(data, filename);
      return true;
    }
    var ext = saveExtension(filename, extension === undefined ? '' : extension);
    var path = await h.dialog.save(saveDialogOptions(filename, ext));
    if (!path) return false;
    if (data.size > WRITE_CHUNK_BYTES && canInvoke(h)) {
      await writeInChunks(h, path, data);
    } else {
      await h.fs.writeFile(path, await readBytes(data));
    }
    return true;
  }

  async function loadState() {
    var h = host();
    if (!canInvoke(h)) return null;
    return h.core.invoke('load_qr_state');
  }

  async function saveState(state) {
    var h = host();
    if (!canInvoke(h)) return false;
    await h.core.invoke('save_qr_state', { contents: JSON.stringify(state) });
    return true;
  }

  window.TarnideBridge = { saveBlob: saveBlob, loadState: loadState, saveState: saveState };
})();
