'use strict';
// Installing like a Linux desktop program: `cmake --install` into a scratch DESTDIR, the
// Debian package that cpack makes from the same rules, and that package installed with apt
// on this machine. The entry's icon name, the metainfo id and the running window's class
// must all be the application identifier, or a desktop shows the window without its icon.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const d = require('./support/desktop');

const root = path.resolve(__dirname, '..', '..');
const BUILD = path.join(root, 'build');
const ID = 'app.velkora.qr';
const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512];
const PREFIX = '/opt/velkora-install-test';

// The files an install puts below its prefix.
const INSTALLED = [
  'bin/velkora-qr',
  `share/applications/${ID}.desktop`,
  `share/metainfo/${ID}.metainfo.xml`,
  ...ICON_SIZES.map((s) => `share/icons/hicolor/${s}x${s}/apps/${ID}.png`),
  'share/man/man1/velkora-qr.1.gz',
  'share/doc/velkora-qr/copyright',
  'share/doc/velkora-qr/changelog.Debian.gz',
  'share/lintian/overrides/velkora-qr',
].sort();

// lintian tags the package may keep, by kind, each with the reason. Errors and warnings may
// not stay at all; the one overridden warning is overridden in the package itself.
const LINTIAN_KEPT = {
  I: {},
  O: { 'initial-upload-closes-no-bugs': 'the package is not meant for Debian\'s archive: no ITP bug to close' },
};

const configured = fs.existsSync(path.join(BUILD, 'CPackConfig.cmake')) && d.built;
const skip = configured ? false : 'build/ is not configured and built';

function run(command, args, options = {}) {
  const r = spawnSync(command, args, { encoding: 'utf8', ...options });
  if (r.error) throw r.error;
  return r;
}

function mustRun(command, args, options) {
  const r = run(command, args, options);
  assert.equal(r.status, 0, `${command} ${args.join(' ')}:\n${r.stdout}\n${r.stderr}`);
  return r;
}

function filesBelow(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    return e.isDirectory() ? filesBelow(full).map((f) => path.join(e.name, f)) : [e.name];
  });
}

// The keys of a desktop entry's [Desktop Entry] group.
function desktopEntry(text) {
  return Object.fromEntries(text.split('\n').filter((l) => /^[A-Za-z]+=/.test(l)).map((l) => l.split(/=(.*)/s).slice(0, 2)));
}

function pngSize(file) {
  const png = fs.readFileSync(file);
  assert.equal(png.toString('latin1', 1, 4), 'PNG', file);
  return [png.readUInt32BE(16), png.readUInt32BE(20)];
}

