#pragma once

// What the update dialog shows for an offer and the live update state: its title and icon, the
// notices, the progress, the status message and the buttons with what each one does. The dialog
// and the mandatory gate only lay this out, so every state is decided, and tested, here.

#include "core/update/auto_update_notifier.h"
#include "core/update/update_check_response.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::core {

struct UpdateDialogInputs {
  QString currentVersion;
  QString newVersion;
  std::optional<QString> releaseNotes;
  std::optional<QString> downloadUrl;
  std::optional<QString> checksum;
  std::optional<qint64> fileSize;
  bool isMandatory = false;
  // An earlier install of this very version did not apply.
  bool previousInstallNotApplied = false;
  // That earlier install ran from a place the app cannot replace itself in.
  bool needsApplicationsFolder = false;

  // From an offer, with its notes in `locale`; nothing about earlier installs.
  static UpdateDialogInputs fromOffer(const UpdateCheckResponse& offer, const QString& locale);
  bool canDownloadInApp() const { return downloadUrl && !downloadUrl->isEmpty(); }
};

// The dialog's own flags.
struct UpdateDialogFlags {
  // The automatic download of a mandatory update was started.
  bool autoStarted = false;
  // A website launch is under way; website buttons are disabled meanwhile.
  bool openingWebsite = false;
  bool websiteOpenFailed = false;
};

enum class UpdateDialogRole { onSurfaceVariant, info, success, error };

enum class UpdateDialogAction {
  // Closes; the download, if any, goes on.
  close,
  startDownload,
  // Resets the state, clears the automatic start and downloads again.
  retryDownload,
  openWebsite,
  restart,
  // Resets the state and closes.
  resetAndClose,
  quit,
};

struct UpdateDialogButton {
  QString text;
  UpdateDialogAction action = UpdateDialogAction::close;
  bool primary = false;
  bool focused = false;
  bool enabled = true;

  bool operator==(const UpdateDialogButton&) const = default;
};

struct UpdateDialogView {
  enum class Progress { none, determinate, indeterminate };

  UpdateStatus displayedStatus = UpdateStatus::idle;
  QString title;
  // A themed icon's name.
  QString icon;
  UpdateDialogRole iconRole = UpdateDialogRole::onSurfaceVariant;
  // Trimmed; only while an update is merely offered.
  std::optional<QString> releaseNotes;
  std::optional<QString> notAppliedNotice;
  bool moveNotice = false;
  Progress progress = Progress::none;
  QString progressLabel;
  // Whole percent, truncated; with a determinate bar only.
  int percent = 0;
  std::optional<QString> statusMessage;
  bool websiteOpenFailedNotice = false;
  bool canDismiss = true;
  QList<UpdateDialogButton> buttons;
};

// `cannotReplaceItself`: the ready update cannot be installed where the app runs from.
UpdateDialogView updateDialogView(const UpdateDialogInputs& inputs, const UpdateState& state,
                                  const UpdateDialogFlags& flags, bool cannotReplaceItself);

// The request a dialog's download sends; none without an in-app download. `automatic`: the
// mandatory dialog started it by itself.
std::optional<UpdateDownloadRequest> updateDialogDownloadRequest(const UpdateDialogInputs& inputs, bool automatic);

// A mandatory dialog starts its download again when the artifact was dropped: the state went
// back to idle from anything but idle or failed.
bool restartsAutomaticUpdateDownload(UpdateStatus before, UpdateStatus after);

// The mandatory gate closes over the app while this holds.
bool mandatoryUpdateGateBlocks(const std::optional<UpdateCheckResponse>& offer, bool runningVersionKnown);

// "update-<version>-<checksum>" and "mandatory-update-…": a changed offer gets a fresh dialog.
QString updateDialogKey(const UpdateCheckResponse& offer, bool mandatory);

}  // namespace app::core
