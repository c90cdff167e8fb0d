// Bulk commands, batch renames and the rows of failed link analyses through the notifier, over the
// real repository, a real database file and real files.

#include "downloads_notifier_test_support.h"
#include "features/downloads/public/domain/services/batch_file_operations_service.h"
#include "features/downloads/public/queue/download_telemetry.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using testing::awaitTask;

// Runs the notifier's bulk commands against a real database file and real media files, then checks
// the returned counts, the stored rows, the notifier's state and the disk. A test inserts its rows
// first, then calls createNotifier and settle, and only then issues commands. The fixture's
// adjust_ hook puts in a batch file service that calls beforePlacing_ with a target path, and a
// failure reporter whose records the extraction test reads back through facts_.
class NotifierBulkFailureFacts final : public DownloadFailureReporting {
public:
  QCoro::Task<std::optional<QString>> installedYtDlpVersion() override { co_return QStringLiteral("2023.03.04"); }
  void recordFailure(const FailureFacts& facts) override { recorded.append(facts); }
  QList<FailureFacts> recorded;
};

class DownloadsNotifierBulkTest : public DownloadsNotifierTest {
protected:
  // The base fixture comes first because tempDir and settings_ are used right after it. adjust_ is
  // only stored here, so it takes effect for a notifier created later, not for one that already
  // exists.
  void SetUp() override {
    DownloadsNotifierTest::SetUp();
    media_ = tempDir().filePath(QStringLiteral("media"));
    QDir().mkpath(media_);
    settings_.downloadPath = media_;
    settings_.autoStartDownloads = false;
    adjust_ = [this](DownloadsNotifier::Dependencies& deps) {
      BatchFileOperationsService::Options options;
      options.beforePlacing = [this](const QString& target) {
        // The member is looked up at each call, so a test can install its hook after the notifier
        // has been created, as the rename test does. The check matters because calling an empty
        // std::function throws.
        if (beforePlacing_) beforePlacing_(target);
      };
      deps.fileOperations.batchFiles = std::make_shared<BatchFileOperationsService>(*db_, std::move(options));
      deps.notices.failureReports = facts_;
    };
  }

  // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper: the
  // calling test is marked failed but runs on. The bytes are flushed when the QFile goes out of
  // scope.
  static void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // A file that cannot be opened and an empty one both read as an empty array, so compare against
  // contents that are not empty.
  static QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Only a completed row gets a file on disk; with another status the row names a file that does
  // not exist. The file's content is its original name, so a test can still tell which file it is
  // after a rename.
  qint64 fileRow(const QString& name, std::optional<QString> title = std::nullopt,
                 DownloadStatus status = DownloadStatus::completed) {
    if (status == DownloadStatus::completed) writeFile(QDir(media_).filePath(name), name.toUtf8());
    return insertRow(status, QStringLiteral("https://example.test/%1").arg(name), [&](NewDownloadRow& row) {
      row.filename = name;
      row.savePath = media_;
      row.title = title;
    });
  }
  QString filenameOf(qint64 id) { return column(id, QStringLiteral("filename")); }

  QString media_;
  std::function<void(const QString&)> beforePlacing_;
  std::shared_ptr<NotifierBulkFailureFacts> facts_ = std::make_shared<NotifierBulkFailureFacts>();
};

