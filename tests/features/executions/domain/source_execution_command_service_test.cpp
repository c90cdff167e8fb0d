// The command door of source executions: destination checks, one transaction per command, the
// wake-up after the commit, the work lease, and the TikTok options read back from a stored preset.

#include "core/files/file_utils.h"
#include "core/errors/process_exceptions.h"
#include "core/process/process_work_admission_gate.h"
#include "features/executions/public/domain/source_execution_command_service.h"
#include "features/executions/public/domain/source_execution_destination_preflight.h"
#include "features/executions/public/domain/tiktok_execution_options_resolver.h"
#include "features/executions/source_execution_test_support.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>

#include <memory>

namespace app::executions::sourcetest {
namespace {

// Exercises accepting source executions from the folder check to the wake-up, and the reading of
// stored TikTok options. The folder check is first tested alone with a fake write probe. The
// service fixture then joins the real check, a work gate and a store, and records what the
// callbacks see: which executions were woken, how many items were stored by then, and which
// wake-ups failed. Tests compare these records with the number of stored sessions to tell a full
// commit from a refusal. This helper gives an acceptance a destination and, by default, a
// collection name.
SourceExecutionAcceptance withFolder(SourceExecutionAcceptance acceptance, std::optional<QString> destination,
                                     std::optional<QString> collection = QStringLiteral("Trip")) {
  acceptance.organization.destinationPath = std::move(destination);
  acceptance.organization.requestedCollectionName = std::move(collection);
  return acceptance;
}

// Reduces a result to one comparable text. An error of another type yields its full text instead
// of a code, so a failed comparison shows what really happened.
QString preflightCode(const core::Result<void>& result) {
  if (result.isSuccess()) return QStringLiteral("ok");
  const auto* error = dynamic_cast<const SourceExecutionDestinationPreflightException*>(result.exceptionOrNull().get());
  return error ? error->code() : result.exceptionOrNull()->toString();
}

TEST(SourceExecutionDestinationPreflight, ChecksEachDistinctFolderOnceAndMissingOnesFirst) {
  struct Case {
    const char* name;
    QList<SourceExecutionAcceptance> acceptances;
    QStringList writable;
    QString code;
    QStringList tested;
  };
  const auto a = [](const char* id) { return sourceTestAcceptance(QString::fromLatin1(id), 1); };
  // A folder is needed only when a collection name remains after trimming, hence the two "ok" rows
  // without a destination. Paths are trimmed before comparison, so " /srv/media " and "/srv/media"
  // lead to one probe. A blank destination is reported before any folder is probed, and a relative
  // path is refused unprobed even though the fake probe would call it writable.
  const QList<Case> cases{
      {"no collection, no destination", {a("e1")}, {}, QStringLiteral("ok"), {}},
      {"blank collection name", {withFolder(a("e1"), std::nullopt, QStringLiteral("  "))}, {}, QStringLiteral("ok"), {}},
      {"same folder with spaces",
       {withFolder(a("e1"), QStringLiteral(" /srv/media ")), withFolder(a("e2"), QStringLiteral("/srv/media"))},
       {QStringLiteral("/srv/media")},
       QStringLiteral("ok"),
       {QStringLiteral("/srv/media")}},
      {"missing before unwritable",
       {withFolder(a("e1"), QStringLiteral("   ")), withFolder(a("e2"), QStringLiteral("/nope"))},
       {},
       QStringLiteral("missing_destination"),
       {}},
      {"unwritable", {withFolder(a("e1"), QStringLiteral("/nope"))}, {}, QStringLiteral("destination_not_writable"),
       {QStringLiteral("/nope")}},
      {"relative folder", {withFolder(a("e1"), QStringLiteral("media/trip"))}, {QStringLiteral("media/trip")},
       QStringLiteral("destination_not_writable"), {}},
  };
  for (const Case& c : cases) {
    QStringList tested;
    // The probe refers to the loop's own variables, so each case needs its own service, and the
    // check must finish within the same pass, which awaitTask ensures. The directory is taken by
    // value because a coroutine keeps its own copy of such parameters.
    SourceExecutionDestinationPreflightService preflight([&](QString directory) -> QCoro::Task<bool> {
      tested.append(directory);
      co_return c.writable.contains(directory);
    });
    EXPECT_EQ(preflightCode(awaitTask(preflight.validate(c.acceptances))), c.code) << c.name;
    EXPECT_EQ(tested, c.tested) << c.name;
  }
  EXPECT_EQ(SourceExecutionDestinationPreflightException(QStringLiteral("missing_destination")).toString(),
            QStringLiteral("source_execution_destination:missing_destination"));
}

class SourceExecutionCommandServiceTest : public SourceExecutionStoreTest {
 protected:
  // Builds a service whose callbacks write into this fixture, so it must not outlive the test.
  // Passing false leaves the gate unset.
  SourceExecutionCommandService service(bool gated = true) {
    SourceExecutionCommandService::Dependencies deps;
    deps.repository = store_;
    deps.onCommitted = [this](QString id) {
      // Woken only after the commit: the rows are there.
      woken.append({id, count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_items WHERE execution_id = ?1"),
                               database::sqlArgs(id))});
      // The throw comes after the record is made, so a failing wake-up still appears in the woken
      // list and tests can see that it was attempted.
      if (failWake.contains(id)) throw std::runtime_error("wake failed");
    };
    deps.preflightDestinations = [this](QList<SourceExecutionAcceptance> acceptances) -> QCoro::Task<core::Result<void>> {
      // Samples the gate while the folder check runs, which is the only moment at which a test can
      // see that the lease is taken before the check and not just around the write.
      leaseHeldDuringPreflight = gate.runningWorkCount() > 0;
      SourceExecutionDestinationPreflightService preflight(&core::FileUtils::canWriteToDirectory);
      co_return co_await preflight.validate(std::move(acceptances));
    };
    deps.onDispatchFailed = [this](QString id, core::ExceptionPtr) { dispatchFailures.append(id); };
    if (gated) deps.workAdmissionGate = &gate;
    return SourceExecutionCommandService(std::move(deps));
  }

