/*
 * Shows a picture from a local path or a web address, scaled down to what the widget needs.
 * prepare() starts each load: local files are read and decoded on a small thread pool, web bodies
 * come through one shared hub first and are then decoded on the same pool. Results return to the
 * widget's thread and end in showDecoded or showFallback, which set the state that paintEvent goes
 * by. Each prepare() raises generation_, and a result carrying an older number is dropped, so a
 * late answer cannot replace a newer source.
 */
#include "widgets/controls/app_cached_image.h"

#include "core/desktop/desktop_utilities.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/shimmer.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_radius.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QBuffer>
#include <QtCore/QCache>
#include <QtCore/QFile>
#include <QtCore/QFutureWatcher>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QCoreApplication>
#include <QtCore/QThreadPool>
#include <QtCore/QUrl>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtWidgets/QVBoxLayout>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::controls {
namespace {

// Formats other than JPEG decode whole before they are scaled; this many pixels at most (64 MiB).
constexpr qint64 kCachedImageWholeDecodePixels = 16LL * 1024 * 1024;
// Qt aborts a transfer when no data moves for this long; it does not limit the whole download.
constexpr int kCachedImageTransferTimeoutMs = 15000;
constexpr int kCachedImageMaxRedirects = 5;

// Decodes share a small pool so that a screen full of thumbnails cannot take every core or hold
// many large decodes in memory at once.
QThreadPool& sharedCachedImageDecodePool() {
  static QThreadPool* pool = [] {
    // Owned by the application object, so its threads are joined before the process exits.
    auto* created = new QThreadPool(QCoreApplication::instance());
    // Half the cores, held between 1 and 3: one core gives 1, four give 2, eight give 3.
    created->setMaxThreadCount(qBound(1, QThread::idealThreadCount() / 2, 3));
    return created;
  }();
  return *pool;
}

// Applied to the first address and again to each redirect target. A relative path has no host and
// fails here.
bool cachedImageFetchable(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Downloads pictures once: the bodies of recent addresses stay in memory (the disk cache behind
// the manager keeps older ones), and views of one address share its request.
class CachedImageFetchHub final : public QObject {
 public:
  using Done = std::function<void(std::optional<QByteArray>)>;

  // Created on first use and never deleted. Nothing locks bodies_ and waiting_, so all calls must
  // come from one thread.
  static CachedImageFetchHub& instance() {
    static auto* hub = new CachedImageFetchHub;
    return *hub;
  }

  // Answers from memory, joins a request already under way, or starts one. Here context only tells
  // whether the caller still exists when the reply comes.
  void fetch(const QUrl& url, QObject* context, Done done) {
    const QString key = url.toString(QUrl::FullyEncoded);
    // A hit calls done before fetch returns, so callers must be ready for that.
    if (QByteArray* cached = bodies_.object(key)) {
      done(*cached);
      return;
    }
    auto& waiting = waiting_[key];
    waiting.push_back({QPointer<QObject>(context), std::move(done)});
    // Only the first waiter starts a request; later ones for the same key are served when it
    // finishes.
    if (waiting.size() > 1) return;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    // Under this policy Qt follows a redirect only after redirectAllowed is emitted, which the
    // handler below does for web addresses.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kCachedImageMaxRedirects);
    request.setTransferTimeout(kCachedImageTransferTimeoutMs);
    QNetworkReply* reply = desktop::AppImageCache::manager().get(request);
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
      // Redirects stay on the web.
      if (cachedImageFetchable(target)) Q_EMIT reply->redirectAllowed();
      else reply->abort();
    });
    // Stops an oversized body as soon as its length is announced. The progress handler below
    // covers replies that give no length or a wrong one. abort() still leads to finished, so the
    // waiters get their nullopt.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
      const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
      if (length.isValid() && length.toLongLong() > kImageMaxBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
      if (received > kImageMaxBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, key] {
      reply->deleteLater();
      std::optional<QByteArray> body;
      // The value is 0 when the reply carries no HTTP status; the absence of an error then decides
      // alone.
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      if (reply->error() == QNetworkReply::NoError && (status == 0 || (status >= 200 && status < 300))) {
        QByteArray bytes = reply->readAll();
        if (!bytes.isEmpty() && bytes.size() <= kImageMaxBytes) {
          // The cost is in KiB and at least 1, so a 300-byte body costs 1 and one of 2.5 MiB costs
          // 2560. The cache owns the new object, which shares its data with the body handed out
          // below. Failures are not stored, so a later fetch tries again.
          bodies_.insert(key, new QByteArray(bytes), static_cast<int>(qMax<qint64>(1, bytes.size() / 1024)));
          body = std::move(bytes);
        }
      }
      // The list is taken out before any callback runs, so a callback that fetches the same
      // address cannot change it during the loop.
      const auto waiting = waiting_.take(key);
      for (const auto& [context, done] : waiting) {
        if (context) done(body);
      }
    });
  }

 private:
  // Costs are counted in KiB, so this allows 64 MiB of bodies.
  CachedImageFetchHub() { bodies_.setMaxCost(64 * 1024); }

  QCache<QString, QByteArray> bodies_;
  // An entry exists from the first fetch of an address until its reply finishes; its presence
  // means a request is running.
  QHash<QString, std::vector<std::pair<QPointer<QObject>, Done>>> waiting_;
};

int cachedImageRadius(const AppCachedImage::Options& options) {
  return options.radius.value_or(theme::AppRadius::card());
}

// The result is centred on the box and may reach outside it, where the painter's clip cuts it. A
// 200x100 picture in a 100x100 box becomes 100x50 with contain, and stays 200x100 starting at x =
// -50 with cover.
QRectF cachedImageFitRect(ImageFit fit, const QSizeF& picture, const QRectF& box) {
  // Also keeps the divisions for fitWidth and fitHeight away from zero.
  if (picture.isEmpty()) return box;
  QSizeF size = picture;
  switch (fit) {
    case ImageFit::fill: return box;
    case ImageFit::contain: size = picture.scaled(box.size(), Qt::KeepAspectRatio); break;
    case ImageFit::cover: size = picture.scaled(box.size(), Qt::KeepAspectRatioByExpanding); break;
    case ImageFit::fitWidth: size = picture * (box.width() / picture.width()); break;
    case ImageFit::fitHeight: size = picture * (box.height() / picture.height()); break;
    case ImageFit::none: break;
    case ImageFit::scaleDown:
      // A picture that fits already keeps its size and is never enlarged.
      if (picture.width() > box.width() || picture.height() > box.height())
        size = picture.scaled(box.size(), Qt::KeepAspectRatio);
      break;
  }
  return QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(), size.height());
}

}  // namespace

