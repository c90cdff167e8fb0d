#pragma once

// The engine that runs a download, as the code chooses it and the download's record holds it. The
// row keeps its engine tag as text ("ytdlp", "gallerydl", ...): the tags are stored and read only here.

#include <QtCore/QString>

#include <cstdint>

namespace app::downloads {

enum class DownloadEngine : std::uint8_t {
  ytdlp,
  // yt-dlp fetching only the subtitles of a link.
  ytdlpSubtitle,
  // yt-dlp replaying a browser POST once; it cannot run again.
  ytdlpPostOnce,
  galleryDl,
  native,
  // The native transfer of a browser POST; it cannot run again.
  nativePostOnce,
  // A converted file the player shows as a download; no engine runs it.
  converter,
  // Rows of the first versions, before the engine was recorded.
  api,
  // A tag this build does not know.
  unknown,
};

// The engine of a stored tag; an unknown tag reads as unknown.
DownloadEngine downloadEngineOf(const QString& storedTag);
// The stored tag ("ytdlp_post_once"); "unknown" for unknown.
QString storedTag(DownloadEngine engine);
// The stored tag, as the records print it.
inline QString toString(DownloadEngine engine) { return storedTag(engine); }

// The engines run by yt-dlp: their rows are paused, resumed and stopped there.
inline bool runsOnYtdlp(DownloadEngine engine) {
  return engine == DownloadEngine::ytdlp || engine == DownloadEngine::ytdlpSubtitle ||
         engine == DownloadEngine::ytdlpPostOnce;
}

// The engines of the native transfer.
inline bool runsNatively(DownloadEngine engine) {
  return engine == DownloadEngine::native || engine == DownloadEngine::nativePostOnce;
}

// A browser POST replayed once: it can be neither paused, resumed nor retried.
inline bool isOneShotPost(DownloadEngine engine) {
  return engine == DownloadEngine::nativePostOnce || engine == DownloadEngine::ytdlpPostOnce;
}

// The engines whose stored rows run again from their stored plan on yt-dlp.
inline bool runsStoredPlanOnYtdlp(DownloadEngine engine) {
  return engine == DownloadEngine::ytdlp || engine == DownloadEngine::ytdlpSubtitle;
}

}  // namespace app::downloads
