/*
 * Tests two author searches. For TikTok, a loopback server plays both the search service and the
 * site: an input is turned into a keyword or an exact author, short links are followed, the
 * request is sent, the answer is read strictly into a page, and a notifier gathers pages into a
 * state. Static functions are tested without the server where no request is needed. When a search
 * fails or finds nobody, an author named exactly in the input is returned instead, so many error
 * tests use a plain word to see the message itself. The Instagram search just recognises profiles
 * and needs no server.
 */
#include "core/errors/result.h"
#include "features/tiktok/public/data/instagram_author_search_data_source.h"
#include "features/tiktok/data/tiktok_author_search_data_source.h"
#include "features/tiktok/public/ui/instagram_author_search_notifier.h"
#include "features/tiktok/public/ui/tiktok_author_search_notifier.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"

#include <QCoro/QCoroTask>

#include <QtCore/QElapsedTimer>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace app::tiktok {
namespace {

using core::Result;
using testing::awaitTask;
using testing::LoopbackHttpServer;

// Requests go to this path below tikwmRoot, so a test that supplies its own server has to answer
// at the same path.
constexpr char kSearchPath[] = "/api/user/search";

// Pieces are pasted in as raw JSON: extraUser follows the id and must start with a comma, while
// stats fills its own braces and must not. userItem("a1") gives a user with uniqueId "a1",
// nickname "Nick a1" and id "id-a1", with empty stats.
QByteArray userItem(const QByteArray& handle, const QByteArray& extraUser = {}, const QByteArray& stats = {}) {
  return R"({"user":{"uniqueId":")" + handle + R"(","nickname":"Nick )" + handle + R"(","id":"id-)" + handle + '"' +
         extraUser + R"(},"stats":{)" + stats + "}}";
}

// The cursor and the code are pasted in without quotes, so the caller chooses their JSON type:
// "20" becomes a number, "\"x\"" a text.
QByteArray answer(const QList<QByteArray>& items, const QByteArray& cursor, bool hasMore, const QByteArray& code = "0") {
  return R"({"code":)" + code + R"(,"msg":"success","data":{"user_list":[)" + items.join(',') + R"(],"cursor":)" + cursor +
         R"(,"hasMore":)" + (hasMore ? "true" : "false") + "}}";
}

// Yields the bare message for the search's own exception and the full text for another type. A
// success has no exception and gives "no error", so a test expecting a failure stops with a
// readable difference.
QString messageOf(const core::ExceptionPtr& error) {
  const auto* search = dynamic_cast<const TikTokAuthorSearchException*>(error.get());
  return search ? search->message() : (error ? error->toString() : QStringLiteral("no error"));
}

// TikWM and TikTok both on loopback: the short links and profiles live on the same server.
class TikTokAuthorSearchTest : public ::testing::Test {
 protected:
  // The shipped limits unless a test shortens them to see a stall end.
  TikTokAuthorSearchDataSource::Options optionsFor(const QString& tikwmRoot,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    // One limit sets all three timeouts: the wait for an answer to begin, silence while the body
    // arrives, and each hop of a short link. The root is given as a function, so the string is
    // captured by value and does not depend on the caller's variable.
    TikTokAuthorSearchDataSource::Options options;
    options.hosts = hosts();
    options.tikwmRoot = [tikwmRoot] { return tikwmRoot; };
    options.responseStartLimit = limit;
    options.silenceLimit = limit;
    options.hopLimit = limit;
    return options;
  }
  TikTokSiteHosts hosts() const {
    // Makes the loopback address count as TikTok. The domain is compared without a port, while
    // webHost carries it because profile links are built from it. No short-link host is listed,
    // yet /t/ links on this address are still followed in the tests below.
    TikTokSiteHosts hosts;
    hosts.scheme = QStringLiteral("http");
    hosts.domain = QStringLiteral("127.0.0.1");
    hosts.webHost = QStringLiteral("127.0.0.1:") + QString::number(server_.port());
    hosts.shortLinkHosts = {};
    return hosts;
  }
  std::shared_ptr<TikTokAuthorSearchDataSource> source() const {
    return std::make_shared<TikTokAuthorSearchDataSource>(optionsFor(server_.baseUrl()));
  }
  // A fresh source is used for each search. The temporary pointer lives until the end of the full
  // expression, so the source outlasts the task being awaited.
  Result<TikTokAuthorSearchPage> search(const QString& input, qint64 cursor = 0) const {
    return awaitTask(source()->search(input, cursor));
  }
  QString link(const QString& path) const { return server_.url(path); }

  LoopbackHttpServer server_;
};

