#pragma once

// A downloads database with everything the download list shows, written through the real data
// source and the real execution tables: a download in every status, a batch, a YouTube playlist
// with one of its selections, TikTok posts, a gallery carousel (and gallery files that are no
// images here), user playlists and execution rows (pending, stale, terminal, unreadable). Filler
// rows of the same kinds make it as large as a bench needs. No GoogleTest: the benches use it too.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::database {
class AppDatabase;
}

namespace app::testing {

struct DownloadListSeedOptions {
  // Creation times count back from here, one minute per catalogue row.
  QDateTime now = QDateTime::currentDateTime();
  // Rows beyond the catalogue, of mixed kinds.
  int fillerRows = 0;
  // Folder the rows claim to be saved in (nothing is written there).
  QString savePath = QStringLiteral("/tmp/download-list-seed");
};

struct DownloadListSeed {
  // Catalogue rows by label ("status_failed", "batch_2", "yt_index_none", ...).
  QHash<QString, qint64> ids;
  // Execution ids by label ("pending_recent", "pending_stale", ...).
  QHash<QString, QString> executions;
  qint64 downloadCount = 0;

  qint64 id(const QString& label) const { return ids.value(label, -1); }
};

// Group ids the catalogue uses.
struct DownloadListSeedGroups {
  static inline const QString batch = QStringLiteral("batch_seedbatch");
  static inline const QString playlist = QStringLiteral("yt_PLseed");
  static inline const QString selection = QStringLiteral("yt_PLseed__sel_0123456789abcdef");
  static inline const QString tiktokPair = QStringLiteral("tiktok_post_pair");
  static inline const QString tiktokSingle = QStringLiteral("tiktok_post_single");
  static inline const QString carouselUrl = QStringLiteral("https://gallery.test/set/1");
  static inline const QString heicUrl = QStringLiteral("https://gallery.test/set/heic");
  static inline const QString favourites = QStringLiteral("pl-favourites");
  static inline const QString later = QStringLiteral("pl-later");
  static inline const QString empty = QStringLiteral("pl-empty");
};

QCoro::Task<core::Result<DownloadListSeed>> seedDownloadList(database::AppDatabase& db,
                                                             DownloadListSeedOptions options = {});

}  // namespace app::testing
