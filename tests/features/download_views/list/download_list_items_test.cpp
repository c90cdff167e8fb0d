// The list entries: how downloads are grouped, the values a group derives, the history and
// pending-execution builders, and the entries of a seeded database.

#include "features/download_views/list/download_list_items.h"

#include "download_list_seed_fixture.h"
#include "features/download_views/list/download_list_items_history.h"
#include "features/downloads/public/analysis/extraction_notifier.h"

#include <gtest/gtest.h>

#include <functional>

namespace app::download_views {
namespace {

using testing::listTestIdentities;
using testing::listTestRefs;
using testing::listTestRow;

// Reduces an entry to its member ids in the order itemDownloads gives them, so one comparison of
// two lists checks both which rows belong to the entry and how they are sorted.
QList<qint64> itemsMemberIds(const DownloadListItem& item) {
  QList<qint64> out;
  for (DownloadRef d : itemDownloads(item)) out.append(d->id);
  return out;
}

// Makes an adjust callback for listTestRow. It captures by value, because the callback runs after
// the arguments of this call may be gone. With no index given, playlistIndex stays empty, which is
// its own case in the sorting of a group.
auto itemsInGroup(const QString& playlistId, std::optional<qint64> index = std::nullopt) {
  return [playlistId, index](downloads::DownloadEntity& d) {
    d.playlistId = playlistId;
    d.playlistIndex = index;
  };
}

// Replaces the url that listTestRow derives from the id. That default differs for each id, so rows
// could not share a link without this; adjust runs last in listTestRow, so the value set here
// stands.
auto itemsGallery(const QString& url) {
  return [url](downloads::DownloadEntity& d) {
    d.engine = downloads::DownloadEngine::galleryDl;
    d.url = url;
  };
}

// A session in the queueing phase with its counters left at their defaults. Tests that need
// totals, failures or another phase set them on the returned value.
downloads::PlaylistSession itemsSession(const QString& groupId, bool active = true) {
  downloads::PlaylistSession session;
  session.groupId = groupId;
  session.title = QStringLiteral("Running");
  session.isActive = active;
  session.phase = downloads::PlaylistSessionPhase::queueing;
  return session;
}

TEST(DownloadListItemsTest, AnActiveSessionComesFirstWithItsGroup) {
  EXPECT_TRUE(buildDownloadListItems({}, std::nullopt, true, {}).isEmpty());
  // A session with no rows yet still yields an entry. Its identity joins the group kind and the
  // whole group id, hence "group_batch_" followed by "batch_s".
  const auto lone = buildDownloadListItems({}, itemsSession(QStringLiteral("batch_s")), true, {});
  ASSERT_EQ(lone.size(), 1);
  ASSERT_TRUE(std::holds_alternative<PlaylistSessionItem>(lone.front()));
  EXPECT_TRUE(itemDownloads(lone.front()).isEmpty());
  EXPECT_EQ(itemIdentity(lone.front()), QStringLiteral("group_batch_batch_s"));

  const QList<downloads::DownloadEntity> rows{
      listTestRow(1, QStringLiteral("a.mp4")),
      listTestRow(2, QStringLiteral("b.mp4"), itemsInGroup(QStringLiteral("batch_s"))),
      listTestRow(3, QStringLiteral("c.mp4"), itemsInGroup(QStringLiteral("batch_s"))),
      listTestRow(4, QStringLiteral("d.mp4"), itemsInGroup(QStringLiteral("batch_s"))),
      listTestRow(5, QStringLiteral("e.mp4")),
  };
  // The session's group id carries a space on both sides, yet it still claims rows 2, 3 and 4 and
  // gives the trimmed identity. The entry moves ahead of download 1, although that row comes first
  // in the input, and no second group entry appears for the same batch.
  const auto items = buildDownloadListItems(listTestRefs(rows), itemsSession(QStringLiteral(" batch_s ")), true, {});
  EXPECT_EQ(listTestIdentities(items), (QStringList{QStringLiteral("group_batch_batch_s"), QStringLiteral("download_1"),
                                                 QStringLiteral("download_5")}));
  EXPECT_EQ(itemsMemberIds(items.front()), (QList<qint64>{2, 3, 4}));
  // Grouping off: the session is left to the list view.
  EXPECT_EQ(buildDownloadListItems(listTestRefs(rows), itemsSession(QStringLiteral("batch_s")), false, {}).size(), 5);
}

TEST(DownloadListItemsTest, SourceGroupsGroupOrListTheirMembersInGroupOrder) {
  const QString playlist = QStringLiteral("yt_PLa");
  const QList<downloads::DownloadEntity> rows{
      listTestRow(1, QStringLiteral("solo.mp4")),
      listTestRow(2, QStringLiteral("i3.mp4"), itemsInGroup(playlist, 3)),
      listTestRow(3, QStringLiteral("none.mp4"), itemsInGroup(playlist)),
      listTestRow(4, QStringLiteral("i1.mp4"), itemsInGroup(playlist, 1)),
      listTestRow(5, QStringLiteral("b.mp4"), itemsInGroup(playlist + QStringLiteral("__sel_0123456789abcdef"), 2)),
      listTestRow(6, QStringLiteral("B.mp4"), itemsInGroup(playlist + QStringLiteral("__sel_0123456789abcdef"), 2)),
      listTestRow(7, QStringLiteral("one.mp4"), itemsInGroup(QStringLiteral("batch_one"))),
  };
  // Even without group entries, members of a source group are gathered where the first of them is
  // met, here at row 2. The "__sel_" ids count as the same playlist, so the order is index 1 (row
  // 4), index 2 twice (row 6 "B.mp4" before row 5 "b.mp4"), index 3 (row 2), then row 3, which has
  // no index.
  const auto off = buildDownloadListItems(listTestRefs(rows), std::nullopt, false, {});
  EXPECT_EQ(listTestIdentities(off),
            (QStringList{QStringLiteral("download_1"), QStringLiteral("download_4"), QStringLiteral("download_6"),
                         QStringLiteral("download_5"), QStringLiteral("download_2"), QStringLiteral("download_3"),
                         QStringLiteral("download_7")}));

  // The same five rows now fold into one entry at the place of row 2. Its identity uses the
  // playlist id without the selection suffix, so a playlist and a selection from it do not show as
  // two groups.
  const auto on = buildDownloadListItems(listTestRefs(rows), std::nullopt, true, {});
  // Has to be an ASSERT: the lines below index into the list and would read past its end if an
  // entry were lacking.
  ASSERT_EQ(listTestIdentities(on), (QStringList{QStringLiteral("download_1"), QStringLiteral("group_ytSourcePlaylist_yt_PLa"),
                                              QStringLiteral("group_batch_batch_one")}));
  EXPECT_EQ(itemsMemberIds(on[1]), (QList<qint64>{4, 6, 5, 2, 3}));
  // A batch of one is still a group.
  const auto& batch = std::get<GroupedItem>(on[2]);
  EXPECT_EQ(batch.kind, GroupedItemKind::batch);
  EXPECT_EQ(batch.count(), 1);
}

TEST(DownloadListItemsTest, TikTokPostsAndGalleryCarouselsGroupFromTwoMembers) {
  // Takes the id and title and returns the callback for listTestRow. The source kind and the
  // selection id together mark a row as part of a post; the url plays no part, as each of these
  // rows keeps its own.
  auto tiktok = [](const QString& id, const QString& title) {
    return [id, title](downloads::DownloadEntity& d) {
      d.sourceKind = QStringLiteral("tiktok_post");
      d.sourceSelectionId = id;
      d.title = title;
    };
  };
  // The input order is mixed on purpose. Row 9 comes before row 3 of the same post, and row 3 has
  // a leading space in its selection id, so grouping has to trim the id and sort the members. Rows
  // 5 to 7 share a link but are heic files; rows 8 and 10 share another link and are png and jpg.
  const QList<downloads::DownloadEntity> rows{
      listTestRow(9, QStringLiteral("later.mp4"), tiktok(QStringLiteral("tiktok_post_a"), QStringLiteral("Second"))),
      listTestRow(3, QStringLiteral("first.jpg"), tiktok(QStringLiteral(" tiktok_post_a"), QStringLiteral("First"))),
      listTestRow(4, QStringLiteral("alone.mp4"), tiktok(QStringLiteral("tiktok_post_b"), QStringLiteral("Alone"))),
      listTestRow(5, QStringLiteral("x.heic"), itemsGallery(QStringLiteral("https://g.test/h"))),
      listTestRow(6, QStringLiteral("y.heic"), itemsGallery(QStringLiteral("https://g.test/h"))),
      listTestRow(7, QStringLiteral("z.heic"), itemsGallery(QStringLiteral("https://g.test/h"))),
      listTestRow(8, QStringLiteral("b.PNG"), itemsGallery(QStringLiteral("https://g.test/i"))),
      listTestRow(10, QStringLiteral("a.jpg"), itemsGallery(QStringLiteral("https://g.test/i"))),
  };
  // Post "b" has one member and stays a single. The three heic rows stay singles despite their
  // common link, while "b.PNG" and "a.jpg" form a carousel, so the extension is matched without
  // regard to case.
  const auto items = buildDownloadListItems(listTestRefs(rows), std::nullopt, true, {});
  EXPECT_EQ(listTestIdentities(items),
            (QStringList{QStringLiteral("group_tiktokPost_tiktok_post_a"), QStringLiteral("download_4"),
                         QStringLiteral("download_5"), QStringLiteral("download_6"), QStringLiteral("download_7"),
                         QStringLiteral("group_imageCarousel_https://g.test/i")}));
  const auto& post = std::get<GroupedItem>(items[0]);
  // The title matches that of row 3, which leads the group once sorted, and not that of row 9,
  // which was met first.
  EXPECT_EQ(post.title, QStringLiteral("First"));
  EXPECT_EQ(itemsMemberIds(items[0]), (QList<qint64>{3, 9}));
  // "a.jpg" (row 10) comes before "b.PNG" (row 8), the reverse of their input order.
  EXPECT_EQ(itemsMemberIds(items[5]), (QList<qint64>{10, 8}));
  EXPECT_FALSE(std::get<GroupedItem>(items[5]).title);
}

TEST(DownloadListItemsTest, UserPlaylistsPullTheirMembersToTheFirstMet) {
  const QList<downloads::DownloadEntity> rows{
      listTestRow(1, QStringLiteral("one.mp4")), listTestRow(2, QStringLiteral("two.mp4")),
      listTestRow(3, QStringLiteral("three.mp4")), listTestRow(4, QStringLiteral("four.mp4")),
  };
  // 3 is in A and B; A holds 4 then 3; B holds 3 and 1.
  const QList<downloads::UserPlaylistMembership> memberships{
      {3, QStringLiteral("A"), QStringLiteral("A"), 1}, {4, QStringLiteral("A"), QStringLiteral("A"), 0},
      {3, QStringLiteral("B"), QStringLiteral("B"), 0}, {1, QStringLiteral("B"), QStringLiteral("B"), 5},
      {99, QStringLiteral("B"), QStringLiteral("B"), 1},
  };
  // Row 1 is met first and belongs to B, so B is laid out at that point by position: 3 (position
  // 0), then 1 (position 5). Id 99 has no row and is passed over. Row 2 follows, row 3 is already
  // placed, and row 4 comes last because the other member of A has been used.
  EXPECT_EQ(listTestIdentities(buildDownloadListItems(listTestRefs(rows), std::nullopt, true, memberships)),
            (QStringList{QStringLiteral("download_3"), QStringLiteral("download_1"), QStringLiteral("download_2"),
                         QStringLiteral("download_4")}));
  // Now the order is 2, 3, 1, 4. Row 3 is the first playlist member met and is in both lists; A
  // comes first and gives 4, 3, and from B only row 1 is left to add. A download in two playlists
  // is thus listed once, and its place depends on the input order.
  const QList<downloads::DownloadEntity> reordered{rows[1], rows[2], rows[0], rows[3]};
  EXPECT_EQ(listTestIdentities(buildDownloadListItems(listTestRefs(reordered), std::nullopt, true, memberships)),
            (QStringList{QStringLiteral("download_2"), QStringLiteral("download_4"), QStringLiteral("download_3"),
                         QStringLiteral("download_1")}));

  // A gallery image in a playlist, before the rest of its link: a single with its playlist, and
  // again in the carousel; after them, only in the carousel.
  const QString link = QStringLiteral("https://g.test/c");
  const QList<downloads::DownloadEntity> images{listTestRow(5, QStringLiteral("p.jpg"), itemsGallery(link)),
                                     listTestRow(6, QStringLiteral("q.jpg"), itemsGallery(link)),
                                     listTestRow(7, QStringLiteral("r.jpg"), itemsGallery(link))};
  const QList<downloads::UserPlaylistMembership> member{{5, QStringLiteral("C"), QStringLiteral("C"), 0}};
  const auto before = buildDownloadListItems(listTestRefs(images), std::nullopt, true, member);
  EXPECT_EQ(listTestIdentities(before), (QStringList{QStringLiteral("download_5"), QStringLiteral("group_imageCarousel_") + link}));
  EXPECT_EQ(itemsMemberIds(before[1]), (QList<qint64>{5, 6, 7}));
  // The order is 6, 7, 5. Row 6 is in no playlist, so it opens the carousel with all three images,
  // and row 5 is already covered when its turn comes.
  const QList<downloads::DownloadEntity> after{images[1], images[2], images[0]};
  EXPECT_EQ(listTestIdentities(buildDownloadListItems(listTestRefs(after), std::nullopt, true, member)),
            QStringList{QStringLiteral("group_imageCarousel_") + link});
}

TEST(DownloadListItemsTest, GroupValuesCombineMembersSessionAndSummary) {
  const QList<downloads::DownloadEntity> rows{
      listTestRow(1, QStringLiteral("a.mp4"), [](downloads::DownloadEntity& d) { d.status = downloads::DownloadStatus::failed; }),
      listTestRow(2, QStringLiteral("b.mp4"), [](downloads::DownloadEntity& d) { d.status = downloads::DownloadStatus::failed; }),
      listTestRow(3, QStringLiteral("c.mp4"), [](downloads::DownloadEntity& d) { d.status = downloads::DownloadStatus::paused; }),
      listTestRow(4, QStringLiteral("d.mp4")),
  };
  GroupedItem group;
  // The group holds pointers into rows, so rows has to outlive it and must not be changed in a way
  // that moves its elements.
  group.downloads = listTestRefs(rows);
  group.groupId = QStringLiteral("batch_x");
  EXPECT_EQ(group.failedCount(), 2);
  // The two failed rows and the completed one count as processed; the paused row does not, as it
  // can still go on.
  EXPECT_EQ(group.processedCount(), 3);
  // One status stands for the whole group, and a failure outranks both the paused and the
  // completed member.
  EXPECT_EQ(group.aggregateStatus(), downloads::DownloadStatus::failed);

  // The session counted three failures, one of them a member: two more than the members show.
  downloads::PlaylistSession session = itemsSession(QStringLiteral("batch_x"), false);
  // With a session attached, the values must cover items that have no row as well. The total of 6
  // exceeds the 4 rows, and failureDownloadIds tells which session failures are also visible as
  // rows, so that row 1 is not counted twice.
  session.total = 6;
  session.failed = 3;
  session.skipped = 1;
  session.completed = 1;
  session.failureDownloadIds = {1};
  // The group receives its own constant copy. Later changes to the local session do not reach it,
  // which is why the pointer is set again after the phase changes below.
  group.playlistSession = std::make_shared<const downloads::PlaylistSession>(session);
  EXPECT_EQ(group.expectedCount(), 6);
  // Two failed rows plus the session failures without a row: 2 + (3 - 1) = 4. Adding the plain
  // counters would give 5.
  EXPECT_EQ(group.failedCount(), 4);
  // The 6 agrees with 3 processed rows, 2 failures without a row and 1 skipped item.
  EXPECT_EQ(group.processedCount(), 6);
  // Follows the session's own counters: 3 failed, 1 skipped and 1 completed make 5, whatever state
  // the rows are in.
  EXPECT_EQ(group.preparationProcessedCount(), 5);
  session.isActive = true;
  session.phase = downloads::PlaylistSessionPhase::extracting;
  group.playlistSession = std::make_shared<const downloads::PlaylistSession>(session);
  // While an active session is extracting, the group reads as pending, even though two members
  // have failed and the same rows gave failed above.
  EXPECT_EQ(group.aggregateStatus(), downloads::DownloadStatus::pending);

  GroupedItem completed;
  const QList<downloads::DownloadEntity> done{listTestRow(7, QStringLiteral("x.mp4")), listTestRow(8, QStringLiteral("y.mp4"))};
  completed.downloads = listTestRefs(done);
  EXPECT_EQ(completed.aggregateStatus(), downloads::DownloadStatus::completed);

  DownloadHistoryEntrySummary summary;
  summary.outputCount = 5;
  summary.completedCount = 4;
  summary.cancelledCount = 1;
  // Unlike the session, the summary is held by plain pointer. It has to outlive the group, and the
  // change to pausedOrWaitingCount below is seen without setting it again.
  completed.summary = &summary;
  // The summary wins over the rows: 5 outputs are counted though only two rows are loaded.
  // Processed is likewise 4 completed + 1 cancelled = 5.
  EXPECT_EQ(completed.count(), 5);
  EXPECT_EQ(completed.processedCount(), 5);
  // Both loaded rows are completed, but one cancelled output in the summary is enough to change
  // the status. One paused or waiting output then outranks the cancelled one.
  EXPECT_EQ(completed.aggregateStatus(), downloads::DownloadStatus::cancelled);
  summary.pausedOrWaitingCount = 1;
  EXPECT_EQ(completed.aggregateStatus(), downloads::DownloadStatus::paused);
}

TEST(DownloadListItemsTest, PendingExecutionsLeaveStaleAndMaterialisedOnesOut) {
  // A fixed time is handed to the builder, so the age limits below do not depend on when the test
  // runs.
  const QDateTime now(QDate(2026, 6, 17), QTime(15, 30), Qt::LocalTime);
  auto session = [&now](const QString& id, int minutesAgo, executions::PlaylistExecutionState state,
                        const QString& projection = QStringLiteral("item")) {
    executions::PlaylistExecutionSession s;
    s.id = id;
    s.state = state;
    s.historyProjection = projection;
    s.createdAt = now.addSecs(-60 * minutesAgo);
    return s;
  };
  using State = executions::PlaylistExecutionState;
  // Each session probes one rule. An active one is kept at exactly 10 minutes and dropped at 11; a
  // preparing one is kept even after 90. A completed one and one with the "group" projection are
  // left out however recent they are.
  const QList<executions::PlaylistExecutionSession> sessions{
      session(QStringLiteral("eleven"), 11, State::active), session(QStringLiteral("ten"), 10, State::active),
      session(QStringLiteral("old-preparing"), 90, State::preparing),
      session(QStringLiteral("done"), 1, State::completed),
      session(QStringLiteral("grouped"), 1, State::active, QStringLiteral("group")),
      session(QStringLiteral("taken"), 1, State::awaitingChoice),
  };
  // The group id is "batch_" plus the session id "taken". A row like this means the execution
  // already shows through its downloads, so a pending entry would list it twice.
  const QList<downloads::DownloadEntity> rows{listTestRow(1, QStringLiteral("a.mp4"), itemsInGroup(QStringLiteral("batch_taken")))};
  EXPECT_EQ(listTestIdentities(buildPendingExecutionItems(sessions, listTestRefs(rows), now)),
            (QStringList{QStringLiteral("execution_ten"), QStringLiteral("execution_old-preparing")}));
  EXPECT_TRUE(buildPendingExecutionItems({}, listTestRefs(rows), now).isEmpty());
}

TEST(DownloadListItemsTest, HistoryEntriesBecomeOneEntryEach) {
  // Builds a history entry with a lead download. Group kinds also get a summary, which has to be
  // created before its fields are set; its output count may exceed the one download carried here,
  // as in a page that holds only the head of a group.
  auto entry = [](DownloadHistoryEntryKind kind, qint64 id, const QString& groupId, qint64 outputs) {
    DownloadHistoryEntry e;
    e.kind = kind;
    e.download = listTestRow(id, QStringLiteral("m.mp4"));
    e.groupId = groupId;
    if (kind != DownloadHistoryEntryKind::download) {
      e.summary = DownloadHistoryEntrySummary();
      e.summary->outputCount = outputs;
      e.summary->activeCount = 1;
    }
    return e;
  };
  executions::PlaylistExecutionSession execution;
  execution.id = QStringLiteral("run-1");
  DownloadHistoryEntry executionEntry;
  executionEntry.kind = DownloadHistoryEntryKind::execution;
  executionEntry.executionSession = execution;
  // An entry of the download kind with no download set. It must vanish from the result without
  // disturbing its neighbours.
  DownloadHistoryEntry broken;
  broken.kind = DownloadHistoryEntryKind::download;
  const QList<DownloadHistoryEntry> entries{
      entry(DownloadHistoryEntryKind::download, 1, {}, 0),
      entry(DownloadHistoryEntryKind::sourceGroup, 2, QStringLiteral("batch_b"), 4),
      entry(DownloadHistoryEntryKind::sourceGroup, 3, QStringLiteral("yt_PLh"), 2),
      entry(DownloadHistoryEntryKind::tiktokPost, 4, QStringLiteral("tiktok_post_one"), 1),
      entry(DownloadHistoryEntryKind::tiktokPost, 5, QStringLiteral("tiktok_post_two"), 2),
      entry(DownloadHistoryEntryKind::imageGroup, 6, QStringLiteral("https://g.test/x"), 3),
      executionEntry,
      broken,
  };
  // Eight entries give seven items. A source group becomes a batch or a playlist according to its
  // group id. The post with one output becomes the single "download_4", while the post with two
  // stays a group, matching the rule of two members used for plain rows.
  const auto items = buildPagedDownloadListItems(entries);
  EXPECT_EQ(listTestIdentities(items),
            (QStringList{QStringLiteral("download_1"), QStringLiteral("group_batch_batch_b"),
                         QStringLiteral("group_ytSourcePlaylist_yt_PLh"), QStringLiteral("download_4"),
                         QStringLiteral("group_tiktokPost_tiktok_post_two"),
                         QStringLiteral("group_imageCarousel_https://g.test/x"), QStringLiteral("execution_run-1")}));
  const auto& batch = std::get<GroupedItem>(items[1]);
  EXPECT_EQ(batch.count(), 4);
  // The lead download is completed, but the summary has one active output, so the status comes
  // from the summary.
  EXPECT_EQ(batch.aggregateStatus(), downloads::DownloadStatus::downloading);
  // Compares addresses: the item points back into entries, so that list has to stay alive and
  // unchanged for as long as the items are used.
  EXPECT_EQ(batch.historyEntry, &entries[1]);

  // Only entries that stand for exactly one download can be selected: the plain download and the
  // post with one output. The lead download of a larger group is left out, since it does not
  // represent the whole group.
  QList<qint64> selectable;
  for (const downloads::DownloadEntity& d : selectableDownloadsFromHistoryEntries(entries)) selectable.append(d.id);
  EXPECT_EQ(selectable, (QList<qint64>{1, 4}));
  // The first six entries carry a download each, group leads included; the execution and the
  // broken entry add none.
  EXPECT_EQ(downloadsFromHistoryEntries(entries).size(), 6);
}

TEST(DownloadListItemsTest, TheAnalysisInProgressIsAProvisionalEntry) {
  downloads::ExtractionState state;
  // A default state has no analysis running, so there is no entry to show.
  EXPECT_FALSE(buildExtractionProvisionalItem(state));
  state.url = QStringLiteral("https://v.test/1");
  // The flags below are added one at a time and not cleared, so each check also tests precedence:
  // extracting wins over resolving, and handoff wins over both.
  state.isResolvingRequest = true;
  state.provisionalTitle = QStringLiteral("Soon");
  EXPECT_EQ(buildExtractionProvisionalItem(state)->phase, ExtractionProvisionalPhase::resolving);
  state.isExtracting = true;
  EXPECT_EQ(buildExtractionProvisionalItem(state)->phase, ExtractionProvisionalPhase::extracting);
  state.isAwaitingHandoff = true;
  const auto item = buildExtractionProvisionalItem(state);
  EXPECT_EQ(item->phase, ExtractionProvisionalPhase::handoff);
  // The identity rests on the url and not on the phase, so the entry keeps it while the analysis
  // moves on.
  EXPECT_EQ(itemIdentity(*item), QStringLiteral("extraction_https://v.test/1"));
  EXPECT_EQ(item->title, QStringLiteral("Soon"));
}

// Adds to the seeded fixture a way to build entries from the database rows. Expected identities
// are written through seed labels, because the ids are handed out when the rows are seeded.
class DownloadListItemsSeedTest : public testing::DownloadListSeedTest {
protected:
  QString single(const QString& rowLabel) const { return QStringLiteral("download_%1").arg(seed_.id(rowLabel)); }

