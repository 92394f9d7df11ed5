// dialogApiBundle: adds `dialog` (save, open, message) to __HOST__ and shows the page's
// alerts as the host's message dialog. confirm stays the web view's modal question.
(function () {
  'use strict';
  var host = window.__HOST__;
  if (!host) return;
  var invoke = host.core.invoke;

  function save(options) {
    return invoke('plugin:dialog|save', options || {});
  }

  function open(options) {
    return invoke('plugin:dialog|open', options || {});
  }

  function message(text, options) {
    var o = typeof options === 'string' ? { title: options } : (options || {});
    return invoke('plugin:dialog|message', { message: String(text), title: o.title, kind: o.kind });
  }

  host.dialog = Object.freeze({ save: save, open: open, message: message });

  // Returns at once, as the page expects of alert; the dialog closes on its own time.
  window.alert = function (text) {
    message(text === undefined ? '' : text).catch(function (reason) {
      console.error('Velkora QR: alert could not be shown:', reason);
    });
  };
})();
