// Gives the page its API through window.postMessage and relays each request
// to the background script over a port that lives as long as this document,
// so that what the page asked for dies with it. The page's own claims about
// where it comes from are not passed on: the background script takes the
// origin the browser reports.
(() => {
  'use strict';
  const PAGE = 'rozedorivez-web:page';
  const EXTENSION = 'rozedorivez-web:extension';
  const TYPES = new Set(['version', 'status', 'certificate', 'sign']);
  const target = window.location.origin === 'null' ? '*' : window.location.origin;

  const reply = (id, answer) => window.postMessage({ ...answer, channel: EXTENSION, id }, target);
  const refuse = (id, reason, detail) => reply(id, { ok: false, code: 0, text: '', reason, detail });

  // Requests on their way, by sequence number: the page's id to answer.
  const waiting = new Map();
  // Every request still waiting for the background script, refused.
  const dropAll = (reason, detail) => {
    for (const id of waiting.values()) refuse(id, reason, detail);
    waiting.clear();
  };
  let seq = 0;
  let port = null;

  function connect() {
    if (port) return port;
    port = chrome.runtime.connect({ name: 'page' });
    port.onMessage.addListener((m) => {
      const id = waiting.get(m.seq);
      if (id === undefined) return;
      waiting.delete(m.seq);
      if (m.answer) reply(id, m.answer);
      else refuse(id, 'failed', 'no answer from the extension');
    });
    port.onDisconnect.addListener(() => {
      // The background script stopped (or the extension went away): what
      // was on its way gets no answer from it.
      port = null;
      dropAll('failed', 'the extension stopped');
    });
    return port;
  }

  // What the page sends is checked here as well as in the background.
  function request(m) {
    if (!TYPES.has(m.type)) return 'unknown request';
    const r = { type: m.type };
    if (m.algorithm !== undefined) {
      if (!Number.isInteger(m.algorithm) || m.algorithm < 0 || m.algorithm > 0xffffffff) {
        return 'algorithm is not a 32-bit unsigned integer';
      }
      r.algorithm = m.algorithm;
    }
    if (m.type === 'sign') {
      if (typeof m.data !== 'string') return 'data is not a Base64 string';
      r.data = m.data;
    }
    return r;
  }

  // A document kept for the back button is gone as far as its requests
  // go: the port closes with it (and opens again if the page comes back,
  // which then finds its requests cancelled).
  window.addEventListener('pagehide', () => {
    if (!port) return;
    const gone = port;
    port = null;
    dropAll('cancelled', 'the page was left');
    gone.disconnect();
  });

  window.addEventListener('message', (event) => {
    const m = event.data;
    if (event.source !== window || !m || m.channel !== PAGE || typeof m.id !== 'string') return;
    if (m.type === 'ping') {
      reply(m.id, { ok: true });
      return;
    }
    const r = request(m);
    if (typeof r === 'string') {
      refuse(m.id, 'failed', r);
      return;
    }
    try {
      const n = ++seq;
      connect().postMessage({ seq: n, request: r });
      waiting.set(n, m.id);
    } catch (e) {
      // The extension was reloaded or removed under this page.
      port = null;
      refuse(m.id, 'not-installed', String(e));
    }
  });
})();
