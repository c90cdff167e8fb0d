(function () {
  'use strict';
  // Which platform adapter a page belongs to, as the policy allows it.
  var agent = window.__@BRAND@MediaAgent;
  if (!agent || agent.platform) return;
  function hostIs(host, domain) { return host === domain || host.slice(-(domain.length + 1)) === '.' + domain; }
  agent.platform = function () {
    var host = String(location.hostname).toLowerCase();
    if (hostIs(host, 'youtube.com') || hostIs(host, 'youtu.be')) return 'youtube';
    if (hostIs(host, 'tiktok.com')) return 'tiktok';
    if (hostIs(host, 'instagram.com')) return 'instagram';
    if (hostIs(host, 'facebook.com') || hostIs(host, 'fb.watch')) return 'facebook';
    if (hostIs(host, 'x.com') || hostIs(host, 'twitter.com')) return 'x';
    if (hostIs(host, 'vimeo.com')) return 'vimeo';
    return null;
  };
  agent.adapterOn = function () {
    var name = agent.platform();
    return !name || agent.adapters[name] !== false;
  };
  // A post whose variants the app resolves from the platform's catalog.
  agent.catalogPlatform = function () {
    if (!agent.isTop || !agent.adapterOn()) return null;
    var name = agent.platform();
    var path = String(location.pathname);
    if (name === 'tiktok' && /^\/@[^/]+\/(video|photo)\/\d+/.test(path)) return 'tiktok';
    if (name === 'facebook' && (/^\/watch\/?$/.test(path) && /[?&]v=\d+/.test(location.search) ||
        /\/videos\/\d+/.test(path) || /^\/reel\/\d+/.test(path) || /^\/share\/v\//.test(path))) return 'facebook';
    return null;
  };
  agent.isYouTubeWatch = function () {
    return agent.isTop && agent.platform() === 'youtube' && agent.adapterOn() &&
           (location.pathname === '/watch' && /[?&]v=[^&]+/.test(location.search) ||
            location.pathname.indexOf('/shorts/') === 0 || location.pathname.indexOf('/live/') === 0);
  };
})();
