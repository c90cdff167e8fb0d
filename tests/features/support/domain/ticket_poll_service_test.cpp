/*
 * Checks the poll that looks for new support replies and remembers, per ticket, the last reply
 * already told. A pass reads the stored cursors, asks for the ticket list, fetches single tickets,
 * raises notices for replies beyond a cursor and writes the cursors back. The first tests cover
 * the stored text form and the choice of the latest support message; the others run whole passes
 * through a fixture with a loopback backend. Most call poll() by hand, so the order of events is
 * theirs and not a timer's.
 */
#include "features/support/public/domain/ticket_poll_service.h"

#include "app/host/desktop/stand_in_notification_server.h"
#include "core/backend/backend_service.h"
#include "core/backend/backend_test_support.h"
#include "core/desktop/notification_center_service.h"
#include "core/desktop/notification_service.h"
#include "core/reporting/telemetry_policy.h"
#include "core/support/support_local_store.h"
#include "support/await_task.h"

#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace app::support {
namespace {

using namespace std::chrono_literals;
using app::testing::LoopbackBackend;
using nlohmann::ordered_json;

const QString kPollKey = QStringLiteral("mdk_service0123456789abcdef");
const QString kCursorKey = QString::fromLatin1(kTicketPollLastReplyIdsKey);

// A row of the ticket list carries no messages, so a reply can only be found by fetching the
// ticket itself.
ordered_json listed(const QString& id, const QString& status) {
  return {{"id", id.toStdString()}, {"subject", "Hello"}, {"category", "technical"}, {"status", status.toStdString()},
          {"updated_at", "2026-12-31T11:00:00Z"}};
}

ordered_json message(const QString& id, const char* sender) {
  return {{"id", id.toStdString()}, {"sender_type", sender}, {"content", "text"}, {"created_at", "2026-12-31T11:00:00Z"}};
}

ordered_json ticket(const QString& id, const QString& status, ordered_json messages) {
  return {{"id", id.toStdString()}, {"device_id", "d"}, {"subject", "Hello"}, {"category", "technical"},
          {"status", status.toStdString()}, {"messages", std::move(messages)}};
}

TEST(TicketCursorsTest, TheStoredFormReadsPiecesAtTheirFirstColonAndSkipsBrokenOnes) {
  struct Case {
    QString stored;
    QList<QPair<QString, QString>> read;
  };
  // In the second case "b" has no colon and ":x" has no id, so both are skipped, while "c:2:3"
  // splits at its first colon and keeps "2:3" as the value. In the third, the repeated "a" keeps
  // its first place but takes the last value. An empty value is valid and differs from a missing
  // id.
  const std::vector<Case> cases = {
      {"", {}},
      {"a:1;b;:x;c:2:3", {{"a", "1"}, {"c", "2:3"}}},
      {"a:1;b:2;a:3", {{"a", "3"}, {"b", "2"}}},
      {"a:;b:", {{"a", ""}, {"b", ""}}},
      {";;;", {}},
      {"a:1;", {{"a", "1"}}},
  };
  for (const Case& one : cases) {
    const TicketCursors cursors = TicketCursors::parse(one.stored);
    QList<QPair<QString, QString>> read;
    // Dereferencing is fine here because each id comes from the same cursors object.
    for (const QString& id : cursors.ids()) read.append({id, *cursors.value(id)});
    EXPECT_EQ(read, one.read) << one.stored.toStdString();
  }
  // Writing back keeps the order and leaves out the broken pieces, so the stored text mends itself
  // on the next write.
  EXPECT_EQ(TicketCursors::parse("a:1;b;:x;c:2:3").serialize(), QStringLiteral("a:1;c:2:3"));
  EXPECT_EQ(TicketCursors::parse("a:1;b:2;a:3").serialize(), QStringLiteral("a:3;b:2"));
  EXPECT_EQ(TicketCursors().serialize(), QString());
}

TEST(TicketCursorsTest, TheLatestSupportMessageIsTheLastOneNotWrittenByTheUserOrTheSystem) {
  const auto of = [](std::initializer_list<std::pair<const char*, const char*>> list) {
    QList<backend::MessageResponse> messages;
    for (const auto& [id, sender] : list) messages.append({QString::fromLatin1(id), QString::fromLatin1(sender), {}, {}});
    return TicketPollService::latestSupportMessageIdOf(messages);
  };
  EXPECT_EQ(TicketPollService::latestSupportMessageIdOf(std::nullopt), QString());
  EXPECT_EQ(of({}), QString());
  EXPECT_EQ(of({{"1", "device"}, {"2", "system"}}), QString());
  EXPECT_EQ(of({{"1", "admin"}, {"2", "ai_agent"}, {"3", "device"}, {"4", "system"}}), QStringLiteral("2"));
  // The rule excludes the user's device and the system instead of listing support senders, so a
  // sender type nobody knows yet still counts as support.
  EXPECT_EQ(of({{"1", "admin"}, {"2", "someone_new"}}), QStringLiteral("2"));
}

// The poll against the loopback backend's ticket routes, a stand-in notification server on the
// session bus and timers the test shortens.
class TicketPollTest : public backend::testing::BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    finish(store_->write(QString::fromLatin1(backend::credential_keys::kApiKey), kPollKey));
    backend_.acceptKey(kPollKey);
    service_ = std::make_shared<backend::BackendService>(makeClient(), std::make_shared<core::TelemetryPolicy>(true, true));
    center_ = std::make_unique<desktop::NotificationCenterService>(preferences_);
    desktop::NotificationService::Options options;
    options.callLimit = 2s;
    notifications_ = std::make_unique<desktop::NotificationService>(options);
    // Without a registered server this step is skipped and the in-app notices can still be tested.
    // The test that needs desktop notices asserts the registration itself.
    if (server_.registered()) testing::awaitTask(notifications_->initialize(nullptr));
  }

  // The default delays are far longer than a test runs, which keeps timed passes out of tests that
  // call poll() themselves. The callbacks capture the fixture and read its flags at each call, so
  // a test may flip conversation_ or systemNotices_ after the service is built. The center and the
  // notifier are passed as plain pointers and must outlive the returned service.
  std::unique_ptr<TicketPollService> poller(std::chrono::milliseconds first = 30s, std::chrono::milliseconds every = 300s) {
    TicketPollService::Dependencies deps;
    deps.backend = service_;
    deps.preferences = preferences_;
    deps.center = center_.get();
    deps.notifications = notifications_.get();
    deps.systemNotificationsEnabled = [this] { return systemNotices_; };
    deps.onNotificationClick = [this](const QString& ticketId) { clickedTickets_.append(ticketId); ++clicks_; };
    deps.conversationExists = [this] { return conversation_; };
    deps.onNewReplies = [this] { ++newReplies_; };
    deps.firstDelay = first;
    deps.interval = every;
    return std::make_unique<TicketPollService>(std::move(deps));
  }

  void serveList(std::initializer_list<ordered_json> tickets) { backend_.setData("/tickets", ordered_json(tickets)); }
  void serveTicket(const QString& id, const QString& status, ordered_json messages) {
    backend_.setData("/tickets/" + id, ticket(id, status, std::move(messages)));
  }
  // The marker tells a key that was never written from one that holds an empty text; several tests
  // depend on that difference.
  QString cursors() const { return preferences_->getString(kCursorKey).dataOrThrow().value_or("<absent>"); }
  void storeCursors(const QString& text) { finish(preferences_->setString(kCursorKey, text)); }
  // Counts fetches of one ticket only; requests for the list are counted under "/tickets".
  int fetches(const QString& id) const { return backend_.requestCount("/tickets/" + id); }
  int replyNotices() const {
    int count = 0;
    for (const desktop::AppNotification& one : center_->notifications()) {
      if (one.type == desktop::AppNotificationType::ticketReply) ++count;
    }
    return count;
  }

  // Members are destroyed in reverse order, so the notification service goes before the server it
  // talks to.
  app::testing::StandInNotificationServer server_;
  std::shared_ptr<backend::BackendService> service_;
  std::unique_ptr<desktop::NotificationCenterService> center_;
  std::unique_ptr<desktop::NotificationService> notifications_;
  bool conversation_ = false;
  bool systemNotices_ = true;
  int clicks_ = 0;
  QStringList clickedTickets_;
  int newReplies_ = 0;
};

