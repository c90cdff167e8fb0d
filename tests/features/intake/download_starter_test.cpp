// The home screen's starts over the application's real download road: the container's start use
// case, the real yt-dlp and ffmpeg, clips served from loopback, a real database file.

#include "app/wiring/download_starter_ports.h"
#include "app/wiring/library_download_wiring.h"
#include "features/intake/download_starter.h"

#include "app/di/app_container.h"
#include "core/config/brand_config.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/utils/detached_task.h"
#include "core/files/private_files.h"
#include "core/network/proxy_rotation_service.h"
#include "features/download_views/list/downloads_list.h"
#include "features/download_views/list/downloads_list_delegate.h"
#include "features/download_views/list/downloads_list_model.h"
#include "features/download_views/public/options/download_start_result.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/domain/services/download_path_suggestion_service.h"
#include "features/downloads/public/domain/usecases/download_intent_key.h"
#include "features/downloads/public/queue/cookie_lease_store.h"
#include "features/downloads/public/queue/download_telemetry.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/downloads/public/queue/queue_ports.h"
#include "features/downloads/records/download_error_code.h"
#include "features/engines/ytdlp/ytdlp_info_reader.h"
#include "features/home/handoffs/link_list_batch.h"
#include "features/intake/public/download_configs.h"
#include "features/intake/quality_start.h"
#include "features/intake/road_test_support.h"
#include "features/library/data/library_root_service.h"
#include "features/library/public/domain/library_organization_scope.h"
#include "features/library/public/domain/library_repository.h"
#include "features/library/public/ui/download_destination.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/playlist_organization_dialog.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/public/presets/preset_providers.h"
#include "features/settings/settings_test_support.h"
#include "features/vault/data/vault_contents_service.h"
#include "features/vault/data/vault_key_service.h"
#include "features/vault/data/vault_path_resolver.h"
#include "features/vault/public/domain/vault_download_destination.h"
#include "features/vault/ui/vault_dialogs.h"
#include "features/vault/ui/vault_notifier.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/processes.h"
#include "support/quiet_stand_ins.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>
#include <QtCore/QUuid>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>

namespace app::intake {
namespace {

// The home screen's batch of links and the library wiring, which start through the intake.
using home::libraryRootGateFor;
using home::LinkListBatch;
using home::LinkListBatchDependencies;

using download_views::DownloadStartResult;
using Tone = StartFeedback::Tone;

// Turns each live text into a plain string at the moment it is shown, so a test compares the words
// the user would have read then. Snacks and toasts are kept apart because they answer different
// questions here: a refused start reports through a snack, while the summary of a configuration's
// several starts comes as a toast.
class RecordingStartFeedback final : public StartFeedback {
 public:
  struct Shown {
    Tone tone;
    QString message;
  };
  void showSnack(Tone tone, l10n::LiveText message) override { snacks.append({tone, message()}); }
  void showToast(Tone tone, l10n::LiveText message) override { toasts.append({tone, message()}); }
  QList<Shown> snacks;
  QList<Shown> toasts;
};

// The built-in browser's cookies as its export gives them for a link; none until a test signs in.
// (The real export keeps a loopback link's start cookie-less: it serves known platforms only.)
// The start's queue as a test plays it: the start use case it gives, and calls of the dispatch
// hold and of start-now handed to the test; a part it leaves empty does nothing (start-now: yes).
class PlayedStartQueue final : public StartQueue {
 public:
  // Left empty, startUseCase() returns null, and a start then has no way to make a row; one
  // library test uses exactly that to let a start fail after its folder was made.
  std::function<std::shared_ptr<downloads::StartDownloadUseCase>()> useCase;
  std::function<void()> held;
  std::function<void()> released;
  std::function<QCoro::Task<bool>(qint64)> startedNow;

  std::shared_ptr<downloads::StartDownloadUseCase> startUseCase() const override {
    return useCase ? useCase() : nullptr;
  }
  void beginDispatchHold() override {
    if (held) held();
  }
  void endDispatchHold() override {
    if (released) released();
  }
  QCoro::Task<bool> startNow(qint64 id) override {
    if (!startedNow) co_return true;
    // The function is copied into this coroutine's frame before the await. A lambda that is itself
    // a coroutine reads its captures through its closure object, so the closure has to outlive the
    // returned task, even if this queue is destroyed or its field reassigned while the task is
    // suspended.
    const auto start = startedNow;
    co_return co_await start(id);
  }
};

// The home screen as the test says: there while the test's flag is set.
class PresenceOfTheTest final : public StartScreenPresence {
 public:
  // Keeps a pointer, not the value: a test that clears the flag in the middle of a start is heard
  // at the next call of mounted(). The flag has to outlive the starter, which TearDown ensures by
  // dropping the starter while the fixture's members still exist.
  explicit PresenceOfTheTest(const bool* mounted) : mounted_(mounted) {}
  bool mounted() const override { return *mounted_; }

 private:
  const bool* mounted_;
};

// The conditions a start is given, with the connection the test says.
class MediumOfTheTest final : public StartConditions {
 public:
  // The medium is a function and is asked again on each call, so a test can change the connection
  // between two starts without building a new starter. The given conditions may be null, as with
  // the parked fixture's bare ports; then the settings are default ones and ffmpeg counts as
  // absent.
  MediumOfTheTest(std::shared_ptr<StartConditions> given, std::function<NetworkMedium()> medium)
      : given_(std::move(given)), medium_(std::move(medium)) {}

  settings::SettingsState currentSettings() const override {
    return given_ ? given_->currentSettings() : settings::SettingsState{};
  }
  QCoro::Task<bool> ffmpegAvailable() override {
    if (!given_) co_return false;
    const std::shared_ptr<StartConditions> given = given_;
    co_return co_await given->ffmpegAvailable();
  }
  NetworkMedium networkMedium() const override { return medium_(); }

 private:
  std::shared_ptr<StartConditions> given_;
  std::function<NetworkMedium()> medium_;
};

// The cookies a start is given, with the file the test hands out for a link.
class CookieJarOfTheTest final : public StartCookies {
 public:
  CookieJarOfTheTest(std::shared_ptr<StartCookies> given,
                     std::function<QCoro::Task<std::optional<QString>>(QString)> file)
      : given_(std::move(given)), file_(std::move(file)) {}

  QCoro::Task<std::optional<QString>> fileForUrl(QString url) override {
    // Copied for the same reason as in startNow: the callback's closure must live in this frame
    // until its task has ended. An exception thrown by the callback leaves through this await and
    // reaches the start.
    const auto file = file_;
    co_return co_await file(std::move(url));
  }
  void release(const QString& path, std::optional<qint64> downloadId) override {
    if (given_) given_->release(path, downloadId);
  }
  std::optional<QString> fromBrowser() const override { return given_ ? given_->fromBrowser() : std::nullopt; }
  QStringList fromBrowserFallbackChain() const override {
    return given_ ? given_->fromBrowserFallbackChain() : QStringList();
  }

 private:
  std::shared_ptr<StartCookies> given_;
  std::function<QCoro::Task<std::optional<QString>>(QString)> file_;
};

// One shared instance is given to the container in SetUp, so a test signs in or out by changing
// text between two starts. Each request is noted before it is answered, which keeps asked in call
// order.
class LoopbackBrowserCookies final : public downloads::DownloadCookieTextSource {
 public:
  QCoro::Task<std::optional<QString>> netscapeForDownloadUrl(QString url) override {
    asked.append(url);
    co_return std::optional<QString>(text);
  }
  std::optional<QString> text;
  QStringList asked;
};

// Gives each test an application container over its own temporary folder, with a database file, a
// vault root and a download folder of its own. The usual path is: analyse a clip served from
// loopback, call start(), then wait in settledRow() until the queue has finished the row. Tests
// steer a start through settings_, medium_ and mounted_, and read the outcome from feedback_,
// analytics_ and the database rows. Derived fixtures change whether the queue runs or which ports
// the starter is built from.
class HomeDownloadStarterTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ytDlp_ = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    // The skip leaves SetUp before the container exists. TearDown still runs, so it checks
    // container_, and a derived SetUp has to check IsSkipped() before it touches the container.
    if (ytDlp_.isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
    folder_ = tempDir().filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(folder_));
    const QString preferences = tempDir().filePath(QStringLiteral("preferences.json"));
    // No automatic retries: a failure here must stay the failure the test looks at.
    settings::testing::writeFile(preferences, R"({"settings_auto_retry_enabled": false, "settings_download_path": ")" +
                                                  folder_.toUtf8() + "\"}");
    core::AppContainer::Inputs inputs;
    inputs.preferences = settings::testing::openStore(preferences);
    inputs.telemetryPolicy = std::make_shared<app::testing::QuietTelemetryPolicy>();
    inputs.telemetryStore = std::make_shared<app::testing::QuietTelemetryStore>();
    inputs.proxySink = std::make_shared<app::testing::IgnoringProxySink>();
    core::AppContainer::Overrides overrides;
    overrides.databaseExecutor = database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("app.db")),
                                                                 database::holdWalIndexInProcess);
    overrides.secureStorage = std::make_shared<core::InMemorySecureStorage>();
    overrides.vaultRoot = tempDir().filePath(QStringLiteral("Vault"));
    const QString engineRoot = tempDir().filePath(QStringLiteral("engine"));
    // The hook captures a copy of the path and a share of the cookie source, so it does not depend
    // on SetUp's locals. It points the tool's work folder into the temporary directory and swaps
    // in the cookies a test controls.
    overrides.adjustDownloads = [engineRoot, cookies = browserCookies_](downloads::DownloadsQueueInputs& road) {
      road.runs.ytDlpWorkspaceRoot = engineRoot;
      road.browser.cookieSource = cookies;
    };
    auto created = core::AppContainer::create(inputs, overrides);
    ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();
    container_ = std::move(created).dataOrThrow();
    settings::SettingsNotifier* notifier = &container_->settings().notifier();
    // The settings load in the background. A road used before that could see values other than the
    // ones written to the preferences file, such as automatic retries still on.
    ASSERT_TRUE(settings::testing::waitUntil([notifier] { return notifier->isLoaded(); }));
    static_cast<void>(app::testing::awaitTask(container_->tools().binaryManager().initialize()));

    // withQueue() is virtual and is asked here, not in a constructor, so the derived answer
    // counts. When it says no, starter_ stays null and the test has to call build() before its
    // first start.
    if (withQueue()) build(downloadStarterPorts(*container_));

    // Plain files, so that what arrives can be compared with what was served.
    settings_.downloadPath = folder_;
    settings_.usePlatformSubfolders = false;
    settings_.extras.embedMetadata = false;
    settings_.extras.embedThumbnail = false;
    settings_.extras.embedChapters = false;
    settings_.extras.embedSubtitles = false;
    settings_.adaptiveSegments = false;
    settings_.maxSegments = 1;
    // These values travel with each start as an argument, while the preferences file feeds the
    // container's own settings. Retries are therefore switched off in both places: here for the
    // start and there for the container.
    settings_.maxRetries = 0;
    settings_.socketTimeout = 10;
  }

  // The order matters: the starter holds ports into the container and goes first, running work is
  // given up to 30 seconds to end, the database is closed while its owner still exists, and the
  // container goes last. After a skipped SetUp there is no container and the rest is left out.
  void TearDown() override {
    starter_.reset();
    if (container_) {
      // Completed downloads get their thumbnails made by ffmpeg afterwards; let that work end
      // before the road goes.
      app::testing::runUntil([&] { return activeRows() == 0 && !hasChildProcesses(); }, std::chrono::seconds(30));
      app::testing::runFor(std::chrono::milliseconds(300));
      EXPECT_TRUE(app::testing::awaitTask(container_->database().close()).isSuccess());
      container_.reset();
    }
  }

  // Without the queue nothing dispatches parked downloads.
  virtual bool withQueue() const { return true; }

  // Takes any ports, real or nearly empty, and puts the test's feedback, presence, medium and
  // event sink in their place. Calling it again replaces the starter and starts a new, empty event
  // list in analytics_, but feedback_ is shared by all starters of the test, so its lists go on
  // growing until a test clears them.
  void build(DownloadStarter::Ports ports) {
    ports.screen.feedback = feedback_;
    ports.screen.presence = std::make_shared<PresenceOfTheTest>(&mounted_);
    // Wraps the conditions rather than replacing them: settings and the ffmpeg check still come
    // from the given ports. medium_ is read when the start asks, so setting it just before start()
    // is enough.
    ports.conditions = std::make_shared<MediumOfTheTest>(ports.conditions, [this] { return medium_; });
    // The starts' events are kept here to be read; the app's own sink sends them on instead.
    ports.screen.analytics = std::make_shared<StartAnalyticsSink>();
    analytics_ = ports.screen.analytics;
    starter_ = std::make_unique<DownloadStarter>(std::move(ports));
  }

  downloads::DownloadsQueueServices& road() { return container_->downloads().road(); }

  static bool hasChildProcesses() { return app::testing::hasDescendants(); }

  QList<downloads::DownloadEntity> rows() {
    return app::testing::awaitTask(road().repository()->rows()->getAllDownloads()).dataOrThrow();
  }

  // Counts the rows whose work is under way. Queued rows do not count: with three parked downloads
  // the result is 0, so TearDown does not wait its full 30 seconds for rows that nothing will
  // start.
  int activeRows() {
    int active = 0;
    for (const downloads::DownloadEntity& row : rows()) {
      const QString status = downloads::name(row.status);
      if (status == QLatin1String("downloading") || status == QLatin1String("pending") ||
          status == QLatin1String("processing")) {
        ++active;
      }
    }
    return active;
  }

  // Reads the row again and again while the event loop runs, until its status is completed, failed
  // or cancelled. After 90 seconds it gives back the row as last read, whatever its state, so
  // callers still have to check the status. The id must belong to an existing row, because the
  // status is read straight from the result.
  std::optional<downloads::DownloadEntity> settledRow(qint64 id) {
    std::optional<downloads::DownloadEntity> row;
    const QStringList terminal{QStringLiteral("completed"), QStringLiteral("failed"), QStringLiteral("cancelled")};
    app::testing::runUntil(
        [&] {
          row = app::testing::awaitTask(road().repository()->rows()->getDownloadById(id)).dataOrThrow();
          return terminal.contains(downloads::name(row->status));
        },
        std::chrono::seconds(90));
    return row;
  }

  // The analysis of a served clip, as the road would have it.
  downloads::VideoInfo analyse(const QString& url) {
    // Asks the yt-dlp executable the fixture found, without the user's configuration and cache, so
    // the machine's own setup does not change the answer. The double dash ends the options, so the
    // link after it can't be read as one.
    QProcess process;
    process.start(ytDlp_, {QStringLiteral("--no-config"), QStringLiteral("--no-cache-dir"), QStringLiteral("-J"),
                           QStringLiteral("--"), url});
    // This blocks the thread without running its event loop, so the loopback server has to answer
    // without help from this thread. The limit is two minutes: 120000 milliseconds.
    process.waitForFinished(120000);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const core::Result<downloads::VideoInfo> info = engines::YtDlpInfoReader::read(process.readAllStandardOutput(), url);
    EXPECT_TRUE(info.isSuccess()) << info.toString().toStdString();
    return info.isSuccess() ? info.dataOrThrow() : downloads::VideoInfo{};
  }

  // Takes the first quality marked as video, in the order the analysis lists them. Without one the
  // test is marked as failed and gets an empty quality, so the start that follows runs with no
  // label and no key.
  static downloads::Quality firstVideo(const downloads::VideoInfo& info) {
    for (const downloads::Quality& quality : info.availableQualities) {
      if (quality.mediaType == settings::MediaType::video) return quality;
    }
    ADD_FAILURE() << "the analysis offers no video quality";
    return {};
  }

  // Runs one start to its end while the event loop turns, which means until the start was accepted
  // or refused, not until the download has finished; that is what settledRow() is for. It does not
  // suit a start that waits for a dialog, because the test would get no chance to answer.
  DownloadStartResult start(const downloads::VideoInfo& info, const downloads::Quality& quality,
                            std::optional<downloads::DownloadConfig> config = std::nullopt,
                            QualityStartOptions options = {}) {
    return app::testing::awaitTask(
        starter_->startDownloadWithQuality(info, quality, std::move(config), {}, settings_, std::move(options)));
  }

  QString ytDlp_;
  QString folder_;
  std::shared_ptr<LoopbackBrowserCookies> browserCookies_ = std::make_shared<LoopbackBrowserCookies>();
  std::unique_ptr<core::AppContainer> container_;
  std::shared_ptr<RecordingStartFeedback> feedback_ = std::make_shared<RecordingStartFeedback>();
  std::shared_ptr<StartAnalyticsSink> analytics_;
  std::unique_ptr<DownloadStarter> starter_;
  settings::SettingsState settings_;
  bool mounted_ = true;
  NetworkMedium medium_ = NetworkMedium::wifi;
};

