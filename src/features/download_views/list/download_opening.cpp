/*
 * Decides what happens when a download is opened, revealed in its folder or shared, and carries it
 * out. Each of these first resolves the file through dopResolveForOpening, which ends the action
 * when the path is refused or the file is gone. Opening then tries the active overlay, the right
 * panel and the full page in that order, and falls back to revealing the file for types that are
 * neither playable nor images. The coroutines take their arguments by value and ask
 * context.mounted() again after waiting, since the view can go away meanwhile. The grouped card
 * decision at the end is separate and picks the members a card opens with.
 */
#include "features/download_views/public/list/download_opening.h"

#include "core/desktop/desktop_utilities.h"
#include "core/desktop/system_file_opener.h"
#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/download_views/history/playlist_queue_seed.h"
#include "features/download_views/list/download_list_items.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/playlist_library_providers.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFileInfo>

#include <algorithm>

namespace app::download_views {

namespace {

using l10n::AppLocalizations;

void dopShowError(const DownloadActionContext& context, const QString& text) {
  if (context.mounted()) controls::AppSnackBar::error(context.view, text);
}

// The file is there as a file: a folder in its place counts as missing.
bool dopFilePresent(const QString& path) {
  // QFileInfo::exists follows symbolic links, so a link whose target is gone counts as missing
  // too.
  const QFileInfo info(path);
  return info.exists() && !info.isDir();
}

// Has the notifier check the file again before telling the user, so that the download's record can
// catch up with the disk. Without a notifier just the message is shown.
void dopReportMissing(const DownloadActionContext& context, const downloads::DownloadEntity& download) {
  if (downloads::DownloadsNotifier* notifier = context.downloads())
    notifier->fileChecks().revalidateFile(download.id, download.savePath, download.filename);
  dopShowError(context, AppLocalizations::downloadsFileMissingError());
}

// Callers stay silent towards the user on refused, which has been logged, and report missing. The
// path is empty on refused and filled in for the other two.
enum class DopResolved { refused, missing, present };

// The path of the download's file for an opener, with the refusal logged under `verb`.
std::pair<DopResolved, QString> dopResolveForOpening(const downloads::DownloadEntity& download, const char* verb) {
  const auto refuse = [&] {
    core::appLogger.warning(QStringLiteral("Refused to %1 download outside its save directory: #%2")
                                .arg(QLatin1String(verb))
                                .arg(download.id));
    return std::pair{DopResolved::refused, QString()};
  };
  // The order keeps two outcomes apart. An absent file is answered as missing before
  // existingDownloadFileWithinSaveFolder is asked, so an empty result from that second check means
  // refused, not missing.
  const std::optional<QString> path = downloadFileWithinSaveFolder(download);
  if (!path) return refuse();
  if (!dopFilePresent(*path)) return {DopResolved::missing, *path};
  if (!existingDownloadFileWithinSaveFolder(download)) return refuse();
  return {DopResolved::present, *path};
}

bool dopPlayable(const QString& filename) {
  return core::FileUtils::isVideoFile(filename) || core::FileUtils::isAudioFile(filename);
}

// Sibling images of a gallery download: same link, gallery-dl, completed, an image; by name.
QList<downloads::DownloadEntity> dopGalleryCarousel(const DownloadActionContext& context, const downloads::DownloadEntity& download) {
  const downloads::DownloadsNotifier* notifier = context.downloads();
  if (!notifier || !download.isGalleryDlDownload()) return {};
  QList<downloads::DownloadEntity> images;
  for (const downloads::DownloadEntity& d : notifier->state().downloads) {
    // The shared link is what ties images to one gallery; the download itself is part of the
    // result when it meets the same conditions.
    if (d.url == download.url && d.isGalleryDlDownload() && d.status == downloads::DownloadStatus::completed &&
        core::FileUtils::isImageFile(d.filename))
      images.append(d);
  }
  // QString compares by character code, not by number: "img10.jpg" sorts before "img2.jpg".
  std::sort(images.begin(), images.end(),
            [](const downloads::DownloadEntity& a, const downloads::DownloadEntity& b) { return a.filename < b.filename; });
  // A single image is no carousel, so one match gives the same empty list as none.
  return images.size() >= 2 ? images : QList<downloads::DownloadEntity>{};
}

// The full page of a file: videos and audio have the app's players and images its viewer; other files,
// until their pages exist, the desktop's default application. When the desktop cannot, the
// message says why and offers the file's folder instead.
QCoro::Task<void> dopOpenFullPage(DownloadActionContext context, downloads::DownloadEntity download, QString path,
                                  QList<downloads::DownloadEntity> carousel) {
  // openPlayerForDownload comes here with playable files and images, so from there the desktop's
  // application is used when the openFullPage hook is not set.
  if (context.services->playback.openFullPage &&
      (dopPlayable(download.filename) || core::FileUtils::isImageFile(download.filename))) {
    context.services->playback.openFullPage(context.view, download, carousel);
    co_return;
  }
  const desktop::FileOpenResult opened = co_await context.services->desktop.openWithSystem(path);
  // Nothing more is said once the file has opened, and nothing can be shown once the view is gone.
  if (opened.outcome == desktop::FileOpenOutcome::opened || !context.mounted()) co_return;
  if (opened.outcome == desktop::FileOpenOutcome::fileMissing) {
    dopReportMissing(context, download);
    co_return;
  }
  controls::ToastOptions offer;
  // The toast's button can be pressed long after this coroutine has ended, so context and download
  // are captured by copy and the view is checked again at the press. The handler cannot await,
  // hence the detached run.
  offer.action = controls::ToastAction{&AppLocalizations::contextMenuShowInFolder, [context, download] {
                                         if (context.mounted()) core::runDetached(openFileLocation(context, download),
                                                                                  QStringLiteral("[Downloads]"));
                                       }};
  if (opened.outcome == desktop::FileOpenOutcome::noHandler) {
    controls::AppSnackBar::warning(context.view, AppLocalizations::downloadsNoApplicationForType(opened.typeName), offer);
    co_return;
  }
  // What remains is a failure other than a missing file or a missing handler. The log gets the
  // MIME type, the user the file name.
  core::appLogger.error(QStringLiteral("Failed to open download file"), core::LoggedError(opened.mimeType));
  controls::AppSnackBar::error(context.view, AppLocalizations::downloadsOpenFailed(download.filename), offer);
}

}  // namespace

std::optional<QString> downloadFileWithinSaveFolder(const downloads::DownloadEntity& download) {
  return core::FileUtils::resolvePathWithinRoot(download.filename, download.savePath);
}

std::optional<QString> existingDownloadFileWithinSaveFolder(const downloads::DownloadEntity& download) {
  return core::FileUtils::resolveUntrustedPathWithinRoot(download.filename, download.savePath);
}

bool destinationShowsRightPanel(int destination) { return navigation::isPanelCapableDestination(destination); }

bool shouldAutoPlayDownloadInRightPanel(const downloads::DownloadEntity& download, bool fileMissing) {
  return download.status == downloads::DownloadStatus::completed && !fileMissing && dopPlayable(download.filename);
}

// Looks for the queue first in the playlist library, using the active playlist if there is one,
// and then among the notifier's downloads when the library gave nothing. Without a
// setPlaybackQueue hook the search is skipped, as nobody would take its result.
void seedPlaybackQueue(const DownloadActionServices& services, const downloads::DownloadEntity& download) {
  if (!services.playback.setPlaybackQueue) return;
  history::PlaylistQueueSeed seed;
  if (services.lists.playlistLibrary) {
    const std::optional<QString> active =
        services.lists.activePlaylistContext ? services.lists.activePlaylistContext->value() : std::nullopt;
    seed = history::selectPlaylistLibraryQueueSeed(active, download, services.lists.playlistLibrary->items());
  }
  if (seed.isEmpty() && services.downloads)
    seed = history::selectPlaylistQueueSeed(services.downloads->state().downloads, download);
  // A download of no playlist clears the previous queue.
  services.playback.setPlaybackQueue(seed.downloads, seed.startIndex);
}

QCoro::Task<void> openPlayerForDownload(DownloadActionContext context, downloads::DownloadEntity download,
                                        OpenPlayerOptions options) {
  // The services are tested here because everything below dereferences them. A download that is
  // not completed is ignored without a message.
  if (download.status != downloads::DownloadStatus::completed || !context.services) co_return;
  const auto [resolved, path] = dopResolveForOpening(download, "open");
  if (resolved == DopResolved::refused) co_return;
  if (resolved == DopResolved::missing) {
    dopReportMissing(context, download);
    co_return;
  }
  const DownloadActionServices& services = *context.services;
  // Seeding comes before routing, so the queue is already in place when an overlay, the panel or a
  // page takes the download. It happens for images as well when the option is set.
  if (options.seedQueue) seedPlaybackQueue(services, download);
  const bool playable = dopPlayable(download.filename);
  if (playable) {
    // Starting from unavailable lets a missing overlay hook fall through to the panel and the full
    // page.
    PlaybackSurfaceRouteOutcome outcome = PlaybackSurfaceRouteOutcome::unavailable;
    if (services.playback.routeToActiveOverlay) outcome = co_await services.playback.routeToActiveOverlay(download);
    // Superseded ends the call just as routed does, so this request opens no second surface. The
    // view is asked for again because the wait may have outlived it.
    if (outcome == PlaybackSurfaceRouteOutcome::routed || outcome == PlaybackSurfaceRouteOutcome::superseded ||
        !context.mounted())
      co_return;
  }
  const int destination =
      services.shell.navigation ? services.shell.navigation->state() : navigation::AppDestination::home;
  // A panel already showing an item's details is reused even when the caller did not ask for it:
  // with preferRightPanelPlayback off, a video still goes to the busy panel, provided the
  // destination can show one.
  const bool busy = services.shell.rightPanel &&
                    services.shell.rightPanel->state().mode == navigation::RightPanelMode::detail &&
                    services.shell.rightPanel->state().hasItem();
  if (playable && services.shell.rightPanel && destinationShowsRightPanel(destination) &&
      (options.preferRightPanelPlayback || busy)) {
    services.shell.rightPanel->showDetail(download, true);
    co_return;
  }
  if (playable) {
    co_await dopOpenFullPage(context, download, path, {});
    co_return;
  }
  if (core::FileUtils::isImageFile(download.filename)) {
    // A carousel passed by the caller wins even when it is empty; the gallery search runs only
    // when none was passed.
    QList<downloads::DownloadEntity> carousel =
        options.carouselDownloads ? *options.carouselDownloads : dopGalleryCarousel(context, download);
    co_await dopOpenFullPage(context, download, path, carousel);
    co_return;
  }
  // A completed file such as a subtitle or an archive has no surface here and is shown in its
  // folder.
  co_await openFileLocation(context, download);
}

QCoro::Task<void> openFileLocation(DownloadActionContext context, downloads::DownloadEntity download) {
  if (!context.services) co_return;
  const auto [resolved, path] = dopResolveForOpening(download, "reveal");
  if (resolved == DopResolved::refused) co_return;
  if (resolved == DopResolved::missing) {
    dopReportMissing(context, download);
    co_return;
  }
  // Stays empty on success. A failed result, a non-zero exit code and an exception each fill it,
  // so the reporting below is written once.
  QString failure;
  try {
    const core::Result<core::ProcessResult> shown =
        co_await context.services->desktop.revealInFileManager(path, QFileInfo(path).absolutePath());
    if (shown.isFailure()) {
      failure = shown.exceptionOrNull()->toString();
    } else if (const core::ProcessResult& result = shown.dataOrThrow(); result.exitCode != 0) {
      // Only a clean exit is success: the D-Bus client and the opener both exit 1 on errors.
      const QString output = result.standardError.trimmed();
      // With nothing on standard error, exit code 1 reads "file-manager", the path, then "Process
      // exited with code 1".
      failure = QStringLiteral("file-manager ") + path + QStringLiteral(": ") +
                (output.isEmpty() ? QStringLiteral("Process exited with code %1").arg(result.exitCode) : output);
    }
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  }
  if (failure.isEmpty()) {
    if (context.mounted())
      controls::AppSnackBar::info(context.view, AppLocalizations::downloadsFileOpened(download.filename));
    co_return;
  }
  // The log entry is written even if the view has gone; dopShowError then leaves out the message.
  core::appLogger.error(QStringLiteral("Failed to open file location"), core::LoggedError(failure));
  dopShowError(context, AppLocalizations::downloadsRevealFailed());
}

QCoro::Task<void> shareDownloadWithFeedback(DownloadActionContext context, downloads::DownloadEntity download,
                                            std::optional<QRectF> anchor) {
  const auto [resolved, path] = dopResolveForOpening(download, "share");
  if (resolved == DopResolved::refused) co_return;
  if (resolved == DopResolved::missing) {
    dopReportMissing(context, download);
    co_return;
  }
  // The context is moved into the call and must not be used after this line.
  co_await shareDownloadFileWithFeedback(std::move(context), path, anchor, download.url);
}

QCoro::Task<void> shareDownloadFileWithFeedback(DownloadActionContext context, QString path,
                                                std::optional<QRectF> anchor, QString link) {
  if (!context.services || !context.services->desktop.shareFile) co_return;
  const desktop::NativeShareFileResult result = co_await context.services->desktop.shareFile(path, anchor, link);
  if (!context.mounted() || result == desktop::NativeShareFileResult::opened) co_return;
  // Only a path is known here, not a download, so a missing file is reported without the new file
  // check that dopReportMissing starts.
  dopShowError(context, result == desktop::NativeShareFileResult::fileMissing
                            ? AppLocalizations::downloadsFileMissingError()
                            : AppLocalizations::errorUnexpected());
}

// Gives the view's rectangle in the coordinates of its window: a 32 x 32 button 40 px from the
// left and 300 px from the top gives (40, 300, 32, 32). A null, hidden or empty view has no
// anchor.
std::optional<QRectF> shareAnchorOf(const QWidget* view) {
  if (!view || !view->isVisible() || view->size().isEmpty()) return std::nullopt;
  return QRectF(view->mapTo(view->window(), QPoint(0, 0)), QSizeF(view->size()));
}

GroupedCardOpenAction decideGroupedCardOpenAction(const QList<downloads::DownloadEntity>& downloads, GroupedItemKind kind) {
  // The result carries list.front() as the download to start with, so an empty list cannot be
  // answered.
  if (downloads.isEmpty())
    throw std::invalid_argument("downloads: Grouped card cannot be opened with an empty download list");
  using Kind = GroupedCardOpenAction::Kind;
  const auto make = [](Kind k, const QList<downloads::DownloadEntity>& list) { return GroupedCardOpenAction{k, list.front(), list}; };
  switch (kind) {
    case GroupedItemKind::imageCarousel: return make(Kind::imageCarousel, downloads);
    // Videos win over audio and audio over images. A post with one video, one mp3 and three
    // pictures opens as a video queue of that one video; the other files are left out of the list.
    case GroupedItemKind::tiktokPost: {
      QList<downloads::DownloadEntity> videos, audio, images;
      for (const downloads::DownloadEntity& d : downloads) {
        if (core::FileUtils::isVideoFile(d.filename)) videos.append(d);
        else if (core::FileUtils::isAudioFile(d.filename)) audio.append(d);
        else if (core::FileUtils::isImageFile(d.filename)) images.append(d);
      }
      if (!videos.isEmpty()) return make(Kind::videoQueue, videos);
      if (!audio.isEmpty()) return make(Kind::audioQueue, audio);
      // With no file of a known type the whole group is passed on, which keeps front() valid.
      return make(Kind::imageCarousel, images.isEmpty() ? downloads : images);
    }
    case GroupedItemKind::ytSourcePlaylist:
    case GroupedItemKind::userPlaylist:
    case GroupedItemKind::batch: return make(Kind::videoQueue, downloads);
  }
  // Reached for a value outside the enumerators; the cases above all return.
  return make(Kind::videoQueue, downloads);
}

}  // namespace app::download_views
