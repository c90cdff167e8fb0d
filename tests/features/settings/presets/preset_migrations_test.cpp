/*
 * Checks the start-up steps that bring stored settings up to date: upgrading preset records,
 * adding missing built-ins, importing saved platform choices as presets, clearing retired filter
 * keys and deleting an old cache folder. The fixtures put a scripted disk under a preference
 * store, write old or broken data through it, run a step, and compare its returned counts with
 * what the store then holds. Refused writes show that a step which could not save leaves its input
 * or its marker as it was, so that a later run can repeat it. After such a refusal the tests
 * reload the store before looking at it. The last test runs the steps together and relies on their
 * order.
 */
#include "features/settings/public/data/settings_keys.h"
#include "features/settings/presets/builtin_presets_seeder.h"
#include "features/settings/public/presets/preset_keys.h"
#include "features/settings/presets/preset_list.h"
#include "features/settings/presets/preset_migrations.h"
#include "features/settings/presets/settings_migrations.h"
#include "features/settings/settings_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace app::settings {
namespace {

using Json = nlohmann::ordered_json;
using testing::finish;
using testing::openStore;
using testing::ScriptedDisk;

const QString kList = QString::fromLatin1(presetkeys::formatPresets);
const QString kWorkingKey = QString::fromLatin1(presetkeys::currentConfig);

// A record in the present format with default values. The name is "User " plus the id, which tells
// a user's record apart from a built-in of the same id.
Json currentRecord(const char* id) {
  FormatPresetExtended preset;
  preset.id = QString::fromLatin1(id);
  preset.name = QStringLiteral("User ") + preset.id;
  preset.createdAt = QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
  return preset.toJson();
}

// The old format: no id, no schemaVersion and no audio intent, so the migration has to supply
// them. The date has no zone suffix.
Json legacyRecord(const char* name, qint64 height) {
  return {{"name", name},        {"maxResolution", height},   {"videoCodec", "h264"}, {"audioCodec", "aac"},
          {"containerFormat", "mp4"}, {"fpsPreference", "auto"}, {"createdAt", "2022-06-01T12:00:00.000"}};
}

class PresetMigrationTest : public app::testing::TempDirTest {
 protected:
  // The store is opened on top of the scripted disk, and the fixture keeps its own pointer to it.
  // Tests use that pointer to refuse writes and to count them.
  void SetUp() override {
    TempDirTest::SetUp();
    disk_ = std::make_shared<ScriptedDisk>();
    store_ = openStore(tempDir().filePath(QStringLiteral("preferences.json")), disk_);
    ASSERT_TRUE(store_);
  }

  // Stores the value with its JSON type, so a test can place a number or a boolean where a string
  // belongs.
  void put(const QString& key, const Json& value) { ASSERT_TRUE(finish(store_->put(key, value))); }
  // Presets and preferences are kept as JSON text inside a string value. Passing the object to put
  // directly would store another type than the one the readers expect.
  void putText(const QString& key, const Json& json) { put(key, json.dump()); }

  // Parses without exceptions: text that is not JSON gives a discarded value, and a missing or
  // non-string entry gives null, over which storedIds loops zero times.
  Json storedList() const {
    const std::optional<QString> text = store_->getString(kList).dataOrNull();
    return text ? Json::parse(text->toStdString(), nullptr, false) : Json();
  }
  QStringList storedIds() const {
    QStringList ids;
    // A record without an id shows up as "?" and so fails a comparison instead of vanishing from
    // it.
    for (const Json& record : storedList()) ids.append(QString::fromStdString(record.value("id", std::string("?"))));
    return ids;
  }

  // Replaces the id source by a counter that starts again with each call. The first id handed out
  // in a run is therefore uuid-1, which makes generated ids predictable.
  core::Result<V2FormatPresetMigrationResult> migrate() {
    int next = 0;
    return finish(V2FormatPresetMigration(store_, [next]() mutable { return QStringLiteral("uuid-%1").arg(++next); }).run());
  }

