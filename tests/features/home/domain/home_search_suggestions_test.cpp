/*
 * Checks how typed text turns into online search suggestions, first against a scripted source and
 * then over a loopback HTTP server. Text passed to updateQuery is trimmed and screened for links;
 * what remains waits out a pause before the source is asked, and the outcome is published through
 * the changed signal. Several cases hold an answer back, change the text or destroy the notifier,
 * and then release it, because a late answer must never replace newer state. The event loop has to
 * run for timers and coroutines to advance, hence the runUntil and runFor calls between steps. The
 * last test covers the separate notifier for the URL field's error.
 */
#include "features/home/domain/home_search_suggestions.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "features/explore/youtube_suggest_service.h"
#include "features/home/domain/url_field_error.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using app::testing::runUntil;

// A suggestion source the test answers by hand: held queries wait until released.
struct ScriptedSuggestions {
  // Queries in the order they were asked, recorded on entry, so a held query is listed here while
  // its answer is still pending.
  QStringList asked;
  QHash<QString, QStringList> answers;
  QHash<QString, QString> failures;
  QSet<QString> held;
  // Counts queries that have passed the hold, failures included. Comparing it with asked tells
  // whether a request is still in flight.
  int finished = 0;
};

// Both parameters are taken by value so that the coroutine frame owns them. The shared pointer
// keeps the script alive across the wait even when the notifier that asked is already gone.
QCoro::Task<core::Result<QStringList>> scriptedAnswer(std::shared_ptr<ScriptedSuggestions> script, QString query) {
  script->asked.append(query);
  while (script->held.contains(query)) co_await QCoro::sleepFor(5ms);
  ++script->finished;
  // A scripted failure wins over a scripted answer. A query with neither succeeds with an empty
  // list, since QHash::value returns a default-constructed value for an unknown key.
  if (script->failures.contains(query)) {
    co_return core::Result<QStringList>::failure(core::AppException::network(script->failures.value(query)));
  }
  co_return core::Result<QStringList>::success(script->answers.value(query));
}

class HomeSearchSuggestionsTest : public ::testing::Test {
 protected:
  // The script is declared before the notifier and so is created first, which the lambda's capture
  // relies on. Every published state is recorded, so a test can also notice a wrong state that was
  // visible only briefly.
  HomeSearchSuggestionsTest()
      : script(std::make_shared<ScriptedSuggestions>()),
        notifier([s = script](QString query) { return scriptedAnswer(s, std::move(query)); }) {
    QObject::connect(&notifier, &HomeSearchSuggestionsNotifier::changed,
                     [this] { published.append(notifier.state()); });
  }

  // True also before anything was typed, so it is useful only after an updateQuery call that
  // starts loading.
  bool settled() const { return !notifier.state().isLoading; }

  std::shared_ptr<ScriptedSuggestions> script;
  HomeSearchSuggestionsNotifier notifier;
  QList<HomeSearchSuggestionsState> published;
};

