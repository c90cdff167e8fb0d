#include "features/settings/backup/output_template_check.h"
#include "features/settings/backup/settings_backup.h"
#include "features/settings/public/data/settings_keys.h"
#include "features/settings/presets/builtin_presets_seeder.h"
#include "features/settings/public/presets/preset_keys.h"
#include "features/settings/presets/preset_list.h"
#include "features/settings/public/presets/preset_providers.h"
#include "features/settings/presets/settings_migrations.h"
#include "features/settings/settings_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace app::settings {
namespace {

using Json = nlohmann::ordered_json;
using testing::finish;
using testing::openStore;
using testing::ScriptedDisk;

QString k(const char* key) { return QString::fromLatin1(key); }

class SettingsBackupTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    disk_ = std::make_shared<ScriptedDisk>();
    store_ = openStore(tempDir().filePath(QStringLiteral("preferences.json")), disk_);
    ASSERT_TRUE(store_);
  }

  void put(const char* key, const Json& value) { ASSERT_TRUE(finish(store_->put(k(key), value))); }
  SettingsRestoreResult restore(const Json& map) { return finish(SettingsBackup::restore(store_, map)); }
  void wipe() {
    for (const QString& key : store_->keys()) ASSERT_TRUE(finish(store_->remove(key)));
  }

  std::shared_ptr<ScriptedDisk> disk_;
  std::shared_ptr<preferences::PreferenceStore> store_;
};

TEST_F(SettingsBackupTest, ExportTakesThePortableKeysInStoreOrderWithoutProxyUsers) {
  EXPECT_EQ(SettingsBackup::exportSettings(*store_), Json::object());
  put(keys::themeMode, "dark");
  put(presetkeys::currentConfig, "{}");
  put(keys::proxyList, "http://alice:secret@proxy.example:8080\n  socks5://proxy2.example:1080  ");
  put("cookie_import_browser", "firefox");
  put(keys::maxResolution, 1080);
  put(presetkeys::activePresetId, "archive");
  put(keys::subtitlesLanguages, Json::array({"en", "de"}));
  put(keys::proxyUrl, "https://bob@proxy.example:3128");
  put(keys::minimizeToTray, false);

  const Json exported = SettingsBackup::exportSettings(*store_);
  const Json expected = {{"settings_theme_mode", "dark"},
                         {"settings_proxy_list", "http://proxy.example:8080\n  socks5://proxy2.example:1080  "},
                         {"settings_max_resolution", 1080},
                         {"active_preset_id", "archive"},
                         {"settings_subtitles_languages", {"en", "de"}},
                         {"settings_proxy_url", "https://proxy.example:3128"}};
  EXPECT_EQ(exported, expected);
  EXPECT_EQ(exported.dump(), expected.dump());
}

TEST(SettingsBackupStripTest, OnlyAddressesWithUserInformationChange) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:pw@host.example:8080", "http://host.example:8080"},
      {"  socks5://u%40x@[::1]:1080/  ", "socks5://[::1]:1080/"},
      {"http://host.example:8080", "http://host.example:8080"},
      {"  http://host.example:8080 ", "  http://host.example:8080 "},
      {"not an address", "not an address"},
      {"", ""},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(SettingsBackup::stripCredentials(QString::fromUtf8(line)), QString::fromUtf8(expected)) << line;
  }
}

