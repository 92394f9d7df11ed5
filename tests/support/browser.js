'use strict';
// Headless chromium (Debian's) through playwright-core, plus the page served from app/.
const path = require('path');
const { chromium } = require('playwright-core');
const { startStaticServer } = require('./static-server');

const APP_DIR = path.resolve(__dirname, '..', '..', 'app');
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-quic',
];

function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
}

// Collected on every page: CSP violations, page errors and console errors, so tests can assert none.
const RECORDER = () => {
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__cspViolations.push({ directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample });
  });
};

// One browser and one server for a test file. Use in before()/after():
//   const env = await startEnv(); ... await env.close();
async function startEnv({ extra } = {}) {
  const server = await startStaticServer(APP_DIR, { extra });
  const browser = await launchBrowser();
  const env = {
    server,
    browser,
    url: (rel = 'index.html') => new URL(rel, server.url).href,
    // Opens a fresh context and page. `init` scripts run before any page script
    // (use them to stub window.__HOST__, alert, confirm, ...).
    async newPage({ path: rel = 'index.html', init = [], viewport = { width: 1200, height: 900 },
      deviceScaleFactor = 1, goto = true, waitUntil = 'load' } = {}) {
      const context = await browser.newContext({ viewport, deviceScaleFactor, acceptDownloads: true });
      const page = await context.newPage();
      page.errors = [];
      page.consoleErrors = [];
      page.dialogs = [];
      page.on('pageerror', (e) => page.errors.push(String(e && e.stack || e)));
      page.on('console', (m) => { if (m.type() === 'error') page.consoleErrors.push(m.text()); });
      await page.addInitScript(RECORDER);
      for (const s of init) await page.addInitScript(s.fn || s, s.arg);
      if (goto) await page.goto(env.url(rel), { waitUntil });
      page.cspViolations = () => page.evaluate(() => window.__cspViolations || []);
      return page;
    },
    async close() {
      await browser.close();
      await server.close();
    },
  };
  return env;
}

module.exports = { APP_DIR, CHROMIUM_ARGS, launchBrowser, startEnv };