TEST_F(DownloadsNotifierBulkTest, RenameByIndexStaysInItsFolderAndNeverOverwrites) {
  const qint64 a = fileRow(QStringLiteral("one.mp4"), QStringLiteral("a/b: .."));
  const qint64 b = fileRow(QStringLiteral("two.webm"));
  const qint64 c = fileRow(QStringLiteral("three.mkv"));
  createNotifier();
  ASSERT_TRUE(settle());

  // The index counts from 1 in the order of the given ids, and each file keeps its own extension.
  EXPECT_EQ(awaitTask(notifier_->bulk().bulkRename({a, b, c}, QStringLiteral("{index}"))), (BatchResult{3, 0, {}}));
  EXPECT_EQ(filenameOf(a), QStringLiteral("1.mp4"));
  EXPECT_EQ(filenameOf(b), QStringLiteral("2.webm"));
  EXPECT_EQ(filenameOf(c), QStringLiteral("3.mkv"));
  EXPECT_EQ(readFile(QDir(media_).filePath(QStringLiteral("1.mp4"))), QByteArrayLiteral("one.mp4"));

  // The title's separators stay in the name; a file that appears at the chosen name just before
  // the rename keeps its bytes and the download takes the next counter.
  bool intruded = false;
  beforePlacing_ = [&intruded](const QString& target) {
    // std::exchange returns the old flag, so the intruding file is written only on the first call.
    // The next candidate name is left free, and the rename can succeed there.
    if (!std::exchange(intruded, true)) writeFile(target, "someone else's");
  };
  EXPECT_EQ(awaitTask(notifier_->bulk().bulkRename({a}, QStringLiteral("{title}"))), (BatchResult{1, 0, {}}));
  // In the title "a/b: .." the slash and the colon each become an underscore, giving "a_b_ ..".
  // With ".mp4" added, that makes three dots in a row.
  EXPECT_EQ(readFile(QDir(media_).filePath(QStringLiteral("a_b_ ...mp4"))), QByteArrayLiteral("someone else's"));
  EXPECT_EQ(filenameOf(a), QStringLiteral("a_b_ .. (2).mp4"));
  EXPECT_EQ(readFile(QDir(media_).filePath(filenameOf(a))), QByteArrayLiteral("one.mp4"));
  // The four are 2.webm, 3.mkv, the intruder and the renamed file. Hidden files are counted too,
  // so a temporary file left by the rename would show up here.
  EXPECT_EQ(QDir(media_).entryList(QDir::Files | QDir::Hidden).size(), 4);
  // The database already has the new name; the notifier's list may get it a little later, so this
  // is polled.
  EXPECT_TRUE(pumpUntilTrue([&] {
    for (const DownloadEntity& row : notifier_->state().downloads) {
      if (row.id == a) return row.filename == QStringLiteral("a_b_ .. (2).mp4");
    }
    return false;
  }));
}

TEST_F(DownloadsNotifierBulkTest, MoveFailuresAreAllShown) {
  // One id for each outcome: a row with its file, a row whose file was never written, and an id
  // that no row has.
  const qint64 present = fileRow(QStringLiteral("here.mp4"));
  const qint64 missing = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/m"), [&](NewDownloadRow& row) {
    row.filename = QStringLiteral("gone.mp4");
    row.savePath = media_;
  });
  createNotifier();
  ASSERT_TRUE(settle());
  const QString target = tempDir().filePath(QStringLiteral("elsewhere"));

  const BatchResult result = awaitTask(notifier_->bulk().bulkMove({present, missing, 424242}, target));

  // This equality leaves the message texts out, so the empty list on the right does not claim that
  // there were none. The next check is the one that covers them.
  EXPECT_EQ(result, (BatchResult{1, 2, {}}));
  EXPECT_EQ(notifier_->state().error, result.messages.join(QStringLiteral("; ")));
  EXPECT_TRUE(QFile::exists(QDir(target).filePath(QStringLiteral("here.mp4"))));
}

