// The subtitle files beside a video found in a folder of 10,000 files, off the UI thread (goal: at
// most 50 ms), against listing the same folder with QDir; and the media information dialog over a
// playing 1080p clip, from asking to its first paint (goal: at most 50 ms).

#include "features/downloads/records/download_entity.h"
#include "features/player/data/sidecar_subtitles.h"
#include "features/player/media_player.h"
#include "features/player/ui/media_info_dialog.h"

#include "player_bench_support.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace app::bench;

const QTemporaryDir& crowdedFolder() {
  static QTemporaryDir dir;
  static const bool made = [] {
    for (int i = 0; i < 10000; ++i) QFile(dir.filePath(QStringLiteral("Other clip %1.mp4").arg(i))).open(QIODevice::WriteOnly);
    for (const char* name : {"Lecture.mkv", "Lecture.en.srt", "Lecture.de.ass", "Lecture.srt"})
      QFile(dir.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    return true;
  }();
  static_cast<void>(made);
  return dir;
}

void BM_SidecarScanOf10000Files(benchmark::State& state) {
  playerBenchApplication();
  const QString video = crowdedFolder().filePath(QStringLiteral("Lecture.mkv"));
  app::player::SidecarSubtitleScanner scanner;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    std::optional<QList<app::player::ExternalSubtitle>> found;
    bool done = false;
    [](app::player::SidecarSubtitleScanner* s, QString path, std::optional<QList<app::player::ExternalSubtitle>>* out,
       bool* finished) -> QCoro::Task<void> {
      *out = co_await s->scan(path, QStringLiteral("Lecture"));
      *finished = true;
    }(&scanner, video, &found, &done);
    pumpUntil([&] { return done; });
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    if (!found || found->size() != 3) state.SkipWithError("the scan did not find the three files");
  }
}
BENCHMARK(BM_SidecarScanOf10000Files)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The anchor: the same folder listed by Qt on the calling thread.
void BM_QDirListingOf10000Files(benchmark::State& state) {
  const QString folder = crowdedFolder().path();
  for (auto _ : state) {
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    benchmark::DoNotOptimize(names.size());
  }
}
BENCHMARK(BM_QDirListingOf10000Files)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MediaInfoDialogFirstPaint(benchmark::State& state) {
  playerBenchApplication();
  app::player::MediaPlayerOptions options;
  options.audioOutput = QStringLiteral("null");
  auto player = std::make_shared<app::player::MediaPlayer>(options);
  bool opened = false;
  [](std::shared_ptr<app::player::MediaPlayer> p, bool* done) -> QCoro::Task<void> {
    static_cast<void>(co_await p->open(clip1080()));
    *done = true;
  }(player, &opened);
  pumpUntil([&] { return opened; });
  runEventLoopFor(300);
  QWidget window;
  window.resize(1280, 800);
  window.show();
  app::downloads::DownloadEntity download;
  download.filename = QStringLiteral("hd.mp4");
  download.totalBytes = QFileInfo(clip1080()).size();
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    auto* dialog = new app::player::MediaInfoDialog(player.get(), download, &window);
    dialog->show();
    dialog->repaint();
    QApplication::processEvents();
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    delete dialog;
  }
  player->dispose();
}
BENCHMARK(BM_MediaInfoDialogFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
