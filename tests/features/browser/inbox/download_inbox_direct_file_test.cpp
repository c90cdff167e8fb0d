// Direct files from the browser: the request parser and the payload rules, then the whole road on a
// real database file, the real native core and a loopback server: one record, its context in the
// direct request vault, and what the server is sent.

#include "features/browser/inbox/download_inbox_handler.h"

#include "core/credentials/in_memory_secure_storage.h"
#include "core/files/files_test_helpers.h"
#include "features/browser/direct_file_repository_fixture.h"
#include "core/process/one_shot.h"
#include "core/process/process_work_admission_gate.h"
#include "features/browser/data/services/browser_direct_request_vault.h"
#include "features/browser/data/services/browser_secret_storage.h"
#include "features/browser/data/services/browser_vault_repository_ports.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/settings/public/domain/settings_state.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "support/loopback_http_server.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>

#include <nlohmann/json.hpp>

namespace app::browser::direct_file_tests {
namespace {

using database::sqlArgs;
using ::app::testing::awaitTask;
using ::app::testing::failureOf;
using ::app::testing::LoopbackHttpServer;
using ::app::testing::messageOf;
using ::app::testing::readBytes;
using ::app::testing::writeBytes;
using Json = nlohmann::ordered_json;
using Handler = DownloadInboxHandler;

// No error gives an empty string, so a search for a code in it fails as a normal check and does
// not dereference null.
QString errorText(const core::ExceptionPtr& error) { return error ? error->toString() : QString(); }

// A request the parser accepts, with an optional change applied last. An empty function tests as
// false, so calling it without an argument gives the plain request. The header names are in mixed
// case on purpose, as the parser is expected to lower them.
Json request(const std::function<void(Json&)>& adjust = {}) {
  Json json = {{"url", "https://files.example.test/dl/report.pdf"},
               {"pageUrl", "https://example.test/reports"},
               {"frameUrl", "https://example.test/reports"},
               {"headers", {{"Referer", "https://example.test/reports"}, {"User-Agent", "Agent/1"}}}};
  if (adjust) adjust(json);
  return json;
}

TEST(BrowserDirectFileRequest, RefusesRequestsWithTheirCode) {
  struct Case {
    const char* name;
    std::function<void(Json&)> adjust;
    const char* code;
  };
  // Each row breaks one rule of an otherwise valid request and names the code for that group.
  // "referer" beside "Referer" is two keys in JSON but one header once case is ignored. The
  // control character is written as two literals because \x01b would be read as a single escape.
  const QList<Case> cases{
      {"a member it does not know", [](Json& j) { j["extra"] = 1; }, "direct_file_request_shape_invalid"},
      {"no frame URL", [](Json& j) { j.erase("frameUrl"); }, "direct_file_request_shape_invalid"},
      {"over 32 KiB", [](Json& j) { j["title"] = std::string(33000, 't'); }, "direct_file_request_shape_invalid"},
      {"a cookie header", [](Json& j) { j["headers"]["Cookie"] = "sid=1"; }, "direct_file_headers_invalid"},
      {"an authorization header", [](Json& j) { j["headers"]["authorization"] = "Bearer t"; }, "direct_file_headers_invalid"},
      {"the same header twice in two cases", [](Json& j) { j["headers"]["referer"] = "x"; }, "direct_file_headers_invalid"},
      {"a header value with a line break", [](Json& j) { j["headers"]["Accept"] = "a\r\nb"; }, "direct_file_headers_invalid"},
      {"headers over 16 KiB",
       [](Json& j) {
         // Four values of 4096 bytes make 16384, exactly 16 KiB. The names and the two headers
         // already in the request push the total over the limit.
         j["headers"]["Accept"] = std::string(4096, 'a');
         j["headers"]["Accept-Language"] = std::string(4096, 'a');
         j["headers"]["Sec-Ch-Ua"] = std::string(4096, 'a');
         j["headers"]["Origin"] = std::string(4096, 'a');
       },
       "direct_file_headers_invalid"},
      {"a file name of 181 characters", [](Json& j) { j["filename"] = std::string(181, 'f'); }, "direct_file_filename_invalid"},
      {"a blank file name", [](Json& j) { j["filename"] = "   "; }, "direct_file_filename_invalid"},
      {"a title with a control character", [](Json& j) { j["title"] = "a\x01" "b"; }, "direct_file_title_invalid"},
      {"a file: URL", [](Json& j) { j["url"] = "file:///etc/passwd"; }, "direct_file_url_invalid"},
      {"a javascript: page", [](Json& j) { j["pageUrl"] = "javascript:alert(1)"; }, "direct_file_url_invalid"},
      {"user info", [](Json& j) { j["url"] = "https://u:p@files.example.test/a"; }, "direct_file_url_invalid"},
      {"a fragment", [](Json& j) { j["frameUrl"] = "https://example.test/#top"; }, "direct_file_url_invalid"},
      {"a media page that is no URL", [](Json& j) { j["mediaPageUrl"] = "not a url"; }, "direct_file_url_invalid"},
  };
  for (const Case& c : cases) {
    const core::Result<BrowserDirectFileDownloadRequest> parsed = BrowserDirectFileDownloadRequest::fromJson(request(c.adjust));
    ASSERT_TRUE(parsed.isFailure()) << c.name;
    EXPECT_TRUE(errorText(parsed.exceptionOrNull()).contains(QLatin1String(c.code)))
        << c.name << ": " << errorText(parsed.exceptionOrNull()).toStdString();
  }

  // The name is 182 characters with its blanks and 180 without, so it passes only because it is
  // trimmed before it is measured. A null title is treated as if it were absent.
  const core::Result<BrowserDirectFileDownloadRequest> parsed = BrowserDirectFileDownloadRequest::fromJson(request([](Json& j) {
    j["filename"] = " " + std::string(180, 'f') + " ";
    j["mediaPageUrl"] = "https://example.test/item/7";
    j["title"] = nullptr;
  }));
  ASSERT_TRUE(parsed.isSuccess()) << parsed.toString().toStdString();
  EXPECT_EQ(parsed.dataOrThrow().filename, QString(180, QLatin1Char('f')));
  EXPECT_EQ(parsed.dataOrThrow().headers,
            (BrowserHeaderList{{QStringLiteral("referer"), QStringLiteral("https://example.test/reports")},
                               {QStringLiteral("user-agent"), QStringLiteral("Agent/1")}}));
  // The media page takes the place of the page URL in the payload, and the frame URL and the null
  // title are left out. Both sides are ordered JSON, so comparing the dumps also fixes the order
  // of the members.
  const Json payload = parsed.dataOrThrow().toMaterializerPayload(
      std::nullopt, BrowserSensitiveRequest{QStringLiteral("POST"), QStringLiteral("YT0x")});
  EXPECT_EQ(payload.dump(), Json::parse(R"({"url":"https://files.example.test/dl/report.pdf",
      "pageUrl":"https://example.test/item/7","headers":{"referer":"https://example.test/reports","user-agent":"Agent/1"},
      "filename":")" + std::string(180, 'f') + R"(","sensitiveRequest":{"method":"POST","bodyBase64":"YT0x"}})")
                                .dump());
}

TEST(BrowserDirectFilePayload, FileNamesAreMadeSafeAndTypedByTheirExtension) {
  struct Case {
    const char* name;
    Json payload;
    QString file;
    std::optional<settings::MediaType> type;
  };
  // An empty expected file means that the exact name is left open and only the rules in the loop
  // apply. In the third row the name has no extension, so the URL's whole last segment, "b.vtt",
  // replaces "report".
  const QList<Case> cases{
      {"the URL's last segment", {{"url", "https://cdn.test/media/clip.MP4?x=1"}}, "clip.MP4", settings::MediaType::video},
      {"the last non-empty segment", {{"url", "https://cdn.test/media/song.mp3/"}}, "song.mp3", settings::MediaType::audio},
      {"a name without extension takes the URL's", {{"filename", "report"}, {"url", "https://cdn.test/a/b.vtt"}}, "b.vtt",
       settings::MediaType::subtitle},
      {"the title when there is no file name", {{"title", "Holiday.jpeg"}, {"url", "https://cdn.test/x"}}, "Holiday.jpeg",
       settings::MediaType::image},
      {"slashes", {{"filename", "../../etc/passwd.txt"}, {"url", "https://cdn.test/x"}}, "", std::nullopt},
      {"a long extension stays in the name", {{"filename", "archive.verylongext"}, {"url", "https://cdn.test/x"}}, "",
       std::nullopt},
  };
  for (const Case& c : cases) {
    const QString name = Handler::directFilenameForPayload(c.payload);
    // Rows with a known name compare it exactly. The checks after it hold for every row: no slash,
    // no leading dot and never "..", so the name cannot leave its folder or become a hidden file.
    if (!c.file.isEmpty()) EXPECT_EQ(name, c.file) << c.name;
    EXPECT_FALSE(name.contains(u'/')) << c.name << ": " << name.toStdString();
    EXPECT_FALSE(name.startsWith(u'.')) << c.name << ": " << name.toStdString();
    EXPECT_NE(name, QStringLiteral("..")) << c.name;
    // The type is worked out from the cleaned name, without regard to case: "clip.MP4" is a video.
    // An extension it does not map gives no type at all.
    EXPECT_EQ(Handler::directMediaTypeForFilename(name), c.type) << c.name << ": " << name.toStdString();
  }
  // The URL has no last segment to fall back on, so these names have to be repaired or replaced.
  // The result must still be something usable, never an empty name.
  for (const char* hidden : {".bashrc", "..", "."}) {
    const QString name = Handler::directFilenameForPayload(Json{{"filename", hidden}, {"url", "https://cdn.test/"}});
    EXPECT_FALSE(name.isEmpty()) << hidden;
    EXPECT_FALSE(name.startsWith(u'.')) << hidden << " gave " << name.toStdString();
  }
}

TEST(BrowserDirectFilePayload, OnlyMatchingLiveCookiesReachTheCookieHeader) {
  // Each cookie tests one rule. A leading dot in the domain also covers subdomains, while
  // "example.test" without it does not match files.example.test. The path "/dlx" does not cover
  // "/dl/a.pdf". A semicolon in a name or value would break up the header, so such cookies are
  // dropped.
  const Json cookies = Json::parse(R"([
    {"name": "sid", "value": "1", "domain": ".example.test", "path": "/"},
    {"name": "a;b", "value": "x", "domain": "files.example.test"},
    {"name": "semi", "value": "x;y", "domain": "files.example.test"},
    {"name": "sec", "value": "s", "domain": "files.example.test", "secure": true},
    {"name": "host", "value": "h", "domain": "files.example.test", "path": "/dl"},
    {"name": "other", "value": "o", "domain": "example.test"},
    {"name": "elsewhere", "value": "e", "domain": ".example.test", "path": "/dlx"},
    {"name": "gone", "value": "g", "domain": ".example.test", "expirationDate": 1000.5},
    {"name": "later", "value": "l", "domain": ".example.test", "expirationDate": 5000}
  ])");
  // The clock is passed in as 2000 seconds, so the cookie that expires at 1000.5 is gone and the
  // one at 5000 is still live. Over plain http the secure cookie is left out.
  EXPECT_EQ(Handler::directCookieHeaderForUrl(cookies, QStringLiteral("http://files.example.test/dl/a.pdf"), 2000),
            QStringLiteral("sid=1; host=h; later=l"));
  // Only the scheme differs from the call above, and it adds "sec". The cookies stay in the order
  // of the array.
  EXPECT_EQ(Handler::directCookieHeaderForUrl(cookies, QStringLiteral("https://files.example.test/dl/a.pdf"), 2000),
            QStringLiteral("sid=1; sec=s; host=h; later=l"));
  // Without a matching cookie there is no value at all rather than an empty string, so a caller
  // can leave the header out.
  EXPECT_EQ(Handler::directCookieHeaderForUrl(Json::array(), QStringLiteral("https://files.example.test/")), std::nullopt);
}

