// Start-up of the application against a bare Qt Widgets window (bare_window_main.cpp), both
// started the same way under an X server and a session bus of the bench's own (Xvfb without a
// window manager, a private dbus-daemon that starts no service). Every iteration starts the host
// executable and then the bare window, each with a fresh copy of the case's profile (HOME and the
// XDG folders, a private runtime folder), and measures for each:
//   - exec to first frame: from posix_spawn to the first pixels the process puts into its
//     top-level window. The bench watches the root window's substructure; the first MapNotify of
//     a window that is not override-redirect and whose _NET_WM_PID is the child's is its top-level
//     window (with no window manager it is a child of the root). Qt creates its windows without a
//     background, so a mapped window still shows the black root (-br) until the process puts a
//     frame there; the bench reads a row and a column through the middle of the window with
//     GetImage, every half millisecond, and stops the clock at the first pixel that is not black.
//     The first Expose would not do: the server sends it with the map, before anything is drawn.
//     A frame of one plain colour counts, as it must for the bare window.
//   - RSS after 5 s idle: VmRSS from /proc/<pid>/status 5 s after that first frame.
// Then SIGTERM (the host's quit request; the bare window simply ends), SIGKILL after 30 s, and
// whatever the child left behind (the bench is the subreaper of its children's children) is
// killed by its pid, so that no run sees processes of the one before.
//
// The application shows its main window before the start gate's page is put in, so its first
// frame is that window in one plain colour. app_page_ms says when the page follows: the first
// moment the whole window (read every 2 ms after the first frame) holds more than one colour.
// The bare window never does, so it has no such counter.
//
// Goals for the application, against the bare window of the same run: exec to first frame at
// most 1.5 times the bare window's (ratio <= 1.5), and RSS after 5 s idle at most 60 MiB with a
// profile holding 10,000 stored downloads, of which the application library's code at most 15 MiB
// (lib_text_resident_mib, of lib_text_mib mapped: resident code is what the start touched).
// They are printed in each case's label and here, not asserted. BM_StartUp/downloads:0 starts
// from a first-start profile (nothing but the preferences that point the tool sources at a
// loopback port nobody answers); BM_StartUp/downloads:10000 adds a database holding 10,000
// finished downloads, written with the application's own queries. The counters are medians of
// the 10 runs: app_first_frame_ms, bare_first_frame_ms, ratio (app / bare), app_rss_mib,
// bare_rss_mib, rss_ratio (app / bare), app_page_ms, lib_text_resident_mib and lib_text_mib; the
// time column is the mean of the application's first frames.

#include "../downloads/bench_await.h"
#include "core/database/app_database.h"
#include "core/database/database_connection.h"
#include "core/database/queries/download_queries.h"
#include "startup_desk.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QEventLoop>

namespace {

using namespace app::bench;
using namespace std::chrono_literals;

constexpr int kStartupRuns = 10;
constexpr double kStartupFrameRatioGoal = 1.5;
constexpr int kStartupRssGoalMib = 60;
constexpr int kStartupTextGoalMib = 15;

// The bench's own folders pointed at a profile for as long as it lives, for the database API.
class StartupProfileFolders final {
 public:
  explicit StartupProfileFolders(const std::string& home) {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  }
  ~StartupProfileFolders() {
    for (std::size_t index = 0; index < saved_.size(); ++index) {
      if (saved_[index]) {
        ::setenv(kNames[index], saved_[index]->c_str(), 1);
      } else {
        ::unsetenv(kNames[index]);
      }
    }
  }
  StartupProfileFolders(const StartupProfileFolders&) = delete;
  StartupProfileFolders& operator=(const StartupProfileFolders&) = delete;

