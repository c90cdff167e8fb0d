/*
 * Brings stored presets up to the current schema and turns saved per-site choices into presets.
 * The migration first upgrades the working config, then the preset list, and seeds the built-ins
 * last on each successful path; records are upgraded in memory and written in one go, so a bad
 * record leaves the list as it was. The importer converts each saved choice, adds those whose id
 * is not yet in the list and sets a marker once done, so later runs stop early. Both copy their
 * store pointer into the coroutine and write the list through writeStoredPresetRecords, which
 * backs up an unreadable value first.
 */
#include "features/settings/presets/preset_migrations.h"
#include "core/utils/outside_json.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "features/settings/public/data/settings_keys.h"
#include "features/settings/presets/builtin_presets_seeder.h"
#include "features/settings/presets/preset_json.h"
#include "features/settings/public/presets/preset_keys.h"
#include "features/settings/presets/preset_list.h"
#include "l10n/app_localizations.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QUuid>

#include <algorithm>

namespace app::settings {

namespace {

using Json = nlohmann::ordered_json;
using core::appLogger;

QString migrationKey(const char* name) { return QString::fromLatin1(name); }

// Both run methods and the config migration treat an empty text as if nothing were stored.
bool isEmptyText(const Json& value) { return value.is_string() && value.get_ref<const std::string&>().empty(); }

// Puts the key both in the message and in the exception's second argument, so a failed write can
// be traced to its preference.
core::ExceptionPtr notSaved(const char* what) {
  return core::AppException::storage(QStringLiteral("Could not save \"%1\"").arg(QLatin1String(what)), migrationKey(what)).clone();
}

// Sets the importer's marker and answers `count`; fails when the marker was not persisted.
QCoro::Task<core::Result<int>> markImported(std::shared_ptr<preferences::PreferenceStore> preferences, int count) {
  const bool stored = co_await preferences->setBool(migrationKey(presetkeys::importedSavedPrefsMarker), true);
  if (!stored) co_return core::Result<int>::failure(notSaved(presetkeys::importedSavedPrefsMarker));
  co_return core::Result<int>::success(count);
}

}  // namespace

// ---- V2FormatPresetMigration --------------------------------------------------------------------

QString V2FormatPresetMigration::randomUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

V2FormatPresetMigration::V2FormatPresetMigration(std::shared_ptr<preferences::PreferenceStore> preferences, UuidGenerator uuid)
    : preferences_(std::move(preferences)), uuid_(std::move(uuid)) {
  // An empty generator is replaced here, so upgradeRecord can call it without a check.
  if (!uuid_) uuid_ = &randomUuid;
}

// Decides whether a record can stay as it is. A missing or null version counts as 0, a fraction is
// cut off, and a version that is not a number is a failure, not an old record. A version above the
// current one counts as current, so newer records are not rewritten.
core::Result<bool> V2FormatPresetMigration::isCurrent(const Json& record) {
  using R = core::Result<bool>;
  qint64 version = 0;
  if (record.is_object()) {
    const auto found = record.find("schemaVersion");
    if (found != record.end() && !found->is_null()) {
      const auto number = presetjson::truncatedInteger(*found);
      if (!number) {
        return R::failure(core::AppException::validation(QStringLiteral("A stored preset's \"schemaVersion\" is not a number")));
      }
      version = *number;
    }
  }
  if (version > FormatPresetExtended::kCurrentSchemaVersion) return R::success(true);
  if (version < FormatPresetExtended::kCurrentSchemaVersion) return R::success(false);
  // The current version number alone is not enough: a record without a text "audioQualityIntent"
  // is still sent through the upgrade.
  const auto intent = record.find("audioQualityIntent");
  return R::success(intent != record.end() && intent->is_string());
}

// Expects an object, which run ensures by filtering the elements first. The record is patched in a
// copy, read as a preset and written out again, so the result is the preset's own JSON and not the
// patched copy.
core::Result<Json> V2FormatPresetMigration::upgradeRecord(const Json& record, const UuidGenerator& uuid) {
  using R = core::Result<Json>;
  Json copy = record;
  const auto id = record.find("id");
  // An id that is missing, not a text or only white space is replaced by a generated one; any
  // other id is kept, so references to it still hold.
  const bool keepsId = id != record.end() && id->is_string() &&
                       !QString::fromStdString(id->get<std::string>()).trimmed().isEmpty();
  if (!keepsId) copy["id"] = uuid().toStdString();
  const auto builtIn = record.find("isBuiltIn");
  // Only a missing or null flag becomes false. Any other value is passed on unchanged, and
  // fromJson decides whether it is acceptable.
  copy["isBuiltIn"] = builtIn != record.end() && !builtIn->is_null() ? *builtIn : Json(false);
  core::Result<FormatPresetExtended> preset = FormatPresetExtended::fromJson(copy);
  if (preset.isFailure()) return R::failure(preset.exceptionOrNull());
  FormatPresetExtended upgraded = std::move(preset).dataOrThrow();
  // The version is raised after reading, because fromJson was given the old one and toJson should
  // write the current one.
  upgraded.schemaVersion = FormatPresetExtended::kCurrentSchemaVersion;
  return R::success(upgraded.toJson());
}

// Answers 1 when the working config was rewritten and 0 otherwise. Errors are logged and also
// count as 0, so a broken working config does not stop the migration of the saved list.
QCoro::Task<int> V2FormatPresetMigration::migrateCurrentConfig(std::shared_ptr<preferences::PreferenceStore> preferences) {
  const std::optional<Json> raw = preferences->get(migrationKey(presetkeys::currentConfig));
  if (!raw || isEmptyText(*raw)) co_return 0;
  const auto fail = [](const core::ExceptionPtr& error) {
    appLogger.error(
        QStringLiteral("V2FormatPresetMigration: current_config migration failed; leaving the working copy untouched"),
        error);
    return 0;
  };
  if (!raw->is_string()) {
    co_return fail(core::AppException::validation(QStringLiteral("\"current_config\" does not hold a text")).clone());
  }
  const Json decoded = core::readOutsideOrderedJson(raw->get_ref<const std::string&>());
  if (decoded.is_discarded()) {
    co_return fail(core::AppException::validation(QStringLiteral("\"current_config\" is not JSON")).clone());
  }
  // JSON of another kind is left alone without a log entry, unlike text that cannot be parsed.
  if (!decoded.is_object()) co_return 0;
  const core::Result<bool> current = isCurrent(decoded);
  if (current.isFailure()) co_return fail(current.exceptionOrNull());
  if (current.dataOrThrow()) co_return 0;
  // Unlike upgradeRecord, this makes up no id and no built-in flag: a config that fromJson refuses
  // stays as stored.
  core::Result<FormatPresetExtended> preset = FormatPresetExtended::fromJson(decoded);
  if (preset.isFailure()) co_return fail(preset.exceptionOrNull());
  FormatPresetExtended upgraded = std::move(preset).dataOrThrow();
  upgraded.schemaVersion = FormatPresetExtended::kCurrentSchemaVersion;
  const std::string text = upgraded.toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
  // The store is touched only after the whole conversion has succeeded. A failed write is logged
  // and counted as 0.
  if (!co_await preferences->setString(migrationKey(presetkeys::currentConfig), QString::fromStdString(text))) {
    co_return fail(notSaved(presetkeys::currentConfig));
  }
  co_return 1;
}

// Takes one of four paths: nothing stored, unreadable list, all records current, or some to
// upgrade. The result holds the number of migrated items, the number of seeded built-ins and a
// flag that is true only when neither the records nor the working config needed a change.
QCoro::Task<core::Result<V2FormatPresetMigrationResult>> V2FormatPresetMigration::run() {
  using R = core::Result<V2FormatPresetMigrationResult>;
  // Locals only: the migration object may be a temporary that is gone once this suspends.
  const std::shared_ptr<preferences::PreferenceStore> preferences = preferences_;
  const UuidGenerator uuid = uuid_;
  const auto seed = [](std::shared_ptr<preferences::PreferenceStore> store) { return BuiltinPresetsSeeder(std::move(store)).ensureSeeded(); };

  // Runs before the list is looked at, so its count is available to each path. A later failure
  // does not undo a config that has already been rewritten.
  const int configs = co_await migrateCurrentConfig(preferences);
  const std::optional<Json> raw = preferences->get(migrationKey(presetkeys::formatPresets));
  if (!raw || isEmptyText(*raw)) {
    const core::Result<int> seeded = co_await seed(preferences);
    if (seeded.isFailure()) co_return R::failure(seeded.exceptionOrNull());
    appLogger.info(QStringLiteral("V2FormatPresetMigration: clean install, seeded %1 built-ins").arg(seeded.dataOrThrow()));
    co_return R::success({configs, seeded.dataOrThrow(), false});
  }

  // A stored value that is not a text becomes JSON null, fails the array test below and so takes
  // the same recovery path as broken text.
  Json decoded = raw->is_string() ? core::readOutsideOrderedJson(raw->get_ref<const std::string&>()) : Json();
  if (decoded.is_discarded() || !decoded.is_array()) {
    appLogger.error(QStringLiteral("V2FormatPresetMigration: corrupt format_presets JSON, recovering by reseed"),
                    QStringLiteral("\"format_presets\" is not the text of a JSON array"));
    // The unreadable text is kept aside first; without that copy nothing is replaced.
    const core::Result<void> kept = co_await keepUnreadablePresetList(preferences);
    if (kept.isFailure()) co_return R::failure(kept.exceptionOrNull());
    // The old value is removed only after the backup succeeded, and seeding starts only after the
    // removal did. If either step fails the run ends with an error and no built-ins are seeded.
    if (!co_await preferences->remove(migrationKey(presetkeys::formatPresets))) co_return R::failure(notSaved(presetkeys::formatPresets));
    const core::Result<int> seeded = co_await seed(preferences);
    if (seeded.isFailure()) co_return R::failure(seeded.exceptionOrNull());
    co_return R::success({configs, seeded.dataOrThrow(), false});
  }

  std::vector<Json> records;
  for (Json& element : decoded) {
    if (element.is_object()) records.push_back(std::move(element));
  }
  // Holds one flag per record at the same index, so records must not be reordered or shortened
  // before the upgrade loop. All versions are checked before any upgrade; one that is not a number
  // ends the run with the list unwritten.
  std::vector<bool> current;
  for (const Json& record : records) {
    const core::Result<bool> isRecordCurrent = isCurrent(record);
    if (isRecordCurrent.isFailure()) co_return R::failure(isRecordCurrent.exceptionOrNull());
    current.push_back(isRecordCurrent.dataOrThrow());
  }
  const bool allCurrent = std::all_of(current.begin(), current.end(), [](bool value) { return value; });
  // all_of is true for an empty range, hence the separate test. An array without objects goes on
  // to the write below, which stores an empty list before seeding.
  if (!records.empty() && allCurrent) {
    const core::Result<int> seeded = co_await seed(preferences);
    if (seeded.isFailure()) co_return R::failure(seeded.exceptionOrNull());
    appLogger.info(QStringLiteral("V2FormatPresetMigration: saved presets current, migrated %1 working config, seeded %2 "
                                  "missing built-ins")
                       .arg(configs)
                       .arg(seeded.dataOrThrow()));
    // The flag is true only if the working config was not rewritten either. Built-ins added by the
    // seeding do not affect it.
    co_return R::success({configs, seeded.dataOrThrow(), configs == 0});
  }

  // The working config is included in the count: with one rewritten config and three records, one
  // of them current, the result is 1 + 2 = 3.
  int migrated = configs;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (current[i]) continue;
    core::Result<Json> upgraded = upgradeRecord(records[i], uuid);
    if (upgraded.isFailure()) co_return R::failure(upgraded.exceptionOrNull());
    // The upgraded record takes the old one's place, so the list keeps its order. Nothing is
    // stored until the loop ends, and a failure on a later record discards the earlier upgrades.
    records[i] = std::move(upgraded).dataOrThrow();
    ++migrated;
  }
  // Must come before the seeding: this writes the whole list from memory and would overwrite
  // built-ins that had been added to the store in the meantime.
  const core::Result<void> written = co_await writeStoredPresetRecords(preferences, std::move(records));
  if (written.isFailure()) co_return R::failure(written.exceptionOrNull());
  const core::Result<int> seeded = co_await seed(preferences);
  if (seeded.isFailure()) co_return R::failure(seeded.exceptionOrNull());
  appLogger.info(QStringLiteral("V2FormatPresetMigration: migrated %1 preset records, seeded %2 built-ins")
                     .arg(migrated)
                     .arg(seeded.dataOrThrow()));
  co_return R::success({migrated, seeded.dataOrThrow(), false});
}

