/*
 * Turns one TikTok post into downloads and takes them back when the post cannot be started as a
 * whole. Materialization resolves the options, fetches a fresh catalog, picks the outputs and
 * starts them one after another, collecting their ids. A fully queued post returns early with
 * those ids; after the options are resolved, the other endings share one tail that discards what
 * was started, clears the playlist context and reports the outcome. The discard helper takes its
 * steps as callbacks.
 */
#include "features/home/batch/tiktok_execution_items.h"

#include "core/errors/text_form.h"
#include "core/logging/app_logger.h"
#include "features/downloads/records/video_preview.h"
#include "features/executions/public/domain/tiktok_execution_options_resolver.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace app::home {

namespace {

using executions::PlaylistMaterializationOutcome;
using executions::PlaylistMaterializationResult;
using R = core::Result<PlaylistMaterializationResult>;

PlaylistMaterializationResult outcome(PlaylistMaterializationOutcome kind, std::optional<QString> error = std::nullopt) {
  PlaylistMaterializationResult result;
  result.outcome = kind;
  result.errorMessage = std::move(error);
  return result;
}

// Blank text counts as none, so callers fall through to their next choice.
std::optional<QString> postTextOrNone(const std::optional<QString>& text) {
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  return text->trimmed();
}

}  // namespace

// Both paths are resolved on disk, so a missing folder or file gives an empty canonical path and
// the answer false. A relative file path is read from the save folder.
bool isFileInsideSaveFolder(const QString& filePath, const QString& saveFolder) {
  if (filePath.trimmed().isEmpty() || saveFolder.trimmed().isEmpty()) return false;
  const QString folder = QFileInfo(saveFolder).canonicalFilePath();
  if (folder.isEmpty()) return false;
  // Links are followed: what counts is where the file really is.
  const QString file = QFileInfo(QDir(saveFolder).absoluteFilePath(filePath)).canonicalFilePath();
  if (file.isEmpty()) return false;
  // The added slash keeps out siblings with the same beginning: /d/save2/a.mp4 starts with /d/save
  // but not with /d/save/.
  return file.startsWith(folder + QLatin1Char('/'));
}

// Handles one id completely before the next and ends at the first failed removal, leaving later
// ids untouched. The arguments are taken by value so that the coroutine frame owns them across its
// suspensions.
QCoro::Task<core::Result<void>> discardStartedTikTokOutputs(StartedOutputDiscarding steps, QList<qint64> downloadIds) {
  for (const qint64 id : downloadIds) {
    if (steps.cancel) co_await steps.cancel(id);
    // Stays false when the lookup is unset or finds no row; the entry is then removed without
    // asking for its file to be deleted.
    bool deleteFile = false;
    if (steps.fileAndFolder) {
      const auto where = co_await steps.fileAndFolder(id);
      deleteFile = where && isFileInsideSaveFolder(where->first, where->second);
    }
    if (!steps.remove) continue;
    const core::Result<void> removed = co_await steps.remove(id, deleteFile);
    if (removed.isFailure()) co_return removed;
  }
  co_return core::Result<void>::success();
}

// Title, thumbnail and uploader come from the catalog first and from the preview second; a post
// with no usable title gets a fixed one.
downloads::VideoInfo tiktokPostVideoInfo(const QString& canonicalUrl, const engines::GalleryDlInfo& catalog,
                                         const downloads::VideoPreview& preview, QList<downloads::Quality> qualities) {
  downloads::VideoInfo info;
  info.url = canonicalUrl;
  if (const auto title = postTextOrNone(catalog.title)) info.title = *title;
  else if (const auto previewTitle = postTextOrNone(preview.title)) info.title = *previewTitle;
  else info.title = QStringLiteral("TikTok post");
  info.thumbnail = catalog.thumbnail ? catalog.thumbnail : preview.thumbnailUrl;
  info.extractor = QStringLiteral("tiktok");
  info.description = catalog.description;
  if (catalog.duration) info.duration = downloads::Duration(std::chrono::seconds(*catalog.duration));
  info.uploadDate = catalog.uploadDate;
  info.platform = QStringLiteral("tiktok");
  info.uploader = catalog.uploader ? catalog.uploader : preview.uploader;
  info.downloadMethod = QStringLiteral("gallerydl");
  info.isLive = false;
  info.availableQualities = std::move(qualities);
  return info;
}

