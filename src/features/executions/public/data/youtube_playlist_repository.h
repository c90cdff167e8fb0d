#pragma once

// Reads one range of a listing with yt-dlp ("--flat-playlist", one JSON document or JSON lines)
// and turns it into a PlaylistInfo and its entries. One process per call; the JSON is parsed off
// the UI thread. Shared read-only by everything that reads listings.

#include "core/tools/ytdlp_capabilities.h"
#include "core/utils/task_forward.h"
#include "features/executions/public/domain/playlist_entries.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::core {
template <typename T>
class Result;
}  // namespace app::core

namespace app::executions {

// A read of a listing range, as getPlaylistInfo does it; what the enumerator is given.
using PlaylistFetch = std::function<QCoro::Task<core::Result<PlaylistListing>>(QString url, PlaylistReadOptions options)>;

inline constexpr std::chrono::milliseconds kPlaylistReadTimeLimit = std::chrono::seconds(60);

class YouTubePlaylistRepository final {
 public:
  struct Config {
    QString ytDlpPath;
    // yt-dlp's cookies-from-browser value of the user's cookie-import choice.
    std::optional<QString> cookiesFromBrowser;
    // The JavaScript runtime yt-dlp may use; passed only when the installed yt-dlp knows how.
    std::optional<QString> javaScriptRuntimePath;
    core::YtDlpCapabilities capabilities;
    PlaylistLinkOrigin origin;
    std::chrono::milliseconds timeLimit = kPlaylistReadTimeLimit;
  };

  explicit YouTubePlaylistRepository(Config config);

  const Config& config() const { return config_; }

  // Never fails by throwing: a failure holds a PlainException "Playlist fetch failed: <cause>".
  QCoro::Task<core::Result<PlaylistListing>> getPlaylistInfo(QString url, PlaylistReadOptions options = {}) const;

  // The argument list of one read, the link last after "--".
  QStringList playlistArguments(const QString& url, const PlaylistReadOptions& options = {}) const;

  // Judges a finished run and parses its output; throws a core::ThrownException on failure.
  PlaylistListing parseProcessOutput(int exitCode, const QString& standardError, const QString& standardOutput,
                                     const QString& url) const;
  // One JSON document with "entries", or JSON lines; throws on output it cannot read.
  PlaylistListing parsePlaylistOutput(const QString& standardOutput) const;

  // "--no-ignore-errors" for a generated mix ("list=RD..."), else "--ignore-errors".
  static QString playlistErrorPolicy(const QString& url);

  // A PlaylistFetch that keeps the repository alive.
  static PlaylistFetch fetcherOf(std::shared_ptr<const YouTubePlaylistRepository> repository);

 private:
  Config config_;
};

}  // namespace app::executions
