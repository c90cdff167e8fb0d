#pragma once

// The discovery view's feeds: trending for the user's country (the charts, else the trending
// hashtag page), a daily mix of four topic searches, one search per category chip, and the chip
// selected. A feed loads when first asked for and keeps its value; a refresh loads again with the
// old value still shown. Search failures give empty feeds; only a missing yt-dlp is an error. The
// mix's four yt-dlp runs wait while process work is held back (an update being installed).

#include "core/utils/task_forward.h"
#include "features/explore/domain/youtube_search_result.h"

#include <QtCore/QDate>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class ProcessWorkAdmissionGate;
template <typename T>
class Result;
}  // namespace app::core

namespace app::explore {

class YouTubeSearchRepository;

struct ExploreFeedState {
  bool isLoading = true;
  QList<YouTubeSearchResult> results;
  std::optional<QString> error;

  bool operator==(const ExploreFeedState&) const = default;
};

struct ExploreFeedDependencies {
  using RepositoryResult = core::Result<std::shared_ptr<const YouTubeSearchRepository>>;
  std::function<QCoro::Task<RepositoryResult>()> repository;
  // The proxy to use now, or none.
  std::function<std::optional<QString>()> proxyResolver;
  QPointer<core::ProcessWorkAdmissionGate> gate;
  std::function<QCoro::Task<std::optional<QString>>()> detectRegion;
  std::function<QCoro::Task<QList<YouTubeSearchResult>>(QString region)> chartTrending;
  // The system locale's country code, or empty; defaults to QLocale::system().
  std::function<QString()> localeTerritory;
  // Defaults to the local date.
  std::function<QDate()> today;
};

using ExploreFeedList = core::Result<QList<YouTubeSearchResult>>;

QCoro::Task<ExploreFeedList> loadTrendingFeed(ExploreFeedDependencies deps);
QCoro::Task<ExploreFeedList> loadMixedFeed(ExploreFeedDependencies deps);
QCoro::Task<ExploreFeedList> loadCategoryFeed(ExploreFeedDependencies deps, QString category);

// One feed's value over its loader.
class ExploreFeedNotifier final : public QObject {
  Q_OBJECT

 public:
  using Loader = std::function<QCoro::Task<ExploreFeedList>()>;

  explicit ExploreFeedNotifier(Loader loader, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(ExploreFeedNotifier)

  const ExploreFeedState& state() const { return state_; }
  bool hasStarted() const { return generation_ > 0; }

  // The first call loads; later calls keep the value.
  void ensureLoaded();
  // Loads again; a load still running is superseded and its answer dropped.
  void refresh();

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<void> load(quint64 generation);

  Loader loader_;
  ExploreFeedState state_;
  quint64 generation_ = 0;
};

class ExploreFeeds final : public QObject {
  Q_OBJECT

 public:
  explicit ExploreFeeds(ExploreFeedDependencies deps, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(ExploreFeeds)

  ExploreFeedNotifier& trending() { return *trending_; }
  ExploreFeedNotifier& mixed() { return *mixed_; }
  ExploreFeedNotifier& category(const QString& name);

  const std::optional<QString>& selectedCategory() const { return selectedCategory_; }
  void setSelectedCategory(std::optional<QString> name);

  // A new repository (another yt-dlp or runtime): the mix and every category that has loaded
  // load again; trending keeps its value.
  void repositoryChanged();

 Q_SIGNALS:
  void selectedCategoryChanged();

 private:
  ExploreFeedDependencies deps_;
  ExploreFeedNotifier* trending_ = nullptr;
  ExploreFeedNotifier* mixed_ = nullptr;
  QHash<QString, ExploreFeedNotifier*> categories_;
  std::optional<QString> selectedCategory_;
};

}  // namespace app::explore