QThreadPool& cachedImageDecodePool() { return sharedCachedImageDecodePool(); }

// done may run before this returns, both for a refused address and for a body held in memory.
void fetchCachedImageBody(const QUrl& url, QObject* context, std::function<void(std::optional<QByteArray>)> done) {
  if (!cachedImageFetchable(url)) {
    done(std::nullopt);
    return;
  }
  CachedImageFetchHub::instance().fetch(url, context, std::move(done));
}

// The smallest scale wins and both sides share it, so proportions hold and nothing is enlarged.
// 4000x3000 with a width bound of 400 gives 0.1 and 400x300, provided kImageDecodeBound is at
// least 400.
QSize boundedDecodeSize(QSize full, const ImageDecodeBound& bound) {
  if (full.isEmpty()) return {};
  double scale = 1.0;
  if (bound.width) scale = std::min(scale, static_cast<double>(*bound.width) / full.width());
  if (bound.height) scale = std::min(scale, static_cast<double>(*bound.height) / full.height());
  // Nothing bounds it: the longer side still stays within the decode bound.
  scale = std::min(scale, static_cast<double>(kImageDecodeBound) / std::max(full.width(), full.height()));
  if (scale >= 1.0) return full;
  // Keeps a very flat picture from rounding to nothing: 5000x2 at a scale of 0.02 would otherwise
  // have a height of 0.
  return QSize(std::max(1, static_cast<int>(std::lround(full.width() * scale))),
               std::max(1, static_cast<int>(std::lround(full.height() * scale))));
}

