'use strict';
// The application script keeps everything inside one closure and defines no global.
// For table tests of its pure functions, a test serves a copy of app.js that also
// hands the named closure functions to window.__appInternals; the product file is untouched.
const fs = require('fs');
const path = require('path');

const APP_JS = path.resolve(__dirname, '..', '..', 'app', 'scripts', 'app.js');

function appSourceWithInternals(names) {
  const src = fs.readFileSync(APP_JS, 'utf8');
  const end = src.lastIndexOf('})();');
  if (end < 0) throw new Error('app.js does not end its closure with "})();"');
  const exportLine = `\nwindow.__appInternals = { ${names.map((n) => `${n}: typeof ${n} === 'undefined' ? undefined : ${n}`).join(', ')} };\n`;
  return src.slice(0, end) + exportLine + src.slice(end);
}

// For startEnv({ extra: exposeAppInternals([...]) }).
function exposeAppInternals(names) {
  return { '/scripts/app.js': ['text/javascript; charset=utf-8', appSourceWithInternals(names)] };
}

module.exports = { appSourceWithInternals, exposeAppInternals };
