// Tells the host how many keys and mouse buttons (each pressed or released) this document
// has seen, as [keys, buttons], so that the host hands a click on only after the keys typed
// before it, and a key only after the click before it. The listeners are the window's first,
// in the capture phase, so no handler of the page keeps an event from being counted; events
// the page makes up itself are not counted.
(function (handlerName) {
  'use strict';
  var channel = window.webkit.messageHandlers[handlerName];
  var keys = 0;
  var buttons = 0;
  var key = function (event) {
    if (!event.isTrusted) return;
    keys++;
    channel.postMessage([keys, buttons]);
  };
  var button = function (event) {
    if (!event.isTrusted) return;
    buttons++;
    channel.postMessage([keys, buttons]);
  };
  window.addEventListener('keydown', key, true);
  window.addEventListener('keyup', key, true);
  window.addEventListener('mousedown', button, true);
  window.addEventListener('mouseup', button, true);
})
