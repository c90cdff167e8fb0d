#pragma once

// What the update banner shows and offers for an offer and the self-update state: title,
// subtitle, status mark, the one action that fits, whether it can be dismissed, and when it
// starts a mandatory download by itself. Pure, so the rules are tested without a window.

#include "core/update/auto_update_notifier.h"
#include "core/update/update_check_response.h"

#include <QtCore/QString>

#include <optional>

namespace app::home {

// Source labels of update downloads in the usage record.
inline constexpr char kUpdateSourceBannerClick[] = "banner_click";
inline constexpr char kUpdateSourceMandatoryAuto[] = "mandatory_auto";

// Below this width the banner stacks its parts.
inline constexpr int kUpdateBannerWideFrom = 840;

enum class UpdateBannerAction { none, updateNow, openWebsite, restartToUpdate, showDetails, retry };

enum class UpdateBannerMark { brandLogo, update, download, clock, shield, check, install, error };

struct UpdateBannerActions {
  UpdateBannerAction primary = UpdateBannerAction::none;
  bool dismissible = false;

  bool operator==(const UpdateBannerActions&) const = default;
};

// The banner shows for an offer that says an update is available.
bool showsUpdateBanner(const std::optional<core::UpdateCheckResponse>& offer);

// The installer is fetched in the app only when the offer names where from and how to verify it;
// otherwise the user is sent to the website.
bool canDownloadUpdateInApp(const core::UpdateCheckResponse& offer);

// The status, except that a ready update carrying an error shows as failed.
core::UpdateStatus shownUpdateStatus(const core::UpdateState& state);

// Progress clamped to 0..1; anything that is not a number counts as 0.
double boundedUpdateProgress(double progress);

QString updateBannerTitle(const core::UpdateCheckResponse& offer, const core::UpdateState& state);
// `languageCode`: of the interface, for the release notes of an idle offer.
std::optional<QString> updateBannerSubtitle(const core::UpdateCheckResponse& offer, const core::UpdateState& state,
                                            const QString& languageCode);
// The subtitle's line limit for the state (the retained install message may take two).
int updateBannerSubtitleLines(const core::UpdateState& state);
// `logoForIdleOptional`: the brand shows its logo for an idle optional offer.
UpdateBannerMark updateBannerMark(const core::UpdateCheckResponse& offer, const core::UpdateState& state,
                                  bool logoForIdleOptional);
UpdateBannerActions updateBannerActions(const core::UpdateCheckResponse& offer, const core::UpdateState& state);

// The banner starts a mandatory download itself once: idle, downloadable, not started before.
bool startsMandatoryUpdate(const core::UpdateCheckResponse& offer, const core::UpdateState& state,
                           bool alreadyStarted);

// The request for the offered installer.
core::UpdateDownloadRequest updateDownloadRequest(const core::UpdateCheckResponse& offer, const QString& source);

// The version as the usage events carry it: a runaway version is cut.
QString updateVersionForEvents(const core::UpdateCheckResponse* offer);

}  // namespace app::home
