/*
 * Turns a download record into what a row or card shows: text, colours, icons, progress figures
 * and popup geometry. A caller can first pass the record through `displayedDownload`, so that the
 * later colour, icon and progress lookups follow the drawn status rather than the stored one.
 * Quality text takes two steps: `effectiveDownloadQualityLabel` picks the source text and
 * `formatQualityLabel` shortens it, and `downloadMetadataParts` joins both with the site,
 * extension and size. Missing data comes back as an empty optional or empty string, which the
 * callers here skip. Between calls the code keeps only constant lookup tables and patterns and a
 * per-thread cache of labels read from stored plans.
 */
#include "features/download_views/list/download_display.h"

#include "core/files/file_utils.h"
#include "core/platform/platform_style_helper.h"
#include "features/download_views/list/download_list_style.h"
#include "features/downloads/public/domain/retry_download_plan.h"

#include "l10n/app_localizations.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <climits>
#include <cmath>

namespace app::download_views {
namespace {

using l10n::AppLocalizations;

// `QColor::fromRgb` ignores the alpha byte of its argument, so the opacity comes only from
// `alpha`, in the range 0 to 1.
QColor displayWithAlpha(QRgb rgb, double alpha) {
  QColor colour = QColor::fromRgb(rgb);
  colour.setAlphaF(alpha);
  return colour;
}

// Treats blank text like absent text, so callers can fall through to their next source with one
// test.
std::optional<QString> displayTrimmedOrNone(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace

// Only the brand comes from the caller; brightness and contrast are read at the moment of the
// call, so a stored result does not follow a later theme change.
DownloadListTheme DownloadListTheme::current(core::Brand brand) {
  const theme::Appearance appearance = theme::Appearance::current();
  return {appearance.brightness, brand, appearance.highContrast};
}

// The flag overrides only these three resting states. A download that is already running,
// processing or completed keeps its own status even when `waitsForSlot` is true.
downloads::DownloadStatus displayedStatus(downloads::DownloadStatus status, bool waitsForSlot) {
  if (waitsForSlot && (status == downloads::DownloadStatus::paused || status == downloads::DownloadStatus::cancelled ||
                       status == downloads::DownloadStatus::failed))
    return downloads::DownloadStatus::queued;
  return status;
}

// Only the status differs in the copy; byte counts and the rest stay. A paused download at 40%
// that waits for a slot therefore loses its percentage, because `determinateDownloadProgress`
// gives none for queued.
downloads::DownloadEntity displayedDownload(const downloads::DownloadEntity& download, bool waitsForSlot) {
  const downloads::DownloadStatus shown = displayedStatus(download.status, waitsForSlot);
  if (shown == download.status) return download;
  downloads::DownloadEntity copy = download;
  copy.status = shown;
  return copy;
}

namespace {

// Gives a label only when the plan extracts audio and names both a format and a positive bitrate;
// a plan that cannot be parsed gives none. Format "mp3" with 320 becomes "MP3 · 320kbps", which
// `formatQualityLabel` later cuts to "320 kbps".
std::optional<QString> parsePlanAudioLabel(const QString& json) {
  const auto plan = downloads::RetryDownloadPlan::tryFromJsonString(json);
  if (!plan) return std::nullopt;
  const QString format = plan->audioFormat.value_or(QString()).trimmed().toLower();
  if (!plan->extractAudio || !plan->audioBitrateKbps || *plan->audioBitrateKbps <= 0 || format.isEmpty())
    return std::nullopt;
  return format.toUpper() + QStringLiteral(" · ") + QString::number(*plan->audioBitrateKbps) + QStringLiteral("kbps");
}

// Rows ask for their quality label on every paint and size query; parsing the stored plan each
// time cost more than drawing the row. A list holds few distinct plans, so the answer is kept per
// plan text.
std::optional<QString> planAudioLabel(const QString& json) {
  constexpr qsizetype kKeptPlans = 512;
  // Each thread has its own table, so painting needs no lock. A plan without an audio label is
  // stored too, as an empty optional, and is not parsed again on the next paint.
  thread_local QHash<QString, std::optional<QString>> kept;
  if (const auto found = kept.constFind(json); found != kept.cend()) return *found;
  // Emptying the whole table at the limit bounds its memory without tracking use; the plans still
  // on screen are simply parsed once more. The clear must come before the insert, or the new entry
  // would be lost before it is returned.
  if (kept.size() >= kKeptPlans) kept.clear();
  return *kept.insert(json, parsePlanAudioLabel(json));
}

}  // namespace

// The stored label decides first. With none, the result is none and the plan is not consulted;
// with a bitrate in it, the label stands as it is. Otherwise an audio label from the plan replaces
// it, so "Audio" with an mp3 plan at 320 gives "MP3 · 320kbps".
std::optional<QString> effectiveDownloadQualityLabel(const downloads::DownloadEntity& download) {
  const std::optional<QString> label = displayTrimmedOrNone(download.qualityLabel);
  if (!label) return std::nullopt;
  // At least two digits are required before the "k", so "128k" and "320 kbps" count as bitrates
  // while "4K" does not.
  static const QRegularExpression bitrate(QStringLiteral("\\d{2,4}\\s*k(?:b(?:ps)?)?"),
                                          QRegularExpression::CaseInsensitiveOption);
  if (bitrate.match(*label).hasMatch()) return label;
  if (download.executionPlanJson) {
    if (const std::optional<QString> audio = planAudioLabel(*download.executionPlanJson)) return audio;
  }
  return label;
}

// The tests run from the most specific to the least, and the first hit wins: "1080p 128k" yields
// "128 kbps", not "1080p".
QString formatQualityLabel(const QString& label) {
  static const QRegularExpression bitrate(QStringLiteral("(\\d{2,4})\\s*k(?:b(?:ps)?)?"),
                                          QRegularExpression::CaseInsensitiveOption);
  // The characters around the match must not be letters or digits, so "1080p60" is not cut to
  // "1080p" but falls through to the plain text below. The capture keeps the case of the input:
  // "4k" stays "4k".
  static const QRegularExpression resolution(
      QStringLiteral("(?:^|[^0-9A-Za-z])(\\d{3,4}p|[248]K)(?=$|[^0-9A-Za-z])"),
      QRegularExpression::CaseInsensitiveOption);
  if (const auto match = bitrate.match(label); match.hasMatch()) return match.captured(1) + QStringLiteral(" kbps");
  if (const auto match = resolution.match(label); match.hasMatch()) return match.captured(1);
  const QString lower = label.toLower();
  if (lower.contains(QLatin1String("audio"))) return AppLocalizations::navAudio();
  // "best available" must be the whole label, while "browser" may stand anywhere in it. The empty
  // result is dropped later by `downloadMetadataParts`.
  if (lower.trimmed() == QLatin1String("best available") || lower.contains(QLatin1String("browser"))) return {};
  return label.left(12);
}

int downloadProgressPercent(double fraction) {
  // NaN has to be caught before the clamp, which would pass it on to `lround`, where the result is
  // unspecified. Infinities need no such test, since the clamp turns them into 0 or 1. Rounding
  // means 0.996 already reads as 100.
  if (std::isnan(fraction)) return 0;
  return static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 100.0));
}

std::optional<double> determinateDownloadProgress(downloads::DownloadStatus status, qint64 downloadedBytes, qint64 totalBytes) {
  if (status != downloads::DownloadStatus::downloading && status != downloads::DownloadStatus::paused) return std::nullopt;
  // Zero or negative totals mean an unknown size here; this also keeps the division below from
  // dividing by zero.
  if (totalBytes <= 0) return std::nullopt;
  // Out-of-range counts are pulled to the ends: -5 of 1000 gives 0.0 and 1200 of 1000 gives 1.0.
  return std::clamp(static_cast<double>(std::max<qint64>(0, downloadedBytes)) / static_cast<double>(totalBytes), 0.0,
                    1.0);
}

std::optional<double> determinateDownloadProgress(const downloads::DownloadEntity& download) {
  return determinateDownloadProgress(download.status, download.downloadedBytes, download.totalBytes);
}

// Sums bytes instead of averaging fractions: 50 of 100 together with 0 of 300 gives 50 / 400 =
// 0.125, where an average would give 0.25.
std::optional<double> aggregateDeterminateDownloadProgress(const QList<downloads::DownloadEntity>& downloads) {
  // Doubles: a group of many large files must not overflow the sums.
  double done = 0;
  double total = 0;
  for (const downloads::DownloadEntity& download : downloads) {
    // A completed, queued or unknown-size member adds to neither sum, so the group figure
    // describes only the members that show progress themselves.
    if (!determinateDownloadProgress(download)) continue;
    done += static_cast<double>(std::max<qint64>(0, download.downloadedBytes));
    total += static_cast<double>(download.totalBytes);
  }
  // The total stays 0 for an empty list or one without a measurable member, and the result is then
  // none instead of 0 / 0.
  if (!(total > 0)) return std::nullopt;
  return std::clamp(done / total, 0.0, 1.0);
}

bool showsDownloadProgress(const downloads::DownloadEntity& download) { return determinateDownloadProgress(download).has_value(); }

// Percentage first, then bytes: 420 of 1000 gives "42%", the same 420 bytes with total 0 give a
// formatted size, and 0 bytes with total 0 give none. Statuses other than downloading and paused
// give none as well.
std::optional<QString> downloadTransferMetric(downloads::DownloadStatus status, qint64 downloadedBytes, qint64 totalBytes) {
  if (const auto progress = determinateDownloadProgress(status, downloadedBytes, totalBytes))
    return QString::number(downloadProgressPercent(*progress)) + QLatin1Char('%');
  if ((status == downloads::DownloadStatus::downloading || status == downloads::DownloadStatus::paused) && downloadedBytes > 0)
    return core::FileUtils::formatBytes(downloadedBytes, 0);
  return std::nullopt;
}

std::optional<QString> downloadTransferMetric(const downloads::DownloadEntity& download) {
  return downloadTransferMetric(download.status, download.downloadedBytes, download.totalBytes);
}

QColor getDownloadStatusColor(const DownloadListTheme& look, downloads::DownloadStatus status) {
  const theme::StatusColors colours = look.status();
  const bool dark = look.dark();
  switch (status) {
    case downloads::DownloadStatus::downloading: return QColor::fromRgb(colours.statusActive);
    case downloads::DownloadStatus::pending:
    case downloads::DownloadStatus::queued:
      return dark ? QColor::fromRgb(theme::AppColors::palette(look.brand).darkMetaText) : QColor(0x47, 0x55, 0x69);
    case downloads::DownloadStatus::postProcessing:
    case downloads::DownloadStatus::merging:
    case downloads::DownloadStatus::remuxing:
    case downloads::DownloadStatus::converting: {
      if (!dark) return QColor(0x7C, 0x3A, 0xED);
      const theme::ColorScheme& scheme = look.scheme();
      // Tertiary and secondary are optional in a scheme; primary is the last resort, so a colour
      // is found for each brand.
      return QColor::fromRgb(scheme.tertiary.value_or(scheme.secondary.value_or(scheme.primary)));
    }
    case downloads::DownloadStatus::completed: return QColor::fromRgb(colours.success);
    case downloads::DownloadStatus::paused: return QColor::fromRgb(colours.statusPaused);
    case downloads::DownloadStatus::failed: return QColor::fromRgb(colours.statusFailed);
    case downloads::DownloadStatus::cancelled: return QColor::fromRgb(colours.statusCancelled);
    case downloads::DownloadStatus::waitingForNetwork: return QColor::fromRgb(colours.warning);
  }
  // Reached only by a value outside the cases above. Leaving out a `default` lets compilers that
  // check enum switches report a newly added status.
  return QColor::fromRgb(colours.statusCancelled);
}

// Downloading uses a ready-made container colour; the other listed statuses lay a base colour at
// low opacity over whatever is behind. The opacity is mostly higher in dark mode, while pending
// and queued use 0.12 in both.
QColor getDownloadStatusContainerColor(const DownloadListTheme& look, downloads::DownloadStatus status) {
  const theme::StatusColors colours = look.status();
  const bool dark = look.dark();
  const double tint = dark ? 0.12 : 0.08;
  switch (status) {
    case downloads::DownloadStatus::downloading: return QColor::fromRgb(colours.statusActiveContainer);
    case downloads::DownloadStatus::pending:
    case downloads::DownloadStatus::queued:
      return displayWithAlpha(dark ? theme::AppColors::palette(look.brand).darkMetaText : 0xFF64748Bu, 0.12);
    case downloads::DownloadStatus::postProcessing:
    case downloads::DownloadStatus::merging:
    case downloads::DownloadStatus::remuxing:
    case downloads::DownloadStatus::converting: return displayWithAlpha(0xFF8B5CF6u, dark ? 0.15 : 0.08);
    case downloads::DownloadStatus::completed: return displayWithAlpha(colours.success, tint);
    case downloads::DownloadStatus::paused: return displayWithAlpha(colours.statusPaused, tint);
    case downloads::DownloadStatus::failed: return displayWithAlpha(colours.statusFailed, dark ? 0.15 : 0.08);
    case downloads::DownloadStatus::cancelled: return displayWithAlpha(colours.statusCancelled, tint);
    case downloads::DownloadStatus::waitingForNetwork: return displayWithAlpha(0xFFB45309u, tint);
  }
  return Qt::transparent;
}

DownloadIcon getDownloadStatusIcon(downloads::DownloadStatus status) {
  switch (status) {
    case downloads::DownloadStatus::completed: return DownloadIcon::checkCircle;
    case downloads::DownloadStatus::paused: return DownloadIcon::pauseCircle;
    case downloads::DownloadStatus::failed: return DownloadIcon::error;
    case downloads::DownloadStatus::cancelled: return DownloadIcon::cancel;
    case downloads::DownloadStatus::waitingForNetwork: return DownloadIcon::wifiOffRounded;
    // Covers downloading, pending, queued and the processing steps. A new status also lands here
    // without a compiler warning, unlike in the colour functions.
    default: return DownloadIcon::pending;
  }
}

// The comparison covers the whole string, so the leading dot is required: ".MP4" is a video, but
// "mp4" and an empty extension are `other`.
DownloadFileKind downloadFileKind(const QString& extension) {
  static const QStringList video{".mp4", ".mkv", ".avi", ".mov", ".webm"};
  static const QStringList audio{".mp3", ".wav", ".flac", ".m4a", ".aac", ".ogg", ".opus"};
  static const QStringList image{".jpg", ".jpeg", ".png", ".gif", ".webp"};
  const QString lower = extension.toLower();
  if (video.contains(lower)) return DownloadFileKind::video;
  if (audio.contains(lower)) return DownloadFileKind::audio;
  if (image.contains(lower)) return DownloadFileKind::image;
  return DownloadFileKind::other;
}

DownloadIcon getFileIcon(const QString& extension) {
  switch (downloadFileKind(extension)) {
    case DownloadFileKind::video: return DownloadIcon::videoCollection;
    case DownloadFileKind::audio: return DownloadIcon::musicNote;
    case DownloadFileKind::image: return DownloadIcon::image;
    case DownloadFileKind::other: break;
  }
  return DownloadIcon::insertDriveFile;
}

// The file type takes precedence over the status: a failed ".mp4" keeps the video blue, and only
// `other` files change colour with their status.
QColor getFileTypeColor(const DownloadListTheme& look, const QString& extension, downloads::DownloadStatus status) {
  switch (downloadFileKind(extension)) {
    case DownloadFileKind::video: return QColor(0x25, 0x63, 0xEB);
    case DownloadFileKind::audio: return QColor(0x8B, 0x5C, 0xF6);
    case DownloadFileKind::image: return QColor(0xB4, 0x53, 0x09);
    case DownloadFileKind::other: break;
  }
  return getDownloadStatusColor(look, status);
}

// In dark mode one failure colour serves at three strengths: full for text and icon, 0.12 for the
// fill, 0.4 for the border. Light mode takes three separate roles from the colour scheme.
FileMissingBadgeColors fileMissingBadgeColors(const DownloadListTheme& look) {
  if (look.dark()) {
    const QRgb failed = look.status().statusFailed;
    return {QColor::fromRgb(failed), displayWithAlpha(failed, 0.12), displayWithAlpha(failed, 0.4)};
  }
  const theme::ColorScheme& scheme = look.scheme();
  return {QColor::fromRgb(scheme.onErrorContainer), QColor::fromRgb(scheme.errorContainer),
          QColor::fromRgb(scheme.error)};
}

double fileMissingBadgeWidth(double available, bool dense) {
  Q_UNUSED(dense);
  const QFontMetricsF metrics(fileMissingBadgeFont());
  // The fixed parts are 6 padding, 12 icon, 4 gap and 6 padding, 28 in all. A text 70.3 wide
  // rounds up to 71 and gives 99; without the rounding, the text could be elided for a fraction of
  // a pixel. These numbers must match the offsets in `paintFileMissingBadge`.
  return std::min(available, 6 + 12 + 4 + std::ceil(metrics.horizontalAdvance(AppLocalizations::downloadsFileMissing())) + 6);
}

QFont fileMissingBadgeFont() { return DownloadListStyle::font(12, 700); }

void paintFileMissingBadge(QPainter& painter, const QRectF& slot, const DownloadListTheme& look, bool dense) {
  const QFontMetricsF metrics(fileMissingBadgeFont());
  const QString text = AppLocalizations::downloadsFileMissing();
  // The line height is rounded up, then 2 px are added above and below unless dense: 12 * 1.25 + 4
  // = 19 normally, and 14.4 rounded up to 15 when dense.
  const double height = std::ceil(12 * (dense ? 1.2 : 1.25)) + (dense ? 0 : 4);
  const double width = std::min(slot.width(), fileMissingBadgeWidth(slot.width(), dense));
  const FileMissingBadgeColors colours = fileMissingBadgeColors(look);
  const bool rtl = painter.layoutDirection() == Qt::RightToLeft;
  const QRectF pill(rtl ? slot.right() - width : slot.left(), slot.center().y() - height / 2, width, height);
  // Pen, brush, font and render hint all change below; the matching `restore` gives the caller its
  // painter back as it was.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colours.border, 1));
  painter.setBrush(colours.fill);
  // The 1 px pen is centred on the outline, so the half-pixel inset keeps the border inside the
  // pill's rectangle.
  painter.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), height / 2, height / 2);
  // Right to left, 18 is the 6 padding plus the 12 icon width, which mirrors the left-to-right
  // position.
  const QRectF icon(rtl ? pill.right() - 18 : pill.left() + 6, pill.center().y() - 6, 12, 12);
  paintDownloadIcon(painter, DownloadIcon::brokenImageOutlined, icon, colours.foreground);
  painter.setFont(fileMissingBadgeFont());
  painter.setPen(colours.foreground);
  // The text starts 22 from the leading edge (6 + 12 + 4) and stops 6 before the other. Right to
  // left the 22 lie on the right, so the box begins at 6. In a slot narrower than 28 the width
  // stops at 0 instead of going negative.
  const QRectF textBox = rtl ? QRectF(pill.left() + 6, pill.top(), std::max(0.0, pill.width() - 28), pill.height())
                             : QRectF(pill.left() + 22, pill.top(), std::max(0.0, pill.width() - 28), pill.height());
  painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                   metrics.elidedText(text, Qt::ElideRight, textBox.width()));
  painter.restore();
}

