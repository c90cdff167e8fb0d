// The disk cache on real files: names by hash, age by modification time, the byte bound (with
// sparse files), damaged files, and entries that are not files of ours.

#include "features/downloads/data/cache/extraction_cache_service.h"

#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::downloads {
namespace {

// A small analysis that the strict reader accepts. The title is also the end of the URL, so
// entries made with different titles differ in both.
VideoInfo diskCacheInfo(const QString& title) {
  VideoInfo info;
  info.url = QStringLiteral("https://example.com/") + title;
  info.title = title;
  info.platform = QStringLiteral("vimeo");
  info.downloadMethod = QStringLiteral("ytdlp");
  // The damaged-file test replaces exactly this extractor value in the stored bytes, so a change
  // here has to be made there too.
  info.extractor = QStringLiteral("vimeo");
  return info;
}

QString diskCacheLink(int n) { return QStringLiteral("https://example.com/v/%1").arg(n); }

// Sets the file's modification time (not following links).
void diskCacheSetMtime(const QString& path, const QDateTime& time) {
  // utimensat wants seconds and nanoseconds: 1500 ms becomes 1 s and 500,000,000 ns. The two array
  // elements are the access and the modification time, and both get the same value.
  const qint64 ms = time.toMSecsSinceEpoch();
  const timespec times[2] = {{time_t(ms / 1000), long(ms % 1000) * 1'000'000}, {time_t(ms / 1000), long(ms % 1000) * 1'000'000}};
  // A failed ASSERT leaves only this helper, not the calling test, and requires the helper to
  // return void.
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
}

// Runs the service on a real folder but with a clock the tests control. Time passes when a test
// assigns now_, and a file's age is set through its modification time, so no test has to wait.
class ExtractionCacheServiceTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Only the path is chosen here; the folder is not created. The first put has to create it
    // together with its parent, and the statistics must cope with its absence.
    folder_ = tempDir().filePath(QStringLiteral("appdata/extraction_cache"));
    // The clock captures this and reads now_ on each call, so later changes to now_ reach the
    // service.
    service_ = std::make_unique<ExtractionCacheService>(folder_, ExtractionCacheService::kDefaultMaxAge,
                                                        ExtractionCacheService::kDefaultMaxBytes, [this] { return now_; });
  }

  void put(const QString& url, const QString& title) { testing::awaitTask(service_->put(url, diskCacheInfo(title))); }
  std::optional<CacheEntry> get(const QString& url) { return testing::awaitTask(service_->getEntry(url)); }

  // A cache file of `size` bytes that takes no disk space.
  QString sparseEntry(const QString& name, qint64 size, const QDateTime& modified) {
    const QString path = QDir(folder_).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // Growing an empty file by resizing sets its length without writing data, so tests can reach
    // the byte limit quickly.
    EXPECT_TRUE(file.resize(size));
    file.close();
    // Set after closing, because creating and resizing the file stamp it with the real time.
    diskCacheSetMtime(path, modified);
    return path;
  }

  QString folder_;
  QDateTime now_ = QDateTime(QDate(2026, 5, 1), QTime(12, 0));
  // Declared last and therefore destroyed first, while the clock's now_ still exists.
  std::unique_ptr<ExtractionCacheService> service_;
};

