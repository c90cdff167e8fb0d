/*
 * Checks how the newest yt-dlp release is read and how versions are compared. The comparison tests
 * call static functions with plain strings, while the fetch tests run a real HTTP client against a
 * loopback server that can be told to misbehave. A failed fetch is expected as a result with a
 * failure text and no tag, never as an exception, and it must not lead to an update.
 */
#include "core/tools/ytdlp_version_service.h"

#include "core/network/tool_http_client.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "tools_test_support.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::core {
namespace {

const QString kReleasePath = QStringLiteral("/repos/yt-dlp/yt-dlp-master-builds/releases/latest");

TEST(YtDlpVersionComparisonTest, LatestMustBeStrictlyNewerAndReadable) {
  struct Case {
    const char* latest;
    const char* current;
    bool newer;
  };
  // Parts are compared from left to right as numbers: 2026.03.10.232350 against 2026.03.10 is
  // equal in three parts, then 232350 beats the missing part, taken as 0. Likewise 2026.3.9 loses
  // because 9 is below 10. If either side cannot be read as a version the answer is false, so a
  // strange tag never causes an update.
  const Case cases[] = {
      {"2026.03.10.232350", "2026.03.10", true},   // a nightly build of the same day
      {"2026.03.10", "2026.03.10.232350", false},
      {"2026.3.9", "2026.03.10", false},           // parts compare as numbers
      {"2026.03.11", "2026.3.10", true},
      {"2026.03.10", "2026.03.10", false},
      {"2026.03.10.0", "2026.03.10", false},       // a missing part counts as 0
      {" 2026.03.11 ", "2026.03.10", true},        // surrounding blanks are trimmed
      {"2026", "2025.01.01", false},               // a tag without dots is never newer
      {"2026.03", "2025.01.01", false},            // fewer than three parts
      {"2026.03.1x", "2025.01.01", false},
      {"2027.01.01", "", false},
      {"2027.01.01", "nightly@2026.03.10", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(YtDlpVersionService::isNewerVersion(QString::fromLatin1(c.latest), QString::fromLatin1(c.current)), c.newer)
        << c.latest << " vs " << c.current;
  }
}

// The arguments are the other way round than in isNewerVersion: the installed version comes first
// and the latest tag second.
TEST(YtDlpVersionComparisonTest, NoUpdateForAnEmptyVersionOrAnUnknownTag) {
  EXPECT_TRUE(YtDlpVersionService::isUpdateAvailable(QStringLiteral("2026.03.10"), QStringLiteral("2026.03.10.232350")));
  EXPECT_FALSE(YtDlpVersionService::isUpdateAvailable(QStringLiteral("2026.03.10.232350"), QStringLiteral("2026.03.10")));
  EXPECT_FALSE(YtDlpVersionService::isUpdateAvailable(QString(), QStringLiteral("2099.01.01")));
  EXPECT_FALSE(YtDlpVersionService::isUpdateAvailable(QStringLiteral("2026.03.10"), std::nullopt));
}

class YtDlpVersionServiceTest : public ::testing::Test {
 protected:
  // Makes a new service for each use around the shared client. The default limit leaves ample time
  // for a local answer; the cases that expect a timeout pass a shorter one.
  YtDlpVersionService service(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    YtDlpVersionService::Options options;
    options.client = client_;
    options.releaseApiRoot = server_.baseUrl();
    options.limit = limit;
    options.userAgent = QStringLiteral("Tarnu/9.8.7");
    return YtDlpVersionService(options);
  }

  testing::LoopbackHttpServer server_;
  std::shared_ptr<ToolHttpClient> client_ = std::make_shared<ToolHttpClient>();
};

TEST_F(YtDlpVersionServiceTest, ReadsTheNewestTagWithTheApiHeaders) {
  server_.addBody(kReleasePath, R"({"tag_name":"2026.03.10.232350","name":"yt-dlp nightly"})", "application/json");
  YtDlpVersionService versions = service();

  const LatestYtDlpRelease release = testing::awaitTask(versions.fetchLatestRelease());
  EXPECT_EQ(release.tag, QStringLiteral("2026.03.10.232350"));
  EXPECT_TRUE(release.failure.isEmpty());

  const QList<testing::RecordedRequest> requests = server_.requestsFor(kReleasePath);
  // Counted before the update questions below, which look up the newest release themselves and
  // could add requests.
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].method, QByteArrayLiteral("GET"));
  EXPECT_EQ(requests[0].header("Accept"), QByteArrayLiteral("application/vnd.github.v3+json"));
  EXPECT_EQ(requests[0].header("User-Agent"), QByteArrayLiteral("Tarnu/9.8.7"));

  // With one argument the service fetches the latest tag itself and compares it with the given
  // version.
  EXPECT_TRUE(testing::awaitTask(versions.isUpdateAvailable(QStringLiteral("2026.03.10"))));
  EXPECT_FALSE(testing::awaitTask(versions.isUpdateAvailable(QStringLiteral("2026.03.10.232350"))));
}

TEST_F(YtDlpVersionServiceTest, EveryUnusableAnswerComesBackWithoutATag) {
  // A valid release description, but past the size any description has.
  const QByteArray oversized =
      QByteArrayLiteral(R"({"tag_name":"2099.01.01","pad":")") + QByteArray(2 << 20, 'x') + QByteArrayLiteral("\"}");
  struct Case {
    const char* label;
    testing::HttpBehavior behavior;
  };
  // Most answers name a 2099 release, so reading one despite its fault would look like an
  // available update. The silent case waits 3000 ms against a limit of 400 ms. The oversized one
  // is valid JSON with 2 << 20 = 2097152 bytes of padding, so only its length can make it fail.
  const Case cases[] = {
      {"server error", {.body = QByteArrayLiteral(R"({"tag_name":"2099.01.01"})"), .status = 500}},
      {"not JSON", {.body = QByteArrayLiteral("<html>rate limited</html>"), .contentType = "text/html"}},
      {"JSON array", {.body = QByteArrayLiteral(R"(["2099.01.01"])")}},
      {"tag as a number", {.body = QByteArrayLiteral(R"({"tag_name":20990101})")}},
      {"no tag", {.body = QByteArrayLiteral(R"({"name":"nightly"})")}},
      {"oversized", {.body = oversized}},
      {"silence past the limit", {.body = QByteArrayLiteral(R"({"tag_name":"2099.01.01"})"),
                                  .delay = std::chrono::milliseconds(3000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server_.setBehavior(kReleasePath, c.behavior);
    YtDlpVersionService versions = service(std::chrono::milliseconds(400));
    const LatestYtDlpRelease release = testing::awaitTask(versions.fetchLatestRelease());
    EXPECT_FALSE(release.tag.has_value());
    EXPECT_FALSE(release.failure.isEmpty());
    // 2020.01.01 is older than any tag used here, so false can only mean that no tag was accepted.
    EXPECT_FALSE(testing::awaitTask(versions.isUpdateAvailable(QStringLiteral("2020.01.01"))));
  }
}

// Nothing answers after the stop, and the result has the same form as for an unusable answer: no
// tag, but a failure text.
TEST_F(YtDlpVersionServiceTest, NoAnswerAtAllIsAFailure) {
  server_.stop();
  YtDlpVersionService versions = service();
  const LatestYtDlpRelease release = testing::awaitTask(versions.fetchLatestRelease());
  EXPECT_FALSE(release.tag.has_value());
  EXPECT_FALSE(release.failure.isEmpty());
}

}  // namespace
}  // namespace app::core
