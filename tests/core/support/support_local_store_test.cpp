/*
 * Runs the stored support state through its whole life: text under one preference key is loaded by
 * a repository, changed through a notifier and read back from the file. The fixture keeps one
 * preference store open over a temporary file; the repository and the notifier work on it, and a
 * second store opened on the same file shows what was really written. The tests cover damaged
 * documents, the size limits of each list, merging by id and the clearing of a conversation with
 * its hooks. Time comes from a fixed clock, so stamps can be compared exactly.
 */
#include "core/support/support_local_store.h"

#include "core/preferences/preference_store.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QDateTime>
#include <QtTest/QSignalSpy>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace app::support {
namespace {

using namespace std::chrono_literals;
using ::app::testing::awaitTask;

const SupportTime kNow{std::chrono::seconds(1'800'000'000)};

class SupportLocalStoreTest : public ::testing::Test {
 protected:
  // Runs before each test, so no test sees keys left by another one.
  void SetUp() override { preferences_ = open(); }

  // Each call opens a separate store on the same file. EXPECT records a failed open but does not
  // return, so dataOrThrow is reached either way.
  std::shared_ptr<preferences::PreferenceStore> open() {
    auto opened = awaitTask(preferences::PreferenceStore::open({dir_.filePath(QStringLiteral("preferences.json"))}));
    EXPECT_TRUE(opened.isSuccess());
    return opened.dataOrThrow();
  }

  // The ASSERT leaves only this helper when it fails; the calling test goes on.
  void store(const QByteArray& text) {
    ASSERT_TRUE(awaitTask(preferences_->setString(QLatin1String(kSupportLocalKey), QString::fromUtf8(text))));
  }

  // The clock lambda captures the fixture and reads now_ at each call, so a notifier must not
  // outlive the test that made it.
  std::unique_ptr<SupportLocalNotifier> notifier() {
    return std::make_unique<SupportLocalNotifier>(std::make_shared<SupportLocalRepository>(preferences_), hooks_,
                                                  [this] { return now_; });
  }

  // The document as a fresh start reads it from the file.
  SupportLocalState reread() {
    // Awaits one more write before the second store opens, because several tests do not await
    // their own changes.
    awaitTask(preferences_->setBool(QStringLiteral("flush"), true));
    return SupportLocalRepository(open()).load();
  }

  testing::TempDir dir_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::shared_ptr<ConversationDeletedHooks> hooks_ = std::make_shared<ConversationDeletedHooks>();
  SupportTime now_ = kNow;
};

// One stored text and whether loading it must also remove its key; the loaded state is expected to
// be empty in either case.
struct DocumentCase {
  const char* name;
  QByteArray text;
  bool keyRemoved;
};

TEST_F(SupportLocalStoreTest, UnreadableDocumentsStartEmptyAndOnlyWronglyTypedOnesAreRemoved) {
  // Empty text and a top-level list keep the key. Broken JSON, or a field of the wrong type
  // anywhere in an object, costs the whole document, even when other parts such as a valid fact
  // could be read.
  const DocumentCase cases[] = {
      {"empty text", "", false},
      {"a list", "[]", false},
      {"not JSON", "{\"facts\": [", true},
      {"5 MB of garbage", QByteArray(5 * 1024 * 1024, '{'), true},
      {"5 MB of nesting", QByteArray(5 * 1024 * 1024, '['), true},
      {"conversation as a text", R"({"conversation": "yes", "facts": [{"id": "1", "at": "2025-03-01T09:30:00Z"}]})", true},
      {"facts not a list", R"({"facts": {"id": "1"}})", true},
      {"a time that is a number", R"({"facts": [{"id": "1", "at": 5}]})", true},
      {"args not an object", R"({"lines": [{"id": "a", "kind": "fixReady", "at": "2025-03-01T09:30:00Z", "args": []}]})", true},
      {"an id that is a number", R"({"facts": [{"id": 1, "at": "2025-03-01T09:30:00Z"}]})", true},
  };
  for (const DocumentCase& one : cases) {
    SCOPED_TRACE(one.name);
    store(one.text);
    EXPECT_EQ(SupportLocalRepository(preferences_).load(), SupportLocalState{});
    // The removal may finish after load() has returned, so the key is polled. With keyRemoved true
    // the wait ends once containsKey turns false.
    ASSERT_TRUE(testing::runUntil([&] { return preferences_->containsKey(QLatin1String(kSupportLocalKey)) != one.keyRemoved; }, 10s));
  }
  // Stored as something other than a text.
  ASSERT_TRUE(awaitTask(preferences_->setInt(QLatin1String(kSupportLocalKey), 3)));
  EXPECT_EQ(SupportLocalRepository(preferences_).load(), SupportLocalState{});
  EXPECT_TRUE(testing::runUntil([&] { return !preferences_->containsKey(QLatin1String(kSupportLocalKey)); }, 10s));
  // By now the key is gone, so this load covers the start without any document.
  EXPECT_EQ(SupportLocalRepository(preferences_).load(), SupportLocalState{});
}

TEST_F(SupportLocalStoreTest, BadElementsAreSkippedAloneAndTheRestLoads) {
  // All values here have a type the loader accepts for their field, or sit in a list where one bad
  // element can be dropped. That separates this document from those that are thrown away whole.
  store(R"({"v": 1,
    "facts": [{"site": "x", "at": "2025-03-01T09:30:00Z"},
              {"id": "7", "at": "yesterday"},
              {"id": "8", "code": "http403", "at": "2025-03-01T09:30:00.250+02:00", "phase": "download", "proxy": true},
              "not an object"],
    "flags": [{"site": "vid", "code": "c1", "at": "2025-03-01T09:30:00Z", "notified": "soon"},
              {"site": "vid", "code": "c1", "at": "2025-03-02T09:30:00Z", "incident": "inc-2"}],
    "lines": [{"id": "a", "kind": "crash", "at": "2025-03-01T09:30:00Z"},
              {"id": "b", "kind": "retryOutcome", "at": "2025-03-01T09:30:00", "args": {"count": 3, "total": "4", "ok": true}},
              {"kind": "fixReady", "at": "2025-03-01"}],
    "seen": [{"id": "inc", "rev": 2.7, "at": "2025-03-01T09:30:00Z"}, {"id": "old"}],
    "different": ["5", 6, "5", "9"],
    "conversation": true})");
  const SupportLocalState state = SupportLocalRepository(preferences_).load();
  // Of four facts only "8" survives: the first has no id, the second has a time that cannot be
  // parsed and the last is not an object.
  ASSERT_EQ(state.facts.size(), 1);
  EXPECT_EQ(state.facts.front().id, QStringLiteral("8"));
  // A missing site is no reason to drop a fact; it loads as an empty text.
  EXPECT_EQ(state.facts.front().site, QString());
  EXPECT_EQ(state.facts.front().phase, QStringLiteral("download"));
  EXPECT_TRUE(state.facts.front().proxy);
  EXPECT_FALSE(state.facts.front().reported);
  // The offset is applied and the milliseconds are kept: 09:30:00.250 at +02:00 is 07:30:00.250 in
  // UTC.
  EXPECT_EQ(supportTimeText(state.facts.front().at), QStringLiteral("2025-03-01T07:30:00.250Z"));
  // Two flags of one site and code are one, the later winning.
  ASSERT_EQ(state.flags.size(), 1);
  EXPECT_EQ(state.flags.front().incidentId, QStringLiteral("inc-2"));
  // The later flag replaces the earlier one whole, and it carries no notification time.
  EXPECT_FALSE(state.flags.front().notifiedAt.has_value());
  // The line of kind "crash" is dropped because that kind is unknown. Unlike a fact, a line
  // without an id is kept, with an empty id.
  ASSERT_EQ(state.lines.size(), 2);
  EXPECT_EQ(state.lines.at(0).id, QStringLiteral("b"));
  // Argument values end up as text whatever their JSON type: 3 becomes "3" and true becomes
  // "true".
  EXPECT_EQ(state.lines.at(0).args, (QMap<QString, QString>{{"count", "3"}, {"total", "4"}, {"ok", "true"}}));
  // A time without a zone is local time; a date alone is local midnight.
  EXPECT_EQ(state.lines.at(0).at.time_since_epoch(),
            std::chrono::milliseconds(QDateTime(QDate(2025, 3, 1), QTime(9, 30)).toMSecsSinceEpoch()));
  EXPECT_EQ(state.lines.at(1).id, QString());
  EXPECT_EQ(state.lines.at(1).kind, LocalLineKind::fixReady);
  // The element "old" has neither a revision nor a time and is dropped.
  ASSERT_EQ(state.seen.size(), 1);
  // A fractional revision is cut, not rounded: 2.7 gives 2.
  EXPECT_EQ(state.seen.front().rev, 2);
  // The number 6 is skipped and the second "5" is a duplicate; the order of first appearance
  // stays.
  EXPECT_EQ(state.mineDifferent, (QStringList{"5", "9"}));
  EXPECT_TRUE(state.hasConversation);
}

TEST_F(SupportLocalStoreTest, EveryChangeIsCappedAndTheWholeDocumentIsWritten) {
  // A full document, its facts out of time order; each cap is then passed by one change.
  SupportLocalState full;
  // 10 and 301 share no factor, so the 300 offsets are all different: i = 0 gives 1 minute, i = 1
  // gives 11, i = 30 gives 301 and i = 31 wraps to 10. No two facts tie on time, which makes the
  // expected order unique.
  for (int i = 0; i < 300; ++i) {
    full.facts.append(FailureFacts{QString::number(i), QStringLiteral("vid"), QStringLiteral("c"), std::nullopt,
                                   kNow - std::chrono::minutes((i * 10) % 301 + 1), std::nullopt, false, false});
    full.mineDifferent.append(QString::number(i));
  }
  for (int i = 0; i < 200; ++i) full.lines.append(LocalLine{QStringLiteral("l%1").arg(i), LocalLineKind::fixReady, kNow + std::chrono::seconds(i), {}});
  store(QByteArray::fromStdString(full.toJson().dump()));
  std::unique_ptr<SupportLocalNotifier> local = notifier();
  // Lists that are exactly full load unchanged, and loading does not sort the facts.
  ASSERT_EQ(local->state(), full);

  // The 301st failure, newer than all: the oldest by failure time goes and the map is newest first.
  const SupportTime oldest = kNow - std::chrono::minutes(301);
  // Fact 30 holds this time. Checking that it exists first gives the later search for its absence
  // a meaning.
  ASSERT_TRUE(std::any_of(full.facts.begin(), full.facts.end(), [&](const FailureFacts& f) { return f.at == oldest; }));
  local->recordFailure(FailureFacts{QStringLiteral("new"), QStringLiteral("vid"), QStringLiteral("c"), std::nullopt, kNow,
                                    std::nullopt, false, false});
  ASSERT_EQ(local->state().facts.size(), 300);
  EXPECT_EQ(local->state().facts.front().id, QStringLiteral("new"));
  // Strictly greater is right here because no two times are equal.
  for (qsizetype i = 1; i < local->state().facts.size(); ++i) EXPECT_GT(local->state().facts.at(i - 1).at, local->state().facts.at(i).at);
  for (const FailureFacts& facts : local->state().facts) EXPECT_NE(facts.at, oldest);

  // The 201st line, added last but the oldest by time, is the one dropped.
  local->addLine(LocalLineKind::crashSeen, {QStringLiteral("early"), kNow - 1h, {}});
  // At one hour before kNow it is older than l0, so trimming by time removes the line just added.
  EXPECT_FALSE(local->hasLine(QStringLiteral("early")));
  local->addLine(LocalLineKind::crashSeen, {QStringLiteral("late"), kNow + 1h, {}});
  ASSERT_EQ(local->state().lines.size(), 200);
  // "late" lies 3600 seconds after kNow, behind l199 at 199 seconds, so this time l0 is the oldest
  // and has to go.
  EXPECT_FALSE(local->hasLine(QStringLiteral("l0")));
  EXPECT_EQ(local->state().lines.back().id, QStringLiteral("late"));

  // A mark already present does not move; the 301st id drops the first one marked.
  local->markMineDifferent(QStringLiteral("5"));
  // The ids were stored as 0 to 299, so "5" sits at index 5 unless marking it again moved it.
  EXPECT_EQ(local->state().mineDifferent.at(5), QStringLiteral("5"));
  local->markMineDifferent(QStringLiteral("300"));
  ASSERT_EQ(local->state().mineDifferent.size(), 300);
  EXPECT_EQ(local->state().mineDifferent.front(), QStringLiteral("1"));
  EXPECT_EQ(local->state().mineDifferent.back(), QStringLiteral("300"));

  EXPECT_TRUE(awaitTask(local->markHasConversation()));
  // Compares the file with memory after all the changes above, including those whose tasks were
  // not awaited.
  EXPECT_EQ(reread(), local->state());
}

TEST_F(SupportLocalStoreTest, LinesKeepTheirIdsAndMergeTheirArguments) {
  std::unique_ptr<SupportLocalNotifier> local = notifier();
  QSignalSpy changes(local.get(), &SupportLocalNotifier::stateChanged);
  // No time is given, so the line takes the clock's, as the check against kNow below shows.
  awaitTask(local->addLine(LocalLineKind::crashSeen, {QStringLiteral("sig-crash-1"), std::nullopt, {{"at", "t"}, {"local", "1"}}}));
  ASSERT_EQ(changes.size(), 1);
  // The same id again: nothing changes, nothing is written.
  awaitTask(local->addLine(LocalLineKind::crashAgain, {QStringLiteral("sig-crash-1"), kNow + 1h, {}}));
  awaitTask(local->updateLineArgs(QStringLiteral("nobody"), {{"reported", "1"}}));
  EXPECT_EQ(changes.size(), 1);
  // Merging overwrites "at", adds "reported" and leaves "local" alone.
  awaitTask(local->updateLineArgs(QStringLiteral("sig-crash-1"), {{"reported", "1"}, {"at", "u"}}));
  ASSERT_EQ(local->state().lines.size(), 1);
  const LocalLine& line = local->state().lines.front();
  EXPECT_EQ(line.kind, LocalLineKind::crashSeen);
  EXPECT_EQ(line.at, kNow);
  EXPECT_EQ(line.args, (QMap<QString, QString>{{"at", "u"}, {"local", "1"}, {"reported", "1"}}));
  // A line without an id gets "<µs>-<random>".
  awaitTask(local->addLine(LocalLineKind::fixReady, {}));
  const QString made = local->state().lines.back().id;
  EXPECT_TRUE(made.startsWith(QString::number(kNow.time_since_epoch().count()) + QLatin1Char('-'))) << made.toStdString();
  EXPECT_EQ(reread(), local->state());
}

TEST_F(SupportLocalStoreTest, ClearingTheConversationKeepsTheFactsAndRunsEveryHookInOrder) {
  // Stored outside the support document, so clearing the conversation has to remove this key
  // separately.
  ASSERT_TRUE(awaitTask(preferences_->setStringList(QLatin1String(kTicketPollLastReplyIdsKey), {"t1"})));
  std::unique_ptr<SupportLocalNotifier> local = notifier();
  local->recordFailure(FailureFacts{QStringLiteral("1"), QStringLiteral("vid"), QStringLiteral("c"), std::nullopt, kNow, std::nullopt, false, true});
  local->setFlag(TellMeFlag{QStringLiteral("vid"), QStringLiteral("c"), kNow, {}, {}, {}, {}});
  local->markSeen(IncidentSeen{QStringLiteral("inc"), 1, {}, {}, false, kNow});
  local->markMineDifferent(QStringLiteral("1"));
  local->addLine(LocalLineKind::crashSeen, {QStringLiteral("a"), kNow, {}});
  awaitTask(local->markHasConversation());

  QStringList ran;
  // Declared before the first hook, which captures it by reference; the real token is assigned
  // before any hook runs.
  ConversationDeletedHooks::Token second = 0;
  hooks_->add([&]() -> QCoro::Task<core::Result<void>> {
    ran << QStringLiteral("first");
    // Removing a hook while the run goes on does not change this run.
    hooks_->remove(second);
    // Suspends after the removal, so the run reaches the second hook with the list already
    // changed.
    co_await QCoro::sleepFor(5ms);
    co_return core::Result<void>::failure(core::AppException::storage(QStringLiteral("refused")));
  });
  second = hooks_->add([&]() -> QCoro::Task<core::Result<void>> {
    ran << QStringLiteral("second");
    throw std::runtime_error("hook threw");
    // Never reached, but its presence makes the lambda a coroutine, so the exception is stored in
    // the task instead of leaving the call itself.
    co_return core::Result<void>::success();
  });
  hooks_->add([&]() -> QCoro::Task<core::Result<void>> {
    ran << QStringLiteral("third");
    co_return core::Result<void>::success();
  });

  // One hook returns a failure and one throws, yet the later hook runs and the clearing still
  // succeeds.
  EXPECT_TRUE(awaitTask(local->clearConversation()));
  EXPECT_EQ(ran, (QStringList{"first", "second", "third"}));
  // The removal made during the run does count afterwards: three hooks were added and one was
  // removed.
  EXPECT_EQ(hooks_->size(), 2);
  const SupportLocalState& state = local->state();
  EXPECT_TRUE(state.lines.isEmpty());
  EXPECT_FALSE(state.hasConversation);
  EXPECT_EQ(state.facts.size(), 1);
  EXPECT_EQ(state.flags.size(), 1);
  EXPECT_EQ(state.seen.size(), 1);
  EXPECT_EQ(state.mineDifferent, QStringList{QStringLiteral("1")});
  EXPECT_FALSE(preferences_->containsKey(QLatin1String(kTicketPollLastReplyIdsKey)));
  EXPECT_EQ(reread(), state);
}

TEST(TellMeFlagTest, ClearingTheNotificationEmptiesBothTimes) {
  const TellMeFlag flag{QStringLiteral("vid"), QStringLiteral("c"), kNow, QStringLiteral("inc"), kNow + 1h, std::nullopt, kNow + 2h};
  EXPECT_EQ(flag.key(), QStringLiteral("vid|c"));
  // clearNotified wins over the notifiedAt given in the same call, so kNow + 3h is ignored, while
  // expiredAt is still replaced.
  const TellMeFlag cleared = flag.copyWith({.notifiedAt = kNow + 3h, .expiredAt = kNow + 4h, .clearNotified = true});
  EXPECT_FALSE(cleared.notifiedAt.has_value());
  EXPECT_FALSE(cleared.failedHereAt.has_value());
  EXPECT_EQ(cleared.expiredAt, kNow + 4h);
  EXPECT_EQ(cleared.incidentId, QStringLiteral("inc"));
  EXPECT_EQ(flag.copyWith({}), flag);
}

// An empty summary counts as "none"; a proxy that is marked unreachable still counts as in use.
TEST(ProxyInUseTest, AnySummaryButNoneIsAProxy) {
  EXPECT_FALSE(proxyInUse(QStringLiteral("none")));
  EXPECT_FALSE(proxyInUse(QString()));
  EXPECT_TRUE(proxyInUse(QStringLiteral("app")));
  EXPECT_TRUE(proxyInUse(QStringLiteral("env+system (unreachable)")));
}

}  // namespace
}  // namespace app::support