TEST_F(TicketPollTest, NothingIsAskedWithoutAConversationOrAStoredCursor) {
  serveList({listed("t1", "open")});
  std::unique_ptr<TicketPollService> poll = poller();
  testing::awaitTask(poll->poll());
  // An empty stored text counts as no cursor, so this pass asks for nothing either.
  storeCursors("");
  testing::awaitTask(poll->poll());
  EXPECT_EQ(backend_.requestCount("/tickets"), 0);

  // The same service picks up the flag on its next pass; a conversation alone is reason enough to
  // ask for the list.
  conversation_ = true;
  serveTicket("t1", "open", ordered_json::array());
  testing::awaitTask(poll->poll());
  EXPECT_EQ(backend_.requestCount("/tickets"), 1);
}

TEST_F(TicketPollTest, AFirstSupportReplyOnANewTicketRaisesOneInAppAndOneDesktopNotice) {
  ASSERT_TRUE(server_.registered());
  // A ticket the store has never seen is seeded without a notice.
  conversation_ = true;
  serveList({listed("seen", "open"), listed("new1", "in_progress")});
  serveTicket("seen", "open", ordered_json::array({message("m1", "device"), message("m2", "admin")}));
  serveTicket("new1", "in_progress", ordered_json::array({message("n1", "device")}));
  // Registering without a message id stores an empty cursor. It means the ticket is known but no
  // reply has been told yet, so its first support message raises a notice instead of being seeded
  // in silence.
  testing::awaitTask(TicketPollService::watchThread(preferences_, "new1"));
  EXPECT_EQ(cursors(), QStringLiteral("new1:"));
  std::unique_ptr<TicketPollService> poll = poller();
  testing::awaitTask(poll->poll());
  // The pass writes the cursors in the order of the list, which puts "seen" before the ticket
  // stored earlier. "new1" stays empty because its only message is from the device.
  EXPECT_EQ(cursors(), QStringLiteral("seen:m2;new1:"));
  EXPECT_EQ(replyNotices(), 0);
  EXPECT_EQ(newReplies_, 0);

  // The support side writes on the new ticket: one notice of each kind, the cursor moves.
  serveTicket("new1", "in_progress", ordered_json::array({message("n1", "device"), message("n2", "ai_agent")}));
  testing::awaitTask(poll->poll());
  EXPECT_EQ(cursors(), QStringLiteral("seen:m2;new1:n2"));
  ASSERT_EQ(replyNotices(), 1);
  const desktop::AppNotification& notice = center_->notifications().front();
  EXPECT_EQ(notice.metadata, (std::map<QString, QString>{{"ticketId", "new1"}}));
  EXPECT_FALSE(notice.shownTitle().contains("{appName}"));
  EXPECT_EQ(newReplies_, 1);
  // The desktop notice arrives through the event loop after the pass has ended, so the test waits
  // for it, up to five seconds.
  ASSERT_TRUE(testing::runUntil([&] { return server_.notices().size() == 1; }, 5s));
  EXPECT_EQ(server_.notices().front().first, notice.shownTitle());

  // Nothing new: no further notice; a click on the shown one runs the click action.
  testing::awaitTask(poll->poll());
  EXPECT_EQ(replyNotices(), 1);
  EXPECT_EQ(newReplies_, 1);
  server_.invoke(1);
  EXPECT_TRUE(testing::runUntil([&] { return clicks_ == 1; }, 5s));
  EXPECT_EQ(clickedTickets_, QStringList{QStringLiteral("new1")});

  // With desktop notices switched off only the in-app notice comes.
  systemNotices_ = false;
  serveTicket("seen", "open", ordered_json::array({message("m2", "admin"), message("m3", "admin")}));
  testing::awaitTask(poll->poll());
  EXPECT_EQ(replyNotices(), 2);
  EXPECT_EQ(newReplies_, 2);
  // A notice that must not come cannot be waited for, so the loop runs a little while before the
  // count is checked.
  testing::runFor(100ms);
  EXPECT_EQ(server_.notices().size(), 1);
}

