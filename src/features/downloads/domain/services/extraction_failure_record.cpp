/*
 * Gives a failed extraction a place among the downloads and recognises it there later. File name,
 * title and thumbnail are made from the link alone. Because the file name can be computed again
 * from the row's link, isRecord() needs no extra mark; a change to the naming rule would stop
 * existing rows from being recognised.
 */
#include "features/downloads/public/domain/services/extraction_failure_record.h"

#include "core/links/url_normalizer.h"
#include "core/platform/platform_detector.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QUrl>

namespace app::downloads {

QString ExtractionFailureRecord::fileNameFor(const QString& link) {
  const QUrl url(link.trimmed(), QUrl::StrictMode);
  QString host = url.isValid() ? url.host() : QString();
  if (host.isEmpty()) host = QStringLiteral("unsupported-link");
  // Each character outside the plain ASCII set is replaced one for one, so the length stays the
  // same: the host "::1" gives "__1.url".
  for (QChar& c : host) {
    const char16_t u = c.unicode();
    const bool kept = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
                      u == u'.' || u == u'_' || u == u'-';
    if (!kept) c = QLatin1Char('_');
  }
  return host + QStringLiteral(".url");
}

QString ExtractionFailureRecord::fallbackTitleFor(const QString& link) {
  // Parsing is tolerant here, unlike in fileNameFor(), so a slightly malformed link can still give
  // a title.
  const QUrl url(link.trimmed(), QUrl::TolerantMode);
  if (url.isValid()) {
    const QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Only the last segment is considered; if it is blank once decoded, the host is used.
    if (!segments.isEmpty() && !segments.last().trimmed().isEmpty()) return segments.last().trimmed();
    if (!url.host().isEmpty()) return url.host();
  }
  // Cuts the four characters of ".url", leaving the cleaned host or "unsupported-link".
  return fileNameFor(link).chopped(4);
}

std::optional<QString> ExtractionFailureRecord::fallbackThumbnail(const QString& link, const QString& origin) {
  const std::optional<QString> id = core::PlatformDetector::extractYouTubeVideoId(link);
  if (!id) return std::nullopt;
  // The origin is joined as it is, so it must come without a trailing slash.
  return origin + QStringLiteral("/vi/") + *id + QStringLiteral("/hqdefault.jpg");
}

std::optional<QString> ExtractionFailureRecord::normalizedText(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  // Blank text counts as no text, so callers need to test for absence only.
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

bool ExtractionFailureRecord::isRecord(const DownloadEntity& row) {
  // A row that has received bytes was a real download, whatever its name.
  if (row.status != DownloadStatus::failed || row.downloadedBytes > 0) return false;
  if (!row.filename.endsWith(QLatin1String(".url"), Qt::CaseInsensitive)) return false;
  // The ending alone is not enough: a failed download of a file that happens to end in .url has to
  // match the name made from its own link as well.
  return row.filename.compare(fileNameFor(row.browserUrl()), Qt::CaseInsensitive) == 0;
}

// Ties the row to a given link by comparing normalized links, where isRecord() compares file
// names.
bool ExtractionFailureRecord::isRecordOf(const DownloadEntity& row, const QString& link) {
  return row.status == DownloadStatus::failed && row.filename.endsWith(QLatin1String(".url"), Qt::CaseInsensitive) &&
         core::UrlNormalizer::same(row.browserUrl(), link);
}

}  // namespace app::downloads