// Touches no widget, so it can run on the pool. Every failure gives a null image, which callers
// turn into the fallback.
QImage decodeImageBounded(const QByteArray& bytes, const ImageDecodeBound& bound) {
  if (bytes.isEmpty()) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  // Read from the header before any pixels are decoded, so the limits below apply before the large
  // allocation.
  const QSize full = reader.size();
  if (!full.isValid() || full.isEmpty()) return {};
  const QSize target = boundedDecodeSize(full, bound);
  const bool jpeg = reader.format() == "jpeg" || reader.format() == "jpg";
  // Widened before multiplying, since the product of two int sides can overflow.
  const qint64 fullPixels = static_cast<qint64>(full.width()) * full.height();
  // A JPEG can be reduced while it is decoded, so a large one may pass if it is to be scaled.
  // Other formats, and pictures wanted at full size, must stay within the limit; 4096x4096 just
  // fits.
  if (target != full && !jpeg && fullPixels > kCachedImageWholeDecodePixels) return {};
  if (target == full && fullPixels > kCachedImageWholeDecodePixels) return {};
  if (target != full) reader.setScaledSize(target);
  QImage image = reader.read();
  if (image.isNull()) return {};
  // The automatic transform can turn the picture by 90 degrees after scaling, so swapped sides are
  // as valid as the target. Scaling those to the target would distort them.
  if (image.size() != target && image.size() != target.transposed()) {
    image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

std::optional<QByteArray> readRegularImageFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  if (native.isEmpty()) return std::nullopt;
  // Non-blocking: a FIFO named like a picture must not hold the decoder.
  const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<QByteArray> result;
  // The check is made on the open descriptor, so it describes the very file that is read below.
  // Directories, devices, and empty or oversized files give nothing.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size <= kImageMaxBytes) {
    QByteArray bytes(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
      if (n < 0 && errno == EINTR) continue;
      // End of file or an error ends the loop with what was read so far; a file that grew
      // meanwhile is not read past the size found above.
      if (n <= 0) break;
      done += n;
    }
    // Cuts off the tail that was never filled, as the buffer starts uninitialised.
    bytes.truncate(done);
    if (!bytes.isEmpty()) result = std::move(bytes);
  }
  ::close(fd);
  return result;
}

// ---- AppCachedImage ----

AppCachedImage::AppCachedImage(const QString& source, Options options, QWidget* parent)
    : QWidget(parent), source_(source), options_(std::move(options)) {
  setObjectName(QStringLiteral("app_cached_image"));
  // An infinite or non-positive length leaves that side to the layout; 100.2 is fixed at 101.
  if (std::isfinite(options_.width) && options_.width > 0) setFixedWidth(static_cast<int>(std::ceil(options_.width)));
  if (std::isfinite(options_.height) && options_.height > 0)
    setFixedHeight(static_cast<int>(std::ceil(options_.height)));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  // Loading starts inside the constructor, before anyone can connect to stateChanged, so an owner
  // has to read the state for changes made here.
  prepare();
}

AppCachedImage::~AppCachedImage() = default;

bool AppCachedImage::isLocalPath(const QString& source) {
  if (source.isEmpty()) return false;
  static const QRegularExpression driveLetter(QStringLiteral("^[a-zA-Z]:[\\\\/]"));
  return source.startsWith(QLatin1Char('/')) || source.startsWith(QLatin1String("\\\\")) ||
         source.startsWith(QLatin1String("file://")) || driveLetter.match(source).hasMatch();
}

QString AppCachedImage::localFilePath(const QString& source) {
  if (!source.startsWith(QLatin1String("file://"))) return source;
  const QUrl url(source);
  QString path = url.path();
  static const QRegularExpression windowsPath(QStringLiteral("^/[a-zA-Z]:[\\\\/]"));
  if (windowsPath.match(path).hasMatch()) {
    // Windows rules: no leading slash, backslash separators.
    path = path.mid(1).replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path;
  }
  return url.toLocalFile().isEmpty() ? path : url.toLocalFile();
}

// Logical length to device pixels, rounded up: 100.5 at a ratio of 1.5 is 150.75, so 151. The
// clamp comes before the cast because a double too large for int must not be converted.
std::optional<int> AppCachedImage::boundedCacheDimension(double length, double ratio) {
  if (!std::isfinite(length) || !std::isfinite(ratio) || !(length > 0) || !(ratio > 0)) return std::nullopt;
  const double pixels = std::ceil(length * ratio);
  return static_cast<int>(std::clamp(pixels, 1.0, static_cast<double>(kImageDecodeBound)));
}

