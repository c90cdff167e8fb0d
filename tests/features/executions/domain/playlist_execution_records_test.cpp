// The execution records: stored enumeration texts and their fallbacks, the JSON columns, the group
// id of an execution's downloads, and reading rows written into the real tables.

#include "features/executions/public/domain/playlist_execution_records.h"

#include "features/download_views/list/download_list_seed_fixture.h"
#include "features/executions/public/data/playlist_execution_repository.h"

#include <gtest/gtest.h>

namespace app::executions {
namespace {

// Checks how text and JSON kept in the database become execution values and how the values are
// written back. The first tests call the converters directly or build a session by hand; where one
// object is reused, each expectation depends on the assignments above it. The last test starts
// from a seeded database: its fixture supplies the loaded sessions, and the repository then reads
// items and summaries, so the same fallbacks are seen on rows. Bad stored data is expected to give
// a defined value or an empty result, not an error.
TEST(PlaylistExecutionRecordsTest, StoredTextsRoundTripAndUnknownTextsFallBack) {
  for (PlaylistExecutionState state : PlaylistExecutionStates::values()) {
    EXPECT_EQ(PlaylistExecutionStates::fromWire(wireValue(state)), state);
  }
  for (PlaylistExecutionItemState state : PlaylistExecutionItemStates::values()) {
    EXPECT_EQ(PlaylistExecutionItemStates::fromWire(wireValue(state)), state);
  }
  EXPECT_EQ(wireValue(PlaylistExecutionState::awaitingChoice), QStringLiteral("awaitingChoice"));
  EXPECT_EQ(wireValue(PlaylistExecutionState::completedWithErrors), QStringLiteral("completed_with_errors"));
  EXPECT_EQ(wireValue(PlaylistExecutionItemState::postProcessing), QStringLiteral("post_processing"));
  EXPECT_EQ(toString(PlaylistExecutionState::awaitingChoice), QStringLiteral("PlaylistExecutionState.awaitingChoice"));
  EXPECT_EQ(PlaylistExecutionStates::terminalWireValues(),
            (QStringList{QStringLiteral("completed"), QStringLiteral("completed_with_errors"),
                         QStringLiteral("needs_attention"), QStringLiteral("cancelled"), QStringLiteral("failed")}));

  // Matching is exact, and the spelling is not uniform across states: awaitingChoice is stored in
  // camel case while completed_with_errors has underscores. So "awaiting_choice" and
  // "completedWithErrors" are both unknown, as is "Active" with its capital, and all of them end
  // as failed.
  for (const char* text : {"", "Active", "completedWithErrors", "awaiting_choice"}) {
    EXPECT_EQ(PlaylistExecutionStates::fromWire(QString::fromLatin1(text)), PlaylistExecutionState::failed) << text;
  }
  EXPECT_EQ(PlaylistExecutionItemStates::fromWire(QStringLiteral("postProcessing")), PlaylistExecutionItemState::failed);
  EXPECT_EQ(PlaylistExecutionSelectionModes::fromWire(QStringLiteral("entire_playlist")),
            PlaylistExecutionSelectionMode::entirePlaylist);
  // Each enumeration has its own fallback: an unknown selection mode reads as explicit_, so a
  // misspelt text does not widen the selection to the entire playlist, and an unknown control
  // intent below reads as run.
  EXPECT_EQ(PlaylistExecutionSelectionModes::fromWire(QStringLiteral("entirePlaylist")),
            PlaylistExecutionSelectionMode::explicit_);
  EXPECT_EQ(PlaylistExecutionControlIntents::fromWire(QStringLiteral("Pause")), PlaylistExecutionControlIntent::run);
  EXPECT_EQ(PlaylistExecutionControlIntents::fromWire(QStringLiteral("cancel")), PlaylistExecutionControlIntent::cancel);
}

TEST(PlaylistExecutionRecordsTest, JsonColumnsReadLeniently) {
  // Entries that are not strings are dropped one by one and the good ones kept, whereas text that
  // does not parse, or whose root is not an array, gives an empty list.
  EXPECT_EQ(decodeVideoIdList(QStringLiteral(R"([1, "a", null])")), QStringList{QStringLiteral("a")});
  EXPECT_TRUE(decodeVideoIdList(QStringLiteral("not json")).isEmpty());
  EXPECT_TRUE(decodeVideoIdList(QStringLiteral(R"({"a": 1})")).isEmpty());
  EXPECT_TRUE(decodeVideoIdList(std::nullopt).isEmpty());
  // An empty list encodes to no value rather than to "[]", which pairs with the decoder above
  // reading an absent column as empty.
  EXPECT_FALSE(encodeVideoIdList({}));
  EXPECT_EQ(encodeVideoIdList({QStringLiteral("x"), QStringLiteral("y")}), QStringLiteral(R"(["x","y"])"));

  // The single id and the JSON array merge into one list without duplicates: 7 comes from both
  // places but appears once, 9 is added, and -1 is dropped because an id must be positive. The
  // next line shows that 0 is dropped too.
  EXPECT_EQ(decodeDownloadIds(7, QStringLiteral("[7, 9, 7, -1]")), (QList<qint64>{7, 9}));
  EXPECT_TRUE(decodeDownloadIds(0, std::nullopt).isEmpty());
  // Only whole JSON numbers count as ids: the text "4" and the fraction 2.5 are skipped, not
  // converted or rounded, which leaves 3 and 5.
  EXPECT_EQ(decodeDownloadIds(std::nullopt, QStringLiteral(R"([3, "4", 2.5, 5])")), (QList<qint64>{3, 5}));

  // Each field is judged on its own. The title is trimmed to "Song", while an empty author and a
  // numeric thumbnail become absent without spoiling the title.
  const PlaylistExecutionFlatMetadata metadata =
      decodeFlatMetadata(QStringLiteral(R"({"title": "  Song ", "author": "", "thumbnail": 4})"));
  EXPECT_EQ(metadata.title, QStringLiteral("Song"));
  EXPECT_FALSE(metadata.author);
  EXPECT_FALSE(metadata.thumbnail);
  EXPECT_FALSE(decodeFlatMetadata(QStringLiteral("[]")).title);
}

TEST(PlaylistExecutionRecordsTest, ControlFailuresReadOnlyInTheirStoredForm) {
  const PlaylistExecutionControlFailure failure{2, 1, QStringLiteral("earlier")};
  // The comparison is with the whole text, so the order of the keys is part of what is pinned, not
  // just their values.
  EXPECT_EQ(failure.toStoredSummary(),
            QStringLiteral(R"({"localizationKey":"batchOps.partialFailure","succeeded":2,"failed":1,"previousErrorSummary":"earlier"})"));
  EXPECT_EQ(PlaylistExecutionControlFailure::fromStoredSummary(failure.toStoredSummary()), failure);
  // Each text breaks one condition: no failures at all, a different key, a count given as text, a
  // negative count, an earlier summary that is not a string, and finally two inputs that are no
  // JSON object. An ordinary error message in the same column therefore does not pass for a
  // control failure.
  for (const char* text :
       {R"({"localizationKey":"batchOps.partialFailure","succeeded":2,"failed":0})",
        R"({"localizationKey":"other","succeeded":2,"failed":1})",
        R"({"localizationKey":"batchOps.partialFailure","succeeded":"2","failed":1})",
        R"({"localizationKey":"batchOps.partialFailure","succeeded":-1,"failed":1})",
        R"({"localizationKey":"batchOps.partialFailure","succeeded":1,"failed":1,"previousErrorSummary":3})", "oops", ""}) {
    EXPECT_FALSE(PlaylistExecutionControlFailure::fromStoredSummary(QString::fromLatin1(text))) << text;
  }
  // The stored summary stays the same in both checks and only the state changes: a cancelled
  // session no longer reports the control failure even though the text is still there.
  PlaylistExecutionSession session;
  session.state = PlaylistExecutionState::active;
  session.errorSummary = PlaylistExecutionControlFailure{0, 3, std::nullopt}.toStoredSummary();
  EXPECT_TRUE(session.controlFailure());
  session.state = PlaylistExecutionState::cancelled;
  EXPECT_FALSE(session.controlFailure());
}

TEST(PlaylistExecutionRecordsTest, DownloadGroupIdsOfPlaylistsBatchesAndHeroRequests) {
  PlaylistExecutionSession session;
  session.id = QStringLiteral("3f2a0c1e-9b7d-4c11-8e2f-aa00bb11cc22");
  session.sourcePlaylistId = QStringLiteral("  PL123 ");
  // The suffix is the first sixteen hex digits of the execution id with the dashes removed:
  // 3f2a0c1e, 9b7d and 4c11 join to 3f2a0c1e9b7d4c11. The playlist id is trimmed first.
  EXPECT_EQ(session.downloadGroupId(), QStringLiteral("PL123__sel_3f2a0c1e9b7d4c11"));
  // An id with no hex digits still gives a suffix of full length, made of zeros. A short one such
  // as ABCDEF is put in lower case and padded on the right to sixteen.
  session.id = QStringLiteral("xyz");
  EXPECT_EQ(session.downloadGroupId(), QStringLiteral("PL123__sel_0000000000000000"));
  session.id = QStringLiteral("ABCDEF");
  EXPECT_EQ(session.downloadGroupId(), QStringLiteral("PL123__sel_abcdef0000000000"));
  // A playlist id of spaces counts as none, so the group is named after the execution itself, with
  // its id unshortened after "batch_".
  session.sourcePlaylistId = QStringLiteral("   ");
  session.id = QStringLiteral("xyz");
  EXPECT_EQ(session.downloadGroupId(), QStringLiteral("batch_xyz"));

  session.id = QStringLiteral("hero-42");
  session.sourceKind = QStringLiteral("single_media");
  EXPECT_TRUE(session.isHeroSingleRequest());
  EXPECT_EQ(session.downloadGroupId(), QStringLiteral("single_hero-42"));
  session.sourceKind = QStringLiteral("fixed_collection");
  EXPECT_FALSE(session.isHeroSingleRequest());

  PlaylistMaterializationResult result;
  result.downloadId = 5;
  EXPECT_EQ(result.linkedDownloadIds(), QList<qint64>{5});
  result.downloadId.reset();
  EXPECT_TRUE(result.linkedDownloadIds().isEmpty());
}

// The argument matters only once the execution has ended: true changes nothing while it is active
// but does offer a retry after completion. An organisation state of needs_attention is enough by
// itself, even for an active execution, and a cancelled one is offered a retry without either.
TEST(PlaylistExecutionRecordsTest, RetryIsOfferedForTerminalTroubleOrAnOrganisationProblem) {
  PlaylistExecutionSession session;
  session.state = PlaylistExecutionState::active;
  EXPECT_FALSE(session.shouldOfferRetry(true));
  session.organizationState = QStringLiteral("needs_attention");
  EXPECT_TRUE(session.shouldOfferRetry(false));
  session.organizationState = QStringLiteral("ready");
  session.state = PlaylistExecutionState::completed;
  EXPECT_FALSE(session.shouldOfferRetry(false));
  EXPECT_TRUE(session.shouldOfferRetry(true));
  session.state = PlaylistExecutionState::cancelled;
  EXPECT_TRUE(session.shouldOfferRetry(false));
}

class PlaylistExecutionReaderTest : public testing::DownloadListSeedTest {};

TEST_F(PlaylistExecutionReaderTest, RowsOfTheRealTablesReadAsRecords) {
  // A missing label is reported without ending the test, because the fatal ASSERT macros cannot be
  // used in a function that returns a value. The default session returned lets the remaining
  // checks run.
  auto find = [this](const QString& label) {
    const QString id = seed_.executions.value(label);
    for (const PlaylistExecutionSession& s : sessions_) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << label.toStdString();
    return PlaylistExecutionSession();
  };
  // Equal sizes show that no stored row was left out, not even the one with unreadable texts.
  ASSERT_EQ(sessions_.size(), seed_.executions.size());
  // Newest first.
  EXPECT_EQ(sessions_.front().id, seed_.executions.value(QStringLiteral("with_downloads")));

  const PlaylistExecutionSession unreadable = find(QStringLiteral("unreadable"));
  EXPECT_EQ(unreadable.state, PlaylistExecutionState::failed);
  EXPECT_EQ(unreadable.controlIntent, PlaylistExecutionControlIntent::run);
  EXPECT_EQ(find(QStringLiteral("pending_preparing")).controlIntent, PlaylistExecutionControlIntent::pause);
  EXPECT_EQ(find(QStringLiteral("terminal")).state, PlaylistExecutionState::completedWithErrors);
  EXPECT_EQ(find(QStringLiteral("grouped")).state, PlaylistExecutionState::awaitingChoice);
  EXPECT_TRUE(find(QStringLiteral("grouped")).projectsAsHistoryGroup());

  const PlaylistExecutionSession owner = find(QStringLiteral("with_downloads"));
  // The group id computed from the session must equal the playlist id on the download row, since
  // that equality ties a download to its execution.
  EXPECT_EQ(owner.downloadGroupId(), row(QStringLiteral("exec_1")).playlistId);
  EXPECT_EQ(owner.createdAt, now_.addSecs(-60));

  // Unfinished, newest first: a state text no version wrote reads as failed, which is finished.
  PlaylistExecutionRepository repository(*db_);
  auto all = testing::awaitTask(repository.getSessions());
  ASSERT_TRUE(all.isSuccess());
  QStringList pendingIds;
  for (const PlaylistExecutionSession& s : all.dataOrThrow()) {
    if (!isTerminal(s.state)) pendingIds << s.id;
  }
  // The grouped execution awaits a choice and so still counts as unfinished, while the unreadable
  // one is filtered out by its fallback to failed.
  EXPECT_EQ(pendingIds, (QStringList{seed_.executions.value(QStringLiteral("with_downloads")),
                                     seed_.executions.value(QStringLiteral("grouped")),
                                     seed_.executions.value(QStringLiteral("pending_recent")),
                                     seed_.executions.value(QStringLiteral("pending_stale")),
                                     seed_.executions.value(QStringLiteral("pending_preparing"))}));

  auto items = testing::awaitTask(repository.getItemsPage(owner.id, 100, 0));
  ASSERT_TRUE(items.isSuccess());
  const QList<PlaylistExecutionItem>& list = items.dataOrThrow();
  ASSERT_EQ(list.size(), 5);
  const qint64 exec1 = seed_.id(QStringLiteral("exec_1"));
  const qint64 exec2 = seed_.id(QStringLiteral("exec_2"));
  EXPECT_EQ(list[0].state, PlaylistExecutionItemState::needsAttention);
  EXPECT_EQ(list[0].downloadIds, (QList<qint64>{exec1, exec2}));
  EXPECT_EQ(list[1].state, PlaylistExecutionItemState::postProcessing);
  EXPECT_EQ(list[2].state, PlaylistExecutionItemState::failed);
  EXPECT_TRUE(list[2].downloadIds.isEmpty());
  EXPECT_TRUE(list[3].isLiveWatch());

  auto summaries = testing::awaitTask(repository.getItemSummaries());
  ASSERT_TRUE(summaries.isSuccess());
  // The summaries are keyed by execution id, and only the execution with items has an entry; the
  // other seeded sessions get none.
  ASSERT_EQ(summaries.dataOrThrow().size(), 1);
  const PlaylistExecutionHistorySummary summary = summaries.dataOrThrow().value(owner.id);
  // Completed 1, failed 2, active 1 and waiting 1 already add up to the five items, so the
  // transferring item must also be counted under one of the other figures. The counts are not
  // meant to be summed.
  EXPECT_EQ(summary.itemCount, 5);
  EXPECT_EQ(summary.completedCount, 1);
  EXPECT_EQ(summary.failedCount, 2);
  EXPECT_EQ(summary.activeCount, 1);
  EXPECT_EQ(summary.transferringCount, 1);
  EXPECT_EQ(summary.waitingLiveCount, 1);
  EXPECT_EQ(summary.firstTitle, QStringLiteral("Item v0"));
  EXPECT_EQ(summary.firstFailureMessage, QStringLiteral("geo_blocked:region"));
}

}  // namespace
}  // namespace app::executions
