// Paints the single-code preview off the page's thread, so that typing never waits for it.
// Each message is one preview job; the answer carries the painted bitmap. A job that cannot
// be painted here is answered with `failed`, and the page paints it itself.
importScripts('../lib/qrcode-matrix.js?v=0.5.0', 'qr-engine.js?v=0.5.0');

(function () {
  'use strict';

  self.onmessage = (event) => {
    const job = event.data;
    QREngine.preview(job).then(
      (answer) => self.postMessage(answer, answer.bitmap ? [answer.bitmap] : []),
      (err) => self.postMessage({ id: job.id, failed: String(err && err.message !== undefined ? err.message : err) }));
  };
})();
