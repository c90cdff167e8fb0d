/*
 * Checks the suggestion service against a loopback HTTP server: its parser by itself, then whole
 * requests with their query text, failures, time limit and size bound, and last the endpoint root
 * read from preferences. The fixture builds services that point at its own server, and its helper
 * flattens a result into one string, so that a test compares either joined suggestions or a text
 * starting with "failed: ". Server answers must be set before the request that is to meet them.
 */
#include "features/explore/youtube_suggest_service.h"

#include "core/errors/result.h"
#include "core/preferences/preference_store.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::explore {
namespace {

using namespace std::chrono_literals;
using app::testing::awaitTask;

const QString kSuggestPath = QStringLiteral("/complete/search");

class YouTubeSuggestServiceTest : public ::testing::Test {
 protected:
  YouTubeSuggestService service(std::chrono::milliseconds limit = 3000ms) const {
    YouTubeSuggestService::Options options;
    options.endpointRoot = server.baseUrl();
    options.limit = limit;
    return YouTubeSuggestService(options);
  }

  // The failure's text, or the suggestions joined with "|".
  QString ask(const YouTubeSuggestService& suggest, const QString& query) const {
    // A failure comes back as a value in the result, so it is looked for before the data is
    // dereferenced.
    const core::Result<QStringList> result = awaitTask(suggest.getSuggestions(query));
    if (const core::ExceptionPtr failure = result.exceptionOrNull()) return QStringLiteral("failed: ") + failure->toString();
    return result.dataOrNull()->join(u'|');
  }