// A platform of "unknown", in any letter case, counts as missing. An address without a scheme
// parses as a path with no host, so it gives an empty name.
QString sourceDisplayName(const QString& platform, const QString& url) {
  const QString trimmed = platform.trimmed();
  if (!trimmed.isEmpty() && trimmed.toLower() != QLatin1String("unknown"))
    return core::PlatformStyleHelper::getNameForPlatform(trimmed);
  const QUrl parsed(url.trimmed(), QUrl::TolerantMode);
  if (!parsed.isValid()) return {};
  QString host = parsed.host().toLower();
  if (host.startsWith(QLatin1String("www."))) host = host.mid(4);
  return host;
}

std::optional<QString> sourceFaviconUri(const std::optional<QString>& url) {
  if (!url) return std::nullopt;
  const QUrl parsed(url->trimmed(), QUrl::TolerantMode);
  if (!parsed.isValid()) return std::nullopt;
  const QString scheme = parsed.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
  if (parsed.host().isEmpty()) return std::nullopt;
  // Building a new URL instead of editing the parsed one leaves the original path, query, fragment
  // and user information behind.
  QUrl favicon;
  favicon.setScheme(scheme);
  favicon.setHost(parsed.host());
  // `QUrl::port` returns -1 when the address names no port, and the default port is then left
  // unwritten.
  if (parsed.port() >= 0) favicon.setPort(parsed.port());
  favicon.setPath(QStringLiteral("/favicon.ico"));
  return favicon.toString(QUrl::FullyEncoded);
}

