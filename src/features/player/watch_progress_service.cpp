#include "features/player/watch_progress_service.h"

#include "features/settings/data/preference_store.h"

#include <algorithm>

namespace app::player {

namespace {

// The record as stored: an object, or the text of one.
std::optional<settings::PreferenceJson> watchProgressRecord(const settings::PreferenceJson& stored) {
  if (stored.is_object()) return stored;
  if (!stored.is_string()) return std::nullopt;
  settings::PreferenceJson parsed = settings::PreferenceJson::parse(stored.get<std::string>(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<double> watchProgressNumber(const settings::PreferenceJson& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

}  // namespace

WatchProgressService::WatchProgressService(std::shared_ptr<settings::PreferenceStore> store)
    : store_(std::move(store)) {}

QString WatchProgressService::keyFor(qint64 downloadId) {
  return QStringLiteral("watch_progress_") + QString::number(downloadId);
}

std::optional<double> WatchProgressService::getWatchFraction(qint64 downloadId) const {
  const QString key = keyFor(downloadId);
  const std::optional<settings::PreferenceJson> stored = store_->get(key);
  if (!stored) return std::nullopt;
  const std::optional<settings::PreferenceJson> record = watchProgressRecord(*stored);
  const std::optional<double> position = record ? watchProgressNumber(*record, "positionMs") : std::nullopt;
  const std::optional<double> duration = record ? watchProgressNumber(*record, "durationMs") : std::nullopt;
  if (!position || !duration) {
    // Not awaited: the view forgets it at once.
    { auto removal = store_->remove(key); }
    return std::nullopt;
  }
  if (!(*duration > 0)) return std::nullopt;
  const double fraction = *position / *duration;
  if (fraction != fraction) return std::nullopt;
  return std::clamp(fraction, 0.0, 1.0);
}

QSet<qint64> WatchProgressService::downloadIdsWithProgress() const {
  const QString prefix = keyFor(0).chopped(1);
  QSet<qint64> ids;
  for (const QString& key : store_->keys()) {
    if (!key.startsWith(prefix)) continue;
    bool ok = false;
    const qint64 id = QStringView(key).mid(prefix.size()).toLongLong(&ok);
    if (ok) ids.insert(id);
  }
  return ids;
}

}  // namespace app::player
