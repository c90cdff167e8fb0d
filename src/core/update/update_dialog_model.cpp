/*
 * Turns an offer and the live update state into plain data that a dialog can lay out.
 * updateDialogView settles the displayed status first, because the title, the release notes and
 * part of the button choice read it, and then fills in notices, progress or a message, and the
 * buttons. Two statuses are at work: the displayed one, which can say failed for a ready update,
 * and state.status, which picks the progress and the main button. No state is kept between calls.
 * The remaining functions derive the download request, the restart and gate decisions, and the
 * dialog's key.
 */
#include "core/update/update_dialog_model.h"

#include "core/update/update_failure_texts.h"
#include "l10n/app_localizations.h"

#include <cmath>

namespace app::core {

namespace {

using l10n::AppLocalizations;
using Action = UpdateDialogAction;
using Role = UpdateDialogRole;

// A ready update that carries an error text is shown as failed while state.status stays
// readyToInstall. The dialog then has the failed title and icon, yet its main button still carries
// the restart action instead of a new download.
UpdateStatus displayedStatusOf(const UpdateState& state) {
  return state.status == UpdateStatus::readyToInstall && !state.error.isEmpty() ? UpdateStatus::failed : state.status;
}

// Reads view.displayedStatus, so that field must be set before the call. The switch has no
// default: a status added without a case here would leave the title and icon empty.
void setTitle(UpdateDialogView& view) {
  switch (view.displayedStatus) {
    case UpdateStatus::idle:
      view.title = AppLocalizations::updateAvailable();
      view.icon = QStringLiteral("system-software-update");
      view.iconRole = Role::onSurfaceVariant;
      return;
    case UpdateStatus::downloading:
      view.title = AppLocalizations::autoUpdateDownloading();
      view.icon = QStringLiteral("folder-download");
      view.iconRole = Role::info;
      return;
    case UpdateStatus::waitingToRetry:
      view.title = AppLocalizations::autoUpdateWaitingToRetry();
      view.icon = QStringLiteral("appointment-soon");
      view.iconRole = Role::info;
      return;
    case UpdateStatus::verifying:
      view.title = AppLocalizations::autoUpdateVerifying();
      view.icon = QStringLiteral("security-high");
      view.iconRole = Role::info;
      return;
    // Reached only when the error text is empty, since displayedStatusOf turns the other case into
    // failed.
    case UpdateStatus::readyToInstall:
      view.title = AppLocalizations::autoUpdateReadyToInstall();
      view.icon = QStringLiteral("emblem-ok");
      view.iconRole = Role::success;
      return;
    case UpdateStatus::installing:
      view.title = AppLocalizations::autoUpdateInstalling();
      view.icon = QStringLiteral("system-software-install");
      view.iconRole = Role::info;
      return;
    case UpdateStatus::failed:
      view.title = AppLocalizations::autoUpdateFailed();
      view.icon = QStringLiteral("dialog-error");
      view.iconRole = Role::error;
      return;
  }
}

// A retained install failure takes precedence over the text of the current status. Without one,
// idle, downloading, waitingToRetry and verifying have no message.
std::optional<QString> statusMessageOf(const UpdateState& state, const QString& offeredVersion, bool required) {
  if (auto retained = retainedInstallFailureMessage(state, offeredVersion, required)) return retained;
  switch (state.status) {
    case UpdateStatus::readyToInstall: return AppLocalizations::autoUpdateDownloadComplete();
    case UpdateStatus::installing: return AppLocalizations::updatePreparingInstall();
    case UpdateStatus::failed: return updateFailureHint(state.failureKind);
    default: return std::nullopt;
  }
}

}  // namespace

UpdateDialogInputs UpdateDialogInputs::fromOffer(const UpdateCheckResponse& offer, const QString& locale) {
  UpdateDialogInputs inputs;
  inputs.currentVersion = offer.current_version;
  inputs.newVersion = offer.version;
  inputs.releaseNotes = offer.notesFor(locale);
  // An empty address or checksum and a size of zero or less stay unset. Without an address
  // canDownloadInApp() is false, and the dialog offers the website instead of a download.
  if (!offer.download_url.isEmpty()) inputs.downloadUrl = offer.download_url;
  if (!offer.checksum.isEmpty()) inputs.checksum = offer.checksum;
  if (offer.file_size > 0) inputs.fileSize = offer.file_size;
  inputs.isMandatory = offer.is_mandatory;
  return inputs;
}

UpdateDialogView updateDialogView(const UpdateDialogInputs& inputs, const UpdateState& state,
                                  const UpdateDialogFlags& flags, bool cannotReplaceItself) {
  UpdateDialogView view;
  view.displayedStatus = displayedStatusOf(state);
  view.canDismiss = !inputs.isMandatory;
  setTitle(view);
  // Tests state.status and not the displayed one, so a ready update that is shown as failed
  // because of its error counts as well.
  const bool needsApplications = state.status == UpdateStatus::readyToInstall && cannotReplaceItself;
  const std::optional<QString> message = statusMessageOf(state, inputs.newVersion, inputs.isMandatory);

  if (inputs.releaseNotes && !inputs.releaseNotes->trimmed().isEmpty() && view.displayedStatus == UpdateStatus::idle) {
    view.releaseNotes = inputs.releaseNotes->trimmed();
  }
  if (inputs.previousInstallNotApplied) {
    const QString notice = AppLocalizations::updateNotAppliedBody(inputs.newVersion);
    // Left out when the status message is already the same text, so that one sentence does not
    // appear twice. An absent message compares unequal, so the notice is then set.
    if (message != notice) view.notAppliedNotice = notice;
  }
  // Two separate reasons lead here: an earlier install that failed to apply from such a place, or
  // a ready update that cannot be installed from where the app runs now.
  view.moveNotice = (inputs.previousInstallNotApplied && inputs.needsApplicationsFolder) || needsApplications;
  if (state.status == UpdateStatus::downloading) {
    view.progress = UpdateDialogView::Progress::determinate;
    view.progressLabel = AppLocalizations::autoUpdateDownloading();
    // Clamped before scaling, so the result stays within 0 to 100. Truncation keeps 100 for a
    // finished download: 0.999 gives 99, and only 1.0 or more gives 100.
    view.percent = static_cast<int>(std::trunc(std::clamp(state.progress, 0.0, 1.0) * 100));
  } else if (state.status == UpdateStatus::verifying) {
    view.progress = UpdateDialogView::Progress::indeterminate;
    view.progressLabel = AppLocalizations::autoUpdateVerifying();
  } else if (!needsApplications) {
    // With needsApplications set no message is given, and moveNotice stands in its place.
    view.statusMessage = message;
  }
  view.websiteOpenFailedNotice = flags.websiteOpenFailed;

  const bool canDownload = inputs.canDownloadInApp();
  const bool failed = view.displayedStatus == UpdateStatus::failed;
  const auto website = [&flags](QString text, bool primary = false) {
    return UpdateDialogButton{std::move(text), Action::openWebsite, primary, false, !flags.openingWebsite};
  };
  QList<UpdateDialogButton>& buttons = view.buttons;
  // An installing update takes this branch even when it is mandatory, so it gets no quit button.
  // As the switch below adds nothing for it either, its button list stays empty.
  if (!inputs.isMandatory || state.status == UpdateStatus::installing) {
    // After an integrity failure the website is offered beside the retry. Without an in-app
    // download the failed case below adds the website as its main button, hence the canDownload
    // test.
    if (canDownload && failed && state.failureKind == UpdateFailureKind::integrity) {
      buttons.append(website(AppLocalizations::updateDownloadUpdate()));
    }
  } else {
    // A mandatory dialog cannot be dismissed, so quitting is its way out. A ready update that can
    // be installed in place leaves it out, and restarting is then the main choice.
    if (state.status != UpdateStatus::readyToInstall || needsApplications) {
      buttons.append({AppLocalizations::trayQuit(), Action::quit});
    }
    // Both canDownload and !needsApplications are required because the switch adds its own website
    // button in the opposite cases, and there would otherwise be two.
    if (canDownload && !needsApplications && (failed || !state.error.isEmpty() || inputs.previousInstallNotApplied)) {
      buttons.append(website(AppLocalizations::updateDownloadUpdate()));
    }
  }
  // Adds nothing to a mandatory dialog. The list order is the order of the calls, so this has to
  // run before the main button is appended.
  const auto later = [&inputs, &buttons](Action action = Action::close) {
    if (!inputs.isMandatory) buttons.append({AppLocalizations::updateLater(), action});
  };
  const bool focusPrimary = inputs.isMandatory;
  switch (state.status) {
    case UpdateStatus::idle:
      later();
      if (canDownload) {
        buttons.append({AppLocalizations::updateNow(), Action::startDownload, true, focusPrimary});
      } else {
        UpdateDialogButton open = website(AppLocalizations::updateDownloadUpdate(), true);
        open.focused = focusPrimary;
        buttons.append(open);
      }
      break;
    case UpdateStatus::downloading:
    case UpdateStatus::waitingToRetry:
    case UpdateStatus::verifying:
      if (!inputs.isMandatory) buttons.append({AppLocalizations::autoUpdateDismiss(), Action::close});
      break;
    case UpdateStatus::readyToInstall:
      later();
      if (needsApplications) {
        UpdateDialogButton open = website(AppLocalizations::updateDownloadUpdate(), true);
        open.focused = focusPrimary;
        buttons.append(open);
      } else {
        // An error changes only the label from restart to retry; the action is the same, since the
        // update is still ready.
        buttons.append({state.error.isEmpty() ? AppLocalizations::updateRestartApp() : AppLocalizations::updateRetry(),
                        Action::restart, true, focusPrimary});
      }
      break;
    case UpdateStatus::installing:
      break;
    case UpdateStatus::failed:
      // Closing a failed update also resets its state, unlike the plain close used for an idle or
      // ready one.
      later(Action::resetAndClose);
      if (canDownload) {
        buttons.append({AppLocalizations::updateRetry(), Action::retryDownload, true, true});
      } else {
        UpdateDialogButton open = website(AppLocalizations::updateDownloadUpdate(), true);
        open.focused = true;
        buttons.append(open);
      }
      break;
  }
  return view;
}

std::optional<UpdateDownloadRequest> updateDialogDownloadRequest(const UpdateDialogInputs& inputs, bool automatic) {
  if (!inputs.canDownloadInApp()) return std::nullopt;
  // Size 0 stands for unknown here, and UpdateDownloadRecovery::runRequest turns it back into an
  // absent size. The address can be dereferenced because canDownloadInApp() has just checked it.
  return UpdateDownloadRequest{*inputs.downloadUrl, inputs.checksum.value_or(QString()), inputs.newVersion,
                               inputs.fileSize.value_or(0),
                               automatic ? QStringLiteral("mandatory_auto") : QStringLiteral("dialog_click")};
}

// For example, readyToInstall to idle gives true. Failed to idle gives false, so resetting a
// failed update does not by itself start another download.
bool restartsAutomaticUpdateDownload(UpdateStatus before, UpdateStatus after) {
  return after == UpdateStatus::idle && before != UpdateStatus::idle && before != UpdateStatus::failed;
}

bool mandatoryUpdateGateBlocks(const std::optional<UpdateCheckResponse>& offer, bool runningVersionKnown) {
  return runningVersionKnown && offer && offer->update_available && offer->is_mandatory;
}

// The checksum is trimmed and lowercased so that a difference in spelling alone keeps the key:
// version 2.0 with " AB12" or "ab12" gives "update-2.0-ab12" both times.
QString updateDialogKey(const UpdateCheckResponse& offer, bool mandatory) {
  return (mandatory ? QStringLiteral("mandatory-update-") : QStringLiteral("update-")) + offer.version +
         QLatin1Char('-') + offer.checksum.trimmed().toLower();
}

}  // namespace app::core
