// Tells the host how many key presses this document has seen, so that the host hands a
// click on only after the keys typed before it. The listener is the window's first, in the
// capture phase, so no handler of the page keeps a key from being counted; keys the page
// makes up itself are not counted.
(function (handlerName) {
  'use strict';
  var channel = window.webkit.messageHandlers[handlerName];
  var seen = 0;
  window.addEventListener('keydown', function (event) {
    if (!event.isTrusted) return;
    seen++;
    channel.postMessage(seen);
  }, true);
})
