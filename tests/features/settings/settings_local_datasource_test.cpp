#include "features/settings/data/settings_local_datasource.h"

#include "features/settings/data/settings_keys.h"
#include "features/settings/settings_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace app::settings {
namespace {

using core::VideoPlatform;
using testing::fileBytes;
using testing::fileJson;
using testing::finish;
using testing::openStore;
using testing::ScriptedDisk;

class SettingsLocalDatasourceTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    open();
  }

  QString path() const { return tempDir().filePath(QStringLiteral("preferences.json")); }

  // A datasource over the file as it is now.
  void open() {
    disk_ = std::make_shared<ScriptedDisk>();
    store_ = openStore(path(), disk_);
    ASSERT_TRUE(store_);
    if (!secrets_) secrets_ = std::make_shared<core::InMemorySecureStorage>();
    datasource_ = SettingsLocalDatasource::create(store_, secrets_);
  }

  // Starts from a preference file with exactly this content.
  void openWith(const QByteArray& json) {
    testing::writeFile(path(), json);
    open();
  }

  void put(const char* key, PreferenceJson value) {
    ASSERT_TRUE(finish(store_->put(QLatin1String(key), std::move(value))));
  }

  std::shared_ptr<ScriptedDisk> disk_;
  std::shared_ptr<PreferenceStore> store_;
  std::shared_ptr<core::InMemorySecureStorage> secrets_;
  std::shared_ptr<SettingsLocalDatasource> datasource_;
};

TEST_F(SettingsLocalDatasourceTest, KeyListHasTheSeventyKeysInTheirFixedOrder) {
  const QStringList& all = keys::allSettingsKeys();
  ASSERT_EQ(all.size(), 70);
  EXPECT_EQ(all.first(), QStringLiteral("minimize_to_tray"));
  EXPECT_EQ(all.at(12), QStringLiteral("settings_platform_preferences"));
  EXPECT_EQ(all.at(53), QStringLiteral("max_segments"));
  EXPECT_EQ(all.at(56), QStringLiteral("system_pip_enabled"));
  EXPECT_EQ(all.last(), QStringLiteral("settings_post_download_target_folder"));
  EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), 70);
}

TEST_F(SettingsLocalDatasourceTest, HasStoredSettingsCountsOnlySettingsKeysIncludingLegacyOnes) {
  EXPECT_FALSE(datasource_->hasStoredSettings());
  put("locale", "de");
  put("format_presets", "[]");
  EXPECT_FALSE(datasource_->hasStoredSettings());
  for (const char* key : {"system_pip_enabled", "settings_quiet_hours_start"}) {
    openWith(QByteArray("{\"") + key + "\": 3}");
    EXPECT_TRUE(datasource_->hasStoredSettings()) << key;
  }
}

TEST_F(SettingsLocalDatasourceTest, MissingKeysReadAsTheirFixedValues) {
  EXPECT_TRUE(datasource_->getMinimizeToTray());
  EXPECT_EQ(datasource_->getDownloadPath(), std::nullopt);
  EXPECT_EQ(datasource_->getMaxConcurrentDownloads(), std::nullopt);
  EXPECT_EQ(datasource_->getThemeMode(), ThemeMode::system);
  EXPECT_EQ(datasource_->getDefaultDownloadFileType(), std::nullopt);
  EXPECT_EQ(datasource_->getDefaultDownloadQualityIntent(), std::nullopt);
  EXPECT_EQ(datasource_->getVideoCodecPreference(), VideoCodecPreference::auto_);
  EXPECT_EQ(datasource_->getAudioCodecPreference(), AudioCodecPreference::auto_);
  EXPECT_EQ(datasource_->getContainerFormatPreference(), ContainerFormatPreference::mp4);
  EXPECT_EQ(datasource_->getSubtitlesLanguages(), QStringList{QStringLiteral("en")});
  EXPECT_EQ(datasource_->getSponsorBlockCategories(), QStringList{QStringLiteral("sponsor")});
  EXPECT_EQ(datasource_->getFilenameTemplate(), QStringLiteral("%(title)s.%(ext)s"));
  EXPECT_EQ(datasource_->getDownloadsViewMode(), QStringLiteral("list"));
  EXPECT_EQ(datasource_->getQuietHoursStart(), 1320);
  EXPECT_EQ(datasource_->getQuietHoursEnd(), 420);
  EXPECT_EQ(datasource_->getQuietHoursBandwidthKbps(), 1024);
  EXPECT_EQ(datasource_->getPostDownloadAction(), PostDownloadAction::none);
  EXPECT_TRUE(datasource_->getSystemPipEnabled());
  EXPECT_EQ(datasource_->getDownloadEngine(), DownloadEngine::ytdlpOnly);
}

