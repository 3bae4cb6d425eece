// The command bridge of every page: window.__nativeBridge.invoke(name, args) returns a promise
// that resolves with the command's value (null for nothing) and rejects with the error text.
// Messages go to the shell through the WebKit script message handler "ipc", which replies with a
// JSON text {"ok": true, "value": ...} or {"ok": false, "error": "..."}.
(function () {
  'use strict';
  if (window.__nativeBridge) return;

  function handler() {
    var w = window.webkit;
    return w && w.messageHandlers && w.messageHandlers.ipc;
  }

  function invoke(name, args) {
    var ipc = handler();
    if (!ipc) return Promise.reject('The native bridge is not available');
    var payload;
    try {
      payload = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('invalid args for command `' + name + '`: ' + e);
    }
    return ipc.postMessage(payload).then(
      function (reply) {
        var answer = JSON.parse(reply);
        if (answer.ok) return answer.value === undefined ? null : answer.value;
        throw String(answer.error);
      },
      function (error) {
        throw String(error && error.message ? error.message : error);
      });
  }

  Object.defineProperty(window, '__nativeBridge', {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
