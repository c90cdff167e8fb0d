/*
 * Creates the objects behind channel following on first use, keeps them for later calls, and lends
 * cookie files to the reads that need them. The notifier is built on the repository, whose loaders
 * start the channel reads. Reads of the same link share one exported cookie file, counted by
 * reader and released after the last one. A refresh sets that file aside for its current readers
 * and makes the next read export again.
 */
#include "features/following/following_providers.h"

#include "core/errors/result.h"
#include "core/tools/binary_manager.h"
#include "features/engines/public/gallery/gallery_dl_data_source.h"
#include "features/following/data/channel_subscription_local_data_source.h"
#include "features/following/data/channel_subscription_repository.h"
#include "features/following/poll/subscription_poll_service.h"
#include "features/following/ui/channel_subscription_notifier.h"
#include "features/following/ui/following_selection.h"

#include <QCoro/QCoroTask>

namespace app::following {
namespace {

// Maps a missing source or a thrown error to "no cookies", so the read can go on without them.
// Both parameters are taken by value because the coroutine keeps them across its suspension.
QCoro::Task<std::optional<QString>> cookiesFor(std::function<QCoro::Task<std::optional<QString>>(QString)> source,
                                               QString url) {
  if (!source) co_return std::nullopt;
  try {
    co_return co_await source(std::move(url));
  } catch (...) {
    co_return std::nullopt;
  }
}

// The cookie file of one read, given back however the read ends.
class FollowingCookieFile final {
 public:
  FollowingCookieFile(std::optional<QString> path, FollowingCookieFiles* files)
      : path_(std::move(path)), files_(files) {}
  // Does nothing when no cookie file was obtained. The pool is not owned and must outlive this
  // object.
  ~FollowingCookieFile() {
    if (path_ && files_) files_->giveBack(*path_);
  }
  // A copy would give the same file back twice and upset the reader count.
  Q_DISABLE_COPY_MOVE(FollowingCookieFile)
  const std::optional<QString>& path() const { return path_; }

