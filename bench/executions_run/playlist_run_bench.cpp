// A whole playlist run through the application's own container and home screen: a loopback page
// of 200 <video> elements (listed flat by Debian's generic extractor), each entry's watch link a
// page of one clip made by ffmpeg, downloaded item by item into the execution's folder
// (APP_BENCH_PLAYLIST_RUN_ENTRIES asks for fewer entries, at least 10).
// - "self_cpu_ms_per_item": this process's own processor time (all its threads) during the run,
//   per item; the analyses and downloads that run in yt-dlp's processes are not in it.
// - "children_cpu_ms_per_item": the processor time of the processes the run started (yt-dlp,
//   ffmpeg and the launcher), per item.
// - "anchor_cpu_ms_per_item": bare `yt-dlp -J` of an entry's watch link plus the bare download of
//   the same clip, in the same run, per item.
// - "beyond_anchor_cpu_ms_per_item": self plus children minus the anchor, the execution's own
//   cost per item beyond its analysis and transfer. Goal: at most 20 ms.
// The page and clips are served by a copy of this program, so the serving is not billed to the
// app.

#include "../dialogs/dialogs_bench_application.h"
#include "../downloads/bench_await.h"
#include "app/di/app_container.h"
#include "app/wiring/downloads_queue_startup.h"
#include "app/wiring/home_screen_wiring.h"
#include "bridge/native_bridge.h"
#include "core/database/app_database.h"
#include "core/network/app_proxy_sink.h"
#include "core/preferences/preference_store.h"
#include "core/reporting/telemetry_switches.h"
#include "core/tools/binary_manager.h"
#include "core/utils/detached_task.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/home/road/playlist_executions.h"
#include "features/home/ui/home_screen.h"
#include "features/library/data/library_root_service.h"
#include "features/library/ui/library_providers.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "features/settings/public/ui/settings_notifier.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QDialog>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace app::executions {
namespace {

// Used when the environment asks for nothing usable. The code below goes through runEntries() and
// not this constant, because the per-item figures divide by the number of entries the page really
// lists.
constexpr int kRunEntries = 200;
// The page server inherits this variable from the bench process, so the list it builds and the
// divisor used for the figures come from the same value.
constexpr char kRunEntriesEnv[] = "APP_BENCH_PLAYLIST_RUN_ENTRIES";

// The page's entries: 200, or fewer (at least the anchor's sample) where the environment asks, for
// a quick look on a busy machine. The page server reads the same value.
int runEntries() {
  bool ok = false;
  const int asked = qEnvironmentVariableIntValue(kRunEntriesEnv, &ok);
  // Asking for 50 gives 50 and asking for 3 gives 10, while 0, -5 or text that is no number gives
  // 200. The floor keeps entries 1 to 10, which the anchor measures, on the page.
  return ok && asked > 0 ? std::max(asked, 10) : kRunEntries;
}
// The floor in runEntries() is a separate literal 10, so raising this sample means raising that
// floor too.
constexpr int kAnchorSamples = 10;
// Set only in the child's environment by startServer(). main() looks up the same name as a literal
// of its own to choose between serving and measuring, so the two spellings have to change
// together.
constexpr char kServeClipEnv[] = "APP_BENCH_PLAYLIST_RUN_CLIP";

// Both switches read as off and setSwitches() drops what it is given, so nothing in a run can turn
// reporting on through this policy.
class RunTelemetryOff final : public reporting::TelemetrySwitchPolicy {
 public:
  bool crashReportsEnabled() const override { return false; }
  bool usageEnabled() const override { return false; }
  void setSwitches(std::optional<bool>, std::optional<bool>) override {}
};

// Saving a switch reports success without storing anything, so a caller that waits for the save
// carries on as usual.
class RunTelemetryStoreNone final : public reporting::TelemetrySwitchStore {
 public:
  QCoro::Task<core::Result<void>> setUsageEnabled(bool) override { co_return core::Result<void>::success(); }
  QCoro::Task<core::Result<void>> setCrashReportsEnabled(bool) override { co_return core::Result<void>::success(); }
};

// Whatever proxy the app's settings hand over is dropped here, so it is not applied through this
// sink while the run talks to loopback.
class RunProxyIgnored final : public core::AppProxySink {
 public:
  void useAppProxy(const std::optional<QString>&) override {}
};

// The application under test, built once per process. The constructor works in stages and stops at
// the first one that fails, with the reason in error_; a stop before the container is made leaves
// container_, window_ and home_ null. Callers therefore check ok() before they use container(),
// run(), count() or text().
class PlaylistRunSetup {
 public:
  static PlaylistRunSetup& instance() {
    // Held by a pointer that is never deleted, so no static destructor tears down the widgets and
    // the container at program exit, when the application object may already be gone.
    static PlaylistRunSetup* setup = new PlaylistRunSetup();
    return *setup;
  }

