#include "features/settings/backup/output_template_check.h"
#include "features/settings/backup/settings_backup.h"
#include "features/settings/data/settings_keys.h"
#include "features/settings/presets/builtin_presets_seeder.h"
#include "features/settings/presets/preset_keys.h"
#include "features/settings/presets/preset_list.h"
#include "features/settings/presets/preset_providers.h"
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

  std::shared_ptr<ScriptedDisk> disk_;
  std::shared_ptr<PreferenceStore> store_;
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
  const QString creatable = tempDir().filePath(QStringLiteral("media/new/Downloads"));
  SettingsRestoreResult result = restore({{"settings_download_path", creatable.toStdString()}});
  EXPECT_FALSE(result.downloadPathSkipped);
  EXPECT_TRUE(QFileInfo(creatable).isDir());
  EXPECT_EQ(store_->getString(k(keys::downloadPath)).dataOrThrow(), creatable);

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
