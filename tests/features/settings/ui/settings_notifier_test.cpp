#include "features/settings/public/ui/settings_notifier.h"

#include "features/settings/data/settings_repository_impl.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/settings_test_support.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QSemaphore>
#include <QtTest/QSignalSpy>

#include <atomic>

#include <gtest/gtest.h>

namespace app::settings {
namespace {

using testing::fileBytes;
using testing::fileJson;
using testing::finish;
using testing::openStore;
using testing::ScriptedDisk;

class RecordingProxySink final : public core::AppProxySink {
 public:
  void useAppProxy(const std::optional<QString>& proxyUrl) override { applied.push_back(proxyUrl); }
  std::vector<std::optional<QString>> applied;
};

class SettingsNotifierTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    firstLaunchFolder_ = tempDir().filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(firstLaunchFolder_));
  }

  void TearDown() override {
    notifier_.reset();
    testing::drainEvents();
  }

  QString path() const { return tempDir().filePath(QStringLiteral("preferences.json")); }

  // A notifier over the preference file as it is now (or with this content), loaded.
  void start(const std::optional<QByteArray>& json = std::nullopt) {
    if (json) testing::writeFile(path(), *json);
    store_ = openStore(path(), disk_);
    ASSERT_TRUE(store_);
    datasource_ = SettingsLocalDatasource::create(store_, secrets_);
    repository_ = std::make_shared<SettingsRepositoryImpl>(datasource_, core::Brand::tarnu);
    createNotifier();
  }

  void createNotifier() {
    const QString folder = firstLaunchFolder_;
    notifier_ = std::make_unique<SettingsNotifier>(repository_, sink_,
                                                   [folder]() { return core::Result<QString>::success(folder); });
    SettingsNotifier* notifier = notifier_.get();
    ASSERT_TRUE(testing::waitUntil([notifier] { return notifier->isLoaded(); }));
  }

  const SettingsState& state() const { return notifier_->state(); }

  QString firstLaunchFolder_;
  std::shared_ptr<ScriptedDisk> disk_ = std::make_shared<ScriptedDisk>();
  std::shared_ptr<core::InMemorySecureStorage> secrets_ = std::make_shared<core::InMemorySecureStorage>();
  std::shared_ptr<RecordingProxySink> sink_ = std::make_shared<RecordingProxySink>();
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::shared_ptr<SettingsLocalDatasource> datasource_;
  std::shared_ptr<SettingsRepositoryImpl> repository_;
  std::unique_ptr<SettingsNotifier> notifier_;
};

TEST_F(SettingsNotifierTest, AFreshInstallKeepsTheDefaultsAndStoresTheResolvedDownloadFolder) {
  start();
  SettingsState expected = SettingsState::defaults();
  expected.downloadPath = firstLaunchFolder_;
  EXPECT_EQ(state(), expected);
  EXPECT_EQ(fileJson(path())["settings_download_path"], firstLaunchFolder_.toStdString());
  // The resolving write counts for neither counter.
  EXPECT_EQ(notifier_->savedCount(), 0);
  EXPECT_EQ(notifier_->saveFailedCount(), 0);
}

TEST_F(SettingsNotifierTest, APreferenceFileWithOneBadKeyKeepsEverythingElseAndTheDownloadFolder) {
  const QString custom = tempDir().filePath(QStringLiteral("My Videos"));
  ASSERT_TRUE(QDir().mkpath(custom));
  start(QByteArray(R"({"settings_download_path": ")") + custom.toUtf8() + R"(",
          "settings_max_concurrent_downloads": 6, "settings_auto_start_downloads": "sometimes",
          "settings_theme_mode": "dark", "settings_video_codec_preference": "av1"})");
  EXPECT_EQ(state().downloadPath, custom);
  EXPECT_EQ(state().maxConcurrentDownloads, 6);
  EXPECT_EQ(state().themeMode, ThemeMode::dark);
  EXPECT_EQ(state().videoCodecPreference, VideoCodecPreference::av1);
  EXPECT_TRUE(state().autoStartDownloads);  // the bad key, at its own default
  const preferences::PreferenceJson file = fileJson(path());
  EXPECT_EQ(file["settings_download_path"], custom.toStdString());
  EXPECT_EQ(file["settings_auto_start_downloads"], "sometimes");
  EXPECT_EQ(disk_->writes(), 0);
}

