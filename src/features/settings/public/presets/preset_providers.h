#pragma once

// The state holders of the presets that the dependency container owns: the available preset list,
// the legacy view of the stored list, and the application's active preset controller. Each is made
// on first use; invalidating one makes it anew from the preference store (the settings import does
// so after a restore).

#include "core/errors/result.h"
#include "core/preferences/preference_store.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <memory>
#include <optional>

namespace app::settings {

class AvailableExtendedPresetsProvider final : public QObject {
  Q_OBJECT

 public:
  explicit AvailableExtendedPresetsProvider(std::shared_ptr<preferences::PreferenceStore> preferences, QObject* parent = nullptr);

  // Read from "format_presets" on first use; never empty.
  const QList<FormatPresetExtended>& presets();
  // Reads the list again and tells the listeners.
  void invalidate();

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::optional<QList<FormatPresetExtended>> presets_;
};

// The stored list as legacy seven-field records, loaded once when made.
class FormatPresetsNotifier final : public QObject {
  Q_OBJECT

 public:
  explicit FormatPresetsNotifier(const preferences::PreferenceStore& preferences, QObject* parent = nullptr);

  // The records, or why the stored text could not be read as them.
  const core::Result<QList<FormatPreset>>& state() const { return state_; }

 private:
  core::Result<QList<FormatPreset>> state_;
};

class FormatPresetsProvider final : public QObject {
  Q_OBJECT

 public:
  explicit FormatPresetsProvider(std::shared_ptr<preferences::PreferenceStore> preferences, QObject* parent = nullptr);

  FormatPresetsNotifier& notifier();
  // Drops the notifier; the next read loads a new one.
  void invalidate();

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  QPointer<FormatPresetsNotifier> notifier_;
};

class ActivePresetProvider final : public QObject {
  Q_OBJECT

 public:
  // Every new list of `available` reaches the controller's onPresetListChanged.
  ActivePresetProvider(std::shared_ptr<preferences::PreferenceStore> preferences, AvailableExtendedPresetsProvider& available,
                       QObject* parent = nullptr);

  // Made on first use from the stored keys and the current available list.
  ActivePresetController& controller();
  // Drops the controller (deleted later); the next read makes a new one from the stored keys.
  void invalidate();

 Q_SIGNALS:
  // The controller was dropped; readers fetch the new one.
  void replaced();

 private:
  void onAvailableChanged();

  std::shared_ptr<preferences::PreferenceStore> preferences_;
  QPointer<AvailableExtendedPresetsProvider> available_;
  QPointer<ActivePresetController> controller_;
};

// After a settings import rewrote the stored presets: every holder is made anew from the store.
// The active preset goes first, so the old controller never reacts to the new list with a
// fallback write of its own.
void invalidatePresetProviders(FormatPresetsProvider& formatPresets, AvailableExtendedPresetsProvider& available,
                               ActivePresetProvider& active);

}  // namespace app::settings
