// The TikTok items of an execution: each post resolved afresh by the catalog and started as one
// download per chosen output through the road's quality start, all inside one post identity.

#include "features/home/road/playlist_executions.h"

#include "core/errors/exception.h"
#include "core/network/proxy_rotation_service.h"
#include "features/downloads/public/domain/download_config.h"
#include "features/downloads/public/domain/services/playlist_context_holder.h"
#include "features/downloads/public/queue/download_commands.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/video_preview.h"
#include "features/home/batch/tiktok_execution_items.h"
#include "features/home/handoffs/link_list_batch.h"
#include "features/intake/public/download_configs.h"
#include "features/intake/public/download_starts.h"
#include "features/library/public/domain/library_organization_scope.h"
#include "features/library/public/domain/library_repository.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>

namespace app::home {

using executions::PlaylistMaterializationOutcome;
using executions::PlaylistMaterializationResult;

// Gathers what the item needs into a set of callbacks and hands them to
// `materializeTikTokExecutionItem`, which drives the work. Nothing suspends before that hand-over,
// so members can be read here without testing `self`.
QCoro::Task<core::Result<PlaylistMaterializationResult>> PlaylistExecutions::materializeTikTokItem(
    executions::PlaylistExecutionSession organized, executions::PlaylistExecutionItem item,
    downloads::VideoPreview preview) {
  using R = core::Result<PlaylistMaterializationResult>;
  QPointer<PlaylistExecutions> self(this);
  const std::shared_ptr<LinkListBatchDependencies> road = deps_.downloads.road;
  const std::shared_ptr<intake::DownloadStarts> starts = road ? road->plans.starts : nullptr;
  // Reported as a successful result with a failed outcome: the failure belongs to this item and is
  // not an error of the call itself.
  if (!starts) {
    PlaylistMaterializationResult failed;
    failed.outcome = PlaylistMaterializationOutcome::failed;
    failed.errorMessage = QStringLiteral("download_start_failed");
    co_return R::success(failed);
  }
  // Settings and proxy route are read once, so each output of the post starts under the same
  // conditions even if either changes in between.
  const settings::SettingsState settingsNow = road->settings ? road->settings() : settings::SettingsState{};
  const core::ProxyRouteSnapshot proxyRoute = core::captureProxyRoute(road->analysis.proxyResolver);
  // Every output of the post records this one identity (one selection id for the post).
  const std::optional<downloads::DownloadSourceIdentityScope> identity =
      downloads::DownloadSourceIdentityContext::forTikTokPost(item.canonicalUrl).sourceIdentity;
  // Copied out of `deps_` so that the callbacks below don't reach through `this`, which may be
  // gone when they run.
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = deps_.downloads.notifier;
  const auto readDownload = deps_.downloads.readDownload;
  library::LibraryRepository* const library = libraryRepo();
  const std::function<QString()> libraryRootOf = deps_.library.root;
  // The null test has to come first, because `disposed_` can be read only while the object exists.
  const auto mounted = [self] { return !self.isNull() && !self->disposed_; };

  TikTokExecutionItemDependencies tiktok;
  tiktok.refreshInfo = deps_.downloads.refreshTikTokInfo;
  tiktok.rememberResolvedInfo = deps_.downloads.rememberTikTokInfo;
  tiktok.mounted = mounted;
  // A coroutine lambda keeps its captures in the closure, not in the coroutine frame. Whatever
  // holds this callback therefore has to outlive the task it returned; the same goes for the other
  // coroutine callbacks below.
  tiktok.startOutput = [starts, proxyRoute, settingsNow, identity, mounted](
                           downloads::VideoInfo info, downloads::Quality quality,
                           TikTokOutputStart start) -> QCoro::Task<download_views::DownloadStartResult> {
    downloads::DownloadConfig config;
    // With a preset the configuration is built from it for this quality. Without one it holds just
    // the single given quality, with the recommended intent.
    if (start.advancedPreset) {
      config = intake::DownloadConfigs::buildConfigFromPreset(*start.advancedPreset, quality);
    } else {
      config.selectedQualities = {quality};
      config.qualityIntent = settings::DownloadQualityIntent::recommended;
    }
    library::LibraryOrganizationScope::Fields fields;
    fields.collectionId = start.collectionId;
    fields.destinationPath = start.destinationPath;
    intake::QualityStartOptions options;
    options.basePathOverride = start.basePathOverride;
    // Lets the start check during its own waits whether the screen is still there.
    options.canContinue = mounted;
    options.organization = std::make_shared<library::LibraryOrganizationScope>(std::move(fields));
    options.sourceIdentity = identity;
    // Ties the target URL to its group, title and position for this start. The URL has to be read
    // here, before `info` is moved into the call below.
    options.playlistContexts = downloads::PlaylistContextHolder::runScoped(
        info.downloadTargetUrl(), downloads::PlaylistContextEntry{start.downloadGroupId, start.groupTitle, start.position});
    co_return co_await starts->startDownloadWithQuality(std::move(info), std::move(quality), std::move(config), proxyRoute,
                                                        settingsNow, std::move(options));
  };
  // Supplies the three steps for taking back started outputs: cancel, look up the file, remove.
  // Their order and the handling of failures lie with `discardStartedTikTokOutputs`.
  tiktok.discardStartedOutputs = [notifier, readDownload](QList<qint64> ids) -> QCoro::Task<core::Result<void>> {
    StartedOutputDiscarding steps;
    steps.cancel = [notifier](qint64 id) -> QCoro::Task<void> {
      // The result of the cancel is ignored, so a download that can't be cancelled doesn't by
      // itself stop the discarding.
      if (notifier) static_cast<void>(co_await notifier->commands().cancelDownload(id));
    };
    steps.fileAndFolder = [readDownload](qint64 id) -> QCoro::Task<std::optional<std::pair<QString, QString>>> {
      if (!readDownload) co_return std::nullopt;
      const std::optional<downloads::DownloadEntity> row = co_await readDownload(id);
      // Without a row or a file name there is no file to point to. Otherwise the pair is file path
      // and folder: "/v" and "a.mp4" give "/v/a.mp4" and "/v".
      if (!row || row->filename.isEmpty()) co_return std::nullopt;
      co_return std::pair{QDir(row->savePath).filePath(row->filename), row->savePath};
    };
    steps.remove = [notifier](qint64 id, bool deleteFile) -> QCoro::Task<core::Result<void>> {
      // Both a missing notifier and a refused deletion end in the failure below, which names the
      // download id.
      if (notifier && co_await notifier->commands().deleteDownload(id, deleteFile)) co_return core::Result<void>::success();
      co_return core::Result<void>::failure(
          std::make_shared<core::PlainException>(QStringLiteral("Started output %1 could not be removed").arg(id)));
    };
    co_return co_await discardStartedTikTokOutputs(std::move(steps), std::move(ids));
  };
  tiktok.discardProvisionalCollection = [library, libraryRootOf](QString collectionId) -> QCoro::Task<void> {
    // The outputs are filed already; this only ends the collection's provisional status.
    if (library && libraryRootOf) static_cast<void>(co_await library->discardProvisionalCollection(collectionId, libraryRootOf()));
  };
  // Clears the context for this URL within the given group only. The captured holder may be empty,
  // in which case nothing happens.
  tiktok.clearPlaylistContext = [holder = road->holder](QString url, QString groupId) {
    if (holder) holder->clearForUrls({url}, groupId);
  };
  // The start callback holds its own copy of the route, and the proxy URL passed here comes from
  // that same snapshot, so resolving and downloading use one route.
  co_return co_await materializeTikTokExecutionItem(std::move(tiktok), std::move(item), std::move(preview),
                                                    proxyRoute.proxyUrl, std::move(organized));
}

}  // namespace app::home
