// The playlist execution repository on a real database file, read back through a second
// connection: acceptance and the items of an execution, preparation claims and the writes under
// them, the reads, the watches and the start-up repair.

#include "features/executions/playlist_execution_store_fixture.h"

#include "core/database/database_errors.h"
#include "core/database/watched_query.h"
#include "features/executions/domain/execution_common.h"

#include <QtCore/QElapsedTimer>

namespace app::executions {
namespace {

using app::testing::runUntil;
using State = PlaylistExecutionItemState;

// Adds nothing to the fixture but the suite name. The seed helpers and exec() write rows directly,
// so a test can start from stored values the repository would not write itself, such as the state
// "Preparing".
class PlaylistExecutionRepositoryTest : public ExecutionStoreTest {};

// The command carries no selected ids at first. The second acceptance fills them in to show the
// stored JSON, and the third repeats an id.
TEST_F(PlaylistExecutionRepositoryTest, AcceptStoresOneEnumeratingSessionWithItsDefaults) {
  PlaylistExecutionCommand command = executionCommand(QStringLiteral("e1"));
  executionDone(awaitTask(repo().accept(command)));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "state"), QStringLiteral("enumerating"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "selected_video_ids_json"), QStringLiteral("(null)")) << "empty is NULL";
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "source_kind"), QStringLiteral("fixed_collection"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "control_intent"), QStringLiteral("run"));
  // Times come from the fixture's clock_ rather than the system, so they can be compared exactly.
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "created_at"), QString::number(clock_));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "updated_at"), QString::number(clock_));
  // "(null)" is the text the fixture's readers give for an SQL NULL, which keeps a missing value
  // apart from an empty string.
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "submission_id"), QStringLiteral("(null)"));

  command.id = QStringLiteral("e2");
  command.selectionMode = PlaylistExecutionSelectionMode::entirePlaylist;
  command.selectedVideoIds = {QStringLiteral("a\"b"), QStringLiteral("c")};
  executionDone(awaitTask(repo().accept(command)));
  // The quote inside the first id has to be escaped, or the stored text would not read back as a
  // JSON array of two strings.
  EXPECT_EQ(sessionText(QStringLiteral("e2"), "selected_video_ids_json"), QStringLiteral(R"(["a\"b","c"])"));
  EXPECT_EQ(sessionText(QStringLiteral("e2"), "selection_mode"), QStringLiteral("entire_playlist"));

  EXPECT_TRUE(awaitTask(repo().accept(command)).isFailure()) << "an id that exists";
}

TEST_F(PlaylistExecutionRepositoryTest, MaterializeWritesEverySeedInOneTransaction) {
  // The old error text is there so that its removal by materializeItems can be seen below.
  seedSession(QStringLiteral("e1"), QStringLiteral("enumerating"), QStringLiteral("run"), QStringLiteral("error_summary"),
              database::sqlArgs(QStringLiteral("old")));
  QList<PlaylistExecutionItemSeed> seeds;
  // The third argument marks a seed as not downloadable: v250 is stored as skipped, while v0 to
  // v249 start as skeletons.
  for (int i = 0; i < 251; ++i) seeds.append(executionSeed(QStringLiteral("v%1").arg(i), i, i == 250));
  // Moves the clock away from the time of the seeded session, so the items' created_at must come
  // from the materialize call.
  clock_ += 5;
  EXPECT_TRUE(executionValue(awaitTask(repo().materializeItems(QStringLiteral("e1"), seeds, 3))));

  EXPECT_EQ(executionValue(awaitTask(repo().countItems(QStringLiteral("e1")))), 251);
  // One distinct value over 251 rows: the time is taken once for the whole call, not once for each
  // row.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(DISTINCT created_at) FROM playlist_execution_items")), 1);
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("v0"), "created_at"), QString::number(clock_));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("v250"), "state"), QStringLiteral("skipped"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("v249"), "state"), QStringLiteral("skeleton"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("v7"), "flat_metadata_json"), QStringLiteral(R"({"title":"T v7"})"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "state"), QStringLiteral("preparing"));
  // The total counts the skipped seed as well: 250 skeletons and one skipped item give 251.
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "resolved_total"), QStringLiteral("251"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "enumeration_warning_count"), QStringLiteral("3"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "error_summary"), QStringLiteral("(null)"));

  // An empty list still moves on; preparation then fails the execution for having nothing.
  seedSession(QStringLiteral("e2"), QStringLiteral("enumerating"));
  EXPECT_TRUE(executionValue(awaitTask(repo().materializeItems(QStringLiteral("e2"), {}, 0))));
  EXPECT_EQ(sessionText(QStringLiteral("e2"), "resolved_total"), QStringLiteral("0"));
  // With no items at all the result is failed, whereas a list whose items are all skipped ends as
  // completed; the finalize test covers that second case.
  executionDone(awaitTask(repo().finalizePreparation(QStringLiteral("e2"))));
  EXPECT_EQ(sessionText(QStringLiteral("e2"), "state"), QStringLiteral("failed"));
  EXPECT_EQ(sessionText(QStringLiteral("e2"), "error_summary"), QStringLiteral("playlist_contains_no_downloadable_items"));
}