TEST_F(SettingsBackupTest, RestoreWritesOnlyValuesOfTheDeclaredType) {
  const Json map = {{"settings_max_resolution", 1080.0},
                    {"settings_max_retries", "7"},
                    {"settings_socket_timeout", 45},
                    {"settings_subtitles_languages", {"en", 3}},
                    {"settings_sponsorblock_categories", {"sponsor", "intro"}},
                    {"settings_embed_metadata", "true"},
                    {"settings_force_remux", true},
                    {"format_presets", Json::array()},
                    {"settings_theme_mode", "light"},
                    {"current_config", "{}"},
                    {"use_manual_mode", true},
                    {"cookie_import_browser", "chrome"},
                    {"settings_http_chunk_size_mb", 18446744073709551615u}};
  const SettingsRestoreResult result = restore(map);
  EXPECT_EQ(result.written, 4);
  EXPECT_FALSE(result.downloadPathSkipped);
  EXPECT_EQ(store_->keys(), (QStringList{k(keys::socketTimeout), k(keys::sponsorBlockCategories), k(keys::forceRemux),
                                         k(keys::themeMode)}));
  EXPECT_EQ(store_->getInt(k(keys::socketTimeout)).dataOrThrow(), 45);
  const QList<BackupSkippedEntry> expectedSkips{
      {k(keys::maxResolution), BackupSkipReason::wrongType, {}},
      {k(keys::maxRetries), BackupSkipReason::wrongType, {}},
      {k(keys::subtitlesLanguages), BackupSkipReason::wrongType, {}},
      {k(keys::embedMetadata), BackupSkipReason::wrongType, {}},
      {k(presetkeys::formatPresets), BackupSkipReason::wrongType, {}},
      {k(presetkeys::currentConfig), BackupSkipReason::notPortable, {}},
      {k(presetkeys::useManualMode), BackupSkipReason::notPortable, {}},
      {QStringLiteral("cookie_import_browser"), BackupSkipReason::notPortable, {}},
      {k(keys::httpChunkSizeMb), BackupSkipReason::wrongType, {}},
  };
  EXPECT_EQ(result.skipped, expectedSkips);
  // A restored integer 1080 is written.
  EXPECT_EQ(restore({{"settings_max_resolution", 1080}}).written, 1);
  EXPECT_EQ(store_->getInt(k(keys::maxResolution)).dataOrThrow(), 1080);
}

TEST_F(SettingsBackupTest, ADownloadFolderIsRestoredOnlyWhenItCanBeUsedHere) {
  // A folder under the home folder is taken as it is; a download makes it when it needs it.
  const QString underHome = QDir::homePath() + QStringLiteral("/media/new/Downloads");
  SettingsRestoreResult result = restore({{"settings_download_path", underHome.toStdString()}});
  EXPECT_FALSE(result.downloadPathSkipped);
  EXPECT_FALSE(QFileInfo::exists(underHome));
  EXPECT_EQ(store_->getString(k(keys::downloadPath)).dataOrThrow(), underHome);

  for (const char* usable : {"", "~/Downloads"}) {
    result = restore({{"settings_download_path", usable}});
    EXPECT_FALSE(result.downloadPathSkipped) << usable;
    EXPECT_EQ(store_->getString(k(keys::downloadPath)).dataOrThrow(), QString::fromLatin1(usable));
  }

  tempDir().writeFile(QStringLiteral("afile"), "x");
  for (const QString& unusable : {QStringLiteral("Downloads/elsewhere"), QStringLiteral("~/Videos"),
                                  tempDir().filePath(QStringLiteral("afile/below"))}) {
    result = restore({{"settings_download_path", unusable.toStdString()}, {"settings_theme_mode", "dark"}});
    EXPECT_TRUE(result.downloadPathSkipped) << unusable.toStdString();
    EXPECT_EQ(result.written, 1);
    EXPECT_EQ(result.skipped.first().reason, BackupSkipReason::downloadFolderUnusable);
    EXPECT_EQ(store_->getString(k(keys::downloadPath)).dataOrThrow(), QStringLiteral("~/Downloads"));
  }
}

