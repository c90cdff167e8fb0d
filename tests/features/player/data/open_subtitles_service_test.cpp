// The online subtitle client against a loopback stand-in of the service's three calls: what it
// sends, what it makes of the answers (and of bad ones), where it refuses to follow a link, how
// the text is decoded and saved, and where the user's key is kept.

#include "core/credentials/in_memory_secure_storage.h"
#include "core/desktop/secure_credential_store.h"
#include "core/network/http_client.h"
#include "core/preferences/preference_store.h"
#include "core/process/process_errors.h"
#include "features/player/data/open_subtitles_service.h"
#include "features/settings/settings_test_support.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace app::player {
namespace {

using app::testing::awaitTask;
using app::testing::HttpBehavior;
using app::testing::HttpRedirect;
using app::testing::LoopbackHttpServer;
using namespace std::chrono_literals;

// Covers the gaps an answer can have: entry 1 has two files and only 101 is used, entry 2 lacks
// language, name and count, entry 3 has an empty file list and entry 5 no attributes. Three
// results remain of five entries.
constexpr char kSearchAnswer[] = R"({"total_count": 4, "data": [
  {"id": "1", "attributes": {"language": "en", "download_count": 1200,
    "files": [{"file_id": 101, "file_name": "Movie.2019.en.srt"}, {"file_id": 102}]}},
  {"id": "2", "attributes": {"files": [{"file_id": 201}]}},
  {"id": "3", "attributes": {"language": "pt-BR", "files": []}},
  {"id": "4", "attributes": {"language": "de", "files": [{"file_id": 401, "file_name": "Film.de.srt"}]}},
  {"id": "5"}
]})";

class OpenSubtitlesServiceTest : public ::testing::Test {
 protected:
  // Returned by value and mostly used as a temporary, which lives until the surrounding
  // awaitTask() call is done, so the task never outlasts its service.
  OpenSubtitlesService service(QString key = QStringLiteral("user-key-1")) {
    OpenSubtitlesOptions options;
    // The loopback server becomes the service's own origin, which is why its plain http links are
    // accepted in these tests.
    options.origin = QUrl(api_.baseUrl());
    // Both limits are short so that the slow answers below, 4 s and 10 s, run into them.
    options.requestTimeout = 2s;
    options.downloadTimeout = 2s;
    return OpenSubtitlesService(std::move(key), client_, options);
  }
  // No error gives an empty text, so an unexpected success fails the contains() checks instead of
  // dereferencing null.
  static QString failureText(const core::ExceptionPtr& error) { return error ? error->toString() : QString(); }

  LoopbackHttpServer api_;
  // A second local server that is not the configured origin; requests that reach it would show
  // that a link was followed too far.
  LoopbackHttpServer other_;
  std::shared_ptr<core::HttpClient> client_ = std::make_shared<core::HttpClient>();
};

TEST_F(OpenSubtitlesServiceTest, ASearchSendsTheKeyAndReadsTheResultsInTheServicesOrder) {
  api_.addBody(QStringLiteral("/api/v1/subtitles"), kSearchAnswer, "application/json");
  const core::Result<QList<SubtitleResult>> found =
      awaitTask(service().searchSubtitles(QStringLiteral("Big Buck & Bunny"), QStringLiteral("en")));
  ASSERT_TRUE(found.isSuccess()) << found.toString().toStdString();
  // A missing language becomes "en", a missing name "subtitle", and a missing count stays empty
  // rather than turning into 0.
  EXPECT_EQ(found.dataOrThrow(), (QList<SubtitleResult>{{101, "en", "Movie.2019.en.srt", 1200},
                                                         {201, "en", "subtitle", std::nullopt},
                                                         {401, "de", "Film.de.srt", std::nullopt}}));
  const QList<app::testing::RecordedRequest> sent = api_.requestsFor(QStringLiteral("/api/v1/subtitles"));
  ASSERT_EQ(sent.size(), 1);
  // The ampersand must go out as %26, or the query would end at "Big Buck" and the rest would
  // start another parameter.
  EXPECT_EQ(sent[0].target, "/api/v1/subtitles?query=Big+Buck+%26+Bunny&languages=en&type=movie");
  EXPECT_EQ(sent[0].header("Api-Key"), "user-key-1");
  EXPECT_EQ(sent[0].header("User-Agent"), OpenSubtitlesService::userAgent().toUtf8());
  EXPECT_TRUE(OpenSubtitlesService::userAgent().endsWith(QLatin1String(" v1.0")));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");

  // A query of 10,000 characters goes out cut.
  ASSERT_TRUE(awaitTask(service().searchSubtitles(QString(10000, QLatin1Char('a')), QStringLiteral("en"))).isSuccess());
  // last() picks the newest request, since the one from the first search is still recorded.
  EXPECT_EQ(api_.requestsFor(QStringLiteral("/api/v1/subtitles")).last().target,
            "/api/v1/subtitles?query=" + QByteArray(kMaxSubtitleQueryLength, 'a') + "&languages=en&type=movie");
}

