// The extension, the page library and zul-web end to end in Chromium, on a
// SoftHSM2 card: a page of an allowed origin signs (OpenSSL verifies), the
// PIN is typed into the extension's window, and each way of failing reaches
// the page with its reason. Run by web/tests/browser.sh, which installs
// puppeteer-core (npm ci) and hands over the paths in the environment:
//   ZUL_WEB_HOST     the zul-web program      ZUL_WEB_CARD  the card's folder
//   ZUL_WEB_SOURCE   the web/ folder           ZUL_WEB_WORK  a scratch folder
//   ZUL_WEB_BROWSER  the Chromium program      ZUL_SOFTHSM_MODULE
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(name + ' is not set');
  return v;
};
const HOST = env('ZUL_WEB_HOST');
const CARD = env('ZUL_WEB_CARD');
const SOURCE = env('ZUL_WEB_SOURCE');
const WORK = env('ZUL_WEB_WORK');
const BROWSER = env('ZUL_WEB_BROWSER');
const MODULE = env('ZUL_SOFTHSM_MODULE');
const HOST_NAME = 'rozedorivez.zul_web';
const INPUT_ERROR = 0x270000;
const PIN = fs.readFileSync(path.join(CARD, 'pin.txt'), 'utf8').trim();

let failures = 0;
async function test(name, body) {
  const start = Date.now();
  try {
    await body();
    console.log(`ok   ${name} (${Date.now() - start} ms)`);
  } catch (e) {
    failures++;
    console.log(`FAIL ${name}: ${e && e.stack ? e.stack : JSON.stringify(e)}`);
  }
}

// --- the scratch folder: the host beside its settings, a private profile
fs.rmSync(WORK, { recursive: true, force: true });
const hostDir = path.join(WORK, 'host');
const profile = path.join(WORK, 'profile');
const logs = path.join(WORK, 'logs');
for (const d of [hostDir, logs, path.join(profile, 'NativeMessagingHosts')]) {
  fs.mkdirSync(d, { recursive: true });
}
const hostCopy = path.join(hostDir, 'zul-web');
fs.copyFileSync(HOST, hostCopy);
fs.chmodSync(hostCopy, 0o755);
// zul beside it, as installed: --check runs its doctor.
fs.copyFileSync(path.join(path.dirname(HOST), 'zul'), path.join(hostDir, 'zul'));
fs.chmodSync(path.join(hostDir, 'zul'), 0o755);
// The browser starts this wrapper, which takes the card's store from
// card.env, so a case can take the card away; zul-web.json is beside the
// program the wrapper runs.
const cardEnv = path.join(hostDir, 'card.env');
const insertCard = () =>
  fs.writeFileSync(cardEnv, `SOFTHSM2_CONF='${path.join(CARD, 'softhsm2.conf')}'\nexport SOFTHSM2_CONF\n`);
const wrapper = path.join(hostDir, 'zul-web-wrapper');
fs.writeFileSync(wrapper, `#!/bin/sh\n. '${cardEnv}'\nexec '${hostCopy}' "$@"\n`, { mode: 0o755 });
insertCard();

// The extension's ID follows from the public key in its manifest.
const extensionDir = path.join(SOURCE, 'extension');
const manifest = JSON.parse(fs.readFileSync(path.join(extensionDir, 'manifest.json'), 'utf8'));
const EXTENSION_ID = crypto.createHash('sha256').update(Buffer.from(manifest.key, 'base64'))
  .digest('hex').slice(0, 32).replace(/[0-9a-f]/g, (c) => 'abcdefghijklmnop'[parseInt(c, 16)]);
const hostManifest = path.join(profile, 'NativeMessagingHosts', HOST_NAME + '.json');
const writeHostManifest = (file, hostPath, id) =>
  fs.writeFileSync(file, JSON.stringify({
    name: HOST_NAME, description: 'test', path: hostPath, type: 'stdio',
    allowed_origins: [`chrome-extension://${id}/`],
  }));
writeHostManifest(hostManifest, wrapper, EXTENSION_ID);

