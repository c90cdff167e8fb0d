/*
 * Translates between engines and their stored tags through one table, searched in both directions.
 */
#include "features/downloads/records/download_engine.h"

#include <array>
#include <utility>

namespace app::downloads {

namespace {

// Stored rows depend on these exact texts: a changed tag would make existing rows read as unknown.
// `unknown` has no entry, since it is the answer when the search finds nothing.
constexpr std::array<std::pair<DownloadEngine, const char*>, 8> kEngineTags{{
    {DownloadEngine::ytdlp, "ytdlp"},
    {DownloadEngine::ytdlpSubtitle, "ytdlp_subtitle"},
    {DownloadEngine::ytdlpPostOnce, "ytdlp_post_once"},
    {DownloadEngine::galleryDl, "gallerydl"},
    {DownloadEngine::native, "native"},
    {DownloadEngine::nativePostOnce, "native_post_once"},
    {DownloadEngine::converter, "converter"},
    {DownloadEngine::api, "api"},
}};

}  // namespace

DownloadEngine downloadEngineOf(const QString& storedTag) {
  for (const auto& [engine, tag] : kEngineTags) {
    // The comparison is exact, so "YTDLP" reads as unknown.
    if (storedTag == QLatin1String(tag)) return engine;
  }
  return DownloadEngine::unknown;
}

QString storedTag(DownloadEngine engine) {
  for (const auto& [known, tag] : kEngineTags) {
    if (known == engine) return QString::fromLatin1(tag);
  }
  // This text is not in the table either, so it reads back as unknown.
  return QStringLiteral("unknown");
}

}  // namespace app::downloads