TEST_F(OpenSubtitlesServiceTest, BadAnswersStatusesAndSlownessFailTheSearch) {
  // Pairs an answer with a piece of text that the failure must contain.
  struct Case {
    HttpBehavior answer;
    const char* inMessage;
  };
  // The first three answers fail on their content: no JSON, a file_id given as a string, a
  // language given as a number. Wrong types are refused, not converted. The other three fail on
  // their status, and the 401 case shows that the service's own message is passed on.
  const Case cases[] = {
      {{.body = QByteArray("<html>busy</html>"), .contentType = "text/html"}, "no JSON object"},
      {{.body = QByteArray(R"({"data": [{"attributes": {"files": [{"file_id": "101"}]}}]})"), .contentType = "application/json"}, "file_id"},
      {{.body = QByteArray(R"({"data": [{"attributes": {"language": 7, "files": [{"file_id": 1}]}}]})"), .contentType = "application/json"},
       "wrong type"},
      {{.body = QByteArray(R"({"message": "invalid key"})"), .status = 401}, "(401): {\"message\": \"invalid key\"}"},
      {{.body = QByteArray("slow down"), .status = 429}, "(429)"},
      {{.body = QByteArray("oops"), .status = 500}, "(500)"},
  };
  for (const Case& c : cases) {
    api_.setBehavior(QStringLiteral("/api/v1/subtitles"), c.answer);
    const core::Result<QList<SubtitleResult>> found = awaitTask(service().searchSubtitles(QStringLiteral("x"), QStringLiteral("en")));
    // A search with one bad entry fails as a whole; it does not return the entries that could be
    // read.
    ASSERT_TRUE(found.isFailure()) << c.inMessage;
    EXPECT_TRUE(failureText(found.exceptionOrNull()).contains(QLatin1String(c.inMessage)))
        << failureText(found.exceptionOrNull()).toStdString();
  }
  // No data at all is no result; a key with a line break is never sent.
  api_.setBehavior(QStringLiteral("/api/v1/subtitles"), {.body = QByteArray("{}"), .contentType = "application/json"});
  EXPECT_TRUE(awaitTask(service().searchSubtitles(QStringLiteral("x"), QStringLiteral("en"))).dataOrThrow().isEmpty());
  // The count is taken first, so that the refused key can be shown to cause no request at all.
  const int before = api_.requestCount(QStringLiteral("/api/v1/subtitles"));
  EXPECT_TRUE(awaitTask(service(QStringLiteral("key\nX-Other: 1")).searchSubtitles(QStringLiteral("x"), QStringLiteral("en"))).isFailure());
  EXPECT_EQ(api_.requestCount(QStringLiteral("/api/v1/subtitles")), before);

  api_.setBehavior(QStringLiteral("/api/v1/subtitles"), {.body = QByteArray("{}"), .delay = 4s});
  // The answer comes after 4 s but the service gives up after 2 s. The 10 s given to awaitTask()
  // is longer than both, so the failure comes from the service's own limit.
  const core::Result<QList<SubtitleResult>> late = awaitTask(service().searchSubtitles(QStringLiteral("x"), QStringLiteral("en")), 10s);
  ASSERT_TRUE(late.isFailure());
  // The type is checked because any other failure would satisfy isFailure() as well.
  EXPECT_TRUE(dynamic_cast<const core::TimeoutException*>(late.exceptionOrNull().get()));
}

