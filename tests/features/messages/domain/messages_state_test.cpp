/*
 * Checks the state behind the messages feature: when messages are on, how the conversation loads
 * and copes with local changes, what counts as unread, when ideas are fetched, and which of the
 * panel's choices are kept or reset. Apart from two plain tests, the cases run on a fixture with a
 * loopback backend. A test sets the answer of a route, builds a notifier around a load closure,
 * runs its coroutine to the end and reads the state. Preferences belong to the fixture base and
 * are shared by the notifiers of one test, so a stored value is written before the notifier that
 * reads it is constructed.
 */
#include "features/messages/domain/messages_state.h"

#include "core/backend/backend_service.h"
#include "core/backend/backend_test_support.h"
#include "core/errors/app_exception.h"
#include "core/reporting/telemetry_policy.h"
#include "core/support/support_local_store.h"
#include "support/await_task.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

namespace app::messages {
namespace {

using namespace std::chrono_literals;
using app::testing::LoopbackBackend;
using nlohmann::ordered_json;

const QString kMessagesKey = QStringLiteral("mdk_messages0123456789abcdef");

// The creation time is the same for each thread built here, so an order seen between such threads
// can't come from their times.
ordered_json threadJson(const char* id, std::initializer_list<ordered_json> messages) {
  return {{"id", id}, {"created_at", "2026-12-31T10:00:00Z"}, {"messages", ordered_json(messages)}};
}

ordered_json messageJson(const char* id, const char* author, const char* at) {
  return {{"id", id}, {"author", author}, {"content", "words"}, {"created_at", at}};
}

// Plays a thread that came back from a send and not from a load. It has no messages and is created
// at 11:00, an hour after the ones from threadJson.
backend::ConversationThreadDto localThread(const QString& id) {
  backend::ConversationThreadDto thread;
  thread.id = id;
  thread.createdAt = QDateTime(QDate(2026, 12, 31), QTime(11, 0), Qt::UTC);
  return thread;
}

// Keeps the order of the list, so comparing the result checks the place of each thread as well as
// its presence.
QStringList threadIds(const ConversationValue& value) {
  QStringList ids;
  for (const backend::ConversationThreadDto& thread : value.threads) ids.append(thread.id);
  return ids;
}

TEST(MessagesAvailabilityTest, TheFlagKeyNamesTheBrandAndMissingRoutesAreOnlyThe404NotFoundOnes) {
  EXPECT_EQ(messagesFlagKeyFor(core::Brand::tarnu), QStringLiteral("tarnu_messages_enabled"));
  EXPECT_EQ(messagesFlagKeyFor(core::Brand::pelmor), QStringLiteral("pelmor_messages_enabled"));

  struct Case {
    const char* name;
    core::ExceptionPtr error;
    bool missing;
  };
  // A missing route needs all three: a network failure, the status 404 and the data NOT_FOUND.
  // Each case after the first lacks at least one of them, and a null error has to give false.
  const std::vector<Case> cases = {
      {"404 NOT_FOUND", std::make_shared<core::NetworkException>("gone", 404, core::AnyValue("NOT_FOUND")), true},
      {"404 other data", std::make_shared<core::NetworkException>("gone", 404, core::AnyValue("ROUTE")), false},
      {"404 without data", std::make_shared<core::NetworkException>("gone", 404), false},
      {"500 NOT_FOUND", std::make_shared<core::NetworkException>("down", 500, core::AnyValue("NOT_FOUND")), false},
      {"not a network failure", std::make_shared<core::StorageException>("disk"), false},
      {"no error", nullptr, false},
  };
  for (const Case& one : cases) EXPECT_EQ(isMissingRoute(one.error), one.missing) << one.name;
}

class MessagesStateTest : public backend::testing::BackendFixture {
 protected:
  // The base comes first because the store and the backend are its members. The same key is then
  // stored on the client's side and accepted on the server's side before a test sends its first
  // request.
  void SetUp() override {
    BackendFixture::SetUp();
    finish(store_->write(QString::fromLatin1(backend::credential_keys::kApiKey), kMessagesKey));
    backend_.acceptKey(kMessagesKey);
    service_ = std::make_shared<backend::BackendService>(makeClient(), std::make_shared<core::TelemetryPolicy>(true, true));
  }

  // The closure holds its own shared pointer to the service, so a notifier that keeps it doesn't
  // depend on the fixture's member.
  ConversationNotifier::Load load() {
    return [service = service_] { return service->getConversation(); };
  }
  // Sets the standing answer of the route. A scripted answer is used up by one request, after
  // which the route falls back to this one.
  void serveThreads(std::initializer_list<ordered_json> threads) {
    backend_.setData("/conversation", ordered_json{{"threads", ordered_json(threads)}});
  }
  // The next answer of the conversation route comes late enough for the test to act meanwhile;
  // the test waits on the load itself, never on the delay.
  void answerLate(std::initializer_list<ordered_json> threads) {
    app::testing::HttpBehavior late = LoopbackBackend::success(ordered_json{{"threads", ordered_json(threads)}});
    late.delay = 400ms;
    backend_.script("/conversation", late);
  }

