// A subtitle the agent asks for, through the service into the in-app direct-file road: a real
// database file, the real native core and a loopback server that wants the frame as Referer.

#include "features/browser/agent/webview_extension_download_service.h"

#include "core/files/files_test_helpers.h"
#include "features/browser/direct_file_repository_fixture.h"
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

class AgentSubtitleTest : public fixtures::DirectFileRepositoryTest {
 protected:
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
