// A settings backup file chosen by the user, decoded and restored into a store as the restore
// action does: only portable keys with their declared type are written.
#include "features/settings/backup/settings_backup.h"
#include "core/preferences/preference_store.h"
#include "fuzz_support.h"
#include "fuzz_tasks.h"

// Decodes arbitrary bytes as a backup and, if that succeeds, restores them into a newly opened
// store and inspects the keys it then holds. The restore's own result is ignored, so the key and
// type rules must hold even when it reports failure. Exporting the resulting store is the last
// step.
APP_FUZZ_TARGET(settings_backup) {
  using app::preferences::PreferenceStore;
  using app::settings::SettingsBackup;
  const auto decoded = SettingsBackup::decodeBackupFile(app::fuzz::bytesOf(data, size));
  if (!decoded.isSuccess()) return 0;
  PreferenceStore::Options options;
  options.filePath = app::fuzz::freshFolder() + QStringLiteral("/preferences.json");
  // Reports success without writing anything, so a restore can proceed as if its values had been
  // saved.
  options.persist = [](const QString&, const QByteArray&) { return true; };
  const auto opened = app::fuzz::waitFor(PreferenceStore::open(options));
  APP_FUZZ_PROMISE(opened.isSuccess());
  if (!opened.isSuccess()) return 0;
  const std::shared_ptr<PreferenceStore> store = opened.dataOrThrow();
  (void)app::fuzz::waitFor(SettingsBackup::restore(store, decoded.dataOrThrow()));
  for (const QString& key : store->keys()) {
    APP_FUZZ_PROMISE(SettingsBackup::isPortable(key));
    const std::optional<SettingsBackup::ValueType> type = SettingsBackup::declaredType(key);
    const std::optional<nlohmann::ordered_json> value = store->get(key);
    // Without both a declared type and a value there is nothing to compare; the portability check
    // has already run for this key.
    if (!type || !value) continue;
    switch (*type) {
      case SettingsBackup::ValueType::text: APP_FUZZ_PROMISE(value->is_string()); break;
      // The JSON number 3 passes, but 3.0 is held as floating point and fails.
      case SettingsBackup::ValueType::integer: APP_FUZZ_PROMISE(value->is_number_integer()); break;
      case SettingsBackup::ValueType::boolean: APP_FUZZ_PROMISE(value->is_boolean()); break;
      case SettingsBackup::ValueType::textList: APP_FUZZ_PROMISE(value->is_array()); break;
    }
  }
  (void)SettingsBackup::exportSettings(*store);
  return 0;
}
