(function () {
  'use strict';
  // Runs in the app's own world: the page's scripts hand their batches over by DOM events, and
  // only this world, which holds the channels, posts them. The page can fire the same events;
  // what they carry is read by the app as page data, never as a command.
  if (window.__@BRAND@_page_relay) return;
  window.__@BRAND@_page_relay = true;
  var LIMIT = 16 * 1024 * 1024;
  function forward(eventName, channel) {
    document.addEventListener(eventName, function (event) {
      try {
        var text = event.detail;
        if (typeof text !== 'string' || text.length > LIMIT) return;
        window.webkit.messageHandlers[channel].postMessage(text);
      } catch (e) {}
    }, true);
  }
  forward('__@BRAND@_media_batch', 'mediaInterceptor');
  forward('__@BRAND@_spa_event', 'spaUrlChange');
})();
