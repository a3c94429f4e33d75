// A page signs in Chromium or Firefox through the system-wide registration
// of the installed zul-web package: the extension from /usr/share, a fresh
// profile (Chromium) or HOME (Firefox) with no host manifest of its own, the
// settings in /etc/rozedorivez. Run by deb_test.sh, once per browser, while
// the packages are installed; the token is the scripted provider's,
// described by ZUL_TEST_* in the environment (the browser hands its
// environment to the host).
//   ZUL_WEB_BROWSER  the browser program     ZUL_WEB_WORK  a scratch folder
//   ZUL_WEB_CONFIG   the configuration string ZUL_WEB_CERT the token's certificate (DER)
//   ZUL_WEB_BROWSER_KIND  chromium or firefox
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { sleep, chromiumArgs, FIREFOX_EXTENSION_PREFS, pageUrl, CLOSED, opensslVerify } =
  require('../web/browser/common.js');

const WORK = process.env.ZUL_WEB_WORK;
const EXTENSION = '/usr/share/ROZEDORIVez/web/extension';
const SETTINGS = '/etc/rozedorivez/zul-web.json';
const HOST_NAME = 'rozedorivez.zul_web';
const KIND = process.env.ZUL_WEB_BROWSER_KIND;
const FIREFOX = KIND === 'firefox';
const NAME = FIREFOX ? 'Firefox' : 'Chromium';

// Starts the browser with the installed extension and nothing of its own to
// find the host by; gives the browser and the extension's ID.
async function launch() {
  if (FIREFOX) {
    // Firefox reads ~/.mozilla/native-messaging-hosts before the system-wide
    // folder: a HOME of its own leaves only the latter.
    const home = path.join(WORK, 'home');
    fs.mkdirSync(home, { recursive: true });
    const browser = await puppeteer.launch({
      browser: 'firefox', executablePath: process.env.ZUL_WEB_BROWSER, headless: true,
      protocolTimeout: 60000, env: { ...process.env, HOME: home },
      extraPrefsFirefox: FIREFOX_EXTENSION_PREFS,
    });
    return { browser, id: await browser.installExtension(EXTENSION) };
  }
  const profile = path.join(WORK, 'profile');
  fs.mkdirSync(profile, { recursive: true });
  const args = chromiumArgs();
  const browser = await puppeteer.launch({
    executablePath: process.env.ZUL_WEB_BROWSER, headless: true, userDataDir: profile, args,
    enableExtensions: [EXTENSION], pipe: true, protocolTimeout: 60000,
  });
  assert.ok(!fs.existsSync(path.join(profile, 'NativeMessagingHosts', `${HOST_NAME}.json`)),
            'the profile has a host manifest of its own');
  return { browser, id: null };
}

// The extension's PIN window once it opens.
async function pinWindow(browser, page) {
  for (let n = 0; n < 200; n++) {
    for (const p of await browser.pages()) {
      if (p === page || p.isClosed()) continue;
      const url = await pageUrl(p, FIREFOX);
      if (/^(chrome|moz)-extension:\/\/[^/]+\/pin\.html(\?|#|$)/.test(url || '')) return p;
    }
    await sleep(100);
  }
  throw new Error('no PIN window opened');
}

// The PIN window closes on submit: puppeteer's calls still under way in it
// reject after the fact.
process.on('unhandledRejection', (e) => {
  if (!CLOSED.test(String(e))) throw e;
});

async function main() {
  assert.ok(KIND === 'chromium' || KIND === 'firefox', `unknown browser kind ${KIND}`);
  fs.rmSync(WORK, { recursive: true, force: true });
  const server = http.createServer((req, res) => {
    if (req.url === '/rozedorivez-web.js') {
      res.writeHead(200, { 'content-type': 'text/javascript' });
      res.end(fs.readFileSync('/usr/share/ROZEDORIVez/web/js/rozedorivez-web.js'));
    } else {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><meta charset="utf-8"><title>Contract</title>' +
              '<script src="/rozedorivez-web.js"></script>');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  fs.writeFileSync(SETTINGS, JSON.stringify({
    config: process.env.ZUL_WEB_CONFIG, origins: [origin], log: '/var/log/rozedorivez',
  }));
  const { browser, id } = await launch();
  try {
    // The ID the Firefox manifest's allowed_extensions has to name.
    if (FIREFOX) assert.equal(id, 'zul-web@rozedorivez');
    const page = await browser.newPage();
    await page.goto(`${origin}/contract.html`);
    await page.waitForFunction(() => typeof window.ROZEDORIVezWeb === 'object');
    const text = 'signed through the installed package';
    const result = page.evaluate(async (d) => {
      try {
        return { ok: true, ...(await window.ROZEDORIVezWeb.sign(d, { algorithm: 1 })) };
      } catch (e) {
        return { ok: false, code: e.code, text: e.text, reason: e.reason };
      }
    }, text);
    // The PIN window, unless the page got its answer first (a failure).
    const pin = await Promise.race([
      pinWindow(browser, page),
      result.then((r) => { throw new Error('no PIN window; the page got ' + JSON.stringify(r)); }),
    ]);
    await pin.waitForSelector('input[name="pin"]');
    await pin.type('input[name="pin"]', '123456');
    await pin.click('button[type="submit"]').catch(() => {});
    const r = await result;
    assert.equal(r.ok, true, JSON.stringify(r));
    const cert = fs.readFileSync(process.env.ZUL_WEB_CERT);
    assert.equal(r.certificate, cert.toString('base64'));
    opensslVerify(WORK, text, Buffer.from(r.signature, 'base64'), process.env.ZUL_WEB_CERT);
    console.log(`ok   ${NAME} signs from a page through the system-wide registration`);
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((e) => {
  console.log(`FAIL ${NAME} through the system-wide registration: ${e && e.stack ? e.stack : e}`);
  process.exit(1);
});
