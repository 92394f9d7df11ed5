// hostApiBundle: defines the host's global object __HOST__ with `core.invoke`.
(function () {
  'use strict';
  var ipc = window.__velkoraIpc;
  if (!ipc || window.__HOST__) return;
  var host = {
    core: Object.freeze({
      invoke: function (cmd, args) { return ipc.invoke(cmd, args); }
    })
  };
  Object.defineProperty(window, '__HOST__', { value: host, writable: false, enumerable: false, configurable: false });
})();
