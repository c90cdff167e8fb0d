/*
 * Runs the controller over the records of earlier launches with a scripted proof finder, and
 * checks what each outcome leaves behind. A proven crash has to show up as a session entry, a
 * card, a support line and a report, and after the backend is wired the queued report is sent and
 * becomes a receipt. The fixture uses real preference, support and outbox files in a temporary
 * directory, but records posts, events and acknowledgements in lists. Two tests replace the
 * function that writes the preference file to count writes or refuse them. The last test covers
 * the rules for restarts and receipts on their own.
 */
#include "features/crash_signals/public/domain/crash_signals_controller.h"

#include "core/backend/backend_records.h"
#include "core/preferences/preference_store.h"
#include "core/reporting/crash_outbox.h"
#include "core/support/support_local_store.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <mutex>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace app::crash_signals {
namespace {

using namespace std::chrono_literals;

// The controller's clock starts here and the launches are placed relative to it, so ids and
// durations can be compared exactly.
const SignalTime kEvaluatedAt{std::chrono::seconds(1'800'000'000)};

// By default a launch that was still marked running, with the version and build that controller()
// reports as current. Passing another build makes it a launch from before an update. The update
// and boot times stay unset unless a test fills them in.
LaunchRecord launch(qint64 pid, SignalTime start, const QString& state = QStringLiteral("running"),
                    const QString& build = QStringLiteral("7")) {
  LaunchRecord record;
  record.state = state;
  record.pid = pid;
  record.version = QStringLiteral("1.2.0");
  record.build = build;
  record.startedAt = start;
  record.activity = QStringLiteral("downloading");
  return record;
}

reporting::NativeCrashProof proofAt(SignalTime at) {
  reporting::NativeCrashProof proof;
  proof.source = QStringLiteral("linux_signal");
  proof.crashedAt = at;
  proof.exceptionLabel = QStringLiteral("SIGSEGV(SEGV_MAPERR)");
  proof.description = QStringLiteral("SIGSEGV(SEGV_MAPERR) at 0x0");
  proof.topImages = {QStringLiteral("libapp.so")};
  proof.frames = {QStringLiteral("libapp.so+0x10")};
  // The prev_build entry collides with a key the controller fills in itself, so a test can see
  // which of the two values survives.
  proof.metadata = {{QStringLiteral("signal"), QStringLiteral("11")}, {QStringLiteral("prev_build"), QStringLiteral("mine")}};
  return proof;
}

class CrashSignalsControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = testing::awaitTask(preferences::PreferenceStore::open({dir_.filePath(QStringLiteral("preferences.json"))}));
    ASSERT_TRUE(opened.isSuccess());
    preferences_ = opened.dataOrThrow();
    // Consent is fixed to true for the outbox. The switch the tests turn off is the controller's
    // own, consent_.
    outbox_.configure([] { return true; }, dir_.filePath(QStringLiteral("pending_crashes")));
    lines_ = std::make_unique<support::SupportLocalNotifier>(std::make_shared<support::SupportLocalRepository>(preferences_),
                                                             std::make_shared<support::ConversationDeletedHooks>(),
                                                             [] { return kEvaluatedAt; });
  }

  // The functions handed over capture the fixture, so the controller must not outlive it. Tests
  // keep it in a local variable.
  std::unique_ptr<CrashSignalsController> controller() {
    CrashSignalsController::Dependencies deps;
    deps.appVersion = [] { return QStringLiteral("1.2.0"); };
    deps.appBuild = [] { return QStringLiteral("7"); };
    deps.submit = [this](reporting::CrashSubmission submission, bool userChoice) -> QCoro::Task<core::Result<backend::CrashResponse>> {
      // Recorded before the id is made from the list's size, so the first post is answered with
      // crash-1, the second with crash-2.
      posted_.append({submission, userChoice});
      backend::CrashResponse response;
      response.id = QStringLiteral("crash-%1").arg(posted_.size());
      response.crashGroupId = QStringLiteral("group-1");
      co_return core::Result<backend::CrashResponse>::success(response);
    };
    deps.track = [this](const QString& event, const QList<QPair<QString, QString>>& properties) { tracked_.append({event, properties}); };
    deps.crashReportsEnabled = [this] { return consent_; };
    deps.lines = [this] { return lines_.get(); };
    // Takes preferences_ as it is at this moment. A test that swaps in another preference store
    // has to do so before calling controller().
    deps.store = std::make_shared<CrashSignalsStore>(preferences_);
    deps.outbox = &outbox_;
    deps.clock = [this] { return now_; };
    // Three later searches within milliseconds, so that tests about late reports finish quickly.
    deps.rescanDelays = {10ms, 20ms, 40ms};
    return std::make_unique<CrashSignalsController>(std::move(deps));
  }

  // Stands for the running launch, pid 99. Only the pids of acknowledged launches are kept, in the
  // order they come in.
  LaunchMarker marker() {
    return LaunchMarker{[this] { return std::optional(launch(99, now_)); },
                        [this](const LaunchRecord& record) { acknowledged_.append(record.pid); }};
  }

  QStringList queued() const { return QDir(outbox_.directory()).entryList({QStringLiteral("*.json")}, QDir::Files); }

  // Declared first and so destroyed last, after the objects that keep their files in this
  // directory.
  testing::TempDir dir_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  reporting::CrashOutbox outbox_;
  std::unique_ptr<support::SupportLocalNotifier> lines_;
  // Each submission is kept with the flag that says whether the user chose to send it.
  QList<std::pair<reporting::CrashSubmission, bool>> posted_;
  QList<std::pair<QString, QList<QPair<QString, QString>>>> tracked_;
  QList<qint64> acknowledged_;
  bool consent_ = true;
  // Read by the controller through the fixture at each call, so a test can move time on while the
  // controller lives.
  SignalTime now_ = kEvaluatedAt;
};

TEST_F(CrashSignalsControllerTest, NoEarlierLaunchGivesNoOutcomeAndNoRescans) {
  std::unique_ptr<CrashSignalsController> signals = controller();
  // An empty finder is enough here, because without records there is no launch to search for.
  EXPECT_FALSE(testing::awaitTask(signals->evaluateLaunch({}, marker(), {})).has_value());
  EXPECT_EQ(signals->awaitingCount(), 0);
  // The first sight of the running version is noted even when there is nothing to judge.
  EXPECT_TRUE(signals->state().firstSeenOf(QStringLiteral("1.2.0")).has_value());
}

TEST_F(CrashSignalsControllerTest, AProvenCrashBecomesAQueuedReportACardALineAndAfterWiringAReceipt) {
  std::unique_ptr<CrashSignalsController> signals = controller();
  const SignalTime start = kEvaluatedAt - 1h;
  int searches = 0;
  // The search runs from the launch's own start to the time of judging, and asks for the version
  // and build of that launch.
  ProofFinder finder = [&](SignalTime until, qint64 pid, SignalTime since, const reporting::CrashProofRelease& release) {
    ++searches;
    EXPECT_EQ(until, kEvaluatedAt);
    EXPECT_EQ(pid, 41);
    EXPECT_EQ(since, start);
    EXPECT_EQ(release, (reporting::CrashProofRelease{"1.2.0", "7"}));
    return std::optional(proofAt(start + 90s));
  };
  const LaunchRecord ended = launch(40, start - 2h, QStringLiteral("ended"));
  // The records are passed newest first, yet the sessions and the acknowledgements below come out
  // oldest first: 40, then 41.
  EXPECT_EQ(testing::awaitTask(signals->evaluateLaunch(finder, marker(), {launch(41, start), ended})), SessionOutcome::crashed);
  // One search for two records: a launch that ended properly is not searched for.
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(acknowledged_, (QList<qint64>{40, 41}));
  ASSERT_EQ(signals->state().sessions.size(), 2);
  EXPECT_EQ(signals->state().sessions.at(0).outcome, SessionOutcome::normal);
  EXPECT_EQ(signals->state().sessions.at(1).outcome, SessionOutcome::crashed);
  ASSERT_TRUE(signals->state().card.has_value());
  EXPECT_EQ(signals->state().card->crashAt, start + 90s);
  // Crash reports are allowed, so the report went to the outbox and the card has nothing to hold
  // back.
  EXPECT_FALSE(signals->state().card->unsentReport.has_value());
  // The id is made of the pid and the start time, so a pid used again by a later launch gives a
  // different one.
  const QString localId = QStringLiteral("native-41-%1").arg(start.time_since_epoch().count());
  EXPECT_EQ(signals->state().card->lineId, QStringLiteral("sig-crash-") + localId);
  ASSERT_TRUE(lines_->hasLine(QStringLiteral("sig-crash-") + localId));
  // Queued, not sent: the backend is not wired yet.
  ASSERT_EQ(queued().size(), 1);
  EXPECT_TRUE(posted_.isEmpty());

  // Wiring is what starts the sending. The receipt can arrive after the call returns, hence the
  // wait.
  testing::awaitTask(signals->onBackendWired());
  ASSERT_TRUE(testing::runUntil([&] { return !signals->state().receipts.isEmpty(); }, 10s));
  ASSERT_EQ(posted_.size(), 1);
  const reporting::CrashSubmission& sent = posted_.front().first;
  EXPECT_EQ(sent.kind, QStringLiteral("native_crash"));
  EXPECT_EQ(sent.localId, localId);
  // The signature joins the proof's exception label and its top image with a colon.
  EXPECT_EQ(sent.nativeSignature, QStringLiteral("SIGSEGV(SEGV_MAPERR):libapp.so"));
  const nlohmann::ordered_json metadata = nlohmann::ordered_json::parse(sent.metadata.value_or(QString()).toStdString());
  EXPECT_EQ(metadata["activity"], "downloading");
  // The uptime is the crash time less the launch's start: start + 90s gives 90.
  EXPECT_EQ(metadata["uptime_s"], 90);
  EXPECT_EQ(metadata["crash_proof"], "linux_signal");
  // The proof's own entries win.
  EXPECT_EQ(metadata["prev_build"], "mine");
  // A report leaves the outbox once it was accepted, otherwise a later start would send it again.
  EXPECT_TRUE(queued().isEmpty());
  const CrashReceipt& receipt = signals->state().receipts.front();
  EXPECT_EQ(receipt.crashId, QStringLiteral("crash-1"));
  EXPECT_EQ(receipt.groupId, QStringLiteral("group-1"));
  // The receipt carries the time of the crash, not the time it was sent.
  EXPECT_EQ(receipt.at, start + 90s);
  // The support line is updated as well, so this waits separately from the receipt.
  ASSERT_TRUE(testing::runUntil([&] { return lines_->state().lines.front().args.value("reported") == QLatin1String("1"); }, 10s));
  // The stored state is the published one.
  EXPECT_EQ(CrashSignalsStore(preferences_).load(), signals->state());
}

// Every judged launch of a start, the first sight of the version and the card go to the store in
// one write, and that write is on disk before any launch leaves the marker's list.
TEST_F(CrashSignalsControllerTest, AStartsJudgementIsStoredInOneWriteBeforeAnyLaunchIsAcknowledged) {
  // Held by a shared pointer because the persist function keeps a copy for as long as the store
  // lives, and locked so that it may record from another thread than the one that reads.
  struct Writes {
    std::mutex lock;
    QList<std::string> signalValues;
  };
  auto writes = std::make_shared<Writes>();
  const QString file = dir_.filePath(QStringLiteral("counted.json"));
  preferences::PreferenceStore::Options options;
  options.filePath = file;
  options.persist = [writes](const QString& path, const QByteArray& contents) {
    // Parsing with exceptions turned off gives a value that is not an object for bad input, and
    // such a write is simply not counted.
    const nlohmann::json view = nlohmann::json::parse(contents.toStdString(), nullptr, false);
    if (view.is_object() && view.contains(kCrashSignalsKey)) {
      const std::lock_guard<std::mutex> held(writes->lock);
      const std::string value = view.at(kCrashSignalsKey).get<std::string>();
      // The whole file is rewritten whichever key changed. Only a value that differs from the last
      // one counts, so a write for the support lines that repeats the same signals is not taken
      // for a second one.
      if (writes->signalValues.isEmpty() || writes->signalValues.back() != value) writes->signalValues.append(value);
    }
    return preferences::PreferenceStore::atomicWrite(path, contents);
  };
  preferences_ = testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  // The line notifier is rebuilt on the new store too. Left on the old one, it would write its
  // lines to another file.
  lines_ = std::make_unique<support::SupportLocalNotifier>(std::make_shared<support::SupportLocalRepository>(preferences_),
                                                           std::make_shared<support::ConversationDeletedHooks>(),
                                                           [] { return kEvaluatedAt; });
  std::unique_ptr<CrashSignalsController> signals = controller();
  ProofFinder finder = [](SignalTime, qint64 pid, SignalTime since, const reporting::CrashProofRelease&) -> std::optional<reporting::NativeCrashProof> {
    // Pid 43 is the launch without a report, which is the one that has to wait.
    if (pid == 43) return std::nullopt;
    return proofAt(since + 1s);
  };
  // On every acknowledgement: how many sessions the file on disk holds then.
  QList<int> storedAtAcknowledgement;
  LaunchMarker counting{[this] { return std::optional(launch(99, now_)); }, [&](const LaunchRecord& record) {
                          acknowledged_.append(record.pid);
                          QFile stored(file);
                          stored.open(QIODevice::ReadOnly);
                          const nlohmann::json view = nlohmann::json::parse(stored.readAll().toStdString(), nullptr, false);
                          // The signals are JSON text inside a JSON string, so the file is parsed
                          // first and then the value within it.
                          const nlohmann::json state = view.is_object() && view.contains(kCrashSignalsKey)
                                                           ? nlohmann::json::parse(view.at(kCrashSignalsKey).get<std::string>(), nullptr, false)
                                                           : nlohmann::json();
                          // Zero stands for a file that does not hold the sessions yet, which
                          // makes the check for 5 below fail if a launch is acknowledged too
                          // early.
                          storedAtAcknowledgement.append(state.is_object() && state.contains("sessions")
                                                             ? static_cast<int>(state.at("sessions").size())
                                                             : 0);
                        }};
  // A launch of another build, a clean stop, a crash, a bad end without a report, and a crash.
  const std::vector<LaunchRecord> records{launch(40, kEvaluatedAt - 5h, "running", "6"),
                                          launch(41, kEvaluatedAt - 4h, QStringLiteral("ended")), launch(42, kEvaluatedAt - 3h),
                                          launch(43, kEvaluatedAt - 2h), launch(44, kEvaluatedAt - 1h)};
  EXPECT_EQ(testing::awaitTask(signals->evaluateLaunch(finder, counting, records)), SessionOutcome::crashed);
  // 43 waits for a late report (its last search may take it off the list later); the others are
  // judged, each with every outcome already on disk.
  ASSERT_GE(acknowledged_.size(), 4);
  // Only the first four are compared, since 43 may join the list at some moment after its last
  // search.
  EXPECT_EQ(acknowledged_.mid(0, 4), (QList<qint64>{40, 41, 42, 44}));
  for (const int stored : storedAtAcknowledgement) EXPECT_EQ(stored, 5);
  ASSERT_EQ(signals->state().sessions.size(), 5);
  EXPECT_EQ(signals->state().sessions.at(0).outcome, SessionOutcome::replaced);
  // The bad end is stored at once as such, although its late searches are still to come.
  EXPECT_EQ(signals->state().sessions.at(3).outcome, SessionOutcome::endedBadly);
  ASSERT_TRUE(signals->state().card.has_value());
  // Two launches of this one start crashed, 42 and 44, and the later crash marks the card as a
  // repeat.
  EXPECT_TRUE(signals->state().card->again);
  // Reports for 42 and 44 only. Launch 40 belongs to another build and queues none.
  EXPECT_EQ(queued().size(), 2);
  const std::lock_guard<std::mutex> held(writes->lock);
  EXPECT_EQ(writes->signalValues.size(), 1);
}

// The crash lines of a start with several crashed launches reach the support store's document in
// one write, in launch order; when that write is refused the document holds none of them.
TEST_F(CrashSignalsControllerTest, TheCrashLinesOfAStartAreStoredInOneWriteOrNotAtAll) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "write refused" : "write taken");
    struct Writes {
      std::mutex lock;
      QList<std::string> supportValues;
    };
    auto writes = std::make_shared<Writes>();
    // A directory for each pass, so that the refused pass does not find the lines the first one
    // stored.
    testing::TempDir dir;
    const QString file = dir.filePath(QStringLiteral("counted.json"));
    preferences::PreferenceStore::Options options;
    options.filePath = file;
    options.persist = [writes, refused](const QString& path, const QByteArray& contents) {
      const nlohmann::json view = nlohmann::json::parse(contents.toStdString(), nullptr, false);
      if (view.is_object() && view.contains(support::kSupportLocalKey)) {
        const std::lock_guard<std::mutex> held(writes->lock);
        const std::string value = view.at(support::kSupportLocalKey).get<std::string>();
        // The value is noted before the refusal, so the test also sees what a refused write tried
        // to store.
        if (writes->supportValues.isEmpty() || writes->supportValues.back() != value) writes->supportValues.append(value);
        // Refuses only contents that hold the support key. The signals written before the lines
        // still reach the disk.
        if (refused) return false;
      }
      return preferences::PreferenceStore::atomicWrite(path, contents);
    };
    preferences_ = testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
    lines_ = std::make_unique<support::SupportLocalNotifier>(std::make_shared<support::SupportLocalRepository>(preferences_),
                                                             std::make_shared<support::ConversationDeletedHooks>(),
                                                             [] { return kEvaluatedAt; });
    std::unique_ptr<CrashSignalsController> signals = controller();
    ProofFinder finder = [](SignalTime, qint64, SignalTime since, const reporting::CrashProofRelease&) {
      return std::optional(proofAt(since + 1s));
    };
    const std::vector<LaunchRecord> records{launch(42, kEvaluatedAt - 3h), launch(43, kEvaluatedAt - 2h),
                                            launch(44, kEvaluatedAt - 1h)};
    EXPECT_EQ(testing::awaitTask(signals->evaluateLaunch(finder, marker(), records)), SessionOutcome::crashed);
    QStringList expected;
    for (const LaunchRecord& record : records) {
      // Built in launch order from pid and start time, the same form the controller gives its line
      // ids.
      expected.append(QStringLiteral("sig-crash-native-%1-%2").arg(record.pid).arg(record.startedAt.time_since_epoch().count()));
    }
    // A missing or unreadable document gives no ids, so the refused pass can be compared with an
    // empty list.
    const auto idsOf = [](const nlohmann::json& document) {
      QStringList ids;
      if (!document.is_object() || !document.contains("lines")) return ids;
      for (const nlohmann::json& line : document.at("lines")) ids.append(QString::fromStdString(line.value("id", std::string())));
      return ids;
    };
    {
      const std::lock_guard<std::mutex> held(writes->lock);
      // One attempt in both passes, and it holds all three lines. A repeat with the same contents
      // would not show here, because equal neighbours are folded into one.
      ASSERT_EQ(writes->supportValues.size(), 1);
      EXPECT_EQ(idsOf(nlohmann::json::parse(writes->supportValues.front(), nullptr, false)), expected);
    }
    QFile stored(file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const nlohmann::json onDisk = nlohmann::json::parse(stored.readAll().toStdString(), nullptr, false);
    ASSERT_TRUE(onDisk.is_object());
    // After a refusal the key is absent from the file, and the null value then gives an empty list
    // of ids.
    const nlohmann::json document = onDisk.contains(support::kSupportLocalKey)
                                        ? nlohmann::json::parse(onDisk.at(support::kSupportLocalKey).get<std::string>(), nullptr, false)
                                        : nlohmann::json();
    EXPECT_EQ(idsOf(document), refused ? QStringList{} : expected);
    // The judgement of the start is stored either way.
    EXPECT_TRUE(onDisk.contains(kCrashSignalsKey));
  }
}

