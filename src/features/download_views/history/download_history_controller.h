#pragma once

// The state behind the paged download history: turns the list's query into page loads, appends
// further pages, and follows the history revision without moving the user's place. A change that
// leaves the set and order of entries alone patches the rows in place; any other change reloads
// the first page while the user looks at the top with nothing selected, and is otherwise held
// back as pending results that the list offers to show.
//
//   DownloadHistoryController controller(pageLoader, patchLoader);
//   controller.updateQuery(query, /*debounce*/ false);
//   connect(&controller, &DownloadHistoryController::changed, view, ...);

#include "core/errors/exception.h"
#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/download_views/history/download_history_values.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>

#include <functional>
#include <optional>

class QTimer;

namespace app::download_views {
struct FilterState;
class FilterNotifier;
}
namespace app::downloads {
class BatchSelectionProvider;
}

namespace app::player {
class WatchProgressService;
}

namespace app::download_views::history {

class DownloadHistoryRepository;
class DownloadHistoryRevisionWatch;

// The history query of the list's filters: the tab's media type, status names, the platform's
// stored name, watch filter with the ids that have a stored position, date bounds counted from
// `now`, the sort name. Tags are never used.
DownloadHistoryQuery downloadHistoryQueryFromFilters(const FilterState& filters, const QSet<qint64>& progressDownloadIds,
                                                     const QDateTime& now = QDateTime::currentDateTime());

struct DownloadHistoryState {
  DownloadHistoryQuery query;
  QList<DownloadHistoryEntry> entries;
  bool isInitialLoading = false;
  bool isLoadingMore = false;
  bool hasMore = false;
  // Exact once counted; while `isCountingMatches` it is a lower bound (the shown entries, or the
  // last count of the same query), so "matches any" is already right.
  qint64 matchingCount = 0;
  bool isCountingMatches = false;
  std::optional<DownloadHistoryCursor> nextCursor;
  core::ExceptionPtr error;
  core::ExceptionPtr loadMoreError;
  DownloadHistoryRevision revision;
  bool hasPendingResults = false;
};

// Equal filters; cursor and limit are not compared, sets compare as sets.
bool sameDownloadHistoryQuery(const DownloadHistoryQuery& a, const DownloadHistoryQuery& b);

class DownloadHistoryController final : public QObject {
  Q_OBJECT

public:
  using PageLoader =
      std::function<QCoro::Task<core::Result<DownloadHistoryPage>>(DownloadHistoryQuery, bool includeMatchingCount)>;
  using PatchLoader =
      std::function<QCoro::Task<core::Result<DownloadHistoryLifecyclePatch>>(QList<DownloadHistoryEntry>)>;
  using CountLoader = std::function<QCoro::Task<core::Result<qint64>>(DownloadHistoryQuery)>;

  static constexpr int searchDebounceMs = 275;
  static constexpr int revisionApplyMs = 1000;

  // With `countMatching` a first page shows before its count, which follows it; without, each
  // first page brings its count.
  DownloadHistoryController(PageLoader loadPage, PatchLoader refreshVisibleEntries, CountLoader countMatching = {},
                            QObject* parent = nullptr);
  // Bound to a repository that outlives the controller.
  static std::unique_ptr<DownloadHistoryController> over(DownloadHistoryRepository& repository,
                                                         QObject* parent = nullptr);
  ~DownloadHistoryController() override;

  const DownloadHistoryState& state() const { return state_; }

  // A new query from the filters; `debounce` for every change after the first.
  void updateQuery(const DownloadHistoryQuery& query, bool debounce);
  QCoro::Task<void> loadMore();
  QCoro::Task<void> refresh();
  // Reloads as many entries as were shown; the failure reaches the caller.
  QCoro::Task<core::Result<void>> refreshAfterDeletion();
  QCoro::Task<void> applyPendingResults();
  void setInteractionContext(std::optional<bool> atTop, std::optional<bool> hasSelection);
  void handleRevision(const DownloadHistoryRevision& revision);
  void dispose();

Q_SIGNALS:
  void changed();

private:
  QCoro::Task<void> loadInitial(DownloadHistoryQuery query, bool includeMatchingCount = true,
                                bool retryOnRevisionChange = true);
  QCoro::Task<void> applyQueuedRevision();
  // The visible rows refreshed in chunks the repository accepts.
  QCoro::Task<core::Result<DownloadHistoryLifecyclePatch>> patchVisible(QList<DownloadHistoryEntry> entries);
  // The count of a first page just shown: taken from the page or known from it, or else asked for
  // after it, for as long as no newer first page replaces it.
  void countAfterPage(DownloadHistoryState& next, const DownloadHistoryPage& page, qint64 previousCount,
                      bool sameQuery);
  QCoro::Task<void> loadMatchingCount(DownloadHistoryQuery query, quint64 generation);
  void setState(DownloadHistoryState next);
  bool userAtRest() const { return atTop_ && !hasSelection_; }

  PageLoader loadPage_;
  PatchLoader refreshVisibleEntries_;
  CountLoader countMatching_;
  DownloadHistoryState state_;
  bool disposed_ = false;
  bool atTop_ = true;
  bool hasSelection_ = false;
  bool hasLoadedOnce_ = false;
  quint64 loadGeneration_ = 0;
  std::optional<DownloadHistoryRevision> latestRevision_;
  std::optional<DownloadHistoryRevision> queuedRevision_;
  std::optional<DownloadHistoryRevision> pendingResultsRevision_;
  std::optional<DownloadHistoryRevision> patchedRevision_;
  std::optional<DownloadHistoryQuery> debouncedQuery_;
  QTimer* queryDebounceTimer_ = nullptr;
  QTimer* revisionApplyTimer_ = nullptr;
};

// The history query of the list's filters as the container holds it: made anew, with the ids
// that have a stored watch position read then, whenever the filters change.
class DownloadHistoryQueryProvider final : public QObject {
  Q_OBJECT

public:
  DownloadHistoryQueryProvider(FilterNotifier& filters, const player::WatchProgressService& progress,
                               QObject* parent = nullptr);

  const DownloadHistoryQuery& value() const { return value_; }

Q_SIGNALS:
  void changed();

private:
  void rebuild();

  FilterNotifier& filters_;
  const player::WatchProgressService& progress_;
  DownloadHistoryQuery value_;
};

// The controller as the container hands it out, fed by its three sources: the first query loads
// at once and later ones are debounced; the revision stream's first value only marks its start
// and every later one is handled; the batch selection tells whether downloads are selected.
// Destroying it disposes the controller and ends its revision stream.
class DownloadHistoryControllerBinding final : public QObject {
  Q_OBJECT

public:
  DownloadHistoryControllerBinding(DownloadHistoryRepository& repository, DownloadHistoryQueryProvider& query,
                                   downloads::BatchSelectionProvider& selection, QObject* parent = nullptr);
  ~DownloadHistoryControllerBinding() override;

  DownloadHistoryController& controller() { return *controller_; }

private:
  std::unique_ptr<DownloadHistoryController> controller_;
  std::unique_ptr<DownloadHistoryRevisionWatch> revisions_;
  bool revisionsStarted_ = false;
};

}  // namespace app::download_views::history
