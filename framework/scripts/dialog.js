// The dialog plugin's page script: window.alert shows the native message box without waiting
// for it, and window.confirm asks a native question whose answer (true or false) arrives as a
// promise, so pages write `if (await window.confirm(text))`.
(function () {
  'use strict';
  var bridge = window.__nativeBridge;
  if (!bridge) return;

  function text(value) {
    return value === undefined ? '' : String(value);
  }

  window.alert = function (message) {
    bridge.invoke('plugin:dialog|message', { message: text(message) }).catch(function () {});
  };

  window.confirm = function (message) {
    return bridge.invoke('plugin:dialog|confirm', { message: text(message) });
  };
})();
