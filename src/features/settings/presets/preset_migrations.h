#pragma once

// The one-time migrations of stored presets: records of older versions are upgraded to preset
// schema 4 (with the working copy) and the built-ins are seeded; the per-site saved quality
// choices of older versions become presets once.

#include "core/errors/result.h"
#include "core/platform/video_platform.h"
#include "core/preferences/preference_store.h"
#include "features/settings/public/domain/platform_quality_preference.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace app::settings {

struct V2FormatPresetMigrationResult {
  // Records upgraded, the working copy included.
  int migratedCount = 0;
  int seededCount = 0;
  // Every record and the working copy were already current.
  bool skippedAlreadyMigrated = false;

  bool operator==(const V2FormatPresetMigrationResult&) const = default;
};

class V2FormatPresetMigration final {
 public:
  // Answers a new random (version 4) UUID in its canonical text form.
  using UuidGenerator = std::function<QString()>;
  static QString randomUuid();

  explicit V2FormatPresetMigration(std::shared_ptr<preferences::PreferenceStore> preferences, UuidGenerator uuid = &randomUuid);

  // Upgrades the working copy and every record that is not current, in place, and seeds the
  // built-ins. A list that cannot be decoded is kept under the backup key, then replaced by the
  // built-ins. Fails (writing nothing of the list) when a record cannot be read, or when a write
  // is not persisted.
  QCoro::Task<core::Result<V2FormatPresetMigrationResult>> run();

  // Schema above 4, or 4 with a text "audioQualityIntent". Fails when "schemaVersion" holds
  // something other than a number.
  static core::Result<bool> isCurrent(const nlohmann::ordered_json& record);
  // The record read with the current schema and written back as version 4; keys the schema does
  // not know are dropped. An id that is missing or blank gets a new UUID.
  static core::Result<nlohmann::ordered_json> upgradeRecord(const nlohmann::ordered_json& record,
                                                            const UuidGenerator& uuid);

 private:
  // 1 when the stored working copy was upgraded; failures are logged and count 0.
  static QCoro::Task<int> migrateCurrentConfig(std::shared_ptr<preferences::PreferenceStore> preferences);

  std::shared_ptr<preferences::PreferenceStore> preferences_;
  UuidGenerator uuid_;
};

class V2SavedPrefToPresetImporter final {
 public:
  explicit V2SavedPrefToPresetImporter(std::shared_ptr<preferences::PreferenceStore> preferences);

  // Once per installation (marker "imported_savedprefs_v1"): each saved per-site choice becomes a
  // preset "imported_<site>" scoped to that site, unless a record already has that id. Answers
  // how many were added; fails (marker unset) when a write is not persisted.
  QCoro::Task<core::Result<int>> run();

  static FormatPresetExtended convertSavedPrefToPreset(core::VideoPlatform platform,
                                                       const PlatformQualityPreference& preference);
  static AudioQualityChoice audioChoiceFor(const PlatformQualityPreference& preference);

 private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
};

}  // namespace app::settings
