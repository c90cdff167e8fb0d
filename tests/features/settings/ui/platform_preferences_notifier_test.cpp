/*
 * Checks how the notifier keeps one quality choice per video platform, both in memory and in a
 * preferences file under a temporary directory. Tests save through the notifier, run the returned
 * task to its end with finish, then look at the state, the file or the count of disk writes.
 * Several call start() a second time, which builds a new notifier over the same file, so what it
 * then reports must have come from storage.
 */
#include "features/settings/ui/platform_preferences_notifier.h"

#include "features/settings/settings_test_support.h"
#include "support/temp_dir.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace app::settings {
namespace {

using core::VideoPlatform;
using testing::fileJson;
using testing::finish;
using testing::openStore;
using testing::ScriptedDisk;

// Leaves savedAt, maxResolution and forceRemux unset, so a test that cares about one of them sets
// it on the result.
PlatformQualityPreference choice(VideoPlatform platform, const QString& quality) {
  PlatformQualityPreference preference;
  preference.platform = platform;
  preference.qualityText = quality;
  preference.mediaType = MediaType::video;
  preference.qualityIntent = DownloadQualityIntent::specific;
  return preference;
}

class PlatformPreferencesNotifierTest : public app::testing::TempDirTest {
 protected:
  QString path() const { return tempDir().filePath(QStringLiteral("preferences.json")); }

  // Call this before touching notifier_, which is null until then. With json the file is written
  // before the store opens. Without it the file is left alone, so a second call picks up what
  // earlier saves stored.
  void start(const std::optional<QByteArray>& json = std::nullopt) {
    if (json) testing::writeFile(path(), *json);
    store_ = openStore(path(), disk_);
    choices_ = std::make_shared<QualityChoiceStore>(std::make_shared<RefusalSafePreferences>(store_));
    notifier_ = std::make_unique<PlatformPreferencesNotifier>(choices_);
  }

  std::shared_ptr<ScriptedDisk> disk_ = std::make_shared<ScriptedDisk>();
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::shared_ptr<QualityChoiceStore> choices_;
  std::unique_ptr<PlatformPreferencesNotifier> notifier_;
};

TEST_F(PlatformPreferencesNotifierTest, ATechnicalStreamIsNeverRemembered) {
  start();
  PlatformQualityPreference technical = choice(VideoPlatform::youtube, QStringLiteral("hls-1080"));
  // Only the intent differs from an ordinary choice, so the empty state and the zero writes below
  // are down to it.
  technical.qualityIntent = DownloadQualityIntent::technicalStream;
  finish(notifier_->savePreference(technical));
  EXPECT_TRUE(notifier_->state().preferences.isEmpty());
  EXPECT_EQ(disk_->writes(), 0);
}

TEST_F(PlatformPreferencesNotifierTest, SavingASiteAgainReplacesItsChoiceInPlaceWithANewTime) {
  start();
  PlatformQualityPreference first = choice(VideoPlatform::youtube, QStringLiteral("720p"));
  first.forceRemux = true;  // never saved from here
  first.maxResolution = 720;
  finish(notifier_->savePreference(first));
  finish(notifier_->savePreference(choice(VideoPlatform::tiktok, QStringLiteral("Best"))));
  const QDateTime firstSaved = notifier_->getPreference(VideoPlatform::youtube)->savedAt;
  EXPECT_EQ(notifier_->getPreference(VideoPlatform::youtube)->forceRemux, std::nullopt);
  EXPECT_EQ(notifier_->getPreference(VideoPlatform::youtube)->maxResolution, 720);

  // QDateTime counts in milliseconds, so without the pause both saves could carry the same time
  // and the strict comparison below would fail.
  QTest::qWait(5);
  finish(notifier_->savePreference(choice(VideoPlatform::youtube, QStringLiteral("1080p"))));
  const auto& entries = notifier_->state().preferences.entries();
  ASSERT_EQ(entries.size(), 2u);
  // YouTube was saved before TikTok and must still be first. Removing the old entry and appending
  // the new one would also give two entries, but with TikTok in front.
  EXPECT_EQ(entries.front().first, VideoPlatform::youtube);
  EXPECT_EQ(entries.front().second.qualityText, QStringLiteral("1080p"));
  EXPECT_GT(entries.front().second.savedAt, firstSaved);

  // A new notifier reads the same back.
  start();
  EXPECT_EQ(notifier_->state().preferences.size(), 2);
  EXPECT_EQ(notifier_->getPreference(VideoPlatform::youtube)->qualityText, QStringLiteral("1080p"));
}

TEST_F(PlatformPreferencesNotifierTest, OneDamagedStoredChoiceDoesNotCostTheOthers) {
  // The stored value is itself JSON text inside a JSON string, hence the escaped quotes. The
  // reddit entry has no qualityText, so just vimeo loads and the size is 1.
  start(R"({"settings_platform_preferences": "{\"vimeo\": {\"platform\": \"vimeo\", \"qualityText\": \"720p\", \"savedAt\": \"2025-01-02T03:04:05\"}, \"reddit\": {\"platform\": \"reddit\", \"savedAt\": \"2025-01-02T03:04:05\"}}"})");
  EXPECT_EQ(notifier_->state().preferences.size(), 1);
  finish(notifier_->savePreference(choice(VideoPlatform::youtube, QStringLiteral("4K"))));
  start();
  // The surviving vimeo entry plus the new YouTube one make 2, so the save wrote back the loaded
  // choice as well.
  EXPECT_EQ(notifier_->state().preferences.size(), 2);
  EXPECT_EQ(notifier_->getPreference(VideoPlatform::vimeo)->qualityText, QStringLiteral("720p"));
}

TEST_F(PlatformPreferencesNotifierTest, ARefusedWriteStillHoldsForTheRun) {
  start();
  // Armed after start(), so that the refusal meets the save and not the opening of the store.
  disk_->refuseNext();
  finish(notifier_->savePreference(choice(VideoPlatform::vimeo, QStringLiteral("720p"))));
  EXPECT_EQ(notifier_->getPreference(VideoPlatform::vimeo)->qualityText, QStringLiteral("720p"));
  EXPECT_FALSE(fileJson(path()).contains("settings_platform_preferences"));
}

TEST_F(PlatformPreferencesNotifierTest, TwoOverlappingSavesForDifferentSitesKeepBoth) {
  start();
  // Both tasks are created before either is finished. If each save wrote a list taken before the
  // other's change, the later write would drop one site.
  QCoro::Task<void> a = notifier_->savePreference(choice(VideoPlatform::youtube, QStringLiteral("720p")));
  QCoro::Task<void> b = notifier_->savePreference(choice(VideoPlatform::vimeo, QStringLiteral("1080p")));
  finish(std::move(a));
  finish(std::move(b));
  EXPECT_EQ(notifier_->state().preferences.size(), 2);
  start();
  EXPECT_EQ(notifier_->state().preferences.size(), 2);
}

}  // namespace
}  // namespace app::settings
