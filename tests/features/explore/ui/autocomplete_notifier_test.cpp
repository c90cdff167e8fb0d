// Typing into the suggestions against a loopback suggestion endpoint.

#include "features/explore/ui/autocomplete_notifier.h"

#include "features/explore/youtube_suggest_service.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"

#include <QtCore/QTimer>

#include <gtest/gtest.h>

namespace app::explore {
namespace {

using namespace std::chrono_literals;

// Requests are counted by path without the query, so requests for different typed texts add up
// under this one key.
const QString kTypedSuggestPath = QStringLiteral("/complete/search");

// Points the service at the loopback server. The default limit matters to the stalled case below,
// whose answer takes 3500 ms against 3000 ms.
std::shared_ptr<const YouTubeSuggestService> serviceOf(const testing::LoopbackHttpServer& server,
                                                       std::chrono::milliseconds limit = 3000ms) {
  YouTubeSuggestService::Options options;
  options.endpointRoot = server.baseUrl();
  options.limit = limit;
  return std::make_shared<const YouTubeSuggestService>(options);
}

// Types `text` one character more every `gap`, from the event loop.
void typeOut(AutocompleteNotifier& notifier, const QString& text, std::chrono::milliseconds gap) {
  // All timers start together and timer i fires after i gaps, so 20 letters at 50 ms end at one
  // second. With the notifier as context, timers still pending are cancelled when it is destroyed.
  for (qsizetype i = 1; i <= text.size(); ++i) {
    QTimer::singleShot(gap * i, &notifier, [&notifier, typed = text.left(i)] { notifier.fetchSuggestions(typed); });
  }
}

// Each keystroke arrives before the typing pause has run out and starts it again, so only the full
// text is sent.
TEST(AutocompleteNotifierTest, TwentyKeystrokesFiftyMillisecondsApartSendOneRequest) {
  testing::LoopbackHttpServer server;
  server.addBody(kTypedSuggestPath, R"(["x",["abcdefghijklmnopqrst tutorial"]])", "application/json");
  AutocompleteNotifier notifier(serviceOf(server));
  const QString text = QStringLiteral("abcdefghijklmnopqrst");
  typeOut(notifier, text, 50ms);
  ASSERT_TRUE(testing::runUntil([&] { return !notifier.state().suggestions.isEmpty(); }, 10s));
  EXPECT_EQ(notifier.state().currentQuery, text);
  EXPECT_FALSE(notifier.state().isLoading);
  ASSERT_EQ(server.requestCount(kTypedSuggestPath), 1);
  // The text can be appended unencoded only because it consists of plain letters.
  EXPECT_EQ(server.requests().first().target, QByteArrayLiteral("/complete/search?client=firefox&ds=yt&q=") + text.toLatin1());
}

TEST(AutocompleteNotifierTest, AnAnswerForAnEarlierTextIsNotShown) {
  testing::LoopbackHttpServer server;
  // Answers are queued in request order: "c" gets the one delayed by 800 ms and "d" the quick one,
  // so they arrive in reverse.
  server.queueBehavior(kTypedSuggestPath, {.body = QByteArrayLiteral(R"(["c",["cat"]])"),
                                      .contentType = "application/json", .delay = 800ms});
  server.queueBehavior(kTypedSuggestPath, {.body = QByteArrayLiteral(R"(["d",["dog"]])"), .contentType = "application/json"});
  AutocompleteNotifier notifier(serviceOf(server));
  notifier.fetchSuggestions(QStringLiteral("c"));
  // "c" must have reached the server first. Otherwise the next text would replace it during the
  // pause and receive the delayed answer itself.
  ASSERT_TRUE(testing::runUntil([&] { return server.requestCount(kTypedSuggestPath) == 1; }, 5s));
  notifier.fetchSuggestions(QStringLiteral(" d "));
  EXPECT_TRUE(notifier.state().isLoading);
  ASSERT_TRUE(testing::runUntil([&] { return !notifier.state().isLoading; }, 5s));
  EXPECT_EQ(notifier.state().suggestions, QStringList{"dog"});
  // The late answer for "c" arrives now and changes nothing.
  QStringList seen;
  // Connected only after "dog" is shown, so `seen` records nothing but later changes. The 1200 ms
  // wait outlasts the 800 ms delay.
  QObject::connect(&notifier, &AutocompleteNotifier::changed, [&] { seen = notifier.state().suggestions; });
  testing::runFor(1200ms);
  EXPECT_TRUE(seen.isEmpty());
  EXPECT_EQ(notifier.state().suggestions, QStringList{"dog"});
}

TEST(AutocompleteNotifierTest, FailuresGiveAnEmptyListWithTheTextAndBlankOrClearResets) {
  struct Case {
    const char* name;
    testing::HttpBehavior behavior;
  };
  // Four ways to fail: an answer after the time limit, a body that is not JSON, valid JSON that is
  // not an array, and a body of 600 * 1024 = 614400 bytes.
  const Case cases[] = {
      {"stall", {.body = QByteArrayLiteral(R"(["q",["late"]])"), .delay = 3500ms}},
      {"html", {.body = QByteArrayLiteral("<html><body>busy</body></html>"), .contentType = "text/html"}},
      {"object", {.body = QByteArrayLiteral(R"({"q":["a"]})"), .contentType = "application/json"}},
      {"huge", {.body = QByteArray(600 << 10, 'a'), .contentType = "application/json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and notifier per case, so the request count at the end starts from zero.
    testing::LoopbackHttpServer server;
    server.addBody(kTypedSuggestPath, R"(["q",["first"]])", "application/json");
    AutocompleteNotifier notifier(serviceOf(server));
    notifier.fetchSuggestions(QStringLiteral("q"));
    ASSERT_TRUE(testing::runUntil([&] { return !notifier.state().suggestions.isEmpty(); }, 5s));
    // Switched only after the first answer has arrived, so there are old suggestions for the
    // failure to clear.
    server.setBehavior(kTypedSuggestPath, c.behavior);
    notifier.fetchSuggestions(QStringLiteral("qu"));
    // The previous suggestions stay while the new ones load.
    EXPECT_EQ(notifier.state().suggestions, QStringList{"first"});
    ASSERT_TRUE(testing::runUntil([&] { return !notifier.state().isLoading; }, 10s));
    EXPECT_TRUE(notifier.state().suggestions.isEmpty());
    ASSERT_TRUE(notifier.state().error.has_value());
    EXPECT_TRUE(notifier.state().error->contains(QStringLiteral("Failed to fetch suggestions: "))) << notifier.state().error->toStdString();
    notifier.fetchSuggestions(QStringLiteral("   "));
    // Comparing the whole state shows that the error, the text and the loading flag are reset too.
    EXPECT_EQ(notifier.state(), AutocompleteState{});
    notifier.fetchSuggestions(QStringLiteral("x"));
    // Clears while the pause for "x" is still running. The wait below gives that pause time to
    // end, and the count stays at 2, for "q" and "qu".
    notifier.clear();
    EXPECT_EQ(notifier.state(), AutocompleteState{});
    testing::runFor(400ms);
    EXPECT_EQ(server.requestCount(kTypedSuggestPath), 2) << "a cleared pause sends nothing";
  }
}

}  // namespace
}  // namespace app::explore