// Follows one download from the start to the saved file and then looks at its side effects: the
// archive file and the two events. The Wi-Fi-only switch is on while the medium is ethernet, so
// the test also shows that a wired line satisfies that rule.
TEST_F(HomeDownloadStarterTest, AClipArrivesWholeWithItsArchiveEntryAndEvents) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const QString url = server.url(QLatin1Char('/') + clips.relativePath(clips.mp4));
  downloads::VideoInfo info = analyse(url);
  // A title that reads like an option names the file and nothing else.
  const QString marker = tempDir().filePath(QStringLiteral("marker"));
  info.title = QStringLiteral("--exec=touch ") + marker;
  const downloads::Quality quality = firstVideo(info);
  settings_.extras.archiveEnabled = true;
  settings_.wifiOnlyMode = true;
  medium_ = NetworkMedium::ethernet;

  const DownloadStartResult result = start(info, quality);
  ASSERT_TRUE(result.started) << result.toString().toStdString();
  ASSERT_TRUE(result.downloadId);
  for (const RecordingStartFeedback::Shown& shown : feedback_->snacks) ADD_FAILURE() << shown.message.toStdString();

  const std::optional<downloads::DownloadEntity> row = settledRow(*result.downloadId);
  ASSERT_TRUE(row);
  ASSERT_EQ(downloads::name(row->status), QStringLiteral("completed"))
      << row->errorMessage.value_or(QString()).toStdString() << " " << row->filename.toStdString();
  EXPECT_EQ(QDir::cleanPath(row->savePath), QDir::cleanPath(folder_));
  const QString file = QDir(row->savePath).filePath(row->filename);
  QFile arrived(file);
  QFile served(clips.mp4);
  ASSERT_TRUE(arrived.open(QIODevice::ReadOnly)) << file.toStdString();
  ASSERT_TRUE(served.open(QIODevice::ReadOnly));
  // Compared inside EXPECT_TRUE so that a difference does not print both clips into the log.
  EXPECT_TRUE(arrived.readAll() == served.readAll()) << "byte for byte";
  // Had yt-dlp taken the title as an option, it would have run the touch command and this file
  // would exist.
  EXPECT_FALSE(QFile::exists(marker));

  // The archive's file name carries a suffix derived from what was asked for, so the test builds
  // the same key from the same quality, audio codec and container preferences. The first argument
  // is empty because this start had no configuration.
  const downloads::DownloadIntentKey key = downloads::DownloadIntentKey::fromRequest(
      std::nullopt, settings_.audioCodecPreference, settings_.containerFormatPreference, quality, info);
  const QString archive = QualityStart::archiveFile(folder_, core::BrandConfig::current().brandWord(), key.archiveSuffix());
  EXPECT_TRUE(QFile::exists(archive)) << archive.toStdString();

  const QList<StartAnalyticsSink::Event> selected = analytics_->eventsNamed(QStringLiteral("quality_selected"));
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected.first().properties.value(QStringLiteral("quality")).toString(), quality.qualityText);
  EXPECT_EQ(selected.first().properties.value(QStringLiteral("platform")).toString(), info.platform);
  const QList<StartAnalyticsSink::Event> entries = analytics_->eventsNamed(QStringLiteral("download_entry"));
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries.first().properties.value(QStringLiteral("entry_point")).toString(), QStringLiteral("home"));
  // The expected key is computed from the saved row's creation time and id, which ties the event
  // to this row and not just to some download.
  EXPECT_EQ(entries.first().properties.value(QStringLiteral("download_key")).toString(),
            downloads::buildDownloadTelemetryKey(row->createdAt, row->id));
}

// Runs the same start twice, each time with a new starter over the real ports: first the lookup
// hands out a cookie file, then it throws. Both downloads must complete; what differs is whether
// the server saw the cookie.
TEST_F(HomeDownloadStarterTest, TheLinksCookiesReachTheToolAndAFailedLookupStartsWithout) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const QString path = QLatin1Char('/') + clips.relativePath(clips.mp4);
  const downloads::VideoInfo info = analyse(server.url(path));
  const QString jar = tempDir().filePath(QStringLiteral("lease.txt"));
  QFile file(jar);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // A Netscape cookie line has seven fields set apart by tabs: domain, subdomain flag, path,
  // secure flag, expiry, name and value. The domain has to be the loopback address and the secure
  // flag FALSE, or the cookie would not be sent to this plain HTTP server. The expiry 0 marks a
  // session cookie.
  file.write("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\th44-signed-in\n");
  file.close();

  for (const bool fails : {false, true}) {
    DownloadStarter::Ports ports = downloadStarterPorts(*container_);
    QStringList asked;
    ports.cookies = std::make_shared<CookieJarOfTheTest>(
        ports.cookies, [&asked, jar, fails](QString url) -> QCoro::Task<std::optional<QString>> {
          asked << url;
          if (fails) throw std::runtime_error("the browser's cookie store is locked");
          co_return jar;
        });
    build(std::move(ports));
    // The analysis has fetched this path too, and the first pass has sent the cookie. Without the
    // clearing, that earlier request would be found in the second pass and would break the check
    // that nothing was sent.
    server.clearRequests();
    const DownloadStartResult result = start(info, firstVideo(info));
    ASSERT_TRUE(result.started) << result.toString().toStdString();
    EXPECT_EQ(asked, QStringList{info.url});
    const std::optional<downloads::DownloadEntity> row = settledRow(*result.downloadId);
    ASSERT_TRUE(row);
    EXPECT_EQ(downloads::name(row->status), QStringLiteral("completed")) << fails;
    // The tool may ask for the clip more than once; one request with the cookie is enough for yes,
    // while the pass without cookies needs all requests to be free of it.
    bool sent = false;
    for (const app::testing::RecordedRequest& request : server.requestsFor(path)) {
      sent = sent || request.header("Cookie").contains("h44-signed-in");
    }
    EXPECT_EQ(sent, !fails);
  }
}

