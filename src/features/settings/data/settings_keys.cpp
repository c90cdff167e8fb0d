/*
 * Collects the name of every settings table entry on the first call and hands out that same static
 * list afterwards.
 */
#include "features/settings/public/data/settings_keys.h"

#include "features/settings/public/data/settings_table.h"

namespace app::settings::keys {

const QStringList& allSettingsKeys() {
  static const QStringList all = [] {
    QStringList names;
    forEachSetting([&names](const SettingKey& entry) { names.append(entry.name()); });
    return names;
  }();
  return all;
}

}  // namespace app::settings::keys