TEST_F(DownloadsNotifierBulkTest, BulkCommandsCountOnlyEligibleRows) {
  // Both downloading rows have no engine behind them. That makes the pause fail, and it makes the
  // delete below refuse them.
  const qint64 running = fileRow(QStringLiteral("r.mp4"), std::nullopt, DownloadStatus::downloading);
  const qint64 done = fileRow(QStringLiteral("d.mp4"));
  const qint64 failed = fileRow(QStringLiteral("f.mp4"), std::nullopt, DownloadStatus::failed);
  const qint64 active = fileRow(QStringLiteral("a.mp4"), std::nullopt, DownloadStatus::downloading);
  createNotifier();
  ASSERT_TRUE(settle());

  // Nothing runs the downloading row here, so its pause is refused; the completed row is not eligible.
  EXPECT_EQ(awaitTask(notifier_->bulk().bulkPause({running, done})), std::make_pair(0, 1));
  // Rows that are not eligible count neither as done nor as refused, hence two zeros for a failed
  // and a completed row.
  EXPECT_EQ(awaitTask(notifier_->bulk().bulkResume({failed, done})), std::make_pair(0, 0));
  EXPECT_EQ(statusOf(failed), DownloadStatus::failed);
  EXPECT_TRUE(awaitTask(notifier_->bulk().bulkPauseAcceptedIds({})).isEmpty());

  const BatchResult deleted = awaitTask(notifier_->bulk().bulkDelete({done, running, failed, active}, true));
  // The completed and the failed row go, although the failed one has no file to delete; the two
  // downloading rows are refused. Two of the four rows are left at the end.
  EXPECT_EQ(deleted, (BatchResult{2, 2, {}}));
  ASSERT_EQ(deleted.messages.size(), 2);
  EXPECT_TRUE(deleted.messages[0].startsWith(QStringLiteral("Delete #%1: ").arg(running)));
  EXPECT_TRUE(deleted.messages[1].startsWith(QStringLiteral("Delete #%1: ").arg(active)));
  // Unlike the bulk move, which shows all its messages joined, the bulk delete shows only the
  // first one, without its "Delete #id: " prefix.
  EXPECT_EQ(notifier_->state().error, deleted.messages[0].mid(QStringLiteral("Delete #%1: ").arg(running).size()));
  EXPECT_FALSE(QFile::exists(QDir(media_).filePath(QStringLiteral("d.mp4"))));
  EXPECT_EQ(rowCount(), 2);
}

TEST_F(DownloadsNotifierBulkTest, OrphanCleanUpHidesOnlyRowsWhoseFilesAreGone) {
  const qint64 back = fileRow(QStringLiteral("back.mp4"));
  const qint64 gone = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/g"), [&](NewDownloadRow& row) {
    row.filename = QStringLiteral("gone.mp4");
    row.savePath = media_;
  });
  const qint64 running = fileRow(QStringLiteral("again.mp4"), std::nullopt, DownloadStatus::downloading);
  createNotifier();
  ASSERT_TRUE(settle());

  EXPECT_EQ(awaitTask(notifier_->bulk().deleteOrphanedDownloads({})), 0);
  // Only the completed row without a file counts. The downloading row has no file either, but it
  // is not finished, so it must stay as it is.
  EXPECT_EQ(awaitTask(notifier_->bulk().deleteOrphanedDownloads({back, gone, running})), 1);
  EXPECT_FALSE(notifier_->state().isFileMissing(back));
  // The clean-up hides the row from the history and does not delete it, so its columns can still
  // be read.
  EXPECT_EQ(column(gone, QStringLiteral("history_visible")), QStringLiteral("0"));
  EXPECT_EQ(column(back, QStringLiteral("history_visible")), QStringLiteral("1"));
  EXPECT_EQ(statusOf(running), DownloadStatus::downloading);
}

