#pragma once

// What the app gives the in-page media agent: its eight scripts from the resources, each behind
// the page guard, the first with the prelude that defines the adapter switches, the download
// defaults and the control texts in the agent's world, and the bridge token in place.

#include "features/browser/web/app_web_view_controller.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <utility>

namespace app::settings {
struct PlatformQualityPreference;
struct SettingsState;
}  // namespace app::settings

namespace app::browser {

// The download defaults the agent starts from.
struct BrowserMediaSelectionHint {
  QString mode;
  QString intent;
  std::optional<qint64> targetHeight;
  std::optional<qint64> targetFpsCap;
  std::optional<qint64> targetBitrateKbps;
  std::optional<QString> container;

  bool operator==(const BrowserMediaSelectionHint&) const = default;
  // "mode" and "intent", then each of the others that is set, in field order.
  QString toJson() const;
};

// The hint from the settings and the saved YouTube choice (none when there is none).
BrowserMediaSelectionHint browserMediaSelectionHint(const settings::SettingsState& settings,
                                                    const settings::PlatformQualityPreference* youtubePreference);

struct BrowserMediaAgentScripts {
  // The eight asset keys, in the order they run.
  static const QStringList& assetKeys();
  // The page guard, a JavaScript expression.
  static QString pageGuard();
  // Defines the adapter switches on window, the download defaults (`hintJson` or an empty object)
  // and the controls' texts (a JSON object of texts) in the running world.
  static QString prelude(const BrowserMediaAgentPolicy& policy, const std::optional<QString>& hintJson,
                         const QString& textsJson);
  // The eight guarded sources; none when an asset cannot be read. The brand word names the
  // agent's own globals; only a plain identifier goes in.
  static std::optional<QStringList> load(const QString& bridgeToken, const BrowserMediaAgentPolicy& policy,
                                         const std::optional<QString>& hintJson, const QString& brandWord,
                                         const QString& textsJson);
  // The sub-frame scripts joined in front of the first agent source; unchanged when either is empty.
  static QStringList macOSMediaAgentSources(const QStringList& agentSources, const QStringList& subframeScripts);
};

}  // namespace app::browser
