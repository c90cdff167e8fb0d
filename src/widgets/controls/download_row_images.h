#pragma once

// The pictures of painted download rows: thumbnails, site favicons and platform icons, decoded off
// the UI thread at the size they are drawn and kept in one bounded cache per list, so that no row
// needs a widget or a pixmap of its own. A paint never waits: what is not ready yet draws the
// placeholder, and `imageReady` asks the view to repaint once it is.

#include <QtCore/QCache>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QPixmap>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QUrl;

namespace app::controls {

class DownloadRowImages final : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // Pixel bytes the decoded pictures may hold together.
    qint64 cacheBytes = 48LL * 1024 * 1024;
    // Favicons: the whole exchange, the body limit and the redirects followed.
    std::chrono::milliseconds faviconTimeout{8000};
    qint64 faviconMaxBytes = 256 * 1024;
    int faviconMaxRedirects = 3;
    // None: the application's shared HTTP client (its proxy applies).
    QNetworkAccessManager* network = nullptr;
  };

  explicit DownloadRowImages(QObject* parent = nullptr);
  DownloadRowImages(Options options, QObject* parent);
  ~DownloadRowImages() override;
  Q_DISABLE_COPY_MOVE(DownloadRowImages)

  enum class Load { loading, ready, failed };

  // A thumbnail fitted inside `size` (logical pixels) at `ratio`; `fallback` (the remote
  // thumbnail) is tried when `source` cannot be shown. Greyscale for failed and cancelled rows.
  std::optional<QPixmap> thumbnail(const QString& source, const QString& fallback, QSize size, qreal ratio,
                                   bool greyscale = false);
  // How the picture of those arguments stands (loading also while not asked yet).
  Load thumbnailLoad(const QString& source, const QString& fallback, QSize size, qreal ratio) const;
  // The site's favicon, fetched from an http or https "/favicon.ico" address.
  std::optional<QPixmap> favicon(const QString& uri, int size, qreal ratio);
  Load faviconLoad(const QString& uri, int size, qreal ratio) const;
  // The platform's icon as the shell draws it; rendered once per size.
  QPixmap platformIcon(const QString& platform, int size, qreal ratio);

  // Bytes held by decoded pictures and pixmaps.
  qint64 cachedBytes() const { return (decoded_.totalCost() + pixmaps_.totalCost()) * 1024LL; }

 Q_SIGNALS:
  // A picture became ready or failed; the view repaints the rows it shows.
  void imageReady(const QString& key);

 private:
  using Done = std::function<void(QImage)>;
  void loadPicture(const QString& source, QSize pixelBound, Done done);
  void fetchFavicon(const QUrl& url, int redirectsLeft, QSize pixelBound, Done done);
  void decodeOffThread(QByteArray bytes, QSize pixelBound, Done done);
  void finish(const QString& key, const QImage& image);
  // Marks `key` as loading, first forgetting settled entries when there are many.
  void markLoading(const QString& key);
  static QString thumbnailKey(const QString& source, const QString& fallback, QSize pixels);
  static QString faviconKey(const QUrl& url, QSize pixels);
  std::optional<QPixmap> readyPixmap(const QString& key, qreal ratio, bool greyscale);
  QNetworkAccessManager& network();

  Options options_;
  // What was asked and how it went; settled entries are forgotten past kMaxKnownLoads.
  static constexpr qsizetype kMaxKnownLoads = 4096;
  QHash<QString, Load> loads_;
  // Decoded pictures at their bound and ready-to-draw pixmaps; costs in KiB.
  QCache<QString, QImage> decoded_;
  QCache<QString, QPixmap> pixmaps_;
};

}  // namespace app::controls
