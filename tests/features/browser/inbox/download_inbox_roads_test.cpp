// The download inbox end to end: request files in a real inbox folder, the handler the container
// wires (the real database and its intent journal, the download repository, the analysis and the
// start with real yt-dlp against loopback clips), and the acknowledgement each road leaves. Then
// the links through the single-instance entry of a second process, and a claim left by a process
// that was killed.

#include <gtest/gtest.h>

#include "app/di/app_container.h"
#include "support/quiet_stand_ins.h"
#include "app/host/app_delegate.h"
#include "app/host/deep_link_services.h"
#include "app/host/single_instance.h"
#include "app/wiring/download_inbox_wiring.h"
#include "core/config/brand_config.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/desktop/host_channel.h"
#include "features/browser/domain/browser_envelope_fixtures.h"
#include "features/browser/inbox/download_inbox_claim_store.h"
#include "features/browser/inbox/download_inbox_handler.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/settings/settings_test_support.h"
#include "support/await_task.h"
#include "support/child_runs.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QWidget>

#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace app::browser {
namespace {

using namespace std::chrono_literals;
using app::testing::awaitTask;
using Json = nlohmann::ordered_json;

// Drives the inbox handler from outside: a request is written as <id>.json, a link naming that id
// is handed over, and the test reads back <id>.ack.json, the claim file and the download rows.
// Because the cases share one handler and one database, delivered ids stay remembered and rows add
// up, so row counts are compared with one taken earlier in the same case. Two cases start this
// same binary again as a child, which learns its role from environment variables. Cases that need
// yt-dlp are skipped where it is not installed.
constexpr char kChildRoleEnv[] = "INBOX_TEST_CHILD_ROLE";
constexpr char kChildInboxEnv[] = "INBOX_TEST_CHILD_INBOX";
constexpr char kChildLinkEnv[] = "INBOX_TEST_CHILD_LINK";

QString scheme() { return core::BrandConfig::current().urlScheme(); }

// The deep-link services own their inbox; this one lends them the suite's handler.
class ForwardingInbox final : public core::DownloadInboxHandler {
 public:
  explicit ForwardingInbox(core::DownloadInboxHandler& to) : to_(to) {}
  QCoro::Task<void> handle(core::Uri link) override { return to_.handle(std::move(link)); }

 private:
  // Not owned. The suite's handler is deleted only in TearDownTestSuite, after the case that lends
  // it has ended.
  core::DownloadInboxHandler& to_;
};
// The id goes in as it stands, which lets a case pass percent-encoded text such as ..%2Fescaped1.
QString linkFor(const QString& id) { return scheme() + QStringLiteral("://download?id=") + id; }

// One container, database, inbox and handler for the whole suite: every case uses ids and intents
// of its own.
class DownloadInboxRoadsTest : public ::testing::Test {
 protected:
  // An assertion that fails in here leaves the function early, with container_ or handler_ still
  // null; TearDownTestSuite has to cope with that.
  static void SetUpTestSuite() {
    folder_ = new QTemporaryDir();
    server_ = new app::testing::LoopbackHttpServer();
    // The container gets the same storage object further down, so a case can make the keychain
    // refuse while the container is using it.
    secrets_ = new std::shared_ptr<core::InMemorySecureStorage>(std::make_shared<core::InMemorySecureStorage>());
    const QString downloads = folder_->filePath(QStringLiteral("Downloads"));
    QDir().mkpath(downloads);
    // mkpath leaves the mode to the umask; the chmod after it narrows the inbox to this user
    // whatever the umask is.
    QDir().mkpath(inbox());
    ::chmod(QFile::encodeName(inbox()).constData(), 0700);
    const QString preferences = folder_->filePath(QStringLiteral("preferences.json"));
    // Has to be on disk before openStore is given the path. It turns automatic retry off and keeps
    // downloads inside the temporary folder.
    settings::testing::writeFile(preferences, R"({"settings_auto_retry_enabled": false, "settings_download_path": ")" +
                                                  downloads.toUtf8() + "\"}");
    core::AppContainer::Inputs inputs;
    inputs.preferences = settings::testing::openStore(preferences);
    inputs.telemetryPolicy = std::make_shared<app::testing::QuietTelemetryPolicy>();
    inputs.telemetryStore = std::make_shared<app::testing::QuietTelemetryStore>();
    inputs.proxySink = std::make_shared<app::testing::IgnoringProxySink>();
    core::AppContainer::Overrides overrides;
    overrides.databaseExecutor = database::LazyExecutor::forFile(folder_->filePath(QStringLiteral("app.db")),
                                                                 database::holdWalIndexInProcess);
    overrides.secureStorage = *secrets_;
    const QString engineRoot = folder_->filePath(QStringLiteral("engine"));
    overrides.adjustDownloads = [engineRoot](downloads::DownloadsQueueInputs& road) {
      road.runs.ytDlpWorkspaceRoot = engineRoot;
    };
    auto created = core::AppContainer::create(inputs, overrides);
    ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();
    // Ownership passes to the static pointer here, and TearDownTestSuite deletes it after closing
    // the database.
    container_ = std::move(created).dataOrThrow().release();
    settings::SettingsNotifier* notifier = &container_->settings().notifier();
    // Settings arrive some time after the container is created. Waiting here keeps the first case
    // from running on settings that are not loaded yet.
    ASSERT_TRUE(settings::testing::waitUntil([notifier] { return notifier->isLoaded(); }));
    // The outcome is not checked, since the cases that need yt-dlp look for it themselves.
    static_cast<void>(awaitTask(container_->tools().binaryManager().initialize()));