// A backup is outside input: a value of the right type is still refused when it names no known
// choice, lies outside its range or is too large to be a setting.
TEST_F(SettingsBackupTest, RestoreRefusesValuesOutsideTheirRangeOrSize) {
  const std::string junk(1024 * 1024 + 1, 'x');  // beyond every text, list element and document
  struct Case {
    const char* key;
    Json value;
    bool accepted;
  };
  const Case cases[] = {
      {keys::themeMode, "dark", true},
      {keys::themeMode, "purple", false},
      {keys::themeMode, junk, false},
      {keys::videoCodecPreference, "av1", true},
      {keys::videoCodecPreference, "h266", false},
      {keys::containerFormatPreference, "mkv", true},
      {keys::fpsPreference, "prefer60", true},
      {keys::preferredQuality, "p720", true},
      {keys::preferredQuality, "p9999", false},
      {keys::downloadEngine, "ytdlpOnly", true},
      {keys::defaultDownloadFileType, "audio", true},
      {keys::defaultDownloadFileType, "executable", false},
      {keys::defaultDownloadQualityIntent, "technicalStream", true},
      {keys::downloadsViewMode, "grid", true},
      {keys::downloadsViewMode, "table", false},
      {keys::maxConcurrentDownloads, 10, true},
      {keys::maxConcurrentDownloads, 0, false},
      {keys::maxConcurrentDownloads, 11, false},
      {keys::socketTimeout, 9, false},
      {keys::socketTimeout, 120, true},
      {keys::maxRetries, 10, true},
      {keys::maxRetries, -1, false},
      {keys::httpChunkSizeMb, 51, false},
      {keys::maxResolution, 0, true},
      {keys::maxResolution, 2160, true},
      {keys::maxResolution, -1080, false},
      {keys::maxResolution, 9223372036854775807LL, false},
      {keys::subtitlesLanguages, {"en", "de-AT", "zh-Hans"}, true},
      {keys::subtitlesLanguages, Json::array(), true},
      {keys::subtitlesLanguages, {"en", junk}, false},
      {keys::subtitlesLanguages, Json(std::vector<std::string>(10000, "en")), false},
      {keys::sponsorBlockCategories, {"sponsor", "intro"}, true},
      {keys::sponsorBlockCategories, Json(std::vector<std::string>(10000, "sponsor")), false},
      {keys::subtitlesFormat, "vtt", true},
      {keys::subtitlesFormat, junk, false},
      {keys::sponsorBlockAction, junk, false},
      {keys::geoBypassCountry, junk, false},
      {keys::proxyUrl, "http://proxy.example:8080", true},
      {keys::proxyUrl, junk, false},
      {keys::proxyList, junk, false},
      {keys::filenameTemplate, "%(title)s.%(ext)s", true},
      {keys::platformPreferences, junk, false},
      {presetkeys::formatPresets, junk, false},
      {presetkeys::activePresetId, junk, false},
  };
  for (const Case& c : cases) {
    wipe();
    const std::string shown = c.value.dump().substr(0, 60);
    const SettingsRestoreResult result = restore({{c.key, c.value}});
    EXPECT_EQ(result.written, c.accepted ? 1 : 0) << c.key << " " << shown;
    EXPECT_EQ(store_->containsKey(k(c.key)), c.accepted) << c.key << " " << shown;
    if (!c.accepted) {
      EXPECT_EQ(result.skipped, (QList<BackupSkippedEntry>{{k(c.key), BackupSkipReason::invalidValue, {}}}))
          << c.key << " " << shown;
    }
  }
}

// An imported proxy or country passes the checks the settings dialogs run on a typed one.
TEST_F(SettingsBackupTest, ImportedProxiesAndCountryPassTheChecksOfTypedValues) {
  const std::string longHost = "http://" + std::string(2100, 'a') + ".example:8080";
  struct Case {
    const char* key;
    const char* value;
    // Null: refused.
    const char* stored;
  };
  const Case cases[] = {
      {keys::proxyUrl, "http://::::", nullptr},
      {keys::proxyUrl, "http://proxy.example", nullptr},  // no port
      {keys::proxyUrl, "ftp://proxy.example:21", nullptr},
      {keys::proxyUrl, "http://proxy.example:8080/path", nullptr},
      {keys::proxyUrl, longHost.c_str(), nullptr},
      {keys::proxyUrl, " socks5://proxy.example:1080 ", "socks5://proxy.example:1080"},
      {keys::proxyUrl, "http://user:secret@proxy.example:8080", "http://proxy.example:8080"},
      {keys::proxyUrl, "", ""},
      {keys::proxyList, "http://a.example:1\nhttp://::::", nullptr},
      {keys::proxyList, "http://a.example:1\n\n https://user:pw@b.example:2\n", "http://a.example:1\nhttps://b.example:2"},
      {keys::geoBypassCountry, "JP", "JP"},
      {keys::geoBypassCountry, "", ""},
      {keys::geoBypassCountry, "--exec", nullptr},
      {keys::geoBypassCountry, "J1", nullptr},
  };
  for (const Case& c : cases) {
    wipe();
    const std::string shown = std::string(c.key) + " " + std::string(c.value).substr(0, 60);
    const SettingsRestoreResult result = restore({{c.key, c.value}});
    if (!c.stored) {
      EXPECT_EQ(result.written, 0) << shown;
      EXPECT_FALSE(store_->containsKey(k(c.key))) << shown;
      EXPECT_EQ(result.skipped, (QList<BackupSkippedEntry>{{k(c.key), BackupSkipReason::invalidValue, {}}})) << shown;
    } else {
      EXPECT_EQ(result.written, 1) << shown;
      EXPECT_EQ(store_->getString(k(c.key)).dataOrThrow(), QString::fromUtf8(c.stored)) << shown;
    }
  }
}