  // run() writes to the same error_ when the execution is refused or a dialog appears, and nothing
  // clears it, so after such a run this stays false for the rest of the process.
  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }
  QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  QString root() const { return dir_.path(); }
  core::AppContainer& container() { return *container_; }

  // Accepts the page as one execution into a folder of its own and runs it to its end; the
  // execution's final state, or nothing when it did not end within `limit`.
  std::optional<PlaylistExecutionSession> run(const QString& id, std::chrono::minutes limit) {
    // It works on the container's own database, so the polling below sees the state stored there
    // for the execution.
    PlaylistExecutionRepository repository(container_->database());
    PlaylistExecutionCommand command;
    command.id = id;
    command.sourceUrl = origin() + QStringLiteral("/list.html");
    command.title = QStringLiteral("Bench page ") + id;
    command.selectionMode = PlaylistExecutionSelectionMode::entirePlaylist;
    settings::FormatPresetExtended preset;
    preset.name = QStringLiteral("Video");
    command.defaultPresetJson = QString::fromStdString(preset.toJson().dump());
    command.createFolder = true;
    command.destinationPath = libraryRoot_;
    // The title contains the id, so each round asks for a collection name of its own, such as
    // "Bench page bench-run-1".
    command.requestedCollectionName = command.title;
    // Acceptance has to finish first, because the runner started below is handed nothing but the
    // id.
    if (bench::awaitInLoop(repository.accept(command)).isFailure()) {
      error_ = QStringLiteral("the execution was not accepted");
      return std::nullopt;
    }
    // Detached and not awaited, so that this method can go on to watch for dialogs and keep to the
    // limit. The lambda captures nothing: parameters are kept in the coroutine's frame, while
    // captures would die with the temporary lambda at its first suspension.
    core::runDetached(
        [](QPointer<home::PlaylistExecutions> owner, QString executionId) -> QCoro::Task<void> {
          // The QPointer turns null if the object is destroyed before this point; then nothing is
          // run and the wait below ends at its limit.
          if (owner) co_await owner->runPlaylistExecution(executionId);
        }(QPointer<home::PlaylistExecutions>(home_->playlistExecutions()), id),
        QStringLiteral("[bench]"));
    std::optional<PlaylistExecutionSession> ended;
    bench::waitInLoopUntil(
        [&] {
          // Nobody is there to answer a dialog, so a visible one would hold the run until the
          // limit. It is rejected, its title goes into error_, and returning true ends the wait
          // with `ended` still empty.
          for (QDialog* dialog : window_->findChildren<QDialog*>()) {
            if (dialog->isVisible()) {
              error_ = QStringLiteral("the run asked: ") + dialog->windowTitle();
              dialog->reject();
              return true;
            }
          }
          const auto read = bench::awaitInLoop(repository.getSession(id));
          // A failed read or a missing row counts as "not ended yet" and is tried again at the
          // next poll, so only the limit turns a lasting failure into an empty result.
          if (read.isSuccess() && read.dataOrThrow() && isTerminal(read.dataOrThrow()->state)) {
            ended = read.dataOrThrow();
            return true;
          }
          return false;
        },
        std::chrono::steady_clock::now() + limit, std::chrono::milliseconds(500));
    // Empty both after a timeout and after a dialog; the caller tells them apart by ok(), which is
    // false only where error_ was set.
    return ended;
  }

  // Takes the first column of the first row. A failed query, an empty result or a value that is no
  // integer gives -1, so 0 is a real count.
  qint64 count(const QString& sql) {
    const auto rows = bench::awaitInLoop(container_->database().customSelect(sql));
    if (rows.isFailure() || rows.dataOrThrow().rows.empty()) return -1;
    return rows.dataOrThrow().rows.front().at(0).toInteger().value_or(-1);
  }

  // Reads the same cell as count(), but a failure and a missing value both come back as an empty
  // string.
  QString text(const QString& sql) {
    const auto rows = bench::awaitInLoop(container_->database().customSelect(sql));
    if (rows.isFailure() || rows.dataOrThrow().rows.empty()) return {};
    return rows.dataOrThrow().rows.front().at(0).toText().value_or(QString());
  }

