// The download road's link analysis entries: the extraction notifier and the analysis history
// with its derived lists.

#include "core/links/url_normalizer.h"
#include "features/downloads/data/cache/extraction_cache.h"
#include "features/downloads/data/cache/extraction_cache_service.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/public/domain/services/extraction_failure_record.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/queue/downloads_queue_entries.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/downloads/records/download_entity.h"
#include "features/engines/public/youtube/youtube_attempt_policy.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include <QCoro/QCoroTask>

#include <stdexcept>

namespace app::downloads {

std::shared_ptr<ExtractionNotifier> LinkAnalysisEntries::extractionProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (e.analyses.extraction) return e.analyses.extraction;
  ExtractionNotifier::Dependencies deps;
  deps.analyse = ExtractionNotifier::over(road_.analysisUseCase());
  deps.refererHolder = road_.refererHolder();
  e.analyses.extraction = std::make_shared<ExtractionNotifier>(std::move(deps));
  e.analyses.extraction->followDownloads(road_.notifier());
  e.teardown.push_back([&e] { e.analyses.extraction.reset(); });
  return e.analyses.extraction;
}

std::shared_ptr<ExtractionCache> LinkAnalysisEntries::extractionCacheProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (e.analyses.extractionMemoryCache) return e.analyses.extractionMemoryCache;
  e.analyses.extractionMemoryCache = std::make_shared<ExtractionCache>(road_.inputs_.shared.preferences);
  e.teardown.push_back([&e] { e.analyses.extractionMemoryCache.reset(); });
  return e.analyses.extractionMemoryCache;
}

std::shared_ptr<ExtractionHistoryNotifier> LinkAnalysisEntries::extractionHistoryProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (e.analyses.extractionHistory) return e.analyses.extractionHistory;
  std::weak_ptr<engines::YtDlpDataSource> weakEngine = road_.ytDlpDataSource();
  // A YouTube analysis is reused only when it was made the way the first attempt would run now.
  auto youTubeReuse = [weakEngine](VideoInfo info) -> QCoro::Task<bool> {
    const std::shared_ptr<engines::YtDlpDataSource> engine = weakEngine.lock();
    if (!engine) throw std::runtime_error("the yt-dlp engine is gone");
    const engines::YouTubeAttemptPolicy policy = co_await engine->resolveYouTubeAttemptPolicy();
    std::optional<engines::YouTubeExtractionReceipt> receipt;
    if (info.youtubeExtractionReceipt) receipt = *info.youtubeExtractionReceipt;
    co_return policy.receiptMatchesInitialAttempt(info.availability, receipt);
  };
  std::shared_ptr<ExtractionCacheService> files = road_.extractionCacheService();
  e.analyses.extractionHistory = std::make_shared<ExtractionHistoryNotifier>(
      extractionCacheProvider(), std::move(youTubeReuse), [files] { return files; });
  e.teardown.push_back([&e] { e.analyses.extractionHistory.reset(); });
  return e.analyses.extractionHistory;
}

// Held with the list it indexes: a list the notifier still publishes is the same shared data,
// which nobody changes in place, so its index stands (the header asks on every progress tick).
struct LinkAnalysisEntries::Store::UrlIdentityMemo {
  // One download's normalised links; its links as last seen are those of its record in `source`.
  struct Row {
    qsizetype at = 0;
    QString normalizedUrl;
    QString normalizedSourceUrl;
  };
  QList<DownloadEntity> source;
  DownloadUrlIdentityIndex index;
  QHash<qint64, Row> rows;
};

DownloadUrlIdentityIndex LinkAnalysisEntries::downloadUrlIdentityIndexProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  const QList<DownloadEntity>& current = road_.notifier()->state().downloads;
  if (e.analyses.urlIdentityMemo && e.analyses.urlIdentityMemo->source.constData() == current.constData() &&
      e.analyses.urlIdentityMemo->source.size() == current.size()) {
    return e.analyses.urlIdentityMemo->index;
  }
  // A download's step (progress, a status) brings a new list with the same links: only the rows
  // whose links changed are normalised again, and an index with the same links stays the same one.
  using Memo = LinkAnalysisEntries::Store::UrlIdentityMemo;
  std::shared_ptr<Memo> memo = e.analyses.urlIdentityMemo;
  if (!memo) memo = std::make_shared<Memo>();
  QHash<qint64, Memo::Row> rows;
  rows.reserve(current.size());
  QSet<QString> urls;
  urls.reserve(current.size() * 2);
  const auto sameLinks = [&memo](const Memo::Row& seen, const DownloadEntity& download) {
    if (seen.at >= memo->source.size()) return false;
    const DownloadEntity& before = memo->source.at(seen.at);
    return before.id == download.id && before.url == download.url && before.sourceUrl == download.sourceUrl;
  };
  for (qsizetype at = 0; at < current.size(); ++at) {
    const DownloadEntity& download = current.at(at);
    // A row that only records a failed analysis is no download of its link: a copied link whose
    // analysis failed (no network, a site that refused) stays pending in the clipboard history.
    if (ExtractionFailureRecord::isRecord(download)) continue;
    Memo::Row row;
    if (const auto seen = memo->rows.constFind(download.id); seen != memo->rows.cend() && sameLinks(*seen, download)) {
      row = *seen;
    } else {
      row.normalizedUrl = core::UrlNormalizer::normalize(download.url);
      row.normalizedSourceUrl = core::UrlNormalizer::normalize(download.sourceUrl);
      // A link that normalises to itself shares the record's text instead of holding a copy.
      if (row.normalizedUrl == download.url) row.normalizedUrl = download.url;
      if (row.normalizedSourceUrl == download.sourceUrl) row.normalizedSourceUrl = download.sourceUrl;
    }
    row.at = at;
    if (!row.normalizedUrl.isEmpty()) urls.insert(row.normalizedUrl);
    if (!row.normalizedSourceUrl.isEmpty()) urls.insert(row.normalizedSourceUrl);
    rows.insert(download.id, std::move(row));
  }
  auto next = std::make_shared<Memo>();
  next->source = current;
  next->rows = std::move(rows);
  next->index = urls == memo->index.urls() ? memo->index : DownloadUrlIdentityIndex::fromNormalized(std::move(urls));
  e.analyses.urlIdentityMemo = next;
  return next->index;
}

QList<CacheEntry> LinkAnalysisEntries::pendingExtractionHistoryProvider(const QSet<QString>& accepted) {
  return pendingExtractionHistoryEntries(clipboardExtractionHistoryEntries(extractionHistoryProvider()->state()),
                                         downloadUrlIdentityIndexProvider(),
                                         DownloadUrlIdentityIndex::fromUrls(accepted));
}

std::shared_ptr<PendingClipboardKeepAfterDownloadNotifier>
LinkAnalysisEntries::pendingClipboardKeepAfterDownloadProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (e.analyses.pendingClipboardKeep) return e.analyses.pendingClipboardKeep;
  e.analyses.pendingClipboardKeep =
      std::make_shared<PendingClipboardKeepAfterDownloadNotifier>(road_.inputs_.shared.preferences);
  e.teardown.push_back([&e] { e.analyses.pendingClipboardKeep.reset(); });
  return e.analyses.pendingClipboardKeep;
}

}  // namespace app::downloads