TEST_F(TikTokAuthorSearchTest, APageIsReadWithTheServiceHeadersAndTheNotifierLoadsMore) {
  server_.queueBehavior(kSearchPath, {.body = answer({userItem("alpha", R"(,"verified":true,"avatarMedium":"https://cdn.example/a.jpg","signature":"  hi  ")",
                                                               R"("followerCount":"1200","videoCount":7.9)"),
                                                      userItem("beta", R"(,"avatarMedium":"http://cdn.example/b.jpg","privateAccount":true)")},
                                                     "20", true),
                                      .contentType = "application/json"});
  // Queued answers are used in order, so this one is the second page. BETA repeats the beta of the
  // first page in another case and must be dropped, which leaves three authors and not four.
  server_.queueBehavior(kSearchPath, {.body = answer({userItem("BETA"), userItem("gamma")}, "40", false),
                                      .contentType = "application/json"});
  TikTokAuthorSearchNotifier notifier(source());
  awaitTask(notifier.search(QStringLiteral("  dance & co  ")));
  TikTokAuthorSearchState state = notifier.state();
  EXPECT_EQ(state.query, QStringLiteral("dance & co"));
  ASSERT_EQ(state.authors.size(), 2);
  // Refers into state, so it must not be used once state is assigned again after loadMore.
  const TikTokAuthorSearchResult& alpha = state.authors.first();
  EXPECT_EQ(alpha.id, QStringLiteral("id-alpha"));
  EXPECT_EQ(alpha.nickname, QStringLiteral("Nick alpha"));
  EXPECT_EQ(alpha.profileUrl, link(QStringLiteral("/@alpha")));
  EXPECT_EQ(alpha.avatarUrl, QStringLiteral("https://cdn.example/a.jpg"));
  EXPECT_EQ(alpha.signature, QStringLiteral("hi"));
  EXPECT_TRUE(alpha.verified);
  // The service sent this count as the text "1200"; the video count was 7.9 and loses its
  // fraction.
  EXPECT_EQ(alpha.followerCount, 1200);
  EXPECT_EQ(alpha.videoCount, 7);
  // Avatars only from https addresses.
  EXPECT_EQ(state.authors.at(1).avatarUrl, std::nullopt);
  EXPECT_TRUE(state.authors.at(1).privateAccount);
  EXPECT_EQ(state.cursor, 20);
  EXPECT_TRUE(state.hasMore);

  awaitTask(notifier.loadMore());
  state = notifier.state();
  ASSERT_EQ(state.authors.size(), 3);
  EXPECT_EQ(state.authors.at(2).uniqueId, QStringLiteral("gamma"));
  EXPECT_EQ(state.cursor, 40);
  EXPECT_FALSE(state.hasMore);
  EXPECT_FALSE(state.isLoadingMore);

  const QList<testing::RecordedRequest> requests = server_.requestsFor(kSearchPath);
  ASSERT_EQ(requests.size(), 2);
  // The & inside the keyword must travel percent-encoded, or it would end the item and cut the
  // keyword short. FullyDecoded turns it back into what was typed.
  const QUrlQuery first(QString::fromUtf8(requests.first().target.mid(requests.first().target.indexOf('?') + 1)));
  EXPECT_EQ(first.queryItemValue(QStringLiteral("keywords"), QUrl::FullyDecoded), QStringLiteral("dance & co"));
  EXPECT_EQ(first.queryItemValue(QStringLiteral("count")), QStringLiteral("20"));
  EXPECT_EQ(first.queryItemValue(QStringLiteral("cursor")), QStringLiteral("0"));
  // The second request carries the cursor that came with the first page.
  EXPECT_TRUE(requests.at(1).target.contains("cursor=20"));
  EXPECT_EQ(requests.first().header("Accept"), "application/json");
  EXPECT_EQ(requests.first().header("Referer"), (server_.baseUrl() + QLatin1Char('/')).toUtf8());
  EXPECT_EQ(requests.first().header("User-Agent"), TikTokAuthorSearchDataSource::kUserAgent);
}

TEST_F(TikTokAuthorSearchTest, BadAnswersEndInTheirTexts) {
  // 0xC3 opens a two-byte sequence, but 0x28 is an ordinary bracket and cannot continue it.
  const QByteArray malformed = answer({userItem("ok\xC3\x28")}, "20", false);
  // The inputs decide which path is seen: "x" names no author, so the failure shows, while
  // "@exact.one" turns the same HTTP 503, or an empty list, into a success with that one author.
  // For repeated handles the first spelling wins regardless of case and an empty handle is
  // skipped, so four entries become Same and other.
  const struct {
    const char* name;
    testing::HttpBehavior behavior;
    QString input;
    QString expected;  // a message, or "authors:" and the handles
  } cases[] = {
      {"code not 0", {.body = answer({userItem("a1")}, "20", true, "-1")}, "x", "TikTok search is temporarily unavailable"},
      {"code missing", {.body = R"({"data":{"user_list":[]}})"}, "x", "TikTok search is temporarily unavailable"},
      {"code as text", {.body = answer({userItem("a1")}, "20", false, "\"0\"")}, "x", "authors:a1"},
      {"data not an object", {.body = R"({"code":0,"data":[]})"}, "x", "TikTok search is temporarily unavailable"},
      {"not JSON", {.body = "<html>busy</html>"}, "x", "TikTok search returned invalid data"},
      {"malformed UTF-8", {.body = malformed}, "x", "TikTok search returned invalid data"},
      {"HTTP 503", {.body = "{}", .status = 503}, "x", "TikTok search returned HTTP 503"},
      {"HTTP 503 for an exact author", {.body = "{}", .status = 503}, "@exact.one", "authors:exact.one"},
      {"no authors for an exact author", {.body = answer({}, "0", false)}, "@exact.one", "authors:exact.one"},
      {"repeated handles", {.body = answer({userItem("Same"), userItem("same"), userItem(""), userItem("other")}, "20", false)},
       "x", "authors:Same,other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.setBehavior(kSearchPath, c.behavior);
    const Result<TikTokAuthorSearchPage> page = search(c.input);
    if (c.expected.startsWith(QStringLiteral("authors:"))) {
      ASSERT_TRUE(page.isSuccess()) << messageOf(page.exceptionOrNull()).toStdString();
      QStringList handles;
      for (const TikTokAuthorSearchResult& author : page.dataOrThrow().authors) handles.append(author.uniqueId);
      // Drops the eight characters of "authors:" and compares the handles in order.
      EXPECT_EQ(handles.join(QLatin1Char(',')), c.expected.mid(8));
    } else {
      EXPECT_EQ(messageOf(page.exceptionOrNull()), c.expected);
    }
  }
}

TEST_F(TikTokAuthorSearchTest, HasMoreNeedsAMovingCursorAndAuthors) {
  // More pages are offered only if the service says so, the cursor differs from the one asked
  // with, and the page has authors; otherwise loading more could repeat the same request without
  // end. In the last case the cursor "x" is no number, so the two entries are added to the old
  // cursor: 20 + 2 = 22.
  const struct {
    QByteArray body;
    qint64 cursor;
    bool hasMore;
    qint64 next;
  } cases[] = {
      {answer({userItem("a1")}, "20", true), 20, false, 20},      // the same cursor again
      {answer({userItem("a1")}, "40", true), 20, true, 40},
      {answer({}, "40", true), 20, false, 40},                     // nothing found
      {answer({userItem("a1"), userItem("a2")}, "\"x\"", true), 20, true, 22},  // no cursor: counted on
  };
  for (const auto& c : cases) {
    // readAnswer is called directly with a body and the cursor that was asked with, so these rules
    // are tested without a request.
    const Result<TikTokAuthorSearchPage> page = TikTokAuthorSearchDataSource::readAnswer(c.body, c.cursor, std::nullopt);
    ASSERT_TRUE(page.isSuccess());
    EXPECT_EQ(page.dataOrThrow().hasMore, c.hasMore) << c.body.toStdString();
    EXPECT_EQ(page.dataOrThrow().nextCursor, c.next) << c.body.toStdString();
  }
}

// The answer is read as strict JSON in strict UTF-8: a fault anywhere (also in a field nobody
// reads) refuses the whole answer, and what is read follows the JSON rules (escapes, the last of a
// repeated name, numbers as integers, unsigned or floating).
TEST(TikTokAuthorAnswerTest, OnlyStrictJsonInStrictUtf8IsRead) {
  // The user and stats texts replace whole objects. The extra text lands inside "data" behind
  // user_list, so it has to start with a comma.
  const auto withUser = [](const QByteArray& user, const QByteArray& stats = "{}", const QByteArray& extra = {}) {
    return R"({"code":0,"data":{"user_list":[{"user":)" + user + R"(,"stats":)" + stats + "}]" + extra + "}}";
  };
  // Left open after "extra": on purpose. Each case adds a value and the closing brace, so the
  // fault sits in a field the search does not use while the handle before it is valid.
  const QByteArray plainUser = R"({"uniqueId":"dancer","extra":)";
  const struct {
    const char* name;
    QByteArray body;
  } refused[] = {
      {"empty", ""},
      {"an array", "[]"},
      {"trailing bytes", answer({userItem("a1")}, "20", false) + "x"},
      {"a second value", answer({userItem("a1")}, "20", false) + "{}"},
      {"a trailing comma", R"({"code":0,"data":{},})"},
      {"a leading zero", withUser(plainUser + "01}")},
      {"a bare minus", withUser(plainUser + "-}")},
      {"a dot without digits", withUser(plainUser + "1.}")},
      {"an exponent without digits", withUser(plainUser + "1e}")},
      {"a word cut short", withUser(plainUser + "tru}")},
      {"a raw control byte", withUser(plainUser + "\"a\x01\"}")},
      {"an unknown escape", withUser(plainUser + R"("\x")" + "}")},
      {"a short unicode escape", withUser(plainUser + R"("\u12")" + "}")},
      {"a lone low surrogate", withUser(plainUser + R"("\udc00")" + "}")},
      {"a high surrogate alone", withUser(plainUser + R"("\ud83d x")" + "}")},
      {"an overlong slash", withUser(plainUser + "\"\xC0\xAF\"}")},
      {"an encoded surrogate", withUser(plainUser + "\"\xED\xA0\x80\"}")},
      {"past U+10FFFF", withUser(plainUser + "\"\xF4\x90\x80\x80\"}")},
      {"a cut sequence", withUser(plainUser + "\"\xE2\x82\"}")},
      {"a lone continuation byte", withUser(plainUser + "\"\x80\"}")},
      {"a byte outside texts", withUser(plainUser + "1}\xC3\xA9")},
      {"an unclosed text", R"({"code":0,"data":{"user_list":[{"user":{"uniqueId":"a)"},
      {"unclosed nesting", withUser(plainUser + QByteArray(5000, '[') + "}")},
      {"a name without a colon", R"({"code" 0})"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const Result<TikTokAuthorSearchPage> page = TikTokAuthorSearchDataSource::readAnswer(c.body, 0, std::nullopt);
    // The same message is expected for each fault. It differs from the "temporarily unavailable"
    // given for valid JSON with the wrong content, so a fault that slipped through the reader
    // would be noticed.
    EXPECT_EQ(messageOf(page.exceptionOrNull()), QStringLiteral("TikTok search returned invalid data"));
  }

  // Deep nesting in a field nobody reads is followed to its end, whatever its depth.
  const QByteArray deep = withUser(plainUser + QByteArray(200'000, '[') + QByteArray(200'000, ']') + "}");
  // The body is nested 200,000 levels deep, which a reader calling itself once per level could not
  // be relied on to survive. It also starts with a UTF-8 byte order mark, which is skipped and not
  // treated as a fault.
  Result<TikTokAuthorSearchPage> page =
      TikTokAuthorSearchDataSource::readAnswer("\xEF\xBB\xBF" + deep, 0, std::nullopt);
  ASSERT_TRUE(page.isSuccess()) << messageOf(page.exceptionOrNull()).toStdString();
  ASSERT_EQ(page.dataOrThrow().authors.size(), 1);
  EXPECT_EQ(page.dataOrThrow().authors.first().uniqueId, QStringLiteral("dancer"));

  // Escapes (also in names), multi-byte texts, repeated names and every kind of number.
  const QByteArray rich =
      withUser(R"({"unique\u0049d":" caf\u00e9_\ud83d\ude00 ","nickname":"Ren\u00e9e \"R\"\n","id":12,"id":1.5e3,)"
               R"("signature":"\u00fcber \u2014 ok","avatarMedium":"http://cdn.example/a.jpg","avatarThumb":"x",)"
               R"("verified":"true","privateAccount":1})",
               R"({"followerCount":1.9e3,"followerCount":"  42 ","videoCount":18446744073709551615})",
               R"(,"cursor":"7","hasMore":true)");
  page = TikTokAuthorSearchDataSource::readAnswer(rich, 0, std::nullopt);
  ASSERT_TRUE(page.isSuccess()) << messageOf(page.exceptionOrNull()).toStdString();
  ASSERT_EQ(page.dataOrThrow().authors.size(), 1);
  const TikTokAuthorSearchResult& author = page.dataOrThrow().authors.first();
  EXPECT_EQ(author.uniqueId, QString::fromUtf8("caf\xC3\xA9_\xF0\x9F\x98\x80"));
  EXPECT_EQ(author.nickname, QStringLiteral("Ren\u00e9e \"R\""));
  // The later of the two ids wins, and 1.5e3 is a floating number, so its text keeps a decimal
  // part.
  EXPECT_EQ(author.id, QStringLiteral("1500.0"));
  // The literal is split because a hex escape takes in as many hex digits as follow it: "\xBCber"
  // would swallow the b and the e.
  EXPECT_EQ(author.signature, QString::fromUtf8("\xC3\xBC"
                                                "ber \xE2\x80\x94 ok"));
  EXPECT_EQ(author.avatarUrl, std::nullopt) << "neither avatar is an https link";
  EXPECT_TRUE(author.verified);
  EXPECT_FALSE(author.privateAccount) << "only true or \"true\" is a flag";
  // The later followerCount wins over 1.9e3, and the blanks around its digits are ignored.
  EXPECT_EQ(author.followerCount, 42);
  // 18446744073709551615 is 2^64 - 1, while a qint64 ends at 2^63 - 1. The count is left out
  // instead of wrapping to a negative number.
  EXPECT_EQ(author.videoCount, std::nullopt) << "beyond the signed range";
  // A cursor given as text is accepted if it holds a number. As 7 differs from the 0 asked with
  // and there is an author, hasMore can stay true.
  EXPECT_EQ(page.dataOrThrow().nextCursor, 7);
  EXPECT_TRUE(page.dataOrThrow().hasMore);

  // The last "data" and the last "user" count, also when they are no objects.
  const QByteArray twice =
      R"({"code":0,"data":{"user_list":[{"user":{"uniqueId":"first"},"user":{"uniqueId":"second"}},)"
      R"({"user":{"uniqueId":"gone"},"user":null}]},"code":"0"})";
  // The second user object replaces the first one completely, and the null that follows "gone"
  // takes that entry out of the list. The repeated code is the text "0", which also counts as
  // success.
  page = TikTokAuthorSearchDataSource::readAnswer(twice, 0, std::nullopt);
  ASSERT_TRUE(page.isSuccess());
  ASSERT_EQ(page.dataOrThrow().authors.size(), 1);
  EXPECT_EQ(page.dataOrThrow().authors.first().uniqueId, QStringLiteral("second"));
  // The last "data" is the number 7, so the valid object before it no longer counts. The JSON
  // itself is sound, hence the other message.
  page = TikTokAuthorSearchDataSource::readAnswer(R"({"code":0,"data":{"user_list":[]},"data":7})", 0, std::nullopt);
  EXPECT_EQ(messageOf(page.exceptionOrNull()), QStringLiteral("TikTok search is temporarily unavailable"));
}

TEST_F(TikTokAuthorSearchTest, OversizedAnswersAreRefused) {
  // Announced: refused at the headers, long before the stalled body would end.
  server_.setBehavior(kSearchPath, {.body = QByteArray(3'000'000, ' '), .stall = testing::HttpStall{0, std::chrono::seconds(60)}});
  // The body is announced as 3,000,000 bytes, above the limit of 2,097,152. Finishing within 30
  // seconds, half the length of the stall, shows that the search did not wait for the body.
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(messageOf(search(QStringLiteral("x")).exceptionOrNull()), QStringLiteral("TikTok search response was too large"));
  EXPECT_LT(clock.elapsed(), 30000);
  // An exact author stands in for the refused answer.
  const Result<TikTokAuthorSearchPage> exact = search(QStringLiteral("@big.one"));
  ASSERT_TRUE(exact.isSuccess());
  EXPECT_EQ(exact.dataOrThrow().authors.value(0).uniqueId, QStringLiteral("big.one"));

  // Not announced: a chunked body that keeps growing past 2 MiB is abandoned.
  httplib::Server growing;
  // Written on the server's thread and read by the test, hence atomic.
  std::atomic<qint64> sent{0};
  growing.Get(kSearchPath, [&sent](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/json", [&sent](size_t, httplib::DataSink& sink) {
      const std::string chunk(64 * 1024, ' ');
      // A ceiling of 64 MiB, so the server stops sending even if the client never hangs up and the
      // test still comes to an end.
      if (sent > 64LL << 20) return false;
      sent += qint64(chunk.size());
      return sink.write(chunk.data(), chunk.size());
    });
  });
  // Binding comes before the thread starts, so the port is known when the source is built from it.
  const int port = growing.bind_to_any_port("127.0.0.1");
  std::thread serving([&growing] { growing.listen_after_bind(); });
  TikTokAuthorSearchDataSource growingSource(optionsFor(QStringLiteral("http://127.0.0.1:") + QString::number(port)));
  const Result<TikTokAuthorSearchPage> grown = awaitTask(growingSource.search(QStringLiteral("x")));
  // stop() makes the listening call return so that join() can finish. The join is needed before
  // the function ends, because destroying a std::thread that is still joinable terminates the
  // program.
  growing.stop();
  serving.join();
  EXPECT_EQ(messageOf(grown.exceptionOrNull()), QStringLiteral("TikTok search response was too large"));
  // The bound is well above the 2 MiB limit because the server can push data into socket buffers
  // before it notices that the client has gone. Staying under 32 MiB still shows that the transfer
  // was cut off, not read to the 64 MiB ceiling.
  EXPECT_LT(sent.load(), 32LL << 20);
}

TEST_F(TikTokAuthorSearchTest, ShortLinksAreFollowedByHandForAtMostFiveHops) {
  server_.setBehavior(kSearchPath, {.body = answer({userItem("chain.end")}, "20", false)});
  // Builds two chains. five1 leads through five5 to a video link, which takes exactly five
  // redirects; six1 needs a sixth redirect, at six6, to reach the profile. The status codes vary
  // between 301, 302 and 307, so each of them has to be followed.
  for (int hop = 1; hop <= 6; ++hop) {
    server_.setRedirect(QStringLiteral("/t/five%1").arg(hop), hop < 5 ? QStringLiteral("/t/five%1").arg(hop + 1)
                                                                      : QStringLiteral("/@chain.end/video/1"),
                        hop % 2 ? 301 : 302);
    server_.setRedirect(QStringLiteral("/t/six%1").arg(hop),
                        hop < 6 ? QStringLiteral("/t/six%1").arg(hop + 1) : QStringLiteral("/@chain.end"), 307);
  }
  const Result<TikTokAuthorSearchPage> five = search(link(QStringLiteral("/t/five1")));
  ASSERT_TRUE(five.isSuccess()) << messageOf(five.exceptionOrNull()).toStdString();
  EXPECT_EQ(five.dataOrThrow().authors.value(0).uniqueId, QStringLiteral("chain.end"));
  const QList<testing::RecordedRequest> hops = server_.requestsFor(QStringLiteral("/t/five1"));
  ASSERT_EQ(hops.size(), 1);
  // One byte is requested, as the redirect's target is in the headers and the body is of no use.
  EXPECT_EQ(hops.first().header("Range"), "bytes=0-0");
  EXPECT_EQ(hops.first().header("Accept"), "text/html,application/xhtml+xml");
  // The handle at the end of the chain, not the link that was typed, becomes the keyword.
  EXPECT_TRUE(server_.requestsFor(kSearchPath).first().target.contains("keywords=chain.end"));

  EXPECT_EQ(messageOf(search(link(QStringLiteral("/t/six1"))).exceptionOrNull()),
            QStringLiteral("TikTok short link had too many redirects"));
  // The search gives up after the fifth redirect, before the sixth address is requested.
  EXPECT_TRUE(server_.requestsFor(QStringLiteral("/t/six6")).isEmpty());

  const QString foreign = QStringLiteral("http://localhost:") + QString::number(server_.port()) + QStringLiteral("/@elsewhere");
  server_.setRedirect(QStringLiteral("/t/away"), foreign);
  server_.setStatus(QStringLiteral("/t/plain"), 200);
  const struct {
    const char* path;
    const char* message;
  } failures[] = {
      {"/t/away", "TikTok short link redirected outside TikTok"},
      {"/t/plain", "TikTok short link returned HTTP 200"},
  };
  // Neither link names an author, so there is nobody to return instead and the message comes
  // through.
  for (const auto& f : failures) {
    EXPECT_EQ(messageOf(search(link(QString::fromLatin1(f.path))).exceptionOrNull()), QString::fromLatin1(f.message)) << f.path;
  }
}

TEST_F(TikTokAuthorSearchTest, StallsEndAtTheLimits) {
  // Short enough to keep the test quick, yet far below the 60-second stall and the 25-second
  // delay, so the limit is what ends each wait.
  const std::chrono::milliseconds limit(4000);
  TikTokAuthorSearchDataSource shortened(optionsFor(server_.baseUrl(), limit));
  const auto searchShortened = [&](const QString& input) { return awaitTask(shortened.search(input)); };
  // Headers and a little of the body, then silence.
  server_.setBehavior(kSearchPath, {.body = QByteArray(4096, ' '), .stall = testing::HttpStall{100, std::chrono::seconds(60)}});
  // Some bytes did arrive here, so this is the limit on silence in the middle of a body, not the
  // wait for an answer to begin.
  EXPECT_EQ(messageOf(searchShortened(QStringLiteral("x")).exceptionOrNull()), QStringLiteral("TikTok search timed out"));
  // A failing search for an exact author still finds the author.
  EXPECT_TRUE(searchShortened(QStringLiteral("@still.here")).isSuccess());

  // A host that accepts and never answers.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  QList<QTcpSocket*> held;
  // Connections are accepted and kept open but never written to. A closed connection would end the
  // search with a different kind of failure.
  QObject::connect(&silent, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = silent.nextPendingConnection()) held.append(socket);
  });
  // Without a single header the limit on the start of the response has to end this search.
  TikTokAuthorSearchDataSource mute(optionsFor(QStringLiteral("http://127.0.0.1:") + QString::number(silent.serverPort()), limit));
  EXPECT_EQ(messageOf(awaitTask(mute.search(QStringLiteral("x"))).exceptionOrNull()), QStringLiteral("TikTok search timed out"));

  // The delay is also longer than the shipped 20 seconds, so the link would time out under the
  // default limits too.
  server_.setDelay(QStringLiteral("/t/slow"), std::chrono::seconds(25));
  EXPECT_EQ(messageOf(searchShortened(link(QStringLiteral("/t/slow"))).exceptionOrNull()),
            QStringLiteral("TikTok short link timed out"));

  // The shipped limits.
  const TikTokAuthorSearchDataSource::Options shipped;
  EXPECT_EQ(shipped.responseStartLimit, std::chrono::seconds(20));
  EXPECT_EQ(shipped.silenceLimit, std::chrono::seconds(20));
  EXPECT_EQ(shipped.hopLimit, std::chrono::seconds(20));
  // 2 * 1024 * 1024 bytes, the limit that the oversized answers above run into.
  EXPECT_EQ(shipped.maxBody, 2'097'152);
}

