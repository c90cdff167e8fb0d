// Followed sources against bare yt-dlp on the same loopback feeds in the same run: a check of 100
// sources beside 100 bare first-page reads made two at a time with the same pauses, the requests the
// check makes (counted at the server), the most yt-dlp processes alive at once, the app's own CPU
// per check, a poll with nothing due, and a feed of 500 items read and scrolled.
//
// Debian's yt-dlp reads the feeds through a small extractor that lists items by their guids.

#include "support/follow_feed_extractor.h"
#include "app/startup/local_time_zone.h"
#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "core/database/watched_query.h"
#include "core/errors/result.h"
#include "features/following/data/channel_subscription_local_data_source.h"
#include "features/following/data/channel_subscription_repository.h"
#include "features/following/public/data/youtube_channel_repository.h"
#include "features/following/poll/subscription_poll_service.h"
#include "features/following/ui/channel_subscription_notifier.h"
#include "features/following/ui/following_selection.h"
#include "features/following/ui/following_workspace.h"

#include "../downloads/bench_await.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QLocale>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollBar>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <time.h>

namespace app::following {
namespace {

using namespace std::chrono_literals;
using bench::awaitInLoop;

// One shared World holds a loopback feed server, a database and the app's following services; the
// benchmarks drive those services and read their figures from the server's request count, /proc
// and timers. The check benchmark lets the feeds grow and compares the app with bare yt-dlp, and
// the poll benchmark relies on a check just made. The two feed benchmarks add one source of 500
// items straight to the database. State carries over from one benchmark to the next, and all
// waiting runs the event loop, so the QApplication must exist first.
constexpr int kSources = 100;
// Sources whose cursor leaves the first page (20 new items), the rest get 3 new items.
constexpr int kFarSources = 10;



// Searched on PATH once; the result is empty when yt-dlp is not installed, which the check
// benchmark tests before it builds the World.
QString ytDlp() {
  static const QString path = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
  return path;
}

// 100 feeds, newest first; each can grow at the top. Requests are counted per feed.
class FeedServer final {
 public:
  FeedServer() {
    // Every feed starts with items 1 to 30, more than the 15 that a bare read asks for.
    for (int f = 0; f < kSources; ++f) newest_[f] = 30;
    server_.Get(R"(/feeds/f(\d+)\.xml)", [this](const httplib::Request& request, httplib::Response& response) {
      const int feed = std::stoi(request.matches[1]);
      std::string body;
      {
        // Handlers run on the server's threads while the bench calls grow and takeRequests, so the
        // count and the item numbers are touched only under this lock.
        std::lock_guard lock(mutex_);
        ++requests_;
        body = xml(feed, newest_[feed]);
      }
      response.set_content(body, "application/rss+xml");
    });
    // Binding happens here and only the accept loop goes to the thread, so port() and url() are
    // right as soon as the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FeedServer() {
    // stop() makes listen_after_bind return. Without it the join would wait forever, and
    // destroying a thread that is still joinable ends the process.
    server_.stop();
    thread_.join();
  }
  QString url(int feed) const { return QStringLiteral("http://127.0.0.1:%1/feeds/f%2.xml").arg(port_).arg(feed); }
  int port() const { return port_; }
  void grow(int feed, int items) {
    std::lock_guard lock(mutex_);
    // Only the top number moves: growing a feed from 30 by 3 adds items 31 to 33, and the older
    // guids stay as they were.
    newest_[feed] += items;
  }
  int newest(int feed) {
    std::lock_guard lock(mutex_);
    return newest_[feed];
  }
  int takeRequests() {
    std::lock_guard lock(mutex_);
    // Reads and clears in one step, so a call before and a call after a stretch of work give the
    // requests of that stretch alone.
    return std::exchange(requests_, 0);
  }

