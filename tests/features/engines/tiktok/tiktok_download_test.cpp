// TikTok downloads through the repository on a real database file: a fake TikWM resolver and the
// post's media on one https loopback server (a test CA the clients trust; verification stays on),
// the real catalog and gallery engine, and real ffmpeg for a requested output. The restart check
// runs its first launch as a child process (this test executable) killed while its rows resolve.
#include "features/downloads/data/download_repository_impl.h"
#include "features/engines/public/gallery/gallery_dl_data_source.h"
#include "features/engines/public/gallery/gallery_download_plan.h"
#include "features/engines/public/gallery/tiktok_variants.h"
#include "features/engines/public/tiktok/tiktok_catalog_data_source.h"
#include "features/engines/public/tiktok/tikwm_data_source.h"

#include "bridge/native_bridge.h"
#include "core/files/files_test_helpers.h"
#include "core/network/http_client.h"
#include "features/downloads/data/download_data_test_support.h"
#include "support/await_task.h"
#include "support/child_runs.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/test_certificates.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

#include <algorithm>

namespace app::engines {
namespace tiktok_download_test {
namespace {

using testing::awaitTask;
using testing::failureOf;
using testing::LoopbackHttpServer;
using testing::readBytes;

// The restart test sets these four variables on its child process, and TikTokReplayChild reads
// them there. An empty database path is what tells that test it was not started as a child, so it
// skips itself.
constexpr char kDbEnv[] = "APP_TIKTOK_REPLAY_DB";
constexpr char kIdsEnv[] = "APP_TIKTOK_REPLAY_IDS";
constexpr char kEndpointEnv[] = "APP_TIKTOK_REPLAY_ENDPOINT";
constexpr char kCaEnv[] = "APP_TIKTOK_REPLAY_CA";

// Path under which the fake resolver answers. Request counts, delays and bodies are all keyed by
// it, and launchApp gives its full address to the app as the endpoint.
const QString kApi = QStringLiteral("/api/");
const QString kVideoPost = QStringLiteral("https://www.tiktok.com/@someone/video/7301234567890123456");
// A slideshow reached by its video link: TikWM answers it with its photos. (A "/photo/" link goes
// the gallery-dl way, which has nothing to reach here.)
const QString kPhotoPost = QStringLiteral("https://www.tiktok.com/@someone/video/7301234567890123457");

// Both seams of the test CA: the resolver's client and the plain clients of the media fetches.
void trustTestCa(const QString& caFile) {
  // The certificates are read once and put in both places. With either one left out, half of the
  // road would fail its TLS handshake, because verification is never turned off.
  const QList<QSslCertificate> ca = QSslCertificate::fromPath(caFile);
  core::HttpClient::trustAdditionalCertificates(ca);
  // The default configuration is copied, extended and set back, so the system's own authorities
  // stay in it. The change holds for the whole process until TearDownTestSuite restores the saved
  // copy.
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.addCaCertificates(ca);
  QSslConfiguration::setDefaultConfiguration(configuration);
}

// Wraps a post in the resolver's envelope. Code 0 is the one read as success, and a body with code
// 1 or -1 would be reported by its msg instead.
QByteArray tikwmAnswer(const QJsonObject& data) {
  return QJsonDocument(QJsonObject{{QStringLiteral("code"), 0}, {QStringLiteral("msg"), QStringLiteral("success")},
                                   {QStringLiteral("data"), data}})
      .toJson(QJsonDocument::Compact);
}

// The video post: its HD link is site-relative, so it points at the resolver's own host.
QByteArray videoAnswer(const LoopbackHttpServer& server) {
  return tikwmAnswer(QJsonObject{{QStringLiteral("id"), QStringLiteral("7301234567890123456")},
                                 {QStringLiteral("title"), QStringLiteral("A dance")},
                                 {QStringLiteral("play"), server.url(QStringLiteral("/sd.mp4"))},
                                 {QStringLiteral("hdplay"), QStringLiteral("/hd.mp4")},
                                 {QStringLiteral("wmplay"), server.url(QStringLiteral("/wm.mp4"))},
                                 {QStringLiteral("music"), server.url(QStringLiteral("/a.mp3"))},
                                 {QStringLiteral("duration"), 2}});
}

// A slideshow answer with three photos, /p/1.jpeg to /p/3.jpeg, and its music under music_info.
// The restart test serves a body for the second photo alone, so a selector that lost its number
// would fetch a path without media.
QByteArray photoAnswer(const LoopbackHttpServer& server) {
  QJsonArray images;
  for (int i = 1; i <= 3; ++i) images.append(server.url(QStringLiteral("/p/%1.jpeg").arg(i)));
  return tikwmAnswer(QJsonObject{{QStringLiteral("id"), QStringLiteral("7301234567890123457")},
                                 {QStringLiteral("title"), QStringLiteral("Three photos")},
                                 {QStringLiteral("images"), images},
                                 {QStringLiteral("music_info"), QJsonObject{{QStringLiteral("play"), server.url(QStringLiteral("/m.mp3"))}}}});
}

// Real media for each output, told apart by their lengths and colours: the download checks
// what it fetched before it completes.
QByteArray madeMedia(const QString& folder, const QString& name, const QStringList& arguments) {
  // Returns the file's bytes, or an empty array when ffmpeg could not make it. Callers must check
  // for empty before serving the result, or a tool failure would look like a failed download.
  const QString path = QDir(folder).filePath(name);
  return testing::makeMediaFile(path, arguments) ? readBytes(path) : QByteArray();
}

// A test picture with a sine tone, both cut to the given number of seconds, as H.264 and AAC. The
// length is what makes the bodies of the three video variants differ.
QByteArray madeVideo(const QString& folder, const QString& name, int seconds) {
  return madeMedia(folder, name,
                   {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc2=size=128x72:rate=15:duration=%1").arg(seconds), QStringLiteral("-f"),
                    QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=%1").arg(seconds),
                    QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                    QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest")});
}

// The application's TikTok road: one resolver client, the TikWM source, the catalog, the gallery
// engine behind it and the repository over the given database.
struct TikTokApp {
  // Builds the road from the resolver outwards: client, TikWM source, catalog, engine, repository.
  // The child launch passes null for tools, as its rows are killed while they still resolve.
  TikTokApp(std::shared_ptr<downloads::DownloadLocalDataSource> source, const QString& endpoint, core::BinaryManager* tools) {
    TikwmDataSource::Options tikwmOptions;
    tikwmOptions.endpoint = endpoint;
    tikwmOptions.client = std::make_shared<core::HttpClient>();
    TikTokCatalogDataSource::Options catalogOptions;
    catalogOptions.tikwm = std::make_shared<TikwmDataSource>(tikwmOptions);
    catalog = std::make_shared<TikTokCatalogDataSource>(catalogOptions);
    GalleryDlDataSource::Options engineOptions;
    engineOptions.binaryManager = tools;
    // The engine resolves through the very catalog object that tests call for their analysis.
    // Within one app an analysis can therefore serve a later download from memory, which is why
    // the restart test destroys the app in between.
    engineOptions.tiktokResolver = catalog;
    engine = std::make_shared<GalleryDlDataSource>(std::move(engineOptions));
    downloads::DownloadRepositoryDependencies deps;
    deps.localDataSource = std::move(source);
    deps.nativeDataSource = std::make_shared<DownloadNativeDataSource>();
    deps.galleryDlDataSource = engine;
    deps.playlistContextHolder = std::make_shared<testing::NoPlaylistContexts>();
    deps.vaultAdmission = std::make_shared<testing::OpenVaultAdmission>();
    // The pause before a transient retry ends at once, so retries cost the tests no time.
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    repository = std::make_unique<downloads::DownloadRepositoryImpl>(std::move(deps));
  }
  // Waits up to 60 seconds for running monitors to end before anything is taken apart. The objects
  // then go from user to used: the repository was given the engine, and the engine was given the
  // catalog.
  ~TikTokApp() {
    testing::runUntil([&] { return repository->engineRuns().runningGalleryMonitorCount() == 0; }, std::chrono::seconds(60));
    repository.reset();
    engine.reset();
    catalog.reset();
  }

  // A row that cannot be read counts as failed. The child's wait for the downloading state can
  // thus never be satisfied by a read error.
  downloads::DownloadStatus statusOf(qint64 id) {
    const core::Result<downloads::DownloadEntity> row = awaitTask(repository->rows()->getDownloadById(id));
    return row.isSuccess() ? row.dataOrThrow().status : downloads::DownloadStatus::failed;
  }

  std::shared_ptr<TikTokCatalogDataSource> catalog;
  std::shared_ptr<GalleryDlDataSource> engine;
  std::unique_ptr<downloads::DownloadRepositoryImpl> repository;
};

// The first launch, run only inside the child process: starts the rows and keeps running, with
// every row still resolving, until it is killed.
TEST(TikTokReplayChild, StartsTheRowsUntilKilled) {
  // This test lives in the same executable as the others, so an ordinary run reaches it too.
  // Without the variable it must skip, or it would sit in its closing wait.
  const QString dbPath = qEnvironmentVariable(kDbEnv);
  if (dbPath.isEmpty()) GTEST_SKIP() << "runs only as the child of TikTokDownloadTest";
  // Trust is held per process, so the child has to install the test CA itself before its first
  // request to the parent's server.
  trustTestCa(qEnvironmentVariable(kCaEnv));
  ASSERT_TRUE(bridge::NativeBridge::initialize().isSuccess());
  // The database is declared before the app, so on a normal return the app is destroyed first and
  // its repository never outlives the database under it.
  database::AppDatabase db(database::LazyExecutor::forFile(dbPath, database::holdWalIndexInProcess));
  TikTokApp app(std::make_shared<downloads::DownloadLocalDataSource>(db), qEnvironmentVariable(kEndpointEnv), nullptr);
  QList<qint64> ids;
  for (const QString& id : qEnvironmentVariable(kIdsEnv).split(QLatin1Char(','))) ids << id.toLongLong();
  // A successful start means the row was taken on, not that its download ended. The loop can
  // therefore start all rows while the resolver still holds the first request.
  for (const qint64 id : ids) {
    const core::Result<void> started = awaitTask(app.repository->startDownload(id));
    ASSERT_TRUE(started.isSuccess()) << failureOf(started);
  }
  // All rows must be seen as downloading in the same pass. That is the state the parent expects to
  // find in the file after the kill, so the signal below must not be sent earlier.
  ASSERT_TRUE(testing::runUntil([&] {
    return std::all_of(ids.cbegin(), ids.cend(), [&](qint64 id) { return app.statusOf(id) == downloads::DownloadStatus::downloading; });
  }, std::chrono::seconds(30))) << [&] {
    // The streamed message is evaluated when the assertion fails and not before, so the rows are
    // read again at that moment. It lists one state per row in the order of the ids, with the
    // stored error text or the read failure.
    QStringList states;
    for (const qint64 id : ids) {
      const core::Result<downloads::DownloadEntity> row = awaitTask(app.repository->rows()->getDownloadById(id));
      states << (row.isSuccess() ? name(row.dataOrThrow().status) + QLatin1Char(' ') + row.dataOrThrow().errorMessage.value_or(QString())
                                 : QString(failureOf(row).c_str()));
    }
    return states.join(QLatin1Char(',')).toStdString();
  }();
  // The parent waits for this word followed by a line break, and kills the process some time after
  // it.
  testing::sayToParent("started");
  // The condition never becomes true, so the call just keeps the process working. The 120 second
  // limit ends a child whose parent died before killing it.
  testing::runUntil([] { return false; }, std::chrono::seconds(120));
}

// One server and one trusted CA serve the whole suite, while the database, the save folder and the
// app belong to a single test. Tests launch the app themselves, since the restart test needs a
// first and a second one.
class TikTokDownloadTest : public testing::EngineDataTest {
 protected:
  static void SetUpTestSuite() {
    EngineDataTest::SetUpTestSuite();
    const testing::TestCertificates& certificates = testing::TestCertificates::shared();
    ASSERT_TRUE(certificates.ok()) << certificates.error;
    // The copy has to be taken before trustTestCa changes the process default, as it is what
    // TearDownTestSuite puts back.
    defaultSsl_ = new QSslConfiguration(QSslConfiguration::defaultConfiguration());
    trustTestCa(certificates.caFile);
    server_ = new LoopbackHttpServer(testing::LoopbackTls{certificates.certificateFile, certificates.keyFile});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    core::HttpClient::trustAdditionalCertificates({});
    // The pointer is still null when the certificates could not be made and set-up stopped early.
    // In that case the default was never changed and there is nothing to restore.
    if (defaultSsl_) QSslConfiguration::setDefaultConfiguration(*defaultSsl_);
    delete defaultSsl_;
    defaultSsl_ = nullptr;
    EngineDataTest::TearDownTestSuite();
  }
  void SetUp() override {
    EngineDataTest::SetUp();
    // A skip inside the base SetUp returns from that function alone, so the derived one must stop
    // here by itself.
    if (IsSkipped()) return;
    // The null check covers a suite set-up that failed before the server was created. Its
    // assertion does not keep the tests from running.
    ASSERT_TRUE(server_ && server_->isRunning());
    server_->clearRequests();
    // The server outlives a test, so a delay or a photo answer left by the one before is replaced
    // here. A test starts with the video post's answer, given without delay.
    server_->setBehavior(kApi, testing::HttpBehavior{});
    server_->addBody(kApi, videoAnswer(*server_), "application/json");
    save_ = tempDir().filePath(QStringLiteral("save"));
    QDir().mkpath(save_);
  }
  void TearDown() override {
    // The app works on the fixture's database, so it has to finish its runs and go before the base
    // class tears that down.
    app_.reset();
    DownloadDataTest::TearDown();
  }

  // The new app is built before an older one in app_ is destroyed. A test that wants a true
  // restart must reset app_ first, or both would be alive for a moment.
  void launchApp() { app_ = std::make_unique<TikTokApp>(source_, server_->url(kApi), tools_); }

  // A stored TikTok row as the start writes it: the plan names the chosen output by its selector.
  qint64 tiktokRow(const QString& post, const QString& selector, const QString& name,
                   std::optional<media_output::MediaOutputRequest> output = std::nullopt) {
    GalleryDownloadPlan plan;
    plan.outputFilename = name;
    // The selector travels in the plan's range field, for example tiktok:video:hd. It is stored
    // instead of a media address, so the run has to resolve the post again to learn what to fetch.
    plan.range = selector;
    plan.expectedItemCount = 1;
    // Left empty, the file is kept as it was served, which the restart test checks byte for byte.
    // When set, ffmpeg turns the fetched file into the requested container.
    plan.outputRequest = std::move(output);
    return insertRow(downloads::DownloadStatus::queued, post, [&](downloads::NewDownloadRow& row) {
      row.downloadMethod = QStringLiteral("gallerydl");
      row.platform = QStringLiteral("tiktok");
      row.filename = name;
      row.savePath = save_;
      row.title = name;
      row.executionPlanJson = plan.toJsonString();
    });
  }

  // Starts the row as the queue would and waits for its run to end.
  void runRow(qint64 id) {
    const core::Result<void> started = awaitTask(app_->repository->startDownload(id));
    ASSERT_TRUE(started.isSuccess()) << failureOf(started);
    // The count covers the whole repository, so rows are run one at a time. It also drops to zero
    // after a failed run, so callers must still check the status column.
    ASSERT_TRUE(pumpUntilTrue([&] { return app_->repository->engineRuns().runningGalleryMonitorCount() == 0; }, std::chrono::seconds(90)));
  }

  // The path is put together from what the row holds now, not from what the test expects. Reading
  // through it shows that the row really points at the finished file.
  QString storedFile(qint64 id) { return QDir(column(id, QStringLiteral("save_path"))).filePath(column(id, QStringLiteral("filename"))); }

  static inline LoopbackHttpServer* server_ = nullptr;
  static inline QSslConfiguration* defaultSsl_ = nullptr;
  QString save_;
  std::unique_ptr<TikTokApp> app_;
};

TEST_F(TikTokDownloadTest, AVideoWithARequestedOutputCompletesInThatContainerAndTheRowPointsAtIt) {
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  // Of the post's media, the HD path alone gets a body. A download that picked another variant
  // would find no video to convert.
  server_->addBody(QStringLiteral("/hd.mp4"), readBytes(clips.mp4), "video/mp4");
  launchApp();
  media_output::MediaOutputRequest mkv;
  mkv.container = QStringLiteral("mkv");
  const qint64 id = tiktokRow(kVideoPost, QStringLiteral("tiktok:video:hd"), QStringLiteral("dance"), mkv);
  runRow(id);
  ASSERT_EQ(column(id, QStringLiteral("status")), QStringLiteral("completed")) << column(id, QStringLiteral("error_message")).toStdString();
  // One resolution and one fetch: the conversion works on the file already downloaded and asks the
  // server for nothing more.
  EXPECT_EQ(server_->requestCount(kApi), 1);
  EXPECT_EQ(server_->requestCount(QStringLiteral("/hd.mp4")), 1);
  // The row's id is put before the chosen name, and the extension follows the requested container,
  // not the fetched mp4. Row 7 would give d7_dance.mkv.
  const QString name = QStringLiteral("d%1_dance.mkv").arg(id);
  EXPECT_EQ(column(id, QStringLiteral("filename")), name);
  EXPECT_EQ(QFileInfo(storedFile(id)).absoluteFilePath(), QFileInfo(QDir(save_).filePath(name)).absoluteFilePath());
  // The three values are the container format, the video codec and the audio codec. They show that
  // the file is really Matroska inside and not an mp4 with a new extension.
  EXPECT_EQ(testing::probedLayout(storedFile(id)), (QStringList{QStringLiteral("matroska,webm"), QStringLiteral("h264"), QStringLiteral("aac")}));
  // The fetched mp4 and the conversion's work folders are gone.
  EXPECT_EQ(QDir(save_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{name});
}

TEST_F(TikTokDownloadTest, EveryOutputOfAPostIsReplayedAfterARestartFromItsStoredSelector) {
  // The index ties this table to bodies, to outputs and to the names out0 to out4, so their order
  // must stay the same. The photo post has to come last, because the request counts at the end
  // expect one resolution for the first four rows and a second for the fifth.
  const struct {
    QString post;
    QString path;
    QByteArray contentType;
  } served[] = {
      {kVideoPost, QStringLiteral("/hd.mp4"), "video/mp4"},  {kVideoPost, QStringLiteral("/sd.mp4"), "video/mp4"},
      {kVideoPost, QStringLiteral("/wm.mp4"), "video/mp4"},  {kVideoPost, QStringLiteral("/a.mp3"), "audio/mpeg"},
      {kPhotoPost, QStringLiteral("/p/2.jpeg"), "image/jpeg"},
  };
  const QString made = tempDir().filePath(QStringLiteral("made"));
  QDir().mkpath(made);
  // The videos last 3, 2 and 1 seconds so that no two bodies are equal. Otherwise the byte
  // comparison at the end could pass with the wrong variant.
  const QByteArray bodies[] = {
      madeVideo(made, QStringLiteral("hd.mp4"), 3),
      madeVideo(made, QStringLiteral("sd.mp4"), 2),
      madeVideo(made, QStringLiteral("wm.mp4"), 1),
      madeMedia(made, QStringLiteral("a.mp3"), {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                QStringLiteral("sine=frequency=330:duration=2")}),
      madeMedia(made, QStringLiteral("p2.jpeg"), {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                  QStringLiteral("color=c=red:s=32x32"), QStringLiteral("-frames:v"),
                                                  QStringLiteral("1")}),
  };
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(bodies[i].isEmpty()) << served[i].path.toStdString();
    server_->addBody(served[i].path, bodies[i], served[i].contentType);
  }

  // The analysis the user saw: each output's selector and file name extension.
  launchApp();
  const core::Result<GalleryDlInfo> video = awaitTask(app_->catalog->extractInfo(kVideoPost));
  ASSERT_TRUE(video.isSuccess()) << failureOf(video);
  // The fake resolver answers by path and does not look at which post was asked for. The answer
  // must therefore be swapped before the other post is resolved, here and again in the last loop.
  server_->addBody(kApi, photoAnswer(*server_), "application/json");
  const core::Result<GalleryDlInfo> photos = awaitTask(app_->catalog->extractInfo(kPhotoPost));
  ASSERT_TRUE(photos.isSuccess()) << failureOf(photos);
  // Dropping the app drops the catalog and what it remembered. From here on the stored rows alone
  // say which output was chosen.
  app_.reset();
  struct Output {
    QString selector;
    QString extension;
    qint64 id = 0;
  };
  QList<Output> outputs;
  for (int i = 0; i < 5; ++i) {
    const QList<GalleryDlItem>& items = (served[i].post == kVideoPost ? video : photos).dataOrThrow().items;
    // Items are matched by their full address on the server. For the HD video this also shows that
    // the site-relative link was completed with the resolver's host.
    const auto item = std::find_if(items.cbegin(), items.cend(), [&](const GalleryDlItem& candidate) {
      return candidate.url == server_->url(served[i].path);
    });
    ASSERT_NE(item, items.cend()) << served[i].path.toStdString();
    ASSERT_TRUE(item->tiktokVariant.has_value());
    // This is what survives the restart: the selector goes into the row, while the extension is
    // kept in the test to check the final file name.
    Output output{item->tiktokVariant->replaySelector(), item->extension};
    output.id = tiktokRow(served[i].post, output.selector, QStringLiteral("out%1").arg(i));
    outputs << output;
  }
  EXPECT_EQ(outputs.at(0).selector, QStringLiteral("tiktok:video:hd"));
  EXPECT_EQ(outputs.at(3).selector, QStringLiteral("tiktok:audio"));
  EXPECT_EQ(outputs.at(4).selector, QStringLiteral("tiktok:photo:2"));

  // First launch: every row is started; the resolver holds the first request and the launch is
  // killed while the rows wait on it.
  server_->setDelay(kApi, std::chrono::seconds(20));
  // Cleared after the analysis, so that the one request expected below can come from the child
  // alone.
  server_->clearRequests();
  // The parent lets go of the database before the child opens the same file, and opens it again
  // once the child is dead.
  close();
  {
    QProcessEnvironment environment = testing::childTestEnvironment();
    QStringList ids;
    for (const Output& output : outputs) ids << QString::number(output.id);
    environment.insert(QString::fromLatin1(kDbEnv), dbPath_);
    environment.insert(QString::fromLatin1(kIdsEnv), ids.join(QLatin1Char(',')));
    environment.insert(QString::fromLatin1(kEndpointEnv), server_->url(kApi));
    environment.insert(QString::fromLatin1(kCaEnv), testing::TestCertificates::shared().caFile);
    QProcess child;
    child.setProcessEnvironment(environment);
    // The filter picks the one test that plays the first launch. Without it the child would run
    // the whole suite, including this test.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=TikTokReplayChild.StartsTheRowsUntilKilled")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray output;
    // Output can arrive in pieces, so it is collected until the signal is whole. The second
    // condition ends the loop when the child stops by itself, for instance after a failed
    // assertion.
    while (!output.contains("started\n") && child.state() == QProcess::Running) {
      child.waitForReadyRead(100);
      output += child.readAllStandardOutput();
    }
    // The first row's resolution is held at the resolver; the others wait behind it.
    EXPECT_TRUE(pumpUntilTrue([&] { return server_->requestCount(kApi) == 1; }, std::chrono::seconds(10)));
    // Noted before the kill, since afterwards the process is stopped either way. A child that had
    // already ended did not leave its rows the way a killed launch does, and the test fails below
    // with its output.
    const bool running = child.state() == QProcess::Running;
    if (running) {
      child.kill();  // SIGKILL
      EXPECT_TRUE(child.waitForFinished(10000));
    }
    output += child.readAllStandardOutput();
    ASSERT_TRUE(running && output.contains("started\n")) << output.toStdString() << child.readAllStandardError().toStdString();
  }
  open();
  // A killed process has no chance to put its rows back, so they still claim to be downloading
  // although nothing works on them. This is the state that recovery has to handle.
  for (const Output& output : outputs) EXPECT_EQ(column(output.id, QStringLiteral("status")), QStringLiteral("downloading"));

  // Second launch over the same database, with nothing remembered of the analysis: recovery
  // queues the rows again and each one, started as the queue would, delivers the output its
  // stored selector names from a fresh resolution of its post.
  server_->setBehavior(kApi, testing::HttpBehavior{});
  // The counts in the loop below add up from here across all five rows.
  server_->clearRequests();
  launchApp();
  const core::Result<qint64> recovered = awaitTask(app_->repository->recoverDownloadsOnStartup());
  ASSERT_TRUE(recovered.isSuccess()) << failureOf(recovered);
  EXPECT_EQ(recovered.dataOrThrow(), 5);
  for (int i = 0; i < 5; ++i) {
    const Output& output = outputs.at(i);
    // Harmless for the second to fourth rows, which are served from the resolution made for the
    // first. It matters for the fifth, whose post has not been resolved since the restart.
    server_->addBody(kApi, served[i].post == kVideoPost ? videoAnswer(*server_) : photoAnswer(*server_), "application/json");
    runRow(output.id);
    ASSERT_EQ(column(output.id, QStringLiteral("status")), QStringLiteral("completed"))
        << output.selector.toStdString() << ": " << column(output.id, QStringLiteral("error_message")).toStdString();
    // One fresh resolution per post: the engine remembers what it resolved for the next output.
    EXPECT_EQ(server_->requestCount(kApi), served[i].post == kVideoPost ? 1 : 2) << output.selector.toStdString();
    EXPECT_EQ(server_->requestCount(served[i].path), 1) << output.selector.toStdString();
    // With id 4 and index 3, an mp3 output is stored as d4_out3.mp3. The extension is the one the
    // analysis reported before the restart.
    EXPECT_EQ(column(output.id, QStringLiteral("filename")),
              QStringLiteral("d%1_out%2.%3").arg(output.id).arg(i).arg(output.extension));
    // Compared inside EXPECT_TRUE so that a mismatch prints the selector and not the bytes of two
    // media files.
    EXPECT_TRUE(readBytes(storedFile(output.id)) == bodies[i]) << output.selector.toStdString();
  }
}

}  // namespace
}  // namespace tiktok_download_test
}  // namespace app::engines