TEST_F(TikTokAuthorSearchTest, ExactAuthorsAndKeywords) {
  // The default hosts stand for the real site, in contrast to the loopback hosts of the fixture.
  const TikTokSiteHosts real;
  // An author is exact if the input starts with @ or is a link on the TikTok domain with an @
  // segment, not necessarily the first one. A bare "ab" is just a keyword. One-letter handles and
  // the one of 29 characters are refused, and nottiktok.com shows that the domain must match at a
  // dot and not merely as an ending.
  const struct {
    const char* input;
    const char* exact;  // empty: none
    const char* keyword;
  } cases[] = {
      {"@dancer.one", "dancer.one", "dancer.one"},
      {"  https://www.tiktok.com/@dancer_1/video/123 ", "dancer_1", "dancer_1"},
      {"m.tiktok.com/foo/@late.seg", "late.seg", "late.seg"},
      {"https://tiktok.com/@a", "", "https://tiktok.com/@a"},
      {"ab", "", "ab"},
      {"@a", "", "a"},
      {"@@twice", "", "@twice"},
      {"https://example.com/@dancer", "", "https://example.com/@dancer"},
      {"https://nottiktok.com/@dancer", "", "https://nottiktok.com/@dancer"},
      {"@this_handle_is_far_too_long_x", "", "this_handle_is_far_too_long_x"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const std::optional<TikTokAuthorSearchResult> exact =
        TikTokAuthorSearchDataSource::exactAuthorFromInput(QString::fromUtf8(c.input), real);
    EXPECT_EQ(exact ? exact->uniqueId : QString(), QString::fromUtf8(c.exact)) << c.input;
    // The keyword is the exact handle if there is one, otherwise the trimmed input without one
    // leading @. So "@@twice" keeps its second @, and a link that names no usable handle is
    // searched as typed.
    EXPECT_EQ(TikTokAuthorSearchDataSource::normalizedKeyword(QString::fromUtf8(c.input), real), QString::fromUtf8(c.keyword))
        << c.input;
  }
  const std::optional<TikTokAuthorSearchResult> exact = TikTokAuthorSearchDataSource::exactAuthorFromInput(QStringLiteral("@Dancer"));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->nickname, QStringLiteral("@Dancer"));
  EXPECT_EQ(exact->profileUrl, QStringLiteral("https://www.tiktok.com/@Dancer"));
  // Nothing is left after trimming and removing the @, so the search is refused as empty.
  EXPECT_EQ(messageOf(search(QStringLiteral("  @ ")).exceptionOrNull()), QStringLiteral("A search query is required"));

  const struct {
    qint64 value;
    const char* text;
  } counts[] = {{999, "999"}, {1000, "1.0K"}, {999'999, "1000.0K"}, {1'000'000, "1.0M"}, {1'000'000'000, "1.0B"}, {0, "0"}};
  // The unit is picked before rounding: 999,999 is below a million, so it is divided by 1,000 and
  // 999.999 rounds to 1000.0K instead of moving up to 1.0M. Below 1,000 the number is shown
  // without a decimal.
  for (const auto& c : counts) EXPECT_EQ(compactAuthorCount(c.value), QString::fromLatin1(c.text)) << c.value;
}