TEST(BrowserDirectFilePayload, CredentialsAndFormBodiesAreCheckedBeforeAnythingIsStored) {
  const Json body = Json::parse(R"({"method": "POST", "bodyBase64": "YT1iJmM9ZA=="})");
  ASSERT_TRUE(Handler::sensitiveRequestForPayload(&body).isSuccess());
  struct Case {
    const char* name;
    Json value;
  };
  // The method must be written exactly as "POST", the Base64 must carry its padding and no further
  // member is allowed. 1048577 is one byte over 1 MiB, counted on the decoded body.
  const QList<Case> requests{
      {"lower-case post", Json::parse(R"({"method": "post", "bodyBase64": "YT1iJmM9ZA=="})")},
      {"unpadded Base64", Json::parse(R"({"method": "POST", "bodyBase64": "YT1iJmM9ZA"})")},
      {"a third member", Json::parse(R"({"method": "POST", "bodyBase64": "YT1iJmM9ZA==", "x": 1})")},
      {"1 MiB and one byte", Json{{"method", "POST"}, {"bodyBase64", QByteArray(1048577, 'x').toBase64().toStdString()}}},
  };
  for (const Case& c : requests) {
    const auto checked = Handler::sensitiveRequestForPayload(&c.value);
    ASSERT_TRUE(checked.isFailure()) << c.name;
    EXPECT_TRUE(errorText(checked.exceptionOrNull()).contains(QStringLiteral("sensitive_request_invalid"))) << c.name;
  }
  // One unfit name fails the whole set. The headers are not filtered down to the acceptable ones,
  // so nothing is dropped without the caller knowing.
  const Json dropped = Json{{"Authorization", "Bearer t"}, {"Host", "x"}};
  EXPECT_TRUE(Handler::sensitiveHeadersForPayload(&dropped).isFailure());

  const Json cookies = Json::parse(R"([{"name": "sid", "value": "1", "domain": "example.test"}])");
  const Json none = Json::array();
  const BrowserHeaderList auth{{QStringLiteral("authorization"), QStringLiteral("Bearer t")}};
  // A cookie array that holds something cannot go with credential headers, nor with the flag set
  // to true. An empty array counts as no cookies, which is why the third call succeeds with both.
  EXPECT_TRUE(Handler::validateCookieContextExclusivity(&cookies, false, auth).isFailure());
  EXPECT_TRUE(Handler::validateCookieContextExclusivity(&cookies, true, {}).isFailure());
  EXPECT_TRUE(Handler::validateCookieContextExclusivity(&none, true, auth).isSuccess());
  EXPECT_TRUE(Handler::validateCookieContextExclusivity(&cookies, false, {}).isSuccess());
}

