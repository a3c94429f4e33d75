// Gives the page its API through window.postMessage and relays each request
// to the service worker. The page's own claims about where it comes from are
// not passed on: the service worker takes the origin the browser reports.
(() => {
  'use strict';
  const PAGE = 'rozedorivez-web:page';
  const EXTENSION = 'rozedorivez-web:extension';
  const TYPES = new Set(['version', 'status', 'certificate', 'sign']);
  const target = window.location.origin === 'null' ? '*' : window.location.origin;

  const reply = (id, answer) =>
    window.postMessage(Object.assign({}, answer, { channel: EXTENSION, id }), target);

  window.addEventListener('message', (event) => {
    const m = event.data;
    if (event.source !== window || !m || m.channel !== PAGE || typeof m.id !== 'string') return;
    if (m.type === 'ping') {
      reply(m.id, { ok: true });
      return;
    }
    if (!TYPES.has(m.type)) {
      reply(m.id, { ok: false, code: 0, text: '', reason: 'failed', detail: 'unknown request' });
      return;
    }
    const request = { type: m.type };
    if (typeof m.algorithm === 'number') request.algorithm = m.algorithm;
    if (m.type === 'sign') request.data = typeof m.data === 'string' ? m.data : '';
    try {
      chrome.runtime.sendMessage(request, (answer) => {
        const error = chrome.runtime.lastError;
        if (error || !answer) {
          reply(m.id, { ok: false, code: 0, text: '', reason: 'failed',
                        detail: error ? error.message : 'no answer from the extension' });
        } else {
          reply(m.id, answer);
        }
      });
    } catch (e) {
      // The extension was reloaded or removed under this page.
      reply(m.id, { ok: false, code: 0, text: '', reason: 'not-installed', detail: String(e) });
    }
  });
})();
