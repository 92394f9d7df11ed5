'use strict';
// Code texts of QREngine.encodePayload, run in the page so that the web platform's URL does the work.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startEngineEnv } = require('../support/engine-env');
const { TYPED, REFUSED } = require('../fixtures/engine/typed-contents');

let env;
let page;
before(async () => {
  env = await startEngineEnv();
  page = await env.enginePage();
});
after(() => env.close());

const encodeAll = (cases) => page.evaluate((cs) => cs.map(([type, values]) => QREngine.encodePayload(type, values)), cases);

function table(name, cases) {
  it(name, async () => {
    const got = await encodeAll(cases.map(([, type, values]) => [type, values]));
    cases.forEach(([label, , , want], i) => assert.equal(got[i], want, label));
  });
}

const utm = (url, fields = {}) => ({ url, trackingMode: 'utm', ...fields });

describe('web address', () => {
  table('normalisation without tracking', [
    ['white space only', 'url', { url: ' \t\u3000 ' }, ''],
    ['white space only with tracking', 'url', utm('\u00a0 ', { tracking_source: 'x' }), ''],
    ['absent', 'url', {}, ''],
    ['trimmed and prefixed', 'url', { url: ' example.com/a\n' }, 'https://example.com/a'],
    ['upper-case scheme kept', 'url', { url: 'HTTP://Example.com/a' }, 'HTTP://Example.com/a'],
    ['printable ASCII stays exactly as typed', 'url', { url: 'Example.COM:443/./a/../b\\c?q=a%20b~;&&x#top' },
      'https://Example.COM:443/./a/../b\\c?q=a%20b~;&&x#top'],
    ['another scheme gets the prefix', 'url', { url: 'ftp://host/x' }, 'https://ftp://host/x'],
    ['mode "none" leaves the address alone', 'url', { url: 'Example.com', trackingMode: 'none', tracking_source: 's' }, 'https://Example.com'],
  ]);

  table('without tracking, an address with a space or beyond ASCII is rewritten by the URL Standard', [
    ...TYPED.url,
    ...REFUSED,
  ]);

  table('rewriting by the URL Standard once a mode is chosen', [
    ['lower-case scheme, %20 in the path', 'url', utm('HTTP://Example.com/a b'), 'http://example.com/a%20b'],
    ['empty values still add the slash', 'url', utm('example.com'), 'https://example.com/'],
    ['default port, dot segments, backslash', 'url', utm('https://Example.COM:443/./a/../b\\c'), 'https://example.com/b/c'],
    ['internationalised host as punycode', 'url', utm('bücher.de'), 'https://xn--bcher-kva.de/'],
    ['a space in the host: no parameters', 'url', utm('https://exa mple.com/x', { tracking_source: 'a' }), 'https://exa mple.com/x'],
    ['an empty host: no parameters', 'url', utm('https://', { tracking_source: 'a' }), 'https://'],
  ]);

  table('tracking parameters', [
    ['source trimmed, medium after the added slash', 'url', utm('example.com', { tracking_source: '  offline ', tracking_medium: 'qr' }),
      'https://example.com/?utm_source=offline&utm_medium=qr'],
    ['existing names keep their places', 'url',
      utm('https://a.de/p?utm_medium=x&utm_source=y', { tracking_source: 's', tracking_medium: 'm', tracking_campaign: 'c' }),
      'https://a.de/p?utm_medium=m&utm_source=s&utm_campaign=c'],
    ['later duplicates of a set name vanish', 'url', utm('https://a.de/?utm_source=old&z=1&utm_source=old2', { tracking_source: 'new' }),
      'https://a.de/?utm_source=new&z=1'],
    ['a bare name gains "="', 'url', utm('https://a.de/?a=1&b', { tracking_source: 'a' }), 'https://a.de/?a=1&b=&utm_source=a'],
    ['the query goes before the fragment', 'url', utm('https://a.de/page#top', { tracking_source: 'a' }), 'https://a.de/page?utm_source=a#top'],
    ['form encoding of the whole query', 'url', utm('https://a.de/?q=a%20b~;&&x', { tracking_campaign: 'Sommer Aktion ä' }),
      'https://a.de/?q=a+b%7E%3B&x=&utm_campaign=Sommer+Aktion+%C3%A4'],
    ['a value of spaces only is not set', 'url', utm('https://a.de/?utm_source=keep', { tracking_source: '   ', tracking_term: 't' }),
      'https://a.de/?utm_source=keep&utm_term=t'],
    ['all five in order', 'url', utm('a.de', { tracking_term: '5', tracking_content: '4', tracking_campaign: '3', tracking_medium: '2', tracking_source: '1' }),
      'https://a.de/?utm_source=1&utm_medium=2&utm_campaign=3&utm_content=4&utm_term=5'],
    ['mtm names, term as mtm_kwd', 'url', { url: 'a.de', trackingMode: 'mtm', tracking_source: 's', tracking_term: 'k' },
      'https://a.de/?mtm_source=s&mtm_kwd=k'],
    ['any other mode uses utm names', 'url', { url: 'a.de', trackingMode: 'other', tracking_medium: 'm' }, 'https://a.de/?utm_medium=m'],
  ]);

  it('applyTracking is the same rule on its own', async () => {
    const got = await page.evaluate(() => [
      QREngine.applyTracking(' a.de ', { trackingMode: 'utm', tracking_source: 'x' }),
      QREngine.applyTracking('a.de'),
    ]);
    assert.deepEqual(got, ['https://a.de/?utm_source=x', 'https://a.de']);
  });
});