// Two kinds of refusal are told apart. A session in the wrong state or intent, or one that does
// not exist, gives a successful result holding false; a session that already has items gives a
// failure.
TEST_F(PlaylistExecutionRepositoryTest, MaterializeRefusesSessionsThatDoNotTakeItems) {
  struct Case {
    const char* id;
    const char* state;
    const char* intent;
  };
  // A paused or cancelled execution is listed again when it runs; an intent no version wrote is
  // not "run" either.
  for (const Case& c : {Case{"paused", "enumerating", "pause"}, Case{"cancelled", "cancelled", "cancel"},
                        Case{"preparing", "preparing", "run"}, Case{"odd", "enumerating", "Run"}}) {
    // "Run" differs from "run" by case alone and is refused, so stored intents are compared
    // exactly.
    seedSession(QString::fromLatin1(c.id), QString::fromLatin1(c.state), QString::fromLatin1(c.intent));
    EXPECT_FALSE(executionValue(
        awaitTask(repo().materializeItems(QString::fromLatin1(c.id), {executionSeed(QStringLiteral("a"), 0)}, 0))))
        << c.id;
    // The refusal must come before any insert: neither an item nor a state change may be left
    // behind.
    EXPECT_EQ(itemCount(QString::fromLatin1(c.id)), 0) << c.id;
    EXPECT_EQ(sessionText(QString::fromLatin1(c.id), "state"), QString::fromLatin1(c.state)) << c.id;
  }
  EXPECT_FALSE(executionValue(awaitTask(repo().materializeItems(QStringLiteral("missing"), {}, 0))));

  seedSession(QStringLiteral("has"), QStringLiteral("enumerating"));
  // State and intent would allow the call here, so the item already stored is the sole reason to
  // refuse.
  seedItem(QStringLiteral("has"), QStringLiteral("x"), 0, QStringLiteral("skeleton"));
  auto again = awaitTask(repo().materializeItems(QStringLiteral("has"), {executionSeed(QStringLiteral("a"), 1)}, 0));
  ASSERT_TRUE(again.isFailure());
  EXPECT_TRUE(again.exceptionOrNull()->toString().contains(QStringLiteral("playlist_execution_already_materialized")));
  // Just the seeded item x remains, and the session stays in enumerating, so the failed call
  // changed nothing.
  EXPECT_EQ(itemCount(QStringLiteral("has")), 1);
  EXPECT_EQ(sessionText(QStringLiteral("has"), "state"), QStringLiteral("enumerating"));
}

// Items are inserted in slices, so an error in a late slice comes after earlier ones have been
// written. The whole call has to share one transaction for those to disappear too.
TEST_F(PlaylistExecutionRepositoryTest, AFailingSliceLeavesNoItemOfTheCall) {
  seedSession(QStringLiteral("e1"), QStringLiteral("enumerating"));
  QList<PlaylistExecutionItemSeed> seeds;
  for (int i = 0; i < 600; ++i) seeds.append(executionSeed(QStringLiteral("v%1").arg(i), i));
  // Position 3 is already taken by seeds[3], so the clash is between two slices and cannot be
  // found by looking at the third one alone.
  seeds[520].position = 3;  // the third slice breaks the unique position
  EXPECT_TRUE(awaitTask(repo().materializeItems(QStringLiteral("e1"), seeds, 0)).isFailure());
  EXPECT_EQ(itemCount(QStringLiteral("e1")), 0);
  // The session's move to preparing belongs to the same transaction. Were it kept, the execution
  // would go on to prepare an incomplete or empty list.
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "state"), QStringLiteral("enumerating"));
}

// e1 has the right state and intent, e2 has moved on to preparing, and e3 is paused while still
// enumerating. Both conditions must hold for the failure to be stored.
TEST_F(PlaylistExecutionRepositoryTest, FailEnumerationOnlyEndsARunningEnumeration) {
  seedSession(QStringLiteral("e1"), QStringLiteral("enumerating"));
  seedSession(QStringLiteral("e2"), QStringLiteral("preparing"));
  seedSession(QStringLiteral("e3"), QStringLiteral("enumerating"), QStringLiteral("pause"));
  // Lets terminal_at be told apart from the times written when the session was seeded.
  clock_ += 9;
  EXPECT_TRUE(executionValue(awaitTask(repo().failEnumeration(QStringLiteral("e1"), QStringLiteral("Playlist fetch failed: x")))));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "state"), QStringLiteral("failed"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "error_summary"), QStringLiteral("Playlist fetch failed: x"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "terminal_at"), QString::number(clock_));
  // A refusal, even for an id that does not exist, is a successful result with the value false, so
  // a caller whose enumeration was overtaken need not treat it as a database error.
  for (const char* id : {"e2", "e3", "none"}) {
    EXPECT_FALSE(executionValue(awaitTask(repo().failEnumeration(QString::fromLatin1(id), QStringLiteral("x"))))) << id;
  }
  EXPECT_EQ(sessionText(QStringLiteral("e2"), "state"), QStringLiteral("preparing"));
  EXPECT_EQ(sessionText(QStringLiteral("e3"), "state"), QStringLiteral("enumerating"));
}