  std::shared_ptr<backend::BackendService> service_;
};

TEST_F(MessagesStateTest, MessagesAreOnOnlyWithTheFlagAndTheServersMarkWhichPersists) {
  auto server = std::make_shared<MessagesServerNotifier>(preferences_);
  MessagesEnabledProvider enabled(server, QStringLiteral("tarnu_messages_enabled"));
  QSignalSpy changes(&enabled, &MessagesEnabledProvider::changed);
  EXPECT_FALSE(server->state());

  // Another brand's key being on has no effect; the flag follows the key that was given to the
  // provider.
  enabled.setFlags({{QStringLiteral("other_messages_enabled"), true}, {QStringLiteral("tarnu_messages_enabled"), false}});
  EXPECT_FALSE(enabled.messagesFlagOn());
  // The key is given twice, first false and then true, and the later value wins.
  enabled.setFlags({{QStringLiteral("tarnu_messages_enabled"), false}, {QStringLiteral("tarnu_messages_enabled"), true}});
  EXPECT_TRUE(enabled.messagesFlagOn());
  EXPECT_FALSE(enabled.messagesEnabled()) << "the backend has not answered a feed request yet";

  finish(server->record(true));
  EXPECT_TRUE(enabled.messagesEnabled());
  EXPECT_EQ(preferences_->getBool(QString::fromLatin1(kMessagesServerKey)).dataOrThrow(), std::optional<bool>(true));
  // A second notifier on the same preferences has the mark right after construction, with no task
  // to wait for.
  EXPECT_TRUE(MessagesServerNotifier(preferences_).state()) << "the mark is read back at the next launch";

  finish(server->record(false));
  EXPECT_FALSE(enabled.messagesEnabled());
  EXPECT_EQ(preferences_->getBool(QString::fromLatin1(kMessagesServerKey)).dataOrThrow(), std::optional<bool>(false));
  // Three values have changed so far: the flag went on, the mark was set and the mark was cleared.
  // The first setFlags left the flag off. Turning the flag on counts although messages stayed off
  // until the mark came.
  EXPECT_EQ(changes.count(), 3);

  // With the flag off the mark's changes are nobody's business.
  enabled.setFlags({});
  // Turning the flag off may signal by itself, so counting starts again here.
  changes.clear();
  finish(server->record(true));
  EXPECT_FALSE(enabled.messagesEnabled());
  EXPECT_EQ(changes.count(), 0);
}

TEST_F(MessagesStateTest, ConcurrentRefreshesShareOneRequestAndCompleteTogether) {
  answerLate({threadJson("t1", {messageJson("m1", "you", "2026-12-31T10:00:00Z")})});
  ConversationNotifier conversation(load());
  bool firstDone = false;
  bool secondDone = false;
  // The notifier and the flag are parameters and not captures. The lambda is a temporary that is
  // gone after this statement, and its captures with it, while the coroutine frame keeps its
  // parameters until the task ends.
  auto first = [](ConversationNotifier& c, bool& done) -> QCoro::Task<void> {
    co_await c.refresh();
    done = true;
  }(conversation, firstDone);
  auto second = [](ConversationNotifier& c, bool& done) -> QCoro::Task<void> {
    co_await c.refresh();
    done = true;
  }(conversation, secondDone);
  // Both tasks have already run up to their first wait, because a QCoro task starts when it is
  // called and not when it is awaited.
  EXPECT_TRUE(conversation.state().isLoading()) << "an empty conversation shows the loading state";
  finish(std::move(first));
  finish(std::move(second));
  EXPECT_TRUE(firstDone && secondDone);
  // The second refresh joined the running load instead of sending a request of its own.
  EXPECT_EQ(backend_.requestCount("/conversation"), 1);
  EXPECT_EQ(threadIds(conversation.state()), QStringList{"t1"});
}

TEST_F(MessagesStateTest, RefreshingAShownListKeepsItAndAFailedLoadKeepsNoList) {
  serveThreads({threadJson("t1", {}), threadJson("t2", {})});
  ConversationNotifier conversation(load());
  finish(conversation.refresh());
  ASSERT_EQ(threadIds(conversation.state()), (QStringList{"t1", "t2"}));

  answerLate({threadJson("t3", {})});
  // The spy starts after the first load, so a count of 0 below means that the running refresh has
  // announced nothing yet.
  QSignalSpy changes(&conversation, &ConversationNotifier::changed);
  auto running = conversation.refresh();
  EXPECT_EQ(threadIds(conversation.state()), (QStringList{"t1", "t2"})) << "no spinner over a shown list";
  EXPECT_EQ(changes.count(), 0);
  finish(std::move(running));
  EXPECT_EQ(threadIds(conversation.state()), QStringList{"t3"});

  backend_.script("/conversation", LoopbackBackend::errorEnvelope(500, "BROKEN"));
  finish(conversation.refresh());
  // The list shown before the failure goes too: the state holds the error and no threads.
  EXPECT_TRUE(conversation.state().isError());
  EXPECT_TRUE(conversation.state().threads.isEmpty());
  EXPECT_NE(conversation.state().error, nullptr);
}

TEST_F(MessagesStateTest, ALoadThatBeganBeforeALocalChangeIsDroppedWhenItAnswers) {
  serveThreads({threadJson("old", {})});
  ConversationNotifier conversation(load());
  finish(conversation.refresh());

  // A send's thread arrives while an older load runs: the load's answer lacks it.
  answerLate({threadJson("old", {})});
  // The request is under way when replaceThread changes the list, which makes its answer out of
  // date.
  auto running = conversation.refresh();
  conversation.replaceThread(localThread(QStringLiteral("sent")));
  finish(std::move(running));
  // Taking the late answer would leave just "old". Dropping it leaves the sent thread in front of
  // the one shown before.
  EXPECT_EQ(threadIds(conversation.state()), (QStringList{"sent", "old"})) << "the sent message must not vanish";

  // A delete while a load runs: the deleted thread must not come back.
  answerLate({threadJson("old", {})});
  running = conversation.refresh();
  conversation.clear();
  finish(std::move(running));
  EXPECT_TRUE(threadIds(conversation.state()).isEmpty());
  // A dropped answer still has to end the loading state, or the conversation would look as if it
  // were loading for good.
  EXPECT_FALSE(conversation.state().isLoading());

  // The next load, begun after the change, is taken.
  serveThreads({threadJson("fresh", {})});
  // An answer is dropped when a change came after its load began. This load begins after clear(),
  // so its answer counts.
  finish(conversation.refresh());
  EXPECT_EQ(threadIds(conversation.state()), QStringList{"fresh"});
}

TEST_F(MessagesStateTest, ReplacingAThreadKeepsItsPlaceAndANewOneGoesFirst) {
  ConversationNotifier conversation(load());
  conversation.replaceThread(localThread(QStringLiteral("a")));
  conversation.replaceThread(localThread(QStringLiteral("b")));
  backend::ConversationThreadDto changed = localThread(QStringLiteral("a"));
  changed.messages.append(backend::ConversationMessageDto{});
  conversation.replaceThread(changed);
  // Adding "a" and then "b" gives b, a; the changed "a" then takes over its own slot at index 1.
  // Both threads have the same creation time, so sorting by time is not what puts "b" first.
  EXPECT_EQ(threadIds(conversation.state()), (QStringList{"b", "a"}));
  EXPECT_EQ(conversation.state().threads[1].messages.size(), 1);
}

TEST_F(MessagesStateTest, UnreadCountsSupportMessagesAfterTheLastReadTimeWhileThePanelIsClosed) {
  const QDateTime readAt(QDate(2026, 12, 31), QTime(10, 0), Qt::UTC);
  // Has to be stored before the notifier below is built, since its state is expected to hold this
  // time at once.
  finish(preferences_->setInt(QString::fromLatin1(kMessagesLastReadKey), readAt.toMSecsSinceEpoch()));
  // 11:00, later than each message below, so marking as read at this time covers them all. The
  // notifier gets the clock by reference and reads it when it needs it.
  QDateTime clock = readAt.addSecs(3600);
  MessagesLastReadNotifier lastRead(preferences_, [&clock] { return clock; });
  EXPECT_EQ(lastRead.state(), readAt);

  // The last read time is 10:00 and the comparison is strict. "same time" and "earlier" don't
  // count, "one later" counts by a single millisecond, and so does "automatic". "own" and "system"
  // are after 10:00 but are not from support, which leaves 2.
  serveThreads({threadJson("t1",
                           {messageJson("same time", "team", "2026-12-31T10:00:00.000Z"),
                            messageJson("one later", "team", "2026-12-31T10:00:00.001Z"),
                            messageJson("automatic", "automatic", "2026-12-31T10:30:00Z"),
                            messageJson("own", "you", "2026-12-31T10:30:00Z"),
                            messageJson("system", "system", "2026-12-31T10:30:00Z")}),
                threadJson("t2", {messageJson("earlier", "team", "2026-12-31T09:00:00Z")})});
  ConversationNotifier conversation(load());
  bool available = true;
  MessagesPanelNotifier panel([&available] { return available; }, {});
  MessagesUnreadProvider unread(panel, lastRead, conversation);
  finish(conversation.refresh());
  EXPECT_EQ(unread.state(), 2);

  panel.open();
  EXPECT_EQ(unread.state(), 0) << "nothing is unread while the panel is open";
  // Marking as read is a step of its own, as the panel notifier has no link to the read time.
  // Without it the 2 would be back after close().
  finish(lastRead.markRead());
  panel.close();
  EXPECT_EQ(unread.state(), 0) << "opening read them";
  EXPECT_EQ(preferences_->getInt(QString::fromLatin1(kMessagesLastReadKey)).dataOrThrow(),
            std::optional<qint64>(clock.toMSecsSinceEpoch()));
}

TEST_F(MessagesStateTest, WithoutAConversationNoIdeasAreAskedForAndWithOneAFailureIsAnEmptyList) {
  auto hooks = std::make_shared<support::ConversationDeletedHooks>();
  support::SupportLocalNotifier local(std::make_shared<support::SupportLocalRepository>(preferences_), hooks);
  finish(preferences_->setString(QString::fromLatin1(support::kTicketPollLastReplyIdsKey), QString()));
  HasAnyConversationProvider any(local, preferences_);
  EXPECT_FALSE(any.state()) << "empty cursors are no conversation";

  backend_.setData("/ideas/mine", ordered_json{{"ideas", {{{"words", "dark mode"}, {"ladder", "seen"}}}}});
  MyIdeasProvider::Fetch fetch = [service = service_] { return service->listMyIdeas(); };
  MyIdeasProvider ideas(fetch, any);
  // With no conversation the provider rests: it neither loads nor asks, although the backend has
  // an idea ready.
  EXPECT_FALSE(ideas.loading());
  EXPECT_EQ(backend_.requestCount("/ideas/mine"), 0);

  QSignalSpy ideasChanged(&ideas, &MyIdeasProvider::changed);
  // The mark alone starts the fetch, through the provider that the ideas depend on; the test calls
  // nothing on ideas itself.
  finish(local.markHasConversation());
  EXPECT_TRUE(any.state());
  ASSERT_TRUE(testing::runUntil([&] { return !ideas.loading(); }, 30s));
  ASSERT_EQ(ideas.state().size(), 1);
  EXPECT_EQ(ideas.state()[0].ladder, QStringLiteral("seen"));

  backend_.script("/ideas/mine", LoopbackBackend::errorEnvelope(500, "BROKEN"));
  ideas.invalidate();
  ASSERT_TRUE(testing::runUntil([&] { return !ideas.loading(); }, 30s));
  // The failure replaces the idea shown before with an empty list. The count of 2 is the first
  // fetch and the one that invalidate() started.
  EXPECT_TRUE(ideas.state().isEmpty());
  EXPECT_EQ(backend_.requestCount("/ideas/mine"), 2);
}

TEST(MessagesPanelNotifierTest, OpeningWhileMessagesAreOffGoesToSupportAndTheChoicesSurviveClosing) {
  bool available = false;
  int toSupport = 0;
  MessagesPanelNotifier panel([&available] { return available; }, [&toSupport] { ++toSupport; });
  backend::DeviceCardDto card;
  card.site = QStringLiteral("youtube");
  card.errorCode = QStringLiteral("botWall");

  // Both ways of opening call the Support callback, which gives 2, and leave the panel state at
  // its defaults.
  panel.open();
  panel.openWithCard(card, QStringLiteral("7"));
  EXPECT_EQ(toSupport, 2);
  EXPECT_EQ(panel.state(), MessagesPanelState{});

  available = true;
  panel.setKind(QStringLiteral("idea"));
  panel.setMineDifferent(true);
  panel.openWithCard(card, QStringLiteral("7"));
  // The fields are open, topic, card, row id of the card and mark. The topic "idea" gives way to
  // "problem", and the mark set before goes back to false.
  EXPECT_EQ(panel.state(), (MessagesPanelState{true, QStringLiteral("problem"), card, QStringLiteral("7"), false}))
      << "a card replaces the topic and the mark";
  panel.setMineDifferent(true);
  panel.close();
  EXPECT_EQ(panel.state(), (MessagesPanelState{false, QStringLiteral("problem"), card, QStringLiteral("7"), true}));

  panel.open();
  panel.removeCard();
  // The row id and the mark go together with the card, while the topic stays.
  EXPECT_EQ(panel.state(), (MessagesPanelState{true, QStringLiteral("problem"), std::nullopt, std::nullopt, false}));
  panel.setKind(std::nullopt);
  EXPECT_FALSE(panel.state().kind);
  panel.openWithCard(card, QStringLiteral("8"));
  panel.sent();
  // Sending clears the topic, the card and its row id, but the panel stays open.
  EXPECT_EQ(panel.state(), MessagesPanelState{.open = true});
  EXPECT_EQ(toSupport, 2);
}

}  // namespace
}  // namespace app::messages
