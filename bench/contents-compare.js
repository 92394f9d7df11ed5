#!/usr/bin/env node
'use strict';
// Old code-text rules against the new ones on seeded phone-like numbers and addresses, in the
// phone, WhatsApp, vCard and e-mail kinds. Half of the inputs carry one pasted construct (a
// label, a remark in brackets, "tel://", one of the chat service's send or business links, a
// mailto link with a query); a changed text counts as explained when the new rules give what
// the old ones give for the input without that construct. Every other change is listed.
//   node bench/contents-compare.js [count per kind] [seed] [--base <git revision>]
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const args = process.argv.slice(2);
const baseAt = args.indexOf('--base');
const BASE = baseAt >= 0 ? args.splice(baseAt, 2)[1] : 'main';
const COUNT = Number(args[0]) || 15000;
const SEED = Number(args[1]) || 39;
const ROOT = path.resolve(__dirname, '..');
const ENGINE = 'app/scripts/qr-engine.js';

// One copy of the engine in a context of its own; only the code texts are used.
function engineOf(source) {
  const context = vm.createContext({ URL, URLSearchParams, TextEncoder, console });
  vm.runInContext(source, context, { filename: ENGINE });
  return context.QREngine;
}

// mulberry32: the same inputs for the same seed.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const rnd = random(SEED);
const pick = (list) => list[Math.floor(rnd() * list.length)];
const chance = (p) => rnd() < p;
const digits = (n, first = '0123456789') => {
  let s = pick(first.split(''));
  for (let i = 1; i < n; i++) s += pick('0123456789'.split(''));
  return s;
};

// A number as people type it, with what the rules already knew: "+", "00", "(0)", an area code
// in brackets, "tel:", separators of every kind, dots, vanity letters, "#" and "*", full-width
// forms and invisible marks. Letters come only after digits, and brackets hold digits only.
// A number that a construct goes around (`bare`) has no scheme and no marks of its own.
function number(bare) {
  const sep = () => pick([' ', ' ', '', '-', '/', '.', '\u00a0', '\u2013', ' - ', '\u200d']);
  const country = pick(['49', '43', '41', '33', '39', '378', '1', '44', '370']);
  const start = pick([
    () => '+' + country + sep() + pick(['', '(0)', '(0) ', ' (0)']),
    () => '00' + sep() + country + sep() + pick(['', '(0)']),
    () => '(+' + country + ') ' + pick(['', '(0)']),
    () => '+' + country + ' (0' + digits(2, '123456789') + ') ',
    () => '0' + digits(2, '123456789') + sep(),
    () => '(0' + digits(2, '123456789') + ') ',
    () => '',
  ])();
  let s = start;
  const groups = 1 + Math.floor(rnd() * 4);
  for (let i = 0; i < groups; i++) s += (i ? sep() : '') + digits(2 + Math.floor(rnd() * 4));
  if (chance(0.05)) s += pick([' FLOWERS', '-TAXI', 'ABC']);
  if (chance(0.03)) s = pick(['*', '#', '']) + s + pick(['#', '#1', '']);
  if (chance(0.04)) s = s.replace(/[0-9+()]/g, (c) => String.fromCharCode(c.charCodeAt(0) + 0xfee0));
  if (!bare && chance(0.05)) s = pick(['tel:', 'TEL: ', 'Tel:']) + s;
  return bare ? s : marked(s);
}

// Invisible marks and spaces copied around a text.
const marked = (s) => (chance(0.05) ? pick(['\u202a', '\u200e', ' ']) + s + pick(['\u202c', '\u200b', ' ']) : s);

function address(bare) {
  const local = pick(['info', 'anna.gross', 'service', 'a+b', 'ticket#42', 'a%b', 'x?y', 'an\u200dna', 'Kontakt']);
  const host = pick(['example.de', 'example.com', 'bücher.de', 'Example.DE']);
  let s = local + '@' + host;
  // A "?" after "mailto:" starts the link's query: that is a construct of its own.
  if (!bare && chance(0.08) && !s.includes('?')) s = pick(['mailto:', 'MAILTO:', 'mailto: ']) + s;
  return bare ? s : marked(s);
}

// Each construct: its reason and the pasted text it makes of a bare number or address.
const NUMBER_CONSTRUCTS = [
  ['1 a label in front', (s) => pick(['Tel.: ', 'Mobil: ', 'Telefon ', 'Tel.-Nr.: ', 'Fax:', 'Tél. : ', 'WhatsApp: ', 'Handy ', 'Büro: ']) + s],
  ['2 a remark in brackets after it', (s) => s + pick([' (ab 18 Uhr)', ' (nur abends)', '(Büro)', ' (Zentrale, Mo–Fr)'])],
  ['3 "tel://" in front', (s) => pick(['tel://', 'TEL://', 'tel:// ']) + s],
];
const CHAT_CONSTRUCTS = [
  ['4 a send link', (s) => pick(['https://api.whatsapp.com/send?phone=', 'API.whatsapp.com/send/?phone=', 'whatsapp://send?phone=',
    'WhatsApp://send/?phone=']) + encodeURIComponent(s) + pick(['', '&text=Hi', '&type=phone_number&app_absent=0'])],
];
const BUSINESS_LINK = () => pick(['https://wa.me/message/', 'wa.me/message/', 'https://wa.me/c/', 'http://wa.me/qr/']) +
  digits(4).replace(/\d/g, (c) => pick(['', c, 'A', 'k', 'Z'])) + 'X' + digits(6);