TEST_F(CrashSignalsControllerTest, ACrashBeforeAnUpdateIsReplacedAndLeavesNoCard) {
  std::unique_ptr<CrashSignalsController> signals = controller();
  // A proof is there for the taking, so the missing card and report come from the different build,
  // 6 against 7, and not from a failed search.
  ProofFinder finder = [](SignalTime, qint64, SignalTime since, const reporting::CrashProofRelease&) {
    return std::optional(proofAt(since + 1s));
  };
  EXPECT_EQ(testing::awaitTask(signals->evaluateLaunch(finder, marker(), {launch(41, kEvaluatedAt - 1h, "running", "6")})),
            SessionOutcome::replaced);
  EXPECT_FALSE(signals->state().card.has_value());
  EXPECT_TRUE(lines_->state().lines.isEmpty());
  EXPECT_TRUE(queued().isEmpty());
}

TEST_F(CrashSignalsControllerTest, ABadEndWaitsForALateReportAndOtherwiseIsCountedOnce) {
  std::unique_ptr<CrashSignalsController> signals = controller();
  int searches = 0;
  // The report of pid 41 appears on the second search; pid 42's never does.
  ProofFinder finder = [&](SignalTime, qint64 pid, SignalTime since, const reporting::CrashProofRelease&) -> std::optional<reporting::NativeCrashProof> {
    ++searches;
    // The counter runs over both pids. The first judging uses searches 1 and 2, one for each
    // launch, so 3 is reached only in a later search.
    if (pid == 41 && searches >= 3) return proofAt(since + 5s);
    return std::nullopt;
  };
  LaunchRecord other = launch(42, kEvaluatedAt - 30min);
  // Last updated 20 minutes before judging after a start 30 minutes before, which gives the 600
  // seconds of uptime expected below.
  other.updatedAt = kEvaluatedAt - 20min;
  other.bootAt = kEvaluatedAt - 10h;
  EXPECT_EQ(testing::awaitTask(signals->evaluateLaunch(finder, marker(), {launch(41, kEvaluatedAt - 2h), other})),
            SessionOutcome::endedBadly);
  // Neither launch may leave the marker's list while a report can still turn up.
  EXPECT_TRUE(acknowledged_.isEmpty());
  EXPECT_EQ(signals->awaitingCount(), 2);
  ASSERT_TRUE(testing::runUntil([&] { return signals->awaitingCount() == 0; }, 10s));
  EXPECT_EQ(acknowledged_, (QList<qint64>{41, 42}));
  ASSERT_EQ(signals->state().sessions.size(), 2);
  // The stored outcome of 41 changes from a bad end to a crash when the late proof arrives, and no
  // second session is added for it.
  EXPECT_EQ(signals->state().sessions.at(0).outcome, SessionOutcome::crashed);
  EXPECT_EQ(signals->state().sessions.at(1).outcome, SessionOutcome::endedBadly);
  // Only 42 is counted as a bad end. The event waits for the searches to run out, otherwise 41
  // would have been counted as well.
  ASSERT_EQ(tracked_.size(), 1);
  EXPECT_EQ(tracked_.front().first, QStringLiteral("session_ended_badly"));
  // The earlier launch has a boot time but the running one from marker() has none, so whether the
  // machine restarted in between is unknown.
  const QList<QPair<QString, QString>> properties{{"prev_version", "1.2.0"}, {"prev_build", "7"}, {"uptime_s", "600"},
                                                  {"activity", "downloading"}, {"rebooted", "unknown"}};
  EXPECT_EQ(tracked_.front().second, properties);
  // The queued report is the late one of pid 41.
  EXPECT_EQ(queued().size(), 1);
}

