#pragma once

// What a submitted link asked for, kept under its normalised link until the decision for it takes
// it, and the small pure steps of the single-link road around it.

#include "core/network/proxy_rotation_service.h"
#include "features/downloads/records/video_info.h"
#include "features/settings/public/domain/settings_state.h"
#include "features/settings/public/presets/active_preset_controller.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <optional>

namespace app::intake {

class LinkField;

struct SubmissionSnapshot {
  // The preset state to decide with: the caller's, else the active one when the link came in.
  settings::ActivePresetState presetOverride;
  settings::SettingsState settings;
  core::ProxyRouteSnapshot proxyRoute;
  // An automatic submission: its decision may not open a dialog.
  bool suppressInteractiveFallback = false;

  bool operator==(const SubmissionSnapshot&) const = default;
};

class SubmissionSnapshots final {
 public:
  // Replaces an earlier snapshot of the same link.
  void capture(const QString& link, SubmissionSnapshot snapshot);
  void discard(const QString& link);
  // The snapshot under the request link, else under the analysed link; removed.
  std::optional<SubmissionSnapshot> take(const downloads::VideoInfo& info, const std::optional<QString>& requestUrl);
  // Reads only.
  bool isBackground(const downloads::VideoInfo& info, const std::optional<QString>& requestUrl) const;
  bool contains(const QString& link) const;
  qsizetype size() const { return byLink_.size(); }

 private:
  QHash<QString, SubmissionSnapshot> byLink_;
};

// The analysis bound to the link the user asked for: its url becomes the request link and the
// resolved media link is dropped, unless the request link is absent, the same, or not an http(s)
// link with a host.
downloads::VideoInfo bindVideoInfoToDownloadRequest(const downloads::VideoInfo& info,
                                                    const std::optional<QString>& requestUrl);

// A popup's own start always starts, even with automatic starts off.
settings::SettingsState downloadStartSettingsForOrigin(const settings::SettingsState& settings, bool popupOriginated);

// Clears the field when it still holds this link; true when it did.
bool clearUrlInputForCompletedRequest(LinkField& field, const QString& link);

// The analytics word for a link's platform: plain substring tests, first match wins.
QString analyticsPlatformOf(const QString& link);

// The link as logs may show it: no user name or password.
QString linkForLog(const QString& link);

}  // namespace app::intake
