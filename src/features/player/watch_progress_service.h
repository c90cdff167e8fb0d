#pragma once

// The stored watch position of each download: one JSON record per download under the preference
// key "watch_progress_<id>" ({"positionMs", "durationMs", "updatedAt"}). The lists read how much
// of a download was seen; the player writes the records.

#include <QtCore/QSet>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::settings {
class PreferenceStore;
}

namespace app::player {

class WatchProgressService final {
public:
  explicit WatchProgressService(std::shared_ptr<settings::PreferenceStore> store);

  static QString keyFor(qint64 downloadId);

  // Position over duration, clamped to 0..1; none without a record or without a positive
  // duration. An unreadable record is removed (without waiting) and reads as none.
  std::optional<double> getWatchFraction(qint64 downloadId) const;
  // The downloads that have a stored watch position, read from the store's keys.
  QSet<qint64> downloadIdsWithProgress() const;

private:
  std::shared_ptr<settings::PreferenceStore> store_;
};

}  // namespace app::player