TEST_F(SettingsLocalDatasourceTest, EnumerationsReadByExactNameWithTheirFallbacks) {
  openWith(R"({"settings_theme_mode": "Dark", "settings_video_codec_preference": "H264",
               "settings_audio_codec_preference": "opus", "settings_container_format_preference": "ogg",
               "settings_default_download_file_type": "movie", "settings_default_download_quality_intent": "best",
               "settings_post_download_action": "openFolder", "settings_downloads_view_mode": "Grid",
               "settings_download_engine": "auto"})");
  EXPECT_EQ(datasource_->getThemeMode(), ThemeMode::system);
  EXPECT_EQ(datasource_->getVideoCodecPreference(), VideoCodecPreference::auto_);
  EXPECT_EQ(datasource_->getAudioCodecPreference(), AudioCodecPreference::opus);
  EXPECT_EQ(datasource_->getContainerFormatPreference(), ContainerFormatPreference::mp4);
  EXPECT_EQ(datasource_->getDefaultDownloadFileType(), DownloadFileType::video);
  EXPECT_EQ(datasource_->getDefaultDownloadQualityIntent(), DownloadQualityIntent::recommended);
  EXPECT_EQ(datasource_->getPostDownloadAction(), PostDownloadAction::openFolder);
  EXPECT_EQ(datasource_->getDownloadsViewMode(), QStringLiteral("list"));
  EXPECT_EQ(datasource_->getDownloadEngine(), DownloadEngine::ytdlpOnly);
}

TEST_F(SettingsLocalDatasourceTest, QuietHoursComeFromMinutesOrFromTheOlderHourKeys) {
  struct Case {
    QByteArray json;
    qint64 start;
    qint64 end;
  };
  const Case cases[] = {
      {"{}", 1320, 420},
      {R"({"settings_quiet_hours_start": 30, "settings_quiet_hours_end": -2})", 1380, 0},
      {R"({"settings_quiet_hours_start": 6, "settings_quiet_hours_end": 8})", 360, 480},
      {R"({"settings_quiet_hours_start_minutes": 2000, "settings_quiet_hours_end_minutes": -5})", 1439, 0},
      {R"({"settings_quiet_hours_start": 6, "settings_quiet_hours_start_minutes": 95})", 95, 420},
  };
  for (const Case& c : cases) {
    openWith(c.json);
    EXPECT_EQ(datasource_->getQuietHoursStart(), c.start) << c.json.constData();
    EXPECT_EQ(datasource_->getQuietHoursEnd(), c.end) << c.json.constData();
  }
}

TEST_F(SettingsLocalDatasourceTest, SubtitleLanguagesFollowTheInterfaceLanguageOnlyWhenNoneAreStored) {
  struct Case {
    QByteArray json;
    QStringList expected;
  };
  const Case cases[] = {
      {R"({"locale": "pt_BR"})", {QStringLiteral("pt")}},
      {R"({"locale": "ZH-Hant"})", {QStringLiteral("zh")}},
      {R"({"locale": "nl"})", {QStringLiteral("en")}},
      {R"({"locale": ""})", {QStringLiteral("en")}},
      {R"({"locale": 7})", {QStringLiteral("en")}},
      {R"({"locale": "de", "settings_subtitles_languages": []})", {}},
      {R"({"locale": "de", "settings_subtitles_languages": ["fr", "en"]})", {QStringLiteral("fr"), QStringLiteral("en")}},
  };
  for (const Case& c : cases) {
    openWith(c.json);
    EXPECT_EQ(datasource_->getSubtitlesLanguages(), c.expected) << c.json.constData();
  }
}