// The start asks the browser's export for the link's cookies: with some, yt-dlp reads them from
// an owner-only lease that lives as long as the download's run; without, nothing is written and
// nothing is sent.
TEST_F(HomeDownloadStarterTest, TheBrowsersCookiesReachTheToolThroughALeaseThatGoesWithTheRun) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const QString path = QLatin1Char('/') + clips.relativePath(clips.mp4);
  const downloads::VideoInfo info = analyse(server.url(path));
  // A slow answer keeps the tool running long enough to look at its lease.
  server.setDelay(path, std::chrono::milliseconds(1500));
  const QByteArray jar = "# Netscape HTTP Cookie File\n\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\th44-browser-session\n";
  const QString leases = QDir(core::privateTempRootPath()).filePath(QStringLiteral("cookie_leases"));
  const auto leaseFiles = [&leases] {
    return QDir(leases).entryInfoList({downloads::CookieLeaseStore::fileNamePrefix() + QLatin1Char('*')}, QDir::Files);
  };

  for (const bool signedIn : {true, false}) {
    browserCookies_->text = signedIn ? std::optional<QString>(QString::fromUtf8(jar)) : std::nullopt;
    browserCookies_->asked.clear();
    server.clearRequests();
    const DownloadStartResult result = start(info, firstVideo(info));
    ASSERT_TRUE(result.started) << result.toString().toStdString();
    // The start asks first; a run that was handed no cookies may ask the export once more itself.
    ASSERT_FALSE(browserCookies_->asked.isEmpty());
    EXPECT_EQ(browserCookies_->asked.first(), info.url);

    // While the run lasts: one lease, owner-only, holding the browser's jar.
    struct Seen {
      QString path;
      mode_t mode = 0;
      bool holdsJar = false;
    };
    QList<Seen> seen;
    std::optional<downloads::DownloadEntity> row;
    app::testing::runUntil(
        [&] {
          // The check for leases rides on the polling for the row, so it is repeated as long as
          // the download runs. A path already noted is passed over, which makes the length of seen
          // the number of different leases: one file found in ten rounds still counts once.
          for (const QFileInfo& file : leaseFiles()) {
            const QString found = file.filePath();
            if (std::any_of(seen.begin(), seen.end(), [&found](const Seen& known) { return known.path == found; })) continue;
            struct stat status {};
            QFile lease(found);
            // The file can vanish between the listing and this line. Such a lease is not noted,
            // and the next round simply looks again.
            if (::stat(QFile::encodeName(found).constData(), &status) != 0 || !lease.open(QIODevice::ReadOnly)) continue;
            // The mask keeps the permission bits and drops the file type: a regular file's mode
            // 0100600 becomes 0600, the value expected below.
            seen.append({found, static_cast<mode_t>(status.st_mode & 0777), lease.readAll() == jar});
          }
          row = app::testing::awaitTask(road().repository()->rows()->getDownloadById(*result.downloadId)).dataOrThrow();
          return row && (row->status == downloads::DownloadStatus::completed || row->status == downloads::DownloadStatus::failed);
        },
        std::chrono::seconds(90));
    ASSERT_TRUE(row);
    EXPECT_EQ(downloads::name(row->status), QStringLiteral("completed")) << signedIn;
    for (const QString& url : browserCookies_->asked) EXPECT_EQ(url, info.url);
    ASSERT_EQ(seen.size(), signedIn ? 1 : 0);
    if (signedIn) {
      EXPECT_EQ(seen.first().mode, 0600u);
      EXPECT_TRUE(seen.first().holdsJar);
    }
    bool sent = false;
    for (const app::testing::RecordedRequest& request : server.requestsFor(path)) {
      sent = sent || request.header("Cookie").contains("h44-browser-session");
    }
    EXPECT_EQ(sent, signedIn);
    // The row can reach its end state before the lease has been removed, so the folder is polled
    // for up to 20 seconds. The wait also leaves the folder empty for the next pass, whose count
    // must start from zero.
    EXPECT_TRUE(app::testing::runUntil([&] { return leaseFiles().isEmpty(); }, std::chrono::seconds(20)))
        << "the lease outlived its run";
  }
}

// Drives one table of refusals through start(). In each case nothing may be created; where the
// table names a tone, exactly one snack must give the reason, and where it names none the start
// must end silently as cancelled.
TEST_F(HomeDownloadStarterTest, RefusedStartsCreateNothingAndSayWhy) {
  downloads::VideoInfo info;
  info.url = QStringLiteral("http://127.0.0.1:9/clip.mp4");
  info.title = QStringLiteral("clip");
  info.downloadMethod = QStringLiteral("ytdlp");
  downloads::Quality quality;
  quality.qualityText = QStringLiteral("144p");
  // An ordinary file where a folder is needed: creating a folder below it fails whatever rights
  // the test runs with, so the case also works for root.
  const QString blocker = tempDir().filePath(QStringLiteral("a-file"));
  QFile file(blocker);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // The configuration asks for a German audio track and says to block when it is not offered. The
  // analysis built above lists no tracks, so the policy has to stop this start.
  downloads::DownloadConfig blockedAudio;
  blockedAudio.selectedQualities = {quality};
  blockedAudio.audioLanguagePolicy = settings::LanguagePreferencePolicy::preferredIfAvailable;
  blockedAudio.preferredAudioLanguage = QStringLiteral("de");
  blockedAudio.audioTrackFallback = settings::AudioTrackFallback::block;

  struct Case {
    const char* name;
    // Changes the link, the settings or the options for one start. It may be empty, as in the
    // audio case, where the configuration alone brings the refusal.
    std::function<void(downloads::VideoInfo&, settings::SettingsState&, QualityStartOptions&)> arrange;
    std::optional<downloads::DownloadConfig> config;
    bool cancelled;
    std::optional<Tone> tone;
    // The text the user reads, where it is fixed.
    QString message;
  };
  const Case cases[] = {
      {"a field text that reads like an option",
       [](downloads::VideoInfo& i, settings::SettingsState&, QualityStartOptions&) {
         i.url = QStringLiteral("--exec=touch /tmp/h44-owned");
       },
       std::nullopt, false, Tone::error, l10n::AppLocalizations::homeUrlInvalid()},
      {"a file link", [](downloads::VideoInfo& i, settings::SettingsState&, QualityStartOptions&) {
         i.url = QStringLiteral("file:///etc/passwd");
       },
       std::nullopt, false, Tone::error},
      {"Wi-Fi only on a medium nobody can tell",
       [this](downloads::VideoInfo&, settings::SettingsState& s, QualityStartOptions&) {
         s.wifiOnlyMode = true;
         medium_ = NetworkMedium::unknown;
       },
       std::nullopt, false, Tone::warning, l10n::AppLocalizations::wifiOnlyConnectionUnknown()},
      {"Wi-Fi only on a mobile line",
       [this](downloads::VideoInfo&, settings::SettingsState& s, QualityStartOptions&) {
         s.wifiOnlyMode = true;
         medium_ = NetworkMedium::cellular;
       },
       std::nullopt, false, Tone::warning, l10n::AppLocalizations::wifiOnlyNotOnWifi()},
      {"a save folder that cannot be created",
       [&](downloads::VideoInfo&, settings::SettingsState& s, QualityStartOptions&) {
         s.downloadPath = blocker + QStringLiteral("/inside");
       },
       std::nullopt, false, Tone::error, l10n::AppLocalizations::downloadPathPermissionError()},
      {"the preferred audio language is not offered", nullptr, blockedAudio, false, Tone::warning,
       DownloadConfigs::policyBlockMessage(downloads::B1PolicyBlockReason::preferredAudio)},
      {"the caller stops", [](downloads::VideoInfo&, settings::SettingsState&, QualityStartOptions& o) {
         o.canContinue = [] { return false; };
       },
       std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    downloads::VideoInfo caseInfo = info;
    // arrange writes into the fixture's own settings and medium, so both are put back after each
    // start. Otherwise the Wi-Fi-only switch and the unknown medium of one case would also refuse
    // the following ones, for the wrong reason.
    const settings::SettingsState saved = settings_;
    QualityStartOptions options;
    if (c.arrange) c.arrange(caseInfo, settings_, options);
    feedback_->snacks.clear();
    const DownloadStartResult result = start(caseInfo, quality, c.config, options);
    settings_ = saved;
    medium_ = NetworkMedium::wifi;

    EXPECT_FALSE(result.started) << c.name;
    EXPECT_EQ(result.cancelled, c.cancelled) << c.name;
    if (c.tone) {
      ASSERT_EQ(feedback_->snacks.size(), 1) << c.name;
      EXPECT_EQ(feedback_->snacks.first().tone, *c.tone) << c.name;
      EXPECT_TRUE(result.failureMessage && feedback_->snacks.first().message.endsWith(*result.failureMessage)) << c.name;
      if (!c.message.isEmpty()) EXPECT_EQ(result.failureMessage, c.message) << c.name;
    } else {
      EXPECT_TRUE(feedback_->snacks.isEmpty()) << c.name;
    }
  }
  // Checked once after the loop, since a row made by any of the seven cases would still be there.
  EXPECT_TRUE(rows().isEmpty());
  EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/h44-owned")));
  EXPECT_FALSE(QDir(blocker + QStringLiteral("/inside")).exists());
  EXPECT_TRUE(analytics_->eventsNamed(QStringLiteral("download_entry")).isEmpty());
  EXPECT_TRUE(app::testing::processesWith(QFile::encodeName(folder_)).isEmpty());
}

TEST_F(HomeDownloadStarterTest, AScreenThatWentAwayHearsNothing) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const downloads::VideoInfo info = analyse(server.url(QLatin1Char('/') + clips.relativePath(clips.mp4)));
  settings_.autoStartDownloads = false;
  QualityStartOptions options;
  // The screen goes while the folder is prepared: the start ends before the use case.
  int asked = 0;
  options.canContinue = [&] {
    // The callback itself keeps saying yes, so the cancellation has to come from the screen's
    // presence. The number 3 depends on how often a start asks before it has prepared the folder:
    // an added or removed question there moves this moment, and the test must follow.
    if (++asked == 3) mounted_ = false;
    return true;
  };
  const DownloadStartResult result = start(info, firstVideo(info), std::nullopt, options);
  EXPECT_TRUE(result.cancelled);
  EXPECT_TRUE(feedback_->snacks.isEmpty());
  EXPECT_TRUE(rows().isEmpty());
}

TEST_F(HomeDownloadStarterTest, ADiskThatFillsEndsInItsMessageWithNothingLeftBehind) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  const QString small = tempDir().filePath(QStringLiteral("small"));
  ASSERT_TRUE(QDir().mkpath(small));
  // Room for the folder, not for the clip.
  const QByteArray size = QByteArray("size=") + QByteArray::number(QFileInfo(clips.mp4).size() / 2);
  // The mount gets half the clip's size: a clip of 300000 bytes gives size=150000. Mounting needs
  // rights that an ordinary user does not have, so the test is skipped where it is refused.
  if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, size.constData()) != 0) {
    GTEST_SKIP() << "this test may not mount a small file system";
  }
  // Runs on each way out of the test, failed assertions included, and so before the fixture is
  // torn down. The container still lives at that point, therefore the detaching form is used: it
  // takes the mount away from the path at once even if something still has it open.
  struct Unmount {
    QByteArray path;
    ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
  } unmount{QFile::encodeName(small)};
  app::testing::LoopbackHttpServer server(clips.folder);
  const downloads::VideoInfo info = analyse(server.url(QLatin1Char('/') + clips.relativePath(clips.mp4)));
  settings_.downloadPath = small;

  // Both outcomes are allowed. A start may be accepted and fail while writing, and then the row
  // must carry the disk-full code; or it may be refused beforehand, and then one error snack is
  // shown and no row is made.
  const DownloadStartResult result = start(info, firstVideo(info));
  if (result.started) {
    const std::optional<downloads::DownloadEntity> row = settledRow(*result.downloadId);
    ASSERT_TRUE(row);
    EXPECT_EQ(downloads::name(row->status), QStringLiteral("failed"));
    ASSERT_TRUE(row->errorMessage);
    EXPECT_EQ(downloads::DownloadErrorCodeX::fromStoredMessage(*row->errorMessage), downloads::DownloadErrorCode::diskFull)
        << row->errorMessage->toStdString();
  } else {
    EXPECT_FALSE(result.cancelled);
    ASSERT_EQ(feedback_->snacks.size(), 1);
    EXPECT_EQ(feedback_->snacks.first().tone, Tone::error);
    EXPECT_TRUE(rows().isEmpty());
  }
  EXPECT_TRUE(QDir(small).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
      << QDir(small).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).join(u' ').toStdString();
  EXPECT_TRUE(app::testing::processesWith(QFile::encodeName(small)).isEmpty());
}

// Starts whose downloads stay parked: no queue runs here, so nothing is dispatched (and nothing
// reaches a post's real site); what the starts count, hold and ask for is what is looked at.
class HomeDownloadStarterParkedTest : public HomeDownloadStarterTest {
 protected:
  // SetUp then builds no starter at all. Tests here call build() themselves with the ports they
  // need, and a row that a start makes stays in the database as queued.
  bool withQueue() const override { return false; }

  // An analysed page of a site nobody reaches here.
  static downloads::VideoInfo page(const QString& url, const QString& platform) {
    downloads::VideoInfo info;
    info.url = url;
    info.title = QStringLiteral("clip");
    info.platform = platform;
    info.downloadMethod = QStringLiteral("ytdlp");
    return info;
  }

