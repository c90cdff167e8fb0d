#pragma once

// The eight status bodies of the right panel: what a download that is not a finished, present
// file shows (queued, downloading, processing, paused, failed, cancelled, waiting for the network,
// file missing). Each is a status card whose actions run the download list's operations, which
// report their own success or failure. What a body shows is decided by `statusBodyContent`, a
// function of the record and a few facts the view gathers, so tests reach it without a window.
//
// A failed card shows the failure advice it is given (the hint, "show me how") in place of the
// error's own hint; without it the error's hint. There is no open-in-browser action outside the
// one-shot browser captures' recovery, and sign-in is offered only while a sign-in dialog exists.

#include "core/platform/video_platform.h"
#include "features/download_views/item_view/status_card.h"
#include "features/download_views/list/processing_status.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_code.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace app::download_views {

enum class StatusBodyKind { queued, downloading, processing, paused, failed, cancelled, waitingForNetwork, missingFile };

// What the body of a resolved record is: one of the status bodies, or the player.
struct ItemBodyRoute {
  std::optional<StatusBodyKind> status;  // none: the embedded player
  bool isPlayer() const { return !status.has_value(); }
  bool operator==(const ItemBodyRoute&) const = default;
};
ItemBodyRoute routeItemBody(const downloads::DownloadEntity& download, bool fileMissing);

// The actions of the bodies, by what they run.
enum class StatusBodyAction {
  cancel,
  pause,
  resume,
  redownload,
  deleteRecord,
  recapture,
  missingFileRecover,
  removeFromList,
  signIn,
  openBrowser,
  retry,
  // A full disk: removes the download's partial files.
  freeSpace,
  openSettings,
  // The failure advice's help page.
  showMeHow,
  // The contact dialog with the download's link.
  reportError,
};
QString statusBodyActionId(StatusBodyAction action);

// The one piece of advice a failed card shows, as the failure advice chose it.
struct FailedCardAdvice {
  // None: no advice (with `person`, a person is offered instead).
  std::optional<QString> adviceId;
  QString text;
  bool showMeHow = false;
  bool sameErrorLine = false;
  bool person = false;
  bool operator==(const FailedCardAdvice&) const = default;
};

struct StatusBodyFacts {
  // A sign-in dialog exists (the flow can answer more than "no sign-in page").
  bool signInAvailable = false;
  // A cookie of the recovery platform is stored (the sign-in has expired); false until known.
  bool signInExpired = false;
  // The built-in browser can open a page; without it the plain open-in-browser action is absent.
  bool browserAvailable = false;
  // Processing body: the record's processing state and the time to draw.
  std::optional<ProcessingState> processing;
  QDateTime now;
  // Failed body: the advice for its error code; none: the error's own hint.
  std::optional<FailedCardAdvice> advice;
  // Failed body: errors can be reported to support from the card.
  bool reportAvailable = false;
};

struct StatusBodyActionSpec {
  StatusBodyAction action;
  QString label;
  QString iconName;
  bool primary = false;
  bool destructive = false;
  bool operator==(const StatusBodyActionSpec&) const = default;
};

struct StatusBodyContent {
  StatusBodyKind kind = StatusBodyKind::queued;
  QString iconName;
  // A role of the card: "muted", "active", "processing" (violet), "error".
  QString iconRole;
  QString title;
  QString subtitle;
  std::optional<QString> thumbnail;
  std::optional<QString> fallbackThumbnail;
  std::optional<double> progress;
  bool alwaysShowProgress = false;
  QList<StatusBodyActionSpec> actions;
  // Failed body: the recovery platform, for the sign-in and browser actions.
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  std::optional<downloads::DownloadErrorCode> code;
  // Failed body: the advice shown as its hint.
  std::optional<QString> adviceId;

  bool operator==(const StatusBodyContent&) const = default;
};

// `download` is the record as shown (waiting for a slot already shown as queued); `kind` its route.
StatusBodyContent statusBodyContent(StatusBodyKind kind, const downloads::DownloadEntity& download, const StatusBodyFacts& facts);

// "0 B", "50.0 B", "512 B", "1.5 KB", "143 MB".
QString formatStatusBytes(qint64 bytes);
// The whole percent of the record's progress, halves away from zero.
int statusPercent(const downloads::DownloadEntity& download);
// The platform's display name, "downloads.siteFallback" when it has none.
QString statusPlatformLabel(const QString& platformName);
QColor statusIconColour(const QString& role);
// The icon of a failed card by its error code; a generic error icon without one.
QString statusFailureIconName(std::optional<downloads::DownloadErrorCode> code);

}  // namespace app::download_views
