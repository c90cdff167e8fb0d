#pragma once

// The full-window viewer of downloaded images, a page of the main window's page layer: one image
// or a carousel of a gallery's images, with zoom and pan, a filmstrip, keyboard hints, chrome that
// hides after a few seconds, the image's information and an error view for files that are gone or
// unreadable. Images are decoded on a worker thread at the size they are shown; the current page
// and its neighbours are the only decoded images held.

#include "core/utils/task_forward.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtGui/QTransform>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QTimer;
class QToolButton;

namespace app::player {

class ImageCanvas;
class ImageFilmstrip;
struct DecodedImage;
struct ImageFitTarget;
struct ImageViewerChrome;
struct ImageViewerErrorView;
struct ImageViewerPages;

struct ImageViewerScreenInputs {
  downloads::DownloadEntity download;
  // A gallery's images in display order; `download` then only picks the first page.
  QList<downloads::DownloadEntity> carouselDownloads;
};

struct ImageViewerScreenDependencies {
  // Error toasts; the app's toast when none.
  std::function<void(QWidget* context, const QString& text)> showError;
  // The size images are decoded to fit (device pixels); the screen's size when empty.
  QSize decodeBound;
};

// The dark background with its glow, for the colours and size it was drawn with.
struct ImageViewerBackdrop {
  QImage image;
  QColor base;
  QColor brand;
};

// Which page is shown and how: the images in display order, the current one, its zoom and pan.
struct ImageViewerPlace {
  QList<downloads::DownloadEntity> images;
  int index = 0;
  QTransform transform;
  // Shown once: the chrome's hide timer has started.
  bool started = false;
};

// The screen's parts: the decoded pages, the image area, the error view over it, the chrome, the
// open information dialog and the drawn background.
struct ImageViewerParts {
  std::unique_ptr<ImageViewerPages> pages;
  ImageCanvas* canvas = nullptr;
  std::unique_ptr<ImageViewerErrorView> error;
  std::unique_ptr<ImageViewerChrome> chrome;
  QPointer<QDialog> infoDialog;
  ImageViewerBackdrop backdrop;
};

class ImageViewerScreen final : public QWidget {
  Q_OBJECT
 public:
  // Decoded images held at most: the page shown and its two neighbours.
  static constexpr int kMaxDecodedImages = 3;

  ImageViewerScreen(ImageViewerScreenInputs inputs, ImageViewerScreenDependencies dependencies = {},
                    QWidget* parent = nullptr);
  ~ImageViewerScreen() override;
  Q_DISABLE_COPY_MOVE(ImageViewerScreen)

  // ---- for the shell and the tests ----
  const QList<downloads::DownloadEntity>& images() const { return place_.images; }
  bool isCarousel() const { return place_.images.size() > 1; }
  int currentIndex() const { return place_.index; }
  const downloads::DownloadEntity& currentDownload() const { return place_.images[place_.index]; }
  bool chromeVisible() const;
  const QTransform& viewTransform() const { return place_.transform; }
  double viewScale() const;
  // The decoded image of the current page; null while it decodes or when it failed.
  QImage currentImage() const;
  bool currentDecoding() const;
  bool showsErrorView() const;
  // The pages are still sliding after a page change.
  bool pageSliding() const;
  int decodedImageCount() const;
  int filmstripOffset() const;
  QDialog* infoDialog() const;
  QWidget* canvas() const;
  QWidget* filmstrip() const;
  QWidget* errorView() const;

  void goToPage(int index);
  void previousPage() { goToPage(place_.index - 1); }
  void nextPage() { goToPage(place_.index + 1); }
  void zoomIn();
  void zoomOut();
  void resetZoom();
  void setViewTransform(const QTransform& transform);
  void toggleChrome();
  void showChrome();
  void showImageInfo();
  void close();
  // Completes once the file manager answered; failures end in a toast and the log.
  QCoro::Task<void> showInFolder(downloads::DownloadEntity record);

 Q_SIGNALS:
  // A page's decoding finished (shown or failed).
  void pageSettled(int index);
  void pageChanged(int index);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  friend class ImageCanvas;

  ImageViewerPlace place_;
  // Error toasts; the app's toast when none.
  std::function<void(QWidget* context, const QString& text)> showError_;
  ImageViewerParts parts_;
};

}  // namespace app::player
