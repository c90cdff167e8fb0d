#pragma once

// What the playlist sheet, the execution screens and the home screen's playlist flow share: the
// playlist reader (built once yt-dlp is there, anew when the JavaScript runtime or the browser
// choice changes), the signed-in probe, the anchor and preview loaders, the execution records and
// their live streams, and the execution to open next. The container builds it from its own
// entries; tests build it from stand-ins.

#include "core/tools/ytdlp_capabilities.h"
#include "core/utils/task_forward.h"
#include "features/executions/public/data/pending_playlist_execution_open.h"
#include "features/executions/public/domain/playlist_execution_records.h"
#include "features/executions/public/data/youtube_playlist_repository.h"
#include "features/executions/public/domain/playlist_entries.h"
#include "features/executions/public/domain/playlist_execution_enumerator.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::core {
template <typename T>
class Result;
}  // namespace app::core

namespace app::database {
class AppDatabase;
}

namespace app::downloads {
struct VideoInfo;
struct VideoPreview;
}  // namespace app::downloads

namespace app::executions {

class PlaylistExecutionRepository;
template <typename T>
class PlaylistExecutionWatch;

// One analysis of a video link for the playlist sheet's anchor.
struct PlaylistAnchorRequest {
  QString url;
  std::optional<QString> cookiesFile;
  std::optional<QString> cookiesFromBrowser;
  std::optional<QString> proxyUrl;
  bool allowCookieSnapshot = false;
};
using PlaylistAnchorLoader = std::function<QCoro::Task<core::Result<downloads::VideoInfo>>(PlaylistAnchorRequest request)>;
using PlaylistPreviewLoader = std::function<QCoro::Task<downloads::VideoPreview>(QString url)>;

// Which page of an execution's items a screen shows.
struct PlaylistExecutionPageRequest {
  QString executionId;
  int offset = 0;
  int limit = 0;

  bool operator==(const PlaylistExecutionPageRequest&) const = default;
};

inline constexpr std::chrono::milliseconds kPlaylistToolPollInterval = std::chrono::seconds(2);
inline constexpr std::chrono::milliseconds kPlaylistToolWaitLimit = std::chrono::seconds(600);

class PlaylistExecutionProviders final {
 public:
  struct Inputs {
    database::AppDatabase* database = nullptr;
    // The yt-dlp path; none when none came in time (given the poll interval and the limit).
    std::function<QCoro::Task<std::optional<QString>>(std::chrono::milliseconds interval,
                                                      std::chrono::milliseconds limit)>
        ytDlpPath;
    std::function<QCoro::Task<core::YtDlpCapabilities>()> ytDlpCapabilities;
    // Read at each use: the JavaScript runtime's path and the browser of the cookie import.
    std::function<std::optional<QString>()> javaScriptRuntimePath;
    std::function<std::optional<QString>()> cookiesFromBrowser;
    // The in-app browser's cookie text of a page link, only for a signed-in session.
    std::function<QCoro::Task<std::optional<QString>>(QString url)> browserCookies;
    PlaylistAnchorLoader anchorLoader;
    PlaylistPreviewLoader previewLoader;
    PlaylistLinkOrigin origin;
    std::chrono::milliseconds toolPollInterval = kPlaylistToolPollInterval;
    std::chrono::milliseconds toolWaitLimit = kPlaylistToolWaitLimit;
  };

  explicit PlaylistExecutionProviders(Inputs inputs);
  ~PlaylistExecutionProviders();
  PlaylistExecutionProviders(const PlaylistExecutionProviders&) = delete;
  PlaylistExecutionProviders& operator=(const PlaylistExecutionProviders&) = delete;

  const PlaylistLinkOrigin& linkOrigin() const { return inputs_.origin; }

  // The shared reader; waits for yt-dlp and then fails for good with "yt-dlp binary not found"
  // until the runtime or the browser choice changes.
  QCoro::Task<core::Result<std::shared_ptr<const YouTubePlaylistRepository>>> youtubePlaylistRepository();
  // Yes when a browser is chosen for cookies, else when the in-app browser has a signed-in session.
  PlaylistSignedInProbe signedInSessionProbe() const;
  PlaylistAnchorLoader anchorLoader() const { return inputs_.anchorLoader; }
  PlaylistPreviewLoader previewLoader() const { return inputs_.previewLoader; }
  // The enumerator over the shared reader and the probe.
  QCoro::Task<core::Result<PlaylistExecutionEnumerator>> enumerator();

  PlaylistExecutionRepository& executionRepository();
  // Each call a stream of its own; it ends when the caller lets it go (callers include
  // playlist_execution_repository.h).
  PlaylistExecutionWatch<QList<PlaylistExecutionSession>> watchSessions();
  PlaylistExecutionWatch<QList<PlaylistExecutionSession>> watchPendingItemSessions();
  PlaylistExecutionWatch<QHash<QString, PlaylistExecutionHistorySummary>> watchHistorySummaries();
  PlaylistExecutionWatch<QList<PlaylistExecutionItem>> watchItemsPage(const PlaylistExecutionPageRequest& request);

  PendingPlaylistExecutionOpen& pendingOpen() { return pendingOpen_; }

 private:
  struct RepositoryBuild;

  Inputs inputs_;
  std::shared_ptr<RepositoryBuild> build_;
  std::unique_ptr<PlaylistExecutionRepository> repository_;
  PendingPlaylistExecutionOpen pendingOpen_;
};

}  // namespace app::executions
