/*
 * Resolves TikTok post URLs through TikwmDataSource, keeping successful posts for a short time and
 * letting simultaneous requests for the same post share one fetch. The public coroutines all
 * funnel into resolve(), differing in whether a cached post is acceptable and which view of the
 * post they return. A miss starts a detached fetch that writes the cache, leaves the in-flight
 * table, stores its result and then opens a latch on which every caller waits. Cache and table sit
 * in a shared State without a lock, so calls and fetch completions must not touch it from several
 * threads at once.
 */
#include "features/engines/public/tiktok/tiktok_catalog_data_source.h"

#include "core/database/async_gate.h"
#include "core/errors/result.h"
#include "core/utils/detached_task.h"
#include "features/engines/public/gallery/tiktok_variants.h"
#include "features/engines/public/tiktok/tikwm_data_source.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>

#include <chrono>

namespace app::engines {

namespace {

// Counted from the moment a fetch completes, not from when it was requested.
constexpr std::chrono::seconds kCatalogLifetime{30};

struct CatalogKey {
  std::optional<QString> proxyUrl;
  QString sourceUrl;

  bool operator==(const CatalogKey&) const = default;
};

// Hashing has_value() separately keeps a missing proxy apart from an empty string, matching the
// defaulted equality.
size_t qHash(const CatalogKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.proxyUrl.has_value(), key.proxyUrl.value_or(QString()), key.sourceUrl);
}

// Normalises both parts so equivalent requests share a cache entry and a fetch: a proxy of "  "
// becomes no proxy, and surrounding spaces in the URL are dropped. The fetch uses these trimmed
// values too.
CatalogKey catalogKey(const QString& url, const std::optional<QString>& proxyUrl) {
  CatalogKey key;
  key.sourceUrl = url.trimmed();
  if (proxyUrl && !proxyUrl->trimmed().isEmpty()) key.proxyUrl = proxyUrl->trimmed();
  return key;
}

struct CachedCatalog {
  TikTokResolvedPost post;
  QDateTime expiresAt;
};

// Gives callers one exception type. A TikwmException keeps its bare message, a
// TikTokCatalogException passes through unchanged, and anything else is prefixed. A null error
// matches neither cast and ends as "TikTok extraction failed: unknown error".
core::ExceptionPtr catalogFailure(const core::ExceptionPtr& error) {
  if (const auto* tikwm = dynamic_cast<const TikwmException*>(error.get())) {
    return std::make_shared<const TikTokCatalogException>(tikwm->message());
  }
  if (dynamic_cast<const TikTokCatalogException*>(error.get())) return error;
  const QString text = error ? error->toString() : QStringLiteral("unknown error");
  return std::make_shared<const TikTokCatalogException>(QStringLiteral("TikTok extraction failed: ") + text);
}

}  // namespace

// One fetch shared by its waiters. `result` is empty until `done` opens, so read it only after
// waiting.
struct TikTokCatalogDataSource::Flight {
  database::detail::OnceLatch done;
  std::optional<core::Result<TikTokResolvedPost>> result;
};

struct TikTokCatalogDataSource::State {
  std::shared_ptr<TikwmDataSource> tikwm;
  std::function<QDateTime()> clock;
  QHash<CatalogKey, std::shared_ptr<Flight>> inFlight;
  QHash<CatalogKey, CachedCatalog> cache;

  // An empty clock falls back to the system time; a supplied one controls cache expiry.
  QDateTime now() const { return clock ? clock() : QDateTime::currentDateTime(); }
};

TikTokCatalogException::TikTokCatalogException(QString message) : message_(std::move(message)) { setWhat(toString()); }

QString TikTokCatalogException::typeName() const { return QStringLiteral("TikTokCatalogException"); }

QString TikTokCatalogException::toString() const { return QStringLiteral("TikTokCatalogException: ") + message_; }

bool TikTokCatalogException::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const TikTokCatalogException*>(&other);
  return that != nullptr && that->message_ == message_;
}

// Uses the same field as equals(), so equal exceptions hash alike.
std::size_t TikTokCatalogException::hash() const { return qHash(message_); }

core::ExceptionPtr TikTokCatalogException::clone() const {
  return std::make_shared<const TikTokCatalogException>(*this);
}

TikTokCatalogDataSource::TikTokCatalogDataSource() : TikTokCatalogDataSource(Options{}) {}

TikTokCatalogDataSource::TikTokCatalogDataSource(Options options) : state_(std::make_shared<State>()) {
  state_->tikwm = options.tikwm ? std::move(options.tikwm) : std::make_shared<TikwmDataSource>();
  state_->clock = std::move(options.clock);
}

TikTokCatalogDataSource::~TikTokCatalogDataSource() = default;

QCoro::Task<core::Result<TikTokResolvedPost>> TikTokCatalogDataSource::resolvePost(QString url,
                                                                                  std::optional<QString> proxyUrl) {
  return resolve(std::move(url), std::move(proxyUrl), false);
}

