/*
 * Checks the search for completed downloads whose file is gone, using real files, links and
 * folders in a temporary directory, and the filter that picks which rows are old enough to scan.
 * The file tests build rows whose ids encode the expected answer, run the asynchronous scan to its
 * end through awaitTask, and compare the returned id set. The filter test touches no disk: it
 * works from a fixed time, so its boundary cases are exact.
 */
#include "features/downloads/queue/completed_file_scan.h"

#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// Leaves updatedAt unset, since the scan tests don't depend on it; the settle-period test fills it
// in itself.
DownloadEntity completedFileScanRow(qint64 id, const QString& savePath, const QString& filename,
                                    DownloadStatus status = DownloadStatus::completed) {
  DownloadEntity row;
  row.id = id;
  row.savePath = savePath;
  row.filename = filename;
  row.status = status;
  return row;
}

class CompletedFileScanTest : public testing::TempDirTest {};

// Every way a file can fail to be there counts as missing, and none of them stops the rest.
TEST_F(CompletedFileScanTest, FlagsEveryUnreachableFileAndOnlyThose) {
  const QString root = tempDir().path();
  tempDir().writeFile(QStringLiteral("present/clip.mp4"), "x");
  tempDir().writeFile(QStringLiteral("plain.txt"), "x");
  ASSERT_TRUE(QFile::link(tempDir().filePath(QStringLiteral("present/clip.mp4")), tempDir().filePath(QStringLiteral("good-link.mp4"))));
  // The target nowhere.mp4 is never created, so the link itself exists but leads to nothing.
  ASSERT_TRUE(QFile::link(tempDir().filePath(QStringLiteral("nowhere.mp4")), tempDir().filePath(QStringLiteral("dangling.mp4"))));
  ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("gallery/album")));

  struct Case {
    const char* what;
    QString savePath;
    QString filename;
    bool missing;
  };
  // Two names need care. 300 characters exceeds the usual 255 limit for one name, so the lookup
  // itself fails rather than finding nothing. The name with the NUL would match the present
  // clip.mp4 if it were cut at the NUL, so it must count as missing.
  const QList<Case> cases = {
      {"file present", tempDir().filePath(QStringLiteral("present")), QStringLiteral("clip.mp4"), false},
      {"folder given with a trailing slash", tempDir().filePath(QStringLiteral("present")) + u'/', QStringLiteral("clip.mp4"), false},
      {"link to a present file", root, QStringLiteral("good-link.mp4"), false},
      {"a folder of images", tempDir().filePath(QStringLiteral("gallery")), QStringLiteral("album"), false},
      {"file deleted", tempDir().filePath(QStringLiteral("present")), QStringLiteral("gone.mp4"), true},
      {"folder vanished", tempDir().filePath(QStringLiteral("vanished")), QStringLiteral("clip.mp4"), true},
      {"dangling link", root, QStringLiteral("dangling.mp4"), true},
      {"a file where the folder should be", tempDir().filePath(QStringLiteral("plain.txt")), QStringLiteral("clip.mp4"), true},
      {"a name the system refuses", root, QString(300, u'n'), true},
      {"an embedded NUL", tempDir().filePath(QStringLiteral("present")), QStringLiteral("clip.mp4") + QChar(0) + QStringLiteral("x"), true},
      {"no path at all", QString(), QString(), true},
  };

  QList<DownloadEntity> rows;
  QSet<qint64> expected;
  // Ids are index + 1, so the eleven cases become ids 1 to 11 and the expected set is 5 to 11.
  for (qsizetype i = 0; i < cases.size(); ++i) {
    rows.append(completedFileScanRow(i + 1, cases.at(i).savePath, cases.at(i).filename));
    if (cases.at(i).missing) expected.insert(i + 1);
    EXPECT_EQ(completedDownloadFileExists(completedDownloadFilePath(cases.at(i).savePath, cases.at(i).filename)),
              !cases.at(i).missing)
        << cases.at(i).what;
  }
  // Rows that are not completed are never looked at.
  rows.append(completedFileScanRow(100, root, QStringLiteral("absent.part"), DownloadStatus::downloading));
  // Neither file exists, so looking at these rows would add 100 or 101 to the result and break the
  // comparison.
  rows.append(completedFileScanRow(101, root, QStringLiteral("absent.mp4"), DownloadStatus::failed));

  EXPECT_EQ(testing::awaitTask(findMissingCompletedDownloadFiles(rows)), expected);
}

// Many chunks, with the last one short: every row of every chunk is answered.
TEST_F(CompletedFileScanTest, AnswersForEveryRowAcrossChunks) {
  QList<DownloadEntity> rows;
  QSet<qint64> expected;
  for (int i = 0; i < 3 * kCompletedFileScanChunk + 5; ++i) {
    const QString name = QStringLiteral("f%1.bin").arg(i);
    // Every seventh file is left unwritten, so ids 0, 7, 14 and so on are missing, spreading the
    // gaps over the chunks.
    if (i % 7 == 0) expected.insert(i);
    else tempDir().writeFile(name, "x");
    rows.append(completedFileScanRow(i, tempDir().path(), name));
  }
  EXPECT_EQ(testing::awaitTask(findMissingCompletedDownloadFiles(rows)), expected);
  EXPECT_TRUE(testing::awaitTask(findMissingCompletedDownloadFiles({})).isEmpty());
}

TEST(CompletedRowsReadyForFileScanTest, HoldsBackOnlyCompletedRowsThatChangedWithinTheSettlePeriod) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'000'000);
  auto row = [&](qint64 id, qint64 secondsAgo, DownloadStatus status = DownloadStatus::completed) {
    DownloadEntity entity = completedFileScanRow(id, QStringLiteral("/x"), QStringLiteral("y"), status);
    // A negative secondsAgo lands in the future: -60 gives now + 60 s.
    entity.updatedAt = now.addSecs(-secondsAgo);
    return entity;
  };
  DownloadEntity undated = row(7, 0);
  // Replaces the time with an invalid one; a row without a usable time is expected to pass at
  // once.
  undated.updatedAt = QDateTime();
  const QList<DownloadEntity> rows = {
      row(1, 10),                              // changed 10 s ago
      row(2, 30),                              // exactly settled
      row(3, 3600),                            // long settled
      row(4, -60),                             // the clock stepped back
      row(5, 3600, DownloadStatus::failed),    // not completed
      row(6, 3600, DownloadStatus::downloading),
      undated,
  };
  // Returns a list, not a set, so the comparisons also pin the input order.
  auto ids = [](const QList<DownloadEntity>& ready) {
    QList<qint64> out;
    for (const DownloadEntity& entity : ready) out.append(entity.id);
    return out;
  };
  // With 30 s, row 1 at 10 s is held back while row 2 at exactly 30 s passes, so the limit is
  // inclusive. Row 4 passes despite its age of -60 s, so a clock change can't hold it back.
  EXPECT_EQ(ids(completedRowsReadyForFileScan(rows, now, std::chrono::seconds(30))), (QList<qint64>{2, 3, 4, 7}));
  // A zero period releases row 1 too, but the status check still drops 5 and 6.
  EXPECT_EQ(ids(completedRowsReadyForFileScan(rows, now, std::chrono::seconds(0))), (QList<qint64>{1, 2, 3, 4, 7}));
}

}  // namespace
}  // namespace app::downloads
