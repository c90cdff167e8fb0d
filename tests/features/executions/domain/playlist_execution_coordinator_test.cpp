// The preparation step of playlist executions on a real database file, with the home screen's
// side (listing, preview, materializer, download controls) as small stand-ins: the gate and the
// pause guards, listing failures, the in-flight window, every materializer outcome, the fallback
// preview and the control applied to downloads linked while a pause or cancel is in force.

#include "features/executions/playlist_execution_store_fixture.h"

#include "core/errors/exception.h"
#include "features/downloads/records/video_preview.h"
#include "features/executions/public/domain/playlist_execution_coordinator.h"
#include "features/executions/public/domain/playlist_execution_enumerator.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QHash>

#include <functional>

namespace app::executions {
namespace {

using Outcome = SourcePreparationStepOutcome;
using Materialized = PlaylistMaterializationOutcome;

core::ExceptionPtr plainError(const QString& text) { return std::make_shared<core::PlainException>(text); }

class PlaylistExecutionCoordinatorTest : public ExecutionStoreTest {
 protected:
  void SetUp() override {
    ExecutionStoreTest::SetUp();
    // The coordinator wants a shared pointer, but repo() hands out a reference to an object the
    // base fixture keeps. The empty deleter lets both hold it; with the default one the repository
    // would be deleted when the last shared pointer goes.
    shared_ = std::shared_ptr<PlaylistExecutionRepository>(&repo(), [](PlaylistExecutionRepository*) {});
  }

  // Makes a coordinator over the current stand-ins.
  PlaylistExecutionCoordinator& coordinator() {
    // Built on first use and then kept, so all steps of a test go through one coordinator. Only
    // coordinator_.reset() ends it early.
    if (coordinator_) return *coordinator_;
    PlaylistExecutionCoordinatorDependencies deps;
    deps.repository = shared_;
    deps.refusesNewWork = [this] { return gateClosed_; };
    deps.steps.enumerate = [this](PlaylistExecutionSession) -> QCoro::Task<core::Result<PlaylistEnumerationResult>> {
      // Counted so that a test can prove that a blocked step did not even ask for the listing.
      ++enumerations_;
      co_return listing_;
    };
    deps.steps.fetchPreview = [this](QString link) -> QCoro::Task<core::Result<downloads::VideoPreview>> {
      if (previewFails_)
        co_return core::Result<downloads::VideoPreview>::failure(plainError(QStringLiteral("offline")));
      downloads::VideoPreview preview;
      preview.rawUrl = link;
      // The blanks around the title are deliberate: the stored title is expected to be "Fetched",
      // which shows that it is trimmed on its way into the item row.
      preview.title = QStringLiteral("  Fetched  ");
      co_return core::Result<downloads::VideoPreview>::success(preview);
    };
    deps.steps.materializeItem =
        [this](PlaylistExecutionSession session, PlaylistExecutionItem item,
               downloads::VideoPreview preview) -> QCoro::Task<core::Result<PlaylistMaterializationResult>> {
      // Recorded before the hook, the wait and the answer, so materialized_.size() tells that a
      // start has begun, not that it has finished.
      materialized_.append(item);
      previews_.append(preview);
      // Runs while the item is claimed but before its download exists. A pause or cancel made here
      // lands in the gap between claiming an item and linking its download.
      if (duringMaterialize_) duringMaterialize_(session, item);
      // A download's start that takes a while, as a real one waits on its analysis.
      if (materializeWait_.count() > 0) co_await QCoro::sleepFor(materializeWait_);
      // Called only after the wait, so a download row that materialize_ seeds does not exist while
      // the start is still pending.
      co_return materialize_(item);
    };
    deps.steps.onAwaitingChoice = [this](QString id) { choices_.append(id); };
    deps.downloads.pauseDownload = [this](qint64 id) -> QCoro::Task<bool> {
      calls_.append(QStringLiteral("pause %1").arg(id));
      // An id in refusing_ makes the control answer false, but the attempt has already been noted
      // in calls_, so refused calls can be checked as well.
      co_return !refusing_.contains(id);
    };
    deps.downloads.resumeDownload = [this](qint64 id) -> QCoro::Task<bool> {
      calls_.append(QStringLiteral("resume %1").arg(id));
      co_return !refusing_.contains(id);
    };
    deps.downloads.cancelDownload = [this](qint64 id) -> QCoro::Task<bool> {
      calls_.append(QStringLiteral("cancel %1").arg(id));
      // A refusal returns before the update, so the row keeps its status, as that of a download
      // which goes on running would.
      if (refusing_.contains(id)) co_return false;
      exec(QStringLiteral("UPDATE downloads SET status = 'cancelled' WHERE id = ?"), database::sqlArgs(id));
      co_return true;
    };
    deps.downloads.maxMaterializedInFlight = [this] { return window_; };
    deps.steps.prepareOrganization = [this](PlaylistExecutionSession) -> QCoro::Task<bool> { co_return organizes_; };
    coordinator_ = std::make_unique<PlaylistExecutionCoordinator>(std::move(deps));
    return *coordinator_;
  }

