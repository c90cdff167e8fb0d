(function () {
  'use strict';
  // What kind of address a media element plays: only web addresses can be handed to the app.
  var agent = window.__@BRAND@MediaAgent;
  if (!agent || agent.sourceKind) return;
  agent.absolute = function (url) {
    try { return new URL(url, location.href).href; } catch (e) { return null; }
  };
  agent.sourceKind = function (url) {
    if (!url) return 'none';
    var lower = String(url).toLowerCase();
    if (lower.indexOf('blob:') === 0) return 'blob';
    if (lower.indexOf('data:') === 0) return 'data';
    if (lower.indexOf('http:') !== 0 && lower.indexOf('https:') !== 0) return 'none';
    var path = lower.split('#')[0].split('?')[0];
    if (/\.m3u8$/.test(path)) return 'hls';
    if (/\.mpd$/.test(path)) return 'dash';
    return 'file';
  };
  agent.webSource = function (url) {
    var absolute = agent.absolute(url);
    var kind = agent.sourceKind(absolute);
    return kind === 'file' || kind === 'hls' || kind === 'dash' ? absolute : null;
  };
})();