TEST_F(OpenSubtitlesServiceTest, TheDownloadLinkAndTheContentWithinTheirLimits) {
  // The link is put together at run time, since it has to carry the address of the running server.
  api_.addBody(QStringLiteral("/api/v1/download"), QByteArray(R"({"link": ")") + api_.url(QStringLiteral("/files/101")).toUtf8() + "\"}",
               "application/json");
  const core::Result<QString> link = awaitTask(service().getDownloadLink(101));
  ASSERT_TRUE(link.isSuccess()) << link.toString().toStdString();
  EXPECT_EQ(link.dataOrThrow(), api_.url(QStringLiteral("/files/101")));
  const QList<app::testing::RecordedRequest> posts = api_.requestsFor(QStringLiteral("/api/v1/download"));
  ASSERT_EQ(posts.size(), 1);
  EXPECT_EQ(posts[0].method, "POST");
  // The id goes out as a JSON number without quotes, the same type the search answer is required
  // to use.
  EXPECT_EQ(posts[0].body, R"({"file_id":101})");
  EXPECT_EQ(posts[0].header("Api-Key"), "user-key-1");
  // A valid JSON object without a link is a failure with its own message, not an empty link.
  api_.setBehavior(QStringLiteral("/api/v1/download"), {.body = QByteArray(R"({"remaining": 5})"), .contentType = "application/json"});
  EXPECT_TRUE(failureText(awaitTask(service().getDownloadLink(101)).exceptionOrNull()).contains(QLatin1String("no download link in response")));

  // Exactly 512 KiB is taken, one byte more is not, nor 600 KiB; the content goes without the key.
  const QByteArray full(kMaxSubtitleBytes, 'x');
  api_.addBody(QStringLiteral("/files/full.srt"), full, "text/plain");
  const core::Result<QString> taken = awaitTask(service().downloadSubtitleContent(api_.url(QStringLiteral("/files/full.srt"))));
  ASSERT_TRUE(taken.isSuccess()) << taken.toString().toStdString();
  // The body is plain ASCII, one byte to a character, so the length of the text can be compared
  // with the byte limit.
  EXPECT_EQ(taken.dataOrThrow().size(), kMaxSubtitleBytes);
  // The link may lead to another host, so the user's key must stay out of this request.
  EXPECT_FALSE(api_.requestsFor(QStringLiteral("/files/full.srt")).last().hasHeader("Api-Key"));
  // The first size is one byte past the limit and checks the exact edge; the second, 614400 bytes,
  // is well beyond it.
  for (const qint64 size : {kMaxSubtitleBytes + 1, qint64(600 * 1024)}) {
    api_.addBody(QStringLiteral("/files/big.srt"), QByteArray(size, 'x'), "text/plain");
    EXPECT_TRUE(failureText(awaitTask(service().downloadSubtitleContent(api_.url(QStringLiteral("/files/big.srt")))).exceptionOrNull())
                    .contains(QLatin1String("too large")))
        << size;
  }
  api_.setStatus(QStringLiteral("/files/gone.srt"), 404);
  EXPECT_TRUE(failureText(awaitTask(service().downloadSubtitleContent(api_.url(QStringLiteral("/files/gone.srt")))).exceptionOrNull())
                  .contains(QLatin1String("(404)")));

  // A body that stalls ends at the time limit.
  api_.addBody(QStringLiteral("/files/stall.srt"), QByteArray(4096, 'x'), "text/plain");
  api_.setStall(QStringLiteral("/files/stall.srt"), 100, 10s);
  // The stall of 10 s outlasts the 2 s download limit, so it is this limit that ends the request
  // after the answer has begun.
  const core::Result<QString> stalled = awaitTask(service().downloadSubtitleContent(api_.url(QStringLiteral("/files/stall.srt"))), 10s);
  ASSERT_TRUE(stalled.isFailure());
  EXPECT_TRUE(dynamic_cast<const core::TimeoutException*>(stalled.exceptionOrNull().get()));
}