  // Runs one preparation step to its end. A failed result is reported as a test failure with its
  // text and then stands as blocked, so that dataOrThrow is not reached without data.
  Outcome step(const QString& id) {
    auto result = awaitTask(coordinator().prepareOne(id));
    EXPECT_TRUE(result.isSuccess()) << executionFailureText(result.exceptionOrNull()).toStdString();
    return result.isSuccess() ? result.dataOrThrow() : Outcome::blocked;
  }

  // An accepted execution listed with `count` entries.
  void acceptListed(const QString& id, int count) {
    executionDone(awaitTask(repo().accept(executionCommand(id))));
    listing_ = core::Result<PlaylistEnumerationResult>::success({});
    PlaylistEnumerationResult entries;
    for (int i = 0; i < count; ++i) entries.seeds.append(executionSeed(QStringLiteral("v%1").arg(i), i));
    listing_ = core::Result<PlaylistEnumerationResult>::success(entries);
  }

  // Each item gets one queued download with the next id.
  static PlaylistMaterializationResult queuedAs(qint64 id) {
    PlaylistMaterializationResult result;
    result.outcome = Materialized::queued;
    result.downloadIds = {id};
    return result;
  }
  void materializeWithNewDownloads(const QString& status = QStringLiteral("queued")) {
    // The status is captured by value because the function outlives this call and runs in later
    // steps.
    materialize_ = [this, status](const PlaylistExecutionItem&) {
      // The counter runs on across executions of one test: the first item started gets download 1,
      // and the first item of a second execution gets 2 if only one was started before it.
      const qint64 id = ++nextDownload_;
      // The row has to exist before its id is handed back, since the step links the item to that
      // download.
      seedDownload(id, status);
      return core::Result<PlaylistMaterializationResult>::success(queuedAs(id));
    };
  }

  std::shared_ptr<PlaylistExecutionRepository> shared_;
  std::unique_ptr<PlaylistExecutionCoordinator> coordinator_;
  bool gateClosed_ = false;
  bool previewFails_ = false;
  bool organizes_ = true;
  // Read anew through maxMaterializedInFlight, so a test can widen or narrow it between two steps
  // of the same execution.
  int window_ = 3;
  int enumerations_ = 0;
  qint64 nextDownload_ = 0;
  QSet<qint64> refusing_;
  core::Result<PlaylistEnumerationResult> listing_ = core::Result<PlaylistEnumerationResult>::success({});
  // A default result without download ids. Tests whose steps get as far as the materializer set
  // their own function.
  std::function<core::Result<PlaylistMaterializationResult>(const PlaylistExecutionItem&)> materialize_ =
      [](const PlaylistExecutionItem&) { return core::Result<PlaylistMaterializationResult>::success({}); };
  std::function<void(const PlaylistExecutionSession&, const PlaylistExecutionItem&)> duringMaterialize_;
  // Zero skips the timer altogether; a positive value suspends the step in the middle of an item's
  // start.
  std::chrono::milliseconds materializeWait_{0};
  QList<PlaylistExecutionItem> materialized_;
  QList<downloads::VideoPreview> previews_;
  QStringList choices_;
  // Controls in the order they were asked for, as texts such as "pause 1" or "cancel 2". Comparing
  // the whole list also proves that nothing else was called.
  QStringList calls_;
};

TEST_F(PlaylistExecutionCoordinatorTest, GuardsBeforeAnyWork) {
  acceptListed(QStringLiteral("e1"), 2);
  gateClosed_ = true;
  EXPECT_EQ(step(QStringLiteral("e1")), Outcome::blocked);
  // The state has not moved on from enumerating, so the closed gate leaves the execution ready to
  // be listed later.
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "state"), QStringLiteral("enumerating"));
  gateClosed_ = false;

