#include "features/settings/public/data/settings_table.h"

#include <QtCore/QHash>

namespace app::settings {

const SettingKey* findSetting(const QString& key) {
  static const QHash<QString, const SettingKey*> entries = [] {
    QHash<QString, const SettingKey*> byKey;
    forEachSetting([&byKey](const SettingKey& entry) { byKey.insert(entry.name(), &entry); });
    return byKey;
  }();
  return entries.value(key, nullptr);
}

}  // namespace app::settings