describe('phone, e-mail, WhatsApp, Wi-Fi, contact card, text', () => {
  table('phone', [
    ['spaces, brackets, slashes and hyphens go', 'phone', { phone: ' +49 171/123-45.6 (7) ' }, 'tel:+4917112345.67'],
    ['a trunk "(0)" after the country code goes', 'phone', { phone: '+49 (0)30 123 456-78' }, 'tel:+493012345678'],
    ['also with a one-digit code and no space', 'phone', { phone: '+1(0)2' }, 'tel:+12'],
    ['also after a slash or hyphen', 'phone', { phone: ' +43-(0) 1/234 ' }, 'tel:+431234'],
    ['"(0)" further on keeps its zero', 'phone', { phone: '+49 30 (0) 12' }, 'tel:+4930012'],
    ['"(0)" after four digits keeps its zero', 'phone', { phone: '+4930 (0)1' }, 'tel:+493001'],
    ['"(0)" without an international prefix keeps its zero', 'phone', { phone: '49 (0)30 1' }, 'tel:490301'],
    ['"(030)" further on keeps its zero', 'phone', { phone: '+49 30 (030) 1' }, 'tel:+49300301'],
    ['"00" also before a space', 'phone', { phone: '00 43-(0)1 234' }, 'tel:+431234'],
    ['"00" before no country code stays', 'phone', { phone: '000 12' }, 'tel:00012'],
    ['"00" further on stays', 'phone', { phone: '+49 30 0049' }, 'tel:+49300049'],
    ['full-width "#" and "*"', 'phone', { phone: '\uff0a\uff11\uff03' }, 'tel:*1%23'],
    ['any white space goes', 'phone', { phone: '0171\u00a0123\u3000456\t7' }, 'tel:01711234567'],
    ['letters stay, only "#" is encoded', 'phone', { phone: '0800-FLOWERS#1' }, 'tel:0800FLOWERS%231'],
    ...TYPED.phone,
    ['empty', 'phone', {}, 'tel:'],
  ]);

  table('e-mail', [
    ['no subject, no body: no "?"', 'email', { email: ' a@b.de ' }, 'mailto:a@b.de'],
    ['body only, line feed as %0A, space as %20', 'email', { email: 'a@b.de', body: 'Hallo Welt\nZeile 2' }, 'mailto:a@b.de?body=Hallo%20Welt%0AZeile%202'],
    ['subject then body, percent encoded', 'email', { email: 'a@b.de', subject: 'Grüße & mehr', body: 'x=1' },
      'mailto:a@b.de?subject=Gr%C3%BC%C3%9Fe%20%26%20mehr&body=x%3D1'],
    ['a plus sign is %2B, a space %20', 'email', { email: 'a@b.de', subject: 'C++ Kurs + Anmeldung', body: '~*-._ 1+1' },
      'mailto:a@b.de?subject=C%2B%2B%20Kurs%20%2B%20Anmeldung&body=%7E*-._%201%2B1'],
    ['a subject of spaces is not trimmed', 'email', { email: 'a@b.de', subject: '  ' }, 'mailto:a@b.de?subject=%20%20'],
    ...TYPED.email,
  ]);

  table('WhatsApp', [
    ['one leading "+" removed, no message', 'whatsapp', { phone: '++49 171 1234', message: '' }, 'https://wa.me/+491711234'],
    ['a trunk "(0)" after the country code goes', 'whatsapp', { phone: '+49 (0)171 1234' }, 'https://wa.me/491711234'],
    ['message as a URI component', 'whatsapp', { phone: '+49 (171) 12', message: "Hallo Welt!\n(ä) *~'" },
      "https://wa.me/4917112?text=Hallo%20Welt!%0A(%C3%A4)%20*~'"],
    ['emoji as UTF-8 bytes', 'whatsapp', { phone: '1', message: '😀' }, 'https://wa.me/1?text=%F0%9F%98%80'],
    ['a lone surrogate becomes U+FFFD instead of an error', 'whatsapp', { phone: '1', message: 'a\ud800b' }, 'https://wa.me/1?text=a%EF%BF%BDb'],
    ...TYPED.whatsapp,
  ]);

  table('Wi-Fi', [
    ['escapes, empty encryption is WPA, hidden', 'wifi', { ssid: 'My;Net:1', password: 'p"a\\s,s', encryption: '', hidden: true },
      'WIFI:T:WPA;S:My\\;Net\\:1;P:p\\"a\\\\s\\,s;H:true;;'],
    ['open network keeps an empty P field', 'wifi', { ssid: ' Café ', encryption: 'nopass' }, 'WIFI:T:nopass;S: Café ;P:;H:false;;'],
    ['WEP', 'wifi', { ssid: 'n', password: 'k', encryption: 'WEP', hidden: false }, 'WIFI:T:WEP;S:n;P:k;H:false;;'],
  ]);

  table('contact card', [
    ['every field empty: five lines', 'vcard', {}, 'BEGIN:VCARD\nVERSION:3.0\nN:;;;;\nFN:\nEND:VCARD'],
    ['every field', 'vcard',
      { firstName: 'Anna Lena', lastName: 'Groß', company: 'Velkora', phone: '0171 / 123', email: 'a@b.de', website: 'example.com' },
      'BEGIN:VCARD\nVERSION:3.0\nN:Groß;Anna Lena;;;\nFN:Anna Lena Groß\nORG:Velkora\nTEL;TYPE=CELL:0171123\nEMAIL:a@b.de\nURL:https://example.com\nEND:VCARD'],
    ['backslash, comma and semicolon escaped in N, FN and ORG', 'vcard',
      { firstName: 'Anna; Lena', lastName: 'Müller, Dr.', company: 'Meier, Schulz & Partner; C:\\Büro' },
      'BEGIN:VCARD\nVERSION:3.0\nN:Müller\\, Dr.;Anna\\; Lena;;;\nFN:Anna\\; Lena Müller\\, Dr.\nORG:Meier\\, Schulz & Partner\\; C:\\\\Büro\nEND:VCARD'],
    ['every kind of line break as \\n', 'vcard', { company: 'A\r\nB\nC\rD' }, 'BEGIN:VCARD\nVERSION:3.0\nN:;;;;\nFN:\nORG:A\\nB\\nC\\nD\nEND:VCARD'],
    ['a trunk "(0)" leaves the TEL line; e-mail and web address stay unescaped', 'vcard',
      { phone: '+43 (0) 1 234', email: 'a,b@c.de', website: 'a.de/x;y,z' },
      'BEGIN:VCARD\nVERSION:3.0\nN:;;;;\nFN:\nTEL;TYPE=CELL:+431234\nEMAIL:a,b@c.de\nURL:https://a.de/x;y,z\nEND:VCARD'],
    ['full name trimmed as a whole, names not', 'vcard', { lastName: ' Meier ' }, 'BEGIN:VCARD\nVERSION:3.0\nN: Meier ;;;;\nFN:Meier\nEND:VCARD'],
    ['http:// website kept; phone and website lines stay when cleaned to nothing', 'vcard', { phone: ' - ', website: 'http://x.de' },
      'BEGIN:VCARD\nVERSION:3.0\nN:;;;;\nFN:\nTEL;TYPE=CELL:\nURL:http://x.de\nEND:VCARD'],
    ['a white-space website keeps an empty URL line', 'vcard', { website: '   ' }, 'BEGIN:VCARD\nVERSION:3.0\nN:;;;;\nFN:\nURL:\nEND:VCARD'],
    ['a white-space e-mail keeps an empty EMAIL line', 'vcard', { email: ' \t ' }, 'BEGIN:VCARD\nVERSION:3.0\nN:;;;;\nFN:\nEMAIL:\nEND:VCARD'],
    ...TYPED.vcard,
  ]);

  table('text and unknown types', [
    ['text unchanged', 'text', { text: '  a\r\nb  ' }, '  a\r\nb  '],
    ['text absent', 'text', {}, ''],
    ['an unknown type gives the empty text', 'sms', { text: 'x', url: 'a.de' }, ''],
    ['no values at all', 'url', undefined, ''],
  ]);
});
