/*
 * Runs the settings repository against a real preference file in a temporary directory, with an
 * in-memory store for secrets. A test hands over the file's JSON, and the fixture writes it, opens
 * a store on it, builds the data source and repository, and waits for the load. The cases cover
 * when stored keys amount to a record, which values stand in for missing or mistyped ones, and how
 * brand and stored passwords alter the result. A damaged file has to end as a failure, distinct
 * from the empty result of a fresh install.
 */
#include "features/settings/data/settings_repository_impl.h"

#include "features/settings/settings_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace app::settings {
namespace {

using testing::finish;
using testing::openStore;

class SettingsRepositoryTest : public app::testing::TempDirTest {
 protected:
  // One fixed name per test, so a second load in the same test replaces the first file.
  QString path() const { return tempDir().filePath(QStringLiteral("preferences.json")); }

  // Loads the settings from a preference file with exactly this content.
  core::Result<std::optional<SettingsState>> loadFrom(const QByteArray& json, core::Brand brand = core::Brand::tarnu) {
    // The file has to be in place before the store is opened on it. Store and data source are kept
    // as members, not locals, so a test can go on using them after this returns.
    testing::writeFile(path(), json);
    store_ = openStore(path());
    datasource_ = SettingsLocalDatasource::create(store_, secrets_);
    SettingsRepositoryImpl repository(datasource_, brand);
    return finish(repository.loadSettings());
  }

  // Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed or
  // empty load the caller gets a default-constructed state and carries on, with the failure
  // already recorded together with the JSON.
  SettingsState loaded(const QByteArray& json, core::Brand brand = core::Brand::tarnu) {
    const auto result = loadFrom(json, brand);
    EXPECT_TRUE(result.isSuccess()) << result.toString().toStdString();
    EXPECT_TRUE(result.dataOrNull().has_value()) << json.constData();
    return result.dataOrNull().value_or(SettingsState());
  }

