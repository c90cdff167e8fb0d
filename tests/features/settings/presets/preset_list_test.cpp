/*
 * Checks how the preset list stored under presetkeys::formatPresets is read, once as extended
 * presets that fall back to the built-ins and once as the stricter legacy view that reports
 * failure in a Result. The fixture opens a preferences file in a temporary directory; a test
 * writes raw text through storeList and then reads it back with a free function or through one of
 * two providers. The tests without a fixture pin the built-in table and the ids derived for
 * records that carry none. Since the providers hold on to their list, a test has to store, then
 * invalidate, then read to see a change.
 */
#include "features/settings/presets/builtin_presets_seeder.h"
#include "features/settings/public/presets/preset_keys.h"
#include "features/settings/presets/preset_list.h"
#include "features/settings/public/presets/preset_providers.h"
#include "features/settings/settings_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace app::settings {
namespace {

using Json = nlohmann::ordered_json;
using testing::finish;
using testing::openStore;

// Keeps order and duplicates, so comparing the result with an expected list checks the order of
// the presets as well as which ones are there.
QStringList idsOf(const QList<FormatPresetExtended>& presets) {
  QStringList ids;
  for (const FormatPresetExtended& preset : presets) ids.append(preset.id);
  return ids;
}

// The order is part of the expectation: a fallback list with the same ids in another order fails
// the comparison.
const QStringList kBuiltinIds{QStringLiteral("auto"),          QStringLiteral("1080p_mp4"),
                              QStringLiteral("720p_compact"),  QStringLiteral("audio_mp3_320"),
                              QStringLiteral("4k_max"),        QStringLiteral("archive")};

class PresetListTest : public app::testing::TempDirTest {
 protected:
  // The base SetUp runs first because the store's file is placed in tempDir(). If the store does
  // not open, the fatal assertion in SetUp keeps the test body from running with a null store_.
  void SetUp() override {
    TempDirTest::SetUp();
    store_ = openStore(tempDir().filePath(QStringLiteral("preferences.json")));
    ASSERT_TRUE(store_);
  }

  // Stores the text as a plain string without parsing it, which lets tests store broken JSON too.
  // A failed ASSERT_TRUE returns from this helper only; the calling test is marked as failed but
  // runs on.
  void storeList(const std::string& text) {
    ASSERT_TRUE(finish(store_->setString(QString::fromLatin1(presetkeys::formatPresets), QString::fromStdString(text))));
  }

