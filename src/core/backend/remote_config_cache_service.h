#pragma once

// The backend's remote configuration, kept in the preference store so that a reader has an answer
// at once: fresh entries are served from the cache, stale ones are fetched again, one refresh at a
// time, and a refresh that fails falls back to what the cache holds (or to nothing).

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::backend {

struct RemoteConfigResponse {
  QString key;
  QString value;
  QString valueType;
  bool operator==(const RemoteConfigResponse&) const = default;
};

struct RemoteConfigCacheRead {
  QList<RemoteConfigResponse> entries;
  // Written less than 900 s ago.
  bool fresh = false;
};

class RemoteConfigCacheService final : public std::enable_shared_from_this<RemoteConfigCacheService> {
 public:
  using Fetch = std::function<QCoro::Task<core::Result<QList<RemoteConfigResponse>>>()>;
  using Clock = std::function<QDateTime()>;

  static constexpr QLatin1StringView kCacheKey{"remote_config_cache_v1"};
  static constexpr QLatin1StringView kFetchedAtKey{"remote_config_fetched_at_v1"};
  static constexpr std::chrono::seconds kReadFreshness{900};
  static constexpr std::chrono::seconds kLoadFreshness{21600};
  static constexpr std::chrono::seconds kFailurePause{60};

  // `fetch` none: every refresh fails (there is no backend to ask). `clock` none: the wall clock.
  static std::shared_ptr<RemoteConfigCacheService> create(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                          Fetch fetch, Clock clock = {});

  // The cache at once; when it is stale, no refresh runs and none failed in the last 60 s, a
  // refresh starts in the background.
  RemoteConfigCacheRead loadCachedAndRefreshIfStale();
  // The cache when it was written in the last 6 hours, else the running refresh or a new one.
  // Never fails.
  QCoro::Task<QList<RemoteConfigResponse>> loadIfStale();

  // The cache's entries; none when absent, empty or unreadable. Elements that are no objects are
  // skipped.
  std::optional<QList<RemoteConfigResponse>> readCache() const;

 private:
  RemoteConfigCacheService(std::shared_ptr<preferences::PreferenceStore> preferences, Fetch fetch, Clock clock);
  bool isFreshFor(const QDateTime& now, std::chrono::seconds maxAge) const;
  QFuture<QList<RemoteConfigResponse>> startRefresh(const QDateTime& now, std::optional<QList<RemoteConfigResponse>> cached);

  std::shared_ptr<preferences::PreferenceStore> preferences_;
  Fetch fetch_;
  Clock clock_;
  std::optional<QFuture<QList<RemoteConfigResponse>>> running_;
  std::optional<QDateTime> lastFailure_;
};

}  // namespace app::backend