TEST_F(TicketPollTest, AFinishedTicketWithoutACursorIsNeverFetchedAndOneWithACursorOnceMore) {
  // Both finished states are covered without a cursor. Only "last" has one, at a1, while its
  // newest support message is a2.
  serveList({listed("done", "resolved"), listed("shut", "closed"), listed("last", "closed")});
  serveTicket("last", "closed", ordered_json::array({message("a1", "admin"), message("a2", "admin")}));
  // There is no conversation in this test; the stored cursor alone makes the pass run.
  storeCursors("last:a1");
  std::unique_ptr<TicketPollService> poll = poller();
  testing::awaitTask(poll->poll());
  EXPECT_EQ(fetches("done"), 0);
  EXPECT_EQ(fetches("shut"), 0);
  EXPECT_EQ(fetches("last"), 1);
  // Its last reply is still told, then its cursor is gone and the store is empty.
  EXPECT_EQ(replyNotices(), 1);
  EXPECT_EQ(cursors(), QString());
  // With the store empty and no conversation, the second pass stops before the list, so that count
  // stays at one.
  testing::awaitTask(poll->poll());
  EXPECT_EQ(fetches("last"), 1);
  EXPECT_EQ(backend_.requestCount("/tickets"), 1);
}

TEST_F(TicketPollTest, FailedAnswersKeepTheCursorsAndAreNotReported) {
  // "gone" is stored but missing from the list served below. The refused lists must not remove it;
  // only a list that was really read may.
  storeCursors("a:1;b:2;gone:9");
  serveList({listed("a", "open"), listed("b", "open")});
  serveTicket("a", "open", ordered_json::array({message("5", "admin")}));
  std::unique_ptr<TicketPollService> poll = poller();
  // The list refused, failing or not JSON: nothing changes and nothing is fetched.
  for (const app::testing::HttpBehavior& refusal : {LoopbackBackend::errorEnvelope(400, "BAD_REQUEST"),
                                                    LoopbackBackend::errorEnvelope(500, "INTERNAL"), LoopbackBackend::html(502)}) {
    backend_.script("/tickets", refusal);
    testing::awaitTask(poll->poll());
    EXPECT_EQ(cursors(), QStringLiteral("a:1;b:2;gone:9"));
  }
  EXPECT_EQ(fetches("a"), 0);
  EXPECT_EQ(replyNotices(), 0);

  // One fetch fails: that ticket keeps its cursor; a stored ticket the list no longer has goes.
  backend_.script("/tickets/b", LoopbackBackend::errorEnvelope(500, "INTERNAL"));
  // The scripted refusals are used up, so this pass reads the list again. "a" moves from 1 to 5
  // with a notice, "b" keeps 2 after its failed fetch, and "gone" is dropped.
  testing::awaitTask(poll->poll());
  EXPECT_EQ(cursors(), QStringLiteral("a:5;b:2"));
  EXPECT_EQ(replyNotices(), 1);
  EXPECT_TRUE(reporter_->reports.isEmpty());
}

