#pragma once

// Whether the files of completed downloads are still on disk. The scan runs on a worker thread in
// chunks of 32 rows, so a library of thousands of downloads never blocks the event loop and never
// has more than 32 file-system queries outstanding. Anything that keeps a file from being found
// (a vanished or unreadable folder, a dangling link, a path the system refuses) counts as missing;
// none of it stops the scan.

#include "core/utils/task_forward.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <chrono>

namespace app::downloads {

inline constexpr int kCompletedFileScanChunk = 32;

// The save folder joined with the file name.
QString completedDownloadFilePath(const QString& savePath, const QString& filename);

// Whether something exists at `path`, following links: a dangling link does not exist. Never throws.
bool completedDownloadFileExists(const QString& path) noexcept;

// The completed rows, in list order, whose last update lies at least `settledFor` before `now`, or
// after `now` (a clock stepped back never holds a row back).
QList<DownloadEntity> completedRowsReadyForFileScan(const QList<DownloadEntity>& downloads, const QDateTime& now,
                                                    std::chrono::milliseconds settledFor);

// The same rows as positions in `downloads`: a scan of a large list copies no row.
QList<qsizetype> completedRowPositionsReadyForFileScan(const QList<DownloadEntity>& downloads, const QDateTime& now,
                                                       std::chrono::milliseconds settledFor);

// The ids of the completed rows among `rows` whose file does not exist.
QCoro::Task<QSet<qint64>> findMissingCompletedDownloadFiles(QList<DownloadEntity> rows);
// The same for the rows at `positions` of `downloads`.
QCoro::Task<QSet<qint64>> findMissingCompletedDownloadFiles(QList<DownloadEntity> downloads,
                                                            QList<qsizetype> positions);

}  // namespace app::downloads