  // The gate is open again by now, so the next blocked answer can only come from the pause.
  EXPECT_TRUE(executionValue(awaitTask(repo().pauseExecution(QStringLiteral("e1")))));
  EXPECT_EQ(step(QStringLiteral("e1")), Outcome::blocked) << "a paused execution is not listed";
  // Covers both steps above: neither the gate nor the pause let the listing start.
  EXPECT_EQ(enumerations_, 0);
  EXPECT_EQ(itemCount(QStringLiteral("e1")), 0);

  seedSession(QStringLiteral("choice"), QStringLiteral("awaitingChoice"));
  seedSession(QStringLiteral("done"), QStringLiteral("completed"));
  // These have nothing to prepare, so they answer drained and not blocked. An id without a row is
  // treated the same way and is not an error; step() would report a failed result.
  for (const char* id : {"choice", "done", "missing"}) EXPECT_EQ(step(QString::fromLatin1(id)), Outcome::drained) << id;
}

TEST_F(PlaylistExecutionCoordinatorTest, ListingFailureFailsTheExecution) {
  executionDone(awaitTask(repo().accept(executionCommand(QStringLiteral("e1")))));
  listing_ = core::Result<PlaylistEnumerationResult>::failure(plainError(QStringLiteral("Playlist extraction timeout")));
  // The step itself succeeds, although the listing failed: the failure goes into the execution's
  // own state and summary, and drained says that no more preparation follows.
  EXPECT_EQ(step(QStringLiteral("e1")), Outcome::drained);
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "state"), QStringLiteral("failed"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "error_summary"), QStringLiteral("Exception: Playlist extraction timeout"));
}

TEST_F(PlaylistExecutionCoordinatorTest, RunsItemByItemWithinTheWindowAndFinalizes) {
  acceptListed(QStringLiteral("e1"), 4);
  materializeWithNewDownloads();
  window_ = 0;  // raised to 1
  // This one step lists the four entries, claims v0 and links download 1. With 1 in flight and a
  // window of 1 it then answers blocked.
  EXPECT_EQ(step(QStringLiteral("e1")), Outcome::blocked) << "one item in flight fills a window of 1";
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("v0"), "download_id"), QStringLiteral("1"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("v0"), "title"), QStringLiteral("Fetched"));
  // The queued download still fills the window, so this step claims nothing and the materializer
  // count below stays at 1.
  EXPECT_EQ(step(QStringLiteral("e1")), Outcome::blocked);
  EXPECT_EQ(materialized_.size(), 1);

  window_ = 500;  // lowered to 100
  // The wider window lets the same execution go on: the next three steps start v1, v2 and v3.
  EXPECT_EQ(step(QStringLiteral("e1")), Outcome::moreWork);
  EXPECT_EQ(step(QStringLiteral("e1")), Outcome::moreWork);
  // Claims the last item and still says moreWork. Only the next step, whose claim finds nothing,
  // answers drained.
  EXPECT_EQ(step(QStringLiteral("e1")), Outcome::moreWork);
  EXPECT_EQ(step(QStringLiteral("e1")), Outcome::drained) << "nothing left to claim";
  EXPECT_EQ(materialized_.size(), 4);
  // Index 2 is v2. Its seed had a title of its own, so "Fetched" here means the preview was saved
  // before the item was handed on.
  EXPECT_EQ(materialized_.at(2).title, QStringLiteral("Fetched")) << "the materializer gets the stored record";
  // An owner marks an item as claimed. Each finished step has to give its claim back, or the item
  // would look as if it were still being worked on.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_items WHERE runtime_owner_id IS NOT NULL")), 0);

  exec(QStringLiteral("UPDATE downloads SET status = 'completed'"));
  QHash<qint64, PlaylistExecutionItemState> done;
  // The ids 1 to 4 fit because the counter starts at 0 and each of the four items got one
  // download.
  for (qint64 id = 1; id <= 4; ++id) done.insert(id, PlaylistExecutionItemState::completed);
  executionDone(awaitTask(repo().reconcileDownloadStates(done)));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "state"), QStringLiteral("completed"));
}