std::optional<QString> downloadSourceFaviconUri(const downloads::DownloadEntity& download) {
  return sourceFaviconUri(download.browserUrl());
}

// A blank local path does not hide `thumbnail`; both are trimmed and tested before use.
std::optional<QString> effectiveDownloadThumbnail(const downloads::DownloadEntity& download) {
  if (const auto local = displayTrimmedOrNone(download.localThumbnailPath)) return local;
  return displayTrimmedOrNone(download.thumbnail);
}

std::optional<QString> playlistRepresentativeThumbnail(const QList<downloads::DownloadEntity>& downloads,
                                                       const std::optional<QString>& fallbackUrl, bool preferLocal) {
  // The pointers refer to elements of `downloads` and are used only during this call; the result
  // is a string of its own, so none of them outlives the list.
  QList<const downloads::DownloadEntity*> refs;
  refs.reserve(downloads.size());
  for (const downloads::DownloadEntity& download : downloads) refs.push_back(&download);
  return playlistRepresentativeThumbnailOf(refs, fallbackUrl, preferLocal);
}

// Tries the first playlist entry, then the fallback address, then the remaining entries in order.
// The pointers must not be null, since the sort reads through them.
std::optional<QString> playlistRepresentativeThumbnailOf(const QList<const downloads::DownloadEntity*>& downloads,
                                                       const std::optional<QString>& fallbackUrl, bool preferLocal) {
  QList<const downloads::DownloadEntity*> sorted = downloads;
  std::stable_sort(sorted.begin(), sorted.end(), [](const downloads::DownloadEntity* a, const downloads::DownloadEntity* b) {
    // Entries without an index sort last: indexes 2, none, 1 become 1, 2, none. Equal indexes are
    // ordered by id, so the chosen picture does not depend on the order of the incoming list when
    // ids differ.
    const qint64 ia = a->playlistIndex.value_or(INT_MAX);
    const qint64 ib = b->playlistIndex.value_or(INT_MAX);
    if (ia != ib) return ia < ib;
    return a->id < b->id;
  });
  auto candidate = [preferLocal](const downloads::DownloadEntity& download) -> std::optional<QString> {
    return displayTrimmedOrNone(preferLocal ? download.preferredThumbnail() : std::optional<QString>(download.thumbnail));
  };
  if (!sorted.isEmpty()) {
    if (auto first = candidate(*sorted.front())) return first;
  }
  if (auto fallback = displayTrimmedOrNone(fallbackUrl)) return fallback;
  // Starts at 1 because the front entry was already tried before the fallback.
  for (qsizetype i = 1; i < sorted.size(); ++i) {
    if (auto later = candidate(*sorted[i])) return later;
  }
  return std::nullopt;
}

