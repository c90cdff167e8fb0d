// The parts of the download road that recover failed and finished downloads: the link analysis a
// link refresh runs, the refresh itself, and local thumbnails.

#include "features/downloads/queue/downloads_queue_entries.h"
#include "features/downloads/public/queue/downloads_queue_services.h"

#include "core/config/brand_config.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/gallery_analysis_source.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/queue/cdn_link_refresh.h"
#include "features/downloads/public/queue/cookie_lease_store.h"
#include "features/downloads/queue/platform_circuits.h"
#include "features/engines/public/article/article_visual_metadata.h"
#include "features/engines/public/gallery/gallery_dl_events.h"
#include "features/engines/public/tiktok/tiktok_catalog_data_source.h"
#include "features/engines/public/tiktok/tikwm_data_source.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/media_output/public/run/download_thumbnail_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>

namespace app::downloads {

namespace {

// The analysis reads the browsing context the registry holds for a link (a browser hand-off's
// page and headers), as the runs do.
class RegistrySniffedContext final : public ports::SniffedContextSource {
 public:
  // Only a weak reference is kept, so this adapter never prolongs the registry's life. Each lookup
  // locks it for the length of the call, and a registry that is gone answers as if it knew nothing
  // about the link.
  explicit RegistrySniffedContext(std::weak_ptr<DownloadRefererHolder> holder) : holder_(std::move(holder)) {}
  std::optional<QString> lookup(const QString& url) override {
    const std::shared_ptr<DownloadRefererHolder> holder = holder_.lock();
    return holder ? holder->lookup(url) : std::nullopt;
  }
  QList<QPair<QString, QString>> lookupHeaders(const QString& url) override {
    QList<QPair<QString, QString>> headers;
    const std::shared_ptr<DownloadRefererHolder> holder = holder_.lock();
    const std::optional<SniffHeaders> found = holder ? holder->lookupHeaders(url) : std::nullopt;
    if (found) {
      // Flattens the map into name and value pairs in the map's own order. A link without an entry
      // and one with an empty header map both give an empty list.
      for (auto it = found->cbegin(); it != found->cend(); ++it) headers.append({it.key(), it.value()});
    }
    return headers;
  }
  QMap<QString, QList<QPair<QString, QString>>> lookupRequestHeadersByOrigin(const QString& url) override {
    QMap<QString, QList<QPair<QString, QString>>> scopes;
    const std::shared_ptr<DownloadRefererHolder> holder = holder_.lock();
    const std::optional<QMap<QString, SniffHeaders>> found = holder ? holder->lookupRequestHeadersByOrigin(url) : std::nullopt;
    if (!found) return scopes;
    for (auto origin = found->cbegin(); origin != found->cend(); ++origin) {
      // Indexing creates the origin's entry before any header is copied, so an origin with no
      // headers still appears in the result, with an empty list. Two origins with two and zero
      // headers give two keys.
      QList<QPair<QString, QString>>& headers = scopes[origin.key()];
      for (auto it = origin->cbegin(); it != origin->cend(); ++it) headers.append({it.key(), it.value()});
    }
    return scopes;
  }
  std::optional<QString> lookupTitle(const QString& url) override {
    const std::shared_ptr<DownloadRefererHolder> holder = holder_.lock();
    return holder ? holder->lookupTitle(url) : std::nullopt;
  }
  std::optional<QString> lookupThumbnail(const QString& url) override {
    const std::shared_ptr<DownloadRefererHolder> holder = holder_.lock();
    return holder ? holder->lookupThumbnail(url) : std::nullopt;
  }

 private:
  std::weak_ptr<DownloadRefererHolder> holder_;
};

// A refresh's fresh resolution of a TikTok post, through the catalog.
class CatalogTikTokPostResolver final : public TikTokPostResolver {
 public:
  explicit CatalogTikTokPostResolver(std::weak_ptr<engines::TikTokCatalogDataSource> catalog) : catalog_(std::move(catalog)) {}

