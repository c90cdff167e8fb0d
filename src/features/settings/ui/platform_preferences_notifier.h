#pragma once

// The remembered quality choice per site for the whole application: loaded once from the
// settings store, one entry replaced per save.

#include "features/settings/data/quality_choice_store.h"
#include "features/settings/public/domain/platform_quality_preference.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>

#include <memory>
#include <optional>

namespace app::settings {

struct PlatformPreferencesState {
  PlatformPreferenceMap preferences;

  bool operator==(const PlatformPreferencesState&) const = default;
};

class PlatformPreferencesNotifier final : public QObject {
  Q_OBJECT

 public:
  // Loads the stored choices at once.
  explicit PlatformPreferencesNotifier(std::shared_ptr<QualityChoiceStore> choices, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(PlatformPreferencesNotifier)

  const PlatformPreferencesState& state() const { return state_; }
  std::optional<PlatformQualityPreference> getPreference(core::VideoPlatform platform) const;

  // Remembers `choice` for its site, stamped with the current time. The thumbnail, automatic
  // subtitle, embedded subtitle and remux overrides are never saved from here. A choice of a
  // technical stream is not portable and is skipped. Never fails; problems are logged.
  QCoro::Task<void> savePreference(PlatformQualityPreference choice);

 Q_SIGNALS:
  void changed();

 private:
  void load();

  std::shared_ptr<QualityChoiceStore> choices_;
  PlatformPreferencesState state_;
};

}  // namespace app::settings
