(function () {
  'use strict';
  // The catalogue of the frame's media: every video and audio element with what the app needs.
  var agent = window.__@BRAND@MediaAgent;
  if (!agent || agent.collectMedia) return;
  var LIMIT = 512;
  function sourceOf(element) {
    var candidates = [element.currentSrc, element.getAttribute('src')];
    var sources = element.querySelectorAll('source[src]');
    for (var i = 0; i < sources.length; i++) candidates.push(sources[i].getAttribute('src'));
    for (var j = 0; j < candidates.length; j++) {
      var url = agent.webSource(candidates[j]);
      if (url) return url;
    }
    return null;
  }
  agent.collectMedia = function () {
    var found = [];
    var elements = document.querySelectorAll('video, audio');
    for (var i = 0; i < elements.length && found.length < LIMIT; i++) {
      var element = elements[i];
      var poster = element.getAttribute('poster');
      found.push({
        element: element,
        kind: element.tagName === 'AUDIO' ? 'audio' : 'video',
        sourceUrl: sourceOf(element),
        title: element.getAttribute('title') || element.getAttribute('aria-label') || document.title || '',
        thumbnail: poster ? agent.webSource(poster) : null
      });
    }
    return found;
  };
})();
