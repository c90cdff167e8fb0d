// The requested output of a directly fetched item (the remux a fetched post gets before it is
// published) against a bare `ffmpeg -c copy` of the same file in the same iteration:
// - BM_RequestedOutputRemuxOverFfmpegCopy/0: a 200 MB mp4 (MPEG-4 video, AAC audio) asked for as mkv;
// - BM_RequestedOutputRemuxOverFfmpegCopy/1: the same streams in mkv asked for as mp4.
// Goal: "ratio" (app time over the bare copy's) at most 1.1. Both runs read the same source from a
// warm page cache and write beside it; the outputs are removed outside the timed part.
// The app's run is one ffprobe of the source (the plan needs its streams), the ffmpeg copy and one
// ffprobe of the result (its verification). "tools_ms" times exactly those three bare runs in the
// same iteration, and "ratio_over_tools" shows what the app adds beyond them; "probe_ms" is one
// bare ffprobe, most of which is the tool's own start-up.

#include "core/errors/result.h"
#include "core/process/process_work_admission_gate.h"
#include "features/engines/public/gallery/gallery_dl_data_source.h"

#include "../downloads/bench_await.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

namespace {

using namespace app;

bool runTool(const QString& program, const QStringList& arguments) {
  QProcess tool;
  tool.start(program, arguments);
  return tool.waitForFinished(600000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool runFfmpeg(const QStringList& arguments) {
  return runTool(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
}

// The probe the media output runs before and after its ffmpeg, as it asks for it.
bool runFfprobe(const QString& path) {
  return runTool(QStringLiteral("ffprobe"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-protocol_whitelist"), QStringLiteral("file"),
                  QStringLiteral("-show_streams"), QStringLiteral("-show_format"), QStringLiteral("-show_chapters"),
                  QStringLiteral("-of"), QStringLiteral("json"), path});
}

double msSince(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

// A folder with the two sources, made once per bench run.
class RemuxSources {
 public:
  static RemuxSources& instance() {
    static auto* sources = new RemuxSources();
    return *sources;
  }
  bool ok() const { return ok_; }
  QString folder() const { return dir_.path(); }
  QString source(int kind) const { return dir_.filePath(kind == 0 ? QStringLiteral("post.mp4") : QStringLiteral("post.mkv")); }

 private:
  RemuxSources() {
    // About 3.6 MB a second of video: 56 s make some 200 MB.
    ok_ = dir_.isValid() &&
          runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=1920x1080:rate=30"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                     QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=48000"), QStringLiteral("-t"),
                     QStringLiteral("56"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-q:v"),
                     QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest"),
                     source(0)}) &&
          runFfmpeg({QStringLiteral("-i"), source(0), QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-c"),
                     QStringLiteral("copy"), source(1)});
  }
  QTemporaryDir dir_;
  bool ok_ = false;
};

// Everything in `folder` but the two sources.
void removeOutputs(const QString& folder) {
  const QDir dir(folder);
  for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
    if (entry.fileName() == QLatin1String("post.mp4") || entry.fileName() == QLatin1String("post.mkv")) continue;
    if (entry.isDir()) {
      QDir(entry.filePath()).removeRecursively();
    } else {
      QFile::remove(entry.filePath());
    }
  }
}

void BM_RequestedOutputRemuxOverFfmpegCopy(benchmark::State& state) {
  RemuxSources& sources = RemuxSources::instance();
  if (!sources.ok()) {
    state.SkipWithError("ffmpeg could not make the 200 MB source");
    return;
  }
  const QString source = sources.source(static_cast<int>(state.range(0)));
  const QString container = state.range(0) == 0 ? QStringLiteral("mkv") : QStringLiteral("mp4");
  core::ProcessWorkAdmissionGate gate;
  engines::GalleryDlDataSource::Options options;
  options.admissionGate = &gate;
  engines::GalleryDlDataSource engine(std::move(options));
  double appMs = 0;
  double anchorMs = 0;
  double probeMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    removeOutputs(sources.folder());
    const QString copy = QDir(sources.folder()).filePath(QStringLiteral("anchor.") + container);
    QElapsedTimer anchor;
    anchor.start();
    const bool copied = runFfmpeg({QStringLiteral("-i"), source, QStringLiteral("-map"), QStringLiteral("0"),
                                   QStringLiteral("-c"), QStringLiteral("copy"), copy});
    anchorMs += msSince(anchor);
    QElapsedTimer probes;
    probes.start();
    const bool probed = runFfprobe(source) && runFfprobe(copy);
    probeMs += msSince(probes) / 2;
    if (!copied || !probed) {
      state.SkipWithError("the bare ffmpeg copy or its probes failed");
      return;
    }
    state.ResumeTiming();
    QElapsedTimer timer;
    timer.start();
    media_output::MediaOutputRequest request;
    request.container = container;
    const core::Result<QString> produced = bench::awaitInLoop(
        engine.prepareRequestedOutput(source, request, QStringLiteral("/usr/bin/ffmpeg"), QStringLiteral("bench")));
    appMs += msSince(timer);
    if (produced.isFailure()) {
      state.SkipWithError(produced.exceptionOrNull()->toString().toStdString().c_str());
      return;
    }
    if (produced.dataOrThrow() == source) {
      state.SkipWithError("the requested output kept the source as it is");
      return;
    }
  }
  removeOutputs(sources.folder());
  const double n = static_cast<double>(state.iterations());
  state.counters["app_ms"] = appMs / n;
  state.counters["ffmpeg_ms"] = anchorMs / n;
  state.counters["ratio"] = anchorMs > 0 ? appMs / anchorMs : 0;
  state.counters["probe_ms"] = probeMs / n;
  state.counters["tools_ms"] = (anchorMs + 2 * probeMs) / n;
  state.counters["ratio_over_tools"] = anchorMs > 0 ? appMs / (anchorMs + 2 * probeMs) : 0;
  state.counters["source_mb"] = static_cast<double>(QFileInfo(source).size()) / 1e6;
}
BENCHMARK(BM_RequestedOutputRemuxOverFfmpegCopy)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(0)->Arg(1);

}  // namespace
