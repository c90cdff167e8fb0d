#pragma once

// The small picture of a library file that the content rows and cards paint: the linked
// download's preferred thumbnail through the shared image cache, its remote thumbnail when that
// fails, and a movie icon when neither can be shown.

#include <QtCore/QCache>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QImage>

class QPainter;
class QRect;

namespace app::library {

struct LibraryMediaItem;

inline constexpr QSize kLibraryThumbnailSize(76, 46);

// "library_thumbnail_" + the media item's id.
QString libraryThumbnailKey(const QString& mediaItemId);

struct LibraryThumbnailSources {
  // Empty when the file has no linked download or the download no thumbnail: the icon alone.
  QString primary;
  // The download's remote thumbnail, when it is not the primary source already.
  QString secondary;
  bool operator==(const LibraryThumbnailSources&) const = default;
};

LibraryThumbnailSources libraryThumbnailSources(const LibraryMediaItem& item);

// Paints the box in the surface-container colour with corners of 4, the picture cropped to fill
// it, or the icon of the file's kind (22) when there is no picture: `kind` as the content model's
// meta role gives it ("image", "audio"; anything else the movie icon).
void paintLibraryThumbnail(QPainter& painter, const QRect& box, const QImage& picture, const QString& kind = {});

// Decoded pictures by media item id, loaded off the UI thread on first ask; `loaded` follows.
class LibraryThumbnailLoader final : public QObject {
  Q_OBJECT

 public:
  explicit LibraryThumbnailLoader(QObject* parent = nullptr);
  ~LibraryThumbnailLoader() override;

  // The picture when it is ready; null while it loads, when it failed, or without a source.
  QImage image(const QString& mediaItemId, const LibraryThumbnailSources& sources);
  // Whether every source of the item failed (it shows the icon for good).
  bool failed(const QString& mediaItemId) const { return failed_.contains(mediaItemId); }

 Q_SIGNALS:
  void loaded(const QString& mediaItemId);

 private:
  void load(const QString& mediaItemId, const QString& source, const QString& next, quint64 generation);
  void finish(const QString& mediaItemId, const QImage& image, const QString& next, quint64 generation);

  QCache<QString, QImage> images_{400};
  // The sources each id was asked with: new sources for an id start over.
  QHash<QString, LibraryThumbnailSources> asked_;
  QSet<QString> failed_;
  QHash<QString, quint64> generations_;
  quint64 nextGeneration_ = 0;
};

}  // namespace app::library
