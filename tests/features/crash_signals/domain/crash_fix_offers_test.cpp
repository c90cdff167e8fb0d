/*
 * Covers the way from a crash receipt to a fix the user is told about, first as plain rules on
 * receipts and versions, then through the controller and the update widgets. The controller tests
 * save a state with seed(), build a controller on it, and call its checks directly or let its
 * timer run. checkStatus() brings in fix states from the loopback backend, while evaluateFixes()
 * turns them into local lines and closes receipts. The clock, the running version and the offered
 * version are fixture members that the controller reads through callbacks, so a test changes them
 * in place between calls.
 */
#include "features/crash_signals/domain/crash_fix_rules.h"
#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "features/crash_signals/public/ui/update_fix_block.h"

#include "core/backend/backend_service.h"
#include "core/backend/backend_test_support.h"
#include "core/reporting/telemetry_policy.h"
#include "core/support/support_local_store.h"
#include "core/update/app_update_notifier.h"
#include "widgets/dialogs/update_dialog.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"

#include <nlohmann/json.hpp>

#include <QtWidgets/QDialog>

#include <gtest/gtest.h>

namespace app::crash_signals {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

const SignalTime kChecksAt{std::chrono::seconds(1'800'000'000)};
const QString kStatusKey = QStringLiteral("mdk_service0123456789abcdef");

// Giving a fixed-in version also sets the state to fix_out, as the two belong together; without
// one the state keeps its default. The crash itself is placed in version 2.3.0.
CrashReceipt fixReceipt(const QString& id, SignalTime at, const QString& fixedIn = {}, const QString& group = {}) {
  CrashReceipt one;
  one.crashId = id;
  one.groupId = group;
  one.at = at;
  one.version = QStringLiteral("2.3.0");
  if (!fixedIn.isEmpty()) {
    one.state = QStringLiteral("fix_out");
    one.fixedIn = fixedIn;
  }
  return one;
}

TEST(CrashFixRulesTest, AFixIsOfferedOnlyWhenTheUpdateCarriesItAndItIsNotInstalled) {
  CrashReceipt closed = fixReceipt("c", kChecksAt, "2.4.0");
  closed.finalReason = ReceiptFinal::regressed;
  struct Case {
    CrashReceipt receipt;
    QString running;
    std::optional<QString> offered;
    bool offeredFix;
  };
  // An offer needs running < fixed <= offered. With a fix in 2.4.0 and 2.3.0 running, 2.4.1 and
  // 2.4.0 qualify but 2.3.9 does not. An empty offered version counts the same as none, and the
  // last receipt fails just because it is closed.
  const std::vector<Case> cases = {
      {fixReceipt("c", kChecksAt, "2.4.0"), "2.3.0", QStringLiteral("2.4.1"), true},
      {fixReceipt("c", kChecksAt, "2.4.0"), "2.3.0", QStringLiteral("2.4.0"), true},
      {fixReceipt("c", kChecksAt, "2.4.0"), "2.3.0", QStringLiteral("2.3.9"), false},
      {fixReceipt("c", kChecksAt, "2.4.0"), "2.3.0", QString(), false},
      {fixReceipt("c", kChecksAt, "2.4.0"), "2.3.0", std::nullopt, false},
      {fixReceipt("c", kChecksAt, "2.4.0"), "2.4.0", QStringLiteral("2.5.0"), false},
      {fixReceipt("c", kChecksAt), "2.3.0", QStringLiteral("2.5.0"), false},
      {closed, "2.3.0", QStringLiteral("2.5.0"), false},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(fixOfferedFor(one.receipt, one.running, one.offered), one.offeredFix)
        << one.running.toStdString() << " offered " << one.offered.value_or("none").toStdString();
  }
}

TEST(CrashFixRulesTest, ReceiptsExpireAfterNinetyDaysAndOnlyOpenOnesAreAskedAbout) {
  // Age equal to the lifetime already counts as expired; one microsecond less does not.
  EXPECT_FALSE(receiptExpired(fixReceipt("c", kChecksAt - kReceiptLifetime + 1us), kChecksAt));
  EXPECT_TRUE(receiptExpired(fixReceipt("c", kChecksAt - kReceiptLifetime), kChecksAt));
  CrashReceipt closed = fixReceipt("c", kChecksAt);
  closed.finalReason = ReceiptFinal::held;
  EXPECT_FALSE(statusCheckNeeded({}, true));
  EXPECT_FALSE(statusCheckNeeded({closed}, true));
  // Both parts are needed: at least one receipt without a final reason, and a true second
  // argument.
  EXPECT_FALSE(statusCheckNeeded({closed, fixReceipt("d", kChecksAt)}, false));
  EXPECT_TRUE(statusCheckNeeded({closed, fixReceipt("d", kChecksAt)}, true));
  // Versions are compared by number, part by part. As text, 2.10.0 would sort before 2.4.0 and be
  // lost.
  EXPECT_EQ(versionsAtLeast({"2.3.9", "2.4.0", "1.0", "2.10.0"}, "2.4.0"), (QStringList{"2.4.0", "2.10.0"}));
}

TEST(CrashFixRulesTest, HeldProgressCountsOnlyVersionsAtOrAfterTheFix) {
  CrashSignalsState state;
  // 2.5.0 stands before 2.4.0 although it was seen later, so the earliest time has to be searched
  // for, not taken from the first match. 2.3.0 is older still but lies before the fix.
  state.firstSeen = {{"2.3.0", kChecksAt - 30 * 24h}, {"2.5.0", kChecksAt - 6 * 24h}, {"2.4.0", kChecksAt - 8 * 24h}};
  for (int i = 0; i < 5; ++i) state.sessions.append({"2.4.0", "1", kChecksAt - std::chrono::hours(i), SessionOutcome::normal});
  // A crash in a version without the fix says nothing about the fix, so allClean must stay true.
  state.sessions.append({"2.3.0", "1", kChecksAt, SessionOutcome::crashed});
  // Just 2.4.0 and 2.5.0 count towards the fix: 2 + 1 = 3, which is exactly the number needed.
  state.completions = {{"2.3.0", 9}, {"2.4.0", 2}, {"2.5.0", 1}};
  HeldProgress progress = heldProgress(state, "2.4.0");
  EXPECT_EQ(progress.firstVersion, QStringLiteral("2.4.0"));
  EXPECT_EQ(progress.firstSeenAt, kChecksAt - 8 * 24h);
  EXPECT_EQ(progress.sessionCount, 5);
  EXPECT_TRUE(progress.allClean);
  EXPECT_EQ(progress.completionCount, 3);
  EXPECT_TRUE(progress.heldAt(kChecksAt));
  // Two days earlier 2.4.0 had been in use for 6 days, short of the week, although sessions and
  // completions suffice.
  EXPECT_FALSE(progress.heldAt(kChecksAt - 2 * 24h));

  state.sessions[2].outcome = SessionOutcome::endedBadly;
  EXPECT_FALSE(heldProgress(state, "2.4.0").heldAt(kChecksAt));
  // A session that ended because the app was replaced counts as clean, unlike one that ended
  // badly.
  state.sessions[2].outcome = SessionOutcome::replaced;
  EXPECT_TRUE(heldProgress(state, "2.4.0").heldAt(kChecksAt));
  EXPECT_FALSE(heldProgress(state, "3.0.0").firstSeenAt.has_value());
}

TEST(CrashFixRulesTest, FixDatesAreTheNewestCrashOfEachGroupNewestFirst) {
  const QList<CrashReceipt> receipts = {
      fixReceipt("a1", kChecksAt - 5h, "2.4.0", "A"), fixReceipt("a2", kChecksAt - 1h, "2.4.0", "A"), fixReceipt("b", kChecksAt - 3h, "2.4.0", "B"),
      fixReceipt("c", kChecksAt - 2h, "2.4.0"),       fixReceipt("d", kChecksAt - 4h, "2.6.0"),       fixReceipt("e", kChecksAt, "2.4.0", "E")};
  // Group A gives one date, its newer crash an hour ago. The receipt c has no group and stands for
  // itself, and d is left out because its fix in 2.6.0 is newer than the offered 2.4.1.
  EXPECT_EQ(fixBulletDates(receipts, "2.3.0", QStringLiteral("2.4.1")),
            (QList<SignalTime>{kChecksAt, kChecksAt - 1h, kChecksAt - 2h, kChecksAt - 3h}));
  // With 2.4.0 running, the fixes in 2.4.0 are already installed, which leaves d alone.
  EXPECT_TRUE(fixBulletDates(receipts, "2.4.0", QStringLiteral("2.6.0")).size() == 1);
  EXPECT_TRUE(fixBulletDates(receipts, "2.3.0", std::nullopt).isEmpty());
}

// The controller against the loopback backend's crash status route, with a clock the test moves.
class CrashFixOffersTest : public backend::testing::BackendFixture {
 protected:
  // The base setup runs first because the store, backend and preferences used below belong to it.
  // The key is both stored and accepted by the backend before the client is made.
  void SetUp() override {
    BackendFixture::SetUp();
    finish(store_->write(QString::fromLatin1(backend::credential_keys::kApiKey), kStatusKey));
    backend_.acceptKey(kStatusKey);
    service_ = std::make_shared<backend::BackendService>(makeClient(), policy_);
    lines_ = std::make_unique<support::SupportLocalNotifier>(std::make_shared<support::SupportLocalRepository>(preferences_),
                                                             std::make_shared<support::ConversationDeletedHooks>(),
                                                             [this] { return clock_; });
  }

  // Call this before building the controller. A controller works on its own copy of the state, so
  // a test that seeds again also builds a new one. Saving caps the state.
  void seed(CrashSignalsState state) { ASSERT_TRUE(finish(CrashSignalsStore(preferences_).save(std::move(state)))); }

  // The default delays of one minute and six hours keep the timer from firing during a short test,
  // so request counts come from direct checkStatus() calls. The callbacks capture the fixture,
  // which must outlive the controller.
  std::unique_ptr<CrashSignalsController> controller(std::chrono::milliseconds first = 60s, std::chrono::milliseconds every = 21'600s) {
    CrashSignalsController::Dependencies deps;
    deps.appVersion = [this] { return running_; };
    deps.appBuild = [] { return QStringLiteral("7"); };
    deps.crashReportsEnabled = [this] { return policy_->crashReportsEnabled(); };
    deps.lines = [this] { return lines_.get(); };
    deps.store = std::make_shared<CrashSignalsStore>(preferences_);
    deps.clock = [this] { return clock_; };
    // This lambda is a coroutine and reads its captures from the closure object, not from the
    // coroutine frame, so the closure has to stay alive until the answer is in.
    deps.fetchStatus = [this, service = service_](QStringList ids) -> QCoro::Task<core::Result<QList<backend::CrashStatusItem>>> {
      core::Result<QList<backend::CrashStatusItem>> answer = co_await service->getCrashStatus(std::move(ids));
      // Counted after the answer arrives, whereas statusRequests() counts what reached the
      // backend; the two differ while a request is under way.
      ++answered_;
      co_return answer;
    };
    deps.offeredVersion = [this] { return offered_; };
    deps.firstStatusDelay = first;
    deps.statusInterval = every;
    return std::make_unique<CrashSignalsController>(std::move(deps));
  }

  int statusRequests() const { return backend_.requestCount(QStringLiteral("/crashes/status")); }

  QList<support::LocalLine> linesOf(support::LocalLineKind kind) const {
    QList<support::LocalLine> found;
    for (const support::LocalLine& line : lines_->state().lines) {
      if (line.kind == kind) found.append(line);
    }
    return found;
  }

  std::shared_ptr<core::TelemetryPolicy> policy_ = std::make_shared<core::TelemetryPolicy>(true, true);
  std::shared_ptr<backend::BackendService> service_;
  // The fixture owns the notifier and hands the controller a plain pointer to it.
  std::unique_ptr<support::SupportLocalNotifier> lines_;
  SignalTime clock_ = kChecksAt;
  QString running_ = QStringLiteral("2.3.0");
  // Empty means that no update is offered, which is how each test starts.
  std::optional<QString> offered_;
  int answered_ = 0;
};

TEST_F(CrashFixOffersTest, AStatusCheckAsksAboutTheFirstFiftyOpenReceiptsAndTakesInTheirStates) {
  CrashSignalsState state;
  CrashReceipt closed = fixReceipt("closed", kChecksAt - 1h);
  closed.finalReason = ReceiptFinal::held;
  state.receipts.append(closed);
  state.receipts.append(fixReceipt("kept-fix", kChecksAt - 1h, "2.4.0", "G"));
  state.receipts.append(fixReceipt("regressed", kChecksAt - 1h));
  state.receipts.append(fixReceipt("wont", kChecksAt - 1h));
  state.receipts.append(fixReceipt("back-open", kChecksAt - 1h, "2.4.0"));
  // One closed and four named receipts are filled up with r0 to r44 to make 50. That is exactly
  // the cap, so nothing is dropped on saving, and 49 of them are open.
  for (int i = 0; state.receipts.size() < 50; ++i) state.receipts.append(fixReceipt(QStringLiteral("r%1").arg(i), kChecksAt - 1h));
  seed(state);
  // Capping keeps 50 receipts; asking happens over the open ones only.
  backend_.setData(QStringLiteral("/crashes/status"), ordered_json::parse(R"({"items": [
      {"crash_id": "kept-fix", "state": "fix_out", "fixed_in": "", "group_id": "G2"},
      {"crash_id": "regressed", "state": "regressed", "fixed_in": "9.9"},
      {"crash_id": "wont", "state": "wont_fix"},
      {"crash_id": "back-open", "state": "triaged"},
      {"crash_id": "closed", "state": "fix_out", "fixed_in": "3.0"}]})"));
  std::unique_ptr<CrashSignalsController> signals = controller();
  // Moving the clock after seeding makes the closing time of a receipt distinguishable from the
  // time the test began.
  clock_ = kChecksAt + 10s;
  testing::awaitTask(signals->checkStatus());
  ASSERT_EQ(statusRequests(), 1);
  const ordered_json ids = backend_.bodiesOf(QStringLiteral("/crashes/status")).front()["crash_ids"];
  ASSERT_EQ(ids.size(), 49u);
  EXPECT_EQ(ids[0], "kept-fix");
  // Returns a copy. An unknown id records a failure and gives a blank receipt, so the remaining
  // checks still run.
  const auto byId = [&](const QString& id) {
    for (const CrashReceipt& one : signals->state().receipts) {
      if (one.crashId == id) return one;
    }
    ADD_FAILURE() << id.toStdString();
    return CrashReceipt{};
  };
  // An empty fixed_in in the answer does not erase the known 2.4.0, while the new group id does
  // replace the old one.
  EXPECT_EQ(byId("kept-fix").fixedIn, QStringLiteral("2.4.0"));
  EXPECT_EQ(byId("kept-fix").groupId, QStringLiteral("G2"));
  EXPECT_EQ(byId("regressed").finalReason, ReceiptFinal::regressed);
  EXPECT_EQ(byId("regressed").finalAt, kChecksAt + 10s);
  EXPECT_EQ(byId("wont").finalReason, ReceiptFinal::wontFix);
  // The state "triaged" is not one the client knows, so it is taken as open; the fix version
  // stays.
  EXPECT_EQ(byId("back-open").state, QStringLiteral("open"));
  EXPECT_EQ(byId("back-open").fixedIn, QStringLiteral("2.4.0"));
  // The backend answered about this receipt without being asked. It is closed, so the answer is
  // ignored.
  EXPECT_EQ(byId("closed").state, QStringLiteral("open"));
  EXPECT_EQ(CrashSignalsStore(preferences_).load(), signals->state());

  // Sixty open receipts (the newest fifty stay after capping): the first fifty in list order are asked.
  CrashSignalsState many;
  // m0 is the oldest and m59 the newest, so saving drops m0 to m9 and the request starts with m10.
  for (int i = 0; i < 60; ++i) many.receipts.append(fixReceipt(QStringLiteral("m%1").arg(i), kChecksAt - std::chrono::minutes(60 - i)));
  seed(many);
  signals = controller();
  testing::awaitTask(signals->checkStatus());
  const ordered_json asked = backend_.bodiesOf(QStringLiteral("/crashes/status")).back()["crash_ids"];
  ASSERT_EQ(asked.size(), 50u);
  EXPECT_EQ(asked[0], signals->state().receipts.front().crashId.toStdString());
}

TEST_F(CrashFixOffersTest, AFailedOrMistypedAnswerChangesNothing) {
  CrashSignalsState state;
  state.receipts = {fixReceipt("a", kChecksAt - 1h)};
  seed(state);
  std::unique_ptr<CrashSignalsController> signals = controller();
  const CrashSignalsState before = signals->state();
  backend_.setData(QStringLiteral("/crashes/status"), ordered_json{{"items", "none"}});
  testing::awaitTask(signals->checkStatus());
  backend_.setData(QStringLiteral("/crashes/status"), ordered_json::parse(R"({"items": [{"crash_id": "a", "state": 5}]})"));
  testing::awaitTask(signals->checkStatus());
  backend_.script(QStringLiteral("/crashes/status"), app::testing::LoopbackBackend::errorEnvelope(500, "INTERNAL"));
  testing::awaitTask(signals->checkStatus());
  // Three requests prove that each bad answer really arrived, so the unchanged state is not due to
  // a skipped check. It also shows that the 500 answer was not retried.
  EXPECT_EQ(statusRequests(), 3);
  EXPECT_EQ(signals->state(), before);
}

TEST_F(CrashFixOffersTest, ChecksComeAfterWiringThenOnTheirRhythmAndOnlyWithOpenReceiptsAndConsent) {
  // The delays are real time and do not follow clock_. The 150 ms wait below leaves room for the
  // first check after 20 ms and for later ones 40 ms apart.
  std::unique_ptr<CrashSignalsController> signals = controller(20ms, 40ms);
  testing::awaitTask(signals->onBackendWired());
  EXPECT_TRUE(signals->statusCheckScheduled());
  // Nothing open: the timer keeps going and nothing is asked.
  testing::runFor(150ms);
  EXPECT_TRUE(signals->statusCheckScheduled());
  EXPECT_EQ(statusRequests(), 0);

  CrashSignalsState state;
  state.receipts = {fixReceipt("a", kChecksAt - 1h)};
  seed(state);
  signals = controller(20ms, 40ms);
  testing::awaitTask(signals->onBackendWired());
  // The next check is scheduled only once the previous one finished.
  ASSERT_TRUE(testing::runUntil([&] { return answered_ >= 2 && signals->statusCheckScheduled(); }, 10s));
  // Once the next check is merely scheduled, none is under way, so the counts agree. Overlapping
  // checks would leave more requests than answers.
  EXPECT_EQ(statusRequests(), answered_);

  signals->onConsentChanged(false);
  EXPECT_FALSE(signals->statusCheckScheduled());
  // Switching back on does not restart the checks; the next wiring does.
  signals->onConsentChanged(true);
  EXPECT_FALSE(signals->statusCheckScheduled());
  testing::awaitTask(signals->onBackendWired());
  EXPECT_TRUE(signals->statusCheckScheduled());
}

TEST_F(CrashFixOffersTest, AnOfferedFixIsToldOncePerCrashGroupWithTheNewestDates) {
  CrashSignalsState state;
  state.receipts = {fixReceipt("a1", kChecksAt - 3h, "", "A"), fixReceipt("a2", kChecksAt - 1h, "", "A"), fixReceipt("b", kChecksAt - 2h)};
  seed(state);
  backend_.setData(QStringLiteral("/crashes/status"), ordered_json::parse(R"({"items": [
      {"crash_id": "a1", "state": "fix_out", "fixed_in": "2.4.0", "group_id": "A"},
      {"crash_id": "a2", "state": "fix_out", "fixed_in": "2.4.0", "group_id": "A"},
      {"crash_id": "b", "state": "fix_out", "fixed_in": "2.4.0"}]})"));
  std::unique_ptr<CrashSignalsController> signals = controller();
  testing::awaitTask(signals->checkStatus());
  // The fix is known by now, but without an offered update there is nothing to tell the user.
  EXPECT_TRUE(linesOf(support::LocalLineKind::crashFixOffered).isEmpty());
  EXPECT_TRUE(signals->fixBulletsFor(std::nullopt).isEmpty());

  offered_ = QStringLiteral("2.4.1");
  // Evaluating repeatedly must not add lines: three passes leave one for group A and one for b,
  // whose id comes from the crash because it has no group.
  for (int i = 0; i < 3; ++i) testing::awaitTask(signals->evaluateFixes());
  const QList<support::LocalLine> offered = linesOf(support::LocalLineKind::crashFixOffered);
  ASSERT_EQ(offered.size(), 2);
  EXPECT_EQ(offered[0].id, QStringLiteral("sig-fix-A"));
  EXPECT_EQ(offered[0].args.value("version"), QStringLiteral("2.4.0"));
  // The line carries the time of a1, the first receipt of the group and its older crash, while
  // fixBulletsFor below gives the time of the newer a2.
  EXPECT_EQ(offered[0].args.value("at"), reporting::crashTimeText(kChecksAt - 3h));
  EXPECT_EQ(offered[1].id, QStringLiteral("sig-fix-b"));
  EXPECT_EQ(signals->fixBulletsFor(offered_), (QList<SignalTime>{kChecksAt - 1h, kChecksAt - 2h}));
  EXPECT_TRUE(signals->fixBulletsFor(QStringLiteral("2.3.5")).isEmpty());
}

TEST_F(CrashFixOffersTest, AFixHeldHereForAWeekFiveCleanSessionsAndThreeDownloadsClosesTheReceipt) {
  running_ = QStringLiteral("2.4.0");
  CrashSignalsState state;
  state.receipts = {fixReceipt("a", kChecksAt - 2 * 24h, "2.4.0")};
  // First seen a day before the clock starts, so the week is complete at kChecksAt plus six days.
  state.firstSeen = {{"2.4.0", kChecksAt - 24h}};
  for (int i = 0; i < 5; ++i) state.sessions.append({"2.4.0", "7", kChecksAt - std::chrono::hours(20 - i), SessionOutcome::normal});
  state.sessions[3].outcome = SessionOutcome::endedBadly;
  state.completions = {{"2.4.0", 3}};
  seed(state);
  std::unique_ptr<CrashSignalsController> signals = controller();
  offered_ = QStringLiteral("2.5.0");
  // Version 2.5.0 would carry the fix too, but the running 2.4.0 already has it, so no offer line
  // appears.
  testing::awaitTask(signals->evaluateFixes());
  EXPECT_TRUE(linesOf(support::LocalLineKind::crashFixOffered).isEmpty());

  // Not a week yet, then one session ended badly: not held.
  clock_ = kChecksAt + 7 * 24h;
  testing::awaitTask(signals->evaluateFixes());
  EXPECT_FALSE(signals->state().receipts.front().closed());

  state.sessions[3].outcome = SessionOutcome::replaced;
  seed(state);
  signals = controller();
  // One second short of seven days since first seen. With the sessions now clean and three
  // completions, time is the one condition still missing.
  clock_ = kChecksAt + 6 * 24h - 1s;
  testing::awaitTask(signals->evaluateFixes());
  EXPECT_FALSE(signals->state().receipts.front().closed());
  clock_ = kChecksAt + 6 * 24h;
  testing::awaitTask(signals->evaluateFixes());
  // The second pass must neither close the receipt again nor add another held line.
  testing::awaitTask(signals->evaluateFixes());
  EXPECT_EQ(signals->state().receipts.front().finalReason, ReceiptFinal::held);
  EXPECT_EQ(signals->state().receipts.front().finalAt, clock_);
  const QList<support::LocalLine> held = linesOf(support::LocalLineKind::crashFixHeld);
  ASSERT_EQ(held.size(), 1);
  EXPECT_EQ(held[0].id, QStringLiteral("sig-held-a"));
  EXPECT_EQ(held[0].args.value("version"), QStringLiteral("2.4.0"));
  testing::awaitTask(signals->checkStatus());
  // The sole receipt is closed, so the check ends without asking the backend.
  EXPECT_EQ(statusRequests(), 0);
}

TEST_F(CrashFixOffersTest, AReceiptNinetyDaysOldClosesAsExpiredAndIsNotAskedAbout) {
  CrashSignalsState state;
  state.receipts = {fixReceipt("old", kChecksAt - kReceiptLifetime + 1h), fixReceipt("young", kChecksAt - 1h)};
  seed(state);
  std::unique_ptr<CrashSignalsController> signals = controller();
  // An hour later "old" has reached exactly its lifetime. The check closes expired receipts before
  // it collects the ids, so "young" is the one asked about.
  clock_ = kChecksAt + 1h;
  testing::awaitTask(signals->checkStatus());
  EXPECT_EQ(signals->state().receipts[0].finalReason, ReceiptFinal::expired);
  EXPECT_EQ(signals->state().receipts[0].finalAt, clock_);
  EXPECT_EQ(backend_.bodiesOf(QStringLiteral("/crashes/status")).front()["crash_ids"], ordered_json::array({"young"}));

  clock_ = kChecksAt + kReceiptLifetime;
  testing::awaitTask(signals->evaluateFixes());
  EXPECT_EQ(signals->state().receipts[1].finalReason, ReceiptFinal::expired);
  testing::awaitTask(signals->checkStatus());
  // Still the single request from before: evaluateFixes() had expired the last open receipt, which
  // left nothing to ask.
  EXPECT_EQ(statusRequests(), 1);
}

TEST_F(CrashFixOffersTest, TheUpdateBlockShowsThreeFixDatesAndCountsTheRestAndFollowsTheState) {
  CrashSignalsState state;
  // Without a group each receipt gives its own date, so five receipts make five dates.
  for (int i = 0; i < 5; ++i) state.receipts.append(fixReceipt(QStringLiteral("c%1").arg(i), kChecksAt - std::chrono::hours(24 * i), "2.4.0"));
  seed(state);
  std::unique_ptr<CrashSignalsController> signals = controller();
  UpdateFixBlock block(signals.get(), QStringLiteral("2.4.1"), QMargins(4, 4, 4, 4), true);
  const QStringList texts = block.lineTexts();
  // One heading, three dates and a closing line that counts the other two: 5 - 3 = 2.
  ASSERT_EQ(texts.size(), 5);
  EXPECT_EQ(texts[0], l10n::AppLocalizations::signalsUpdateHeading());
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(texts[i].startsWith(QStringLiteral("• "))) << texts[i].toStdString();
  EXPECT_EQ(texts[4], l10n::AppLocalizations::signalsUpdateMore(2));
  EXPECT_FALSE(block.isHidden());
  EXPECT_EQ(block.objectName(), QStringLiteral("update-fix-block"));

  // An update without the fix, then no offer at all: nothing, not even the margins.
  block.setVersion(QStringLiteral("2.3.9"));
  EXPECT_TRUE(block.lineTexts().isEmpty());
  EXPECT_TRUE(block.isHidden());
  block.setVersion(QStringLiteral("2.4.0"));
  EXPECT_EQ(block.lineTexts().size(), 5);
  // No setVersion() call follows, so the block has to react to the change of state by itself.
  testing::awaitTask(signals->clearReceipts());
  EXPECT_TRUE(block.lineTexts().isEmpty());
  EXPECT_TRUE(block.isHidden());
  // The block outlives the controller here and must not touch it again, not even when it is
  // destroyed at the end of the test.
  signals.reset();
  EXPECT_TRUE(updateFixDatesProvider(nullptr, QStringLiteral("2.4.1"))().isEmpty());
}

TEST_F(CrashFixOffersTest, TheUpdateDialogCarriesTheBlockForTheOfferedVersion) {
  CrashSignalsState state;
  state.receipts = {fixReceipt("a", kChecksAt - 1h, "2.4.0")};
  seed(state);
  std::unique_ptr<CrashSignalsController> signals = controller();
  // The hook is static and shared by later dialogs. The QPointer turns null once the controller is
  // destroyed, so the hook holds no dangling pointer.
  core::UpdateDialog::setFixBlock([held = QPointer<CrashSignalsController>(signals.get())](const QString& version, QWidget* parent) {
    return new UpdateFixBlock(held, version, QMargins(), false, parent);
  });
  core::AppUpdateNotifier updates;
  core::UpdateCheckResponse offer;
  offer.update_available = true;
  offer.version = QStringLiteral("2.4.1");
  updates.setAnswer(offer);
  const QPointer<QDialog> dialog = core::UpdateDialog::showFromProvider({.offers = &updates}, nullptr);
  ASSERT_TRUE(dialog);
  const auto* block = dialog->findChild<UpdateFixBlock*>(QStringLiteral("update-fix-block"));
  ASSERT_NE(block, nullptr);
  // A heading and one date; with a single fix there is no line counting more.
  EXPECT_EQ(block->lineTexts().size(), 2);
  // Deleting the dialog also deletes the block, its child, while the controller and the notifier
  // it was given still exist.
  delete dialog.data();
  // Clears the shared hook so that dialogs in later tests do not get this block.
  core::UpdateDialog::setFixBlock({});
}

}  // namespace
}  // namespace app::crash_signals
