// Images and collections the agent asks for, through the service into the real start use case,
// the real gallery engine and a real database: one gallery download whose files come from a
// loopback server.

#include "features/browser/agent/webview_extension_download_service.h"

#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/domain/services/download_dispatch_guard.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/domain/usecases/engine_start_branches.h"
#include "features/downloads/domain/usecases/start_run_support.h"
#include "core/files/files_test_helpers.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"
#include "features/engines/public/gallery/gallery_dl_data_source.h"
#include "features/settings/public/domain/settings_state.h"
#include "support/loopback_http_server.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace app::browser::agent_gallery_tests {
namespace {

using Json = nlohmann::ordered_json;
using ::app::testing::awaitTask;
using ::app::testing::LoopbackHttpServer;
using ::app::testing::readBytes;

const QString kToken = QStringLiteral("1c2f7a9e-8d1a-4c61-9a55-0f3f1f0a7b22");

QByteArray bytesOf(int seed) {
  QByteArray bytes(3000, Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 13 + seed * 5) & 0xff);
  return bytes;
}

class AgentGalleryDownloadTest : public ::app::testing::EngineDataTest {
 protected:
  void SetUp() override {
    EngineDataTest::SetUp();
    if (IsSkipped()) return;
    save_ = tempDir().filePath(QStringLiteral("save"));
    QDir().mkpath(save_);
    engines::GalleryDlDataSource::Options options;
    options.binaryManager = tools_;
    options.nativeDataSource = native_;
    options.bodyIdleLimit = std::chrono::seconds(3);
    engine_ = std::make_shared<engines::GalleryDlDataSource>(std::move(options));

    downloads::DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.nativeDataSource = native_;
    deps.galleryDlDataSource = engine_;
    deps.playlistContextHolder = std::make_shared<::app::testing::NoPlaylistContexts>();
    deps.vaultAdmission = std::make_shared<::app::testing::OpenVaultAdmission>();
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    repository_ = std::make_shared<downloads::DownloadRepositoryImpl>(std::move(deps));

    downloads::StartRunServices services;
    services.repository = repository_;
    services.refererHolder = std::make_shared<downloads::DownloadRefererHolder>();
    services.seams.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    downloads::StartDownloadUseCase::Environment environment;
    environment.branches = std::make_shared<downloads::EngineStartBranches>(std::move(services));
    environment.workspaceRoot = tempDir().filePath(QStringLiteral("work"));
    environment.machineIsArm64 = false;
    environment.galleryDlAvailable = []() -> QCoro::Task<bool> { co_return true; };
    environment.ffmpegAvailable = []() -> QCoro::Task<bool> { co_return true; };
    auto guard = std::make_shared<downloads::DownloadDispatchGuard>([] { return false; }, []() -> QCoro::Task<bool> { co_return true; });
    start_ = std::make_shared<downloads::StartDownloadUseCase>(
        repository_, nullptr, engine_, nullptr, nullptr, guard, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        [] { return 3; }, [](QString) -> QCoro::Task<std::optional<qint64>> { co_return qint64(1) << 40; }, std::move(environment));
  }

  void TearDown() override {
    if (repository_) {
      EXPECT_TRUE(pumpUntilTrue([&] { return repository_->engineRuns().runningGalleryMonitorCount() == 0; }, std::chrono::seconds(60)));
    }
    start_.reset();
    repository_.reset();
    engine_.reset();
    server_.stop();
    DownloadDataTest::TearDown();
  }

  WebViewExtensionDownloadDependencies dependencies() {
    WebViewExtensionDownloadDependencies deps;
    const QString folder = save_;
    deps.materializer.library.libraryMode = false;
    deps.materializer.configuration.settings = [folder] {
      settings::SettingsState state;
      state.downloadPath = folder;
      state.usePlatformSubfolders = false;
      return state;
    };
    std::shared_ptr<downloads::StartDownloadUseCase> start = start_;
    deps.materializer.runs.start = [start](downloads::StartDownloadRequest request,
                                           downloads::DownloadCreationContext context) {
      return start->call(std::move(request), std::move(context));
    };
    std::shared_ptr<engines::GalleryDlDataSource> engine = engine_;
    deps.rememberGallery = [engine](QString url, engines::GalleryDlInfo info) { engine->rememberResolvedInfo(url, info); };
    return deps;
  }

  Json handle(const char* type, Json payload, const std::string& id) {
    const WebViewExtensionDownloadService service([this] { return dependencies(); });
    return awaitTask(service.handle(Json{{"bridgeToken", kToken.toStdString()}, {"requestId", id}, {"type", type}, {"payload", payload}},
                                    page_, kToken));
  }

