// A new user's download, from the link typed in the home screen's field to the final file in the
// download folder, through the application's own container (database file, notifier, queue,
// engine, output pipeline), against bare `yt-dlp -o` of the same link in the same iteration, the
// two taking turns at going first. The media come from a loopback server process that answers
// byte ranges by seeking; ffmpeg makes them once and they are kept under the build folder.
// Cases: a 450 MB mp4, an HLS ladder with separate audio, a DASH manifest with separate audio
// (both merged), a 20 MB clip. Reported per case (medians over the rounds):
// - "wall_ratio": app / bare wall time. Goal: at most 1.15 for a single file, 1.10 for a merge.
// - "cpu_share": the app's own CPU ("app_cpu_ms") over its tools' CPU ("tool_cpu_ms": the round's
//   reaped children, the download's yt-dlp with what it ran and the app's ffmpeg and ffprobe). Goal:
//   at most 0.05. The app's is this process's CPU less the harness's ("harness_cpu_ms": the tool
//   watch's thread and the checks the bench runs on the main thread); the media server is a process
//   of its own. "bare_cpu_ms" is bare yt-dlp's. With APP_ROAD_CPU_DETAIL set each round also prints
//   the app's CPU per thread name, its user and system time and the round's monotonic span.
// - "written_ratio": bytes the whole process tree sent to storage (/proc/self/io, reaped children
//   included: pages dirtied less those dropped unwritten with a deleted file) over the final
//   file's size. Goal: at most 2.05, 1.05 where nothing is embedded.
// - "after_exit_ms": from the end of the download's yt-dlp to the row reading completed. Goal:
//   at most "after_exit_budget_ms" (0.1 s per GB plus 50 ms).
// - "after_transfer_ms": from the moment the transfer's last partial file took its final name
//   (yt-dlp's last byte; its own ending, which varies with how it leaves, comes after) to the row
//   reading completed.
// "ytdlp_runs", "ffmpeg_runs", "ffprobe_runs": the tool processes one download started.
// The "AfterLook" cases are the user's real road: the link is typed, the user looks for a moment
// ("look_ms", while the app gets yt-dlp ready), then presses Enter; the app's time runs from Enter.
// The "NewUser" cases are a new user's first download: each round is a process of its own with a
// fresh profile (HOME, settings, database, tool notes), started as the application starts (the
// tool check, then the home window), "Automatic download" on; the link is typed in the running
// window a moment after it showed ("look_ms") and the time runs from Enter.

#include "../dialogs/dialogs_bench_application.h"
#include "../home/bench_home_window.h"
#include "app/di/app_container.h"
#include "app/startup/start_gate.h"
#include "app/wiring/downloads_queue_startup.h"
#include "app/wiring/home_screen_wiring.h"
#include "bench_await.h"
#include "bench_cpu_split.h"
#include "bench_folder_server.h"
#include "bench_new_user.h"
#include "bridge/native_bridge.h"
#include "core/preferences/preference_store.h"
#include "core/tools/binary_manager.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/records/download_status.h"
#include "features/home/header/link_field_controller.h"
#include "features/home/ui/home_screen.h"
#include "features/settings/public/ui/settings_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace app;
using Clock = std::chrono::steady_clock;


// The media of every case, made once into `folder` (a marker says they are complete).
// ffmpeg leaves the codecs out of a stream-copied variant; a site's master playlist names them,
// and without them the ladder's best variant looks like it may carry sound of its own.
bool nameLadderCodecs(const QString& folder) {
  QFile master(folder + QStringLiteral("/hls/master.m3u8"));
  if (!master.open(QIODevice::ReadWrite)) return false;
  QByteArray text = master.readAll();
  if (text.contains("RESOLUTION=1280x720,CODECS=")) return true;
  text.replace("RESOLUTION=1280x720,AUDIO=", "RESOLUTION=1280x720,CODECS=\"avc1.42c01f,mp4a.40.2\",AUDIO=");
  master.resize(0);
  master.seek(0);
  return master.write(text) == text.size();
}

