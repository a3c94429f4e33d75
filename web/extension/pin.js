// The PIN window: shows who asks and what will be signed, takes the PIN and
// hands it to the background script over a port. Closing the window cancels.
(() => {
  'use strict';
  const text = (name, ...args) => chrome.i18n.getMessage(name, args.map(String));
  document.documentElement.lang = chrome.i18n.getUILanguage();
  for (const e of document.querySelectorAll('[data-text]')) e.textContent = text(e.dataset.text);

  const request = window.location.hash.slice(1);
  const port = chrome.runtime.connect({ name: `pin:${request}` });
  const form = document.getElementById('form');
  const { pin } = form.elements;
  const submit = form.querySelector('button[type="submit"]');
  const cancel = form.querySelector('button[name="cancel"]');
  const what = document.getElementById('what');
  const more = document.getElementById('more');
  const message = document.getElementById('message');
  let locked = false;
  // The PIN is taken only once the user could see all that is signed.
  let seen = false;

  const say = (line, busy) => {
    message.textContent = line;
    message.className = busy ? 'message busy' : 'message';
  };
  const ready = (on) => {
    submit.disabled = !on;
    pin.disabled = !on;
    if (on) pin.focus();
  };
  const fits = () => what.scrollHeight <= what.clientHeight + 1;
  const reachedEnd = () => what.scrollTop + what.clientHeight >= what.scrollHeight - 1;
  const allSeen = () => {
    if (seen) return;
    seen = true;
    more.hidden = true;
    ready(!locked);
  };

  what.addEventListener('scroll', () => {
    if (!seen && reachedEnd()) allSeen();
  });
  form.elements.all.addEventListener('click', () => {
    what.classList.add('all');
    allSeen();
  });

  port.onMessage.addListener((m) => {
    if (m.kind === 'details') {
      document.getElementById('origin').textContent = m.origin;
      what.textContent = m.text !== null ? m.text : text('pinBinary', m.length);
      const lines = [text('pinSummary', m.length, m.sha256)];
      if (m.text !== null && m.marked > 0) lines.unshift(text('pinMarked', m.marked));
      document.getElementById('summary').textContent = lines.join(' ');
      document.title = text('pinTitleFor', m.origin);
      if (fits()) {
        allSeen();
      } else {
        // More than the box shows: say so, and wait until it was seen.
        more.hidden = false;
        ready(false);
      }
    } else if (m.kind === 'result') {
      if (m.ok) {
        say(text('pinSigned'), true);
        window.close();
        return;
      }
      ready(true);
      const library = m.text ? ` ${text('pinCardSays', m.text)}` : '';
      if (m.reason === 'pin-incorrect') {
        say(text('pinWrong') + library);
      } else if (m.reason === 'pin-locked') {
        locked = true;
        ready(false);
        cancel.textContent = text('pinClose');
        say(text('pinLocked') + library);
      } else {
        say(`${text('pinFailed')} ${m.text || m.detail || m.reason}`);
      }
    }
  });
  port.onDisconnect.addListener(() => window.close());

  ready(false);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (locked || !seen || !pin.value) return;
    const value = pin.value;
    pin.value = '';
    ready(false);
    say(text('pinSigning'), true);
    port.postMessage({ kind: 'pin', pin: value });
  });
  cancel.addEventListener('click', () => {
    port.postMessage({ kind: 'cancel' });
    window.close();
  });
  // Keeps the background script awake while the user reads and types.
  setInterval(() => port.postMessage({ kind: 'alive' }), 15000);
})();