TEST_F(CrashSignalsControllerTest, WithCrashReportsOffTheCardHoldsTheReportUntilTheUserSendsIt) {
  consent_ = false;
  std::unique_ptr<CrashSignalsController> signals = controller();
  // Before a launch is judged there is no card and nothing to send, so the call answers false.
  EXPECT_FALSE(testing::awaitTask(signals->sendReportByUserChoice(std::nullopt)));
  ProofFinder finder = [](SignalTime, qint64, SignalTime since, const reporting::CrashProofRelease&) {
    return std::optional(proofAt(since + 1s));
  };
  testing::awaitTask(signals->evaluateLaunch(finder, marker(), {launch(41, kEvaluatedAt - 1h)}));
  // Wiring the backend must not send the report held on the card, as that is left to the user.
  testing::awaitTask(signals->onBackendWired());
  EXPECT_TRUE(queued().isEmpty());
  EXPECT_TRUE(posted_.isEmpty());
  const std::optional<reporting::CrashSubmission> unsent = signals->unsentReport();
  ASSERT_TRUE(unsent.has_value());
  EXPECT_EQ(unsent->kind, QStringLiteral("native_crash"));

  // The text given here travels with the report as its diagnostic log.
  EXPECT_TRUE(testing::awaitTask(signals->sendReportByUserChoice(QStringLiteral("last lines"))));
  ASSERT_EQ(posted_.size(), 1);
  // The post is marked as the user's own choice, which is what lets it go out with crash reports
  // turned off.
  EXPECT_TRUE(posted_.front().second);
  EXPECT_EQ(posted_.front().first.diagnosticLog, QStringLiteral("last lines"));
  EXPECT_TRUE(signals->state().card->reportSent);
  // Once sent, the report is taken off the card, so it cannot be offered a second time.
  EXPECT_FALSE(signals->unsentReport().has_value());
  EXPECT_EQ(lines_->state().lines.front().args.value("reported"), QStringLiteral("1"));
  // No receipt without consent.
  EXPECT_TRUE(signals->state().receipts.isEmpty());
}

