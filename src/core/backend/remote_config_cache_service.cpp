/*
 * Keeps the remote configuration entries in the preferences as JSON text beside the time of their
 * fetch. One reader returns what is stored at once and refreshes behind it, the other waits for
 * the refresh when the stored entries are too old. Both go through startRefresh(), and running_
 * holds its future so that callers meanwhile do not start a second fetch. The refresh writes the
 * preferences, notes success or failure and then completes the future.
 */
#include "core/backend/remote_config_cache_service.h"

#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtCore/QPromise>

#include <nlohmann/json.hpp>

namespace app::backend {

using Entries = QList<RemoteConfigResponse>;

namespace {

// A member that is missing or not a string gives a null QString, so the entry itself is kept.
QString memberText(const nlohmann::ordered_json& object, const char* name) {
  const auto at = object.find(name);
  return at != object.end() && at->is_string() ? QString::fromStdString(at->get<std::string>()) : QString();
}

QString encodeEntries(const Entries& entries) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const RemoteConfigResponse& entry : entries) {
    array.push_back({{"key", entry.key.toStdString()},
                     {"value", entry.value.toStdString()},
                     {"value_type", entry.valueType.toStdString()}});
  }
  return QString::fromStdString(array.dump());
}

}  // namespace

std::shared_ptr<RemoteConfigCacheService> RemoteConfigCacheService::create(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                                           Fetch fetch, Clock clock) {
  // The object has to be owned by a shared_ptr: startRefresh() relies on weak_from_this(), and
  // with an empty weak pointer running_ would never be cleared.
  return std::shared_ptr<RemoteConfigCacheService>(
      new RemoteConfigCacheService(std::move(preferences), std::move(fetch), std::move(clock)));
}

RemoteConfigCacheService::RemoteConfigCacheService(std::shared_ptr<preferences::PreferenceStore> preferences, Fetch fetch,
                                                   Clock clock)
    : preferences_(std::move(preferences)), fetch_(std::move(fetch)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

// Nothing means there is no usable text: not stored, empty or not a JSON array. A stored "[]" is
// different and gives an empty list that loadIfStale() accepts as cached.
std::optional<Entries> RemoteConfigCacheService::readCache() const {
  if (!preferences_) return std::nullopt;
  const core::Result<std::optional<QString>> stored = preferences_->getString(QString(kCacheKey));
  if (stored.isFailure() || !stored.dataOrThrow() || stored.dataOrThrow()->isEmpty()) return std::nullopt;
  const nlohmann::ordered_json decoded =
      nlohmann::ordered_json::parse(stored.dataOrThrow()->toStdString(), nullptr, false);
  if (decoded.is_discarded() || !decoded.is_array()) return std::nullopt;
  Entries entries;
  for (const nlohmann::ordered_json& element : decoded) {
    if (!element.is_object()) continue;
    entries << RemoteConfigResponse{memberText(element, "key"), memberText(element, "value"), memberText(element, "value_type")};
  }
  return entries;
}

bool RemoteConfigCacheService::isFreshFor(const QDateTime& now, std::chrono::seconds maxAge) const {
  if (!preferences_) return false;
  const core::Result<std::optional<qint64>> fetchedAt = preferences_->getInt(QString(kFetchedAtKey));
  if (fetchedAt.isFailure() || !fetchedAt.dataOrThrow()) return false;
  const qint64 age = now.toMSecsSinceEpoch() - *fetchedAt.dataOrThrow();
  // A fetch time in the future is not fresh.
  return age >= 0 && age < std::chrono::milliseconds(maxAge).count();
}

QFuture<Entries> RemoteConfigCacheService::startRefresh(const QDateTime& now, std::optional<Entries> cached) {
  auto promise = std::make_shared<QPromise<Entries>>();
  promise->start();
  QFuture<Entries> future = promise->future();
  // Set before the coroutine is started, since it runs at once up to its first suspension. Without
  // a fetch function it finishes right there and clears running_ itself; set afterwards, the
  // finished future would stay.
  running_ = future;
  std::weak_ptr<RemoteConfigCacheService> weak = weak_from_this();
  core::runDetached(
      [](std::weak_ptr<RemoteConfigCacheService> weak, Fetch fetch, std::shared_ptr<preferences::PreferenceStore> preferences,
         QDateTime now, std::optional<Entries> cached, std::shared_ptr<QPromise<Entries>> promise) -> QCoro::Task<void> {
        std::optional<Entries> received;
        if (fetch) {
          try {
            core::Result<Entries> fetched = co_await fetch();
            if (fetched.isSuccess()) received = fetched.dataOrThrow();
          } catch (const std::exception& error) {
            core::appLogger.warning(QStringLiteral("[RemoteConfig] Refresh failed: ") + QString::fromUtf8(error.what()));
          }
        }
        if (received && preferences) {
          // The entries go first. If the program ends between the two writes, the old time still
          // stands and the entries are fetched again; the other way round, old entries would pass
          // as fresh.
          co_await preferences->setString(QString(kCacheKey), encodeEntries(*received));
          // The time is that of the request's start, so the age includes the duration of the
          // fetch.
          co_await preferences->setInt(QString(kFetchedAtKey), now.toMSecsSinceEpoch());
        }
        if (const auto self = weak.lock()) {
          // Cleared before the future completes, so that a caller resumed by it can start a new
          // refresh.
          self->running_.reset();
          if (received) self->lastFailure_.reset();
          else self->lastFailure_ = now;
        }
        // Waiters get a list even after a failure: the entries cached when the refresh began, or
        // an empty list.
        promise->addResult(received ? *received : cached.value_or(Entries{}));
        promise->finish();
      }(weak, fetch_, preferences_, now, std::move(cached), promise),
      QStringLiteral("[RemoteConfig]"));
  return future;
}

RemoteConfigCacheRead RemoteConfigCacheService::loadCachedAndRefreshIfStale() {
  const QDateTime now = clock_();
  std::optional<Entries> cached = readCache();
  const bool fresh = isFreshFor(now, kReadFreshness);
  const bool recentFailure = lastFailure_ && lastFailure_->msecsTo(now) < std::chrono::milliseconds(kFailurePause).count();
  // The result copies the entries before the next line moves them into the refresh.
  RemoteConfigCacheRead read{cached.value_or(Entries{}), fresh};
  if (!fresh && !recentFailure && !running_) static_cast<void>(startRefresh(now, std::move(cached)));
  return read;
}

// Unlike the reader above, this one ignores a recent failure and tries again whenever the entries
// are stale.
QCoro::Task<Entries> RemoteConfigCacheService::loadIfStale() {
  const QDateTime now = clock_();
  std::optional<Entries> cached = readCache();
  if (cached && isFreshFor(now, kLoadFreshness)) co_return *cached;
  // The returned future is used rather than running_, which may already be cleared when
  // startRefresh() returns.
  QFuture<Entries> refresh = running_ ? *running_ : startRefresh(now, std::move(cached));
  const Entries entries = co_await refresh;
  co_return entries;
}

}  // namespace app::backend