// ---- V2SavedPrefToPresetImporter ----------------------------------------------------------------

V2SavedPrefToPresetImporter::V2SavedPrefToPresetImporter(std::shared_ptr<preferences::PreferenceStore> preferences)
    : preferences_(std::move(preferences)) {}

// Picks the audio quality in a fixed order: an intent of best available wins over everything, then
// a usable bitrate, then the bounded automatic default. The bitrate comes from the audio target,
// or from the display text when the preference has neither intent nor target.
AudioQualityChoice V2SavedPrefToPresetImporter::audioChoiceFor(const PlatformQualityPreference& preference) {
  static const QRegularExpression kbps(QStringLiteral("(\\d+)\\s*kbps"), QRegularExpression::CaseInsensitiveOption);
  std::optional<qint64> target;
  if (preference.qualityTarget && preference.qualityTarget->fileType == DownloadFileType::audio) {
    target = preference.qualityTarget->targetBitrateKbps;
    // A target below 1 kbps counts as not given, so it cannot become an explicit bitrate.
    if (target && *target < 1) target.reset();
  }
  if (preference.qualityIntent == DownloadQualityIntent::bestAvailable) {
    return {AudioQualityIntent::bestAvailable, std::nullopt};
  }
  // The text is a last resort for preferences without structured quality. "MP3 320 kbps" gives an
  // explicit 320; "0 kbps", a number too large for 64 bits or a text without "kbps" falls through
  // to the bounded default. With a video target present the text is not read at all.
  if (!preference.qualityIntent && !preference.qualityTarget) {
    const QRegularExpressionMatch match = kbps.match(preference.qualityText);
    if (match.hasMatch()) {
      bool ok = false;
      const qint64 number = match.captured(1).toLongLong(&ok);
      if (ok && number > 0) return {AudioQualityIntent::explicitBitrate, number};
    }
  } else if (target) {
    return {AudioQualityIntent::explicitBitrate, target};
  }
  return {AudioQualityIntent::boundedAutomatic, kBoundedAutomaticBitrateKbps};
}