  // The filter result goes into a field and not a local, because the returned entries hold
  // pointers to records rather than copies. A second call replaces it, so finish with the entries
  // of one call before making the next.
  QList<DownloadListItem> build(const std::optional<downloads::PlaylistSession>& session, bool grouping) {
    filtered_ = computeFilteredDownloads(downloads_, FilterState(), {});
    return buildDownloadListItems(filtered_.downloads, session, grouping, memberships_);
  }

  FilteredDownloads filtered_;
};

TEST_F(DownloadListItemsSeedTest, EntriesOfTheSeededDatabaseInListOrder) {
  using Groups = testing::DownloadListSeedGroups;
  // The full expected list in display order. Positions found in it are later used to index the
  // built items, so the two lists must match place by place.
  QStringList expected;
  for (const char* status : {"pending", "queued", "downloading", "postProcessing", "merging", "remuxing", "converting",
                             "paused", "completed", "failed", "cancelled", "waitingForNetwork"}) {
    expected << single(QStringLiteral("status_") + QLatin1String(status));
  }
  expected << single(QStringLiteral("audio_song")) << single(QStringLiteral("image_heic"))
           << single(QStringLiteral("video_upper")) << single(QStringLiteral("no_dot")) << single(QStringLiteral("dot_end"))
           << QStringLiteral("group_batch_") + Groups::batch << QStringLiteral("group_ytSourcePlaylist_") + Groups::playlist
           << QStringLiteral("group_tiktokPost_") + Groups::tiktokPair << single(QStringLiteral("tiktok_single"))
           << QStringLiteral("group_imageCarousel_") + Groups::carouselUrl << single(QStringLiteral("heic_1"))
           << single(QStringLiteral("heic_2")) << single(QStringLiteral("fav_2")) << single(QStringLiteral("fav_1"))
           << single(QStringLiteral("later_1")) << QStringLiteral("group_ytSourcePlaylist_yt_PLexec");
  const QList<DownloadListItem> items = build(std::nullopt, true);
  // Reports a difference but does not stop the test. The size ASSERT that follows does, and keeps
  // the indexing below within bounds.
  testing::expectSameIdentities(listTestIdentities(items), expected);
  ASSERT_EQ(items.size(), expected.size());

  // The playlist and its selection share one group, by index then name (capitals first).
  const qsizetype playlistAt = expected.indexOf(QStringLiteral("group_ytSourcePlaylist_") + Groups::playlist);
  QStringList members;
  // Turns ids back into seed labels, so a failure names the rows instead of showing bare numbers.
  for (DownloadRef d : itemDownloads(items[playlistAt])) members << label(d->id);
  EXPECT_EQ(members, (QStringList{QStringLiteral("yt_index_1"), QStringLiteral("sel_upper"), QStringLiteral("sel_lower"),
                                  QStringLiteral("yt_index_3"), QStringLiteral("yt_index_none")}));
  const auto& playlist = std::get<GroupedItem>(items[playlistAt]);
  EXPECT_EQ(playlist.title, QStringLiteral("Seed playlist"));
  EXPECT_EQ(playlist.aggregateStatus(), downloads::DownloadStatus::queued);
  const auto& batch = std::get<GroupedItem>(items[expected.indexOf(QStringLiteral("group_batch_") + Groups::batch)]);
  // The batch has one failed member, yet it reads as downloading: work in progress outranks a
  // failure, and failedCount still reports it.
  EXPECT_EQ(batch.aggregateStatus(), downloads::DownloadStatus::downloading);
  EXPECT_EQ(batch.failedCount(), 1);
}

TEST_F(DownloadListItemsSeedTest, ASessionOfTheBatchLeadsAndGroupingOffListsSingles) {
  using Groups = testing::DownloadListSeedGroups;
  const QList<DownloadListItem> items = build(itemsSession(Groups::batch), true);
  ASSERT_TRUE(std::holds_alternative<PlaylistSessionItem>(items.front()));
  EXPECT_EQ(itemsMemberIds(items.front()),
            (QList<qint64>{seed_.id(QStringLiteral("batch_1")), seed_.id(QStringLiteral("batch_2")),
                           seed_.id(QStringLiteral("batch_3"))}));
  // The session entry has the same identity as the batch group, so a count of one shows that it
  // takes the group's place instead of standing beside it.
  EXPECT_EQ(listTestIdentities(items).count(QStringLiteral("group_batch_") + Groups::batch), 1);

  const QStringList off = listTestIdentities(build(std::nullopt, false));
  // Singles of one playlist still stand together in group order. Taking five entries from the
  // first member on proves that nothing has slipped in between them.
  const qsizetype first = off.indexOf(single(QStringLiteral("yt_index_1")));
  EXPECT_EQ(off.mid(first, 5), (QStringList{single(QStringLiteral("yt_index_1")), single(QStringLiteral("sel_upper")),
                                            single(QStringLiteral("sel_lower")), single(QStringLiteral("yt_index_3")),
                                            single(QStringLiteral("yt_index_none"))}));
  // The grouping switch covers source groups only; the two posts of the pair still fold into one
  // entry when it is off.
  EXPECT_EQ(off.count(QStringLiteral("group_tiktokPost_") + Groups::tiktokPair), 1);
}

// What each entry shows: identity, kind of entry, title, and its downloads in order.
QStringList itemsDescribed(const QList<DownloadListItem>& items) {
  QStringList out;
  for (const DownloadListItem& item : items) {
    // The variant index is part of the line because a session entry and a batch group can share an
    // identity; without it, one could replace the other unnoticed.
    QString line = itemIdentity(item) + QLatin1Char('|') + QString::number(item.index());
    if (const auto* group = std::get_if<GroupedItem>(&item))
      line += QLatin1Char('|') + group->title.value_or(QStringLiteral("-")) + QLatin1Char('|') + name(group->kind);
    for (DownloadRef d : itemDownloads(item)) line += QLatin1Char(' ') + QString::number(d->id);
    out.append(line);
  }
  return out;
}

// Grouping read from the key index equals grouping read from the records, for any part of the
// records in any order, with or without a session, grouping or user playlists, and for records
// the index was not made from.
TEST_F(DownloadListItemsSeedTest, TheGroupKeyIndexGroupsAnyPartOfItsRecordsAsTheRecordsDo) {
  using Groups = testing::DownloadListSeedGroups;
  // Filters directly instead of calling build, since the index needs the source records as well as
  // the filtered pointers.
  filtered_ = computeFilteredDownloads(downloads_, FilterState(), {});
  const DownloadGroupKeyIndex index(filtered_.source);
  EXPECT_TRUE(index.isFor(filtered_.source));
  // The iterator constructor gives the new list its own storage, whereas a plain QList copy would
  // share it. Equal values are not enough for isFor: the index answers for the very records it was
  // made from.
  EXPECT_FALSE(index.isFor(QList<downloads::DownloadEntity>(filtered_.source.begin(), filtered_.source.end())));

  const QList<DownloadRef>& all = filtered_.downloads;
  QList<DownloadRef> everyOther;
  for (qsizetype i = 0; i < all.size(); i += 2) everyOther.append(all[i]);
  QList<DownloadRef> reversed(all.rbegin(), all.rend());
  // The same records copied: the index does not cover them, and must not answer for them.
  const QList<downloads::DownloadEntity> copies(filtered_.source.begin(), filtered_.source.end());
  // Joins records the index covers with copies it does not, so one call has to use both ways of
  // reading the key and still put members of the same group together.
  QList<DownloadRef> mixed = everyOther;
  for (qsizetype i = 1; i < copies.size(); i += 3) mixed.append(&copies[i]);
  // Holds pointers to the lists above, which all live to the end of the test, so the table copies
  // nothing.
  const struct {
    const char* what;
    const QList<DownloadRef>* part;
  } parts[] = {{"all", &all}, {"every other", &everyOther}, {"reversed", &reversed}, {"mixed with copies", &mixed}};
  for (const auto& part : parts) {
    for (bool grouping : {true, false}) {
      for (const std::optional<downloads::PlaylistSession>& session :
           {std::optional<downloads::PlaylistSession>(), std::optional<downloads::PlaylistSession>(itemsSession(Groups::batch))}) {
        for (bool withMemberships : {false, true}) {
          // Names the combination in a failure message. The loops run 4 parts x 2 x 2 x 2 = 32
          // cases through the same checks, which could not be told apart otherwise.
          SCOPED_TRACE(QStringLiteral("%1, grouping %2, session %3, memberships %4")
                           .arg(QLatin1String(part.what))
                           .arg(grouping)
                           .arg(session.has_value())
                           .arg(withMemberships)
                           .toStdString());
          const QList<downloads::UserPlaylistMembership> memberships = withMemberships ? memberships_ : QList<downloads::UserPlaylistMembership>();
          // The call without an index is the reference. The second call differs only in the last
          // argument, so a difference can come only from the index.
          const QStringList fromRecords =
              itemsDescribed(buildDownloadListItems(*part.part, session, grouping, memberships));
          const QStringList fromIndex =
              itemsDescribed(buildDownloadListItems(*part.part, session, grouping, memberships, &index));
          EXPECT_EQ(fromIndex, fromRecords);
          // Two empty lists would also be equal; this keeps the comparison from passing with
          // nothing compared.
          EXPECT_FALSE(fromRecords.isEmpty());
        }
      }
    }
  }
}

TEST_F(DownloadListItemsSeedTest, PendingExecutionsOfTheSeededTables) {
  // Kept in a local for the whole check, as the builder is given its list of pointers. The time
  // passed is the now_ the database was seeded with, so the ages of the executions are the same on
  // each run.
  const FilteredDownloads all = computeFilteredDownloads(downloads_, FilterState(), {});
  EXPECT_EQ(listTestIdentities(buildPendingExecutionItems(sessions_, all.downloads, now_)),
            (QStringList{QStringLiteral("execution_") + seed_.executions.value(QStringLiteral("pending_recent")),
                         QStringLiteral("execution_") + seed_.executions.value(QStringLiteral("pending_preparing"))}));
}

}  // namespace
}  // namespace app::download_views