TEST_F(ExtractionCacheServiceTest, OneFileNamedByTheHashServesEveryFormOfTheLink) {
  // Parameters out of order plus a tracking parameter. The second form sorts them and carries a
  // different tracking parameter, yet both must lead to one file.
  const QString link = QStringLiteral("https://www.example.com/watch?b=2&a=1&utm_source=mail");
  put(link, QStringLiteral("clip"));
  const QString file = service_->filePathFor(link);
  EXPECT_TRUE(QFileInfo(file).fileName().contains(QRegularExpression(QStringLiteral("^[0-9a-f]{64}\\.info\\.json$"))));
  EXPECT_EQ(service_->filePathFor(QStringLiteral("https://www.example.com/watch?a=1&b=2&utm_medium=chat")), file);
  // The file's time comes from the service's clock and not from the system, which is what makes
  // the age tests below exact.
  EXPECT_EQ(QFileInfo(file).lastModified(), now_);

  now_ = now_.addSecs(100);
  const std::optional<CacheEntry> entry = get(QStringLiteral("https://www.example.com/watch?a=1&b=2&utm_medium=chat"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->videoInfo.title, QStringLiteral("clip"));
  // Two kinds of time are kept apart: the times inside the entry stay as saved, while the
  // modification time moves to the moment of the read.
  EXPECT_EQ(entry->savedAt, now_.addSecs(-100)) << "the times stored in the file";
  EXPECT_EQ(QFileInfo(file).lastModified(), now_) << "a hit refreshes the file's time";
  EXPECT_EQ(testing::awaitTask(service_->getEntryCount()).dataOrNull(), std::optional<int>(1));
}

// The limit is inclusive: at 86,400 seconds a file is still served, at 86,401 it is a miss and the
// read removes it.
TEST_F(ExtractionCacheServiceTest, AFileIsServedForExactlyADayAndDeletedOnReadAfterwards) {
  put(diskCacheLink(1), QStringLiteral("day"));
  put(diskCacheLink(2), QStringLiteral("day and a second"));
  diskCacheSetMtime(service_->filePathFor(diskCacheLink(1)), now_.addSecs(-86'400));
  diskCacheSetMtime(service_->filePathFor(diskCacheLink(2)), now_.addSecs(-86'401));
  // This hit also moves the file's time to now, so the pruning further down leaves it in place.
  EXPECT_TRUE(get(diskCacheLink(1)));
  EXPECT_FALSE(get(diskCacheLink(2)));
  EXPECT_FALSE(QFileInfo::exists(service_->filePathFor(diskCacheLink(2))));

  put(diskCacheLink(3), QStringLiteral("old"));
  diskCacheSetMtime(service_->filePathFor(diskCacheLink(3)), now_.addSecs(-90'000));
  // What writes cut short by a crash left: an old one goes, a recent one may still be written.
  const QString oldStaging = service_->filePathFor(diskCacheLink(4)) + QStringLiteral(".part-0123456789abcdef");
  const QString newStaging = service_->filePathFor(diskCacheLink(5)) + QStringLiteral(".part-0123456789abcdef");
  // Empty files are enough here, because staging files are judged by name and age.
  for (const QString& staging : {oldStaging, newStaging}) {
    QFile file(staging);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  diskCacheSetMtime(oldStaging, now_.addSecs(-90'000));
  diskCacheSetMtime(newStaging, now_.addSecs(-10));
  // The result counts entries and not staging files: link 3 at 90,000 seconds is the one counted,
  // though the old staging file goes as well. Link 2 was already removed by its read, so link 1 is
  // what remains.
  EXPECT_EQ(testing::awaitTask(service_->pruneExpired()).dataOrNull(), std::optional<int>(1));
  EXPECT_EQ(testing::awaitTask(service_->getEntryCount()).dataOrNull(), std::optional<int>(1));
  EXPECT_FALSE(QFileInfo::exists(oldStaging));
  EXPECT_TRUE(QFileInfo::exists(newStaging));
}

// Eviction goes by modification time, which a hit refreshes, so the file unused for longest goes
// first.
TEST_F(ExtractionCacheServiceTest, PastTheByteLimitTheOldestFilesGoUntilTheTotalFits) {
  ASSERT_TRUE(QDir().mkpath(folder_));
  const qint64 mib = 1'048'576;
  // The entries add up to 40 + 40 + 20 = 100 MiB, and the put below takes them over the limit.
  // Removing this one file brings the total down to little more than 60 MiB.
  const QString oldest = sparseEntry(QStringLiteral("a.info.json"), 40 * mib, now_.addSecs(-300));
  const QString older = sparseEntry(QStringLiteral("b.info.json"), 40 * mib, now_.addSecs(-200));
  const QString readLately = sparseEntry(QStringLiteral("c.info.json"), 20 * mib, now_.addSecs(-400));
  // Stands for a read of the file. With its first time, 400 seconds back, it would have been the
  // first to go.
  diskCacheSetMtime(readLately, now_.addSecs(-10));
  // Neither counted nor removed, though it is the oldest. If its 50 MiB counted, about 110 MiB
  // would remain after the first eviction and the second 40 MiB file would have to go too.
  const QString other = sparseEntry(QStringLiteral("notes.txt"), 50 * mib, now_.addSecs(-999));

  put(diskCacheLink(1), QStringLiteral("new"));
  EXPECT_FALSE(QFileInfo::exists(oldest));
  EXPECT_TRUE(QFileInfo::exists(older));
  EXPECT_TRUE(QFileInfo::exists(readLately)) << "a file read recently outlives an older unread one";
  EXPECT_TRUE(QFileInfo::exists(other)) << "other files are never evicted";
  // A failed query becomes -1, which passes the upper bound but fails the lower one.
  const qint64 size = testing::awaitTask(service_->getCacheSize()).dataOrNull().value_or(-1);
  EXPECT_LE(size, ExtractionCacheService::kDefaultMaxBytes);
  EXPECT_GT(size, 60 * mib);

  // Exactly one byte over: only as much as needed goes.
  const QString filler = sparseEntry(QStringLiteral("d.info.json"), 0, now_.addSecs(-1000));
  // The room left below the limit. A filler one byte larger puts the total at the limit plus one.
  const qint64 fits = ExtractionCacheService::kDefaultMaxBytes - size;
  ASSERT_TRUE(QFile::resize(filler, fits + 1));
  // The resize gave the file the current system time, so it has to be made the oldest again.
  diskCacheSetMtime(filler, now_.addSecs(-1000));
  // Writes the same entry at the same clock time, so its size does not change and the filler alone
  // causes the excess.
  put(diskCacheLink(1), QStringLiteral("new"));
  EXPECT_FALSE(QFileInfo::exists(filler));
  EXPECT_TRUE(QFileInfo::exists(older));
}

// A file that cannot be read as an entry must be a miss and must go, or each later read would
// stumble over it again.
TEST_F(ExtractionCacheServiceTest, DamagedFilesAreMissesThatDeleteThemselves) {
  ASSERT_TRUE(QDir().mkpath(folder_));
  put(diskCacheLink(9), QStringLiteral("good"));
  QFile source(service_->filePathFor(diskCacheLink(9)));
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  // The damaged variants are cut from bytes the service wrote itself, so they differ from a good
  // file only in the damage.
  const QByteArray good = source.readAll();
  source.close();
  QByteArray legacy = good;
  // The patterns match because the service writes JSON without spaces. If they stopped matching,
  // the file would remain good and the miss expected below would fail.
  legacy.replace("\"metadataSchemaVersion\":4", "\"metadataSchemaVersion\":3").replace("\"extractor\":\"vimeo\"",
                                                                                        "\"extractor\":\"generic\"");
  const QList<QPair<const char*, QByteArray>> damaged{
      {"empty", QByteArray()},
      {"truncated", good.left(good.size() / 2)},
      {"not an object", QByteArrayLiteral("[1]")},
      {"legacy", legacy},
  };
  int n = 0;
  for (const auto& [name, bytes] : damaged) {
    // The counter moves on once per case, and the read below uses the same number. The four cases
    // take links 1 to 4 and leave the good entry at link 9 alone.
    const QString path = service_->filePathFor(diskCacheLink(++n));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // Gives the file an age of zero on the service's clock, so that the miss is due to the
    // contents and not to expiry.
    diskCacheSetMtime(path, now_);
    EXPECT_FALSE(get(diskCacheLink(n))) << name;
    EXPECT_FALSE(QFileInfo::exists(path)) << name;
  }
  // Far larger than any entry: not read, deleted.
  const QString huge = sparseEntry(QFileInfo(service_->filePathFor(diskCacheLink(20))).fileName(), 50 * 1'048'576, now_);
  // The file is fresh by its time, so its size of 50 MiB is what makes it a miss.
  EXPECT_FALSE(get(diskCacheLink(20)));
  EXPECT_FALSE(QFileInfo::exists(huge));
  EXPECT_TRUE(get(diskCacheLink(9)));
}

TEST_F(ExtractionCacheServiceTest, LinksAndFoldersInTheCacheAreNeverFollowedCountedOrDeleted) {
  ASSERT_TRUE(QDir().mkpath(folder_));
  // A file outside the cache, reachable through a link with a cache file's name.
  put(diskCacheLink(1), QStringLiteral("outside"));
  const QString outside = tempDir().filePath(QStringLiteral("outside.json"));
  // Moves a well-formed entry out of the cache, so the link set up below leads to contents that
  // could be read.
  ASSERT_TRUE(QFile::rename(service_->filePathFor(diskCacheLink(1)), outside));
  // Older than a day on purpose. A service that followed the link would treat the target as
  // expired and might delete or count it.
  diskCacheSetMtime(outside, now_.addSecs(-100'000));
  const QByteArray outsideBytes = [&] {
    QFile f(outside);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  const QString link = service_->filePathFor(diskCacheLink(1));
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()), 0);
  const QString folderEntry = service_->filePathFor(diskCacheLink(2));
  // A folder under an entry's name: it can be neither read as a file nor counted as one.
  ASSERT_TRUE(QDir().mkpath(folderEntry));

  EXPECT_FALSE(get(diskCacheLink(1)));
  EXPECT_FALSE(get(diskCacheLink(2)));
  // Writing to a name held by a link must neither replace the link nor reach its target. The count
  // of zero below and the byte comparison at the end check both.
  put(diskCacheLink(1), QStringLiteral("over the link"));
  EXPECT_EQ(testing::awaitTask(service_->getEntryCount()).dataOrNull(), std::optional<int>(0));
  EXPECT_EQ(testing::awaitTask(service_->pruneExpired()).dataOrNull(), std::optional<int>(0));
  EXPECT_TRUE(testing::awaitTask(service_->clear()).isSuccess());

  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_TRUE(QFileInfo(folderEntry).isDir());
  QFile after(outside);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), outsideBytes);
  // An unchanged time shows that the read did not refresh the target through the link.
  EXPECT_EQ(QFileInfo(outside).lastModified(), now_.addSecs(-100'000));
}

// The first four checks run before the folder exists: that counts as an empty cache and not as an
// error.
TEST_F(ExtractionCacheServiceTest, StatisticsAndClearingSeeOnlyCacheFiles) {
  EXPECT_EQ(testing::awaitTask(service_->getEntryCount()).dataOrNull(), std::optional<int>(0));
  EXPECT_EQ(testing::awaitTask(service_->getCacheSize()).dataOrNull(), std::optional<qint64>(0));
  EXPECT_EQ(testing::awaitTask(service_->pruneExpired()).dataOrNull(), std::optional<int>(0));
  EXPECT_TRUE(testing::awaitTask(service_->clear()).isSuccess());
  put(diskCacheLink(1), QStringLiteral("one"));
  put(diskCacheLink(2), QStringLiteral("two"));
  const QString notes = QDir(folder_).filePath(QStringLiteral("notes.txt"));
  QFile file(notes);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("keep");
  file.close();
  // The cache size is the sum of the plain file lengths, so the notes file must not add its bytes.
  const qint64 expected = QFileInfo(service_->filePathFor(diskCacheLink(1))).size() +
                          QFileInfo(service_->filePathFor(diskCacheLink(2))).size();
  EXPECT_EQ(testing::awaitTask(service_->getEntryCount()).dataOrNull(), std::optional<int>(2));
  EXPECT_EQ(testing::awaitTask(service_->getCacheSize()).dataOrNull(), std::optional<qint64>(expected));
  EXPECT_TRUE(testing::awaitTask(service_->clear()).isSuccess());
  EXPECT_EQ(testing::awaitTask(service_->getEntryCount()).dataOrNull(), std::optional<int>(0));
  EXPECT_TRUE(QFileInfo::exists(notes));
  // The one file left is the notes file, so neither entries nor files of unfinished writes remain.
  EXPECT_EQ(QDir(folder_).entryList(QDir::Files).size(), 1) << "no staging file left behind";
}

// When the cache folder itself is a link, nothing may land in its target. Unlike an absent folder,
// which counts as empty, this one makes the count fail.
TEST_F(ExtractionCacheServiceTest, AFolderThatIsALinkIsNeverWrittenThrough) {
  const QString elsewhere = tempDir().filePath(QStringLiteral("elsewhere"));
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  // Creates just the parent: symlink fails if something already exists under the link's own name.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(folder_).path()));
  ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(folder_).constData()), 0);
  put(diskCacheLink(1), QStringLiteral("one"));
  EXPECT_TRUE(QDir(elsewhere).isEmpty());
  EXPECT_FALSE(get(diskCacheLink(1)));
  EXPECT_TRUE(testing::awaitTask(service_->getEntryCount()).isFailure());
}

TEST_F(ExtractionCacheServiceTest, HostileLinksNeverBecomePaths) {
  // Path climbing, an absolute path, encoded dots, a line break and a null character. Since names
  // are hashes, none of this text appears in a file name.
  const QStringList links{QStringLiteral("../../outside"), QStringLiteral("/etc/passwd"),
                          QStringLiteral("https://x.example/%2e%2e/%2e%2e/a?b=../../c"),
                          QString::fromUtf8("https://x.example/\xe2\x80\xae/a\nb"), QString(QChar(0)) + QStringLiteral("x")};
  for (const QString& link : links) {
    put(link, QStringLiteral("hostile"));
    // The file must lie directly in the cache folder, not in a subfolder and not above it.
    EXPECT_EQ(QFileInfo(service_->filePathFor(link)).absolutePath(), QFileInfo(folder_).absoluteFilePath());
    EXPECT_TRUE(get(link)) << link.toStdString();
  }
  // As many files as links, so no two of them were mapped to one name.
  EXPECT_EQ(QDir(folder_).entryList(QDir::Files).size(), links.size());
  EXPECT_EQ(QDir(tempDir().path()).entryList(QDir::Files).size(), 0);
}

TEST(ExtractionCacheServiceFormatTest, WritesSizesInTheirUnit) {
  EXPECT_EQ(ExtractionCacheService::formatSize(1023), QStringLiteral("1023 B"));
  EXPECT_EQ(ExtractionCacheService::formatSize(1024), QStringLiteral("1.0 KB"));
  // The unit is chosen before rounding: 1,048,575 is one byte short of a megabyte, so it stays in
  // KB, and 1023.999 is then rounded to 1024.0.
  EXPECT_EQ(ExtractionCacheService::formatSize(1'048'575), QStringLiteral("1024.0 KB"));
  EXPECT_EQ(ExtractionCacheService::formatSize(1'048'576), QStringLiteral("1.0 MB"));
  EXPECT_EQ(ExtractionCacheService::formatSize(1'073'741'824), QStringLiteral("1.0 GB"));
}

}  // namespace
}  // namespace app::downloads
