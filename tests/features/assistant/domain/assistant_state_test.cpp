/*
 * Tests the rules behind the assistant's history list and its times, then the shared state that
 * fetches sessions from the backend. The rule tests call plain functions with a fixed "now", so
 * the real clock has no say. The state tests go through AssistantProviders to a loopback server:
 * setData gives a route its standing answer, while script gives an answer for one request, which
 * goes first. A test holds a notifier, invalidates it to make it fetch again, and waits until it
 * has settled before it reads the result.
 */
#include "features/assistant/domain/assistant_history.h"
#include "features/assistant/domain/assistant_providers.h"

#include "core/backend/backend_service.h"
#include "core/backend/backend_test_support.h"
#include "core/reporting/telemetry_policy.h"
#include "core/utils/formatters.h"
#include "support/await_task.h"

#include <nlohmann/json.hpp>

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

namespace app::assistant {
namespace {

using namespace std::chrono_literals;
using app::testing::LoopbackBackend;
using nlohmann::ordered_json;

// The fixture puts this string both in the credential store and among the keys the loopback
// backend accepts, so the two must stay equal.
const QString kAssistantKey = QStringLiteral("mdk_assistant0123456789abcdef");

// Without a time, updatedAt stays empty, which is enough for tests that look at titles and
// statuses alone.
backend::SessionListResponse listed(const char* id, const char* title, const char* status, QString updatedAt = {}) {
  backend::SessionListResponse session;
  session.id = QString::fromLatin1(id);
  session.title = QString::fromUtf8(title);
  session.status = QString::fromLatin1(status);
  session.updatedAt = std::move(updatedAt);
  return session;
}

// Keeps the list's order, so comparing ids also checks the order of the sessions.
QStringList idsOf(const QList<backend::SessionListResponse>& sessions) {
  QStringList ids;
  for (const backend::SessionListResponse& session : sessions) ids.append(session.id);
  return ids;
}

// Gives whole seconds with a UTC mark. Tests can build a moment in local time and still hand it
// over in UTC.
QString isoUtc(const QDateTime& moment) { return moment.toUTC().toString(Qt::ISODate); }

// The query ignores case and looks at the stored title: "chat" finds nothing although the untitled
// session "c" is displayed as Chat. The filter applies on top of the query, so "failed" with the
// active filter leaves "a" and drops the escalated "b". The archived "d" shows under the filter
// for all.
TEST(AssistantHistoryRulesTest, SearchAndFilterNarrowTheListInItsOrder) {
  const QList<backend::SessionListResponse> sessions{
      listed("a", "Download FAILED", "active"), listed("b", "failed twice", "escalated"), listed("c", "", "active"),
      listed("d", "Not failed", "archived"), listed("e", " spaced", "active")};
  const struct {
    const char* query;
    AssistantHistoryFilter filter;
    QStringList ids;
  } cases[] = {
      {"", AssistantHistoryFilter::all, {"a", "b", "c", "d", "e"}},
      {"FAILED", AssistantHistoryFilter::all, {"a", "b", "d"}},
      {"failed", AssistantHistoryFilter::active, {"a"}},
      {"", AssistantHistoryFilter::active, {"a", "c", "e"}},
      {"", AssistantHistoryFilter::escalated, {"b"}},
      // Untrimmed: a leading space matches only titles holding it.
      {" s", AssistantHistoryFilter::all, {"e"}},
      {" ", AssistantHistoryFilter::all, {"a", "b", "d", "e"}},
      {"chat", AssistantHistoryFilter::all, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(idsOf(filterHistorySessions(sessions, QString::fromLatin1(c.query), c.filter)), c.ids) << c.query << int(c.filter);
  }
  EXPECT_EQ(shownSessionTitle(QString()), QStringLiteral("Chat"));
  // Markup in a title is ordinary text and comes back unchanged.
  EXPECT_EQ(shownSessionTitle(QStringLiteral("<b>x</b>")), QStringLiteral("<b>x</b>"));
  EXPECT_TRUE(isUserMessageRole(QStringLiteral("user")));
  // The role must match "user" exactly; a capital letter or an empty role makes the message the
  // assistant's.
  for (const char* role : {"assistant", "system", "User", ""}) EXPECT_FALSE(isUserMessageRole(QString::fromLatin1(role))) << role;
}

// The moment of midnight itself belongs to the earlier band: 00:00:01 on the 31st is today,
// 00:00:00 is yesterday. Six days and 23 hours before noon is 13:00 on the 24th and still this
// week, while 00:00 on the 24th is older. A time that cannot be read goes to the oldest band.
TEST(AssistantHistoryRulesTest, BandsStartAtLocalMidnights) {
  // Built without a time zone, so these are local times. The sessions carry the same moments in
  // UTC, and grouping has to turn them back to local time to find the right day.
  const QDateTime now(QDate(2026, 12, 31), QTime(12, 0));
  const QDateTime midnight(QDate(2026, 12, 31), QTime(0, 0));
  const struct {
    const char* id;
    QString updatedAt;
    HistoryBand band;
  } cases[] = {
      {"just-after-midnight", isoUtc(midnight.addSecs(1)), HistoryBand::today},
      {"at-midnight", isoUtc(midnight), HistoryBand::yesterday},
      {"yesterday-morning", isoUtc(midnight.addSecs(-20 * 3600)), HistoryBand::yesterday},
      {"six-days-23-hours", isoUtc(now.addSecs(-(6 * 86400 + 23 * 3600))), HistoryBand::thisWeek},
      {"seven-days-before-midnight", isoUtc(midnight.addSecs(-7 * 86400)), HistoryBand::older},
      {"unparsable", QStringLiteral("yesterday"), HistoryBand::older},
      {"empty", QString(), HistoryBand::older},
  };
  QList<backend::SessionListResponse> sessions;
  for (const auto& c : cases) sessions.append(listed(c.id, c.id, "active", c.updatedAt));
  const QList<HistorySessionGroup> groups = groupHistorySessions(sessions, now);
  QHash<QString, HistoryBand> bandOf;
  for (const HistorySessionGroup& group : groups) {
    for (const backend::SessionListResponse& session : group.sessions) bandOf.insert(session.id, group.band);
  }
  for (const auto& c : cases) EXPECT_EQ(bandOf.value(QString::fromLatin1(c.id)), c.band) << c.id;
  // The cases fill the four bands, and the assertion guards the index below.
  ASSERT_EQ(groups.size(), 4);
  EXPECT_EQ(historyBandLabel(groups[0].band), QStringLiteral("Today"));
  // Empty bands are left out; sessions keep the list's order.
  const QList<HistorySessionGroup> two = groupHistorySessions({sessions[5], sessions[0], sessions[6]}, now);
  // The input runs older, today, older, and comes out as two groups with today first.
  ASSERT_EQ(two.size(), 2);
  EXPECT_EQ(two[1].band, HistoryBand::older);
  EXPECT_EQ(idsOf(two[1].sessions), (QStringList{"unparsable", "empty"}));
}

// The card counts days up to a week or so: 30 hours are one whole day, and at 8 days it turns to
// the date. The short form shows the date already at 30 hours. Moments ahead of now count below
// zero, and 30 seconds ahead cuts to 0 minutes. Text that is no time is shown as it came.
TEST(AssistantHistoryRulesTest, RelativeTimesCountWholeUnitsThenShowTheDate) {
  const QDateTime now = QDateTime(QDate(2026, 12, 31), QTime(12, 0), Qt::UTC);
  // A positive number lies in the past, a negative one in the future.
  const auto at = [&](qint64 secondsAgo) { return isoUtc(now.addSecs(-secondsAgo)); };
  // The expected dates come from the shared formatter, so the table does not fix how a date is
  // written; the check for 2026 makes sure the year is part of it.
  const QString eightDaysDate = core::Formatters::formatShortDate(now.addSecs(-8 * 86400));
  const QString thirtyHoursDate = core::Formatters::formatShortDate(now.addSecs(-30 * 3600));
  EXPECT_TRUE(eightDaysDate.contains(QStringLiteral("2026")));
  const struct {
    QString moment;
    QString card;
    QString shortDate;
  } cases[] = {
      {at(59 * 60), QStringLiteral("59m ago"), QStringLiteral("59m ago")},
      {at(60 * 60), QStringLiteral("1h ago"), QStringLiteral("1h ago")},
      {at(30 * 3600), QStringLiteral("1d ago"), thirtyHoursDate},
      {at(8 * 86400), eightDaysDate, eightDaysDate},
      {at(-3 * 60), QStringLiteral("-3m ago"), QStringLiteral("-3m ago")},
      {at(-30), QStringLiteral("0m ago"), QStringLiteral("0m ago")},
      {QStringLiteral("not a time"), QStringLiteral("not a time"), QStringLiteral("not a time")},
      {QString(), QString(), QString()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(assistantRelativeTime(c.moment, now), c.card) << c.moment.toStdString();
    EXPECT_EQ(assistantShortDate(c.moment, now), c.shortDate) << c.moment.toStdString();
  }
  // The hours on both sides of each change: morning ends before 12, afternoon before 18.
  const std::pair<int, const char*> greetings[] = {{0, "Good morning"}, {11, "Good morning"}, {12, "Good afternoon"},
                                                   {17, "Good afternoon"}, {18, "Good evening"}, {23, "Good evening"}};
  for (const auto& [hour, text] : greetings) EXPECT_EQ(assistantGreeting(hour), QString::fromLatin1(text)) << hour;
}

// The shared state against the loopback backend's assistant routes.
class AssistantStateTest : public backend::testing::BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    finish(store_->write(QString::fromLatin1(backend::credential_keys::kApiKey), kAssistantKey));
    backend_.acceptKey(kAssistantKey);
    service_ = std::make_shared<backend::BackendService>(makeClient(), std::make_shared<core::TelemetryPolicy>(true, true));
    providers_ = std::make_unique<AssistantProviders>(service_);
  }

  // Null messages leave the field out of the object altogether, which differs from a field present
  // with the value null. The test of missing fields needs both forms.
  static ordered_json sessionJson(const char* id, ordered_json messages) {
    ordered_json session{{"id", id}, {"device_id", "d"}, {"created_at", "2026-12-31T10:00:00Z"}};
    if (!messages.is_null()) session["messages"] = std::move(messages);
    return session;
  }
  template <typename Notifier>
  bool waitSettled(Notifier& notifier) {
    // A first fetch counts as loading and a refetch as refreshing, so both must be over. An error
    // also counts as settled, so callers check for it themselves.
    return app::testing::runUntil([&] { return !notifier.state().isLoading() && !notifier.state().refreshing; }, 20s);
  }

  // Declared before the providers that use it, so it is destroyed after them.
  std::shared_ptr<backend::BackendService> service_;
  std::unique_ptr<AssistantProviders> providers_;
};

TEST_F(AssistantStateTest, MissingFieldsReadAsAnActiveUntitledSessionWithoutMessages) {
  backend_.setData("/assistant/sessions", ordered_json::parse(R"([{"id": "s1"}, {"id": "s2", "title": "x", "status": "escalated"}])"));
  std::shared_ptr<AiSessionsNotifier> sessions = providers_->aiSessionsProvider();
  // A notifier is already loading when it is handed out; no separate call starts the fetch.
  EXPECT_TRUE(sessions->state().isLoading());
  ASSERT_TRUE(waitSettled(*sessions));
  const QList<backend::SessionListResponse>& list = *sessions->state().shown();
  ASSERT_EQ(list.size(), 2);
  EXPECT_TRUE(isActiveSessionStatus(list[0].status));
  EXPECT_EQ(shownSessionTitle(list[0].title), QStringLiteral("Chat"));
  EXPECT_EQ(idsOf(filterHistorySessions(list, {}, AssistantHistoryFilter::active)), QStringList{"s1"});

  const ordered_json withoutMessages = sessionJson("s1", nullptr);
  ordered_json nullMessages = withoutMessages;
  nullMessages["messages"] = nullptr;
  // The notifier is let go at the end of each pass, so the second pass does not read the first
  // one's answer from a notifier still held.
  for (const ordered_json& session : {withoutMessages, nullMessages}) {
    backend_.setData("/assistant/sessions/s1", session);
    std::shared_ptr<AiSessionDetailNotifier> detail = providers_->aiSessionDetailProvider(QStringLiteral("s1"));
    ASSERT_TRUE(waitSettled(*detail));
    ASSERT_TRUE(detail->state().shown());
    // The messages are optional, so either way of leaving them out must read as an empty list.
    EXPECT_TRUE(detail->state().shown()->messages.value_or(QList<backend::ChatMessageResponse>{}).isEmpty());
  }
}

TEST_F(AssistantStateTest, ARefetchKeepsTheMessagesUntilItAnswersAndAFailureShowsTheError) {
  backend_.setData("/assistant/sessions/s1", sessionJson("s1", ordered_json::parse(R"([{"id": "m1", "role": "user", "content": "hi"}])")));
  std::shared_ptr<AiSessionDetailNotifier> detail = providers_->aiSessionDetailProvider(QStringLiteral("s1"));
  ASSERT_TRUE(waitSettled(*detail));
  ASSERT_EQ(detail->state().shown()->messages->size(), 1);

  app::testing::HttpBehavior later = LoopbackBackend::success(sessionJson(
      "s1", ordered_json::parse(R"([{"id": "m1", "role": "user", "content": "hi"}, {"id": "m2", "role": "assistant", "content": "**yo**"}])")));
  // The delay leaves time to look at the state while the refetch is still on its way.
  later.delay = 600ms;
  backend_.script("/assistant/sessions/s1", later);
  providers_->invalidateAiSessionDetail(QStringLiteral("s1"));
  // The flag is set within the invalidating call, so a wait for settling right after it cannot end
  // on the old state.
  EXPECT_TRUE(detail->state().refreshing);
  ASSERT_TRUE(detail->state().shown());
  EXPECT_EQ(detail->state().shown()->messages->size(), 1);
  ASSERT_TRUE(waitSettled(*detail));
  EXPECT_EQ(detail->state().shown()->messages->size(), 2);

  backend_.script("/assistant/sessions/s1", LoopbackBackend::errorEnvelope(500, "INTERNAL"));
  providers_->invalidateAiSessionDetail(QStringLiteral("s1"));
  ASSERT_TRUE(waitSettled(*detail));
  EXPECT_TRUE(detail->state().hasError());
  // A failure does not fall back to the two messages shown before; the value is gone and shown()
  // gives null.
  EXPECT_EQ(detail->state().shown(), nullptr);
  // The next answer brings the content back.
  providers_->invalidateAiSessionDetail(QStringLiteral("s1"));
  ASSERT_TRUE(waitSettled(*detail));
  // The scripted answers are used up, so this is the standing answer with its single message.
  EXPECT_EQ(detail->state().shown()->messages->size(), 1);
}

TEST_F(AssistantStateTest, AnOvertakenAnswerIsDroppedAndAValueNobodyHoldsIsFetchedAnew) {
  backend_.setData("/assistant/sessions", ordered_json::parse(R"([{"id": "first"}])"));
  std::shared_ptr<AiSessionsNotifier> sessions = providers_->aiSessionsProvider();
  // As long as someone holds the notifier, asking again gives the same object and not a second
  // fetch.
  EXPECT_EQ(providers_->aiSessionsProvider(), sessions);
  ASSERT_TRUE(waitSettled(*sessions));
  // A slow answer, then a slower one asked for later: the first to arrive is overtaken and dropped.
  app::testing::HttpBehavior slow = LoopbackBackend::success(ordered_json::parse(R"([{"id": "old"}])"));
  slow.delay = 600ms;
  backend_.script("/assistant/sessions", slow);
  providers_->invalidateAiSessions();
  // The second request must have reached the server before the next answer is scripted, or the
  // wrong request might get it.
  ASSERT_TRUE(app::testing::runUntil([&] { return backend_.requestCount("/assistant/sessions") == 2; }, 20s));
  app::testing::HttpBehavior slower = LoopbackBackend::success(ordered_json::parse(R"([{"id": "new"}])"));
  // 1500 ms against 600 ms: "old" arrives while the request for "new" is still out.
  slower.delay = 1500ms;
  backend_.script("/assistant/sessions", slower);
  QStringList seen;
  // Records the list at each change, since a short appearance of "old" would no longer be seen in
  // the settled state.
  QObject::connect(sessions.get(), &AiSessionsNotifier::changed, [&] {
    if (sessions->state().shown()) seen.append(idsOf(*sessions->state().shown()));
  });
  providers_->invalidateAiSessions();
  ASSERT_TRUE(waitSettled(*sessions));
  EXPECT_EQ(idsOf(*sessions->state().shown()), QStringList{"new"});
  EXPECT_FALSE(seen.contains(QStringLiteral("old"))) << seen.join(QLatin1Char(',')).toStdString();

  const int before = backend_.requestCount("/assistant/sessions");
  // Drops the last holder. The invalidation that follows then has nothing to refresh and sends no
  // request.
  sessions.reset();
  providers_->invalidateAiSessions();
  EXPECT_EQ(backend_.requestCount("/assistant/sessions"), before);
  std::shared_ptr<AiSessionsNotifier> again = providers_->aiSessionsProvider();
  EXPECT_TRUE(again->state().isLoading());
  ASSERT_TRUE(waitSettled(*again));
  // Exactly one request more: the new notifier fetched once and did not reuse the earlier list.
  EXPECT_EQ(backend_.requestCount("/assistant/sessions"), before + 1);
}

TEST_F(AssistantStateTest, TheViewStateStartsAtTheWelcomeAndTellsEachChange) {
  EXPECT_EQ(providers_->assistantViewModeProvider(), AssistantViewMode::welcome);
  EXPECT_FALSE(providers_->activeAiChatProvider());
  EXPECT_EQ(providers_->assistantHistoryFilterProvider(), AssistantHistoryFilter::all);
  EXPECT_TRUE(providers_->assistantSearchQueryProvider().isEmpty());
  EXPECT_FALSE(providers_->selectedHistorySessionProvider());
  // The spies start after the initial values were read, so they count just the changes made below.
  QSignalSpy mode(providers_.get(), &AssistantProviders::assistantViewModeChanged);
  QSignalSpy chat(providers_.get(), &AssistantProviders::activeAiChatChanged);
  providers_->setActiveAiChat(QStringLiteral("s1"));
  // Setting the same chat again is no change and must not signal, hence the count of one.
  providers_->setActiveAiChat(QStringLiteral("s1"));
  providers_->setAssistantViewMode(AssistantViewMode::chat);
  EXPECT_EQ(chat.count(), 1);
  EXPECT_EQ(mode.count(), 1);
  // Choosing a view or a chat id sends nothing; a fetch starts when a notifier is asked for.
  EXPECT_EQ(backend_.requestCount("/assistant/sessions"), 0);
}

}  // namespace
}  // namespace app::assistant
