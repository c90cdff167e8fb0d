#include "features/downloads/public/queue/cookie_lease_store.h"

#include "features/downloads/public/queue/queue_ports.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace app::downloads {
namespace {

class LeaseTestCookieText final : public DownloadCookieTextSource {
public:
  QCoro::Task<std::optional<QString>> netscapeForDownloadUrl(QString url) override {
    asked.append(url);
    co_return std::optional<QString>(text);  // a copy: the member stays
  }
  std::optional<QString> text = QStringLiteral("# Netscape HTTP Cookie File\n\n.example.test\tTRUE\t/\tTRUE\t0\tsid\tsecret\n");
  QStringList asked;
};

class CookieLeaseStoreTest : public testing::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    folder_ = tempDir().filePath(QStringLiteral("leases"));
    ASSERT_EQ(::mkdir(QFile::encodeName(folder_).constData(), 0700), 0);
    store_ = std::make_unique<CookieLeaseStore>(source_, folder_);
  }

  static mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 07777;
  }

  static void setAge(const QString& path, qint64 seconds) {
    const time_t when = ::time(nullptr) - seconds;
    struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), times), 0);
  }

  std::shared_ptr<LeaseTestCookieText> source_ = std::make_shared<LeaseTestCookieText>();
  QString folder_;
  std::unique_ptr<CookieLeaseStore> store_;
};

TEST_F(CookieLeaseStoreTest, LeasesAreOwnerOnlyAndGoWithTheirRun) {
  ::umask(0);  // the file is 0600 whatever the process allows
  const std::optional<QString> first = testing::awaitTask(store_->leaseFor(QStringLiteral("https://example.test/a"), 1));
  const std::optional<QString> other = testing::awaitTask(store_->leaseFor(QStringLiteral("https://example.test/a"), 2));
  ::umask(022);
  ASSERT_TRUE(first) << "first";
  ASSERT_TRUE(other) << "other";
  EXPECT_NE(*first, *other) << "each read writes its own lease";
  EXPECT_EQ(modeOf(*first), 0600u);
  EXPECT_TRUE(QFileInfo(*first).fileName().startsWith(CookieLeaseStore::fileNamePrefix()));
  QFile file(*first);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), source_->text->toUtf8());

  // A new start of download 1 replaces its lease; the end of its run removes the new one.
  const std::optional<QString> again = testing::awaitTask(store_->leaseFor(QStringLiteral("https://example.test/a"), 1));
  ASSERT_TRUE(again);
  EXPECT_FALSE(QFileInfo::exists(*first));
  store_->releaseFor(1);
  EXPECT_FALSE(QFileInfo::exists(*again));
  EXPECT_TRUE(QFileInfo::exists(*other)) << "another download's lease stays";
}

// A lease taken before its download exists: released when given up, kept for the run it is handed
// to, and deleted with the store when neither happened.
TEST_F(CookieLeaseStoreTest, LeasesTakenBeforeADownloadExistsAreReleasedOrHeldForItsRun) {
  const QString url = QStringLiteral("https://example.test/a");
  const std::optional<QString> analysis = testing::awaitTask(store_->leaseUnheld(url));
  const std::optional<QString> start = testing::awaitTask(store_->leaseUnheld(url));
  const std::optional<QString> forgotten = testing::awaitTask(store_->leaseUnheld(url));
  ASSERT_TRUE(analysis && start && forgotten);
  EXPECT_EQ(modeOf(*analysis), 0600u);
  EXPECT_TRUE(store_->leasedDownloadIds().isEmpty()) << "no run holds them yet";

  store_->release(*analysis);
  EXPECT_FALSE(QFileInfo::exists(*analysis));
  store_->holdFor(*start, 7);
  EXPECT_EQ(store_->leasedDownloadIds(), QList<qint64>{7});
  store_->release(*start);
  EXPECT_TRUE(QFileInfo::exists(*start)) << "a held lease goes with its run, not with a release";
  store_->releaseFor(7);
  EXPECT_FALSE(QFileInfo::exists(*start));

  // Paths the store did not hand out are never touched.
  const QString stranger = QDir(folder_).filePath(CookieLeaseStore::fileNamePrefix() + QStringLiteral("x.txt"));
  QFile file(stranger);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  store_->release(stranger);
  store_->holdFor(stranger, 8);
  EXPECT_TRUE(QFileInfo::exists(stranger));
  EXPECT_TRUE(store_->leasedDownloadIds().isEmpty());

  store_.reset();
  EXPECT_FALSE(QFileInfo::exists(*forgotten));
}

TEST_F(CookieLeaseStoreTest, NoCookiesOrAnUnsafeFolderGiveNoFile) {
  source_->text = QStringLiteral("  \n");
  EXPECT_FALSE(testing::awaitTask(store_->leaseFor(QStringLiteral("https://example.test/a"), 1)));
  EXPECT_TRUE(QDir(folder_).isEmpty());

  source_->text = QStringLiteral("# Netscape HTTP Cookie File\n");
  const QString link = tempDir().filePath(QStringLiteral("link"));
  ASSERT_EQ(::symlink(QFile::encodeName(folder_).constData(), QFile::encodeName(link).constData()), 0);
  CookieLeaseStore throughLink(source_, link);
  EXPECT_FALSE(testing::awaitTask(throughLink.leaseFor(QStringLiteral("https://example.test/a"), 2)));

  const QString open = tempDir().filePath(QStringLiteral("open"));
  ASSERT_EQ(::mkdir(QFile::encodeName(open).constData(), 0755), 0);
  CookieLeaseStore inOpenFolder(source_, open);
  EXPECT_FALSE(testing::awaitTask(inOpenFolder.leaseFor(QStringLiteral("https://example.test/a"), 3)));
  EXPECT_TRUE(QDir(open).isEmpty());
}

TEST_F(CookieLeaseStoreTest, SweepRemovesOnlyOldLeaseFiles) {
  const QString prefix = CookieLeaseStore::fileNamePrefix();
  const QString young = QDir(folder_).filePath(prefix + QStringLiteral("young.txt"));
  const QString old = QDir(folder_).filePath(prefix + QStringLiteral("old.txt"));
  const QString other = QDir(folder_).filePath(QStringLiteral("notes.txt"));
  const QString folder = QDir(folder_).filePath(prefix + QStringLiteral("folder"));
  for (const QString& path : {young, old, other}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(QDir().mkdir(folder));
  setAge(young, 23 * 3600);
  setAge(old, 25 * 3600);
  setAge(other, 25 * 3600);
  setAge(folder, 25 * 3600);

  ASSERT_TRUE(testing::awaitTask(store_->leaseFor(QStringLiteral("https://example.test/a"), 1)));  // sweeps first
  EXPECT_TRUE(QFileInfo::exists(young));
  EXPECT_FALSE(QFileInfo::exists(old));
  EXPECT_TRUE(QFileInfo::exists(other));
  EXPECT_TRUE(QFileInfo::exists(folder));
}

}  // namespace
}  // namespace app::downloads