  static downloads::Quality keyed(const QString& label, const QString& key) {
    downloads::Quality quality;
    quality.qualityText = label;
    quality.encryptedUrl = key;
    return quality;
  }

  // Only the start use case of the road, with what else `queue` plays.
  DownloadStarter::Ports roadPorts(std::shared_ptr<PlayedStartQueue> queue = std::make_shared<PlayedStartQueue>()) {
    // Fills the queue port and leaves the others empty; build() then adds feedback, presence,
    // conditions and events. Cookies, questions, library and vault stay unset, so a test here sees
    // what the start does without them.
    DownloadStarter::Ports ports;
    downloads::DownloadsQueueServices* road = &this->road();
    // Written into the caller's object, replacing a use case set there before. The lambda holds a
    // plain pointer to the road, which the container owns, so the queue must not be asked after
    // the container is gone.
    queue->useCase = [road] { return road->startDownloadUseCase(); };
    ports.queue = std::move(queue);
    return ports;
  }
};


// Starts several qualities of one clip through startDownloadWithConfig and compares three things:
// the result handed to onResult per quality, the summary toast, and the returned yes or no. Yes
// means that at least one start was counted.
TEST_F(HomeDownloadStarterParkedTest, AConfigurationStartsItsQualitiesInTurnAndSumsUp) {
  build(roadPorts());
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const downloads::VideoInfo info = analyse(server.url(QLatin1Char('/') + clips.relativePath(clips.mp4)));
  const downloads::Quality good = firstVideo(info);
  downloads::Quality refused = good;
  refused.qualityText = QStringLiteral("gallery");
  refused.encryptedUrl = QStringLiteral("gallerydl:browser:all:1");
  settings_.autoStartDownloads = false;

  // Clears the toasts first, so what is found afterwards is the summary of this run alone. The
  // results list is cleared by the test itself, since the runs share the same onResult.
  const auto run = [&](QList<downloads::Quality> qualities, ConfigStartOptions options) {
    downloads::DownloadConfig config;
    config.selectedQualities = std::move(qualities);
    feedback_->toasts.clear();
    return app::testing::awaitTask(
        starter_->startDownloadWithConfig(info, config, {}, settings_, std::move(options)));
  };

  QList<DownloadStartResult> results;
  ConfigStartOptions collect;
  collect.onResult = [&](const DownloadStartResult& result) { results.append(result); };
  // Good, refused, good: two of three started and one failed, which is the 2, 3, 1 in the expected
  // warning. The failure in the middle does not keep the third quality from starting.
  EXPECT_TRUE(run({good, refused, good}, collect));
  ASSERT_EQ(results.size(), 3);
  EXPECT_TRUE(results.at(0).started);
  EXPECT_FALSE(results.at(1).started);
  EXPECT_TRUE(results.at(1).failureMessage);
  ASSERT_EQ(feedback_->toasts.size(), 1);
  EXPECT_EQ(feedback_->toasts.first().tone, Tone::warning);
  EXPECT_EQ(feedback_->toasts.first().message, l10n::AppLocalizations::downloadsStartedPartial(2, 3, 1));

  results.clear();
  EXPECT_TRUE(run({good, good, good}, collect));
  ASSERT_EQ(feedback_->toasts.size(), 1);
  EXPECT_EQ(feedback_->toasts.first().tone, Tone::success);
  EXPECT_EQ(feedback_->toasts.first().message,
            l10n::AppLocalizations::homeStartedDownloading(3, l10n::AppLocalizations::homeFiles()));

  // A stop while the second start runs: it is reported, not counted, and the third never starts.
  results.clear();
  ConfigStartOptions stopping = collect;
  // The answer turns to no once two results are in: with none or one the run goes on, and after
  // the second start has reported it stops. The first start alone is counted, so the run returns
  // yes, while the database has two more rows because the second row was made before the stop.
  stopping.canContinue = [&] { return results.size() < 2; };
  const qsizetype before = rows().size();
  EXPECT_TRUE(run({good, good, good}, stopping));
  EXPECT_EQ(results.size(), 2);
  EXPECT_EQ(rows().size(), before + 2);
  EXPECT_TRUE(feedback_->toasts.isEmpty());

  // Stopped during the only start: false although a row was made.
  results.clear();
  ConfigStartOptions first = collect;
  // With one result in, the answer is already no, so the only start is reported but not counted.
  first.canContinue = [&] { return results.isEmpty(); };
  EXPECT_FALSE(run({good}, first));
  EXPECT_EQ(results.size(), 1);

  results.clear();
  EXPECT_FALSE(run({}, collect));
  EXPECT_TRUE(results.isEmpty());
  EXPECT_TRUE(feedback_->toasts.isEmpty());

  // One quality: no summary, its feedback is the single start's.
  EXPECT_TRUE(run({good}, collect));
  EXPECT_TRUE(feedback_->toasts.isEmpty());
}

// Plays the dispatch hold and start-now and records their order in one list together with the
// created rows. The rule under test: all rows of a post are made while dispatch is held, the hold
// ends, and only then are the downloads started, in the order they were made.
TEST_F(HomeDownloadStarterParkedTest, APostsOutputsAreParkedUnderOneHoldAndStartedInOrder) {
  QStringList calls;
  auto queue = std::make_shared<PlayedStartQueue>();
  queue->held = [&calls] { calls << QStringLiteral("hold"); };
  queue->released = [&calls] { calls << QStringLiteral("release"); };
  queue->startedNow = [&calls](qint64 id) -> QCoro::Task<bool> {
    calls << QStringLiteral("start %1").arg(id);
    // Says yes without starting anything, which is why the rows are still queued when they are
    // checked below.
    co_return true;
  };
  build(roadPorts(queue));

  // A post of this test's own, so that tools other tests run at the same time do not count below.
  const downloads::VideoInfo post =
      page(QStringLiteral("https://www.tiktok.com/@parked.outputs/video/7234567890123450700"), QStringLiteral("tiktok"));
  const downloads::Quality video = keyed(QStringLiteral("720p"), QStringLiteral("ytdlp:720p"));
  downloads::Quality audio = keyed(QStringLiteral("MP3"), QStringLiteral("ytdlp:audio:mp3"));
  audio.mediaType = settings::MediaType::audio;
  audio.isAudioOnly = true;
  downloads::DownloadConfig config;
  config.selectedQualities = {video, audio};

  ConfigStartOptions now;
  now.forceStartNow = true;
  QList<qint64> ids;
  now.onResult = [&](const DownloadStartResult& result) {
    EXPECT_TRUE(result.started) << result.toString().toStdString();
    if (result.downloadId) {
      ids << *result.downloadId;
      calls << QStringLiteral("created");
    }
  };
  ASSERT_TRUE(app::testing::awaitTask(starter_->startDownloadWithConfig(post, config, {}, settings_, now)));
  ASSERT_EQ(ids.size(), 2);
  // The ids are known only after the run, so the expected list is put together from them. A start
  // before the release, or the second download before the first, would change the order and fail
  // the test.
  EXPECT_EQ(calls, (QStringList{QStringLiteral("hold"), QStringLiteral("created"), QStringLiteral("created"),
                                QStringLiteral("release"), QStringLiteral("start %1").arg(ids.at(0)),
                                QStringLiteral("start %1").arg(ids.at(1))}));
  for (const downloads::DownloadEntity& row : rows()) {
    EXPECT_EQ(downloads::name(row.status), QStringLiteral("queued")) << "parked, not started";
  }

  // Without start-now they stay parked for the queue; a stop in the middle ignores start-now.
  calls.clear();
  ids.clear();
  ConfigStartOptions parked = now;
  parked.forceStartNow = false;
  EXPECT_TRUE(app::testing::awaitTask(starter_->startDownloadWithConfig(post, config, {}, settings_, parked)));
  EXPECT_EQ(calls, (QStringList{QStringLiteral("hold"), QStringLiteral("created"), QStringLiteral("created"),
                                QStringLiteral("release")}));
  calls.clear();
  ids.clear();
  ConfigStartOptions stopped = now;
  // No longer true as soon as the first id is in. The hold must still be released after such a
  // stop, or the queue would stay held for later downloads; the expected list therefore ends in
  // release, with no start after it.
  stopped.canContinue = [&] { return ids.isEmpty(); };
  // Stopped while the first output was made: not counted, so nothing started as far as the run goes.
  EXPECT_FALSE(app::testing::awaitTask(starter_->startDownloadWithConfig(post, config, {}, settings_, stopped)));
  EXPECT_EQ(calls, (QStringList{QStringLiteral("hold"), QStringLiteral("created"), QStringLiteral("release")}));
  EXPECT_TRUE(app::testing::processesWith(QByteArrayLiteral("@parked.outputs/")).isEmpty());
}

