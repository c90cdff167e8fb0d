// The subtitle tool's own work on big tracks: a keystroke in the cue editor of a 5,000-cue track,
// reading a 100,000-cue file, and writing a 100,000-cue track for a mux job.

#include "features/studio/domain/studio_subtitles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using app::conversion::SubtitleLine;

// Builds evenly spaced cues in memory and drives the subtitle code with them: edited through the
// tool's state, read back from a file, or planned into a mux. Each benchmark prepares its input
// before its loop, so that work is not timed. Cue i starts at i * 2000 ms and lasts 1500 ms, so
// cue 2500 runs from 5,000,000 to 5,001,500 ms.
QList<SubtitleLine> cues(int count) {
  QList<SubtitleLine> lines;
  lines.reserve(count);
  for (int i = 0; i < count; ++i) lines.append({i * 2000LL, i * 2000LL + 1500, QStringLiteral("Line %1 of the track").arg(i)});
  return lines;
}

void BM_SubtitleCueKeystrokeIn5000Cues(benchmark::State& state) {
  app::studio::SubtitleToolState tool;
  tool.addLoadedTrack(QStringLiteral("eng"), cues(5000));
  tool.openLoaded(0);
  tool.selectLine(2500);
  QString text = QStringLiteral("typed");
  for (auto _ : state) {
    // Growing the text gives each call a new value: after three rounds it is "typedxxx".
    text.append(u'x');
    tool.setSelectedText(text);
    benchmark::DoNotOptimize(tool.tracks[0].lines[2500].text);
  }
}
BENCHMARK(BM_SubtitleCueKeystrokeIn5000Cues)->Unit(benchmark::kMicrosecond);

void BM_SubtitleRead100000CueFile(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("big.srt"));
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(app::conversion::serializeSrt(cues(100000)).toUtf8());
  // Closing flushes the buffered bytes, so the first timed read finds the whole file.
  file.close();
  for (auto _ : state) benchmark::DoNotOptimize(app::studio::readSubtitleFile(path).lines.size());
}
BENCHMARK(BM_SubtitleRead100000CueFile)->Unit(benchmark::kMillisecond);

void BM_SubtitleMuxPlanOf100000Cues(benchmark::State& state) {
  QTemporaryDir dir;
  app::studio::SubtitleToolState tool;
  tool.addLoadedTrack(QStringLiteral("eng"), cues(100000));
  // The same tracks and folder serve each round, and only the plan's having a config is read.
  for (auto _ : state)
    benchmark::DoNotOptimize(app::studio::planSubtitleMux(tool.tracks, QStringLiteral("a.mkv"), dir.path()).config.has_value());
}
BENCHMARK(BM_SubtitleMuxPlanOf100000Cues)->Unit(benchmark::kMillisecond);

}  // namespace