// Bounds only the longer side of the box. For a 300x200 box a 1000x1000 picture is decoded at
// 300x300 and still covers it; with both bounds it would shrink to 200x200.
ImageDecodeBound AppCachedImage::networkDecodeBound(std::optional<int> width, std::optional<int> height) {
  if (width && (!height || *width >= *height)) return {width, std::nullopt};
  if (height) return {std::nullopt, height};
  return {};
}

ImageDecodeBound AppCachedImage::currentBound(bool network) const {
  const qreal ratio = ratio_ > 0 ? ratio_ : devicePixelRatioF();
  const auto width = boundedCacheDimension(options_.width, ratio);
  const auto height = boundedCacheDimension(options_.height, ratio);
  if (network) return networkDecodeBound(width, height);
  return {width, height};
}

QSize AppCachedImage::sizeHint() const {
  const int w = std::isfinite(options_.width) ? static_cast<int>(std::ceil(options_.width)) : 120;
  const int h = std::isfinite(options_.height) ? static_cast<int>(std::ceil(options_.height)) : 80;
  return {w, h};
}

void AppCachedImage::setSource(const QString& source) {
  // Setting the same source again does nothing, so it does not retry a failed load.
  if (source == source_) return;
  source_ = source;
  prepare();
}

void AppCachedImage::setState(State state) {
  if (state == state_) return;
  // Stored before the signal, so listeners that query the widget see the new state.
  state_ = state;
  Q_EMIT stateChanged(state);
}

void AppCachedImage::clearChildren() {
  if (placeholder_) {
    // Deletion waits for the event loop, while the pointer is cleared now so that the same child
    // is not released twice.
    placeholder_->deleteLater();
    placeholder_ = nullptr;
  }
  if (fallback_) {
    fallback_->deleteLater();
    fallback_ = nullptr;
  }
}

void AppCachedImage::prepare() {
  // Makes every load still under way stale, even when the new source is empty.
  const quint64 generation = ++generation_;
  ratio_ = devicePixelRatioF();
  const QString source = source_.trimmed();
  if (source.isEmpty()) {
    image_ = {};
    showFallback();
    return;
  }
  const bool local = isLocalPath(source);
  // The previous picture stays while a changed address loads; without one, the shimmer shows.
  if (local || image_.isNull()) {
    // A changed web address skips this block while a picture is shown: state_ then stays at image
    // and no loading signal is sent.
    image_ = {};
    clearChildren();
    const int w = std::isfinite(options_.width) ? static_cast<int>(std::ceil(options_.width)) : -1;
    const int h = std::isfinite(options_.height) ? static_cast<int>(std::ceil(options_.height)) : 80;
    placeholder_ = new ShimmerPlaceholder(w, h, this);
    layout()->addWidget(placeholder_);
    setState(State::loading);
    update();
  }
  QPointer<AppCachedImage> self(this);
  auto decodeThen = [self, generation](QFuture<QImage> future) {
    // The watcher is a child of the widget and reports on its thread. If the widget goes first,
    // the watcher goes too; the job runs to its end on its own copies and its result is dropped.
    auto* watcher = new QFutureWatcher<QImage>(self.data());
    connect(watcher, &QFutureWatcher<QImage>::finished, self.data(), [self, watcher, generation] {
      watcher->deleteLater();
      // Checked again here because the source can change between the download and the end of the
      // decode.
      if (!self || generation != self->generation_) return;
      const QImage image = watcher->result();
      if (image.isNull()) self->showFallback();
      else self->showDecoded(image);
    });
    // Set after connecting, so that the end of a short job is not missed.
    watcher->setFuture(std::move(future));
  };
  if (local) {
    const QString path = localFilePath(source);
    const ImageDecodeBound bound = currentBound(false);
    // The file is read on the pool too, so a slow disk does not stall the interface.
    decodeThen(QtConcurrent::run(&sharedCachedImageDecodePool(), [path, bound] {
      const auto bytes = readRegularImageFile(path);
      return bytes ? decodeImageBounded(*bytes, bound) : QImage();
    }));
    return;
  }
  const QUrl url(source);
  if (!cachedImageFetchable(url)) {
    image_ = {};
    showFallback();
    return;
  }
  const ImageDecodeBound bound = currentBound(true);
  CachedImageFetchHub::instance().fetch(url, this, [self, generation, bound, decodeThen](std::optional<QByteArray> body) {
    if (!self || generation != self->generation_) return;
    if (!body) {
      // The earlier picture was kept during the load; it belongs to another address and must go
      // once this one fails.
      self->image_ = {};
      self->showFallback();
      return;
    }
    decodeThen(QtConcurrent::run(&sharedCachedImageDecodePool(),
                                 [bytes = std::move(*body), bound] { return decodeImageBounded(bytes, bound); }));
  });
}