 private:
  static constexpr const char* kNames[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
  std::vector<std::optional<std::string>> saved_;
};

// Finished downloads of the last year as a user's list holds them: mostly completed, some failed
// or cancelled, none the queue would pick up.
bool startupStoreDownloads(const std::string& home, int count) {
  const StartupProfileFolders folders(home);
  using app::core::Result;
  using app::database::DownloadsCompanion;
  auto db = std::make_unique<app::database::AppDatabase>(app::database::openAppDatabaseConnection());
  app::database::DownloadQueries queries(*db);
  const QString savePath = QString::fromStdString(home + "/Downloads");
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const Result<void> stored =
      app::bench::awaitInLoop(db->transaction([&](app::database::QueryScope scope) -> QCoro::Task<Result<void>> {
        for (int index = 0; index < count; ++index) {
          const QString status = index % 20 == 0   ? QStringLiteral("failed")
                                 : index % 20 == 1 ? QStringLiteral("cancelled")
                                                   : QStringLiteral("completed");
          DownloadsCompanion row =
              DownloadsCompanion::insert(QStringLiteral("https://video.example.invalid/watch?v=%1").arg(index),
                                         QStringLiteral("Clip number %1.mp4").arg(index), savePath, status);
          row.title = QStringLiteral("Clip number %1").arg(index);
          row.uploader = QStringLiteral("Channel %1").arg(index % 97);
          row.platform = QStringLiteral("youtube");
          row.duration = qint64{60 + index % 3600};
          row.totalBytes = qint64{1'000'000 + 7919LL * index};
          row.downloadedBytes = status == QLatin1String("completed") ? qint64{1'000'000 + 7919LL * index} : qint64{0};
          row.qualityLabel = QStringLiteral("1080p");
          row.createdAt = QDateTime::fromSecsSinceEpoch(now - 3153LL * (count - index));
          row.updatedAt = QDateTime::fromSecsSinceEpoch(now - 3153LL * (count - index) + 90);
          if (status == QLatin1String("failed")) row.errorMessage = QStringLiteral("HTTP Error 403: Forbidden");
          const Result<qint64> inserted = co_await queries.insertDownload(std::move(row), scope);
          if (inserted.isFailure()) co_return Result<void>::failure(inserted.exceptionOrNull());
        }
        co_return Result<void>::success();
      }));
  const Result<void> closed = app::bench::awaitInLoop(db->close());
  if (stored.isFailure()) std::fprintf(stderr, "storing downloads failed: %s\n", qPrintable(stored.toString()));
  return stored.isSuccess() && closed.isSuccess();
}

// The case's profile, made once: the preferences of a first start and the stored downloads.
bool startupMakeProfile(const std::string& home, int downloads) {
  const std::filesystem::path appFolder = std::filesystem::path(home) / "data" / APP_BRAND_WORD;
  std::error_code error;
  std::filesystem::create_directories(appFolder, error);
  if (error) return false;
  // Tool releases from a loopback port nobody answers: a start reaches no host outside.
  std::ofstream preferences(appFolder / "preferences.json");
  preferences << R"({"tool_source_release_api_root": "http://127.0.0.1:9",)"
              << R"( "tool_source_code_hosting_root": "http://127.0.0.1:9"})";
  preferences.close();
  if (!preferences) return false;
  return downloads == 0 || startupStoreDownloads(home, downloads);
}


double startupMedian(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void BM_StartUp(benchmark::State& state) {
  StartupDesk* desk = startupDesk();
  if (desk == nullptr) {
    state.SkipWithError("the X server or the session bus did not start");
    return;
  }
  QTemporaryDir profile;
  if (!startupMakeProfile(profile.path().toStdString(), static_cast<int>(state.range(0)))) {
    state.SkipWithError("the profile could not be made");
    return;
  }
  std::vector<double> appFrames;
  std::vector<double> bareFrames;
  std::vector<double> appRss;
  std::vector<double> bareRss;
  std::vector<double> appPages;
  std::vector<double> appTextResident;
  std::vector<double> appTextSize;
  // STARTUP_BENCH_HOST: another build's host (a wrapper that execs it), for comparing two builds.
  const char* hostOverride = std::getenv("STARTUP_BENCH_HOST");
  const std::string host = hostOverride != nullptr && *hostOverride != '\0' ? hostOverride : APP_HOST_EXECUTABLE;
  for (auto _ : state) {
    const std::optional<StartupMeasure> app = desk->measure(host, profile.path().toStdString(), true);
    const std::optional<StartupMeasure> bare = desk->measure(APP_BARE_WINDOW_EXECUTABLE, profile.path().toStdString(), false);
    if (!app || !bare) {
      state.SkipWithError(!app ? "the application showed no frame" : "the bare window showed no frame");
      break;
    }
    state.SetIterationTime(app->firstFrameMs / 1000.0);
    appFrames.push_back(app->firstFrameMs);
    bareFrames.push_back(bare->firstFrameMs);
    appRss.push_back(app->rssMib);
    if (app->pageMs) appPages.push_back(*app->pageMs);
    if (app->libraryText) {
      appTextResident.push_back(app->libraryText->residentMib);
      appTextSize.push_back(app->libraryText->sizeMib);
    }
    bareRss.push_back(bare->rssMib);
  }
  if (appFrames.empty()) return;
  const double appFrame = startupMedian(appFrames);
  const double bareFrame = startupMedian(bareFrames);
  const double appMemory = startupMedian(appRss);
  const double bareMemory = startupMedian(bareRss);
  state.counters["app_first_frame_ms"] = appFrame;
  state.counters["bare_first_frame_ms"] = bareFrame;
  state.counters["ratio"] = appFrame / bareFrame;
  state.counters["app_rss_mib"] = appMemory;
  state.counters["bare_rss_mib"] = bareMemory;
  state.counters["rss_ratio"] = appMemory / bareMemory;
  if (!appPages.empty()) state.counters["app_page_ms"] = startupMedian(appPages);
  if (!appTextResident.empty()) {
    state.counters["lib_text_resident_mib"] = startupMedian(appTextResident);
    state.counters["lib_text_mib"] = startupMedian(appTextSize);
  }
  state.SetLabel("goals: ratio <= " + std::to_string(kStartupFrameRatioGoal).substr(0, 3) + ", app_rss_mib <= " +
                 std::to_string(kStartupRssGoalMib) + ", lib_text_resident_mib <= " +
                 std::to_string(kStartupTextGoalMib) + " with 10000 downloads");
}
BENCHMARK(BM_StartUp)
    ->ArgName("downloads")
    ->Arg(0)
    ->Arg(10'000)
    ->Iterations(kStartupRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  startupDeskInstance.reset();
  return 0;
}
