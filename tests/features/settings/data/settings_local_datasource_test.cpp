#include "features/settings/data/settings_local_datasource.h"

#include "features/settings/public/data/settings_keys.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/settings_test_support.h"

#include <gtest/gtest.h>

namespace app::settings {
namespace {

using testing::fileJson;
using testing::finish;

class SettingsLocalDatasourceTest : public testing::PreferenceFileTest {
 protected:
  void opened() override { datasource_ = std::make_shared<SettingsLocalDatasource>(preferences_, secrets_); }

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
  EXPECT_TRUE(datasource_->value(table::minimizeToTray));
  EXPECT_EQ(datasource_->value(table::downloadPath), QString::fromLatin1(kDownloadsPlaceholder));
  EXPECT_EQ(datasource_->value(table::maxConcurrentDownloads), 3);
  EXPECT_EQ(datasource_->value(table::themeMode), ThemeMode::system);
  EXPECT_EQ(datasource_->qualityChoices()->getDefaultDownloadFileType(), std::nullopt);
  EXPECT_EQ(datasource_->qualityChoices()->getDefaultDownloadQualityIntent(), std::nullopt);
  EXPECT_EQ(datasource_->value(table::videoCodecPreference), VideoCodecPreference::auto_);
  EXPECT_EQ(datasource_->value(table::audioCodecPreference), AudioCodecPreference::auto_);
  EXPECT_EQ(datasource_->value(table::containerFormatPreference), ContainerFormatPreference::mp4);
  EXPECT_EQ(datasource_->getSubtitlesLanguages(), QStringList{QStringLiteral("en")});
  EXPECT_EQ(datasource_->value(table::sponsorBlockCategories), QStringList{QStringLiteral("sponsor")});
  EXPECT_EQ(datasource_->value(table::filenameTemplate), QStringLiteral("%(title)s.%(ext)s"));
  EXPECT_EQ(datasource_->value(table::downloadsViewMode), QStringLiteral("list"));
  EXPECT_EQ(datasource_->getQuietHoursStart(), 1320);
  EXPECT_EQ(datasource_->getQuietHoursEnd(), 420);
  EXPECT_EQ(datasource_->value(table::quietHoursBandwidthKbps), 1024);
  EXPECT_EQ(datasource_->value(table::postDownloadAction), PostDownloadAction::none);
  EXPECT_TRUE(datasource_->getSystemPipEnabled());
  EXPECT_EQ(datasource_->getDownloadEngine(), DownloadEngine::ytdlpOnly);
}

TEST_F(SettingsLocalDatasourceTest, EnumerationsReadByExactNameWithTheirFallbacks) {
  openWith(R"({"settings_theme_mode": "Dark", "settings_video_codec_preference": "H264",
               "settings_audio_codec_preference": "opus", "settings_container_format_preference": "ogg",
               "settings_default_download_file_type": "movie", "settings_default_download_quality_intent": "best",
               "settings_post_download_action": "openFolder", "settings_downloads_view_mode": "Grid",
               "settings_download_engine": "auto"})");
  EXPECT_EQ(datasource_->value(table::themeMode), ThemeMode::system);
  EXPECT_EQ(datasource_->value(table::videoCodecPreference), VideoCodecPreference::auto_);
  EXPECT_EQ(datasource_->value(table::audioCodecPreference), AudioCodecPreference::opus);
  EXPECT_EQ(datasource_->value(table::containerFormatPreference), ContainerFormatPreference::mp4);
  EXPECT_EQ(datasource_->qualityChoices()->getDefaultDownloadFileType(), DownloadFileType::video);
  EXPECT_EQ(datasource_->qualityChoices()->getDefaultDownloadQualityIntent(), DownloadQualityIntent::recommended);
  EXPECT_EQ(datasource_->value(table::postDownloadAction), PostDownloadAction::openFolder);
  EXPECT_EQ(datasource_->value(table::downloadsViewMode), QStringLiteral("list"));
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
  EXPECT_TRUE(datasource_->value(table::autoStartDownloads));
  EXPECT_EQ(datasource_->value(table::maxRetries), 5);
  EXPECT_EQ(datasource_->value(table::downloadPath), QStringLiteral("/media/videos"));
  EXPECT_EQ(datasource_->value(table::maxConcurrentDownloads), 4);
  // Reading repairs nothing behind the user's back.
  EXPECT_EQ(fileJson(path())["settings_auto_start_downloads"], "yes");
}

TEST_F(SettingsLocalDatasourceTest, SavesWriteTheirKeyWithTheStoredForm) {
  ASSERT_TRUE(finish(datasource_->save(table::themeMode, ThemeMode::dark)));
  ASSERT_TRUE(finish(datasource_->save(table::videoCodecPreference, VideoCodecPreference::auto_)));
  ASSERT_TRUE(finish(datasource_->saveQuietHoursStart(-5)));
  ASSERT_TRUE(finish(datasource_->saveQuietHoursEnd(2000)));
  ASSERT_TRUE(finish(datasource_->save(table::subtitlesLanguages, QStringList{QStringLiteral("ja")})));
  ASSERT_TRUE(finish(datasource_->saveGeoBypassCountry(QStringLiteral("DE"))));
  ASSERT_TRUE(finish(datasource_->save(table::maxConcurrentDownloads, qint64{99})));  // the notifier bounds it, not the store
  const preferences::PreferenceJson file = fileJson(path());
  EXPECT_EQ(file["settings_theme_mode"], "dark");
  EXPECT_EQ(file["settings_video_codec_preference"], "auto");
  EXPECT_EQ(file["settings_quiet_hours_start_minutes"], 0);
  EXPECT_EQ(file["settings_quiet_hours_end_minutes"], 1439);
  EXPECT_FALSE(file.contains("settings_quiet_hours_start"));
  EXPECT_EQ(file["settings_subtitles_languages"], preferences::PreferenceJson::array({"ja"}));
  EXPECT_EQ(file["settings_max_concurrent_downloads"], 99);
  ASSERT_TRUE(finish(datasource_->saveGeoBypassCountry(QString())));
  EXPECT_FALSE(store_->containsKey(QStringLiteral("settings_geo_bypass_country")));
}

TEST_F(SettingsLocalDatasourceTest, ClearAllRemovesEveryKeyEvenWhenOneRemovalIsRefused) {
  QByteArray json = "{";
  for (const QString& key : keys::allSettingsKeys()) json += "\"" + key.toUtf8() + "\": true,";
  json += "\"locale\": \"fr\"}";
  openWith(json);
  disk_->refuseNext();
  EXPECT_FALSE(finish(datasource_->clearAll()));
  const preferences::PreferenceJson file = fileJson(path());
  ASSERT_EQ(file.size(), 2u) << file.dump();
  EXPECT_TRUE(file.contains("minimize_to_tray"));  // the refused one
  EXPECT_TRUE(file.contains("locale"));
  EXPECT_EQ(store_->keys().size(), 2);
}

TEST_F(SettingsLocalDatasourceTest, ClearAllDropsTheProxyPasswordsWithTheirAddresses) {
  ASSERT_TRUE(finish(datasource_->proxies()->saveProxyUrl(QStringLiteral("http://alice:other@second.example:8080"))));
  ASSERT_TRUE(finish(datasource_->proxies()->saveProxyList({QStringLiteral("socks5://bob:hunter2@10.0.0.2:1080")})));
  EXPECT_EQ(secrets_->entries().size(), 2);
  ASSERT_TRUE(finish(datasource_->clearAll()));
  EXPECT_TRUE(secrets_->entries().isEmpty());
}

}  // namespace
}  // namespace app::settings
