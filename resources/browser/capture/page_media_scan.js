(function () {
  // The page's own media, for a page whose media no interceptor hooks watch: the sources of its
  // video and audio elements and its links to media files and streams, each once, as the JSON text
  // of reports in the interceptor's shape. Run in the app's own world: the page cannot change it.
  var VIDEO = /\.(mp4|webm|mkv|avi|mov|flv|f4v|m4v|3gp|ogv)$/i;
  var AUDIO = /\.(mp3|m4a|aac|ogg|opus|flac|wav|weba)$/i;
  var STREAM = /\.(m3u8|mpd)$/i;
  var LIMIT = 100;
  var seen = Object.create(null);
  var reports = [];
  function add(raw, title, fromLink) {
    if (reports.length >= LIMIT || typeof raw !== 'string' || raw === '') return;
    var u;
    try { u = new URL(raw, location.href); } catch (e) { return; }
    if (u.protocol !== 'http:' && u.protocol !== 'https:') return;
    var path = u.pathname;
    var type = STREAM.test(path) ? 'stream' : (AUDIO.test(path) ? 'audio' : (VIDEO.test(path) ? 'video' : null));
    // An element's source is media whatever its name; a link only by its name.
    if (type === null) {
      if (fromLink) return;
      type = 'video';
    }
    if (seen[u.href]) return;
    seen[u.href] = true;
    reports.push({ url: u.href, source: 'dom', type: type, size: null, initiator: fromLink ? 'link' : 'element',
                   pageTitle: (title || '').trim().substring(0, 200), pageUrl: location.href, pageThumb: '' });
  }
  var elements = document.querySelectorAll('video[src], audio[src], video source[src], audio source[src]');
  for (var i = 0; i < elements.length; i++) {
    var owner = elements[i].closest('video, audio') || elements[i];
    add(elements[i].src || elements[i].getAttribute('src'), owner.getAttribute('title'), false);
  }
  var links = document.querySelectorAll('a[href]');
  for (var j = 0; j < links.length; j++) add(links[j].href, links[j].textContent, true);
  return JSON.stringify(reports);
})()