TEST_F(SettingsNotifierTest, AnUnreadableStoreIsNeverOverwrittenWithADefaultFolder) {
  start(R"({"settings_download_path": "/srv/media", "settings_theme_mode": "dark"})");
  notifier_.reset();
  testing::writeFile(path(), "{ damaged");
  createNotifier();
  // The app runs on defaults with a usable folder, and the file stays for repair.
  EXPECT_EQ(state().downloadPath, firstLaunchFolder_);
  EXPECT_EQ(state().themeMode, ThemeMode::system);
  EXPECT_EQ(fileBytes(path()), QByteArray("{ damaged"));
}

TEST_F(SettingsNotifierTest, AnExistingOrMissingCustomFolderIsLeftAsStored) {
  start(R"({"settings_download_path": "/nonexistent/videos"})");
  EXPECT_EQ(state().downloadPath, QStringLiteral("/nonexistent/videos"));
  EXPECT_EQ(disk_->writes(), 0);
}

TEST_F(SettingsNotifierTest, ABlankStoredFolderIsResolvedAndWrittenBack) {
  start(R"({"settings_download_path": "  "})");
  EXPECT_EQ(state().downloadPath, firstLaunchFolder_);
  EXPECT_EQ(fileJson(path())["settings_download_path"], firstLaunchFolder_.toStdString());
}

TEST_F(SettingsNotifierTest, ARefusedToggleShowsAtOnceThenReturnsAndCountsAFailure) {
  start();
  QSignalSpy changes(notifier_.get(), &SettingsNotifier::changed);
  disk_->refuseNext();
  QCoro::Task<bool> toggling = notifier_->toggle(table::notificationsEnabled);
  EXPECT_FALSE(state().notificationsEnabled);
  EXPECT_FALSE(finish(std::move(toggling)));
  EXPECT_TRUE(state().notificationsEnabled);
  EXPECT_EQ(changes.count(), 2);
  EXPECT_EQ(notifier_->saveFailedCount(), 1);
  EXPECT_EQ(notifier_->savedCount(), 0);
}

TEST_F(SettingsNotifierTest, ARefusalOfAnOlderWriteNeverUndoesANewerChange) {
  start();
  disk_->script({false, true, true});
  QCoro::Task<bool> first = notifier_->toggle(table::subtitlesEnabled);
  QCoro::Task<bool> second = notifier_->toggle(table::subtitlesEnabled);
  EXPECT_FALSE(finish(std::move(first)));
  EXPECT_TRUE(finish(std::move(second)));
  EXPECT_FALSE(state().extras.subtitlesEnabled);  // on, then off again
  EXPECT_EQ(notifier_->saveFailedCount(), 1);
  EXPECT_EQ(notifier_->savedCount(), 1);
}

// A take-back undoes only the very list its write installed: an equal list written since by
// another call, whose write was confirmed, stays.
TEST_F(SettingsNotifierTest, ATakeBackLeavesAnEqualListThatANewerWriteInstalled) {
  start();
  const QStringList before = state().extras.subtitlesLanguages;
  disk_->script({false, true});
  QCoro::Task<bool> first = notifier_->update(table::subtitlesLanguages, QStringList{QStringLiteral("de")});
  QCoro::Task<bool> second = notifier_->update(table::subtitlesLanguages, QStringList{QStringLiteral("de")});
  EXPECT_FALSE(finish(std::move(first)));
  EXPECT_TRUE(finish(std::move(second)));
  EXPECT_NE(before, QStringList{QStringLiteral("de")});
  EXPECT_EQ(state().extras.subtitlesLanguages, QStringList{QStringLiteral("de")});

  // Alone, a refused list write is taken back, an empty list included.
  for (const QStringList& attempted : {QStringList{QStringLiteral("fr")}, QStringList{}}) {
    disk_->refuseNext();
    EXPECT_FALSE(finish(notifier_->update(table::subtitlesLanguages, attempted)));
    EXPECT_EQ(state().extras.subtitlesLanguages, QStringList{QStringLiteral("de")});
  }
}

