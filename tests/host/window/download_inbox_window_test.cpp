// The download inbox in the host executable started for real: a producer writes request files
// into the inbox and a second copy of the host hands each deep link to the running one, which
// downloads from loopback and answers in the acknowledgement file. One app run serves the
// replays, the duplicate intent and the one-time POST; then the app is killed between its claim
// and any answer, and the next start takes the claim up.

#include "features/browser/domain/browser_envelope_fixtures.h"
#include "host/window/clip_server_window_fixture.h"
#include "support/secret_service.h"

#include <QtCore/QDirIterator>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace app::host {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Answer = std::pair<std::string, std::string>;

class DownloadInboxWindowTest : public testing::ClipServerWindowTest {
 protected:
  void SetUp() override {
    testing::ClipServerWindowTest::SetUp();
    if (HasFatalFailure()) return;
    // Cookies and the one-time POST body are kept in the keyring.
    const QString refused = keyring_.start(tempDir().filePath(QStringLiteral("keyring")), QByteArray("inbox-test"));
    ASSERT_TRUE(refused.isEmpty()) << refused.toStdString();
    QDir().mkpath(downloadsFolder());
    writePreferences(R"("settings_download_path": ")" + downloadsFolder().toUtf8() +
                     R"(", "settings_embed_metadata": false, "settings_embed_thumbnail": false,
                        "settings_auto_retry_enabled": false)");
    environment_ = launchEnvironment();
    // The producer's side: the inbox exists before its first request, private to the user.
    QDir().mkpath(inbox());
    ::chmod(QFile::encodeName(inbox()).constData(), 0700);
  }

  void TearDown() override {
    keyring_.resume();
    testing::ClipServerWindowTest::TearDown();
  }

  QString inbox() const { return QDir(appFolder()).filePath(QStringLiteral("inbox")); }
  QString pathOf(const QString& name) const { return QDir(inbox()).filePath(name); }
  bool exists(const QString& name) const { return QFileInfo::exists(pathOf(name)); }
  bool claimGone(const QString& id) const {
    return !exists(id + QStringLiteral(".claimed")) && !exists(id + QStringLiteral(".json"));
  }

  void writeRequest(const QString& id, const Json& request) const {
    // As a producer should: under a temporary name, then renamed.
    const QString temporary = pathOf(id + QStringLiteral(".json.tmp"));
    QFile file(temporary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(request.dump()));
    file.close();
    ASSERT_TRUE(QFile::rename(temporary, pathOf(id + QStringLiteral(".json"))));
  }

  std::optional<Answer> ackOf(const QString& id) const {
    QFile file(pathOf(id + QStringLiteral(".ack.json")));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const Json ack = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!ack.is_object() || ack.value("v", 0) != 1 || ack.value("id", "") != id.toStdString()) return Answer{"?", "?"};
    return Answer{ack.value("status", ""), ack.value("code", "")};
  }

  // The final answer: the acknowledgement once the claim is gone.
  std::optional<Answer> answerTo(const QString& id) {
    testing::runUntil([&] { return (claimGone(id) && ackOf(id)) || host_.state() != QProcess::Running; }, 120s);
    return claimGone(id) ? ackOf(id) : std::nullopt;
  }

  // A second copy of the host with the link of `id`; it hands it to the first and ends.
  void forward(const QString& id) {
    QProcess second;
    second.setProcessEnvironment(environment_);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(testing::hostExecutable(), {QStringLiteral("tarnu://download?id=") + id});
    ASSERT_TRUE(second.waitForFinished(60000));
    ASSERT_EQ(second.exitStatus(), QProcess::NormalExit);
  }

  void startApp() {
    startHost(environment_);
    ASSERT_FALSE(waitForWindow().isEmpty()) << logText().toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] First screen: home"))) << logText().toStdString();
  }

  QStringList saved(const QString& pattern) const {
    QStringList found;
    QDirIterator it(downloadsFolder(), {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
  }

  // A versioned hand-off of `intent` whose direct recipe is the served clip.
  Json versioned(const QString& id, const std::string& intent) const {
    Json handoff = browser::testing::directHandoff();
    browser::testing::at(handoff, "/intent/intentId") = intent;
    browser::testing::at(handoff, "/intent/recipeCompatibility/requiredDownloaderCapabilities") =
        Json::array({"direct-download-v1", "stream-copy-v1"});
    browser::testing::at(handoff, "/recipe/sourceUrl") = link(clips_->mp4).toStdString();
    browser::testing::at(handoff, "/recipe/pageUrl") = server_->url(QStringLiteral("/watch/1")).toStdString();
    browser::testing::at(handoff, "/recipe/headers") = Json::object();
    return Json{{"v", 2}, {"id", id.toStdString()}, {"intent", handoff["intent"]}, {"recipe", handoff["recipe"]}};
  }

  QString clipPath() const { return QLatin1Char('/') + clips_->relativePath(clips_->mp4); }

  testing::KeyringDaemon keyring_;
  QProcessEnvironment environment_;
};

TEST_F(DownloadInboxWindowTest, RequestFilesAndTheirLinksBecomeOneDownloadEachThroughReplaysAndAKill) {
  startApp();

  // A versioned hand-off: queued, acknowledged, downloaded whole.
  const std::string intent = "intent_0123456789abcdef0000dd01";
  writeRequest(QStringLiteral("inboxfirst01"), versioned(QStringLiteral("inboxfirst01"), intent));
  forward(QStringLiteral("inboxfirst01"));
  EXPECT_EQ(answerTo(QStringLiteral("inboxfirst01")), Answer("accepted", "queue_created")) << logText().toStdString();
  ASSERT_TRUE(testing::runUntil([&] { return !saved(QStringLiteral("*.mp4")).isEmpty(); }, 180s)) << logText().toStdString();
  testing::runFor(1s);
  ASSERT_EQ(saved(QStringLiteral("*.mp4")).size(), 1);
  EXPECT_EQ(testing::probedVideoHeight(saved(QStringLiteral("*.mp4")).first()), 144);
  const int clipRequests = server_->requestCount(clipPath());
  EXPECT_GE(clipRequests, 1);

  // The same id again is not handled at all, while a later link is: its deadline has passed.
  QFile::remove(pathOf(QStringLiteral("inboxfirst01.ack.json")));
  writeRequest(QStringLiteral("inboxfirst01"), versioned(QStringLiteral("inboxfirst01"), intent));
  forward(QStringLiteral("inboxfirst01"));
  writeRequest(QStringLiteral("inboxlate001"), Json{{"_acceptBeforeEpochMs", 5}});
  forward(QStringLiteral("inboxlate001"));
  EXPECT_EQ(answerTo(QStringLiteral("inboxlate001")), Answer("rejected", "acceptance_deadline_expired"));
  EXPECT_FALSE(ackOf(QStringLiteral("inboxfirst01")));
  EXPECT_TRUE(exists(QStringLiteral("inboxfirst01.json")));
  QFile::remove(pathOf(QStringLiteral("inboxfirst01.json")));

  // A new hand-off of the same intent is answered from the queue and fetches nothing.
  writeRequest(QStringLiteral("inboxsecond1"), versioned(QStringLiteral("inboxsecond1"), intent));
  forward(QStringLiteral("inboxsecond1"));
  EXPECT_EQ(answerTo(QStringLiteral("inboxsecond1")), Answer("accepted", "already_queued"));
  testing::runFor(2s);
  EXPECT_EQ(saved(QStringLiteral("*.mp4")).size(), 1);
  EXPECT_EQ(server_->requestCount(clipPath()), clipRequests);

  // A file behind a one-time POST: posted once with its body, saved once.
  server_->addBody(QStringLiteral("/post/report.bin"), "posted report", "application/octet-stream");
  writeRequest(QStringLiteral("inboxposted1"),
               Json{{"kind", "file"},
                    {"url", server_->url(QStringLiteral("/post/report.bin")).toStdString()},
                    {"filename", "report.bin"},
                    {"sensitiveRequest", {{"method", "POST"}, {"bodyBase64", "YT0xJmI9Mg=="}}}});
  forward(QStringLiteral("inboxposted1"));
  EXPECT_EQ(answerTo(QStringLiteral("inboxposted1")), Answer("accepted", "queue_created")) << logText().toStdString();
  ASSERT_TRUE(testing::runUntil(
      [&] {
        const QStringList found = saved(QStringLiteral("report*.bin"));
        return found.size() == 1 && QFileInfo(found.first()).size() == 13;
      },
      120s))
      << logText().toStdString();
  testing::runFor(2s);
  const QList<testing::RecordedRequest> posts = server_->requestsFor(QStringLiteral("/post/report.bin"));
  ASSERT_EQ(posts.size(), 1);
  EXPECT_EQ(posts.first().method, QByteArray("POST"));
  EXPECT_EQ(posts.first().body, QByteArray("a=1&b=2"));
  EXPECT_EQ(saved(QStringLiteral("report*.bin")).size(), 1);

  // Killed after the claim, before any answer: the keyring holds the write of the cookies.
  Json withCookies = versioned(QStringLiteral("inboxkilled1"), "intent_0123456789abcdef0000dd02");
  withCookies["cookies"] = Json::array({{{"name", "sid"}, {"value", "7"}, {"domain", "127.0.0.1"}}});
  writeRequest(QStringLiteral("inboxkilled1"), withCookies);
  testing::SecretServiceWatch watch;
  ASSERT_TRUE(watch.start(tempDir().path())) << "dbus-monitor did not hear the keyring";
  const qsizetype asked = watch.secretMessages().size();
  keyring_.pause();
  forward(QStringLiteral("inboxkilled1"));
  // Claimed, taken by the journal, and now waiting for the keyring.
  ASSERT_TRUE(testing::runUntil(
      [&] { return exists(QStringLiteral("inboxkilled1.claimed")) && watch.secretMessages().size() > asked; }, 60s))
      << logText().toStdString() << watch.text().toStdString();
  ASSERT_FALSE(ackOf(QStringLiteral("inboxkilled1"))) << "answered before the keyring did";
  host_.kill();
  ASSERT_TRUE(host_.waitForFinished(30000));
  keyring_.resume();
  EXPECT_TRUE(exists(QStringLiteral("inboxkilled1.claimed")));
  EXPECT_FALSE(exists(QStringLiteral("inboxkilled1.json")));

  // The next run takes the claim up and answers. The killed attempt still holds the intent in the
  // journal, so the answer is that it is being processed; nothing is downloaded twice.
  const int before = server_->requestCount(clipPath());
  startApp();
  forward(QStringLiteral("inboxkilled1"));
  EXPECT_EQ(answerTo(QStringLiteral("inboxkilled1")), Answer("processing", "intent_already_processing"))
      << logText().toStdString();
  testing::runFor(2s);
  EXPECT_EQ(server_->requestCount(clipPath()), before);
  EXPECT_EQ(saved(QStringLiteral("*.mp4")).size(), 1);
}

}  // namespace
}  // namespace app::host
