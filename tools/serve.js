#!/usr/bin/env node
'use strict';
// Serves app/ on a loopback port, for running the page in a browser without the desktop host.
const path = require('path');
const { startStaticServer } = require('../tests/support/static-server');

const port = Number(process.argv[2] || 8620);
startStaticServer(path.resolve(__dirname, '..', 'app'), { port }).then(({ url }) => {
  console.log(`Velkora QR page: open ${url}index.html in a browser (Ctrl+C stops).`);
});
