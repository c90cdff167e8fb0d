/*
 * Maps one offer and the current update state to the parts of the banner, holding no state of its
 * own. Title and mark read the status through shownUpdateStatus, while subtitle and actions read
 * the raw one, so a ready update that carries an error looks failed but still offers a restart.
 * canDownloadUpdateInApp decides between fetching in the app and the website, both for the actions
 * and for the automatic start.
 */
#include "features/home/banners/update_banner_rules.h"

#include "core/update/update_failure_texts.h"
#include "l10n/app_localizations.h"

#include <algorithm>
#include <cmath>

namespace app::home {

using core::UpdateStatus;
using l10n::AppLocalizations;

bool showsUpdateBanner(const std::optional<core::UpdateCheckResponse>& offer) {
  return offer.has_value() && offer->update_available;
}

bool canDownloadUpdateInApp(const core::UpdateCheckResponse& offer) {
  // Blank text counts as missing, so a checksum of spaces sends the user to the website just as an
  // absent one does.
  return !offer.download_url.trimmed().isEmpty() && !offer.checksum.trimmed().isEmpty();
}

UpdateStatus shownUpdateStatus(const core::UpdateState& state) {
  if (state.status == UpdateStatus::readyToInstall && !state.error.isEmpty()) return UpdateStatus::failed;
  return state.status;
}

double boundedUpdateProgress(double progress) {
  // This test has to come first: std::clamp hands NaN back unchanged. Infinity also becomes 0
  // here, not 1, while a finite 1.7 is clamped to 1.
  if (!std::isfinite(progress)) return 0;
  return std::clamp(progress, 0.0, 1.0);
}

QString updateBannerTitle(const core::UpdateCheckResponse& offer, const core::UpdateState& state) {
  switch (shownUpdateStatus(state)) {
    case UpdateStatus::idle:
      return offer.is_mandatory ? AppLocalizations::homeRequiredUpdate(offer.version)
                                : AppLocalizations::homeUpdateAvailable(offer.version);
    case UpdateStatus::downloading: return AppLocalizations::autoUpdateDownloading();
    case UpdateStatus::waitingToRetry: return AppLocalizations::autoUpdateWaitingToRetry();
    case UpdateStatus::verifying: return AppLocalizations::autoUpdateVerifying();
    case UpdateStatus::readyToInstall: return AppLocalizations::autoUpdateRestartRequired();
    case UpdateStatus::installing: return AppLocalizations::autoUpdateInstalling();
    // Failed leaves the switch and shares the final return, which also catches a value outside the
    // enum.
    case UpdateStatus::failed: break;
  }
  return AppLocalizations::autoUpdateFailed();
}

std::optional<QString> updateBannerSubtitle(const core::UpdateCheckResponse& offer, const core::UpdateState& state,
                                            const QString& languageCode) {
  // Without a known total there is nothing to measure against, so such a download falls through to
  // the checks below.
  if (state.status == UpdateStatus::downloading && state.totalBytes > 0) {
    // The cast truncates: 0.456 shows as 45%, and 100% appears only once the progress reaches 1.
    const int percent = static_cast<int>(boundedUpdateProgress(state.progress) * 100);
    return QString::number(percent) + QStringLiteral("% — ") + core::formatUpdateBytes(state.receivedBytes) +
           QStringLiteral(" / ") + core::formatUpdateBytes(state.totalBytes);
  }
  if (state.status == UpdateStatus::failed) return core::updateFailureHint(state.failureKind);
  // Asked before the idle case, so a retained message takes the place of the release notes.
  if (std::optional<QString> retained = core::retainedInstallFailureMessage(state, offer.version, offer.is_mandatory)) return retained;
  if (state.status == UpdateStatus::idle) return offer.localizedNotesFor(languageCode);
  return std::nullopt;
}

int updateBannerSubtitleLines(const core::UpdateState& state) {
  // Same condition as in shownUpdateStatus; the two must change together.
  return state.status == UpdateStatus::readyToInstall && !state.error.isEmpty() ? 2 : 1;
}

UpdateBannerMark updateBannerMark(const core::UpdateCheckResponse& offer, const core::UpdateState& state,
                                  bool logoForIdleOptional) {
  switch (shownUpdateStatus(state)) {
    case UpdateStatus::idle:
      // A mandatory offer gets the update mark even when the caller asks for the logo.
      return logoForIdleOptional && !offer.is_mandatory ? UpdateBannerMark::brandLogo : UpdateBannerMark::update;
    case UpdateStatus::downloading: return UpdateBannerMark::download;
    case UpdateStatus::waitingToRetry: return UpdateBannerMark::clock;
    case UpdateStatus::verifying: return UpdateBannerMark::shield;
    case UpdateStatus::readyToInstall: return UpdateBannerMark::check;
    case UpdateStatus::installing: return UpdateBannerMark::install;
    case UpdateStatus::failed: break;
  }
  return UpdateBannerMark::error;
}

UpdateBannerActions updateBannerActions(const core::UpdateCheckResponse& offer, const core::UpdateState& state) {
  const bool dismissible = !offer.is_mandatory;
  const bool inApp = canDownloadUpdateInApp(offer);
  switch (state.status) {
    case UpdateStatus::idle:
      return {inApp ? UpdateBannerAction::updateNow : UpdateBannerAction::openWebsite, dismissible};
    case UpdateStatus::downloading:
    case UpdateStatus::waitingToRetry:
    case UpdateStatus::verifying: return {UpdateBannerAction::none, dismissible};
    case UpdateStatus::readyToInstall: return {UpdateBannerAction::restartToUpdate, dismissible};
    // Even an optional update can't be dismissed while it is installing.
    case UpdateStatus::installing: return {UpdateBannerAction::none, false};
    case UpdateStatus::failed: break;
  }
  // The order matters: without an in-app download there is nothing to retry, so the website wins
  // even over an integrity failure, which in turn shows details instead of a retry.
  if (!inApp) return {UpdateBannerAction::openWebsite, dismissible};
  if (state.failureKind == core::UpdateFailureKind::integrity) return {UpdateBannerAction::showDetails, dismissible};
  return {UpdateBannerAction::retry, dismissible};
}

bool startsMandatoryUpdate(const core::UpdateCheckResponse& offer, const core::UpdateState& state,
                           bool alreadyStarted) {
  // The function remembers nothing, so the caller must keep alreadyStarted; without it, each call
  // in the idle state would answer yes again.
  return offer.is_mandatory && state.status == UpdateStatus::idle && !alreadyStarted && canDownloadUpdateInApp(offer);
}

core::UpdateDownloadRequest updateDownloadRequest(const core::UpdateCheckResponse& offer, const QString& source) {
  // Values are matched by position, and several are strings, so swapping two of them would still
  // compile.
  return {offer.download_url, offer.checksum, offer.version, offer.file_size, source};
}

QString updateVersionForEvents(const core::UpdateCheckResponse* offer) {
  constexpr int kLongestVersion = 64;
  // A null offer gives an empty string; a version of 70 characters keeps its first 64.
  return offer ? offer->version.left(kLongestVersion) : QString();
}

}  // namespace app::home