TEST_F(TicketPollTest, ATickDuringASlowPassIsDroppedAndATicketRegisteredMeanwhileIsKept) {
  storeCursors("a:1");
  serveList({listed("a", "open")});
  serveTicket("a", "open", ordered_json::array({message("1", "admin")}));
  app::testing::HttpBehavior slow = LoopbackBackend::success(ordered_json::array({listed("a", "open")}));
  // The delay holds the first pass open long enough for the calls below to fall inside it.
  slow.delay = 300ms;
  backend_.script("/tickets", slow);
  std::unique_ptr<TicketPollService> poll = poller();
  // A QCoro task starts running at once and returns at its first suspension, so the pass is
  // already busy before anything awaits it.
  QCoro::Task<void> first = poll->poll();
  ASSERT_TRUE(poll->busy());
  ASSERT_TRUE(testing::runUntil([&] { return backend_.requestCount("/tickets") == 1; }, 5s));
  // This call ends without a request of its own, since a pass is still running; the list count
  // below stays at one.
  testing::awaitTask(poll->poll());
  testing::awaitTask(TicketPollService::watchThread(preferences_, "late", "x"));
  // Registering a ticket that already has a cursor changes nothing, so "a" keeps 1 and not
  // "other".
  testing::awaitTask(TicketPollService::watchThread(preferences_, "a", "other"));
  testing::awaitTask(std::move(first));
  EXPECT_FALSE(poll->busy());
  EXPECT_EQ(backend_.requestCount("/tickets"), 1);
  // "late" is not in the list, yet it stays because it was registered after the pass began. The
  // pass therefore has to merge its result with what is stored by then; writing back only what it
  // read at the start would lose "late".
  EXPECT_EQ(cursors(), QStringLiteral("a:1;late:x"));
  EXPECT_EQ(replyNotices(), 0);
}

