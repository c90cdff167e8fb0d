/*
 * Loads the explore lists and keeps their state. The free coroutines take their dependencies by
 * value, so a running load does not rely on the object that began it. ExploreFeedNotifier runs
 * such a coroutine as its loader and numbers the runs, so that only the newest one writes state_.
 * ExploreFeeds owns one notifier for trending, one for the mix and one per category asked for.
 * Where a load needs the repository and cannot get it, it fails; a search that fails afterwards
 * just yields an empty list.
 */
#include "features/explore/ui/explore_feeds.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/process/process_work_admission_gate.h"
#include "core/utils/detached_task.h"
#include "features/explore/domain/explore_feed_rules.h"
#include "features/explore/public/youtube_search_repository.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QLocale>

#include <vector>

namespace app::explore {
namespace {

using Results = QList<YouTubeSearchResult>;
using RepositoryResult = ExploreFeedDependencies::RepositoryResult;

QCoro::Task<RepositoryResult> readRepository(const ExploreFeedDependencies& deps) {
  if (!deps.repository) {
    co_return RepositoryResult::failure(std::make_shared<const core::PlainException>(QStringLiteral("yt-dlp binary not found")));
  }
  // The frame holds its own copy, as deps is a reference and the callable must last until its task
  // is done.
  const auto provider = deps.repository;
  co_return co_await provider();
}

std::optional<QString> proxyOf(const ExploreFeedDependencies& deps) {
  return deps.proxyResolver ? deps.proxyResolver() : std::nullopt;
}

// Waits while an install holds work back (re-checked every second, so a gate that is disposed or
// goes away lets the search go on), then runs the search under a work lease; a quit or a required
// update refuses it, which leaves that topic empty.
QCoro::Task<ExploreFeedList> admittedSearch(QPointer<core::ProcessWorkAdmissionGate> gate,
                                            std::shared_ptr<const YouTubeSearchRepository> repository, QString query,
                                            int maxResults, std::optional<QString> proxy) {
  while (gate && gate->isInstallHeld() && !gate->isDisposed()) {
    co_await qCoro(gate.data(), &core::ProcessWorkAdmissionGate::changed, std::chrono::seconds(1));
  }
  if (!gate) co_return co_await repository->search(std::move(query), maxResults, std::move(proxy));
  co_return co_await gate->runWithWorkAdmission<Results>(
      [repository, query = std::move(query), maxResults, proxy = std::move(proxy)]() {
        return repository->search(query, maxResults, proxy);
      });
}

// Merges failure and emptiness: a failed search counts as no results, so one bad topic does not
// fail the whole feed.
Results nonChannelsOr(const ExploreFeedList& answer) {
  return answer.isSuccess() ? withoutChannels(answer.dataOrThrow()) : Results{};
}

}  // namespace

// Works through fallbacks: the detected region, else the locale's; then the charts, else the
// trending page through yt-dlp. When the charts give anything, the repository is not asked for at
// all, so the feed then works without the yt-dlp binary.
QCoro::Task<ExploreFeedList> loadTrendingFeed(ExploreFeedDependencies deps) {
  std::optional<QString> region;
  if (deps.detectRegion) region = co_await deps.detectRegion();
  if (!region) {
    region = regionOfLocaleCode(deps.localeTerritory ? deps.localeTerritory() : localeTerritoryCode(QLocale::system()));
  }
  if (deps.chartTrending) {
    Results charts = co_await deps.chartTrending(*region);
    if (!charts.isEmpty()) co_return ExploreFeedList::success(std::move(charts));
  }
  RepositoryResult repository = co_await readRepository(deps);
  if (repository.isFailure()) co_return ExploreFeedList::failure(repository.exceptionOrNull());
  const std::shared_ptr<const YouTubeSearchRepository> reader = repository.dataOrThrow();
  const ExploreFeedList answer = co_await reader->trending(proxyOf(deps));
  // A failed trending call is turned into a successful empty list, so the notifier replaces its
  // old results instead of keeping them with an error.
  co_return ExploreFeedList::success(answer.isSuccess() ? answer.dataOrThrow() : Results{});
}

QCoro::Task<ExploreFeedList> loadMixedFeed(ExploreFeedDependencies deps) {
  const QStringList topics = exploreMixedFeedTopics(deps.today ? deps.today() : QDate::currentDate());
  RepositoryResult repository = co_await readRepository(deps);
  if (repository.isFailure()) co_return ExploreFeedList::failure(repository.exceptionOrNull());
  const std::shared_ptr<const YouTubeSearchRepository> reader = repository.dataOrThrow();
  // Resolved once, so all topics of this load use the same proxy even if the setting changes
  // meanwhile.
  const std::optional<QString> proxy = proxyOf(deps);
  // All four start before any is awaited.
  std::vector<QCoro::Task<ExploreFeedList>> running;
  for (const QString& topic : topics) {
    running.push_back(admittedSearch(deps.gate, reader, topic, kExploreMixedResultsPerTopic, proxy));
  }
  QList<Results> lists;
  // Awaited in topic order, not in order of completion, so the lists line up with topics however
  // the searches finish. A slow first topic delays the reading of the others but not their work.
  for (QCoro::Task<ExploreFeedList>& search : running) lists.append(nonChannelsOr(co_await std::move(search)));
  co_return ExploreFeedList::success(interleaveByRank(lists));
}

QCoro::Task<ExploreFeedList> loadCategoryFeed(ExploreFeedDependencies deps, QString category) {
  RepositoryResult repository = co_await readRepository(deps);
  if (repository.isFailure()) co_return ExploreFeedList::failure(repository.exceptionOrNull());
  const std::shared_ptr<const YouTubeSearchRepository> reader = repository.dataOrThrow();
  const ExploreFeedList answer = co_await reader->search(category, kExploreCategoryResults, proxyOf(deps));
  co_return ExploreFeedList::success(nonChannelsOr(answer));
}

ExploreFeedNotifier::ExploreFeedNotifier(Loader loader, QObject* parent) : QObject(parent), loader_(std::move(loader)) {}

void ExploreFeedNotifier::ensureLoaded() {
  if (!hasStarted()) refresh();
}

void ExploreFeedNotifier::refresh() {
  // Each refresh outdates the ones before it. If run 1 is still loading when run 2 starts,
  // generation_ is 2, and the answer of run 1 is dropped even if it comes last.
  const quint64 generation = ++generation_;
  // Only the flag changes here: earlier results and an earlier error stay in state_ until the new
  // answer. A refresh during loading sends no second signal.
  if (!state_.isLoading) {
    state_.isLoading = true;
    Q_EMIT changed();
  }
  core::runDetached(load(generation), QStringLiteral("[Explore Feed]"));
}

QCoro::Task<void> ExploreFeedNotifier::load(quint64 generation) {
  QPointer<ExploreFeedNotifier> self(this);
  const Loader loader = loader_;  // outlives the notifier while it runs
  ExploreFeedList answer = co_await loader();
  // The self test must come first, since generation_ is a member and cannot be read once the
  // notifier is gone.
  if (!self || generation != generation_) co_return;
  ExploreFeedState next;
  next.isLoading = false;
  if (answer.isSuccess()) {
    next.results = answer.dataOrThrow();
  } else {
    const core::ExceptionPtr error = answer.exceptionOrNull();
    // A failed reload keeps the list already shown and adds the error to it.
    next.results = state_.results;
    next.error = error ? error->toString() : QStringLiteral("Unknown error");
  }
  state_ = std::move(next);
  Q_EMIT changed();
}

// Each loader captures its own copy of the dependencies. The notifiers are children of this
// object, which deletes them, so the plain pointers need no cleanup.
ExploreFeeds::ExploreFeeds(ExploreFeedDependencies deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  trending_ = new ExploreFeedNotifier([deps = deps_] { return loadTrendingFeed(deps); }, this);
  mixed_ = new ExploreFeedNotifier([deps = deps_] { return loadMixedFeed(deps); }, this);
}

ExploreFeedNotifier& ExploreFeeds::category(const QString& name) {
  // A new name gets a null slot, filled through the reference on the next line; asking again for
  // the name returns the same notifier with its results. Creating it does not start a load.
  ExploreFeedNotifier*& feed = categories_[name];
  if (!feed) feed = new ExploreFeedNotifier([deps = deps_, name] { return loadCategoryFeed(deps, name); }, this);
  return *feed;
}

void ExploreFeeds::setSelectedCategory(std::optional<QString> name) {
  if (name == selectedCategory_) return;
  selectedCategory_ = std::move(name);
  Q_EMIT selectedCategoryChanged();
}

// Feeds not yet started are skipped, as they will ask for the current repository on their first
// load. The trending feed is not reloaded here.
void ExploreFeeds::repositoryChanged() {
  if (mixed_->hasStarted()) mixed_->refresh();
  for (ExploreFeedNotifier* feed : std::as_const(categories_)) {
    if (feed->hasStarted()) feed->refresh();
  }
}

}  // namespace app::explore