// ---- the whole road ----

// The keychain in memory; it can refuse everything and counts the writes it was asked for.
class CountedSecrets final : public BrowserSecretStorage {
 public:
  QCoro::Task<core::Result<std::optional<QString>>> read(QString key) override { return inner_->read(std::move(key)); }
  QCoro::Task<core::Result<void>> write(QString key, QString value) override {
    // Counted before the write is passed on, so refused writes are included. A count of zero
    // therefore means that nobody even tried.
    ++writes;
    return inner_->write(std::move(key), std::move(value));
  }
  QCoro::Task<core::Result<void>> remove(QString key) override { return inner_->remove(std::move(key)); }
  QCoro::Task<core::Result<QStringList>> keysWithPrefix(QString prefix) override {
    return inner_->keysWithPrefix(std::move(prefix));
  }
  QCoro::Task<bool> mayHoldItems() override { return inner_->mayHoldItems(); }
  // Acts on the store beneath the wrapper, so failures come up through the same path as real ones.
  // It can be switched during a test.
  void setFailing(bool failing) { memory_->setFailing(failing); }

  int writes = 0;

 private:
  // Must be declared before inner_, whose initialiser uses it. Both then work on the same memory,
  // which is what lets setFailing affect the reads and writes made through inner_.
  std::shared_ptr<core::InMemorySecureStorage> memory_ = std::make_shared<core::InMemorySecureStorage>();
  std::shared_ptr<BrowserSecretStorage> inner_ = BrowserSecretStorage::inMemory(memory_);
};

