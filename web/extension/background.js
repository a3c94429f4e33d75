// The background script (a service worker in the Chromium family, an event
// page in Firefox): relays each page request to the native host with the
// page origin as the browser reports it, and for each signature opens the
// PIN window. One PIN window at a time; each origin keeps its own few
// signatures in line, and a request dies with the page that made it.
'use strict';

const HOST = 'rozedorivez.zul_web';
// The host's limit on the data to sign (bytes) and on a request frame.
const MAX_SIGN_DATA = 512 * 1024;
const MAX_FRAME = 1024 * 1024;
const MAX_SELECTION = 0xffffffff;
// Signatures of one origin in all: the one at its PIN window (or waiting
// for another origin's window to close) and those waiting behind it.
const SIGNATURES_PER_ORIGIN = 4;
// Other requests of one origin at the host at once.
const PENDING_PER_ORIGIN = 8;
// How long the host's refusal of an origin (or its word that it is not set
// up) is taken as the answer without asking the host again.
const VERDICT_MS = 30 * 1000;
const NOT_SET_UP_TEXT = 'signing is not set up on this computer: its administrator runs zul-web --check';

let nextId = 1;

const failure = (reason, detail, code = 0, text = '') => ({ ok: false, code, text, reason, detail });

// One request to the host, each in a process of its own.
function native(message) {
  return new Promise((resolve) => {
    message.id = nextId++;
    chrome.runtime.sendNativeMessage(HOST, message, (answer) => {
      const error = chrome.runtime.lastError;
      if (error || !answer) {
        resolve(failure('host-missing',
                        `${error ? error.message : 'no answer'} (run zul-web --check to see why)`));
      } else if (answer.reason === 'host-not-set-up') {
        // The host's account names files and the deployer's settings: it
        // goes to its log and --check, never to a page.
        resolve(failure('host-not-set-up', NOT_SET_UP_TEXT, 0, NOT_SET_UP_TEXT));
      } else {
        resolve(answer);
      }
    });
  });
}

// The host's verdicts on an origin that it refuses, by origin.
const verdicts = new Map();

function knownVerdict(origin) {
  const v = verdicts.get(origin);
  if (!v) return null;
  if (Date.now() >= v.until) {
    verdicts.delete(origin);
    return null;
  }
  return { ...v.answer };
}

function remember(origin, answer) {
  if (!answer.ok && (answer.reason === 'origin-refused' || answer.reason === 'host-not-set-up')) {
    verdicts.set(origin, { until: Date.now() + VERDICT_MS, answer: { ...answer, id: undefined } });
  } else if (answer.reason !== 'host-missing') {
    verdicts.delete(origin);
  }
  return answer;
}

const pendingPerOrigin = new Map();

// Asks the host for an origin, unless the host's refusal is still fresh;
// bounds what one origin keeps the host busy with.
async function ask(origin, message) {
  const known = knownVerdict(origin);
  if (known) return known;
  const n = pendingPerOrigin.get(origin) || 0;
  if (n >= PENDING_PER_ORIGIN) {
    return failure('failed', 'too many requests from this page at once');
  }
  pendingPerOrigin.set(origin, n + 1);
  try {
    return remember(origin, await native({ ...message, origin }));
  } finally {
    const left = pendingPerOrigin.get(origin) - 1;
    if (left > 0) pendingPerOrigin.set(origin, left);
    else pendingPerOrigin.delete(origin);
  }
}

// PIN windows open one after another, whichever origin asks.
let windowChain = Promise.resolve();
function oneWindowAtATime(run) {
  const turn = windowChain.then(run, run);
  windowChain = turn.catch(() => {});
  return turn;
}

// Signatures of each origin in line (at their window or waiting for it).
const signaturesPerOrigin = new Map();

function base64ToBytes(text) {
  const raw = atob(text);
  return Uint8Array.from(raw, (c) => c.charCodeAt(0));
}

// Characters that are not shown as themselves: controls (but tab and line
// ends), format characters (bidirectional marks and embeddings among them),
// line and paragraph separators and whatever else a renderer may draw as
// nothing. Each is shown as its code point instead (tab and line ends are
// let through where the match is replaced).
const HIDDEN = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Default_Ignorable_Code_Point}]/gu;

