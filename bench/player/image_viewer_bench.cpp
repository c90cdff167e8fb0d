// The image viewer against a bare QImageReader in the same run: a 24-megapixel JPEG shown on the
// page (goal: at most 1.2 × decoding it with the reader alone to the screen size), and paging a
// carousel of 50 images, where every page change with its repaint must fit a 16 ms frame.

#include "features/player/ui/image_viewer_screen.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QEventLoop>
#include <QtCore/QFutureWatcher>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

const QSize kScreen(1920, 1080);

// The bench's application when no other bench of this binary made one; it goes with the run so
// that another bench can make its own later.
struct ViewerApplication {
  ViewerApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "player_bench";
    static char* argv[] = {name, nullptr};
    owned = std::make_unique<QApplication>(argc, argv);
  }
  std::unique_ptr<QApplication> owned;
};

const QTemporaryDir& viewerFolder() {
  static QTemporaryDir dir;
  return dir;
}

QString largeJpeg() {
  const QString path = QDir(viewerFolder().path()).filePath(QStringLiteral("24mp.jpg"));
  if (QFileInfo::exists(path)) return path;
  QImage image(6000, 4000, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient sky(0, 0, 6000, 4000);
  sky.setColorAt(0, QColor(0x2f, 0x7a, 0xe0));
  sky.setColorAt(1, QColor(0xf2, 0xc1, 0x4e));
  p.fillRect(image.rect(), sky);
  for (int i = 0; i < 400; ++i)
    p.fillRect(QRect((i * 977) % 5800, (i * 613) % 3800, 200, 200), QColor::fromHsv((i * 37) % 360, 180, 200));
  p.end();
  image.save(path, "JPEG", 90);
  return path;
}

app::downloads::DownloadEntity imageRecord(qint64 id, const QString& path) {
  app::downloads::DownloadEntity d;
  d.id = id;
  d.filename = QFileInfo(path).fileName();
  d.savePath = QFileInfo(path).absolutePath();
  return d;
}

void BM_BareReaderJpegToScreen(benchmark::State& state) {
  ViewerApplication application;
  const QString path = largeJpeg();
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    QImageReader reader(path);
    reader.setAutoTransform(true);
    reader.setScaledSize(reader.size().scaled(kScreen, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    benchmark::DoNotOptimize(image.constBits());
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
  }
}
BENCHMARK(BM_BareReaderJpegToScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The same decode on a worker thread while the event loop waits, as the viewer decodes.
void BM_BareReaderJpegToScreenOnWorker(benchmark::State& state) {
  ViewerApplication application;
  const QString path = largeJpeg();
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    QFutureWatcher<QImage> watcher;
    QEventLoop done;
    QObject::connect(&watcher, &QFutureWatcher<QImage>::finished, &done, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([path] {
      QImageReader reader(path);
      reader.setAutoTransform(true);
      reader.setScaledSize(reader.size().scaled(kScreen, Qt::KeepAspectRatio));
      return reader.read();
    }));
    done.exec();
    benchmark::DoNotOptimize(watcher.result().constBits());
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
  }
}
BENCHMARK(BM_BareReaderJpegToScreenOnWorker)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ViewerShowsJpeg(benchmark::State& state) {
  ViewerApplication application;
  const QString path = largeJpeg();
  QWidget window;
  window.resize(1280, 800);
  window.show();
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    app::player::ImageViewerScreenInputs inputs;
    inputs.download = imageRecord(1, path);
    app::player::ImageViewerScreenDependencies deps;
    deps.decodeBound = kScreen;
    auto* screen = new app::player::ImageViewerScreen(std::move(inputs), std::move(deps), &window);
    screen->setGeometry(window.rect());
    screen->show();
    // The event loop waits as the app's does, without a core of its own.
    if (screen->currentDecoding()) {
      QEventLoop settled;
      QObject::connect(screen, &app::player::ImageViewerScreen::pageSettled, &settled, &QEventLoop::quit);
      settled.exec();
    }
    screen->canvas()->repaint();
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    if (screen->currentImage().isNull()) state.SkipWithError("the image was not shown");
    delete screen;
  }
}
BENCHMARK(BM_ViewerShowsJpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CarouselPageChange(benchmark::State& state) {
  ViewerApplication application;
  QList<app::downloads::DownloadEntity> gallery;
  for (int i = 0; i < 50; ++i) {
    const QString path = QDir(viewerFolder().path()).filePath(QStringLiteral("page %1.jpg").arg(i, 2, 10, QLatin1Char('0')));
    if (!QFileInfo::exists(path)) {
      QImage image(2400, 1600, QImage::Format_RGB32);
      image.fill(QColor::fromHsv((i * 7) % 360, 150, 210));
      image.save(path, "JPEG", 85);
    }
    gallery << imageRecord(i + 1, path);
  }
  QWidget window;
  window.resize(1280, 800);
  window.show();
  double worst = 0;
  for (auto _ : state) {
    app::player::ImageViewerScreenInputs inputs;
    inputs.download = gallery.front();
    inputs.carouselDownloads = gallery;
    app::player::ImageViewerScreenDependencies deps;
    deps.decodeBound = kScreen;
    auto* screen = new app::player::ImageViewerScreen(std::move(inputs), std::move(deps), &window);
    screen->setGeometry(window.rect());
    screen->show();
    for (int page = 1; page < gallery.size(); ++page) {
      QElapsedTimer clock;
      clock.start();
      screen->nextPage();
      screen->repaint();
      worst = std::max(worst, clock.nsecsElapsed() / 1e6);
      // The turns of the event loop between page changes, where decoded pages arrive and paint.
      QDeadlineTimer frame(16);
      while (!frame.hasExpired()) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        worst = std::max(worst, turn.nsecsElapsed() / 1e6);
      }
    }
    delete screen;
  }
  state.counters["worst_frame_ms"] = worst;
}
BENCHMARK(BM_CarouselPageChange)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
