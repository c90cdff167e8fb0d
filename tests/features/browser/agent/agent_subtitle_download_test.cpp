// A subtitle the agent asks for, through the service into the in-app direct-file road: a real
// database file, the real native core and a loopback server that wants the frame as Referer.

#include "features/browser/agent/webview_extension_download_service.h"

#include "bridge/native_bridge.h"
#include "bridge/native_calls.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/files/files_test_helpers.h"
#include "core/process/process_work_admission_gate.h"
#include "features/browser/data/services/browser_direct_request_vault.h"
#include "features/browser/data/services/browser_secret_storage.h"
#include "features/browser/data/services/browser_vault_repository_ports.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/settings/domain/settings_state.h"
#include "support/loopback_http_server.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace app::browser::agent_subtitle_tests {
namespace {

using Json = nlohmann::ordered_json;
using ::app::testing::awaitTask;
using ::app::testing::LoopbackHttpServer;
using ::app::testing::readBytes;

const QString kToken = QStringLiteral("2c2f7a9e-8d1a-4c61-9a55-0f3f1f0a7b33");
const QByteArray kVtt = "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHello\n";

class AgentSubtitleTest : public ::app::testing::DownloadDataTest {
 protected:
  void SetUp() override {
    DownloadDataTest::SetUp();
    const core::Result<void> loaded = bridge::NativeBridge::initialize();
    ASSERT_TRUE(loaded.isSuccess()) << loaded.toString().toStdString();
    const core::Result<void> started = awaitTask(bridge::downloadManagerInit(10));
    const bool already = started.isFailure() && started.toString().contains(QLatin1String("already initialized"));
    ASSERT_TRUE(started.isSuccess() || already) << started.toString().toStdString();
    settings_.downloadPath = tempDir().filePath(QStringLiteral("downloads"));
    settings_.usePlatformSubfolders = false;
    downloads::DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.nativeDataSource = native_;
    deps.playlistContextHolder = std::make_shared<::app::testing::NoPlaylistContexts>();
    deps.vaultAdmission = std::make_shared<::app::testing::OpenVaultAdmission>();
    deps.workAdmissionGate = std::make_shared<core::ProcessWorkAdmissionGate>();
    deps.directRequestVault = std::make_shared<BrowserDirectRequestVaultPort>(vault_);
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    repository_ = std::make_shared<downloads::DownloadRepositoryImpl>(std::move(deps));
  }

  void TearDown() override {
    if (repository_) {
      EXPECT_TRUE(pumpUntilTrue([&] { return repository_->engineRuns().runningNativeMonitorCount() == 0; }, std::chrono::seconds(30)));
    }
    repository_.reset();
    DownloadDataTest::TearDown();
  }

  WebViewExtensionDownloadDependencies dependencies() {
    WebViewExtensionDownloadDependencies deps;
    deps.directFiles.downloads = repository_;
    deps.directFiles.directRequestVault = vault_;
    deps.directFiles.settings = [this] { return settings_; };
    deps.cookieSnapshot = [](QStringList) -> QCoro::Task<core::Result<std::optional<QString>>> {
      co_return core::Result<std::optional<QString>>::success(std::nullopt);
    };
    return deps;
  }

  LoopbackHttpServer server_;
  settings::SettingsState settings_;
  std::shared_ptr<BrowserDirectRequestVault> vault_ =
      std::make_shared<BrowserDirectRequestVault>(BrowserSecretStorage::inMemory(std::make_shared<core::InMemorySecureStorage>()));
  std::shared_ptr<downloads::DownloadNativeDataSource> native_ = std::make_shared<downloads::DownloadNativeDataSource>();
  std::shared_ptr<downloads::DownloadRepositoryImpl> repository_;
};

TEST_F(AgentSubtitleTest, ASubtitleRequestSavesItsVttFile) {
  const QString page = server_.url(QStringLiteral("/watch"));
  const QString frame = server_.url(QStringLiteral("/player/embed"));
  server_.addBody(QStringLiteral("/subs/en.vtt"), kVtt, "text/vtt");
  const Json request{{"bridgeToken", kToken.toStdString()},
                     {"requestId", "31111111-2222-4333-8444-555555555555"},
                     {"type", "download-subtitle"},
                     {"payload",
                      {{"url", server_.url(QStringLiteral("/subs/en.vtt")).toStdString()},
                       {"pageUrl", page.toStdString()},
                       {"frameUrl", frame.toStdString()},
                       {"title", "Lecture.SRT"},
                       {"extension", "vtt"}}}};
  const WebViewExtensionDownloadService service([this] { return dependencies(); });
  const Json answer = awaitTask(service.handle(request, page, kToken));
  ASSERT_EQ(answer.value("error", std::string("(ok)")), "(ok)") << answer.dump();
  const qint64 id = count(QStringLiteral("SELECT MAX(id) FROM downloads"));
  ASSERT_TRUE(pumpUntilTrue([&] { return column(id, QStringLiteral("status")) == u"completed"; }, std::chrono::seconds(30)))
      << column(id, QStringLiteral("error_message")).toStdString();
  EXPECT_EQ(readBytes(QDir(column(id, QStringLiteral("save_path"))).filePath(QStringLiteral("Lecture.vtt"))), kVtt);
  const auto sent = server_.requestsFor(QStringLiteral("/subs/en.vtt"));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().header("Referer"), frame.toUtf8());
}

}  // namespace
}  // namespace app::browser::agent_subtitle_tests
