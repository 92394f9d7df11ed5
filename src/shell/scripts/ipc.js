// Call machinery of the desktop host, injected at document start in the top frame before
// the global bundles. The host fills in the two arguments: this run's call key and the
// address of the request-style channel. Every call is one JSON text carrying the command,
// its arguments, two callback ids and the key; the host settles it by calling `settle`.
(function (callKey, requestUrl) {
  'use strict';

  var callbacks = new Map();
  var nextId = 1;
  // null until the first call; then a promise that says which channel carries calls.
  var channel = null;

  function register(fn) {
    var id = nextId++;
    callbacks.set(id, fn);
    return id;
  }

  // Runs the callback `id` with the answer, which arrives as JSON text and is read as data.
  function settle(id, jsonText) {
    var fn = callbacks.get(id);
    if (fn) fn(JSON.parse(jsonText));
  }

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  function byteArray(value) {
    var view = value instanceof ArrayBuffer ? new Uint8Array(value)
      : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return Array.from(view);
  }

  // Byte arrays travel as JSON arrays of numbers, one number per byte.
  function wireValue(key, value) {
    return isBytes(value) ? byteArray(value) : value;
  }

  function encode(cmd, args, callback, error) {
    var message = { cmd: cmd, callback: callback, error: error, key: callKey };
    if (isBytes(args)) {
      message.rawPayload = byteArray(args);
    } else {
      message.payload = args === undefined ? {} : args;
    }
    return JSON.stringify(message, wireValue);
  }

  function postMessage(text) {
    window.webkit.messageHandlers.velkoraIpc.postMessage(text);
  }

  // The first call tries the request-style channel; when the page's policy (or anything
  // else) refuses it, that call is re-sent as a message and messages carry every later call.
  function send(text, callback) {
    if (channel === null) {
      channel = fetch(requestUrl, { method: 'POST', body: text, headers: { 'Content-Type': 'application/json' } })
        .then(function (response) {
          if (!response.ok) throw new Error('status ' + response.status);
          return response.text().then(function (answer) {
            settle(callback, answer);
            return 'request';
          });
        })
        .catch(function (reason) {
          console.warn('Velkora QR: request channel unavailable, using the message channel:', String(reason));
          postMessage(text);
          return 'message';
        });
      return;
    }
    channel.then(function (kind) {
      if (kind === 'message') {
        postMessage(text);
      } else {
        channel = null;
        send(text, callback);
      }
    });
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var ok, fail;
      var done = function () {
        callbacks.delete(ok);
        callbacks.delete(fail);
      };
      ok = register(function (value) { done(); resolve(value); });
      fail = register(function (value) { done(); reject(value); });
      var text;
      try {
        text = encode(String(cmd), args, ok, fail);
      } catch (e) {
        done();
        reject(e);
        return;
      }
      send(text, ok);
    });
  }

  Object.defineProperty(window, '__velkoraIpc', {
    value: Object.freeze({ invoke: invoke, settle: settle }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})