// Makes the same start for two brands, with subfolders per site switched on. One brand files into
// its own folder and the site's folder within it; the other, built here without a library port,
// uses the download folder itself and ignores the subfolder switch.
TEST_F(HomeDownloadStarterParkedTest, PelmorFilesIntoThePlainFolderUntilTheLibraryDecides) {
  const downloads::VideoInfo info =
      page(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"), QStringLiteral("youtube"));
  const downloads::Quality quality = keyed(QStringLiteral("720p"), QStringLiteral("ytdlp:720p"));
  settings_.usePlatformSubfolders = true;
  QualityStartOptions parked;
  parked.forceStartPaused = true;

  struct Case {
    core::Brand brand;
    QString savePath;
  };
  const core::BrandConfig& tarnu = core::BrandConfig::resolve(core::Brand::tarnu);
  const Case cases[] = {
      {core::Brand::tarnu, QDir(folder_).filePath(downloads::DownloadPathSuggestionService::brandFolder(tarnu) +
                                                  QStringLiteral("/YouTube Videos"))},
      {core::Brand::pelmor, folder_},
  };
  for (const Case& c : cases) {
    DownloadStarter::Ports ports = roadPorts();
    ports.brand = &core::BrandConfig::resolve(c.brand);
    build(std::move(ports));
    const DownloadStartResult result = start(info, quality, std::nullopt, parked);
    ASSERT_TRUE(result.started && result.downloadId) << result.toString().toStdString();
    const downloads::DownloadEntity row =
        app::testing::awaitTask(road().repository()->rows()->getDownloadById(*result.downloadId)).dataOrThrow();
    EXPECT_EQ(QDir::cleanPath(row.savePath), QDir::cleanPath(c.savePath)) << core::brandName(c.brand).toStdString();
  }
}

// The library brand files into the Library Root: the collection destination for a single start,
// the batch's scope (one new collection and one new user playlist) for starts running at once.
class LibraryDownloadStartsTest : public HomeDownloadStarterTest {
 protected:
  // Confirms the download folder as the Library Root first, and then builds the starter anew with
  // the library's questions and filing. Because the root is already confirmed, a start in these
  // tests isn't held up by the question for it.
  void SetUp() override {
    HomeDownloadStarterTest::SetUp();
    // A skip or a failed assertion in the base SetUp only returns from that function. Without this
    // check the lines below would go on with a container that may not exist.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(app::testing::awaitTask(library().rootService().confirm(folder_)).isSuccess());
    DownloadStarter::Ports ports = downloadStarterPorts(*container_);
    ports.brand = &core::BrandConfig::resolve(core::Brand::pelmor);
    auto screen = std::make_shared<QPointer<QWidget>>(&screen_);
    ports.questions = libraryRootQuestions(libraryRootGateFor(*container_, screen));
    ports.library = startLibraryFor(*container_, false);
    // A copy from before build() takes the ports over, so a test can exchange one port and build
    // again, and libraryBatch() can make its own starter.
    libraryPorts_ = ports;
    build(std::move(ports));
  }

  // A batch of links as the home screen runs it for the library brand, over this fixture's ports;
  // its folder is the settings' one, as the home screen gives it to every brand.
  LinkListBatchDependencies libraryBatch() {
    // Repeats the replacements of build(), because the batch needs a starter of its own. Its
    // events go into a separate sink, so analytics_ does not see what a batch does, while
    // feedback_, mounted_ and medium_ are shared with the fixture's starter.
    DownloadStarter::Ports ports = libraryPorts_;
    ports.screen.feedback = feedback_;
    ports.screen.presence = std::make_shared<PresenceOfTheTest>(&mounted_);
    ports.conditions = std::make_shared<MediumOfTheTest>(ports.conditions, [this] { return medium_; });
    ports.screen.analytics = std::make_shared<StartAnalyticsSink>();
    LinkListBatchDependencies batch;
    batch.downloads = road().notifier();
    batch.holder = road().repository()->playlistContextHolder();
    batch.analysis.analyse = downloads::ExtractionNotifier::over(road().analysisUseCase());
    batch.settings = [this] { return settings_; };
    batch.plans.activePreset = [presets = &container_->settings().activePreset()] {
      return presets->controller().state();
    };
    batch.plans.starts = std::make_shared<DownloadStarter>(std::move(ports));
    batch.filing.basePath = [folder = folder_] { return folder; };
    batch.analysis.chunkPause = std::chrono::milliseconds(10);
    fileLinkListBatchIntoLibrary(batch, *container_, std::make_shared<QPointer<QWidget>>(&screen_));
    return batch;
  }

  // Waits until the whole batch has ended. That suits batches that ask nothing; one that opens a
  // dialog would not get past it here, so those tests run the batch detached and answer the dialog
  // while it waits.
  void runBatch(LinkListBatchDependencies batch, QStringList links) {
    app::testing::awaitTask(LinkListBatch::handleBatchDownload(std::move(batch), std::move(links), &screen_));
  }

  library::LibraryProviders& library() { return container_->library().providers(); }

  // A failed query marks the test as failed and gives an empty result. Callers that take the first
  // row without looking ask for a COUNT, which has exactly one row when the query works.
  database::QueryResult select(const QString& sql, database::SqlValues args = {}) {
    auto rows = app::testing::awaitTask(container_->database().customSelect(sql, std::move(args)));
    EXPECT_TRUE(rows.isSuccess()) << rows.toString().toStdString();
    return rows.isSuccess() ? rows.dataOrThrow() : database::QueryResult{};
  }

  // A row that does not exist and a null value both read as an empty string, so the tests check
  // the number of rows before they draw anything from the text.
  QString text(const database::QueryResult& rows, std::size_t row, std::size_t column) {
    return rows.rows.size() > row ? rows.rows[row].at(column).toText().value_or(QString()) : QString();
  }

  QWidget screen_;
  DownloadStarter::Ports libraryPorts_;
};

// The Library Root is the front door's question: its "no" ends the start quietly before any row
// exists, its "yes" lets it go on; a start asks it once.
TEST_F(LibraryDownloadStartsTest, TheFrontDoorsLibraryRootAnswerDecidesWhetherTheStartGoesOn) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const downloads::VideoInfo info = analyse(server.url(QLatin1Char('/') + clips.relativePath(clips.mp4)));
  QualityStartOptions parked;
  parked.forceStartPaused = true;
  for (const bool answer : {false, true}) {
    auto questions = std::make_shared<road_testing::AnsweringQuestions>();
    int asked = 0;
    questions->libraryRoot = [&asked, answer]() -> QCoro::Task<bool> {
      ++asked;
      co_return answer;
    };
    DownloadStarter::Ports ports = libraryPorts_;
    ports.questions = questions;
    build(std::move(ports));
    const qsizetype rowsBefore = rows().size();
    const DownloadStartResult result = start(info, firstVideo(info), std::nullopt, parked);
    EXPECT_EQ(asked, 1) << answer;
    EXPECT_EQ(result.started, answer) << result.toString().toStdString();
    if (!answer) {
      EXPECT_TRUE(result.cancelled);
      EXPECT_FALSE(result.downloadId);
      EXPECT_EQ(rows().size(), rowsBefore);
    }
  }
}

// Sets one collection as the destination and checks both halves of filing: the file lies in the
// collection's folder, and the database assigns the download to that collection.
TEST_F(LibraryDownloadStartsTest, ASingleStartLandsInTheCollectionDestinationWithItsAssignment) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const downloads::VideoInfo info = analyse(server.url(QLatin1Char('/') + clips.relativePath(clips.mp4)));
  const auto music = app::testing::awaitTask(library().repository().createCollection(folder_, QStringLiteral("Music"), {}));
  ASSERT_TRUE(music.isSuccess()) << music.toString().toStdString();
  ASSERT_TRUE(app::testing::awaitTask(library().commitDownloadCollectionDestination(music.dataOrThrow().id)).isSuccess());
  // Per-site folders would put the file beside the collection's folder, not in it.
  settings_.usePlatformSubfolders = true;

  const DownloadStartResult result = start(info, firstVideo(info));
  ASSERT_TRUE(result.started) << result.toString().toStdString();
  const std::optional<downloads::DownloadEntity> row = settledRow(*result.downloadId);
  ASSERT_TRUE(row);
  ASSERT_EQ(downloads::name(row->status), QStringLiteral("completed")) << row->errorMessage.value_or(QString()).toStdString();
  const QString musicFolder = QDir(folder_).filePath(QStringLiteral("Music"));
  EXPECT_EQ(QDir::cleanPath(row->savePath), QDir::cleanPath(musicFolder));
  EXPECT_TRUE(QFile::exists(QDir(musicFolder).filePath(row->filename)));
  // The assignment is found by the download's id. The left join keeps that row in the result even
  // when no physical asset is recorded for it yet; the path is then null, reads as empty, and the
  // folder check at the end is passed over.
  const database::QueryResult filed = select(
      QStringLiteral("SELECT a.collection_id, p.path FROM library_collection_assignments a LEFT JOIN physical_assets p "
                     "ON p.media_item_id = a.media_item_id WHERE a.download_id = ?"),
      database::sqlArgs(*result.downloadId));
  ASSERT_EQ(filed.rows.size(), 1u);
  EXPECT_EQ(text(filed, 0, 0), music.dataOrThrow().id);
  const QString assetPath = text(filed, 0, 1);
  if (!assetPath.isEmpty()) EXPECT_TRUE(QDir::cleanPath(assetPath).startsWith(QDir::cleanPath(musicFolder))) << assetPath.toStdString();
}

// Three starts share one scope that describes a collection and a playlist still to be made.
// Whichever start gets there first must make them and the others reuse them, even though all three
// are under way together; afterwards the tables must hold one of each with three entries.
TEST_F(LibraryDownloadStartsTest, ABatchOfThreeStartedAtOnceMakesOneCollectionAndOnePlaylistHoldingAll) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const downloads::VideoInfo info = analyse(server.url(QLatin1Char('/') + clips.relativePath(clips.mp4)));
  library::LibraryOrganizationScope::Fields fields;
  // The test makes up the ids itself, with a fresh random part, so it can later recognise the
  // collection in the table by the id it asked for.
  fields.newCollection = library::LibraryProvisionalCollection{
      QStringLiteral("col_") + QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("Road trip"), {}};
  fields.newUserPlaylistId = QStringLiteral("user_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  fields.newUserPlaylistTitle = QStringLiteral("Trip");
  const auto scope = library::LibraryOrganizationScope::make(fields);

  // The tasks are all created before the first is awaited. A QCoro task runs at once up to its
  // first suspension, so the second start begins while the first is still waiting, which is the
  // overlap this test needs.
  std::vector<QCoro::Task<DownloadStartResult>> running;
  for (int n = 0; n < 3; ++n) {
    downloads::VideoInfo item = info;
    // Different titles, because the three items are the same clip from the same link and land in
    // the same folder.
    item.title = QStringLiteral("Clip %1").arg(n);
    QualityStartOptions options;
    options.organization = scope;
    running.push_back(starter_->startDownloadWithQuality(item, firstVideo(info), std::nullopt, {}, settings_, options));
  }
  QList<qint64> ids;
  for (auto& task : running) {
    const DownloadStartResult result = app::testing::awaitTask(std::move(task));
    ASSERT_TRUE(result.started) << result.toString().toStdString();
    ids.append(*result.downloadId);
  }
  for (const qint64 id : ids) {
    const std::optional<downloads::DownloadEntity> row = settledRow(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(downloads::name(row->status), QStringLiteral("completed")) << row->errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(QDir::cleanPath(row->savePath), QDir::cleanPath(QDir(folder_).filePath(QStringLiteral("Road trip"))));
  }
  app::testing::awaitTask(library::settleBatchOrganization(library(), scope));
  const database::QueryResult collections = select(QStringLiteral("SELECT id FROM library_collections"));
  ASSERT_EQ(collections.rows.size(), 1u);
  EXPECT_EQ(text(collections, 0, 0), fields.newCollection->id);
  EXPECT_EQ(select(QStringLiteral("SELECT COUNT(*) FROM library_collection_assignments WHERE collection_id = ?"),
                   database::sqlArgs(fields.newCollection->id))
                .rows.front().at(0).toInteger(),
            std::optional<qint64>(3));
  const database::QueryResult playlists = select(QStringLiteral("SELECT id, title FROM user_playlists"));
  ASSERT_EQ(playlists.rows.size(), 1u);
  EXPECT_EQ(text(playlists, 0, 1), QStringLiteral("Trip"));
  EXPECT_EQ(select(QStringLiteral("SELECT COUNT(*) FROM user_playlist_items WHERE playlist_id = ?"),
                   database::sqlArgs(text(playlists, 0, 0)))
                .rows.front().at(0).toInteger(),
            std::optional<qint64>(3));
  EXPECT_EQ(select(QStringLiteral("SELECT COUNT(*) FROM library_file_operations")).rows.front().at(0).toInteger(),
            std::optional<qint64>(0));
}

// Shows the other end of a provisional collection: its folder is made before the start fails, and
// settling the batch removes it together with its record when no download went into it.
TEST_F(LibraryDownloadStartsTest, ABatchThatDownloadsNothingLeavesNoProvisionalFolder) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const downloads::VideoInfo info = analyse(server.url(QLatin1Char('/') + clips.relativePath(clips.mp4)));
  // The collection is made when the first start resolves its folder; the start itself fails.
  DownloadStarter::Ports ports = downloadStarterPorts(*container_);
  ports.brand = &core::BrandConfig::resolve(core::Brand::pelmor);
  ports.library = startLibraryFor(*container_, false);
  // A road that is closed: no start use case.
  ports.queue = std::make_shared<PlayedStartQueue>();
  build(std::move(ports));
  library::LibraryOrganizationScope::Fields fields;
  fields.newCollection = library::LibraryProvisionalCollection{
      QStringLiteral("col_") + QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("Nothing"), {}};
  const auto scope = library::LibraryOrganizationScope::make(fields);
  QualityStartOptions options;
  options.organization = scope;
  EXPECT_FALSE(start(info, firstVideo(info), std::nullopt, options).started);
  EXPECT_TRUE(QFileInfo(QDir(folder_).filePath(QStringLiteral("Nothing"))).isDir());

  app::testing::awaitTask(library::settleBatchOrganization(library(), scope));
  EXPECT_FALSE(QFileInfo::exists(QDir(folder_).filePath(QStringLiteral("Nothing"))));
  EXPECT_TRUE(select(QStringLiteral("SELECT id FROM library_collections")).rows.empty());
  EXPECT_TRUE(select(QStringLiteral("SELECT id FROM library_file_operations")).rows.empty());
}

TEST_F(LibraryDownloadStartsTest, ADestinationNamingNoCollectionFailsWithTheMissingFolderText) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const downloads::VideoInfo info = analyse(server.url(QLatin1Char('/') + clips.relativePath(clips.mp4)));
  // The destination can be stored although no collection has this id; the gap shows only when a
  // start tries to resolve it. The start must then be refused with the fixed text and without a
  // row, not saved somewhere else.
  ASSERT_TRUE(app::testing::awaitTask(library().commitDownloadCollectionDestination(
                                          QStringLiteral("col_00000000-0000-4000-8000-000000000000")))
                  .isSuccess());
  const DownloadStartResult result = start(info, firstVideo(info));
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.failureMessage, std::optional<QString>(l10n::AppLocalizations::homeSaveLocationMissing()));
  EXPECT_TRUE(rows().isEmpty());
}