QString downloadRetryActionLabel(const downloads::DownloadEntity& download) {
  return download.isPartialBrowserGalleryRetry() ? AppLocalizations::downloadsRetryFailed()
                                                 : AppLocalizations::commonRetry();
}

// Both corners are mapped and then put in order, so the rectangle keeps a positive size even if
// the mapping flips them. In an 800 by 600 overlay, a local rectangle from (700, 100) to (740,
// 120) gives left 700, top 100, right 60, bottom 480. Edges beyond the overlay give negative
// distances.
MenuPosition menuPositionForGlobalRect(const QWidget& overlay, const QRectF& globalRect) {
  const QPointF topLeft = overlay.mapFromGlobal(globalRect.topLeft());
  const QPointF bottomRight = overlay.mapFromGlobal(globalRect.bottomRight());
  const QRectF local = QRectF(topLeft, bottomRight).normalized();
  return {local.left(), local.top(), overlay.width() - local.right(), overlay.height() - local.bottom()};
}

bool offersStopAndSave(const downloads::DownloadEntity& download, std::optional<bool> folderHoldsRecording) {
  if (!download.canStopAndSaveLiveRecording()) return false;
  if (download.status == downloads::DownloadStatus::downloading) return true;
  // Without a working folder the answer is no, whatever the folder check reported.
  if (!download.tempDirPath || download.tempDirPath->isEmpty()) return false;
  return folderHoldsRecording.value_or(false);
}

