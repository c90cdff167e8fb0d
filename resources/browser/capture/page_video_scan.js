(function () {
  var pattern = new RegExp(__PATTERN__, 'i');
  var seen = {};
  var results = [];
  function keyOf(url) {
    var key = url.split('?')[0].split('#')[0];
    while (key.length > 0 && key.charAt(key.length - 1) === '/') key = key.substring(0, key.length - 1);
    return key.toLowerCase();
  }
  function addResult(url, title, sourceType) {
    if (typeof url !== 'string') return;
    url = url.trim();
    if (url === '' || url === '#' || url.indexOf('http') !== 0) return;
    var key = keyOf(url);
    if (seen[key] || !pattern.test(url)) return;
    seen[key] = true;
    results.push({ url: url, title: title || '', sourceType: sourceType });
  }
  var anchors = document.querySelectorAll('a[href]');
  for (var i = 0; i < anchors.length; i++) {
    var text = (anchors[i].textContent || '').trim().substring(0, 200);
    addResult(anchors[i].href, text, 'link');
  }
  var sources = document.querySelectorAll('video[src], video source[src]');
  for (var j = 0; j < sources.length; j++) addResult(sources[j].src || sources[j].getAttribute('src'), '', 'embed');
  var frames = document.querySelectorAll('iframe[src], frame[src]');
  for (var k = 0; k < frames.length; k++) addResult(frames[k].src, '', 'embed');
  var metas = document.querySelectorAll('meta[property="og:video"], meta[property="og:video:url"]');
  for (var m = 0; m < metas.length; m++) addResult(metas[m].getAttribute('content'), document.title, 'meta');
  return JSON.stringify(results);
})()
