/*
 * Holds the image viewer's decisions as functions without state: which images to show and where to
 * start, what a key does, and how far to zoom, scroll and scale. Results are clamped or fall back
 * to a default, so callers need not check the edges themselves.
 */
#include "features/player/domain/image_viewer_rules.h"

#include "core/files/file_utils.h"

#include <QtCore/QFileInfo>

#include <algorithm>

namespace app::player {

QList<downloads::DownloadEntity> imageViewerImages(const downloads::DownloadEntity& download,
                                                   const QList<downloads::DownloadEntity>& carousel) {
  if (!carousel.isEmpty()) return carousel;
  return {download};
}

// Matches by id. An empty carousel or an absent download gives 0, which also fits the one-image
// list built by imageViewerImages.
int imageViewerStartIndex(const downloads::DownloadEntity& download, const QList<downloads::DownloadEntity>& carousel) {
  for (qsizetype i = 0; i < carousel.size(); ++i)
    if (carousel[i].id == download.id) return int(i);
  return 0;
}

double zoomedInScale(double currentScale) {
  return std::clamp(currentScale + kImageZoomStep, kImageMinScale, kImageMaxScale);
}

double zoomedOutScale(double currentScale) {
  return std::clamp(currentScale - kImageZoomStep, kImageMinScale, kImageMaxScale);
}

// Arrows act only inside a carousel and do not wrap: with 3 images, right at index 2 is ignored.
ImageViewerKeyAction imageViewerKeyAction(int key, bool carousel, int index, int count) {
  switch (key) {
    case Qt::Key_Left: return carousel && index > 0 ? ImageViewerKeyAction::previous : ImageViewerKeyAction::ignored;
    case Qt::Key_Right:
      return carousel && index < count - 1 ? ImageViewerKeyAction::next : ImageViewerKeyAction::ignored;
    case Qt::Key_Escape: return ImageViewerKeyAction::close;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return ImageViewerKeyAction::zoomIn;
    case Qt::Key_Minus: return ImageViewerKeyAction::zoomOut;
    case Qt::Key_0: return ImageViewerKeyAction::resetZoom;
    default: return ImageViewerKeyAction::ignored;
  }
}

// Centres the item's slot in the view. If the pitch were 80, index 5 in a 400 wide view would give
// 400 - 200 + 40 = 240. A negative extent is raised to 0 because std::clamp requires ordered
// bounds.
int filmstripScrollTarget(int index, int viewWidth, int maxExtent) {
  const int target = index * kFilmstripPitch - viewWidth / 2 + kFilmstripPitch / 2;
  return std::clamp(target, 0, std::max(0, maxExtent));
}

std::optional<QString> imageFilePath(const downloads::DownloadEntity& download) {
  return core::FileUtils::resolvePathWithinRoot(download.filename, download.savePath);
}

QString imageInfoFormat(const downloads::DownloadEntity& download) { return download.fileExtension().toUpper(); }

QSize imageDecodeSize(QSize source, QSize bound, bool vector) {
  if (source.isEmpty() || bound.isEmpty()) return source;
  // Vector images are also scaled up to the bound, while raster images that already fit keep their
  // size.
  if (vector) return source.scaled(bound, Qt::KeepAspectRatio);
  if (source.width() <= bound.width() && source.height() <= bound.height()) return source;
  // Integer scaling can round a thin side to 0: 4000x10 within 100x100 becomes 100x0, which is
  // then raised to 100x1.
  return source.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

}  // namespace app::player
