// The downloads grid over 10,000 downloads read from the seeded database, each with its own
// thumbnail address on a loopback server (a small HTTP responder on its own thread that serves one
// 640 x 360 JPEG for every path), and a group of 1,000 members.
// - BM_DownloadsGridFirstPaint: from setting the downloads in grid mode until the viewport has
//   painted once (placeholders where pictures are not decoded yet); goal 100 ms.
// - BM_DownloadsGridScroll: top to bottom a page at a time while the pictures of the pages come in
//   from loopback; every frame is the scroll step and the repaint; "frame_max_ms" goal 16 ms.
//   "decoded_bytes_per_picture" shows the pictures are decoded at card size (a 640 x 360 decode
//   would be 900 KiB), "pictures_decoded" how many came in during the run. The decoding runs in
//   DownloadRowImages' worker threads; the frame times include no decode.
// - BM_DownloadsGridScrollPlaceholders: the same scroll with no pictures, the paint alone.
// - BM_DownloadsGridMemoryPerTile: heap and resident growth per tile once the grid is set and
//   laid out, with no picture loaded (a closed port); goal 2 KiB plus the picture.
// - BM_GroupAggregateProgressTick: one member of a 1,000-member group reports progress; the tick
//   is the group row's aggregate progress by live bytes (the value its bar draws) and
//   "paint_ms" the repaint of that row; goal 1 ms.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "features/download_views/list/downloads_list.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "support/download_list_seed.h"
#include "widgets/controls/download_row_images.h"

#include "../downloads/bench_await.h"

#include <benchmark/benchmark.h>

#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

using namespace app::downloads;
using namespace app::controls;
using namespace app::download_views;

constexpr int kGridBenchRows = 10000;
constexpr int kGridBenchWidth = 1280;
constexpr int kGridBenchHeight = 900;

