/*
 * Decodes the stored preset list once for several readers and gives each its own strictness.
 * decodeStoredList sorts the stored value into absent, unreadable or an array; the readers then
 * skip bad elements, fall back to the built-ins or fail as a whole. Writing goes the other way:
 * the current value is decoded again, copied to the backup key when unreadable, and only then
 * replaced. Records without a schema version pass through a legacy conversion that derives their
 * id from their own settings.
 */
#include "features/settings/presets/preset_list.h"
#include "core/utils/outside_json.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "features/settings/presets/builtin_presets_seeder.h"
#include "features/settings/presets/preset_json.h"
#include "features/settings/public/presets/preset_keys.h"

#include <QtCore/QRegularExpression>

namespace app::settings {

namespace {

using Json = nlohmann::ordered_json;
using core::appLogger;

// The stored text decoded, or why not: nothing stored (or empty text), or unreadable.
struct DecodedList {
  bool absent = false;
  std::optional<Json> array;
  core::ExceptionPtr error;
  // The error is that the text is JSON of another kind than an array.
  bool notArray = false;
};

// Ends in one of three states: absent, error set, or array set. Callers rely on this and
// dereference the array once absent and error are ruled out. notArray is set only together with an
// error, so a caller that treats that case differently must test it before the error.
DecodedList decodeStoredList(const preferences::PreferenceStore& preferences) {
  DecodedList decoded;
  const std::optional<Json> raw = preferences.get(QString::fromLatin1(presetkeys::formatPresets));
  if (!raw || (raw->is_string() && raw->get_ref<const std::string&>().empty())) {
    decoded.absent = true;
    return decoded;
  }
  // get_ref throws when the value is not a string, so this check has to come before the text is
  // parsed.
  if (!raw->is_string()) {
    decoded.error = core::AppException::validation(QStringLiteral("\"format_presets\" does not hold a text")).clone();
    return decoded;
  }
  Json parsed = core::readOutsideOrderedJson(raw->get_ref<const std::string&>());
  if (parsed.is_discarded()) {
    decoded.error = core::AppException::validation(QStringLiteral("\"format_presets\" is not JSON")).clone();
  } else if (!parsed.is_array()) {
    decoded.error = core::AppException::validation(QStringLiteral("\"format_presets\" is not a JSON array")).clone();
    decoded.notArray = true;
  } else {
    decoded.array = std::move(parsed);
  }
  return decoded;
}

QString trimmedLowerContainer(const QString& container) { return container.trimmed().toLower(); }

core::Result<FormatPresetExtended> presetFromLegacyRecord(const Json& record) {
  presetjson::FieldReader read(record);
  FormatPresetExtended preset;
  // The id comes from the raw record, not from the values with fallbacks: a record without a name
  // is called "Untitled" but has "null" in its id.
  preset.id = legacyPresetId(record);
  preset.name = read.text("name", QStringLiteral("Untitled"));
  preset.isBuiltIn = false;
  preset.maxResolution = read.integer("maxResolution", 0);
  preset.videoCodec = read.text("videoCodec", QStringLiteral("auto"));
  preset.audioCodec = read.text("audioCodec", QStringLiteral("auto"));
  preset.fpsPreference = read.text("fpsPreference", QStringLiteral("auto"));
  preset.containerFormat = read.text("containerFormat", QStringLiteral("mp4"));
  // A legacy record is not asked for an audio flag; it follows from the container. Trimming and
  // lower case apply to the comparison only, so " MP3 " is looked up as "mp3" while
  // containerFormat keeps the stored spelling.
  preset.audioOnly = audioContainerFormats().contains(trimmedLowerContainer(preset.containerFormat));
  const Json* created = read.member("createdAt");
  preset.createdAt = presetTimeFromJson(created != nullptr ? *created : Json());
  // The reader keeps its first type error, so one check after all the reads covers every field
  // read through a typed getter. createdAt is fetched with member, which records no error.
  if (read.error()) return core::Result<FormatPresetExtended>::failure(read.error());
  return core::Result<FormatPresetExtended>::success(std::move(preset));
}

}  // namespace

// An absent list and an empty array both give no records with unreadable false. Elements that are
// not objects are dropped here, so a caller that writes the records back also removes them from
// the store.
StoredPresetRecords readStoredPresetRecords(const preferences::PreferenceStore& preferences) {
  StoredPresetRecords stored;
  DecodedList decoded = decodeStoredList(preferences);
  if (decoded.error) {
    stored.unreadable = true;
    return stored;
  }
  if (!decoded.array) return stored;
  for (Json& element : *decoded.array) {
    if (element.is_object()) stored.records.push_back(std::move(element));
  }
  return stored;
}

// Holds the store by shared pointer because the coroutine may outlive the caller's own reference
// while it waits for the write.
QCoro::Task<core::Result<void>> keepUnreadablePresetList(std::shared_ptr<preferences::PreferenceStore> preferences) {
  using R = core::Result<void>;
  const DecodedList decoded = decodeStoredList(*preferences);
  if (!decoded.error) co_return R::success();
  const std::optional<Json> raw = preferences->get(QString::fromLatin1(presetkeys::formatPresets));
  // The raw value is stored as it was found, whatever its JSON type, so nothing is lost through
  // conversion.
  const bool kept = co_await preferences->put(QString::fromLatin1(presetkeys::formatPresetsUnreadableBackup), raw);
  if (!kept) {
    co_return R::failure(core::AppException::storage(QStringLiteral("Could not keep the unreadable preset list"),
                                                     QString::fromLatin1(presetkeys::formatPresetsUnreadableBackup)));
  }
  appLogger.warning(QStringLiteral("[Presets] Unreadable preset list kept under \"%1\"")
                        .arg(QLatin1String(presetkeys::formatPresetsUnreadableBackup)),
                    decoded.error);
  co_return R::success();
}

QCoro::Task<core::Result<void>> writeStoredPresetRecords(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                         std::vector<Json> records) {
  using R = core::Result<void>;
  // Must finish before the list is replaced; on failure the function returns with the stored list
  // untouched.
  const core::Result<void> kept = co_await keepUnreadablePresetList(preferences);
  if (kept.isFailure()) co_return kept;
  Json array = Json::array();
  for (Json& record : records) array.push_back(std::move(record));
  // Invalid UTF-8 in a record becomes U+FFFD; with the default handler dump would throw and the
  // list would not be saved.
  const std::string text = array.dump(-1, ' ', false, Json::error_handler_t::replace);
  const bool written =
      co_await preferences->setString(QString::fromLatin1(presetkeys::formatPresets), QString::fromStdString(text));
  if (!written) {
    co_return R::failure(core::AppException::storage(QStringLiteral("Could not save the preset list"),
                                                     QString::fromLatin1(presetkeys::formatPresets)));
  }
  co_return R::success();
}

QString legacyPresetId(const Json& record) {
  static const QRegularExpression outside(QStringLiteral("[^a-z0-9]+"));
  static const QRegularExpression underscores(QStringLiteral("_+"));
  QStringList parts;
  // The order of the keys is part of the id, and changing it would give existing records new ids.
  // Example: name "My Preset", 1080, "h264", "aac", "mp4", "auto" gives
  // "legacy_my_preset_1080_h264_aac_mp4_auto". A missing member adds "null", and a number keeps
  // its JSON spelling, so 1080.0 ends up as "1080_0".
  for (const char* key : {"name", "maxResolution", "videoCodec", "audioCodec", "containerFormat", "fpsPreference"}) {
    const auto found = record.is_object() ? record.find(key) : record.end();
    parts.append(presetjson::plainText(record.is_object() && found != record.end() ? &*found : nullptr));
  }
  QString id = parts.join(QLatin1Char('_')).toLower();
  id.replace(outside, QStringLiteral("_"));
  id.replace(underscores, QStringLiteral("_"));
  if (id.startsWith(QLatin1Char('_'))) id.remove(0, 1);
  if (id.endsWith(QLatin1Char('_'))) id.chop(1);
  // Reached when no value has a letter a-z or a digit, for example when all six are "-":
  // everything collapses to one underscore, which is then removed.
  if (id.isEmpty()) return QStringLiteral("legacy_preset");
  // The limit applies before the prefix, so an id has at most 87 characters.
  return QStringLiteral("legacy_") + id.left(80);
}

// Only the presence of a non-null version chooses the path here; its value is left to fromJson.
core::Result<FormatPresetExtended> presetFromPrefsRecord(const Json& record) {
  const auto version = record.is_object() ? record.find("schemaVersion") : record.end();
  if (record.is_object() && version != record.end() && !version->is_null()) {
    return FormatPresetExtended::fromJson(record);
  }
  return presetFromLegacyRecord(record);
}

// All or nothing for objects: one that cannot be read replaces the whole list with the built-ins,
// while elements of other kinds are just skipped. The store itself is not changed.
QList<FormatPresetExtended> readAvailableExtendedPresets(const preferences::PreferenceStore& preferences) {
  const DecodedList decoded = decodeStoredList(preferences);
  const auto fallBack = [](const core::ExceptionPtr& error) {
    appLogger.error(QStringLiteral("availableExtendedPresetsProvider: parse failed, falling back to canonical built-ins"),
                    error);
    return BuiltinPresetsSeeder::canonicalBuiltins();
  };
  if (decoded.absent) return BuiltinPresetsSeeder::canonicalBuiltins();
  // JSON of another kind falls back quietly; only what cannot be decoded is logged.
  if (decoded.notArray) return BuiltinPresetsSeeder::canonicalBuiltins();
  if (decoded.error) return fallBack(decoded.error);
  QList<FormatPresetExtended> presets;
  for (const Json& element : *decoded.array) {
    if (!element.is_object()) continue;
    core::Result<FormatPresetExtended> preset = presetFromPrefsRecord(element);
    if (preset.isFailure()) return fallBack(preset.exceptionOrNull());
    presets.append(std::move(preset).dataOrThrow());
  }
  if (presets.isEmpty()) return BuiltinPresetsSeeder::canonicalBuiltins();
  return presets;
}

// Stricter than readAvailableExtendedPresets: the first element that is not an object, or that
// FormatPreset refuses, fails the whole read, and no built-ins stand in. An empty array succeeds
// with an empty list.
core::Result<QList<FormatPreset>> readLegacyFormatPresets(const preferences::PreferenceStore& preferences) {
  using R = core::Result<QList<FormatPreset>>;
  const DecodedList decoded = decodeStoredList(preferences);
  if (decoded.absent) return R::success({});
  if (decoded.error) return R::failure(decoded.error);
  QList<FormatPreset> presets;
  for (const Json& element : *decoded.array) {
    if (!element.is_object()) {
      return R::failure(core::AppException::validation(QStringLiteral("A stored preset is not a JSON object")));
    }
    core::Result<FormatPreset> preset = FormatPreset::fromJson(element);
    if (preset.isFailure()) return R::failure(preset.exceptionOrNull());
    presets.append(std::move(preset).dataOrThrow());
  }
  return R::success(std::move(presets));
}

}  // namespace app::settings