class DirectFileRoadTest : public fixtures::DirectFileRepositoryTest {
 protected:
  // Members are initialised before the constructor's body runs, so secrets_ already exists here.
  // SetUp comes later still, so the base fixture's SetUp already finds the vault with the counted
  // keychain in place.
  DirectFileRoadTest() { vault_ = std::make_shared<BrowserDirectRequestVault>(secrets_); }
  void SetUp() override {
    DirectFileRepositoryTest::SetUp();
    base_ = settings_.downloadPath;
  }

  DirectFileServices services() {
    DirectFileServices ref;
    ref.downloads = repository_;
    ref.directRequestVault = vault_;
    // Settings are handed over as a function that reads the fixture's current value. A test may
    // therefore change settings_ at any time before it hands in a payload.
    ref.settings = [this] { return settings_; };
    return ref;
  }

  // The inbox path. Unlike the in-app one below, it refuses a request whose context cannot be
  // stored in the keychain.
  core::Result<bool> inbox(Json payload) {
    return awaitTask(Handler::materializeDirectFile(services(), std::move(payload), {}, std::nullopt));
  }
  core::Result<bool> inApp(Json payload, std::optional<QString> cookieText = std::nullopt) {
    return awaitTask(Handler::materializeDirectFileForInApp(services(), std::move(payload), std::move(cookieText)));
  }

