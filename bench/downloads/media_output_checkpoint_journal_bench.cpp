// The output checkpoint journal. Goals:
// BM_CheckpointRecoverLongJournal: recovery over a 257-revision journal that names 32 outputs,
//   with the digest cache warm (every revision checked, every output matched): at most 50 ms.
// BM_CheckpointRecordLargeOutput: recording a verified 2 GiB output hashes it once: "ratio"
//   (record time / sha256sum time of the same file, measured alongside) at most 1.1.
// BM_CheckpointRecheckUnchangedOutput: recovery of that journal again, the output unchanged, so
//   its proven digest is reused: at most 5 ms.

#include "bench_await.h"
#include "bridge/native_bridge.h"
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QPromise>
#include <QtCore/QTemporaryDir>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include <unistd.h>

namespace app::downloads {
namespace {

using CheckpointBenchJson = nlohmann::ordered_json;

// A lease held open while the bench calls the handle.
class CheckpointBenchLease final {
 public:
  // withLease() runs a callback that moves the checkpoint into handle_ and then waits on
  // released_, so the lease lasts until the destructor. The callback keeps "this", so the object
  // must stay at one address. Construction returns when the handle arrives, when the task ends
  // early or after 30 seconds; held() tells whether there is a handle.
  explicit CheckpointBenchLease(const QString& workspace) {
    released_.start();
    task_.emplace(media_output::MediaOutputCheckpoint::withLease(workspace, 1, [this](media_output::MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
      handle_.emplace(std::move(checkpoint));
      QFuture<void> released = released_.future();
      co_await released;
      co_return core::Result<void>::success();
    }));
    // The lease opens and locks the folder on a worker: the handle comes once that is done.
    app::bench::waitInLoopUntil([this] { return handle_.has_value() || task_->isReady(); },
                                std::chrono::steady_clock::now() + std::chrono::seconds(30));
  }
  // Finishing the promise lets the callback return, and only then can the task end. Waiting for it
  // here keeps the members alive while the coroutine still uses them, and the lease is over once
  // the destructor returns.
  ~CheckpointBenchLease() {
    released_.finish();
    (void)app::bench::awaitInLoop(std::move(*task_));
  }
  bool held() const { return handle_.has_value(); }
  // Reads the optional without a check, so it is valid only while held() is true.
  media_output::MediaOutputCheckpoint* operator->() { return &*handle_; }