    // Starts from the container's real wiring and changes single entries. The changes have to come
    // before the handler takes the struct by move at the end; later ones would not reach it.
    DownloadInboxServices services = home::downloadInboxServices(*container_, {inbox()});
    services.handoff.library.libraryMode = false;
    // Plain files, so that what arrives is what was served.
    services.handoff.configuration.activePreset = [] {
      settings::FormatPresetExtended preset;
      preset.embedThumbnail = false;
      preset.embedMetadata = false;
      preset.embedChapters = false;
      return preset;
    };
    services.files.activePreset = [] { return std::optional<settings::FormatPresetExtended>(); };
    // What the analysis is given: its cookie file, as it is at that moment.
    auto analyse = services.handoff.runs.analyse;
    // The original function is copied out and captured first, so the wrapper calls that one and
    // not itself. The file is looked at before the call, because it is removed by the time the
    // request has been handled.
    services.handoff.runs.analyse = [analyse](QString url, std::optional<QString> cookiesFile,
                                              downloads::ExtractVideoInfoOptions options) {
      if (cookiesFile) {
        struct stat status {};
        // lstat describes the entry itself, so a symbolic link would show its own mode and not
        // that of its target. The mask leaves the permission bits, such as 0600, and -1 records
        // that there was no file.
        const int mode = ::lstat(QFile::encodeName(*cookiesFile).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
        seenCookieFiles().append({QFileInfo(*cookiesFile).fileName(), mode});
      }
      return analyse(std::move(url), std::move(cookiesFile), std::move(options));
    };
    handler_ = new DownloadInboxHandler(std::move(services));
  }

  // The handler goes first because its services reach into the container. The folder goes last
  // because the database and the inbox lie in it, and deleting a QTemporaryDir removes its
  // contents.
  static void TearDownTestSuite() {
    delete handler_;
    handler_ = nullptr;
    if (container_) {
      // Turns the event loop a little longer, so that work left over from the last case can wind
      // down before the database closes.
      app::testing::runFor(300ms);
      EXPECT_TRUE(awaitTask(container_->database().close()).isSuccess());
      delete container_;
      container_ = nullptr;
    }
    delete secrets_;
    delete server_;
    delete folder_;
  }

  // Built from folder_, so it can be used only once SetUpTestSuite has created that.
  static QString inbox() { return folder_->filePath(QStringLiteral("support/inbox")); }
  static QString pathOf(const QString& name) { return QDir(inbox()).filePath(name); }
  // Shared by the whole suite and added to by each analysis that gets a cookie file, so a case
  // that reads it has to clear it first.
  static QList<QPair<QString, int>>& seenCookieFiles() {
    static QList<QPair<QString, int>> seen;
    return seen;
  }

