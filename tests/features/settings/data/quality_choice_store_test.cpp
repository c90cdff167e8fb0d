#include "features/settings/data/quality_choice_store.h"

#include "features/settings/settings_test_support.h"

#include <gtest/gtest.h>

namespace app::settings {
namespace {

using core::VideoPlatform;
using testing::fileJson;
using testing::finish;

class QualityChoiceStoreTest : public testing::PreferenceFileTest {
 protected:
  void opened() override { choices_ = std::make_shared<QualityChoiceStore>(preferences_); }

  std::shared_ptr<QualityChoiceStore> choices_;
};

TEST_F(QualityChoiceStoreTest, QualityTargetReadsAsNothingWhenItCannotBeRead) {
  const QByteArray texts[] = {R"("")", R"("not json")", R"("[1]")", R"("{\"targetHeight\": \"tall\"}")", "5"};
  for (const QByteArray& text : texts) {
    openWith("{\"settings_default_download_quality_target\": " + text + "}");
    EXPECT_EQ(choices_->getDefaultDownloadQualityTarget(), std::nullopt) << text.constData();
  }
  ASSERT_TRUE(finish(choices_->saveDefaultDownloadQualityTarget(PortableQualityTarget::videoOfHeight(720))));
  EXPECT_EQ(choices_->getDefaultDownloadQualityTarget(), PortableQualityTarget::videoOfHeight(720));
  EXPECT_EQ(fileJson(path())["settings_default_download_quality_target"], R"({"fileType":"video","targetHeight":720})");
  ASSERT_TRUE(finish(choices_->saveDefaultDownloadQualityTarget(std::nullopt)));
  EXPECT_FALSE(store_->containsKey(QStringLiteral("settings_default_download_quality_target")));
}

PlatformQualityPreference qualityChoice(VideoPlatform platform, const QString& quality) {
  PlatformQualityPreference preference;
  preference.platform = platform;
  preference.qualityText = quality;
  preference.savedAt = QDateTime(QDate(2025, 3, 1), QTime(10, 30, 15, 250));
  return preference;
}

TEST_F(QualityChoiceStoreTest, OneDamagedSitePreferenceIsSkippedAndTheOthersSurviveTheNextSave) {
  openWith(R"({"settings_platform_preferences": "{\"youtube\": {\"platform\": \"youtube\", \"qualityText\": \"1080p\", \"mediaType\": \"video\", \"savedAt\": \"2025-01-02T03:04:05.000\"}, \"tiktok\": {\"platform\": \"tiktok\", \"mediaType\": \"video\", \"savedAt\": \"2025-01-02T03:04:05\"}, \"vimeo\": {\"platform\": \"vimeo\", \"qualityText\": \"720p\", \"mediaType\": \"video\", \"savedAt\": \"2025-01-02T03:04:05\", \"maxResolution\": \"high\"}, \"reddit\": {\"platform\": \"reddit\", \"qualityText\": \"480p\", \"mediaType\": \"video\", \"savedAt\": \"2025-01-02T03:04:05\"}}"})");
  const PlatformPreferenceMap map = choices_->getPlatformPreferences();
  ASSERT_EQ(map.size(), 2);
  EXPECT_EQ(map.entries().at(0).first, VideoPlatform::youtube);
  EXPECT_EQ(map.entries().at(1).first, VideoPlatform::reddit);

  ASSERT_TRUE(finish(choices_->savePlatformPreference(VideoPlatform::instagram, qualityChoice(VideoPlatform::instagram, QStringLiteral("Best")))));
  open();
  const PlatformPreferenceMap after = choices_->getPlatformPreferences();
  ASSERT_EQ(after.size(), 3);
  EXPECT_EQ(after.find(VideoPlatform::youtube)->qualityText, QStringLiteral("1080p"));
  EXPECT_EQ(after.find(VideoPlatform::reddit)->qualityText, QStringLiteral("480p"));
  EXPECT_EQ(after.find(VideoPlatform::instagram)->savedAt, qualityChoice(VideoPlatform::instagram, QString()).savedAt);
}

TEST_F(QualityChoiceStoreTest, SitePreferencesThatAreNotAnObjectReadAsNone) {
  for (const QByteArray& text : {QByteArray(R"("")"), QByteArray(R"("[]")"), QByteArray(R"("{broken")")}) {
    openWith("{\"settings_platform_preferences\": " + text + "}");
    EXPECT_TRUE(choices_->getPlatformPreferences().isEmpty()) << text.constData();
  }
}

TEST_F(QualityChoiceStoreTest, MembersNamingNoSiteShareTheUnknownEntryAndTheLaterWins) {
  openWith(R"({"settings_platform_preferences": "{\"myspace\": {\"platform\": \"myspace\", \"qualityText\": \"a\", \"savedAt\": \"2025-01-02T03:04:05\"}, \"geocities\": {\"platform\": \"geocities\", \"qualityText\": \"b\", \"savedAt\": \"2025-01-02T03:04:05\"}}"})");
  const PlatformPreferenceMap map = choices_->getPlatformPreferences();
  ASSERT_EQ(map.size(), 1);
  EXPECT_EQ(map.find(VideoPlatform::unknown)->qualityText, QStringLiteral("b"));
}

TEST_F(QualityChoiceStoreTest, SavingASiteAgainKeepsItsPlace) {
  ASSERT_TRUE(finish(choices_->savePlatformPreference(VideoPlatform::youtube, qualityChoice(VideoPlatform::youtube, QStringLiteral("720p")))));
  ASSERT_TRUE(finish(choices_->savePlatformPreference(VideoPlatform::vimeo, qualityChoice(VideoPlatform::vimeo, QStringLiteral("1080p")))));
  ASSERT_TRUE(finish(choices_->savePlatformPreference(VideoPlatform::youtube, qualityChoice(VideoPlatform::youtube, QStringLiteral("4K")))));
  const preferences::PreferenceJson stored = preferences::PreferenceJson::parse(fileJson(path())["settings_platform_preferences"].get<std::string>());
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.begin().key(), "youtube");
  EXPECT_EQ(stored["youtube"]["qualityText"], "4K");
}

}  // namespace
}  // namespace app::settings