  // Created with the fixture and reused by each load, so a password written before loadFrom() is
  // there when the settings are read.
  std::shared_ptr<core::InMemorySecureStorage> secrets_ = std::make_shared<core::InMemorySecureStorage>();
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::shared_ptr<SettingsLocalDatasource> datasource_;
};

TEST_F(SettingsRepositoryTest, NothingStoredLoadsAsNothingEvenThoughEveryKeyHasADefault) {
  // Neither of these keys makes a settings record by itself, so the result is a success holding
  // nothing. In the next test, locale next to minimize_to_tray does give a record.
  const auto result = loadFrom(R"({"locale": "de", "format_presets": "[]"})");
  ASSERT_TRUE(result.isSuccess());
  EXPECT_EQ(result.dataOrThrow(), std::nullopt);
}

TEST_F(SettingsRepositoryTest, ARecordFromSomeKeysUsesTheMissingValuesNotTheDefaultState) {
  const SettingsState state = loaded(R"({"minimize_to_tray": false, "locale": "es_MX"})");
  EXPECT_FALSE(state.minimizeToTray);
  // Both codecs become automatic here, whereas a fresh install has h264 and aac. A record that
  // lacks a key is thus not the same as having no record.
  EXPECT_EQ(state.videoCodecPreference, VideoCodecPreference::auto_);
  EXPECT_EQ(state.audioCodecPreference, AudioCodecPreference::auto_);
  // Derived from the stored locale: es_MX keeps its language part, giving es.
  EXPECT_EQ(state.extras.subtitlesLanguages, QStringList{QStringLiteral("es")});
  EXPECT_EQ(state.downloadPath, QStringLiteral("~/Downloads"));
  EXPECT_EQ(state.maxConcurrentDownloads, 3);
  EXPECT_EQ(state.downloadEngine, DownloadEngine::ytdlpOnly);
  EXPECT_TRUE(state.customPostprocessorArgs.isEmpty());
  // Everything else is what the defaults say.
  SettingsState expected = SettingsState::defaults();
  expected.minimizeToTray = false;
  expected.videoCodecPreference = VideoCodecPreference::auto_;
  expected.audioCodecPreference = AudioCodecPreference::auto_;
  expected.extras.subtitlesLanguages = {QStringLiteral("es")};
  // The full comparison guards the fields not named above; a new field whose missing value differs
  // from its default will fail here.
  EXPECT_EQ(state, expected);
}

TEST_F(SettingsRepositoryTest, TheDefaultSelectionIsDerivedPartByPartFromTheOlderQualityChoice) {
  // What the three parts of the selection should be for one file; an empty target means that none
  // is expected.
  struct Case {
    QByteArray json;
    DownloadFileType fileType;
    DownloadQualityIntent intent;
    std::optional<PortableQualityTarget> target;
  };
  // Each part is derived separately, and a stored key replaces only its own part. "p720" gives
  // video, specific and height 720; adding the intent "recommended" changes the intent and leaves
  // the other two. Likewise "p480" with file type "image" keeps the specific intent and height
  // 480. The choices "best", "audioOnly" and "sd" name no height, so they have no target.
  const Case cases[] = {
      {R"({"settings_preferred_quality": "p720"})", DownloadFileType::video, DownloadQualityIntent::specific,
       PortableQualityTarget::videoOfHeight(720)},
      {R"({"settings_preferred_quality": "p720", "settings_default_download_quality_intent": "recommended"})",
       DownloadFileType::video, DownloadQualityIntent::recommended, PortableQualityTarget::videoOfHeight(720)},
      {R"({"settings_preferred_quality": "audioOnly"})", DownloadFileType::audio, DownloadQualityIntent::recommended,
       std::nullopt},
      {R"({"settings_preferred_quality": "best"})", DownloadFileType::video, DownloadQualityIntent::bestAvailable,
       std::nullopt},
      {R"({"settings_preferred_quality": "p1080", "settings_default_download_quality_target": ""})",
       DownloadFileType::video, DownloadQualityIntent::specific, std::nullopt},
      {R"({"settings_preferred_quality": "p480", "settings_default_download_file_type": "image"})",
       DownloadFileType::image, DownloadQualityIntent::specific, PortableQualityTarget::videoOfHeight(480)},
      {R"({"settings_preferred_quality": "sd"})", DownloadFileType::video, DownloadQualityIntent::recommended,
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Rewrites the file and opens a new store for each case, so no key carries over from the one
    // before.
    const SettingsState state = loaded(c.json);
    EXPECT_EQ(state.defaultDownloadFileType, c.fileType) << c.json.constData();
    EXPECT_EQ(state.defaultDownloadQualityIntent, c.intent) << c.json.constData();
    EXPECT_EQ(state.defaultDownloadQualityTarget, c.target) << c.json.constData();
  }
}

TEST_F(SettingsRepositoryTest, OneWronglyTypedKeyFallsBackAloneInsteadOfDiscardingTheRecord) {
  const SettingsState state = loaded(R"({"settings_download_path": "/srv/media", "settings_auto_start_downloads": "no",
                                         "settings_max_retries": 8, "settings_theme_mode": "dark"})");
  // "no" is text where a boolean belongs, so this field takes its fallback, true. The keys before
  // and after it in the file must still load.
  EXPECT_TRUE(state.autoStartDownloads);
  EXPECT_EQ(state.downloadPath, QStringLiteral("/srv/media"));
  EXPECT_EQ(state.maxRetries, 8);
  EXPECT_EQ(state.themeMode, ThemeMode::dark);
}

TEST_F(SettingsRepositoryTest, GeoBypassIsNeverLoadedForPelmor) {
  const QByteArray json = R"({"settings_geo_bypass": true, "settings_geo_bypass_country": "JP"})";
  // The same bytes are loaded under two brands, so the brand alone explains the difference. The
  // country is dropped along with the switch.
  const SettingsState pelmor = loaded(json, core::Brand::pelmor);
  EXPECT_FALSE(pelmor.geoBypass);
  EXPECT_EQ(pelmor.geoBypassCountry, std::nullopt);
  const SettingsState dorvick = loaded(json, core::Brand::dorvick);
  EXPECT_TRUE(dorvick.geoBypass);
  EXPECT_EQ(dorvick.geoBypassCountry, QStringLiteral("JP"));
}

TEST_F(SettingsRepositoryTest, ProxiesLoadWithTheirKeychainPasswords) {
  // The secret is filed under the preference key, a bar and the proxy URL without its password.
  // That URL has to match the one in the settings file for the password to be found.
  ASSERT_TRUE(finish(secrets_->write(QStringLiteral("settings_proxy_url|http://eve@proxy.example:3128"), QStringLiteral("pw"))).isSuccess());
  const SettingsState state = loaded(R"({"settings_proxy_url": "http://eve@proxy.example:3128",
                                         "settings_proxy_list": "https://a.example:443"})");
  // The password goes in after the user name, turning "eve@" into "eve:pw@". The list entry has no
  // user name and comes back as stored.
  EXPECT_EQ(state.proxyUrl, QStringLiteral("http://eve:pw@proxy.example:3128"));
  EXPECT_EQ(state.proxyList, QStringList{QStringLiteral("https://a.example:443")});
}

TEST_F(SettingsRepositoryTest, AStoreThatCannotBeReadIsAFailureNotAFreshInstall) {
  // The first load proves that the store works. The file is then damaged underneath it, and a new
  // repository over the same data source must report that. Calling loadFrom() again would open a
  // new store instead and test something else.
  ASSERT_TRUE(loadFrom(R"({"settings_download_path": "/srv/media"})").isSuccess());
  testing::writeFile(path(), "{ damaged");
  SettingsRepositoryImpl repository(datasource_, core::Brand::tarnu);
  EXPECT_TRUE(finish(repository.loadSettings()).isFailure());
}

}  // namespace
}  // namespace app::settings