TEST_F(CrashSignalsControllerTest, ASecondCrashWhileTheCardShowsSetsAgain) {
  std::unique_ptr<CrashSignalsController> signals = controller();
  int crash = 0;
  ProofFinder finder = [&](SignalTime, qint64, SignalTime since, const reporting::CrashProofRelease&) {
    // The offset grows with each search, 1 s for the first crash and 2 s for the second.
    return std::optional(proofAt(since + std::chrono::seconds(++crash)));
  };
  testing::awaitTask(signals->evaluateLaunch(finder, marker(), {launch(41, kEvaluatedAt - 3h)}));
  // Copied now, because the second judgement below puts a new crash time on the card.
  const SignalTime first = *signals->state().card->crashAt;
  // The second launch starts at +1h, so the clock has to move past that before it is judged.
  now_ = kEvaluatedAt + 2h;
  testing::awaitTask(signals->evaluateLaunch(finder, marker(), {launch(43, kEvaluatedAt + 1h)}));
  EXPECT_TRUE(signals->state().card->again);
  EXPECT_NE(*signals->state().card->crashAt, first);
  // The card is shared by both crashes, but each of them has a support line of its own.
  EXPECT_EQ(lines_->state().lines.size(), 2);
}

TEST(CrashSignalRulesTest, RestartsAndAgainReceipts) {
  EXPECT_EQ(restartBetween(std::nullopt, kEvaluatedAt), QStringLiteral("unknown"));
  EXPECT_EQ(restartBetween(kEvaluatedAt, kEvaluatedAt + 90s), QStringLiteral("no"));
  // The two boot times may differ by up to two minutes in either direction and still count as the
  // same boot: 120 s is no restart, 121 s is one.
  EXPECT_EQ(restartBetween(kEvaluatedAt + 120s, kEvaluatedAt), QStringLiteral("no"));
  EXPECT_EQ(restartBetween(kEvaluatedAt, kEvaluatedAt + 121s), QStringLiteral("yes"));
  // Version 1.0.0 crashed and the fix is out in 1.2.0. The receipts below are copies of this one
  // with a different id and final reason.
  CrashReceipt fixed{"a", "g", kEvaluatedAt, "1.0.0", "1", "fix_out", "1.2.0"};
  CrashReceipt regressed = fixed;
  regressed.crashId = "b";
  regressed.finalReason = ReceiptFinal::regressed;
  CrashReceipt held = fixed;
  held.crashId = "c";
  held.finalReason = ReceiptFinal::held;
  // Same group, but without a fix, so a new crash of it says nothing about a fix that did not
  // hold.
  CrashReceipt unfixed{"d", "g", kEvaluatedAt, "1.0.0", "1"};
  const QList<CrashReceipt> receipts{fixed, regressed, held, unfixed};
  // 1.2.1 is past the fix in 1.2.0, so the crash has come back. The held receipt is left out
  // although its fix version matches.
  EXPECT_EQ(againFor(receipts, QStringLiteral("1.2.1"), QStringLiteral("g")), (QList<CrashReceipt>{fixed, regressed}));
  // 1.1.9 does not contain the fix yet, so a crash there is expected.
  EXPECT_TRUE(againFor(receipts, QStringLiteral("1.1.9"), QStringLiteral("g")).isEmpty());
  // An empty group id matches no receipt, so a crash without a group is not tied to earlier ones.
  EXPECT_TRUE(againFor(receipts, QStringLiteral("1.2.1"), QString()).isEmpty());
}

}  // namespace
}  // namespace app::crash_signals