TEST_F(PlaylistExecutionRepositoryTest, ClaimsTakeTheFirstClaimableItemOfARunningSession) {
  seedSession(QStringLiteral("e1"), QStringLiteral("preparing"));
  // Seeded out of order, with p3 before p1, so that taking p1 first proves the choice goes by
  // position and not by insertion.
  seedItem(QStringLiteral("e1"), QStringLiteral("p3"), 3, QStringLiteral("skeleton"));
  seedItem(QStringLiteral("e1"), QStringLiteral("p1"), 1, QStringLiteral("skeleton"), QStringLiteral("trigger_kind"),
           database::sqlArgs(QStringLiteral("immediate")));
  // Sits at position 0, ahead of the rest: if live watches could be claimed, this one would come
  // first.
  seedItem(QStringLiteral("e1"), QStringLiteral("live"), 0, QStringLiteral("skeleton"), QStringLiteral("trigger_kind"),
           database::sqlArgs(QStringLiteral("liveWatch")));
  seedItem(QStringLiteral("e1"), QStringLiteral("skip"), 2, QStringLiteral("skipped"));

  // The arguments are execution, attempt, owner. A blank attempt id counts as missing, and an
  // owner without an attempt is an error rather than an empty result.
  auto blank = awaitTask(repo().claimNextForPreparation(QStringLiteral("e1"), QStringLiteral("  "), QStringLiteral("w")));
  ASSERT_TRUE(blank.isFailure());
  EXPECT_TRUE(blank.exceptionOrNull()->toString().contains(
      QStringLiteral("runtimeOwnerId and runtimeAttemptId must be supplied together")));
  // The arguments are checked before any row is touched, so the rejected call leaves no item half
  // claimed.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_items WHERE state = 'enriching'")), 0);

  clock_ += 2;
  // Of the positions 0, 1, 2 and 3, the first is a live watch and the third is skipped. The claim
  // therefore takes position 1, and the next one goes straight to position 3.
  const std::optional<PlaylistExecutionItem> first =
      executionValue(awaitTask(repo().claimNextForPreparation(QStringLiteral("e1"), QStringLiteral("a1"), QStringLiteral("w"))));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->videoId, QStringLiteral("p1"));
  // The returned item already shows the state after the claim, so the caller need not read the row
  // again.
  EXPECT_EQ(first->state, State::enriching);
  EXPECT_EQ(first->runtimeOwnerId, QStringLiteral("w"));
  // The claim itself counts the attempt, so an attempt that breaks off later has still been
  // counted.
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("p1"), "attempt_count"), QStringLiteral("1"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("p1"), "runtime_claimed_at"), QString::number(clock_));
  const std::optional<PlaylistExecutionItem> second =
      executionValue(awaitTask(repo().claimNextForPreparation(QStringLiteral("e1"), QStringLiteral("a2"), QStringLiteral("w"))));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->videoId, QStringLiteral("p3"));
  // Nothing left to claim is a success holding an empty optional, not a failure.
  EXPECT_FALSE(executionValue(
      awaitTask(repo().claimNextForPreparation(QStringLiteral("e1"), QStringLiteral("a3"), QStringLiteral("w")))))
      << "live watches and skipped items are never claimed";

  struct Case {
    const char* id;
    const char* state;
    const char* intent;
    const char* organization;
  };
  // Each case breaks one condition: the intent, the organization state, a session that has ended,
  // and a state that differs from "preparing" by case. The item itself would be claimable in all
  // four.
  for (const Case& c : {Case{"paused", "preparing", "pause", "pending"}, Case{"org", "active", "run", "needs_attention"},
                        Case{"done", "completed", "run", "pending"}, Case{"odd", "Preparing", "run", "pending"}}) {
    seedSession(QString::fromLatin1(c.id), QString::fromLatin1(c.state), QString::fromLatin1(c.intent),
                QStringLiteral("organization_state"), database::sqlArgs(QString::fromLatin1(c.organization)));
    seedItem(QString::fromLatin1(c.id), QStringLiteral("v"), 0, QStringLiteral("skeleton"));
    EXPECT_FALSE(executionValue(awaitTask(
        repo().claimNextForPreparation(QString::fromLatin1(c.id), QStringLiteral("a"), QStringLiteral("w")))))
        << c.id;
    EXPECT_EQ(itemText(QString::fromLatin1(c.id), QStringLiteral("v"), "state"), QStringLiteral("skeleton")) << c.id;
  }
}

// Follows one item through claim, preview, linking and release. Writes that name an owner and
// attempt take effect only while both match the stored claim; otherwise they give false and leave
// the row alone.
TEST_F(PlaylistExecutionRepositoryTest, WritesAfterTheClaimNeedTheClaim) {
  const QString e = QStringLiteral("e1");
  seedSession(e, QStringLiteral("preparing"));
  seedItem(e, QStringLiteral("v"), 0, QStringLiteral("skeleton"));
  // Here the attempt comes before the owner, while updatePreview, linkDownloads and
  // updateItemState take the owner first. Both are strings, so the compiler would not notice a
  // swap.
  ASSERT_TRUE(executionValue(awaitTask(repo().claimNextForPreparation(e, QStringLiteral("a1"), QStringLiteral("w")))));
  const QString v = QStringLiteral("v");
  seedDownload(12, QStringLiteral("queued"));
  seedDownload(15, QStringLiteral("downloading"));

  // Right attempt, wrong owner.
  EXPECT_FALSE(executionValue(awaitTask(repo().updatePreview(e, v, QStringLiteral("other"), QStringLiteral("a1"),
                                                             QStringLiteral("T"), std::nullopt, std::nullopt))));
  // Right owner, but an attempt that does not hold the claim: a late write from an earlier try by
  // the same worker must not land.
  EXPECT_FALSE(executionValue(awaitTask(repo().updatePreview(e, v, QStringLiteral("w"), QStringLiteral("a0"),
                                                             QStringLiteral("T"), std::nullopt, std::nullopt))));
  EXPECT_EQ(itemText(e, v, "state"), QStringLiteral("enriching"));
  EXPECT_TRUE(executionValue(awaitTask(repo().updatePreview(e, v, QStringLiteral("w"), QStringLiteral("a1"),
                                                            QStringLiteral("Title"), std::nullopt,
                                                            QStringLiteral("https://i.test/t.jpg")))));
  // Storing the preview also moves the item on from enriching to extracting.
  EXPECT_EQ(itemText(e, v, "state"), QStringLiteral("extracting"));
  EXPECT_EQ(itemText(e, v, "title"), QStringLiteral("Title"));
  // No author was given, so the column stays NULL instead of becoming an empty text.
  EXPECT_EQ(itemText(e, v, "author"), QStringLiteral("(null)"));

  // Neither 0 nor -4 is a usable download id. With nothing left to link the call gives false,
  // although the claim matches.
  EXPECT_FALSE(executionValue(awaitTask(repo().linkDownloads({0, -4}, e, v, QStringLiteral("w"), QStringLiteral("a1")))));
  EXPECT_EQ(itemText(e, v, "download_ids_json"), QStringLiteral("(null)"));
  // The last argument keeps the claim instead of releasing it. The repeated 12 is dropped: {12,
  // 12, 15} is stored as [12,15], and its first id also goes into download_id.
  EXPECT_TRUE(executionValue(awaitTask(repo().linkDownloads({12, 12, 15}, e, v, QStringLiteral("w"),
                                                            QStringLiteral("a1"), false))));
  EXPECT_EQ(itemText(e, v, "download_id"), QStringLiteral("12"));
  EXPECT_EQ(itemText(e, v, "download_ids_json"), QStringLiteral("[12,15]"));
  EXPECT_EQ(itemText(e, v, "state"), QStringLiteral("queued"));
  EXPECT_EQ(itemText(e, v, "runtime_owner_id"), QStringLiteral("w")) << "kept when not released";

  // Without a state the item keeps it; the claim goes either way.
  EXPECT_TRUE(executionValue(awaitTask(repo().updateItemState(e, v, QStringLiteral("w"), QStringLiteral("a1")))));
  EXPECT_EQ(itemText(e, v, "state"), QStringLiteral("queued"));
  EXPECT_EQ(itemText(e, v, "runtime_owner_id"), QStringLiteral("(null)"));
  EXPECT_FALSE(executionValue(awaitTask(
      repo().updateItemState(e, v, QStringLiteral("w"), QStringLiteral("a1"), State::failed, QStringLiteral("x")))))
      << "the released claim no longer matches";
  // download_id 12 and the list [12,15] overlap, yet 12 is given back once.
  EXPECT_EQ(executionValue(awaitTask(repo().getLinkedDownloadIds(e))), (QList<qint64>{12, 15}));
  // Counts items, not downloads: one queued item with two linked downloads makes 1.
  EXPECT_EQ(executionValue(awaitTask(repo().countMaterializedInFlight(e))), 1);
}

