'use strict';
// End to end under faults: the host killed in the middle of saving its state file, ended by
// a signal, a page reloaded with files open, and hostile messages posted to the real channel.
// The executable is the test build.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');
const d = require('./support/desktop');
const load = require('./support/load');

const ROUNDS = 6;
const MAX_OPEN_FILES = 64;

// The kill delays come from this seed, printed with every run and every failure;
// VELKORA_FAULTS_SEED=<seed> runs the same delays again.
const SEED = process.env.VELKORA_FAULTS_SEED ? Number(process.env.VELKORA_FAULTS_SEED) >>> 0 : crypto.randomInt(1, 2 ** 32);

// Texts the page posts to the channel are kept in window.__posted.
const POSTED_PROBE = `
window.__posted = [];
(function () {
  var handler = window.webkit.messageHandlers.velkoraIpc;
  var post = handler.postMessage.bind(handler);
  handler.postMessage = function (text) { window.__posted.push(text); return post(text); };
})();
`;

// The answers the host has sent to callback `id` so far, read from the test build's reports.
function answersTo(app, id) {
  return app.events.filter((e) => e.event === 'answer' && e.callback === id).map((e) => JSON.parse(e.json));
}

// The window still works after a fault: a correct state save reaches the file, and it closes with 0.
async function savesAndCloses(app, home) {
  await app.evaluate(`return TarnideBridge.saveState({ customPresets: [], visiblePresets: ['clean'] });`);
  assert.equal(fs.readFileSync(home.stateFile, 'utf8'), '{"customPresets":[],"visiblePresets":["clean"]}');
  assert.equal((await app.close()).code, 0);
}

const skip = d.skipUnlessBuilt;

