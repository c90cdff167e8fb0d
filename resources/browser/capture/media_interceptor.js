(function () {
  'use strict';
  if (window.__@BRAND@_media_interceptor) return;
  window.__@BRAND@_media_interceptor = true;
  // The page's world has no channel to the app: each batch goes to the app's own world, which
  // alone posts it, as a DOM event carrying the batch's text.
  var EVENT = '__@BRAND@_media_batch';
  var MAX_REPORTS = 120;
  var BATCH = 15;
  var stringify = JSON.stringify;
  var _reported = Object.create(null);
  var _pending = [];
  var _flushTimer = false;
  var _sentCount = 0;

  var VIDEO = /\.(mp4|webm|mkv|avi|mov|wmv|flv|f4v|m4v|3gp|3g2|ts|mts|m2ts|ogv|vob|divx)$/i;
  var AUDIO = /\.(mp3|m4a|aac|ogg|opus|flac|wav|wma|weba|aiff|aif)$/i;
  var STREAM = /\.(m3u8|mpd)$/i;
  var SEGMENT = /\.(ts|m4s)$/i;
  var PIECE = /[\/_-](seg|segment|chunk|frag)[-_]?\d/i;
  var CDN = /(^|\.)(fbcdn\.net|cdninstagram\.com|video\.twimg\.com|tiktokcdn\.com|tiktokcdn-us\.com|akamaized\.net|cloudfront\.net|fastly\.net)$/i;
  var ADS = /(^|\.)(doubleclick\.net|googlesyndication\.com|google-analytics\.com|googletagmanager\.com|googleadservices\.com|adnxs\.com|scorecardresearch\.com|hotjar\.com|mixpanel\.com|segment\.io|amazon-adsystem\.com|criteo\.com|taboola\.com|outbrain\.com|fullstory\.com|nr-data\.net|facebook\.com\/tr)(\/|$)/i;
  var AD_PATH = /\/(pixel|beacon|track|analytics|telemetry)/i;
  var NOT_MEDIA = new RegExp('\\.(' + ['js', 'css', 'json', 'html', 'htm', 'xml', 'svg', 'woff', 'woff2', 'ttf', 'eot',
    'otf', 'png', 'jpg', 'jpeg', 'gif', 'ico', 'webp', 'avif', 'bmp', 'cur', 'map', 'txt', 'md', 'pdf', 'zip', 'gz',
    'br', 'wasm', 'kf'].join('|') + ')$', 'i');

  function parse(url) {
    try { return new URL(url, location.href); } catch (e) { return null; }
  }
  function absolute(url) {
    var parsed = parse(url);
    return parsed ? parsed.href : url;
  }
  function isMediaUrl(url) {
    if (typeof url !== 'string' || url === '') return false;
    var head = url.substring(0, 7).toLowerCase();
    if (head.indexOf('data:') === 0 || head.indexOf('blob:') === 0 || head.indexOf('chrome:') === 0) return false;
    var u = parse(url);
    if (!u) return false;
    var path = u.pathname;
    if (ADS.test(u.hostname + path) || AD_PATH.test(path)) return false;
    if (NOT_MEDIA.test(path)) return false;
    if (VIDEO.test(path) || AUDIO.test(path) || STREAM.test(path)) return true;
    if (SEGMENT.test(path) && path.length > 5) return true;
    if (CDN.test(u.hostname)) return true;
    var query = u.search.toLowerCase();
    return query.indexOf('mime=video') !== -1 || query.indexOf('mime=audio') !== -1 || query.indexOf('itag=') !== -1;
  }
  function classifyUrl(url) {
    var u = parse(url);
    if (!u) return 'unknown';
    var path = u.pathname;
    if (STREAM.test(path)) return 'stream';
    if (SEGMENT.test(path) || PIECE.test(path)) return 'segment';
    if (AUDIO.test(path)) return 'audio';
    if (VIDEO.test(path)) return 'video';
    if (CDN.test(u.hostname)) return 'video';
    return 'unknown';
  }
  function metaContent(selector) {
    var element = document.querySelector(selector);
    return (element && element.getAttribute('content')) || '';
  }
  function pageThumb() {
    return metaContent('meta[property="og:image"]') || metaContent('meta[name="twitter:image"]') ||
      metaContent('meta[property="twitter:image"]');
  }
  function post(items) {
    try { document.dispatchEvent(new CustomEvent(EVENT, { detail: stringify(items) })); } catch (e) {}
  }
  function _flush() {
    _flushTimer = false;
    if (_pending.length === 0) return;
    post(_pending.splice(0, BATCH));
    if (_pending.length > 0 && !_flushTimer) {
      _flushTimer = true;
      setTimeout(_flush, 60);
    }
  }
  function report(item) {
    var key = item.url || item.mimeType || '';
    if (_reported[key]) return;
    _reported[key] = true;
    if (_sentCount >= MAX_REPORTS && !item.primary) return;
    _sentCount++;
    item.pageTitle = document.title || '';
    item.pageUrl = location.href;
    item.pageThumb = pageThumb();
    _pending.push(item);
    if (item.type === 'drm') {
      _flush();
    } else if (!_flushTimer) {
      _flushTimer = true;
      setTimeout(_flush, 400);
    }
  }
  function reportDrm() {
    report({ source: 'drm', type: 'drm' });
  }

  // Protected playback.
  try {
    var requestAccess = navigator.requestMediaKeySystemAccess;
    if (typeof requestAccess === 'function') {
      navigator.requestMediaKeySystemAccess = function () {
        try { reportDrm(); } catch (e) {}
        return requestAccess.apply(navigator, arguments);
      };
    }
  } catch (e) {}
  try { document.addEventListener('encrypted', function () { reportDrm(); }, true); } catch (e) {}

  // 1: resource timing.
  try {
    var observer = new PerformanceObserver(function (list) {
      list.getEntries().forEach(function (entry) {
        try {
          var name = entry.name;
          if (!isMediaUrl(name)) return;
          var size = entry.transferSize || 0;
          if (!STREAM.test(name) && size > 0 && size < 51200) return;
          report({ url: name, source: 'performance', type: classifyUrl(name), size: size > 0 ? size : null,
                   initiator: entry.initiatorType || null });
        } catch (e) {}
      });
    });
    observer.observe({ type: 'resource', buffered: true });
  } catch (e) {}

  // 2: fetch, wrapping whatever the page put there before us.
  try {
    var originalFetch = window.fetch;
    if (typeof originalFetch === 'function') {
      window.fetch = function (input) {
        try {
          var url = typeof input === 'string' ? input : (input && input.url);
          if (isMediaUrl(url)) report({ url: absolute(url), source: 'fetch', type: classifyUrl(url), size: null, initiator: null });
        } catch (e) {}
        return originalFetch.apply(this, arguments);
      };
    }
  } catch (e) {}

  // 3: XMLHttpRequest.
  try {
    var originalOpen = XMLHttpRequest.prototype.open;
    if (typeof originalOpen === 'function') {
      XMLHttpRequest.prototype.open = function (method, url) {
        try {
          this.__@BRAND@_url = url;
          var text = typeof url === 'string' ? url : (url && url.href);
          if (isMediaUrl(text)) report({ url: absolute(text), source: 'xhr', type: classifyUrl(text), size: null, initiator: null });
        } catch (e) {}
        return originalOpen.apply(this, arguments);
      };
    }
  } catch (e) {}

  // 4: media elements and data attributes.
  var DATA_KEYS = ['data-src', 'data-video-src', 'data-video-url', 'data-mp4', 'data-file'];
  var SELECTOR = 'video, audio, source, [data-src], [data-video-src], [data-video-url], [data-mp4], [data-file]';
  function isDecorative(element, url) {
    var lower = '';
    try { lower = (parse(url) || { pathname: '' }).pathname.toLowerCase(); } catch (e) {}
    if (lower.indexOf('.gif.') !== -1) return true;
    return element.tagName === 'VIDEO' && element.autoplay && element.muted && element.loop;
  }
  function scanElement(element) {
    if (!element || element.nodeType !== 1) return;
    var tag = element.tagName;
    if (tag === 'VIDEO' || tag === 'AUDIO' || tag === 'SOURCE') {
      var src = element.src || element.currentSrc || element.getAttribute('src') || '';
      if (src && src.indexOf('blob:') !== 0 && src.indexOf('data:') !== 0 && isMediaUrl(src)) {
        report({ url: absolute(src), source: 'dom', type: tag === 'AUDIO' ? 'audio' : 'video', size: null,
                 decorative: isDecorative(element, src), initiator: tag.toLowerCase() });
      }
    }
    for (var i = 0; i < DATA_KEYS.length; i++) {
      var value = element.getAttribute(DATA_KEYS[i]);
      if (!value || value.indexOf('blob:') === 0 || value.indexOf('data:') === 0 || !isMediaUrl(value)) continue;
      report({ url: absolute(value), source: 'dom', type: classifyUrl(value), size: null,
               decorative: isDecorative(element, value), initiator: 'dataset' });
    }
  }
  function scanTree(node) {
    try {
      if (!node || node.nodeType !== 1) return;
      scanElement(node);
      var found = node.querySelectorAll(SELECTOR);
      for (var i = 0; i < found.length; i++) scanElement(found[i]);
    } catch (e) {}
  }
  try {
    if (document.body) {
      scanTree(document.body);
      new MutationObserver(function (mutations) {
        mutations.forEach(function (mutation) {
          for (var i = 0; i < mutation.addedNodes.length; i++) scanTree(mutation.addedNodes[i]);
        });
      }).observe(document.body, { childList: true, subtree: true });
    }
  } catch (e) {}

  // 5: media source buffers.
  try {
    if (window.MediaSource && MediaSource.prototype.addSourceBuffer) {
      var originalAdd = MediaSource.prototype.addSourceBuffer;
      MediaSource.prototype.addSourceBuffer = function (mimeType) {
        try {
          var type = String(mimeType || '');
          report({ url: null, source: 'mediasource', type: type.indexOf('video') === 0 ? 'video' :
                   (type.indexOf('audio') === 0 ? 'audio' : 'unknown'), size: null, mimeType: type, initiator: null });
        } catch (e) {}
        return originalAdd.apply(this, arguments);
      };
    }
  } catch (e) {}

  // 6: the page's own declaration of its video.
  function walk(node, depth) {
    if (depth > 6 || node === null || typeof node !== 'object') return;
    if (Array.isArray(node)) {
      for (var i = 0; i < node.length && i < 50; i++) walk(node[i], depth + 1);
      return;
    }
    var type = node['@type'];
    var isVideo = type === 'VideoObject' || (Array.isArray(type) && type.indexOf('VideoObject') !== -1);
    if (isVideo && typeof node.contentUrl === 'string' && isMediaUrl(node.contentUrl)) {
      var duration = node.duration;
      report({ url: absolute(node.contentUrl), source: 'structured', type: 'video', size: null, primary: true,
               duration: typeof duration === 'string' || typeof duration === 'number' ? String(duration) : null,
               initiator: 'ld+json' });
    }
    var keys = ['@graph', 'video', 'mainEntity', 'mainEntityOfPage', 'associatedMedia', 'hasPart', 'itemListElement'];
    for (var k = 0; k < keys.length; k++) {
      if (node[keys[k]] !== undefined) walk(node[keys[k]], depth + 1);
    }
  }
  function readDeclarations() {
    try {
      var metas = document.querySelectorAll('meta[property="og:video"], meta[property="og:video:url"], ' +
        'meta[property="og:video:secure_url"], meta[name="twitter:player:stream"]');
      for (var i = 0; i < metas.length; i++) {
        var content = metas[i].getAttribute('content');
        if (isMediaUrl(content)) {
          report({ url: absolute(content), source: 'structured', type: 'video', size: null, primary: true, initiator: 'og' });
        }
      }
    } catch (e) {}
    try {
      var blocks = document.querySelectorAll('script[type="application/ld+json"]');
      for (var j = 0; j < blocks.length && j < 12; j++) {
        try {
          var text = blocks[j].textContent || '';
          if (text === '' || text.length > 200000 || text.indexOf('contentUrl') === -1) continue;
          walk(JSON.parse(text), 0);
        } catch (e) {}
      }
    } catch (e) {}
  }
  readDeclarations();
  setTimeout(readDeclarations, 1500);
  setTimeout(readDeclarations, 4000);
})();