TEST_F(OpenSubtitlesServiceTest, LinksAndRedirectsGoOnlyToTheServiceOrToHttpsHostsThatAreNotLocal) {
  api_.addBody(QStringLiteral("/files/ok.srt"), "1\n00:00:00,000 --> 00:00:01,000\nHi\n", "text/plain");
  other_.addBody(QStringLiteral("/elsewhere.srt"), "stolen", "text/plain");
  // Builds a chain: for "/files/r1" the last digit is cut off and 2 put in its place, and so on.
  // r5 would lead to r6, which is replaced by the real file, so starting at r1 takes exactly five
  // redirects.
  for (const char* hop : {"/files/r1", "/files/r2", "/files/r3", "/files/r4", "/files/r5"}) {
    const QString next = QString::fromLatin1(hop).chopped(1) + QString::number(QString::fromLatin1(hop).right(1).toInt() + 1);
    api_.setRedirect(QString::fromLatin1(hop), next == QLatin1String("/files/r6") ? QStringLiteral("/files/ok.srt") : next);
  }
  // Five redirects within the service are followed; a sixth is not.
  EXPECT_TRUE(awaitTask(service().downloadSubtitleContent(api_.url(QStringLiteral("/files/r1")))).isSuccess());
  // r0 sits in front of the chain, so starting there takes six redirects to reach the same file.
  api_.setRedirect(QStringLiteral("/files/r0"), QStringLiteral("/files/r1"));
  EXPECT_TRUE(awaitTask(service().downloadSubtitleContent(api_.url(QStringLiteral("/files/r0")))).isFailure());

  // Here the rule is asked directly, without a request, so addresses outside this machine can be
  // tried.
  const OpenSubtitlesService client = service();
  // Each address breaks the rule in its own way: plain http away from the service, https to
  // loopback or private addresses in IPv4 and IPv6, a file, and a link that carries a user name
  // and password.
  for (const QString& refused : {other_.url(QStringLiteral("/elsewhere.srt")), QStringLiteral("http://example.com/a.srt"),
                                 QStringLiteral("https://127.0.0.1/a.srt"), QStringLiteral("https://localhost/a.srt"),
                                 QStringLiteral("https://192.168.1.4/a.srt"), QStringLiteral("https://[::1]/a.srt"),
                                 QStringLiteral("https://10.1.2.3/a.srt"), QStringLiteral("file:///etc/passwd"),
                                 QStringLiteral("https://user:pw@example.com/a.srt")}) {
    EXPECT_FALSE(client.isAllowedContentUrl(QUrl(refused))) << refused.toStdString();
  }
  EXPECT_TRUE(client.isAllowedContentUrl(QUrl(QStringLiteral("https://dl.example.com/file/101"))));
  // Plain http on a local address passes here only because it is the configured origin; the other
  // local server above is refused.
  EXPECT_TRUE(client.isAllowedContentUrl(QUrl(api_.url(QStringLiteral("/files/ok.srt")))));
  // Redirects to another local server, to plain http and to a file are each refused on the way.
  for (const QString& target : {other_.url(QStringLiteral("/elsewhere.srt")), QStringLiteral("http://example.com/a.srt"),
                                QStringLiteral("file:///etc/passwd")}) {
    // The first address is allowed and only the target is not, so checking the link once at the
    // start would not be enough.
    api_.setRedirect(QStringLiteral("/files/away"), target);
    EXPECT_TRUE(awaitTask(service().downloadSubtitleContent(api_.url(QStringLiteral("/files/away")))).isFailure()) << target.toStdString();
  }
  // Stays at zero because the refusal comes before the connection, not after the content has been
  // read.
  EXPECT_EQ(other_.requestCount(QStringLiteral("/elsewhere.srt")), 0);
}

TEST(OpenSubtitlesTextTest, TextDecodedByItsCharsetAndSavedBesideTheVideoUnderAFreeName) {
  const QByteArray cyrillic = "\xcf\xf0\xe8\xe2\xe5\xf2";  // "Привет" in windows-1251
  EXPECT_EQ(decodeSubtitleText(cyrillic, "text/plain; charset=windows-1251"), QStringLiteral("Привет"));
  // The charset is found in quotes and in capitals too; the two bytes C3 A9 become one letter.
  EXPECT_EQ(decodeSubtitleText("caf\xc3\xa9", "text/srt; charset=\"UTF-8\""), QStringLiteral("café"));
  // A lone E9 at the end is not valid UTF-8, so without a charset the text falls back to a
  // single-byte reading, where E9 is é. An unknown charset name ends in the same fallback.
  EXPECT_EQ(decodeSubtitleText("caf\xe9", "text/plain"), QStringLiteral("café"));
  EXPECT_EQ(decodeSubtitleText("caf\xe9", "text/plain; charset=x-no-such-charset"), QStringLiteral("café"));

  QTemporaryDir dir;
  const QString video = dir.filePath(QStringLiteral("Movie.part1.mkv"));
  // Only the last suffix is dropped, so "Movie.part1" stays whole and the saved name still begins
  // with the video's.
  EXPECT_EQ(downloadedSubtitlePath(video, QStringLiteral("en")), dir.filePath(QStringLiteral("Movie.part1.en.srt")));
  EXPECT_EQ(downloadedSubtitlePath(video, QStringLiteral("pt-BR")), dir.filePath(QStringLiteral("Movie.part1.pt-BR.srt")));
  EXPECT_EQ(downloadedSubtitlePath(video, QString()), dir.filePath(QStringLiteral("Movie.part1.sub.srt")));
  // An unusable language does not fail the save; it is replaced by "sub", as an empty one is.
  EXPECT_EQ(downloadedSubtitlePath(video, QStringLiteral("../en")), dir.filePath(QStringLiteral("Movie.part1.sub.srt")));
  // A language from the answer that is more than a plain tag gives the safe name, never a name
  // with a line break or a path in it.
  for (const QString& odd : {QStringLiteral("en\n"), QStringLiteral("\nen"), QStringLiteral("en\r\n"), QStringLiteral("en/x"),
                             QStringLiteral("en\nfr"), QStringLiteral("en "), QStringLiteral("en\0")}) {
    SCOPED_TRACE(odd.toStdString());
    EXPECT_EQ(downloadedSubtitlePath(video, odd), dir.filePath(QStringLiteral("Movie.part1.sub.srt")));
  }
  // An empty file is enough, since the name counts as taken as soon as the file exists.
  QFile taken(dir.filePath(QStringLiteral("Movie.part1.en.srt")));
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.close();
  // The number goes between the language and the extension, so the file still ends in ".srt".
  EXPECT_EQ(downloadedSubtitlePath(video, QStringLiteral("en")), dir.filePath(QStringLiteral("Movie.part1.en (1).srt")));

  EXPECT_TRUE(OpenSubtitlesService::isUsableApiKey(QStringLiteral("abcDEF123")));
  EXPECT_FALSE(OpenSubtitlesService::isUsableApiKey(QStringLiteral("abc\r\nDEF")));
  EXPECT_FALSE(OpenSubtitlesService::isUsableApiKey(QString()));
}

