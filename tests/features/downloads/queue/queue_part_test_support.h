#pragma once

// One part of the queue on its own, over the real repository and a real database file. The
// notifier's state is a plain value the test keeps in step with the table, and what the part
// publishes lands in it.

#include "../queue/queue_test_support.h"
#include "core/preferences/preference_store.h"
#include "features/downloads/public/queue/downloads_state.h"
#include "features/downloads/public/queue/queue_ports.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <stdexcept>

namespace app::downloads {

// The vault as the queue sees it: what it was asked to take in or let go of is logged.
class QueueTestVault final : public VaultDispatchAccess {
public:
  std::optional<QString> inboxDirectory() const override { return inbox; }
  bool isUnlocked() const override {
    if (checkFails) throw std::runtime_error("vault state unreadable");
    return unlocked;
  }
  void touch() override { ++touches; }
  QCoro::Task<void> ingestCompletedDownload(DownloadEntity download) override {
    ingested.append(download.id);
    co_return;
  }
  QCoro::Task<bool> releaseAfterFinalStop(qint64 id) override {
    released.append(id);
    co_return true;
  }
  QCoro::Task<std::optional<QString>> reacquireForRetry(qint64, bool manual) override {
    co_return manual ? manualRefusal : automaticRefusal;
  }
  QString inbox;
  bool unlocked = false;
  bool checkFails = false;
  int touches = 0;
  QList<qint64> released;
  QList<qint64> ingested;
  std::optional<QString> manualRefusal;
  std::optional<QString> automaticRefusal;
};

}  // namespace app::downloads

namespace app::testing {

// A preference store in `folder` whose rating counter stands at `completed` downloads; none when
// it cannot be opened.
inline std::shared_ptr<preferences::PreferenceStore> ratingPreferences(const QString& folder, qint64 completed) {
  preferences::PreferenceStore::Options options;
  options.filePath = QDir(folder).filePath(QStringLiteral("prefs.json"));
  core::Result<std::shared_ptr<preferences::PreferenceStore>> opened = awaitTask(preferences::PreferenceStore::open(options));
  if (opened.isFailure()) return nullptr;
  std::shared_ptr<preferences::PreferenceStore> store = opened.dataOrThrow();
  awaitTask(store->setInt(QStringLiteral("rating_completed_count"), completed));
  return store;
}

class QueuePartTest : public QueueRepositoryTest {
protected:
  // The list as the table's watch would deliver it; the rest of the state stays.
  void refresh() {
    core::Result<QList<downloads::DownloadEntity>> all = awaitTask(repository_->rows()->getAllDownloads());
    ASSERT_TRUE(all.isSuccess());
    downloads::DownloadsState::Changes changes;
    changes.downloads = all.dataOrThrow();
    changes.fileMissingIds = state_.fileMissingIds;
    changes.error = state_.error;
    state_ = state_.copyWith(std::move(changes));
  }

  const downloads::DownloadsState& state() const { return state_; }
  void publish(downloads::DownloadsState next) {
    state_ = std::move(next);
    ++publishes_;
  }

  downloads::DownloadEntity rowOf(qint64 id) {
    core::Result<downloads::DownloadEntity> row = awaitTask(repository_->rows()->getDownloadById(id));
    EXPECT_TRUE(row.isSuccess());
    return row.isSuccess() ? row.dataOrThrow() : downloads::DownloadEntity{};
  }

  // A completed row whose file is `name` in the test's folder, made on disk when `onDisk`.
  qint64 completedRow(const QString& name, bool onDisk) {
    const qint64 id = insertRow(downloads::DownloadStatus::completed, QStringLiteral("https://example.test/") + name,
                                [&name](downloads::NewDownloadRow& row) { row.filename = name; });
    if (onDisk) writeFile(name);
    return id;
  }
  void writeFile(const QString& name) {
    QFile file(QDir(tempDir().path()).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("media");
  }
  void removeFile(const QString& name) { QFile::remove(QDir(tempDir().path()).filePath(name)); }

  downloads::DownloadsState state_;
  int publishes_ = 0;
};

}  // namespace app::testing
