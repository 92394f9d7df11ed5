'use strict';
// End to end: the call channel of the real window when the window closes, when the page
// reloads and when a message carries text that is not well-formed.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const d = require('./support/desktop');

// Answers to the callback ids 1e9 and 1e9 + 1 land in window.__answers instead of a pending call;
// posted texts are kept in window.__posted.
const ANSWER_PROBE = `
window.__answers = {};
window.__posted = [];
(function () {
  var handler = window.webkit.messageHandlers.velkoraIpc;
  var post = handler.postMessage.bind(handler);
  handler.postMessage = function (text) { window.__posted.push(text); return post(text); };
  var get = Map.prototype.get;
  Map.prototype.get = function (key) {
    if (key === 1000000000 || key === 1000000001) return function (value) { window.__answers[key] = value; };
    return get.call(this, key);
  };
})();
`;

// In the page that a reload brings: 20 calls at document start, their outcomes in __fresh.
const RELOAD_PROBE = `
if (sessionStorage.getItem('reloaded')) {
  window.__fresh = Promise.all(Array.from({ length: 20 }, function () {
    return __HOST__.core.invoke('load_qr_state').then(function (t) { return typeof t; }, function (e) { return String(e); });
  }));
}
`;

const skip = d.skipUnlessBuilt;
const MiB = 1024 * 1024;

describe('call channel of the window', { skip, timeout: 480000 }, () => {
  let x;
  before(async () => {
    d.requireBuilt();
    x = await d.startXvfb();
  });
  after(() => x && x.close());

  async function started(home, options = {}) {
    const app = d.launch({ display: x.display, home, ...options });
    await app.waitEvent((e) => e.event === 'load-finished', 60000);
    // The first call settles the machinery's channel, so later ones go out at once.
    await app.evaluate(`return __HOST__.core.invoke('load_qr_state');`, 60000);
    return app;
  }

  it('writes a large save sent just before the window closes', async () => {
    const home = d.makeHome();
    const app = await started(home);
    try {
      const contents = `{"customPresets":[],"visiblePresets":["clean"],"pad":"${'z'.repeat(8 * MiB)}"}`;
      await app.evaluate(`__HOST__.core.invoke('save_qr_state', { contents: '{"customPresets":[],"visiblePresets":["clean"],"pad":"' + 'z'.repeat(${8 * MiB}) + '"}' });
        return true;`, 60000);
      assert.equal((await app.close()).code, 0);
      assert.ok(fs.readFileSync(home.stateFile, 'utf8') === contents, 'the state file holds the save sent last');
    } finally {
      app.kill();
      home.remove();
    }
  });

  it('never settles a call of the reloaded page with an answer meant for the page before', async () => {
    const home = d.makeHome();
    fs.mkdirSync(path.dirname(home.stateFile), { recursive: true });
    fs.writeFileSync(home.stateFile, '{"customPresets":[],"visiblePresets":["clean"]}');
    // The reloaded page calls at once, while the host still reads what the old page sent.
    const app = await started(home, { probe: RELOAD_PROBE });
    try {
      // A long message ahead of them holds the old page's calls back until after the reload;
      // their callback ids are the ones the new page hands out again.
      await app.evaluate(`
        window.webkit.messageHandlers.velkoraIpc.postMessage(
          '{"cmd":"load_qr_state","callback":1,"error":2,"key":"not-this-run","payload":{"data":[' + '0,'.repeat(${4 * MiB}) + '0]}}');
        for (let i = 0; i < 20; i++) __HOST__.core.invoke('load_qr_State').catch(() => {});
        sessionStorage.setItem('reloaded', '1');
        setTimeout(() => location.reload(), 0);
        return true;`, 60000);
      await app.waitEvent((e) => e.event === 'load-finished' && app.events.filter((f) => f.event === 'load-finished').length >= 2, 60000);
      assert.deepEqual(await app.evaluate(`return window.__fresh;`, 120000), Array(20).fill('string'));
    } finally {
      app.kill();
      home.remove();
    }
  });

  it('survives a message nested fifty thousand levels deep and answers the next call', async () => {
    const home = d.makeHome();
    const app = await started(home, { probe: ANSWER_PROBE });
    try {
      const key = await app.evaluate(`return JSON.parse(window.__posted[0]).key;`);
      // Without the key the refusal is only logged; with it, the sender learns why.
      await app.evaluate(`
        const deep = '['.repeat(50000) + ']'.repeat(50000);
        window.webkit.messageHandlers.velkoraIpc.postMessage('{"z":' + deep + '}');
        window.webkit.messageHandlers.velkoraIpc.postMessage(
          '{"z":' + deep + ',"cmd":"load_qr_state","callback":1000000000,"error":1000000001,"key":"${key}"}');
        return true;`);
      assert.equal(await app.evaluate(`return __HOST__.core.invoke('load_qr_state');`), null);
      assert.deepEqual(await app.evaluate(`return window.__answers;`),
        { 1000000001: 'malformed call message: nested deeper than 256 levels' });
      assert.equal(app.stderr.match(/refused a script call: malformed call message: nested deeper/g)?.length, 2);
      assert.equal((await app.close()).code, 0);
    } finally {
      app.kill();
      home.remove();
    }
  });

  it('sends half an emoji as U+FFFD, and answers a refused message whose ids it can read', async () => {
    const home = d.makeHome();
    const app = await started(home, { probe: ANSWER_PROBE });
    try {
      // A 29-character prefix plus an emoji cut after 30 UTF-16 units.
      const prefix = 'Filiale-Nord-Innenstadt-Ost-1';
      await app.evaluate(`return __HOST__.core.invoke('save_qr_state', { contents: ${JSON.stringify(prefix)} + '\\ud83d\\ude00'.slice(0, 1) });`);
      assert.equal(fs.readFileSync(home.stateFile, 'utf8'), `${prefix}\ufffd`);

      // The same text posted past the machinery reaches the host as an escaped lone surrogate.
      const key = await app.evaluate(`return JSON.parse(window.__posted[0]).key;`);
      assert.match(key, /^[0-9a-f]{32}$/);
      await app.evaluate(`window.webkit.messageHandlers.velkoraIpc.postMessage(${JSON.stringify(
        `{"cmd":"save_qr_state","callback":1000000000,"error":1000000001,"key":"${key}","payload":{"contents":"${prefix}\\ud83d"}}`)});`);
      assert.equal(await app.evaluate(`return __HOST__.core.invoke('load_qr_state');`), `${prefix}\ufffd`);
      assert.deepEqual(await app.evaluate(`return window.__answers;`), { 1000000001: 'malformed call message' });
    } finally {
      app.kill();
      home.remove();
    }
  });
});