TEST_F(TikTokAuthorSearchTest, TheNotifierKeepsErrorsAndDropsOlderOutcomes) {
  // An exact author stands in for a failed search; no error is shown.
  server_.setStatus(kSearchPath, 500);
  TikTokAuthorSearchNotifier notifier(source());
  awaitTask(notifier.search(QStringLiteral("@fallback.one")));
  ASSERT_EQ(notifier.state().authors.size(), 1);
  EXPECT_EQ(notifier.state().error, std::nullopt);
  awaitTask(notifier.search(QStringLiteral("plain words")));
  EXPECT_TRUE(notifier.state().authors.isEmpty());
  // The state holds the exception's full text with its type name in front, not the bare message
  // that messageOf returns.
  EXPECT_EQ(notifier.state().error, QStringLiteral("TikTokAuthorSearchException: TikTok search returned HTTP 500"));

  // A failed further page keeps the authors; loadMore waits for retryLoadMore.
  server_.queueBehavior(kSearchPath, {.body = answer({userItem("p1")}, "20", true)});
  // The queue is worked off before the standing status 500 applies again: first page, failed
  // second page, then the second page for the retry.
  server_.queueBehavior(kSearchPath, {.status = 502});
  server_.queueBehavior(kSearchPath, {.body = answer({userItem("p2")}, "40", false)});
  awaitTask(notifier.search(QStringLiteral("pages")));
  awaitTask(notifier.loadMore());
  EXPECT_EQ(notifier.state().authors.size(), 1);
  EXPECT_EQ(notifier.state().error, QStringLiteral("TikTokAuthorSearchException: TikTok search returned HTTP 502"));
  awaitTask(notifier.loadMore());
  // Four requests so far: the exact author, the plain words, the first page and the failed second
  // page. The loadMore just above therefore sent nothing, because an error was pending.
  EXPECT_EQ(server_.requestsFor(kSearchPath).size(), 4);
  // Retrying fetches the page that failed, adds its author to the one already held and removes the
  // error.
  awaitTask(notifier.retryLoadMore());
  EXPECT_EQ(notifier.state().authors.size(), 2);
  EXPECT_EQ(notifier.state().error, std::nullopt);

  // A clear while a search runs: its outcome never shows.
  server_.setBehavior(kSearchPath, {.body = answer({userItem("late")}, "20", false), .delay = std::chrono::milliseconds(300)});
  // Lets clear() run once, as it may emit changed itself and bring the handler back in here.
  bool cleared = false;
  QObject::connect(&notifier, &TikTokAuthorSearchNotifier::changed, [&] {
    if (notifier.state().isLoading && !cleared) {
      cleared = true;
      notifier.clear();
    }
  });
  // The search is cleared from inside its own changed signal, while the answer is still 300 ms
  // away. The task runs to its end all the same, but its author must not reach the state, which
  // has to equal a new one.
  awaitTask(notifier.search(QStringLiteral("late")));
  EXPECT_EQ(notifier.state(), TikTokAuthorSearchState{});
}