  app::testing::LoopbackHttpServer server;
};

TEST(YouTubeSuggestParseTest, ReadsTheSecondElementOfAList) {
  struct Case {
    const char* body;
    std::optional<QStringList> suggestions;
  };
  // Items that are not strings become their JSON text, so 7 gives "7", and empty strings are
  // dropped. A list without a usable second element is an empty success; a body that is no JSON
  // list gives nullopt.
  const Case cases[] = {
      {R"(["q",["a","","b"]])", QStringList{QStringLiteral("a"), QStringLiteral("b")}},
      {R"(["q",["a",7,null,true]])",
       QStringList{QStringLiteral("a"), QStringLiteral("7"), QStringLiteral("null"), QStringLiteral("true")}},
      {R"(["q"])", QStringList{}},
      {R"(["q","not a list"])", QStringList{}},
      {R"([])", QStringList{}},
      {R"({"q":["a"]})", std::nullopt},
      {R"("text")", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(YouTubeSuggestService::parseSuggestions(QByteArray(c.body)), c.suggestions);
  }
}

TEST_F(YouTubeSuggestServiceTest, AsksTheEndpointWithTheTrimmedQuery) {
  server.addBody(kSuggestPath, R"(["a b",["a b c","","a b d"]])", "application/json");
  // The query loses its outer spaces and keeps the inner one. Its "&" has to be sent as %26, or it
  // would end the q parameter after "a b". The empty row in the answer is dropped, so two
  // suggestions are joined.
  EXPECT_EQ(ask(service(), QStringLiteral("  a b&c ")), QStringLiteral("a b c|a b d"));
  ASSERT_EQ(server.requestCount(kSuggestPath), 1);
  EXPECT_EQ(server.requests().first().target, QByteArrayLiteral("/complete/search?client=firefox&ds=yt&q=a%20b%26c"));

  // An empty text here means success with no suggestions, since a failure would carry its prefix.
  // The request count staying at 1 shows that the server was not asked.
  EXPECT_EQ(ask(service(), QStringLiteral("   ")), QString());
  EXPECT_EQ(server.requestCount(kSuggestPath), 1) << "a blank query asks nothing";
}

TEST_F(YouTubeSuggestServiceTest, FailuresBecomeValues) {
  const QString path = kSuggestPath;
  // An object is valid JSON, so this reaches the check for a list and not a parse error.
  server.queueBehavior(path, {.body = QByteArrayLiteral("{}"), .contentType = "application/json"});
  EXPECT_TRUE(ask(service(), QStringLiteral("q")).contains(QStringLiteral("Failed to fetch suggestions: the answer is no JSON list")));

  server.queueBehavior(path, {.body = QByteArrayLiteral("nope"), .status = 503});
  const QString unavailable = ask(service(), QStringLiteral("q"));
  EXPECT_TRUE(unavailable.contains(QStringLiteral("Failed to fetch suggestions: HTTP 503: Service Unavailable")))
      << unavailable.toStdString();

  // A service that stalls: the wait ends at the limit.
  server.queueBehavior(path, {.body = QByteArrayLiteral(R"(["q",["late"]])"), .delay = 5s});
  // The answer is held back for 5s against a limit of 200ms, so the timeout has to come first.
  EXPECT_TRUE(ask(service(200ms), QStringLiteral("q")).contains(QStringLiteral("Suggestion request timeout")));

  // Nobody listening there.
  YouTubeSuggestService::Options closed;
  closed.endpointRoot = QStringLiteral("http://127.0.0.1:1");
  EXPECT_TRUE(ask(YouTubeSuggestService(closed), QStringLiteral("q")).startsWith(QStringLiteral("failed: ")));

  // Plain http only to loopback.
  YouTubeSuggestService::Options outside;
  outside.endpointRoot = QStringLiteral("http://example.invalid");
  // The message tells a refused endpoint from a failed name lookup, which would also be a failure.
  EXPECT_TRUE(ask(YouTubeSuggestService(outside), QStringLiteral("q")).contains(QStringLiteral("unsupported endpoint")));
}

TEST_F(YouTubeSuggestServiceTest, AHugeAnswerIsReadWithinItsBound) {
  QByteArray rows = "[\"q\",[";
  // Rows run from "row 0" to "row 9999", with a comma before each but the first. The body comes to
  // about 109,000 bytes, which the default bound must let through.
  for (int i = 0; i < 10000; ++i) rows += (i ? ",\"row " : "\"row ") + QByteArray::number(i) + '"';
  rows += "]]";
  server.addBody(kSuggestPath, rows, "application/json");
  const core::Result<QStringList> all = awaitTask(service().getSuggestions(QStringLiteral("q")));
  ASSERT_TRUE(all.isSuccess());
  EXPECT_EQ(all.dataOrNull()->size(), 10000);

  // Beyond the bound the answer is refused instead of read into memory.
  YouTubeSuggestService::Options small;
  small.endpointRoot = server.baseUrl();
  // The same body is now roughly a hundred times over the bound.
  small.maxBody = 1024;
  EXPECT_TRUE(ask(YouTubeSuggestService(small), QStringLiteral("q")).contains(QStringLiteral("response too large")));
}

TEST(YouTubeSuggestEndpointTest, TheEndpointRootIsASetting) {
  app::testing::TempDir folder;
  preferences::PreferenceStore::Options options;
  options.filePath = folder.filePath(QStringLiteral("preferences.json"));
  auto opened = awaitTask(preferences::PreferenceStore::open(options));
  ASSERT_TRUE(opened.isSuccess());
  const std::shared_ptr<preferences::PreferenceStore> store = *opened.dataOrNull();
  // A store without the setting and no store at all both fall back to the default root.
  EXPECT_EQ(YouTubeSuggestService::endpointRootFromPreferences(store.get()), YouTubeSuggestService::defaultEndpointRoot());
  EXPECT_EQ(YouTubeSuggestService::endpointRootFromPreferences(nullptr), YouTubeSuggestService::defaultEndpointRoot());
  ASSERT_TRUE(awaitTask(store->setString(QString::fromLatin1(kSearchSuggestEndpointRootKey),
                                         QStringLiteral(" http://127.0.0.1:9/ "))));
  // Outer spaces and the closing slash are gone, so a path that starts with a slash can follow
  // directly.
  EXPECT_EQ(YouTubeSuggestService::endpointRootFromPreferences(store.get()), QStringLiteral("http://127.0.0.1:9"));
}

}  // namespace
}  // namespace app::explore