// Without a filing scope (the suggestions are off) a batch files like single starts: every item
// into the collection destination, with its assignment.
TEST_F(LibraryDownloadStartsTest, ABatchWithoutAScopeFilesEveryItemIntoTheCollectionDestination) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const QString clip = server.url(QLatin1Char('/') + clips.relativePath(clips.mp4));
  const auto music = app::testing::awaitTask(library().repository().createCollection(folder_, QStringLiteral("Music"), {}));
  ASSERT_TRUE(music.isSuccess()) << music.toString().toStdString();
  ASSERT_TRUE(app::testing::awaitTask(library().commitDownloadCollectionDestination(music.dataOrThrow().id)).isSuccess());
  // Turned off so that the batch asks nothing and runBatch() can wait for its end.
  app::testing::awaitTask(library().setPlaylistOrganizationSuggestions(false));

  runBatch(libraryBatch(), {clip + QStringLiteral("?n=1"), clip + QStringLiteral("?n=2")});
  const QList<downloads::DownloadEntity> started = rows();
  ASSERT_EQ(started.size(), 2);
  const QString musicFolder = QDir(folder_).filePath(QStringLiteral("Music"));
  for (const downloads::DownloadEntity& listed : started) {
    const std::optional<downloads::DownloadEntity> row = settledRow(listed.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(downloads::name(row->status), QStringLiteral("completed")) << row->errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(QDir::cleanPath(row->savePath).toStdString(), QDir::cleanPath(musicFolder).toStdString()) << row->url.toStdString();
    const database::QueryResult filed =
        select(QStringLiteral("SELECT collection_id FROM library_collection_assignments WHERE download_id = ?"),
               database::sqlArgs(row->id));
    ASSERT_EQ(filed.rows.size(), 1u) << row->url.toStdString();
    EXPECT_EQ(text(filed, 0, 0), music.dataOrThrow().id);
  }
}

// With the suggestions on, the batch asks once before its first start, told how many of its links
// were downloaded before; its answer files every start, and a cancel starts nothing.
TEST_F(LibraryDownloadStartsTest, TheBatchsFilingQuestionCountsEarlierDownloadsAndItsAnswerFilesEveryStart) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const QString clip = server.url(QLatin1Char('/') + clips.relativePath(clips.mp4));
  const QString earlier = clip + QStringLiteral("?n=1");
  const downloads::VideoInfo earlierInfo = analyse(earlier);
  // Really downloaded, and waited for, so that the batch later finds one of its links among the
  // completed downloads; this is the 1 in the expected summary.
  const DownloadStartResult first = start(earlierInfo, firstVideo(earlierInfo));
  ASSERT_TRUE(first.started) << first.toString().toStdString();
  ASSERT_EQ(downloads::name(settledRow(*first.downloadId)->status), QStringLiteral("completed"));
  ASSERT_TRUE(library().playlistOrganizationSuggestions());

  struct Case {
    const char* name;
    QString collectionName;  // empty: cancel
  };
  // The order of the answers matters. The cancelled batch adds no row, so the second batch again
  // counts one earlier download. The other way round, the link ending in n=2 would have been
  // downloaded by then and the summary would say 2.
  for (const Case& answer : {Case{"cancel", QString()}, Case{"new collection", QStringLiteral("Trip")}}) {
    SCOPED_TRACE(answer.name);
    const QList<qint64> before = [&] {
      QList<qint64> ids;
      for (const downloads::DownloadEntity& row : rows()) ids << row.id;
      return ids;
    }();
    bool finished = false;
    // Started detached, because the batch will sit waiting for a dialog that this same thread has
    // to answer. The lambda captures nothing: its closure is a temporary that is gone after this
    // statement, whereas parameters are kept in the coroutine's own frame for as long as it runs.
    core::runDetached(
        [](LinkListBatchDependencies batch, QStringList links, QPointer<QObject> screen,
           bool* done) -> QCoro::Task<void> {
          co_await LinkListBatch::handleBatchDownload(std::move(batch), std::move(links), screen);
          *done = true;
        }(libraryBatch(), {earlier, clip + QStringLiteral("?n=2")}, &screen_, &finished),
        QStringLiteral("[Home]"));
    QPointer<library::PlaylistOrganizationDialog> dialog;
    // Ends on the dialog or on the end of the batch, whichever comes first. A batch that asked
    // nothing therefore fails at the next assertion at once instead of after two minutes.
    ASSERT_TRUE(app::testing::runUntil(
        [&] {
          dialog = screen_.findChild<library::PlaylistOrganizationDialog*>();
          return (dialog && dialog->isVisible()) || finished;
        },
        std::chrono::seconds(120)));
    ASSERT_TRUE(dialog) << "the batch asked nothing";
    ASSERT_NE(dialog->summaryLabel(), nullptr);
    EXPECT_EQ(dialog->summaryLabel()->text(), l10n::AppLocalizations::organizeDownloadsAlreadyDownloaded(1));
    if (answer.collectionName.isEmpty()) {
      dialog->reject();
    } else {
      dialog->collectionChoice()->setCurrentIndex(dialog->collectionChoice()->findData(QStringLiteral("new")));
      dialog->collectionName()->setText(answer.collectionName);
      QTest::mouseClick(dialog->continueButton(), Qt::LeftButton);
    }
    ASSERT_TRUE(app::testing::runUntil([&] { return finished; }, std::chrono::seconds(120)));
    EXPECT_FALSE(road().notifier()->state().activePlaylist && road().notifier()->state().activePlaylist->isActive);

    QList<downloads::DownloadEntity> added;
    for (const downloads::DownloadEntity& row : rows()) {
      if (!before.contains(row.id)) added << row;
    }
    if (answer.collectionName.isEmpty()) {
      EXPECT_TRUE(added.isEmpty());
      continue;
    }
    // Both links are started, the one downloaded earlier too: the question informs about it but
    // does not leave it out.
    ASSERT_EQ(added.size(), 2);
    const QString trip = QDir(folder_).filePath(answer.collectionName);
    for (const downloads::DownloadEntity& listed : added) {
      const std::optional<downloads::DownloadEntity> row = settledRow(listed.id);
      ASSERT_TRUE(row);
      EXPECT_EQ(QDir::cleanPath(row->savePath).toStdString(), QDir::cleanPath(trip).toStdString());
    }
    EXPECT_EQ(select(QStringLiteral("SELECT COUNT(*) FROM library_collection_assignments a JOIN library_collections c "
                                    "ON c.id = a.collection_id WHERE c.name = ?"),
                     database::sqlArgs(answer.collectionName))
                  .rows.front().at(0).toInteger(),
              std::optional<qint64>(2));
  }
}

// The quick sheet hands the start the folder it showed: the collection destination's own folder
// files the download into that collection; any other folder of its own files it nowhere.
TEST_F(LibraryDownloadStartsTest, AStartsOwnFolderThatIsTheDestinationsFolderKeepsItsAssignment) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const QString clip = server.url(QLatin1Char('/') + clips.relativePath(clips.mp4));
  const auto music = app::testing::awaitTask(library().repository().createCollection(folder_, QStringLiteral("Music"), {}));
  ASSERT_TRUE(music.isSuccess()) << music.toString().toStdString();
  ASSERT_TRUE(app::testing::awaitTask(library().commitDownloadCollectionDestination(music.dataOrThrow().id)).isSuccess());
  const QString elsewhere = tempDir().filePath(QStringLiteral("Elsewhere"));
  ASSERT_TRUE(QDir().mkpath(elsewhere));

  struct Case {
    const char* name;
    QString folder;
    QString collectionId;  // empty: no assignment
  };
  // The first folder differs from the collection's path in its last character, so a plain
  // comparison of strings would miss it and the assignment would be lost.
  const Case cases[] = {
      {"the destination's folder, spelled with a trailing separator",
       QDir(folder_).filePath(QStringLiteral("Music")) + QLatin1Char('/'), music.dataOrThrow().id},
      {"a folder outside the library", elsewhere, QString()},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString link = clip + QStringLiteral("?case=%1").arg(++n);
    const downloads::VideoInfo info = analyse(link);
    downloads::DownloadConfig config;
    config.selectedQualities = {firstVideo(info)};
    config.savePathOverride = c.folder;
    const DownloadStartResult result = start(info, firstVideo(info), config);
    ASSERT_TRUE(result.started) << result.toString().toStdString();
    const std::optional<downloads::DownloadEntity> row = settledRow(*result.downloadId);
    ASSERT_TRUE(row);
    EXPECT_EQ(QDir::cleanPath(row->savePath).toStdString(), QDir::cleanPath(c.folder).toStdString());
    const database::QueryResult filed =
        select(QStringLiteral("SELECT collection_id FROM library_collection_assignments WHERE download_id = ?"),
               database::sqlArgs(*result.downloadId));
    if (c.collectionId.isEmpty()) {
      EXPECT_TRUE(filed.rows.empty());
    } else {
      ASSERT_EQ(filed.rows.size(), 1u);
      EXPECT_EQ(text(filed, 0, 0), c.collectionId);
    }
  }
}

// An execution sent to a folder with library folders off carries that folder in its scope: the
// files go there, into its collection when the folder is one's, and a folder gone meanwhile fails.
TEST_F(LibraryDownloadStartsTest, AScopesFolderTakesTheFilesAndItsCollectionWhenItIsOnes) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const QString clip = server.url(QLatin1Char('/') + clips.relativePath(clips.mp4));
  const auto music =
      app::testing::awaitTask(library().repository().createCollection(folder_, QStringLiteral("Music"), {}));
  ASSERT_TRUE(music.isSuccess()) << music.toString().toStdString();
  const QString elsewhere = tempDir().filePath(QStringLiteral("Elsewhere"));
  ASSERT_TRUE(QDir().mkpath(elsewhere));

  struct Case {
    const char* name;
    QString folder;
    bool started;
    QString collectionId;  // empty: no assignment
  };
  // Four kinds of folder: outside the library, a collection's own, the Library Root itself and one
  // that does not exist. The root takes the files but belongs to no collection, so it gives no
  // assignment; the last folder must not be created to save the start.
  const Case cases[] = {
      {"a folder outside the library", elsewhere, true, QString()},
      {"a collection's folder", QDir(folder_).filePath(QStringLiteral("Music")), true, music.dataOrThrow().id},
      {"the Library Root", folder_, true, QString()},
      {"a folder that is gone", tempDir().filePath(QStringLiteral("Gone")), false, QString()},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const downloads::VideoInfo info = analyse(clip + QStringLiteral("?scope=%1").arg(++n));
    library::LibraryOrganizationScope::Fields fields;
    // The scope carries a folder and nothing else, neither a collection nor a playlist; whether an
    // assignment follows is worked out from the path.
    fields.destinationPath = c.folder;
    QualityStartOptions options;
    options.organization = library::LibraryOrganizationScope::make(fields);
    const int before = int(rows().size());
    const DownloadStartResult result = start(info, firstVideo(info), std::nullopt, options);
    ASSERT_EQ(result.started, c.started) << result.toString().toStdString();
    if (!c.started) {
      EXPECT_EQ(result.failureMessage, std::optional<QString>(l10n::AppLocalizations::homeSaveLocationMissing()));
      EXPECT_EQ(int(rows().size()), before);
      continue;
    }
    const std::optional<downloads::DownloadEntity> row = settledRow(*result.downloadId);
    ASSERT_TRUE(row);
    EXPECT_EQ(downloads::name(row->status), QStringLiteral("completed"));
    EXPECT_EQ(QDir::cleanPath(row->savePath).toStdString(), QDir::cleanPath(c.folder).toStdString());
    EXPECT_TRUE(QFileInfo::exists(QDir(row->savePath).filePath(row->filename)));
    const database::QueryResult filed =
        select(QStringLiteral("SELECT collection_id FROM library_collection_assignments WHERE download_id = ?"),
               database::sqlArgs(*result.downloadId));
    if (c.collectionId.isEmpty()) {
      EXPECT_TRUE(filed.rows.empty());
    } else {
      ASSERT_EQ(filed.rows.size(), 1u);
      EXPECT_EQ(text(filed, 0, 0), c.collectionId);
    }
  }
}