// The first-launch folder is looked up in the background; a folder the user picks meanwhile wins.
TEST_F(SettingsNotifierTest, TheFirstLaunchFolderNeverOverwritesAFolderChosenMeanwhile) {
  store_ = openStore(path(), disk_);
  ASSERT_TRUE(store_);
  datasource_ = SettingsLocalDatasource::create(store_, secrets_);
  repository_ = std::make_shared<SettingsRepositoryImpl>(datasource_, core::Brand::tarnu);
  auto gate = std::make_shared<QSemaphore>();
  auto looking = std::make_shared<std::atomic<bool>>(false);
  const QString folder = firstLaunchFolder_;
  notifier_ = std::make_unique<SettingsNotifier>(repository_, sink_, [gate, looking, folder]() {
    *looking = true;
    gate->acquire();
    return core::Result<QString>::success(folder);
  });
  ASSERT_TRUE(testing::waitUntil([&looking] { return looking->load(); }));
  const QString chosen = tempDir().filePath(QStringLiteral("Chosen"));
  ASSERT_TRUE(QDir().mkpath(chosen));
  EXPECT_TRUE(finish(notifier_->update(table::downloadPath, chosen)));
  gate->release();
  SettingsNotifier* notifier = notifier_.get();
  ASSERT_TRUE(testing::waitUntil([notifier] { return notifier->isLoaded(); }));
  EXPECT_EQ(state().downloadPath, chosen);
  EXPECT_EQ(fileJson(path())["settings_download_path"], chosen.toStdString());
}

TEST_F(SettingsNotifierTest, OutOfRangeValuesChangeNothingAtAll) {
  start();
  const SettingsState before = state();
  const int writes = disk_->writes();
  EXPECT_FALSE(finish(notifier_->update(table::maxConcurrentDownloads, 0)));
  EXPECT_FALSE(finish(notifier_->update(table::maxConcurrentDownloads, 11)));
  EXPECT_FALSE(finish(notifier_->update(table::socketTimeout, 9)));
  EXPECT_FALSE(finish(notifier_->update(table::socketTimeout, 121)));
  EXPECT_FALSE(finish(notifier_->update(table::httpChunkSizeMb, 51)));
  EXPECT_FALSE(finish(notifier_->update(table::maxRetries, 0)));
  EXPECT_FALSE(finish(notifier_->update(table::autoClipboardDetection, before.autoClipboardDetection)));
  EXPECT_EQ(state(), before);
  EXPECT_EQ(disk_->writes(), writes);
  EXPECT_EQ(notifier_->savedCount() + notifier_->saveFailedCount(), 0);

  EXPECT_TRUE(finish(notifier_->update(table::maxRetries, 10)));
  EXPECT_TRUE(finish(notifier_->update(table::maxConcurrentDownloads, 10)));
  EXPECT_TRUE(finish(notifier_->toggle(table::autoClipboardDetection)));
  EXPECT_EQ(notifier_->savedCount(), 3);
}

TEST_F(SettingsNotifierTest, QuietHoursValuesAreClampedBeforeTheyAreStored) {
  start();
  EXPECT_TRUE(finish(notifier_->update(table::quietHoursStart, -5)));
  EXPECT_TRUE(finish(notifier_->update(table::quietHoursEnd, 2000)));
  EXPECT_TRUE(finish(notifier_->update(table::quietHoursBandwidthKbps, 10)));
  EXPECT_EQ(state().quietHoursStart, 0);
  EXPECT_EQ(state().quietHoursEnd, 1439);
  EXPECT_EQ(state().quietHoursBandwidthKbps, 64);
  EXPECT_TRUE(finish(notifier_->update(table::quietHoursBandwidthKbps, 500000)));
  const preferences::PreferenceJson file = fileJson(path());
  EXPECT_EQ(file["settings_quiet_hours_start_minutes"], 0);
  EXPECT_EQ(file["settings_quiet_hours_end_minutes"], 1439);
  EXPECT_EQ(file["settings_quiet_hours_bandwidth_kbps"], 102400);
}

