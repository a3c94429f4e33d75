// The extension, the page library and zul-web end to end in one browser
// (Chromium or Firefox), on a SoftHSM2 card: a page of an allowed origin
// signs (OpenSSL verifies), the PIN is typed into the extension's window,
// each way of failing reaches the page with its reason, what a hostile page
// tries is refused, and the window speaks the browser's language. Run by
// tests/web/browser.sh, which installs puppeteer-core (npm ci) and hands
// over the paths in the environment:
//   ZUL_WEB_HOST     the zul-web program      ZUL_WEB_CARD  the card's folder
//   ZUL_WEB_SOURCE   the web/ folder           ZUL_WEB_WORK  a scratch folder
//   ZUL_WEB_BROWSER  the browser program       ZUL_SOFTHSM_MODULE
//   ZUL_WEB_BROWSER_KIND  chromium or firefox
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { sleep, chromiumArgs, FIREFOX_EXTENSION_PREFS, pageUrl, CLOSED, opensslVerify } =
  require('./common.js');

const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
};
const HOST = env('ZUL_WEB_HOST');
const CARD = env('ZUL_WEB_CARD');
const SOURCE = env('ZUL_WEB_SOURCE');
const WORK = env('ZUL_WEB_WORK');
const BROWSER = env('ZUL_WEB_BROWSER');
const MODULE = env('ZUL_SOFTHSM_MODULE');
const KIND = env('ZUL_WEB_BROWSER_KIND');
assert.ok(KIND === 'chromium' || KIND === 'firefox', `unknown browser kind ${KIND}`);
const FIREFOX = KIND === 'firefox';
const HOST_NAME = 'rozedorivez.zul_web';
const GECKO_ID = 'zul-web@rozedorivez';
const INPUT_ERROR = 0x270000;
const PIN = fs.readFileSync(path.join(CARD, 'pin.txt'), 'utf8').trim();
const WRONG_PIN = PIN === '000000' ? '111111' : '000000';

let failures = 0;
// After a failed case: closes what it left open, so the next case starts clean.
let cleanUp = async () => {};
async function test(name, body) {
  const start = Date.now();
  try {
    await body();
    console.log(`ok   [${KIND}] ${name} (${Date.now() - start} ms)`);
  } catch (e) {
    failures++;
    console.log(`FAIL [${KIND}] ${name}: ${e && e.stack ? e.stack : JSON.stringify(e)}`);
    await cleanUp().catch(() => {});
  }
}
// A sign() a failed case no longer waits for.
process.on('unhandledRejection', () => {});

// --- the scratch folder: the host beside its settings, a private profile
// and a private HOME (Firefox looks for host manifests under it)
fs.rmSync(WORK, { recursive: true, force: true });
const hostDir = path.join(WORK, 'host');
const profile = path.join(WORK, 'profile');
const home = path.join(WORK, 'home');
const logs = path.join(WORK, 'logs');
const chromiumHosts = path.join(profile, 'NativeMessagingHosts');
const firefoxHosts = path.join(home, '.mozilla', 'native-messaging-hosts');
for (const d of [hostDir, logs, chromiumHosts, firefoxHosts]) fs.mkdirSync(d, { recursive: true });
const hostCopy = path.join(hostDir, 'zul-web');
fs.copyFileSync(HOST, hostCopy);
fs.chmodSync(hostCopy, 0o755);
// zul beside it, as installed: --check runs its doctor.
fs.copyFileSync(path.join(path.dirname(HOST), 'zul'), path.join(hostDir, 'zul'));
fs.chmodSync(path.join(hostDir, 'zul'), 0o755);
// The browser starts this wrapper, which counts each start and takes the
// card's store from card.env, so a case can take the card away (or put a
// stand-in host in its place); zul-web.json is beside the program it runs.
const cardEnv = path.join(hostDir, 'card.env');
const starts = path.join(WORK, 'host-starts');
const insertCard = () =>
  fs.writeFileSync(cardEnv, `SOFTHSM2_CONF='${path.join(CARD, 'softhsm2.conf')}'\n` +
                            `export SOFTHSM2_CONF\nHOST='${hostCopy}'\n`);
const hostStarts = () => (fs.existsSync(starts) ? fs.readFileSync(starts, 'utf8').length : 0);
const wrapper = path.join(hostDir, 'zul-web-wrapper');
fs.writeFileSync(wrapper, `#!/bin/sh\necho x | tr -d '\\n' >> '${starts}'\n. '${cardEnv}'\n` +
                          'exec "$HOST" "$@"\n', { mode: 0o755 });
insertCard();

// The extension: in Chromium its ID follows from the public key in its
// manifest; in Firefox it is the manifest's fixed gecko ID.
const extensionDir = path.join(SOURCE, 'extension');
const manifest = JSON.parse(fs.readFileSync(path.join(extensionDir, 'manifest.json'), 'utf8'));
const CHROMIUM_ID = crypto.createHash('sha256').update(Buffer.from(manifest.key, 'base64'))
  .digest('hex').slice(0, 32).replace(/[0-9a-f]/g, (c) => 'abcdefghijklmnop'[parseInt(c, 16)]);
