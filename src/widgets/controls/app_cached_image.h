#pragma once

// A picture from the web or from a local file, decoded off the UI thread at no more than the size
// it is shown at (and never more than 2048 px on a side), with a shimmer while it loads and a
// fallback when it cannot be shown: another source, the caller's error view, or a broken-image box.
// Only http and https addresses are fetched, through the application's image cache; a local source
// is read only when it is a regular file.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

class QThreadPool;
class QUrl;

#include <functional>
#include <limits>
#include <optional>

namespace app::controls {

enum class ImageFit { fill, contain, cover, fitWidth, fitHeight, none, scaleDown };

// The largest side a decode may have.
inline constexpr int kImageDecodeBound = 2048;
// Bytes a picture's file or response may have.
inline constexpr qint64 kImageMaxBytes = 32LL * 1024 * 1024;

struct ImageDecodeBound {
  std::optional<int> width;
  std::optional<int> height;
  bool operator==(const ImageDecodeBound&) const = default;
};

// The size a picture of `full` pixels is decoded at within the bound (keeping its aspect ratio,
// never enlarging it, and never above kImageDecodeBound on its longer side when nothing bounds it).
QSize boundedDecodeSize(QSize full, const ImageDecodeBound& bound);

// Decodes a picture within the bound. Formats that cannot decode at a smaller size (all but JPEG)
// are read whole only up to 16 megapixels; larger ones, and anything that is not a picture, give a
// null image. Safe on any thread.
QImage decodeImageBounded(const QByteArray& bytes, const ImageDecodeBound& bound);

// Reads a regular file of at most kImageMaxBytes without blocking on FIFOs or devices; nothing for
// anything else. Safe on any thread.
std::optional<QByteArray> readRegularImageFile(const QString& path);

// The shared pool that decodes pictures off the UI thread.
QThreadPool& cachedImageDecodePool();
// The body of an http or https picture through the shared image cache: at most kImageMaxBytes,
// one request per address, recent bodies from memory. `done` runs on the UI thread while
// `context` lives (at once, with nothing, for any other address).
void fetchCachedImageBody(const QUrl& url, QObject* context, std::function<void(std::optional<QByteArray>)> done);

struct AppCachedImageOptions {
  double width = std::numeric_limits<double>::infinity();
  double height = std::numeric_limits<double>::infinity();
  ImageFit fit = ImageFit::cover;
  std::optional<QColor> background;
  // Default: the brand's card radius.
  std::optional<int> radius;
  // Builds the view shown when the picture fails and no fallback source applies.
  std::function<QWidget*()> errorView;
  QString fallbackSource;
};

class AppCachedImage final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kUnbounded = std::numeric_limits<double>::infinity();

  using Options = AppCachedImageOptions;

  enum class State { loading, image, fallback, broken };

  explicit AppCachedImage(const QString& source, Options options = {}, QWidget* parent = nullptr);
  ~AppCachedImage() override;

  void setSource(const QString& source);
  QString source() const { return source_; }
  State state() const { return state_; }
  // The decoded picture (device pixels) while one shows.
  QImage image() const { return image_; }
  // The fallback image or error view while one shows.
  QWidget* fallbackWidget() const { return fallback_; }

  static bool isLocalPath(const QString& source);
  static QString localFilePath(const QString& source);
  // The length in device pixels rounded up and clamped to 1..2048; none for an infinite, NaN or
  // non-positive length or ratio.
  static std::optional<int> boundedCacheDimension(double length, double ratio);
  // Network pictures get one bound: the width when it exists and is not smaller than the height
  // bound, else the height.
  static ImageDecodeBound networkDecodeBound(std::optional<int> width, std::optional<int> height);

  QSize sizeHint() const override;

 Q_SIGNALS:
  void stateChanged(app::controls::AppCachedImage::State state);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void prepare();
  void showDecoded(const QImage& image);
  void showFallback();
  void setState(State state);
  void clearChildren();
  ImageDecodeBound currentBound(bool network) const;

  QString source_;
  Options options_;
  State state_ = State::loading;
  QImage image_;
  QWidget* placeholder_ = nullptr;
  QWidget* fallback_ = nullptr;
  qreal ratio_ = 0;
  quint64 generation_ = 0;
};

}  // namespace app::controls