  QCoro::Task<core::Result<QList<TikTokResolvedItem>>> resolve(QString postUrl) override {
    using R = core::Result<QList<TikTokResolvedItem>>;
    const std::shared_ptr<engines::TikTokCatalogDataSource> catalog = catalog_.lock();
    // A catalog already torn down is reported as an ordinary failure, so the refresh gets a result
    // to handle instead of a null pointer.
    if (!catalog) co_return R::failure(engines::TikTokCatalogException(QStringLiteral("TikTok extraction failed: closed")));
    const core::Result<engines::GalleryDlInfo> info = co_await catalog->refreshInfo(std::move(postUrl), std::nullopt);
    if (info.isFailure()) co_return R::failure(info.exceptionOrNull());
    QList<TikTokResolvedItem> items;
    // Carries each item's index over unchanged, so an item keeps the catalog's number rather than
    // its position in this list. A missing label becomes an empty string.
    for (const engines::GalleryDlItem& item : info.dataOrNull()->items) {
      items.append(TikTokResolvedItem{item.index, item.url, item.extension, item.label.value_or(QString())});
    }
    co_return R::success(std::move(items));
  }

 private:
  std::weak_ptr<engines::TikTokCatalogDataSource> catalog_;
};

// The analysis' last try at a TikTok link both engines failed on: the catalog's post as video
// information whose qualities select its outputs.
QCoro::Task<std::optional<VideoInfo>> resolveTikTokForAnalysis(std::weak_ptr<engines::TikTokCatalogDataSource> weakCatalog,
                                                                QString url) {
  // The strong reference lives in the coroutine's frame, which keeps the catalog alive until the
  // extraction below has finished.
  const std::shared_ptr<engines::TikTokCatalogDataSource> catalog = weakCatalog.lock();
  if (!catalog) co_return std::nullopt;
  const core::Result<engines::GalleryDlInfo> info = co_await catalog->extractInfo(std::move(url));
  // The reason for the failure is dropped here: the analysis learns only that there is no result.
  // The resolver above differs in that it passes the catalog's exception on.
  if (info.isFailure()) co_return std::nullopt;
  co_return GalleryAnalysisSourceAdapter::toVideoInfo(*info.dataOrNull());
}

}  // namespace

std::shared_ptr<engines::TikTokCatalogDataSource> DownloadsQueueServices::tiktokCatalog() {
  Entries& e = *entries_;
  if (!e.engines.tiktokCatalog) {
    engines::TikwmDataSource::Options tikwm;
    tikwm.endpoint = engines::TikwmDataSource::endpointFromPreferences(inputs_.shared.preferences.get());
    engines::TikTokCatalogDataSource::Options options;
    options.tikwm = std::make_shared<engines::TikwmDataSource>(std::move(tikwm));
    e.engines.tiktokCatalog = std::make_shared<engines::TikTokCatalogDataSource>(std::move(options));
    e.teardown.push_back([&e] { e.engines.tiktokCatalog.reset(); });
  }
  return e.engines.tiktokCatalog;
}

// Builds the analysis on first use, along with the engines it needs, and returns that same object
// until teardown resets it.
std::shared_ptr<ExtractVideoInfoUseCase> DownloadsQueueServices::analysisUseCase() {
  Entries& e = *entries_;
  if (!e.engines.analysis) {
    ExtractVideoInfoUseCase::Dependencies deps;
    std::shared_ptr<engines::YtDlpDataSource> engine = ytDlpDataSource();
    // A bare pointer does not keep the engine alive, so the engine has to outlast the analysis
    // that uses it.
    deps.ytdlp = engine.get();
    deps.gallery = std::make_shared<GalleryAnalysisSourceAdapter>(galleryDlDataSource());
    deps.circuitBreaker = e.engines.circuits;
    deps.articleMetadata = [](QString url, std::optional<QString> proxyUrl) {
      return loadArticleVisualMetadata(std::move(url), engines::ArticleFetchOptions{std::move(proxyUrl), nullptr});
    };
    // The catalog is created now, but the function holds it weakly. Once it has been reset, this
    // last try yields no result.
    deps.tiktokResolver = [weakCatalog = std::weak_ptr<engines::TikTokCatalogDataSource>(tiktokCatalog())](QString url) {
      return resolveTikTokForAnalysis(weakCatalog, std::move(url));
    };
    deps.sniffedContext = std::make_shared<RegistrySniffedContext>(refererHolder());
    e.engines.analysis = std::make_shared<ExtractVideoInfoUseCase>(std::move(deps));
    e.teardown.push_back([&e] { e.engines.analysis.reset(); });
  }
  return e.engines.analysis;
}

// No creation step is needed because the circuits are made with the services. The analysis
// receives this same object, so both see one state.
std::shared_ptr<ports::ExtractionCircuitBreaker> DownloadsQueueServices::extractionCircuitBreaker() {
  return entries_->engines.circuits;
}

std::shared_ptr<media_output::DownloadThumbnailService> DownloadsQueueServices::thumbnailService() {
  Entries& e = *entries_;
  if (!e.engines.thumbnails) {
    auto folder = []() -> QCoro::Task<QString> {
      co_return QDir(core::applicationSupportDirectory()).filePath(QStringLiteral("download_thumbnails"));
    };
    // A QPointer becomes null when the manager is destroyed, so a later request for the tool gets
    // no path instead of a dangling pointer.
    QPointer<core::BinaryManager> tools = inputs_.shared.binaryManager;
    auto ffmpeg = [tools]() -> QCoro::Task<std::optional<QString>> {
      if (!tools) co_return std::nullopt;
      co_return co_await tools->getBinaryPath(core::BinaryType::ffmpeg);
    };
    std::weak_ptr<DownloadLocalDataSource> weakSource = localDataSource();
    auto write = [weakSource](qint64 id, std::optional<QString> path) -> QCoro::Task<void> {
      if (const std::shared_ptr<DownloadLocalDataSource> source = weakSource.lock()) {
        // The outcome is deliberately discarded: a thumbnail path that could not be stored raises
        // no error here. If the data source is already gone, nothing is written at all.
        static_cast<void>(co_await source->fields().updateLocalThumbnailPath(id, std::move(path)));
      }
    };
    e.engines.thumbnails = std::make_shared<media_output::DownloadThumbnailService>(folder, ffmpeg, write);
    e.teardown.push_back([&e] {
      // Dispose comes before the reset because others may still share the service: dropping this
      // reference alone would not end its work.
      e.engines.thumbnails->dispose();
      e.engines.thumbnails.reset();
    });
  }
  return e.engines.thumbnails;
}

// Returns a function that can be kept and called for many rows. The repository, analysis, cookie
// leases and catalog are obtained now, but the function holds them weakly, so keeping it does not
// hold up their teardown. The small TikTok resolver is shared by all its calls, and it too refers
// to the catalog weakly.
CdnLinkRefresh DownloadsQueueServices::cdnLinkRefresh() {
  std::weak_ptr<DownloadRepositoryImpl> weakRepository = repository();
  std::weak_ptr<ExtractVideoInfoUseCase> weakAnalysis = analysisUseCase();
  std::weak_ptr<CookieLeaseStore> weakLeases = cookieLeases();
  auto tiktok = std::make_shared<CatalogTikTokPostResolver>(tiktokCatalog());
  return [weakRepository, weakAnalysis, weakLeases, tiktok](DownloadEntity row, std::function<QCoro::Task<bool>(qint64)> retry,
                                                    std::function<bool()> disposed) -> QCoro::Task<bool> {
    // Locked once at the start and held to the end, so a teardown during the refresh cannot
    // destroy either one under it.
    const std::shared_ptr<DownloadRepositoryImpl> repository = weakRepository.lock();
    const std::shared_ptr<ExtractVideoInfoUseCase> analysis = weakAnalysis.lock();
    // Without a repository or an analysis there is nothing to refresh with, so the answer is false
    // and the retry is never called.
    if (!repository || !analysis) co_return false;
    CdnLinkRefresher::Dependencies deps;
    deps.repository = repository->rows();
    deps.analyse = [analysis](QString url, std::optional<QString> cookiesFile, ExtractVideoInfoOptions options) {
      return analysis->call(std::move(url), std::move(cookiesFile), std::move(options));
    };
    deps.tiktokResolver = tiktok;
    deps.cookiesFileForUrl = [weakLeases](QString url, qint64 id) -> QCoro::Task<std::optional<QString>> {
      const std::shared_ptr<CookieLeaseStore> leases = weakLeases.lock();
      // Missing leases do not stop the refresh: the link is analysed without a cookies file.
      if (!leases) co_return std::nullopt;
      co_return co_await leases->leaseFor(std::move(url), id);
    };
    deps.disposed = std::move(disposed);
    deps.retry = std::move(retry);
    // The refresher is a local of this coroutine, so it and the functions moved into it stay alive
    // until the awaited refresh returns.
    CdnLinkRefresher refresher(std::move(deps));
    co_return co_await refresher.refreshAndRetry(std::move(row));
  };
}

}  // namespace app::downloads