  // The file is closed when the function returns, so the handler finds the request complete on
  // disk. A failed open ends only this helper, not the case that called it.
  static void writeRequest(const QString& id, const QByteArray& bytes) {
    QFile file(pathOf(id + QStringLiteral(".json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  static void writeRequest(const QString& id, const Json& request) { writeRequest(id, QByteArray::fromStdString(request.dump())); }

  // Returns once the handler is done with the request, though a download it queued may still be
  // running. The long limit leaves room for a real yt-dlp analysis in between.
  static void deliver(const QString& id) { awaitTask(handler_->handle(*core::Uri::parse(linkFor(id))), 180s); }

  // ("status", "code"), or none without an acknowledgement.
  static std::optional<std::pair<std::string, std::string>> ackOf(const QString& id) {
    QFile file(pathOf(id + QStringLiteral(".ack.json")));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const Json ack = Json::parse(file.readAll().toStdString());
    // Checked on each read: the acknowledgement has to carry its own version, 1, and the id of the
    // request it answers.
    EXPECT_EQ(ack["v"], 1);
    EXPECT_EQ(ack["id"], id.toStdString());
    return std::pair{ack["status"].get<std::string>(), ack["code"].get<std::string>()};
  }
  static std::pair<std::string, std::string> ack(const char* status, const char* code) { return {status, code}; }

  static bool exists(const QString& name) { return QFileInfo::exists(pathOf(name)); }
  // Taking a request turns <id>.json into <id>.claimed. A request that is finished, accepted or
  // not, must leave neither behind, or a later run would take it up again.
  static bool claimGone(const QString& id) {
    return !exists(id + QStringLiteral(".claimed")) && !exists(id + QStringLiteral(".json"));
  }

  static qint64 downloadCount() {
    const auto rows = awaitTask(container_->downloads().road().repository()->rows()->getAllDownloads());
    // -1 marks a failed read, so it is not mistaken for an empty table.
    return rows.isSuccess() ? rows.dataOrThrow().size() : -1;
  }

  // Polls the row until its status is final. When the time runs out it does not fail by itself but
  // returns the row as last read, so the caller's check on the status fails and shows where the
  // download stood.
  static downloads::DownloadEntity settled(qint64 id) {
    std::optional<downloads::DownloadEntity> row;
    const QStringList terminal{QStringLiteral("completed"), QStringLiteral("failed"), QStringLiteral("cancelled")};
    app::testing::runUntil(
        [&] {
          const auto read = awaitTask(container_->downloads().road().repository()->rows()->getDownloadById(id));
          if (read.isFailure()) return false;
          row = read.dataOrThrow();
          return terminal.contains(downloads::name(row->status));
        },
        120s);
    return row.value_or(downloads::DownloadEntity{});
  }

  static void serveClip(const QString& path) {
    QFile clip(app::testing::MediaClips::shared().mp4);
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    app::testing::HttpBehavior behavior;
    behavior.body = clip.readAll();
    behavior.contentType = "video/mp4";
    // The answer stays on the shared server for the rest of the suite, which is why each case
    // serves its clip under a path of its own.
    server_->setBehavior(path, behavior);
  }

  static bool haveYtDlp() { return !QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty(); }

  // A versioned hand-off of `intent` whose direct recipe is this server's `path`.
  static Json versioned(const QString& id, const std::string& intent, const QString& path) {
    // The fixture is altered first and copied into the outer object afterwards: intent and recipe
    // are copied by value, so a change to handoff after that would be lost. The headers are
    // emptied and the capabilities cut to the two this direct clip needs.
    Json handoff = testing::directHandoff();
    testing::at(handoff, "/intent/intentId") = intent;
    testing::at(handoff, "/intent/recipeCompatibility/requiredDownloaderCapabilities") =
        Json::array({"direct-download-v1", "stream-copy-v1"});
    testing::at(handoff, "/recipe/sourceUrl") = server_->url(path).toStdString();
    testing::at(handoff, "/recipe/pageUrl") = server_->url(QStringLiteral("/watch/1")).toStdString();
    testing::at(handoff, "/recipe/headers") = Json::object();
    Json request = Json::object();
    request["v"] = 2;
    request["id"] = id.toStdString();
    request["intent"] = handoff["intent"];
    request["recipe"] = handoff["recipe"];
    return request;
  }

  // Plain pointers, so these objects are destroyed in the order TearDownTestSuite gives and not at
  // program exit.
  static inline QTemporaryDir* folder_ = nullptr;
  static inline app::testing::LoopbackHttpServer* server_ = nullptr;
  static inline std::shared_ptr<core::InMemorySecureStorage>* secrets_ = nullptr;
  static inline core::AppContainer* container_ = nullptr;
  static inline DownloadInboxHandler* handler_ = nullptr;
};

TEST_F(DownloadInboxRoadsTest, LinksWithoutAUsableIdTouchNothing) {
  struct Case {
    QString id;    // as the link carries it
    QString file;  // the request file it would name, relative to the inbox
  };
  // In turn: 7 characters, 129 characters, a leading underscore, a dot, and an id that once
  // decoded climbs out of the inbox into its parent folder.
  const QList<Case> cases{
      {QStringLiteral("abcdefg"), QStringLiteral("abcdefg")},
      {QString(129, QLatin1Char('a')), QString(129, QLatin1Char('a'))},
      {QStringLiteral("_abcdefgh"), QStringLiteral("_abcdefgh")},
      {QStringLiteral("abcd.efgh"), QStringLiteral("abcd.efgh")},
      {QStringLiteral("..%2Fescaped1"), QStringLiteral("../escaped1")},
  };
  for (const Case& c : cases) {
    const QString name = c.file + QStringLiteral(".json");
    // The file really is where the id would point. An untouched file then proves that the id
    // itself was refused, and not merely that nothing was found.
    QFile file(pathOf(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{}");
    file.close();
    deliver(c.id);
    EXPECT_TRUE(exists(name)) << c.id.toStdString();
    EXPECT_FALSE(ackOf(c.file)) << c.id.toStdString();
    QFile::remove(pathOf(name));
  }
  // No id at all.
  awaitTask(handler_->handle(*core::Uri::parse(scheme() + QStringLiteral("://download?x=1"))));
}

TEST_F(DownloadInboxRoadsTest, AnUnreadableRequestIsRefusedAndMayBeSentAgain) {
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  // All five have to end in the same code. The fourth is valid JSON of 4194304 letters plus 9
  // bytes around them, 4194313 in all, so only its size can be at fault. The last has balanced
  // brackets and is small, but 5000 levels deep.
  const QList<Case> cases{
      {"empty", QByteArray()},
      {"a list", QByteArray("[1, 2]")},
      {"invalid UTF-8", QByteArray("{\"url\": \"\xff\xfe\"}")},
      {"over 4 MiB", QByteArray("{\"t\": \"") + QByteArray(4 * 1024 * 1024, 'a') + "\"}"},
      {"nested too deep", QByteArray(5000, '[') + QByteArray(5000, ']')},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString id = QStringLiteral("unreadable%1").arg(n++);
    writeRequest(id, c.bytes);
    deliver(id);
    EXPECT_EQ(ackOf(id), ack("rejected", "payload_read_failed")) << c.name;
    EXPECT_TRUE(claimGone(id)) << c.name;
    // Forgotten again: the producer may write it anew.
    writeRequest(id, Json{{"_acceptBeforeEpochMs", 5}});
    deliver(id);
    // The different code proves that the second file was read. Had the id still been remembered,
    // the link would have been ignored and the first acknowledgement would still be lying there.
    EXPECT_EQ(ackOf(id), ack("rejected", "acceptance_deadline_expired")) << c.name;
  }
  // A field of the wrong type is refused too, and its claim does not linger.
  writeRequest(QStringLiteral("wrongtype1"), Json{{"url", 5}});
  deliver(QStringLiteral("wrongtype1"));
  // The request is a proper JSON object, so this refusal comes after parsing, from the number in
  // url, and still carries the code of an unreadable file.
  EXPECT_EQ(ackOf(QStringLiteral("wrongtype1")), ack("rejected", "payload_read_failed"));
  EXPECT_TRUE(claimGone(QStringLiteral("wrongtype1")));
}

TEST_F(DownloadInboxRoadsTest, AnIdIsHandledOnceAndAMissingFileMaySendItAgain) {
  const QString id = QStringLiteral("oncealone1");
  // No file, so no answer, and the id must not be used up: a link may arrive before its request,
  // and the delivery after the write has to work.
  deliver(id);
  EXPECT_FALSE(ackOf(id));
  // Text is no valid deadline and counts as expired. This request was read and judged, so unlike
  // an unreadable one it does use up its id.
  writeRequest(id, Json{{"_acceptBeforeEpochMs", "soon"}});
  deliver(id);
  EXPECT_EQ(ackOf(id), ack("rejected", "acceptance_deadline_expired"));
  // Without the old acknowledgement, a new answer to the repeated link could not go unnoticed.
  QFile::remove(pathOf(id + QStringLiteral(".ack.json")));
  writeRequest(id, Json{{"_acceptBeforeEpochMs", 5}});
  deliver(id);
  EXPECT_FALSE(ackOf(id));
  // An ignored link does not even claim its file, which is why the case clears it away itself.
  EXPECT_TRUE(exists(id + QStringLiteral(".json")));
  QFile::remove(pathOf(id + QStringLiteral(".json")));
}

TEST_F(DownloadInboxRoadsTest, TheIdMemoryKeepsTheNewest128) {
  // A handler of its own, so that the count starts at nothing.
  DownloadInboxHandler handler(home::downloadInboxServices(*container_, {inbox()}));
  const auto send = [&](const QString& id) {
    writeRequest(id, Json{{"_acceptBeforeEpochMs", 5}});
    awaitTask(handler.handle(*core::Uri::parse(linkFor(id))));
    EXPECT_EQ(ackOf(id), ack("rejected", "acceptance_deadline_expired")) << id.toStdString();
  };
  const QString first = QStringLiteral("memoryfirst1");
  send(first);
  // Gives memorynext000 to memorynext126: 127 ids, which with the first make 128.
  for (int i = 0; i < 127; ++i) send(QStringLiteral("memorynext%1").arg(i, 3, 10, QLatin1Char('0')));
  // Still remembered among 128.
  QFile::remove(pathOf(first + QStringLiteral(".ack.json")));
  writeRequest(first, Json{{"_acceptBeforeEpochMs", 5}});
  awaitTask(handler.handle(*core::Uri::parse(linkFor(first))));
  // The link was ignored, so the request written just above stays in the inbox and serves the last
  // delivery.
  EXPECT_FALSE(ackOf(first));
  // One more pushes it out.
  send(QStringLiteral("memorylast01"));
  // The 129th id has pushed out the oldest. The ignored repeat above must not count as a fresh
  // use: had it moved the first id to the newest place, memorynext000 would have gone instead and
  // this link would be ignored again.
  awaitTask(handler.handle(*core::Uri::parse(linkFor(first))));
  EXPECT_EQ(ackOf(first), ack("rejected", "acceptance_deadline_expired"));
}

TEST_F(DownloadInboxRoadsTest, OlderStyleRequestsAreRefusedBeforeAnyToolRuns) {
  const QString clip = server_->url(QStringLiteral("/legacy/none.m3u8"));
  struct Case {
    const char* name;
    Json request;
    std::pair<std::string, std::string> answer;
  };
  // A url or a page with an unsuitable scheme, and text a command-line tool would read as an
  // option, all count as no url. Without a kind a request is treated as a page, so scopes are
  // refused for it. The acknowledgement says sensitive_headers_invalid where the scope helper
  // itself gives finer codes. The fragment in the last row leaves the address without an origin to
  // bind the headers to.
  const QList<Case> cases{
      {"no url", Json{{"title", "x"}}, ack("rejected", "download_url_missing")},
      {"a javascript: url", Json{{"url", "javascript:alert(1)"}}, ack("rejected", "download_url_missing")},
      {"a file: url", Json{{"url", "file:///etc/passwd"}}, ack("rejected", "download_url_missing")},
      {"an option as url", Json{{"url", "-o/tmp/owned"}}, ack("rejected", "download_url_missing")},
      {"a javascript: page", Json{{"url", clip.toStdString()}, {"pageUrl", "javascript:x"}}, ack("rejected", "download_url_missing")},
      {"scopes for a page", Json{{"url", clip.toStdString()}, {"requestHeaderScopes", {{clip.toStdString(), {{"X-A", "1"}}}}}},
       ack("rejected", "sensitive_headers_invalid")},
      {"scopes of another origin",
       Json{{"url", clip.toStdString()}, {"kind", "hls"}, {"requestHeaderScopes", {{"https://other.test", {{"X-A", "1"}}}}}},
       ack("rejected", "sensitive_headers_invalid")},
      {"a one-time POST for a page",
       Json{{"url", clip.toStdString()}, {"sensitiveRequest", {{"method", "POST"}, {"bodyBase64", "YT0x"}}}},
       ack("rejected", "sensitive_headers_invalid")},
      {"cookies beside sensitive headers",
       Json{{"url", clip.toStdString()},
            {"sensitiveHeaders", {{"Authorization", "Bearer t"}}},
            {"cookies", Json::array({{{"name", "a"}, {"value", "1"}, {"domain", "127.0.0.1"}}})}},
       ack("rejected", "sensitive_headers_invalid")},
      {"sensitive headers for an address without origin",
       Json{{"url", (clip + QStringLiteral("#part")).toStdString()}, {"sensitiveHeaders", {{"Authorization", "Bearer t"}}}},
       ack("rejected", "sensitive_header_scope_invalid")},
  };
  const qint64 before = downloadCount();
  int n = 0;
  for (const Case& c : cases) {
    const QString id = QStringLiteral("legacyrefused%1").arg(n++);
    writeRequest(id, c.request);
    deliver(id);
    EXPECT_EQ(ackOf(id), c.answer) << c.name;
    EXPECT_TRUE(claimGone(id)) << c.name;
  }
  EXPECT_EQ(downloadCount(), before);
  // No request for the manifest reached the server, so each refusal came before any attempt to
  // fetch it.
  EXPECT_EQ(server_->requestCount(QStringLiteral("/legacy/none.m3u8")), 0);
}

TEST_F(DownloadInboxRoadsTest, AnOlderStyleRequestThatCannotStartEndsRefusedAndLeavesNoCookieFile) {
  if (!haveYtDlp()) GTEST_SKIP() << "yt-dlp is not installed";
  const QString id = QStringLiteral("legacyfails1");
  seenCookieFiles().clear();
  // The server was given nothing at this path, so the analysis has to fail. That is the case where
  // a cookie file could most easily be left behind.
  writeRequest(id, Json{{"url", server_->url(QStringLiteral("/legacy/missing.mp4")).toStdString()},
                        {"cookies", Json::array({{{"name", "sid"}, {"value", "7"}, {"domain", "127.0.0.1"}}})}});
  deliver(id);
  EXPECT_EQ(ackOf(id), ack("rejected", "materialization_failed"));
  EXPECT_TRUE(claimGone(id));
  // The analysis had the page's cookies in a file of this user only, which is gone now.
  EXPECT_EQ(seenCookieFiles(), (QList<QPair<QString, int>>{{QStringLiteral("ck_") + id + QStringLiteral(".txt"), 0600}}));
  EXPECT_FALSE(exists(QStringLiteral("ck_") + id + QStringLiteral(".txt")));
}

TEST_F(DownloadInboxRoadsTest, AnOlderStyleRequestIsAnalysedAndDownloaded) {
  if (!haveYtDlp()) GTEST_SKIP() << "yt-dlp is not installed";
  ASSERT_TRUE(app::testing::MediaClips::shared().ok()) << app::testing::MediaClips::shared().error;
  serveClip(QStringLiteral("/legacy/clip.mp4"));
  const QString id = QStringLiteral("legacyworks1");
  const qint64 before = downloadCount();
  // about:blank cannot be the target, so the clip's own address is analysed.
  writeRequest(id, Json{{"url", server_->url(QStringLiteral("/legacy/clip.mp4")).toStdString()},
                        {"pageUrl", "about:blank"},
                        {"title", "Legacy clip"}});
  deliver(id);
  // Taken; an older-style request is never answered "accepted".
  EXPECT_EQ(ackOf(id), ack("processing", "extraction_started"));
  EXPECT_TRUE(claimGone(id));
  ASSERT_EQ(downloadCount(), before + 1);
  // The list is not assumed to be in any order. Exactly one row was added, so the largest id is
  // the one this request created.
  const auto rows = awaitTask(container_->downloads().road().repository()->rows()->getAllDownloads()).dataOrThrow();
  qint64 newest = 0;
  for (const downloads::DownloadEntity& row : rows) newest = std::max(newest, row.id);
  const downloads::DownloadEntity done = settled(newest);
  EXPECT_EQ(downloads::name(done.status), QStringLiteral("completed")) << done.errorMessage.value_or(QString()).toStdString();
  EXPECT_TRUE(QFileInfo(QDir(done.savePath).filePath(done.filename)).size() > 0);
}

TEST_F(DownloadInboxRoadsTest, AnOlderStyleManifestIsAnalysedAndDownloaded) {
  if (!haveYtDlp()) GTEST_SKIP() << "yt-dlp is not installed";
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  // Serves the whole clip folder, so the relative addresses inside the master playlist lead to its
  // variants and segments. The suite's server only knows the single paths it was given.
  app::testing::LoopbackHttpServer ladder(clips.folder);
  const QString id = QStringLiteral("legacyladder1");
  const qint64 before = downloadCount();
  // The page would win for a plain link; a manifest is analysed itself.
  writeRequest(id, Json{{"url", ladder.url(QLatin1Char('/') + clips.relativePath(clips.hlsMaster)).toStdString()},
                        {"pageUrl", ladder.url(QStringLiteral("/articles/a-page-name-of-25-chars")).toStdString()},
                        {"kind", "hls"}});
  deliver(id);
  EXPECT_EQ(ackOf(id), ack("processing", "extraction_started"));
  ASSERT_EQ(downloadCount(), before + 1);
  // Not one request for the page: the manifest was not merely tried first, the page was left
  // alone.
  EXPECT_EQ(ladder.requestCount(QStringLiteral("/articles/a-page-name-of-25-chars")), 0);
  qint64 newest = 0;
  for (const downloads::DownloadEntity& row :
       awaitTask(container_->downloads().road().repository()->rows()->getAllDownloads()).dataOrThrow()) {
    newest = std::max(newest, row.id);
  }
  const downloads::DownloadEntity done = settled(newest);
  ASSERT_EQ(downloads::name(done.status), QStringLiteral("completed")) << done.errorMessage.value_or(QString()).toStdString();
  const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
  // ffprobe is optional. Without it the case ends here, having shown that the download completed.
  if (ffprobe.isEmpty()) return;
  QProcess probe;
  // Prints just the type of each stream, one to a line. A video line shows that the segments were
  // joined into a file that can be read as media.
  probe.start(ffprobe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                        QStringLiteral("stream=codec_type"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                        QDir(done.savePath).filePath(done.filename)});
  ASSERT_TRUE(probe.waitForFinished(30000));
  EXPECT_TRUE(probe.readAllStandardOutput().contains("video"));
}

TEST_F(DownloadInboxRoadsTest, DirectFilesAreQueuedOrRefusedWithTheirCode) {
  server_->addBody(QStringLiteral("/direct/report.bin"), "report bytes");
  const qint64 before = downloadCount();
  // Kind file is looked at before the version keys. With v set to 9 the versioned road would
  // refuse this request, and here it is queued.
  writeRequest(QStringLiteral("directfile1"),
               Json{{"kind", "file"}, {"v", 9}, {"url", server_->url(QStringLiteral("/direct/report.bin")).toStdString()},
                    {"filename", "report.bin"}});
  deliver(QStringLiteral("directfile1"));
  EXPECT_EQ(ackOf(QStringLiteral("directfile1")), ack("accepted", "queue_created"));
  EXPECT_TRUE(claimGone(QStringLiteral("directfile1")));
  EXPECT_EQ(downloadCount(), before + 1);

  writeRequest(QStringLiteral("directfile2"), Json{{"kind", "file"}, {"url", "javascript:alert(1)"}});
  deliver(QStringLiteral("directfile2"));
  // The same address gets download_url_missing on the older-style road. Here it reaches the
  // queueing step, and the code says that nothing was queued.
  EXPECT_EQ(ackOf(QStringLiteral("directfile2")), ack("rejected", "materialization_not_queued"));
  EXPECT_EQ(downloadCount(), before + 1);
}

TEST_F(DownloadInboxRoadsTest, VersionedRequestsOfTheWrongShapeAreRefused) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  // Whichever outer check fails, the producer sees one code, envelope_validation_failed. The finer
  // codes of envelopeFromInboxJson do not reach the acknowledgement.
  const QList<Case> cases{
      {"plain headers", [](Json& r) { r["headers"] = Json::object({{"A", "b"}}); }},
      {"version 4", [](Json& r) { r["v"] = 4; }},
      {"another id", [](Json& r) { r["id"] = "someoneelse1"; }},
      {"sensitive headers and scopes",
       [](Json& r) {
         r["sensitiveHeaders"] = Json::object({{"Authorization", "Bearer t"}});
         r["requestHeaderScopes"] = Json::object({{"https://cdn.example.test", {{"X-A", "1"}}}});
       }},
      {"33 scopes",
       [](Json& r) {
         // The first assignment turns the missing key into an object, and each further one adds a
         // scope. All 33 are well formed, so only their number is wrong.
         for (int i = 0; i < 33; ++i) r["requestHeaderScopes"]["https://h" + std::to_string(i) + ".test"] = {{"X-A", "1"}};
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString id = QStringLiteral("versionshape%1").arg(n++);
    // n has already moved on when the intent is built: the first case is versionshape0 with an
    // intent ending in aa01. Each row thus has its own id and its own intent.
    Json request = versioned(id, "intent_0123456789abcdef0000aa0" + std::to_string(n), QStringLiteral("/v/none.mp4"));
    c.change(request);
    writeRequest(id, request);
    deliver(id);
    EXPECT_EQ(ackOf(id), ack("rejected", "envelope_validation_failed")) << c.name;
    EXPECT_TRUE(claimGone(id)) << c.name;
  }
}

TEST_F(DownloadInboxRoadsTest, AVersionedHandOffDownloadsOnceAndItsReplaysAreAnsweredFromTheQueue) {
  if (!haveYtDlp()) GTEST_SKIP() << "yt-dlp is not installed";
  ASSERT_TRUE(app::testing::MediaClips::shared().ok()) << app::testing::MediaClips::shared().error;
  serveClip(QStringLiteral("/v/clip.mp4"));
  // Two identities are at work: the id names one request file, while the intent names the download
  // the user asked for. The steps below repeat first the id and then only the intent.
  const std::string intent = "intent_0123456789abcdef0000bb01";
  const qint64 before = downloadCount();
  writeRequest(QStringLiteral("versioned01"), versioned(QStringLiteral("versioned01"), intent, QStringLiteral("/v/clip.mp4")));
  deliver(QStringLiteral("versioned01"));
  EXPECT_EQ(ackOf(QStringLiteral("versioned01")), ack("accepted", "queue_created"));
  EXPECT_TRUE(claimGone(QStringLiteral("versioned01")));
  ASSERT_EQ(downloadCount(), before + 1);
  const auto row = awaitTask(container_->downloads().road().repository()->rows()->getDownloadByBrowserIntentId(
                                 QString::fromStdString(intent)))
                       .dataOrThrow();
  ASSERT_TRUE(row.has_value());
  // Waits for the download to end, so the replays further down meet a completed row and not one
  // that is still running.
  const downloads::DownloadEntity done = settled(row->id);
  EXPECT_EQ(downloads::name(done.status), QStringLiteral("completed")) << done.errorMessage.value_or(QString()).toStdString();

  // The same link again does nothing at all.
  QFile::remove(pathOf(QStringLiteral("versioned01.ack.json")));
  writeRequest(QStringLiteral("versioned01"), versioned(QStringLiteral("versioned01"), intent, QStringLiteral("/v/clip.mp4")));
  deliver(QStringLiteral("versioned01"));
  // The handler remembers the id and ignores the link before it looks at the file, so there is no
  // answer and the request has to be removed by hand.
  EXPECT_FALSE(ackOf(QStringLiteral("versioned01")));
  QFile::remove(pathOf(QStringLiteral("versioned01.json")));

  // A new hand-off of the same intent is answered from the queue.
  writeRequest(QStringLiteral("versioned02"), versioned(QStringLiteral("versioned02"), intent, QStringLiteral("/v/clip.mp4")));
  deliver(QStringLiteral("versioned02"));
  // The id is new, so the request is taken, but its intent already has a row. The answer is
  // accepted again, with a code that tells the producer no second download was created.
  EXPECT_EQ(ackOf(QStringLiteral("versioned02")), ack("accepted", "already_queued"));
  EXPECT_EQ(downloadCount(), before + 1);
}

TEST_F(DownloadInboxRoadsTest, AVersionedHandOffTheJournalOrTheVaultCannotTakeIsRefused) {
  const qint64 before = downloadCount();
  const std::string first = "intent_0123456789abcdef0000cc01";
  Json unrunnable = versioned(QStringLiteral("journalled1"), first, QStringLiteral("/v/none.mp4"));
  // A capability this build lacks: the materializer refuses it.
  testing::at(unrunnable, "/intent/recipeCompatibility/requiredDownloaderCapabilities") = Json::array({"teleport-v9"});
  writeRequest(QStringLiteral("journalled1"), unrunnable);
  deliver(QStringLiteral("journalled1"));
  // Refused, yet its id and intent now stand in the journal. The last part of this case builds on
  // that.
  EXPECT_EQ(ackOf(QStringLiteral("journalled1")), ack("rejected", "materialization_not_queued"));

  // The session's cookies must be kept in the keychain, which refuses.
  Json withCookies = versioned(QStringLiteral("vaulted0001"), "intent_0123456789abcdef0000cc02", QStringLiteral("/v/none.mp4"));
  withCookies["cookies"] = Json::array({{{"name", "sid"}, {"value", "7"}, {"domain", "127.0.0.1"}}});
  writeRequest(QStringLiteral("vaulted0001"), withCookies);
  (*secrets_)->setFailing(true);
  deliver(QStringLiteral("vaulted0001"));
  (*secrets_)->setFailing(false);
  // The storage works again by now, so the refusal stays within this case. Cookies that cannot be
  // stored stop the hand-off; it is not queued without them.
  EXPECT_EQ(ackOf(QStringLiteral("vaulted0001")), ack("rejected", "cookie_vault_unavailable"));

  // A later run given the first hand-off id for another intent: the journal knows that id.
  DownloadInboxHandler nextRun(home::downloadInboxServices(*container_, {inbox()}));
  // The new handler has an empty id memory, so the request gets past the once-only check and
  // reaches the journal in the shared database. There journalled1 belongs to the intent ending in
  // cc01, and the one ending in cc03 is turned away.
  writeRequest(QStringLiteral("journalled1"),
               versioned(QStringLiteral("journalled1"), "intent_0123456789abcdef0000cc03", QStringLiteral("/v/none.mp4")));
  awaitTask(nextRun.handle(*core::Uri::parse(linkFor(QStringLiteral("journalled1")))), 60s);
  EXPECT_EQ(ackOf(QStringLiteral("journalled1")), ack("rejected", "intent_journal_rejected"));
  EXPECT_TRUE(claimGone(QStringLiteral("journalled1")));
  EXPECT_EQ(downloadCount(), before);
}

// ---- a second process ----

// Plays the process the test starts: a later copy that hands its link over, or an app that is
// killed once it has claimed a request.
TEST(DownloadInboxChild, PlaysItsRole) {
  const QString role = qEnvironmentVariable(kChildRoleEnv);
  // An ordinary run of the suite has no role set and passes over this test.
  if (role.isEmpty()) GTEST_SKIP() << "runs only as the child of DownloadInboxProcessTest";
  if (role == u"deliver") {
    host::HandOff handOff;
    // In this role the inbox variable does not hold a folder: the parent puts the path of its
    // socket there.
    handOff.uris = {qEnvironmentVariable(kChildLinkEnv)};
    handOff.show = false;
    ASSERT_TRUE(host::handOffToRunningCopy(qEnvironmentVariable(kChildInboxEnv), handOff));
    return;
  }
  // The app: it stops for good right after the claim, before anything is acknowledged.
  DownloadInboxServices services;
  // Only the folder and one hook are set. The request the parent writes is of kind file, so the
  // handler claims it and then asks for the settings, which is where this process stops.
  services.inboxDirectories = {qEnvironmentVariable(kChildInboxEnv)};
  services.files.settings = [] {
    app::testing::sayToParent("claimed");
    // pause returns after a handled signal, hence the loop. The return below is not reached and
    // only gives the lambda its type.
    for (;;) ::pause();
    return settings::SettingsState{};
  };
  DownloadInboxHandler handler(std::move(services));
  awaitTask(handler.handle(*core::Uri::parse(qEnvironmentVariable(kChildLinkEnv))), 60s);
  // Reached only when the settings hook did not run, for instance because the request was not
  // found.
  FAIL() << "the child should have been killed";
}

// The caller owns the process. The filter limits the child to the one test that plays the role, so
// the child sets up no suite of its own. folder is an inbox or a socket, depending on the role.
QProcess* startChild(const QString& role, const QString& folder, const QString& link) {
  auto* child = new QProcess();
  QProcessEnvironment environment = app::testing::childTestEnvironment();
  environment.insert(QString::fromLatin1(kChildRoleEnv), role);
  environment.insert(QString::fromLatin1(kChildInboxEnv), folder);
  environment.insert(QString::fromLatin1(kChildLinkEnv), link);
  child->setProcessEnvironment(environment);
  child->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=DownloadInboxChild.PlaysItsRole")});
  return child;
}

TEST_F(DownloadInboxRoadsTest, ALinkHandedOverByASecondCopyReachesTheInbox) {
  // The running copy: its single-instance entry, the host's delegate and the deep-link services
  // with the container's handler.
  QWidget window;
  // The link's way: the child writes to the socket, the server emits handOffReceived, the delegate
  // passes the addresses to its channel, the deep-link services read them there, and the lent
  // handler takes the request.
  desktop::HostMessenger messenger;
  host::AppDelegate delegate(messenger, &window, {desktop::channelPrefix(), scheme(), [] {}});
  // Has to come before the services are built, as they are given one of these channels.
  delegate.createChannels();
  host::DeepLinkServices::Overrides overrides;
  overrides.downloadInbox = std::make_unique<ForwardingInbox>(*handler_);
  host::DeepLinkServices services(messenger.channel(host::AppDelegate::uriChannelName(desktop::channelPrefix())), scheme(),
                                  std::move(overrides));
  services.initialize();
  host::SingleInstanceServer instances;
  const QString socket = folder_->filePath(QStringLiteral("instance.sock"));
  // The socket must be listening and the signal connected before the child starts, or its
  // hand-over would find no running copy.
  ASSERT_TRUE(instances.listen(socket));
  QObject::connect(&instances, &host::SingleInstanceServer::handOffReceived, &delegate,
                   [&delegate](const host::HandOff& received) { delegate.openUris(received.uris); });

  server_->addBody(QStringLiteral("/handed/over.bin"), "handed over");
  const QString id = QStringLiteral("handedover1");
  writeRequest(id, Json{{"kind", "file"}, {"url", server_->url(QStringLiteral("/handed/over.bin")).toStdString()}});
  std::unique_ptr<QProcess> child(startChild(QStringLiteral("deliver"), socket, linkFor(id)));
  // Both ends depend on this process's event loop, so the wait has to keep it turning. The
  // acknowledgement and the removal of the claim are separate steps, hence both conditions.
  ASSERT_TRUE(app::testing::runUntil([&] { return ackOf(id).has_value() && claimGone(id); }, 60s))
      << child->readAllStandardOutput().toStdString() << child->readAllStandardError().toStdString();
  EXPECT_EQ(ackOf(id), ack("accepted", "queue_created"));
  ASSERT_TRUE(app::testing::runUntil([&] { return child->state() == QProcess::NotRunning; }, 30s));
  // The child's own assertion on the hand-over decides its exit code, so 0 means that it saw the
  // link taken.
  EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardOutput().toStdString();
}

TEST_F(DownloadInboxRoadsTest, AClaimOfAKilledRunIsTakenUpAndAnsweredByTheNext) {
  server_->addBody(QStringLiteral("/killed/file.bin"), "after the crash");
  const QString id = QStringLiteral("killedrun1");
  writeRequest(id, Json{{"kind", "file"}, {"url", server_->url(QStringLiteral("/killed/file.bin")).toStdString()}});
  // Any role other than deliver plays the app that claims and then stops.
  std::unique_ptr<QProcess> child(startChild(QStringLiteral("claim"), inbox(), linkFor(id)));
  // Also ends when the child has exited, so a child that breaks down is reported at once and not
  // after the full minute.
  ASSERT_TRUE(app::testing::runUntil([&] { return child->readAllStandardOutput().contains("claimed") || child->state() == QProcess::NotRunning; },
                                     60s));
  ASSERT_EQ(child->state(), QProcess::Running) << child->readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(child->processId()), SIGKILL);
  // The process has to be gone before its traces are examined and its claim is taken up.
  ASSERT_TRUE(child->waitForFinished(10000));
  // What a crash leaves behind: the request has been turned into a claim, and no answer was
  // written.
  EXPECT_TRUE(exists(id + QStringLiteral(".claimed")));
  EXPECT_FALSE(exists(id + QStringLiteral(".json")));
  EXPECT_FALSE(ackOf(id));

  // The next run resumes from the claim.
  const qint64 before = downloadCount();
  // There is no request file any more, so the handler has to find the claim under the same id. The
  // id memory is no obstacle, as only the child's own handler had seen this id.
  deliver(id);
  EXPECT_EQ(ackOf(id), ack("accepted", "queue_created"));
  EXPECT_TRUE(claimGone(id));
  // The child died before it queued anything, so taking up the claim must create exactly one row.
  EXPECT_EQ(downloadCount(), before + 1);
}

}  // namespace
}  // namespace app::browser
