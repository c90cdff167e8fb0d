#include "features/downloads/queue/completed_file_scan.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFile>

#include <algorithm>

#include <sys/stat.h>

namespace app::downloads {

QString completedDownloadFilePath(const QString& savePath, const QString& filename) {
  if (savePath.isEmpty()) return filename;
  if (savePath.endsWith(u'/')) return savePath + filename;
  return savePath + u'/' + filename;
}

bool completedDownloadFileExists(const QString& path) noexcept {
  try {
    if (path.isEmpty()) return false;
    const QByteArray encoded = QFile::encodeName(path);
    // The system would read only up to an embedded NUL and could answer for another path.
    if (encoded.contains('\0')) return false;
    struct stat info {};
    return ::stat(encoded.constData(), &info) == 0;
  } catch (...) {
    return false;
  }
}

QList<qsizetype> completedRowPositionsReadyForFileScan(const QList<DownloadEntity>& downloads, const QDateTime& now,
                                                       std::chrono::milliseconds settledFor) {
  QList<qsizetype> ready;
  ready.reserve(downloads.size());
  const qint64 nowMs = now.toMSecsSinceEpoch();
  for (qsizetype i = 0; i < downloads.size(); ++i) {
    const DownloadEntity& row = downloads.at(i);
    if (row.status != DownloadStatus::completed) continue;
    if (settledFor.count() > 0 && row.updatedAt.isValid()) {
      const qint64 updatedMs = row.updatedAt.toMSecsSinceEpoch();
      const bool settled = nowMs - updatedMs >= settledFor.count();
      if (!settled && updatedMs <= nowMs) continue;
    }
    ready.append(i);
  }
  return ready;
}

QList<DownloadEntity> completedRowsReadyForFileScan(const QList<DownloadEntity>& downloads, const QDateTime& now,
                                                    std::chrono::milliseconds settledFor) {
  const QList<qsizetype> positions = completedRowPositionsReadyForFileScan(downloads, now, settledFor);
  QList<DownloadEntity> ready;
  ready.reserve(positions.size());
  for (const qsizetype position : positions) ready.append(downloads.at(position));
  return ready;
}

namespace {

// Runs on a worker: chunk after chunk, each chunk's queries all answered before the next starts.
QSet<qint64> completedFileScanOnWorker(const QList<DownloadEntity>& downloads, const QList<qsizetype>& positions) {
  QList<const DownloadEntity*> completed;
  completed.reserve(positions.size());
  for (const qsizetype position : positions) {
    const DownloadEntity& row = downloads.at(position);
    if (row.status == DownloadStatus::completed) completed.append(&row);
  }
  QSet<qint64> missing;
  for (qsizetype start = 0; start < completed.size(); start += kCompletedFileScanChunk) {
    const qsizetype end = std::min<qsizetype>(start + kCompletedFileScanChunk, completed.size());
    for (qsizetype i = start; i < end; ++i) {
      const DownloadEntity& row = *completed.at(i);
      bool exists = false;
      try {
        exists = completedDownloadFileExists(completedDownloadFilePath(row.savePath, row.filename));
      } catch (...) {
        exists = false;
      }
      if (!exists) missing.insert(row.id);
    }
  }
  return missing;
}

}  // namespace

QCoro::Task<QSet<qint64>> findMissingCompletedDownloadFiles(QList<DownloadEntity> rows) {
  QList<qsizetype> positions;
  positions.reserve(rows.size());
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (rows.at(i).status == DownloadStatus::completed) positions.append(i);
  }
  co_return co_await findMissingCompletedDownloadFiles(std::move(rows), std::move(positions));
}

QCoro::Task<QSet<qint64>> findMissingCompletedDownloadFiles(QList<DownloadEntity> downloads,
                                                            QList<qsizetype> positions) {
  if (positions.isEmpty()) co_return QSet<qint64>{};
  // The worker reads the rows through the list's shared copy; nothing is copied row by row.
  QFuture<QSet<qint64>> scanning =
      QtConcurrent::run([downloads = std::move(downloads), positions = std::move(positions)] {
        return completedFileScanOnWorker(downloads, positions);
      });
  QSet<qint64> missing = co_await std::move(scanning);
  co_return missing;
}

}  // namespace app::downloads
