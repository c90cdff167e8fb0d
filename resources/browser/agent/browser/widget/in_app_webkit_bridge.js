(function () {
  'use strict';
  // Watches the frame's media: each batch of page changes leads to one scan a little later; the
  // top frame tells the app how many media its page has whenever that or the page changes.
  var agent = window.__@BRAND@MediaAgent;
  if (!agent || agent.scan) return;
  var scheduled = false;
  var lastStatus = '';
  // Each frame tells the app the media its own document asked for, under its own address: the
  // engine's request observer knows only the asking origin, and one origin may have several frames.
  var told = {};
  var toldCount = 0;
  function tellFrameMedia(urls) {
    var page = agent.pageUrl();
    if (!/^https?:/.test(page)) return;
    var fresh = [];
    for (var i = 0; i < urls.length && fresh.length < 64 && toldCount < 512; i++) {
      var url = urls[i] && agent.webSource(urls[i]);
      if (!url || url.length > 8192 || told[url]) continue;
      told[url] = true;
      toldCount++;
      fresh.push(url);
    }
    if (fresh.length) agent.post('TarnuMediaAgentFrames', { version: 1, pageUrl: page, urls: fresh });
  }
  var MEDIA_PATH = /\.(m3u8|mpd|mp4|m4v|m4a|webm|mkv|mov|mp3|aac|ogg|opus|flv|f4m)$/;
  function tellRequested(entries) {
    if (!agent.adapterOn()) return;
    var urls = [];
    for (var i = 0; i < entries.length; i++) {
      var name = String(entries[i].name);
      var type = entries[i].initiatorType;
      if (type === 'video' || type === 'audio' || MEDIA_PATH.test(name.toLowerCase().split('#')[0].split('?')[0])) urls.push(name);
    }
    tellFrameMedia(urls);
  }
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
    var sources = [];
    for (var j = 0; j < media.length; j++) sources.push(media[j].sourceUrl);
    tellFrameMedia(sources);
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
    // Manifests and files fetched by the frame's own player scripts.
    try {
      new PerformanceObserver(function (list) { tellRequested(list.getEntries()); })
        .observe({ type: 'resource', buffered: true });
    } catch (e) {}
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
