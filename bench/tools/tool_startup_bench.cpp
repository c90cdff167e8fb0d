// The start-up check of the four tools (initialisation and the missing list) against the slowest
// single version run among them. The check runs the tools side by side, off the UI thread's
// critical path, so it should cost little more than its slowest tool: goal at most 1.2 times.

#include "core/tools/binary_manager.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void ensureToolBenchApplication() {
  static int argc = 1;
  static char name[] = "tools_bench";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

void BM_ToolStartupCheck(benchmark::State& state) {
  ensureToolBenchApplication();
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir data;
    app::core::BinaryManager::Options options;
    options.dataFolder = data.filePath(QStringLiteral("data"));
    options.systemTools = app::core::SystemToolSearch{{QStringLiteral("/usr/bin")}, false};
    app::core::BinaryManager manager(std::move(options));
    state.ResumeTiming();
    // The missing list waits for the initialisation it starts.
    const QList<app::core::BinaryType> missing = QCoro::waitFor(manager.getMissingBinaries());
    benchmark::DoNotOptimize(missing.size());
  }
}
BENCHMARK(BM_ToolStartupCheck)->Unit(benchmark::kMillisecond)->Iterations(5);

// One version run of a Debian tool, started and read the plain way.
void BM_ToolVersionRun(benchmark::State& state, const char* program, const char* argument) {
  for (auto _ : state) {
    QProcess process;
    process.start(QString::fromLatin1(program), {QString::fromLatin1(argument)});
    process.waitForFinished(60000);
    benchmark::DoNotOptimize(process.readAllStandardOutput().size());
  }
}
BENCHMARK_CAPTURE(BM_ToolVersionRun, ytDlp, "/usr/bin/yt-dlp", "--version")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ToolVersionRun, ffmpeg, "/usr/bin/ffmpeg", "-version")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ToolVersionRun, galleryDl, "/usr/bin/gallery-dl", "--version")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ToolVersionRun, node, "/usr/bin/node", "--version")->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
