// Gallery downloads end to end: stored gallery rows started, paused, resumed and cancelled through
// the repository, with the real gallery engine running Debian's gallery-dl and ffmpeg against
// loopback servers, on a real database file.
#include "features/downloads/data/download_repository_impl.h"
#include "features/engines/public/gallery/gallery_dl_data_source.h"
#include "features/engines/gallery/gallery_dl_rules.h"

#include "bridge/native_calls.h"
#include "core/files/files_test_helpers.h"
#include "core/files/private_files.h"
#include "core/logging/app_logger.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/engines/public/gallery/gallery_download_plan.h"
#include "support/fake_tool.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/processes.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtNetwork/QTcpServer>

namespace app::engines {
namespace {

using database::sqlArgs;
using testing::awaitTask;
using testing::failureOf;
using testing::LoopbackHttpServer;
using testing::readBytes;
using testing::writeBytes;

QByteArray galleryBytes(int seed, qsizetype size = 4000) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7) & 0xff);
  return bytes;
}

QString planJson(const QString& name, const std::optional<QString>& range, int expected,
                 const std::function<void(GalleryDownloadPlan&)>& adjust = {}) {
  GalleryDownloadPlan plan;
  plan.outputFilename = name;
  plan.range = range;
  plan.expectedItemCount = expected;
  if (adjust) adjust(plan);
  return plan.toJsonString();
}

class GalleryDownloadTest : public testing::EngineDataTest {
 protected:
  void SetUp() override {
    EngineDataTest::SetUp();
    if (IsSkipped()) return;
    save_ = tempDir().filePath(QStringLiteral("save"));
    QDir().mkpath(save_);
    GalleryDlDataSource::Options options;
    options.binaryManager = tools_;
    options.nativeDataSource = native_;
    options.bodyIdleLimit = std::chrono::seconds(3);
    engine_ = std::make_shared<GalleryDlDataSource>(std::move(options));
    ASSERT_TRUE(awaitTask(engine_->isAvailable())) << "gallery-dl is not installed (./dev installs it)";
    build();
  }

  void TearDown() override {
    if (repository_) {
      EXPECT_TRUE(pumpUntilTrue([&] { return repository_->engineRuns().runningGalleryMonitorCount() == 0; }, std::chrono::seconds(60)))
          << "a gallery monitor was still running";
    }
    repository_.reset();
    engine_.reset();
    server_.stop();
    DownloadDataTest::TearDown();
  }

  void build() {
    downloads::DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.nativeDataSource = native_;
    deps.galleryDlDataSource = engine_;
    deps.playlistContextHolder = std::make_shared<testing::NoPlaylistContexts>();
    deps.vaultAdmission = std::make_shared<testing::OpenVaultAdmission>();
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    repository_ = std::make_unique<downloads::DownloadRepositoryImpl>(std::move(deps));
  }

  qint64 galleryRow(const QString& url, const QString& plan, const QString& title = QStringLiteral("Set")) {
    return insertRow(downloads::DownloadStatus::queued, url, [&](downloads::NewDownloadRow& row) {
      row.downloadMethod = QStringLiteral("gallerydl");
      row.filename = QStringLiteral("set.jpg");
      row.savePath = save_;
      row.title = title;
      row.executionPlanJson = plan;
    });
  }

  // A browser collection of `count` images at /c<n>.jpg, remembered as the analysis would.
  void rememberCollection(const QString& page, int count) {
    GalleryDlInfo info;
    info.url = page;
    info.title = QStringLiteral("Set");
    for (int n = 1; n <= count; ++n) {
      GalleryDlItem item;
      item.index = n;
      item.url = server_.url(QStringLiteral("/c%1.jpg").arg(n));
      item.extension = QStringLiteral("jpg");
      info.items << item;
      server_.addBody(QStringLiteral("/c%1.jpg").arg(n), galleryBytes(n), "image/jpeg");
    }
    engine_->rememberResolvedInfo(page, info);
  }

  void start(qint64 id) {
    const core::Result<void> started = awaitTask(repository_->startDownload(id));
    ASSERT_TRUE(started.isSuccess()) << failureOf(started);
  }

  bool settled() {
    return pumpUntilTrue([&] { return repository_->engineRuns().runningGalleryMonitorCount() == 0; }, std::chrono::seconds(90));
  }

  QStringList completedTitles(qint64 except) {
    QStringList titles;
    for (const auto& row : select(QStringLiteral("SELECT title FROM downloads WHERE status = 'completed' AND id != ?1 "
                                                 "ORDER BY title"),
                                  sqlArgs(except))
                               .rows) {
      titles << row.at(0).toString();
    }
    return titles;
  }

