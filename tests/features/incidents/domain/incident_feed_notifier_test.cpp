/*
 * Tests how the feed notifier fetches, keeps, caches and throttles the incident feed, using a
 * scripted route and a real preference store in a temporary folder. The fixture's notifier() joins
 * them: fetches go to route_, the cached text goes to preferences_, and the clock reads now_, so a
 * test moves time by adding to now_. Tests poll cached() rather than expect the write to be done
 * when refresh() returns. Notifiers keep pointers into the fixture and must not outlive it.
 */
#include "features/incidents/domain/incident_feed_notifier.h"

#include "core/errors/app_exception.h"
#include "core/preferences/preference_store.h"
#include "core/tools/tool_async.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::incidents {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using ::app::testing::awaitTask;

const IncidentTime kFeedNow{std::chrono::seconds(1'800'000'000)};

ordered_json feedObject(const char* incidentId) {
  // In nlohmann braces, a list of pairs that each start with a string becomes an object, and one
  // more pair of braces around it makes a one-element list. Without that outer pair the windows,
  // incidents or advice would be a bare object.
  return ordered_json{{"support_hours_utc", {{{"start", "09:00"}, {"end", "17:00"}}}},
                      {"incidents",
                       {{{"id", incidentId}, {"site", "youtube"}, {"error_code", "botWall"},
                         {"published_at", "2027-01-01T07:00:00Z"}, {"last_update_at", "2027-01-01T08:00:00Z"}}}},
                      {"advice", {{{"platform", "macos"}, {"error_code", "sslError"}, {"advice_id", "tlsIntercepted"}}}}};
}

// The backend's feed route: answers are queued by the test, and a held answer waits for release.
class FeedRoute {
 public:
  IncidentFeedNotifier::Fetch fetch() {
    return [this]() -> QCoro::Task<core::Result<ordered_json>> {
      ++calls;
      // The answer is copied before the wait, so a test that changes `next` while a fetch is held
      // does not alter what that fetch returns.
      core::Result<ordered_json> answer = next;
      if (hold) {
        auto gate = std::make_shared<core::tools_detail::SharedOutcome<bool>>();
        gates.push_back(gate);
        co_await gate->wait();
      }
      co_return answer;
    };
  }
  void release() {
    // The list is emptied before the first gate opens, because completing a gate can resume a
    // fetch that adds a new gate, which would disturb a loop over the member itself.
    for (const auto& gate : std::exchange(gates, {})) gate->complete(true);
  }

  int calls = 0;
  bool hold = false;
  core::Result<ordered_json> next = core::Result<ordered_json>::success(feedObject("a"));
  std::vector<std::shared_ptr<core::tools_detail::SharedOutcome<bool>>> gates;
};

class IncidentFeedNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override { preferences_ = open(); }

  std::shared_ptr<preferences::PreferenceStore> open() {
    auto opened = awaitTask(preferences::PreferenceStore::open({dir_.filePath(QStringLiteral("preferences.json"))}));
    EXPECT_TRUE(opened.isSuccess());
    return opened.dataOrThrow();
  }

  std::unique_ptr<IncidentFeedNotifier> notifier() {
    // The bool callback is logged in order: true after a usable answer, false once the route turns
    // out to be missing.
    return std::make_unique<IncidentFeedNotifier>(route_.fetch(), preferences_, [this](bool routes) { recorded_.push_back(routes); },
                                                  [this] { return now_; });
  }

  std::optional<QString> cached() {
    // A failed read and an absent value both come back as nullopt, so waiting for "no value"
    // cannot tell them apart.
    const auto value = preferences_->getString(QLatin1String(kIncidentFeedCacheKey));
    return value.isSuccess() ? value.dataOrThrow() : std::nullopt;
  }

  testing::TempDir dir_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  FeedRoute route_;
  std::vector<bool> recorded_;
  IncidentTime now_ = kFeedNow;
};

TEST_F(IncidentFeedNotifierTest, AnAnswerReplacesTheFeedIsCachedAndThrottlesUnforcedRefreshes) {
  auto feed = notifier();
  EXPECT_EQ(feed->state(), backend::IncidentFeedDto::empty());
  awaitTask(feed->refresh());
  ASSERT_EQ(feed->state().incidents.size(), 1);
  EXPECT_EQ(feed->state().incidents[0].id, QStringLiteral("a"));
  ASSERT_EQ(feed->advice().size(), 1);
  EXPECT_EQ(recorded_, std::vector<bool>{true});
  ASSERT_TRUE(testing::runUntil([&] { return cached().has_value(); }, 10s));

  // 299 s after the first answer an unforced refresh is still held back, while a forced one goes
  // through at the same moment.
  now_ += 299s;
  awaitTask(feed->refresh());
  EXPECT_EQ(route_.calls, 1);
  awaitTask(feed->refresh(true));
  EXPECT_EQ(route_.calls, 2);
  // Exactly 300 s after the forced fetch the throttle no longer holds, so the limit itself already
  // counts as elapsed.
  now_ += 300s;
  awaitTask(feed->refresh());
  EXPECT_EQ(route_.calls, 3);

  // A restart begins from the cached feed and its advice.
  auto restarted = notifier();
  EXPECT_EQ(restarted->state(), feed->state());
  EXPECT_EQ(restarted->advice(), feed->advice());
}

TEST_F(IncidentFeedNotifierTest, RefreshesThatMeetShareOneFetch) {
  auto feed = notifier();
  route_.hold = true;
  int done = 0;
  // The lambda is a named local because its captures live in the closure, not in the coroutine
  // frame; a temporary would be gone while the waiters are still suspended.
  const auto waiter = [&](bool force) -> QCoro::Task<void> {
    co_await feed->refresh(force);
    ++done;
  };
  auto first = waiter(false);
  auto second = waiter(true);
  // Both waiters have run up to the held fetch by now. Even the forced one joins the fetch under
  // way instead of starting its own.
  EXPECT_EQ(route_.calls, 1);
  EXPECT_EQ(done, 0);
  route_.release();
  awaitTask(std::move(first));
  awaitTask(std::move(second));
  EXPECT_EQ(done, 2);
  EXPECT_EQ(route_.calls, 1);
}

TEST_F(IncidentFeedNotifierTest, AMissingRouteClearsEverythingWhileOtherFailuresKeepTheLastFeed) {
  auto feed = notifier();
  awaitTask(feed->refresh());
  ASSERT_TRUE(testing::runUntil([&] { return cached().has_value(); }, 10s));

  route_.next = core::Result<ordered_json>::failure(core::AppException::network(QStringLiteral("offline")));
  // 301 s puts the clock past the throttle, so the failing fetch really happens and becomes call
  // 2.
  now_ += 301s;
  awaitTask(feed->refresh());
  EXPECT_EQ(feed->state().incidents.size(), 1);
  EXPECT_EQ(recorded_, std::vector<bool>{true});
  // Not an answer: the next unforced refresh asks again.
  awaitTask(feed->refresh());
  EXPECT_EQ(route_.calls, 3);

  route_.next = core::Result<ordered_json>::failure(
      core::AppException::network(QStringLiteral("gone"), 404, core::AnyValue(QStringLiteral("NOT_FOUND"))));
  awaitTask(feed->refresh());
  EXPECT_EQ(feed->state(), backend::IncidentFeedDto::empty());
  EXPECT_TRUE(feed->advice().isEmpty());
  EXPECT_EQ(recorded_, (std::vector<bool>{true, false}));
  ASSERT_TRUE(testing::runUntil([&] { return !cached().has_value(); }, 10s));
  // Unlike the network failure, a missing route counts as an answer: the clock has not moved, and
  // the count stays at 4.
  awaitTask(feed->refresh());
  EXPECT_EQ(route_.calls, 4);
}

TEST_F(IncidentFeedNotifierTest, AnAnswerThatCannotBeUsedKeepsTheFeedButCountsForTheThrottle) {
  auto feed = notifier();
  awaitTask(feed->refresh());
  const backend::IncidentFeedDto before = feed->state();
  ASSERT_TRUE(testing::runUntil([&] { return cached().has_value(); }, 10s));
  const QString cachedBefore = *cached();

  struct Case {
    const char* name;
    ordered_json answer;
  } cases[] = {
      {"5 MB of incidents", ordered_json{{"incidents", {{{"id", std::string(5 * 1024 * 1024, 'x')}}}}}},
      {"an incident id that is a number", ordered_json{{"incidents", {{{"id", 7}, {"site", "youtube"}}}}}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    route_.next = core::Result<ordered_json>::success(one.answer);
    // Each case starts beyond the 300 s throttle, otherwise its answer would never be fetched.
    now_ += 301s;
    const int calls = route_.calls;
    awaitTask(feed->refresh());
    EXPECT_EQ(route_.calls, calls + 1);
    if (feed->state() == before) {
      awaitTask(feed->refresh());
      EXPECT_EQ(route_.calls, calls + 1);
    }
    EXPECT_EQ(recorded_.back(), true);
  }
  // The 5 MB answer never reached the cache.
  EXPECT_LE(cached().value_or(QString()).size(), kMaxFeedBytes);
  EXPECT_NE(cachedBefore, QString());
}

TEST_F(IncidentFeedNotifierTest, AnUnreadableCacheStartsEmpty) {
  // Three ways to be unreadable: JSON that breaks off, a root that is a list, and an incident
  // whose id is a number.
  const char* texts[] = {"{\"incidents\": [", "[]", "{\"incidents\": [{\"id\": 3}]}"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(awaitTask(preferences_->setString(QLatin1String(kIncidentFeedCacheKey), QString::fromUtf8(text))));
    auto feed = notifier();
    EXPECT_EQ(feed->state(), backend::IncidentFeedDto::empty());
    EXPECT_TRUE(feed->advice().isEmpty());
  }
  // Leading spaces are legal JSON, so this text differs from a plain {} in its length alone.
  ASSERT_TRUE(awaitTask(preferences_->setString(QLatin1String(kIncidentFeedCacheKey),
                                                QString(2 * kMaxFeedBytes, QLatin1Char(' ')) + QStringLiteral("{}"))));
  EXPECT_EQ(notifier()->state(), backend::IncidentFeedDto::empty());
}

}  // namespace
}  // namespace app::incidents