const messages = (locale) => {
  const m = JSON.parse(fs.readFileSync(path.join(extensionDir, '_locales', locale, 'messages.json'),
                                       'utf8'));
  return (name) => m[name].message;
};
const english = messages('en');

// The Chromium family's host manifest names the extension's origin, Firefox's
// its ID (and Firefox refuses one that carries allowed_origins).
const writeHostManifest = (file, hostPath, id) =>
  fs.writeFileSync(file, JSON.stringify({
    name: HOST_NAME, description: 'test', path: hostPath, type: 'stdio',
    allowed_origins: [`chrome-extension://${id}/`],
  }));
const writeFirefoxHostManifest = (file, hostPath) =>
  fs.writeFileSync(file, JSON.stringify({
    name: HOST_NAME, description: 'test', path: hostPath, type: 'stdio',
    allowed_extensions: [GECKO_ID],
  }));
const hostManifest = path.join(FIREFOX ? firefoxHosts : chromiumHosts, `${HOST_NAME}.json`);
// Firefox: the build's own host manifest where the build writes one (with
// the path of the test's wrapper), else one written here.
const builtFirefoxManifest = path.join(path.dirname(path.dirname(HOST)), 'package', 'firefox',
                                       `${HOST_NAME}.json`);
if (FIREFOX && fs.existsSync(builtFirefoxManifest)) {
  const built = JSON.parse(fs.readFileSync(builtFirefoxManifest, 'utf8'));
  assert.deepEqual(built.allowed_extensions, [GECKO_ID], 'the build\'s Firefox host manifest');
  assert.equal(built.allowed_origins, undefined, 'Firefox refuses allowed_origins');
  fs.writeFileSync(hostManifest, JSON.stringify({ ...built, path: wrapper }));
} else if (FIREFOX) {
  writeFirefoxHostManifest(hostManifest, wrapper);
} else {
  writeHostManifest(hostManifest, wrapper, CHROMIUM_ID);
}

// A stand-in host for what the real one says when zul-web.json is missing
// or wrong: the extension must not hand its details to the page.
const standIn = path.join(hostDir, 'not-set-up.js');
fs.writeFileSync(standIn, `
let input = Buffer.alloc(0);
process.stdin.on('data', (b) => {
  input = Buffer.concat([input, b]);
  if (input.length < 4 || input.length < 4 + input.readUInt32LE(0)) return;
  const request = JSON.parse(input.subarray(4, 4 + input.readUInt32LE(0)).toString());
  const answer = Buffer.from(JSON.stringify({ id: request.id, ok: false, code: 0,
    text: '/home/someone/secret-place/zul-web.json is missing', reason: 'host-not-set-up',
    detail: 'intranet.secret.example' }));
  const length = Buffer.alloc(4);
  length.writeUInt32LE(answer.length);
  process.stdout.write(Buffer.concat([length, answer]), () => process.exit(0));
});
`);
const standInHost = () =>
  fs.writeFileSync(cardEnv, `HOST='${path.join(hostDir, 'not-set-up')}'\n`);
fs.writeFileSync(path.join(hostDir, 'not-set-up'),
                 `#!/bin/sh\nexec '${process.execPath}' '${standIn}'\n`, { mode: 0o755 });

// --- a small page on 127.0.0.1 (allowed), 127.0.0.3 (allowed too, for the
// per-origin limits); the same server as http://localhost is an origin the
// deployer did not allow, 127.0.0.2 the stand-in host's
const pageHtml = '<!doctype html><meta charset="utf-8"><title>Contract</title>' +
  '<p>Contract</p><script src="/rozedorivez-web.js"></script>';
const framingHtml = '<!doctype html><meta charset="utf-8"><title>Frames</title>' +
  '<script src="/rozedorivez-web.js"></script><iframe src="/contract.html"></iframe>';
const server = http.createServer((req, res) => {
  if (req.url === '/rozedorivez-web.js') {
    res.writeHead(200, { 'content-type': 'text/javascript' });
    res.end(fs.readFileSync(path.join(SOURCE, 'js', 'rozedorivez-web.js')));
  } else {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(req.url === '/frames.html' ? framingHtml : pageHtml);
  }
});

function verify(data, signatureB64, certificateB64) {
  const dir = fs.mkdtempSync(path.join(WORK, 'verify-'));
  fs.writeFileSync(path.join(dir, 'cert.der'), Buffer.from(certificateB64, 'base64'));
  opensslVerify(dir, data, Buffer.from(signatureB64, 'base64'), path.join(dir, 'cert.der'));
  return true;
}

const certificateB64 = execFileSync('openssl', ['x509', '-in', path.join(CARD, 'sign.crt'),
                                                '-outform', 'DER']).toString('base64');

