(function () {
  'use strict';
  // One download control per media element of the frame. A press asks the app for its download
  // options; on TikTok and Facebook posts it first asks for the post's variants to choose from.
  // On YouTube watch pages the agent offers the app's captured-video button instead.
  var agent = window.__@BRAND@MediaAgent;
  if (!agent || agent.controls) return;
  agent.controls = [];
  var layer = null;
  function ensureLayer() {
    if (layer && layer.isConnected) return layer;
    layer = document.createElement('div');
    layer.__@BRAND@Control = true;
    layer.style.setProperty('position', 'absolute', 'important');
    layer.style.setProperty('left', '0', 'important');
    layer.style.setProperty('top', '0', 'important');
    layer.style.setProperty('width', '0', 'important');
    layer.style.setProperty('height', '0', 'important');
    layer.style.setProperty('overflow', 'visible', 'important');
    (document.body || document.documentElement).appendChild(layer);
    return layer;
  }
  // A variant's own file goes without the post's address, which would send the app to the post.
  function openOptions(item, sourceUrl, control, variant) {
    var page = agent.pageUrl();
    control.setBusy(true);
    agent.request('open-download-options', {
      pageUrl: page,
      mediaPageUrl: variant ? null : page,
      sourceUrl: sourceUrl,
      title: item.title || null,
      thumbnail: item.thumbnail || null
    }, function () { control.setBusy(false); });
    if (!agent.isTop) setTimeout(function () { control.setBusy(false); }, 1500);
  }
  function pressed(item, control) {
    var platform = agent.catalogPlatform();
    if (!platform) { openOptions(item, item.sourceUrl, control); return; }
    control.setBusy(true);
    agent.request('resolve-platform-catalog', { pageUrl: agent.pageUrl() }, function (answer) {
      control.setBusy(false);
      var sources = answer && answer.ok && answer.value && Array.isArray(answer.value.sources) ? answer.value.sources : [];
      if (!sources.length) { openOptions(item, item.sourceUrl, control); return; }
      control.showChoices(agent.text('choose', 'Choose what to download'), sources.slice(0, 24).map(function (source) {
        return {
          label: String(source.label || source.formatId || 'Video'),
          onPress: function () {
            var direct = source.recipeKind === 'direct';
            openOptions({ title: answer.value.title || item.title, thumbnail: answer.value.thumbnail || item.thumbnail },
                        direct ? source.url : null, control, direct);
          }
        };
      }));
    });
  }
  function attach(media) {
    var kept = [];
    agent.controls.forEach(function (entry) {
      if (entry.element.isConnected) kept.push(entry);
      else if (entry.control.host.parentNode) entry.control.host.parentNode.removeChild(entry.control.host);
    });
    agent.controls = kept;
    var byElement = new Map();
    kept.forEach(function (entry) { byElement.set(entry.element, entry); });
    var entries = media.map(function (item) {
      var entry = byElement.get(item.element);
      if (entry) entry.item = item;
      return entry || null;
    });
    agent.placeControls(media.map(function (item, i) { return [entries[i] && entries[i].control, item.element]; }), function (i) {
      var entry = { element: media[i].element, control: null, item: media[i] };
      entry.control = agent.makeControl(agent.text('download', 'Download'), function (c) { pressed(entry.item, c); });
      ensureLayer().appendChild(entry.control.host);
      agent.controls.push(entry);
      return entry.control;
    });
    youTubeButton();
  }
  // The captured-video button, once per watch page: the app removes it once the agent's own
  // controls cover the page.
  var youTubePage = null;
  function youTubeButton() {
    if (!agent.isYouTubeWatch() || youTubePage === agent.pageUrl()) return;
    youTubePage = agent.pageUrl();
    if (document.getElementById('__tarnu-youtube-download')) return;
    var host = document.createElement('div');
    host.id = '__tarnu-youtube-download';
    host.__@BRAND@Control = true;
    host.style.cssText = 'position:fixed!important;right:16px!important;bottom:16px!important;z-index:2147483646!important;';
    var root = host.attachShadow({ mode: 'open' });
    var button = document.createElement('button');
    button.type = 'button';
    button.title = 'Download captured video';
    button.setAttribute('aria-label', button.title);
    button.textContent = agent.text('download', 'Download');
    button.addEventListener('click', function (event) {
      if (event.isTrusted !== true || button.disabled) return;
      agent.post('TarnuYouTubeDownload', { type: 'download' });
    }, true);
    root.appendChild(button);
    (document.body || document.documentElement).appendChild(host);
  }
  agent.onScan(attach);
  var placing = false;
  function replace() {
    if (placing) return;
    placing = true;
    requestAnimationFrame(function () {
      placing = false;
      agent.placeControls(agent.controls.map(function (entry) { return [entry.control, entry.element]; }));
    });
  }
  window.addEventListener('scroll', replace, { passive: true, capture: true });
  window.addEventListener('resize', replace);
})();
