// The opener plugin's page script: a left-button click without Meta or Alt, on a link with
// target "_blank" or with Ctrl or Shift held, to a web, mail or telephone address is cancelled
// and handed to plugin:opener|open_url. A click someone already cancelled is left alone.
(function () {
  'use strict';
  var bridge = window.__nativeBridge;
  if (!bridge) return;
  var protocols = ['http:', 'https:', 'mailto:', 'tel:'];

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var node = event.target;
    var link = node && node.closest ? node.closest('a') : null;
    if (!link || typeof link.href !== 'string' || !link.href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    var url;
    try {
      url = new URL(link.href, window.location.href);
    } catch (e) {
      return;
    }
    if (protocols.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    bridge.invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();