describe('desktop host under faults', { skip, timeout: 600000 }, () => {
  let x;
  before(async () => {
    d.requireBuilt();
    x = await d.startXvfb();
  });
  after(() => x && x.close());

  // SIGKILL for the host; its web view processes follow it once their channel to it breaks.
  async function killHost(app) {
    const tree = load.processTree(app.child.pid);
    app.child.kill('SIGKILL');
    await d.withTimeout(app.exited, 10000, 'the host to die');
    for (const { pid } of tree.slice(1)) {
      for (let i = 0; i < 100 && load.memory(pid); i++) await new Promise((r) => setTimeout(r, 50));
      if (load.memory(pid)) process.kill(pid, 'SIGKILL');
    }
  }

  // Starts the test build and waits until its first call has settled the page's channel,
  // so that later calls go out at once.
  async function started(home, options = {}) {
    const app = d.launch({ display: x.display, home, ...options });
    // Started again and again beside other suites: on a busy machine a load takes its time.
    await app.waitEvent((e) => e.event === 'load-finished', 90000);
    await app.evaluate(`return __HOST__.core.invoke('load_qr_state');`);
    return app;
  }

  // Picks `file` in the host's save dialog, so the page may write it.
  async function pick(app, file) {
    const seen = app.events.length;
    const chosen = app.evaluate(`return __HOST__.dialog.save({ title: 'Datei speichern', defaultPath: ${JSON.stringify(path.basename(file))} });`);
    await load.answerSaveDialog(app, x.display, seen, file);
    assert.equal(await chosen, file);
  }

  it('leaves qr-state.json as one complete document that was sent when killed at any moment of a save', async (t) => {
    t.diagnostic(`VELKORA_FAULTS_SEED=${SEED}`);
    const randoms = new Uint32Array(ROUNDS);
    load.fillPattern(randoms, SEED);
    const home = d.makeHome();
    const delays = [];
    let roundsWithNewState = 0;
    let previous = null;
    try {
      for (let round = 0; round < ROUNDS; round++) {
        const app = d.launch({ display: x.display, home });
        try {
          await app.waitEvent((e) => e.event === 'load-finished');
          // Saves of several megabytes each, some sent before the previous one has answered,
          // as the template store does; the loop runs on until the process dies.
          await app.evaluate(`
            const stateDocument = ${load.stateDocument};
            (async () => {
              for (let i = 0; ; i++) {
                const saved = TarnideBridge.saveState(stateDocument(${round}, i));
                if (i % 3 !== 2) await saved;
              }
            })();`);
          const delay = 100 + (randoms[round] % 1400);
          delays.push(delay);
          await new Promise((r) => setTimeout(r, delay));
        } finally {
          await killHost(app);
        }

        const what = `VELKORA_FAULTS_SEED=${SEED}, round ${round}, killed after ${delays.join(', ')} ms`;
        if (!fs.existsSync(home.stateFile)) {
          assert.equal(previous, null, `${what}: the state file vanished`);
          continue;
        }
        const text = fs.readFileSync(home.stateFile, 'utf8');
        const id = /"id":"custom-crash-(\d+)-(\d+)"/.exec(text.slice(0, 200));
        assert.ok(id, `${what}: the state file holds ${text.length} characters that no save sent`);
        assert.ok(text === JSON.stringify(load.stateDocument(Number(id[1]), Number(id[2]))),
          `${what}: the state file is not the whole document ${id[1]}-${id[2]} (${text.length} characters)`);
        if (Number(id[1]) === round) roundsWithNewState++;
        else assert.equal(text, previous, `${what}: an older document came back`);
        previous = text;
      }
      assert.ok(roundsWithNewState >= ROUNDS / 2,
        `VELKORA_FAULTS_SEED=${SEED}: rounds whose saves reached the file: ${roundsWithNewState}`);
    } finally {
      home.remove();
    }
  });

  // A session manager ends the program with SIGTERM at logout, a terminal with SIGINT or SIGHUP;
  // a logout may send SIGHUP right behind SIGTERM.
  it('carries out the saves already received when ended by a signal, and ends as a closed window does', async () => {
    const bytes = Buffer.from(Array.from({ length: 200 * 1024 }, (_, i) => i % 251));
    const state = JSON.stringify(load.stateDocument(7, 3));
    for (const signals of [['SIGTERM'], ['SIGINT'], ['SIGHUP'], ['SIGTERM', 'SIGHUP']]) {
      const signal = signals.join(' and ');
      const home = d.makeHome();
      const app = await started(home);
      try {
        const picked = path.join(home.dir, 'QR-Codes_clean.zip');
        await pick(app, picked);
        // Through the page's bridge, neither awaited: a state save of megabytes and a file that
        // travels as one message. Both have been posted once a timer has run.
        await app.evaluate(`
          const stateDocument = ${load.stateDocument};
          TarnideBridge.saveState(stateDocument(7, 3));
          __HOST__.fs.writeFile(${JSON.stringify(picked)}, new Uint8Array(${bytes.length}).map((_, i) => i % 251));
          await new Promise((r) => setTimeout(r, 0));
          return true;`);
        await new Promise((r) => setTimeout(r, 50));
        for (const name of signals) app.child.kill(name);
        assert.deepEqual(await d.withTimeout(app.exited, 15000, `exit after ${signal}`), { code: 0, signal: null }, signal);
        assert.ok(fs.existsSync(home.stateFile) && fs.readFileSync(home.stateFile, 'utf8') === state,
          `${signal}: the state file holds the save`);
        assert.ok(fs.readFileSync(picked).equals(bytes), `${signal}: the picked file holds the bytes sent`);
      } finally {
        app.kill();
        home.remove();
      }
    }
  });

  // A FIFO would hold the write, and every file write behind it, until something read it, and
  // the window's close would wait for it; a device would say it took the bytes.
  it('refuses a picked path that is no regular file at once and keeps writing and closing', async () => {
    const home = d.makeHome();
    const app = await started(home);
    try {
      const fifo = path.join(home.dir, 'pipe.png');
      execFileSync('mkfifo', [fifo]);
      const later = path.join(home.dir, 'later.png');
      const plain = path.join(home.dir, 'QR-Code.png');
      await pick(app, plain);
      await pick(app, later);
      execFileSync('mkfifo', [later]);
      for (const file of [fifo, '/dev/null']) {
        const seen = app.events.length;
        const chosen = app.evaluate(`return __HOST__.dialog.save({ title: 'Datei speichern', defaultPath: 'QR-Code.png' });`);
        await load.answerSaveDialogReplacing(app, x.display, seen, file);
        assert.equal(await chosen, file);
      }
      // Whole, in pieces through an open file, and a FIFO put there after the pick.
      for (const [file, size] of [[fifo, 3], [fifo, 600 * 1024], ['/dev/null', 3], [later, 3]]) {
        const answer = await app.evaluate(`return __HOST__.fs.writeFile(${JSON.stringify(file)}, new Uint8Array(${size}))
          .then(() => 'written', (error) => String(error));`, 5000);
        assert.equal(answer, `failed to open file at path: ${file} with error: not a regular file`, `${file}, ${size} bytes`);
        assert.equal(await app.evaluate(`return __HOST__.fs.writeFile(${JSON.stringify(plain)}, [79, 75]).then(() => 'written');`, 5000),
          'written');
      }
      assert.equal(fs.readFileSync(plain, 'utf8'), 'OK');
      assert.ok(fs.statSync(fifo).isFIFO() && fs.statSync(later).isFIFO());
      await savesAndCloses(app, home);
    } finally {
      app.kill();
      home.remove();
    }
  });

  it('closes the files a page opened when it reloads, and keeps only so many open at once', async () => {
    const home = d.makeHome();
    const app = await started(home);
    try {
      const picked = path.join(home.dir, 'QR-Codes_clean.zip');
      await pick(app, picked);
      const rid = await app.evaluate(`
        const file = await __HOST__.fs.open(${JSON.stringify(picked)});
        await file.write([79, 75]);
        return file.rid;`);
      assert.equal(load.descriptorsIn(app.child.pid, home.dir), 1, 'the file is open');

      await app.evaluate(`setTimeout(() => location.reload(), 0); return true;`);
      await app.waitEvent((e) => e.event === 'load-finished' && app.events.filter((f) => f.event === 'load-finished').length >= 2);
      const write = await app.evaluate(`return __HOST__.core.invoke('plugin:fs|write', { rid: ${rid}, data: [33] })
        .then(() => 'written', (error) => error);`);
      assert.equal(write, `resource id ${rid} is invalid`);
      assert.equal(load.descriptorsIn(app.child.pid, home.dir), 0, 'the reload closed the file');
      // Never finished, so neither put under the picked name nor left beside it.
      assert.deepEqual(fs.readdirSync(home.dir).filter((n) => fs.statSync(path.join(home.dir, n)).isFile()), []);

      // Past the limit an open is refused, and the state file still saves.
      const opened = await app.evaluate(`
        const answers = [];
        for (let i = 0; i < ${MAX_OPEN_FILES + 1}; i++) {
          answers.push(await __HOST__.fs.open(${JSON.stringify(picked)}).then(() => 'open', (error) => error));
        }
        return answers;`);
      assert.deepEqual(opened, [...Array(MAX_OPEN_FILES).fill('open'),
        `failed to open file at path: ${picked} with error: too many files open at once (at most ${MAX_OPEN_FILES}); close one first`]);
      await savesAndCloses(app, home);
    } finally {
      app.kill();
      home.remove();
    }
  });

  it('refuses hostile messages with a plain text, writes nothing and keeps working', async () => {
    const home = d.makeHome();
    const server = http.createServer((req, res) => { server.requests.push(req.url); res.end('<p>elsewhere</p>'); });
    server.requests = [];
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const app = d.launch({ display: x.display, home, probe: POSTED_PROBE });
    try {
      await app.waitEvent((e) => e.event === 'load-finished');
      // A real call shows the message form and this run's call key.
      await app.evaluate(`return __HOST__.core.invoke('load_qr_state');`);
      const sent = JSON.parse(await app.evaluate(`return window.__posted[window.__posted.length - 1];`));
      const key = sent.key;
      assert.match(key, /^[0-9a-f]{32}$/);
      const wrongKey = key.replace(/^./, (c) => (c === '0' ? '1' : '0'));

      // A file the user picked, so only the bytes decide whether a write may happen.
      const picked = path.join(home.dir, 'Vorlage.bin');
      const seen = app.events.length;
      const chosen = app.evaluate(`return __HOST__.dialog.save({ title: 'Datei speichern', defaultPath: 'Vorlage.bin' });`);
      await load.answerSaveDialog(app, x.display, seen, picked);
      assert.equal(await chosen, picked);
      await app.evaluate(`return __HOST__.fs.writeFile(${JSON.stringify(picked)}, [79, 75]);`);

      const save = { cmd: 'save_qr_state', payload: { contents: 'überschrieben' } };
      const post = (text) => app.evaluate(`window.webkit.messageHandlers.velkoraIpc.postMessage(${JSON.stringify(text)});`);
      const cases = [
        // Without the right key the sender's ids are never used: no pending call can be settled.
        ['no call key', JSON.stringify({ ...save, callback: 1e9, error: 1e9 + 1 }), null],
        ['a wrong call key', JSON.stringify({ ...save, callback: 1e9 + 2, error: 1e9 + 3, key: wrongKey }), null],
        ['a key of another type', JSON.stringify({ ...save, callback: 1e9 + 4, error: 1e9 + 5, key: 7 }), null],
        ['malformed JSON', JSON.stringify({ ...save, callback: 1e9 + 6, error: 1e9 + 7, key }).slice(0, -1), null],
        ['raw bytes above 255', JSON.stringify({ cmd: 'save_qr_state', callback: 1e9 + 8, error: 1e9 + 9, key, rawPayload: [1, 256] }),
          'malformed call message: byte out of range: 256 is not in 0 to 255'],
        ['raw bytes that are not numbers', JSON.stringify({ cmd: 'save_qr_state', callback: 1e9 + 10, error: 1e9 + 11, key, rawPayload: ['1'] }),
          /^malformed call message: .*string "1"/],
      ];
      for (const [what, text, answer] of cases) {
        const before = app.stderr.length;
        await post(text);
        // A correct call behind it has been carried out once its answer is back, so the
        // refused message before it has been dealt with too.
        assert.equal(await app.evaluate(`return __HOST__.core.invoke('load_qr_state');`), null, what);
        const id = JSON.parse(what === 'malformed JSON' ? text + '}' : text).error;
        const answers = answersTo(app, id);
        if (answer === null) {
          assert.deepEqual(answers, [], `${what}: not answered`);
        } else {
          assert.equal(answers.length, 1, `${what}: answered once`);
          if (answer instanceof RegExp) assert.match(answers[0], answer, what);
          else assert.equal(answers[0], answer, what);
        }
        assert.deepEqual(answersTo(app, id - 1), [], `${what}: never answered as a success`);
        await d.waitFor(() => /refused a script call: (invalid call key|malformed call message)/.test(app.stderr.slice(before)),
          `${what}: the refusal on the error stream`);
      }

      // Byte arrays through the page's own call machinery, to a path that may be written.
      const writes = [
        [[1, 256], 'byte out of range: 256 is not in 0 to 255'],
        [[-1], 'byte out of range: -1 is not in 0 to 255'],
        [[1.5], 'wrong type: found number `1.5` where a byte (0 to 255) is expected'],
        [['7'], 'wrong type: found string "7" where a byte (0 to 255) is expected'],
        [[null], 'wrong type: found null where a byte (0 to 255) is expected'],
        [{ 0: 1 }, 'wrong type: found object where an array of bytes is expected'],
      ];
      for (const [data, reason] of writes) {
        const answer = await app.evaluate(`return __HOST__.core.invoke('plugin:fs|write_file', { path: ${JSON.stringify(picked)}, data: ${JSON.stringify(data)} })
          .then(() => 'written', (error) => error);`);
        assert.equal(answer, `invalid args \`data\` for command \`write_file\`: ${reason}`, JSON.stringify(data));
      }
      assert.equal(fs.readFileSync(picked, 'utf8'), 'OK', 'no refused write touched the file');
      // The same through the pieces of an open file, the way large saves travel: the refused
      // piece fails the file, whose close then puts nothing in place.
      const piece = await app.evaluate(`
        const file = await __HOST__.fs.open(${JSON.stringify(picked)});
        await file.write([33, 33]);
        const refused = await file.write([33, 999]).then(() => 'written', (error) => error);
        const closed = await file.close().then(() => 'closed', (error) => error);
        return [refused, closed];`);
      const refused = 'invalid args `data` for command `write`: byte out of range: 999 is not in 0 to 255';
      assert.deepEqual(piece, [refused, `failed to write bytes to file at path: ${picked} with error: ${refused}`]);
      assert.equal(fs.readFileSync(picked, 'utf8'), 'OK', 'the refused piece left the file as it was');

      // Pages of another origin never run in the window: neither in a frame nor in its place.
      const base = `http://127.0.0.1:${server.address().port}`;
      const frame = await app.evaluate(`
        const frames = [\`data:text/html,<script>window.webkit.messageHandlers.velkoraIpc.postMessage(
            JSON.stringify({ cmd: 'save_qr_state', callback: 1, error: 2, key: '${key}', payload: { contents: 'fremd' } }))<\\/script>\`,
          '${base}/frame.html'];
        for (const src of frames) {
          const f = document.createElement('iframe');
          f.src = src;
          document.body.appendChild(f);
        }
        location.href = '${base}/elsewhere.html';
        await new Promise((r) => setTimeout(r, 1500));
        return { page: location.href, frames: [...document.querySelectorAll('iframe')].map((f) => f.contentDocument && f.contentDocument.URL) };`);
      assert.deepEqual(frame, { page: 'velkora://localhost/index.html', frames: ['about:blank', 'about:blank'] });
      assert.deepEqual(server.requests, []);

      assert.equal(fs.readFileSync(picked, 'utf8'), 'OK', 'the picked file keeps its bytes');
      assert.equal(fs.existsSync(home.stateFile), false, 'no state was written');
      // Still working: the window is there and a correct save goes through.
      assert.equal((await d.windows(x.display, '^Velkora QR$')).length, 1);
      await savesAndCloses(app, home);
    } finally {
      app.kill();
      home.remove();
      server.close();
    }
  });
});
