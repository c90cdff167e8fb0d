/*
 * Times the scrubber on single log lines and on a 200-line log. The two fixed lines are timed
 * alone and also seed the larger log, so editing either one shifts the results of two benchmarks.
 * All input is built before the timed loops, which leaves only scrubbing in the figures.
 */
#include "core/reporting/scrubber.h"

#include <benchmark/benchmark.h>

#include <QStringList>

namespace {

// The logger scrubs every line it writes, so one typical line is the unit that matters.
const QString kPlainLine = QStringLiteral(
    "2024-06-11 14:32:07.123 [INFO] DownloadQueue: started job 42 (format 137+140), 3 of 5 running, limit off");
// Puts a URL with a query, an e-mail address and a home path containing a space into one line.
const QString kSecretLine = QStringLiteral(
    "2024-06-11 14:32:07.123 [WARN] GET https://cdn.example.com/v?sig=1 for jane@example.com -> /home/jane/My Clip.mp4");

void BM_ScrubStringPlainLine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(app::reporting::scrubString(kPlainLine));
}
BENCHMARK(BM_ScrubStringPlainLine);

void BM_ScrubStringSecretLine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(app::reporting::scrubString(kSecretLine));
}
BENCHMARK(BM_ScrubStringSecretLine);

// The recent-log reader sends the last 200 lines of the day's log with a report.
void BM_ScrubDiagnosticLog200Lines(benchmark::State& state) {
  const QStringList variety = {
      kPlainLine,
      kSecretLine,
      QStringLiteral("2024-06-11 14:32:08.001 [DEBUG] [youtube] dQw4w9WgXcQ: Downloading webpage"),
      QStringLiteral("2024-06-11 14:32:08.214 [DEBUG] [download] Destination: /home/jane/Videos/Holiday 2023.f137.mp4"),
      QStringLiteral("2024-06-11 14:32:09.877 [INFO] Settings: proxy socks5://10.0.0.2:1080, concurrency 3"),
      QStringLiteral("2024-06-11 14:32:10.420 [ERROR] Cannot open /home/jane/My Folder (OS Error: Permission denied, errno = 13)"),
      QStringLiteral("2024-06-11 14:32:11.002 [INFO] Player: opened item 123e4567-e89b-12d3-a456-426614174000 at 00:01:12"),
      QStringLiteral("2024-06-11 14:32:12.950 [DEBUG] [Merger] Merging formats into \"/home/jane/Videos/Song.webm\""),
  };
  QStringList lines;
  // Cycling through the eight samples gives 25 copies of each; a ninth would make the mix uneven,
  // at 22 or 23.
  for (int i = 0; i < 200; ++i) lines.append(variety[i % variety.size()]);
  const QString log = lines.join(u'\n');
  for (auto _ : state) benchmark::DoNotOptimize(app::reporting::scrubDiagnosticLog(log));
  // size() counts UTF-16 units of two bytes, so the rate is for text in memory, twice its size as
  // ASCII.
  state.SetBytesProcessed(state.iterations() * log.size() * qsizetype(sizeof(QChar)));
}
BENCHMARK(BM_ScrubDiagnosticLog200Lines);

}  // namespace
