#include "features/settings/data/quality_choice_store.h"

#include "core/logging/app_logger.h"
#include "core/utils/outside_json.h"
#include "features/settings/data/refusal_safe_preferences.h"
#include "features/settings/public/data/settings_keys.h"
#include "features/settings/data/stored_setting_reads.h"

#include <QCoro/QCoroTask>

namespace app::settings {

namespace {

using core::appLogger;

QString choiceKey(const char* key) { return QString::fromLatin1(key); }

}  // namespace

QualityChoiceStore::QualityChoiceStore(std::shared_ptr<RefusalSafePreferences> preferences)
    : preferences_(std::move(preferences)) {}

std::optional<DownloadFileType> QualityChoiceStore::getDefaultDownloadFileType() const {
  const auto stored = readStoredSetting<QString>(*preferences_, keys::defaultDownloadFileType);
  if (!stored) return std::nullopt;
  return fromDbString<DownloadFileType>(*stored);
}

std::optional<DownloadQualityIntent> QualityChoiceStore::getDefaultDownloadQualityIntent() const {
  const auto stored = readStoredSetting<QString>(*preferences_, keys::defaultDownloadQualityIntent);
  if (!stored) return std::nullopt;
  return fromDbString<DownloadQualityIntent>(*stored);
}

std::optional<PortableQualityTarget> QualityChoiceStore::getDefaultDownloadQualityTarget() const {
  const auto stored = readStoredSetting<QString>(*preferences_, keys::defaultDownloadQualityTarget);
  if (!stored || stored->isEmpty()) return std::nullopt;
  const preferences::PreferenceJson parsed = core::readOutsideOrderedJson(stored->toStdString());
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return PortableQualityTarget::fromJson(parsed).dataOrNull();
}

QCoro::Task<bool> QualityChoiceStore::saveDefaultDownloadQualityTarget(std::optional<PortableQualityTarget> v) {
  if (!v) return preferences_->remove(choiceKey(keys::defaultDownloadQualityTarget));
  return preferences_->write(choiceKey(keys::defaultDownloadQualityTarget), preferences::PreferenceJson(v->toJson().dump()));
}

PlatformPreferenceMap QualityChoiceStore::getPlatformPreferences() const {
  PlatformPreferenceMap map;
  const auto stored = readStoredSetting<QString>(*preferences_, keys::platformPreferences);
  if (!stored || stored->isEmpty()) return map;
  const preferences::PreferenceJson parsed = core::readOutsideOrderedJson(stored->toStdString());
  if (parsed.is_discarded() || !parsed.is_object()) {
    appLogger.warning(QStringLiteral("[Settings] The stored platform preferences are not a JSON object"));
    return map;
  }
  for (const auto& member : parsed.items()) {
    const QString site = QString::fromStdString(member.key());
    auto preference = PlatformQualityPreference::fromJson(member.value());
    if (preference.isFailure()) {
      // One damaged record must not cost the choices of the other sites.
      appLogger.warning(QStringLiteral("[Settings] Skipping the unreadable platform preference of \"%1\"").arg(site),
                        preference.exceptionOrNull());
      continue;
    }
    map.put(core::VideoPlatforms::fromDbString(site), std::move(preference).dataOrThrow());
  }
  return map;
}

QCoro::Task<bool> QualityChoiceStore::savePlatformPreference(core::VideoPlatform platform,
                                                             PlatformQualityPreference preference) {
  // Starts from what is readable now, so the write keeps every other site's choice.
  PlatformPreferenceMap map = getPlatformPreferences();
  map.put(platform, std::move(preference));
  preferences::PreferenceJson object = preferences::PreferenceJson::object();
  for (const auto& [site, record] : map) object[core::name(site).toStdString()] = record.toJson();
  return preferences_->write(choiceKey(keys::platformPreferences),
                             preferences::PreferenceJson(object.dump(-1, ' ', false, preferences::PreferenceJson::error_handler_t::replace)));
}

}  // namespace app::settings
