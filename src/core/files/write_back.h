#pragma once

// Early write-back of files that were just written by another process: their dirty pages are sent
// to the disk while other work goes on, so that a later flush (of these files or of a small file on
// the same file system, which on ext4 commits theirs too) does not wait for all of them.

#include "core/utils/task_forward.h"

#include <QtCore/QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace app::core {

// Starts, on a worker, the write-out of the dirty pages of every regular file directly in
// `folder` (a transfer's files while they grow) whose name `leave` does not match, and returns at
// once. A short-lived file left alone is usually deleted before its pages ever reach the disk.
// Nothing is started while `busy` says the last one still runs.
void startFolderWriteBack(const QString& folder, const std::shared_ptr<std::atomic<bool>>& busy,
                          std::function<bool(const QString& name)> leave = {});

// Starts, on a worker, the write-out of the files' dirty pages and returns at once.
void startWriteBack(QStringList paths);

// The files' data made durable (write-out started, then fdatasync), on a worker thread. True when
// every file was flushed; a failure only means the later flush does the work, so callers go on.
QCoro::Task<bool> flushToDisk(QStringList paths);

// Makes the files' data durable, then the folders' entries, on a worker, in one pass together with
// every other caller waiting at that moment: each file's write-out is started before the first
// waits, so a batch costs about one flush. The error number of the first of this caller's paths
// that failed, 0 when all reached the disk.
QCoro::Task<int> flushToDiskBatched(QStringList files, QStringList folders);

}  // namespace app::core