const codePoint = (c) => `[U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}]`;

// What the PIN window shows: the text when the data is UTF-8, each hidden
// character marked; its length and SHA-256 in any case.
async function describe(data) {
  const bytes = base64ToBytes(data);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  const sha256 = Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
  let text = null;
  let marked = 0;
  try {
    const decoded = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
    text = decoded.replace(HIDDEN, (c) => {
      if (c === '\t' || c === '\n' || c === '\r') return c;
      marked++;
      return codePoint(c);
    });
  } catch {
    // Not UTF-8: shown as binary data.
  }
  return { length: bytes.length, sha256, text, marked };
}

// Signing requests with a PIN window open, by request number.
const signing = new Map();
let nextSign = 1;

// A page (one document in one frame) and what it asked for.
class Page {
  constructor(origin) {
    this.origin = origin;
    this.gone = false;
    this.jobs = new Set();
  }

  // The page closed, reloaded or went elsewhere: its window closes, its
  // waiting signatures are dropped.
  leave() {
    this.gone = true;
    for (const job of this.jobs) finish(job, failure('cancelled', 'the page is gone'));
  }
}

async function sign(page, data, algorithm) {
  const { origin } = page;
  if (data.length + 256 > MAX_FRAME) {
    // Larger than a host frame: the host would drop it unread.
    return failure('failed', `the data is over the limit of ${MAX_SIGN_DATA} bytes`, 0x270000, '');
  }
  // Origin, data and card are checked before the request takes a place in
  // line: a refused origin never holds one.
  const prepared = await ask(origin, { type: 'sign', prepare: true, data, algorithm });
  if (!prepared.ok || page.gone) return prepared;
  const inLine = signaturesPerOrigin.get(origin) || 0;
  if (inLine >= SIGNATURES_PER_ORIGIN) {
    return failure('failed', `this origin has ${SIGNATURES_PER_ORIGIN} signatures in line for the ` +
                             'PIN window already; try again once they are done');
  }
  signaturesPerOrigin.set(origin, inLine + 1);
  const job = { page, origin, data, algorithm, resolve: null, lastFailure: null, windowId: null,
                busy: false, done: false, number: 0, shown: null };
  page.jobs.add(job);
  try {
    const done = new Promise((resolve) => { job.resolve = resolve; });
    await oneWindowAtATime(async () => {
      if (job.done) return;
      try {
        job.shown = await describe(data);
      } catch {
        finish(job, failure('failed', 'data is not Base64', 0x270000));
      }
      if (job.done) return;
      openWindow(job);
      await done;
    });
    return await done;
  } finally {
    page.jobs.delete(job);
    const left = signaturesPerOrigin.get(origin) - 1;
    if (left > 0) signaturesPerOrigin.set(origin, left);
    else signaturesPerOrigin.delete(origin);
  }
}

function openWindow(job) {
  job.number = nextSign++;
  signing.set(job.number, job);
  chrome.windows.create(
    { url: chrome.runtime.getURL(`pin.html#${job.number}`), type: 'popup', width: 480,
      height: 560, focused: true },
    (win) => {
      if (chrome.runtime.lastError || !win) {
        finish(job, failure('failed', 'the PIN window cannot be opened'));
      } else if (job.done) {
        chrome.windows.remove(win.id, () => void chrome.runtime.lastError);
      } else {
        job.windowId = win.id;
      }
    });
}

function finish(job, answer) {
  if (job.done) return;
  job.done = true;
  signing.delete(job.number);
  if (job.resolve) job.resolve(answer);
  if (job.windowId !== null) chrome.windows.remove(job.windowId, () => void chrome.runtime.lastError);
}

// The way the user left the window: a wrong PIN before counts as such.
const abandoned = (job) => job.lastFailure || failure('cancelled', 'the user cancelled the signature');

