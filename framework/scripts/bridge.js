// The command bridge of every page: window.__nativeBridge.invoke(name, args) returns a promise
// that resolves with the command's value (null for nothing) and rejects with the error text.
// The page never holds the shell's message handler: a call goes as the JSON text
// {"id": n, "cmd": ..., "args": ...} in a "parcelo-bridge-call" event on the document to the
// relay (bridge_relay.js), which lives in a script world of its own in the main frame, takes the
// call by cancelling the event and answers with a "parcelo-bridge-reply" event whose JSON text is
// {"id": n, "ok": true, "value": ...} or {"id": n, "ok": false, "error": "..."}.
(function () {
  'use strict';
  if (window.__nativeBridge) return;

  var pending = new Map();
  var last = 0;

  document.addEventListener('parcelo-bridge-reply', function (event) {
    var answer;
    try {
      answer = JSON.parse(event.detail);
    } catch (e) {
      return;
    }
    var call = answer && pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (answer.ok) call.resolve(answer.value === undefined ? null : answer.value);
    else call.reject(String(answer.error));
  });

  function invoke(name, args) {
    var id = ++last;
    var text;
    try {
      text = JSON.stringify({ id: id, cmd: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('invalid args for command `' + name + '`: ' + e);
    }
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      var call = new CustomEvent('parcelo-bridge-call', { detail: text, cancelable: true });
      if (document.dispatchEvent(call)) {
        pending.delete(id);
        reject('The native bridge is not available');
      }
    });
  }

  Object.defineProperty(window, '__nativeBridge', {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