// Each case stores a set of item states under a preparing session and checks which session state
// follows, and whether the end time is set with it.
TEST_F(PlaylistExecutionRepositoryTest, FinalizeDerivesTheSessionStateFromItsItems) {
  struct Case {
    const char* name;
    QStringList states;
    const char* expected;
    // Whether terminal_at must be set. It is also set for needs_attention, which counts as an end
    // here although the user still has something to do.
    bool terminal;
  };
  // Skipped items do no harm beside a completed one, but cancelled ones do: completed with skipped
  // gives completed, and adding cancelled turns that into completed_with_errors. One item awaiting
  // a choice outweighs a queued one. "Completed" with a capital is no known state and is read as
  // failed, which again gives completed_with_errors.
  const QList<Case> cases = {
      {"mixed", {"completed", "skipped", "cancelled"}, "completed_with_errors", true},
      {"nothing done", {"skipped", "cancelled"}, "failed", true},
      {"done", {"completed", "skipped"}, "completed", true},
      {"all skipped", {"skipped"}, "completed", true},
      {"attention", {"completed", "needs_attention"}, "needs_attention", true},
      {"choice", {"awaitingChoice", "queued"}, "awaitingChoice", false},
      {"running", {"completed", "queued"}, "active", false},
      {"unknown reads failed", {"completed", "Completed"}, "completed_with_errors", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString id = QStringLiteral("e%1").arg(++n);
    // A new session for each case, since a session that has reached an end would no longer be
    // moved by the next call.
    seedSession(id, QStringLiteral("preparing"));
    for (int i = 0; i < c.states.size(); ++i) seedItem(id, QStringLiteral("v%1").arg(i), i, c.states[i]);
    executionDone(awaitTask(repo().finalizePreparation(id)));
    EXPECT_EQ(sessionText(id, "state"), QString::fromLatin1(c.expected)) << c.name;
    EXPECT_EQ(sessionText(id, "terminal_at") != QStringLiteral("(null)"), c.terminal) << c.name;
  }
  // A terminal session is never moved back.
  seedSession(QStringLiteral("ended"), QStringLiteral("cancelled"));
  // A queued item would make a running session active, so the unchanged state below is due to the
  // session having ended.
  seedItem(QStringLiteral("ended"), QStringLiteral("v"), 0, QStringLiteral("queued"));
  executionDone(awaitTask(repo().finalizePreparation(QStringLiteral("ended"))));
  EXPECT_EQ(sessionText(QStringLiteral("ended"), "state"), QStringLiteral("cancelled"));
}

// Covers four guards in turn: resuming after a choice, keeping or dropping the stored error text,
// and handing back a claimed item when paused. Each part uses its own session, so they do not
// affect one another.
TEST_F(PlaylistExecutionRepositoryTest, ChoicesPausesAndSessionStatesFollowTheirGuards) {
  seedSession(QStringLiteral("paused"), QStringLiteral("awaitingChoice"), QStringLiteral("pause"));
  seedItem(QStringLiteral("paused"), QStringLiteral("v"), 0, QStringLiteral("awaitingChoice"));
  // The pause outranks the choice: neither the session nor its item moves until the intent is run
  // again.
  EXPECT_FALSE(executionValue(awaitTask(repo().resumeAwaitingChoice(QStringLiteral("paused")))));
  EXPECT_EQ(itemText(QStringLiteral("paused"), QStringLiteral("v"), "state"), QStringLiteral("awaitingChoice"));

  seedSession(QStringLiteral("waiting"), QStringLiteral("awaitingChoice"));
  seedItem(QStringLiteral("waiting"), QStringLiteral("v"), 0, QStringLiteral("awaitingChoice"), QStringLiteral("runtime_owner_id"),
           database::sqlArgs(QStringLiteral("w")));
  EXPECT_TRUE(executionValue(awaitTask(repo().resumeAwaitingChoice(QStringLiteral("waiting")))));
  EXPECT_EQ(itemText(QStringLiteral("waiting"), QStringLiteral("v"), "state"), QStringLiteral("skeleton"));
  // Resuming resets the state but leaves the owner column as it was. A claim is given up by other
  // calls, not by this one.
  EXPECT_EQ(itemText(QStringLiteral("waiting"), QStringLiteral("v"), "runtime_owner_id"), QStringLiteral("w"));
  EXPECT_EQ(sessionText(QStringLiteral("waiting"), "state"), QStringLiteral("preparing"));

  // A stored control failure stays while the state is not terminal and gives back its previous
  // summary when it is; any other text goes.
  const QString failure =
      PlaylistExecutionControlFailure{1, 2, QStringLiteral("before")}.toStoredSummary();
  // The stored summary is an encoded control failure that carries the earlier text "before" inside
  // it, so that text can be restored later.
  seedSession(QStringLiteral("s1"), QStringLiteral("active"), QStringLiteral("run"), QStringLiteral("error_summary"),
              database::sqlArgs(failure));
  executionDone(awaitTask(repo().updateSessionState(QStringLiteral("s1"), PlaylistExecutionState::preparing)));
  // Compared as a whole: the encoded text must survive unchanged, or the previous summary could
  // not be recovered from it at the end.
  EXPECT_EQ(sessionText(QStringLiteral("s1"), "error_summary"), failure);
  executionDone(awaitTask(repo().updateSessionState(QStringLiteral("s1"), PlaylistExecutionState::completed)));
  // Once completed, the control failure no longer matters, so the text it had replaced comes back
  // in its place.
  EXPECT_EQ(sessionText(QStringLiteral("s1"), "error_summary"), QStringLiteral("before"));
  EXPECT_EQ(sessionText(QStringLiteral("s1"), "terminal_at"), QString::number(clock_));
  seedSession(QStringLiteral("s2"), QStringLiteral("active"), QStringLiteral("run"), QStringLiteral("error_summary"),
              database::sqlArgs(QStringLiteral("network down")));
  // The same move to preparing as for s1, but an ordinary error text is cleared, since it
  // describes a run that is now going on again.
  executionDone(awaitTask(repo().updateSessionState(QStringLiteral("s2"), PlaylistExecutionState::preparing)));
  EXPECT_EQ(sessionText(QStringLiteral("s2"), "error_summary"), QStringLiteral("(null)"));

  // A pause hands a claimed item back, unless the execution has ended.
  seedSession(QStringLiteral("d1"), QStringLiteral("preparing"));
  seedItem(QStringLiteral("d1"), QStringLiteral("v"), 0, QStringLiteral("skeleton"));
  // The claimed item is kept as a value, so deferPausedPreparation can be given the claim it holds
  // even after the session row changes underneath.
  const std::optional<PlaylistExecutionItem> claimed = executionValue(
      awaitTask(repo().claimNextForPreparation(QStringLiteral("d1"), QStringLiteral("a"), QStringLiteral("w"))));
  ASSERT_TRUE(claimed);
  // Changes the session directly, as if the execution had been cancelled while the worker still
  // held the item.
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET state = 'cancelled' WHERE id = 'd1'"));
  EXPECT_FALSE(executionValue(awaitTask(repo().deferPausedPreparation(*claimed))));
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET state = 'active' WHERE id = 'd1'"));
  // The refused call left the claim in place, so the same item can still be handed back once the
  // session is active.
  EXPECT_TRUE(executionValue(awaitTask(repo().deferPausedPreparation(*claimed))));
  EXPECT_EQ(itemText(QStringLiteral("d1"), QStringLiteral("v"), "state"), QStringLiteral("skeleton"));
  // The attempt is cleared along with the state, which makes the item free for a new claim.
  EXPECT_EQ(itemText(QStringLiteral("d1"), QStringLiteral("v"), "runtime_attempt_id"), QStringLiteral("(null)"));
}

// The ids hold quotes, a statement separator, a comment mark and a letter outside ASCII. Values
// pasted into the SQL text instead of bound would break the statement or change its meaning.
TEST_F(PlaylistExecutionRepositoryTest, ReadsBindIdsOfAnyCharacters) {
  const QString odd = QStringLiteral("x'); DROP TABLE playlist_execution_items; --\"é");
  seedSession(odd, QStringLiteral("active"));
  seedItem(odd, QStringLiteral("v'1"), 0, QStringLiteral("queued"));
  seedSession(QStringLiteral("plain"), QStringLiteral("active"));
  // An empty list of ids gives an empty result and not an error, although an IN clause without
  // members is easily built wrong.
  EXPECT_TRUE(executionValue(awaitTask(repo().getSessionsByIds({}))).isEmpty());
  const QHash<QString, PlaylistExecutionSession> found =
      executionValue(awaitTask(repo().getSessionsByIds({odd, QStringLiteral("nope"), QStringLiteral("plain")})));
  // Three ids were asked for and two exist. The unknown one is left out of the hash, not entered
  // with an empty session.
  EXPECT_EQ(found.size(), 2);
  EXPECT_EQ(found.value(odd).title, QStringLiteral("List ") + odd);
  EXPECT_EQ(executionValue(awaitTask(repo().getItemsPage(odd, 10, 0))).size(), 1);
  EXPECT_EQ(executionValue(awaitTask(repo().getSession(odd)))->id, odd);
  // A missing session is a success with an empty optional, so a caller can tell it from a failed
  // read.
  EXPECT_FALSE(executionValue(awaitTask(repo().getSession(QStringLiteral("nope")))));
  // Without an owner and attempt the write goes through on this item, which nobody has claimed.
  EXPECT_TRUE(executionValue(awaitTask(repo().updateItemState(odd, QStringLiteral("v'1"), std::nullopt, std::nullopt,
                                                              State::failed, QStringLiteral("'")))));
  EXPECT_EQ(itemText(odd, QStringLiteral("v'1"), "error_message"), QStringLiteral("'"));
  executionDone(awaitTask(repo().deleteExecution(odd)));
  EXPECT_TRUE(executionValue(awaitTask(repo().getItemsPage(odd, 10, 0))).isEmpty()) << "items go with the session";
  // The other session is still there, and both tables can still be queried after the odd id has
  // passed through reads, a write and the deletion.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_sessions")), 1);
}

TEST_F(PlaylistExecutionRepositoryTest, PagesRecoverableSessionsAndStartUpRepair) {
  seedSession(QStringLiteral("e1"), QStringLiteral("active"));
  // Inserted from the last position to the first, so the page below is in order only if the query
  // sorts by position.
  for (int i = 4; i >= 0; --i) seedItem(QStringLiteral("e1"), QStringLiteral("v%1").arg(i), i, QStringLiteral("queued"));
  QStringList page;
  // Limit 2 and offset 1 over positions 0 to 4 skip v0 and give v1 and v2.
  for (const PlaylistExecutionItem& item : executionValue(awaitTask(repo().getItemsPage(QStringLiteral("e1"), 2, 1)))) {
    page.append(item.videoId);
  }
  EXPECT_EQ(page, (QStringList{QStringLiteral("v1"), QStringLiteral("v2")}));

  struct Case {
    const char* id;
    const char* state;
    const char* intent;
    const char* organization;
    qint64 created;
  };
  // Those that must be left out mostly have the created time 1, so any that slipped in would
  // appear at the very front of the list. The intent, the organization state and the exact
  // spelling of the state each rule out at least one.
  for (const Case& c : {Case{"b-late", "preparing", "run", "pending", 30}, Case{"a-early", "enumerating", "run", "ready", 10},
                        Case{"a-tie", "queueing", "run", "pending", 10}, Case{"paused", "preparing", "pause", "pending", 1},
                        Case{"choice", "awaitingChoice", "run", "pending", 1},
                        Case{"org", "preparing", "run", "needs_attention", 1}, Case{"done", "failed", "run", "pending", 1},
                        Case{"unknown", "Preparing", "run", "pending", 1}}) {
    seedSession(QString::fromLatin1(c.id), QString::fromLatin1(c.state), QString::fromLatin1(c.intent),
                QStringLiteral("organization_state, created_at"),
                database::sqlArgs(QString::fromLatin1(c.organization), c.created));
  }
  QStringList recoverable;
  for (const PlaylistExecutionSession& s : executionValue(awaitTask(repo().getRecoverableSessions()))) recoverable.append(s.id);
  // Oldest first, with the id deciding between equal times: a-early and a-tie both have 10, then
  // b-late with 30. e1 was seeded with the fixture's own time and comes last.
  EXPECT_EQ(recoverable, (QStringList{QStringLiteral("a-early"), QStringLiteral("a-tie"), QStringLiteral("b-late"),
                                      QStringLiteral("e1")}));

  // Three items left over from an interrupted run: one without an owner, one still owned, and one
  // that is owned and already linked to a download.
  seedItem(QStringLiteral("b-late"), QStringLiteral("extracting"), 0, QStringLiteral("extracting"));
  seedItem(QStringLiteral("b-late"), QStringLiteral("owned"), 1, QStringLiteral("enriching"), QStringLiteral("runtime_owner_id"),
           database::sqlArgs(QStringLiteral("w")));
  seedDownload(9, QStringLiteral("queued"));
  seedItem(QStringLiteral("b-late"), QStringLiteral("linked"), 2, QStringLiteral("enriching"),
           QStringLiteral("download_id, runtime_owner_id, runtime_attempt_id"),
           database::sqlArgs(9, QStringLiteral("w"), QStringLiteral("a")));
  seedItem(QStringLiteral("paused"), QStringLiteral("extracting"), 0, QStringLiteral("extracting"));
  // Works over the whole store, not one execution, so all rows checked below are handled by this
  // single call.
  executionDone(awaitTask(repo().recoverInterruptedPreparation()));
  EXPECT_EQ(itemText(QStringLiteral("b-late"), QStringLiteral("extracting"), "state"), QStringLiteral("skeleton"));
  EXPECT_EQ(itemText(QStringLiteral("b-late"), QStringLiteral("owned"), "state"), QStringLiteral("enriching"))
      << "still held: the source executions' recovery releases it";
  // A download exists already, so going back to skeleton could start the same video a second time.
  // The item is failed with its own message and its claim is cleared.
  EXPECT_EQ(itemText(QStringLiteral("b-late"), QStringLiteral("linked"), "state"), QStringLiteral("failed"));
  EXPECT_EQ(itemText(QStringLiteral("b-late"), QStringLiteral("linked"), "error_message"),
            QStringLiteral("retry_dispatch_interrupted"));
  EXPECT_EQ(itemText(QStringLiteral("b-late"), QStringLiteral("linked"), "runtime_owner_id"), QStringLiteral("(null)"));
  // The same state as the item that was reset in b-late, but the paused session is passed over by
  // the repair.
  EXPECT_EQ(itemText(QStringLiteral("paused"), QStringLiteral("extracting"), "state"), QStringLiteral("extracting"));
}

// Watches deliver from the event loop, so the test waits with runUntil for a condition to hold
// instead of counting on a fixed number of emissions after each write.
TEST_F(PlaylistExecutionRepositoryTest, WatchesEmitCompleteFreshResults) {
  std::optional<QSet<QString>> blank;
  PlaylistExecutionWatch<QSet<QString>> none = repo().watchAcceptedSourceUrls({QStringLiteral("  "), QString()});
  none.start([&blank](const core::Result<QSet<QString>>& urls) { blank = urls.dataOrThrow(); });
  // No runUntil before this check: with nothing but blank URLs the empty answer must arrive during
  // start() itself.
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->isEmpty());

  const QString itemUrl = QStringLiteral("https://www.youtube.com/watch?v=covered");
  const QString sourceUrl = QStringLiteral("https://example.test/list/s1");
  int emissions = 0;
  QSet<QString> accepted;
  // The leading space is trimmed, as the result below holds the URL without it. The third URL
  // belongs to no execution and must stay out.
  PlaylistExecutionWatch<QSet<QString>> urls =
      repo().watchAcceptedSourceUrls({QStringLiteral(" ") + itemUrl, sourceUrl, QStringLiteral("https://other.test/")});
  urls.start([&](const core::Result<QSet<QString>>& result) {
    ++emissions;
    accepted = executionValue(result);
  });
  // The first emission comes without any write and reports the current state, which is empty here.
  ASSERT_TRUE(runUntil([&] { return emissions == 1; }, std::chrono::seconds(10)));
  EXPECT_TRUE(accepted.isEmpty());
  seedSession(QStringLiteral("s1"), QStringLiteral("active"));
  seedSession(QStringLiteral("s2"), QStringLiteral("active"));
  // Written directly because the test needs a canonical_url of its own choosing for the item.
  exec(QStringLiteral("INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, state) "
                      "VALUES ('s2', 'covered', ?, 0, 'queued')"),
       database::sqlArgs(itemUrl));
  ASSERT_TRUE(runUntil([&] { return accepted.size() == 2; }, std::chrono::seconds(10)));
  // The two URLs match in different places: itemUrl through the canonical_url of an item in s2,
  // and sourceUrl through the session s1 itself.
  EXPECT_EQ(accepted, (QSet<QString>{itemUrl, sourceUrl}));

  // Pending single items: only "item" projections that have not ended, at most 50.
  for (int i = 0; i < 55; ++i) {
    // The ids are padded to two digits and each is created one second after the last. The newest,
    // i54, is completed, so it must be left out although it would otherwise head the list.
    seedSession(QStringLiteral("i%1").arg(i, 2, 10, QLatin1Char('0')), i == 54 ? QStringLiteral("completed") : QStringLiteral("preparing"),
                QStringLiteral("run"), QStringLiteral("history_projection, created_at"),
                database::sqlArgs(QStringLiteral("item"), kExecutionClockStart + i));
  }
  std::optional<QList<PlaylistExecutionSession>> pending;
  PlaylistExecutionWatch<QList<PlaylistExecutionSession>> pendingWatch = repo().watchPendingItemSessions();
  pendingWatch.start([&pending](const core::Result<QList<PlaylistExecutionSession>>& rows) { pending = executionValue(rows); });
  ASSERT_TRUE(runUntil([&] { return pending.has_value(); }, std::chrono::seconds(10)));
  // Of 55 sessions 54 are still pending. Newest first and cut at 50, the list runs from i53 down
  // to i04.
  ASSERT_EQ(pending->size(), 50);
  EXPECT_EQ(pending->first().id, QStringLiteral("i53"));

  std::optional<QList<PlaylistExecutionItem>> items;
  PlaylistExecutionWatch<QList<PlaylistExecutionItem>> itemWatch = repo().watchItemsPage(QStringLiteral("s2"), 10, 0);
  itemWatch.start([&items](const core::Result<QList<PlaylistExecutionItem>>& rows) { items = executionValue(rows); });
  // The item was stored before this watch began, so it has to arrive with the first result and not
  // through a later change.
  ASSERT_TRUE(runUntil([&] { return items && items->size() == 1; }, std::chrono::seconds(10)));
  exec(QStringLiteral("UPDATE playlist_execution_items SET state = 'completed' WHERE execution_id = 's2'"));
  ASSERT_TRUE(runUntil([&] { return items && items->front().state == State::completed; }, std::chrono::seconds(10)));
}