bool makeRoadMedia(const QString& folder) {
  const QString done = folder + QStringLiteral("/.complete-v1");
  if (QFileInfo::exists(done)) return nameLadderCodecs(folder);
  QDir(folder).removeRecursively();
  QDir().mkpath(folder + QStringLiteral("/hls"));
  QDir().mkpath(folder + QStringLiteral("/dash"));
  const QString chunk = folder + QStringLiteral("/chunk.mp4");
  // 10 s of 720p H.264 held at 36 Mbit/s with AAC sound, key frames every 2 s.
  const bool made =
      bench::runBenchFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=1280x720:rate=30"),
                 QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440"),
                 QStringLiteral("-t"), QStringLiteral("10"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                 QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("60"),
                 QStringLiteral("-b:v"), QStringLiteral("36M"), QStringLiteral("-minrate"), QStringLiteral("36M"),
                 QStringLiteral("-maxrate"), QStringLiteral("36M"), QStringLiteral("-bufsize"), QStringLiteral("8M"),
                 QStringLiteral("-x264-params"), QStringLiteral("nal-hrd=cbr:filler=1"), QStringLiteral("-pix_fmt"),
                 QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"), chunk}) &&
      // 450 MB: the chunk ten times over, stream-copied.
      bench::runBenchFfmpeg({QStringLiteral("-stream_loop"), QStringLiteral("9"), QStringLiteral("-i"), chunk, QStringLiteral("-c"),
                 QStringLiteral("copy"), folder + QStringLiteral("/big.mp4")}) &&
      // About 20 MB.
      bench::runBenchFfmpeg({QStringLiteral("-i"), chunk, QStringLiteral("-t"), QStringLiteral("4.4"), QStringLiteral("-c"), QStringLiteral("copy"),
                 folder + QStringLiteral("/clip.mp4")}) &&
      // A ladder of 720p (the chunk's own stream) and 360p with one audio group, 20 s.
      bench::runBenchFfmpeg({QStringLiteral("-stream_loop"), QStringLiteral("1"), QStringLiteral("-i"), chunk, QStringLiteral("-map"),
                 QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("0:a"),
                 QStringLiteral("-c:v:0"), QStringLiteral("copy"), QStringLiteral("-c:v:1"), QStringLiteral("libx264"),
                 QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-s:v:1"), QStringLiteral("640x360"),
                 QStringLiteral("-b:v:1"), QStringLiteral("1M"), QStringLiteral("-g"), QStringLiteral("60"), QStringLiteral("-c:a"),
                 QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"), QStringLiteral("4"),
                 QStringLiteral("-hls_playlist_type"), QStringLiteral("vod"), QStringLiteral("-master_pl_name"),
                 QStringLiteral("master.m3u8"), QStringLiteral("-var_stream_map"),
                 QStringLiteral("v:0,agroup:aud,name:720p v:1,agroup:aud,name:360p a:0,agroup:aud,default:yes,name:audio"),
                 QStringLiteral("-hls_segment_filename"), QStringLiteral("%v/seg%03d.ts"), QStringLiteral("%v/index.m3u8")},
                folder + QStringLiteral("/hls")) &&
      // One video and one audio adaptation set, 20 s.
      bench::runBenchFfmpeg({QStringLiteral("-stream_loop"), QStringLiteral("1"), QStringLiteral("-i"), chunk, QStringLiteral("-map"),
                 QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-c"), QStringLiteral("copy"),
                 QStringLiteral("-f"), QStringLiteral("dash"), QStringLiteral("-seg_duration"), QStringLiteral("4"),
                 QStringLiteral("-adaptation_sets"), QStringLiteral("id=0,streams=v id=1,streams=a"), QStringLiteral("manifest.mpd")},
                folder + QStringLiteral("/dash"));
  if (!made || !nameLadderCodecs(folder)) return false;
  QFile marker(done);
  return marker.open(QIODevice::WriteOnly);
}

int startRangeServer(QProcess& server, const QString& folder) {
  return app::bench::startServerOnFreePort(server, QStringLiteral(APP_RANGE_SERVER_EXECUTABLE),
                                           [&folder](int port) { return QStringList{folder, QString::number(port)}; });
}

// Bytes this process and its reaped children sent to storage so far: the pages they dirtied less
// those of files deleted or cut before they reached the disk (a tool's fragment files, joined and
// removed within moments, are mostly never written).
qint64 writtenBytes() {
  QFile io(QStringLiteral("/proc/self/io"));
  if (!io.open(QIODevice::ReadOnly)) return 0;
  qint64 dirtied = 0;
  qint64 cancelled = 0;
  for (const QByteArray& line : io.readAll().split('\n')) {
    if (line.startsWith("write_bytes:")) dirtied = line.mid(12).trimmed().toLongLong();
    if (line.startsWith("cancelled_write_bytes:")) cancelled = line.mid(22).trimmed().toLongLong();
  }
  return dirtied - cancelled;
}

// A yt-dlp the app started ahead of need: a child of this process that runs the tool file through
// its interpreter's "-c" starter, so its work is not on its command line.
bool isStartedAhead(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  const QByteArray line = status.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 2 || fields[1].toLongLong() != ::getpid()) return false;
  QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
  if (!cmdline.open(QIODevice::ReadOnly)) return false;
  const QList<QByteArray> argv = cmdline.readAll().split('\0');
  return argv.size() > 3 && argv[1] == "-c" && argv[argv.size() - 2].endsWith("yt-dlp");
}
// Until it is handed its work, such a process reads its standard input from the app's pipe.
bool waitsForWork(qint64 pid) {
  char target[64] = {};
  const QByteArray link = QStringLiteral("/proc/%1/fd/0").arg(pid).toUtf8();
  return ::readlink(link.constData(), target, sizeof target - 1) > 0 && std::strncmp(target, "pipe:", 5) == 0;
}

