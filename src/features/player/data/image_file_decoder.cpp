/*
 * Reads an image from disk at a reduced size and reports how that went. Both public functions feed
 * one routine, which works out the target size from the header before any pixels are decoded, so a
 * large photo need not be expanded in full. The viewer variant fits the bound; the thumbnail
 * variant fills it and then cuts out the middle.
 */
#include "features/player/data/image_file_decoder.h"

#include "features/player/domain/image_viewer_rules.h"

#include <QtCore/QFileInfo>
#include <QtGui/QImageReader>

namespace app::player {

namespace {

// Also true for 270 degrees, since Qt builds that value from the 90 and 180 degree bits.
bool rotatesQuarter(QImageIOHandler::Transformations transformation) {
  return transformation.testFlag(QImageIOHandler::TransformationRotate90);
}

DecodedImage readScaled(const QString& path, QSize bound, bool crop) {
  DecodedImage result;
  if (!QFileInfo(path).isFile()) {
    result.outcome = DecodedImage::Outcome::missing;
    return result;
  }
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);
  reader.setAllocationLimit(kImageAllocationLimitMiB);
  const QSize stored = reader.size();
  const bool quarter = rotatesQuarter(reader.transformation());
  result.sourceSize = quarter ? stored.transposed() : stored;
  const bool vector = reader.format() == "svg" || reader.format() == "svgz";
  if (stored.isValid() && !bound.isEmpty()) {
    // The scaled size is applied before the rotation, so the bound is turned with the file.
    const QSize fileBound = quarter ? bound.transposed() : bound;
    QSize target;
    if (crop) {
      target = stored.scaled(fileBound, Qt::KeepAspectRatioByExpanding).expandedTo(QSize(1, 1));
      // A small raster image is not enlarged: 300x100 for a side of 200 would need 600x200, so it
      // stays 300x100 and the crop below gives 200x100.
      if (!vector && (target.width() > stored.width() || target.height() > stored.height())) target = stored;
    } else {
      target = imageDecodeSize(stored, fileBound, vector);
    }
    if (target != stored) reader.setScaledSize(target);
  }
  QImage image = reader.read();
  if (image.isNull()) {
    result.outcome = DecodedImage::Outcome::undecodable;
    result.error = reader.errorString();
    return result;
  }
  if (crop && !bound.isEmpty()) {
    // The image is already rotated here, so the bound applies unturned.
    const QSize side = bound.boundedTo(image.size());
    image = image.copy(QRect(QPoint((image.width() - side.width()) / 2, (image.height() - side.height()) / 2), side));
  }
  result.outcome = DecodedImage::Outcome::decoded;
  result.image = std::move(image);
  return result;
}

}  // namespace

DecodedImage decodeImageFile(const QString& path, QSize bound) { return readScaled(path, bound, false); }

DecodedImage decodeImageThumbnail(const QString& path, int side) { return readScaled(path, QSize(side, side), true); }

}  // namespace app::player