void AppCachedImage::showDecoded(const QImage& image) {
  clearChildren();
  // Stored before the state changes, so stateChanged listeners find the picture in place. The
  // update() below is needed because setState does nothing when one picture follows another.
  image_ = image;
  setState(State::image);
  update();
}

// Tries the fallback source, then errorView, then the drawn broken-image glyph. A fallback equal
// to the failed source is skipped, as it would only load the same thing again.
void AppCachedImage::showFallback() {
  clearChildren();
  const QString fallback = options_.fallbackSource.trimmed();
  if (!fallback.isEmpty() && fallback != source_.trimmed()) {
    Options next = options_;
    // Ends the chain after one step: if the fallback fails as well, the inner view goes on to
    // errorView or the glyph.
    next.fallbackSource.clear();
    auto* view = new AppCachedImage(fallback, next, this);
    view->setObjectName(QStringLiteral("app_cached_image_fallback"));
    fallback_ = view;
    layout()->addWidget(view);
    setState(State::fallback);
  } else if (options_.errorView) {
    // A null view is allowed; the state is still fallback and the area stays empty.
    if (QWidget* view = options_.errorView()) {
      fallback_ = view;
      layout()->addWidget(view);
    }
    setState(State::fallback);
  } else {
    setState(State::broken);
  }
  update();
}

void AppCachedImage::paintEvent(QPaintEvent*) {
  // While loading or on a fallback, the child widgets do the showing.
  if (state_ != State::image && state_ != State::broken) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box(rect());
  const int radius = cachedImageRadius(options_);
  QPainterPath clip;
  // Limits the corner to half the height: a radius of 30 on a box 40 high becomes 20.
  clip.addRoundedRect(box, std::min<qreal>(radius, box.height() / 2), std::min<qreal>(radius, box.height() / 2));
  p.setClipPath(clip);
  if (state_ == State::broken) {
    const theme::Appearance now = theme::Appearance::current();
    const theme::ColorScheme& scheme =
        theme::AppColors::colorScheme(now.brightness, now.brand.value_or(theme::AppColors::runningBrand()));
    // A colour value of 0 counts as unset and gives way to the plainer one, here and for the
    // glyph.
    p.fillRect(box, QColor::fromRgba(scheme.surfaceContainerHighest != 0 ? scheme.surfaceContainerHighest
                                                                         : scheme.surface));
    const qreal icon = box.width() * 0.3;
    paintGlyph(p, AppGlyph::brokenImage, QRectF(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon),
               QColor::fromRgba(scheme.onSurfaceVariant != 0 ? scheme.onSurfaceVariant : scheme.onSurface));
    return;
  }
  if (options_.background) p.fillRect(box, *options_.background);
  const qreal ratio = image_.devicePixelRatio() > 0 ? image_.devicePixelRatio() : 1.0;
  // Converts decoded pixels to logical units with the ratio they were decoded for: 600 pixels at a
  // ratio of 2 are 300 units. Without it, ImageFit::none would draw twice as large on such a
  // screen.
  const QSizeF logical = QSizeF(image_.size()) / (ratio_ > 0 ? ratio_ : ratio);
  p.drawImage(cachedImageFitRect(options_.fit, logical, box), image_);
}

// Only a finished picture is decoded again. A web picture stays visible meanwhile, whereas a local
// one gives way to the shimmer.
void AppCachedImage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window on a screen of another pixel ratio decodes again.
  if (ratio_ > 0 && !qFuzzyCompare(ratio_, devicePixelRatioF()) && state_ == State::image) prepare();
}

}  // namespace app::controls
