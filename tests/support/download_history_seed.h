#pragma once

// A downloads database for the paged history, written with plain SQL in one transaction so that it
// can be large (the benches use 100,000 rows): ordinary downloads in every status, batch and
// playlist groups, playlist selections, TikTok posts, gallery image sets (and gallery videos,
// which stay ordinary), hidden and vaulted rows, and execution sessions of every history shape
// with their items. It hands back what it wrote, so tests can build the expected history in
// memory. No GoogleTest: the benches use it too.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::database {
class AppDatabase;
}

namespace app::testing {

struct HistorySeedDownload {
  qint64 id = 0;
  QString url;
  QString filename;
  QString status;
  qint64 totalBytes = 0;
  qint64 downloadedBytes = 0;
  qint64 createdAt = 0;  // seconds since the epoch
  std::optional<QString> title;
  std::optional<QString> uploader;
  std::optional<QString> playlistId;
  std::optional<QString> playlistTitle;
  std::optional<qint64> playlistIndex;
  QString downloadMethod = QStringLiteral("ytdlp");
  std::optional<QString> sourceKind;
  std::optional<QString> sourceSelectionId;
  bool vaulted = false;
  bool visible = true;
  QString platform = QStringLiteral("youtube");
};

struct HistorySeedItem {
  QString videoId;
  qint64 position = 0;
  QString state;
  std::optional<qint64> downloadId;
  std::optional<QString> title;
};

struct HistorySeedSession {
  QString id;
  QString sourceKind = QStringLiteral("fixed_collection");
  std::optional<QString> sourcePlaylistId;
  QString title;
  QString state;
  QString historyProjection = QStringLiteral("group");
  qint64 createdAt = 0;
  QList<HistorySeedItem> items;
};

struct DownloadHistorySeedOptions {
  // Creation times count back from here, one minute per row.
  QDateTime now = QDateTime(QDate(2026, 6, 17), QTime(12, 0), Qt::UTC);
  int downloads = 500;
  int executions = 20;
};

struct DownloadHistorySeed {
  QList<HistorySeedDownload> downloads;
  QList<HistorySeedSession> sessions;
};

// What the seed writes, without writing it (the same for the same options).
DownloadHistorySeed planDownloadHistorySeed(const DownloadHistorySeedOptions& options);
// Writes the rows of a plan; the ids of the plan must be free.
QCoro::Task<core::Result<void>> writeDownloadHistorySeed(database::AppDatabase& db, DownloadHistorySeed seed);

}  // namespace app::testing
