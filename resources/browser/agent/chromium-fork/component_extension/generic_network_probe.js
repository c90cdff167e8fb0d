(function () {
  'use strict';
  // The agent's core, in the app's own script world of every frame: the page's scripts can see
  // neither this object nor the channels it posts on.
  if (window.__@BRAND@MediaAgent) return;
  var hex = '0123456789abcdef';
  var agent = {
    token: __PELMOR_BRIDGE_TOKEN__,
    isTop: window === window.top,
    adapters: window.__pelmorMediaAdapterPolicy || {},
    defaults: globalThis.__pelmorDownloadDefaults || {},
    texts: globalThis.__@BRAND@MediaAgentTexts || {},
    hooks: []
  };
  // A version-4 id; getRandomValues also works on pages that are no secure context.
  agent.newRequestId = function () {
    var bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    var text = '';
    for (var i = 0; i < 16; i++) {
      if (i === 4 || i === 6 || i === 8 || i === 10) text += '-';
      text += hex[bytes[i] >> 4] + hex[bytes[i] & 15];
    }
    return text;
  };
  // Handlers are looked up at each post: the channels' set-up may run after the agent.
  agent.post = function (channel, message) {
    try {
      var handlers = window.webkit && window.webkit.messageHandlers;
      if (!handlers || !handlers[channel]) return false;
      handlers[channel].postMessage(JSON.stringify(message));
      return true;
    } catch (e) {
      return false;
    }
  };
  agent.text = function (key, fallback) {
    var value = agent.texts[key];
    return typeof value === 'string' && value ? value : fallback;
  };
  agent.onScan = function (hook) { agent.hooks.push(hook); };
  agent.pageUrl = function () { return String(location.href).split('#')[0]; };
  Object.defineProperty(window, '__@BRAND@MediaAgent', { value: agent });
})();