 private:
  QPromise<void> released_;
  std::optional<QCoro::Task<core::Result<void>>> task_;
  std::optional<media_output::MediaOutputCheckpoint> handle_;
};

// Creates the parent folders, replaces an existing file and writes the block "repeat" times, so a
// huge file needs only one block in memory. A failed open or a short write gives false.
bool checkpointBenchWrite(const QString& path, const QByteArray& bytes, qint64 repeat = 1) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  for (qint64 i = 0; i < repeat; ++i) {
    if (file.write(bytes) != bytes.size()) return false;
  }
  return true;
}

CheckpointBenchJson checkpointBenchBundle(const QString& workspace, const QString& clip) {
  // The size is read from disk, so the clip must be written before the bundle is built.
  const qint64 bytes = QFileInfo(workspace + QLatin1Char('/') + clip).size();
  CheckpointBenchJson request{{"container", "mp4"},      {"audioOnly", false},      {"playbackProfile", false},
                              {"playbackTarget", nullptr}, {"videoCodec", nullptr},  {"audioCodec", nullptr},
                              {"videoCrf", nullptr},      {"videoHeight", nullptr}, {"audioBitrateKbps", nullptr},
                              {"audioSampleRate", nullptr}, {"chapters", false},    {"cover", false},
                              {"coverSidecar", false},    {"subtitleDelivery", "embedded"}};
  // array() is spelled out because nlohmann turns a braced list of pairs that start with a string
  // into an object.
  return {{"version", 6},
          {"owner", "pelmor-ffmpeg"},
          {"layout", "merged"},
          {"assets", CheckpointBenchJson::array({{{"name", clip.toStdString()}, {"role", "media"}, {"bytes", bytes}, {"durationSeconds", nullptr}}})},
          {"tracks", CheckpointBenchJson::array({{{"asset", clip.toStdString()}, {"index", 0}, {"type", "video"}, {"identity", "v"}, {"language", nullptr}}})},
          {"request", request},
          {"tags", CheckpointBenchJson::object()},
          {"subtitleWindows", CheckpointBenchJson::object()},
          {"contentRange", nullptr},
          {"chapters", CheckpointBenchJson::array()}};
}

// Takes the journal to the point where outputs can be recorded: create() first, then
// beginProcessing(). The second step runs only if the first succeeded, so "step" keeps the first
// failure for the message.
bool checkpointBenchStart(CheckpointBenchLease& lease, const QString& workspace) {
  core::Result<media_output::MediaSourceBundle> bundle = media_output::MediaSourceBundle::fromJson(checkpointBenchBundle(workspace, QStringLiteral("clip.mp4")));
  if (bundle.isFailure()) return false;
  core::Result<void> step = app::bench::awaitInLoop(lease->create(*bundle.dataOrNull()));
  if (step.isSuccess()) step = app::bench::awaitInLoop(lease->beginProcessing());
  if (step.isFailure()) std::fprintf(stderr, "%s\n", qPrintable(step.toString()));
  return step.isSuccess();
}

// The number is padded to four digits: 2 gives "0002.json" and 256 gives "0256.json".
QString checkpointBenchRevision(const QString& workspace, int revision) {
  return workspace + QStringLiteral("/.media-output-state/%1.json").arg(revision, 4, 10, QLatin1Char('0'));
}

// SkipWithError() does not leave the calling function, so the result tells the caller to return.
bool checkpointBenchNative(benchmark::State& state) {
  if (bridge::NativeBridge::initialize().isFailure()) {
    state.SkipWithError("the native library does not load");
    return false;
  }
  return true;
}

// The first revisions are made through a real lease and the rest are written straight to disk. A
// second lease then recovers the finished journal, and only those recoveries are timed.
void BM_CheckpointRecoverLongJournal(benchmark::State& state) {
  if (!checkpointBenchNative(state)) return;
  QTemporaryDir dir;
  const QString workspace = dir.filePath(QStringLiteral("ws"));
  // Written before the journal starts, because the bundle records the clip's size.
  checkpointBenchWrite(workspace + QStringLiteral("/clip.mp4"), QByteArray(1 << 20, 'c'));
  QStringList outputs;
  // 32 files of 64 KiB, 2 MiB in all. The fill letter starts over after 26 files, so part-26 holds
  // the same bytes as part-00.
  for (int i = 0; i < 32; ++i) {
    outputs.append(QStringLiteral("out/part-%1.mp4").arg(i, 2, 10, QLatin1Char('0')));
    checkpointBenchWrite(workspace + QLatin1Char('/') + outputs.last(), QByteArray(64 * 1024, static_cast<char>('a' + i % 26)));
  }
  {
    // The inner block ends this lease before the journal files are written by hand below.
    CheckpointBenchLease lease(workspace);
    const media_output::MediaCheckpointOutcome outcome{outputs.first(), QStringLiteral("mp4"), std::nullopt, std::nullopt};
    if (!lease.held() || !checkpointBenchStart(lease, workspace) ||
        app::bench::awaitInLoop(lease->recordVerifiedOutputs(outputs, outcome)).isFailure()) {
      state.SkipWithError("cannot build the journal");
      return;
    }
  }
  // Revisions 3 to 256 go back and forth between processing and verified outputs, as repeated
  // runs of a damaged output would.
  QFile verifiedFile(checkpointBenchRevision(workspace, 2));
  // Revision 2 is the state left by recordVerifiedOutputs(), after create() and beginProcessing().
  // It serves as the pattern for all later revisions.
  verifiedFile.open(QIODevice::ReadOnly);
  const CheckpointBenchJson verified = CheckpointBenchJson::parse(verifiedFile.readAll().toStdString());
  // Starts as a copy of the verified state, so the two kinds of revision differ only in the four
  // fields set here and in their number.
  CheckpointBenchJson processing = verified;
  processing["stage"] = "processing";
  processing["outputs"] = CheckpointBenchJson::array();
  processing["outcome"] = nullptr;
  processing["writersStopped"] = false;
  for (int revision = 3; revision <= 256; ++revision) {
    // Even revisions are verified and odd ones processing. The last, 256, is even, so the journal
    // ends with verified outputs to deliver; ending at 255 would leave it processing.
    CheckpointBenchJson document = revision % 2 == 0 ? verified : processing;
    // Keeps the number inside the document equal to the one in its file name.
    document["revision"] = revision;
    checkpointBenchWrite(checkpointBenchRevision(workspace, revision), QByteArray::fromStdString(document.dump()));
  }

  // Opened only now, with all revisions on disk. The first recovery below also proves that the
  // journal gives the expected answer, so the timed loop does not check it again.
  CheckpointBenchLease lease(workspace);
  // Warm the digest cache once.
  if (app::bench::awaitInLoop(lease->recover(dir.path())).dataOrNull() != media_output::MediaRecovery::deliverVerifiedOutput) {
    state.SkipWithError("the journal does not recover as verified");
    return;
  }
  for (auto _ : state) {
    const core::Result<media_output::MediaRecovery> recovered = app::bench::awaitInLoop(lease->recover(dir.path()));
    benchmark::DoNotOptimize(recovered);
  }
}
// With no fixed iteration count the library may enter the function several times, and each entry
// builds a new journal in its own temporary folder.
BENCHMARK(BM_CheckpointRecoverLongJournal)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 2 GiB output, written once for both benches below.
struct CheckpointBenchLargeFile {
  // Also the parent of the workspaces in both benches, which keeps the file and its hard links on
  // one file system.
  QTemporaryDir dir;
  QString path;
  bool ok = false;
};

// The file is written on first use, so a run that filters out both benches does not pay for it.
// Later calls get the same object, and with it the same "ok" if the write failed.
CheckpointBenchLargeFile& checkpointBenchLargeFile() {
  static CheckpointBenchLargeFile* large = [] {
    auto* made = new CheckpointBenchLargeFile();
    made->path = made->dir.filePath(QStringLiteral("large.mp4"));
    QByteArray pattern(1 << 20, Qt::Uninitialized);
    // A fixed start value gives the same bytes in every run. The unsigned arithmetic wraps at 32
    // bits, and the top byte is taken because the low bits of such a generator repeat after a
    // short period.
    quint32 seed = 2166136261u;
    for (char& byte : pattern) {
      seed = seed * 16777619u + 1013904223u;
      byte = static_cast<char>(seed >> 24);
    }
    // 2048 blocks of 1 MiB make the 2 GiB.
    made->ok = checkpointBenchWrite(made->path, pattern, 2048);
    return made;
  }();
  return *large;
}

// Wall time of the tool from start to exit, process launch included, with no time limit.
double checkpointBenchSha256sumMs(const QString& path) {
  const auto start = std::chrono::steady_clock::now();
  QProcess tool;
  tool.start(QStringLiteral("sha256sum"), {path});
  tool.waitForFinished(-1);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_CheckpointRecordLargeOutput(benchmark::State& state) {
  if (!checkpointBenchNative(state)) return;
  CheckpointBenchLargeFile& large = checkpointBenchLargeFile();
  if (!large.ok) {
    state.SkipWithError("cannot write the 2 GiB file");
    return;
  }
  double recordMs = 0;
  double toolMs = 0;
  // Gives each iteration its own folder: ws0, ws1, ws2.
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new workspace that links the same file: a new path, so nothing is known of it yet.
    const QString workspace = large.dir.filePath(QStringLiteral("ws%1").arg(round++));
    checkpointBenchWrite(workspace + QStringLiteral("/clip.mp4"), QByteArray(4096, 'c'));
    ::link(QFile::encodeName(large.path).constData(), QFile::encodeName(workspace + QStringLiteral("/out.mp4")).constData());
    // The file behind the link is the same in every round, so digests kept from an earlier one are
    // dropped to make the recording hash it again.
    media_output::MediaOutputCheckpoint::clearDigestCacheForTesting();
    // Held by pointer so that the lease can be ended inside the untimed part, before its folder is
    // deleted.
    auto lease = std::make_unique<CheckpointBenchLease>(workspace);
    checkpointBenchStart(*lease, workspace);
    const media_output::MediaCheckpointOutcome outcome{QStringLiteral("out.mp4"), QStringLiteral("mp4"), std::nullopt, std::nullopt};
    // Runs right before the recording, so the file has just been read through once when the
    // recording reads it.
    toolMs += checkpointBenchSha256sumMs(large.path);
    state.ResumeTiming();

    // A stopwatch of its own, because the ratio needs the recording time as a number within the
    // function.
    const auto start = std::chrono::steady_clock::now();
    const core::Result<void> recorded = app::bench::awaitInLoop((*lease)->recordVerifiedOutputs({QStringLiteral("out.mp4")}, outcome));
    recordMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // There is no return here, so the cleanup below still runs after a failure.
    if (recorded.isFailure()) state.SkipWithError("recording failed");

    state.PauseTiming();
    // The lease must end before its folder goes. Deleting the folder then removes only the link,
    // and the large file stays for the next round.
    lease.reset();
    QDir(workspace).removeRecursively();
    state.ResumeTiming();
  }
  state.counters["record_ms"] = benchmark::Counter(recordMs, benchmark::Counter::kAvgIterations);
  state.counters["sha256sum_ms"] = benchmark::Counter(toolMs, benchmark::Counter::kAvgIterations);
  // Taken from the sums over all rounds: 4.8 s of recording against 4.5 s of sha256sum gives about
  // 1.07.
  state.counters["ratio"] = toolMs > 0 ? recordMs / toolMs : 0;
}
// A fixed three rounds, as each one reads the 2 GiB at least twice.
BENCHMARK(BM_CheckpointRecordLargeOutput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CheckpointRecheckUnchangedOutput(benchmark::State& state) {
  if (!checkpointBenchNative(state)) return;
  CheckpointBenchLargeFile& large = checkpointBenchLargeFile();
  if (!large.ok) {
    state.SkipWithError("cannot write the 2 GiB file");
    return;
  }
  const QString workspace = large.dir.filePath(QStringLiteral("recheck"));
  QDir(workspace).removeRecursively();  // the bench runs more than once per process
  checkpointBenchWrite(workspace + QStringLiteral("/clip.mp4"), QByteArray(4096, 'c'));
  ::link(QFile::encodeName(large.path).constData(), QFile::encodeName(workspace + QStringLiteral("/out.mp4")).constData());
  // One lease spans the recording and all recoveries, and ends when the function returns.
  CheckpointBenchLease lease(workspace);
  const media_output::MediaCheckpointOutcome outcome{QStringLiteral("out.mp4"), QStringLiteral("mp4"), std::nullopt, std::nullopt};
  if (!checkpointBenchStart(lease, workspace)) {
    state.SkipWithError("cannot start the journal");
    return;
  }
  // The full hash of the output happens here, outside the timed loop, and leaves the digest that
  // the recoveries below can reuse.
  const core::Result<void> recorded = app::bench::awaitInLoop(lease->recordVerifiedOutputs({QStringLiteral("out.mp4")}, outcome));
  if (recorded.isFailure()) {
    state.SkipWithError(recorded.toString().toStdString().c_str());
    return;
  }
  for (auto _ : state) {
    const core::Result<media_output::MediaRecovery> recovered = app::bench::awaitInLoop(lease->recover(large.dir.path()));
    // Checked in every round, so a quick answer that did not accept the output cannot pass as a
    // good time.
    if (recovered.dataOrNull() != media_output::MediaRecovery::deliverVerifiedOutput) state.SkipWithError("the output did not match");
  }
}
BENCHMARK(BM_CheckpointRecheckUnchangedOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace app::downloads