  bool settled() {
    return pumpUntilTrue([&] { return repository_->engineRuns().runningGalleryMonitorCount() == 0; }, std::chrono::seconds(90));
  }

  QStringList savedFiles() const {
    QStringList files;
    for (const QString& name : QDir(save_).entryList(QDir::Files)) files << name;
    return files;
  }

  LoopbackHttpServer server_;
  QString save_;
  QString page_ = server_.url(QStringLiteral("/album.html"));
  std::shared_ptr<engines::DownloadNativeDataSource> native_ = std::make_shared<engines::DownloadNativeDataSource>();
  std::shared_ptr<engines::GalleryDlDataSource> engine_;
  std::shared_ptr<downloads::DownloadRepositoryImpl> repository_;
  std::shared_ptr<downloads::StartDownloadUseCase> start_;
};

TEST_F(AgentGalleryDownloadTest, TwelveImagesBecomeOneGalleryDownloadOfTwelveFiles) {
  Json images = Json::array();
  for (int n = 0; n < 12; ++n) {
    const QString path = QStringLiteral("/i%1.jpg").arg(n);
    server_.addBody(path, bytesOf(n), "image/jpeg");
    images.push_back(Json{{"sourceUrl", server_.url(path).toStdString()}, {"label", "photo" + std::to_string(n)},
                          {"mimeType", "image/jpeg"}, {"extension", "jpg"}, {"sourceIndex", n}});
  }
  const Json answer = handle("download-image-batch",
                             Json{{"schemaVersion", 1}, {"pageUrl", page_.toStdString()}, {"title", "Album"}, {"images", images}},
                             "11111111-2222-4333-8444-555555555555");
  ASSERT_EQ(answer.value("error", std::string("(ok)")), "(ok)") << answer.dump();
  ASSERT_TRUE(settled());
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads WHERE browser_intent_id = '11111111-2222-4333-8444-555555555555'")), 1);
  const QStringList files = savedFiles();
  EXPECT_EQ(files.size(), 12) << files.join(u' ').toStdString();
  QSet<QByteArray> contents;
  for (const QString& file : files) contents.insert(readBytes(QDir(save_).filePath(file)));
  for (int n = 0; n < 12; ++n) EXPECT_TRUE(contents.contains(bytesOf(n))) << n;
  // Every image was asked with the page as its Referer.
  int fetched = 0;
  for (const ::app::testing::RecordedRequest& request : server_.requests()) {
    if (!request.path.endsWith(QLatin1String(".jpg"))) continue;
    ++fetched;
    EXPECT_EQ(request.header("Referer"), page_.toUtf8()) << request.path.toStdString();
  }
  EXPECT_GE(fetched, 12);
}

TEST_F(AgentGalleryDownloadTest, ACollectionOfVideoAndAudioIsOneDownload) {
  server_.addBody(QStringLiteral("/clip.mp4"), bytesOf(1), "video/mp4");
  server_.addBody(QStringLiteral("/song.m4a"), bytesOf(2), "audio/mp4");
  const Json items = Json::array({Json{{"sourceIndex", 0}, {"sourceUrl", server_.url(QStringLiteral("/clip.mp4")).toStdString()},
                                       {"mediaKind", "video"}, {"extension", "mp4"}, {"mimeType", "video/mp4"}, {"label", "clip"}},
                                  Json{{"sourceIndex", 1}, {"sourceUrl", server_.url(QStringLiteral("/song.m4a")).toStdString()},
                                       {"mediaKind", "audio"}, {"extension", "m4a"}, {"mimeType", "audio/mp4"}, {"label", "song"}}});
  const Json answer = handle("download-media-collection",
                             Json{{"schemaVersion", 1}, {"pageUrl", page_.toStdString()}, {"title", "Mixed"}, {"items", items}},
                             "21111111-2222-4333-8444-555555555555");
  ASSERT_EQ(answer.value("error", std::string("(ok)")), "(ok)") << answer.dump();
  EXPECT_EQ(answer["value"]["itemCount"], 2);
  ASSERT_TRUE(settled());
  QSet<QByteArray> contents;
  for (const QString& file : savedFiles()) contents.insert(readBytes(QDir(save_).filePath(file)));
  EXPECT_TRUE(contents.contains(bytesOf(1)));
  EXPECT_TRUE(contents.contains(bytesOf(2)));
}

}  // namespace
}  // namespace app::browser::agent_gallery_tests