  // Hidden work folders (staging, transfer workspaces) left in the save folder.
  QStringList workFolders() const {
    return QDir(save_).entryList({QStringLiteral(".pelmor-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  int receiptCount(qint64 id) { return column(id, QStringLiteral("execution_plan_json")).count(QLatin1String("\"published\":true")); }

  LoopbackHttpServer server_;
  QString save_;
  std::shared_ptr<DownloadNativeDataSource> native_ = std::make_shared<DownloadNativeDataSource>();
  std::shared_ptr<GalleryDlDataSource> engine_;
  std::unique_ptr<downloads::DownloadRepositoryImpl> repository_;
};

TEST_F(GalleryDownloadTest, GalleryDlRouteCompletesTheRowNamedAfterTheFile) {
  server_.addBody(QStringLiteral("/photo.jpg"), galleryBytes(1), "image/jpeg");
  const qint64 id = galleryRow(server_.url(QStringLiteral("/photo.jpg")), planJson(QStringLiteral("photo"), std::nullopt, 1));
  start(id);
  ASSERT_TRUE(settled());
  ASSERT_EQ(column(id, QStringLiteral("status")), QStringLiteral("completed")) << column(id, QStringLiteral("error_message")).toStdString();
  const QString name = QStringLiteral("d%1_photo.jpg").arg(id);
  EXPECT_EQ(column(id, QStringLiteral("filename")), name);
  EXPECT_EQ(readBytes(QDir(save_).filePath(name)), galleryBytes(1));
  EXPECT_EQ(column(id, QStringLiteral("downloaded_bytes")), QStringLiteral("4000"));
  EXPECT_TRUE(workFolders().isEmpty()) << workFolders().join(QLatin1Char(',')).toStdString();
}

TEST_F(GalleryDownloadTest, AFailingGalleryDlRunFailsTheRowWithItsHintAndKeepsTheFirstCause) {
  server_.setStatus(QStringLiteral("/gone.jpg"), 404);
  const qint64 id = galleryRow(server_.url(QStringLiteral("/gone.jpg")), planJson(QStringLiteral("gone"), std::nullopt, 1));
  start(id);
  ASSERT_TRUE(settled());
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("failed"));
  EXPECT_TRUE(column(id, QStringLiteral("error_message")).endsWith(QLatin1String("Content not found (404)")))
      << column(id, QStringLiteral("error_message")).toStdString();
  EXPECT_TRUE(workFolders().isEmpty());

  // A retry keeps the first cause and names the latest one.
  exec(QStringLiteral("UPDATE downloads SET status = 'queued' WHERE id = ?1"), sqlArgs(id));
  start(id);
  ASSERT_TRUE(settled());
  EXPECT_TRUE(column(id, QStringLiteral("error_message")).contains(QLatin1String("Original gallery failure: Content not found (404); latest retry failure: Content not found (404)")))
      << column(id, QStringLiteral("error_message")).toStdString();
}

TEST_F(GalleryDownloadTest, AnUnreadablePlanFailsItsStartAndKeepsThePlan) {
  const qint64 old = galleryRow(server_.url(QStringLiteral("/a.jpg")), QStringLiteral(R"({"kind":"gallerydl","version":4})"));
  const core::Result<void> refused = awaitTask(repository_->startDownload(old));
  ASSERT_TRUE(refused.isFailure());
  EXPECT_EQ(testing::messageOf(refused),
            QStringLiteral("This older gallery download has no saved retry data. Start it again from the source."));
  EXPECT_EQ(column(old, QStringLiteral("status")), QStringLiteral("failed"));
}

TEST_F(GalleryDownloadTest, BrowserCollectionWithMissingItemsFailsPartlyAndTheRetryFetchesOnlyThose) {
  const QString page = server_.url(QStringLiteral("/set.html"));
  rememberCollection(page, 5);
  server_.setStatus(QStringLiteral("/c2.jpg"), 404);
  server_.setStatus(QStringLiteral("/c4.jpg"), 404);
  const qint64 id = galleryRow(page, planJson(QStringLiteral("set"), QStringLiteral("all"), 5));
  start(id);
  ASSERT_TRUE(settled());

  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("failed"));
  EXPECT_EQ(column(id, QStringLiteral("error_message")),
            QStringLiteral("unknown:Downloaded 3/5 files. Retry downloads only the 2 remaining file(s)."));
  const auto plan = GalleryDownloadPlan::tryFromJsonString(column(id, QStringLiteral("execution_plan_json")));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->range, QStringLiteral("browser-items:2,4"));
  EXPECT_EQ(completedTitles(id), (QStringList{"Set (1/5)", "Set (3/5)", "Set (5/5)"}));
  for (int n : {1, 3, 5}) {
    EXPECT_EQ(readBytes(QDir(save_).filePath(QStringLiteral("d%1_set_%2.jpg").arg(id).arg(n))), galleryBytes(n));
  }

  // The server serves them now; a retry (the row queued again) fetches only those two.
  server_.setBehavior(QStringLiteral("/c2.jpg"), testing::HttpBehavior{galleryBytes(2), "image/jpeg"});
  server_.setBehavior(QStringLiteral("/c4.jpg"), testing::HttpBehavior{galleryBytes(4), "image/jpeg"});
  server_.clearRequests();
  exec(QStringLiteral("UPDATE downloads SET status = 'queued' WHERE id = ?1"), sqlArgs(id));
  start(id);
  ASSERT_TRUE(settled());
  QStringList fetched;
  for (const auto& request : server_.requests()) fetched << request.path;
  EXPECT_EQ(fetched, (QStringList{"/c2.jpg", "/c4.jpg"}));
  EXPECT_EQ(completedTitles(id), (QStringList{"Set (1/5)", "Set (2/5)", "Set (3/5)", "Set (4/5)", "Set (5/5)"}));
  // The collection row gave way to its five children.
  EXPECT_EQ(column(id, QStringLiteral("history_visible")), QStringLiteral("0"));
  EXPECT_TRUE(workFolders().isEmpty()) << workFolders().join(QLatin1Char(',')).toStdString();
}

