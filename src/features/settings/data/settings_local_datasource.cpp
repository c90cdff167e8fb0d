/*
 * Reads and writes settings through one RefusalSafePreferences, shared with the proxy and quality
 * stores, so that overlapping writes of a key made by any of them are tracked together. Reads go
 * through readStoredSetting, which gives nothing for a missing or mistyped key, and the caller
 * then applies the setting's fallback or an older key. Saves of every type end in writeValue, and
 * removals in RefusalSafePreferences::remove; both report whether the store accepted the write.
 * The object must be owned by a shared_ptr, because clearAll takes a reference to itself while it
 * waits.
 */
#include "features/settings/data/settings_local_datasource.h"

#include "core/credentials/secure_storage.h"
#include "features/settings/public/data/settings_keys.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/data/stored_setting_reads.h"
#include "features/settings/domain/json_fields.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

namespace app::settings {

namespace {

QString keyName(const char* key) { return QString::fromLatin1(key); }

// The subtitle languages offered by default when the interface uses one of them.
const QStringList& supportedSubtitleLanguages() {
  // Bare lower-case codes without a region, so getSubtitlesLanguages has to cut and lower-case the
  // interface language before it looks here.
  static const QStringList languages = {
      QStringLiteral("en"), QStringLiteral("vi"), QStringLiteral("es"), QStringLiteral("pt"), QStringLiteral("ja"),
      QStringLiteral("ar"), QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("hi"), QStringLiteral("id"),
      QStringLiteral("ko"), QStringLiteral("ru"), QStringLiteral("th"), QStringLiteral("tr"), QStringLiteral("zh")};
  return languages;
}

// The range of quietHoursStart bounds both ends of the quiet hours; an end of 1500 also becomes
// 1439.
qint64 clampMinute(qint64 minute) { return table::quietHoursStart.clamped(minute); }

preferences::PreferenceJson text(const QString& value) { return preferences::PreferenceJson(value.toStdString()); }

}  // namespace

// The two inner stores are built from the member preferences_, not from the parameter, which has
// been moved from by then. This relies on preferences_ being declared before them in the class.
SettingsLocalDatasource::SettingsLocalDatasource(std::shared_ptr<RefusalSafePreferences> preferences,
                                                 std::shared_ptr<core::SecureStorage> secrets)
    : preferences_(std::move(preferences)),
      proxies_(std::make_shared<ProxySettingsStore>(preferences_, std::move(secrets))),
      qualityChoices_(std::make_shared<QualityChoiceStore>(preferences_)) {}

// Each call makes its own wrapper, so writes through two datasources created over one store are
// not tracked against each other.
std::shared_ptr<SettingsLocalDatasource> SettingsLocalDatasource::create(std::shared_ptr<preferences::PreferenceStore> store,
                                                                         std::shared_ptr<core::SecureStorage> secrets) {
  return std::make_shared<SettingsLocalDatasource>(std::make_shared<RefusalSafePreferences>(std::move(store)),
                                                   std::move(secrets));
}

// ---------------------------------------------------------------------------------------------
// Reads

std::optional<QString> SettingsLocalDatasource::readText(const char* key) const {
  return readStoredSetting<QString>(*preferences_, key);
}

bool SettingsLocalDatasource::value(const SettingValue<bool>& setting) const {
  return readStoredSetting<bool>(*preferences_, setting.key).value_or(setting.fallback);
}
qint64 SettingsLocalDatasource::value(const SettingValue<qint64>& setting) const {
  return readStoredSetting<qint64>(*preferences_, setting.key).value_or(setting.fallback);
}
// Without a list of choices any stored text is accepted, an empty one included. With choices the
// text must equal one of them exactly, case included, or the fallback applies.
QString SettingsLocalDatasource::value(const SettingValue<QString>& setting) const {
  const std::optional<QString> stored = readText(setting.key);
  if (!stored) return setting.fallback;
  if (setting.choices.empty()) return *stored;
  const bool known = std::any_of(setting.choices.begin(), setting.choices.end(),
                                 [&stored](const char* choice) { return *stored == QLatin1String(choice); });
  return known ? *stored : setting.fallback;
}
QStringList SettingsLocalDatasource::value(const SettingValue<QStringList>& setting) const {
  return readStoredSetting<QStringList>(*preferences_, setting.key).value_or(setting.fallback);
}
// The fallback may itself be nothing, so an empty result does not tell a missing key from an
// unreadable one.
std::optional<QString> SettingsLocalDatasource::value(const SettingValue<std::optional<QString>>& setting) const {
  if (const auto stored = readText(setting.key)) return stored;
  return setting.fallback;
}
std::optional<qint64> SettingsLocalDatasource::value(const SettingValue<std::optional<qint64>>& setting) const {
  if (const auto stored = readStoredSetting<qint64>(*preferences_, setting.key)) return stored;
  return setting.fallback;
}

DownloadEngine SettingsLocalDatasource::getDownloadEngine() const {
  // Read for the type check's log line only: the engine is always yt-dlp.
  (void)readText(keys::downloadEngine);
  return DownloadEngine::ytdlpOnly;
}

// A stored list wins even when it is empty: no subtitle languages is a valid choice and must not
// bring the default back.
QStringList SettingsLocalDatasource::getSubtitlesLanguages() const {
  if (const auto stored = readStoredSetting<QStringList>(*preferences_, table::subtitlesLanguages.key)) return *stored;
  const QString locale = readText(keys::locale).value_or(QString());
  if (!locale.isEmpty()) {
    static const QRegularExpression separator(QStringLiteral("[_-]"));
    // Keeps the part before the first separator: "pt_BR" splits into "pt" and "BR" and gives
    // {"pt"}. A code outside the supported list, such as "it", falls through to the table's
    // fallback. Splitting yields at least one part, so constFirst has something to return.
    const QString code = locale.split(separator).constFirst().trimmed().toLower();
    if (supportedSubtitleLanguages().contains(code)) return {code};
  }
  return table::subtitlesLanguages.fallback;
}

bool SettingsLocalDatasource::getSystemPipEnabled() const {
  // A readable current key decides even when it holds false; testing the value instead of its
  // presence would let the older key switch the feature back on.
  if (const auto current = readStoredSetting<bool>(*preferences_, table::systemPipEnabled.key)) return *current;
  return value(table::legacySystemPipEnabled);
}

// Shared by both ends of the quiet hours: the minute key is used if it can be read, otherwise the
// hour key or its fallback is converted.
qint64 SettingsLocalDatasource::quietHoursMinute(const SettingValue<qint64>& minutes,
                                                const SettingValue<qint64>& hours) const {
  if (const auto minute = readStoredSetting<qint64>(*preferences_, minutes.key)) return clampMinute(*minute);
  // Older releases stored whole hours.
  const qint64 hour = hours.clamped(value(hours));
  // The hour is clamped to its own range first and the product to the minutes of a day afterwards,
  // so an hour of 22 gives 22 * 60 = 1320.
  return clampMinute(hour * 60);
}

qint64 SettingsLocalDatasource::getQuietHoursStart() const {
  return quietHoursMinute(table::quietHoursStart, table::legacyQuietHoursStart);
}
qint64 SettingsLocalDatasource::getQuietHoursEnd() const {
  return quietHoursMinute(table::quietHoursEnd, table::legacyQuietHoursEnd);
}

// Asks only whether a key is present, so a key whose value cannot be read still counts as stored.
bool SettingsLocalDatasource::hasStoredSettings() const {
  const QStringList& all = keys::allSettingsKeys();
  return std::any_of(all.begin(), all.end(), [this](const QString& key) { return preferences_->containsKey(key); });
}

QCoro::Task<core::Result<void>> SettingsLocalDatasource::reload() { return preferences_->reload(); }

// ---------------------------------------------------------------------------------------------
// Writes

QCoro::Task<bool> SettingsLocalDatasource::writeValue(const char* key, preferences::PreferenceJson value) {
  // Passes on a value in each case, so this path does not remove a key.
  return preferences_->write(keyName(key), std::move(value));
}

QCoro::Task<bool> SettingsLocalDatasource::save(const SettingKey& setting, bool v) { return writeValue(setting.key, v); }
QCoro::Task<bool> SettingsLocalDatasource::save(const SettingKey& setting, qint64 v) { return writeValue(setting.key, v); }
QCoro::Task<bool> SettingsLocalDatasource::save(const SettingKey& setting, const QString& v) {
  return writeValue(setting.key, text(v));
}
QCoro::Task<bool> SettingsLocalDatasource::save(const SettingKey& setting, const QStringList& v) {
  return writeValue(setting.key, json::textList(v));
}

QCoro::Task<bool> SettingsLocalDatasource::saveGeoBypassCountry(std::optional<QString> v) {
  if (!v || v->isEmpty()) return preferences_->remove(keyName(keys::geoBypassCountry));
  return writeValue(keys::geoBypassCountry, text(*v));
}
QCoro::Task<bool> SettingsLocalDatasource::saveQuietHoursStart(qint64 minute) {
  return save(table::quietHoursStart, clampMinute(minute));
}
QCoro::Task<bool> SettingsLocalDatasource::saveQuietHoursEnd(qint64 minute) {
  return save(table::quietHoursEnd, clampMinute(minute));
}

QCoro::Task<bool> SettingsLocalDatasource::clearAll() {
  // Keeps this object alive until the coroutine ends, even if the caller drops its last reference
  // during one of the waits.
  const std::shared_ptr<SettingsLocalDatasource> self = shared_from_this();
  // Taken while the proxy keys are still stored, because the loop below removes them, and used
  // after it to forget the matching passwords.
  const ProxySettingsStore::PasswordHolders holders = proxies_->passwordHolders();

  bool result = true;
  // The list is a static, so the loop can keep iterating over it across the waits.
  for (const QString& key : keys::allSettingsKeys()) {
    QCoro::Task<bool> removing = preferences_->remove(key);
    const bool removed = co_await removing;
    // A refused removal does not stop the loop: the remaining keys are still removed, and the
    // result stays false.
    if (!removed) result = false;
  }
  QCoro::Task<void> forgetting = proxies_->forgetPasswordsOfRemovedKeys(holders);
  co_await forgetting;
  QCoro::Task<core::Result<void>> reloading = preferences_->reload();
  const core::Result<void> reloaded = co_await reloading;
  (void)reloaded;
  // Speaks for the removals only; the outcome of the reload does not change it.
  co_return result;
}

}  // namespace app::settings
