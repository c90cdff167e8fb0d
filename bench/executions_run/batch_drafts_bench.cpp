// Mixed batches in the same run: routing 1,000 pasted lines (budget 50 ms), and planning plus
// accepting 20 sources of 50 picked items each in one transaction on a real database file
// (budget 100 ms); probing 100 loopback links two at a time beside the same 100 bare `yt-dlp -J`
// runs two at a time (budget 1.1 times); and what a header link's hero start costs beyond its
// analysis and its download start: the submission, the durable acceptance and the preparation
// that claims and plans its item (budget 20 ms).

#include "playlist_range_loader.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "features/browse/data/source_browse_adapters.h"
#include "features/browse/public/domain/source_probe_coordinator.h"
#include "features/downloads/records/video_info.h"
#include "features/downloads/records/video_preview.h"
#include "features/engines/public/article/article_visual_metadata.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/executions/public/data/source_execution_repository.h"
#include "features/executions/public/data/youtube_playlist_repository.h"
#include "features/executions/public/domain/playlist_execution_coordinator.h"
#include "features/executions/public/domain/playlist_execution_preset_resolver.h"
#include "features/executions/public/domain/playlist_execution_enumerator.h"
#include "features/executions/public/domain/source_execution_command_service.h"
#include "features/executions/public/domain/source_preparation_coordinator.h"
#include "features/home/batch/batch_acceptance_planner.h"
#include "features/home/batch/batch_draft.h"
#include "features/home/batch/batch_draft_session_controller.h"
#include "features/home/batch/hero_requests.h"
#include "features/home/batch/home_source_executions.h"
#include "features/intake/public/domain/url_classifier_service.h"
#include "features/intake/public/batch_download_plan.h"
#include "features/settings/public/presets/active_preset_controller.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroTask>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace app::home {
namespace {

// Runs a coroutine to its end from plain code by turning a local event loop, and hands back its
// result. The result type must be a value, since it is kept in an optional.
template <typename T>
T runBatchTask(QCoro::Task<T> task) {
  QEventLoop loop;
  std::optional<T> value;
  auto runner = [&value, &loop](QCoro::Task<T> inner) -> QCoro::Task<> {
    value.emplace(co_await std::move(inner));
    loop.quit();
  };
  auto running = runner(std::move(task));
  // QCoro starts a coroutine at once, so a task that never suspends has already filled `value`
  // here. Its quit() then came before exec() and has no effect, and entering the loop would wait
  // forever.
  if (!value) loop.exec();
  return std::move(*value);
}

QStringList pastedLines() {
  QStringList lines;
  for (int at = 0; at < 1000; ++at) {
    switch (at % 5) {
      case 0: lines.append(QStringLiteral("https://www.youtube.com/watch?v=%1").arg(at % 300, 11, 10, QLatin1Char('a'))); break;
      case 1: lines.append(QStringLiteral("https://www.youtube.com/watch?v=%1&si=share%2").arg(at % 300, 11, 10, QLatin1Char('a')).arg(at)); break;
      // Only ten different searches come out of 200 lines: 2, 7, 12 and so on up to 47, each 20
      // times.
      case 2: lines.append(QStringLiteral("cat videos %1").arg(at % 50)); break;
      case 3: lines.append(QStringLiteral("https://www.youtube.com/playlist?list=PL%1").arg(at)); break;
      default: lines.append(at == 999 ? QString(64 * 1024, QLatin1Char('x')) : QStringLiteral("javascript:alert(%1)").arg(at)); break;
    }
  }
  return lines;
}

// The lines are built before the loop, so only the routing is timed. The `entries` counter holds
// the draft's size from the last pass, which shows how many of the 1,000 lines became entries.
void BM_RouteThousandLines(benchmark::State& state) {
  const BatchDraftRoutingService routing([](const QString& input) { return intake::UrlClassifierService::instance().classifySource(input); });
  const QStringList lines = pastedLines();
  int entries = 0;
  for (auto _ : state) {
    auto routed = routing.route(lines);
    if (routed.isFailure()) {
      state.SkipWithError("routing failed");
      return;
    }
    entries = static_cast<int>(routed.dataOrThrow().draft.entries().size());
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = entries;
  // Only reported beside the time: nothing here fails a run that goes over the budget.
  state.counters["budget_ms"] = 50;
}
BENCHMARK(BM_RouteThousandLines)->Unit(benchmark::kMillisecond);

// Builds a draft that is already resolved, so planning needs no probe: 20 sources with 50
// explicitly picked items each, 1,000 items in all.
BatchDraft twentySources() {
  QList<BatchDraftEntry> entries;
  for (int source = 0; source < 20; ++source) {
    browse::SourceBrowseResult result;
    result.platform = core::VideoPlatform::youtube;
    result.kind = browse::SourceKind::fixedCollection;
    result.rawInput = QStringLiteral("https://www.youtube.com/playlist?list=PL%1").arg(source);
    result.title = QStringLiteral("List %1").arg(source);
    QList<browse::SourceSelectedEntry> picked;
    for (int item = 0; item < 50; ++item) {
      browse::SourceSelectedEntry entry;
      // The "x" between the numbers keeps ids apart across sources: source 1, item 11 is "v1x11"
      // and source 11, item 1 is "v11x1", where plain joining would give "v111" twice.
      entry.key = {core::VideoPlatform::youtube, QStringLiteral("v%1x%2").arg(source).arg(item)};
      entry.rawUrl = QStringLiteral("https://www.youtube.com/watch?v=") + entry.key.id;
      entry.title = QStringLiteral("Video %1").arg(item);
      picked.append(entry);
    }
    BatchSourceEntry entry;
    entry.id = QStringLiteral("batch-entry-%1").arg(source + 1);
    entry.hint.input = result.rawInput;
    entry.hint.inputKind = browse::SourceInputKind::collection;
    BatchSourceResolution resolution;
    resolution.browseResult = result;
    resolution.selection = browse::SourceExplicitSelection(picked);
    resolution.defaultPresetJson = QStringLiteral(R"({"maxResolution":720})");
    // Turns the unresolved entry into a resolved one that carries its listing, its picked items
    // and its preset.
    entries.append(entry.resolve(std::move(resolution)));
  }
  return BatchDraft::seed(entries).dataOrThrow();
}

// Times planning and acceptance together against a real file. `dir` is declared before `db` so
// that the folder is removed only after the database object is gone.
void BM_PlanAndAcceptTwentySourcesOfFifty(benchmark::State& state) {
  QTemporaryDir dir;
  database::AppDatabase db(database::LazyExecutor::forFile(dir.filePath(QStringLiteral("bench.db"))));
  auto store = std::make_shared<executions::SourceExecutionRepository>(db);
  executions::SourceExecutionCommandService::Dependencies deps;
  deps.repository = store;
  executions::SourceExecutionCommandService commands(std::move(deps));
  const BatchDraft draft = twentySources();
  // The first write opens the file and makes the schema: not part of an acceptance.
  {
    BatchExecutionIdentities warm;
    for (const BatchDraftEntry& entry : draft.entries()) warm.insert(batchEntryId(entry), executions::newBatchExecutionIdentity());
    auto plan = BatchAcceptancePlanner::plan(QStringLiteral("warm"), QStringLiteral("{}"), {}, draft, warm, QStringLiteral("Batch"));
    static_cast<void>(runBatchTask(commands.acceptBatch(plan.dataOrThrow())));
  }
  for (auto _ : state) {
    // Identities are made for every entry before the timer starts, keyed by the entry's id as the
    // planner is given them, so their cost stays outside the measure.
    BatchExecutionIdentities identities;
    for (const BatchDraftEntry& entry : draft.entries()) {
      identities.insert(batchEntryId(entry), executions::newBatchExecutionIdentity());
    }
    QElapsedTimer timer;
    timer.start();
    // Each pass plans under a new request id, so no pass hands in the id of an earlier one or of
    // the warm-up.
    auto plan = BatchAcceptancePlanner::plan(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("{}"), {},
                                             draft, identities, QStringLiteral("Batch"));
    const auto accepted = runBatchTask(commands.acceptBatch(plan.dataOrThrow()));
    if (accepted.isFailure()) {
      state.SkipWithError("acceptance failed");
      // Leaves the loop and not the function, so that the database is still closed below.
      break;
    }
    // The benchmark takes seconds here, hence the division of nanoseconds by 1e9.
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
  }
  state.counters["budget_ms"] = 100;
  static_cast<void>(runBatchTask(db.close()));
}
// With manual time only what SetIterationTime reports counts, which leaves out the making of
// identities. The count is fixed at ten, so the file takes a known number of acceptances.
BENCHMARK(BM_PlanAndAcceptTwentySourcesOfFifty)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Direct clips on loopback: one second that ffmpeg makes, served under 100 names.
class BatchClipServer final {
 public:
  // Blocks until ffmpeg has made the clip, for at most two minutes, and reads it into memory once.
  // If there is no clip to read, the body is empty and the server still starts.
  BatchClipServer() {
    const QString clip = folder_.filePath(QStringLiteral("clip.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                            QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("testsrc=duration=1:size=64x64:rate=10"), QStringLiteral("-y"), clip});
    ffmpeg.waitForFinished(120000);
    QFile file(clip);
    const std::string body = file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    // The handler owns a copy of the bytes and ignores the number in the path, so every name gives
    // the same clip and no request touches the disk.
    server_.Get(R"(/clip/(\d+)\.mp4)", [body](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "video/mp4");
    });
    // Binding comes before the thread starts, so `port_` has its final value by the time url() can
    // be called. The system picks a free port.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // The order matters: listen_after_bind() returns only once the server is stopped, so joining
  // first would wait forever. A std::thread destroyed while still joinable would end the program.
  ~BatchClipServer() {
    server_.stop();
    thread_.join();
  }
  // The thread holds `this`, so the object must stay where it was built.
  BatchClipServer(const BatchClipServer&) = delete;
  BatchClipServer& operator=(const BatchClipServer&) = delete;

  QString url(int n) const { return QStringLiteral("http://127.0.0.1:%1/clip/%2.mp4").arg(port_).arg(n); }

 private:
  QTemporaryDir folder_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The same runs as the draft's probes, two at a time.
double bareYtDlpPairs(const QString& ytDlp, const QStringList& links) {
  QElapsedTimer timer;
  timer.start();
  // The loop is also the parent of the processes and the context of their signals, so both end
  // with this function.
  QEventLoop loop;
  int next = 0;
  int running = 0;
  // Fills the free places up to two and is called again whenever a run ends. With 100 links, 0 and
  // 1 start together and link 2 starts as soon as either is done, without waiting for a pair to
  // finish.
  std::function<void()> startNext = [&] {
    while (running < 2 && next < links.size()) {
      auto* process = new QProcess(&loop);
      ++running;
      QObject::connect(process, &QProcess::finished, &loop, [&, process] {
        process->deleteLater();
        --running;
        // Having no links left is not enough to stop, as the other run may still be going; the
        // last one to finish quits the loop.
        if (next >= links.size() && running == 0) loop.quit();
        else startNext();
      });
      // The "--" ends yt-dlp's options, so the link is taken as a link whatever it begins with.
      process->start(ytDlp, {QStringLiteral("-J"), QStringLiteral("--"), links.at(next++)});
    }
  };
  startNext();
  // With an empty list nothing was started and nothing would ever quit the loop.
  if (running > 0) loop.exec();
  return double(timer.nsecsElapsed()) / 1e6;
}

// Runs the bare pairs and then the draft's probing over the same links in one pass, so both meet
// the same machine and server. The benchmark's own time covers both; the result to read is
// `ratio`.
void BM_ProbeHundredLoopbackLinksVsBareYtDlp(benchmark::State& state) {
  // Static, so that the clip is made and the server started once even if the benchmark function is
  // called more than once.
  static BatchClipServer server;
  const QString ytDlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
  if (ytDlp.isEmpty()) {
    state.SkipWithError("yt-dlp is not installed");
    return;
  }
  auto adapter = std::make_shared<browse::LegacyDirectMediaBrowseAdapter>(
      bench::playlistRangeLoader(ytDlp),
      // The analysis of one link, as the app's: one `yt-dlp -J` run and its reading.
      [ytDlp](QString link) -> QCoro::Task<core::Result<downloads::VideoInfo>> {
        QProcess process;
        process.start(ytDlp, {QStringLiteral("-J"), QStringLiteral("--"), link});
        // Suspends instead of blocking, so the event loop can drive another probe while this
        // yt-dlp runs.
        co_await qCoro(process).waitForFinished(std::chrono::minutes(5));
        const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        // Output that is missing, is not JSON or is not an object all ends up as an empty object,
        // and so as a failed analysis.
        if (json.isEmpty()) {
          co_return core::Result<downloads::VideoInfo>::failure(
              std::make_shared<core::PlainException>(QStringLiteral("no analysis")));
        }
        downloads::VideoInfo info;
        // The link itself is the fallback when the field is missing or is not a string.
        info.url = json.value(QStringLiteral("webpage_url")).toString(link);
        info.title = json.value(QStringLiteral("title")).toString();
        info.mediaId = json.value(QStringLiteral("id")).toString();
        downloads::Quality quality;
        quality.qualityText = QStringLiteral("Original");
        quality.encryptedUrl = json.value(QStringLiteral("url")).toString(link);
        quality.mediaType = downloads::MediaType::video;
        info.availableQualities = {quality};
        co_return core::Result<downloads::VideoInfo>::success(info);
      },
      [](QString link, std::optional<QString>) { return engines::loadArticleVisualMetadata(std::move(link)); });
  // The probes and the draft's routing share this one classifier, so a link is judged the same way
  // in both.
  const auto classify = [](const QString& input) { return intake::UrlClassifierService::instance().classifySource(input); };
  auto factory = std::make_shared<browse::SourceProbeCoordinatorFactory>(classify, browse::SourceBrowseAdapters{adapter});
  double bare = 0, app = 0;
  int ready = 0, failed = 0, selection = 0;
  for (auto _ : state) {
    QStringList links;
    for (int n = 0; n < 100; ++n) links.append(server.url(n));
    bare = bareYtDlpPairs(ytDlp, links);
    BatchDraftSessionController controller(factory, BatchDraftRoutingService(classify));
    if (controller.open(links).isFailure()) {
      state.SkipWithError("the draft did not open");
      return;
    }
    // The timer starts after open(), so routing the links into the draft is not counted as
    // probing.
    QElapsedTimer timer;
    timer.start();
    const auto probed = runBatchTask(controller.probeAll());
    app = double(timer.nsecsElapsed()) / 1e6;
    if (probed.isFailure()) {
      state.SkipWithError("probing failed");
      return;
    }
    ready = failed = selection = 0;
    for (const BatchDraftEntryState& entry : probed.dataOrThrow().states) {
      if (entry.status == BatchDraftEntryStatus::directReady) ++ready;
      // The increment comes first in the condition, so every failed entry is counted, while only
      // the first one can set the label. Three failures give `failed` 3 and the first error's
      // text, cut to 160 characters.
      if (entry.status == BatchDraftEntryStatus::failed && ++failed == 1 && entry.error) {
        state.SetLabel(entry.error->toString().left(160).toStdString());
      }
      if (entry.status == BatchDraftEntryStatus::requiresSelection) ++selection;
    }
  }
  state.counters["bare_ms"] = bare;
  state.counters["app_ms"] = app;
  // Bare runs of 50,000 ms and probing of 55,000 ms would give 1.1, exactly the budget. The ratio
  // means something only when `direct_ready` is near 100, as links that fail early take less time.
  state.counters["ratio"] = app / bare;
  state.counters["direct_ready"] = ready;
  state.counters["failed"] = failed;
  state.counters["requires_selection"] = selection;
  state.counters["budget_ratio"] = 1.1;
}
BENCHMARK(BM_ProbeHundredLoopbackLinksVsBareYtDlp)->Unit(benchmark::kMillisecond)->Iterations(1);

// The analysed clip the item's plan reads; the analysis itself is outside the measure.
downloads::VideoInfo heroAnalysed(const QString& link) {
  downloads::VideoInfo info;
  info.url = link;
  info.title = QStringLiteral("Clip");
  downloads::Quality quality;
  quality.qualityText = QStringLiteral("720p");
  quality.encryptedUrl = QStringLiteral("ytdlp:720");
  quality.mediaType = downloads::MediaType::video;
  info.availableQualities = {quality};
  return info;
}

// Goes through a start in its real order: submission, acceptance into the database, then
// preparation step by step. Two repositories share one database, so the coordinator can prepare by
// id what `home` has accepted.
void BM_HeroStartBeyondItsAnalysis(benchmark::State& state) {
  QTemporaryDir dir;
  database::AppDatabase db(database::LazyExecutor::forFile(dir.filePath(QStringLiteral("hero.db"))));
  auto sources = std::make_shared<executions::SourceExecutionRepository>(db);
  auto executionsStore = std::make_shared<executions::PlaylistExecutionRepository>(db);
  // The item's start is a stand-in (the download start is measured elsewhere); its plan is real.
  executions::PlaylistExecutionCoordinatorDependencies c;
  c.repository = executionsStore;
  // A picked item is listed from the stored selection; nothing is read.
  c.steps.enumerate = [enumerator = std::make_shared<const executions::PlaylistExecutionEnumerator>(
                           executions::PlaylistFetch{})](executions::PlaylistExecutionSession session)
      -> QCoro::Task<core::Result<executions::PlaylistEnumerationResult>> {
    co_return co_await enumerator->enumerate(std::move(session));
  };
  // Answers with a failure at once, so no preparation waits on a preview from the network.
  c.steps.fetchPreview = [](QString) -> QCoro::Task<core::Result<downloads::VideoPreview>> {
    co_return core::Result<downloads::VideoPreview>::failure(std::make_shared<core::PlainException>(QStringLiteral("none")));
  };
  // These counters are captured by reference in the steps, so they are declared before the
  // coordinator and outlive it.
  qint64 downloadId = 0;
  int planned = 0, ready = 0;
  c.steps.materializeItem =
      [&downloadId, &planned, &ready](
          executions::PlaylistExecutionSession session, executions::PlaylistExecutionItem item,
          downloads::VideoPreview) -> QCoro::Task<core::Result<executions::PlaylistMaterializationResult>> {
    ++planned;
    const auto preset = executions::PlaylistExecutionPresetResolver().resolve(item, session);
    const intake::BatchDownloadPlan plan =
        preset.isSuccess() ? intake::planPlaylistPresetDownload({}, preset.dataOrThrow(), heroAnalysed(item.canonicalUrl))
                           : intake::BatchDownloadPlan::noMatch();
    if (plan.outcome == intake::BatchDownloadPlanOutcome::ready) ++ready;
    executions::PlaylistMaterializationResult result;
    result.outcome = plan.outcome == intake::BatchDownloadPlanOutcome::ready ? executions::PlaylistMaterializationOutcome::queued
                                                                     : executions::PlaylistMaterializationOutcome::failed;
    result.downloadIds = {++downloadId};
    co_return core::Result<executions::PlaylistMaterializationResult>::success(result);
  };
  executions::PlaylistExecutionCoordinator coordinator(std::move(c));
  settings::ActivePresetState preset;
  preset.currentConfig.id = QStringLiteral("hero-bench");
  preset.currentConfig.maxResolution = 720;
  const QString folder = dir.path();
  HomeSourceExecutionDependencies deps;
  deps.commands.repository = sources;
  deps.commands.canWriteToDirectory = [](QString path) -> QCoro::Task<bool> { co_return QFileInfo(path).isWritable(); };
  deps.destination.downloadPath = [folder] { return folder; };
  QString accepted;
  // Only notes the id and runs nothing: the measured loop drives the preparation itself, so the
  // work is counted where the timer can see it.
  deps.commands.runExecution = [&accepted](QString id) -> QCoro::Task<void> {
    accepted = id;
    co_return;
  };
  HomeSourceExecutions home(std::move(deps));
  // The first write opens the file and makes the schema: not part of a start.
  {
    auto warm = heroAutoStartSubmission(folder, QStringLiteral("https://youtu.be/aaaaaaaaaaa"), preset);
    static_cast<void>(runBatchTask(home.acceptSourceBrowseExecution(*warm, false)));
  }
  double longest = 0;
  int n = 0;
  for (auto _ : state) {
    // A new link for each start: "bbbbbbbbbb1", then "bbbbbbbbbb2". The warm-up's link is all "a",
    // so it is never started again.
    const QString link = QStringLiteral("https://youtu.be/%1").arg(++n, 11, 10, QLatin1Char('b'));
    QElapsedTimer timer;
    timer.start();
    const auto submission = heroAutoStartSubmission(folder, link, preset);
    if (!submission || !runBatchTask(home.acceptSourceBrowseExecution(*submission, false))) {
      state.SkipWithError("the hero start was not accepted");
      break;
    }
    // Takes steps while the coordinator reports more work. The limit of eight keeps an execution
    // that never settles from hanging the bench. A failed step just ends the loop, so it shows in
    // the counters and not as a skipped run.
    for (int step = 0; step < 8; ++step) {
      const auto outcome = runBatchTask(coordinator.prepareOne(accepted));
      if (outcome.isFailure() || outcome.dataOrThrow() != executions::SourcePreparationStepOutcome::moreWork) break;
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    state.SetIterationTime(ms / 1e3);
    // The slowest start is kept because the benchmark's own figure is a mean, which can hide a
    // single start over the budget.
    longest = std::max(longest, ms);
  }
  // Twenty starts of one item each should plan 20 items and find 20 plans ready; the warm-up is
  // accepted but never prepared, so it adds nothing.
  state.counters["plans_ready"] = ready;
  state.counters["max_ms"] = longest;
  state.counters["items_planned"] = planned;
  state.counters["budget_ms"] = 20;
  static_cast<void>(runBatchTask(db.close()));
}
BENCHMARK(BM_HeroStartBeyondItsAnalysis)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace
}  // namespace app::home