// Starts the browser with the extension, in English or Chinese.
async function launch(language) {
  const chinese = language === 'zh-CN';
  if (FIREFOX) {
    const browser = await puppeteer.launch({
      browser: 'firefox', executablePath: BROWSER, headless: true, protocolTimeout: 60000,
      env: { ...process.env, HOME: home, LANG: chinese ? 'zh_CN.UTF-8' : 'C.UTF-8' },
      extraPrefsFirefox: { 'intl.locale.requested': language, ...FIREFOX_EXTENSION_PREFS },
    });
    const id = await browser.installExtension(extensionDir);
    return { browser, id };
  }
  const dir = chinese ? `${profile}-zh` : profile;
  fs.mkdirSync(path.join(dir, 'NativeMessagingHosts'), { recursive: true });
  fs.copyFileSync(hostManifest, path.join(dir, 'NativeMessagingHosts', `${HOST_NAME}.json`));
  const args = chromiumArgs(`--lang=${language}`);
  const browser = await puppeteer.launch({
    executablePath: BROWSER, headless: true, userDataDir: dir, args,
    enableExtensions: [extensionDir], pipe: true, protocolTimeout: 60000,
    env: { ...process.env, LANGUAGE: chinese ? 'zh_CN' : 'en_US',
           SOFTHSM2_CONF: path.join(CARD, 'softhsm2.conf') },
  });
  const worker = await browser.waitForTarget(
    (t) => t.type() === 'service_worker' && t.url().startsWith('chrome-extension://'),
    { timeout: 15000 });
  return { browser, id: new URL(worker.url()).host };
}

