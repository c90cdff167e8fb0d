/*
 * Turns the state of a download into what the user can do with it. One part picks an ordered list
 * of menu actions from the status, the caller's flags and the record's own checks, and three
 * lookups turn an action into its name, its title key and its icon. Another part looks over a
 * whole list to decide on the pause-all and resume-all controls, and works out whether signing in
 * or the browser is the way out of a failure. No state is kept between calls, so the answer is
 * only as current as the record and flags passed in.
 */
#include "features/download_views/list/download_action_rules.h"

#include "core/files/file_utils.h"
#include "core/platform/platform_detector.h"
#include "features/downloads/records/download_error_classifier.h"

#include <algorithm>

namespace app::download_views {

using Action = DownloadContextMenuAction;

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when an action is added. The names follow the enumerators except for deleteDownload, which gives
// "delete". They also feed the title keys below, so changing one changes a translation key too.
QString downloadContextMenuActionName(DownloadContextMenuAction action) {
  switch (action) {
    case Action::openFile: return QStringLiteral("openFile");
    case Action::showInFolder: return QStringLiteral("showInFolder");
    case Action::shareFile: return QStringLiteral("shareFile");
    case Action::sendToDevice: return QStringLiteral("sendToDevice");
    case Action::pause: return QStringLiteral("pause");
    case Action::resume: return QStringLiteral("resume");
    case Action::stopAndSave: return QStringLiteral("stopAndSave");
    case Action::startNow: return QStringLiteral("startNow");
    case Action::cancel: return QStringLiteral("cancel");
    case Action::retry: return QStringLiteral("retry");
    case Action::copyUrl: return QStringLiteral("copyUrl");
    case Action::openInBrowser: return QStringLiteral("openInBrowser");
    case Action::copyFilePath: return QStringLiteral("copyFilePath");
    case Action::editNote: return QStringLiteral("editNote");
    case Action::deleteDownload: return QStringLiteral("delete");
    case Action::playNext: return QStringLiteral("playNext");
    case Action::addToQueue: return QStringLiteral("addToQueue");
    case Action::watchNow: return QStringLiteral("watchNow");
    case Action::schedule: return QStringLiteral("schedule");
    case Action::redownload: return QStringLiteral("redownload");
    case Action::convert: return QStringLiteral("convert");
    case Action::reportError: return QStringLiteral("reportError");
    case Action::addToPlaylist: return QStringLiteral("addToPlaylist");
  }
  // Reached only by a value outside the enumeration, which gets an empty name.
  return {};
}

// Four actions take their titles from other key families; the rest are built from the action name.
// For example, pause gives "contextMenu.pause" and deleteDownload gives "contextMenu.delete". A
// new action falls into the default branch and so needs a translation under that key.
QString downloadContextMenuActionTitleKey(DownloadContextMenuAction action) {
  switch (action) {
    case Action::playNext: return QStringLiteral("playbackQueue.playNext");
    case Action::addToQueue: return QStringLiteral("playbackQueue.addToQueue");
    case Action::redownload: return QStringLiteral("downloads.redownload");
    case Action::addToPlaylist: return QStringLiteral("playlist.rowMenu.addTo");
    default: return QStringLiteral("contextMenu.") + downloadContextMenuActionName(action);
  }
}

// Lists every action without a default, as the name lookup does. Note that cancel has the "stop"
// icon, while stopAndSave has "stop_circle_outlined".
QString downloadContextMenuActionIconName(DownloadContextMenuAction action) {
  switch (action) {
    case Action::openFile: return QStringLiteral("play_circle_outline");
    case Action::showInFolder: return QStringLiteral("folder_open");
    case Action::shareFile: return QStringLiteral("share");
    case Action::sendToDevice: return QStringLiteral("send_to_mobile_rounded");
    case Action::pause: return QStringLiteral("pause");
    case Action::resume: return QStringLiteral("play_arrow");
    case Action::stopAndSave: return QStringLiteral("stop_circle_outlined");
    case Action::startNow: return QStringLiteral("download_rounded");
    case Action::cancel: return QStringLiteral("stop");
    case Action::retry: return QStringLiteral("refresh");
    case Action::copyUrl: return QStringLiteral("link_rounded");
    case Action::openInBrowser: return QStringLiteral("language_rounded");
    case Action::copyFilePath: return QStringLiteral("content_copy_rounded");
    case Action::editNote: return QStringLiteral("edit_note");
    case Action::deleteDownload: return QStringLiteral("delete_outline");
    case Action::playNext: return QStringLiteral("queue_play_next");
    case Action::addToQueue: return QStringLiteral("add_to_queue");
    case Action::watchNow: return QStringLiteral("play_circle_fill_rounded");
    case Action::schedule: return QStringLiteral("schedule_rounded");
    case Action::redownload: return QStringLiteral("replay_rounded");
    case Action::convert: return QStringLiteral("transform_rounded");
    case Action::reportError: return QStringLiteral("flag_outlined");
    case Action::addToPlaylist: return QStringLiteral("playlist_add_rounded");
  }
  return {};
}

// Actions come out in the order they are appended, which differs from the enumeration order. For a
// completed video whose file is present and which cannot be sent to a device, the list is
// openFile, showInFolder, shareFile, playNext, addToQueue, convert, copyUrl, openInBrowser,
// copyFilePath, editNote, addToPlaylist, deleteDownload. A status the switch doesn't know gives an
// empty list.
QList<DownloadContextMenuAction> DownloadContextMenuService::enabledActions(const downloads::DownloadEntity& download,
                                                                          const DownloadActionFlags& flags) {
  QList<Action> out;
  // Appends at the point of the call, so each branch decides where the action stands. Completed
  // and cancelled downloads never call it, whatever the flag says.
  const auto stopAndSave = [&] {
    if (flags.canStopAndSave) out.append(Action::stopAndSave);
  };
  // The three actions that every status offers. The completed branch with its file present writes
  // them out itself, because copyFilePath goes between openInBrowser and editNote there.
  const auto tail = [&out] { out << Action::copyUrl << Action::openInBrowser << Action::editNote; };
  switch (download.status) {
    case downloads::DownloadStatus::pending:
    case downloads::DownloadStatus::queued:
      // This flag is true by default, so a caller has to clear it to hide the action.
      if (flags.canStartNow) out.append(Action::startNow);
      stopAndSave();
      out.append(Action::cancel);
      tail();
      break;
    case downloads::DownloadStatus::downloading:
      // A one-shot browser post gets no pause here and no redownload once its file is missing;
      // cancel stays available.
      if (!download.isOneShotBrowserPost()) out.append(Action::pause);
      stopAndSave();
      out.append(Action::cancel);
      tail();
      break;
    case downloads::DownloadStatus::postProcessing:
    case downloads::DownloadStatus::merging:
    case downloads::DownloadStatus::remuxing:
    case downloads::DownloadStatus::converting:
      // The file is being worked on after the transfer, so neither pause nor resume is offered in
      // these four states.
      stopAndSave();
      out.append(Action::cancel);
      tail();
      break;
    case downloads::DownloadStatus::paused:
      stopAndSave();
      // Being paused is not enough: the record must also say it can resume. With both conditions
      // met and stop-and-save allowed, the list is stopAndSave, resume, cancel, copyUrl,
      // openInBrowser, editNote.
      if (download.canResume()) out.append(Action::resume);
      out.append(Action::cancel);
      tail();
      break;
    case downloads::DownloadStatus::completed:
      // The flag comes from the caller; the disk is not looked at here. Actions that need the file
      // are dropped when it is missing, while those on the record, such as the note and deletion,
      // remain.
      if (!flags.isFileMissing) {
        out << Action::openFile << Action::showInFolder << Action::shareFile;
        if (flags.canSendToDevice) out.append(Action::sendToDevice);
        // Decided from the file name alone, so the playback and convert actions do not depend on
        // the file's content.
        if (core::FileUtils::isVideoFile(download.filename) || core::FileUtils::isAudioFile(download.filename))
          out << Action::playNext << Action::addToQueue << Action::convert;
        out << Action::copyUrl << Action::openInBrowser << Action::copyFilePath << Action::editNote
            << Action::addToPlaylist << Action::deleteDownload;
      } else {
        if (!download.isOneShotBrowserPost()) out.append(Action::redownload);
        tail();
        out << Action::addToPlaylist << Action::deleteDownload;
      }
      break;
    case downloads::DownloadStatus::failed:
      stopAndSave();
      // Retry depends on the record, but reporting the error and deleting are offered for every
      // failed download.
      if (download.canRetry()) out.append(Action::retry);
      out.append(Action::reportError);
      tail();
      out.append(Action::deleteDownload);
      break;
    case downloads::DownloadStatus::cancelled:
      if (download.canRetry()) out.append(Action::retry);
      tail();
      out.append(Action::deleteDownload);
      break;
    // The only state that offers both cancel and deleteDownload: the download is still unfinished,
    // yet it can also be retried or reported like a failed one.
    case downloads::DownloadStatus::waitingForNetwork:
      stopAndSave();
      if (download.canRetry()) out.append(Action::retry);
      out << Action::reportError << Action::cancel;
      tail();
      out.append(Action::deleteDownload);
      break;
  }
  return out;
}

// One download in exactly the downloading state is enough. Queued or converting ones do not count,
// and an empty list gives false.
bool DownloadManagerActionPolicy::shouldShowPauseAll(const QList<downloads::DownloadEntity>& downloads) {
  return std::any_of(downloads.begin(), downloads.end(),
                     [](const downloads::DownloadEntity& d) { return d.status == downloads::DownloadStatus::downloading; });
}

// Looks at the status only and does not ask canResume, so it can be true while a paused row offers
// no resume of its own.
bool DownloadManagerActionPolicy::shouldShowResumeAll(const QList<downloads::DownloadEntity>& downloads) {
  return std::any_of(downloads.begin(), downloads.end(),
                     [](const downloads::DownloadEntity& d) { return d.status == downloads::DownloadStatus::paused; });
}

// The platform and error code are filled in for any download, whatever its status; only the two
// recovery flags are limited to failed ones.
DownloadRecoveryPresentation DownloadManagerActionPolicy::recoveryFor(const downloads::DownloadEntity& download) {
  const QString message = download.errorMessage.value_or(QString());
  const QString browserUrl = download.browserUrl();
  DownloadRecoveryPresentation out;
  out.platform = core::PlatformDetector::detectPlatform(browserUrl);
  // A code stored in the message wins. The text is classified only when no code can be read from
  // it, with an absent message treated as empty text.
  const std::optional<downloads::DownloadErrorCode> stored = downloads::DownloadErrorCodeX::fromStoredMessage(download.errorMessage);
  out.errorCode = stored ? *stored : downloads::DownloadErrorClassifier::classifyMessage(message);
  // A platform without a login address is passed on as one where sign-in is not possible.
  const bool signInPossible = core::PlatformDetector::getLoginUrl(out.platform).has_value();
  const bool eligible = download.status == downloads::DownloadStatus::failed && !browserUrl.isEmpty();
  out.signInResolves = eligible && downloads::DownloadErrorClassifier::offersSignInButton(out.errorCode, message, signInPossible);
  // Testing signInResolves first keeps the two flags from both being true. A failed download with
  // code browserContextRequired sets this flag only if the classifier did not offer sign-in for
  // it.
  out.browserContextRequired =
      eligible && !out.signInResolves && out.errorCode == downloads::DownloadErrorCode::browserContextRequired;
  return out;
}

}  // namespace app::download_views