// Two parts: the counts in a single summary, then 200 quick commits while the watch is open.
// Emissions may be merged, but the last one must show the final state.
TEST_F(PlaylistExecutionRepositoryTest, HistorySummariesFollowABurstOfWrites) {
  for (int e = 0; e < 50; ++e) {
    const QString id = QStringLiteral("x%1").arg(e);
    // The submission id is what puts a session into the history; the session named plain below has
    // none and must not be counted.
    seedSession(id, QStringLiteral("active"), QStringLiteral("run"), QStringLiteral("submission_id"),
                database::sqlArgs(QStringLiteral("sub-") + id));
    for (int i = 0; i < 4; ++i) seedItem(id, QStringLiteral("v%1").arg(i), i, QStringLiteral("queued"));
  }
  seedSession(QStringLiteral("plain"), QStringLiteral("active"));
  seedItem(QStringLiteral("plain"), QStringLiteral("v"), 0, QStringLiteral("queued"));
  // The one item with a start time, so nextStartAt must come from here.
  seedItem(QStringLiteral("x0"), QStringLiteral("live"), 9, QStringLiteral("skeleton"),
           QStringLiteral("trigger_kind, scheduled_start_at"), database::sqlArgs(QStringLiteral("liveWatch"), 1'900'000'000));
  // Holds a probe lease and is in a retry at once, so it does not fit into a single group.
  seedItem(QStringLiteral("x0"), QStringLiteral("grace"), 10, QStringLiteral("skeleton"),
           QStringLiteral("trigger_kind, archive_fallback_state, probe_lease_owner_id"),
           database::sqlArgs(QStringLiteral("liveWatch"), QStringLiteral("startup_grace_retry"), QStringLiteral("p")));

  int emissions = 0;
  QHash<QString, PlaylistExecutionHistorySummary> last;
  PlaylistExecutionWatch<QHash<QString, PlaylistExecutionHistorySummary>> watch = repo().watchHistorySummaries();
  watch.start([&](const core::Result<QHash<QString, PlaylistExecutionHistorySummary>>& result) {
    ++emissions;
    last = executionValue(result);
  });
  ASSERT_TRUE(runUntil([&] { return emissions == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(last.size(), 50) << "executions without a submission id are not in the history";
  const PlaylistExecutionHistorySummary x0 = last.value(QStringLiteral("x0"));
  // Four queued items and the two live ones. The live items alone account for one waiting, one
  // checking and one recovering, so these groups overlap and the counts need not add up to
  // itemCount.
  EXPECT_EQ(x0.itemCount, 6);
  // The four queued items; live watches still in skeleton do not count as active.
  EXPECT_EQ(x0.activeCount, 4);
  EXPECT_EQ(x0.transferringCount, 0) << "queued items are not transferring";
  EXPECT_EQ(x0.waitingLiveCount, 1);
  EXPECT_EQ(x0.checkingLiveCount, 1);
  EXPECT_EQ(x0.recoveringCount, 1);
  EXPECT_EQ(x0.nextStartAt, database::dateTimeFromUnixSeconds(1'900'000'000));
  EXPECT_EQ(x0.firstUrl, QStringLiteral("https://example.test/watch/v0"));

  // 200 committed writes through the repository, each its own commit.
  int commits = 0;
  // w % 50 picks the session and w / 50 the video, so each of the 200 queued items is written
  // exactly once. For w = 73 that is v1 of x23.
  for (int w = 0; w < 200; ++w) {
    const QString id = QStringLiteral("x%1").arg(w % 50);
    const QString video = QStringLiteral("v%1").arg(w / 50);
    // For x0 the writes are w = 0, 50, 100 and 150. The first and last divide by 3 and fail, the
    // other two complete, which gives the 4 ended items checked at the end.
    const State state = w % 3 == 0 ? State::failed : State::completed;
    EXPECT_TRUE(executionValue(awaitTask(repo().updateItemState(id, video, std::nullopt, std::nullopt, state,
                                                                QStringLiteral("e%1").arg(w)))));
    ++commits;
  }
  // Opens a second watch and takes its first result as the reference, so the long-running watch is
  // compared with a new read and not with figures worked out by hand.
  const auto fresh = [this] {
    // Declared before the watch, and so destroyed after it: the callback keeps a reference to this
    // variable.
    std::optional<QHash<QString, PlaylistExecutionHistorySummary>> out;
    PlaylistExecutionWatch<QHash<QString, PlaylistExecutionHistorySummary>> once = repo().watchHistorySummaries();
    once.start([&out](const core::Result<QHash<QString, PlaylistExecutionHistorySummary>>& r) { out = executionValue(r); });
    runUntil([&] { return out.has_value(); }, std::chrono::seconds(10));
    return out.value_or(QHash<QString, PlaylistExecutionHistorySummary>{});
  };
  // Read after the last commit, so it already holds all 200 writes.
  const QHash<QString, PlaylistExecutionHistorySummary> expected = fresh();
  ASSERT_TRUE(runUntil([&] { return last == expected; }, std::chrono::seconds(10)));
  // Lets the event loop run on after the match, so that a late emission with older data would
  // still be noticed.
  app::testing::runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(last, expected);
  // At most one emission for each commit and one for the start, 201 in all. Fewer is fine, as
  // close changes may share one.
  EXPECT_LE(emissions, commits + 1);
  EXPECT_EQ(last.value(QStringLiteral("x0")).completedCount + last.value(QStringLiteral("x0")).failedCount, 4);
  // x0 has two failures, e0 on v0 and e150 on v3; the summary keeps the one from the earlier
  // position.
  EXPECT_EQ(last.value(QStringLiteral("x0")).firstFailureMessage, QStringLiteral("e0"));
}

// The text comes from a database column, so it may hold anything. Broken JSON gives an empty list
// as a whole, while valid JSON keeps its positive whole numbers once each, in their order, and
// drops the other elements.
TEST(PlaylistExecutionDownloadIdsTest, MalformedAndHugeListsReadAsTheValidIdsTheyHold) {
  struct Case {
    const char* json;
    QList<qint64> ids;
  };
  // Traced: [3, "4", 2.5, -1, 0, 5, 3] loses the string, the fraction, the two numbers below 1 and
  // the second 3, leaving 3 and 5. Nested values are not searched, so [1, 2] and {"x": 8} add
  // nothing beside the 6. A number too large for qint64 is dropped without harming the 9 after it.
  // "[1, 2" gives nothing at all, not the ids before the break.
  for (const Case& c : {Case{"not json", {}}, Case{"{\"a\": [1]}", {}}, Case{"7", {}}, Case{"[3, \"4\", 2.5, -1, 0, 5, 3]", {3, 5}},
                        Case{"[[1, 2], 6, {\"x\": 8}, null, true]", {6}}, Case{"[1, 2", {}}, Case{"[1] [2]", {}},
                        Case{"[18446744073709551615, 9]", {9}}, Case{"", {}}, Case{"[12,15]", {12, 15}},
                        Case{" [ 4 , 4, 0 ] ", {4}}, Case{"[1 2]", {}}, Case{"[1,]", {}}, Case{"[,1]", {}},
                        Case{"[01]", {}}, Case{"[]", {}}, Case{"[1e2]", {}}, Case{"[\t3]", {3}}}) {
    EXPECT_EQ(decodeDownloadIdArray(QString::fromLatin1(c.json)), c.ids) << c.json;
  }
  // The single id comes first and the list follows without repeats: 7 with [7, 9, 7, -1] gives 7
  // and 9.
  EXPECT_EQ(linkedDownloadIds(7, QStringLiteral("[7, 9, 7, -1]")), (QList<qint64>{7, 9}));
  // 200,000 open brackets would exhaust the stack of a parser that recursed for each level without
  // a limit.
  EXPECT_TRUE(decodeDownloadIdArray(QString(200'000, QLatin1Char('['))).isEmpty()) << "deeper than the limit";

  QString huge = QStringLiteral("[");
  // The finished text has about 6.9 million characters, so this avoids growing it again and again
  // while it is built.
  huge.reserve(8'000'000);
  for (int i = 1; i <= 1'000'000; ++i) {
    // Every thousandth number is negative and will be dropped: 1,000 of 1,000,000, which leaves
    // the 999,000 distinct ids expected below.
    huge += QString::number(i % 1000 == 0 ? -i : i);
    huge += QLatin1Char(',');
  }
  // The string closes the list after the last comma. A comma right before the bracket would make
  // the whole text invalid, as "[1,]" shows above.
  huge += QStringLiteral("\"end\"]");
  QElapsedTimer timer;
  // Started after the text is built, so the time covers the decoding and not the setup.
  timer.start();
  const QList<qint64> ids = decodeDownloadIdArray(huge);
  EXPECT_EQ(ids.size(), 999'000);
  // The limit is wide enough for a slow machine. Searching the ids found so far for each new one
  // would need around half a million million comparisons, far beyond it.
  EXPECT_LT(timer.elapsed(), 30'000) << "linear, not quadratic";
}

}  // namespace
}  // namespace app::executions