  // Gives the newest record, assuming that ids grow. It is meant to be read right after a payload
  // was accepted.
  qint64 lastId() { return count(QStringLiteral("SELECT MAX(id) FROM downloads")); }
  // Runs the event loop while it checks the row, for up to thirty seconds. It also returns false
  // when the download failed, so callers print the row's error message.
  bool completes(qint64 id) {
    return pumpUntilTrue([&] { return column(id, QStringLiteral("status")) == u"completed"; }, std::chrono::seconds(30));
  }

  LoopbackHttpServer server_;
  QString base_;
  std::shared_ptr<CountedSecrets> secrets_ = std::make_shared<CountedSecrets>();
};

TEST_F(DirectFileRoadTest, AOneShotFormPostIsSentOnceAndARetryIsRefused) {
  server_.addBody(QStringLiteral("/form"), "answer to the form");
  // The body goes in as Base64 and has to reach the server as the original bytes, which is checked
  // against the request the server recorded.
  const Json payload{{"url", server_.url(QStringLiteral("/form")).toStdString()},
                     {"pageUrl", server_.url(QStringLiteral("/page")).toStdString()},
                     {"filename", "answer.html"},
                     {"sensitiveRequest", {{"method", "POST"}, {"bodyBase64", QByteArray("a=1&b=2").toBase64().toStdString()}}}};
  const core::Result<bool> made = inbox(payload);
  ASSERT_TRUE(made.isSuccess()) << failureOf(made);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads")), 1);
  const qint64 id = lastId();
  // The method is stored in the row. That is how a later start can tell that this download must
  // not simply be requested again.
  EXPECT_EQ(column(id, QStringLiteral("download_method")), QStringLiteral("native_post_once"));
  ASSERT_TRUE(completes(id)) << column(id, QStringLiteral("error_message")).toStdString();
  const auto sent = server_.requestsFor(QStringLiteral("/form"));
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent.front().method, QByteArray("POST"));
  EXPECT_EQ(sent.front().body, QByteArray("a=1&b=2"));
  EXPECT_EQ(readBytes(QDir(column(id, QStringLiteral("save_path"))).filePath(QStringLiteral("answer.html"))),
            QByteArray("answer to the form"));
  // The body had to be kept for the download, so the keychain was written to at least once.
  EXPECT_TRUE(secrets_->writes > 0);

  // Puts the finished row back in the queue by hand, as a retry would find it. The one-shot body
  // has been used by then, so the start must fail with its own message.
  exec(QStringLiteral("UPDATE downloads SET status = 'queued' WHERE id = ?1"), sqlArgs(id));
  EXPECT_EQ(messageOf(awaitTask(repository_->startDownload(id))),
            QStringLiteral("The one-shot browser POST request is no longer available."));
  // The count is still 1: the refused retry sent nothing, not even a request without a body. A
  // second POST could submit the form twice.
  EXPECT_EQ(server_.requestCount(QStringLiteral("/form")), 1);
}

