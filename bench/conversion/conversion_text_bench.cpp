/*
 * Measures the cost of the conversion feature's plain text work: sorting failure messages into
 * kinds, reading subtitles and writing them back. Each bench builds its input before its timed
 * loop, so only the classify, parse or serialize call is measured, and passes the result to
 * DoNotOptimize so that the compiler cannot drop the call. The same generated SubRip text feeds
 * the reading bench and, once parsed, the writing bench. Both subtitle formats go through one
 * parse function that is given nothing but the text.
 */
#include "features/conversion/public/domain/conversion_failure.h"
#include "features/conversion/public/domain/subtitle_text.h"

#include <QtCore/QStringList>

#include <benchmark/benchmark.h>

namespace {

using app::conversion::ConversionFailure;

// What the queue hands the classifier: the engine's own failure texts, exception texts with paths
// and commands, stored keys, and ffmpeg standard-error lines.
const QStringList& failureLines() {
  static const QStringList lines = {
      QStringLiteral("FFmpeg exited with code 234"),
      QStringLiteral("Cancelled"),
      QStringLiteral("converter.errors.needTwoFiles"),
      QStringLiteral("Disk full. Free up space on the output or temporary drive, then Retry. Conversion will restart "
                     "from the original input."),
      QStringLiteral("[mp4 @ 0x55d1c0] av_interleaved_write_frame(): No space left on device"),
      QStringLiteral("/home/user/Videos/holiday clip.mp4: No such file or directory"),
      QStringLiteral("FileSystemException: Cannot open file, path = '/home/user/Videos/out (1).mp4' (OS Error: "
                     "Permission denied, errno = 13)"),
      QStringLiteral("Conversion error: ProcessLaunchException: No such file or directory\n  Command: /usr/bin/ffmpeg "
                     "-y -i /home/user/in.mkv -c:v libx264 /home/user/out.mp4"),
      QStringLiteral("This file appears to be damaged or unsupported."),
      QStringLiteral("Media analysis timed out \u2014 the file may be too large, corrupt, or unsupported"),
      QStringLiteral("Interrupted \u2014 the app closed while converting; the output was kept"),
      QStringLiteral("The file is already smaller than compressing can make it: the result was 12.5 MB against 10 MB, "
                     "so the original was kept"),
      QStringLiteral("Unknown encoder 'libsvtav1'"),
      QStringLiteral("Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/home/user/Videos/a.mp4':"),
      QStringLiteral("Conversion error: something nobody expected happened"),
      QStringLiteral("AI denoise failed (engine exit 3)"),
  };
  return lines;
}

void classifyFailureLines(benchmark::State& state) {
  const QStringList& lines = failureLines();
  for (auto _ : state) {
    for (const QString& line : lines) benchmark::DoNotOptimize(ConversionFailure::classify(line));
  }
  // One iteration covers the whole list of 16 lines, so the reported time is per pass while the
  // items rate is per line.
  state.SetItemsProcessed(state.iterations() * lines.size());
}
BENCHMARK(classifyFailureLines);

QString srtOf(int cues) {
  QString text;
  text.reserve(cues * 64);
  for (int i = 0; i < cues; ++i) {
    // A cue starts every 2.5 s and lasts 2 s, so cues never overlap. The last of 100,000 (i =
    // 99999) starts at 249,997,500 ms, written 69:26:37,500.
    const qint64 start = i * 2500LL;
    const auto time = [](qint64 ms) {
      return QStringLiteral("%1:%2:%3,%4")
          .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
          .arg((ms / 60000) % 60, 2, 10, QLatin1Char('0'))
          .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
          .arg(ms % 1000, 3, 10, QLatin1Char('0'));
    };
    // The single argument i + 1 fills both %1 places, the cue number and the dialogue line; the
    // two times then go into %2 and %3. The empty line at the end closes the cue.
    text += QStringLiteral("%1\r\n%2 --> %3\r\nLine %1 of the dialogue,\r\n<i>and a second line</i>\r\n\r\n")
                .arg(i + 1)
                .arg(time(start), time(start + 2000));
  }
  return text;
}

// 1,000, 10,000 and 100,000 cues: the time per cue must stay flat (the complexity fit says O(N)).
void parseSubRip(benchmark::State& state) {
  const QString text = srtOf(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(app::conversion::parseSubtitles(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(parseSubRip)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void parseAss(benchmark::State& state) {
  QString text = QStringLiteral("[Script Info]\nTitle: bench\n\n[Events]\n");
  for (int i = 0; i < state.range(0); ++i) {
    text += QStringLiteral("Dialogue: 0,0:%1:%2.00,0:%1:%2.50,Default,,0,0,0,,{\\i1}Line %3, with a comma\\Nand a break\n")
                .arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
                .arg(i % 60, 2, 10, QLatin1Char('0'))
                .arg(i);
  }
  for (auto _ : state) benchmark::DoNotOptimize(app::conversion::parseSubtitles(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  // Gives the complexity fit its N; the three sizes registered below supply its points.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(parseAss)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void writeSubRip(benchmark::State& state) {
  // Parsed once, outside the loop, so the figure holds serializing alone.
  const auto cues = app::conversion::parseSubtitles(srtOf(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(app::conversion::serializeSrt(cues));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(writeSubRip)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
