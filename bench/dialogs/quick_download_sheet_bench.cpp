// The quick download sheet with a generated analysis of 300 qualities (300 heights, so 300 rows)
// and 200 subtitle tracks: its first frame after show on the basic tab (goal 100 ms) and on the
// advanced tab (goal 150 ms), and one selection change with its redraw (goal 8 ms). An empty
// QDialog shown the same way anchors the numbers to this machine.

#include "dialogs_bench_application.h"
#include "features/download_views/options/quick_download_sheet.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtWidgets/QDialog>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using namespace app::downloads;
using namespace app::download_views;

// The analysis is the same on each call, so the basic, advanced and selection benches work on
// equal data. The selection bench relies on two of the heights made here.
VideoInfo quickBenchInfo() {
  VideoInfo info;
  info.url = QStringLiteral("https://example.com/watch?v=bench");
  info.title = QStringLiteral("A generated analysis");
  info.duration = std::chrono::seconds(3600);
  for (int i = 0; i < 300; ++i) {
    Quality q;
    // Heights rise by 4 from 144 to 144 + 299 * 4 = 1340, without duplicates. Keep 184 (i = 10)
    // and 1144 (i = 250) in the list when changing the step, since the selection bench picks them.
    q.qualityText = QStringLiteral("%1p").arg(144 + i * 4);
    q.encryptedUrl = QStringLiteral("ytdlp:raw:%1").arg(i);
    q.filesizeBytes = 1'000'000LL * (i + 1);
    info.availableQualities.append(q);
  }
  for (int i = 0; i < 100; ++i) {
    info.availableSubtitles.append(SubtitleTrackInfo{QStringLiteral("l%1").arg(i), QStringLiteral("Language %1").arg(i), false});
    info.availableAutoSubtitles.append(SubtitleTrackInfo{QStringLiteral("a%1").arg(i), QStringLiteral("Auto %1").arg(i), true});
  }
  info.availableAudioTracks = {AudioTrack{QStringLiteral("en"), true, {}}, AudioTrack{QStringLiteral("de"), false, {}}};
  return info;
}

QuickDownloadSheetServices quickBenchServices() {
  QuickDownloadSheetServices services;
  services.settings.downloadPath = QStringLiteral("/tmp");
  // Answers a fixed figure without suspending or asking the disk, so the free space of the machine
  // has no part in the result.
  services.freeSpace = [](QString) -> QCoro::Task<std::optional<qint64>> { co_return 50'000'000'000LL; };
  services.ffmpegAvailable = true;
  return services;
}

// Takes a factory, not a dialog, and hands it to the timing helper once per iteration. The benches
// using it must be registered with UseManualTime, or the times set here are not the ones reported.
void quickBenchFirstFrames(benchmark::State& state, const std::function<QDialog*()>& make) {
  app::bench::configBenchApplication();
  double total = 0;
  for (auto _ : state) {
    const double ms = app::bench::dialogShowToFirstFrameMs(make);
    total += ms;
    // SetIterationTime takes seconds while the helper answers milliseconds: 25 ms goes in as
    // 0.025.
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["first_frame_ms"] = total / static_cast<double>(state.iterations());
}

void BM_EmptyDialogFirstFrame(benchmark::State& state) {
  quickBenchFirstFrames(state, [] {
    auto* dialog = new QDialog;
    dialog->resize(760, 860);
    return dialog;
  });
}
BENCHMARK(BM_EmptyDialogFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_QuickSheetFirstFrameBasic(benchmark::State& state) {
  const VideoInfo info = quickBenchInfo();
  // The reference stays valid because `info` outlives the call. Generating the 300 qualities
  // happens once, before the loop, and each sheet gets its request from that one copy.
  quickBenchFirstFrames(state, [&info] {
    QuickDownloadSheetRequest request;
    request.info = info;
    return new QuickDownloadSheet(request, quickBenchServices());
  });
}
BENCHMARK(BM_QuickSheetFirstFrameBasic)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_QuickSheetFirstFrameAdvanced(benchmark::State& state) {
  const VideoInfo info = quickBenchInfo();
  quickBenchFirstFrames(state, [&info] {
    QuickDownloadSheetRequest request;
    request.info = info;
    auto* sheet = new QuickDownloadSheet(request, quickBenchServices());
    // The tab is chosen before the sheet is handed back, so the advanced options are already
    // selected when it is shown.
    sheet->selectOptionsTab(true);
    return sheet;
  });
}
BENCHMARK(BM_QuickSheetFirstFrameAdvanced)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_QuickSheetSelectionChange(benchmark::State& state) {
  app::bench::configBenchApplication();
  QuickDownloadSheetRequest request;
  request.info = quickBenchInfo();
  QuickDownloadSheet sheet(request, quickBenchServices());
  sheet.QDialog::show();
  // Lets the work of the first showing run before the loop; otherwise it would be counted in the
  // first selection change.
  for (int i = 0; i < 5; ++i) app::bench::configBenchSettle();
  int i = 0;
  double total = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    // Two heights far apart, so both rows repaint every time.
    sheet.selectVideoHeight(i % 2 == 0 ? 144 + 4 * 10 : 144 + 4 * 250);
    // Settling inside the clocked span makes the redraw part of the figure, not just the call that
    // changes the selection.
    app::bench::configBenchSettle();
    const double ms = clock.nsecsElapsed() / 1e6;
    total += ms;
    state.SetIterationTime(ms / 1000.0);
    // Even turns pick 184 and odd turns 1144, so a turn never asks for the height the turn before
    // it picked.
    ++i;
  }
  state.counters["change_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_QuickSheetSelectionChange)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

}  // namespace
