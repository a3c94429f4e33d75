// The PIN window: shows who asks and what will be signed, takes the PIN and
// hands it to the service worker over a port. Closing the window cancels.
(() => {
  'use strict';
  const request = window.location.hash.slice(1);
  const port = chrome.runtime.connect({ name: 'pin:' + request });
  const form = document.getElementById('form');
  const pin = form.elements.pin;
  const submit = form.querySelector('button[type="submit"]');
  const cancel = form.querySelector('button[name="cancel"]');
  const message = document.getElementById('message');
  let locked = false;

  const say = (text, busy) => {
    message.textContent = text;
    message.className = busy ? 'message busy' : 'message';
  };

  port.onMessage.addListener((m) => {
    if (m.kind === 'details') {
      document.getElementById('origin').textContent = m.origin;
      const what = document.getElementById('what');
      if (m.text !== null) {
        what.textContent = m.text;
      } else {
        what.textContent = 'Binary data (not text): ' + m.length + ' bytes.';
      }
      document.getElementById('summary').textContent =
        m.length + ' bytes, SHA-256 ' + m.sha256;
      document.title = 'Sign for ' + m.origin;
      pin.focus();
    } else if (m.kind === 'result') {
      if (m.ok) {
        say('Signed.', true);
        window.close();
        return;
      }
      submit.disabled = false;
      pin.disabled = false;
      if (m.reason === 'pin-incorrect') {
        say('Wrong PIN: the card refused it. The card counts wrong PINs and locks the PIN ' +
            'after its limit; it does not tell how many tries are left. ' + (m.text || ''));
        pin.focus();
      } else if (m.reason === 'pin-locked') {
        locked = true;
        submit.disabled = true;
        pin.disabled = true;
        cancel.textContent = 'Close';
        say('The PIN is locked: the card accepts no PIN until its issuer unblocks it. ' +
            (m.text || ''));
      } else {
        say('The card did not sign: ' + (m.text || m.detail || m.reason));
      }
    }
  });
  port.onDisconnect.addListener(() => window.close());

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (locked || !pin.value) return;
    const value = pin.value;
    pin.value = '';
    submit.disabled = true;
    pin.disabled = true;
    say('Signing…', true);
    port.postMessage({ kind: 'pin', pin: value });
  });
  cancel.addEventListener('click', () => {
    port.postMessage({ kind: 'cancel' });
    window.close();
  });
  // Keeps the service worker awake while the user types.
  setInterval(() => port.postMessage({ kind: 'alive' }), 15000);
})();
