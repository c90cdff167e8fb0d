// The subtitle files beside a video found in a folder of 10,000 files, off the UI thread (goal: at
// most 50 ms), against listing the same folder with QDir; the media information dialog over a
// playing 1080p clip, from asking to its first paint (goal: at most 50 ms); and the search panel's
// answer of 50 results from a loopback stand-in to the painted list (goal: at most 20 ms after the
// answer arrives), against the bare round trip of the same request.

#include "core/credentials/in_memory_secure_storage.h"
#include "core/desktop/secure_credential_store.h"
#include "core/network/http_client.h"
#include "core/preferences/preference_store.h"
#include "features/downloads/records/download_entity.h"
#include "features/player/ui/subtitle_search_sheet.h"
#include "features/player/data/sidecar_subtitles.h"
#include "features/player/public/media_player.h"
#include "features/player/ui/media_info_dialog.h"

#include "player_bench_support.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QLineEdit>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <thread>

namespace {

using namespace app::bench;

// Filled once per process with 10,004 empty files: the 10,000 clips, one video and the three
// subtitle files that share its base name. Both folder benches call it before their loops, so
// creating the files is not timed.
const QTemporaryDir& crowdedFolder() {
  static QTemporaryDir dir;
  static const bool made = [] {
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement.
    for (int i = 0; i < 10000; ++i) QFile(dir.filePath(QStringLiteral("Other clip %1.mp4").arg(i))).open(QIODevice::WriteOnly);
    for (const char* name : {"Lecture.mkv", "Lecture.en.srt", "Lecture.de.ass", "Lecture.srt"})
      QFile(dir.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    return true;
  }();
  // The variable exists only so that its initializer runs once; the cast keeps the compiler from
  // warning that it is unused.
  static_cast<void>(made);
  return dir;
}

void BM_SidecarScanOf10000Files(benchmark::State& state) {
  playerBenchApplication();
  const QString video = crowdedFolder().filePath(QStringLiteral("Lecture.mkv"));
  app::player::SidecarSubtitleScanner scanner;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    std::optional<QList<app::player::ExternalSubtitle>> found;
    bool done = false;
    // Everything the coroutine needs is passed as a parameter, because parameters are copied into
    // its frame while captures would die with the temporary lambda at the end of this statement.
    // The pointers stay valid as long as the wait below sees the scan finish.
    [](app::player::SidecarSubtitleScanner* s, QString path, std::optional<QList<app::player::ExternalSubtitle>>* out,
       bool* finished) -> QCoro::Task<void> {
      *out = co_await s->scan(path, QStringLiteral("Lecture"));
      *finished = true;
    }(&scanner, video, &found, &done);
    pumpUntil([&] { return done; });
    // The time runs until this thread sees the result, so it includes the way back through the
    // event loop as well as the scan.
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    // Three are expected: the .en.srt, the .de.ass and the plain .srt; the video itself does not
    // count. An empty `found` means the wait timed out.
    if (!found || found->size() != 3) state.SkipWithError("the scan did not find the three files");
  }
}
BENCHMARK(BM_SidecarScanOf10000Files)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The anchor: the same folder listed by Qt on the calling thread.
void BM_QDirListingOf10000Files(benchmark::State& state) {
  const QString folder = crowdedFolder().path();
  for (auto _ : state) {
    // Unsorted keeps the cost of ordering 10,000 names out of the anchor.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    benchmark::DoNotOptimize(names.size());
  }
}
BENCHMARK(BM_QDirListingOf10000Files)->Unit(benchmark::kMillisecond)->Iterations(20);

// The player is opened once and shared by the iterations, so a round times only building, showing
// and painting a new dialog.
void BM_MediaInfoDialogFirstPaint(benchmark::State& state) {
  playerBenchApplication();
  app::player::MediaPlayerOptions options;
  options.audioOutput = QStringLiteral("null");
  auto player = std::make_shared<app::player::MediaPlayer>(options);
  bool opened = false;
  [](std::shared_ptr<app::player::MediaPlayer> p, bool* done) -> QCoro::Task<void> {
    static_cast<void>(co_await p->open(clip1080()));
    *done = true;
  }(player, &opened);
  pumpUntil([&] { return opened; });
  // Lets the opened clip run for a moment before the first dialog is timed.
  runEventLoopFor(300);
  QWidget window;
  window.resize(1280, 800);
  window.show();
  app::downloads::DownloadEntity download;
  download.filename = QStringLiteral("hd.mp4");
  download.totalBytes = QFileInfo(clip1080()).size();
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    auto* dialog = new app::player::MediaInfoDialog(player.get(), download, &window);
    dialog->show();
    // repaint() paints before it returns, so the first paint falls inside the measured time
    // instead of waiting for a later event.
    dialog->repaint();
    QApplication::processEvents();
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    // Deleted after the time is recorded, so teardown is not measured and the next round starts
    // without an old dialog.
    delete dialog;
  }
  // Runs after the last dialog is gone, since the dialogs were given a raw pointer to this player.
  player->dispose();
}
BENCHMARK(BM_MediaInfoDialogFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// ---- the search panel: a loopback answer of 50 results to the painted list ----

// A stand-in of the search call on its own thread, answering 50 results at once.
struct SearchStandIn {
  // Declared before the thread that uses it; the destructor ends that thread before either member
  // is destroyed.
  httplib::Server server;
  std::thread thread;
  int port = 0;
  SearchStandIn() {
    // The body is built once, with file ids 100 to 149 and download counts 1000 to 1049, so no
    // request pays for assembling it.
    std::string body = R"({"data": [)";
    for (int i = 0; i < 50; ++i) {
      if (i) body += ',';
      body += R"({"attributes": {"language": "en", "download_count": )" + std::to_string(1000 + i) +
              R"(, "release": "Night Train", "files": [{"file_id": )" + std::to_string(100 + i) +
              R"(, "file_name": "Night.Train.2026.)" + std::to_string(i) + R"(.en.srt"}]}})";
    }
    body += "]}";
    // The handler holds its own copy of the body, because the local string ends with the
    // constructor. The query is ignored: each request to this path gets the same 50 results.
    server.Get("/api/v1/subtitles", [body](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "application/json");
    });
    // Binding comes before the thread starts, so the port is already known when the constructor
    // returns and origin() can be used at once.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~SearchStandIn() {
    // stop() makes the listening call return, which lets join() finish; destroying a thread that
    // is still joinable would terminate the process.
    server.stop();
    thread.join();
  }
  QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
};

