#pragma once

// The two readers of the playlist workspace: the overview pages through the user's playlists
// (most recently changed first, 50 to a page, keyset cursors, an optional title filter); the detail
// loads one playlist's items in order, 100 at a time, and appends the next 100 on request. Both
// only read; the workspace tells them to load again after its own changes. Loads are not queued:
// when two overlap, only the one started last sets the state, so a slow page of an old filter
// never replaces the newer one.

#include "core/errors/exception.h"
#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

namespace app::database {
class AppDatabase;
struct UserPlaylistEntryRow;
struct UserPlaylistSummaryRow;
}  // namespace app::database

namespace app::library {

struct PlaylistOverviewItem {
  QString playlistId;
  QString title;
  qint64 revision = 0;
  qint64 itemCount = 0;
  qint64 unavailableCount = 0;
  qint64 totalDurationSeconds = 0;
  QDateTime updatedAt;
  std::optional<QString> primaryThumbnail;
  std::optional<QString> secondaryThumbnail;

  bool operator==(const PlaylistOverviewItem&) const = default;
  static PlaylistOverviewItem fromRow(const database::UserPlaylistSummaryRow& row);
};

struct PlaylistOverviewState {
  QList<PlaylistOverviewItem> items;
  int page = 0;
  bool hasNext = false;
  QString search;
  bool loading = false;
  core::ExceptionPtr error;
};

struct PlaylistDetailItem {
  QString mediaItemId;
  std::optional<qint64> downloadId;
  qint64 position = 0;
  QString filename;
  std::optional<QString> title;
  std::optional<QString> thumbnail;
  std::optional<QString> platform;
  std::optional<qint64> durationSeconds;
  QString availability;

  bool operator==(const PlaylistDetailItem&) const = default;
  // A download to play and a copy that is there.
  bool playable() const { return downloadId.has_value() && availability == QLatin1String("available"); }
  static PlaylistDetailItem fromRow(const database::UserPlaylistEntryRow& row);
};

struct PlaylistDetailState {
  QList<PlaylistDetailItem> items;
  QString search;
  bool hasMore = false;
  bool loading = false;
  bool loadingMore = false;
  core::ExceptionPtr error;
};

class PlaylistOverviewController final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kPageSize = 50;

  explicit PlaylistOverviewController(database::AppDatabase& database, QObject* parent = nullptr);
  const PlaylistOverviewState& state() const { return state_; }

  // Page 0 again; no search given: the current one.
  QCoro::Task<void> loadFirst(std::optional<QString> search = std::nullopt);
  QCoro::Task<void> next();
  QCoro::Task<void> previous();
  QCoro::Task<void> refresh();
  QCoro::Task<void> setSearch(QString text);

 Q_SIGNALS:
  void changed();

 private:
  struct Cursor {
    std::optional<QDateTime> updatedAt;
    std::optional<QString> playlistId;
  };
  QCoro::Task<void> loadPage(int index, QString search);
  void publish(PlaylistOverviewState state);

  database::AppDatabase& database_;
  PlaylistOverviewState state_;
  QList<Cursor> cursors_{Cursor{}};
  quint64 generation_ = 0;
};

class PlaylistDetailController final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kPageSize = 100;

  PlaylistDetailController(database::AppDatabase& database, QString playlistId, QObject* parent = nullptr);
  const PlaylistDetailState& state() const { return state_; }
  const QString& playlistId() const { return playlistId_; }

  // From the start; no search given: the current one.
  QCoro::Task<void> reload(std::optional<QString> search = std::nullopt);
  QCoro::Task<void> loadMore();
  QCoro::Task<void> setSearch(QString text);

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<void> load(bool append);
  void publish(PlaylistDetailState state);

  database::AppDatabase& database_;
  QString playlistId_;
  PlaylistDetailState state_;
  quint64 generation_ = 0;
};

}  // namespace app::library