TEST_F(TicketPollTest, PassesComeAfterTheFirstDelayThenOnTheInterval) {
  conversation_ = true;
  // With a conversation and an empty list, each pass costs exactly one request, which makes
  // requests a count of passes.
  serveList({});
  std::unique_ptr<TicketPollService> poll = poller(40ms, 60ms);
  int passes = 0;
  // Read when each pass ends: the next pass's request may already be on its way when the loop
  // below looks again.
  std::vector<int> requestsAtPassEnd;
  QObject::connect(poll.get(), &TicketPollService::passFinished, [&] {
    ++passes;
    requestsAtPassEnd.push_back(backend_.requestCount("/tickets"));
  });
  // Building the service starts no timer; only start() does.
  EXPECT_FALSE(poll->started());
  poll->start();
  ASSERT_TRUE(testing::runUntil([&] { return passes >= 3; }, 10s));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(requestsAtPassEnd[i], int(i) + 1) << "pass " << i + 1;
  // A second start begins again from the first delay.
  poll->start();
  // Compared with the count at this moment, since more than three passes may have ended by now.
  const int before = passes;
  ASSERT_TRUE(testing::runUntil([&] { return passes > before; }, 10s));
}

TEST_F(TicketPollTest, IdsThatCannotGoIntoAPathOrTheStoredFormAreNotRegistered) {
  // The colon and the semicolon are the separators of the stored form, "../x" would leave its
  // place in a request path, and an empty id names no ticket. None of them may even create the
  // key.
  for (const QString& id : {QStringLiteral("a:b"), QStringLiteral("a;b"), QStringLiteral("../x"), QString()}) {
    testing::awaitTask(TicketPollService::watchThread(preferences_, id));
  }
  EXPECT_EQ(cursors(), QStringLiteral("<absent>"));
  testing::awaitTask(TicketPollService::watchThread(preferences_, "ok_1", "m"));
  // The first registration wins: the later message id does not move the cursor.
  testing::awaitTask(TicketPollService::watchThread(preferences_, "ok_1", "later"));
  EXPECT_EQ(cursors(), QStringLiteral("ok_1:m"));
}

TEST_F(TicketPollTest, TenThousandFinishedTicketsCostOneRequest) {
  // With no cursors stored, the conversation is what lets the pass ask for the list at all.
  conversation_ = true;
  ordered_json many = ordered_json::array();
  // Even numbers are resolved and odd ones closed, so both finished states appear in bulk.
  for (int i = 0; i < 10'000; ++i) many.push_back(listed(QStringLiteral("t%1").arg(i), i % 2 ? "closed" : "resolved"));
  backend_.setData("/tickets", many);
  std::unique_ptr<TicketPollService> poll = poller();
  testing::awaitTask(poll->poll());
  int fetched = 0;
  // The trailing slash matches fetches of single tickets but not the list itself; each match adds
  // one.
  for (const app::testing::RecordedRequest& request : backend_.server().requests()) fetched += request.path.contains("/tickets/");
  EXPECT_EQ(fetched, 0);
  EXPECT_EQ(backend_.requestCount("/tickets"), 1);
  // Empty and not "<absent>": the pass did write its result, and no finished ticket was given a
  // cursor.
  EXPECT_EQ(cursors(), QString());
}

}  // namespace
}  // namespace app::support
