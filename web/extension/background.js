// The service worker: relays each page request to the native host with the
// page origin as the browser reports it, and for each signature opens the
// PIN window. One signature at a time; a few more may wait their turn.
'use strict';

const HOST = 'rozedorivez.zul_web';
// The host's limit on the data to sign (bytes) and on a request frame.
const MAX_SIGN_DATA = 512 * 1024;
const MAX_FRAME = 1024 * 1024;
const MAX_WAITING_SIGNATURES = 4;
const MAX_PENDING_PER_ORIGIN = 8;

let nextId = 1;
const pendingPerOrigin = new Map();

function failure(reason, detail, code = 0, text = '') {
  return { ok: false, code, text, reason, detail };
}

// One request to the host, each in a process of its own.
function native(message) {
  return new Promise((resolve) => {
    message.id = nextId++;
    chrome.runtime.sendNativeMessage(HOST, message, (answer) => {
      const error = chrome.runtime.lastError;
      if (error || !answer) {
        resolve(failure('host-missing',
                        (error ? error.message : 'no answer') +
                          ' (run zul-web --check to see why)'));
      } else {
        resolve(answer);
      }
    });
  });
}

// Bounds what one origin keeps the host busy with.
async function limited(origin, run) {
  const n = pendingPerOrigin.get(origin) || 0;
  if (n >= MAX_PENDING_PER_ORIGIN) {
    return failure('failed', 'too many requests from this page at once');
  }
  pendingPerOrigin.set(origin, n + 1);
  try {
    return await run();
  } finally {
    const left = pendingPerOrigin.get(origin) - 1;
    if (left > 0) pendingPerOrigin.set(origin, left);
    else pendingPerOrigin.delete(origin);
  }
}

// Signatures run one after another.
let signChain = Promise.resolve();
let signWaiting = 0;
function exclusive(run) {
  const turn = signChain.then(run, run);
  signChain = turn.catch(() => {});
  return turn;
}

function base64ToBytes(text) {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

// What the PIN window shows: the text when the data is printable UTF-8.
async function describe(data) {
  const bytes = base64ToBytes(data);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  const sha256 = Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
  let text = null;
  try {
    const decoded = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    // Printable: no control characters but tab and line ends.
    if (!/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\u2028\u2029\u202a-\u202e\u2066-\u2069]/.test(decoded)) {
      text = decoded;
    }
  } catch (e) {
    text = null;
  }
  return { length: bytes.length, sha256, text };
}

// Signing requests waiting for their window, by request number.
const signing = new Map();
let nextSign = 1;

async function sign(origin, data, algorithm) {
  if (typeof data !== 'string' || data.length + 256 > MAX_FRAME) {
    // Larger than a host frame: the host would drop it unread.
    return failure('failed', 'the data is over the limit of ' + MAX_SIGN_DATA + ' bytes',
                   0x270000, '');
  }
  // Origin, data and card are checked before any PIN is asked for.
  const prepared = await native({ type: 'sign', prepare: true, origin, data, algorithm });
  if (!prepared.ok) return prepared;
  const number = nextSign++;
  const shown = await describe(data);
  return new Promise((resolve) => {
    const job = { origin, data, algorithm, shown, resolve, lastFailure: null, windowId: null,
                  busy: false, done: false };
    signing.set(number, job);
    chrome.windows.create(
      { url: chrome.runtime.getURL('pin.html#' + number), type: 'popup', width: 480,
        height: 560, focused: true },
      (win) => {
        if (chrome.runtime.lastError || !win) {
          finish(number, failure('failed', 'the PIN window cannot be opened'));
        } else {
          job.windowId = win.id;
        }
      });
  });
}

function finish(number, answer) {
  const job = signing.get(number);
  if (!job || job.done) return;
  job.done = true;
  signing.delete(number);
  job.resolve(answer);
  if (job.windowId !== null) chrome.windows.remove(job.windowId, () => void chrome.runtime.lastError);
}

// The way the user left the window: a wrong PIN before counts as such.
function abandoned(job) {
  return job.lastFailure || failure('cancelled', 'the user cancelled the signature');
}

chrome.runtime.onConnect.addListener((port) => {
  if (port.sender.id !== chrome.runtime.id || !port.sender.url ||
      !port.sender.url.startsWith(chrome.runtime.getURL('pin.html')) ||
      !port.name.startsWith('pin:')) {
    port.disconnect();
    return;
  }
  const number = Number(port.name.slice(4));
  const job = signing.get(number);
  if (!job) {
    port.disconnect();
    return;
  }
  port.postMessage({ kind: 'details', origin: job.origin, text: job.shown.text,
                     length: job.shown.length, sha256: job.shown.sha256 });
  let connected = true;
  port.onMessage.addListener(async (m) => {
    if (job.done) return;
    if (m.kind === 'cancel') {
      finish(number, abandoned(job));
    } else if (m.kind === 'pin' && typeof m.pin === 'string' && !job.busy) {
      job.busy = true;
      const answer = await native({ type: 'sign', origin: job.origin, data: job.data,
                                    algorithm: job.algorithm, pin: m.pin });
      job.busy = false;
      if (!connected) {
        // The window went while the card worked: the page gets the outcome.
        finish(number, answer.ok ? answer : answer.reason === 'pin-incorrect' ? answer : abandoned(job));
        return;
      }
      if (answer.ok) {
        port.postMessage({ kind: 'result', ok: true });
        finish(number, answer);
      } else if (answer.reason === 'pin-incorrect') {
        // The window stays for another try.
        job.lastFailure = answer;
        port.postMessage({ kind: 'result', ok: false, reason: answer.reason, text: answer.text });
      } else if (answer.reason === 'pin-locked') {
        // The page learns it now; the window says so until it is closed.
        port.postMessage({ kind: 'result', ok: false, reason: answer.reason, text: answer.text });
        job.windowId = null;
        finish(number, answer);
      } else {
        port.postMessage({ kind: 'result', ok: false, reason: answer.reason, text: answer.text,
                           detail: answer.detail });
        job.lastFailure = answer;
      }
    }
  });
  port.onDisconnect.addListener(() => {
    connected = false;
    if (!job.busy) finish(number, abandoned(job));
  });
});

chrome.windows.onRemoved.addListener((windowId) => {
  for (const [number, job] of signing) {
    if (job.windowId === windowId && !job.busy) finish(number, abandoned(job));
  }
});

async function serve(message, origin) {
  const algorithm = Number.isInteger(message.algorithm) ? message.algorithm : 1;
  switch (message.type) {
    case 'version':
    case 'status':
    case 'certificate':
      return limited(origin, () => native({ type: message.type, origin, algorithm }));
    case 'sign':
      if (signWaiting >= MAX_WAITING_SIGNATURES) {
        return failure('failed', 'another signature is waiting for its PIN; try again later');
      }
      signWaiting++;
      try {
        return await exclusive(() => sign(origin, message.data, algorithm));
      } finally {
        signWaiting--;
      }
    default:
      return failure('failed', 'unknown request');
  }
}

chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  // Only the content script of a web page talks here; its origin is the
  // browser's account of the frame, never the page's word.
  if (sender.id !== chrome.runtime.id || !sender.tab || !message) return false;
  let origin = sender.origin;
  if (!origin && sender.url) origin = new URL(sender.url).origin;
  if (!origin || origin === 'null') {
    sendResponse(failure('origin-refused', 'the page has no origin'));
    return false;
  }
  serve(message, origin).then(sendResponse);
  return true;
});
