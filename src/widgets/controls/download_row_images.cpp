/*
 * Hands pictures to painting code without making it wait: thumbnail and favicon return a cached
 * pixmap, or start a load and return nothing. A load fetches or reads the bytes, decodes them on a
 * worker pool and ends in finish, which stores the image and emits imageReady with its key, so
 * that a view can ask again. One cache holds decoded images, a second the pixmaps made from them.
 * The state kept for each key in loads_ stops repeated paints from starting the same load twice.
 */
#include "widgets/controls/download_row_images.h"

#include "core/network/tool_http_client.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/controls/app_state_view.h"
#include "widgets/theme/app_colors.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFutureWatcher>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace app::controls {
namespace {

// Counted in KiB and at least 1, so tiny pictures still use up the cache's budget: 400 bytes would
// otherwise cost 0.
int rowImagesCostKiB(const QImage& image) { return std::max<int>(1, static_cast<int>(image.sizeInBytes() / 1024)); }

// Checks the first favicon address and each redirect target, so a redirect cannot lead to another
// scheme.
bool rowImagesWebAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Turns a logical size into device pixels, never below 1: 40 by 22 at ratio 1.5 becomes 60 by 33.
QSize rowImagesPixels(QSize size, qreal ratio) {
  return {std::max(1, qRound(size.width() * ratio)), std::max(1, qRound(size.height() * ratio))};
}

QString rowImagesSizeKey(QSize pixels) { return QStringLiteral("%1x%2").arg(pixels.width()).arg(pixels.height()); }

}  // namespace

DownloadRowImages::DownloadRowImages(QObject* parent) : DownloadRowImages(Options{}, parent) {}

DownloadRowImages::DownloadRowImages(Options options, QObject* parent) : QObject(parent), options_(options) {
  // Each cache gets half the budget in KiB, but no less than 1024. A budget of 64 MiB gives 32768
  // each; one of 1 MiB is raised from 512 to 1024 each.
  const int half = static_cast<int>(std::max<qint64>(1024, options_.cacheBytes / 2 / 1024));
  decoded_.setMaxCost(half);
  pixmaps_.setMaxCost(half);
}

DownloadRowImages::~DownloadRowImages() = default;

// Used for favicon requests; web thumbnails go through fetchCachedImageBody instead.
QNetworkAccessManager& DownloadRowImages::network() {
  return options_.network ? *options_.network : core::ToolHttpClient::shared()->network();
}

// Looks for a finished pixmap first, then makes one from the decoded image. The grey form has its
// own pixmap key but shares the decoded image, so switching to it needs no new load.
std::optional<QPixmap> DownloadRowImages::readyPixmap(const QString& key, qreal ratio, bool greyscale) {
  const QString pixmapKey = key + (greyscale ? QStringLiteral("|g") : QString());
  if (QPixmap* cached = pixmaps_.object(pixmapKey)) return *cached;
  const QImage* image = decoded_.object(key);
  if (!image) return std::nullopt;
  QImage shown = greyscale ? image->convertToFormat(QImage::Format_Grayscale8) : *image;
  auto* pixmap = new QPixmap(QPixmap::fromImage(shown));
  pixmap->setDevicePixelRatio(ratio);
  // Copied before the insert, because QCache takes ownership and may delete the pixmap at once if
  // it costs more than the cache holds.
  const QPixmap result = *pixmap;
  pixmaps_.insert(pixmapKey, pixmap, rowImagesCostKiB(shown));
  return result;
}

std::optional<QPixmap> DownloadRowImages::thumbnail(const QString& source, const QString& fallback, QSize size,
                                                    qreal ratio, bool greyscale) {
  const QString first = source.trimmed();
  const QString second = fallback.trimmed();
  if (first.isEmpty() && second.isEmpty()) return std::nullopt;
  const QSize pixels = rowImagesPixels(size, ratio);
  // Both addresses and the pixel size are part of the key, so the same picture at another size or
  // screen ratio is a separate load.
  const QString key = thumbnailKey(first, second, pixels);
  if (auto ready = readyPixmap(key, ratio, greyscale)) return ready;
  const Load load = loads_.value(key, Load::failed);
  // Returns nothing while the load runs and also after it failed, so a broken picture is not
  // requested again on each paint. It gets another try once markLoading has dropped its entry.
  if (loads_.contains(key) && load != Load::ready) return std::nullopt;
  // Not asked yet, or evicted since: decode (again).
  markLoading(key);
  // The object may be gone by the time the timer or a load calls back, so each step checks this
  // pointer first.
  QPointer<DownloadRowImages> self(this);
  // Started after the paint: a page of new tiles asks for all its pictures at once, and starting
  // a request costs the paint more than drawing the tile does.
  QTimer::singleShot(0, this, [self, key, first, second, pixels] {
    if (!self) return;
    self->loadPicture(first, pixels, [self, key, first, second, pixels](QImage image) {
      if (!self) return;
      // The fallback is tried only if the first picture failed and the fallback is a different,
      // non-empty address. An empty first address fails at once and so leads straight to it.
      if (!image.isNull() || second.isEmpty() || second == first) {
        self->finish(key, image);
        return;
      }
      self->loadPicture(second, pixels, [self, key](QImage later) {
        if (self) self->finish(key, later);
      });
    });
  });
  return std::nullopt;
}

