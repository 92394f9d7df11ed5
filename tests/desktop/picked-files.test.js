'use strict';
// The window run as `nobody` writes files that it may write but whose folder takes no new file
// from it, or that a new file could not stand in for: each is written in place and stays the
// same file (inode, owner, second name), never one with more mode bits than it had.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const d = require('./support/desktop');
const load = require('./support/load');

const NOBODY = { uid: 65534, gid: 65534 };
const skip = d.skipUnlessBuilt || (process.getuid() !== 0 && 'running the window as nobody takes root');

// Fills the file system at `dir` with empty files until it has no inode left.
function useUpInodes(dir) {
  for (let i = 0; ; i++) {
    try {
      fs.writeFileSync(path.join(dir, `.filler-${i}`), '');
    } catch (error) {
      if (error.code === 'ENOSPC') return;
      throw error;
    }
  }
}

describe('picked files written by a window run as nobody', { skip, timeout: 600000 }, () => {
  let x;
  let home;
  let app;
  const mounts = [];
  before(async () => {
    d.requireBuilt();
    x = await d.startXvfb();
    home = d.makeHome(NOBODY);
    app = d.launch({ display: x.display, home, user: NOBODY });
    await app.waitEvent((e) => e.event === 'load-finished', 90000);
    await app.evaluate(`return __HOST__.core.invoke('load_qr_state');`);
  });
  after(() => {
    if (app) app.kill();
    for (const dir of mounts) execFileSync('umount', ['-l', dir]);
    if (home) home.remove();
    if (x) x.close();
  });

  // Each case makes a folder holding `file` ("old", nobody may write it); `other` is a second
  // name of it, where there is one.
  const cases = [
    {
      what: 'a folder of root that takes no new files',
      make(dir) {
        fs.mkdirSync(dir, { mode: 0o755 });
        fs.writeFileSync(path.join(dir, 'f.png'), 'old', { mode: 0o644 });
        fs.chownSync(path.join(dir, 'f.png'), NOBODY.uid, NOBODY.gid);
        return { file: path.join(dir, 'f.png') };
      },
    },
    {
      what: 'a folder on a file system out of inodes',
      make(dir) {
        fs.mkdirSync(dir);
        execFileSync('mount', ['-t', 'tmpfs', '-o', `size=8m,nr_inodes=64,mode=0755,uid=${NOBODY.uid},gid=${NOBODY.gid}`, 'tmpfs', dir]);
        mounts.push(dir);
        fs.writeFileSync(path.join(dir, 'f.png'), 'old', { mode: 0o644 });
        fs.chownSync(path.join(dir, 'f.png'), NOBODY.uid, NOBODY.gid);
        useUpInodes(dir);
        return { file: path.join(dir, 'f.png') };
      },
    },
    {
      what: 'a file of root, setgid and with a second name',
      make(dir) {
        fs.mkdirSync(dir);
        fs.chownSync(dir, NOBODY.uid, NOBODY.gid);
        const file = path.join(dir, 'own.png');
        fs.writeFileSync(file, 'old');
        fs.chmodSync(file, 0o2666);
        fs.linkSync(file, path.join(dir, 'link.png'));
        return { file, other: path.join(dir, 'link.png') };
      },
    },
  ];

  for (const c of cases) {
    it(`writes in place: ${c.what}`, async () => {
      const dir = path.join(home.dir, c.what.replace(/\W+/g, '-'));
      const { file, other } = c.make(dir);
      const seen = app.events.length;
      const chosen = app.evaluate(`return __HOST__.dialog.save({ title: 'Datei speichern', defaultPath: ${JSON.stringify(path.basename(file))} });`);
      await load.answerSaveDialogReplacing(app, x.display, seen, file);
      assert.equal(await chosen, file);
      const names = fs.readdirSync(dir).sort();
      // Whole, and in pieces through an open file.
      for (const size of [3, 600 * 1024]) {
        const beforeWrite = fs.statSync(file);
        const answer = await app.evaluate(`
          const bytes = new Uint8Array(${size}).map((_, i) => 65 + (i % 26));
          return __HOST__.fs.writeFile(${JSON.stringify(file)}, bytes).then(() => 'written', (error) => String(error));`, 60000);
        assert.equal(answer, 'written', `${size} bytes`);
        const bytes = fs.readFileSync(file);
        assert.equal(bytes.length, size);
        assert.ok(bytes.every((b, i) => b === 65 + (i % 26)), `${size} bytes`);
        const afterWrite = fs.statSync(file);
        assert.deepEqual([afterWrite.ino, afterWrite.uid, afterWrite.gid, afterWrite.nlink],
          [beforeWrite.ino, beforeWrite.uid, beforeWrite.gid, beforeWrite.nlink], `${size} bytes: the same file`);
        assert.equal(afterWrite.mode & ~beforeWrite.mode & 0o7777, 0, `${size} bytes: no mode bit added`);
        if (other) assert.deepEqual(fs.readFileSync(other), bytes, `${size} bytes: the second name`);
        assert.deepEqual(fs.readdirSync(dir).sort(), names, `${size} bytes: nothing left beside it`);
      }
    });
  }
});