TEST_F(GalleryDownloadTest, PauseMidCollectionLeavesThePausedRowAndResumeFetchesTheRest) {
  const QString page = server_.url(QStringLiteral("/slow.html"));
  rememberCollection(page, 4);
  for (int n = 2; n <= 4; ++n) server_.setDelay(QStringLiteral("/c%1.jpg").arg(n), std::chrono::milliseconds(1500));
  const qint64 id = galleryRow(page, planJson(QStringLiteral("slow"), QStringLiteral("all"), 4));
  start(id);
  ASSERT_TRUE(pumpUntilTrue([&] { return receiptCount(id) >= 1; }, std::chrono::seconds(30)));

  const core::Result<void> paused = awaitTask(repository_->lifecycle()->pauseDownload(id));
  ASSERT_TRUE(paused.isSuccess()) << failureOf(paused);
  EXPECT_EQ(repository_->engineRuns().runningGalleryMonitorCount(), 0);
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("paused"));
  EXPECT_EQ(column(id, QStringLiteral("error_message")), QStringLiteral("null"));
  EXPECT_EQ(engine_->activeDirectTransferCount(), 0);
  const int firstFetches = server_.requestCount(QStringLiteral("/c1.jpg"));

  for (int n = 2; n <= 4; ++n) server_.setDelay(QStringLiteral("/c%1.jpg").arg(n), std::chrono::milliseconds(0));
  const core::Result<void> resumed = awaitTask(repository_->lifecycle()->resumeDownload(id));
  ASSERT_TRUE(resumed.isSuccess()) << failureOf(resumed);
  start(id);
  ASSERT_TRUE(settled());
  EXPECT_EQ(server_.requestCount(QStringLiteral("/c1.jpg")), firstFetches);
  EXPECT_EQ(completedTitles(id), (QStringList{"Set (1/4)", "Set (2/4)", "Set (3/4)", "Set (4/4)"}));
  EXPECT_TRUE(workFolders().isEmpty()) << workFolders().join(QLatin1Char(',')).toStdString();
}

TEST_F(GalleryDownloadTest, CancelAfterTwoPublishedFilesRemovesThemAndLeavesNoWorkspace) {
  const QString page = server_.url(QStringLiteral("/cancel.html"));
  rememberCollection(page, 4);
  server_.setStall(QStringLiteral("/c3.jpg"), 100, std::chrono::seconds(20));
  const qint64 id = galleryRow(page, planJson(QStringLiteral("cancel"), QStringLiteral("all"), 4));
  start(id);
  ASSERT_TRUE(pumpUntilTrue([&] { return receiptCount(id) == 2 && engine_->activeDirectTransferCount() == 1; },
                            std::chrono::seconds(30)));
  const core::Result<void> cancelled = awaitTask(repository_->lifecycle()->cancelDownload(id));
  ASSERT_TRUE(cancelled.isSuccess()) << failureOf(cancelled);
  ASSERT_TRUE(settled());
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("cancelled"));
  EXPECT_FALSE(QFileInfo::exists(QDir(save_).filePath(QStringLiteral("d%1_cancel_1.jpg").arg(id))));
  EXPECT_FALSE(QFileInfo::exists(QDir(save_).filePath(QStringLiteral("d%1_cancel_2.jpg").arg(id))));
  EXPECT_TRUE(QDir(save_).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_TRUE(workFolders().isEmpty()) << workFolders().join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(server_.requestCount(QStringLiteral("/c4.jpg")), 0);
}