// --- a small page on 127.0.0.1; the same server as http://localhost is an
// origin the deployer did not allow
const pageHtml = '<!doctype html><meta charset="utf-8"><title>Contract</title>' +
  '<p>Contract</p><script src="/rozedorivez-web.js"></script>';
const server = http.createServer((req, res) => {
  if (req.url === '/rozedorivez-web.js') {
    res.writeHead(200, { 'content-type': 'text/javascript' });
    res.end(fs.readFileSync(path.join(SOURCE, 'js', 'rozedorivez-web.js')));
  } else {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(pageHtml);
  }
});

function verify(data, signatureB64, certificateB64) {
  const dir = fs.mkdtempSync(path.join(WORK, 'verify-'));
  fs.writeFileSync(path.join(dir, 'data'), data);
  fs.writeFileSync(path.join(dir, 'sig'), Buffer.from(signatureB64, 'base64'));
  fs.writeFileSync(path.join(dir, 'cert.der'), Buffer.from(certificateB64, 'base64'));
  const pub = execFileSync('openssl', ['x509', '-inform', 'DER', '-in', path.join(dir, 'cert.der'),
                                       '-pubkey', '-noout']);
  fs.writeFileSync(path.join(dir, 'pub.pem'), pub);
  execFileSync('openssl', ['dgst', '-sha1', '-verify', path.join(dir, 'pub.pem'), '-signature',
                           path.join(dir, 'sig'), path.join(dir, 'data')]);
  return true;
}

const certificateB64 = execFileSync('openssl', ['x509', '-in', path.join(CARD, 'sign.crt'),
                                                '-outform', 'DER']).toString('base64');