  std::shared_ptr<ScriptedDisk> disk_;
  std::shared_ptr<preferences::PreferenceStore> store_;
};

// Also the order in which missing built-ins are appended, which several tests below use to build
// their expected lists.
const QStringList kBuiltinPresetIds{QStringLiteral("auto"),         QStringLiteral("1080p_mp4"),
                              QStringLiteral("720p_compact"), QStringLiteral("audio_mp3_320"),
                              QStringLiteral("4k_max"),       QStringLiteral("archive")};

TEST_F(PresetMigrationTest, AFreshInstallationIsSeededWithTheSixBuiltIns) {
  // In the result the first number counts upgraded records and the second the built-ins added. The
  // flag is false here, where there was no list yet, and true on the second run, which finds a
  // current one.
  const auto result = migrate();
  ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
  EXPECT_EQ(result.dataOrThrow(), (V2FormatPresetMigrationResult{0, 6, false}));
  EXPECT_EQ(storedIds(), kBuiltinPresetIds);
  // The next start finds everything current.
  EXPECT_EQ(migrate().dataOrThrow(), (V2FormatPresetMigrationResult{0, 0, true}));
}

TEST_F(PresetMigrationTest, LegacyRecordsAndTheWorkingCopyAreUpgradedInPlace) {
  // Two records without ids, followed below by a working copy of schema 3 under its own key. The
  // run has to handle both keys.
  putText(kList, Json::array({legacyRecord("Small", 480), legacyRecord("Big", 2160)}));
  putText(kWorkingKey, Json{{"id", "1080p_mp4"}, {"name", "1080p MP4"}, {"audioBitrate", 160}, {"schemaVersion", 3}});
  const auto result = migrate();
  ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
  // The 3 is made up of the two list records and the working copy; the working copy is counted
  // although it is not part of the list.
  EXPECT_EQ(result.dataOrThrow(), (V2FormatPresetMigrationResult{3, 6, false}));
  // Upgraded records keep their places at the front and get new ids in list order; the built-ins
  // follow them.
  EXPECT_EQ(storedIds(), QStringList({QStringLiteral("uuid-1"), QStringLiteral("uuid-2")}) + kBuiltinPresetIds);
  const Json first = storedList().at(0);
  EXPECT_EQ(first.at("name"), "Small");
  EXPECT_EQ(first.at("maxResolution"), 480);
  EXPECT_EQ(first.at("isBuiltIn"), false);
  EXPECT_EQ(first.at("schemaVersion"), 4);
  // The old record had no bitrate, so the intent becomes boundedAutomatic. The working copy below
  // did have one, 160, and that turns into explicitBitrate with the number kept.
  EXPECT_EQ(first.at("audioQualityIntent"), "boundedAutomatic");
  EXPECT_EQ(first.at("createdAt"), "2022-06-01T12:00:00.000");
  // The upgraded record is written out in full, so the seven fields that went in come back as 33.
  // A field added to or removed from the written form changes this number.
  EXPECT_EQ(first.size(), 33u);

  const Json working = Json::parse(store_->getString(kWorkingKey).dataOrThrow()->toStdString());
  EXPECT_EQ(working.at("schemaVersion"), 4);
  EXPECT_EQ(working.at("audioQualityIntent"), "explicitBitrate");
  EXPECT_EQ(working.at("audioBitrate"), 160);
}

TEST_F(PresetMigrationTest, ACurrentListOnlyGetsItsMissingBuiltIns) {
  Json list = Json::array();
  // Leaves out "archive" and puts a user record last, so the test can tell appending from putting
  // the built-in back in its usual place.
  for (const FormatPresetExtended& preset : BuiltinPresetsSeeder::canonicalBuiltins()) {
    if (preset.id != QLatin1String("archive")) list.push_back(preset.toJson());
  }
  list.push_back(currentRecord("mine"));
  putText(kList, list);
  EXPECT_EQ(migrate().dataOrThrow(), (V2FormatPresetMigrationResult{0, 1, true}));
  // The first five built-ins are the ones already stored, because "archive" is the sixth. It lands
  // behind "mine": existing records are not moved to make room.
  QStringList expected = kBuiltinPresetIds.mid(0, 5);
  expected << QStringLiteral("mine") << QStringLiteral("archive");
  EXPECT_EQ(storedIds(), expected);
}

TEST_F(PresetMigrationTest, RecordsAreUpgradedOrKeptByTheirSchema) {
  // Has the current version but no intent, so the version number alone does not make a record
  // current. It is upgraded, its 192 becomes an explicit bitrate, and the unknown key is lost
  // because the record is written anew.
  Json bitrateOnly = currentRecord("bitrate");
  bitrateOnly.erase("audioQualityIntent");
  bitrateOnly["audioBitrate"] = 192;
  bitrateOnly["legacyExtra"] = "dropped";
  // A higher version than the 4 written here. Its name has the wrong type and it has an unknown
  // key, yet it must come through unchanged, since its format cannot be judged by the present
  // rules.
  Json later = {{"id", "future"}, {"schemaVersion", 5}, {"hologram", true}, {"name", 12}};
  Json blankId = legacyRecord("Blank", 360);
  // An id of nothing but spaces counts as missing and is replaced. The id " spaced " below has
  // other characters, so it is kept, spaces included.
  blankId["id"] = "   ";
  Json builtInMarked = legacyRecord("Marked", 720);
  builtInMarked["id"] = " spaced ";
  builtInMarked["isBuiltIn"] = true;
  putText(kList, Json::array({bitrateOnly, later, blankId, builtInMarked, currentRecord("auto")}));

  const auto result = migrate();
  ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
  // The user's "auto" keeps the built-in of that id out.
  EXPECT_EQ(result.dataOrThrow(), (V2FormatPresetMigrationResult{3, 5, false}));
  const Json list = storedList();
  EXPECT_EQ(list.at(0).at("audioQualityIntent"), "explicitBitrate");
  EXPECT_EQ(list.at(0).at("audioBitrate"), 192);
  EXPECT_FALSE(list.at(0).contains("legacyExtra"));
  EXPECT_EQ(list.at(1), later);
  // Still uuid-1 although this is the third record, because the records before it kept their ids
  // and did not use up a generated one.
  EXPECT_EQ(list.at(2).at("id"), "uuid-1");
  EXPECT_EQ(list.at(3).at("id"), " spaced ");
  EXPECT_EQ(list.at(3).at("isBuiltIn"), true);
  EXPECT_EQ(list.at(4).at("name"), "User auto");
  EXPECT_EQ(storedIds().count(QStringLiteral("auto")), 1);
}

TEST_F(PresetMigrationTest, AnUndecodableListIsKeptAsideBeforeTheBuiltInsReplaceIt) {
  // The text is cut off inside the object, so no record can be recovered from it. The check
  // further down expects the very same characters in the backup.
  put(kList, "[{\"id\":\"mine\", broken");
  const auto result = migrate();
  ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
  EXPECT_EQ(result.dataOrThrow(), (V2FormatPresetMigrationResult{0, 6, false}));
  EXPECT_EQ(storedIds(), kBuiltinPresetIds);
  EXPECT_EQ(store_->getString(QString::fromLatin1(presetkeys::formatPresetsUnreadableBackup)).dataOrThrow(),
            QStringLiteral("[{\"id\":\"mine\", broken"));

  // When the copy cannot be kept, the unreadable list is not replaced either.
  put(kList, "{\"not\":\"a list\"}");
  disk_->refuseNext();
  EXPECT_TRUE(migrate().isFailure());
  // Drops what the store holds in memory, so the next check sees what is really on the disk after
  // the refused write.
  ASSERT_TRUE(finish(store_->reload()).isSuccess());
  EXPECT_EQ(store_->getString(kList).dataOrThrow(), QStringLiteral("{\"not\":\"a list\"}"));
}

TEST_F(PresetMigrationTest, AnUnreadableRecordFailsTheRunWithoutWritingTheList) {
  // One record has a version that is not a number, the other has no version and an audioOnly that
  // is not a boolean. A good legacy record stands in front of each, which would show up as
  // upgraded if the run wrote partial results.
  for (const Json& bad : {Json{{"id", "x"}, {"schemaVersion", "four"}}, Json{{"id", "x"}, {"audioOnly", "yes"}}}) {
    const std::string text = Json::array({legacyRecord("Ok", 720), bad}).dump();
    put(kList, text);
    EXPECT_TRUE(migrate().isFailure()) << bad.dump();
    // Compares the whole text, so neither the upgrade of the good record nor the built-ins may
    // have been saved.
    EXPECT_EQ(store_->getString(kList).dataOrThrow()->toStdString(), text);
  }
}

TEST_F(PresetMigrationTest, AnUnreadableWorkingCopyIsLeftAloneAndCountsNothing) {
  // Broken text, a version of the wrong type, a list, and a number in place of text. Unlike an
  // unreadable list, an unreadable working copy does not fail the run.
  for (const Json& value : {Json("{oops"), Json("{\"schemaVersion\":\"x\"}"), Json("[1]"), Json(42)}) {
    put(kWorkingKey, value);
    const auto result = migrate();
    ASSERT_TRUE(result.isSuccess()) << value.dump();
    // Only the first count is compared, because the first pass also adds the six built-ins while
    // the later passes find them in place.
    EXPECT_EQ(result.dataOrThrow().migratedCount, 0) << value.dump();
    EXPECT_EQ(store_->get(kWorkingKey), value);
  }
}

TEST_F(PresetMigrationTest, SeedingAddsOnlyMissingBuiltInsAndNeverReordersUserRecords) {
  // The user's own record with the id "4k_max" occupies that built-in's place, which leaves five
  // to add.
  putText(kList, Json::array({currentRecord("b"), currentRecord("4k_max"), currentRecord("a")}));
  EXPECT_EQ(finish(BuiltinPresetsSeeder(store_).ensureSeeded()).dataOrThrow(), 5);
  QStringList expected{QStringLiteral("b"), QStringLiteral("4k_max"), QStringLiteral("a")};
  for (const QString& id : kBuiltinPresetIds) {
    if (id != QLatin1String("4k_max")) expected.append(id);
  }
  EXPECT_EQ(storedIds(), expected);
  // Taken after the first seeding, so an equal count later proves that a run with nothing to add
  // does not write to the disk at all.
  const int writes = disk_->writes();
  EXPECT_EQ(finish(BuiltinPresetsSeeder(store_).ensureSeeded()).dataOrThrow(), 0);
  EXPECT_EQ(disk_->writes(), writes);

  // An empty list forces the seeder to write. With nothing missing it would not touch the disk,
  // and the refusal would go unnoticed.
  put(kList, "[]");
  disk_->refuseAll(true);
  EXPECT_TRUE(finish(BuiltinPresetsSeeder(store_).ensureSeeded()).isFailure());
}

class SavedPrefImporterTest : public PresetMigrationTest {
 protected:
  // A map from platform name to that platform's saved choice, stored as text like the preset list.
  void storePreferences(const Json& map) { putText(QString::fromLatin1(keys::platformPreferences), map); }
  // Gives -1 when the run failed, which matches none of the expected counts, so a failure cannot
  // pass for an import of zero presets.
  int import() {
    const core::Result<int> result = finish(V2SavedPrefToPresetImporter(store_).run());
    EXPECT_TRUE(result.isSuccess()) << result.toString().toStdString();
    return result.dataOrNull().value_or(-1);
  }
  // A marker that is absent or cannot be read as a boolean counts as not set.
  bool marked() const {
    return store_->getBool(QString::fromLatin1(presetkeys::importedSavedPrefsMarker)).dataOrNull().value_or(false);
  }
};

TEST_F(SavedPrefImporterTest, AnAudioChoiceBecomesAScopedPresetOnce) {
  // The middle entry has a number for its quality text. It alone is passed over, so three entries
  // give two presets.
  storePreferences({{"youtube",
                     {{"platform", "youtube"}, {"qualityText", "256 kbps"}, {"mediaType", "audio"},
                      {"savedAt", "2024-03-01T10:00:00.000"}}},
                    {"tiktok", {{"qualityText", 5}}},
                    {"vimeo",
                     {{"platform", "vimeo"}, {"qualityText", "720p"}, {"mediaType", "video"},
                      {"savedAt", "2024-03-02T10:00:00.000"}, {"maxResolution", 720}, {"containerFormat", "mkv"}}}});
  EXPECT_EQ(import(), 2);
  EXPECT_TRUE(marked());
  const QList<FormatPresetExtended> presets = readAvailableExtendedPresets(*store_);
  // Exactly the two imported presets: the importer does not seed built-ins, and once the list has
  // records the reader adds none either.
  ASSERT_EQ(presets.size(), 2);
  const FormatPresetExtended& youtube = presets[0];
  EXPECT_EQ(youtube.id, QStringLiteral("imported_youtube"));
  EXPECT_EQ(youtube.platformScope, QStringLiteral("youtube"));
  EXPECT_TRUE(youtube.audioOnly);
  // The saved choice names no container; mp3 is filled in for audio. The bitrate of 256 is read
  // out of the text "256 kbps".
  EXPECT_EQ(youtube.containerFormat, QStringLiteral("mp3"));
  EXPECT_EQ(youtube.audioQualityIntent, AudioQualityIntent::explicitBitrate);
  EXPECT_EQ(youtube.audioBitrate, 256);
  EXPECT_TRUE(youtube.name.contains(QStringLiteral("YouTube"))) << youtube.name.toStdString();
  // The preset's creation date is the savedAt of the choice, read as local time because it has no
  // zone suffix.
  EXPECT_EQ(youtube.createdAt, QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
  const FormatPresetExtended& vimeo = presets[1];
  EXPECT_EQ(vimeo.containerFormat, QStringLiteral("mkv"));
  EXPECT_EQ(vimeo.maxResolution, 720);
  EXPECT_EQ(vimeo.audioQualityIntent, AudioQualityIntent::boundedAutomatic);

  // The preferences are still stored, but the marker from the first run ends this one early, so
  // the presets are not added twice.
  EXPECT_EQ(import(), 0);
  EXPECT_EQ(readAvailableExtendedPresets(*store_).size(), 2);
}

TEST_F(SavedPrefImporterTest, AnExistingIdOrAnUnreadableValueAddsNothingButSetsTheMarker) {
  // Takes the id that the import would give to the YouTube choice. The stored record wins and
  // nothing is added, yet the work counts as done and the marker is set.
  putText(kList, Json::array({currentRecord("imported_youtube")}));
  storePreferences({{"youtube",
                     {{"platform", "youtube"}, {"qualityText", "1080p"}, {"mediaType", "video"},
                      {"savedAt", "2024-03-01T10:00:00.000"}}}});
  EXPECT_EQ(import(), 0);
  EXPECT_TRUE(marked());
  EXPECT_EQ(storedIds(), QStringList{QStringLiteral("imported_youtube")});

  for (const Json& value : {Json("{not json"), Json("[1,2]"), Json("")}) {
    // Has to come before each run. With the marker still set from above, the import would return 0
    // without looking at the value, and both checks would pass for the wrong reason.
    put(QString::fromLatin1(presetkeys::importedSavedPrefsMarker), false);
    put(QString::fromLatin1(keys::platformPreferences), value);
    EXPECT_EQ(import(), 0) << value.dump();
    EXPECT_TRUE(marked()) << value.dump();
  }
}

TEST_F(SavedPrefImporterTest, ARefusedWriteLeavesTheMarkerForTheNextStart) {
  storePreferences({{"youtube",
                     {{"platform", "youtube"}, {"qualityText", "1080p"}, {"mediaType", "video"},
                      {"savedAt", "2024-03-01T10:00:00.000"}}}});
  disk_->refuseNext();
  // Calls the importer directly because the import() helper itself expects success.
  EXPECT_TRUE(finish(V2SavedPrefToPresetImporter(store_).run()).isFailure());
  ASSERT_TRUE(finish(store_->reload()).isSuccess());
  // An unset marker is what makes the retry below possible; the saved choice is then imported as
  // if for the first time.
  EXPECT_FALSE(marked());
  EXPECT_EQ(import(), 1);
}

TEST(SavedPrefAudioChoiceTest, TheAudioQualityComesFromIntentTargetOrText) {
  // Builds an audio choice from its three sources of quality. The target is attached only when a
  // bitrate is given, so a missing target and a target of 0 are different cases.
  const auto preference = [](std::optional<DownloadQualityIntent> intent, std::optional<qint64> targetBitrate,
                             const char* text) {
    PlatformQualityPreference p;
    p.qualityText = QString::fromLatin1(text);
    p.mediaType = MediaType::audio;
    p.qualityIntent = intent;
    if (targetBitrate) {
      PortableQualityTarget target;
      target.fileType = DownloadFileType::audio;
      target.targetBitrateKbps = *targetBitrate;
      p.qualityTarget = target;
    }
    return p;
  };
  struct Case {
    PlatformQualityPreference preference;
    AudioQualityChoice choice;
  };
  // The text is consulted only when there is neither an intent nor a target: with a specific
  // intent and a target of 192 the "320 kbps" is ignored. A target of 0 is unusable and leads to
  // the bounded 128, not back to the text. In the text the unit may be in capitals, and 0 or no
  // number gives the bounded 128 as well.
  const Case cases[] = {
      {preference(DownloadQualityIntent::bestAvailable, 192, "320 kbps"), {AudioQualityIntent::bestAvailable, std::nullopt}},
      {preference(DownloadQualityIntent::specific, 192, "320 kbps"), {AudioQualityIntent::explicitBitrate, 192}},
      {preference(std::nullopt, 160, "320 kbps"), {AudioQualityIntent::explicitBitrate, 160}},
      {preference(DownloadQualityIntent::specific, 0, "320 kbps"), {AudioQualityIntent::boundedAutomatic, 128}},
      {preference(DownloadQualityIntent::recommended, std::nullopt, "320 kbps"), {AudioQualityIntent::boundedAutomatic, 128}},
      {preference(std::nullopt, std::nullopt, "Opus 96KBPS"), {AudioQualityIntent::explicitBitrate, 96}},
      {preference(std::nullopt, std::nullopt, "0 kbps"), {AudioQualityIntent::boundedAutomatic, 128}},
      {preference(std::nullopt, std::nullopt, "best audio"), {AudioQualityIntent::boundedAutomatic, 128}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(V2SavedPrefToPresetImporter::audioChoiceFor(c.preference), c.choice) << c.preference.qualityText.toStdString();
  }
}

TEST_F(PresetMigrationTest, RetiredFilterSettingsAreClearedOnce) {
  // One retired key beside one that is still in use, to show that the clean-up removes by name and
  // does not empty the store.
  put(QString::fromLatin1(keys::dateAfter), "20240101");
  put(QString::fromLatin1(keys::themeMode), "dark");
  finish(ClearHiddenDownloadFilters::run(store_));
  EXPECT_FALSE(store_->containsKey(QString::fromLatin1(keys::dateAfter)));
  EXPECT_TRUE(store_->containsKey(QString::fromLatin1(keys::themeMode)));
  EXPECT_EQ(store_->getBool(QString::fromLatin1(presetkeys::hiddenFiltersClearedMarker)).dataOrThrow(), true);

  // Set after the marker, so the second run leaves it in place: a value stored later is not wiped
  // at each start.
  put(QString::fromLatin1(keys::archiveEnabled), true);
  finish(ClearHiddenDownloadFilters::run(store_));
  EXPECT_TRUE(store_->containsKey(QString::fromLatin1(keys::archiveEnabled)));

  put(QString::fromLatin1(keys::maxDuration), 600);
  // Works without regard to the marker and returns the keys it removed. archiveEnabled is still
  // there from the step above, hence two names.
  const core::Result<QStringList> removed = finish(ClearHiddenDownloadFilters::removeRetiredKeys(store_));
  EXPECT_EQ(removed.dataOrThrow(),
            (QStringList{QString::fromLatin1(keys::archiveEnabled), QString::fromLatin1(keys::maxDuration)}));
}

TEST_F(PresetMigrationTest, AFailedFilterCleanUpLeavesTheMarkerUnset) {
  put(QString::fromLatin1(keys::minDuration), 5);
  // The clean-up does not hand its failure to the caller here; it can only be seen in the marker
  // and the key that remain after the reload.
  disk_->refuseNext();
  finish(ClearHiddenDownloadFilters::run(store_));
  ASSERT_TRUE(finish(store_->reload()).isSuccess());
  EXPECT_FALSE(store_->containsKey(QString::fromLatin1(presetkeys::hiddenFiltersClearedMarker)));
  EXPECT_TRUE(store_->containsKey(QString::fromLatin1(keys::minDuration)));
}

TEST_F(PresetMigrationTest, TheLegacyPreloadCacheIsDeletedWithItsContents) {
  const QString cache = tempDir().filePath(QStringLiteral("cache"));
  // Nested on purpose: the folder can only go if its contents are removed with it. The sibling
  // folder "keep" must survive.
  tempDir().writeFile(QStringLiteral("cache/preload_cache/a/b.bin"), "data");
  tempDir().writeFile(QStringLiteral("cache/keep/c.bin"), "data");
  finish(RemoveLegacyPreloadCache::run(cache));
  EXPECT_FALSE(QFileInfo::exists(cache + QStringLiteral("/preload_cache")));
  EXPECT_TRUE(QFileInfo::exists(cache + QStringLiteral("/keep/c.bin")));
  // The folder is gone by now, and in the next call the cache directory itself does not exist.
  // Both runs must end quietly, since this is the usual state after the first start.
  finish(RemoveLegacyPreloadCache::run(cache));
  finish(RemoveLegacyPreloadCache::run(tempDir().filePath(QStringLiteral("missing"))));
}

TEST_F(PresetMigrationTest, TheStartUpSequenceMigratesImportsAndCleansUp) {
  putText(kList, Json::array({legacyRecord("Old", 720)}));
  put(QString::fromLatin1(keys::dateBefore), "20200101");
  putText(QString::fromLatin1(keys::platformPreferences),
          {{"reddit", {{"platform", "reddit"}, {"qualityText", "480p"}, {"mediaType", "video"},
                       {"savedAt", "2024-03-01T10:00:00.000"}}}});
  finish(runSettingsMigrations(store_));
  const QStringList ids = storedIds();
  // One upgraded record, six built-ins and one imported preset. The first id is not compared,
  // because no counter replaces the id source in this run.
  ASSERT_EQ(ids.size(), 8);
  EXPECT_EQ(ids.mid(1, 6), kBuiltinPresetIds);
  // Last because the import runs after the seeding. In the opposite order the imported preset
  // would stand before the built-ins.
  EXPECT_EQ(ids.last(), QStringLiteral("imported_reddit"));
  EXPECT_FALSE(store_->containsKey(QString::fromLatin1(keys::dateBefore)));
}

}  // namespace
}  // namespace app::settings
