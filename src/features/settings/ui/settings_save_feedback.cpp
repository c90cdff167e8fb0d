#include "features/settings/public/ui/settings_save_feedback.h"

#include "features/settings/public/ui/settings_notifier.h"

namespace app::settings {

SettingsSaveFeedback::SettingsSaveFeedback(SettingsNotifier* notifier, QObject* parent) : QObject(parent) {
  if (notifier == nullptr) return;
  // Only events after creation count: a change stored while the screen was closed is not shown.
  connect(notifier, &SettingsNotifier::savedCountChanged, this, [this] { report(true); });
  connect(notifier, &SettingsNotifier::saveFailedCountChanged, this, [this] { report(false); });
}

void SettingsSaveFeedback::report(bool stored) {
  if (stored) {
    ++saved_;
    Q_EMIT saved();
  } else {
    ++failed_;
    Q_EMIT saveFailed();
  }
}

}  // namespace app::settings
