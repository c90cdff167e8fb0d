// Completed downloads through the real pipeline: the rule's move across volumes, the stored
// location, and the file put back when the location cannot be stored.

#include "core/preferences/preference_store.h"
#include "downloads_notifier_test_support.h"
#include "features/downloads/data/sorting_rule_repository.h"
#include "features/downloads/public/queue/sorting_rules_notifier.h"
#include "support/media_clips.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

namespace app::downloads {
namespace {

// Row store whose location write can be made to fail on demand; the other writes it inherits still
// reach the real table, so a download can complete normally and fail only at the step after its
// file was moved.
class SortingTestRows final : public DownloadRowStore {
public:
  using DownloadRowStore::DownloadRowStore;

  Task<void> updateLocation(qint64 id, QString filename, QString savePath) override {
    // Fails before the base class is called, so the row keeps the file name and folder it had.
    if (failLocation) co_return core::Result<void>::failure(core::AppException::storage(QStringLiteral("disk I/O error")));
    co_return co_await DownloadRowStore::updateLocation(id, std::move(filename), std::move(savePath));
  }
  bool failLocation = false;
};

// Fixture that joins a real preference store, one sorting rule and a destination on shared memory
// to the notifier. Tests complete a download, wait for its terminal announcement, then compare the
// row, the announced copy and both folders.
class DownloadsNotifierSortingTest : public DownloadsNotifierTest {
protected:
  void SetUp() override {
    DownloadsNotifierTest::SetUp();
    sortingRows_ = replaceRows<SortingTestRows>();
    // A fatal failure here ends SetUp and gtest then skips the test body, so nothing runs against
    // a missing destination.
    ASSERT_TRUE(shm_.isValid());
    mp4_ = testing::noisyMp4Bytes(256 * 1024);
    ASSERT_FALSE(mp4_.isEmpty());

    preferences::PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("prefs.json"));
    auto opened = testing::awaitTask(preferences::PreferenceStore::open(options));
    ASSERT_TRUE(opened.isSuccess());
    preferences_ = opened.dataOrThrow();
    rules_ = std::make_shared<SortingRulesNotifier>(std::make_shared<PreferenceSortingRuleRepository>(preferences_));
    SortingRule rule;
    rule.id = QStringLiteral("1");
    rule.name = QStringLiteral("Videos to memory");
    // The rule is written in capitals while the file is clip.mp4, so a move also shows that the
    // extension matches whatever its case.
    rule.condition.fileExtension = QStringLiteral("MP4");
    rule.destFolder = shm_.path();
    ASSERT_TRUE(testing::awaitTask(rules_->addRule(rule)).isSuccess());

    // The lambda captures the fixture, not the rules, and reads rules_ when it runs. A test that
    // replaces rules_ before the notifier is built therefore gets its own rules.
    adjust_ = [this](DownloadsNotifier::Dependencies& deps) {
      deps.fileOperations.sortingRules = rules_;
      deps.followUp.announceTerminal = [this](const DownloadEntity& row) { announced_.append(row); };
    };
  }

  // A downloading row whose finished file is on the work disk.
  qint64 downloadingClip() {
    const QString folder = tempDir().filePath(QStringLiteral("downloads"));
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(QStringLiteral("clip.mp4")));
    // An ASSERT cannot be used here: it returns without a value, and this method returns the row's
    // id.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(mp4_);
    file.close();
    return insertRow(DownloadStatus::downloading, QStringLiteral("https://example.test/v"),
                     [folder](NewDownloadRow& row) { row.savePath = folder; });
  }

