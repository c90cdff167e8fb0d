#pragma once

// The display rules every row and card of a download shares: status colours, tints and icons,
// quality labels, transfer figures, thumbnails, site names and favicons, the retry word. Free
// functions over the immutable record or plain values, so that no two views disagree. The colour
// functions take the look (brightness and brand) instead of reading a widget.

#include "core/config/brand_config.h"
#include "features/download_views/list/download_display_icons.h"
#include "features/downloads/records/download_entity.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QList>
#include <QtCore/QPointF>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtGui/QFont>

#include <optional>

class QPainter;
class QWidget;

namespace app::download_views {

// The brightness and brand a list draws in. The brand is an input so that one process can draw
// all four.
struct DownloadListTheme {
  theme::Brightness brightness = theme::Brightness::light;
  core::Brand brand = core::BrandConfig::current().brand();
  bool highContrast = false;

  bool dark() const { return brightness == theme::Brightness::dark; }
  const core::BrandConfig& brandConfig() const { return core::BrandConfig::resolve(brand); }
  theme::AppSemanticColors roles() const { return theme::AppColors::rolesFor(brightness, highContrast, brand); }
  theme::StatusColors status() const { return theme::AppColors::status(brightness); }
  const theme::ColorScheme& scheme() const { return theme::AppColors::colorScheme(brightness, brand); }
  // What the application shows now, in the given brand.
  static DownloadListTheme current(core::Brand brand = core::BrandConfig::current().brand());

  bool operator==(const DownloadListTheme&) const = default;
};

// A paused, cancelled or failed download that waits for a free slot is drawn as queued.
downloads::DownloadEntity displayedDownload(const downloads::DownloadEntity& download, bool waitsForSlot);
downloads::DownloadStatus displayedStatus(downloads::DownloadStatus status, bool waitsForSlot);

std::optional<QString> effectiveDownloadQualityLabel(const downloads::DownloadEntity& download);
// The row's short quality label: "320 kbps", "1080p", "4K", the audio word, or the first 12
// characters; empty for labels that say how the file was taken rather than its quality.
QString formatQualityLabel(const QString& label);

// Whole percent 0..100, halves away from zero; NaN counts as 0.
int downloadProgressPercent(double fraction);
// Only while downloading or paused with a known size; always within 0..1.
std::optional<double> determinateDownloadProgress(const downloads::DownloadEntity& download);
std::optional<double> determinateDownloadProgress(downloads::DownloadStatus status, qint64 downloadedBytes, qint64 totalBytes);
// Weighted by size over the downloads that have a determinate progress.
std::optional<double> aggregateDeterminateDownloadProgress(const QList<downloads::DownloadEntity>& downloads);
bool showsDownloadProgress(const downloads::DownloadEntity& download);
// "42%", or the downloaded size while the size is unknown, or none.
std::optional<QString> downloadTransferMetric(const downloads::DownloadEntity& download);
std::optional<QString> downloadTransferMetric(downloads::DownloadStatus status, qint64 downloadedBytes, qint64 totalBytes);

QColor getDownloadStatusColor(const DownloadListTheme& look, downloads::DownloadStatus status);
QColor getDownloadStatusContainerColor(const DownloadListTheme& look, downloads::DownloadStatus status);
DownloadIcon getDownloadStatusIcon(downloads::DownloadStatus status);

enum class DownloadFileKind { video, audio, image, other };
// By the lower-cased extension with its dot (".mp4").
DownloadFileKind downloadFileKind(const QString& extension);
DownloadIcon getFileIcon(const QString& extension);
// `status` gives the colour of files that are neither video, audio nor image.
QColor getFileTypeColor(const DownloadListTheme& look, const QString& extension, downloads::DownloadStatus status);

// The pill that leads the metadata line when the downloaded file is gone.
struct FileMissingBadgeColors {
  QColor foreground;
  QColor fill;
  QColor border;
};
FileMissingBadgeColors fileMissingBadgeColors(const DownloadListTheme& look);
// A pill as wide as its content (at most `available`): a broken-image icon and the
// "file missing" text, 12 px bold; `dense` drops its vertical padding.
QFont fileMissingBadgeFont();
double fileMissingBadgeWidth(double available, bool dense = false);
// Painted at the start edge of `slot`, centred vertically.
void paintFileMissingBadge(QPainter& painter, const QRectF& slot, const DownloadListTheme& look, bool dense = false);

// The platform's display name, else the URL's host without "www.", else empty.
QString sourceDisplayName(const QString& platform, const QString& url);
// "<scheme>://<host>[:<explicit port>]/favicon.ico" for http and https addresses only.
std::optional<QString> sourceFaviconUri(const std::optional<QString>& url);
std::optional<QString> downloadSourceFaviconUri(const downloads::DownloadEntity& download);

std::optional<QString> effectiveDownloadThumbnail(const downloads::DownloadEntity& download);
std::optional<QString> playlistRepresentativeThumbnail(const QList<downloads::DownloadEntity>& downloads,
                                                       const std::optional<QString>& fallbackUrl = std::nullopt,
                                                       bool preferLocal = true);
// The same over records held elsewhere (a group's members), without copying them.
std::optional<QString> playlistRepresentativeThumbnailOf(const QList<const downloads::DownloadEntity*>& downloads,
                                                       const std::optional<QString>& fallbackUrl = std::nullopt,
                                                       bool preferLocal = true);

QString downloadRetryActionLabel(const downloads::DownloadEntity& download);

// A popup position relative to `overlay` for a rectangle in global coordinates: left, top, and
// the distances of its right and bottom edges from the overlay's right and bottom edges.
struct MenuPosition {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  bool operator==(const MenuPosition&) const = default;
};
MenuPosition menuPositionForGlobalRect(const QWidget& overlay, const QRectF& globalRect);

// Whether stop-and-save is offered: always while a live recording downloads; otherwise only once
// the check of its working folder (`folderHoldsRecording`, none while unknown) answered true.
bool offersStopAndSave(const downloads::DownloadEntity& download, std::optional<bool> folderHoldsRecording);

// The metadata parts of a row, in order: the site name (table rows), the extension, the quality and
// the total size; empty parts dropped.
QStringList downloadMetadataParts(const downloads::DownloadEntity& download, bool withSourceName);
// The same with the live total size of a progress snapshot.
QStringList downloadMetadataParts(const downloads::DownloadEntity& download, bool withSourceName, qint64 totalBytes);
// A failed link analysis kept as a ".url" row.
bool isExtractionFailurePlaceholder(const downloads::DownloadEntity& download);

}  // namespace app::download_views