TEST(OpenSubtitlesKeyTest, TheKeyLivesInTheKeychainAndAnOldPreferenceCopyMovesThere) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("preferences.json"));
  // Written before the store is opened, so the store loads the key as one left by an earlier run.
  settings::testing::writeFile(file, R"({"opensubtitles_api_key": "old-key"})");
  std::shared_ptr<preferences::PreferenceStore> preferences = settings::testing::openStore(file);
  auto keychain = std::make_shared<core::InMemorySecureStorage>();
  desktop::SecureCredentialStore::Options options;
  // The place where a key is held when the keychain does not work; the second store below gets the
  // same options and so the same object.
  options.memory = std::make_shared<desktop::SecureCredentialStore::MemoryFallback>();
  auto credentials = std::make_shared<desktop::SecureCredentialStore>(preferences, keychain, options);

  // Reading is what moves the key: nothing else in this test writes to the keychain, yet the next
  // line finds it there.
  EXPECT_EQ(awaitTask(readOpenSubtitlesApiKey(preferences, credentials)), QStringLiteral("old-key"));
  EXPECT_EQ(keychain->entries().value(QString::fromLatin1(kOpenSubtitlesApiKeyName)), QStringLiteral("old-key"));
  EXPECT_FALSE(preferences->containsKey(QString::fromLatin1(kOpenSubtitlesApiKeyName)));
  // The bytes on disk are checked as well, since a key gone from memory could still be in the
  // file.
  EXPECT_FALSE(settings::testing::fileBytes(file).contains("old-key"));

  // Without a working keychain a new key lives for the session only: the file never holds it.
  QTemporaryDir other;
  const QString second = other.filePath(QStringLiteral("preferences.json"));
  settings::testing::writeFile(second, "{}");
  std::shared_ptr<preferences::PreferenceStore> plain = settings::testing::openStore(second);
  auto broken = std::make_shared<core::InMemorySecureStorage>();
  // Must be set before the store writes, so that the new key meets a keychain that fails.
  broken->setFailing(true);
  auto session = std::make_shared<desktop::SecureCredentialStore>(plain, broken, options);
  awaitTask(session->write(QString::fromLatin1(kOpenSubtitlesApiKeyName), QStringLiteral("typed-key")));
  // The same store gives the key back although the keychain refused it, so the user can go on
  // until the session ends.
  EXPECT_EQ(awaitTask(readOpenSubtitlesApiKey(plain, session)), QStringLiteral("typed-key"));
  EXPECT_FALSE(awaitTask(session->isSecureAvailable()));
  // Lets pending events run first, so that a save still waiting in the queue would show in the
  // check of the file.
  settings::testing::drainEvents();
  EXPECT_FALSE(settings::testing::fileBytes(second).contains("typed-key"));
}

}  // namespace
}  // namespace app::player
