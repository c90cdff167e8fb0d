#pragma once

// The explore screen: discovery or search results, and the video picked for the detail panel with
// its analysis. The analysis goes through yt-dlp with the configured cookie browser and, while the
// site asks for sign-in, a bot check or other formats, four further player clients with growing
// time limits. Browsers the user did not choose are never read. An analysis is not cancelled when
// the pick changes: its outcome is dropped unless the pick still has its address.

#include "core/utils/task_forward.h"
#include "features/downloads/records/video_info.h"
#include "features/explore/domain/youtube_search_result.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <chrono>
#include <functional>
#include <optional>

namespace app::core {
template <typename T>
class Result;
}

namespace app::engines {
struct YtDlpAnalysisRequest;
}

namespace app::explore {

enum class ExploreMode;
class YouTubeSearchNotifier;

struct YouTubeExploreState {
  ExploreMode mode{};
  std::optional<YouTubeSearchResult> selectedVideo;
  std::optional<downloads::VideoInfo> videoDetail;
  bool isLoadingDetail = false;
  std::optional<QString> detailError;

  bool operator==(const YouTubeExploreState&) const = default;
};

// The player clients tried after the first analysis, with their time limits.
struct ExploreDetailAttempt {
  const char* client;
  std::chrono::seconds limit;
};
inline constexpr std::chrono::seconds kExploreDetailFirstLimit{30};
inline constexpr ExploreDetailAttempt kExploreDetailClientAttempts[] = {
    {"mweb,web", std::chrono::seconds(45)},
    {"android", std::chrono::seconds(60)},
    {"android_creator", std::chrono::seconds(75)},
    {"tv_embedded", std::chrono::seconds(90)},
};

class YouTubeExploreNotifier final : public QObject {
  Q_OBJECT

 public:
  using Analysis = std::function<QCoro::Task<core::Result<downloads::VideoInfo>>(engines::YtDlpAnalysisRequest,
                                                                                 std::chrono::seconds limit)>;
  struct Dependencies {
    // The explore screen's search, not owned.
    QPointer<YouTubeSearchNotifier> search;
    Analysis analyse;
    // The proxy to use now, or none.
    std::function<std::optional<QString>()> proxyResolver;
    // The browser the user chose to read cookies from, or none.
    std::function<std::optional<QString>()> cookiesBrowser;
  };

  explicit YouTubeExploreNotifier(Dependencies deps, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(YouTubeExploreNotifier)

  const YouTubeExploreState& state() const { return state_; }

  // A blank query changes nothing.
  void switchToSearch(const QString& query, bool channelsOnly = false);
  void backToDiscovery();
  // A channel is shown as it is; a video has its analysis started.
  void selectVideo(const YouTubeSearchResult& result);
  void clearSelection();

 Q_SIGNALS:
  void changed();

 private:
  void publish(YouTubeExploreState state);
  QCoro::Task<void> loadDetail(QString url);

  Dependencies deps_;
  YouTubeExploreState state_;
};

}  // namespace app::explore