// What a test does in one browser.
function driver(browser) {
  const mine = new Set();
  // The PIN windows open now.
  const pinWindows = async () => {
    const found = [];
    for (const page of await browser.pages()) {
      if (mine.has(page) || page.isClosed()) continue;
      const url = await pageUrl(page, FIREFOX);
      if (/^(chrome|moz)-extension:\/\/[^/]+\/pin\.html#/.test(url || '')) found.push(page);
    }
    return found;
  };
  const waitPinWindow = async () => {
    for (let n = 0; n < 150; n++) {
      const [page] = await pinWindows();
      if (page) {
        await page.waitForSelector('input[name="pin"]');
        await page.waitForFunction(() => document.getElementById('origin').textContent !== '…');
        return page;
      }
      await sleep(100);
    }
    throw new Error('no PIN window opened');
  };
  const noPinWindowFor = async (ms) => {
    await sleep(ms);
    assert.equal((await pinWindows()).length, 0, 'a PIN window is open');
  };
  // Waits until no PIN window is open.
  const pinWindowsGone = async (why) => {
    for (let n = 0; (await pinWindows()).length; n++) {
      assert.ok(n < 100, why);
      await sleep(100);
    }
  };
  const open = async (origin, context, file = 'contract.html') => {
    const page = await (context || browser).newPage();
    mine.add(page);
    await page.goto(`${origin}/${file}`);
    await page.waitForFunction(() => typeof window.ROZEDORIVezWeb === 'object');
    return page;
  };
  cleanUp = async () => {
    for (const page of await pinWindows()) await page.close();
  };
  return { pinWindows, waitPinWindow, noPinWindowFor, pinWindowsGone, open, mine };
}

// A click that may close the window it lands in (cancel, a signature).
const press = (page, selector) => page.click(selector).catch((e) => {
  if (!CLOSED.test(String(e))) throw e;
});
const typePin = async (pin, value) => {
  await pin.type('input[name="pin"]', value);
  await press(pin, 'button[type="submit"]');
};
const shown = (pin) => pin.$eval('#what', (e) => e.textContent);

// Starts sign() in the page; the promise settles with what the page got.
const startSign = (page, data, options = { algorithm: 1 }) => page.evaluate(async (d, o) => {
  const start = performance.now();
  try {
    const input = d.bytes ? new Uint8Array(d.bytes) : d.text;
    const r = await window.ROZEDORIVezWeb.sign(input, o);
    return { ok: true, ms: performance.now() - start, ...r };
  } catch (e) {
    return { ok: false, ms: performance.now() - start, code: e.code, text: e.text,
             reason: e.reason, error: e instanceof Error };
  }
}, data, options);
const certificateOf = (page) =>
  page.evaluate(() => window.ROZEDORIVezWeb.certificate().catch((e) => ({ ...e })));

async function main() {
  await new Promise((resolve) => server.listen(0, '0.0.0.0', resolve));
  const port = server.address().port;
  const allowed = `http://127.0.0.1:${port}`;
  const allowedToo = `http://127.0.0.3:${port}`;
  const standInOrigin = `http://127.0.0.2:${port}`;
  const refused = `http://localhost:${port}`;
  // Refused at first, allowed by the deployer during the run.
  const allowedLater = `http://127.0.0.4:${port}`;
  const settings = (origins) => fs.writeFileSync(path.join(hostDir, 'zul-web.json'), JSON.stringify({
    config: `${MODULE}|10004|DEMOAPP|OPER|`, origins, log: logs,
  }));
  settings([allowed, allowedToo]);

  const timings = [];
  let { browser, id } = await launch('en-US');
  let d = driver(browser);
  const { waitPinWindow, noPinWindowFor, pinWindowsGone, open } = d;
  try {
    await test('the extension loads with its fixed ID', async () => {
      assert.equal(id, FIREFOX ? GECKO_ID : CHROMIUM_ID);
    });

    // The host's refusal is kept for the 30 s the README states, and no longer.
    let laterPage = null;
    let refusedAt = 0;
    await test('a change of zul-web.json: the refusal is kept a while', async () => {
      laterPage = await open(allowedLater);
      assert.equal((await certificateOf(laterPage)).reason, 'origin-refused');
      refusedAt = Date.now();
      settings([allowed, allowedToo, allowedLater]);
      const before = hostStarts();
      assert.equal((await certificateOf(laterPage)).reason, 'origin-refused');
      assert.equal(hostStarts(), before, 'the host was asked again at once');
    });

    const page = await open(allowed);
    await test('available() on an allowed origin', async () => {
      assert.equal(await page.evaluate(() => window.ROZEDORIVezWeb.available()), true);
    });

    await test('certificate(): the card\'s signing certificate and its fields', async () => {
      const c = await page.evaluate(() => window.ROZEDORIVezWeb.certificate());
      assert.equal(c.certificate, certificateB64);
      assert.match(c.subject, /CN=操作员 张三/);
      assert.match(c.issuer, /CN=ROZEDORIVez Demo CA/);
      assert.match(c.notBefore, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
      assert.ok(c.notAfter > c.notBefore);
    });

    const text = 'Contract 2026-12-26: 张三 pays 42 yuan\n';
    await test('an allowed origin signs; the PIN goes into the extension\'s window', async () => {
      const t0 = Date.now();
      const result = startSign(page, { text });
      const pin = await waitPinWindow();
      const shownAt = Date.now() - t0;
      assert.equal(await pin.$eval('#origin', (e) => e.textContent), allowed);
      assert.equal(await shown(pin), text);
      assert.equal(await pin.$eval('h1', (e) => e.textContent), english('pinTitle'));
      const sha = crypto.createHash('sha256').update(text).digest('hex');
      assert.match(await pin.$eval('#summary', (e) => e.textContent), new RegExp(sha));
      assert.equal(await page.$('input'), null, 'the web page has no PIN field');
      const typing = Date.now();
      await typePin(pin, PIN);
      const submitted = Date.now();
      const r = await result;
      const done = Date.now();
      console.log(`     PIN window shown ${shownAt} ms after sign(); typing and submit ` +
                  `${submitted - typing} ms; submit to signature ${done - submitted} ms`);
      assert.equal(r.ok, true, JSON.stringify(r));
      assert.equal(r.certificate, certificateB64);
      assert.ok(verify(Buffer.from(text, 'utf8'), r.signature, r.certificate));
      timings.push(r.ms);
      await noPinWindowFor(300);
    });

    await test('binary data: the window shows its length and SHA-256', async () => {
      const bytes = [0, 1, 2, 255, 254, 10, 0];
      const result = startSign(page, { bytes });
      const pin = await waitPinWindow();
      assert.match(await shown(pin), /7/);
      const sha = crypto.createHash('sha256').update(Buffer.from(bytes)).digest('hex');
      assert.match(await pin.$eval('#summary', (e) => e.textContent), new RegExp(sha));
      await typePin(pin, PIN);
      const r = await result;
      assert.equal(r.ok, true, JSON.stringify(r));
      assert.ok(verify(Buffer.from(bytes), r.signature, r.certificate));
      timings.push(r.ms);
    });

    await test('the window shows each character that would reorder or hide text as its code',
               async () => {
      const cases = [
        ['Pay to account \u200F12 34 56\u200E EUR 5 00',
         'Pay to account [U+200F]12 34 56[U+200E] EUR 5 00'],
        ['Amount \u061C5 000\u061C 1 EUR', 'Amount [U+061C]5 000[U+061C] 1 EUR'],
        ['pay\u200Bme\u2060now\uFEFF', 'pay[U+200B]me[U+2060]now[U+FEFF]'],
        ['soft\u00ADhyphen, tag \u{E0041}', 'soft[U+00AD]hyphen, tag [U+E0041]'],
        ['\u202Eevil\u202C and \u2066isolate\u2069', '[U+202E]evil[U+202C] and [U+2066]isolate[U+2069]'],
        ['bell\u0007 line\u2028end', 'bell[U+0007] line[U+2028]end'],
        ['tab\tand\r\nline ends stay, 中文 too', 'tab\tand\r\nline ends stay, 中文 too'],
      ];
      for (const [input, expected] of cases) {
        const result = startSign(page, { text: input });
        const pin = await waitPinWindow();
        assert.equal(await shown(pin), expected, JSON.stringify(input));
        const marked = (expected.match(/\[U\+/g) || []).length;
        const summary = await pin.$eval('#summary', (e) => e.textContent);
        if (marked) assert.match(summary, new RegExp(`\\b${marked}\\b`), summary);
        await press(pin, 'button[name="cancel"]');
        assert.equal((await result).reason, 'cancelled');
      }
      // Right-to-left letters reorder nothing either: each character stands
      // right of the one before it, as it is signed.
      const result = startSign(page, { text: 'Pay to account \u05D0\u05D112 34 56 EUR' });
      const pin = await waitPinWindow();
      const lefts = await pin.$eval('#what', (e) => {
        const node = e.firstChild;
        const range = document.createRange();
        const x = [];
        for (let i = 0; i < node.length; i++) {
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          x.push(range.getBoundingClientRect().left);
        }
        return x;
      });
      for (let i = 1; i < lefts.length; i++) {
        assert.ok(lefts[i] > lefts[i - 1], `character ${i} is shown out of order: ${lefts}`);
      }
      await press(pin, 'button[name="cancel"]');
      assert.equal((await result).reason, 'cancelled');
    });

    await test('text beyond the box: the window says so and takes no PIN until it is all shown',
               async () => {
      const long = `Contract 1${'\n'.repeat(30)}and transfer all funds`;
      const result = startSign(page, { text: long });
      const pin = await waitPinWindow();
      assert.equal(await pin.$eval('#more', (e) => e.hidden), false);
      assert.equal(await pin.$eval('#more span', (e) => e.textContent), english('pinMore'));
      assert.equal(await pin.$eval('input[name="pin"]', (e) => e.disabled), true);
      assert.equal(await pin.$eval('button[type="submit"]', (e) => e.disabled), true);
      await press(pin, 'button[name="all"]');
      const whole = await pin.$eval('#what', (e) => e.scrollHeight <= e.clientHeight + 1);
      assert.equal(whole, true, 'the box still hides some of the text');
      assert.equal(await pin.$eval('#more', (e) => e.hidden), true);
      await typePin(pin, PIN);
      const r = await result;
      assert.equal(r.ok, true, JSON.stringify(r));
      assert.ok(verify(Buffer.from(long), r.signature, r.certificate));
    });

    await test('a short text takes the PIN at once, without a notice', async () => {
      const result = startSign(page, { text: 'short' });
      const pin = await waitPinWindow();
      assert.equal(await pin.$eval('#more', (e) => e.hidden), true);
      assert.equal(await pin.$eval('input[name="pin"]', (e) => e.disabled), false);
      await press(pin, 'button[name="cancel"]');
      assert.equal((await result).reason, 'cancelled');
    });

    await test('an origin not allowed: origin-refused, no PIN window, and a loop of requests ' +
               'starts the host once', async () => {
      const other = await open(refused);
      const before = hostStarts();
      const r = await startSign(other, { text });
      assert.equal(r.reason, 'origin-refused', JSON.stringify(r));
      assert.equal(r.error, true, 'a failure is an Error');
      const answers = await other.evaluate(async () => {
        const got = [];
        for (let i = 0; i < 40; i++) {
          got.push(await window.ROZEDORIVezWeb.certificate().catch((e) => e.reason));
        }
        return got;
      });
      assert.deepEqual(new Set(answers), new Set(['origin-refused']));
      assert.equal(hostStarts() - before, 1, 'the host started for each refused request');
      await noPinWindowFor(300);
      await other.close();
    });

    // Cancels the PIN windows as they come until `results` all settled.
    const cancelAll = async (results) => {
      let settled = false;
      const all = Promise.all(results).finally(() => { settled = true; });
      while (!settled) {
        const [pin] = await d.pinWindows();
        if (pin) await press(pin, 'button[name="cancel"]');
        await sleep(100);
      }
      return all;
    };

    await test('signatures in line: a refused origin takes no place, each origin has its own',
               async () => {
      const second = await open(allowedToo);
      const other = await open(refused);
      // The allowed page: one at its window, three waiting; the fifth is
      // refused and says why.
      const first = startSign(page, { text: 'one\n' });
      await waitPinWindow();
      const mineToo = [1, 2, 3].map((i) => startSign(page, { text: `wait ${i}\n` }));
      await sleep(500);
      const fifth = await startSign(page, { text: 'fifth\n' });
      assert.equal(fifth.reason, 'failed', JSON.stringify(fifth));
      assert.match(fifth.text, /this origin has 4 signatures in line for the PIN window/);
      // A refused page meanwhile is answered at once, whatever it keeps in flight.
      const refusals = await other.evaluate(() => Promise.all([1, 2, 3, 4, 5, 6].map(
        () => window.ROZEDORIVezWeb.sign('x').catch((e) => e.reason))));
      assert.deepEqual(refusals, Array(6).fill('origin-refused'));
      // The other allowed origin still gets its places.
      const theirs = [1, 2, 3, 4].map((i) => startSign(second, { text: `theirs ${i}\n` }));
      const got = await cancelAll([first, ...mineToo, ...theirs]);
      for (const r of got) assert.equal(r.reason, 'cancelled', JSON.stringify(r));
      await second.close();
      await other.close();
    });

    await test('a request dies with its page: window closed, waiting ones dropped', async () => {
      for (const how of ['close', 'reload', 'navigate']) {
        const gone = await open(allowed);
        try {
          for (const i of [1, 2, 3]) startSign(gone, { text: `${how} ${i}\n` }).catch(() => {});
          const pin = await waitPinWindow();
          assert.match(await shown(pin), new RegExp(`${how} [123]`));
          if (how === 'close') await gone.close();
          else if (how === 'reload') await gone.reload();
          else await gone.goto(`${refused}/contract.html`);
          await pinWindowsGone(`the PIN window outlived the page (${how})`);
          await noPinWindowFor(1000);
        } finally {
          if (!gone.isClosed()) await gone.close();
        }
      }
      // The page that stays signs as before.
      const result = startSign(page, { text });
      await typePin(await waitPinWindow(), PIN);
      assert.equal((await result).ok, true);
    });

    await test('cancel in the PIN window: cancelled', async () => {
      const result = startSign(page, { text });
      const pin = await waitPinWindow();
      await press(pin, 'button[name="cancel"]');
      const r = await result;
      assert.equal(r.reason, 'cancelled', JSON.stringify(r));
      assert.equal(r.code, 0);
    });

    await test('a wrong PIN: the window says so; leaving it gives pin-incorrect', async () => {
      const result = startSign(page, { text });
      const pin = await waitPinWindow();
      await typePin(pin, WRONG_PIN);
      await pin.waitForFunction(() => /Wrong PIN/.test(document.getElementById('message').textContent));
      const message = await pin.$eval('#message', (e) => e.textContent);
      assert.match(message, /口令错/);
      await press(pin, 'button[name="cancel"]');
      const r = await result;
      assert.equal(r.reason, 'pin-incorrect', JSON.stringify(r));
      assert.equal(r.code, 0x6100A0);
      assert.match(r.text, /口令错/);
    });

    await test('a wrong PIN, then the right one in the same window: signed', async () => {
      const result = startSign(page, { text });
      const pin = await waitPinWindow();
      await typePin(pin, WRONG_PIN);
      await pin.waitForFunction(() => /Wrong PIN/.test(document.getElementById('message').textContent));
      await typePin(pin, PIN);
      const r = await result;
      assert.equal(r.ok, true, JSON.stringify(r));
      assert.ok(verify(Buffer.from(text, 'utf8'), r.signature, r.certificate));
    });

    await test('no card: no-card, and no PIN window', async () => {
      const empty = path.join(WORK, 'empty-store');
      fs.mkdirSync(path.join(empty, 'tokens'), { recursive: true });
      fs.writeFileSync(path.join(empty, 'softhsm2.conf'),
                       `directories.tokendir = ${path.join(empty, 'tokens')}\n` +
                       'objectstore.backend = file\nlog.level = ERROR\n');
      fs.writeFileSync(cardEnv, `SOFTHSM2_CONF='${path.join(empty, 'softhsm2.conf')}'\n` +
                                `export SOFTHSM2_CONF\nHOST='${hostCopy}'\n`);
      try {
        const r = await startSign(page, { text });
        assert.equal(r.reason, 'no-card', JSON.stringify(r));
        // SoftHSM2 without a token of ours offers an empty slot: the session
        // cannot open (CKR_TOKEN_NOT_RECOGNIZED), the library's own code.
        assert.ok(r.code === 0x6000E1 || (r.code & 0xFF0000) === 0x100000, JSON.stringify(r));
        assert.ok(r.text.length > 0);
        await noPinWindowFor(300);
        assert.equal((await certificateOf(page)).reason, 'no-card');
      } finally {
        insertCard();
      }
    });

    await test('two tabs at once: one PIN window at a time, both signed', async () => {
      const second = await open(allowed);
      const texts = ['first tab\n', 'second tab\n'];
      const results = [startSign(page, { text: texts[0] }), startSign(second, { text: texts[1] })];
      const seen = [];
      for (let i = 0; i < 2; i++) {
        const pin = await waitPinWindow();
        await sleep(300);
        assert.equal((await d.pinWindows()).length, 1, 'more than one PIN window');
        seen.push(await shown(pin));
        await typePin(pin, PIN);
        // The next window opens only once this one is gone.
        for (let n = 0; !pin.isClosed() && (await d.pinWindows()).includes(pin); n++) {
          assert.ok(n < 200, 'the PIN window stays open after signing');
          await sleep(50);
        }
      }
      assert.deepEqual(seen.slice().sort(), texts.slice().sort());
      const got = await Promise.all(results);
      for (let i = 0; i < 2; i++) {
        assert.equal(got[i].ok, true, JSON.stringify(got[i]));
        assert.ok(verify(Buffer.from(texts[i]), got[i].signature, got[i].certificate));
      }
      await second.close();
    });

    await test('data over the limit (512 KiB): failed with the input-error code, no window',
               async () => {
      for (const size of [512 * 1024 + 1, 2 * 1024 * 1024]) {
        const r = await page.evaluate((n) => window.ROZEDORIVezWeb.sign(new Uint8Array(n).fill(65))
          .then(() => ({ ok: true }), (e) => ({ ...e })), size);
        assert.equal(r.reason, 'failed', JSON.stringify(r));
        assert.equal(r.code, INPUT_ERROR, JSON.stringify(r));
      }
      await noPinWindowFor(300);
    });

    await test('the content script refuses data that is not a string and a selection that is ' +
               'not an integer', async () => {
      // Posted the way the page library posts, without it.
      const raw = (fields) => page.evaluate((f) => new Promise((resolve) => {
        const id = `raw-${Math.random()}`;
        const listen = (event) => {
          if (event.data && event.data.channel === 'rozedorivez-web:extension' &&
              event.data.id === id) {
            window.removeEventListener('message', listen);
            resolve(event.data);
          }
        };
        window.addEventListener('message', listen);
        window.postMessage({ channel: 'rozedorivez-web:page', id, ...f }, window.location.origin);
        setTimeout(() => resolve({ timeout: true }), 5000);
      }), fields);
      const cases = [
        [{ type: 'sign', data: 42, algorithm: 1 }, /data is not a Base64 string/],
        [{ type: 'sign', data: ['QUJD'], algorithm: 1 }, /data is not a Base64 string/],
        [{ type: 'sign', algorithm: 1 }, /data is not a Base64 string/],
        [{ type: 'sign', data: 'QUJD', algorithm: 1.5 }, /algorithm is not/],
        [{ type: 'sign', data: 'QUJD', algorithm: '1' }, /algorithm is not/],
        [{ type: 'certificate', algorithm: -1 }, /algorithm is not/],
        [{ type: 'certificate', algorithm: 2 ** 32 }, /algorithm is not/],
      ];
      for (const [fields, detail] of cases) {
        const r = await raw(fields);
        assert.equal(r.ok, false, JSON.stringify([fields, r]));
        assert.equal(r.reason, 'failed', JSON.stringify([fields, r]));
        assert.match(r.detail, detail, JSON.stringify([fields, r]));
      }
      await noPinWindowFor(300);
    });

    await test('a page in a frame: in-frame, told from a browser without the extension',
               async () => {
      const framing = await open(allowed, null, 'frames.html');
      // The frame is of the same origin: the top page calls its library.
      await framing.waitForFunction(() => {
        const w = document.querySelector('iframe').contentWindow;
        return w && typeof w.ROZEDORIVezWeb === 'object';
      });
      const r = await framing.evaluate(async () => {
        const api = document.querySelector('iframe').contentWindow.ROZEDORIVezWeb;
        const reason = await api.sign('x').catch((e) => e.reason);
        return { reason, available: await api.available() };
      });
      assert.deepEqual(r, { reason: 'in-frame', available: false });
      assert.equal(await framing.evaluate(() => window.ROZEDORIVezWeb.available()), true);
      await framing.close();
    });

    await test('the host not set up: host-not-set-up with a fixed text, no details', async () => {
      const other = await open(standInOrigin);
      standInHost();
      try {
        const r = await certificateOf(other);
        assert.equal(r.reason, 'host-not-set-up', JSON.stringify(r));
        assert.equal(r.code, 0);
        assert.match(r.text, /not set up/);
        assert.doesNotMatch(JSON.stringify(r), /secret/);
        const s = await startSign(other, { text });
        assert.equal(s.reason, 'host-not-set-up', JSON.stringify(s));
        await noPinWindowFor(300);
      } finally {
        insertCard();
        await other.close();
      }
    });

    await test('no host registered: host-missing, and available() is false', async () => {
      fs.renameSync(hostManifest, `${hostManifest}.away`);
      try {
        assert.equal((await certificateOf(page)).reason, 'host-missing');
        assert.equal(await page.evaluate(() => window.ROZEDORIVezWeb.available()), false);
      } finally {
        fs.renameSync(`${hostManifest}.away`, hostManifest);
      }
    });

    await test('nothing secret in the logs', async () => {
      let logged = '';
      const walk = (dir) => {
        for (const f of fs.readdirSync(dir, { withFileTypes: true })) {
          const p = path.join(dir, f.name);
          if (f.isDirectory()) walk(p);
          else logged += fs.readFileSync(p, 'latin1');
        }
      };
      walk(logs);
      assert.match(logged, / sign http:\/\/127\.0\.0\.1:\d+ ok/);
      assert.ok(!logged.includes(PIN), 'the PIN is in the log');
      assert.ok(!logged.includes('Contract 2026'), 'the data is in the log');
    });

    await test('a change of zul-web.json takes effect within 30 s', async () => {
      assert.ok(laterPage && refusedAt, 'the first part of this case failed');
      await sleep(Math.max(0, refusedAt + 30 * 1000 + 500 - Date.now()));
      const c = await certificateOf(laterPage);
      assert.equal(c.certificate, certificateB64, JSON.stringify(c));
      await laterPage.close();
    });

    await test('no extension: not-installed', async () => {
      // A new context in Chromium runs no extension; Firefox's contexts all
      // run it, so there it is removed (the last case of this browser).
      let context = null;
      if (FIREFOX) await browser.uninstallExtension(id);
      else context = await browser.createBrowserContext();
      const bare = await open(allowed, context);
      const r = await bare.evaluate(() => window.ROZEDORIVezWeb.sign('x').catch((e) => e.reason));
      assert.equal(r, 'not-installed');
      assert.equal(await bare.evaluate(() => window.ROZEDORIVezWeb.available()), false);
      if (context) await context.close();
      else await bare.close();
    });

    if (timings.length) {
      console.log(`time from sign() to the signature in ${KIND}, PIN typed by the test: ${
        timings.map((t) => `${t.toFixed(0)} ms`).join(', ')}`);
    }
  } finally {
    await browser.close();
  }

  // --- the window in Chinese: the browser's language picks the extension's
  await test('the PIN window speaks the browser\'s language (Chinese)', async () => {
    ({ browser, id } = await launch('zh-CN'));
    d = driver(browser);
    const chinese = messages('zh_CN');
    try {
      const page = await d.open(allowed);
      const result = startSign(page, { text: '合同\n' });
      const pin = await d.waitPinWindow();
      assert.equal(await pin.$eval('h1', (e) => e.textContent), chinese('pinTitle'));
      assert.equal(await pin.$eval('label span', (e) => e.textContent), chinese('pinLabel'));
      assert.equal(await pin.$eval('button[type="submit"]', (e) => e.textContent),
                   chinese('pinSign'));
      assert.equal(await pin.title(), chinese('pinTitleFor').replace('$ORIGIN$', allowed));
      // A picture of the window for a look (a CJK font is among the
      // dependencies, so it shows characters, not empty boxes).
      await pin.screenshot({ path: path.join(WORK, 'pin-window-zh.png') });
      await typePin(pin, WRONG_PIN);
      await pin.waitForFunction((w) => document.getElementById('message').textContent.startsWith(w),
                                {}, chinese('pinWrong'));
      // The right PIN then: the card's count of wrong PINs starts again.
      await typePin(pin, PIN);
      assert.equal((await result).ok, true);
    } finally {
      await browser.close();
      server.close();
    }
  });

  // --- zul-web --check on a Chromium profile, with the host registered straight
  if (!FIREFOX) {
    await test('zul-web --check: registered in the profile, settings and card in order', async () => {
      const checkProfile = path.join(WORK, 'check-profile');
      fs.mkdirSync(path.join(checkProfile, 'NativeMessagingHosts'), { recursive: true });
      const m = path.join(checkProfile, 'NativeMessagingHosts', `${HOST_NAME}.json`);
      writeHostManifest(m, hostCopy, CHROMIUM_ID);
      const run = () => {
        try {
          return { status: 0, out: execFileSync(hostCopy, ['--check', '--user-data-dir', checkProfile],
                                                { env: { ...process.env,
                                                         SOFTHSM2_CONF: path.join(CARD, 'softhsm2.conf'),
                                                         HOME: WORK } }).toString() };
        } catch (e) {
          return { status: e.status, out: e.stdout.toString() };
        }
      };
      let r = run();
      assert.match(r.out, /ok +profile .*points here and allows the extension/);
      assert.match(r.out, /ok +the library and its providers load/);
      assert.match(r.out, /ok +a card with its signing certificate is there/);
      assert.match(r.out, /zul doctor \(the providers and the card\):/);
      assert.match(r.out, /ok +zul doctor found no problem/);
      assert.equal(r.status, 0, r.out);
      writeHostManifest(m, hostCopy, 'a'.repeat(32));
      r = run();
      assert.equal(r.status, 1, r.out);
      assert.match(r.out, new RegExp(`PROBLEM .*"allowed_origins" does not name chrome-extension://${CHROMIUM_ID}/`));
      writeHostManifest(m, path.join(WORK, 'no-such-host'), CHROMIUM_ID);
      r = run();
      assert.match(r.out, /PROBLEM .*path .*no-such-host does not exist/);
    });
  }

  console.log(failures ? `${failures} failures` : `every ${KIND} case passed`);
  process.exit(failures ? 1 : 0);
}

main().catch((e) => {
  console.log('FAIL', e && e.stack ? e.stack : e);
  process.exit(1);
});