// Watches this process's tree from a thread of its own: the tool processes seen, and the last
// moment a yt-dlp ran. Its own CPU is left out of the app's.
class ToolWatch {
 public:
  void start(qint64 serverPid, const QString& marker) {
    stop();
    serverPid_ = serverPid;
    marker_ = marker.toUtf8();
    partials_ = marker + QStringLiteral("/cache");
    roundStartTicks_ = ticksNow() - 1;
    running_ = true;
    {
      std::lock_guard lock(mutex_);
      seen_.clear();
      lastYtDlp_.reset();
      lastPartial_.reset();
    }
    thread_ = std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "road-watch");
      while (running_) {
        scan();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      cpuMs_ = bench::roadThreadCpuMs();
    });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  double cpuMs() const { return cpuMs_; }
  // The last moment a transfer's partial file (".part") was seen in the app's workspaces.
  std::optional<Clock::time_point> lastPartial() const {
    std::lock_guard lock(mutex_);
    return lastPartial_;
  }
  std::optional<Clock::time_point> lastYtDlp() const {
    std::lock_guard lock(mutex_);
    return lastYtDlp_;
  }
  int runsOf(const QString& name) const {
    std::lock_guard lock(mutex_);
    return int(std::count_if(seen_.begin(), seen_.end(), [&](const auto& entry) { return entry.second == name; }));
  }

 private:
  // Clock ticks since boot when the process started; the 22nd field of its stat line.
  static qint64 startTicksOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 19 ? fields[19].toLongLong() : 0;
  }
  static qint64 ticksNow() {
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!uptime.open(QIODevice::ReadOnly)) return 0;
    return qint64(uptime.readAll().split(' ').first().toDouble() * double(::sysconf(_SC_CLK_TCK)));
  }

  static QString toolName(qint64 pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) return {};
    const QString name = QString::fromUtf8(comm.readAll().trimmed());
    if (name == QLatin1String("yt-dlp") || name == QLatin1String("ffmpeg") || name == QLatin1String("ffprobe")) return name;
    if (name.startsWith(QLatin1String("python"))) {
      QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
      if (cmdline.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> argv = cmdline.readAll().split('\0');
        if (argv.size() > 1 && argv[1].endsWith("yt-dlp")) return QStringLiteral("yt-dlp");
        // A yt-dlp started ahead is one of the download's runs once it was handed its work.
        if (isStartedAhead(pid) && !waitsForWork(pid)) return QStringLiteral("yt-dlp");
      }
    }
    return {};
  }
  // This process's descendants, from each thread's list of the children it started: the tools run
  // as children of the app (a tool leads a process group of its own but keeps its parent) and
  // their own children. Walking the tree, not every process of the machine, keeps the watch cheap.
  static std::vector<qint64> descendants() {
    std::vector<qint64> found;
    std::vector<qint64> parents{qint64(::getpid())};
    while (!parents.empty()) {
      const qint64 parent = parents.back();
      parents.pop_back();
      const QString tasks = QStringLiteral("/proc/%1/task").arg(parent);
      for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
        if (!children.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& entry : children.readAll().split(' ')) {
          const qint64 pid = entry.trimmed().toLongLong();
          if (pid <= 0) continue;
          found.push_back(pid);
          parents.push_back(pid);
        }
      }
    }
    return found;
  }
  // Every tool process among this process's descendants whose command line names the bench's
  // folder.
  void scan() {
    std::vector<std::pair<qint64, QString>> tools;
    for (const qint64 pid : descendants()) {
      if (pid == serverPid_) continue;
      {
        std::lock_guard lock(mutex_);
        if (const auto known = seen_.find(pid); known != seen_.end()) {
          if (!known->second.isEmpty()) tools.emplace_back(pid, known->second);
          continue;
        }
      }
      // A process that started before the round is none of its tools; a newer one is asked again
      // until it has become one (a launcher execs its tool after it forked).
      if (startTicksOf(pid) < roundStartTicks_ && !isStartedAhead(pid)) {
        std::lock_guard lock(mutex_);
        seen_.emplace(pid, QString());
        continue;
      }
      QString name = toolName(pid);
      if (!name.isEmpty() && !isStartedAhead(pid)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains(marker_)) name.clear();
      }
      if (name.isEmpty()) continue;
      std::lock_guard lock(mutex_);
      seen_.emplace(pid, name);
      tools.emplace_back(pid, name);
    }
    const Clock::time_point now = Clock::now();
    QDirIterator partial(partials_, {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden,
                         QDirIterator::Subdirectories);
    const bool transferring = partial.hasNext();
    std::lock_guard lock(mutex_);
    for (const auto& [pid, name] : tools) {
      if (name == QLatin1String("yt-dlp")) lastYtDlp_ = now;
    }
    if (transferring) lastPartial_ = now;
  }

  qint64 serverPid_ = 0;
  QByteArray marker_;
  QString partials_;
  qint64 roundStartTicks_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
  double cpuMs_ = 0;
  mutable std::mutex mutex_;
  std::map<qint64, QString> seen_;
  std::optional<Clock::time_point> lastYtDlp_;
  std::optional<Clock::time_point> lastPartial_;
};

