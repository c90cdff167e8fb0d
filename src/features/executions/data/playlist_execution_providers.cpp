/*
 * Supplies the playlist execution code with its repositories, its sign-in probe and its database
 * watches. The YouTube repository is built by a detached coroutine that finds yt-dlp, asks for its
 * capabilities and completes a one-shot result. Calls made with unchanged settings share that
 * result, and a changed JavaScript runtime or browser starts a new build. The enumerator joins
 * this repository to the sign-in probe, while the watches all go through one database repository
 * created on first use.
 */
#include "features/executions/public/data/playlist_execution_providers.h"

#include "core/database/watched_query.h"
#include "core/errors/result.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "core/process/one_shot.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>

namespace app::executions {

using RepositoryResult = core::Result<std::shared_ptr<const YouTubePlaylistRepository>>;

// One build together with the settings it was started for. They are compared on the next call to
// decide whether its result can be shared.
struct PlaylistExecutionProviders::RepositoryBuild {
  std::optional<QString> runtimePath;
  std::optional<QString> browser;
  core::OneShot<RepositoryResult> done;
};

namespace {

// The parameters are taken by value because the coroutine runs detached: its frame keeps its own
// copies across each suspension.
QCoro::Task<void> buildPlaylistRepository(PlaylistExecutionProviders::Inputs inputs, std::optional<QString> runtimePath,
                                          std::optional<QString> browser,
                                          core::OneShot<RepositoryResult> done) {
  std::optional<QString> path;
  if (inputs.ytDlpPath) {
    QCoro::Task<std::optional<QString>> waiting = inputs.ytDlpPath(inputs.toolPollInterval, inputs.toolWaitLimit);
    path = co_await std::move(waiting);
  }
  if (!path) {
    // Callers wait on this one-shot, so the failure path has to complete it too; returning without
    // that would leave them waiting.
    done.complete(RepositoryResult::failure(
        std::make_shared<const core::PlainException>(QStringLiteral("yt-dlp binary not found"))));
    co_return;
  }
  // Keeps its default value when no capabilities function was supplied.
  core::YtDlpCapabilities capabilities;
  if (inputs.ytDlpCapabilities) {
    QCoro::Task<core::YtDlpCapabilities> asking = inputs.ytDlpCapabilities();
    capabilities = co_await std::move(asking);
  }
  YouTubePlaylistRepository::Config config;
  config.ytDlpPath = *path;
  config.cookiesFromBrowser = std::move(browser);
  config.javaScriptRuntimePath = std::move(runtimePath);
  config.capabilities = std::move(capabilities);
  config.origin = inputs.origin;
  done.complete(RepositoryResult::success(std::make_shared<const YouTubePlaylistRepository>(std::move(config))));
}

QCoro::Task<bool> probePlaylistSignIn(std::function<std::optional<QString>()> cookiesFromBrowser,
                                      std::function<QCoro::Task<std::optional<QString>>(QString)> browserCookies,
                                      QString url) {
  // Read at the call: the user may have chosen a browser since.
  if (cookiesFromBrowser) {
    const std::optional<QString> browser = cookiesFromBrowser();
    // A chosen browser is enough for a yes, without reading its cookies. A blank name counts as no
    // choice, and the cookie lookup for the link decides.
    if (browser && !browser->trimmed().isEmpty()) co_return true;
  }
  if (!browserCookies) co_return false;
  QCoro::Task<std::optional<QString>> reading = browserCookies(std::move(url));
  const std::optional<QString> cookies = co_await std::move(reading);
  co_return cookies.has_value();
}

}  // namespace

PlaylistExecutionProviders::PlaylistExecutionProviders(Inputs inputs) : inputs_(std::move(inputs)) {}

PlaylistExecutionProviders::~PlaylistExecutionProviders() = default;

QCoro::Task<RepositoryResult> PlaylistExecutionProviders::youtubePlaylistRepository() {
  // Both settings are read again on each call, so a change made by the user is noticed the next
  // time a repository is asked for.
  const std::optional<QString> runtimePath =
      inputs_.javaScriptRuntimePath ? inputs_.javaScriptRuntimePath() : std::optional<QString>();
  const std::optional<QString> browser = inputs_.cookiesFromBrowser ? inputs_.cookiesFromBrowser() : std::optional<QString>();
  if (!build_ || build_->runtimePath != runtimePath || build_->browser != browser) {
    auto build = std::make_shared<RepositoryBuild>();
    build->runtimePath = runtimePath;
    build->browser = browser;
    // Stored before the detached start, so a call that arrives while the build is running finds it
    // and joins it instead of starting a second one.
    build_ = build;
    core::runDetached(buildPlaylistRepository(inputs_, runtimePath, browser, build->done),
                      QStringLiteral("[YouTube Playlist]"));
  }
  // A copy, because build_ may be replaced during the wait. If the browser changes meanwhile, this
  // caller still gets the result of the build it joined.
  const core::OneShot<RepositoryResult> done = build_->done;
  QCoro::Task<RepositoryResult> waiting = done.wait();
  RepositoryResult result = co_await std::move(waiting);
  co_return result;
}

PlaylistSignedInProbe PlaylistExecutionProviders::signedInSessionProbe() const {
  // Captures the two functions and not this, so the probe does not reach back into the provider
  // when it is called later.
  return [browser = inputs_.cookiesFromBrowser, cookies = inputs_.browserCookies](QString url) {
    return probePlaylistSignIn(browser, cookies, std::move(url));
  };
}

QCoro::Task<core::Result<PlaylistExecutionEnumerator>> PlaylistExecutionProviders::enumerator() {
  // Taken before the await, so no member is read after the suspension.
  PlaylistSignedInProbe probe = signedInSessionProbe();
  QCoro::Task<RepositoryResult> building = youtubePlaylistRepository();
  const RepositoryResult repository = co_await std::move(building);
  if (repository.isFailure()) {
    co_return core::Result<PlaylistExecutionEnumerator>::failure(repository.exceptionOrNull());
  }
  co_return core::Result<PlaylistExecutionEnumerator>::success(
      PlaylistExecutionEnumerator::fromRepository(repository.dataOrThrow(), std::move(probe)));
}

PlaylistExecutionRepository& PlaylistExecutionProviders::executionRepository() {
  // The database pointer is dereferenced here, so it must be set before the first watch or
  // repository request. Later calls return the same object.
  if (!repository_) repository_ = std::make_unique<PlaylistExecutionRepository>(*inputs_.database);
  return *repository_;
}

PlaylistExecutionWatch<QList<PlaylistExecutionSession>> PlaylistExecutionProviders::watchSessions() {
  return executionRepository().watchSessions();
}

PlaylistExecutionWatch<QList<PlaylistExecutionSession>> PlaylistExecutionProviders::watchPendingItemSessions() {
  return executionRepository().watchPendingItemSessions();
}

PlaylistExecutionWatch<QHash<QString, PlaylistExecutionHistorySummary>>
PlaylistExecutionProviders::watchHistorySummaries() {
  return executionRepository().watchHistorySummaries();
}

PlaylistExecutionWatch<QList<PlaylistExecutionItem>> PlaylistExecutionProviders::watchItemsPage(
    const PlaylistExecutionPageRequest& request) {
  return executionRepository().watchItemsPage(request.executionId, request.limit, request.offset);
}

}  // namespace app::executions
