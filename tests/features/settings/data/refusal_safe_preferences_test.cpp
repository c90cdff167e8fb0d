#include "features/settings/data/refusal_safe_preferences.h"

#include "features/settings/settings_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace app::settings {
namespace {

using testing::fileJson;
using testing::finish;
using testing::openStore;
using testing::ScriptedDisk;

class RefusalSafePreferencesTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    disk_ = std::make_shared<ScriptedDisk>();
    store_ = openStore(tempDir().filePath(QStringLiteral("preferences.json")), disk_);
    ASSERT_TRUE(store_);
    preferences_ = std::make_shared<RefusalSafePreferences>(store_);
    ASSERT_TRUE(finish(preferences_->write(QStringLiteral("k"), preferences::PreferenceJson("original"))));
  }

  std::optional<QString> view() const { return preferences_->getString(QStringLiteral("k")).dataOrThrow(); }

  std::shared_ptr<ScriptedDisk> disk_;
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::shared_ptr<RefusalSafePreferences> preferences_;
};

TEST_F(RefusalSafePreferencesTest, ARefusedWritePutsTheLastStoredValueBack) {
  disk_->refuseNext();
  EXPECT_FALSE(finish(preferences_->write(QStringLiteral("k"), preferences::PreferenceJson("refused"))));
  EXPECT_EQ(view(), QStringLiteral("original"));
  EXPECT_EQ(fileJson(store_->filePath())["k"], "original");
  EXPECT_EQ(preferences_->pendingKeyCount(), 0);
}

TEST_F(RefusalSafePreferencesTest, ARefusedRemovalBringsTheKeyBack) {
  disk_->refuseNext();
  EXPECT_FALSE(finish(preferences_->remove(QStringLiteral("k"))));
  EXPECT_EQ(view(), QStringLiteral("original"));
}

TEST_F(RefusalSafePreferencesTest, ARefusedWriteOfANewKeyRemovesItAgain) {
  disk_->refuseNext();
  EXPECT_FALSE(finish(preferences_->write(QStringLiteral("fresh"), preferences::PreferenceJson(true))));
  EXPECT_FALSE(store_->containsKey(QStringLiteral("fresh")));
}

// Two writes of one key started together; the disk decides each in turn.
struct OverlapCase {
  const char* name;
  bool firstStored;
  bool secondStored;
  const char* expectedView;
  const char* firstValue = "first";
  const char* secondValue = "second";
};

class RefusalSafeOverlapTest : public RefusalSafePreferencesTest,
                               public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(RefusalSafeOverlapTest, ARefusedOlderWriteNeverUndoesANewerOne) {
  const OverlapCase& c = GetParam();
  disk_->script({c.firstStored, c.secondStored});
  disk_->hold();
  QCoro::Task<bool> first = preferences_->write(QStringLiteral("k"), preferences::PreferenceJson(c.firstValue));
  QCoro::Task<bool> second = preferences_->write(QStringLiteral("k"), preferences::PreferenceJson(c.secondValue));
  disk_->release();
  EXPECT_EQ(finish(std::move(first)), c.firstStored);
  EXPECT_EQ(finish(std::move(second)), c.secondStored);
  testing::drainEvents();
  EXPECT_EQ(view(), QString::fromLatin1(c.expectedView));
  EXPECT_EQ(preferences_->pendingKeyCount(), 0);
  // What the view shows is what a restart would read.
  EXPECT_EQ(openStore(store_->filePath())->getString(QStringLiteral("k")).dataOrThrow(),
            QString::fromLatin1(c.expectedView));
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalSafeOverlapTest,
                         ::testing::Values(OverlapCase{"firstRefusedSecondStored", false, true, "second"},
                                           OverlapCase{"bothRefused", false, false, "original"},
                                           OverlapCase{"firstStoredSecondRefused", true, false, "first"},
                                           OverlapCase{"bothStored", true, true, "second"},
                                           OverlapCase{"firstRefusedEqualSecondStored", false, true, "same", "same", "same"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A list written twice with the same value while the key did not exist yet: the refusal of the
// older write must not take the key away from the newer one that reached the disk.
TEST_F(RefusalSafePreferencesTest, ARefusedOlderListWriteKeepsAnEqualNewerOne) {
  const QString key = QStringLiteral("list");
  const preferences::PreferenceJson list = preferences::PreferenceJson::array({"a", "b"});
  disk_->script({false, true});
  disk_->hold();
  QCoro::Task<bool> first = preferences_->write(key, list);
  QCoro::Task<bool> second = preferences_->write(key, list);
  disk_->release();
  EXPECT_FALSE(finish(std::move(first)));
  EXPECT_TRUE(finish(std::move(second)));
  testing::drainEvents();
  EXPECT_EQ(store_->getStringList(key).dataOrThrow(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(openStore(store_->filePath())->getStringList(key).dataOrThrow(),
            (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(preferences_->pendingKeyCount(), 0);
}

}  // namespace
}  // namespace app::settings