// The application a round drives: its download list, its home screen and its folders.
struct RoadApp {
  downloads::DownloadsNotifier* notifier = nullptr;
  home::HomeScreen* home = nullptr;
  QString downloads;
  // The profile's root; every tool run of the round names a path under it.
  QString root;
  // The media server when it is this process's child; 0 otherwise.
  qint64 serverPid = 0;

  QSet<qint64> rowIds() const {
    QSet<qint64> ids;
    for (const downloads::DownloadEntity& entity : notifier->state().downloads) ids.insert(entity.id);
    return ids;
  }
  // The row a start made: the one not listed before it.
  std::optional<downloads::DownloadEntity> newRow(const QSet<qint64>& before) const {
    for (const downloads::DownloadEntity& entity : notifier->state().downloads) {
      if (!before.contains(entity.id)) return entity;
    }
    return std::nullopt;
  }
  bool anyDownloadActive() const {
    const QList<downloads::DownloadEntity>& all = notifier->state().downloads;
    return std::any_of(all.begin(), all.end(), [](const downloads::DownloadEntity& d) { return downloads::isActive(d.status); });
  }
  // A child other than the media server, and other than a yt-dlp the app keeps waiting ahead.
  bool runsChildProcess() const {
    for (const QFileInfo& task : QDir(QStringLiteral("/proc/self/task")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile children(task.filePath() + QStringLiteral("/children"));
      if (!children.open(QIODevice::ReadOnly)) continue;
      for (const QByteArray& entry : children.readAll().split(' ')) {
        const qint64 pid = entry.trimmed().toLongLong();
        if (pid > 0 && pid != serverPid && !(isStartedAhead(pid) && waitsForWork(pid))) return true;
      }
    }
    return false;
  }
  static void emptyFolder(const QString& folder) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
  }
  // The largest file in `folder`: the delivered media.
  static qint64 largestFile(const QString& folder) {
    qint64 largest = 0;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
      largest = std::max(largest, QFileInfo(it.next()).size());
    }
    return largest;
  }
};

class DownloadRoadSetup {
 public:
  static DownloadRoadSetup& instance() {
    static DownloadRoadSetup* setup = new DownloadRoadSetup();
    return *setup;
  }

  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }
  QString link(const QString& path, int round) const {
    return QStringLiteral("http://127.0.0.1:%1/%2?round=%3").arg(port_).arg(path).arg(round);
  }
  QString bare() const { return bare_; }
  QString ytDlp() const { return ytDlp_; }
  RoadApp app() {
    return RoadApp{&*container_->downloads().road().notifier(), home_, downloads_, dir_.path(), server_.processId()};
  }

 private:
  DownloadRoadSetup() {
    bench::configBenchApplication();
    const QString media = QStringLiteral(APP_BENCH_MEDIA_CACHE);
    if (!makeRoadMedia(media)) {
      error_ = QStringLiteral("ffmpeg could not make the media");
      return;
    }
    port_ = startRangeServer(server_, media);
    if (bridge::NativeBridge::initialize().isFailure()) {
      error_ = QStringLiteral("the native core did not load");
      return;
    }
    const QString root = dir_.path();
    const bench::BenchNewUser user = bench::prepareBenchNewUser(root);
    downloads_ = user.downloads;
    bare_ = user.bare;
    const std::shared_ptr<core::BinaryManager> tools = bench::openBenchTools(root);
    const std::optional<QString> ytDlp = bench::awaitInLoop(tools->getBinaryPath(core::BinaryType::ytDlp));
    if (!ytDlp) {
      error_ = QStringLiteral("yt-dlp is not installed");
      return;
    }
    ytDlp_ = *ytDlp;
    const std::optional<bench::BenchHomeWindow> opened = bench::openBenchHomeWindow(user.preferences, tools, error_);
    if (!opened) return;
    container_ = opened->container;
    window_ = opened->window;
    home_ = opened->home;
    // The road's own work: nothing is painted while it runs.
    window_->hide();
    bench::configBenchSettle();
  }

  QTemporaryDir dir_;
  QProcess server_;
  int port_ = 0;
  QString downloads_;
  QString bare_;
  QString ytDlp_;
  core::AppContainer* container_ = nullptr;
  QWidget* window_ = nullptr;
  home::HomeScreen* home_ = nullptr;
  QString error_;
};