const ADDRESS_CONSTRUCTS = [
  ['1 a label in front', (s) => pick(['E-Mail: ', 'Mail:', 'E-mail : ', 'Email: ']) + s],
  ['5 a mailto link\'s query', (s) => pick(['mailto:', 'MAILTO:']) + s + pick(['?subject=Anfrage%20Angebot', '?subject=x&body=y', '?cc=a@example.de'])],
];

// The inputs of one kind: [values without a construct, values with one or null, reason]. A
// business link has no values without it: its new text is the link as the web-address kind
// writes it.
function inputs(kind) {
  const rows = [];
  for (let i = 0; i < COUNT; i++) {
    const message = chance(0.5) ? pick(['Hallo', 'Hallo Welt\nZeile 2', 'Grüße & mehr']) : '';
    const subject = chance(0.5) ? pick(['Hallo', 'Anfrage Angebot', '  ']) : '';
    const body = chance(0.3) ? 'Zeile 1\nZeile 2' : '';
    const bare = chance(0.5);
    let plain;
    if (kind === 'phone') plain = { phone: number(bare) };
    else if (kind === 'whatsapp') plain = { phone: number(bare), message };
    else if (kind === 'email') plain = { email: address(bare), subject, body };
    else plain = { firstName: 'Anna', lastName: 'Groß', company: 'Velkora', phone: number(bare), email: address(bare), website: 'example.de' };
    if (!bare) {
      rows.push([plain, null, '']);
      continue;
    }
    const field = kind === 'email' || (kind === 'vcard' && chance(0.5)) ? 'email' : 'phone';
    if (kind === 'whatsapp' && chance(0.15)) {
      rows.push([null, { ...plain, phone: marked(BUSINESS_LINK()) }, '4 a business link as pasted']);
      continue;
    }
    const constructs = field === 'email' ? ADDRESS_CONSTRUCTS : kind === 'whatsapp' ? [...NUMBER_CONSTRUCTS, ...CHAT_CONSTRUCTS] : NUMBER_CONSTRUCTS;
    const usable = field === 'email' && plain.email.includes('?') ? constructs.filter(([reason]) => !reason.startsWith('5')) : constructs;
    const [reason, make] = pick(usable);
    rows.push([plain, { ...plain, [field]: marked(make(plain[field])) }, reason]);
  }
  return rows;
}

function compare(oldEngine, newEngine) {
  const report = {};
  for (const kind of ['phone', 'whatsapp', 'vcard', 'email']) {
    const r = { inputs: 0, identical: 0, identicalWithConstruct: {}, explained: {}, unexplained: [] };
    for (const [plain, pasted, reason] of inputs(kind)) {
      const values = pasted || plain;
      const before = oldEngine.encodePayload(kind, values);
      const after = newEngine.encodePayload(kind, values);
      r.inputs++;
      if (before === after) {
        if (pasted) r.identicalWithConstruct[reason] = (r.identicalWithConstruct[reason] || 0) + 1;
        else r.identical++;
        continue;
      }
      // What the old rules give without the construct: the plain input, or for a business
      // link the link as the web-address kind writes it.
      const want = !pasted ? null : plain ? oldEngine.encodePayload(kind, plain) : oldEngine.encodePayload('url', { url: pasted.phone });
      if (after === want) r.explained[reason] = (r.explained[reason] || 0) + 1;
      else r.unexplained.push({ values, before, after, reason: reason || 'no construct' });
    }
    report[kind] = r;
  }
  return report;
}

function main() {
  const oldSource = execFileSync('git', ['show', `${BASE}:${ENGINE}`], { cwd: ROOT, encoding: 'utf8' });
  const newSource = fs.readFileSync(path.join(ROOT, ENGINE), 'utf8');
  const report = compare(engineOf(oldSource), engineOf(newSource));
  console.log(`old rules: ${BASE}:${ENGINE}; new rules: the working tree; ${COUNT} inputs a kind, seed ${SEED}, node ${process.version}`);
  let unexplained = 0;
  for (const [kind, r] of Object.entries(report)) {
    const changed = Object.values(r.explained).reduce((a, b) => a + b, 0) + r.unexplained.length;
    console.log(`\n${kind}: ${r.inputs} inputs, ${r.inputs - changed} identical (${r.identical} plain), ${changed} changed`);
    for (const [reason, n] of Object.entries(r.identicalWithConstruct).sort()) console.log(`  identical with ${reason}: ${n}`);
    for (const [reason, n] of Object.entries(r.explained).sort()) console.log(`  changed, explained by ${reason}: ${n}`);
    console.log(`  changed, unexplained: ${r.unexplained.length}`);
    for (const u of r.unexplained.slice(0, 5)) console.log(`    ${JSON.stringify(u)}`);
    unexplained += r.unexplained.length;
  }
  console.log(`\n${unexplained} unexplained changes in all`);
  process.exitCode = unexplained ? 1 : 0;
}

main();