 private:
  std::optional<QString> path_;
  FollowingCookieFiles* files_;
};

}  // namespace

FollowingCookieFiles::FollowingCookieFiles(Export exportFile, Release release)
    : export_(std::move(exportFile)), release_(std::move(release)), alive_(std::make_shared<bool>(true)) {}

// Clears the flag that pending take() calls hold, then releases each file once, however many
// readers it still has. An export that finishes later sees the flag and releases its own file.
FollowingCookieFiles::~FollowingCookieFiles() {
  *alive_ = false;
  if (!release_) return;
  for (const Shared& file : std::as_const(shared_)) release_(file.path);
  for (auto it = retired_.cbegin(); it != retired_.cend(); ++it) release_(it.key());
}

// Counts readers, not files: two reads sharing one path add 2.
int FollowingCookieFiles::filesOut() const {
  int out = 0;
  for (const Shared& file : shared_) out += file.readers;
  for (const int readers : retired_) out += readers;
  return out;
}

// A returned path counts as one reader and must go back through giveBack(). An empty result means
// there is nothing to return.
QCoro::Task<std::optional<QString>> FollowingCookieFiles::take(QString url) {
  if (!export_) co_return std::nullopt;
  // Local copies, because this object may be destroyed while the export is awaited.
  const std::shared_ptr<bool> alive = alive_;
  const Release release = release_;
  const Export exportFile = export_;
  // A refresh during each export asks for another; the third is kept however it went.
  for (int attempt = 1;; ++attempt) {
    if (const auto found = shared_.find(url); found != shared_.end()) {
      ++found->readers;
      // A copy: the task would move from a stored value handed to it.
      co_return std::optional<QString>(found->path);
    }
    // Remembers the refresh count so that a change during the export shows up: 0 before and 1
    // after means the file may hold old cookies.
    const quint64 before = refreshes_.value(url);
    std::optional<QString> path;
    try {
      path = co_await exportFile(url);
    } catch (...) {
      path = std::nullopt;
    }
    // Has to precede the use of any member after the await.
    if (!*alive) {
      if (path && release) release(*path);
      co_return std::nullopt;
    }
    if (!path) co_return std::nullopt;
    const bool stale = refreshes_.value(url) != before;
    if (stale && attempt < 3) {
      if (release) release(*path);
      continue;
    }
    // The third file goes to this reader alone as retired, so it is not shared and the next take()
    // exports afresh.
    if (stale) {
      retired_.insert(*path, retired_.value(*path) + 1);
      co_return path;
    }
    if (const auto found = shared_.find(url); found != shared_.end()) {
      // Another read of the link exported meanwhile: share that one.
      if (release) release(*path);
      ++found->readers;
      co_return std::optional<QString>(found->path);
    }
    shared_.insert(url, Shared{*path, 1});
    co_return path;
  }
}

// Looks among the shared files first, then the retired ones. With two readers the first return
// only lowers the count to 1; the second removes the entry and releases the file.
void FollowingCookieFiles::giveBack(const QString& path) {
  for (auto it = shared_.begin(); it != shared_.end(); ++it) {
    if (it->path != path) continue;
    if (--it->readers > 0) return;
    shared_.erase(it);
    if (release_) release_(path);
    return;
  }
  if (const auto found = retired_.find(path); found != retired_.end()) {
    if (--*found > 0) return;
    retired_.erase(found);
  }
  if (release_) release_(path);
}

void FollowingCookieFiles::refresh(const QString& url) {
  // Raised even when no file is shared, since an export still running compares this number when it
  // ends.
  refreshes_[url] += 1;
  const auto found = shared_.find(url);
  if (found == shared_.end()) return;
  // Moves the readers along with the file, so it survives until they have all given it back.
  retired_.insert(found->path, retired_.value(found->path) + found->readers);
  shared_.erase(found);
}

FollowingProviders::FollowingProviders(Dependencies dependencies) : deps_(std::move(dependencies)) {}

FollowingCookieFiles& FollowingProviders::cookieFiles() {
  if (!cookieFiles_) {
    auto source = deps_.cookies.cookiesFileForUrl;
    FollowingCookieFiles::Export exportFile;
    // Set only when there is a source. Otherwise the export stays empty and take() returns at
    // once.
    if (source) exportFile = [source](QString url) { return cookiesFor(source, std::move(url)); };
    cookieFiles_ = std::make_unique<FollowingCookieFiles>(std::move(exportFile), deps_.cookies.releaseCookiesFile);
  }
  return *cookieFiles_;
}

// Defined here, where the included headers make the held types complete, as unique_ptr needs in
// order to delete them.
FollowingProviders::~FollowingProviders() = default;

FollowingSelection& FollowingProviders::selection() {
  if (!selection_) selection_ = std::make_unique<FollowingSelection>();
  return *selection_;
}

// The service is built once, but start() runs on every call. It gets the notifier through a
// function, so the notifier isn't created until the service asks for it.
SubscriptionPollService& FollowingProviders::startPolling() {
  if (!poll_) {
    auto local = std::make_shared<ChannelSubscriptionLocalDataSource>(*deps_.store.database, deps_.store.clock);
    poll_ = std::make_unique<SubscriptionPollService>(std::move(local), [this] { return &notifier(); });
  }
  poll_->start();
  return *poll_;
}

std::shared_ptr<ChannelSubscriptionLocalDataSource> FollowingProviders::localDataSource() {
  if (!local_) local_ = std::make_shared<ChannelSubscriptionLocalDataSource>(*deps_.store.database, deps_.store.clock);
  return local_;
}

QCoro::Task<core::Result<YouTubeChannelRepository>> FollowingProviders::youtubeChannelRepository() {
  using R = core::Result<YouTubeChannelRepository>;
  // A guarded pointer, because the manager may be destroyed during an await; hence the repeated
  // tests of tools below.
  const QPointer<core::BinaryManager> tools = deps_.readers.tools;
  // The limits are copied before the first await, so the rest of the coroutine doesn't touch this
  // object.
  const auto rangeLimit = deps_.readers.rangeTimeLimit;
  const auto metadataLimit = deps_.readers.metadataTimeLimit;
  const std::optional<QString> path = co_await core::awaitBinaryPath(tools);
  if (!path || !tools) co_return R::failure(core::PlainException(QStringLiteral("yt-dlp binary not found")));
  YouTubeChannelRepository::Config config;
  config.ytDlpPath = *path;
  config.denoPath = co_await tools->getBinaryPath(core::BinaryType::deno);
  if (tools) config.capabilities = co_await tools->ytDlpCapabilities();
  if (rangeLimit) config.rangeTimeLimit = *rangeLimit;
  if (metadataLimit) config.metadataTimeLimit = *metadataLimit;
  co_return R::success(YouTubeChannelRepository(std::move(config)));
}

// Returns the cached repository or wires a new one whose loaders share a single cookie pool.
std::shared_ptr<ChannelSubscriptionRepositoryImpl> FollowingProviders::repository() {
  if (repository_) return repository_;
  ChannelSubscriptionRepositoryDependencies deps;
  deps.local = localDataSource();
  deps.proxyUrlResolver = deps_.readers.proxyUrl;
  FollowingCookieFiles* cookies = &cookieFiles();
  // The providers live as long as the container, past every read they start.
  deps.channelRangeLoader = [this, cookies](QString url, int start, int end,
                                            std::optional<QString> proxy) -> QCoro::Task<core::Result<ChannelListing>> {
    auto reader = co_await youtubeChannelRepository();
    if (reader.isFailure()) co_return core::Result<ChannelListing>::failure(reader.exceptionOrNull());
    // Lives until the listing has been awaited, so the file stays available for the whole read. It
    // is taken only after the reader is known to exist, so a missing binary causes no export.
    const FollowingCookieFile file(co_await cookies->take(url), cookies);
    const YouTubeChannelRepository withCookies = reader.dataOrThrow().copyWith(file.path());
    co_return co_await withCookies.getChannelInfo(url, start, end, proxy);
  };
  // Metadata is read without a cookie file, unlike the range loader above.
  deps.metadataLoader = [this](QString url, std::optional<QString> proxy) -> QCoro::Task<core::Result<ChannelInfo>> {
    auto reader = co_await youtubeChannelRepository();
    if (reader.isFailure()) co_return core::Result<ChannelInfo>::failure(reader.exceptionOrNull());
    co_return co_await reader.dataOrThrow().getChannelMetadata(url, proxy);
  };
  auto gallery = deps_.readers.galleryDl;
  auto browser = deps_.cookies.cookiesFromBrowser;
  deps.instagramPageLoader = [gallery, cookies, browser](QString url, int start, int end, std::optional<QString> proxy)
      -> QCoro::Task<core::Result<engines::InstagramProfilePage>> {
    using R = core::Result<engines::InstagramProfilePage>;
    if (!gallery) co_return R::failure(core::PlainException(QStringLiteral("gallery-dl is not available")));
    const FollowingCookieFile file(co_await cookies->take(url), cookies);
    std::optional<QString> fromBrowser;
    // Browser cookies are a fallback, asked for only when no file was exported. If that lookup
    // throws, the read goes on without either.
    if (!file.path() && browser) {
      try {
        fromBrowser = browser();
      } catch (...) {
        fromBrowser = std::nullopt;
      }
    }
    // Turns a thrown error into a failed result, so callers have one kind of failure to handle.
    try {
      co_return co_await gallery->extractInstagramProfilePage(url, file.path(), fromBrowser, start, end, proxy);
    } catch (...) {
      co_return R::failure(core::exceptionFromCurrent());
    }
  };
  repository_ = std::make_shared<ChannelSubscriptionRepositoryImpl>(std::move(deps));
  return repository_;
}

ChannelSubscriptionNotifier& FollowingProviders::notifier() { return *sharedNotifier(); }

std::shared_ptr<ChannelSubscriptionNotifier> FollowingProviders::sharedNotifier() {
  if (notifier_) return notifier_;
  ChannelSubscriptionNotifierDependencies deps;
  deps.repository = repository();
  deps.local = localDataSource();
  deps.autoAdmission = deps_.notices.autoAdmission;
  deps.notificationCenter = deps_.notices.notificationCenter;
  deps.showSystemNotice = deps_.notices.showSystemNotice;
  deps.notificationsEnabled = deps_.notices.notificationsEnabled;
  deps.openFollowing = deps_.notices.openFollowing;
  FollowingCookieFiles* cookies = &cookieFiles();
  // Refreshes the same pool the repository loaders take from, so their next read of that link gets
  // a new export.
  deps.refreshCookies = [cookies](const QString& url) { cookies->refresh(url); };
  notifier_ = std::make_shared<ChannelSubscriptionNotifier>(std::move(deps));
  return notifier_;
}

}  // namespace app::following