TEST_F(PlaylistExecutionCoordinatorTest, EachMaterializerOutcomeIsStored) {
  // One materializer answer with the item state and error text it must leave behind. The text
  // "(null)" is how the fixture shows an SQL NULL.
  struct Case {
    const char* name;
    PlaylistMaterializationResult result;
    bool throws;
    const char* state;
    const char* error;
  };
  PlaylistMaterializationResult failedSilently;
  failedSilently.outcome = Materialized::failed;
  PlaylistMaterializationResult failedWithText = failedSilently;
  failedWithText.errorMessage = QStringLiteral("playlist_preset_has_no_matching_format");
  // Claims to be queued but names no download. With nothing to link or follow, the item must end
  // as failed and not wait for a download that never reports.
  PlaylistMaterializationResult queuedWithout;
  queuedWithout.outcome = Materialized::queued;
  PlaylistMaterializationResult skipped;
  skipped.outcome = Materialized::skipped;
  PlaylistMaterializationResult cancelled;
  cancelled.outcome = Materialized::cancelled;
  // Neither done nor failed: the item is expected to stay in extracting, without an error.
  PlaylistMaterializationResult deferred;
  deferred.outcome = Materialized::deferred;
  PlaylistMaterializationResult choice;
  choice.outcome = Materialized::awaitingChoice;
  const QList<Case> cases = {
      {"failed", failedSilently, false, "failed", "download_preparation_failed"},
      {"failed-text", failedWithText, false, "failed", "playlist_preset_has_no_matching_format"},
      {"queued-empty", queuedWithout, false, "failed", "download_row_not_found_after_start"},
      {"skipped", skipped, false, "skipped", "(null)"},
      {"cancelled", cancelled, false, "cancelled", "(null)"},
      {"deferred", deferred, false, "extracting", "(null)"},
      {"thrown", {}, true, "failed", "Exception: organization_preparation_commit_rejected"},
      {"choice", choice, false, "awaitingChoice", "(null)"},
  };
  for (const Case& c : cases) {
    // Each case gets an execution named after it, so items and errors of one case cannot show up
    // in another.
    const QString id = QString::fromLatin1(c.name);
    acceptListed(id, 1);
    materialize_ = [&c](const PlaylistExecutionItem&) {
      if (c.throws) {
        return core::Result<PlaylistMaterializationResult>::failure(
            plainError(QStringLiteral("organization_preparation_commit_rejected")));
      }
      return core::Result<PlaylistMaterializationResult>::success(c.result);
    };
    step(id);
    EXPECT_EQ(itemText(id, QStringLiteral("v0"), "state"), QString::fromLatin1(c.state)) << c.name;
    EXPECT_EQ(itemText(id, QStringLiteral("v0"), "error_message"), QString::fromLatin1(c.error)) << c.name;
  }
  // Holds the execution id, which is also the case name. The single entry shows that none of the
  // other outcomes asked for a choice.
  EXPECT_EQ(choices_, QStringList{QStringLiteral("choice")}) << "the choice is asked once the execution waits";
  EXPECT_EQ(sessionText(QStringLiteral("choice"), "state"), QStringLiteral("awaitingChoice"));
}