  // Shared because the providers are built from the pointer itself, while the read functions take
  // the store by reference.
  std::shared_ptr<preferences::PreferenceStore> store_;
};

TEST(BuiltinPresetsTest, TheSixBuiltInsAreFixed) {
  // One expected preset, spelled out in literals and not computed from the seeder, so that a
  // change to a built-in has to be repeated here on purpose.
  struct Row {
    const char* id;
    const char* name;
    qint64 height;
    const char* video;
    const char* audio;
    const char* container;
    bool audioOnly;
    AudioQualityIntent intent;
    qint64 bitrate;
    bool archive;
  };
  // A height of 0 stands beside the presets without a fixed resolution. The bitrate is 128 even
  // where the intent is boundedAutomatic; only the MP3 preset pairs an explicit intent with its
  // own value, 320.
  const Row rows[] = {
      {"auto", "Auto (highest)", 0, "auto", "auto", "auto", false, AudioQualityIntent::boundedAutomatic, 128, false},
      {"1080p_mp4", "1080p MP4", 1080, "h264", "aac", "mp4", false, AudioQualityIntent::boundedAutomatic, 128, false},
      {"720p_compact", "720p data-saver", 720, "h264", "aac", "mp4", false, AudioQualityIntent::boundedAutomatic, 128, false},
      {"audio_mp3_320", "Audio MP3 320k", 0, "auto", "mp3", "mp3", true, AudioQualityIntent::explicitBitrate, 320, false},
      {"4k_max", "4K maximum", 2160, "auto", "auto", "mp4", false, AudioQualityIntent::boundedAutomatic, 128, false},
      {"archive", "Archive", 0, "auto", "auto", "mkv", false, AudioQualityIntent::boundedAutomatic, 128, true},
  };
  const QList<FormatPresetExtended> builtins = BuiltinPresetsSeeder::canonicalBuiltins();
  // Fatal, because the loop below indexes builtins up to 5.
  ASSERT_EQ(builtins.size(), 6);
  for (int i = 0; i < 6; ++i) {
    const Row& row = rows[i];
    const FormatPresetExtended& preset = builtins[i];
    SCOPED_TRACE(row.id);
    EXPECT_EQ(preset.id, QLatin1String(row.id));
    EXPECT_EQ(preset.name, QLatin1String(row.name));
    EXPECT_TRUE(preset.isBuiltIn);
    EXPECT_EQ(preset.maxResolution, row.height);
    EXPECT_EQ(preset.videoCodec, QLatin1String(row.video));
    EXPECT_EQ(preset.audioCodec, QLatin1String(row.audio));
    EXPECT_EQ(preset.containerFormat, QLatin1String(row.container));
    EXPECT_EQ(preset.audioOnly, row.audioOnly);
    EXPECT_EQ(preset.audioQualityIntent, row.intent);
    EXPECT_EQ(preset.audioBitrate, row.bitrate);
    // The four extras are either true or unset. For a row that is not the archive the expected
    // value is nullopt, so a preset holding an explicit false would fail.
    const std::optional<bool> flag = row.archive ? std::optional(true) : std::nullopt;
    EXPECT_EQ(preset.subtitlesEnabled, flag);
    EXPECT_EQ(preset.embedThumbnail, flag);
    EXPECT_EQ(preset.embedMetadata, flag);
    EXPECT_EQ(preset.embedChapters, flag);
    EXPECT_EQ(preset.fpsPreference, QStringLiteral("auto"));
    EXPECT_FALSE(preset.playbackTarget.has_value());
    EXPECT_FALSE(preset.platformScope.has_value());
    // Compared as JSON text, which also pins the written form: milliseconds and a trailing Z for
    // UTC. The date is a constant, so repeated calls give equal records.
    EXPECT_EQ(preset.toJson().at("createdAt"), "2026-05-05T00:00:00.000Z");
  }
  // A new list each time: changing one leaves the next call alone.
  QList<FormatPresetExtended> changed = BuiltinPresetsSeeder::canonicalBuiltins();
  changed[0].name = QStringLiteral("x");
  EXPECT_EQ(BuiltinPresetsSeeder::canonicalBuiltins()[0].name, QStringLiteral("Auto (highest)"));
}

TEST_F(PresetListTest, AMissingUnreadableOrEmptyListOffersTheBuiltIns) {
  EXPECT_EQ(idsOf(readAvailableExtendedPresets(*store_)), kBuiltinIds);
  // Covers empty text, an empty list, a root that is not a list, text that does not parse, and a
  // list without a single object. The reader has no error to return, so the built-ins are its
  // answer in these cases.
  const std::string texts[] = {"", "[]", "{}", "not json", "[1, 2, \"three\"]",
                               // One record with a value of the wrong type spoils the whole list.
                               R"([{"id":"a","schemaVersion":4},{"id":"b","schemaVersion":4,"name":5}])"};
  for (const std::string& text : texts) {
    storeList(text);
    EXPECT_EQ(idsOf(readAvailableExtendedPresets(*store_)), kBuiltinIds) << text;
  }
  // Here the key holds a number in place of a string, so the read fails on the type before there
  // is text to parse.
  ASSERT_TRUE(finish(store_->setInt(QString::fromLatin1(presetkeys::formatPresets), 3)));
  EXPECT_EQ(idsOf(readAvailableExtendedPresets(*store_)), kBuiltinIds);
}

TEST_F(PresetListTest, CurrentAndLegacyRecordsReadInTheirOrder) {
  // The bare 7 is skipped and its neighbours survive, unlike a wrongly typed value inside a
  // record, which costs the whole list. The last two records have no id or schemaVersion and are
  // read as legacy ones.
  storeList(R"([
    {"id":"mine","name":"Mine","schemaVersion":4,"maxResolution":480,"audioQualityIntent":"boundedAutomatic"},
    7,
    {"name":"My Preset","maxResolution":720,"videoCodec":"h264","audioCodec":"aac","containerFormat":"mp4",
     "fpsPreference":"auto","createdAt":"2023-01-02T03:04:05.000"},
    {"name":"Loud","maxResolution":0,"containerFormat":" MP3 "}
  ])");
  const QList<FormatPresetExtended> presets = readAvailableExtendedPresets(*store_);
  // The derived ids show the values in the order name, height, video, audio, container, fps.
  // "Loud" lacks both codecs and the fps preference, which gives null in those places, and " MP3 "
  // is trimmed and lowercased for the id.
  ASSERT_EQ(idsOf(presets), (QStringList{QStringLiteral("mine"), QStringLiteral("legacy_my_preset_720_h264_aac_mp4_auto"),
                                         QStringLiteral("legacy_loud_0_null_null_mp3_null")}));
  EXPECT_EQ(presets[0].maxResolution, 480);
  const FormatPresetExtended& legacy = presets[1];
  EXPECT_FALSE(legacy.isBuiltIn);
  EXPECT_FALSE(legacy.audioOnly);
  // The stored text has no zone suffix, so it is expected as local time, which is what this
  // QDateTime constructor builds.
  EXPECT_EQ(legacy.createdAt, QDateTime(QDate(2023, 1, 2), QTime(3, 4, 5)));
  EXPECT_EQ(legacy.schemaVersion, 4);
  EXPECT_EQ(legacy.audioBitrate, 128);
  const FormatPresetExtended& loud = presets[2];
  // Derived from the container, since the record has no audioOnly field. The surrounding spaces
  // and capitals do not hinder that, yet the field itself keeps the text as stored.
  EXPECT_TRUE(loud.audioOnly);
  EXPECT_EQ(loud.containerFormat, QStringLiteral(" MP3 "));
  EXPECT_EQ(loud.videoCodec, QStringLiteral("auto"));
}

