// The demo page's use of the page library: what a web application writes.
(function () {
  'use strict';
  var state = document.getElementById('state');
  var button = document.getElementById('sign');
  var error = document.getElementById('error');

  ROZEDORIVezWeb.available().then(function (yes) {
    state.textContent = yes ? 'Ready: the extension and its host answer.'
                            : 'The signing extension or its host is not installed here.';
    button.disabled = false;
  });

  button.addEventListener('click', function () {
    error.textContent = '';
    button.disabled = true;
    var started = performance.now();
    ROZEDORIVezWeb.sign(document.getElementById('text').value, { algorithm: 1 })
      .then(function (r) {
        document.getElementById('signature').textContent = r.signature;
        document.getElementById('certificate').textContent = r.certificate;
        state.textContent = 'Signed in ' + Math.round(performance.now() - started) + ' ms.';
        document.body.setAttribute('data-ms', String(performance.now() - started));
      }, function (e) {
        error.textContent = e.reason + (e.code ? ' (0x' + e.code.toString(16) + ')' : '') +
                            (e.text ? ': ' + e.text : '');
      })
      .then(function () { button.disabled = false; });
  });
})();
