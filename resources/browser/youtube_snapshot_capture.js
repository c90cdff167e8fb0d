// Reads the watch page's own configuration and player data, in the page's world, and returns
// them as one JSON text; null when the page holds no player data for its video.
(function () {
  try {
    var config = window.ytcfg && window.ytcfg.data_;
    var player = window.ytInitialPlayerResponse;
    if (!config || !player || typeof player !== 'object') return null;
    var details = player.videoDetails || {};
    var id = typeof details.videoId === 'string' ? details.videoId : '';
    if (!/^[0-9A-Za-z_-]{11}$/.test(id)) return null;
    var initial = window.ytInitialData;
    return JSON.stringify({
      version: 1,
      videoId: id,
      pageUrl: String(location.href),
      playerResponse: player,
      ytcfg: config,
      initialData: initial && typeof initial === 'object' && !Array.isArray(initial) ? initial : null
    });
  } catch (e) {
    return null;
  }
})();
