/*
 * rozedorivez-web.js: signing with the user's card from a web page, through
 * the ROZEDORIVez browser extension and its native host. No dependencies.
 *
 *   ROZEDORIVezWeb.available()            -> Promise<boolean>
 *   ROZEDORIVezWeb.certificate()          -> Promise<{certificate, subject, issuer,
 *                                                     notBefore, notAfter}>
 *   ROZEDORIVezWeb.sign(data, {algorithm}) -> Promise<{signature, certificate}>
 *
 * `data` is a string (signed as its UTF-8 bytes) or a Uint8Array; `algorithm`
 * is the library's selection word (1 by default). Certificates and
 * signatures are Base64. A failure rejects with an Error carrying {code,
 * text, reason}: the library's code and text (0 and an explanation when the
 * library was not reached) and one of the reasons in ROZEDORIVezWeb.reasons.
 * The PIN is never asked by the page: the extension opens its own window
 * for it.
 */
((global) => {
  'use strict';
  const PAGE = 'rozedorivez-web:page';
  const EXTENSION = 'rozedorivez-web:extension';
  const REASONS = ['not-installed', 'in-frame', 'host-missing', 'host-not-set-up',
                   'origin-refused', 'cancelled', 'pin-incorrect', 'pin-locked', 'no-card',
                   'failed'];
  const PING_TIMEOUT_MS = 1500;
  let counter = 0;
  // Requests waiting for the extension, by id.
  const pending = new Map();
  const target = global.location.origin === 'null' ? '*' : global.location.origin;

  global.addEventListener('message', (event) => {
    const m = event.data;
    if (event.source !== global || !m || m.channel !== EXTENSION || typeof m.id !== 'string') return;
    const entry = pending.get(m.id);
    if (!entry) return;
    pending.delete(m.id);
    if (entry.timer) clearTimeout(entry.timer);
    entry.resolve(m);
  });

  // Posts one request to the extension's content script; null on time-out.
  function post(type, fields, timeout) {
    return new Promise((resolve) => {
      const id = `rzw-${++counter}-${Math.random().toString(36).slice(2)}`;
      const entry = { resolve, timer: null };
      if (timeout) {
        entry.timer = setTimeout(() => {
          pending.delete(id);
          resolve(null);
        }, timeout);
      }
      pending.set(id, entry);
      global.postMessage({ ...fields, channel: PAGE, id, type }, target);
    });
  }

  class Failure extends Error {
    constructor(code, text, reason) {
      const known = REASONS.includes(reason) ? reason : 'failed';
      super(known + (text ? `: ${text}` : ''));
      this.name = 'ROZEDORIVezWebError';
      this.code = code >>> 0;
      this.text = text;
      this.reason = known;
    }
  }

  // The extension serves top-level pages only: its content script is not
  // in frames, so a framed page would wait for it in vain.
  const framed = (() => {
    try {
      return global.top !== global.self;
    } catch {
      return true;
    }
  })();

  let installed = null;
  function extension() {
    if (!installed) {
      installed = post('ping', {}, PING_TIMEOUT_MS).then((answer) => {
        if (!answer) installed = null;  // asked again next time: it may be installed since
        return !!answer;
      });
    }
    return installed;
  }

  async function request(type, fields) {
    if (framed) {
      throw new Failure(0, 'the page is in a frame: signing works in a top-level page only',
                        'in-frame');
    }
    if (!(await extension())) {
      throw new Failure(0, 'the ROZEDORIVez signing extension is not installed in this browser',
                        'not-installed');
    }
    const answer = await post(type, fields, 0);
    if (!answer.ok) {
      throw new Failure(answer.code || 0, answer.text || answer.detail || '', answer.reason);
    }
    return answer;
  }

  function base64(bytes) {
    const parts = [];
    for (let i = 0; i < bytes.length; i += 0x8000) {
      parts.push(String.fromCharCode(...bytes.subarray(i, i + 0x8000)));
    }
    return global.btoa(parts.join(''));
  }

  function selection(options) {
    const a = options && options.algorithm !== undefined ? options.algorithm : 1;
    return Number.isInteger(a) && a >= 0 && a <= 0xffffffff ? a : null;
  }

  const notSelection = () =>
    Promise.reject(new Failure(0, 'algorithm is not a 32-bit unsigned integer', 'failed'));

  global.ROZEDORIVezWeb = {
    reasons: REASONS.slice(),

    available: () => request('version', {}).then(() => true, () => false),

    certificate(options) {
      const algorithm = selection(options);
      if (algorithm === null) return notSelection();
      return request('certificate', { algorithm }).then((a) => ({
        certificate: a.certificate, subject: a.subject, issuer: a.issuer,
        notBefore: a.notBefore, notAfter: a.notAfter,
      }));
    },

    sign(data, options) {
      const algorithm = selection(options);
      let bytes = null;
      if (typeof data === 'string') bytes = new TextEncoder().encode(data);
      else if (data instanceof Uint8Array) bytes = data;
      if (!bytes) {
        return Promise.reject(new Failure(0, 'data is neither a string nor a Uint8Array', 'failed'));
      }
      if (algorithm === null) return notSelection();
      return request('sign', { data: base64(bytes), algorithm }).then((a) => ({
        signature: a.signature, certificate: a.certificate,
      }));
    },
  };
})(window);
