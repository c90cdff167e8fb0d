#pragma once

// Decodes an image file for the image viewer, meant for a worker thread: never larger than it is
// shown, with the file's own rotation applied, and within a memory limit so that a file claiming
// an enormous size is refused rather than allocated.

#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QImage>

namespace app::player {

// Qt's reader refuses images whose pixels would take more than this (in MiB).
inline constexpr int kImageAllocationLimitMiB = 256;

struct DecodedImage {
  enum class Outcome { decoded, missing, undecodable };
  Outcome outcome = Outcome::undecodable;
  QImage image;
  // The size the file holds, after its rotation.
  QSize sourceSize;
  QString error;
};

// Decodes `path` to fit `bound` (device pixels; an empty bound keeps the file's size).
DecodedImage decodeImageFile(const QString& path, QSize bound);
// A thumbnail `side` device pixels square, the image cropped to fill it.
DecodedImage decodeImageThumbnail(const QString& path, int side);

}  // namespace app::player