TEST_F(SettingsNotifierTest, MinimizeToTrayShowsOnlyWhatWasStored) {
  start();
  disk_->refuseNext();
  EXPECT_FALSE(finish(notifier_->setMinimizeToTray(false)));
  EXPECT_TRUE(state().minimizeToTray);
  EXPECT_EQ(notifier_->saveFailedCount(), 1);
  EXPECT_TRUE(finish(notifier_->setMinimizeToTray(false)));
  EXPECT_FALSE(state().minimizeToTray);
}

TEST_F(SettingsNotifierTest, TheProxyTakesEffectOnlyOnceStoredAndEverySchemeIsApplied) {
  start();
  EXPECT_TRUE(finish(notifier_->updateProxyUrl(QStringLiteral(" socks5://u:p%40ss@10.1.1.1:1080 "))));
  EXPECT_EQ(state().proxyUrl, QStringLiteral("socks5://u:p%40ss@10.1.1.1:1080"));
  ASSERT_EQ(sink_->applied.size(), 1u);
  EXPECT_EQ(sink_->applied.back(), QStringLiteral("socks5://u:p%40ss@10.1.1.1:1080"));
  EXPECT_FALSE(fileBytes(path()).contains("p%40ss"));

  // Not a proxy: nothing happens.
  EXPECT_FALSE(finish(notifier_->updateProxyUrl(QStringLiteral("proxy please"))));
  EXPECT_EQ(sink_->applied.size(), 1u);
  EXPECT_EQ(state().proxyUrl, QStringLiteral("socks5://u:p%40ss@10.1.1.1:1080"));

  // Refused: neither the state nor the running proxy changes.
  disk_->refuseNext();
  EXPECT_FALSE(finish(notifier_->updateProxyUrl(QStringLiteral("https://other.example:443"))));
  EXPECT_EQ(sink_->applied.size(), 1u);
  EXPECT_EQ(state().proxyUrl, QStringLiteral("socks5://u:p%40ss@10.1.1.1:1080"));

  // Blanks clear it.
  EXPECT_TRUE(finish(notifier_->updateProxyUrl(QStringLiteral("   "))));
  EXPECT_EQ(state().proxyUrl, std::nullopt);
  EXPECT_EQ(sink_->applied.back(), std::nullopt);
  EXPECT_FALSE(store_->containsKey(QStringLiteral("settings_proxy_url")));
  EXPECT_TRUE(secrets_->entries().isEmpty());
}

TEST_F(SettingsNotifierTest, AProxyListIsTakenWholeOrNotAtAll) {
  start();
  EXPECT_FALSE(finish(notifier_->updateProxyList({QStringLiteral("http://a.example:80"), QStringLiteral("bogus")})));
  EXPECT_TRUE(state().proxyList.isEmpty());
  EXPECT_TRUE(finish(notifier_->updateProxyList(
      {QStringLiteral(" http://a.example:80"), QStringLiteral(""), QStringLiteral("http://a.example:80")})));
  EXPECT_EQ(state().proxyList, (QStringList{QStringLiteral("http://a.example:80"), QStringLiteral("http://a.example:80")}));
  EXPECT_TRUE(finish(notifier_->updateProxyList({QStringLiteral("  ")})));
  EXPECT_TRUE(state().proxyList.isEmpty());
  EXPECT_FALSE(store_->containsKey(QStringLiteral("settings_proxy_list")));
}

