// The demo page's use of the page library: what a web application writes.
/* global ROZEDORIVezWeb */
(() => {
  'use strict';
  const state = document.getElementById('state');
  const button = document.getElementById('sign');
  const error = document.getElementById('error');

  ROZEDORIVezWeb.available().then((yes) => {
    state.textContent = yes ? 'Ready: the extension and its host answer.'
                            : 'The signing extension or its host is not installed here.';
    button.disabled = false;
  });

  button.addEventListener('click', async () => {
    error.textContent = '';
    button.disabled = true;
    const started = performance.now();
    try {
      const r = await ROZEDORIVezWeb.sign(document.getElementById('text').value, { algorithm: 1 });
      document.getElementById('signature').textContent = r.signature;
      document.getElementById('certificate').textContent = r.certificate;
      state.textContent = `Signed in ${Math.round(performance.now() - started)} ms.`;
      document.body.setAttribute('data-ms', String(performance.now() - started));
    } catch (e) {
      error.textContent = e.reason + (e.code ? ` (0x${e.code.toString(16)})` : '') +
                          (e.text ? `: ${e.text}` : '');
    }
    button.disabled = false;
  });
})();
