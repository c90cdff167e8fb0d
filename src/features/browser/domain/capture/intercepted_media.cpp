/*
 * Supplies the value logic for captured media: enum names, deduplication keys, field comparison,
 * and the reading of durations, file names and hosts from text. The functions work only on their
 * arguments and their object's fields. Input that cannot be read gives none, an empty string or
 * the unchanged address instead of an error, so callers can pass page data as it came.
 */
#include "features/browser/domain/capture/intercepted_media.h"

#include "core/links/safe_uri.h"
#include "core/links/uri.h"

#include <QtCore/QRegularExpression>

#include <cmath>

namespace app::browser {
namespace {

// These names decide which query parameters tell two media addresses apart; case is ignored, so
// "ITAG" is kept and "token" is not.
bool captureKeptParameter(const QString& name) {
  static const QStringList kept{QStringLiteral("itag"),   QStringLiteral("mime"), QStringLiteral("quality"),
                                QStringLiteral("res"),    QStringLiteral("format"), QStringLiteral("type"),
                                QStringLiteral("range")};
  return kept.contains(name.toLower());
}

}  // namespace

QString name(MediaCategory category) {
  switch (category) {
    case MediaCategory::video: return QStringLiteral("video");
    case MediaCategory::audio: return QStringLiteral("audio");
    case MediaCategory::hlsStream: return QStringLiteral("hlsStream");
    case MediaCategory::dashStream: return QStringLiteral("dashStream");
    case MediaCategory::streamSegment: return QStringLiteral("streamSegment");
    // Breaks out to the shared return, which also answers for a value outside the enum.
    case MediaCategory::unknown: break;
  }
  return QStringLiteral("unknown");
}

QString name(MediaItemType type) {
  switch (type) {
    case MediaItemType::videoPageLink: return QStringLiteral("videoPageLink");
    case MediaItemType::directMediaFile: return QStringLiteral("directMediaFile");
    case MediaItemType::hlsManifest: return QStringLiteral("hlsManifest");
    case MediaItemType::streamingSignal: return QStringLiteral("streamingSignal");
    case MediaItemType::undownloadable: break;
  }
  return QStringLiteral("undownloadable");
}

// Reduces an address to scheme, host, path and the kept parameters, so that changing parameters do
// not make one file look like many. On one host, /v.mp4?itag=22&token=a and /v.mp4?token=b&itag=22
// both end in /v.mp4?itag=22. Kept parameters stay in their order, so the same ones in another
// order give another key.
QString InterceptedMedia::deduplicationKey() const {
  const std::optional<core::Uri> parsed = core::Uri::parse(url);
  // An address that cannot be taken apart, here or in the checks below, is its own key and matches
  // only an identical one.
  if (!parsed || !parsed->hasScheme()) return url;
  const core::SafeUriQuery query(*parsed);
  if (!query.hasReadableQuery()) return url;
  const std::optional<core::QueryParameters> parameters = parsed->queryParameters();
  if (!parameters) return url;
  core::QueryParameters kept;
  for (const auto& parameter : *parameters) {
    if (captureKeptParameter(parameter.first)) kept.append(parameter);
  }
  // With nothing kept the query is passed as absent, not as empty text.
  const std::optional<QString> rebuilt = kept.isEmpty() ? std::nullopt : std::optional(core::buildQuery(kept));
  return core::Uri::fromParts(parsed->scheme(), parsed->host(), parsed->path(), rebuilt).toString();
}

// The detection time is compared too, so the same media seen at another moment is not equal.
bool InterceptedMedia::sameFields(const InterceptedMedia& o) const {
  return url == o.url && mimeType == o.mimeType && size == o.size && source == o.source && category == o.category &&
         domain == o.domain && filename == o.filename && acceptsRanges == o.acceptsRanges && pageTitle == o.pageTitle &&
         pageUrl == o.pageUrl && pageThumb == o.pageThumb && detectedAt == o.detectedAt && isPrimary == o.isPrimary &&
         isDecorative == o.isDecorative && declaredDuration == o.declaredDuration;
}

// Gives seconds from three forms, tried in turn: a plain number, a clock time such as 4:05, and an
// ISO 8601 duration such as PT4M5S.
std::optional<double> InterceptedMedia::parseDeclaredDuration(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  bool number = false;
  const double value = trimmed.toDouble(&number);
  if (number) {
    if (std::isnan(value) || value < 0) return std::nullopt;
    return value;
  }
  // Two or three groups of one or two digits: 1:02:03 gives 3600 + 120 + 3 = 3723, and 4:05 gives
  // 245. Groups are not held below 60, so 75:30 gives 4530.
  static const QRegularExpression clock(QStringLiteral("^\\d{1,2}(:\\d{1,2}){1,2}$"));
  if (clock.match(trimmed).hasMatch()) {
    const QStringList groups = trimmed.split(QLatin1Char(':'));
    if (groups.size() == 3) return groups[0].toInt() * 3600.0 + groups[1].toInt() * 60.0 + groups[2].toInt();
    return groups[0].toInt() * 60.0 + groups[1].toInt();
  }
  // The T is required, and each time part after it is optional and may have decimals: PT1H2M3.5S
  // gives 3723.5.
  static const QRegularExpression iso(
      QStringLiteral("^P(?:[^T]*)T(?:(\\d+(?:\\.\\d+)?)H)?(?:(\\d+(?:\\.\\d+)?)M)?(?:(\\d+(?:\\.\\d+)?)S)?$"),
      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = iso.match(trimmed);
  if (!match.hasMatch()) return std::nullopt;
  // A bare "PT" matches the pattern with no part captured; without this check it would read as a
  // duration of zero.
  if (!match.hasCaptured(1) && !match.hasCaptured(2) && !match.hasCaptured(3)) return std::nullopt;
  // A part that is left out counts as zero, so PT2M gives 120.
  const auto part = [&match](int index) { return match.hasCaptured(index) ? match.captured(index).toDouble() : 0.0; };
  return part(1) * 3600.0 + part(2) * 60.0 + part(3);
}

// Takes the last segment of the path: /media/clip.mp4 gives clip.mp4, while a path that ends in a
// slash or has none gives no name.
std::optional<QString> InterceptedMedia::extractFilename(const QString& url) {
  const std::optional<core::Uri> parsed = core::Uri::parse(url);
  if (!parsed) return std::nullopt;
  const QString& path = parsed->path();
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0 || slash == path.size() - 1) return std::nullopt;
  QString name = path.mid(slash + 1);
  // Cuts at a question mark still present in the segment; when the segment starts with one,
  // nothing remains and there is no name.
  const qsizetype question = name.indexOf(QLatin1Char('?'));
  if (question >= 0) name.truncate(question);
  if (name.isEmpty()) return std::nullopt;
  return name;
}

// An unreadable address gives an empty string, which a caller cannot tell from an address with an
// empty host.
QString InterceptedMedia::extractDomain(const QString& url) {
  const std::optional<core::Uri> parsed = core::Uri::parse(url);
  return parsed ? parsed->host() : QString();
}

// The page address wins, so items found for one page share a key whatever their own addresses are.
// The prefixes keep a page and a file with the same address apart.
QString UnifiedMediaItem::deduplicationKey() const {
  return pageUrl ? QStringLiteral("page:") + *pageUrl : QStringLiteral("url:") + url;
}

// BrowserMediaCapture uses this to decide whether its rows changed; a field missing here could
// change without the new rows being taken over or announced.
bool UnifiedMediaItem::sameFields(const UnifiedMediaItem& o) const {
  return url == o.url && downloadUrl == o.downloadUrl && pageUrl == o.pageUrl && type == o.type && title == o.title &&
         platform == o.platform && size == o.size && mimeType == o.mimeType && domain == o.domain &&
         acceptsRanges == o.acceptsRanges && category == o.category && thumbnailUrl == o.thumbnailUrl &&
         isPrimary == o.isPrimary && isDecorative == o.isDecorative && duration == o.duration;
}

}  // namespace app::browser
