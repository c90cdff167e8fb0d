#include "features/settings/public/presets/preset_providers.h"

#include "features/settings/presets/preset_list.h"

namespace app::settings {

AvailableExtendedPresetsProvider::AvailableExtendedPresetsProvider(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                                   QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)) {}

const QList<FormatPresetExtended>& AvailableExtendedPresetsProvider::presets() {
  if (!presets_) presets_ = readAvailableExtendedPresets(*preferences_);
  return *presets_;
}

void AvailableExtendedPresetsProvider::invalidate() {
  presets_ = readAvailableExtendedPresets(*preferences_);
  Q_EMIT changed();
}

FormatPresetsNotifier::FormatPresetsNotifier(const preferences::PreferenceStore& preferences, QObject* parent)
    : QObject(parent), state_(readLegacyFormatPresets(preferences)) {}

FormatPresetsProvider::FormatPresetsProvider(std::shared_ptr<preferences::PreferenceStore> preferences, QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)) {}

FormatPresetsNotifier& FormatPresetsProvider::notifier() {
  if (!notifier_) notifier_ = new FormatPresetsNotifier(*preferences_, this);
  return *notifier_;
}

void FormatPresetsProvider::invalidate() {
  if (notifier_) {
    // Deleted later, so a listener still reading it during this signal is safe.
    notifier_->deleteLater();
    notifier_ = nullptr;
  }
  Q_EMIT changed();
}

ActivePresetProvider::ActivePresetProvider(std::shared_ptr<preferences::PreferenceStore> preferences,
                                           AvailableExtendedPresetsProvider& available, QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)), available_(&available) {
  connect(&available, &AvailableExtendedPresetsProvider::changed, this, &ActivePresetProvider::onAvailableChanged);
}

ActivePresetController& ActivePresetProvider::controller() {
  if (!controller_) {
    const QList<FormatPresetExtended> presets =
        available_ ? available_->presets() : QList<FormatPresetExtended>{};
    controller_ = new ActivePresetController(presets, preferences_, this);
  }
  return *controller_;
}

void ActivePresetProvider::invalidate() {
  if (!controller_) return;
  // Deleted later, so a listener still reading it during this signal is safe.
  controller_->deleteLater();
  controller_ = nullptr;
  Q_EMIT replaced();
}

void ActivePresetProvider::onAvailableChanged() {
  if (controller_ && available_) controller_->onPresetListChanged(available_->presets());
}

void invalidatePresetProviders(FormatPresetsProvider& formatPresets, AvailableExtendedPresetsProvider& available,
                               ActivePresetProvider& active) {
  active.invalidate();
  formatPresets.invalidate();
  available.invalidate();
}

}  // namespace app::settings