 private:
  PlaylistRunSetup() {
    bench::configBenchApplication();
    const QString root = dir_.path();
    // QStandardPaths follows these variables on Linux, and child processes inherit them, so they
    // are set before anything opens its files. The app's data and yt-dlp's user configuration are
    // then looked up under the temporary folder and not in the home of whoever runs the bench.
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_DATA_HOME", QDir(root).filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(root).filePath(QStringLiteral("config")).toUtf8());
    if (QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty()) {
      error_ = QStringLiteral("yt-dlp is not installed");
      return;
    }
    // The clip comes first because the server reads it into memory at its start and exits when it
    // cannot open it. Both methods fill error_ themselves.
    if (!makeClip() || !startServer()) return;
    if (bridge::NativeBridge::initialize().isFailure()) {
      error_ = QStringLiteral("the native core did not load");
      return;
    }
    const QString downloads = QDir(root).filePath(QStringLiteral("Downloads"));
    QDir().mkpath(downloads);
    QFile file(QDir(root).filePath(QStringLiteral("preferences.json")));
    file.open(QIODevice::WriteOnly);
    // Written before the store opens the file, so the values hold from the first read. The two
    // tool source roots point at loopback, and retries and embedding are off, which leaves the
    // plain download as the work of an item.
    file.write(R"({"tool_source_release_api_root": "http://127.0.0.1:9", "tool_source_code_hosting_root": "http://127.0.0.1:9",
                   "settings_auto_retry_enabled": false, "settings_embed_metadata": false, "settings_embed_thumbnail": false,
                   "settings_download_path": ")" + downloads.toUtf8() + "\"}");
    // Closing flushes QFile's buffer; the store opens the same path next and would otherwise find
    // the text incomplete.
    file.close();
    preferences::PreferenceStore::Options store;
    store.filePath = file.fileName();
    auto preferences = bench::awaitInLoop(preferences::PreferenceStore::open(store));
    if (preferences.isFailure()) {
      error_ = QStringLiteral("the preferences did not open");
      return;
    }
    core::BinaryManager::Options toolOptions;
    toolOptions.dataFolder = QDir(root).filePath(QStringLiteral("data/tools"));
    auto tools = std::make_shared<core::BinaryManager>(std::move(toolOptions));
    // The outcome is dropped deliberately: the setup goes on whatever the initialization returned.
    static_cast<void>(bench::awaitInLoop(tools->initialize()));
    core::AppContainer::Inputs inputs;
    inputs.preferences = std::move(preferences).dataOrThrow();
    inputs.telemetryPolicy = std::make_shared<RunTelemetryOff>();
    inputs.telemetryStore = std::make_shared<RunTelemetryStoreNone>();
    inputs.proxySink = std::make_shared<RunProxyIgnored>();
    core::AppContainer::Overrides overrides;
    overrides.binaryManager = std::move(tools);
    // origin() contains the port, so the server must be running before the overrides are filled.
    overrides.playlistLinkOrigin = PlaylistLinkOrigin{origin(), origin()};
    auto created = core::AppContainer::create(std::move(inputs), std::move(overrides));
    if (created.isFailure()) {
      error_ = created.toString();
      return;
    }
    // release() takes the container out of its owning pointer. From here it lives as long as the
    // process, like the setup itself.
    container_ = std::move(created).dataOrThrow().release();
    // The home screen and the queue are built once the settings have loaded, or after 60 s at the
    // latest.
    bench::waitInLoopUntil([this] { return container_->settings().notifier().isLoaded(); },
                           std::chrono::steady_clock::now() + std::chrono::seconds(60));
    window_ = new QWidget();
    // Hooked to the window before show(), so that the first frame cannot pass unnoticed.
    downloads::startDownloadQueueAfterFirstFrame(*container_, window_);
    // The static_cast checks nothing at run time: it holds only as long as createHomeScreen()
    // really makes a HomeScreen.
    home_ = static_cast<home::HomeScreen*>(home::createHomeScreen(*container_, {}, window_));
    window_->resize(1200, 800);
    // The window is given no layout here, so the home screen needs its size set separately to fill
    // it.
    home_->resize(1200, 800);
    window_->show();
    bench::configBenchSettle();
    libraryRoot_ = container_->library().providers().libraryRoot();
    // run() uses this root as the destination of each execution, so it is confirmed before the
    // first one. A failure here leaves the container built but ok() false.
    if (bench::awaitInLoop(container_->library().providers().rootService().confirm(libraryRoot_)).isFailure()) {
      error_ = QStringLiteral("the library root was not confirmed");
    }
  }