// Answers every GET with the same JPEG, on a thread of its own.
class GridPictureServer final : public QObject {
 public:
  explicit GridPictureServer(QByteArray jpeg) : jpeg_(std::move(jpeg)) {
    thread_.start();
    moveToThread(&thread_);
    QMetaObject::invokeMethod(this, [this] { listen(); }, Qt::BlockingQueuedConnection);
  }
  ~GridPictureServer() override {
    QMetaObject::invokeMethod(this, [this] { delete server_; server_ = nullptr; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }
  quint16 port() const { return port_; }

 private:
  void listen() {
    server_ = new QTcpServer;
    server_->listen(QHostAddress::LocalHost, 0);
    port_ = server_->serverPort();
    QObject::connect(server_, &QTcpServer::newConnection, server_, [this] {
      while (QTcpSocket* socket = server_->nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          const QByteArray request = socket->readAll();
          if (!request.contains("\r\n\r\n")) return;
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\nContent-Length: " +
                        QByteArray::number(jpeg_.size()) + "\r\n\r\n");
          socket->write(jpeg_);
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  QByteArray jpeg_;
  QThread thread_;
  QTcpServer* server_ = nullptr;
  quint16 port_ = 0;
};

struct GridBenchData {
  QTemporaryDir dir;
  std::unique_ptr<GridPictureServer> server;
  QList<DownloadEntity> withPictures;
  QList<DownloadEntity> withoutPictures;
  FilteredDownloads pictures;
  FilteredDownloads plain;
  QList<DownloadEntity> group;  // 1,000 members of one batch, all downloading
};

GridBenchData& gridBenchData() {
  static GridBenchData* data = [] {
    auto* made = new GridBenchData;
    QImage picture(640, 360, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    QPainter(&picture).fillRect(QRect(0, 180, 640, 180), QColor(230, 170, 40));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG");
    made->server = std::make_unique<GridPictureServer>(jpeg);

    auto db = std::make_unique<app::database::AppDatabase>(app::database::LazyExecutor::forFile(
        made->dir.filePath(QStringLiteral("bench.db")), app::database::holdWalIndexInProcess));
    app::testing::DownloadListSeedOptions options;
    options.fillerRows = kGridBenchRows - 38;
    options.savePath = made->dir.path();
    auto seeded = app::bench::awaitInLoop(app::testing::seedDownloadList(*db, options));
    if (seeded.isFailure()) qFatal("seeding failed: %s", qPrintable(seeded.toString()));
    DownloadLocalDataSource source(*db);
    const QList<DownloadEntity> rows =
        DownloadMapper::toDomainList(app::bench::awaitInLoop(source.getAllDownloads()).dataOrThrow());
    for (DownloadEntity d : rows) {
      d.url = QStringLiteral("http://127.0.0.1:9/v/%1").arg(d.id);
      d.localThumbnailPath.reset();
      d.thumbnail.reset();
      made->withoutPictures.append(d);
      d.thumbnail = QStringLiteral("http://127.0.0.1:%1/t/%2.jpg").arg(made->server->port()).arg(d.id);
      made->withPictures.append(d);
    }
    made->pictures = computeFilteredDownloads(made->withPictures, FilterState(), {});
    made->plain = computeFilteredDownloads(made->withoutPictures, FilterState(), {});
    for (int i = 0; i < 1000; ++i) {
      DownloadEntity d;
      d.id = 1000000 + i;
      d.url = QStringLiteral("http://127.0.0.1:9/g/%1").arg(i);
      d.filename = QStringLiteral("member %1.mp4").arg(i);
      d.status = DownloadStatus::downloading;
      d.totalBytes = (i % 7 + 1) * 10LL * 1024 * 1024;
      d.downloadedBytes = d.totalBytes / 3;
      d.playlistId = QStringLiteral("batch_thousand");
      d.createdAt = QDateTime::currentDateTime().addSecs(-i);
      made->group.append(d);
    }
    if (app::bench::awaitInLoop(db->close()).isFailure()) qFatal("closing the seeded database failed");
    return made;
  }();
  return *data;
}

class GridPaintCounter final : public QObject {
 public:
  explicit GridPaintCounter(QWidget* viewport) { viewport->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

double gridUntilPainted(GridPaintCounter& counter) {
  const int before = counter.paints;
  QElapsedTimer timer;
  timer.start();
  while (counter.paints == before && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents);
  return timer.nsecsElapsed() / 1e6;
}

void gridSettle() {
  for (int i = 0; i < 200; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

DownloadsListOptions gridOptions() {
  DownloadsListOptions options;
  options.viewMode = QStringLiteral("grid");
  return options;
}

std::unique_ptr<DownloadsList> gridBenchList(std::shared_ptr<DownloadProgressRegistry> registry = {}) {
  DownloadsList::Sources sources;
  sources.progress = std::move(registry);
  auto list = std::make_unique<DownloadsList>(std::move(sources));
  list->resize(kGridBenchWidth, kGridBenchHeight);
  list->show();
  gridSettle();
  return list;
}

void gridFirstPaint(benchmark::State& state, const FilteredDownloads& downloads) {
  auto list = gridBenchList();
  GridPaintCounter counter(list->view().viewport());
  for (auto _ : state) {
    state.PauseTiming();
    list->setDownloads(QList<DownloadEntity>{}, gridOptions());
    gridSettle();
    state.ResumeTiming();
    QElapsedTimer timer;
    timer.start();
    list->setDownloads(downloads, gridOptions());
    const double painted = timer.nsecsElapsed() / 1e6 + gridUntilPainted(counter);
    state.SetIterationTime(painted / 1000.0);
  }
  state.counters["tiles"] = list->model().rowCount();
  state.counters["columns"] = list->gridColumns();
}

void BM_DownloadsGridFirstPaint(benchmark::State& state) { gridFirstPaint(state, gridBenchData().pictures); }
BENCHMARK(BM_DownloadsGridFirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_DownloadsGridFirstPaintPlaceholders(benchmark::State& state) { gridFirstPaint(state, gridBenchData().plain); }
BENCHMARK(BM_DownloadsGridFirstPaintPlaceholders)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void gridScroll(benchmark::State& state, const FilteredDownloads& downloads) {
  auto list = gridBenchList();
  list->setDownloads(downloads, gridOptions());
  gridSettle();
  QAbstractItemView& view = list->view();
  QList<double> frames;
  int ready = 0;
  QObject::connect(&list->images(), &DownloadRowImages::imageReady, &view, [&ready] { ++ready; });
  for (auto _ : state) {
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(0);
    gridSettle();
    while (bar->value() < bar->maximum()) {
      QElapsedTimer timer;
      timer.start();
      bar->setValue(bar->value() + bar->pageStep());
      view.viewport()->repaint();
      frames.append(timer.nsecsElapsed() / 1e6);
      // The pictures asked for come in between frames, as they would while the user scrolls.
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 4);
    }
  }
  std::sort(frames.begin(), frames.end());
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["frame_max_ms"] = frames.isEmpty() ? 0 : frames.back();
  state.counters["frame_p50_ms"] = frames.isEmpty() ? 0 : frames[frames.size() / 2];
  state.counters["frame_p99_ms"] =
      frames.isEmpty() ? 0 : frames[std::min<qsizetype>(frames.size() - 1, qsizetype(frames.size() * 0.99))];
  state.counters["pictures_decoded"] = ready;
  state.counters["decoded_bytes_per_picture"] = ready ? double(list->images().cachedBytes()) / std::min(ready, 400) : 0;
}

void BM_DownloadsGridScroll(benchmark::State& state) { gridScroll(state, gridBenchData().pictures); }
BENCHMARK(BM_DownloadsGridScroll)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same tiles with placeholders only (no picture asked for): the paint alone.
void BM_DownloadsGridScrollPlaceholders(benchmark::State& state) { gridScroll(state, gridBenchData().plain); }
BENCHMARK(BM_DownloadsGridScrollPlaceholders)->Unit(benchmark::kMillisecond)->Iterations(1);

double gridResidentBytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toDouble() * sysconf(_SC_PAGESIZE) : 0;
}

void BM_DownloadsGridMemoryPerTile(benchmark::State& state) {
  GridBenchData& data = gridBenchData();
  auto list = gridBenchList();
  auto fill = [&] { list->setDownloads(data.plain, gridOptions()); };
  auto clear = [&] { list->setDownloads(QList<DownloadEntity>{}, gridOptions()); };
  fill();
  gridSettle();
  const int tiles = list->model().rowCount();
  clear();
  gridSettle();
  double heap = 0, resident = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const double heap0 = mallinfo2().uordblks;
    const double rss0 = gridResidentBytes();
    fill();
    gridSettle();
    heap = mallinfo2().uordblks - heap0;
    resident = gridResidentBytes() - rss0;
  }
  state.counters["tiles"] = tiles;
  state.counters["heap_bytes_per_tile"] = heap / tiles;
  state.counters["resident_bytes_per_tile"] = resident / tiles;
}
BENCHMARK(BM_DownloadsGridMemoryPerTile)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_GroupAggregateProgressTick(benchmark::State& state) {
  GridBenchData& data = gridBenchData();
  auto registry = std::make_shared<DownloadProgressRegistry>();
  auto list = gridBenchList(registry);
  DownloadsListOptions options;
  options.groupSourcePlaylists = true;
  list->setDownloads(data.group, options);
  gridSettle();
  if (list->model().rowCount() != 1) qFatal("the thousand members are not one group row");
  const QRect rect = list->view().visualRect(list->model().index(0));
  QImage frame(rect.size(), QImage::Format_ARGB32_Premultiplied);
  QStyleOptionViewItem option;
  option.rect = QRect(QPoint(0, 0), rect.size());
  option.widget = &list->view();
  qint64 bytes = 0;
  double painting = 0;
  double progress = 0;
  int ticks = 0;
  for (auto _ : state) {
    bytes += 64 * 1024;
    const DownloadEntity& member = data.group[ticks % data.group.size()];
    QElapsedTimer timer;
    timer.start();
    registry->recordLive({member.id, std::min(bytes, member.totalBytes), member.totalBytes, 1024 * 1024});
    progress += list->delegate().rows().groupProgressAt(0).value_or(0);
    state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    state.PauseTiming();
    QElapsedTimer paint;
    paint.start();
    QPainter painter(&frame);
    list->delegate().paint(&painter, option, list->model().index(0));
    painter.end();
    painting += paint.nsecsElapsed() / 1e6;
    ++ticks;
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(progress);
  state.counters["members"] = data.group.size();
  state.counters["paint_ms"] = ticks ? painting / ticks : 0;
}
BENCHMARK(BM_GroupAggregateProgressTick)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);

}  // namespace