TEST_F(SettingsNotifierTest, ADefaultSelectionWhoseTargetIsRefusedPutsTheWholeSelectionBack) {
  start(R"({"settings_default_download_file_type": "audio", "settings_default_download_quality_intent": "recommended"})");
  disk_->script({true, true, false});
  EXPECT_FALSE(finish(notifier_->updateDefaultDownloadSelection(DownloadFileType::video, DownloadQualityIntent::specific,
                                                                PortableQualityTarget::videoOfHeight(720))));
  EXPECT_EQ(state().defaultDownloadFileType, DownloadFileType::audio);
  EXPECT_EQ(state().defaultDownloadQualityIntent, DownloadQualityIntent::recommended);
  EXPECT_EQ(state().defaultDownloadQualityTarget, std::nullopt);
  const preferences::PreferenceJson file = fileJson(path());
  EXPECT_EQ(file["settings_default_download_file_type"], "audio");
  EXPECT_EQ(file["settings_default_download_quality_intent"], "recommended");
  EXPECT_FALSE(file.contains("settings_default_download_quality_target"));
  EXPECT_EQ(notifier_->saveFailedCount(), 1);
}

TEST_F(SettingsNotifierTest, DefaultSelectionWritesRunOneAfterAnotherEvenAfterAFailure) {
  start();
  disk_->refuseNext();
  QCoro::Task<bool> first = notifier_->updateDefaultDownloadSelection(
      DownloadFileType::video, DownloadQualityIntent::specific, PortableQualityTarget::videoOfHeight(1080));
  QCoro::Task<bool> second =
      notifier_->updateDefaultDownloadSelection(DownloadFileType::audio, DownloadQualityIntent::bestAvailable, std::nullopt);
  // Only the first has started.
  EXPECT_EQ(state().defaultDownloadQualityIntent, DownloadQualityIntent::specific);
  EXPECT_TRUE(notifier_->hasPendingDefaultSelectionWrite());
  EXPECT_FALSE(finish(std::move(first)));
  EXPECT_TRUE(finish(std::move(second)));
  EXPECT_FALSE(notifier_->hasPendingDefaultSelectionWrite());
  EXPECT_EQ(state().defaultDownloadFileType, DownloadFileType::audio);
  EXPECT_EQ(state().defaultDownloadQualityIntent, DownloadQualityIntent::bestAvailable);
  const preferences::PreferenceJson file = fileJson(path());
  EXPECT_EQ(file["settings_default_download_file_type"], "audio");
  EXPECT_EQ(file["settings_default_download_quality_intent"], "bestAvailable");
}

TEST_F(SettingsNotifierTest, AResetTheStoreRefusesShowsWhatIsStillStoredAndFails) {
  start(R"({"settings_theme_mode": "dark", "settings_download_path": "/srv/media"})");
  disk_->refuseAll(true);
  const core::Result<void> reset = finish(notifier_->resetToDefaults());
  disk_->refuseAll(false);
  ASSERT_TRUE(reset.isFailure());
  EXPECT_TRUE(reset.exceptionOrNull()->toString().contains(QStringLiteral("Storage refused the settings reset")));
  EXPECT_EQ(state().themeMode, ThemeMode::dark);
  EXPECT_EQ(state().downloadPath, QStringLiteral("/srv/media"));
  EXPECT_EQ(notifier_->saveFailedCount(), 1);
  EXPECT_TRUE(sink_->applied.empty());
}

TEST_F(SettingsNotifierTest, AResetClearsTheStoreDropsTheProxyAndResolvesTheFolderAgain) {
  start(R"({"settings_theme_mode": "dark", "settings_proxy_url": "http://p.example:1", "locale": "fr"})");
  ASSERT_TRUE(finish(notifier_->resetToDefaults()).isSuccess());
  SettingsState expected = SettingsState::defaults();
  expected.downloadPath = firstLaunchFolder_;
  EXPECT_EQ(state(), expected);
  ASSERT_EQ(sink_->applied.size(), 1u);
  EXPECT_EQ(sink_->applied.front(), std::nullopt);
  EXPECT_EQ(store_->keys(), (QStringList{QStringLiteral("locale"), QStringLiteral("settings_download_path")}));
}

TEST_F(SettingsNotifierTest, ReloadFromDiskPicksUpWhatAnImportWrote) {
  start();
  const auto importer = openStore(path());
  ASSERT_TRUE(finish(importer->setString(QStringLiteral("settings_theme_mode"), QStringLiteral("light"))));
  finish(notifier_->reloadFromDisk());
  EXPECT_EQ(state().themeMode, ThemeMode::light);
}

}  // namespace
}  // namespace app::settings