  qint64 sessions() { return count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_sessions")); }

  core::ProcessWorkAdmissionGate gate;
  QList<std::pair<QString, qint64>> woken;
  QStringList failWake;
  QStringList dispatchFailures;
  bool leaseHeldDuringPreflight = false;
};

TEST_F(SourceExecutionCommandServiceTest, AcceptsUnderTheLeaseAndReplaysWithAnotherWake) {
  auto commands = service();
  // The real write check runs on this path, so it has to be a folder that exists on disk.
  const auto acceptance = withFolder(sourceTestAcceptance(QStringLiteral("e1"), 2), tempDir().path());
  const auto first = awaitTask(commands.accept(acceptance));
  ASSERT_TRUE(first.isSuccess()) << first.toString().toStdString();
  EXPECT_FALSE(first.dataOrThrow().replayed);
  EXPECT_TRUE(leaseHeldDuringPreflight);
  EXPECT_EQ(gate.runningWorkCount(), 0);
  const auto again = awaitTask(commands.accept(acceptance));
  ASSERT_TRUE(again.isSuccess());
  EXPECT_TRUE(again.dataOrThrow().replayed);
  // The same acceptance is woken twice, and the item count stays 2 on the second wake-up: a replay
  // starts the execution again but stores nothing more.
  const QList<std::pair<QString, qint64>> expected{{QStringLiteral("e1"), 2}, {QStringLiteral("e1"), 2}};
  EXPECT_EQ(woken, expected);
}

TEST_F(SourceExecutionCommandServiceTest, BatchIsOneTransactionAndAFailingWakeUndoesNothing) {
  auto commands = service();
  BatchAcceptancePlan plan;
  plan.acceptances = {sourceTestAcceptance(QStringLiteral("e1"), 1), sourceTestAcceptance(QStringLiteral("e2"), 3)};
  // Only the first wake-up fails. The batch still succeeds, e2 is woken after it, the failure goes
  // to onDispatchFailed, and both sessions remain, because the commit was already done.
  failWake = {QStringLiteral("e1")};
  const auto results = awaitTask(commands.acceptBatch(plan));
  ASSERT_TRUE(results.isSuccess()) << results.toString().toStdString();
  ASSERT_EQ(results.dataOrThrow().size(), 2);
  const QList<std::pair<QString, qint64>> expected{{QStringLiteral("e1"), 1}, {QStringLiteral("e2"), 3}};
  EXPECT_EQ(woken, expected);
  EXPECT_EQ(dispatchFailures, QStringList{QStringLiteral("e1")});
  EXPECT_EQ(sessions(), 2);

  // A store refusal of the second acceptance writes neither and wakes nothing.
  woken.clear();
  BatchAcceptancePlan conflicting;
  // The id e2 is already stored with three items, so sending it with two is a conflict. The
  // acceptable e3 stands ahead of it, and a session count still at 2 shows that e3 was not kept
  // either.
  auto changed = sourceTestAcceptance(QStringLiteral("e2"), 2);
  conflicting.acceptances = {sourceTestAcceptance(QStringLiteral("e3"), 1), changed};
  EXPECT_TRUE(awaitTask(commands.acceptBatch(conflicting)).isFailure());
  EXPECT_TRUE(woken.isEmpty());
  EXPECT_EQ(sessions(), 2);
}

TEST_F(SourceExecutionCommandServiceTest, RefusalsWriteNothing) {
  auto commands = service();
  const auto empty = awaitTask(commands.acceptBatch(BatchAcceptancePlan{}));
  EXPECT_EQ(acceptanceDraftCode(empty.exceptionOrNull()), QStringLiteral("batch_plan_has_no_accepted_execution"));

  // The folder went away after the dialog checked it: the acceptance checks again.
  const QString gone = tempDir().filePath(QStringLiteral("gone"));
  // Creating the folder and then removing it leaves a well-formed absolute path, so the refusal
  // can come only from the write check.
  ASSERT_TRUE(QDir().mkpath(gone));
  const auto acceptance = withFolder(sourceTestAcceptance(QStringLiteral("e1"), 1), gone);
  ASSERT_TRUE(QDir(gone).removeRecursively());
  const auto missing = awaitTask(commands.accept(acceptance));
  EXPECT_EQ(preflightCode(core::Result<void>::failure(missing.exceptionOrNull())),
            QStringLiteral("destination_not_writable"));

  // An install holds the gate closed for as long as this variable lives, so it must stay in scope
  // until the acceptance below has been refused.
  const auto install = gate.tryAcquireInstall();
  ASSERT_TRUE(install);
  const auto closed = awaitTask(commands.accept(sourceTestAcceptance(QStringLiteral("e2"), 1)));
  EXPECT_TRUE(dynamic_cast<const core::ProcessWorkAdmissionClosed*>(closed.exceptionOrNull().get()));
  // Counts after all three refusals together: the empty plan, the vanished folder and the closed
  // gate have left no session behind.
  EXPECT_EQ(sessions(), 0);
  EXPECT_TRUE(woken.isEmpty());
}

TEST(TikTokExecutionOptionsResolver, ReadsOptionsOrAPlainPresetAndNothingElse) {
  struct Case {
    const char* json;
    bool resolves;
    bool hasPreset;
    bool mp3;
  };
  // A stored text resolves either as TikTok options, which carry no preset, or as a general preset
  // such as the one with maxResolution 720. The same field given as the text "720" is not
  // accepted, nor is a valid JSON array. The first row is two adjacent literals that form one JSON
  // text.
  const QList<Case> cases{
      {R"({"kind":"tiktok_outputs","version":2,"hdVideo":true,"sdVideo":false,"watermarkedVideo":false,)"
       R"("mp3Audio":true,"photos":false,"saveLocation":null})",
       true, false, true},
      {R"({"maxResolution":720,"id":"p"})", true, true, false},
      {R"({"maxResolution":"720"})", false, false, false},
      {R"({"kind":"tiktok_outputs","hdVideo":true,"mp3Audio":false,"photos":true,"createLibraryFolder":"yes"})", false,
       false, false},
      {"not json", false, false, false},
      {"[1,2]", false, false, false},
  };
  for (const Case& c : cases) {
    const auto resolved = TikTokExecutionOptionsResolver::tryResolve(QString::fromUtf8(c.json));
    // Unusable text is not an error: the call succeeds and the optional inside is empty, so both
    // layers have to be checked before the value is read.
    ASSERT_TRUE(resolved.isSuccess()) << c.json << ": " << resolved.toString().toStdString();
    const auto& resolution = resolved.dataOrThrow();
    ASSERT_EQ(resolution.has_value(), c.resolves) << c.json;
    if (!resolution) continue;
    EXPECT_EQ(resolution->advancedPreset.has_value(), c.hasPreset) << c.json;
    EXPECT_EQ(resolution->options.mp3Audio, c.mp3) << c.json;
    // A general preset says nothing about TikTok outputs, so the options beside it must equal the
    // defaults.
    if (c.hasPreset) EXPECT_EQ(resolution->options, TikTokDownloadOptions{}) << c.json;
  }
}

}  // namespace
}  // namespace app::executions::sourcetest