TEST_F(GalleryDownloadTest, CancelOfAHangingGalleryDlLeavesNoProcessAndNoStaging) {
  server_.addBody(QStringLiteral("/held.jpg"), galleryBytes(9, 400000), "image/jpeg");
  server_.setStall(QStringLiteral("/held.jpg"), 1000, std::chrono::seconds(60));
  const QString url = server_.url(QStringLiteral("/held.jpg"));
  const qint64 id = galleryRow(url, planJson(QStringLiteral("held"), std::nullopt, 1));
  start(id);
  ASSERT_TRUE(pumpUntilTrue([&] { return server_.requestCount(QStringLiteral("/held.jpg")) > 0; }, std::chrono::seconds(30)));
  ASSERT_FALSE(testing::processesWith(url.toUtf8()).isEmpty());
  const core::Result<void> cancelled = awaitTask(repository_->lifecycle()->cancelDownload(id));
  ASSERT_TRUE(cancelled.isSuccess()) << failureOf(cancelled);
  ASSERT_TRUE(settled());
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("cancelled"));
  EXPECT_TRUE(pumpUntilTrue([&] { return testing::processesWith(url.toUtf8()).isEmpty(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(workFolders().isEmpty()) << workFolders().join(QLatin1Char(',')).toStdString();
  EXPECT_TRUE(QDir(save_).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(GalleryDownloadTest, ProxyPasswordNeverReachesTheCommandLineOrTheLog) {
  // A second loopback server stands in for an HTTP proxy: it answers the absolute-form request.
  LoopbackHttpServer proxy;
  const QString target = server_.url(QStringLiteral("/via.jpg"));
  testing::HttpBehavior answer{galleryBytes(5), "image/jpeg"};
  answer.delay = std::chrono::milliseconds(2500);
  proxy.setBehavior(target, answer);
  const QString password = QStringLiteral("s3cretPassw0rd");
  const QString proxyUrl = QStringLiteral("http://agent:%1@127.0.0.1:%2").arg(password).arg(proxy.port());
  const qint64 id = galleryRow(target, planJson(QStringLiteral("via"), std::nullopt, 1, [&](GalleryDownloadPlan& plan) {
    plan.proxyUrl = QStringLiteral("http://agent@127.0.0.1:%1").arg(proxy.port());
  }));
  repository_->engineRuns().setProxyPasswordLookup([password](QString) -> QCoro::Task<std::optional<QString>> { co_return password; });
  EXPECT_FALSE(column(id, QStringLiteral("execution_plan_json")).contains(password));
  const QDir privateRoot(core::privateTempRootPath());
  const QStringList proxyFolder{QStringLiteral(".pelmor-gallery-proxy-*")};
  const QStringList before = privateRoot.entryList(proxyFolder, QDir::Dirs | QDir::Hidden);
  start(id);
  QList<QByteArray> commandLines;
  ASSERT_TRUE(pumpUntilTrue([&] {
    for (qint64 pid : testing::processesWith(target.toUtf8())) {
      QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
      if (cmdline.open(QIODevice::ReadOnly)) commandLines << cmdline.readAll();
    }
    return !commandLines.isEmpty();
  }, std::chrono::seconds(20)));
  // While the tool runs, its proxy settings are an owner-only file in an owner-only folder.
  QStringList during = privateRoot.entryList(proxyFolder, QDir::Dirs | QDir::Hidden);
  for (const QString& old : before) during.removeAll(old);
  ASSERT_EQ(during.size(), 1);
  const QFileInfo folderInfo(privateRoot.filePath(during.front()));
  const QFileInfo fileInfo(privateRoot.filePath(during.front() + QStringLiteral("/proxy.json")));
  EXPECT_EQ(folderInfo.permissions() & 0x0077, QFileDevice::Permissions());
  EXPECT_EQ(fileInfo.permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                        QFileDevice::WriteUser);
  ASSERT_TRUE(settled());
  EXPECT_FALSE(QFileInfo::exists(folderInfo.absoluteFilePath()));
  for (const QByteArray& line : commandLines) EXPECT_FALSE(line.contains(password.toUtf8())) << line.toStdString();
  ASSERT_EQ(column(id, QStringLiteral("status")), QStringLiteral("completed")) << column(id, QStringLiteral("error_message")).toStdString();
  ASSERT_FALSE(proxy.requests().isEmpty());
  EXPECT_TRUE(proxy.requests().front().header("Proxy-Authorization").startsWith("Basic "));
  const QString logs = awaitTask(core::appLogger.getRecentLogs(2000));
  EXPECT_FALSE(logs.contains(password));
  EXPECT_FALSE(proxyUrl.isEmpty());
}

class GalleryEngineTest : public GalleryDownloadTest {
 protected:
  QList<GalleryDlProgressEvent> run(GalleryDlDownloadRequest request) {
    auto events = std::make_shared<QList<GalleryDlProgressEvent>>();
    const core::Result<void> ran = awaitTask(engine_->downloadWithProgress(
        std::move(request), [events](GalleryDlProgressEvent event) -> QCoro::Task<> {
          events->append(std::move(event));
          co_return;
        }));
    EXPECT_TRUE(ran.isSuccess()) << failureOf(ran);
    return *events;
  }
  GalleryDlDownloadRequest request(const QString& url, const QString& name, std::optional<QString> range = std::nullopt) {
    GalleryDlDownloadRequest r;
    r.url = url;
    r.outputDir = save_;
    r.outputFilename = name;
    r.range = std::move(range);
    return r;
  }
  void rememberItem(const QString& page, const QString& url, QMap<QString, QString> headers = {}) {
    GalleryDlInfo info;
    info.url = page;
    GalleryDlItem item;
    item.url = url;
    item.extension = QStringLiteral("jpg");
    item.httpHeaders = std::move(headers);
    info.items << item;
    engine_->rememberResolvedInfo(page, info);
  }
  static QString lastText(const QList<GalleryDlProgressEvent>& events) {
    return events.isEmpty() ? QString() : describeGalleryEvent(events.back());
  }
};

TEST_F(GalleryEngineTest, DirectItemFailuresEndInTheirMessages) {
  LoopbackHttpServer items;
  items.addBody(QStringLiteral("/page.jpg"), "<html></html>", "text/html; charset=utf-8");
  items.addBody(QStringLiteral("/empty.jpg"), QByteArray(), "image/jpeg");
  testing::HttpBehavior shortBody{galleryBytes(1, 1000), "image/jpeg"};
  shortBody.stall = testing::HttpStall{600, std::chrono::seconds(1)};
  items.setBehavior(QStringLiteral("/short.jpg"), shortBody);
  items.addBody(QStringLiteral("/stalled.jpg"), galleryBytes(2, 100000), "image/jpeg");
  items.setStall(QStringLiteral("/stalled.jpg"), 500, std::chrono::seconds(20));
  items.setRedirect(QStringLiteral("/elsewhere.jpg"), QStringLiteral("file:///etc/passwd"));
  const struct {
    const char* path;
    QString message;
  } cases[] = {
      {"/page.jpg", QStringLiteral("Media server returned text/html instead of a file")},
      {"/empty.jpg", QStringLiteral("Media server returned no data")},
      {"/short.jpg", QStringLiteral("Incomplete media response (600 of 1000 bytes)")},
      {"/stalled.jpg", QStringLiteral("Direct media request failed")},
      {"/elsewhere.jpg", QStringLiteral("Direct media request failed")},
  };
  for (const auto& c : cases) {
    // The single remembered item is fetched directly; its failure then goes to gallery-dl, which
    // is given an address it cannot use, so the direct failure's message is the outcome.
    const QString page = QStringLiteral("file:///page/") + QString::fromLatin1(c.path);
    rememberItem(page, items.url(QString::fromLatin1(c.path)));
    const QList<GalleryDlProgressEvent> events = run(request(page, QStringLiteral("d1_x"), QStringLiteral("1")));
    EXPECT_EQ(lastText(events), QStringLiteral("error: ") + c.message) << c.path;
  }
  EXPECT_TRUE(workFolders().isEmpty()) << workFolders().join(QLatin1Char(',')).toStdString();
  EXPECT_TRUE(QDir(save_).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The TikTok catalog's fresh resolution: each call answers the post with the HD video at the
// next of the given paths.
class SteppingReceiptResolver final : public ports::TikTokReceiptResolver {
 public:
  SteppingReceiptResolver(LoopbackHttpServer& server, QStringList paths) : server_(server), paths_(std::move(paths)) {}
  QCoro::Task<core::Result<GalleryDlInfo>> refreshInfo(QString url, std::optional<QString>) override {
    TikTokResolvedPost post;
    post.catalog.sourceUrl = url;
    post.catalog.title = QStringLiteral("Post");
    TikTokVariantReceipt hd;
    hd.variant.identity = {TikTokMediaSelector::hdVideoNoWatermark, QStringLiteral("hdplay"), std::nullopt};
    hd.variant.extension = QStringLiteral("mp4");
    hd.url = server_.url(paths_.value(calls++, paths_.last()));
    hd.label = QStringLiteral("HD video");
    post.receipts << hd;
    co_return core::Result<GalleryDlInfo>::success(post.toGalleryDlInfo());
  }
  int calls = 0;

 private:
  LoopbackHttpServer& server_;
  QStringList paths_;
};

TEST_F(GalleryEngineTest, ATikTokSelectionWhoseRememberedLinkIsRefusedIsResolvedAgainThroughTheCatalog) {
  server_.setStatus(QStringLiteral("/stale_hd.mp4"), 403);
  server_.addBody(QStringLiteral("/fresh_hd.mp4"), galleryBytes(7), "video/mp4");
  auto resolver = std::make_shared<SteppingReceiptResolver>(server_, QStringList{"/stale_hd.mp4", "/fresh_hd.mp4"});
  GalleryDlDataSource::Options options;
  options.binaryManager = tools_;
  options.nativeDataSource = native_;
  options.tiktokResolver = resolver;
  engine_ = std::make_shared<GalleryDlDataSource>(std::move(options));
  const QString post = QStringLiteral("https://www.tiktok.com/@a/video/7300000000000000001");
  // The analysis remembered the HD link that the CDN now refuses.
  ASSERT_TRUE(awaitTask(engine_->resolveTikTokInfo(post)).isSuccess());
  ASSERT_EQ(resolver->calls, 1);

  const QList<GalleryDlProgressEvent> events = run(request(post, QStringLiteral("d5_post"), QStringLiteral("tiktok:video:hd")));
  ASSERT_TRUE(!events.isEmpty() && std::holds_alternative<GalleryDlDownloadComplete>(events.back())) << lastText(events).toStdString();
  EXPECT_EQ(resolver->calls, 2);
  EXPECT_EQ(server_.requestCount(QStringLiteral("/stale_hd.mp4")), 1);
  EXPECT_EQ(server_.requestCount(QStringLiteral("/fresh_hd.mp4")), 1);
  EXPECT_EQ(readBytes(QDir(save_).filePath(QStringLiteral("d5_post.mp4"))), galleryBytes(7));

  // With nothing remembered the selection is resolved first; a refusal after that re-resolution
  // ends with the direct failure, never in gallery-dl.
  auto refusing = std::make_shared<SteppingReceiptResolver>(server_, QStringList{"/stale_hd.mp4"});
  GalleryDlDataSource::Options again;
  again.binaryManager = tools_;
  again.tiktokResolver = refusing;
  engine_ = std::make_shared<GalleryDlDataSource>(std::move(again));
  const QList<GalleryDlProgressEvent> refused = run(request(post, QStringLiteral("d6_post"), QStringLiteral("tiktok:video:hd")));
  EXPECT_EQ(refusing->calls, 1);
  EXPECT_TRUE(lastText(refused).startsWith(QLatin1String("error: "))) << lastText(refused).toStdString();
  EXPECT_FALSE(lastText(refused).contains(QLatin1String("gallery-dl")));
  EXPECT_FALSE(QFileInfo::exists(QDir(save_).filePath(QStringLiteral("d6_post.mp4"))));
}

TEST_F(GalleryEngineTest, RedirectToAnotherOriginCarriesNeitherTheCookieNorTheCapturedHeaders) {
  LoopbackHttpServer other;
  other.addBody(QStringLiteral("/b.jpg"), galleryBytes(3), "image/jpeg");
  server_.setRedirect(QStringLiteral("/a.jpg"), other.url(QStringLiteral("/b.jpg")));
  const QString jar = tempDir().filePath(QStringLiteral("jar.txt"));
  writeBytes(jar, "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc\n");
  const QString page = server_.url(QStringLiteral("/post"));
  rememberItem(page, server_.url(QStringLiteral("/a.jpg")), {{QStringLiteral("X-Token"), QStringLiteral("t1")}});
  GalleryDlDownloadRequest r = request(page, QStringLiteral("d1_post"), QStringLiteral("1"));
  r.cookiesFile = jar;
  const QList<GalleryDlProgressEvent> events = run(r);
  ASSERT_TRUE(!events.isEmpty() && std::holds_alternative<GalleryDlDownloadComplete>(events.back())) << lastText(events).toStdString();
  EXPECT_EQ(readBytes(QDir(save_).filePath(QStringLiteral("d1_post.jpg"))), galleryBytes(3));
  const testing::RecordedRequest first = server_.requestsFor(QStringLiteral("/a.jpg")).front();
  EXPECT_EQ(first.header("Cookie"), QByteArray("session=abc"));
  EXPECT_EQ(first.header("X-Token"), QByteArray("t1"));
  const testing::RecordedRequest second = other.requestsFor(QStringLiteral("/b.jpg")).front();
  EXPECT_FALSE(second.hasHeader("Cookie"));
  EXPECT_FALSE(second.hasHeader("X-Token"));
  EXPECT_EQ(second.header("Referer"), page.toUtf8());

  // A jar with one bad line sends no cookie at all.
  writeBytes(jar, "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc\nbad line\n");
  server_.clearRequests();
  rememberItem(page, server_.url(QStringLiteral("/a.jpg")));
  const QList<GalleryDlProgressEvent> refused = run(r);
  EXPECT_TRUE(server_.requestsFor(QStringLiteral("/a.jpg")).isEmpty() ||
              !server_.requestsFor(QStringLiteral("/a.jpg")).front().hasHeader("Cookie"));
}

TEST_F(GalleryEngineTest, AudioExtractionThatFailsIsRetriedFromTheKeptFileWithoutANewRequest) {
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  server_.addBody(QStringLiteral("/clip.mp4"), readBytes(clips.mp4), "video/mp4");
  testing::FakeTool failing;
  failing.err("ffmpeg stand-in: refusing").exitCode = 1;
  const QString broken = testing::writeScriptTool(tempDir().path(), QStringLiteral("ffmpeg"), failing);
  GalleryDlDownloadRequest r = request(server_.url(QStringLiteral("/clip.mp4")), QStringLiteral("d1_clip"));
  r.audioFormat = QStringLiteral("MP3");
  r.ffmpegPath = broken;
  const QList<GalleryDlProgressEvent> first = run(r);
  EXPECT_EQ(lastText(first), QStringLiteral("error: Audio extraction failed: ffmpeg stand-in: refusing"));
  EXPECT_EQ(engine_->audioRecoveryCount(), 1);
  const QString kept = QDir(save_).filePath(QStringLiteral("d1_clip.mp4"));
  EXPECT_TRUE(QFileInfo::exists(kept));
  EXPECT_EQ(server_.requestCount(QStringLiteral("/clip.mp4")), 1);

  r.ffmpegPath = QStringLiteral("/usr/bin/ffmpeg");
  const QList<GalleryDlProgressEvent> retry = run(r);
  ASSERT_FALSE(retry.isEmpty());
  const auto* complete = std::get_if<GalleryDlDownloadComplete>(&retry.back());
  ASSERT_TRUE(complete) << lastText(retry).toStdString();
  EXPECT_EQ(complete->files, QStringList{QDir(save_).filePath(QStringLiteral("d1_clip.mp3"))});
  EXPECT_GT(QFileInfo(complete->files.front()).size(), 0);
  EXPECT_FALSE(QFileInfo::exists(kept));
  EXPECT_EQ(server_.requestCount(QStringLiteral("/clip.mp4")), 1);
  EXPECT_EQ(engine_->audioRecoveryCount(), 0);
}

TEST_F(GalleryEngineTest, PublicationNeverReplacesAndGalleryDlNeverSeesAnOption) {
  server_.addBody(QStringLiteral("/a.png"), galleryBytes(4), "image/png");
  writeBytes(QDir(save_).filePath(QStringLiteral("d1_a.png")), "older");
  const QList<GalleryDlProgressEvent> events = run(request(server_.url(QStringLiteral("/a.png")), QStringLiteral("d1_a")));
  ASSERT_FALSE(events.isEmpty());
  const auto* complete = std::get_if<GalleryDlDownloadComplete>(&events.back());
  ASSERT_TRUE(complete) << lastText(events).toStdString();
  EXPECT_EQ(complete->files, QStringList{QDir(save_).filePath(QStringLiteral("d1_a (1).png"))});
  EXPECT_EQ(readBytes(QDir(save_).filePath(QStringLiteral("d1_a.png"))), QByteArray("older"));

  const QList<GalleryDlProgressEvent> option = run(request(QStringLiteral("--exec=touch /tmp/x"), QStringLiteral("d1_b")));
  EXPECT_EQ(lastText(option), QStringLiteral("error: Only http and https links can be downloaded"));
  GalleryDlDownloadRequest badProxy = request(server_.url(QStringLiteral("/a.png")), QStringLiteral("d1_c"));
  badProxy.proxyUrl = QStringLiteral("ftp://127.0.0.1:21");
  const core::Result<void> refused = awaitTask(engine_->downloadWithProgress(
      badProxy, [](GalleryDlProgressEvent) -> QCoro::Task<> { co_return; }));
  ASSERT_TRUE(refused.isFailure());
  EXPECT_EQ(testing::messageOf(refused), QStringLiteral("invalid_proxy_url"));
  EXPECT_TRUE(workFolders().isEmpty()) << workFolders().join(QLatin1Char(',')).toStdString();
}

TEST_F(GalleryEngineTest, ItemsBehindSocksOrHttpsProxiesGoThroughTheNativeEngine) {
  const core::Result<void> ready = awaitTask(bridge::downloadManagerInit(10));
  ASSERT_TRUE(ready.isSuccess() || ready.toString().contains(QLatin1String("already initialized"))) << failureOf(ready);
  server_.addBody(QStringLiteral("/n.jpg"), galleryBytes(6), "image/jpeg");
  // Nothing listens on the proxy's port: the native engine's failure, without the password.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const quint16 port = closed.serverPort();
  closed.close();
  const QString page = QStringLiteral("file:///page/native");
  rememberItem(page, server_.url(QStringLiteral("/n.jpg")));
  GalleryDlDownloadRequest r = request(page, QStringLiteral("d1_n"), QStringLiteral("1"));
  r.proxyUrl = QStringLiteral("socks5://agent:pr0xySecret@127.0.0.1:%1").arg(port);
  const QList<GalleryDlProgressEvent> events = run(r);
  const QString outcome = lastText(events);
  EXPECT_TRUE(outcome.startsWith(QLatin1String("error: "))) << outcome.toStdString();
  EXPECT_FALSE(outcome.contains(QLatin1String("pr0xySecret"))) << outcome.toStdString();
  EXPECT_EQ(server_.requestCount(QStringLiteral("/n.jpg")), 0);

  // Without the native engine such a transfer cannot run at all.
  GalleryDlDataSource::Options options;
  options.binaryManager = tools_;
  GalleryDlDataSource plain(std::move(options));
  GalleryDlInfo info;
  info.url = page;
  GalleryDlItem item;
  item.url = server_.url(QStringLiteral("/n.jpg"));
  item.extension = QStringLiteral("jpg");
  info.items << item;
  plain.rememberResolvedInfo(page, info, r.proxyUrl);
  auto collected = std::make_shared<QList<GalleryDlProgressEvent>>();
  ASSERT_TRUE(awaitTask(plain.downloadWithProgress(r, [collected](GalleryDlProgressEvent event) -> QCoro::Task<> {
                collected->append(std::move(event));
                co_return;
              })).isSuccess());
  EXPECT_EQ(lastText(*collected), QStringLiteral("error: Configured proxy transport is unavailable"));
  EXPECT_TRUE(workFolders().isEmpty()) << workFolders().join(QLatin1Char(',')).toStdString();
}

TEST_F(GalleryEngineTest, ASpeedLimitedItemArrivesWholeAndACancelDuringTheWaitEndsItCancelled) {
  server_.addBody(QStringLiteral("/slow.jpg"), galleryBytes(7, 30000), "image/jpeg");
  const QString page = QStringLiteral("file:///page/slow");
  rememberItem(page, server_.url(QStringLiteral("/slow.jpg")));
  GalleryDlDownloadRequest limited = request(page, QStringLiteral("d1_slow"), QStringLiteral("1"));
  limited.speedLimitBytes = 60000;
  const QList<GalleryDlProgressEvent> events = run(limited);
  ASSERT_FALSE(events.isEmpty());
  ASSERT_TRUE(std::holds_alternative<GalleryDlDownloadComplete>(events.back())) << lastText(events).toStdString();
  EXPECT_EQ(readBytes(QDir(save_).filePath(QStringLiteral("d1_slow.jpg"))), galleryBytes(7, 30000));

  rememberItem(page, server_.url(QStringLiteral("/slow.jpg")));
  GalleryDlDownloadRequest crawling = request(page, QStringLiteral("d1_crawl"), QStringLiteral("1"));
  crawling.speedLimitBytes = 2000;
  auto collected = std::make_shared<QList<GalleryDlProgressEvent>>();
  auto ended = std::make_shared<bool>(false);
  QCoro::Task<> running = [](std::shared_ptr<GalleryDlDataSource> engine, GalleryDlDownloadRequest r,
                             std::shared_ptr<QList<GalleryDlProgressEvent>> out, std::shared_ptr<bool> done) -> QCoro::Task<> {
    (void)co_await engine->downloadWithProgress(std::move(r), [out](GalleryDlProgressEvent event) -> QCoro::Task<> {
      out->append(std::move(event));
      co_return;
    });
    *done = true;
  }(engine_, crawling, collected, ended);
  ASSERT_TRUE(pumpUntilTrue([&] { return !collected->isEmpty(); }));
  awaitTask(engine_->cancelDownloadForPlan(crawling.outputFilename, crawling.range, crawling.url));
  ASSERT_TRUE(pumpUntilTrue([&] { return *ended; }));
  EXPECT_EQ(lastText(*collected), QStringLiteral("cancelled"));
  EXPECT_EQ(engine_->activeDirectTransferCount(), 0);
  EXPECT_FALSE(QFileInfo::exists(QDir(save_).filePath(QStringLiteral("d1_crawl.jpg"))));
  EXPECT_TRUE(workFolders().isEmpty()) << workFolders().join(QLatin1Char(',')).toStdString();
}

TEST_F(GalleryEngineTest, PathsTheToolNamesOutsideItsStagingFolderOrThroughLinksAreIgnored) {
  // A stand-in gallery-dl that names a real file of its run, a file elsewhere, a skipped file
  // elsewhere and a link out of its staging folder.
  const QString url = QStringLiteral("http://127.0.0.1:9/p.jpg");
  const QString outputName = QStringLiteral("d1_p");
  const QString staging = QDir(save_).filePath(gallery::cliStagingName(gallery::processKey(outputName, std::nullopt, url)));
  const QString outside = tempDir().filePath(QStringLiteral("outside.jpg"));
  writeBytes(outside, "not yours");
  const QString toolDir = tempDir().filePath(QStringLiteral("tool"));
  QDir().mkpath(toolDir);
  const QString script = toolDir + QStringLiteral("/gallery-dl");
  writeBytes(script, QStringLiteral("#!/bin/bash\n"
                                    "if [ \"$1\" = \"--version\" ]; then echo 1.25.3; exit 0; fi\n"
                                    "mkdir -p '%1'\n"
                                    "printf 'mine' > '%1/d1_p.jpg'\n"
                                    "ln -s '%2' '%1/d1_link.jpg'\n"
                                    "echo '%2'\n"
                                    "echo '# %2'\n"
                                    "echo '%1/d1_link.jpg'\n"
                                    "echo '%1/../../outside.jpg'\n"
                                    "echo '%1/d1_p.jpg'\n")
                         .arg(staging, outside)
                         .toUtf8());
  QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  core::BinaryManager::Options toolOptions;
  toolOptions.dataFolder = tempDir().filePath(QStringLiteral("standin-appdata"));
  toolOptions.systemTools = core::SystemToolSearch{{toolDir}, false};
  core::BinaryManager standInTools(std::move(toolOptions));
  GalleryDlDataSource::Options options;
  options.binaryManager = &standInTools;
  engine_ = std::make_shared<GalleryDlDataSource>(std::move(options));
  ASSERT_TRUE(awaitTask(engine_->isAvailable()));

  const QList<GalleryDlProgressEvent> events = run(request(url, outputName));
  ASSERT_FALSE(events.isEmpty());
  const auto* complete = std::get_if<GalleryDlDownloadComplete>(&events.back());
  ASSERT_TRUE(complete) << lastText(events).toStdString();
  EXPECT_EQ(complete->files, QStringList{QDir(save_).filePath(QStringLiteral("d1_p.jpg"))});
  EXPECT_EQ(readBytes(outside), QByteArray("not yours"));
  EXPECT_EQ(QDir(save_).entryList(QDir::Files | QDir::System | QDir::Hidden), QStringList{QStringLiteral("d1_p.jpg")});
  engine_.reset();
}

TEST(GalleryResolvedInfoTest, EntriesAreKeyedByNormalisedLinkAndProxyAndLastFifteenMinutes) {
  QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000);
  GalleryDlDataSource::Options options;
  options.clock = [&now] { return now; };
  GalleryDlDataSource engine(std::move(options));
  GalleryDlInfo info;
  info.url = QStringLiteral("https://cdn.site.test/resolved");
  for (int n = 1; n <= 2; ++n) {
    GalleryDlItem item;
    item.index = n;
    item.url = QStringLiteral("https://cdn.site.test/%1.jpg").arg(n);
    info.items << item;
  }
  engine.rememberResolvedInfo(QStringLiteral(" https://Site.TEST/post#frag "), info);
  ASSERT_TRUE(engine.resolvedInfos().item(QStringLiteral("https://site.test/post"), 2, std::nullopt));
  EXPECT_EQ(engine.resolvedInfos().item(QStringLiteral("https://site.test/post"), 2, std::nullopt)->url,
            QStringLiteral("https://cdn.site.test/2.jpg"));
  EXPECT_FALSE(engine.resolvedInfos().item(QStringLiteral("https://site.test/post"), 3, std::nullopt));
  EXPECT_FALSE(
      engine.resolvedInfos().items(QStringLiteral("https://site.test/post"), QStringLiteral("http://127.0.0.1:3128")));
  now = now.addSecs(900);
  EXPECT_EQ(engine.resolvedInfos().items(QStringLiteral("https://cdn.site.test/resolved"), std::nullopt)->size(), 2);
  now = now.addSecs(1);
  EXPECT_FALSE(engine.resolvedInfos().items(QStringLiteral("https://site.test/post"), std::nullopt));
  // The stale entry went under both of its keys.
  now = now.addSecs(-10);
  EXPECT_FALSE(engine.resolvedInfos().items(QStringLiteral("https://cdn.site.test/resolved"), std::nullopt));
}

}  // namespace
}  // namespace app::engines