  // 2 s of H.264 and AAC, as the other download benches use.
  bool makeClip() {
    clip_ = QDir(dir_.path()).filePath(QStringLiteral("clip.mp4"));
    QProcess ffmpeg;
    // Both lavfi sources generate without end, and "-t 2" is what stops them: 2 s at 25 frames per
    // second is 50 frames.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=320x240:rate=25"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440"),
                  QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                  QStringLiteral("-c:a"), QStringLiteral("aac"), clip_});
    // waitForFinished() also returns false when the program could not be started, so a missing
    // ffmpeg ends here too.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
      error_ = QStringLiteral("ffmpeg could not make the clip");
      return false;
    }
    return true;
  }

  // Starts this same executable again with the clip's path in its environment, which sends main()
  // into servePlaylistRunPages(), then learns the port from its first line of output.
  bool startServer() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kServeClipEnv), clip_);
    server_.setProcessEnvironment(environment);
    server_.start(QCoreApplication::applicationFilePath(), {});
    QByteArray said;
    while (!said.contains('\n') && server_.waitForReadyRead(30000)) said += server_.readAllStandardOutput();
    // A read may bring only part of the line, so the loop above collects up to the newline: "417"
    // and then "23\n" make 41723. No output gives 0 and a failed bind is printed as a negative
    // number; both are refused below.
    port_ = said.trimmed().toInt();
    if (port_ <= 0) {
      error_ = QStringLiteral("the page server did not start");
      return false;
    }
    return true;
  }

  QTemporaryDir dir_;
  QString clip_;
  QProcess server_;
  int port_ = 0;
  core::AppContainer* container_ = nullptr;
  QWidget* window_ = nullptr;
  home::HomeScreen* home_ = nullptr;
  QString libraryRoot_;
  QString error_;
};

// Children's processor time of one bare command run to its end; negative when it failed.
double bareChildCpuMs(const QString& program, const QStringList& arguments) {
  // RUSAGE_CHILDREN is a running total over children that have ended and been waited for. The
  // difference is this command's share as long as no other child is reaped meanwhile; the page
  // server is still running and so is not in it.
  const double before = bench::cpuMs(RUSAGE_CHILDREN);
  QProcess process;
  // Discarding the output keeps the JSON of `-J` from being piped into this process.
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(program, arguments);
  if (!process.waitForFinished(300000) || process.exitCode() != 0) return -1;
  return bench::cpuMs(RUSAGE_CHILDREN) - before;
}

