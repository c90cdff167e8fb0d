#pragma once

// The six presets the system ships, and their seeding into the stored list: built-ins that are
// missing are appended; user records are never changed, reordered or removed.

#include "core/errors/result.h"
#include "core/preferences/preference_store.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>

#include <memory>

namespace app::settings {

class BuiltinPresetsSeeder final {
 public:
  // The id of the preset that stands in whenever the active one is missing.
  static constexpr char kDefaultPresetId[] = "1080p_mp4";

  explicit BuiltinPresetsSeeder(std::shared_ptr<preferences::PreferenceStore> preferences);

  // "auto", "1080p_mp4", "720p_compact", "audio_mp3_320", "4k_max", "archive"; a new list on
  // every call.
  static QList<FormatPresetExtended> canonicalBuiltins();

  // Appends the built-ins whose id no stored record uses and answers how many. A list that cannot
  // be read is kept under the backup key and replaced by the built-ins. Fails when a write is not
  // persisted.
  QCoro::Task<core::Result<int>> ensureSeeded();

 private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
};

}  // namespace app::settings
