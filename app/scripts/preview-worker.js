// Paints the single-code preview off the page's thread, so that typing never waits for it.
// A message is the logo (`logo`: id and data address, sent only when it changes) or one
// preview job, whose `logoId` names the logo it paints with; the answer carries the painted
// bitmap. A job that cannot be painted here is answered with `failed`, and the page paints it
// itself.
importScripts('../lib/qrcode-matrix.js?v=0.5.0', 'qr-engine.js?v=0.5.0');

(function () {
  'use strict';

  let logo = { id: null, href: null };

  self.onmessage = (event) => {
    if (event.data.logo) {
      logo = event.data.logo;
      return;
    }
    const job = event.data;
    if (job.logoId !== null && job.logoId !== undefined) {
      if (job.logoId !== logo.id) {
        self.postMessage({ id: job.id, failed: 'Logo ' + job.logoId + ' fehlt' });
        return;
      }
      job.design.logo = logo.href;
    }
    QREngine.preview(job).then(
      (answer) => self.postMessage(answer, answer.bitmap ? [answer.bitmap] : []),
      (err) => self.postMessage({ id: job.id, failed: String(err && err.message !== undefined ? err.message : err) }));
  };
})();