FormatPresetExtended V2SavedPrefToPresetImporter::convertSavedPrefToPreset(core::VideoPlatform platform,
                                                                           const PlatformQualityPreference& preference) {
  // The file type decides when it is present; the media type is used only without it.
  const bool audioOnly =
      preference.fileType ? *preference.fileType == DownloadFileType::audio : preference.mediaType == MediaType::audio;
  const QString site = core::name(platform);
  FormatPresetExtended preset;
  // The id depends on the site alone, which lets run recognise a preset it has already added, even
  // when the saved choice has changed since.
  preset.id = QStringLiteral("imported_") + site;
  preset.name = l10n::AppLocalizations::homeImportedPresetName(core::displayName(platform));
  preset.isBuiltIn = false;
  preset.platformScope = site;
  preset.schemaVersion = FormatPresetExtended::kCurrentSchemaVersion;
  preset.createdAt = preference.savedAt;
  preset.maxResolution = preference.maxResolution.value_or(0);
  preset.videoCodec = preference.videoCodec.value_or(QStringLiteral("auto"));
  preset.audioCodec = preference.audioCodec.value_or(QStringLiteral("auto"));
  preset.fpsPreference = preference.fpsPreference.value_or(QStringLiteral("auto"));
  const PortableQualityTarget* target = preference.qualityTarget ? &*preference.qualityTarget : nullptr;
  // The output format of an audio target comes first, then the preference's own container, then
  // mp3 or mp4 by kind. The format of a video target is not used.
  if (target && target->fileType == DownloadFileType::audio && target->outputFormat) {
    preset.containerFormat = *target->outputFormat;
  } else if (preference.containerFormat) {
    preset.containerFormat = *preference.containerFormat;
  } else {
    preset.containerFormat = audioOnly ? QStringLiteral("mp3") : QStringLiteral("mp4");
  }
  preset.audioOnly = audioOnly;
  preset.subtitlesEnabled = preference.subtitlesEnabled;
  preset.embedThumbnail = preference.embedThumbnail;
  preset.embedMetadata = preference.embedMetadata;
  preset.embedChapters = preference.embedChapters;
  // Video presets keep the default intent and bitrate of a new FormatPresetExtended.
  if (audioOnly) {
    const AudioQualityChoice choice = audioChoiceFor(preference);
    preset.audioQualityIntent = choice.intent;
    preset.audioBitrate = choice.bitrateKbps;
  }
  // Comes last because it has to work on the final container, audio flag, intent and bitrate.
  preset.normalizeAudio();
  return preset;
}