async function main() {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  const allowed = `http://127.0.0.1:${port}`;
  const refused = `http://localhost:${port}`;
  fs.writeFileSync(path.join(hostDir, 'zul-web.json'), JSON.stringify({
    config: `${MODULE}|10004|DEMOAPP|OPER|`, origins: [allowed], log: logs,
  }));

  const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--no-first-run', '--disable-gpu'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: BROWSER, headless: true, userDataDir: profile, args,
    enableExtensions: [extensionDir], pipe: true, protocolTimeout: 60000,
    env: Object.assign({}, process.env, { SOFTHSM2_CONF: path.join(CARD, 'softhsm2.conf') }),
  });
  const pinUrl = `chrome-extension://${EXTENSION_ID}/pin.html`;
  const pinWindows = () => browser.targets().filter((t) => t.url().startsWith(pinUrl));
  const waitPinWindow = async () => {
    const target = await browser.waitForTarget((t) => t.url().startsWith(pinUrl),
                                               { timeout: 15000 });
    const page = await target.page();
    await page.waitForSelector('input[name="pin"]');
    await page.waitForFunction(() => document.getElementById('origin').textContent !== '…');
    return page;
  };
  // A click that may close the window it lands in (cancel, a signature).
  const press = (page, selector) => page.click(selector).catch((e) => {
    if (!/Target closed|Session closed|detached/i.test(String(e))) throw e;
  });
  const noPinWindowFor = async (ms) => {
    await new Promise((r) => setTimeout(r, ms));
    assert.equal(pinWindows().length, 0, 'a PIN window opened');
  };
  const open = async (origin, context) => {
    const page = await (context || browser).newPage();
    await page.goto(`${origin}/contract.html`);
    await page.waitForFunction(() => typeof window.ROZEDORIVezWeb === 'object');
    return page;
  };
  // Starts sign() in the page; the promise settles with what the page got.
  const startSign = (page, data) => page.evaluate(async (d) => {
    const start = performance.now();
    try {
      const input = d.bytes ? new Uint8Array(d.bytes) : d.text;
      const r = await window.ROZEDORIVezWeb.sign(input, { algorithm: 1 });
      return { ok: true, ms: performance.now() - start, ...r };
    } catch (e) {
      return { ok: false, ms: performance.now() - start, code: e.code, text: e.text,
               reason: e.reason };
    }
  }, data);

  try {
    const worker = await browser.waitForTarget(
      (t) => t.type() === 'service_worker' && t.url().startsWith('chrome-extension://'),
      { timeout: 15000 });
    await test('the extension loads with the ID its key gives', async () => {
      assert.equal(new URL(worker.url()).host, EXTENSION_ID);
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
    const timings = [];
    await test('an allowed origin signs; the PIN goes into the extension\'s window', async () => {
      const t0 = Date.now();
      const result = startSign(page, { text });
      const pin = await waitPinWindow();
      const shownAt = Date.now() - t0;
      assert.equal(await pin.$eval('#origin', (e) => e.textContent), allowed);
      assert.equal(await pin.$eval('#what', (e) => e.textContent), text);
      const sha = crypto.createHash('sha256').update(text).digest('hex');
      assert.match(await pin.$eval('#summary', (e) => e.textContent), new RegExp(sha));
      assert.equal(await page.$('input'), null, 'the web page has no PIN field');
      const typing = Date.now();
      await pin.type('input[name="pin"]', PIN);
      await press(pin, 'button[type="submit"]');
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
      assert.match(await pin.$eval('#what', (e) => e.textContent), /7 bytes/);
      const sha = crypto.createHash('sha256').update(Buffer.from(bytes)).digest('hex');
      assert.match(await pin.$eval('#summary', (e) => e.textContent), new RegExp(sha));
      await pin.type('input[name="pin"]', PIN);
      await press(pin, 'button[type="submit"]');
      const r = await result;
      assert.equal(r.ok, true, JSON.stringify(r));
      assert.ok(verify(Buffer.from(bytes), r.signature, r.certificate));
      timings.push(r.ms);
    });

    await test('an origin not allowed: origin-refused, and no PIN window', async () => {
      const other = await open(refused);
      const r = await startSign(other, { text });
      assert.equal(r.reason, 'origin-refused', JSON.stringify(r));
      const c = await other.evaluate(() => window.ROZEDORIVezWeb.certificate().catch((e) => e));
      assert.equal(c.reason, 'origin-refused');
      await noPinWindowFor(500);
      await other.close();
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
      await pin.type('input[name="pin"]', PIN === '000000' ? '111111' : '000000');
      await press(pin, 'button[type="submit"]');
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
      await pin.type('input[name="pin"]', PIN === '000000' ? '111111' : '000000');
      await press(pin, 'button[type="submit"]');
      await pin.waitForFunction(() => /Wrong PIN/.test(document.getElementById('message').textContent));
      await pin.type('input[name="pin"]', PIN);
      await press(pin, 'button[type="submit"]');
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
                                'export SOFTHSM2_CONF\n');
      try {
        const r = await startSign(page, { text });
        assert.equal(r.reason, 'no-card', JSON.stringify(r));
        // SoftHSM2 without a token of ours offers an empty slot: the session
        // cannot open (CKR_TOKEN_NOT_RECOGNIZED), the library's own code.
        assert.ok(r.code === 0x6000E1 || (r.code & 0xFF0000) === 0x100000, JSON.stringify(r));
        assert.ok(r.text.length > 0);
        await noPinWindowFor(300);
        const c = await page.evaluate(() => window.ROZEDORIVezWeb.certificate().catch((e) => e));
        assert.equal(c.reason, 'no-card');
      } finally {
        insertCard();
      }
    });

    await test('two tabs at once: one PIN window at a time, both signed', async () => {
      const second = await open(allowed);
      const texts = ['first tab\n', 'second tab\n'];
      const results = [startSign(page, { text: texts[0] }), startSign(second, { text: texts[1] })];
      const shown = [];
      for (let i = 0; i < 2; i++) {
        const pin = await waitPinWindow();
        await new Promise((r) => setTimeout(r, 300));
        assert.equal(pinWindows().length, 1, 'more than one PIN window');
        shown.push(await pin.$eval('#what', (e) => e.textContent));
        await pin.type('input[name="pin"]', PIN);
        await press(pin, 'button[type="submit"]');
        // The next window opens only once this one is gone.
        for (let n = 0; pinWindows().includes(pin.target()); n++) {
          assert.ok(n < 200, 'the PIN window stays open after signing');
          await new Promise((r) => setTimeout(r, 50));
        }
      }
      assert.deepEqual(shown.slice().sort(), texts.slice().sort());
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
        const r = await page.evaluate(async (n) => {
          try {
            await window.ROZEDORIVezWeb.sign(new Uint8Array(n).fill(65));
            return { ok: true };
          } catch (e) {
            return e;
          }
        }, size);
        assert.equal(r.reason, 'failed', JSON.stringify(r));
        assert.equal(r.code, INPUT_ERROR, JSON.stringify(r));
      }
      await noPinWindowFor(300);
    });

    await test('no host registered: host-missing, and available() is false', async () => {
      fs.renameSync(hostManifest, hostManifest + '.away');
      try {
        const r = await page.evaluate(() => window.ROZEDORIVezWeb.certificate().catch((e) => e));
        assert.equal(r.reason, 'host-missing', JSON.stringify(r));
        assert.equal(await page.evaluate(() => window.ROZEDORIVezWeb.available()), false);
      } finally {
        fs.renameSync(hostManifest + '.away', hostManifest);
      }
    });

    await test('no extension (a context without it): not-installed', async () => {
      const context = await browser.createBrowserContext();
      const bare = await open(allowed, context);
      const r = await bare.evaluate(() => window.ROZEDORIVezWeb.sign('x').catch((e) => e));
      assert.equal(r.reason, 'not-installed', JSON.stringify(r));
      assert.equal(await bare.evaluate(() => window.ROZEDORIVezWeb.available()), false);
      await context.close();
    });

    await test('nothing secret in the logs', async () => {
      let logged = '';
      const walk = (d) => {
        for (const f of fs.readdirSync(d, { withFileTypes: true })) {
          const p = path.join(d, f.name);
          if (f.isDirectory()) walk(p);
          else logged += fs.readFileSync(p, 'latin1');
        }
      };
      walk(logs);
      assert.match(logged, / sign http:\/\/127\.0\.0\.1:\d+ ok/);
      assert.ok(!logged.includes(PIN), 'the PIN is in the log');
      assert.ok(!logged.includes('Contract 2026'), 'the data is in the log');
    });

    if (timings.length) {
      console.log(`time from sign() to the signature, PIN typed by the test: ${
        timings.map((t) => t.toFixed(0) + ' ms').join(', ')}`);
    }
  } finally {
    await browser.close();
    server.close();
  }

  // --- zul-web --check on this profile, with the host registered straight
  await test('zul-web --check: registered in the profile, settings and card in order', async () => {
    const checkProfile = path.join(WORK, 'check-profile');
    fs.mkdirSync(path.join(checkProfile, 'NativeMessagingHosts'), { recursive: true });
    const m = path.join(checkProfile, 'NativeMessagingHosts', HOST_NAME + '.json');
    writeHostManifest(m, hostCopy, EXTENSION_ID);
    const run = () => {
      try {
        return { status: 0, out: execFileSync(hostCopy, ['--check', '--user-data-dir', checkProfile],
                                              { env: Object.assign({}, process.env, {
                                                SOFTHSM2_CONF: path.join(CARD, 'softhsm2.conf'),
                                                HOME: WORK }) }).toString() };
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
    assert.match(r.out, new RegExp(`PROBLEM .*"allowed_origins" does not name chrome-extension://${EXTENSION_ID}/`));
    writeHostManifest(m, path.join(WORK, 'no-such-host'), EXTENSION_ID);
    r = run();
    assert.match(r.out, /PROBLEM .*path .*no-such-host does not exist/);
  });

  console.log(failures ? `${failures} failures` : 'every browser case passed');
  process.exit(failures ? 1 : 0);
}

main().catch((e) => {
  console.log('FAIL', e && e.stack ? e.stack : e);
  process.exit(1);
});
