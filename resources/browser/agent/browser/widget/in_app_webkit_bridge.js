(function () {
  'use strict';
  // Watches the frame's media: each batch of page changes leads to one scan a little later; the
  // top frame tells the app how many media its page has whenever that or the page changes.
  var agent = window.__@BRAND@MediaAgent;
  if (!agent || agent.scan) return;
  var scheduled = false;
  var lastStatus = '';
  agent.lastScanMs = 0;
  agent.scanCount = 0;
  agent.scan = function () {
    scheduled = false;
    if (!agent.adapterOn()) return;
    var started = performance.now();
    var media = agent.collectMedia();
    for (var i = 0; i < agent.hooks.length; i++) {
      try { agent.hooks[i](media); } catch (e) {}
    }
    if (agent.isTop) {
      var page = agent.pageUrl();
      var key = media.length + ' ' + page;
      if (key !== lastStatus && /^https?:/.test(page)) {
        lastStatus = key;
        agent.post('TarnuMediaAgentStatus', { version: 1, count: media.length, pageUrl: page, bridgeToken: agent.token });
      }
    }
    agent.lastScanMs = performance.now() - started;
    agent.scanCount++;
  };
  agent.scheduleScan = function () {
    if (scheduled) return;
    scheduled = true;
    setTimeout(agent.scan, 150);
  };
  function start() {
    new MutationObserver(function (records) {
      for (var i = 0; i < records.length; i++) {
        var record = records[i];
        if (record.type === 'attributes' || record.addedNodes.length || record.removedNodes.length) {
          // Our own controls live outside the page's tree of media; their changes need no scan.
          if (record.target && record.target.__@BRAND@Control) continue;
          agent.scheduleScan();
          return;
        }
      }
    }).observe(document.documentElement, { childList: true, subtree: true, attributes: true,
                                           attributeFilter: ['src', 'poster'] });
    document.addEventListener('loadedmetadata', agent.scheduleScan, true);
    window.addEventListener('popstate', agent.scheduleScan);
    agent.scheduleScan();
  }
  if (document.documentElement) start();
  else document.addEventListener('readystatechange', function once() {
    if (!document.documentElement) return;
    document.removeEventListener('readystatechange', once);
    start();
  });
})();