// ---- starts into the private vault ----

template <typename Dialog>
Dialog* vaultStartShownDialog() {
  // Searches the top-level windows, since a dialog is a window even when it has a parent. Hidden
  // ones are passed over, so a dialog that was closed but not yet deleted does not count. Asked
  // with QDialog, it finds a visible dialog of whatever kind.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

QByteArray vaultStartDigestOf(const QString& path) {
  QFile file(path);
  // The marker can't be equal to a hex digest, so a file that cannot be opened does not match a
  // real clip.
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result().toHex();
}

// Writes down, in order, each start a batch makes and each reservation it asks of the vault.
class OrderOfTheVaultBatch final : public StartVault {
 public:
  // Wraps the real vault and passes each call on. The lists are shared with the fixture, which
  // reads them while and after the batch runs: events for the order, granted for the reservations
  // given out, inboxesAsked for those whose folder was wanted.
  OrderOfTheVaultBatch(std::shared_ptr<StartVault> inner, std::shared_ptr<QStringList> events,
                       std::shared_ptr<QStringList> granted, std::shared_ptr<QStringList> inboxesAsked)
      : inner_(std::move(inner)), events_(std::move(events)), granted_(std::move(granted)),
        inboxesAsked_(std::move(inboxesAsked)) {}
  QCoro::Task<Reserved> reserveOutputs(QString leaseId, int count) override {
    // Noted before the wrapped vault is asked, because that call waits for the unlock dialog. The
    // test looks at the list while the dialog is open and expects the reservation there already.
    events_->append(QStringLiteral("reserve %1").arg(count));
    const std::shared_ptr<StartVault> inner = inner_;
    const std::shared_ptr<QStringList> granted = granted_;
    Reserved reserved = co_await inner->reserveOutputs(std::move(leaseId), count);
    granted->append(reserved.reservationIds);
    co_return reserved;
  }
  core::Result<QString> inboxFolder(const QString& reservationId) override {
    inboxesAsked_->append(reservationId);
    return inner_->inboxFolder(reservationId);
  }
  QCoro::Task<void> releaseUnused(QString reservationId) override {
    const std::shared_ptr<StartVault> inner = inner_;
    co_await inner->releaseUnused(std::move(reservationId));
  }

 private:
  std::shared_ptr<StartVault> inner_;
  std::shared_ptr<QStringList> events_;
  std::shared_ptr<QStringList> granted_;
  std::shared_ptr<QStringList> inboxesAsked_;
};

// Sits between the batch and the real starter to note each start. It shares its list with the
// wrapped vault, so both kinds of events end up in one order, such as reserve 3, start, start,
// start.
class StartsOfTheVaultBatch final : public DownloadStarts {
 public:
  StartsOfTheVaultBatch(std::shared_ptr<DownloadStarter> inner, std::shared_ptr<QStringList> events)
      : inner_(std::move(inner)), events_(std::move(events)) {}
  QCoro::Task<DownloadStartResult> startDownloadWithQuality(downloads::VideoInfo info, downloads::Quality quality,
                                                            std::optional<downloads::DownloadConfig> config,
                                                            core::ProxyRouteSnapshot proxyRoute,
                                                            settings::SettingsState settings,
                                                            QualityStartOptions options) override {
    events_->append(QStringLiteral("start"));
    return inner_->startDownloadWithQuality(std::move(info), std::move(quality), std::move(config), std::move(proxyRoute),
                                            std::move(settings), std::move(options));
  }
  QCoro::Task<bool> startDownloadWithConfig(downloads::VideoInfo info, downloads::DownloadConfig config,
                                            core::ProxyRouteSnapshot proxyRoute,
                                            std::optional<settings::SettingsState> settings,
                                            ConfigStartOptions options) override {
    events_->append(QStringLiteral("start"));
    return inner_->startDownloadWithConfig(std::move(info), std::move(config), std::move(proxyRoute), std::move(settings),
                                           std::move(options));
  }
  // Gives the batch the starter's own vault port, which vaultBatch() has replaced with the
  // recording one, so a reservation made by the batch itself is noted too.
  std::shared_ptr<StartVault> vault() const override { return inner_->vault(); }

 private:
  std::shared_ptr<DownloadStarter> inner_;
  std::shared_ptr<QStringList> events_;
};

class VaultStarterTest : public HomeDownloadStarterTest {
 protected:
  static constexpr const char* kSecret = "correct horse 42";

  // A vault made with a passphrase and locked again, as a user finds it after the idle lock.
  vault::VaultNotifier& lockedVault() {
    // May be called once per test, since it expects a vault that has not been set up. Setup leaves
    // the vault open; the drains are awaited and then it is locked, so the next start into it has
    // to ask for the unlock.
    vault::VaultNotifier& vault = *container_->vault().notifier();
    app::testing::awaitTask(vault.ready());
    EXPECT_TRUE(std::holds_alternative<vault::VaultSetupRequired>(vault.state()));
    const auto made = app::testing::awaitTask(vault.setup(vault::VaultUnlockMode::passphrase, QString::fromLatin1(kSecret)));
    EXPECT_TRUE(made.isSuccess()) << made.toString().toStdString();
    app::testing::awaitTask(vault.drainsFinished());
    vault.lock();
    return vault;
  }

  // Lets the event loop run until the dialog is visible, for at most 20 seconds, and then looks it
  // up again. On a timeout the result is null, which callers check before they use it.
  vault::VaultUnlockDialog* awaitUnlockDialog() {
    (void)app::testing::runUntil([] { return vaultStartShownDialog<vault::VaultUnlockDialog>() != nullptr; },
                                 std::chrono::seconds(20));
    return vaultStartShownDialog<vault::VaultUnlockDialog>();
  }

  // Gives the first value of the first row as text, so counts are compared as strings. A failed
  // query or an empty result gives one marker and a null another; neither can be mistaken for a
  // number.
  QString single(const QString& sql, database::SqlValues args = {}) {
    auto rows = app::testing::awaitTask(container_->database().customSelect(sql, std::move(args)));
    if (!rows.isSuccess() || rows.dataOrThrow().rows.empty()) return QStringLiteral("<gone>");
    return rows.dataOrThrow().rows.front().at(0).toText().value_or(QStringLiteral("<null>"));
  }

  // Lists folders and hidden files as well: an inbox counts as empty only when no reservation
  // folder is left in it.
  QStringList inboxEntries() {
    return QDir(container_->vault().paths().inboxDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  }

  QualityStartOptions intoTheVault() const {
    QualityStartOptions options;
    options.basePathOverride = QString::fromLatin1(vault::VaultDownloadDestination::kMarker);
    return options;
  }

  // A batch of links as the home screen runs it, with the active preset saving into the vault;
  // `events` gets its starts and its vault reservations in order.
  LinkListBatchDependencies vaultBatch(std::shared_ptr<QStringList> events) {
    DownloadStarter::Ports ports = downloadStarterPorts(*container_);
    granted_->clear();
    inboxesAsked_->clear();
    ports.vault = std::make_shared<OrderOfTheVaultBatch>(ports.vault, events, granted_, inboxesAsked_);
    ports.screen.feedback = feedback_;
    ports.screen.presence = std::make_shared<PresenceOfTheTest>(&mounted_);
    ports.conditions = std::make_shared<MediumOfTheTest>(ports.conditions, [this] { return medium_; });
    ports.screen.analytics = std::make_shared<StartAnalyticsSink>();
    LinkListBatchDependencies batch;
    batch.downloads = road().notifier();
    batch.holder = road().repository()->playlistContextHolder();
    batch.analysis.analyse = downloads::ExtractionNotifier::over(road().analysisUseCase());
    batch.settings = [this] { return settings_; };
    batch.plans.activePreset = [presets = &container_->settings().activePreset()] {
      // Works on a copy of the active preset's state, so the stored preset is not touched. Manual
      // mode is switched off so that the preset, with the vault as its save location, decides.
      settings::ActivePresetState state = presets->controller().state();
      state.useManualMode = false;
      state.currentConfig.saveLocation = QString::fromLatin1(vault::VaultDownloadDestination::kMarker);
      return state;
    };
    batch.plans.starts = std::make_shared<StartsOfTheVaultBatch>(std::make_shared<DownloadStarter>(std::move(ports)), events);
    batch.filing.basePath = [folder = folder_] { return folder; };
    batch.analysis.chunkPause = std::chrono::milliseconds(10);
    return batch;
  }

  std::shared_ptr<QStringList> granted_ = std::make_shared<QStringList>();
  std::shared_ptr<QStringList> inboxesAsked_ = std::make_shared<QStringList>();
};

// A preset whose save location is the vault: the start asks for the unlock, yt-dlp saves the clip
// into the reservation's own inbox folder, and the completed download is moved into the vault,
// where a restore gives back the served bytes. Nothing lands in the download folder, no archive
// file keeps the link beside it, and no reservation is left.
TEST_F(VaultStarterTest, APresetIntoTheVaultAsksForTheUnlockSavesIntoTheInboxAndEndsInTheVault) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const downloads::VideoInfo info = analyse(server.url(QLatin1Char('/') + clips.relativePath(clips.mp4)));
  const downloads::Quality quality = firstVideo(info);
  vault::VaultNotifier& vault = lockedVault();

  settings::FormatPresetExtended preset;
  preset.saveLocation = QString::fromLatin1(vault::VaultDownloadDestination::kMarker);
  const downloads::DownloadConfig config = DownloadConfigs::buildConfigFromPreset(preset, quality);
  QualityStartOptions options;
  options.basePathOverride = preset.saveLocation;
  // Switched on although none may be written: the empty download folder checked below then shows
  // that a vault start leaves the archive out.
  settings_.extras.archiveEnabled = true;

  // The downloads list as the window shows it, with every title its rows took.
  download_views::DownloadsList list(download_views::DownloadsList::Sources{road().notifier(), nullptr});
  QStringList shownTitles;
  // Copies the notifier's downloads into the list and gathers each title the rows have shown.
  // Titles are added once and not removed, so a row that appeared for a moment is still known at
  // the end.
  const auto showList = [&] {
    list.setDownloads(road().notifier()->state().downloads, {});
    for (int at = 0; at < list.model().rowCount(); ++at) {
      const QString title = list.delegate().rows().rowViewAt(at).title;
      if (!shownTitles.contains(title)) shownTitles.append(title);
    }
  };
  // The list is the receiver, so the connection ends when the list is destroyed. The direct call
  // on the next line covers the state from before the connection.
  QObject::connect(road().notifier().get(), &downloads::DownloadsNotifier::changed, &list, showList);
  showList();
  list.resize(900, 260);
  list.show();

  // Not awaited yet: the start is suspended at the unlock, and the test has to find and answer the
  // dialog first.
  auto flow = starter_->startDownloadWithQuality(info, quality, config, {}, settings_, options);
  vault::VaultUnlockDialog* unlock = awaitUnlockDialog();
  ASSERT_NE(unlock, nullptr) << "no unlock was asked for";
  EXPECT_EQ(single(QStringLiteral("SELECT COUNT(*) FROM downloads")), QStringLiteral("0")) << "started before the unlock";
  unlock->secretField()->setText(QString::fromLatin1(kSecret));
  unlock->unlockButton()->click();
  const DownloadStartResult result = app::testing::awaitTask(std::move(flow));
  ASSERT_TRUE(result.started) << result.toString().toStdString();
  ASSERT_TRUE(result.downloadId);
  ASSERT_TRUE(vault.isUnlocked());
  for (const RecordingStartFeedback::Shown& shown : feedback_->snacks) ADD_FAILURE() << shown.message.toStdString();

  const std::optional<downloads::DownloadEntity> row = settledRow(*result.downloadId);
  ASSERT_TRUE(row);
  ASSERT_EQ(downloads::name(row->status), QStringLiteral("completed")) << row->errorMessage.value_or(QString()).toStdString();
  const QString inbox = QDir::cleanPath(container_->vault().paths().inboxDir());
  // The separator is added so that a neighbouring folder whose name merely begins like the inbox
  // would not match.
  EXPECT_TRUE(QDir::cleanPath(row->savePath).startsWith(inbox + QLatin1Char('/'))) << row->savePath.toStdString();

  const database::SqlValues id{database::SqlValue(*result.downloadId)};
  // The move into the vault follows the completed status as separate work, so the flag is polled.
  EXPECT_TRUE(app::testing::runUntil(
      [&] { return single(QStringLiteral("SELECT is_vaulted FROM downloads WHERE id = ?"), id) == QStringLiteral("1"); },
      std::chrono::seconds(60)))
      << "the completed download was not moved into the vault";
  EXPECT_TRUE(app::testing::runUntil([&] { return inboxEntries().isEmpty(); }, std::chrono::seconds(20))) << inboxEntries().join(u' ').toStdString();
  EXPECT_TRUE(QDir(folder_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
      << QDir(folder_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(u' ').toStdString();
  EXPECT_EQ(single(QStringLiteral("SELECT COUNT(*) FROM vault_capacity_reservations")), QStringLiteral("0"));

  // The list's watched rows leave vault rows out: the download's row, shown while it ran, goes
  // once its record is stripped, and nothing of the clip stays on screen.
  ASSERT_TRUE(app::testing::runUntil([&] { return list.model().rowOfDownload(*result.downloadId) < 0; },
                                     std::chrono::seconds(20)));
  // Without this the empty list would prove little: it shows that the row had been on screen under
  // its title before it went.
  EXPECT_TRUE(shownTitles.contains(info.title)) << shownTitles.join(u',').toStdString();
  EXPECT_EQ(list.model().rowCount(), 0);
  app::testing::runFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(list.grab().save(QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("vault_moved_row_gone.png"))));
  list.hide();

  // The state holds the key only while the vault is open; std::get would throw for a locked one,
  // and the test has asserted the open state above.
  const vault::MasterKey key = std::get<vault::VaultUnlocked>(vault.state()).masterKey;
  const auto items = app::testing::awaitTask(container_->vault().contents()->list(key));
  ASSERT_TRUE(items.isSuccess()) << items.toString().toStdString();
  ASSERT_EQ(items.dataOrThrow().size(), 1u);
  const QString out = tempDir().filePath(QStringLiteral("restored"));
  ASSERT_TRUE(QDir().mkpath(out));
  const auto restored = app::testing::awaitTask(container_->vault().contents()->restore(items.dataOrThrow().front().itemId, out, key));
  ASSERT_TRUE(restored.isSuccess()) << restored.toString().toStdString();
  ASSERT_FALSE(restored.dataOrThrow().isEmpty());
  // Served file and restored file are compared by SHA-256, so the bytes must have survived the way
  // into the vault and out again.
  EXPECT_EQ(vaultStartDigestOf(restored.dataOrThrow().front()), vaultStartDigestOf(clips.mp4));
}

// A batch of links whose preset saves into the vault opens the vault once, before its first
// start: one request reserves every output, then each start saves into its own reservation and
// ends in the vault. A batch whose unlock is refused starts none of its links.
TEST_F(VaultStarterTest, ABatchIntoTheVaultAsksForTheUnlockOnceBeforeItsFirstStart) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const QString clip = server.url(QLatin1Char('/') + clips.relativePath(clips.mp4));
  vault::VaultNotifier& vault = lockedVault();
  QWidget screen;

  struct Case {
    const char* name;
    QStringList links;
    bool unlock;
  };
  // The links differ between the two batches, so the second is not a repeat. The unlocked batch
  // comes first, while the database is empty; its checks of the total rows and vaulted rows
  // against three links rely on that.
  const Case cases[] = {
      {"unlocked", {clip + QStringLiteral("?n=1"), clip + QStringLiteral("?n=2"), clip + QStringLiteral("?n=3")}, true},
      {"refused", {clip + QStringLiteral("?n=4"), clip + QStringLiteral("?n=5")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first batch leaves the vault open, and an open vault would not ask the second one.
    if (vault.isUnlocked()) vault.lock();
    const QString rowsBefore = single(QStringLiteral("SELECT COUNT(*) FROM downloads"));
    auto events = std::make_shared<QStringList>();
    bool finished = false;
    core::runDetached([](LinkListBatchDependencies batch, QStringList links, QPointer<QObject> door,
                         bool* done) -> QCoro::Task<void> {
      co_await LinkListBatch::handleBatchDownload(std::move(batch), std::move(links), door);
      *done = true;
    }(vaultBatch(events), c.links, &screen, &finished), QStringLiteral("[Home]"));
    vault::VaultUnlockDialog* unlock = awaitUnlockDialog();
    ASSERT_NE(unlock, nullptr) << "no unlock was asked for";
    // At this moment the dialog is open and the list must hold the one reservation for all links,
    // such as reserve 3, and no start.
    EXPECT_EQ(events->join(u',').toStdString(), QStringLiteral("reserve %1").arg(c.links.size()).toStdString())
        << "a start came before the unlock";
    EXPECT_EQ(single(QStringLiteral("SELECT COUNT(*) FROM downloads")), rowsBefore);
    if (c.unlock) {
      unlock->secretField()->setText(QString::fromLatin1(kSecret));
      unlock->unlockButton()->click();
    } else {
      unlock->cancelButton()->click();
    }
    ASSERT_TRUE(app::testing::runUntil([&] { return finished; }, std::chrono::seconds(120)));
    EXPECT_FALSE(road().notifier()->state().activePlaylist && road().notifier()->state().activePlaylist->isActive);
    EXPECT_EQ(vaultStartShownDialog<QDialog>(), nullptr) << "the vault asked again";
    for (const RecordingStartFeedback::Shown& shown : feedback_->snacks) ADD_FAILURE() << shown.message.toStdString();

    // Three links with the unlock give reserve 3 and three times start; two links refused give
    // reserve 2 alone.
    QStringList expected{QStringLiteral("reserve %1").arg(c.links.size())};
    if (c.unlock) {
      for (qsizetype n = 0; n < c.links.size(); ++n) expected << QStringLiteral("start");
    }
    EXPECT_EQ(events->join(u',').toStdString(), expected.join(u',').toStdString());
    if (!c.unlock) {
      EXPECT_FALSE(vault.isUnlocked());
      EXPECT_EQ(single(QStringLiteral("SELECT COUNT(*) FROM downloads")), rowsBefore);
      EXPECT_EQ(single(QStringLiteral("SELECT COUNT(*) FROM vault_capacity_reservations")), QStringLiteral("0"));
      EXPECT_TRUE(inboxEntries().isEmpty()) << inboxEntries().join(u' ').toStdString();
      continue;
    }
    ASSERT_TRUE(app::testing::runUntil([&] { return rows().size() == c.links.size(); }, std::chrono::seconds(20)))
        << rows().size();
    for (const downloads::DownloadEntity& listed : rows()) {
      const std::optional<downloads::DownloadEntity> row = settledRow(listed.id);
      ASSERT_TRUE(row);
      ASSERT_EQ(downloads::name(row->status), QStringLiteral("completed")) << row->errorMessage.value_or(QString()).toStdString();
    }
    // Each start saved into a reservation of the one request, none into another's.
    EXPECT_EQ(granted_->size(), c.links.size());
    // Equal sets say that each granted reservation was used and no other was asked for. Sets
    // forget repeats, so the sizes are compared as well: three ids asked three times cannot
    // include one twice.
    EXPECT_EQ(QSet<QString>(inboxesAsked_->cbegin(), inboxesAsked_->cend()),
              QSet<QString>(granted_->cbegin(), granted_->cend()));
    EXPECT_EQ(inboxesAsked_->size(), c.links.size());
    EXPECT_TRUE(app::testing::runUntil(
        [&] { return single(QStringLiteral("SELECT COUNT(*) FROM downloads WHERE is_vaulted = 1")) == QString::number(c.links.size()); },
        std::chrono::seconds(90)))
        << "the completed downloads were not all moved into the vault";
    EXPECT_TRUE(app::testing::runUntil([&] { return inboxEntries().isEmpty(); }, std::chrono::seconds(20)))
        << inboxEntries().join(u' ').toStdString();
    EXPECT_EQ(single(QStringLiteral("SELECT COUNT(*) FROM vault_capacity_reservations")), QStringLiteral("0"));
    EXPECT_TRUE(QDir(folder_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
  }
}

// The unlock refused (its dialog closed): nothing starts, nothing is reserved, no inbox folder is
// made. A start that reserves and then stops before its download exists gives the reservation and
// its folder back; without a vault the start is refused rather than made into a plain folder.
TEST_F(VaultStarterTest, ARefusedUnlockStartsNothingAndAStartThatStopsGivesItsReservationBack) {
  downloads::VideoInfo info;
  info.url = QStringLiteral("http://127.0.0.1:9/clip.mp4");
  info.title = QStringLiteral("clip");
  info.downloadMethod = QStringLiteral("ytdlp");
  downloads::Quality quality;
  quality.qualityText = QStringLiteral("144p");
  quality.mediaType = settings::MediaType::video;
  vault::VaultNotifier& vault = lockedVault();

  auto flow = starter_->startDownloadWithQuality(info, quality, std::nullopt, {}, settings_, intoTheVault());
  vault::VaultUnlockDialog* unlock = awaitUnlockDialog();
  ASSERT_NE(unlock, nullptr);
  unlock->cancelButton()->click();
  const DownloadStartResult refused = app::testing::awaitTask(std::move(flow));
  EXPECT_FALSE(refused.started);
  EXPECT_TRUE(refused.cancelled);
  EXPECT_FALSE(vault.isUnlocked());
  EXPECT_TRUE(feedback_->snacks.isEmpty());
  EXPECT_EQ(single(QStringLiteral("SELECT COUNT(*) FROM downloads")), QStringLiteral("0"));
  EXPECT_EQ(single(QStringLiteral("SELECT COUNT(*) FROM vault_capacity_reservations")), QStringLiteral("0"));
  EXPECT_TRUE(inboxEntries().isEmpty());

  // Open, the start reserves; Wi-Fi only on a mobile line then stops it before any download.
  app::testing::awaitTask(vault.unlock(QString::fromLatin1(kSecret)));
  ASSERT_TRUE(vault.isUnlocked());
  // The vault is open, so the reservation is made without a question, and the connection rule
  // refuses the start after it. The start then has something to give back: the empty table and
  // inbox below show that it did.
  settings_.wifiOnlyMode = true;
  medium_ = NetworkMedium::cellular;
  const DownloadStartResult stopped = start(info, quality, std::nullopt, intoTheVault());
  EXPECT_FALSE(stopped.started);
  EXPECT_EQ(stopped.failureMessage, l10n::AppLocalizations::wifiOnlyNotOnWifi());
  EXPECT_EQ(vaultStartShownDialog<QDialog>(), nullptr) << "the open vault asked again";
  EXPECT_EQ(single(QStringLiteral("SELECT COUNT(*) FROM downloads")), QStringLiteral("0"));
  EXPECT_EQ(single(QStringLiteral("SELECT COUNT(*) FROM vault_capacity_reservations")), QStringLiteral("0"));
  EXPECT_TRUE(inboxEntries().isEmpty()) << inboxEntries().join(u' ').toStdString();

  // No vault on this starter: refused, never saved into the plain folder.
  DownloadStarter::Ports ports = downloadStarterPorts(*container_);
  // A null vault port. The marker must then lead to an error and not be treated as an ordinary
  // folder name; and unlike the declined unlock this is a refusal, so cancelled stays false and
  // one snack is shown.
  ports.vault.reset();
  build(std::move(ports));
  feedback_->snacks.clear();
  const DownloadStartResult nowhere = start(info, quality, std::nullopt, intoTheVault());
  EXPECT_FALSE(nowhere.started);
  EXPECT_FALSE(nowhere.cancelled);
  ASSERT_EQ(feedback_->snacks.size(), 1);
  EXPECT_EQ(feedback_->snacks.first().tone, Tone::error);
  EXPECT_EQ(single(QStringLiteral("SELECT COUNT(*) FROM downloads")), QStringLiteral("0"));
}

}  // namespace
}  // namespace app::intake