TEST(InstagramAuthorSearchTest, ProfilesAreRecognisedWithoutAnyRequest) {
  // A link gives its first path segment, with or without a scheme and on the www, m and instagr.am
  // hosts. A following reels or posts is accepted, tagged is not. Words the site uses itself, here
  // p and explore, are no usernames, not even when typed alone. The last two rows mark the length
  // limit: 31 characters are refused and 30 accepted.
  const struct {
    const char* input;
    const char* username;  // empty: none
  } cases[] = {
      {"@Some.User", "Some.User"},
      {"Some.User", "Some.User"},
      {"https://www.instagram.com/some_user/", "some_user"},
      {"instagram.com/some_user/reels", "some_user"},
      {"https://m.instagram.com/some_user/posts/", "some_user"},
      {"https://instagr.am/some_user", "some_user"},
      {"https://www.instagram.com/p/Cabc123/", ""},
      {"https://www.instagram.com/some_user/tagged/x", ""},
      {"https://www.instagram.com/some_user/tagged", ""},
      {"@", ""},
      {"explore", ""},
      {"with-hyphen", ""},
      {"abcdefghijklmnopqrstuvwxyz01234", ""},
      {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwxyz0123"},
  };
  for (const auto& c : cases) {
    const std::optional<InstagramAuthorSearchResult> found =
        InstagramAuthorSearchDataSource::exactAuthorFromInput(QString::fromUtf8(c.input));
    EXPECT_EQ(found ? found->username : QString(), QString::fromUtf8(c.username)) << c.input;
  }
  // The id is in lower case, so different spellings of a name compare equal, while the display
  // name and the link keep the case that was typed. Dereferencing without a check relies on the
  // first row of the table above.
  const InstagramAuthorSearchResult mixed = *InstagramAuthorSearchDataSource::exactAuthorFromInput(QStringLiteral("@Some.User"));
  EXPECT_EQ(mixed.id, QStringLiteral("some.user"));
  EXPECT_EQ(mixed.displayName, QStringLiteral("@Some.User"));
  EXPECT_EQ(mixed.profileUrl, QStringLiteral("https://www.instagram.com/Some.User/"));

  InstagramAuthorSearchNotifier notifier(std::make_shared<InstagramAuthorSearchDataSource>());
  awaitTask(notifier.search(QStringLiteral("@")));
  EXPECT_EQ(notifier.state().error,
            QStringLiteral("InstagramAuthorSearchException: Enter an Instagram profile URL or exact @username"));
  // The input is trimmed, and a successful search removes the error left by the one before.
  awaitTask(notifier.search(QStringLiteral(" some_user ")));
  EXPECT_EQ(notifier.state().results.size(), 1);
  EXPECT_EQ(notifier.state().error, std::nullopt);
  // The same once-only guard as in the TikTok test. Although no request is made here, the notifier
  // still reports a loading state first, and a clear at that moment has to win over the result.
  bool cleared = false;
  QObject::connect(&notifier, &InstagramAuthorSearchNotifier::changed, [&] {
    if (notifier.state().isLoading && !cleared) {
      cleared = true;
      notifier.clear();
    }
  });
  awaitTask(notifier.search(QStringLiteral("other_user")));
  EXPECT_EQ(notifier.state(), InstagramAuthorSearchState{});
}

}  // namespace
}  // namespace app::tiktok