TEST(LegacyPresetIdTest, DerivesAStableIdFromTheSixSettingValues) {
  struct Case {
    Json record;
    const char* id;
  };
  // An absent value becomes "null", while an empty one adds nothing, so six empty values leave no
  // body and "preset" takes its place. In the last case the letter outside ASCII, the blank and
  // the question mark act as separators, runs of them shrink to one underscore, outer ones are
  // dropped, and 1080.0 turns into 1080_0.
  const Case cases[] = {
      {{{"name", "My Preset"}, {"maxResolution", 720}, {"videoCodec", "h264"}, {"audioCodec", "aac"},
        {"containerFormat", "mp4"}, {"fpsPreference", "auto"}},
       "legacy_my_preset_720_h264_aac_mp4_auto"},
      {Json::object(), "legacy_null_null_null_null_null_null"},
      {{{"name", ""}, {"maxResolution", ""}, {"videoCodec", ""}, {"audioCodec", ""}, {"containerFormat", ""},
        {"fpsPreference", ""}},
       "legacy_preset"},
      {{{"name", "__Ça va?__"}, {"maxResolution", 1080.0}}, "legacy_a_va_1080_0_null_null_null_null"},
  };
  for (const Case& c : cases) EXPECT_EQ(legacyPresetId(c.record), QLatin1String(c.id)) << c.record.dump();

  // The part after the prefix is cut to 80 characters: the 200 letters alone fill it, the five
  // null values fall off the end, and the id is 87 characters long.
  const QString longName(200, QLatin1Char('x'));
  const QString id = legacyPresetId(Json{{"name", longName.toStdString()}});
  EXPECT_EQ(id, QStringLiteral("legacy_") + QString(80, QLatin1Char('x')));
}

TEST_F(PresetListTest, TheLegacyViewReadsCompleteRecordsOnly) {
  // A missing list is a success with no entries here. This view does not offer the built-ins in
  // its place.
  core::Result<QList<FormatPreset>> empty = readLegacyFormatPresets(*store_);
  ASSERT_TRUE(empty.isSuccess());
  EXPECT_TRUE(empty.dataOrThrow().isEmpty());

  std::string current = "[";
  for (const FormatPresetExtended& preset : BuiltinPresetsSeeder::canonicalBuiltins()) {
    current += preset.toJson().dump() + ",";
  }
  // Overwrites the comma left after the last record. This relies on at least one built-in having
  // been added; otherwise it would replace the opening bracket.
  current.back() = ']';
  storeList(current);
  const core::Result<QList<FormatPreset>> read = readLegacyFormatPresets(*store_);
  ASSERT_TRUE(read.isSuccess()) << read.toString().toStdString();
  EXPECT_EQ(read.dataOrThrow().size(), 6);
  EXPECT_EQ(read.dataOrThrow()[3].containerFormat, QStringLiteral("mp3"));

  // A list entry that is not an object, a root that is not a list, and a record with only a name:
  // the view fails as a whole and does not skip what it cannot read. The last text stays stored
  // and is what the provider below reads first.
  for (const std::string& text : {std::string("[1]"), std::string("{}"), std::string("[{\"name\":\"x\"}]")}) {
    storeList(text);
    EXPECT_TRUE(readLegacyFormatPresets(*store_).isFailure()) << text;
  }
  // The notifier keeps what it read when it was made.
  FormatPresetsProvider provider(store_);
  EXPECT_TRUE(provider.notifier().state().isFailure());
  storeList(current);
  EXPECT_TRUE(provider.notifier().state().isFailure());
  provider.invalidate();
  EXPECT_TRUE(provider.notifier().state().isSuccess());
}

TEST_F(PresetListTest, TheAvailableProviderKeepsItsListUntilInvalidated) {
  AvailableExtendedPresetsProvider provider(store_);
  EXPECT_EQ(idsOf(provider.presets()), kBuiltinIds);
  int changes = 0;
  QObject::connect(&provider, &AvailableExtendedPresetsProvider::changed, [&changes] { ++changes; });
  // Storing does not reach the provider by itself, so the next read still gives the built-ins. The
  // record also shows that an id, the schema version and an intent are enough for a current
  // record.
  storeList(R"([{"id":"only","schemaVersion":4,"audioQualityIntent":"bestAvailable"}])");
  EXPECT_EQ(idsOf(provider.presets()), kBuiltinIds);
  provider.invalidate();
  // Checked after both the store and the invalidation, so a signal from the write as well would
  // make the count 2.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(idsOf(provider.presets()), QStringList{QStringLiteral("only")});
}

}  // namespace
}  // namespace app::settings
