#pragma once

// Loads a YouTube playlist for the playlist sheet: the link's own video first (or at once as a
// placeholder), the playlist in ranges or in windows of 100 around a trusted anchor, generated
// mixes on demand, the linked video pinned when it is not on the loaded page, and the selection.
// Each load captures the link and a generation; a result that is no longer current is dropped.
// Lives with the container, so a reopened sheet first sees the last state.

#include "core/utils/task_forward.h"
#include "features/executions/public/data/playlist_execution_providers.h"
#include "features/executions/public/data/youtube_playlist_repository.h"
#include "features/home/playlist_sheet/youtube_playlist_state.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::home {

struct YouTubePlaylistDependencies {
  // The shared reader (waits for yt-dlp); cached after its first success.
  std::function<QCoro::Task<core::Result<executions::PlaylistFetch>>()> repository;
  executions::PlaylistAnchorLoader anchorLoader;
  executions::PlaylistPreviewLoader previewLoader;
  // The active proxy, taken once per load.
  std::function<std::optional<QString>()> proxy;
  // yt-dlp's cookies-from-browser value of the user's choice.
  std::function<std::optional<QString>()> cookiesFromBrowser;
  // The in-app browser's cookies of a link exported afresh (the kept file dropped first); none
  // when there are none or the export failed.
  std::function<QCoro::Task<std::optional<QString>>(QString url)> freshCookiesFile;
  // Done with a file of freshCookiesFile: it is deleted.
  std::function<void(const QString& path)> releaseCookiesFile;
  executions::PlaylistLinkOrigin origin;
};

class YouTubePlaylistNotifier final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kFirstReadSize = 100;
  static constexpr int kMixReadSize = 20;
  static constexpr int kPageSize = 20;
  static constexpr int kWindowSize = 100;

  explicit YouTubePlaylistNotifier(YouTubePlaylistDependencies dependencies, QObject* parent = nullptr);
  ~YouTubePlaylistNotifier() override;
  Q_DISABLE_COPY_MOVE(YouTubePlaylistNotifier)

  const YouTubePlaylistState& state() const { return state_; }
  quint64 generation() const { return generation_; }

  QCoro::Task<void> loadInitial(QString url, bool deferPlaylistPrimaryAnalysis);
  QCoro::Task<void> loadPlaylist(QString url);
  QCoro::Task<void> loadMore(bool extendMix = false);
  QCoro::Task<void> loadPage(int page);
  void toggleSelection(const QString& videoId);
  void setSelectionForVideos(const QList<executions::PlaylistVideo>& videos, bool selected);
  void clearError();
  // Every running request's result is dropped from now on.
  void invalidatePendingRequests() { ++generation_; }

  // The id of the single video a YouTube link names, or none.
  static std::optional<QString> embeddedVideoId(const QString& url);
  // The watch link of an id, the id encoded as a query value.
  static QString watchUrlOf(const executions::PlaylistLinkOrigin& origin, const QString& videoId);
  // The trimmed "list" value of a link, or none.
  static std::optional<QString> playlistIdOf(const QString& url);
  // A generated mix: the listing id or the link's playlist id is "RD" and at least one more.
  static bool isGeneratedMix(const std::optional<executions::PlaylistInfo>& playlist, const QString& url);

 Q_SIGNALS:
  void changed();

 private:
  struct Request {
    QString url;
    quint64 generation = 0;
  };

  bool isCurrent(const Request& request) const;
  void setState(YouTubePlaylistState next);
  QCoro::Task<core::Result<executions::PlaylistFetch>> reader();
  QCoro::Task<executions::PlaylistAuthentication> authenticationFor(QString url);
  // Positions first..last of the playlist for a load-more or page read; none once the request is
  // stale or the read failed (the failure is then shown).
  QCoro::Task<std::optional<QList<executions::PlaylistVideo>>> readRange(Request request, qint64 first, qint64 last);
  QCoro::Task<void> loadLinkedVideoFirst(Request request, QString videoId);
  executions::PlaylistVideo directEntry(const downloads::VideoInfo& info) const;
  executions::PlaylistReadOptions readOptions(qint64 start, qint64 end,
                                              const executions::PlaylistAuthentication& authentication) const;

  YouTubePlaylistDependencies deps_;
  YouTubePlaylistState state_;
  quint64 generation_ = 0;
  std::optional<QString> proxySnapshot_;
  std::optional<executions::PlaylistFetch> cachedReader_;
  // The cookies of the last read; dropped when the next read takes its own.
  std::optional<QString> lastCookiesFile_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app::home
