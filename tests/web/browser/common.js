// What the browser suite and the Debian package's browser test share: the
// browsers' start-up settings, the PIN window told apart from other pages,
// the errors of a window that closed, the signature checked with openssl.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Chromium's arguments for a test profile, then the caller's own; as root
// Chromium starts only without its sandbox.
function chromiumArgs(...extra) {
  const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--no-first-run', '--disable-gpu', ...extra];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return args;
}

// Firefox installs a temporary extension with these.
const FIREFOX_EXTENSION_PREFS = { 'extensions.autoDisableScopes': 0, 'extensions.enabledScopes': 15 };

// A page's address. Firefox's BiDi reports extension pages as about:blank:
// the page's own location says what it is.
const pageUrl = async (page, firefox) => firefox || page.url() === 'about:blank'
  ? Promise.race([page.evaluate(() => window.location.href), sleep(2000)]).catch(() => '')
  : page.url();

// What puppeteer's calls still under way in a window that closed reject with.
const CLOSED = /Target closed|Session closed|detached|closed|No such|discarded|destroyed/i;

// Checks with openssl that signature (the bytes) is data's SHA-1 signature by
// the key of the certificate in certFile (DER); data, sig and pub.pem are
// left in dir. Throws when it is not.
function opensslVerify(dir, data, signature, certFile) {
  fs.writeFileSync(path.join(dir, 'data'), data);
  fs.writeFileSync(path.join(dir, 'sig'), signature);
  fs.writeFileSync(path.join(dir, 'pub.pem'), execFileSync(
    'openssl', ['x509', '-inform', 'DER', '-in', certFile, '-pubkey', '-noout']));
  execFileSync('openssl', ['dgst', '-sha1', '-verify', path.join(dir, 'pub.pem'), '-signature',
                           path.join(dir, 'sig'), path.join(dir, 'data')]);
}

module.exports = { sleep, chromiumArgs, FIREFOX_EXTENSION_PREFS, pageUrl, CLOSED, opensslVerify };