TEST_F(DirectFileRoadTest, AGetWithACookieArraySendsOnlyTheMatchingCookies) {
  server_.addBody(QStringLiteral("/files/data.bin"), "payload bytes");
  const QString url = server_.url(QStringLiteral("/files/data.bin"));
  const Json cookies = Json::parse(R"([
    {"name": "sid", "value": "1", "domain": "127.0.0.1", "path": "/files"},
    {"name": "a;b", "value": "x", "domain": "127.0.0.1"},
    {"name": "sec", "value": "s", "domain": "127.0.0.1", "secure": true},
    {"name": "other", "value": "o", "domain": "other.test"},
    {"name": "deep", "value": "d", "domain": "127.0.0.1", "path": "/else"}
  ])");
  const core::Result<bool> made =
      inApp(Json{{"url", url.toStdString()}, {"headers", {{"Referer", "http://127.0.0.1/page"}}}, {"cookies", cookies}});
  ASSERT_TRUE(made.isSuccess()) << failureOf(made);
  const qint64 id = lastId();
  // A normal GET is stored as "native", in contrast to the one-shot method of a form post.
  EXPECT_EQ(column(id, QStringLiteral("download_method")), QStringLiteral("native"));
  ASSERT_TRUE(completes(id)) << column(id, QStringLiteral("error_message")).toStdString();
  const auto sent = server_.requestsFor(QStringLiteral("/files/data.bin"));
  ASSERT_FALSE(sent.isEmpty());
  EXPECT_EQ(sent.front().header("Cookie"), QByteArray("sid=1"));
  EXPECT_EQ(sent.front().header("Referer"), QByteArray("http://127.0.0.1/page"));
  // Completed: its context is gone from the keychain.
  ASSERT_TRUE(pumpUntilTrue([&] { return repository_->engineRuns().runningNativeMonitorCount() == 0; }, std::chrono::seconds(30)));
  // The row can say "completed" before the run has finished tidying up, so the line above waits
  // until no monitor is running. Only then must the vault have nothing left for this id and URL.
  EXPECT_FALSE(awaitTask(vault_->read(id, url)).has_value());
}

TEST_F(DirectFileRoadTest, WithTheKeychainFailingOnlyTheInAppPathKeepsItsContextInMemory) {
  server_.addBody(QStringLiteral("/a.bin"), "abc");
  const Json payload{{"url", server_.url(QStringLiteral("/a.bin")).toStdString()},
                     {"headers", {{"Referer", "http://127.0.0.1/page"}}}};
  // From here on the keychain refuses everything, and the same payload is given to both paths to
  // show how they differ.
  secrets_->setFailing(true);
  const core::Result<bool> refused = inbox(payload);
  ASSERT_TRUE(refused.isFailure());
  EXPECT_TRUE(errorText(refused.exceptionOrNull()).contains(QStringLiteral("direct_request_context_not_persisted")));
  // The refusal leaves no row behind. A record without its stored context would later be fetched
  // without the headers it needs.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads")), 0);

  const core::Result<bool> made = inApp(payload);
  ASSERT_TRUE(made.isSuccess()) << failureOf(made);
  const qint64 id = lastId();
  // The in-app path keeps the context in the vault's memory for exactly this id. The header that
  // reaches the server below proves that the download really used it.
  EXPECT_EQ(vault_->memoryFallbackIds(), QList<qint64>{id});
  ASSERT_TRUE(completes(id)) << column(id, QStringLiteral("error_message")).toStdString();
  EXPECT_EQ(server_.requestsFor(QStringLiteral("/a.bin")).front().header("Referer"), QByteArray("http://127.0.0.1/page"));
}

TEST_F(DirectFileRoadTest, NamesAreUniqueInTheirFolderAndAFileWithoutContextNeverWritesToTheKeychain) {
  // Records stay "pending" and nothing is fetched, so the test host need not exist and names are
  // decided without any real download.
  settings_.autoStartDownloads = false;
  settings_.usePlatformSubfolders = true;
  const Json payload{{"url", "https://files.example.test/notes.xyz"}};
  ASSERT_TRUE(inbox(payload).isSuccess());
  const qint64 first = lastId();
  const QString folder = column(first, QStringLiteral("save_path"));
  EXPECT_TRUE(folder.endsWith(QStringLiteral("/Browser Downloads"))) << folder.toStdString();
  EXPECT_EQ(column(first, QStringLiteral("filename")), QStringLiteral("notes.xyz"));
  EXPECT_EQ(column(first, QStringLiteral("status")), QStringLiteral("pending"));
  // Each round puts the last chosen name on disk and then asks again. With notes.xyz taken the
  // next is "notes (1).xyz", and with that taken too it is "notes (2).xyz". The number goes before
  // the extension, so the file type is kept.
  for (const QString& taken : {QStringLiteral("notes.xyz"), QStringLiteral("notes (1).xyz")}) {
    writeBytes(QDir(folder).filePath(taken), "x");
    ASSERT_TRUE(inbox(payload).isSuccess());
  }
  // The loop made two records after the first, so the last id minus one is the first round's and
  // the last id is the second's.
  EXPECT_EQ(column(lastId() - 1, QStringLiteral("filename")), QStringLiteral("notes (1).xyz"));
  EXPECT_EQ(column(lastId(), QStringLiteral("filename")), QStringLiteral("notes (2).xyz"));
  // The payload has no headers, cookies or body, so there is nothing to keep and the keychain is
  // not touched.
  EXPECT_EQ(secrets_->writes, 0);
}