 private:
  // Items newest..1, a minute apart before a fixed hour.
  static std::string xml(int feed, int newest) {
    std::string out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed " + std::to_string(feed) + "</title>";
    // Taken anew for each response: with newest at 30, item 30 is dated 10 minutes before the
    // request and item 1 is dated 39 minutes before it. The dates of an item therefore move
    // between responses, while its guid does not.
    const QDateTime top = QDateTime::currentDateTimeUtc().addSecs(-600);
    for (int i = newest; i >= 1; --i) {
      const QDateTime published = top.addSecs(-60 * (newest - i));
      const std::string guid = "f" + std::to_string(feed) + "g" + std::to_string(i);
      out += "<item><guid>" + guid + "</guid><title>Upload " + guid + "</title><link>http://127.0.0.1/clips/" + guid +
             ".mp4</link><pubDate>" +
             QLocale::c().toString(published, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toStdString() +
             " +0000</pubDate></item>";
    }
    return out + "</channel></rss>";
  }

  httplib::Server server_;
  std::mutex mutex_;
  std::map<int, int> newest_;
  int requests_ = 0;
  int port_ = 0;
  std::thread thread_;
};

// The most processes at once whose command line reads one of the server's feeds.
class ProcessCounter final {
 public:
  // The port in the needle keeps yt-dlp processes that read something else out of the count.
  explicit ProcessCounter(int port) : needle_(QStringLiteral("127.0.0.1:%1/feeds").arg(port).toUtf8()) {
    thread_ = std::thread([this] {
      // This thread's CPU clock is read at both ends, so the cost of scanning /proc can be taken
      // off the process's total.
      timespec start{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
      while (!stop_) {
        int alive = 0;
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
          if (pid.isEmpty() || !pid.at(0).isDigit()) continue;
          QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
          // A process may end between the listing and this open; it is then simply not counted.
          if (!cmdline.open(QIODevice::ReadOnly)) continue;
          const QByteArray text = cmdline.readAll();
          // The arguments in cmdline are separated by NUL bytes, so this searches raw bytes, and
          // the needle must lie within a single argument. A command line that also has the word
          // "contained" is left out.
          if (text.contains(needle_) && text.contains("yt-dlp") && !text.contains("contained")) ++alive;
        }
        // Only this thread writes most_, so a separate load and store lose nothing.
        most_ = std::max(most_.load(), alive);
        // The count is a sample: a process that starts and ends between two scans is missed, so
        // most() is a lower bound.
        std::this_thread::sleep_for(5ms);
      }
      timespec end{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
      ownCpuMs_ = (end.tv_sec - start.tv_sec) * 1000.0 + (end.tv_nsec - start.tv_nsec) / 1e6;
    });
  }
  ~ProcessCounter() { stop(); }
  int most() const { return most_; }
  // What the counting cost this process, once it stopped: not the app's.
  double stop() {
    stop_ = true;
    // The join also makes ownCpuMs_, a plain double written by the thread, readable here. A second
    // call, such as the destructor's after an explicit stop, skips the join and returns the same
    // value.
    if (thread_.joinable()) thread_.join();
    return ownCpuMs_;
  }

 private:
  QByteArray needle_;
  std::atomic<bool> stop_{false};
  std::atomic<int> most_{0};
  double ownCpuMs_ = 0;
  // Started in the constructor's body, once all the members it uses are initialised.
  std::thread thread_;
};

// The directory is declared first and so is destroyed last, after the database whose file lies in
// it.
struct World {
  QTemporaryDir dir;
  FeedServer server;
  std::unique_ptr<database::AppDatabase> db;
  std::shared_ptr<ChannelSubscriptionLocalDataSource> local;
  std::shared_ptr<YouTubeChannelRepository> reader;
  std::shared_ptr<ChannelSubscriptionRepositoryImpl> repository;
  std::shared_ptr<ChannelSubscriptionNotifier> notifier;

  World() {
    QDir(dir.path()).mkpath(QStringLiteral("config/yt-dlp/plugins/followfeed/yt_dlp_plugins/extractor"));
    QFile plugin(dir.filePath(QStringLiteral("config/yt-dlp/plugins/followfeed/yt_dlp_plugins/extractor/followfeed.py")));
    plugin.open(QIODevice::WriteOnly);
    plugin.write(app::testing::kFollowFeedExtractor);
    plugin.close();
    // yt-dlp looks for plugins under this directory, and child processes inherit the variable, so
    // it must be set before the first one starts.
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    db = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(dir.filePath(QStringLiteral("app.db"))));
    local = std::make_shared<ChannelSubscriptionLocalDataSource>(*db);
    YouTubeChannelRepository::Config config;
    config.ytDlpPath = ytDlp();
    reader = std::make_shared<YouTubeChannelRepository>(config);
    ChannelSubscriptionRepositoryDependencies deps;
    deps.local = local;
    // The loader shares ownership of the reader, so a read can't outlive it even if the World lets
    // go of its own pointer.
    const std::shared_ptr<YouTubeChannelRepository> r = reader;
    deps.channelRangeLoader = [r](QString url, int start, int end, std::optional<QString> proxy) {
      return r->getChannelInfo(std::move(url), start, end, std::move(proxy));
    };
    repository = std::make_shared<ChannelSubscriptionRepositoryImpl>(std::move(deps));
    ChannelSubscriptionNotifierDependencies n;
    n.repository = repository;
    n.local = local;
    notifier = std::make_shared<ChannelSubscriptionNotifier>(std::move(n));
  }
  ~World() {
    // Everything that uses the database is released before it closes, from the outermost user
    // inwards. Closing is a coroutine and needs the event loop.
    notifier.reset();
    repository.reset();
    local.reset();
    static_cast<void>(awaitInLoop(db->close()));
  }