// Only reports and starts nothing; a key not known yet counts as loading.
DownloadRowImages::Load DownloadRowImages::thumbnailLoad(const QString& source, const QString& fallback, QSize size,
                                                         qreal ratio) const {
  const QString key = thumbnailKey(source.trimmed(), fallback.trimmed(), rowImagesPixels(size, ratio));
  const Load load = loads_.value(key, Load::loading);
  // A ready picture that the cache let go is decoded again on the next paint.
  return load == Load::ready && !decoded_.contains(key) && !pixmaps_.contains(key) ? Load::loading : load;
}

// The prefixes t, f and p keep thumbnails, favicons and platform icons apart in the caches they
// share.
QString DownloadRowImages::thumbnailKey(const QString& source, const QString& fallback, QSize pixels) {
  return QStringLiteral("t|%1|%2|%3").arg(source, fallback, rowImagesSizeKey(pixels));
}

QString DownloadRowImages::faviconKey(const QUrl& url, QSize pixels) {
  return QStringLiteral("f|%1|%2").arg(url.toString(QUrl::FullyEncoded), rowImagesSizeKey(pixels));
}

// An address that is not a web address is refused before any state is recorded. Unlike thumbnail,
// this starts the request right away and has no fallback.
std::optional<QPixmap> DownloadRowImages::favicon(const QString& uri, int size, qreal ratio) {
  const QUrl url(uri.trimmed());
  if (!rowImagesWebAddress(url)) return std::nullopt;
  const QSize pixels = rowImagesPixels(QSize(size, size), ratio);
  const QString key = faviconKey(url, pixels);
  if (auto ready = readyPixmap(key, ratio, false)) return ready;
  if (loads_.contains(key) && loads_.value(key) != Load::ready) return std::nullopt;
  markLoading(key);
  QPointer<DownloadRowImages> self(this);
  fetchFavicon(url, options_.faviconMaxRedirects, pixels, [self, key](QImage image) {
    if (self) self->finish(key, image);
  });
  return std::nullopt;
}

DownloadRowImages::Load DownloadRowImages::faviconLoad(const QString& uri, int size, qreal ratio) const {
  const QString key = faviconKey(QUrl(uri.trimmed()), rowImagesPixels(QSize(size, size), ratio));
  const Load load = loads_.value(key, Load::loading);
  return load == Load::ready && !decoded_.contains(key) && !pixmaps_.contains(key) ? Load::loading : load;
}

// Drawn on the spot, so there is no load state and no signal. It builds a widget to do so and must
// therefore run on the GUI thread.
QPixmap DownloadRowImages::platformIcon(const QString& platform, int size, qreal ratio) {
  const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
  // The brightness is part of the key so that an icon drawn for the dark theme is not reused in
  // the light one.
  const QString key = QStringLiteral("p|%1|%2|%3|%4").arg(platform.toLower()).arg(size).arg(ratio).arg(dark);
  if (QPixmap* cached = pixmaps_.object(key)) return *cached;
  const QImage image = controls::PlatformIcon(platform, size).render(ratio);
  auto* pixmap = new QPixmap(QPixmap::fromImage(image));
  pixmap->setDevicePixelRatio(ratio);
  const QPixmap result = *pixmap;
  pixmaps_.insert(key, pixmap, rowImagesCostKiB(image));
  return result;
}

void DownloadRowImages::markLoading(const QString& key) {
  if (loads_.size() >= kMaxKnownLoads) {
    // A failed picture may be asked again later; a picture still loading keeps its entry.
    for (auto it = loads_.begin(); it != loads_.end();) {
      // Ready entries are dropped as well, but their pictures stay in the caches, which are asked
      // before loads_. If everything is still loading, nothing is removed and the map grows past
      // the limit.
      if (it.value() == Load::loading) ++it;
      else it = loads_.erase(it);
    }
  }
  loads_.insert(key, Load::loading);
}