QCoro::Task<core::Result<TikTokResolvedPost>> TikTokCatalogDataSource::refreshPost(QString url,
                                                                                  std::optional<QString> proxyUrl) {
  return resolve(std::move(url), std::move(proxyUrl), true);
}

QCoro::Task<core::Result<TikTokPostCatalog>> TikTokCatalogDataSource::extractCatalog(QString url,
                                                                                    std::optional<QString> proxyUrl) {
  const core::Result<TikTokResolvedPost> post = co_await resolve(std::move(url), std::move(proxyUrl), false);
  if (post.isFailure()) co_return core::Result<TikTokPostCatalog>::failure(post.exceptionOrNull());
  co_return core::Result<TikTokPostCatalog>::success(post.dataOrNull()->catalog);
}

QCoro::Task<core::Result<GalleryDlInfo>> TikTokCatalogDataSource::extractInfo(QString url,
                                                                             std::optional<QString> proxyUrl) {
  const core::Result<TikTokResolvedPost> post = co_await resolve(std::move(url), std::move(proxyUrl), false);
  if (post.isFailure()) co_return core::Result<GalleryDlInfo>::failure(post.exceptionOrNull());
  // The cache holds the resolved post, so this conversion runs on each call, even on a cache hit.
  co_return core::Result<GalleryDlInfo>::success(post.dataOrNull()->toGalleryDlInfo());
}

QCoro::Task<core::Result<GalleryDlInfo>> TikTokCatalogDataSource::refreshInfo(QString url,
                                                                             std::optional<QString> proxyUrl) {
  const core::Result<TikTokResolvedPost> post = co_await resolve(std::move(url), std::move(proxyUrl), true);
  if (post.isFailure()) co_return core::Result<GalleryDlInfo>::failure(post.exceptionOrNull());
  co_return core::Result<GalleryDlInfo>::success(post.dataOrNull()->toGalleryDlInfo());
}

QCoro::Task<core::Result<TikTokResolvedPost>> TikTokCatalogDataSource::resolve(QString sourceUrl,
                                                                              std::optional<QString> proxyUrl,
                                                                              bool fresh) {
  const CatalogKey key = catalogKey(sourceUrl, proxyUrl);
  // Held in the coroutine frame, so State survives the data source while this call waits; nothing
  // after the wait uses `this`.
  const std::shared_ptr<State> state = state_;
  if (!fresh) {
    const auto cached = state->cache.constFind(key);
    // Strict comparison: a post stored at 12:00:00 is served at 12:00:29 but refetched at
    // 12:00:30.
    if (cached != state->cache.cend() && cached->expiresAt > state->now()) {
      co_return core::Result<TikTokResolvedPost>::success(cached->post);
    }
  }
  // Reached on a miss, an expired entry or a refresh. If the fetch then fails, no older post
  // remains to fall back on.
  state->cache.remove(key);

  // A refresh also joins a fetch already under way for its key instead of starting a second one.
  std::shared_ptr<Flight> flight = state->inFlight.value(key);
  if (!flight) {
    flight = std::make_shared<Flight>();
    state->inFlight.insert(key, flight);
    // Runs to its end even when every caller went away; the data source may be gone by then.
    auto run = [](std::weak_ptr<State> weak, std::shared_ptr<TikwmDataSource> tikwm, CatalogKey key,
                  std::shared_ptr<Flight> flight) -> QCoro::Task<void> {
      core::Result<TikTokResolvedPost> post = co_await tikwm->resolvePost(key.sourceUrl, key.proxyUrl);
      if (post.isFailure()) post = core::Result<TikTokResolvedPost>::failure(catalogFailure(post.exceptionOrNull()));
      if (const std::shared_ptr<State> alive = weak.lock()) {
        // Only successes are cached, so a request after a failure fetches again.
        if (post.isSuccess()) alive->cache.insert(key, CachedCatalog{*post.dataOrNull(), alive->now().addSecs(kCatalogLifetime.count())});
        if (alive->inFlight.value(key) == flight) alive->inFlight.remove(key);
      }
      // Set before the latch opens, because waiters dereference it as soon as they resume. The
      // table entry is already gone by then, so a caller retrying after a failure starts a new
      // fetch.
      flight->result = std::move(post);
      flight->done.open();
    };
    // The lambda captures nothing and its arguments live in the coroutine frame, so the fetch can
    // outlast this call. State is passed weakly, while the Tikwm source is kept alive until the
    // fetch ends.
    core::runDetached(run(state, state->tikwm, key, flight), QStringLiteral("[TikTok]"));
  }
  co_await flight->done.wait();
  // A copy: QCoro moves from a non-const lvalue given to co_return, and every caller reads this one.
  core::Result<TikTokResolvedPost> shared = *flight->result;
  co_return shared;
}

}  // namespace app::engines
