/*
 * Derives what is shown for a media item from its file name and, when there is one, its download
 * record. The type checks compare the lower-cased extension exactly, so the lists here must stay
 * lower case and keep their dots.
 */
#include "features/library/public/domain/library_collection.h"

#include "core/errors/text_form.h"

namespace app::library {

namespace {

bool extensionIn(const QString& extension, std::initializer_list<const char*> list) {
  for (const char* item : list) {
    if (extension == QLatin1String(item)) return true;
  }
  return false;
}

}  // namespace

QString LibraryMediaItem::fileExtension() const {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  // A dot at index 0 starts no extension: ".png" gives an empty text and is no image, while
  // "a.tar.GZ" gives ".gz".
  if (dot <= 0) return {};
  return fileName.mid(dot).toLower();
}

bool LibraryMediaItem::isImage() const {
  return extensionIn(fileExtension(), {".bmp", ".gif", ".jpeg", ".jpg", ".png", ".webp"});
}

bool LibraryMediaItem::isAudio() const {
  return extensionIn(fileExtension(), {".aac", ".flac", ".m4a", ".mp3", ".ogg", ".opus", ".wav", ".wma"});
}

bool LibraryMediaItem::isAvailable() const { return availability == QLatin1String(asset_availability::available); }

// A blank download title falls back to the file name without its last extension.
QString LibraryMediaItem::displayTitle() const {
  if (download && download->title) {
    const QString title = download->title->trimmed();
    if (!title.isEmpty()) return title;
  }
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  return dot <= 0 ? fileName : fileName.left(dot);
}

std::optional<QString> LibraryMediaItem::formattedDuration() const {
  if (!download) return std::nullopt;
  return download->formattedDuration();
}

std::optional<QString> LibraryMediaItem::thumbnail() const {
  if (!download) return std::nullopt;
  return download->preferredThumbnail();
}

}  // namespace app::library
