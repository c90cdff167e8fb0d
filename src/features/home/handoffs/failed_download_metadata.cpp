/*
 * Gives failed analyses a presentable row, both when the failure is recorded and later.
 * recordDownloadExtractionFailure gathers title, thumbnail and uploader from what is already known
 * and stores the row. FailedDownloadBackfill walks existing rows and fetches a preview for those
 * still lacking a title or picture. Both judge titles with usableMetadataTitle, so a title that
 * merely repeats the link counts as missing.
 */
#include "features/home/handoffs/failed_download_metadata.h"

#include "core/links/safe_uri.h"
#include "core/links/uri.h"
#include "core/links/url_normalizer.h"
#include "core/logging/app_logger.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/video_preview.h"
#include "features/intake/public/submission_snapshots.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>

#include <exception>

namespace app::home {

namespace {

// Expects lowercase text. It is applied to both host and title, so either may carry the prefix and
// they still match.
QString failedDownloadWithoutWww(QString text) {
  if (text.startsWith(QLatin1String("www."))) text.remove(0, 4);
  return text;
}

}  // namespace

std::optional<QString> usableMetadataTitle(const std::optional<QString>& candidate, const QString& link) {
  if (!candidate) return std::nullopt;
  const QString trimmed = candidate->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const std::optional<core::Uri> parsed = core::Uri::parse(link.trimmed());
  const QString host = parsed ? failedDownloadWithoutWww(parsed->host().toLower()) : QString();
  // Without a host there is nothing the title could repeat, so it is kept.
  if (host.isEmpty()) return trimmed;
  const QString lowered = failedDownloadWithoutWww(trimmed.toLower());
  if (lowered == host) return std::nullopt;
  const std::optional<QString> video = core::queryValue(core::SafeUriQuery(*parsed).safeQueryParameters(), u"v");
  if (video && !video->isEmpty() && lowered == (host + QStringLiteral("/watch?v=") + *video).toLower()) {
    return std::nullopt;
  }
  return trimmed;
}

// Each field falls back on its own, so a row can combine the preview's title with the cached
// thumbnail. The parameters are taken by value because they must outlive the suspensions.
QCoro::Task<std::optional<downloads::DownloadEntity>> recordDownloadExtractionFailure(FailureRecordDependencies deps,
                                                                                      QString link,
                                                                                      QString errorMessage) {
  if (!deps.downloads) co_return std::nullopt;
  std::optional<downloads::VideoInfo> cached;
  if (deps.history) {
    // A cache that cannot be read only costs the fallback values; the row is still recorded.
    try {
      cached = co_await deps.history->getCachedAsync(link);
    } catch (const std::exception& error) {
      core::appLogger.debug(QStringLiteral("Failed to read cached metadata for extraction row: ") +
                            QString::fromUtf8(error.what()));
    }
  }
  std::optional<downloads::VideoPreview> preview = deps.currentPreview ? deps.currentPreview() : std::nullopt;
  // The preview shows whatever link is current when it is asked for, so another link's title and
  // picture must not end up in this row.
  if (preview && !core::UrlNormalizer::same(preview->rawUrl, link)) preview.reset();

  std::optional<QString> title = preview ? preview->title : std::nullopt;
  // Only the cached title passes through the filter; a title from the preview is taken as it is.
  if (!title) title = usableMetadataTitle(cached ? std::optional<QString>(cached->title) : std::nullopt, link);
  std::optional<QString> thumbnail = preview ? preview->thumbnailUrl : std::nullopt;
  if (!thumbnail && cached) thumbnail = cached->thumbnail;
  std::optional<QString> uploader = preview ? preview->uploader : std::nullopt;
  if (!uploader && cached) uploader = cached->uploader;
  if (!uploader && cached && cached->author) uploader = cached->author->username;

  const std::shared_ptr<downloads::DownloadsNotifier> notifier = deps.downloads;
  const std::optional<downloads::DownloadEntity> row =
      co_await notifier->bulk().recordExtractionFailure(std::move(errorMessage), thumbnail, title, uploader, link);
  // Only the field's own analysis of this link waits for the row; a batch's failure must not
  // end (or start) a hand-off of another link.
  if (deps.extraction && deps.extraction->state().url &&
      core::UrlNormalizer::same(*deps.extraction->state().url, link)) {
    // Called with no id when the row was not stored, so the analysis is told in that case too.
    deps.extraction->completeRecordedFailure(row ? std::optional<qint64>(row->id) : std::nullopt,
                                             notifier->state().downloads);
  }
  co_return row;
}

FailedDownloadBackfill::FailedDownloadBackfill(FailedDownloadBackfillDependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

// The list is a copy owned by the coroutine, so the caller's list may change while a fetch is
// pending.
QCoro::Task<void> FailedDownloadBackfill::backfillFailedDownloadMetadata(QList<downloads::DownloadEntity> downloads) {
  QPointer<FailedDownloadBackfill> self(this);
  for (const downloads::DownloadEntity& row : downloads) {
    // Checked on every round, since the object may have been destroyed during the previous row's
    // fetch.
    if (!self) co_return;
    if (row.status != downloads::DownloadStatus::failed || !row.filename.toLower().endsWith(QLatin1String(".url"))) continue;
    const bool hasTitle = usableMetadataTitle(row.title, row.browserUrl()).has_value();
    const bool hasPicture = row.thumbnail && !row.thumbnail->trimmed().isEmpty();
    if (hasTitle && hasPicture) continue;
    if (requestedIds_.contains(row.id)) continue;
    // Marked before the fetch, so a second run started meanwhile skips the row. The mark stays
    // when the fetch fails, so the row is not tried again.
    requestedIds_.insert(row.id);
    // A source link of only spaces counts as empty, and the row's url is used instead.
    const QString link = (!row.sourceUrl.trimmed().isEmpty() ? row.sourceUrl : row.url).trimmed();
    co_await fetchAndEnrich(link);
  }
}

QCoro::Task<void> FailedDownloadBackfill::fetchAndEnrich(QString link) {
  if (!deps_.fetchPreview || !deps_.enrich) co_return;
  // Copied into the coroutine's frame: the object may be gone after the first co_await, and no
  // member is touched from there on.
  const auto fetch = deps_.fetchPreview;
  const auto enrich = deps_.enrich;
  try {
    const downloads::VideoPreview preview = co_await fetch(link);
    // A preview without fetched metadata has nothing to add, so the rows stay untouched.
    if (preview.hasFetchedMetadata) co_await enrich(preview);
  } catch (const std::exception& error) {
    // Logged and not passed on, so one failing link does not stop the rows after it.
    core::appLogger.debug(QStringLiteral("Failed to backfill extraction metadata for ") + intake::linkForLog(link) + QStringLiteral(": ") +
                          QString::fromUtf8(error.what()));
  }
}

}  // namespace app::home