async function typed(job, port, pin, connected) {
  job.busy = true;
  const answer = job.page.gone
    ? failure('cancelled', 'the page is gone')
    : await native({ type: 'sign', origin: job.origin, data: job.data, algorithm: job.algorithm,
                     pin });
  job.busy = false;
  if (job.done) return;
  if (!connected()) {
    // The window went while the card worked: the page gets the outcome.
    finish(job, answer.ok || answer.reason === 'pin-incorrect' ? answer : abandoned(job));
    return;
  }
  const { reason, text, detail } = answer;
  if (answer.ok) {
    port.postMessage({ kind: 'result', ok: true });
    finish(job, answer);
  } else if (reason === 'pin-incorrect') {
    // The window stays for another try.
    job.lastFailure = answer;
    port.postMessage({ kind: 'result', ok: false, reason, text });
  } else if (reason === 'pin-locked') {
    // The page learns it now; the window says so until it is closed.
    port.postMessage({ kind: 'result', ok: false, reason, text });
    job.windowId = null;
    finish(job, answer);
  } else {
    port.postMessage({ kind: 'result', ok: false, reason, text, detail });
    job.lastFailure = answer;
  }
}

// The PIN window's port.
function pinWindow(port) {
  if (!port.sender.url || !port.sender.url.startsWith(chrome.runtime.getURL('pin.html')) ||
      !port.name.startsWith('pin:')) {
    port.disconnect();
    return;
  }
  const job = signing.get(Number(port.name.slice(4)));
  if (!job || job.done) {
    port.disconnect();
    return;
  }
  const { text, length, sha256, marked } = job.shown;
  port.postMessage({ kind: 'details', origin: job.origin, text, length, sha256, marked });
  let connected = true;
  port.onMessage.addListener((m) => {
    if (job.done) return;
    if (m.kind === 'cancel') {
      finish(job, abandoned(job));
    } else if (m.kind === 'pin' && typeof m.pin === 'string' && !job.busy) {
      typed(job, port, m.pin, () => connected);
    }
  });
  port.onDisconnect.addListener(() => {
    connected = false;
    if (!job.busy) finish(job, abandoned(job));
  });
}

const isSelection = (a) => Number.isInteger(a) && a >= 0 && a <= MAX_SELECTION;

async function serve(m, page) {
  const algorithm = m.algorithm === undefined ? 1 : m.algorithm;
  if (!isSelection(algorithm)) {
    return failure('failed', 'algorithm is not a 32-bit unsigned integer');
  }
  switch (m.type) {
    case 'version':
    case 'status':
    case 'certificate':
      return ask(page.origin, { type: m.type, algorithm });
    case 'sign':
      if (typeof m.data !== 'string') return failure('failed', 'data is not a Base64 string');
      return sign(page, m.data, algorithm);
    default:
      return failure('failed', 'unknown request');
  }
}

// A page's port: its content script opens one per document, so the port
// closes when the document goes.
function pagePort(port) {
  // The origin is the browser's account of the frame, never the page's word.
  let { origin } = port.sender;
  if (!origin && port.sender.url) origin = new URL(port.sender.url).origin;
  const page = new Page(origin);
  port.onDisconnect.addListener(() => page.leave());
  port.onMessage.addListener(async (m) => {
    if (!m || typeof m.seq !== 'number' || !m.request) return;
    const answer = !origin || origin === 'null'
      ? failure('origin-refused', 'the page has no origin')
      : await serve(m.request, page);
    if (page.gone) return;
    try {
      port.postMessage({ seq: m.seq, answer });
    } catch {
      // The page went while its answer was on the way.
    }
  });
}

chrome.runtime.onConnect.addListener((port) => {
  if (!port.sender || port.sender.id !== chrome.runtime.id) {
    port.disconnect();
  } else if (port.name.startsWith('pin:')) {
    pinWindow(port);
  } else if (port.name === 'page' && port.sender.tab && port.sender.url &&
             !port.sender.url.startsWith(chrome.runtime.getURL(''))) {
    pagePort(port);
  } else {
    port.disconnect();
  }
});

chrome.windows.onRemoved.addListener((windowId) => {
  for (const job of signing.values()) {
    if (job.windowId === windowId && !job.busy) finish(job, abandoned(job));
  }
});
