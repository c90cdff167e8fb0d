/*
 * Chooses the store's getter from the requested type at compile time and turns a failed read into
 * a warning and nothing. The template body is visible only here, so supporting another type takes
 * a branch, an instantiation at the end and its extern declaration in the header.
 */
#include "features/settings/data/stored_setting_reads.h"

#include "core/logging/app_logger.h"

#include <type_traits>

namespace app::settings {

template <typename T>
std::optional<T> readStoredSetting(const RefusalSafePreferences& preferences, const char* key) {
  const QString name = QString::fromLatin1(key);
  const core::Result<std::optional<T>> value = [&] {
    if constexpr (std::is_same_v<T, bool>) {
      return preferences.getBool(name);
    } else if constexpr (std::is_same_v<T, qint64>) {
      return preferences.getInt(name);
    } else if constexpr (std::is_same_v<T, QString>) {
      return preferences.getString(name);
    } else {
      // Any type without a branch above stops the build here.
      static_assert(std::is_same_v<T, QStringList>);
      return preferences.getStringList(name);
    }
  }();
  if (value.isFailure()) {
    // The message names the key but not the value found there.
    core::appLogger.warning(
        QStringLiteral("[Settings] Ignoring the unreadable value of \"%1\"; its default applies").arg(name));
    return std::nullopt;
  }
  // Cannot throw, because failures have already returned; a successful read of nothing passes
  // through without a warning.
  return value.dataOrThrow();
}

template std::optional<bool> readStoredSetting<bool>(const RefusalSafePreferences&, const char*);
template std::optional<qint64> readStoredSetting<qint64>(const RefusalSafePreferences&, const char*);
template std::optional<QString> readStoredSetting<QString>(const RefusalSafePreferences&, const char*);
template std::optional<QStringList> readStoredSetting<QStringList>(const RefusalSafePreferences&, const char*);

}  // namespace app::settings
