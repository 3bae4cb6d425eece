// The shell's half of the command bridge, run by the window system in a script world of its own
// and in the main frame only. The "ipc" message handler exists in that world alone, so neither the
// page's scripts nor any script of a sub-frame can post to it: every call reaches the shell through
// this relay, which adds the address of the document that made it, read where no page can change
// it. The shell decides on that address; the handler's reply is the JSON text
// {"ok": true, "value": ...} or {"ok": false, "error": "..."}. The event form is in bridge.js.
(function () {
  'use strict';
  var w = window.webkit;
  var ipc = w && w.messageHandlers && w.messageHandlers.ipc;
  if (!ipc) return;

  function reply(answer) {
    document.dispatchEvent(
      new CustomEvent('parcelo-bridge-reply', { detail: JSON.stringify(answer) }));
  }

  document.addEventListener('parcelo-bridge-call', function (event) {
    if (typeof event.detail !== 'string') return;
    var id;
    try {
      id = JSON.parse(event.detail).id;
    } catch (e) {
      return;
    }
    event.preventDefault();
    // A handler that is gone replies undefined, which fails to parse: the page still gets an
    // answer, never a promise left pending.
    ipc.postMessage({ url: String(location.href), message: event.detail })
      .then(function (text) {
        return JSON.parse(text);
      })
      .catch(function (error) {
        return { ok: false, error: String(error && error.message ? error.message : error) };
      })
      .then(function (answer) {
        answer.id = id;
        reply(answer);
      });
  });
})();