TEST_F(PlaylistExecutionCoordinatorTest, CancelledWhileMaterializingCancelsTheNewDownloads) {
  acceptListed(QStringLiteral("e1"), 2);
  materializeWithNewDownloads(QStringLiteral("downloading"));
  // The cancel comes before the download row exists, so cancelling the execution cannot reach it.
  // The step has to notice the cancel after linking and stop download 1 itself.
  duringMaterialize_ = [this](const PlaylistExecutionSession&, const PlaylistExecutionItem&) {
    executionDone(awaitTask(repo().cancelExecution(QStringLiteral("e1"))));
  };
  EXPECT_EQ(step(QStringLiteral("e1")), Outcome::drained);
  EXPECT_EQ(calls_, QStringList{QStringLiteral("cancel 1")});
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("v0"), "state"), QStringLiteral("cancelled"));
  // The link is kept on the cancelled item, so the download it started can still be traced.
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("v0"), "download_id"), QStringLiteral("1"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "state"), QStringLiteral("cancelled"));

  // A download that refuses the cancellation reopens the execution as paused and keeps its item.
  acceptListed(QStringLiteral("e2"), 2);
  // The first half used up id 1, so the item of e2 gets download 2, the one that refuses here.
  refusing_ = {2};
  calls_.clear();
  duringMaterialize_ = [this](const PlaylistExecutionSession&, const PlaylistExecutionItem&) {
    executionDone(awaitTask(repo().cancelExecution(QStringLiteral("e2"))));
  };
  EXPECT_EQ(step(QStringLiteral("e2")), Outcome::blocked);
  EXPECT_EQ(sessionText(QStringLiteral("e2"), "state"), QStringLiteral("active"));
  EXPECT_EQ(sessionText(QStringLiteral("e2"), "control_intent"), QStringLiteral("pause"));
  EXPECT_EQ(itemText(QStringLiteral("e2"), QStringLiteral("v0"), "download_id"), QStringLiteral("2"));
  // The claim is released although the cancellation failed, so the paused item is not tied to a
  // runtime owner.
  EXPECT_EQ(itemText(QStringLiteral("e2"), QStringLiteral("v0"), "runtime_owner_id"), QStringLiteral("(null)"));
}

// The coordinator goes (the app quits) while an item's download starts: once the start answers,
// the step writes nothing more, since the store may be going with the coordinator, and the claimed
// item is left to the next start's recovery.
TEST_F(PlaylistExecutionCoordinatorTest, ACoordinatorThatGoesWhileAnItemStartsLeavesTheItemToRecovery) {
  using namespace std::chrono_literals;
  acceptListed(QStringLiteral("e1"), 2);
  materializeWithNewDownloads();
  materializeWait_ = 200ms;
  QCoro::Task<core::Result<Outcome>> running = coordinator().prepareOne(QStringLiteral("e1"));
  // The materializer records the item just before it sleeps, so the step is now suspended inside
  // the start with the item claimed.
  ASSERT_TRUE(testing::runUntil([&] { return materialized_.size() == 1; }, 10s));
  const QString owner = itemText(QStringLiteral("e1"), QStringLiteral("v0"), "runtime_owner_id");
  ASSERT_NE(owner, QStringLiteral("(null)"));
  coordinator_.reset();
  // The step is awaited to its end even without its coordinator, so that any late write would
  // already be in the database for the checks below.
  const core::Result<Outcome> result = awaitTask(std::move(running));
  EXPECT_TRUE(result.isSuccess());
  EXPECT_EQ(materialized_.size(), 1);
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("v0"), "download_id"), QStringLiteral("(null)"));
  // The same owner as before the reset: the step neither released the claim nor replaced it.
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("v0"), "runtime_owner_id"), owner);
  EXPECT_TRUE(calls_.isEmpty()) << calls_.join(QLatin1Char(',')).toStdString();
}