  QByteArray contentOf(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty. SetUp has checked that mp4_ is not empty, so a
    // missing file can never pass for the clip.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // /dev/shm is a memory file system of its own, so a file from a disk folder cannot get here by a
  // plain rename: its bytes have to be copied and the source removed. The folder goes with the
  // fixture.
  QTemporaryDir shm_{QStringLiteral("/dev/shm/sorting-notifier-XXXXXX")};
  QByteArray mp4_;
  std::shared_ptr<SortingTestRows> sortingRows_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::shared_ptr<SortingRulesNotifier> rules_;
  QList<DownloadEntity> announced_;
};

TEST_F(DownloadsNotifierSortingTest, ACompletedMp4MovesToTheOtherVolumeUnderAFreeNameAndTheRowFollows) {
  // Takes the name the clip would get, so the move has to choose "clip (1).mp4" and leave these
  // bytes alone.
  QFile taken(QDir(shm_.path()).filePath(QStringLiteral("clip.mp4")));
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.write("already here");
  taken.close();
  const qint64 id = downloadingClip();
  const QString source = tempDir().filePath(QStringLiteral("downloads/clip.mp4"));
  createNotifier();
  ASSERT_TRUE(settle());

  finish(id);
  ASSERT_TRUE(pumpUntilTrue([this] { return !announced_.isEmpty(); }, std::chrono::seconds(20)));
  const QString placed = QDir(shm_.path()).filePath(QStringLiteral("clip (1).mp4"));
  // The first announcement must already carry the new place; otherwise whatever follows a finished
  // download would look for the file in the folder it has left.
  EXPECT_EQ(announced_[0].savePath, shm_.path());
  EXPECT_EQ(announced_[0].filename, QStringLiteral("clip (1).mp4"));
  EXPECT_EQ(column(id, QStringLiteral("save_path")), shm_.path());
  EXPECT_EQ(column(id, QStringLiteral("filename")), QStringLiteral("clip (1).mp4"));
  EXPECT_EQ(contentOf(placed), mp4_);
  EXPECT_EQ(contentOf(QDir(shm_.path()).filePath(QStringLiteral("clip.mp4"))), "already here");
  EXPECT_FALSE(QFileInfo::exists(source));
  // No hidden copy is left behind.
  EXPECT_EQ(QDir(shm_.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(DownloadsNotifierSortingTest, ALocationThatCannotBeStoredPutsTheFileBack) {
  // The rule still matches and the file can still be moved; only storing the new location fails,
  // which leaves the move to be undone.
  sortingRows_->failLocation = true;
  const qint64 id = downloadingClip();
  const QString folder = tempDir().filePath(QStringLiteral("downloads"));
  createNotifier();
  ASSERT_TRUE(settle());

  finish(id);
  ASSERT_TRUE(pumpUntilTrue([this] { return !announced_.isEmpty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(announced_[0].savePath, folder);
  EXPECT_EQ(announced_[0].filename, QStringLiteral("clip.mp4"));
  EXPECT_EQ(column(id, QStringLiteral("save_path")), folder);
  EXPECT_EQ(contentOf(QDir(folder).filePath(QStringLiteral("clip.mp4"))), mp4_);
  // Hidden files are listed too, so a partly written copy under a temporary name would also be
  // found.
  EXPECT_TRUE(QDir(shm_.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_FALSE(notifier_->state().error.has_value());
}

TEST_F(DownloadsNotifierSortingTest, RulesThatFailedToLoadLeaveTheDownloadWhereItIs) {
  // A lone brace is not valid JSON. The notifier made in SetUp already holds the good rule, so a
  // new one is built over the same preferences to make it read the broken text.
  testing::awaitTask(preferences_->setString(QLatin1String(PreferenceSortingRuleRepository::kKey), QStringLiteral("{")));
  rules_ = std::make_shared<SortingRulesNotifier>(std::make_shared<PreferenceSortingRuleRepository>(preferences_));
  const qint64 id = downloadingClip();
  createNotifier();
  ASSERT_TRUE(settle());
  finish(id);
  ASSERT_TRUE(pumpUntilTrue([this] { return !announced_.isEmpty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(announced_[0].savePath, tempDir().filePath(QStringLiteral("downloads")));
  EXPECT_TRUE(QFileInfo::exists(tempDir().filePath(QStringLiteral("downloads/clip.mp4"))));
}

}  // namespace
}  // namespace app::downloads