TEST(HomeSearchSuggestionsRulesTest, OnlySearchWordsThatLookLikeNoLinkAreFetched) {
  struct Case {
    const char* text;
    bool fragment;
    bool fetch;
  };
  const Case cases[] = {
      {"", false, false},
      {"a", false, false},
      {" a ", false, false},
      {"ab", false, true},
      {"lofi beats", false, true},
      {"https://a", true, false},
      {"www.something", true, false},
      {"see www.something", true, false},
      {"watch?v=abc", true, false},
      {"list playlist?list=x", true, false},
      {"YouTube.com", true, false},
      {"my youtu.be thing", true, false},
      {"example.com", true, false},
      {"go to news.example.org/today", true, false},
      {"site.tv:8080", true, false},
      {"example com", false, true},
      {"version 1.2", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(HomeSearchSuggestionsNotifier::looksLikeUrlFragment(text), c.fragment);
    EXPECT_EQ(HomeSearchSuggestionsNotifier::shouldFetchOnlineSuggestions(text, intake::classifyInput(text)), c.fetch);
  }
  // The class decides first: a link is never fetched, whatever it looks like.
  EXPECT_FALSE(HomeSearchSuggestionsNotifier::shouldFetchOnlineSuggestions(QStringLiteral("lofi beats"),
                                                                           intake::SmartInputType::singleVideo));
}

TEST_F(HomeSearchSuggestionsTest, OneCharacterOrALinkSettleAtOnceWithoutAsking) {
  notifier.updateQuery(QStringLiteral("a"));
  // The state's fields are the trimmed query, the suggestions, the loading flag, the error and the
  // online flag. Both flags stay false because no request is planned.
  EXPECT_EQ(notifier.state(), (HomeSearchSuggestionsState{QStringLiteral("a"), {}, false, std::nullopt, false}));
  notifier.updateQuery(QStringLiteral(" https://vimeo.com/1 "));
  EXPECT_EQ(notifier.state(),
            (HomeSearchSuggestionsState{QStringLiteral("https://vimeo.com/1"), {}, false, std::nullopt, false}));
  // Runs past the pause, so that a request started by mistake would have had time to reach the
  // script.
  app::testing::runFor(HomeSearchSuggestionsNotifier::kDebounce + 200ms);
  EXPECT_TRUE(script->asked.isEmpty());
}

TEST_F(HomeSearchSuggestionsTest, TypingWithinThePauseAsksOnceForTheLongestText) {
  script->answers[QStringLiteral("cat")] = {QStringLiteral("cat videos"), QStringLiteral("cat memes")};
  notifier.updateQuery(QStringLiteral("c"));
  notifier.updateQuery(QStringLiteral("ca"));
  // Loading is reported as soon as the text qualifies, while the pause is still running and before
  // the source is asked.
  EXPECT_TRUE(notifier.state().isLoading);
  EXPECT_TRUE(notifier.state().isOnlineQuery);
  notifier.updateQuery(QStringLiteral(" cat"));
  // No event loop has run since the first keystroke, so no timer can have fired yet.
  EXPECT_TRUE(script->asked.isEmpty()) << "asked before the pause";

  ASSERT_TRUE(runUntil([&] { return settled(); }, 5s));
  EXPECT_EQ(script->asked, QStringList{QStringLiteral("cat")});
  EXPECT_EQ(notifier.state(), (HomeSearchSuggestionsState{QStringLiteral("cat"),
                                                          {QStringLiteral("cat videos"), QStringLiteral("cat memes")},
                                                          false, std::nullopt, true}));
}

TEST_F(HomeSearchSuggestionsTest, AnAnswerForOlderTextIsDropped) {
  script->held.insert(QStringLiteral("ca"));
  script->answers[QStringLiteral("ca")] = {QStringLiteral("stale")};
  script->answers[QStringLiteral("cat")] = {QStringLiteral("fresh")};
  notifier.updateQuery(QStringLiteral("ca"));
  // Waits until "ca" has really been asked. Changing the text earlier would merely cancel the
  // pause and leave no stale answer to drop.
  ASSERT_TRUE(runUntil([&] { return script->asked.size() == 1; }, 5s));
  notifier.updateQuery(QStringLiteral("cat"));
  ASSERT_TRUE(runUntil([&] { return settled(); }, 5s));
  // The old query is released only after "cat" has settled, so its answer arrives last, which is
  // the order that could overwrite the newer result.
  script->held.clear();
  ASSERT_TRUE(runUntil([&] { return script->finished == 2; }, 5s));
  // The script counts a query as finished just before returning its result, so the notifier gets a
  // little more time to receive it.
  app::testing::runFor(50ms);

  EXPECT_EQ(notifier.state().suggestions, QStringList{QStringLiteral("fresh")});
  // The final state alone would miss a stale list that was shown and then replaced, so the whole
  // history is searched.
  for (const HomeSearchSuggestionsState& state : published) {
    EXPECT_FALSE(state.suggestions.contains(QStringLiteral("stale")));
  }
}

TEST_F(HomeSearchSuggestionsTest, KeepsEightSuggestionsAndReportsFailures) {
  QStringList many;
  // Of the 10000 rows only the first eight, "row 0" to "row 7", may remain, in their original
  // order.
  for (int i = 0; i < 10000; ++i) many.append(QStringLiteral("row %1").arg(i));
  script->answers[QStringLiteral("many")] = many;
  notifier.updateQuery(QStringLiteral("many"));
  ASSERT_TRUE(runUntil([&] { return settled(); }, 5s));
  EXPECT_EQ(notifier.state().suggestions, many.mid(0, 8));
  EXPECT_EQ(notifier.state().error, std::nullopt);

  script->failures[QStringLiteral("broken")] = QStringLiteral("Failed to fetch suggestions: HTTP 500: oops");
  // The same notifier still holds eight suggestions. A failure must empty them, set the error and
  // keep the query marked as online.
  notifier.updateQuery(QStringLiteral("broken"));
  ASSERT_TRUE(runUntil([&] { return settled(); }, 5s));
  EXPECT_TRUE(notifier.state().suggestions.isEmpty());
  ASSERT_TRUE(notifier.state().error.has_value());
  EXPECT_TRUE(notifier.state().error->contains(QStringLiteral("HTTP 500: oops"))) << notifier.state().error->toStdString();
  EXPECT_TRUE(notifier.state().isOnlineQuery);
}

TEST_F(HomeSearchSuggestionsTest, ClearDuringThePauseAsksNothing) {
  notifier.updateQuery(QStringLiteral("cats"));
  notifier.clear();
  // Clearing returns to the default state at once, and the pause that was already running must not
  // lead to a request afterwards.
  EXPECT_EQ(notifier.state(), HomeSearchSuggestionsState{});
  app::testing::runFor(HomeSearchSuggestionsNotifier::kDebounce + 200ms);
  EXPECT_TRUE(script->asked.isEmpty());
}

TEST(HomeSearchSuggestionsLifetimeTest, ANotifierGoneWhileAskingIgnoresTheAnswer) {
  auto script = std::make_shared<ScriptedSuggestions>();
  script->held.insert(QStringLiteral("cats"));
  // Held by a unique_ptr so that the test can destroy it while its request is pending.
  auto notifier = std::make_unique<HomeSearchSuggestionsNotifier>(
      [script](QString query) { return scriptedAnswer(script, std::move(query)); });
  notifier->updateQuery(QStringLiteral("cats"));
  ASSERT_TRUE(runUntil([&] { return script->asked.size() == 1; }, 5s));
  notifier.reset();
  script->held.clear();
  // The source's coroutine still runs to its end after the notifier is gone, because it owns its
  // script. The short run that follows lets the dropped answer be delivered.
  EXPECT_TRUE(runUntil([&] { return script->finished == 1; }, 5s));
  app::testing::runFor(20ms);
}

// The whole road over a real HTTP exchange: the service's answer reaches the state only after the
// pause, and a slow answer for text the user already changed never shows.
TEST(HomeSearchSuggestionsLoopbackTest, SuggestionsFromALoopbackServiceAndALateAnswerDropped) {
  app::testing::LoopbackHttpServer server;
  const QString path = QStringLiteral("/complete/search");
  app::testing::HttpBehavior slow;
  slow.body = QByteArrayLiteral(R"(["ca",["stale one","stale two"]])");
  slow.contentType = "application/json";
  slow.delay = 800ms;
  // The queued behavior answers the first request, "ca", after 800 ms. The next request gets the
  // plain body added below.
  server.queueBehavior(path, slow);
  server.addBody(path, QByteArrayLiteral(R"(["cat",["cat videos","cat memes"]])"), "application/json");

  explore::YouTubeSuggestService::Options options;
  options.endpointRoot = server.baseUrl();
  auto service = std::make_shared<explore::YouTubeSuggestService>(options);
  HomeSearchSuggestionsNotifier notifier([service](QString query) { return service->getSuggestions(std::move(query)); });
  QList<HomeSearchSuggestionsState> published;
  QObject::connect(&notifier, &HomeSearchSuggestionsNotifier::changed, [&] { published.append(notifier.state()); });

  notifier.updateQuery(QStringLiteral("ca"));
  EXPECT_EQ(server.requestCount(path), 0);
  ASSERT_TRUE(runUntil([&] { return server.requestCount(path) == 1; }, 5s));
  notifier.updateQuery(QStringLiteral("cat"));
  ASSERT_TRUE(runUntil([&] { return !notifier.state().isLoading; }, 5s));
  EXPECT_EQ(notifier.state().suggestions, (QStringList{QStringLiteral("cat videos"), QStringLiteral("cat memes")}));

  // Let the slow answer for "ca" arrive.
  app::testing::runFor(1200ms);
  EXPECT_EQ(notifier.state().suggestions, (QStringList{QStringLiteral("cat videos"), QStringLiteral("cat memes")}));
  for (const HomeSearchSuggestionsState& state : published) {
    EXPECT_FALSE(state.suggestions.contains(QStringLiteral("stale one")));
  }
  // Exactly two requests were made, and asserting it first keeps the access to index 1 valid. The
  // second target shows the query parameters the service adds.
  ASSERT_EQ(server.requestCount(path), 2);
  EXPECT_EQ(server.requestsFor(path).at(1).target, QByteArrayLiteral("/complete/search?client=firefox&ds=yt&q=cat"));
}

TEST(UrlFieldErrorNotifierTest, ShowingAlwaysNotifiesClearingOnlyWhenShown) {
  UrlFieldErrorNotifier errors;
  QSignalSpy spy(&errors, &UrlFieldErrorNotifier::changed);
  errors.clear();
  EXPECT_EQ(spy.count(), 0);
  // Showing the same text again still emits, giving two signals. Of the two clear calls only the
  // first finds an error to remove, which makes three in total.
  errors.show(QStringLiteral("No video found"));
  errors.show(QStringLiteral("No video found"));
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(errors.state(), UrlFieldError{QStringLiteral("No video found")});
  errors.clear();
  errors.clear();
  EXPECT_EQ(spy.count(), 3);
  EXPECT_EQ(errors.state(), std::nullopt);
}

}  // namespace
}  // namespace app::home