// All three conditions are needed: a ".url" file that completed normally, or one without a source
// address, is treated as an ordinary download.
bool isExtractionFailurePlaceholder(const downloads::DownloadEntity& download) {
  return download.status == downloads::DownloadStatus::failed && download.filename.endsWith(QLatin1String(".url"), Qt::CaseInsensitive) &&
         !download.browserUrl().isEmpty();
}

QStringList downloadMetadataParts(const downloads::DownloadEntity& download, bool withSourceName) {
  return downloadMetadataParts(download, withSourceName, download.totalBytes);
}

QStringList downloadMetadataParts(const downloads::DownloadEntity& download, bool withSourceName, qint64 totalBytes) {
  QStringList parts;
  if (withSourceName) parts << sourceDisplayName(download.platform.trimmed(), download.browserUrl());
  // Stays empty for a failed link analysis, so no "URL" extension is shown for a file that was
  // never the real target.
  QString extension;
  if (!isExtractionFailurePlaceholder(download)) {
    extension = download.fileExtension();
    extension.remove(QLatin1Char('.'));
    extension = extension.toUpper();
    parts << extension;
  }
  if (const auto label = effectiveDownloadQualityLabel(download)) {
    const QString quality = formatQualityLabel(*label);
    const QString lower = quality.toLower();
    // Avoids saying the same thing twice: a label "MP3" on an ".mp3" file is left out because the
    // extension already shows it.
    if (lower != extension.toLower() && !lower.contains(QLatin1String("browser"))) parts << quality;
  }
  if (totalBytes > 0) parts << core::FileUtils::formatBytes(totalBytes, 0);
  // One filter at the end catches blanks from each source, such as an unknown site, a file without
  // an extension or a quality label that was formatted to nothing.
  QStringList kept;
  for (const QString& part : std::as_const(parts)) {
    if (!part.trimmed().isEmpty()) kept << part;
  }
  return kept;
}

}  // namespace app::download_views
