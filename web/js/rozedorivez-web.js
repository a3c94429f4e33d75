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
 * signatures are Base64. A failure rejects with {code, text, reason}: the
 * library's code and text (0 and an explanation when the library was not
 * reached) and one of the reasons in ROZEDORIVezWeb.reasons. The PIN is never
 * asked by the page: the extension opens its own window for it.
 */
(function (global) {
  'use strict';
  var PAGE = 'rozedorivez-web:page';
  var EXTENSION = 'rozedorivez-web:extension';
  var REASONS = ['not-installed', 'host-missing', 'origin-refused', 'cancelled', 'pin-incorrect',
                 'pin-locked', 'no-card', 'failed'];
  var PING_TIMEOUT_MS = 1500;
  var counter = 0;
  var pending = {};
  var target = global.location.origin === 'null' ? '*' : global.location.origin;

  global.addEventListener('message', function (event) {
    var m = event.data;
    if (event.source !== global || !m || m.channel !== EXTENSION || !pending[m.id]) return;
    var entry = pending[m.id];
    delete pending[m.id];
    if (entry.timer) clearTimeout(entry.timer);
    entry.resolve(m);
  });

  // Posts one request to the extension's content script; null on time-out.
  function post(type, fields, timeout) {
    return new Promise(function (resolve) {
      var id = 'rzw-' + (++counter) + '-' + Math.random().toString(36).slice(2);
      var entry = { resolve: resolve, timer: null };
      if (timeout) {
        entry.timer = setTimeout(function () {
          delete pending[id];
          resolve(null);
        }, timeout);
      }
      pending[id] = entry;
      var message = { channel: PAGE, id: id, type: type };
      for (var k in fields) message[k] = fields[k];
      global.postMessage(message, target);
    });
  }

  function Failure(code, text, reason) {
    this.code = code >>> 0;
    this.text = text;
    this.reason = REASONS.indexOf(reason) >= 0 ? reason : 'failed';
    this.message = this.reason + (text ? ': ' + text : '');
  }
  Failure.prototype.name = 'ROZEDORIVezWebError';

  var installed = null;
  function extension() {
    if (!installed) {
      installed = post('ping', {}, PING_TIMEOUT_MS).then(function (answer) {
        if (!answer) installed = null;  // asked again next time: it may be installed since
        return !!answer;
      });
    }
    return installed;
  }

  function request(type, fields) {
    return extension().then(function (present) {
      if (!present) {
        throw new Failure(0, 'the ROZEDORIVez signing extension is not installed in this browser',
                          'not-installed');
      }
      return post(type, fields, 0);
    }).then(function (answer) {
      if (!answer.ok) {
        throw new Failure(answer.code || 0, answer.text || answer.detail || '', answer.reason);
      }
      return answer;
    });
  }

  function utf8(text) {
    if (typeof TextEncoder !== 'undefined') return new TextEncoder().encode(text);
    var s = unescape(encodeURIComponent(text));
    var out = new Uint8Array(s.length);
    for (var i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  }

  function base64(bytes) {
    var parts = [];
    for (var i = 0; i < bytes.length; i += 0x8000) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return global.btoa(parts.join(''));
  }

  function selection(options) {
    var a = options && options.algorithm !== undefined ? options.algorithm : 1;
    if (typeof a !== 'number' || a < 0 || a > 4294967295 || Math.floor(a) !== a) return null;
    return a;
  }

  global.ROZEDORIVezWeb = {
    reasons: REASONS.slice(),

    available: function () {
      return request('version', {}).then(function () { return true; },
                                         function () { return false; });
    },

    certificate: function (options) {
      var algorithm = selection(options);
      if (algorithm === null) {
        return Promise.reject(new Failure(0, 'algorithm is not a 32-bit unsigned integer', 'failed'));
      }
      return request('certificate', { algorithm: algorithm }).then(function (a) {
        return { certificate: a.certificate, subject: a.subject, issuer: a.issuer,
                 notBefore: a.notBefore, notAfter: a.notAfter };
      });
    },

    sign: function (data, options) {
      var algorithm = selection(options);
      var bytes;
      if (typeof data === 'string') bytes = utf8(data);
      else if (data instanceof Uint8Array) bytes = data;
      if (!bytes || algorithm === null) {
        return Promise.reject(new Failure(0, bytes ? 'algorithm is not a 32-bit unsigned integer'
                                                   : 'data is neither a string nor a Uint8Array',
                                          'failed'));
      }
      return request('sign', { data: base64(bytes), algorithm: algorithm }).then(function (a) {
        return { signature: a.signature, certificate: a.certificate };
      });
    }
  };
})(typeof window !== 'undefined' ? window : this);