struct RoundFigures {
  double wallMs = -1;
  double appCpuMs = 0;
  double harnessCpuMs = 0;
  double toolCpuMs = 0;
  qint64 written = 0;
  qint64 fileSize = 0;
  double afterExitMs = -1;
  double afterTransferMs = -1;
  int ytDlpRuns = 0;
  int ffmpegRuns = 0;
  int ffprobeRuns = 0;
  QString error;
};

RoundFigures runApp(const RoadApp& setup, ToolWatch& watch, const QString& link, std::chrono::milliseconds look) {
  RoundFigures figures;
  RoadApp::emptyFolder(setup.downloads);
  const QSet<qint64> before = setup.rowIds();
  if (look.count() > 0) {
    setup.home->linkField().setText(link);
    bench::waitInLoopUntil([] { return false; }, Clock::now() + look, std::chrono::milliseconds(10));
  }
  // What the app did while the user looked is not the download's.
  const qint64 written0 = writtenBytes();
  bench::RoadCpuSplit cpu;
  cpu.start();
  watch.start(setup.serverPid, setup.root);
  const Clock::time_point start = Clock::now();
  if (look.count() == 0) setup.home->linkField().setText(link);
  core::runDetached(setup.home->headerFeed().startDownload(), QStringLiteral("[Home]"));
  const Clock::time_point limit = start + std::chrono::minutes(3);
  std::optional<Clock::time_point> finished;
  // The row's end is noted when the notifier publishes it, not by polling: a poll every few
  // milliseconds would wake the application's thread hundreds of times a second and count as its
  // CPU.
  const auto settled = cpu.harness().metered([&] {
    if (finished) return;
    const std::optional<downloads::DownloadEntity> row = setup.newRow(before);
    const std::optional<downloads::DownloadStatus> status = row ? std::optional(row->status) : std::nullopt;
    if (status && (*status == downloads::DownloadStatus::completed || *status == downloads::DownloadStatus::failed ||
                   *status == downloads::DownloadStatus::cancelled)) {
      finished = Clock::now();
    }
  });
  const QMetaObject::Connection watching =
      QObject::connect(setup.notifier, &downloads::DownloadsNotifier::changed, setup.notifier, settled);
  settled();
  bench::waitInLoopUntil(cpu.harness().metered([&] { return finished.has_value(); }), limit,
                         std::chrono::milliseconds(50));
  QObject::disconnect(watching);
  // Everything the download started (probes, thumbnails) ends before the figures are read.
  bench::waitInLoopUntil(cpu.harness().metered([&] {
                           return !setup.home->headerFeed().isBusy() && !setup.anyDownloadActive() &&
                                  !setup.runsChildProcess();
                         }),
                         limit, std::chrono::milliseconds(20));
  watch.stop();
  cpu.finish(watch.cpuMs());
  const std::optional<downloads::DownloadEntity> row = setup.newRow(before);
  if (!finished || !row || row->status != downloads::DownloadStatus::completed) {
    figures.error = QStringLiteral("the download of %1 did not complete: %2")
                        .arg(link, row ? row->errorMessage.value_or(downloads::toString(row->status)) : QStringLiteral("no row"));
    return figures;
  }
  figures.wallMs = std::chrono::duration<double, std::milli>(*finished - start).count();
  figures.appCpuMs = cpu.appMs();
  figures.harnessCpuMs = cpu.harnessMs();
  figures.toolCpuMs = cpu.toolMs();
  if (qEnvironmentVariableIsSet("APP_ROAD_CPU_DETAIL")) {
    std::fprintf(stderr,
                 "road %s: app %.1f ms, harness %.1f ms, tools %.1f ms; process user %.1f, system %.1f; threads: %s; "
                 "monotonic %.6f-%.6f s\n",
                 qPrintable(link), figures.appCpuMs, figures.harnessCpuMs, figures.toolCpuMs, cpu.userMs(),
                 cpu.systemMs(), qPrintable(cpu.threadsText()), cpu.startedAt(), cpu.finishedAt());
  }
  figures.written = writtenBytes() - written0;
  figures.fileSize = RoadApp::largestFile(setup.downloads);
  if (const std::optional<Clock::time_point> exited = watch.lastYtDlp()) {
    figures.afterExitMs = std::max(0.0, std::chrono::duration<double, std::milli>(*finished - *exited).count());
  }
  if (const std::optional<Clock::time_point> transferred = watch.lastPartial()) {
    figures.afterTransferMs =
        std::max(0.0, std::chrono::duration<double, std::milli>(*finished - *transferred).count());
  }
  figures.ytDlpRuns = watch.runsOf(QStringLiteral("yt-dlp"));
  figures.ffmpegRuns = watch.runsOf(QStringLiteral("ffmpeg"));
  figures.ffprobeRuns = watch.runsOf(QStringLiteral("ffprobe"));
  return figures;
}