TEST_F(PlaylistExecutionCoordinatorTest, PauseDuringMaterializationPausesTheNewDownloads) {
  acceptListed(QStringLiteral("e1"), 2);
  materializeWithNewDownloads(QStringLiteral("downloading"));
  // Download 1 will refuse the pause, so the test covers the refusal as well as the call.
  refusing_ = {1};
  duringMaterialize_ = [this](const PlaylistExecutionSession&, const PlaylistExecutionItem&) {
    static_cast<void>(awaitTask(repo().pauseExecution(QStringLiteral("e1"))));
  };
  EXPECT_EQ(step(QStringLiteral("e1")), Outcome::blocked);
  EXPECT_EQ(calls_, QStringList{QStringLiteral("pause 1")});
  // The summary is not a plain message here: it can be read back into counts of how many downloads
  // followed the control and how many refused.
  const auto failure = PlaylistExecutionControlFailure::fromStoredSummary(
      sessionText(QStringLiteral("e1"), "error_summary"));
  ASSERT_TRUE(failure.has_value()) << "the refusal is stored";
  EXPECT_EQ(failure->failed, 1);
  EXPECT_EQ(failure->succeeded, 0);

  // Run with nothing paused by the call: nothing to do. A deleted session: the downloads go.
  calls_.clear();
  // An active session without a pause or cancel in force, so download 1 must be left alone.
  seedSession(QStringLiteral("running"), QStringLiteral("active"));
  executionDone(awaitTask(coordinator().reconcileLinkedControl(QStringLiteral("running"), {1})));
  EXPECT_TRUE(calls_.isEmpty());
  // Lets the next cancel succeed; download 1 would otherwise still refuse.
  refusing_.clear();
  executionDone(awaitTask(coordinator().reconcileLinkedControl(QStringLiteral("gone"), {1})));
  EXPECT_EQ(calls_, QStringList{QStringLiteral("cancel 1")});
}

TEST_F(PlaylistExecutionCoordinatorTest, PreviewFallbackBuildsTheThumbnailOfTheVideo) {
  previewFails_ = true;
  executionDone(awaitTask(repo().accept(executionCommand(QStringLiteral("e1")))));
  PlaylistEnumerationResult entries;
  PlaylistExecutionItemSeed plain = executionSeed(QStringLiteral("abc"), 0);
  // Its id has the prefix "url:" and is no video id, so no thumbnail address can be built from it.
  PlaylistExecutionItemSeed byUrl = executionSeed(QStringLiteral("url:xyz"), 1);
  entries.seeds = {plain, byUrl};
  listing_ = core::Result<PlaylistEnumerationResult>::success(entries);
  materialize_ = [](const PlaylistExecutionItem&) {
    PlaylistMaterializationResult skipped;
    // Skipping ends each item without a download, so two steps are enough to see both previews.
    skipped.outcome = Materialized::skipped;
    return core::Result<PlaylistMaterializationResult>::success(skipped);
  };
  step(QStringLiteral("e1"));
  step(QStringLiteral("e1"));
  ASSERT_EQ(previews_.size(), 2);
  EXPECT_EQ(previews_.at(0).thumbnailUrl, QStringLiteral("https://i.ytimg.com/vi/abc/maxresdefault.jpg"));
  EXPECT_EQ(previews_.at(0).title, QStringLiteral("T abc")) << "the entry's own title";
  // Tells a preview put together from the listing entry apart from one that was really fetched.
  EXPECT_FALSE(previews_.at(0).hasFetchedMetadata);
  EXPECT_EQ(previews_.at(1).thumbnailUrl, std::nullopt);
  // The fallback thumbnail is stored in the item row too, not just passed to the materializer.
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("abc"), "thumbnail"),
            QStringLiteral("https://i.ytimg.com/vi/abc/maxresdefault.jpg"));
}

TEST_F(PlaylistExecutionCoordinatorTest, FailedOrganizationBlocks) {
  acceptListed(QStringLiteral("e1"), 1);
  organizes_ = false;
  EXPECT_EQ(step(QStringLiteral("e1")), Outcome::blocked);
  EXPECT_TRUE(materialized_.isEmpty());
  // The same step has already stored the listed item, but it stays untouched in its first state. A
  // later step can take it up once the organization succeeds.
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("v0"), "state"), QStringLiteral("skeleton"));
}

}  // namespace
}  // namespace app::executions
