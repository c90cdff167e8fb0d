#pragma once

// The one reader and writer of stored watch positions: one JSON record per download under the
// preference key "watch_progress_<id>" ({"positionMs", "durationMs", "updatedAt"}, integers, in
// that order). The lists read how much of a download was seen; the players save positions here,
// and close enough to the end the download is marked watched instead. `PlayerPrefsService` keeps
// the per-media speed, volume and tracks under "player_prefs_<SHA-1 of the canonical URL>".

#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::player {

struct WatchProgress {
  qint64 positionMs = 0;
  qint64 durationMs = 0;
  // positionMs / durationMs clamped to 0..1; 0 when the duration is below 1.
  double fraction() const;
  bool operator==(const WatchProgress&) const = default;
};

class WatchProgressService final {
 public:
  // Asks the download records to set the watched flag; not awaited.
  using MarkWatched = std::function<void(qint64 downloadId)>;
  using Clock = std::function<QDateTime()>;

  explicit WatchProgressService(std::shared_ptr<preferences::PreferenceStore> store, MarkWatched markWatched = {},
                                Clock clock = {});

  static QString keyFor(qint64 downloadId);

  // The stored record; an unreadable one is removed and reads as none.
  std::optional<WatchProgress> getProgress(qint64 downloadId) const;
  // Nothing for a duration under 1 ms or a position of 500 ms or less; at 0.9 of media of 30 s
  // or more (0.8 of shorter media) the record goes and the download is marked watched; otherwise
  // the record is stored (not awaited).
  void savePosition(qint64 downloadId, qint64 positionMs, qint64 durationMs);
  void onPlaybackEnd(qint64 downloadId);
  void markAsWatched(qint64 downloadId);
  void clearProgress(qint64 downloadId);
  // Position over duration, clamped to 0..1; none without a valid record or without a positive
  // duration.
  std::optional<double> getWatchFraction(qint64 downloadId) const;
  // The downloads that have a valid stored watch position.
  QSet<qint64> downloadIdsWithProgress() const;
  // Removes records older than 31 days and unreadable ones; answers how many went.
  int pruneOldEntries();

 private:
  std::shared_ptr<preferences::PreferenceStore> store_;
  MarkWatched markWatched_;
  Clock clock_;
  mutable std::optional<QSet<qint64>> idCache_;
};

struct PlayerPrefs {
  double speed = 1.0;
  double volume = 1.0;
  std::optional<QString> subtitleTrackId;
  std::optional<QString> audioTrackId;
  double subtitleFontSize = 32.0;
  qint64 subtitleDelay = 0;
  bool operator==(const PlayerPrefs&) const = default;
};

class PlayerPrefsService final {
 public:
  explicit PlayerPrefsService(std::shared_ptr<preferences::PreferenceStore> store);
  // The URL with tracking parameters dropped, used only to build the key.
  static QString canonicalUrl(const QString& url);
  static QString keyFor(const QString& url);
  // None when nothing is stored; a corrupt entry is removed and gives none.
  QCoro::Task<std::optional<PlayerPrefs>> getPrefs(QString url);
  // Write errors are only logged.
  QCoro::Task<void> savePrefs(QString url, PlayerPrefs prefs);

 private:
  std::shared_ptr<preferences::PreferenceStore> store_;
};

}  // namespace app::player