RoundFigures runBare(DownloadRoadSetup& setup, const QString& link) {
  RoundFigures figures;
  RoadApp::emptyFolder(setup.bare());
  const qint64 written0 = writtenBytes();
  const double children0 = bench::cpuMs(RUSAGE_CHILDREN);
  const Clock::time_point start = Clock::now();
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(setup.ytDlp(), {QStringLiteral("-o"), setup.bare() + QStringLiteral("/%(title)s.%(ext)s"), link});
  if (!process.waitForFinished(180000) || process.exitCode() != 0) {
    figures.error = QStringLiteral("bare yt-dlp failed");
    return figures;
  }
  figures.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  figures.toolCpuMs = bench::cpuMs(RUSAGE_CHILDREN) - children0;
  figures.written = writtenBytes() - written0;
  figures.fileSize = RoadApp::largestFile(setup.bare());
  return figures;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// One case: `path` on the media server; `wallGoal` and `writtenGoal` are the case's budgets,
// reported beside the figures. `viaApp` runs the app's round of a link; none: the setup's own
// window, after the user looked at the typed link for `look`.
void runRoadCase(benchmark::State& state, const QString& path, double wallGoal, double writtenGoal,
                 std::chrono::milliseconds look = std::chrono::milliseconds(0),
                 std::function<RoundFigures(const QString& link)> appRound = {}) {
  DownloadRoadSetup& setup = DownloadRoadSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  static int round = 0;
  ToolWatch watch;
  if (!appRound) appRound = [&](const QString& link) { return runApp(setup.app(), watch, link, look); };
  std::vector<double> ratios, appMs, bareMs, cpuShares, appCpu, harnessCpu, toolCpu, bareToolCpu, writtenRatios, bareWrittenRatios, afterExit, afterTransfer,
      budgets;
  RoundFigures last;
  for (auto _ : state) {
    const QString link = setup.link(path, ++round);
    const bool appFirst = round % 2 == 1;
    RoundFigures bare;
    if (!appFirst) bare = runBare(setup, link);
    const RoundFigures viaApp = appRound(link);
    if (appFirst) bare = runBare(setup, link);
    if (!viaApp.error.isEmpty() || !bare.error.isEmpty()) {
      const std::string why = (viaApp.error.isEmpty() ? bare.error : viaApp.error).toStdString();
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(viaApp.wallMs / 1000);
    ratios.push_back(viaApp.wallMs / bare.wallMs);
    appMs.push_back(viaApp.wallMs);
    bareMs.push_back(bare.wallMs);
    cpuShares.push_back(viaApp.toolCpuMs > 0 ? viaApp.appCpuMs / viaApp.toolCpuMs : 0);
    appCpu.push_back(viaApp.appCpuMs);
    harnessCpu.push_back(viaApp.harnessCpuMs);
    toolCpu.push_back(viaApp.toolCpuMs);
    bareToolCpu.push_back(bare.toolCpuMs);
    writtenRatios.push_back(viaApp.fileSize > 0 ? double(viaApp.written) / double(viaApp.fileSize) : 0);
    bareWrittenRatios.push_back(bare.fileSize > 0 ? double(bare.written) / double(bare.fileSize) : 0);
    if (viaApp.afterExitMs >= 0) afterExit.push_back(viaApp.afterExitMs);
    if (viaApp.afterTransferMs >= 0) afterTransfer.push_back(viaApp.afterTransferMs);
    budgets.push_back(0.1 * double(viaApp.fileSize) / 1e6 + 50);
    last = viaApp;
  }
  state.counters["wall_ratio"] = median(ratios);
  state.counters["wall_goal"] = wallGoal;
  state.counters["app_ms"] = median(appMs);
  state.counters["bare_ms"] = median(bareMs);
  state.counters["cpu_share"] = median(cpuShares);
  state.counters["app_cpu_ms"] = median(appCpu);
  state.counters["harness_cpu_ms"] = median(harnessCpu);
  state.counters["tool_cpu_ms"] = median(toolCpu);
  state.counters["bare_cpu_ms"] = median(bareToolCpu);
  state.counters["written_ratio"] = median(writtenRatios);
  state.counters["written_goal"] = writtenGoal;
  state.counters["bare_written_ratio"] = median(bareWrittenRatios);
  state.counters["after_exit_ms"] = median(afterExit);
  state.counters["after_exit_budget_ms"] = median(budgets);
  state.counters["after_transfer_ms"] = median(afterTransfer);
  state.counters["file_mb"] = double(last.fileSize) / 1e6;
  state.counters["look_ms"] = double(look.count());
  state.counters["ytdlp_runs"] = last.ytDlpRuns;
  state.counters["ffmpeg_runs"] = last.ffmpegRuns;
  state.counters["ffprobe_runs"] = last.ffprobeRuns;
}

void BM_RoadSingleMp4(benchmark::State& state) { runRoadCase(state, QStringLiteral("big.mp4"), 1.15, 1.05); }
void BM_RoadHlsLadderMerge(benchmark::State& state) { runRoadCase(state, QStringLiteral("hls/master.m3u8"), 1.10, 2.05); }
void BM_RoadDashMerge(benchmark::State& state) { runRoadCase(state, QStringLiteral("dash/manifest.mpd"), 1.10, 2.05); }
void BM_RoadClip(benchmark::State& state) { runRoadCase(state, QStringLiteral("clip.mp4"), 1.15, 1.05); }

// The user looks at the typed link for two seconds before pressing Enter.
constexpr std::chrono::milliseconds kLook{2000};
void BM_RoadSingleMp4AfterLook(benchmark::State& state) { runRoadCase(state, QStringLiteral("big.mp4"), 1.15, 1.05, kLook); }
void BM_RoadHlsLadderMergeAfterLook(benchmark::State& state) {
  runRoadCase(state, QStringLiteral("hls/master.m3u8"), 1.10, 2.05, kLook);
}
void BM_RoadDashMergeAfterLook(benchmark::State& state) { runRoadCase(state, QStringLiteral("dash/manifest.mpd"), 1.10, 2.05, kLook); }
void BM_RoadClipAfterLook(benchmark::State& state) { runRoadCase(state, QStringLiteral("clip.mp4"), 1.15, 1.05, kLook); }

// ---- A new user's first download: one process per round ----

constexpr char kNewUserLinkVariable[] = "APP_ROAD_NEW_USER_LINK";
constexpr char kNewUserReportVariable[] = "APP_ROAD_NEW_USER_REPORT";
// A new user pastes the link into the window that just showed and presses Enter a moment later.
constexpr std::chrono::milliseconds kNewUserLook{1000};

nlohmann::ordered_json figuresToJson(const RoundFigures& figures) {
  return nlohmann::ordered_json{{"wall_ms", figures.wallMs},
                                {"app_cpu_ms", figures.appCpuMs},
                                {"harness_cpu_ms", figures.harnessCpuMs},
                                {"tool_cpu_ms", figures.toolCpuMs},
                                {"written", figures.written},
                                {"file_size", figures.fileSize},
                                {"after_exit_ms", figures.afterExitMs},
                                {"after_transfer_ms", figures.afterTransferMs},
                                {"ytdlp_runs", figures.ytDlpRuns},
                                {"ffmpeg_runs", figures.ffmpegRuns},
                                {"ffprobe_runs", figures.ffprobeRuns},
                                {"error", figures.error.toStdString()}};
}

RoundFigures figuresFromJson(const QByteArray& text) {
  RoundFigures figures;
  const nlohmann::ordered_json json = nlohmann::ordered_json::parse(text.constData(), nullptr, false);
  if (!json.is_object()) {
    figures.error = QStringLiteral("the new user's round reported nothing readable");
    return figures;
  }
  figures.wallMs = json.value("wall_ms", -1.0);
  figures.appCpuMs = json.value("app_cpu_ms", 0.0);
  figures.harnessCpuMs = json.value("harness_cpu_ms", 0.0);
  figures.toolCpuMs = json.value("tool_cpu_ms", 0.0);
  figures.written = json.value("written", qint64{0});
  figures.fileSize = json.value("file_size", qint64{0});
  figures.afterExitMs = json.value("after_exit_ms", -1.0);
  figures.afterTransferMs = json.value("after_transfer_ms", -1.0);
  figures.ytDlpRuns = json.value("ytdlp_runs", 0);
  figures.ffmpegRuns = json.value("ffmpeg_runs", 0);
  figures.ffprobeRuns = json.value("ffprobe_runs", 0);
  figures.error = QString::fromStdString(json.value("error", std::string()));
  return figures;
}

// The round itself, in the child: a fresh profile, the application's start (the tool check, which
// leaves the tool's capabilities reading beside the first screen, then the home window), the link
// typed and Enter pressed a moment later.
RoundFigures runNewUserRound(const QString& link) {
  bench::configBenchApplication();
  // The application loads its native core at start, before the first download; without it every
  // file identity the delivery asks for fails (logged with its stack) and no digest is reused.
  if (bridge::NativeBridge::initialize().isFailure()) {
    RoundFigures failed;
    failed.error = QStringLiteral("the native core did not load");
    return failed;
  }
  QTemporaryDir dir;
  const bench::BenchNewUser user = bench::prepareBenchNewUser(dir.path());
  const std::shared_ptr<core::BinaryManager> tools = bench::openBenchTools(dir.path());
  static_cast<void>(bench::awaitInLoop(core::checkRequiredTools(*tools)));
  RoundFigures figures;
  QString error;
  const std::optional<bench::BenchHomeWindow> opened = bench::openBenchHomeWindow(user.preferences, tools, error);
  if (!opened) {
    figures.error = error;
    return figures;
  }
  // The road's own work: nothing is painted while it runs.
  opened->window->hide();
  bench::configBenchSettle();
  ToolWatch watch;
  const RoadApp app{&*opened->container->downloads().road().notifier(), opened->home, user.downloads, dir.path(), 0};
  return runApp(app, watch, link, kNewUserLook);
}

void BM_RoadNewUserRound(benchmark::State& state) {
  RoundFigures figures;
  for (auto _ : state) figures = runNewUserRound(qEnvironmentVariable(kNewUserLinkVariable));
  QFile report(qEnvironmentVariable(kNewUserReportVariable));
  if (report.open(QIODevice::WriteOnly)) report.write(QByteArray::fromStdString(figuresToJson(figures).dump()));
}

// Only a round's own process has it.
[[maybe_unused]] const bool kNewUserRoundRegistered = [] {
  if (qEnvironmentVariableIsSet(kNewUserLinkVariable)) {
    benchmark::RegisterBenchmark("BM_RoadNewUserRound", BM_RoadNewUserRound)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  return true;
}();

// The parent's side of a round: this bench run again for the one round, its figures read back.
RoundFigures runNewUserChild(const QString& link) {
  const QString report =
      QDir::temp().filePath(QCoreApplication::applicationName() +
                            QStringLiteral("-new-user-%1.json").arg(QDateTime::currentMSecsSinceEpoch()));
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kNewUserLinkVariable), link);
  environment.insert(QString::fromLatin1(kNewUserReportVariable), report);
  child.setProcessEnvironment(environment);
  child.setStandardOutputFile(QProcess::nullDevice());
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--benchmark_filter=^BM_RoadNewUserRound")});
  RoundFigures figures;
  if (!child.waitForFinished(300000) || child.exitStatus() != QProcess::NormalExit) {
    child.kill();
    child.waitForFinished();
    figures.error = QStringLiteral("the new user's round did not end");
    return figures;
  }
  QFile file(report);
  if (file.open(QIODevice::ReadOnly)) {
    figures = figuresFromJson(file.readAll());
  } else {
    figures.error = QStringLiteral("the new user's round wrote no figures");
  }
  QFile::remove(report);
  return figures;
}

void BM_RoadNewUserMp4(benchmark::State& state) {
  runRoadCase(state, QStringLiteral("big.mp4"), 1.15, 1.05, kNewUserLook, runNewUserChild);
}
void BM_RoadNewUserClip(benchmark::State& state) {
  runRoadCase(state, QStringLiteral("clip.mp4"), 1.15, 1.05, kNewUserLook, runNewUserChild);
}

BENCHMARK(BM_RoadSingleMp4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_RoadHlsLadderMerge)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_RoadDashMerge)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_RoadClip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(BM_RoadSingleMp4AfterLook)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_RoadHlsLadderMergeAfterLook)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_RoadDashMergeAfterLook)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_RoadClipAfterLook)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

BENCHMARK(BM_RoadNewUserMp4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_RoadNewUserClip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