TEST_F(DownloadsNotifierBulkTest, AFailedAnalysisIsOneRowPerLinkWithNoFileBehindIt) {
  // A file of the user's with the very name the row carries.
  const QString usersFile = QDir(media_).filePath(QStringLiteral("example.com.url"));
  writeFile(usersFile, "[InternetShortcut]");
  createNotifier();
  ASSERT_TRUE(settle());
  const QString link = QStringLiteral("https://example.com/watch/1");

  // The title passed in is only spaces and counts as missing, which is why the row takes its title
  // from the link.
  const std::optional<DownloadEntity> first = awaitTask(notifier_->bulk().recordExtractionFailure(
      QStringLiteral("ERROR: Unsupported URL: https://example.com/watch/1"), std::nullopt, QStringLiteral("  "),
      std::nullopt, link));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->filename, QStringLiteral("example.com.url"));
  EXPECT_EQ(first->status, DownloadStatus::failed);
  // Titled after the link's last path segment, not its host.
  EXPECT_EQ(first->title, QStringLiteral("1"));
  EXPECT_EQ(first->savePath, media_);
  ASSERT_TRUE(first->errorMessage.has_value());
  EXPECT_TRUE(first->errorMessage->endsWith(QStringLiteral("Unsupported URL: https://example.com/watch/1")))
      << first->errorMessage->toStdString();
  ASSERT_TRUE(settle());

  // The same link again updates the existing row: its id stays, the new message and title replace
  // the old ones, and the row count remains 1.
  const std::optional<DownloadEntity> second = awaitTask(notifier_->bulk().recordExtractionFailure(
      QStringLiteral("no colon here"), std::nullopt, QStringLiteral("A title"), std::nullopt, link));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->id, first->id);
  EXPECT_TRUE(second->errorMessage->endsWith(QStringLiteral(":no colon here")));
  EXPECT_EQ(rowCount(), 1);
  EXPECT_EQ(column(first->id, QStringLiteral("title")), QStringLiteral("A title"));
  // Each of the two calls is reported, although they share one row. The reports may arrive after
  // the calls have returned, so the test waits for them.
  ASSERT_TRUE(pumpUntilTrue([this] { return facts_->recorded.size() == 2; }));
  EXPECT_EQ(facts_->recorded[0].phase, QStringLiteral("extraction"));
  EXPECT_EQ(facts_->recorded[0].id, QString::number(first->id));
  EXPECT_EQ(facts_->recorded[0].engine, QStringLiteral("2023.03.04"));

  ASSERT_TRUE(pumpUntilTrue([&] {
    return !notifier_->state().downloads.isEmpty() && notifier_->state().downloads.first().title == QStringLiteral("A title");
  }));
  // Blank values count as absent and must not be written. The uploader stays unset, which column
  // returns as the text "null".
  awaitTask(
      notifier_->bulk().enrichFailedExtractionMetadata(QStringLiteral(" "), std::nullopt, QStringLiteral(""), link));
  EXPECT_EQ(column(first->id, QStringLiteral("uploader")), QStringLiteral("null"));
  awaitTask(
      notifier_->bulk().enrichFailedExtractionMetadata(std::nullopt, std::nullopt, QStringLiteral("Someone"), link));
  EXPECT_EQ(column(first->id, QStringLiteral("uploader")), QStringLiteral("Someone"));

  // Clearing failed downloads with their files removes the row and leaves the user's file alone.
  EXPECT_EQ(awaitTask(notifier_->bulk().deleteFailedDownloads(true)), std::optional<qint64>(1));
  EXPECT_EQ(rowCount(), 0);
  EXPECT_EQ(readFile(usersFile), QByteArrayLiteral("[InternetShortcut]"));

  // Deleted alone with its file, the same holds.
  ASSERT_TRUE(settle());
  const std::optional<DownloadEntity> third =
      awaitTask(notifier_->bulk().recordExtractionFailure(QStringLiteral("boom"), std::nullopt, std::nullopt, std::nullopt, link));
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(awaitTask(notifier_->bulk().bulkDelete({third->id}, true)), (BatchResult{1, 0, {}}));
  EXPECT_EQ(readFile(usersFile), QByteArrayLiteral("[InternetShortcut]"));
}

TEST_F(DownloadsNotifierBulkTest, FailureRowNamesAndThumbnails) {
  createNotifier();
  ASSERT_TRUE(settle());
  const std::optional<DownloadEntity> youtube = awaitTask(notifier_->bulk().recordExtractionFailure(
      QStringLiteral("boom"), std::nullopt, std::nullopt, std::nullopt,
      QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ")));
  ASSERT_TRUE(youtube.has_value());
  EXPECT_EQ(youtube->filename, QStringLiteral("www.youtube.com.url"));
  EXPECT_EQ(youtube->thumbnail, QStringLiteral("https://i.ytimg.com/vi/dQw4w9WgXcQ/hqdefault.jpg"));

  const std::optional<DownloadEntity> hostless = awaitTask(notifier_->bulk().recordExtractionFailure(
      QStringLiteral("boom"), std::nullopt, std::nullopt, std::nullopt, QStringLiteral("not a link at all")));
  ASSERT_TRUE(hostless.has_value());
  // Text without a host gets a fixed name and no thumbnail, but it is still recorded as a row.
  EXPECT_EQ(hostless->filename, QStringLiteral("unsupported-link.url"));
  EXPECT_FALSE(hostless->thumbnail.has_value());
}

}  // namespace
}  // namespace app::downloads