void BM_SearchAnswerToPaintedList(benchmark::State& state) {
  playerBenchApplication();
  SearchStandIn api;
  QTemporaryDir dir;
  {
    QFile prefs(dir.filePath(QStringLiteral("preferences.json")));
    prefs.open(QIODevice::WriteOnly);
    prefs.write(QByteArray(R"({"opensubtitles_api_origin": ")") + api.origin().toUtf8() + "\"}");
  }
  app::preferences::PreferenceStore::Options options;
  options.filePath = dir.filePath(QStringLiteral("preferences.json"));
  std::shared_ptr<app::preferences::PreferenceStore> preferences;
  bool opened = false;
  [](app::preferences::PreferenceStore::Options o, std::shared_ptr<app::preferences::PreferenceStore>* out, bool* done) -> QCoro::Task<void> {
    *out = (co_await app::preferences::PreferenceStore::open(o)).dataOrThrow();
    *done = true;
  }(options, &preferences, &opened);
  pumpUntil([&] { return opened; });
  app::desktop::SecureCredentialStore::Options credentialOptions;
  credentialOptions.memory = std::make_shared<app::desktop::SecureCredentialStore::MemoryFallback>();
  auto credentials = std::make_shared<app::desktop::SecureCredentialStore>(
      preferences, std::make_shared<app::core::InMemorySecureStorage>(), credentialOptions);
  const QString video = dir.filePath(QStringLiteral("Night Train.mkv"));
  QFile(video).open(QIODevice::WriteOnly);
  QWidget page;
  page.resize(1280, 800);
  page.show();
  auto* sheet = new app::player::SubtitleSearchSheet({preferences, credentials, std::make_shared<app::core::HttpClient>()},
                                                     video, [](const QString&) {}, &page);
  // The sheet has to finish loading before the key is typed, and the key has to be saved before
  // the loop starts to search; each step is awaited through the event loop.
  pumpUntil([&] { return !sheet->isLoading(); });
  sheet->keyField()->setText(QStringLiteral("bench-key"));
  sheet->saveApiKey();
  pumpUntil([&] { return sheet->hasSavedKey(); });
  runEventLoopFor(400);  // past the panel's slide
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    sheet->search();
    // The measured time covers the request, the answer and the painting, so the list's own share
    // is what remains after subtracting BM_SearchBareRoundTrip.
    pumpUntil([&] { return !sheet->isSearching(); });
    sheet->repaint();
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    // Checked after the time is recorded; a search that timed out or came back short marks the run
    // as failed instead of passing as a fast one.
    if (sheet->results().size() != 50) state.SkipWithError("the list did not show the 50 results");
  }
  delete sheet;
}
BENCHMARK(BM_SearchAnswerToPaintedList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The anchor: the same request and its body read, with nothing listed.
void BM_SearchBareRoundTrip(benchmark::State& state) {
  playerBenchApplication();
  SearchStandIn api;
  QNetworkAccessManager network;
  const QUrl url(api.origin() + QStringLiteral("/api/v1/subtitles?languages=en&query=night%20train"));
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* reply = network.get(QNetworkRequest(url));
    pumpUntil([&] { return reply->isFinished(); });
    // Reading the whole body belongs to the anchor, since the panel also has to read it before it
    // can list anything.
    benchmark::DoNotOptimize(reply->readAll().size());
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    // The reply belongs to the caller; deleteLater leaves its destruction to the event loop,
    // outside the recorded time.
    reply->deleteLater();
  }
}
BENCHMARK(BM_SearchBareRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