TEST_F(DirectFileRoadTest, RefusedPayloadsLeaveNoRecord) {
  struct Case {
    const char* name;
    Json payload;
    const char* code;
  };
  // These payloads skip the request parser and go straight to the handler, which must check them
  // itself. The URL rows therefore carry its own messages and not the parser's codes.
  const QList<Case> cases{
      {"a file: URL", {{"url", "file:///etc/passwd"}}, "invalid direct download URL"},
      {"a javascript: page", {{"url", "https://a.test/f"}, {"pageUrl", "javascript:alert(1)"}}, "invalid direct page URL"},
      {"an unpadded body",
       {{"url", "https://a.test/f"}, {"sensitiveRequest", {{"method", "POST"}, {"bodyBase64", "YT1iJmM9ZA"}}}},
       "sensitive_request_invalid"},
      {"cookies beside credential headers",
       {{"url", "https://a.test/f"},
        {"cookies", Json::parse(R"([{"name": "sid", "value": "1", "domain": "a.test"}])")},
        {"sensitiveHeaders", {{"Authorization", "Bearer t"}}}},
       "conflicting_cookie_contexts"},
      {"a lower-case post", {{"url", "https://a.test/f"}, {"sensitiveRequest", {{"method", "post"}, {"bodyBase64", "YT0x"}}}},
       "sensitive_request_invalid"},
  };
  for (const Case& c : cases) {
    const core::Result<bool> made = inbox(c.payload);
    ASSERT_TRUE(made.isFailure()) << c.name;
    EXPECT_TRUE(errorText(made.exceptionOrNull()).contains(QLatin1String(c.code)))
        << c.name << ": " << errorText(made.exceptionOrNull()).toStdString();
    // Counted after every row and not just once at the end, so a record left by one payload is
    // reported under that payload's name.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads")), 0) << c.name;
  }
}

// A file handed over before the queue's start-up recovery has run waits for it: made and started
// earlier, its row would be taken for one the last run left active and started a second time.
TEST_F(DirectFileRoadTest, AFileWaitsForTheQueuesStartUpRecoveryBeforeItsRowIsMade) {
  server_.addBody(QStringLiteral("/early.bin"), "early bytes");
  core::OneShot<core::Unit> recovered;
  DirectFileServices ref = services();
  // The closure refers to the local event and is held by ref, which stays alive until the end of
  // the test. The coroutine needs both while it is suspended.
  ref.queueReady = [&recovered]() -> QCoro::Task<> { co_await recovered.wait(); };
  const Json payload{{"url", server_.url(QStringLiteral("/early.bin")).toStdString()},
                     {"headers", {{"Referer", "http://127.0.0.1/page"}}}};
  // The task is kept and not awaited. It runs as far as the wait for the queue and stops there,
  // which is the moment the next checks look at.
  QCoro::Task<core::Result<bool>> handing = Handler::materializeDirectFileForInApp(ref, payload, std::nullopt);
  // The condition never becomes true, so this just runs the event loop for the full 300 ms. That
  // gives a row or a request made too early the time to show up.
  pumpUntilTrue([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads")), 0);
  EXPECT_EQ(server_.requestCount(QStringLiteral("/early.bin")), 0);

  // Releases the waiting task. The same call then goes on to make its row and start the download,
  // with nothing handed in a second time.
  recovered.complete({});
  const core::Result<bool> made = awaitTask(std::move(handing));
  ASSERT_TRUE(made.isSuccess()) << failureOf(made);
  const qint64 id = lastId();
  ASSERT_TRUE(completes(id)) << column(id, QStringLiteral("error_message")).toStdString();
  EXPECT_EQ(readBytes(QDir(column(id, QStringLiteral("save_path"))).filePath(column(id, QStringLiteral("filename")))),
            QByteArray("early bytes"));
}

}  // namespace
}  // namespace app::browser::direct_file_tests
