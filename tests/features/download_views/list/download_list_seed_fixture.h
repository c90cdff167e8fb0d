#pragma once

// The seeded downloads database over a real file, read back the way the app reads it: the visible
// downloads through the data source and the mapper, the user playlists and their memberships, and
// the execution records.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "features/download_views/list/download_list_items.h"
#include "features/download_views/list/filtered_downloads.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "support/await_task.h"
#include "support/download_list_seed.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <functional>
#include <memory>
#include <string>

namespace app::testing {

// A completed download in memory, one second older per id, for the cases that need no database.
inline downloads::DownloadEntity listTestRow(qint64 id, const QString& filename,
                                             const std::function<void(downloads::DownloadEntity&)>& adjust = {}) {
  downloads::DownloadEntity row;
  row.id = id;
  row.filename = filename;
  row.url = QStringLiteral("https://media.test/%1").arg(id);
  row.status = downloads::DownloadStatus::completed;
  row.createdAt = QDateTime(QDate(2026, 6, 17), QTime(12, 0), Qt::UTC).addSecs(-id);
  if (adjust) adjust(row);
  return row;
}

// Pointers to the rows, in their order.
inline QList<download_views::DownloadRef> listTestRefs(const QList<downloads::DownloadEntity>& rows) {
  QList<download_views::DownloadRef> out;
  for (const downloads::DownloadEntity& row : rows) out.append(&row);
  return out;
}

// The identities of the entries, in their order.
inline QStringList listTestIdentities(const QList<download_views::DownloadListItem>& items) {
  QStringList out;
  for (const download_views::DownloadListItem& item : items) out.append(download_views::itemIdentity(item));
  return out;
}

// Two lists of entry identities, equal; a difference names its first place on the failure's first
// line, so that a shortened log still shows it.
inline void expectSameIdentities(const QStringList& actual, const QStringList& expected) {
  if (actual == expected) return;
  qsizetype at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const auto at_or = [](const QStringList& list, qsizetype i) {
    return i < list.size() ? list[i].toStdString() : std::string("(end)");
  };
  ADD_FAILURE() << "entries differ at " << at << " of " << actual.size() << " (expected " << expected.size()
                << "): got " << at_or(actual, at) << ", expected " << at_or(expected, at) << "; got "
                << actual.mid(at, 6).join(QLatin1Char(' ')).toStdString();
}

class DownloadListSeedTest : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    now_ = QDateTime(QDate(2026, 6, 17), QTime(15, 30), Qt::LocalTime);
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("tarnu.db")), database::holdWalIndexInProcess));
    DownloadListSeedOptions options;
    options.now = now_;
    options.savePath = tempDir().path();
    auto seeded = awaitTask(seedDownloadList(*db_, options));
    ASSERT_TRUE(seeded.isSuccess()) << seeded.toString().toStdString();
    seed_ = seeded.dataOrThrow();
    load();
  }

  void TearDown() override {
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
    db_.reset();
  }

  void load() {
    downloads::DownloadLocalDataSource source(*db_);
    auto rows = awaitTask(source.getAllDownloads());
    ASSERT_TRUE(rows.isSuccess());
    downloads_ = downloads::DownloadMapper::toDomainList(rows.dataOrThrow());
    auto memberships = awaitTask(source.playlists().getUserPlaylistMemberships());
    ASSERT_TRUE(memberships.isSuccess());
    memberships_ = QList<downloads::UserPlaylistMembership>(memberships.dataOrThrow().begin(),
                                                            memberships.dataOrThrow().end());
    auto playlists = awaitTask(source.playlists().getUserPlaylistSummaries());
    ASSERT_TRUE(playlists.isSuccess());
    playlists_ = QList<downloads::UserPlaylistSummary>(playlists.dataOrThrow().begin(), playlists.dataOrThrow().end());
    executions::PlaylistExecutionRepository repository(*db_);
    auto sessions = awaitTask(repository.getSessions());
    ASSERT_TRUE(sessions.isSuccess());
    sessions_ = sessions.dataOrThrow();
  }

  const downloads::DownloadEntity& row(const QString& label) const {
    const qint64 id = seed_.id(label);
    for (const downloads::DownloadEntity& d : downloads_) {
      if (d.id == id) return d;
    }
    ADD_FAILURE() << "no row " << label.toStdString();
    return downloads_.front();
  }

  QString label(qint64 id) const {
    for (auto it = seed_.ids.begin(); it != seed_.ids.end(); ++it) {
      if (it.value() == id) return it.key();
    }
    return QString::number(id);
  }

  // Runs the event loop until the condition holds; false after ten seconds.
  static bool pumpUntil(const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(10000);
    while (!condition()) {
      if (deadline.hasExpired()) return false;
      QEventLoop loop;
      QTimer::singleShot(5, &loop, [&loop] { loop.quit(); });
      loop.exec();
    }
    return true;
  }

  QDateTime now_;
  std::unique_ptr<database::AppDatabase> db_;
  DownloadListSeed seed_;
  QList<downloads::DownloadEntity> downloads_;
  QList<downloads::UserPlaylistMembership> memberships_;
  QList<downloads::UserPlaylistSummary> playlists_;
  QList<executions::PlaylistExecutionSession> sessions_;
};

}  // namespace app::testing