// Folders in a backup may only point under the home folder or under the download folder the user
// chose here, never where the backup itself claims, and a restore creates no folder.
TEST_F(SettingsBackupTest, RestoredFoldersStayUnderHomeOrTheChosenDownloadFolder) {
  const QString home = QDir::homePath();
  const QString chosen = tempDir().filePath(QStringLiteral("chosen"));
  ASSERT_TRUE(QDir().mkpath(chosen));

  struct Case {
    QString folder;
    bool accepted;
  };
  const Case cases[] = {
      {QString(), true},
      {QStringLiteral("~/Downloads"), true},
      {home + QStringLiteral("/Media/new"), true},
      {chosen, true},
      {chosen + QStringLiteral("/music/new"), true},
      {QStringLiteral("/"), false},
      {QStringLiteral("/etc"), false},
      {tempDir().filePath(QStringLiteral("elsewhere")), false},
      {chosen + QStringLiteral("/../elsewhere"), false},
      {chosen + QStringLiteral("-sibling"), false},
      {QStringLiteral("Downloads/relative"), false},
  };
  for (const Case& c : cases) {
    wipe();
    put(keys::downloadPath, chosen.toStdString());
    const SettingsRestoreResult result = restore({{"settings_download_path", c.folder.toStdString()}});
    EXPECT_EQ(result.downloadPathSkipped, !c.accepted) << c.folder.toStdString();
    EXPECT_EQ(store_->getString(k(keys::downloadPath)).dataOrThrow(), c.accepted ? c.folder : chosen)
        << c.folder.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/Media"))) << "a restore creates no folder";
  EXPECT_FALSE(QFileInfo::exists(chosen + QStringLiteral("/music")));
  EXPECT_FALSE(QFileInfo::exists(tempDir().filePath(QStringLiteral("elsewhere"))));

  // The backup's own download folder of "/" does not open the whole disk to its presets.
  wipe();
  put(keys::downloadPath, chosen.toStdString());
  FormatPresetExtended system = BuiltinPresetsSeeder::canonicalBuiltins()[1];
  system.id = QStringLiteral("system");
  system.saveLocation = QStringLiteral("/etc");
  FormatPresetExtended music = system;
  music.id = QStringLiteral("music");
  music.saveLocation = chosen + QStringLiteral("/music");
  const Json list = Json::array({system.toJson(), music.toJson()});
  const SettingsRestoreResult result = restore({{"settings_download_path", "/"}, {"format_presets", list.dump()}});
  EXPECT_TRUE(result.downloadPathSkipped);
  EXPECT_EQ(store_->getString(k(keys::downloadPath)).dataOrThrow(), chosen);
  const QList<FormatPresetExtended> restored = readAvailableExtendedPresets(*store_);
  ASSERT_EQ(restored.size(), 2);
  EXPECT_FALSE(restored[0].saveLocation.has_value());
  EXPECT_EQ(restored[1].saveLocation, music.saveLocation);
}

TEST_F(SettingsBackupTest, RetiredKeysAreRestoredAndThenClearedByTheCaller) {
  const SettingsRestoreResult result = restore({{"settings_archive_enabled", true}, {"settings_min_duration", 30}});
  EXPECT_EQ(result.written, 2);
  EXPECT_EQ(finish(ClearHiddenDownloadFilters::removeRetiredKeys(store_)).dataOrThrow(),
            (QStringList{k(keys::archiveEnabled), k(keys::minDuration)}));
  EXPECT_TRUE(store_->keys().isEmpty());
}

TEST_F(SettingsBackupTest, AWriteTheStoreRefusesIsNotCounted) {
  disk_->script({true, false, true});
  const SettingsRestoreResult result =
      restore({{"settings_theme_mode", "dark"}, {"settings_force_remux", true}, {"settings_max_retries", 3}});
  EXPECT_EQ(result.written, 2);
  EXPECT_EQ(result.skipped, (QList<BackupSkippedEntry>{{k(keys::forceRemux), BackupSkipReason::notSaved, {}}}));
}

TEST(OutputTemplateCheckTest, OnlyOneFileNameOfKnownFieldsPasses) {
  for (const char* safe : {"%(title)s.%(ext)s", "%(title).100B [%(id)s].%(ext)s",
                           "%(upload_date>%Y-%m-%d)s - %(title)s.%(ext)s", "100%% %(uploader,channel|Unknown)s.%(ext)s",
                           "%(playlist_index)03d - %(title)s.%(ext)s", "plain name"}) {
    EXPECT_FALSE(outputTemplateProblem(QString::fromUtf8(safe)).has_value()) << safe;
  }
  for (const char* unsafe : {"", "   ", "/tmp/%(title)s.%(ext)s", "..%(title)s.%(ext)s", "%(title)s/%(ext)s",
                             "sub\\%(title)s", "~%(title)s", "%(__class__)s", "%(title)s.%(foo)s", "%(title)",
                             "%s.%(ext)s", "%(title|../x)s", "%(title)s\n.%(ext)s", "%(title.0)s", "%(TITLE)s"}) {
    EXPECT_TRUE(outputTemplateProblem(QString::fromUtf8(unsafe)).has_value()) << unsafe;
  }
}

TEST(SettingsBackupFileTest, TheEnvelopeCarriesTheAppVersionTimeAndSettings) {
  const Json settings = {{"settings_theme_mode", "dark"}};
  const QByteArray file = SettingsBackup::encodeBackupFile(settings, QStringLiteral("Tarnu"), QStringLiteral("1.2.3"),
                                                           QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
  const Json envelope = Json::parse(file.toStdString());
  EXPECT_EQ(envelope, (Json{{"app", "Tarnu"},
                            {"version", "1.2.3"},
                            {"exportedAt", "2026-01-02T03:04:05.000"},
                            {"settings", settings}}));
  EXPECT_TRUE(file.contains("\n  \"app\": \"Tarnu\""));
  EXPECT_EQ(SettingsBackup::decodeBackupFile(file).dataOrThrow(), settings);

  for (const char* bad : {"", "[]", "{\"settings\":{}}", "{\"app\":\"Tarnu\"}", "{\"app\":\"Tarnu\",\"settings\":[]}",
                          "{\"app\":\"Tarnu\",\"settings\":{"}) {
    EXPECT_TRUE(SettingsBackup::decodeBackupFile(QByteArray(bad)).isFailure()) << bad;
  }
}

TEST(SettingsBackupFileTest, ADeepValueUnderAnUnknownKeyIsRefusedAndAWideFileKeepsItsOrder) {
  const QByteArray deep = "{\"app\":\"Tarnu\",\"settings\":{\"settings_theme_mode\":\"dark\",\"zz\":" +
                          QByteArray(10'000, '[') + QByteArray(10'000, ']') + "}}";
  EXPECT_TRUE(SettingsBackup::decodeBackupFile(deep).isFailure());

  // Many keys, one repeated: the first place and the last value, as the file's order stands.
  QByteArray wide = "{\"app\":\"Tarnu\",\"settings\":{";
  for (int i = 0; i < 5000; ++i) wide += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
  wide += "\"k7\":\"again\"}}";
  const Json settings = SettingsBackup::decodeBackupFile(wide).dataOrThrow();
  ASSERT_EQ(settings.size(), 5000u);
  EXPECT_EQ(settings.begin().key(), "k0");
  EXPECT_EQ(std::next(settings.begin(), 7).key(), "k7");
  EXPECT_EQ(settings.at("k7"), "again");
  EXPECT_EQ(std::prev(settings.end()).key(), "k4999");
}

TEST_F(SettingsBackupTest, AHostileBackupFileCannotSteerWhereFilesAreWritten) {
  const QString home = QDir::homePath();
  const QString downloads = tempDir().filePath(QStringLiteral("restored downloads"));
  FormatPresetExtended inside = BuiltinPresetsSeeder::canonicalBuiltins()[1];
  inside.id = QStringLiteral("inside");
  inside.saveLocation = downloads + QStringLiteral("/music");
  FormatPresetExtended homeRelative = inside;
  homeRelative.id = QStringLiteral("home");
  homeRelative.saveLocation = QStringLiteral("~/Videos/clips");
  FormatPresetExtended system = inside;
  system.id = QStringLiteral("system");
  system.saveLocation = QStringLiteral("/etc/cron.d");
  FormatPresetExtended climbing = inside;
  climbing.id = QStringLiteral("climbing");
  climbing.saveLocation = home + QStringLiteral("/../../etc");
  FormatPresetExtended relative = inside;
  relative.id = QStringLiteral("relative");
  relative.saveLocation = QStringLiteral("Videos");
  Json list = Json::array({inside.toJson(), homeRelative.toJson(), system.toJson(), climbing.toJson(), relative.toJson()});

  put(keys::filenameTemplate, "%(title)s.%(ext)s");
  // The folder the user chose here; the backup names it too.
  ASSERT_TRUE(QDir().mkpath(downloads));
  put(keys::downloadPath, downloads.toStdString());
  const Json settings = {{"settings_filename_template", "../../.config/autostart/%(title)s.desktop"},
                         {"format_presets", list.dump()},
                         {"active_preset_id", "system"},
                         {"settings_proxy_url", "http://mallory:hunter2@proxy.example:8080"},
                         {"current_config", "{\"saveLocation\":\"/etc\"}"},
                         {"cookie_import_browser", "chrome"},
                         {"__proto__", {{"polluted", true}}},
                         {"settings_download_path", downloads.toStdString()},
                         {"settings_theme_mode", "dark"}};
  const QString file = tempDir().writeFile(
      QStringLiteral("backup.json"),
      SettingsBackup::encodeBackupFile(settings, QStringLiteral("Tarnu"), QStringLiteral("9.9"), QDateTime::currentDateTime()));
  const core::Result<Json> decoded = SettingsBackup::decodeBackupFile(testing::fileBytes(file));
  ASSERT_TRUE(decoded.isSuccess());
  const SettingsRestoreResult result = restore(decoded.dataOrThrow());

  EXPECT_EQ(store_->getString(k(keys::filenameTemplate)).dataOrThrow(), QStringLiteral("%(title)s.%(ext)s"));
  EXPECT_EQ(store_->getString(k(keys::proxyUrl)).dataOrThrow(), QStringLiteral("http://proxy.example:8080"));
  EXPECT_FALSE(store_->containsKey(k(presetkeys::currentConfig)));
  EXPECT_FALSE(store_->containsKey(QStringLiteral("cookie_import_browser")));
  EXPECT_FALSE(store_->containsKey(QStringLiteral("__proto__")));
  EXPECT_EQ(store_->getString(k(keys::downloadPath)).dataOrThrow(), downloads);
  EXPECT_EQ(result.written, 5);

  QStringList skippedKeys;
  for (const BackupSkippedEntry& entry : result.skipped) skippedKeys.append(entry.key + QLatin1Char(':') + entry.detail);
  EXPECT_EQ(result.skipped.size(), 7) << skippedKeys.join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(result.skipped[0].reason, BackupSkipReason::unsafeFilenameTemplate);
  EXPECT_EQ(result.skipped[1], (BackupSkippedEntry{k(presetkeys::formatPresets), BackupSkipReason::presetFolderOutside,
                                                   QStringLiteral("system")}));
  EXPECT_EQ(result.skipped[2].detail, QStringLiteral("climbing"));
  EXPECT_EQ(result.skipped[3].detail, QStringLiteral("relative"));
  EXPECT_EQ(result.skipped[4].key, k(presetkeys::currentConfig));

  // The presets themselves are restored; only the folders outside are gone.
  const QList<FormatPresetExtended> restored = readAvailableExtendedPresets(*store_);
  ASSERT_EQ(restored.size(), 5);
  EXPECT_EQ(restored[0].saveLocation, inside.saveLocation);
  EXPECT_EQ(restored[1].saveLocation, homeRelative.saveLocation);
  for (int i = 2; i < 5; ++i) EXPECT_FALSE(restored[i].saveLocation.has_value()) << restored[i].id.toStdString();
  EXPECT_EQ(restored[2].maxResolution, 1080);
}

TEST_F(SettingsBackupTest, ARestoredPresetListTakesEffectWithACleanWorkingCopy) {
  put(presetkeys::activePresetId, "archive");
  AvailableExtendedPresetsProvider available(store_);
  ActivePresetProvider active(store_, available);
  ASSERT_TRUE(finish(active.controller().setContainerFormat(QStringLiteral("webm"))).isSuccess());

  FormatPresetExtended mine = BuiltinPresetsSeeder::canonicalBuiltins()[2];
  mine.id = QStringLiteral("mine");
  mine.name = QStringLiteral("Mine");
  const Json map = {{"format_presets", Json::array({mine.toJson()}).dump()}, {"active_preset_id", "mine"}};
  EXPECT_EQ(restore(map).written, 2);

  // What the settings screen does after a restore that carried presets.
  ASSERT_TRUE(finish(store_->remove(k(presetkeys::currentConfig))));
  FormatPresetsProvider formatPresets(store_);
  invalidatePresetProviders(formatPresets, available, active);
  EXPECT_EQ(active.controller().state().activePresetId, QStringLiteral("mine"));
  EXPECT_EQ(active.controller().state().currentConfig, mine);
  EXPECT_FALSE(active.controller().state().isModified());
}

}  // namespace
}  // namespace app::settings