// Every started load should end here, or its key stays at loading. The signal is sent for failures
// too, and last, so that a slot asking again finds the new state.
void DownloadRowImages::finish(const QString& key, const QImage& image) {
  if (image.isNull()) {
    loads_.insert(key, Load::failed);
  } else {
    decoded_.insert(key, new QImage(image), rowImagesCostKiB(image));
    loads_.insert(key, Load::ready);
  }
  Q_EMIT imageReady(key);
}

void DownloadRowImages::decodeOffThread(QByteArray bytes, QSize pixelBound, Done done) {
  auto* watcher = new QFutureWatcher<QImage>(this);
  // Connected before setFuture, so a decode that ends quickly is not missed. With this object as
  // context, the result is handled on its thread and dropped if it is destroyed.
  connect(watcher, &QFutureWatcher<QImage>::finished, this, [watcher, done = std::move(done)] {
    watcher->deleteLater();
    done(watcher->result());
  });
  const controls::ImageDecodeBound bound{pixelBound.width(), pixelBound.height()};
  // The worker captures the bytes and the bound but not this object, so it can finish after the
  // object is gone.
  watcher->setFuture(QtConcurrent::run(&controls::cachedImageDecodePool(), [bytes = std::move(bytes), bound] {
    return controls::decodeImageBounded(bytes, bound);
  }));
}

// Reports through done on each route, with a null image for failure. For an empty source done runs
// before this returns; otherwise it runs after the file or network work.
void DownloadRowImages::loadPicture(const QString& source, QSize pixelBound, Done done) {
  if (source.isEmpty()) {
    done({});
    return;
  }
  if (controls::AppCachedImage::isLocalPath(source)) {
    const QString path = controls::AppCachedImage::localFilePath(source);
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [watcher, done = std::move(done)] {
      watcher->deleteLater();
      done(watcher->result());
    });
    const controls::ImageDecodeBound bound{pixelBound.width(), pixelBound.height()};
    // Reading and decoding both stay off the UI thread: a slow disk must not stall a paint.
    watcher->setFuture(QtConcurrent::run(&controls::cachedImageDecodePool(), [path, bound] {
      const auto bytes = controls::readRegularImageFile(path);
      return bytes ? controls::decodeImageBounded(*bytes, bound) : QImage();
    }));
    return;
  }
  QPointer<DownloadRowImages> self(this);
  controls::fetchCachedImageBody(QUrl(source), this,
                                 [self, pixelBound, done = std::move(done)](std::optional<QByteArray> body) mutable {
                                   if (!self) return;
                                   if (!body) {
                                     done({});
                                     return;
                                   }
                                   self->decodeOffThread(std::move(*body), pixelBound, std::move(done));
                                 });
}

void DownloadRowImages::fetchFavicon(const QUrl& url, int redirectsLeft, QSize pixelBound, Done done) {
  QNetworkRequest request(url);
  // Redirects are followed by hand below, so that each target can be checked and counted.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(static_cast<int>(options_.faviconTimeout.count()));
  QNetworkReply* reply = network().get(request);
  // Ties the reply to this object, so it does not live on with a network manager that others
  // share.
  reply->setParent(this);
  const qint64 maxBytes = options_.faviconMaxBytes;
  // The transfer time-out only notices silence; a host that trickles bytes is cut off here.
  QTimer::singleShot(options_.faviconTimeout, reply, [reply] { reply->abort(); });
  // Stops an oversized body while it is still arriving. abort makes the reply finish with an
  // error, so the handler below still calls done.
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64) {
    if (received > maxBytes) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, url, redirectsLeft, pixelBound, done]() mutable {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // With redirectsLeft at 2, two hops are followed; a third redirect falls through to the status
    // check and ends as a failure. Each hop is a new request with its own time limit.
    if (status >= 300 && status < 400 && redirectsLeft > 0) {
      // The target may be relative: /icon.png is resolved against the address just asked.
      const QUrl target = url.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
      if (rowImagesWebAddress(target)) {
        fetchFavicon(target, redirectsLeft - 1, pixelBound, std::move(done));
        return;
      }
    }
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
      done({});
      return;
    }
    QByteArray body = reply->readAll();
    // Checks the size again on the complete body, before any decoding.
    if (body.isEmpty() || body.size() > options_.faviconMaxBytes) {
      done({});
      return;
    }
    decodeOffThread(std::move(body), pixelBound, std::move(done));
  });
}

}  // namespace app::controls