  // Follows every feed with the baseline a follow would store, without reading the feeds.
  void followAll() {
    ChannelSubscriptionRepositoryDependencies deps;
    deps.local = local;
    // Stands in for the network: the listing is made from the server's current item numbers, so
    // following adds no requests to the count.
    deps.channelRangeLoader = [this](QString url, int, int end, std::optional<QString>) -> QCoro::Task<core::Result<ChannelListing>> {
      // For ".../feeds/f7.xml" the part after the last "f" is "7.xml", and the part before the dot
      // is 7.
      const int feed = url.section(QLatin1Char('f'), -1).section(QLatin1Char('.'), 0, 0).toInt();
      ChannelListing listing;
      // With newest at 30 and end at 15 this gives items 30 down to 16. The check on 1 stops a
      // feed shorter than end from producing items that don't exist.
      for (int i = server.newest(feed); i > server.newest(feed) - end && i >= 1; --i) {
        PlaylistVideo video;
        // Must have the same form as the guids in FeedServer::xml, or a later check would take the
        // stored items for new ones.
        video.id = QStringLiteral("f%1g%2").arg(feed).arg(i);
        video.url = QStringLiteral("http://127.0.0.1/clips/") + video.id + QStringLiteral(".mp4");
        video.title = video.id;
        listing.second.append(video);
      }
      co_return core::Result<ChannelListing>::success(listing);
    };
    ChannelSubscriptionRepositoryImpl setup(std::move(deps));
    for (int f = 0; f < kSources; ++f) {
      ChannelInfo info;
      info.id = QStringLiteral("feed-f%1").arg(f);
      info.title = QStringLiteral("Feed %1").arg(f);
      info.webpageUrl = server.url(f);
      // Stops the whole run: with a source missing, the request budget and the per-source figures
      // would be wrong.
      if (awaitInLoop(setup.subscribe(info)).isFailure()) qFatal("a source could not be followed");
    }
  }
};

// Built at the first call and then shared, so each benchmark finds the feeds and the database as
// the earlier ones left them. It is held by a plain pointer and not deleted, so nothing of it is
// torn down after main, when the event loop is gone.
World& world() {
  static World* w = [] {
    auto* made = new World;
    made->followAll();
    return made;
  }();
  return *w;
}

// Bare yt-dlp on every feed, two at a time, with the check's pause between pairs.
double bareCheckAllMs() {
  World& w = world();
  QElapsedTimer timer;
  timer.start();
  // 100 sources make 50 pairs with 49 pauses of 500 ms between them, so 24.5 s of the result is
  // waiting.
  for (int f = 0; f < kSources; f += 2) {
    std::vector<std::unique_ptr<QProcess>> pair;
    for (int g = f; g < std::min(f + 2, kSources); ++g) {
      auto process = std::make_unique<QProcess>();
      process->start(ytDlp(), {QStringLiteral("--dump-json"), QStringLiteral("--flat-playlist"),
                               QStringLiteral("--playlist-end"), QStringLiteral("15"), QStringLiteral("--"), w.server.url(g)});
      pair.push_back(std::move(process));
    }
    // Both processes are already running, so waiting for one after the other takes only as long as
    // the slower one.
    for (auto& process : pair) process->waitForFinished(120000);
    if (f + 2 < kSources) {
      awaitInLoop([]() -> QCoro::Task<void> { co_await QCoro::sleepFor(500ms); }());
    }
  }
  return double(timer.nsecsElapsed()) / 1e6;
}

void BM_CheckAllVsBareYtDlpPairs(benchmark::State& state) {
  if (ytDlp().isEmpty()) {
    state.SkipWithError("yt-dlp is not installed");
    return;
  }
  World& w = world();
  // A source's first check also backfills its publication dates once; the check measured is a later one.
  static_cast<void>(awaitInLoop(w.repository->checkAllChannelsForNewVideos()));
  for (auto _ : state) {
    const double bare = bareCheckAllMs();
    // Throws away the requests made by the bare reads, which went to the same server.
    w.server.takeRequests();
    // 10 feeds grow by 20 and 90 by 3, so 470 items are new. Growing after the bare run and before
    // the timer keeps this out of both times.
    for (int f = 0; f < kSources; ++f) w.server.grow(f, f < kFarSources ? 20 : 3);
    // Created after the bare run, so that run's yt-dlp processes can't raise the maximum.
    ProcessCounter counter(w.server.port());
    // RUSAGE_SELF covers this process's threads but not its children, so the CPU time of yt-dlp
    // itself is not in the figure.
    const double cpuBefore = bench::cpuMs(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    const core::Result<int> found = awaitInLoop(w.repository->checkAllChannelsForNewVideos());
    const double app = double(timer.nsecsElapsed()) / 1e6;
    // Stopped before the second CPU reading, so the counting thread adds nothing after its own
    // cost is known.
    const double counting = counter.stop();
    const double cpu = bench::cpuMs(RUSAGE_SELF) - cpuBefore - counting;
    const int requests = w.server.takeRequests();
    if (found.isFailure()) {
      state.SkipWithError("the check failed");
      return;
    }
    state.counters["bare_ms"] = bare;
    state.counters["app_ms"] = app;
    state.counters["ratio"] = app / bare;
    state.counters["new_items"] = found.dataOrThrow();
    state.counters["requests"] = requests;
    // One first-page read for each source and one more for each far source: 100 + 10 = 110.
    state.counters["request_budget"] = kSources + kFarSources;
    state.counters["most_processes"] = counter.most();
    // The time of the whole run divided by 100, which makes it the cost of checking one source.
    state.counters["app_cpu_ms_per_check"] = cpu / kSources;
  }
}
// Counters are assigned, not summed, so with more iterations only the last one would show.
BENCHMARK(BM_CheckAllVsBareYtDlpPairs)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PollWithNothingDue(benchmark::State& state) {
  World& w = world();
  // Every source was just checked: nothing is due for an hour.
  static_cast<void>(awaitInLoop(w.repository->checkAllChannelsForNewVideos()));
  SubscriptionPollService poll(w.local, [&w] { return w.notifier.get(); });
  // Clears what the check above requested. The counter reported at the end is then the sum over
  // all the polls, not a figure per poll.
  w.server.takeRequests();
  double best = 1e18;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    awaitInLoop(poll.poll());
    // The fastest poll is kept, since other load on the machine can only make a poll slower.
    best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
  }
  state.counters["best_ms"] = best;
  state.counters["requests"] = w.server.takeRequests();
}
BENCHMARK(BM_PollWithNothingDue)->Unit(benchmark::kMillisecond)->Iterations(20);

qint64 seedLargeFeed(World& w) {
  // Runs once; later calls return the stored row id. The feed benchmarks are registered after the
  // check and the poll, so in that order this extra source is not part of their work.
  static qint64 id = [&w] {
    ChannelInfo info;
    info.id = QStringLiteral("big");
    info.title = QStringLiteral("Big");
    info.webpageUrl = QStringLiteral("http://127.0.0.1/big");
    awaitInLoop(w.local->subscribe(info));
    std::vector<SubscriptionDiscoveryCandidate> candidates;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Item 0 is the newest and each next one is a minute older, which is why front() below gives
    // the id and title of the latest upload.
    for (int i = 0; i < 500; ++i) {
      candidates.push_back({QStringLiteral("b%1").arg(i), QStringLiteral("https://y.test/b%1").arg(i),
                            QStringLiteral("Upload number %1 with a title long enough to wrap").arg(i), std::nullopt,
                            now.addSecs(-60 * i), true});
    }
    awaitInLoop(w.local->reconcileDiscovery(candidates, info.id, now, candidates.front().remoteMediaId,
                                            candidates.front().title, std::nullopt, std::nullopt, std::nullopt));
    return awaitInLoop(w.local->getByChannelId(info.id))->id;
  }();
  return id;
}

void BM_FeedOf500Query(benchmark::State& state) {
  World& w = world();
  const qint64 id = seedLargeFeed(w);
  double best = 1e18;
  std::size_t rows = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<database::WatchedQuery> query = w.local->watchFeed(500, id);
    // Stays unset until a read succeeds, which keeps a failed read apart from a feed that is
    // empty.
    std::optional<std::vector<SubscriptionDiscoveredItem>> feed;
    QEventLoop loop;
    QObject::connect(query.get(), &database::WatchedQuery::emitted, [&](const core::Result<database::QueryResult>& r) {
      // Turning rows into items is done inside the timed stretch, so the figure covers more than
      // the SQL.
      if (r.isSuccess()) feed = w.local->feedFrom(r.dataOrThrow());
      loop.quit();
    });
    // Ends the wait if nothing is emitted; feed is then unset and the row counter shows 0. With
    // the loop as its context, a timer left over from a finished read can't fire into a destroyed
    // loop.
    QTimer::singleShot(30s, &loop, &QEventLoop::quit);
    // The connection is made first, so an emission during start() is not missed. In that case feed
    // is already set and the loop must not be entered, because a quit before exec has no effect.
    query->start();
    // Quit on the emission itself: a polling wait would add its own period to every read.
    if (!feed) loop.exec();
    best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
    rows = feed ? feed->size() : 0;
  }
  state.counters["best_ms"] = best;
  state.counters["rows"] = double(rows);
}
BENCHMARK(BM_FeedOf500Query)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FeedOf500ScrollFrame(benchmark::State& state) {
  World& w = world();
  const qint64 id = seedLargeFeed(w);
  // The workspace gets a bare pointer to this, so it is declared earlier and outlives the
  // workspace.
  FollowingSelection selection;
  selection.select(id, 500);
  FollowingWorkspaceDependencies deps;
  deps.notifier = w.notifier;
  deps.selection = &selection;
  FollowingWorkspace workspace(deps, {});
  workspace.resize(1280, 800);
  workspace.show();
  auto* list = workspace.findChild<QListView*>(QStringLiteral("following-feed-list"));
  bench::waitInLoopUntil([&] { return list->model()->rowCount() == 500; }, std::chrono::steady_clock::now() + 60s);
  // The wait also returns when its 60 s are up, so the count is tested again; scrolling a feed
  // that is partly loaded would give times that are too good.
  if (list->model()->rowCount() != 500) {
    state.SkipWithError("the feed did not load");
    return;
  }
  QScrollBar* bar = list->verticalScrollBar();
  double worst = 0;
  double total = 0;
  int frames = 0;
  for (auto _ : state) {
    bar->setValue(0);
    while (bar->value() < bar->maximum()) {
      // The scroll bar clamps the value to its maximum, which ends the loop: with a maximum of
      // 1000 and steps of 300 it stops at 300, 600, 900 and 1000, so four frames.
      bar->setValue(bar->value() + list->viewport()->height() / 3);
      // Started after the scroll position is set, so only the painting is timed. repaint() paints
      // before it returns, whereas update() would only queue the work.
      QElapsedTimer timer;
      timer.start();
      list->viewport()->repaint();
      const double ms = double(timer.nsecsElapsed()) / 1e6;
      worst = std::max(worst, ms);
      total += ms;
      ++frames;
    }
  }
  state.counters["worst_frame_ms"] = worst;
  // Avoids dividing by zero when the list fits in its viewport and no frame is painted.
  state.counters["mean_frame_ms"] = total / std::max(frames, 1);
  state.counters["frames"] = frames;
}
BENCHMARK(BM_FeedOf500ScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace app::following

int main(int argc, char** argv) {
  // Lets the widgets run without a display, while a platform chosen by the caller is kept. Qt
  // reads the variable when the application object is made, so it has to be set before that.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // As the app does at start-up: otherwise every local-time conversion looks at the zone file again.
  app::core::pinLocalTimeZone();
  QApplication application(argc, argv);
  // Qt has already taken its own options out of argv and this removes the benchmark library's, so
  // whatever is left is unknown and ends the run with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