describe('installing on a Linux desktop', { skip, timeout: 240000 }, () => {
  let x;
  let scratch;
  before(async () => {
    x = await d.startXvfb();
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velkora-install-'));
  });
  after(() => {
    if (x) x.close();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  // Starts `executable` with a fresh home and resolves with its window's id and class.
  async function openWindow(executable) {
    const home = d.makeHome();
    const app = d.launch({ display: x.display, home, executable });
    try {
      const [window] = await d.windows(x.display, '^Velkora QR$');
      // The web view's profile, local storage included, stays under the program's name and
      // does not follow the window's new name into the state folder.
      const data = path.join(home.dir, 'data');
      await d.waitFor(() => fs.existsSync(path.join(data, 'velkora-qr', 'mediakeys')), 'the web profile');
      const stateFolder = path.join(data, ID);
      const inStateFolder = fs.existsSync(stateFolder) ? fs.readdirSync(stateFolder) : [];
      assert.deepEqual(inStateFolder.filter((f) => !f.startsWith('qr-state.json')), []);
      return { window, wmClass: await d.x11Tool(x.display, 'xprop', ['-id', window, 'WM_CLASS']) };
    } finally {
      app.kill();
      await app.exited;
      home.remove();
    }
  }

  it('cmake --install puts the program, entry, icons and metainfo under DESTDIR; they validate and agree', async () => {
    const destdir = path.join(scratch, 'destdir');
    mustRun('cmake', ['--install', BUILD, '--prefix', PREFIX], { env: { ...process.env, DESTDIR: destdir } });
    const top = path.join(destdir, PREFIX);
    assert.deepEqual(filesBelow(destdir).sort(), INSTALLED.map((f) => path.join(PREFIX.slice(1), f)));

    assert.ok(fs.readFileSync(path.join(top, 'bin/velkora-qr')).equals(fs.readFileSync(d.PRODUCTION)));
    assert.ok(fs.statSync(path.join(top, 'bin/velkora-qr')).mode & 0o111, 'executable');
    for (const size of ICON_SIZES) {
      assert.deepEqual(pngSize(path.join(top, `share/icons/hicolor/${size}x${size}/apps/${ID}.png`)), [size, size]);
    }

    const entryFile = path.join(top, `share/applications/${ID}.desktop`);
    const metainfoFile = path.join(top, `share/metainfo/${ID}.metainfo.xml`);
    mustRun('desktop-file-validate', [entryFile]);
    mustRun('appstreamcli', ['validate', '--no-net', metainfoFile]);

    const entry = desktopEntry(fs.readFileSync(entryFile, 'utf8'));
    assert.equal(entry.Name, 'Velkora QR');
    assert.equal(entry.Exec, `${PREFIX}/bin/velkora-qr`, 'Exec names the program where the prefix puts it');
    assert.equal(entry.Icon, ID);
    const metainfo = fs.readFileSync(metainfoFile, 'utf8');
    assert.equal(metainfo.match(/<id>([^<]*)<\/id>/)[1], ID);
    assert.match(metainfo, new RegExp(`<launchable type="desktop-id">${ID}\\.desktop</launchable>`));
    assert.match(metainfo, /<release version="0\.1\.3"/);

    // The manifest lists the files without DESTDIR; the README's command removes them there.
    const manifest = fs.readFileSync(path.join(BUILD, 'install_manifest.txt'), 'utf8').trim().split('\n');
    assert.deepEqual(manifest.sort(), INSTALLED.map((f) => `${PREFIX}/${f}`));
    const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
    const uninstall = readme.match(/`(sed [^`]*install_manifest\.txt[^`]*)`/);
    assert.ok(uninstall, 'the README gives the uninstall command');
    const kept = path.join(scratch, 'kept');
    fs.cpSync(destdir, kept, { recursive: true });
    mustRun('bash', ['-c', uninstall[1]], { cwd: root, env: { ...process.env, DESTDIR: destdir } });
    assert.deepEqual(filesBelow(destdir), [], 'nothing of the install is left');
    fs.rmSync(destdir, { recursive: true });
    fs.renameSync(kept, destdir);

    // The installed program's window is known by the same identifier.
    const { wmClass } = await openWindow(path.join(top, 'bin/velkora-qr'));
    assert.equal(wmClass, `WM_CLASS(STRING) = "${ID}", "${ID}"`);
    assert.equal(entry.StartupWMClass, ID);
  });

  describe('the Debian package', () => {
    let deb;
    before(() => {
      const out = path.join(scratch, 'package');
      mustRun('cpack', ['-G', 'DEB', '--config', path.join(BUILD, 'CPackConfig.cmake'), '-B', out]);
      deb = path.join(out, fs.readdirSync(out).find((f) => f.endsWith('.deb')));
    });

    it('holds the same files, its entry runs /usr/bin/velkora-qr and its dependencies come from the binary', () => {
      const listed = mustRun('dpkg-deb', ['-c', deb]).stdout.split('\n')
        .map((l) => l.split(/\s+/).pop()).filter((f) => f && !f.endsWith('/'));
      assert.deepEqual(listed.sort(), INSTALLED.map((f) => `./usr/${f}`));
      const unpacked = path.join(scratch, 'unpacked');
      mustRun('dpkg-deb', ['-x', deb, unpacked]);
      assert.equal(desktopEntry(fs.readFileSync(path.join(unpacked, `usr/share/applications/${ID}.desktop`), 'utf8')).Exec,
        '/usr/bin/velkora-qr');
      const depends = mustRun('dpkg-deb', ['-f', deb, 'Depends']).stdout;
      for (const lib of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libbrotli1', 'libc6']) assert.match(depends, new RegExp(`\\b${lib}\\b`));
      assert.equal(mustRun('dpkg-deb', ['-f', deb, 'Version']).stdout.trim(), '0.1.3-1');
    });

    it('passes lintian: no error, no warning, only the tags named above', () => {
      // Shown overrides would count for --fail-on warning, so the tags themselves decide here.
      const r = run('lintian', ['--display-info', '--show-overrides', deb]);
      const tags = {};
      for (const [, kind, tag] of r.stdout.matchAll(/^([A-Z]): velkora-qr[^:]*: (\S+)/gm)) (tags[kind] ||= []).push(tag);
      const named = Object.fromEntries(Object.entries(tags).map(([kind, list]) => [kind, list.filter((t) => !(LINTIAN_KEPT[kind] || {})[t])]));
      assert.deepEqual(named, Object.fromEntries(Object.keys(tags).map((k) => [k, []])), r.stdout);
      assert.deepEqual(tags.O, Object.keys(LINTIAN_KEPT.O), 'the override still has its tag to hide');
      assert.equal(r.status, 0, r.stdout + r.stderr);
    });

    it('says in its description, manual page and metainfo that only the check button reads a code back', () => {
      const label = fs.readFileSync(path.join(root, 'app', 'index.html'), 'utf8')
        .match(/<button[^>]*id="generateBtn"[^>]*>([^<]*)</)[1].replace(/&amp;/g, '&');
      const unpacked = path.join(scratch, 'texts');
      mustRun('dpkg-deb', ['-x', deb, unpacked]);
      const metainfo = fs.readFileSync(path.join(unpacked, `usr/share/metainfo/${ID}.metainfo.xml`), 'utf8');
      const texts = {
        description: mustRun('dpkg-deb', ['-f', deb, 'Description']).stdout,
        manual: mustRun('man', ['-l', path.join(unpacked, 'usr/share/man/man1/velkora-qr.1.gz')],
          { env: { ...process.env, MANWIDTH: '1000', MAN_DISABLE_SECCOMP: '1', LC_ALL: 'C.UTF-8' } }).stdout,
        metainfo: metainfo.match(/<description>([\s\S]*)<\/description>/)[1].replace(/&amp;/g, '&'),
      };
      for (const [where, text] of Object.entries(texts)) {
        const flat = text.replace(/\s+/g, ' ');
        assert.ok(flat.includes(label), `${where} names the button "${label}": ${flat}`);
        assert.doesNotMatch(flat, /every code|jeden Code/, where);
      }
    });

    it('names the program\'s licence and every page library\'s in its copyright file', () => {
      const unpacked = path.join(scratch, 'copyright');
      mustRun('dpkg-deb', ['-x', deb, unpacked]);
      const paragraphs = fs.readFileSync(path.join(unpacked, 'usr/share/doc/velkora-qr/copyright'), 'utf8').split('\n\n')
        .map((p) => Object.fromEntries(p.split(/\n(?! )/).map((f) => f.split(/: (.*)/s).slice(0, 2))));
      const files = Object.fromEntries(paragraphs.filter((p) => p.Files).map((p) => [p.Files, p.License.split('\n')[0]]));
      assert.deepEqual(files, {
        '*': 'UNLICENSED',
        'app/lib/qrcode-matrix.js': 'Expat',
        'app/lib/jszip.min.js': 'Expat or GPL-3+',
        'app/lib/jsQR.js': 'Apache-2.0',
        'app/lib/zxing.min.js': 'Apache-2.0 and jai-imageio and Expat',
      });
      const texts = paragraphs.filter((p) => !p.Files && p.License).map((p) => p.License.split('\n')[0]);
      assert.deepEqual(texts.sort(), ['Apache-2.0', 'Expat', 'GPL-3+', 'jai-imageio']);
    });

    it('installs with apt-get, its program opens the window "Velkora QR", and uninstalls', async (t) => {
      const ci = process.env.CI === 'true';
      if (process.getuid() !== 0) {
        assert.ok(!ci, 'CI must run this step as root');
        return t.skip('installing the package needs root; run the tests as root (CI does) to include this step');
      }
      const already = run('dpkg-query', ['-W', '-f=${Status}', 'velkora-qr']).stdout.includes('install ok installed');
      if (already && !ci) return t.skip('velkora-qr is installed on this machine already; leaving that installation alone');

      const apt = (args) => mustRun('apt-get', ['-y', '-q', '-o', 'DPkg::Lock::Timeout=300', ...args],
        { env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } });
      apt(['install', '--no-install-recommends', deb]);
      try {
        assert.match(mustRun('dpkg-query', ['-W', '-f=${Status} ${Version}', 'velkora-qr']).stdout, /install ok installed 0\.1\.3-1$/);
        const { wmClass } = await openWindow('/usr/bin/velkora-qr');
        assert.equal(wmClass, `WM_CLASS(STRING) = "${ID}", "${ID}"`);
      } finally {
        apt(['purge', 'velkora-qr']);
      }
      assert.equal(fs.existsSync('/usr/bin/velkora-qr'), false);
      assert.equal(fs.existsSync(`/usr/share/applications/${ID}.desktop`), false);
    });
  });
});
