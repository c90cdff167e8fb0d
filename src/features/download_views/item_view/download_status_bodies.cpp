#include "features/download_views/item_view/download_status_bodies.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/list/download_action_rules.h"
#include "features/download_views/list/download_display.h"
#include "features/download_views/list/download_display_icons.h"
#include "features/download_views/public/list/download_list_helpers.h"
#include "features/downloads/public/domain/services/disk_full_hint.h"
#include "features/downloads/records/download_failure_text.h"
#include "widgets/theme/app_colors.h"

#include <cmath>

namespace app::download_views {

namespace {

QString sbText(const QString& key, const l10n::NamedArgs& named = {}, const QStringList& positional = {}) {
  return l10n::translate(key, named, positional);
}

StatusBodyActionSpec sbCancel() {
  return {StatusBodyAction::cancel, sbText(QStringLiteral("common.cancel")), QStringLiteral("close"), false, true};
}

StatusBodyActionSpec sbDelete() {
  return {StatusBodyAction::deleteRecord, sbText(QStringLiteral("common.delete")), QStringLiteral("delete_outline"),
          false, true};
}

StatusBodyActionSpec sbRecapture() {
  return {StatusBodyAction::recapture, sbText(QStringLiteral("home.openBrowser")), QStringLiteral("open_in_browser"),
          true, false};
}

std::optional<double> sbProgressWhenSized(const downloads::DownloadEntity& d) {
  if (d.totalBytes < 1) return std::nullopt;
  return d.progress();
}

void sbFailed(StatusBodyContent& out, const downloads::DownloadEntity& d, const StatusBodyFacts& facts) {
  const std::optional<downloads::DownloadErrorCode> code = downloads::DownloadErrorCodeX::fromStoredMessage(d.errorMessage);
  const DownloadRecoveryPresentation recovery = DownloadManagerActionPolicy::recoveryFor(d);
  const QString platformLabel = statusPlatformLabel(core::name(recovery.platform));
  const bool oneShot = d.isOneShotBrowserPost();
  // Sign-in suppression belongs to the failure advice, which this build does not have.
  const bool offerSignIn = recovery.signInResolves && facts.signInAvailable;
  const bool offerBrowser =
      oneShot || (recovery.browserContextRequired && !offerSignIn && facts.browserAvailable);
  const bool signInWording = offerSignIn && recovery.errorCode != downloads::DownloadErrorCode::botWall;
  const bool signInExpired = signInWording && facts.signInExpired;

  out.code = code;
  out.platform = recovery.platform;
  out.iconRole = QStringLiteral("error");
  out.iconName = statusFailureIconName(code);
  if (signInWording) {
    out.title = sbText(QStringLiteral("downloads.needsSignInTitle"), {}, {platformLabel});
    out.subtitle = sbText(signInExpired ? QStringLiteral("downloads.signInExpired") : QStringLiteral("downloads.needsSignIn"),
                          {}, {platformLabel});
  } else {
    const std::optional<downloads::DownloadFailureText> text =
        code ? std::optional(downloads::DownloadFailureText::of(d.errorMessage)) : std::nullopt;
    out.title = text ? text->title : sbText(QStringLiteral("rightPanel.failedTitle"));
    if (oneShot) {
      out.subtitle = sbText(QStringLiteral("browser.mediaSniffOpenSpecificVideo"));
    } else {
      out.subtitle = text ? text->hint : sbText(QStringLiteral("rightPanel.failedDefaultHint"));
    }
    if (code && facts.advice && !oneShot) {
      // The chosen advice stands for the error's hint; advice that did not help leaves none.
      out.adviceId = facts.advice->adviceId;
      out.subtitle = facts.advice->adviceId ? facts.advice->text : QString();
    } else if (out.subtitle.isEmpty()) {
      out.subtitle = sbText(QStringLiteral("rightPanel.failedDefaultHint"));
    }
  }
  if (offerSignIn) {
    out.actions << StatusBodyActionSpec{StatusBodyAction::signIn,
                                        sbText(QStringLiteral("home.loginTo"), {{QStringLiteral("platform"), platformLabel}}),
                                        QStringLiteral("login"), true, false};
  }
  if (offerBrowser) {
    if (oneShot) {
      out.actions << sbRecapture();
    } else {
      out.actions << StatusBodyActionSpec{StatusBodyAction::openBrowser, sbText(QStringLiteral("home.openBrowser")),
                                          QStringLiteral("open_in_browser"), true, false};
    }
  }
  if (d.canRetry()) {
    out.actions << StatusBodyActionSpec{StatusBodyAction::retry, downloadRetryActionLabel(d), QStringLiteral("refresh"),
                                        !offerSignIn && !offerBrowser, false};
  }
  if (offersToFreeDiskFullPartials(d)) {
    out.actions << StatusBodyActionSpec{StatusBodyAction::freeSpace, sbText(QStringLiteral("downloads.freeSpace")),
                                        QStringLiteral("delete_outline"), false, false};
  }
  if (out.adviceId && facts.advice->showMeHow) {
    out.actions << StatusBodyActionSpec{StatusBodyAction::showMeHow, sbText(QStringLiteral("signals.advice.showMeHow")),
                                        QStringLiteral("help_outline"), false, false};
  }
  if (code == downloads::DownloadErrorCode::networkTimeout || code == downloads::DownloadErrorCode::connectionRefused) {
    out.actions << StatusBodyActionSpec{StatusBodyAction::openSettings, sbText(QStringLiteral("support.openSettings")),
                                        QStringLiteral("transform"), false, false};
  }
  if (facts.reportAvailable) {
    out.actions << StatusBodyActionSpec{StatusBodyAction::reportError, sbText(QStringLiteral("contextMenu.reportError")),
                                        QStringLiteral("flag_outlined"), false, false};
  }
  out.actions << sbDelete();
}

void sbProcessing(StatusBodyContent& out, const downloads::DownloadEntity& d, const StatusBodyFacts& facts) {
  out.iconRole = QStringLiteral("processing");
  out.iconName = QStringLiteral("movie_filter");
  out.title = displayLabel(d.status);
  out.alwaysShowProgress = true;
  const ProcessingState state = facts.processing.value_or(ProcessingState{d.id, false, std::nullopt, std::nullopt});
  const std::optional<QString> detail = state.detail(facts.now.isValid() ? facts.now : QDateTime::currentDateTime());
  if (!state.waitingForOutputSlot && detail && !state.fraction()) {
    out.subtitle = sbText(QStringLiteral("rightPanel.processingElapsed"), {{QStringLiteral("time"), *detail}});
  } else {
    out.subtitle = detail.value_or(QString());
  }
  out.progress = state.waitingForOutputSlot ? std::nullopt : state.fraction();
  out.actions << sbCancel();
}

}  // namespace

ItemBodyRoute routeItemBody(const downloads::DownloadEntity& download, bool fileMissing) {
  switch (download.status) {
    case downloads::DownloadStatus::pending:
    case downloads::DownloadStatus::queued: return {StatusBodyKind::queued};
    case downloads::DownloadStatus::downloading: return {StatusBodyKind::downloading};
    case downloads::DownloadStatus::postProcessing:
    case downloads::DownloadStatus::merging:
    case downloads::DownloadStatus::remuxing:
    case downloads::DownloadStatus::converting: return {StatusBodyKind::processing};
    case downloads::DownloadStatus::paused: return {StatusBodyKind::paused};
    case downloads::DownloadStatus::failed: return {StatusBodyKind::failed};
    case downloads::DownloadStatus::cancelled: return {StatusBodyKind::cancelled};
    case downloads::DownloadStatus::waitingForNetwork: return {StatusBodyKind::waitingForNetwork};
    case downloads::DownloadStatus::completed:
      if (fileMissing) return {StatusBodyKind::missingFile};
      return {};
  }
  return {StatusBodyKind::queued};
}

QString statusBodyActionId(StatusBodyAction action) {
  switch (action) {
    case StatusBodyAction::cancel: return QStringLiteral("cancel");
    case StatusBodyAction::pause: return QStringLiteral("pause");
    case StatusBodyAction::resume: return QStringLiteral("resume");
    case StatusBodyAction::redownload: return QStringLiteral("redownload");
    case StatusBodyAction::deleteRecord: return QStringLiteral("delete");
    case StatusBodyAction::recapture: return QStringLiteral("recapture");
    case StatusBodyAction::missingFileRecover: return QStringLiteral("missingFileRecover");
    case StatusBodyAction::removeFromList: return QStringLiteral("removeFromList");
    case StatusBodyAction::signIn: return QStringLiteral("signIn");
    case StatusBodyAction::openBrowser: return QStringLiteral("openBrowser");
    case StatusBodyAction::retry: return QStringLiteral("retry");
    case StatusBodyAction::showMeHow: return QStringLiteral("showMeHow");
    case StatusBodyAction::reportError: return QStringLiteral("reportError");
    case StatusBodyAction::freeSpace: return QStringLiteral("freeSpace");
    case StatusBodyAction::openSettings: return QStringLiteral("openSettings");
  }
  return {};
}

StatusBodyContent statusBodyContent(StatusBodyKind kind, const downloads::DownloadEntity& d, const StatusBodyFacts& facts) {
  StatusBodyContent out;
  out.kind = kind;
  out.thumbnail = d.preferredThumbnail();
  out.fallbackThumbnail = d.thumbnail;
  out.iconRole = QStringLiteral("muted");
  const QString percent = QString::number(statusPercent(d));
  const bool oneShot = d.isOneShotBrowserPost();
  switch (kind) {
    case StatusBodyKind::queued:
      out.iconName = materialIconName(DownloadIcon::hourglassEmptyRounded);
      out.title = sbText(QStringLiteral("rightPanel.pendingTitle"));
      out.subtitle = sbText(QStringLiteral("rightPanel.pendingSubtitle"));
      out.actions << sbCancel();
      break;
    case StatusBodyKind::downloading:
      out.iconRole = QStringLiteral("active");
      out.iconName = QStringLiteral("cloud_download");
      out.title = sbText(QStringLiteral("rightPanel.downloadingTitle"), {{QStringLiteral("percent"), percent}});
      out.subtitle = d.totalBytes < 1 ? sbText(QStringLiteral("rightPanel.downloadingPreparingSource"))
                                      : formatStatusBytes(d.downloadedBytes) + QStringLiteral(" / ") +
                                            formatStatusBytes(d.totalBytes);
      out.progress = sbProgressWhenSized(d);
      if (!oneShot) {
        out.actions << StatusBodyActionSpec{StatusBodyAction::pause, sbText(QStringLiteral("downloads.pause")),
                                            QStringLiteral("pause"), false, false};
      }
      out.actions << sbCancel();
      break;
    case StatusBodyKind::processing: sbProcessing(out, d, facts); break;
    case StatusBodyKind::paused:
      out.iconName = materialIconName(DownloadIcon::pauseCircle);
      out.title = sbText(QStringLiteral("rightPanel.pausedTitle"), {{QStringLiteral("percent"), percent}});
      out.subtitle = sbText(QStringLiteral("rightPanel.pausedSubtitle"));
      out.progress = sbProgressWhenSized(d);
      if (d.canResume()) {
        out.actions << StatusBodyActionSpec{StatusBodyAction::resume, sbText(QStringLiteral("downloads.resume")),
                                            QStringLiteral("play_arrow"), true, false};
      } else if (oneShot) {
        out.actions << sbRecapture();
      }
      out.actions << sbCancel();
      break;
    case StatusBodyKind::failed: sbFailed(out, d, facts); break;
    case StatusBodyKind::cancelled:
      out.iconName = materialIconName(DownloadIcon::cancel);
      out.title = sbText(QStringLiteral("rightPanel.cancelledTitle"));
      out.subtitle = sbText(oneShot ? QStringLiteral("browser.mediaSniffOpenSpecificVideo")
                                    : QStringLiteral("rightPanel.cancelledSubtitle"));
      if (d.canRetry()) {
        out.actions << StatusBodyActionSpec{StatusBodyAction::redownload, sbText(QStringLiteral("downloads.redownload")),
                                            QStringLiteral("download"), true, false};
      } else if (oneShot) {
        out.actions << sbRecapture();
      }
      out.actions << sbDelete();
      break;
    case StatusBodyKind::waitingForNetwork:
      out.iconName = materialIconName(DownloadIcon::wifiOffRounded);
      out.title = sbText(QStringLiteral("rightPanel.waitingNetworkTitle"));
      out.subtitle = sbText(QStringLiteral("rightPanel.waitingNetworkSubtitle"));
      out.progress = sbProgressWhenSized(d);
      if (oneShot) out.actions << sbRecapture();
      out.actions << sbCancel();
      break;
    case StatusBodyKind::missingFile: {
      out.iconRole = QStringLiteral("error");
      out.iconName = materialIconName(DownloadIcon::brokenImageOutlined);
      out.title = sbText(QStringLiteral("rightPanel.fileMissingTitle"));
      out.subtitle = sbText(QStringLiteral("rightPanel.fileMissingSubtitle"));
      const bool recapture = missingFileRecoveryKind(d) == MissingFileRecoveryKind::recaptureInBrowser;
      out.actions << StatusBodyActionSpec{
          StatusBodyAction::missingFileRecover,
          sbText(recapture ? QStringLiteral("home.openBrowser") : QStringLiteral("downloads.redownload")),
          recapture ? QStringLiteral("open_in_browser") : QStringLiteral("download"), true, false};
      out.actions << StatusBodyActionSpec{StatusBodyAction::removeFromList,
                                          sbText(QStringLiteral("rightPanel.actionRemoveFromList")),
                                          QStringLiteral("delete_outline"), false, true};
      break;
    }
  }
  return out;
}

QString formatStatusBytes(qint64 bytes) {
  if (bytes < 1) return QStringLiteral("0 B");
  static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes);
  int i = 0;
  while (v >= 1024 && i < 4) {
    v /= 1024;
    ++i;
  }
  return QString::number(v, 'f', v >= 100 ? 0 : 1) + u' ' + QLatin1String(units[i]);
}

