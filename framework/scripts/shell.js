// The shell plugin's page script: once the document is ready, a click on a link with target
// "_blank" to a web, mail or telephone address opens it with the system's handler through
// plugin:shell|open, and the click is cancelled so the page stays where it is. The listener sits
// on the document, so it runs before listeners on the window (the opener plugin's).
(function () {
  'use strict';
  var bridge = window.__nativeBridge;
  if (!bridge) return;
  var outside = /^(https?:\/\/|mailto:|tel:)/;

  function onClick(event) {
    var node = event.target;
    var link = node && node.closest ? node.closest('a') : null;
    if (!link || link.target !== '_blank') return;
    var href = typeof link.href === 'string' ? link.href : '';
    if (!outside.test(href)) return;
    event.preventDefault();
    bridge.invoke('plugin:shell|open', { path: href }).catch(function () {});
  }

  function attach() {
    document.addEventListener('click', onClick);
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', attach, { once: true });
  } else {
    attach();
  }
})();
