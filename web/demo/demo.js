// The web demo's browser side: serves the demo page on 127.0.0.1, opens it
// in Chromium with the extension and a private profile whose
// NativeMessagingHosts folder registers zul-web, signs the page's text and
// types the card's PIN into the extension's window (or, with
// ZUL_WEB_DEMO_INTERACTIVE=1, leaves that to you in a visible window). It
// writes the text, the signature and the certificate into ZUL_WEB_DEMO_OUT
// for OpenSSL to verify.
//   ZUL_WEB_SOURCE  web/   ZUL_WEB_DEMO_PROFILE  ZUL_WEB_DEMO_OUT
//   ZUL_WEB_BROWSER  ZUL_WEB_DEMO_PIN_FILE  ZUL_WEB_EXTENSION_ID
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const SOURCE = process.env.ZUL_WEB_SOURCE;
const OUT = process.env.ZUL_WEB_DEMO_OUT;
const interactive = process.env.ZUL_WEB_DEMO_INTERACTIVE === '1';
const files = {
  '/': [path.join(SOURCE, 'demo', 'index.html'), 'text/html; charset=utf-8'],
  '/demo-page.js': [path.join(SOURCE, 'demo', 'demo-page.js'), 'text/javascript'],
  '/rozedorivez-web.js': [path.join(SOURCE, 'js', 'rozedorivez-web.js'), 'text/javascript'],
};

async function main() {
  const server = http.createServer((req, res) => {
    const f = files[req.url];
    if (!f) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': f[1] });
    res.end(fs.readFileSync(f[0]));
  });
  const port = Number(process.env.ZUL_WEB_DEMO_PORT || 0);
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  fs.writeFileSync(path.join(OUT, 'origin.txt'), origin);
  // zul-web.json must allow this origin: the shell script wrote it with the
  // port it chose, or rewrites it now.
  if (process.env.ZUL_WEB_DEMO_SETTINGS) {
    const s = JSON.parse(fs.readFileSync(process.env.ZUL_WEB_DEMO_SETTINGS, 'utf8'));
    s.origins = [origin];
    fs.writeFileSync(process.env.ZUL_WEB_DEMO_SETTINGS, JSON.stringify(s, null, 2));
  }
  const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--no-first-run', '--disable-gpu'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.ZUL_WEB_BROWSER, headless: !interactive,
    userDataDir: process.env.ZUL_WEB_DEMO_PROFILE, args, pipe: true,
    enableExtensions: [path.join(SOURCE, 'extension')], defaultViewport: null,
  });
  try {
    const page = await browser.newPage();
    await page.goto(origin + '/');
    await page.waitForFunction(() => !document.getElementById('sign').disabled);
    console.log('page ' + origin + '/: ' +
                await page.$eval('#state', (e) => e.textContent));
    await page.click('#sign');
    const pinUrl = `chrome-extension://${process.env.ZUL_WEB_EXTENSION_ID}/pin.html`;
    const target = await browser.waitForTarget((t) => t.url().startsWith(pinUrl),
                                               { timeout: 15000 });
    const pinPage = await target.page();
    await pinPage.waitForFunction(() => document.getElementById('origin').textContent !== '…');
    console.log('PIN window of the extension: asked by ' +
                await pinPage.$eval('#origin', (e) => e.textContent));
    if (interactive) {
      console.log('type the PIN in the extension\'s window');
    } else {
      const pin = fs.readFileSync(process.env.ZUL_WEB_DEMO_PIN_FILE, 'utf8').trim();
      await pinPage.type('input[name="pin"]', pin);
      await pinPage.click('button[type="submit"]').catch(() => {});
      console.log('PIN typed into the extension\'s window (not shown)');
    }
    await page.waitForFunction(() => document.getElementById('signature').textContent ||
                                     document.getElementById('error').textContent,
                               { timeout: interactive ? 300000 : 30000 });
    const error = await page.$eval('#error', (e) => e.textContent);
    if (error) throw new Error('the page got: ' + error);
    fs.writeFileSync(path.join(OUT, 'text.txt'), await page.$eval('#text', (e) => e.value));
    fs.writeFileSync(path.join(OUT, 'signature.b64'),
                     await page.$eval('#signature', (e) => e.textContent));
    fs.writeFileSync(path.join(OUT, 'certificate.b64'),
                     await page.$eval('#certificate', (e) => e.textContent));
    const ms = await page.$eval('body', (e) => e.getAttribute('data-ms'));
    console.log(`signed: ${Number(ms).toFixed(0)} ms from sign() to the signature`);
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((e) => {
  console.error('web demo: ' + (e && e.message ? e.message : e));
  process.exit(1);
});