int statusPercent(const downloads::DownloadEntity& download) {
  // std::round takes halves away from zero.
  const double p = download.progress();
  return static_cast<int>(std::round((std::isnan(p) ? 0.0 : std::clamp(p, 0.0, 1.0)) * 100.0));
}

QString statusPlatformLabel(const QString& platformName) {
  return core::VideoPlatforms::properName(platformName, sbText(QStringLiteral("downloads.siteFallback")));
}

QColor statusIconColour(const QString& role) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  if (role == QLatin1String("active"))
    return QColor::fromRgba(theme::AppColors::status(theme::Appearance::current().brightness).statusActive);
  if (role == QLatin1String("processing")) return QColor::fromRgba(0xFF8B5CF6);
  if (role == QLatin1String("error")) return QColor::fromRgba(roles.error);
  return QColor::fromRgba(roles.textMuted);
}

QString statusFailureIconName(std::optional<downloads::DownloadErrorCode> code) {
  if (!code) return materialIconName(DownloadIcon::error);
  switch (*code) {
    case downloads::DownloadErrorCode::networkOffline:
    case downloads::DownloadErrorCode::networkTimeout:
    case downloads::DownloadErrorCode::connectionRefused: return materialIconName(DownloadIcon::wifiOffRounded);
    case downloads::DownloadErrorCode::loginRequired:
    case downloads::DownloadErrorCode::membershipRequired:
    case downloads::DownloadErrorCode::ageRestricted:
    case downloads::DownloadErrorCode::botWall: return QStringLiteral("login");
    case downloads::DownloadErrorCode::diskFull:
    case downloads::DownloadErrorCode::permissionDenied:
    case downloads::DownloadErrorCode::pathNotFound: return materialIconName(DownloadIcon::insertDriveFile);
    default: return materialIconName(DownloadIcon::error);
  }
}

}  // namespace app::download_views
