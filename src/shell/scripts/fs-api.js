// fileApiBundle: adds `fs` (writeFile, open) to __HOST__. Data above one chunk moves in
// chunks through an open file, so no message and no copy ever holds a large file whole.
// Each chunk becomes several transient copies of its JSON text in the web view; small
// chunks, two in flight, keep that garbage, and with it the web view's peak memory, near
// the file's size (a third in flight saves a fifth of the time but lets the garbage grow
// to several times the file; larger chunks are no faster).
(function () {
  'use strict';
  var host = window.__HOST__;
  if (!host) return;
  var invoke = host.core.invoke;
  var CHUNK_BYTES = 256 * 1024;
  var IN_FLIGHT = 2;

  function sizeOf(data) {
    if (typeof Blob !== 'undefined' && data instanceof Blob) return data.size;
    if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) return data.byteLength;
    if (Array.isArray(data)) return data.length;
    throw new TypeError('writeFile expects a Blob, bytes or an array of numbers');
  }

  // Bytes start..end of `data` as a Uint8Array (or the plain array slice).
  async function slice(data, start, end) {
    if (typeof Blob !== 'undefined' && data instanceof Blob) {
      return new Uint8Array(await data.slice(start, end).arrayBuffer());
    }
    if (data instanceof ArrayBuffer) return new Uint8Array(data, start, end - start);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset + start, end - start);
    return data.slice(start, end);
  }

  function fileHandle(rid) {
    return Object.freeze({
      rid: rid,
      write: function (bytes) { return invoke('plugin:fs|write', { rid: rid, data: bytes }); },
      close: function () { return invoke('plugin:resources|close', { rid: rid }); }
    });
  }

  function open(path, options) {
    var o = options || { write: true, create: true, truncate: true };
    return invoke('plugin:fs|open', { path: path, options: o }).then(fileHandle);
  }

  async function writeFile(path, data) {
    var size = sizeOf(data);
    if (size <= CHUNK_BYTES) {
      await invoke('plugin:fs|write_file', { path: path, data: await slice(data, 0, size) });
      return;
    }
    var file = await open(path);
    var failed = true;
    try {
      // The next pieces are encoded and sent while the host still takes the ones before, so
      // page and host work at the same time; at most IN_FLIGHT pieces are ever on their way,
      // and the host writes them in the order sent.
      var inFlight = [];
      var next = slice(data, 0, CHUNK_BYTES);
      for (var offset = 0; offset < size; offset += CHUNK_BYTES) {
        var piece = await next;
        // Reading a blob takes as long as encoding its bytes: the next piece is read while
        // this one is encoded and sent.
        var after = offset + CHUNK_BYTES;
        next = after < size ? slice(data, after, Math.min(after + CHUNK_BYTES, size)) : null;
        if (next) next.catch(function () {});
        var sent = file.write(piece);
        sent.catch(function () {});
        inFlight.push(sent);
        if (inFlight.length >= IN_FLIGHT) await inFlight.shift();
      }
      for (var i = 0; i < inFlight.length; i++) await inFlight[i];
      failed = false;
    } finally {
      // After a failure on either side the file ends unfinished, so the picked name keeps what
      // it held; that failure is the one the caller needs to see.
      if (failed) invoke('plugin:resources|close', { rid: file.rid, discard: true }).catch(function () {});
      else await file.close();
    }
  }

  host.fs = Object.freeze({ writeFile: writeFile, open: open });
})();
