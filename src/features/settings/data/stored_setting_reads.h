#pragma once

// One key of the preference store read as a bool, qint64, QString or QStringList. A key that holds
// a value of another type reads like a missing key (and is logged), so one damaged key never costs
// the other settings.

#include "features/settings/data/refusal_safe_preferences.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::settings {

template <typename T>
std::optional<T> readStoredSetting(const RefusalSafePreferences& preferences, const char* key);

extern template std::optional<bool> readStoredSetting<bool>(const RefusalSafePreferences&, const char*);
extern template std::optional<qint64> readStoredSetting<qint64>(const RefusalSafePreferences&, const char*);
extern template std::optional<QString> readStoredSetting<QString>(const RefusalSafePreferences&, const char*);
extern template std::optional<QStringList> readStoredSetting<QStringList>(const RefusalSafePreferences&,
                                                                          const char*);

}  // namespace app::settings
