#pragma once

// The active preset (the one new downloads use), its working copy that the header controls edit,
// and the manual-mode flag. The application's controller keeps all three in the preference store
// ("active_preset_id", "current_config", "use_manual_mode"); a transient controller, used by
// dialogs that edit a copy of their own, never writes anything.

#include "core/errors/result.h"
#include "core/preferences/preference_store.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QObject>

#include <memory>
#include <optional>

namespace app::settings {

struct ActivePresetState {
  QString activePresetId;
  // The active preset as found in the preset list.
  FormatPresetExtended initialConfig;
  // The working copy the user edits and downloads use.
  FormatPresetExtended currentConfig;
  // The user picks qualities by hand instead of letting the preset match.
  bool useManualMode = false;

  bool operator==(const ActivePresetState&) const = default;

  // The working copy differs from the active preset in a setting (identity, name, scope, schema
  // and creation time do not count).
  bool isModified() const;
};

// Whether two presets differ in one of the settings that isModified compares.
bool presetSettingsDiffer(const FormatPresetExtended& a, const FormatPresetExtended& b);

class ActivePresetController final : public QObject {
  Q_OBJECT

 public:
  // The application's controller: its state comes from the stored keys and the given list, and
  // every change is persisted.
  ActivePresetController(const QList<FormatPresetExtended>& presets, std::shared_ptr<preferences::PreferenceStore> preferences,
                         QObject* parent = nullptr);
  // A controller over one preset that never writes to the store.
  static std::unique_ptr<ActivePresetController> transient(const FormatPresetExtended& preset,
                                                           std::shared_ptr<preferences::PreferenceStore> preferences,
                                                           bool useManualMode = false);
  ~ActivePresetController() override;

  const ActivePresetState& state() const { return state_; }
  bool persistsChanges() const { return persistsChanges_; }

  // Makes `preset` the working copy; observers see it at once. A persisting controller then
  // stores it and completes with a failure when the store refused.
  QCoro::Task<core::Result<void>> updateConfig(FormatPresetExtended preset);
  // Targets a device family: container m4a (audio) or mp4, codecs auto, no automatic mkv.
  QCoro::Task<core::Result<void>> setPlaybackTarget(std::optional<PlaybackPlatformTarget> target);
  // A container of the user's choice: codecs auto, no automatic mkv, no playback target.
  QCoro::Task<core::Result<void>> setContainerFormat(QString format);
  // Switches between audio and video, bringing back what each side had when it was left.
  QCoro::Task<core::Result<void>> setMediaType(bool audioOnly);
  QCoro::Task<core::Result<void>> setManualMode(bool on);
  // Forgets what setMediaType remembered, so the next switch starts fresh.
  void clearMediaTypeSnapshots();

  // Falls back to "1080p_mp4" when the new list no longer holds the active preset.
  void onPresetListChanged(const QList<FormatPresetExtended>& presets);

 Q_SIGNALS:
  void changed();

 private:
  ActivePresetController(ActivePresetState state, std::shared_ptr<preferences::PreferenceStore> preferences, bool persistsChanges);

  static ActivePresetState initialState(const preferences::PreferenceStore& preferences, const QList<FormatPresetExtended>& presets);
  void setState(ActivePresetState state);

  std::shared_ptr<preferences::PreferenceStore> preferences_;
  bool persistsChanges_ = true;
  ActivePresetState state_;
  std::optional<FormatPresetExtended> videoSnapshot_;
  std::optional<FormatPresetExtended> audioSnapshot_;
};

// The first preset with the id, else the first "1080p_mp4" of the list, else the built-in one.
FormatPresetExtended findPresetOrDefault(const QList<FormatPresetExtended>& presets, const QString& id);

}  // namespace app::settings