TEST_F(SettingsLocalDatasourceTest, SystemPictureInPictureFallsBackToTheLegacyKey) {
  openWith(R"({"system_pip_enabled": false})");
  EXPECT_FALSE(datasource_->getSystemPipEnabled());
  openWith(R"({"system_pip_enabled": false, "settings_system_pip_enabled": true})");
  EXPECT_TRUE(datasource_->getSystemPipEnabled());
}

TEST_F(SettingsLocalDatasourceTest, AWronglyTypedKeyFallsBackAloneAndIsLeftOnDisk) {
  openWith(R"({"settings_download_path": "/media/videos", "settings_auto_start_downloads": "yes",
               "settings_max_retries": 7.5, "settings_max_concurrent_downloads": 4})");
  EXPECT_TRUE(datasource_->getAutoStartDownloads());
  EXPECT_EQ(datasource_->getMaxRetries(), 5);
  EXPECT_EQ(datasource_->getDownloadPath(), QStringLiteral("/media/videos"));
  EXPECT_EQ(datasource_->getMaxConcurrentDownloads(), 4);
  // Reading repairs nothing behind the user's back.
  EXPECT_EQ(fileJson(path())["settings_auto_start_downloads"], "yes");
}

TEST_F(SettingsLocalDatasourceTest, QualityTargetReadsAsNothingWhenItCannotBeRead) {
  const QByteArray texts[] = {R"("")", R"("not json")", R"("[1]")", R"("{\"targetHeight\": \"tall\"}")", "5"};
  for (const QByteArray& text : texts) {
    openWith("{\"settings_default_download_quality_target\": " + text + "}");
    EXPECT_EQ(datasource_->getDefaultDownloadQualityTarget(), std::nullopt) << text.constData();
  }
  ASSERT_TRUE(finish(datasource_->saveDefaultDownloadQualityTarget(PortableQualityTarget::videoOfHeight(720))));
  EXPECT_EQ(datasource_->getDefaultDownloadQualityTarget(), PortableQualityTarget::videoOfHeight(720));
  EXPECT_EQ(fileJson(path())["settings_default_download_quality_target"], R"({"fileType":"video","targetHeight":720})");
  ASSERT_TRUE(finish(datasource_->saveDefaultDownloadQualityTarget(std::nullopt)));
  EXPECT_FALSE(store_->containsKey(QStringLiteral("settings_default_download_quality_target")));
}

TEST_F(SettingsLocalDatasourceTest, SavesWriteTheirKeyWithTheStoredForm) {
  ASSERT_TRUE(finish(datasource_->saveThemeMode(ThemeMode::dark)));
  ASSERT_TRUE(finish(datasource_->saveVideoCodecPreference(VideoCodecPreference::auto_)));
  ASSERT_TRUE(finish(datasource_->saveQuietHoursStart(-5)));
  ASSERT_TRUE(finish(datasource_->saveQuietHoursEnd(2000)));
  ASSERT_TRUE(finish(datasource_->saveSubtitlesLanguages({QStringLiteral("ja")})));
  ASSERT_TRUE(finish(datasource_->saveGeoBypassCountry(QStringLiteral("DE"))));
  ASSERT_TRUE(finish(datasource_->saveMaxConcurrentDownloads(99)));  // the notifier bounds it, not the store
  const PreferenceJson file = fileJson(path());
  EXPECT_EQ(file["settings_theme_mode"], "dark");
  EXPECT_EQ(file["settings_video_codec_preference"], "auto");
  EXPECT_EQ(file["settings_quiet_hours_start_minutes"], 0);
  EXPECT_EQ(file["settings_quiet_hours_end_minutes"], 1439);
  EXPECT_FALSE(file.contains("settings_quiet_hours_start"));
  EXPECT_EQ(file["settings_subtitles_languages"], PreferenceJson::array({"ja"}));
  EXPECT_EQ(file["settings_max_concurrent_downloads"], 99);
  ASSERT_TRUE(finish(datasource_->saveGeoBypassCountry(QString())));
  EXPECT_FALSE(store_->containsKey(QStringLiteral("settings_geo_bypass_country")));
}

TEST_F(SettingsLocalDatasourceTest, ProxyListReadingKeepsOnlyUsableEntries) {
  openWith(R"({"settings_proxy_list": "socks5://10.0.0.1:1080\n\n   \nftp://x:1\nhttp://proxy.example"})");
  EXPECT_EQ(datasource_->getProxyList(), QStringList{QStringLiteral("socks5://10.0.0.1:1080")});
  openWith(R"({"settings_proxy_url": "http://no-port.example"})");
  EXPECT_EQ(datasource_->getProxyUrl(), std::nullopt);
}

TEST_F(SettingsLocalDatasourceTest, ProxyListWritesAreAllOrNothing) {
  ASSERT_TRUE(finish(datasource_->saveProxyList({QStringLiteral("http://a.example:3128")})));
  EXPECT_FALSE(finish(datasource_->saveProxyList(
      {QStringLiteral("https://b.example:443"), QStringLiteral("not a proxy"), QStringLiteral("socks5://c:1080")})));
  EXPECT_EQ(fileJson(path())["settings_proxy_list"], "http://a.example:3128");

  ASSERT_TRUE(finish(datasource_->saveProxyList(
      {QStringLiteral(" https://b.example:443 "), QStringLiteral(""), QStringLiteral("socks5://c:1080")})));
  EXPECT_EQ(fileJson(path())["settings_proxy_list"], "https://b.example:443\nsocks5://c:1080");

  ASSERT_TRUE(finish(datasource_->saveProxyList({QStringLiteral("  "), QString()})));
  EXPECT_FALSE(store_->containsKey(QStringLiteral("settings_proxy_list")));
}

TEST_F(SettingsLocalDatasourceTest, ProxyUrlWritesRejectWhatIsNoProxyAndRemoveOnBlank) {
  ASSERT_TRUE(finish(datasource_->saveProxyUrl(QStringLiteral("socks5://[::1]:9050"))));
  EXPECT_EQ(datasource_->getProxyUrl(), QStringLiteral("socks5://[::1]:9050"));
  EXPECT_FALSE(finish(datasource_->saveProxyUrl(QStringLiteral("http://host:99999"))));
  EXPECT_EQ(datasource_->getProxyUrl(), QStringLiteral("socks5://[::1]:9050"));
  ASSERT_TRUE(finish(datasource_->saveProxyUrl(QStringLiteral("   "))));
  EXPECT_FALSE(store_->containsKey(QStringLiteral("settings_proxy_url")));
}

TEST_F(SettingsLocalDatasourceTest, AProxyPasswordGoesToTheKeychainNeverToTheFile) {
  ASSERT_TRUE(finish(datasource_->saveProxyUrl(QStringLiteral("http://alice:s3cr%40t@proxy.example:3128"))));
  ASSERT_TRUE(finish(datasource_->saveProxyList(
      {QStringLiteral("socks5://bob:hunter2@10.0.0.2:1080"), QStringLiteral("https://open.example:443")})));

  const QByteArray file = fileBytes(path());
  EXPECT_FALSE(file.contains("s3cr")) << file.constData();
  EXPECT_FALSE(file.contains("hunter2")) << file.constData();
  EXPECT_EQ(fileJson(path())["settings_proxy_url"], "http://alice@proxy.example:3128");

  // Reading puts the passwords back for the network layer.
  EXPECT_EQ(finish(datasource_->loadProxyUrl()), QStringLiteral("http://alice:s3cr%40t@proxy.example:3128"));
  EXPECT_EQ(finish(datasource_->loadProxyList()),
            (QStringList{QStringLiteral("socks5://bob:hunter2@10.0.0.2:1080"), QStringLiteral("https://open.example:443")}));

  // A new address drops the old password; clearing drops the rest.
  ASSERT_TRUE(finish(datasource_->saveProxyUrl(QStringLiteral("http://alice:other@second.example:8080"))));
  EXPECT_EQ(secrets_->entries().size(), 2);
  EXPECT_FALSE(secrets_->entries().contains(QStringLiteral("settings_proxy_url|http://alice@proxy.example:3128")));
  ASSERT_TRUE(finish(datasource_->clearAll()));
  EXPECT_TRUE(secrets_->entries().isEmpty());
}

TEST_F(SettingsLocalDatasourceTest, AKeychainThatFailsRefusesAPasswordAndLeavesTheFileAlone) {
  ASSERT_TRUE(finish(datasource_->saveProxyUrl(QStringLiteral("http://old.example:3128"))));
  secrets_->setFailing(true);
  EXPECT_FALSE(finish(datasource_->saveProxyUrl(QStringLiteral("http://u:p@new.example:3128"))));
  EXPECT_EQ(fileJson(path())["settings_proxy_url"], "http://old.example:3128");
  // Addresses without a password need no keychain.
  EXPECT_TRUE(finish(datasource_->saveProxyUrl(QStringLiteral("http://plain.example:3128"))));
}

TEST_F(SettingsLocalDatasourceTest, ARefusedAddressWritePutsThePreviousPasswordBack) {
  ASSERT_TRUE(finish(datasource_->saveProxyUrl(QStringLiteral("http://u:first@proxy.example:3128"))));
  disk_->refuseNext();
  EXPECT_FALSE(finish(datasource_->saveProxyUrl(QStringLiteral("http://u:second@proxy.example:3128"))));
  EXPECT_EQ(finish(datasource_->loadProxyUrl()), QStringLiteral("http://u:first@proxy.example:3128"));
}

TEST_F(SettingsLocalDatasourceTest, APasswordStoredByAnOlderVersionMovesToTheKeychainOnce) {
  openWith(R"({"settings_proxy_url": "http://carol:pw@proxy.example:3128",
               "settings_proxy_list": "socks5://dave:pw2@10.0.0.3:1080\nhttp://plain.example:80"})");
  EXPECT_EQ(finish(datasource_->loadProxyUrl()), QStringLiteral("http://carol:pw@proxy.example:3128"));
  EXPECT_EQ(finish(datasource_->loadProxyList()),
            (QStringList{QStringLiteral("socks5://dave:pw2@10.0.0.3:1080"), QStringLiteral("http://plain.example:80")}));
  const QByteArray file = fileBytes(path());
  EXPECT_FALSE(file.contains(":pw@")) << file.constData();
  EXPECT_FALSE(file.contains(":pw2@")) << file.constData();

  // Later loads find the passwords in the keychain.
  open();
  EXPECT_EQ(finish(datasource_->loadProxyUrl()), QStringLiteral("http://carol:pw@proxy.example:3128"));
  EXPECT_EQ(finish(datasource_->loadProxyList()).first(), QStringLiteral("socks5://dave:pw2@10.0.0.3:1080"));
}

TEST_F(SettingsLocalDatasourceTest, WithoutAKeychainAnOldPasswordStaysWhereItWasUntilItCanMove) {
  secrets_->setFailing(true);
  openWith(R"({"settings_proxy_url": "http://carol:pw@proxy.example:3128"})");
  EXPECT_EQ(finish(datasource_->loadProxyUrl()), QStringLiteral("http://carol:pw@proxy.example:3128"));
  EXPECT_EQ(fileJson(path())["settings_proxy_url"], "http://carol:pw@proxy.example:3128");
}

TEST_F(SettingsLocalDatasourceTest, ClearAllRemovesEveryKeyEvenWhenOneRemovalIsRefused) {
  QByteArray json = "{";
  for (const QString& key : keys::allSettingsKeys()) json += "\"" + key.toUtf8() + "\": true,";
  json += "\"locale\": \"fr\"}";
  openWith(json);
  disk_->refuseNext();
  EXPECT_FALSE(finish(datasource_->clearAll()));
  const PreferenceJson file = fileJson(path());
  ASSERT_EQ(file.size(), 2u) << file.dump();
  EXPECT_TRUE(file.contains("minimize_to_tray"));  // the refused one
  EXPECT_TRUE(file.contains("locale"));
  EXPECT_EQ(store_->keys().size(), 2);
}

PlatformQualityPreference qualityChoice(VideoPlatform platform, const QString& quality) {
  PlatformQualityPreference preference;
  preference.platform = platform;
  preference.qualityText = quality;
  preference.savedAt = QDateTime(QDate(2025, 3, 1), QTime(10, 30, 15, 250));
  return preference;
}

TEST_F(SettingsLocalDatasourceTest, OneDamagedSitePreferenceIsSkippedAndTheOthersSurviveTheNextSave) {
  openWith(R"({"settings_platform_preferences": "{\"youtube\": {\"platform\": \"youtube\", \"qualityText\": \"1080p\", \"mediaType\": \"video\", \"savedAt\": \"2025-01-02T03:04:05.000\"}, \"tiktok\": {\"platform\": \"tiktok\", \"mediaType\": \"video\", \"savedAt\": \"2025-01-02T03:04:05\"}, \"vimeo\": {\"platform\": \"vimeo\", \"qualityText\": \"720p\", \"mediaType\": \"video\", \"savedAt\": \"2025-01-02T03:04:05\", \"maxResolution\": \"high\"}, \"reddit\": {\"platform\": \"reddit\", \"qualityText\": \"480p\", \"mediaType\": \"video\", \"savedAt\": \"2025-01-02T03:04:05\"}}"})");
  const PlatformPreferenceMap map = datasource_->getPlatformPreferences();
  ASSERT_EQ(map.size(), 2);
  EXPECT_EQ(map.entries().at(0).first, VideoPlatform::youtube);
  EXPECT_EQ(map.entries().at(1).first, VideoPlatform::reddit);

  ASSERT_TRUE(finish(datasource_->savePlatformPreference(VideoPlatform::instagram, qualityChoice(VideoPlatform::instagram, QStringLiteral("Best")))));
  open();
  const PlatformPreferenceMap after = datasource_->getPlatformPreferences();
  ASSERT_EQ(after.size(), 3);
  EXPECT_EQ(after.find(VideoPlatform::youtube)->qualityText, QStringLiteral("1080p"));
  EXPECT_EQ(after.find(VideoPlatform::reddit)->qualityText, QStringLiteral("480p"));
  EXPECT_EQ(after.find(VideoPlatform::instagram)->savedAt, qualityChoice(VideoPlatform::instagram, QString()).savedAt);
}

TEST_F(SettingsLocalDatasourceTest, SitePreferencesThatAreNotAnObjectReadAsNone) {
  for (const QByteArray& text : {QByteArray(R"("")"), QByteArray(R"("[]")"), QByteArray(R"("{broken")")}) {
    openWith("{\"settings_platform_preferences\": " + text + "}");
    EXPECT_TRUE(datasource_->getPlatformPreferences().isEmpty()) << text.constData();
  }
}

TEST_F(SettingsLocalDatasourceTest, MembersNamingNoSiteShareTheUnknownEntryAndTheLaterWins) {
  openWith(R"({"settings_platform_preferences": "{\"myspace\": {\"platform\": \"myspace\", \"qualityText\": \"a\", \"savedAt\": \"2025-01-02T03:04:05\"}, \"geocities\": {\"platform\": \"geocities\", \"qualityText\": \"b\", \"savedAt\": \"2025-01-02T03:04:05\"}}"})");
  const PlatformPreferenceMap map = datasource_->getPlatformPreferences();
  ASSERT_EQ(map.size(), 1);
  EXPECT_EQ(map.find(VideoPlatform::unknown)->qualityText, QStringLiteral("b"));
}

TEST_F(SettingsLocalDatasourceTest, SavingASiteAgainKeepsItsPlace) {
  ASSERT_TRUE(finish(datasource_->savePlatformPreference(VideoPlatform::youtube, qualityChoice(VideoPlatform::youtube, QStringLiteral("720p")))));
  ASSERT_TRUE(finish(datasource_->savePlatformPreference(VideoPlatform::vimeo, qualityChoice(VideoPlatform::vimeo, QStringLiteral("1080p")))));
  ASSERT_TRUE(finish(datasource_->savePlatformPreference(VideoPlatform::youtube, qualityChoice(VideoPlatform::youtube, QStringLiteral("4K")))));
  const PreferenceJson stored = PreferenceJson::parse(fileJson(path())["settings_platform_preferences"].get<std::string>());
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.begin().key(), "youtube");
  EXPECT_EQ(stored["youtube"]["qualityText"], "4K");
}

}  // namespace
}  // namespace app::settings