// Answers the number of presets added. Missing, corrupt or unusable input sets the marker and
// gives 0, so it is not tried again; only a failed write makes the run fail.
QCoro::Task<core::Result<int>> V2SavedPrefToPresetImporter::run() {
  using R = core::Result<int>;
  // Locals only: the importer may be a temporary that is gone once this suspends.
  const std::shared_ptr<preferences::PreferenceStore> preferences = preferences_;
  // A marker that is missing or cannot be read counts as not set, and the import goes ahead. The
  // id check below keeps that from adding a preset twice.
  if (preferences->getBool(migrationKey(presetkeys::importedSavedPrefsMarker)).dataOrNull().value_or(false)) {
    co_return R::success(0);
  }
  R done = R::success(0);
  const std::optional<Json> raw = preferences->get(migrationKey(keys::platformPreferences));
  if (!raw || isEmptyText(*raw)) {
    done = co_await markImported(preferences, 0);
    co_return done;
  }
  const Json decoded =
      raw->is_string() ? core::readOutsideOrderedJson(raw->get_ref<const std::string&>()) : Json(Json::value_t::discarded);
  if (decoded.is_discarded()) {
    appLogger.error(QStringLiteral("V2SavedPrefToPresetImporter: corrupt savedPref JSON, skipping"),
                    QStringLiteral("\"settings_platform_preferences\" is not JSON text"));
    done = co_await markImported(preferences, 0);
    co_return done;
  }
  if (!decoded.is_object()) {
    done = co_await markImported(preferences, 0);
    co_return done;
  }

  QList<FormatPresetExtended> converted;
  for (const auto& item : decoded.items()) {
    const QString site = QString::fromStdString(item.key());
    core::Result<PlatformQualityPreference> preference =
        item.value().is_object()
            ? PlatformQualityPreference::fromJson(item.value())
            : core::Result<PlatformQualityPreference>::failure(
                  core::AppException::validation(QStringLiteral("A saved choice is not a JSON object")));
    // A bad entry costs only itself: it is logged and the other sites are still imported.
    if (preference.isFailure()) {
      appLogger.warning(QStringLiteral("V2SavedPrefToPresetImporter: skipping unparseable entry \"%1\"").arg(site),
                        preference.exceptionOrNull());
      continue;
    }
    converted.append(convertSavedPrefToPreset(core::VideoPlatforms::fromDbString(site), preference.dataOrThrow()));
  }
  if (converted.isEmpty()) {
    done = co_await markImported(preferences, 0);
    co_return done;
  }

  // An unreadable list gives no records here. The write further down keeps its value under the
  // backup key, and the new list then holds just the imported presets.
  StoredPresetRecords stored = readStoredPresetRecords(*preferences);
  QSet<QString> ids;
  for (const Json& record : stored.records) {
    const auto id = record.find("id");
    // Records without a text id are kept in the list but cannot match an imported one.
    if (id != record.end() && id->is_string()) ids.insert(QString::fromStdString(id->get<std::string>()));
  }
  std::vector<Json> records = std::move(stored.records);
  int added = 0;
  for (const FormatPresetExtended& preset : converted) {
    // Two unknown sites both map to "imported_unknown"; one preset is enough.
    if (ids.contains(preset.id)) continue;
    // Adding the id at once also catches duplicates within this import, not only those already
    // stored.
    ids.insert(preset.id);
    records.push_back(preset.toJson());
    ++added;
  }
  // When each id was already present the list is not rewritten; only the marker is set.
  if (added == 0) {
    done = co_await markImported(preferences, 0);
    co_return done;
  }
  // The list is written before the marker. If the marker then fails, the next run finds the
  // imported ids in the list and adds nothing twice; in the reverse order a failed list write
  // would lose the import for good.
  const core::Result<void> written = co_await writeStoredPresetRecords(preferences, std::move(records));
  if (written.isFailure()) co_return R::failure(written.exceptionOrNull());
  const R result = co_await markImported(preferences, added);
  if (result.isSuccess()) {
    appLogger.info(QStringLiteral("V2SavedPrefToPresetImporter: imported %1 saved-pref entr%2 as preset shadows")
                       .arg(added)
                       .arg(added == 1 ? QStringLiteral("y") : QStringLiteral("ies")));
  }
  co_return result;
}

}  // namespace app::settings
