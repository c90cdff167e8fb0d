// The painted download rows: one frame of a 1280 x 900 list page (twelve rows, pictures loaded)
// per brand and theme, goal well under 16 ms; building the row values of 20 running downloads
// from their records and live progress (a progress tick's model work, goal under 1 ms); and, as
// the anchor of the same run, the same page drawn as bare one-line texts.

#include "app/startup/local_time_zone.h"
#include "features/download_views/public/list/download_item_card.h"
#include "features/downloads/public/data/repository_ports.h"
#include "widgets/controls/download_row_images.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using namespace app::downloads;
using namespace app::controls;
using namespace app::download_views;

constexpr int kRowBenchWidth = 1280;
constexpr int kRowBenchHeight = 900;

struct RowBenchData {
  QTemporaryDir dir;
  QList<DownloadEntity> downloads;
  std::unique_ptr<DownloadRowImages> images = std::make_unique<DownloadRowImages>();
};

RowBenchData& rowBenchData() {
  static RowBenchData* data = [] {
    auto* made = new RowBenchData;
    QImage picture(640, 360, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    QPainter(&picture).fillRect(QRect(0, 180, 640, 180), QColor(230, 170, 40));
    const QString path = made->dir.filePath(QStringLiteral("thumb.jpg"));
    picture.save(path, "JPG");
    const DownloadStatus statuses[] = {DownloadStatus::downloading, DownloadStatus::completed, DownloadStatus::paused,
                                       DownloadStatus::converting, DownloadStatus::failed, DownloadStatus::queued};
    for (int i = 0; i < 40; ++i) {
      DownloadEntity d;
      d.id = i + 1;
      d.url = QStringLiteral("http://127.0.0.1:9/v/%1").arg(i);
      d.filename = QStringLiteral("video %1.mp4").arg(i);
      d.title = QStringLiteral("A reasonably long title of download number %1 with some words").arg(i);
      d.status = statuses[i % 6];
      d.totalBytes = 500LL * 1024 * 1024;
      d.downloadedBytes = (i * 37 % 100) * 5LL * 1024 * 1024;
      d.platform = QStringLiteral("vimeo");
      d.qualityLabel = QStringLiteral("1080p");
      d.duration = 300 + i;
      d.localThumbnailPath = path;
      d.createdAt = QDateTime::currentDateTime();
      made->downloads.push_back(d);
    }
    return made;
  }();
  return *data;
}

// Paints once so that the pictures load, then waits until they are decoded.
void rowBenchWarm(const DownloadItemCardStyle& style) {
  RowBenchData& data = rowBenchData();
  QImage frame(kRowBenchWidth, kRowBenchHeight, QImage::Format_ARGB32_Premultiplied);
  const QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired()) {
    QPainter painter(&frame);
    for (int i = 0; i < 12; ++i)
      DownloadItemCard::paint(painter, QRectF(0, i * 75, kRowBenchWidth, 75), downloadRowViewFrom(data.downloads[i]),
                              style, {}, data.images.get());
    painter.end();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const DownloadRowView probe = downloadRowViewFrom(data.downloads[0]);
    const QSize size(style.geometry().thumbnailWidth(), style.geometry().thumbnailHeight());
    if (data.images->thumbnailLoad(probe.thumbnailSource, probe.thumbnailFallback, size, 1.0) !=
        DownloadRowImages::Load::loading)
      break;
    QThread::msleep(5);
  }
}

// Frames of a page scrolled by a few rows each time, as a view paints it.
void rowBenchFrames(benchmark::State& state, const std::function<void(QPainter&, int offset)>& page) {
  QImage frame(kRowBenchWidth, kRowBenchHeight, QImage::Format_ARGB32_Premultiplied);
  int offset = 0;
  for (auto _ : state) {
    frame.fill(Qt::white);
    QPainter painter(&frame);
    page(painter, offset);
    painter.end();
    offset += 3;
    benchmark::DoNotOptimize(frame.constBits());
  }
}

void BM_DownloadRowPage(benchmark::State& state) {
  const auto brand = static_cast<app::core::Brand>(state.range(0));
  const auto brightness = state.range(1) ? app::theme::Brightness::dark : app::theme::Brightness::light;
  const DownloadItemCardStyle style{{brightness, brand}, false};
  rowBenchWarm(style);
  RowBenchData& data = rowBenchData();
  rowBenchFrames(state, [&](QPainter& painter, int offset) {
    double y = 0;
    for (int i = 0; y < kRowBenchHeight; ++i) {
      const DownloadRowView row = downloadRowViewFrom(data.downloads[(offset + i) % data.downloads.size()]);
      const int h = DownloadItemCard::heightFor(row, style, {}, kRowBenchWidth);
      DownloadItemCard::paint(painter, QRectF(0, y, kRowBenchWidth, h), row, style, {}, data.images.get());
      y += h;
    }
  });
  state.SetLabel(app::core::brandName(brand).toStdString() + (state.range(1) ? " dark" : " light"));
}
BENCHMARK(BM_DownloadRowPage)
    ->ArgsProduct({{static_cast<int>(app::core::Brand::tarnu), static_cast<int>(app::core::Brand::brantiko),
                    static_cast<int>(app::core::Brand::dorvick), static_cast<int>(app::core::Brand::pelmor)},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The anchor: the same page as bare titles, one drawText each.
void BM_BareTextRowsPage(benchmark::State& state) {
  RowBenchData& data = rowBenchData();
  rowBenchFrames(state, [&](QPainter& painter, int offset) {
    for (int i = 0; i < 12; ++i)
      painter.drawText(QRectF(128, i * 75, 800, 20), Qt::AlignLeft | Qt::AlignVCenter,
                       *data.downloads[(offset + i) % data.downloads.size()].title);
  });
}
BENCHMARK(BM_BareTextRowsPage)->Unit(benchmark::kMillisecond);

// A progress tick of 20 running downloads: their row values from record and live snapshot.
void BM_ProgressTickRowValues(benchmark::State& state) {
  RowBenchData& data = rowBenchData();
  qint64 step = 0;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      const DownloadEntity& d = data.downloads[i];
      DownloadRowInputs inputs;
      applyProgressSnapshot(inputs, ports::DownloadProgressSnapshot{d.id, (step * 4096 + i) % d.totalBytes, d.totalBytes, 1 << 20});
      benchmark::DoNotOptimize(downloadRowViewFrom(d, inputs));
    }
    ++step;
  }
}
BENCHMARK(BM_ProgressTickRowValues)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // As the application's start does.
  app::core::pinLocalTimeZone();
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
