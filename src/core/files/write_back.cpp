/*
 * Pushes written files to the disk from worker threads, either starting the write-out and ignoring
 * the outcome, or waiting and reporting failure. Callers of the shared flush queue a request with
 * a promise in one process-wide state; the first schedules a coroutine that hands the whole queue
 * to a worker and then fulfils the promises. That state has no lock, so queueing must happen on
 * the event loop thread.
 */
#include "core/files/write_back.h"

#include "core/files/unique_fd.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFuture>
#include <QtCore/QHash>
#include <QtCore/QPromise>
#include <QtCore/QSet>
#include <QtCore/QTimer>

#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace app::core {
namespace {

// O_NOFOLLOW makes a path whose last component is a symbolic link fail to open. Read-only access
// is enough for the flush calls below.
UniqueFd writeBackOpen(const QString& path) {
  return UniqueFd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
}

UniqueFd writeBackOpenFolder(const QString& path) {
  return UniqueFd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

struct BatchedFlush {
  QStringList files;
  QStringList folders;
  std::shared_ptr<QPromise<int>> done;
};

// The callers waiting for the next pass, and whether a pass runs; touched on the event loop only.
struct FlushBatches {
  std::vector<BatchedFlush> waiting;
  bool running = false;
};

FlushBatches& flushBatches() {
  static FlushBatches batches;
  return batches;
}

// One pass on a worker: every file's write-out started, then each waited for, then each folder.
// Answers each caller's first error.
std::vector<int> flushBatchNow(const std::vector<BatchedFlush>& batch) {
  QHash<QString, int> errors;
  std::vector<std::pair<QString, UniqueFd>> open;
  for (const BatchedFlush& one : batch) {
    for (const QString& path : one.files) {
      // A path named by several callers is flushed once, and they share its result.
      if (errors.contains(path)) continue;
      UniqueFd fd = writeBackOpen(path);
      int error = fd.get() < 0 ? errno : 0;
      if (error == 0 && ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE) != 0) error = errno;
      errors.insert(path, error);
      // The descriptor stays open for the waiting loop; a file that already failed keeps its first
      // error and is not synced.
      if (error == 0) open.emplace_back(path, std::move(fd));
    }
  }
  for (const auto& [path, fd] : open) {
    if (::fdatasync(fd.get()) != 0) errors[path] = errno;
  }
  QHash<QString, int> folderErrors;
  for (const BatchedFlush& one : batch) {
    for (const QString& folder : one.folders) {
      if (folderErrors.contains(folder)) continue;
      const UniqueFd fd = writeBackOpenFolder(folder);
      folderErrors.insert(folder, fd.get() < 0 ? errno : ::fsync(fd.get()) != 0 ? errno : 0);
    }
  }
  std::vector<int> answers;
  for (const BatchedFlush& one : batch) {
    int first = 0;
    // Files rank before folders: results 0 and 5 for two files and 13 for a folder answer 5.
    for (const QString& path : one.files) first = first ? first : errors.value(path);
    for (const QString& folder : one.folders) first = first ? first : folderErrors.value(folder);
    answers.push_back(first);
  }
  return answers;
}

// Passes until nobody waits; a caller that comes during a pass joins the next one.
QCoro::Task<void> runFlushBatches() {
  FlushBatches& batches = flushBatches();
  while (!batches.waiting.empty()) {
    // Emptying the queue before suspending leaves a fresh one for callers that arrive during the
    // pass.
    auto batch = std::make_shared<std::vector<BatchedFlush>>(std::exchange(batches.waiting, {}));
    const std::vector<int> answers = co_await QtConcurrent::run([batch] { return flushBatchNow(*batch); });
    for (std::size_t i = 0; i < batch->size(); ++i) {
      (*batch)[i].done->addResult(answers[i]);
      (*batch)[i].done->finish();
    }
  }
  // No suspension lies between the empty check and this line, so a caller is either seen by the
  // loop or finds the flag cleared and schedules a new pass.
  batches.running = false;
}

}  // namespace

void startFolderWriteBack(const QString& folder, const std::shared_ptr<std::atomic<bool>>& busy,
                          std::function<bool(const QString& name)> leave) {
  // The exchange comes last, so an empty folder leaves the flag alone; of two concurrent calls
  // just one sees false and goes on.
  if (folder.isEmpty() || !busy || busy->exchange(true)) return;
  static_cast<void>(QtConcurrent::run([folder, busy, leave = std::move(leave)] {
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : names) {
      if (leave && leave(name)) continue;
      const UniqueFd fd = writeBackOpen(folder + QLatin1Char('/') + name);
      // A length of 0 means up to the end of the file, and this flag starts the writing without
      // waiting for it.
      if (fd.get() >= 0) static_cast<void>(::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE));
    }
    busy->store(false);
  }));
}

void startWriteBack(QStringList paths) {
  if (paths.isEmpty()) return;
  static_cast<void>(QtConcurrent::run([paths = std::move(paths)] {
    for (const QString& path : paths) {
      const UniqueFd fd = writeBackOpen(path);
      if (fd.get() >= 0) static_cast<void>(::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE));
    }
  }));
}

QCoro::Task<bool> flushToDisk(QStringList paths) {
  auto future = QtConcurrent::run([paths = std::move(paths)] {
    bool all = true;
    for (const QString& path : paths) {
      const UniqueFd fd = writeBackOpen(path);
      all = all && fd.get() >= 0 && ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE) == 0 &&
            ::fdatasync(fd.get()) == 0;
    }
    return all;
  });
  co_return co_await future;
}

}  // namespace app::core

namespace app::core {

QCoro::Task<int> flushToDiskBatched(QStringList files, QStringList folders) {
  auto done = std::make_shared<QPromise<int>>();
  done->start();
  // The future must be taken before the promise is moved into the queue.
  QFuture<int> answer = done->future();
  FlushBatches& batches = flushBatches();
  batches.waiting.push_back({std::move(files), std::move(folders), std::move(done)});
  // The flag is raised here, not when the pass starts, so three callers in one turn set one timer.
  if (!batches.running) {
    batches.running = true;
    // The pass starts on the next turn of the loop, so that callers of this turn share it.
    QTimer::singleShot(0, [] { runDetached(runFlushBatches(), QStringLiteral("[Files]")); });
  }
  co_return co_await answer;
}

}  // namespace app::core
