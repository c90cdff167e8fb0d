#pragma once

// The stored preset list ("format_presets"): reading it into presets, reading its raw records for
// the seeder and the migrations, and writing it back without ever destroying a list that could
// not be read (that text is kept under "format_presets_unreadable_backup" first).

#include "core/errors/result.h"
#include "core/preferences/preference_store.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>

#include <nlohmann/json.hpp>

#include <vector>

namespace app::settings {

// The raw records of the stored list: the object elements of the array, in order.
struct StoredPresetRecords {
  std::vector<nlohmann::ordered_json> records;
  // Something is stored that is not the text of a JSON array.
  bool unreadable = false;
};
StoredPresetRecords readStoredPresetRecords(const preferences::PreferenceStore& preferences);

// Writes the list as one JSON array text. When the stored value cannot be read it is first kept
// under the backup key; if that fails nothing is changed. Fails when a write is not persisted.
QCoro::Task<core::Result<void>> writeStoredPresetRecords(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                         std::vector<nlohmann::ordered_json> records);
// Keeps an unreadable stored value under the backup key (nothing to do otherwise).
QCoro::Task<core::Result<void>> keepUnreadablePresetList(std::shared_ptr<preferences::PreferenceStore> preferences);

// "legacy_" and up to 80 characters derived from a seven-field record's six setting values.
QString legacyPresetId(const nlohmann::ordered_json& record);
// A record with a "schemaVersion" reads as a preset; any other as a legacy seven-field record.
core::Result<FormatPresetExtended> presetFromPrefsRecord(const nlohmann::ordered_json& record);

// The presets to offer: the stored list, or the built-ins when it is missing, unreadable or holds
// no preset. Never empty.
QList<FormatPresetExtended> readAvailableExtendedPresets(const preferences::PreferenceStore& preferences);

// The stored list as legacy seven-field records; fails unless the text is an array of complete
// legacy-shaped objects. Missing or empty text gives an empty list.
core::Result<QList<FormatPreset>> readLegacyFormatPresets(const preferences::PreferenceStore& preferences);

}  // namespace app::settings
