/*
 * Remembers in the preference store how far each download was watched and which player settings
 * belong to each media address. Both are written as JSON text and checked again field by field on
 * reading; a record that fails the check is removed and reads as absent. Progress flows from
 * savePosition into a record until the position nears the end, when the record goes and the
 * watched callback runs instead. A cached set of ids with progress is shared by these methods, so
 * a change to which records exist has to reset it.
 */
#include "features/player/public/watch_progress_service.h"
#include "core/utils/outside_json.h"

#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCryptographicHash>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include <algorithm>

namespace app::player {

namespace {

// The record as stored: an object, or the text of one.
std::optional<preferences::PreferenceJson> watchProgressRecord(const preferences::PreferenceJson& stored) {
  if (stored.is_object()) return stored;
  if (!stored.is_string()) return std::nullopt;
  // savePosition stores the dumped text, so this is the path its records take. Text that does not
  // parse to an object counts as no record, the same as a stored number or list.
  preferences::PreferenceJson parsed = core::readOutsideOrderedJson(stored.get<std::string>());
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<qint64> watchProgressInteger(const preferences::PreferenceJson& record, const char* key) {
  const auto found = record.find(key);
  // A missing key and a fraction such as 12.5 both give none; nothing is rounded.
  if (found == record.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<qint64>();
}

// Milliseconds since the epoch that a date can hold (QDateTime's valid range).
bool watchProgressDateInRange(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).isValid(); }

struct StoredWatchProgress {
  WatchProgress progress;
  qint64 updatedAt = 0;
};

// All three numbers must be present and the date must be one QDateTime can hold, otherwise the
// whole record is unreadable. The sign of position and duration is not checked here, which is why
// fraction() and getWatchFraction() test the duration themselves.
std::optional<StoredWatchProgress> readWatchProgress(const preferences::PreferenceJson& stored) {
  const std::optional<preferences::PreferenceJson> record = watchProgressRecord(stored);
  if (!record) return std::nullopt;
  const auto position = watchProgressInteger(*record, "positionMs");
  const auto duration = watchProgressInteger(*record, "durationMs");
  const auto updated = watchProgressInteger(*record, "updatedAt");
  if (!position || !duration || !updated || !watchProgressDateInRange(*updated)) return std::nullopt;
  return StoredWatchProgress{{*position, *duration}, *updated};
}

}  // namespace

double WatchProgress::fraction() const {
  // Guards the division, and the clamp covers positions outside the duration: 150 of 100 ms gives
  // 1.0, and a negative position gives 0.0.
  if (durationMs < 1) return 0.0;
  return std::clamp(double(positionMs) / double(durationMs), 0.0, 1.0);
}

WatchProgressService::WatchProgressService(std::shared_ptr<preferences::PreferenceStore> store, MarkWatched markWatched,
                                           Clock clock)
    : store_(std::move(store)), markWatched_(std::move(markWatched)), clock_(std::move(clock)) {
  // An empty clock falls back to the system time, so savePosition and pruneOldEntries can call it
  // without a test.
  if (!clock_) clock_ = [] { return QDateTime::currentDateTime(); };
}

QString WatchProgressService::keyFor(qint64 downloadId) {
  return QStringLiteral("watch_progress_") + QString::number(downloadId);
}

std::optional<WatchProgress> WatchProgressService::getProgress(qint64 downloadId) const {
  const std::optional<preferences::PreferenceJson> stored = store_->get(keyFor(downloadId));
  if (!stored) return std::nullopt;
  const std::optional<StoredWatchProgress> record = readWatchProgress(*stored);
  if (!record) {
    // Reading repairs the store: an unreadable record is removed here, which also resets the id
    // cache. The const_cast is needed because clearProgress is not const while this getter is.
    const_cast<WatchProgressService*>(this)->clearProgress(downloadId);
    return std::nullopt;
  }
  return record->progress;
}

void WatchProgressService::savePosition(qint64 downloadId, qint64 positionMs, qint64 durationMs) {
  // Without a positive duration no share can be worked out, so whatever is already stored stays as
  // it is.
  if (durationMs <= 0) return;
  // The first half second is not worth a record: 500 ms is ignored, 501 ms is kept. An earlier
  // record survives such a call.
  if (positionMs <= 500) return;
  // Media under 30 seconds counts as watched sooner. At 30000 ms the limit is 27000 ms; at 20000
  // ms it is 16000 ms. Reaching the limit exactly is enough.
  const double threshold = durationMs >= 30000 ? 0.9 : 0.8;
  if (double(positionMs) / double(durationMs) >= threshold) {
    // The record goes before the callback runs, so a callback that reads the progress of this
    // download no longer finds the old position.
    clearProgress(downloadId);
    markAsWatched(downloadId);
    return;
  }
  preferences::PreferenceJson record = preferences::PreferenceJson::object();
  record["positionMs"] = positionMs;
  record["durationMs"] = durationMs;
  record["updatedAt"] = clock_().toMSecsSinceEpoch();
  // Not awaited: the in-memory view has it at once.
  { auto write = store_->setString(keyFor(downloadId), QString::fromStdString(record.dump())); }
  // The cache holds ids only, so a new position for a known id leaves it correct. Only an id it
  // lacks makes it stale, which spares a rescan of the store on each regular save.
  if (idCache_ && !idCache_->contains(downloadId)) idCache_.reset();
}

void WatchProgressService::onPlaybackEnd(qint64 downloadId) {
  clearProgress(downloadId);
  markAsWatched(downloadId);
}

void WatchProgressService::markAsWatched(qint64 downloadId) {
  // The callback is optional; without one, finishing a download only clears its record.
  if (markWatched_) markWatched_(downloadId);
}

void WatchProgressService::clearProgress(qint64 downloadId) {
  { auto removal = store_->remove(keyFor(downloadId)); }
  idCache_.reset();
}

std::optional<double> WatchProgressService::getWatchFraction(qint64 downloadId) const {
  const std::optional<WatchProgress> progress = getProgress(downloadId);
  // A record without a positive duration gives none here, where fraction() alone would answer 0.0,
  // so callers can tell an unknown share from an unwatched one.
  if (!progress || progress->durationMs <= 0) return std::nullopt;
  return progress->fraction();
}

QSet<qint64> WatchProgressService::downloadIdsWithProgress() const {
  if (idCache_) return *idCache_;
  // Takes the key of id 0, "watch_progress_0", and drops its last digit, so the prefix is spelled
  // in keyFor alone.
  const QString prefix = keyFor(0).chopped(1);
  QSet<qint64> ids;
  for (const QString& key : store_->keys()) {
    if (!key.startsWith(prefix)) continue;
    bool ok = false;
    const qint64 id = QStringView(key).mid(prefix.size()).toLongLong(&ok);
    // Skips keys whose tail is not a whole number, and ids below 1.
    if (!ok || id < 1) continue;
    if (getProgress(id)) ids.insert(id);
  }
  // Must come after the loop: getProgress may clear an unreadable record on the way, and that
  // resets the cache.
  idCache_ = ids;
  return ids;
}

// Removes records that are unreadable or at least 31 full days old and returns how many. It works
// on the key itself, so a bad record under the prefix goes even when its tail is no valid id.
int WatchProgressService::pruneOldEntries() {
  const qint64 now = clock_().toMSecsSinceEpoch();
  const QString prefix = keyFor(0).chopped(1);
  int removed = 0;
  for (const QString& key : store_->keys()) {
    if (!key.startsWith(prefix)) continue;
    const std::optional<preferences::PreferenceJson> stored = store_->get(key);
    if (!stored) continue;
    const std::optional<StoredWatchProgress> record = readWatchProgress(*stored);
    // Integer division counts whole days: 30 days and 23 hours give 30 and the record stays. An
    // update time in the future gives zero or less and stays too.
    const bool old = record && (now - record->updatedAt) / 86'400'000 >= 31;
    if (!record || old) {
      { auto removal = store_->remove(key); }
      ++removed;
    }
  }
  idCache_.reset();
  return removed;
}

// ---- per-media preferences ----

PlayerPrefsService::PlayerPrefsService(std::shared_ptr<preferences::PreferenceStore> store) : store_(std::move(store)) {}

// Drops tracking parameters so that links differing only in those share one preference record.
// Text that is no valid URL, has no scheme or carries nothing to drop comes back exactly as given,
// without re-encoding.
QString PlayerPrefsService::canonicalUrl(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return text;
  const QUrlQuery query(url);
  const auto items = query.queryItems(QUrl::FullyDecoded);
  static const QStringList dropped = {QStringLiteral("utm_source"), QStringLiteral("utm_medium"),
                                      QStringLiteral("utm_campaign"), QStringLiteral("utm_term"),
                                      QStringLiteral("utm_content"), QStringLiteral("utm_id"),
                                      QStringLiteral("si"), QStringLiteral("pp"), QStringLiteral("feature"),
                                      QStringLiteral("fbclid"), QStringLiteral("gclid"), QStringLiteral("igshid"),
                                      QStringLiteral("ref")};
  QStringList names;
  QHash<QString, QString> values;
  bool droppedAny = false;
  for (const auto& [name, value] : items) {
    if (dropped.contains(name) || name.startsWith(QLatin1String("utm_"))) {
      droppedAny = true;
      continue;
    }
    // A repeated name keeps its first place but takes its last value: "a=1&b=2&a=3&si=x" becomes
    // "a=3&b=2".
    if (!values.contains(name)) names.append(name);
    values.insert(name, value);
  }
  if (!droppedAny) return text;
  // With no parameter left the text is cut before its "?", so no bare question mark remains.
  if (names.isEmpty()) return text.left(text.indexOf(QLatin1Char('?')));
  QStringList parts;
  for (const QString& name : std::as_const(names)) {
    auto encode = [](const QString& part) {
      // Spaces are exempt from percent-encoding and then become "+". A literal plus is already
      // "%2B" by then, so the two stay distinct.
      return QString::fromLatin1(QUrl::toPercentEncoding(part, " ")).replace(QLatin1Char(' '), QLatin1Char('+'));
    };
    parts.append(encode(name) + QLatin1Char('=') + encode(values.value(name)));
  }
  QUrl rebuilt = url;
  rebuilt.setQuery(parts.join(QLatin1Char('&')), QUrl::StrictMode);
  return rebuilt.toString(QUrl::FullyEncoded);
}

QString PlayerPrefsService::keyFor(const QString& url) {
  // Hashing gives a key of fixed length from an address of any length. A change to canonicalUrl
  // changes the keys of the addresses it affects, and their stored preferences are no longer
  // found.
  return QStringLiteral("player_prefs_") +
         QString::fromLatin1(QCryptographicHash::hash(canonicalUrl(url).toUtf8(), QCryptographicHash::Sha1).toHex());
}

// The address is taken by value because the coroutine still needs it after suspending, when a
// caller's reference could be gone.
QCoro::Task<std::optional<PlayerPrefs>> PlayerPrefsService::getPrefs(QString url) {
  const QString key = keyFor(url);
  const std::optional<preferences::PreferenceJson> stored = store_->get(key);
  if (!stored) co_return std::nullopt;
  // Anything but stored text becomes a null JSON value, which fails the object check below and is
  // cleared like broken text.
  preferences::PreferenceJson json = stored->is_string()
                                      ? core::readOutsideOrderedJson(stored->get<std::string>())
                                      : preferences::PreferenceJson();
  QString problem;
  PlayerPrefs prefs;
  if (json.is_discarded() || !json.is_object()) {
    problem = QStringLiteral("not a JSON object");
  } else {
    // Missing and null fields leave the default of PlayerPrefs in place. A field of the wrong type
    // sets the problem text, and one such field discards the whole record.
    auto number = [&](const char* name, double& slot) {
      const auto found = json.find(name);
      if (found == json.end() || found->is_null()) return;
      if (!found->is_number()) problem = QString::fromLatin1(name);
      else slot = found->get<double>();
    };
    auto text = [&](const char* name, std::optional<QString>& slot) {
      const auto found = json.find(name);
      if (found == json.end() || found->is_null()) return;
      if (!found->is_string()) problem = QString::fromLatin1(name);
      else slot = QString::fromStdString(found->get<std::string>());
    };
    number("speed", prefs.speed);
    number("volume", prefs.volume);
    number("subtitleFontSize", prefs.subtitleFontSize);
    text("subtitleTrackId", prefs.subtitleTrackId);
    text("audioTrackId", prefs.audioTrackId);
    const auto delay = json.find("subtitleDelay");
    if (delay != json.end() && !delay->is_null()) {
      // The delay is read as a whole number, so 1.5 counts as corrupt, while speed, volume and
      // font size accept fractions.
      if (!delay->is_number_integer()) problem = QStringLiteral("subtitleDelay");
      else prefs.subtitleDelay = delay->get<qint64>();
    }
  }
  if (!problem.isEmpty()) {
    core::appLogger.debug(QStringLiteral("PlayerPrefsService: corrupt prefs for %1 — clearing: %2").arg(url, problem));
    co_await store_->remove(key);
    co_return std::nullopt;
  }
  co_return prefs;
}

QCoro::Task<void> PlayerPrefsService::savePrefs(QString url, PlayerPrefs prefs) {
  preferences::PreferenceJson json = preferences::PreferenceJson::object();
  json["speed"] = prefs.speed;
  json["volume"] = prefs.volume;
  // An unset track is left out of the record, so getPrefs reads it back as unset.
  if (prefs.subtitleTrackId) json["subtitleTrackId"] = prefs.subtitleTrackId->toStdString();
  if (prefs.audioTrackId) json["audioTrackId"] = prefs.audioTrackId->toStdString();
  json["subtitleFontSize"] = prefs.subtitleFontSize;
  json["subtitleDelay"] = prefs.subtitleDelay;
  const bool saved = co_await store_->setString(keyFor(url), QString::fromStdString(json.dump()));
  if (!saved) core::appLogger.debug(QStringLiteral("PlayerPrefsService: failed to save prefs for %1").arg(url));
}

}  // namespace app::player