void BM_PlaylistExecutionCpuPerItem(benchmark::State& state) {
  PlaylistRunSetup& setup = PlaylistRunSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  // Static, so that ids stay unique even if the benchmark library calls this function more than
  // once against the same database.
  static int round = 0;
  double selfMs = 0;
  double childrenMs = 0;
  double wallMs = 0;
  int runs = 0;
  for (auto _ : state) {
    const QString id = QStringLiteral("bench-run-%1").arg(++round);
    // This covers all the process does until the run ends, including the polling inside run().
    const double selfStart = bench::cpuMs(RUSAGE_SELF);
    const double childrenStart = bench::cpuMs(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    const std::optional<PlaylistExecutionSession> ended = setup.run(id, std::chrono::minutes(60));
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!ended || !setup.ok()) {
      state.SkipWithError(setup.ok() ? "the run did not end" : setup.error().toStdString().c_str());
      return;
    }
    // An execution can end in other states than completed. Such a run is reported as an error and
    // not averaged, because its time would be divided over items that may not have been
    // downloaded.
    if (wireValue(ended->state) != QLatin1String("completed")) {
      state.SkipWithError(("the run ended " + wireValue(ended->state).toStdString()).c_str());
      return;
    }
    selfMs += bench::cpuMs(RUSAGE_SELF) - selfStart;
    childrenMs += bench::cpuMs(RUSAGE_CHILDREN) - childrenStart;
    wallMs += elapsed;
    ++runs;
    // UseManualTime() takes seconds, and `elapsed` is in milliseconds.
    state.SetIterationTime(elapsed / 1000);
  }
  // Keeps the divisions below from dividing by zero when the loop ran no iteration.
  runs = std::max(runs, 1);
  // The anchor over a sample of the same entries: what analysis and transfer cost by themselves.
  const QString ytDlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
  const QString anchorFolder = QDir(setup.root()).filePath(QStringLiteral("anchor"));
  QDir().mkpath(anchorFolder);
  double anchorMs = 0;
  for (int n = 1; n <= kAnchorSamples; ++n) {
    const QString watch = setup.origin() + QStringLiteral("/watch?v=list-%1").arg(n);
    const double analysis = bareChildCpuMs(ytDlp, {QStringLiteral("-J"), QStringLiteral("--"), watch});
    // arg() replaces only %1 and leaves %(ext)s for yt-dlp to fill in, so entry 3 is saved as "3"
    // plus the clip's extension.
    const double transfer =
        bareChildCpuMs(ytDlp, {QStringLiteral("-o"), QDir(anchorFolder).filePath(QStringLiteral("%1.%(ext)s").arg(n)),
                               QStringLiteral("--"), setup.origin() + QStringLiteral("/clips/list-%1.mp4").arg(n)});
    // One failure drops the whole result, since a -1 added to the sum would quietly lower the
    // anchor.
    if (analysis < 0 || transfer < 0) {
      state.SkipWithError("a bare yt-dlp run failed");
      return;
    }
    anchorMs += analysis + transfer;
  }
  const double anchorPerItem = anchorMs / kAnchorSamples;
  // With one run of 200 entries, 6,000 ms in total makes 30 ms per item.
  const double selfPerItem = selfMs / runs / runEntries();
  const double childrenPerItem = childrenMs / runs / runEntries();
  state.counters["self_cpu_ms_per_item"] = selfPerItem;
  state.counters["children_cpu_ms_per_item"] = childrenPerItem;
  state.counters["anchor_cpu_ms_per_item"] = anchorPerItem;
  // With 30 ms self, 920 ms children and a 900 ms anchor this is 50 ms. It can fall below zero
  // when the sampled entries cost more than the average item of the run.
  state.counters["beyond_anchor_cpu_ms_per_item"] = selfPerItem + childrenPerItem - anchorPerItem;
  state.counters["wall_s"] = wallMs / runs / 1000;
  state.counters["entries"] = runEntries();
  // Counts over the whole database, so further rounds in the same process would add up here; -1
  // means the query failed.
  state.counters["completed_downloads"] =
      static_cast<double>(setup.count(QStringLiteral("SELECT COUNT(*) FROM downloads WHERE status = 'completed'")));
  state.SetLabel(("download_method=" + setup.text(QStringLiteral("SELECT group_concat(DISTINCT download_method) FROM "
                                                                  "downloads")))
                     .toStdString());
}
// One iteration is one whole playlist. With manual time the anchor's commands, run after the loop,
// are not in the reported time.
BENCHMARK(BM_PlaylistExecutionCpuPerItem)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

// The page server of the run above, in a process of its own: "/list.html" one <video> per entry,
// "/watch?v=list-<n>" the page of entry n, "/clips/list-<n>.mp4" its clip. Prints its port.
int servePlaylistRunPages(const QString& clipPath) {
  QFile file(clipPath);
  if (!file.open(QIODevice::ReadOnly)) return 1;
  const std::string clip = file.readAll().toStdString();
  httplib::Server server;
  std::string list = "<html><head><title>Bench page</title></head><body>";
  // Ids run from 1 without gaps, matching the "list-<n>" names the anchor loop asks for.
  for (int n = 1; n <= runEntries(); ++n) list += "<video src=\"/clips/list-" + std::to_string(n) + ".mp4\"></video>";
  list += "</body></html>";
  server.Get("/list.html", [list](const httplib::Request&, httplib::Response& response) {
    response.set_content(list, "text/html");
  });
  server.Get("/watch", [](const httplib::Request& request, httplib::Response& response) {
    // The id goes straight into the clip's address: "v=list-7" yields a page whose video is
    // /clips/list-7.mp4.
    const std::string id = request.get_param_value("v");
    response.set_content("<html><head><title>Entry " + id + "</title></head><body><video src=\"/clips/" + id +
                             ".mp4\"></video></body></html>",
                         "text/html");
  });
  // Each number gets the same bytes. The clip is captured by reference, which holds because
  // listen_after_bind() keeps this function, and so the string, alive until the server stops.
  server.Get(R"(/clips/list-(\d+)\.mp4)", [&clip](const httplib::Request&, httplib::Response& response) {
    response.set_content(clip, "video/mp4");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::printf("%d\n", port);
  // Output to a pipe is buffered in full, so without the flush the port would stay in this process
  // while it blocks in the listen call, and the parent would wait in vain.
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}

}  // namespace app::executions
