// The shared image view's costs: scrolling a grid of 500 thumbnails of 1280 x 720 JPEGs from a
// loopback server once they are loaded (goal: 60 fps), and a bounded decode of a 4000 x 3000 JPEG
// against a bare QImageReader scaled read of the same bytes in the same run (goal: at most 1.2x).

#include "../downloads/bench_folder_server.h"
#include "core/config/brand_config.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using app::controls::AppCachedImage;

// Draws banded pictures, encodes them as JPEG in memory, and times two uses of them. The scroll
// benchmark writes them to a temporary folder, serves that folder from a child process and scrolls
// a grid of views that fetch them over HTTP. The decode benchmark skips files and network and runs
// both decoders on the same bytes in every iteration. Setup stays outside the timed loops, and
// results leave through `state.counters`. `main` must create the application before any benchmark
// builds a widget.
QByteArray controlsBenchJpeg(int width, int height, int seed) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  for (int band = 0; band < 12; ++band) {
    // The extra pixel covers the integer division's remainder: at height 100 bands start at 0, 8,
    // 16, 25 and are 9 high. A gap would show uninitialised pixels, since QImage does not clear
    // its buffer.
    painter.fillRect(QRect(0, band * height / 12, width, height / 12 + 1),
                     QColor::fromHsv((seed * 37 + band * 23) % 360, 160, 200));
  }
  painter.setPen(Qt::white);
  painter.drawEllipse(QPoint(width / 2, height / 2), width / 5, height / 5);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 85);
  return bytes;
}

void controlsBenchSettle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

void BM_ThumbnailGridScroll(benchmark::State& state) {
  QTemporaryDir folder;
  std::vector<QByteArray> variants;
  // Only 20 pictures are encoded for 500 files: file 23 gets variant 3, yet each file has its own
  // URL.
  for (int i = 0; i < 20; ++i) variants.push_back(controlsBenchJpeg(1280, 720, i));
  for (int i = 0; i < 500; ++i) {
    QFile file(folder.filePath(QStringLiteral("thumb_%1.jpg").arg(i)));
    file.open(QIODevice::WriteOnly);
    file.write(variants[static_cast<size_t>(i) % variants.size()]);
  }
  QProcess server;
  const int port = app::bench::startFolderServer(server, folder.path());

  QScrollArea window;
  auto* grid = new QWidget;
  auto* layout = new QGridLayout(grid);
  layout->setSpacing(8);
  std::vector<AppCachedImage*> thumbs;
  for (int i = 0; i < 500; ++i) {
    AppCachedImage::Options options;
    options.width = 160;
    options.height = 90;
    auto* thumb = new AppCachedImage(
        QStringLiteral("http://127.0.0.1:%1/thumb_%2.jpg").arg(port).arg(i), options, grid);
    thumbs.push_back(thumb);
    layout->addWidget(thumb, i / 6, i % 6);
  }
  // The scroll area takes ownership of the grid, and the grid owns the thumbnails, so `thumbs`
  // holds plain pointers. The layout must be in place before this call.
  window.setWidget(grid);
  window.resize(1100, 800);
  window.show();
  QElapsedTimer loading;
  loading.start();
  // Waits until no thumbnail is loading, or two minutes pass. A thumbnail can stop loading without
  // an image, so the `images` counter tells how many really have one.
  while (loading.elapsed() < 120000 &&
         !std::all_of(thumbs.begin(), thumbs.end(), [](AppCachedImage* t) { return t->state() != AppCachedImage::State::loading; })) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  state.counters["loaded_s"] = loading.elapsed() / 1000.0;
  state.counters["images"] = static_cast<double>(std::count_if(
      thumbs.begin(), thumbs.end(), [](AppCachedImage* t) { return t->state() == AppCachedImage::State::image; }));
  controlsBenchSettle();

  QScrollBar* bar = window.verticalScrollBar();
  double worstMs = 0;
  double totalMs = 0;
  qint64 frames = 0;
  for (auto _ : state) {
    // Wraps to the top instead of stopping at the end: with a maximum of 100 the values run 0, 24,
    // 48, 72, 96, 0.
    const int next = bar->value() + 24 > bar->maximum() ? 0 : bar->value() + 24;
    QElapsedTimer frame;
    frame.start();
    bar->setValue(next);
    // `repaint` paints at once, so the cost falls inside this frame's time; `update` would only
    // queue it.
    window.viewport()->repaint();
    controlsBenchSettle();
    const double ms = frame.nsecsElapsed() / 1e6;
    worstMs = std::max(worstMs, ms);
    totalMs += ms;
    ++frames;
  }
  // A rate from the mean frame time, not a paced one: 300 frames in 1500 ms give 200.
  state.counters["fps"] = frames > 0 ? 1000.0 * static_cast<double>(frames) / totalMs : 0;
  state.counters["worst_frame_ms"] = worstMs;
  server.terminate();
  server.waitForFinished(3000);
}
// A fixed iteration count spares the costly setup from being repeated while the library searches
// for one.
BENCHMARK(BM_ThumbnailGridScroll)->Unit(benchmark::kMillisecond)->Iterations(300);

const QByteArray& controlsBenchLargeJpeg() {
  // Encoded on the first call and kept, because the library may call the benchmark several times
  // to reach its minimum time.
  static const QByteArray bytes = controlsBenchJpeg(4000, 3000, 7);
  return bytes;
}

void BM_BoundedDecodeAgainstBareScaledRead(benchmark::State& state) {
  const QByteArray& bytes = controlsBenchLargeJpeg();
  const app::controls::ImageDecodeBound bound{600, std::nullopt};
  double bounded = 0;
  double bare = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    QImage ours = app::controls::decodeImageBounded(bytes, bound);
    bounded += clock.nsecsElapsed();
    benchmark::DoNotOptimize(ours);
    clock.restart();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // 450 is 3000 * 600 / 4000, which keeps the aspect ratio. It must be set before `read` to take
    // effect.
    reader.setScaledSize(QSize(600, 450));
    QImage plain = reader.read();
    bare += clock.nsecsElapsed();
    benchmark::DoNotOptimize(plain);
  }
  state.counters["bounded_ms"] = bounded / 1e6 / static_cast<double>(state.iterations());
  state.counters["bare_ms"] = bare / 1e6 / static_cast<double>(state.iterations());
  state.counters["ratio"] = bare > 0 ? bounded / bare : 0;
}
BENCHMARK(BM_BoundedDecodeAgainstBareScaledRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // Must precede QApplication, which picks its platform plugin while being constructed; a value
  // already set wins.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  app::theme::AppTheme::apply(app::theme::AppTheme::lightTheme(app::core::Brand::tarnu));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