// The parameters are values because the lambdas below refer to them, and they must live in the
// coroutine frame across each suspension.
QCoro::Task<R> materializeTikTokExecutionItem(TikTokExecutionItemDependencies deps, executions::PlaylistExecutionItem item,
                                              downloads::VideoPreview preview, std::optional<QString> proxyUrl,
                                              executions::PlaylistExecutionSession session) {
  const QString url = item.canonicalUrl;
  const QString groupId = session.downloadGroupId();
  const auto mounted = [&deps] { return !deps.mounted || deps.mounted(); };
  const auto finish = [&deps, &url, &groupId] {
    if (deps.clearPlaylistContext) deps.clearPlaylistContext(url, groupId);
  };
  QList<qint64> started;
  // Nothing of a post that did not start as a whole is left behind.
  const auto discard = [&deps, &started]() -> QCoro::Task<core::Result<void>> {
    if (started.isEmpty() || !deps.discardStartedOutputs) co_return core::Result<void>::success();
    const QList<qint64> ids = started;
    // Emptied before the wait, so another call would not discard the same ids again.
    started.clear();
    co_return co_await deps.discardStartedOutputs(ids);
  };

  // The item's own preset JSON wins over the session default. A failed resolution and an empty one
  // end the same way.
  const auto resolved =
      executions::TikTokExecutionOptionsResolver::tryResolve(item.requestedPresetJson.value_or(session.defaultPresetJson));
  if (resolved.isFailure() || !resolved.dataOrThrow()) {
    finish();
    co_return R::success(outcome(PlaylistMaterializationOutcome::failed,
                                 QStringLiteral("TikTok download options are unavailable. Please try this item again.")));
  }
  const executions::TikTokExecutionOptionsResolution options = *resolved.dataOrThrow();

  // The paths to the tail set one of these two. The tail tests error first and dereferences answer
  // only without one.
  core::ExceptionPtr error;
  std::optional<PlaylistMaterializationResult> answer;
  try {
    const core::Result<engines::GalleryDlInfo> catalog =
        deps.refreshInfo ? co_await deps.refreshInfo(url, proxyUrl)
                         : core::Result<engines::GalleryDlInfo>::failure(
                               std::make_shared<core::PlainException>(QStringLiteral("TikTok catalog unavailable")));
    // The owner may have gone away while the catalog was being fetched.
    if (!mounted()) {
      answer = outcome(PlaylistMaterializationOutcome::cancelled);
    } else if (catalog.isFailure()) {
      error = catalog.exceptionOrNull();
    } else {
      const engines::GalleryDlInfo& info = catalog.dataOrThrow();
      if (deps.rememberResolvedInfo) deps.rememberResolvedInfo(url, info, proxyUrl);
      const QList<engines::GalleryDlItem> chosen = executions::selectTikTokCatalogItemsForOptions(info, options.options);
      if (chosen.isEmpty()) answer = outcome(PlaylistMaterializationOutcome::skipped);
      QList<downloads::Quality> qualities;
      // All qualities are worked out before the first start, so a failure here leaves nothing to
      // undo.
      for (const engines::GalleryDlItem& output : chosen) {
        if (answer || error) break;
        const core::Result<downloads::Quality> quality = executions::tiktokCatalogQuality(info, output);
        if (quality.isFailure()) error = quality.exceptionOrNull();
        else qualities.append(quality.dataOrThrow());
      }
      if (!answer && !error) {
        const downloads::VideoInfo post = tiktokPostVideoInfo(url, info, preview, qualities);
        for (const downloads::Quality& quality : qualities) {
          if (!mounted()) {
            answer = outcome(PlaylistMaterializationOutcome::cancelled);
            break;
          }
          TikTokOutputStart start;
          start.postUrl = url;
          start.advancedPreset = options.advancedPreset;
          // Only without a folder of its own does the execution pass on a base path and a
          // destination; with createFolder both stay unset.
          if (!session.createFolder && options.advancedPreset) start.basePathOverride = postTextOrNone(options.advancedPreset->saveLocation);
          start.collectionId = session.resolvedCollectionId;
          if (!session.createFolder) start.destinationPath = session.destinationPath;
          start.downloadGroupId = groupId;
          start.groupTitle = session.title;
          start.position = item.position;
          const download_views::DownloadStartResult result =
              deps.startOutput ? co_await deps.startOutput(post, quality, start) : download_views::DownloadStartResult{};
          if (result.cancelled) {
            answer = outcome(PlaylistMaterializationOutcome::cancelled);
            break;
          }
          if (result.started && result.downloadId) {
            started.append(*result.downloadId);
            continue;
          }
          answer = outcome(PlaylistMaterializationOutcome::failed,
                           result.failureMessage.value_or(QStringLiteral("tiktok_output_start_failed")));
          break;
        }
        // No answer here means that each chosen output started and its id is in the list.
        if (!answer) {
          if (session.createFolder && session.resolvedCollectionId && deps.discardProvisionalCollection) {
            co_await deps.discardProvisionalCollection(*session.resolvedCollectionId);
          }
          PlaylistMaterializationResult queued = outcome(PlaylistMaterializationOutcome::queued);
          queued.downloadIds = started;
          finish();
          co_return R::success(queued);
        }
      }
    }
  } catch (...) {
    // A handler may not contain co_await, so the exception is kept and the cleanup runs after the
    // block.
    error = core::exceptionFromCurrent();
  }
  const core::Result<void> discarded = co_await discard();
  finish();
  if (error) {
    core::appLogger.warning(QStringLiteral("[TikTok source execution] ") + item.videoId + QStringLiteral(" failed: ") +
                            error->toString());
    // A failed cleanup outranks the outcome, because outputs of the post may still be there.
    if (discarded.isFailure()) co_return R::failure(discarded.exceptionOrNull());
    co_return R::success(outcome(PlaylistMaterializationOutcome::failed, core::readableMessage(error)));
  }
  if (discarded.isFailure()) co_return R::failure(discarded.exceptionOrNull());
  co_return R::success(*answer);
}

}  // namespace app::home
