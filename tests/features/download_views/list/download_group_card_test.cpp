// The rules of a group's row and grid card: which members a command reaches, the main action, the
// title, the status counts, a TikTok post's formats, the stacked picture and the badges; and the
// member pages of a history group read through the real history repository, 200 a page.

#include "features/download_views/list/download_grid_cards.h"
#include "features/download_views/public/list/download_group_card.h"
#include "features/download_views/list/download_group_commands.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "download_list_seed_fixture.h"
#include "features/download_views/history/download_history_repository.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/download_history_seed.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace app::download_views {
namespace {

using l10n::AppLocalizations;
using testing::listTestRow;

// The group refers to the entities in the given list and does not own them, so a caller has to
// keep that list for as long as it reads the members.
GroupedItem groupOf(const QList<downloads::DownloadEntity>& rows, GroupedItemKind kind, const QString& id) {
  GroupedItem group;
  group.downloads = testing::listTestRefs(rows);
  group.kind = kind;
  group.groupId = id;
  return group;
}

// Every member carries the playlist id "batch_g", the same id the tests give their batch groups;
// this is what lets a batch find its members in a list. Without a file name it gets one from its
// id, so member 2 is "m2.mp4".
downloads::DownloadEntity member(qint64 id, downloads::DownloadStatus status, const QString& file = {}) {
  return listTestRow(id, file.isEmpty() ? QStringLiteral("m%1.mp4").arg(id) : file, [status](downloads::DownloadEntity& d) {
    d.status = status;
    d.playlistId = QStringLiteral("batch_g");
  });
}

TEST(DownloadGroupCardTest, MainActionFollowsTheGroupsState) {
  struct Case {
    const char* name;
    QList<downloads::DownloadStatus> statuses;
    GroupedItemKind kind;
    bool missing;
    bool sessionActive;
    std::optional<DownloadHistoryEntrySummary> summary;
    GroupedPrimaryAction expected;
  };
  // Stands for a history group of four outputs of which the list holds one. That one is completed,
  // so only the summary can tell that another member is running and may be paused.
  DownloadHistoryEntrySummary pausable;
  pausable.outputCount = 4;
  pausable.completedCount = 1;
  pausable.activeCount = 1;
  pausable.canPauseMembers = true;
  // The mixed rows also fix the order of the rules: a running session wins over a failed member, a
  // failed member over a completed one, and a downloading member over a queued one, which gives
  // pause and not start. Deleting is offered when every member is cancelled.
  const QList<Case> cases = {
      {"running session beats everything", {downloads::DownloadStatus::failed}, GroupedItemKind::batch, false, true, {}, GroupedPrimaryAction::cancelSession},
      {"finished carousel opens", {downloads::DownloadStatus::completed, downloads::DownloadStatus::completed}, GroupedItemKind::imageCarousel, false, false, {}, GroupedPrimaryAction::openCarousel},
      {"carousel with a missing file falls through", {downloads::DownloadStatus::completed, downloads::DownloadStatus::completed}, GroupedItemKind::imageCarousel, true, false, {}, GroupedPrimaryAction::none},
      {"failed member retries", {downloads::DownloadStatus::failed, downloads::DownloadStatus::completed}, GroupedItemKind::batch, false, false, {}, GroupedPrimaryAction::retry},
      {"paused resumes", {downloads::DownloadStatus::paused, downloads::DownloadStatus::completed}, GroupedItemKind::batch, false, false, {}, GroupedPrimaryAction::resume},
      {"downloading pauses", {downloads::DownloadStatus::downloading, downloads::DownloadStatus::queued}, GroupedItemKind::batch, false, false, {}, GroupedPrimaryAction::pause},
      {"history summary pauses a completed representative", {downloads::DownloadStatus::completed}, GroupedItemKind::ytSourcePlaylist, false, false, pausable, GroupedPrimaryAction::pause},
      {"queued starts", {downloads::DownloadStatus::queued, downloads::DownloadStatus::completed}, GroupedItemKind::batch, false, false, {}, GroupedPrimaryAction::start},
      {"all cancelled deletes", {downloads::DownloadStatus::cancelled, downloads::DownloadStatus::cancelled}, GroupedItemKind::batch, false, false, {}, GroupedPrimaryAction::deleteGroup},
      {"all completed has none", {downloads::DownloadStatus::completed, downloads::DownloadStatus::completed}, GroupedItemKind::batch, false, false, {}, GroupedPrimaryAction::none},
  };
  for (const Case& c : cases) {
    QList<downloads::DownloadEntity> rows;
    // A carousel's members are given image names, p0.jpg and p1.jpg; other kinds keep the video
    // name made by member().
    for (int i = 0; i < c.statuses.size(); ++i) rows.append(member(i + 1, c.statuses[i], c.kind == GroupedItemKind::imageCarousel ? QStringLiteral("p%1.jpg").arg(i) : QString()));
    GroupedItem group = groupOf(rows, c.kind, QStringLiteral("batch_g"));
    // The group holds only a pointer to the summary. It points into the table, which outlives the
    // group.
    if (c.summary) group.summary = &*c.summary;
    auto session = std::make_shared<downloads::PlaylistSession>();
    session->isActive = true;
    // The session is built in each round but attached only when the case asks for it, so in the
    // other cases the group has none at all rather than an inactive one.
    if (c.sessionActive) group.playlistSession = session;
    EXPECT_EQ(groupedPrimaryActionFor(group, c.missing), c.expected) << c.name;
  }

  // A one-shot browser POST that downloads cannot pause; the queued member then starts.
  QList<downloads::DownloadEntity> rows{member(1, downloads::DownloadStatus::downloading), member(2, downloads::DownloadStatus::queued)};
  // Both members are otherwise ordinary: with the default engine, a downloading and a queued
  // member give pause, as in the table above. Only the engine of the first one turns the answer
  // into start.
  rows[0].engine = downloads::DownloadEngine::nativePostOnce;
  const GroupedItem post = groupOf(rows, GroupedItemKind::batch, QStringLiteral("batch_g"));
  EXPECT_EQ(groupedPrimaryActionFor(post, false), GroupedPrimaryAction::start);
}

TEST(DownloadGroupCardTest, ActionDownloadsComeFromTheLiveListByKind) {
  QList<downloads::DownloadEntity> own{member(1, downloads::DownloadStatus::completed)};
  const GroupedItem batch = groupOf(own, GroupedItemKind::batch, QStringLiteral("batch_g"));
  QList<downloads::DownloadEntity> live{member(1, downloads::DownloadStatus::completed), member(2, downloads::DownloadStatus::failed),
                             listTestRow(3, QStringLiteral("other.mp4"))};
  QList<qint64> ids;
  // The group itself knows download 1 only. The live list adds download 2, which has the same
  // playlist id, and leaves out 3, which has none; a command thus reaches members the group's own
  // list does not hold.
  for (const downloads::DownloadEntity& d : resolveGroupedActionDownloads(batch, live)) ids.append(d.id);
  EXPECT_EQ(ids, (QList<qint64>{1, 2}));
  // Members that left the downloads state: the group's own downloads.
  const QList<downloads::DownloadEntity> gone = resolveGroupedActionDownloads(batch, {listTestRow(9, QStringLiteral("x.mp4"))});
  // Checks the size first, since front() must not be called on an empty list.
  ASSERT_EQ(gone.size(), 1);
  EXPECT_EQ(gone.front().id, 1);

  // A carousel skips a file of the same link that is not an image.
  auto gallery = [](qint64 id, const QString& name) {
    // Engine and link are the same for all files of the set, and the link is also the group's id
    // below. That is how the files are recognised as belonging together.
    return listTestRow(id, name, [](downloads::DownloadEntity& d) {
      d.engine = downloads::DownloadEngine::galleryDl;
      d.url = QStringLiteral("https://gallery.test/set/1");
    });
  };
  QList<downloads::DownloadEntity> images{gallery(10, QStringLiteral("a.jpg"))};
  const GroupedItem carousel = groupOf(images, GroupedItemKind::imageCarousel, QStringLiteral("https://gallery.test/set/1"));
  QList<downloads::DownloadEntity> all{gallery(10, QStringLiteral("a.jpg")), gallery(11, QStringLiteral("b.png")), gallery(12, QStringLiteral("c.mp4"))};
  ids.clear();
  for (const downloads::DownloadEntity& d : resolveGroupedActionDownloads(carousel, all)) ids.append(d.id);
  // Download 12 matches by engine and link but is an mp4, so only the two images are left.
  EXPECT_EQ(ids, (QList<qint64>{10, 11}));
}

TEST(DownloadGroupCardTest, TitlesStatusLineAndBadges) {
  // The separator goes together with the number: "clip - 12" becomes "clip". Only the last number
  // is taken, so "take 2 of 3" keeps its 2, and "_12" stays whole because nothing would be left of
  // it.
  const struct {
    QString in;
    QString out;
  } titles[] = {{"clip_03", "clip"}, {"clip - 12", "clip"}, {"_12", "_12"}, {"plain", "plain"}, {"take 2 of 3", "take 2 of"}};
  for (const auto& t : titles) EXPECT_EQ(stripTrailingIndex(t.in), t.out) << t.in.toStdString();

  QList<downloads::DownloadEntity> rows{listTestRow(1, QStringLiteral("clip_03.mp4"), [](downloads::DownloadEntity& d) { d.title = QStringLiteral("clip_03"); })};
  GroupedItem group = groupOf(rows, GroupedItemKind::batch, QStringLiteral("batch_g"));
  // A title of spaces counts as no title. The card then uses the first member's title with its
  // index removed, so "clip_03" gives "clip".
  group.title = QStringLiteral("   ");
  EXPECT_EQ(groupedCardTitle(group), QStringLiteral("clip"));

  // A history group of five finished outputs: one completed segment, the date, the completed key.
  DownloadHistoryEntrySummary done;
  done.outputCount = 5;
  done.completedCount = 5;
  DownloadHistoryEntry entry;
  entry.sortDate = QDateTime(QDate(2026, 6, 1), QTime(9, 30));
  // The list still holds a single row. The 5 in the text comes from the summary, which takes the
  // place of counting the members.
  group.summary = &done;
  group.historyEntry = &entry;
  const GroupStatusLine line = groupStatusLine(group, false);
  const QString completed = AppLocalizations::_trOr(QStringLiteral("downloadStatus.completed"), QString());
  EXPECT_TRUE(line.text.startsWith(completed + QStringLiteral(" 5  ·  "))) << line.text.toStdString();
  EXPECT_EQ(line.key(), QStringLiteral("group-completed-status"));
  // Nothing is left to transfer, so a finished group has no progress value at all, not one of 100
  // %.
  EXPECT_FALSE(groupAggregateProgress(group).has_value());
  // The second argument asks for the short form, which ends after the counts and leaves out the
  // date.
  EXPECT_EQ(groupStatusLine(group, true).text, completed + QStringLiteral(" 5"));

  // A running session: the phase first and no bar.
  GroupedItem running = groupOf(rows, GroupedItemKind::batch, QStringLiteral("batch_g"));
  auto session = std::make_shared<downloads::PlaylistSession>();
  // Skipped entries count as handled: 2 completed and 1 skipped make the 3 of 10 in the text.
  session->total = 10;
  session->completed = 2;
  session->skipped = 1;
  session->phase = downloads::PlaylistSessionPhase::queueing;
  running.playlistSession = session;
  EXPECT_TRUE(groupStatusLine(running, false).text.startsWith(AppLocalizations::homeStartingBatchProgress(3, 10)));
  EXPECT_EQ(groupStatusLine(running, false).key(), QStringLiteral("group-neutral-status"));
  EXPECT_FALSE(groupAggregateProgress(running).has_value());
  // The group shares the session object, so the changed phase shows without building the group
  // again. While extracting, the text names only the total of 10.
  session->phase = downloads::PlaylistSessionPhase::extracting;
  EXPECT_TRUE(groupStatusLine(running, false).text.startsWith(AppLocalizations::homePreparingBatch(10)));

  // Badges: digits by the kind colour's luminance; no kind badge for YouTube groups.
  EXPECT_TRUE(countBadgeUsesDarkDigits(QColor(0xCBD5E1)));
  // By the usual sRGB luminance this colour is about 0.09 and the grey in the next check about
  // 0.2, so the change from light to dark digits lies between the two.
  EXPECT_FALSE(countBadgeUsesDarkDigits(QColor(0x475569)));
  EXPECT_TRUE(countBadgeUsesDarkDigits(QColor(124, 124, 124)));  // luminance about 0.2
  // These rows name no platform, so it is the kind alone that rules the badge out.
  EXPECT_FALSE(groupShowsKindBadge(groupOf(rows, GroupedItemKind::ytSourcePlaylist, QStringLiteral("yt_x"))));
  QList<downloads::DownloadEntity> vimeo{listTestRow(1, QStringLiteral("a.mp4"), [](downloads::DownloadEntity& d) { d.platform = QStringLiteral("vimeo"); })};
  EXPECT_TRUE(groupShowsKindBadge(groupOf(vimeo, GroupedItemKind::batch, QStringLiteral("batch_v"))));
  // The padding and the capitals are deliberate: the platform name is trimmed and compared without
  // regard to case before it is taken for YouTube.
  QList<downloads::DownloadEntity> youtube{listTestRow(1, QStringLiteral("a.mp4"), [](downloads::DownloadEntity& d) { d.platform = QStringLiteral(" YouTube "); })};
  EXPECT_FALSE(groupShowsKindBadge(groupOf(youtube, GroupedItemKind::batch, QStringLiteral("batch_y"))));
}

TEST(DownloadGroupCardTest, TikTokFormatsAndTheStackedPicture) {
  // Upper and lower case extensions count as one format, so "a.mp4" and "b.MP4" give 2 MP4. The
  // file "d" has no extension and appears in no format, which leaves three of the four files
  // counted.
  QList<downloads::DownloadEntity> files{listTestRow(1, QStringLiteral("a.mp4")), listTestRow(2, QStringLiteral("b.MP4")),
                              listTestRow(3, QStringLiteral("c.jpg")), listTestRow(4, QStringLiteral("d"))};
  const GroupedItem post = groupOf(files, GroupedItemKind::tiktokPost, QStringLiteral("post"));
  const QList<std::pair<QString, qint64>> formats = tiktokPostFormats(post);
  // The next two checks index into the list, so its size is asserted first.
  ASSERT_EQ(formats.size(), 2);
  EXPECT_EQ(formats[0], (std::pair<QString, qint64>{QStringLiteral("MP4"), 2}));
  EXPECT_EQ(formats[1], (std::pair<QString, qint64>{QStringLiteral("JPG"), 1}));
  EXPECT_TRUE(tiktokPostMetadataText(post, true).contains(QStringLiteral("2 MP4 + 1 JPG")));

  // A history group of 8 with its representative only: two neutral layers, no member pictures.
  DownloadHistoryEntrySummary eight;
  eight.outputCount = 8;
  GroupedItem history = groupOf({files[0]}, GroupedItemKind::ytSourcePlaylist, QStringLiteral("yt_x"));
  history.summary = &eight;
  const StackedThumbnailPlan deep = stackedThumbnailPlan(history);
  // The summary speaks of 8 outputs but only one entity is at hand, so there is no second or third
  // picture to draw. Depth mode says that the layers behind the front one are plain.
  EXPECT_TRUE(deep.depthMode);
  EXPECT_EQ(deep.back, nullptr);
  // A live batch of two: the second's picture in the middle, no back layer.
  QList<downloads::DownloadEntity> two{files[0], files[1]};
  const GroupedItem pair = groupOf(two, GroupedItemKind::batch, QStringLiteral("batch_g"));
  const StackedThumbnailPlan plan = stackedThumbnailPlan(pair);
  EXPECT_FALSE(plan.depthMode);
  // Must hold before the id is read through the pointer. With two members the stack is one picture
  // deep behind the front, so the back layer stays null.
  ASSERT_NE(plan.middle, nullptr);
  EXPECT_EQ(plan.middle->id, 2);
  EXPECT_EQ(plan.back, nullptr);
}

TEST(DownloadGroupCardTest, AggregateProgressFollowsBytesNotItems) {
  // One small download done to 90 %, one large at 10 %: by items it would read 50 %.
  QList<downloads::DownloadEntity> rows{member(1, downloads::DownloadStatus::downloading), member(2, downloads::DownloadStatus::downloading)};
  rows[0].totalBytes = 1000;
  rows[0].downloadedBytes = 900;
  rows[1].totalBytes = 9000;
  rows[1].downloadedBytes = 900;
  const GroupedItem group = groupOf(rows, GroupedItemKind::batch, QStringLiteral("batch_g"));
  ASSERT_TRUE(groupAggregateProgress(group).has_value());
  // 900 + 900 bytes done out of 1000 + 9000 gives 1800 / 10000 = 0.18.
  EXPECT_NEAR(*groupAggregateProgress(group), 0.18, 1e-9);
  EXPECT_EQ(groupStatusCounts(group).active, 2);
  EXPECT_EQ(groupGridCounts(group).total, 2);
}

TEST(DownloadGroupCardTest, GroupGridCountsAndCountTexts) {
  // Two different extensions, but both are audio, so the label can name the medium. In the next
  // pair a video and an image have nothing in common and get the neutral item count.
  QList<downloads::DownloadEntity> audio{listTestRow(1, QStringLiteral("a.mp3")), listTestRow(2, QStringLiteral("b.m4a"))};
  EXPECT_EQ(groupGridCountLabel(groupOf(audio, GroupedItemKind::batch, QStringLiteral("b")), 2),
            AppLocalizations::homeMediaCountAudio(2));
  QList<downloads::DownloadEntity> mixed{listTestRow(1, QStringLiteral("a.mp4")), listTestRow(2, QStringLiteral("b.jpg"))};
  EXPECT_EQ(groupGridCountLabel(groupOf(mixed, GroupedItemKind::batch, QStringLiteral("b")), 2),
            AppLocalizations::rightPanelPlaylistItemCount(2));
  // The kind decides before the files do: a carousel is labelled as images even over audio rows.
  // The number is the one passed in, 7, and not the two members of the group.
  EXPECT_EQ(groupGridCountLabel(groupOf(audio, GroupedItemKind::imageCarousel, QStringLiteral("b")), 7),
            AppLocalizations::homeMediaCountImage(7));
  QList<downloads::DownloadEntity> halfway{member(1, downloads::DownloadStatus::completed), member(2, downloads::DownloadStatus::failed),
                                member(3, downloads::DownloadStatus::downloading), member(4, downloads::DownloadStatus::queued)};
  const GroupGridCounts counts = groupGridCounts(groupOf(halfway, GroupedItemKind::batch, QStringLiteral("batch_g")));
  EXPECT_EQ(counts.total, 4);
  // A failed member counts as processed just like a completed one. That makes 2 of 4, a progress
  // of 0.5; the running and the queued member add nothing to it.
  EXPECT_EQ(counts.processed, 2);
  EXPECT_DOUBLE_EQ(counts.progress, 0.5);
  EXPECT_EQ(counts.failed, 1);
}

TEST(DownloadGroupCardTest, OnlyTransferringOrProcessingMembersCountAsDownloading) {
  struct Case {
    downloads::DownloadStatus status;
    qint64 active;
    qint64 queued;
    qint64 paused;
  };
  // Each row lists the expected active, queued and paused counts for a group with one member.
  // Pending counts as queued and waiting for the network as paused, while completed, failed and
  // cancelled appear in none of the three.
  const Case cases[] = {
      {downloads::DownloadStatus::pending, 0, 1, 0},        {downloads::DownloadStatus::queued, 0, 1, 0},
      {downloads::DownloadStatus::downloading, 1, 0, 0},    {downloads::DownloadStatus::postProcessing, 1, 0, 0},
      {downloads::DownloadStatus::merging, 1, 0, 0},        {downloads::DownloadStatus::remuxing, 1, 0, 0},
      {downloads::DownloadStatus::converting, 1, 0, 0},     {downloads::DownloadStatus::paused, 0, 0, 1},
      {downloads::DownloadStatus::waitingForNetwork, 0, 0, 1}, {downloads::DownloadStatus::completed, 0, 0, 0},
      {downloads::DownloadStatus::failed, 0, 0, 0},         {downloads::DownloadStatus::cancelled, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const QList<downloads::DownloadEntity> rows{member(1, c.status)};  // the group points into these
    const GroupedItem group = groupOf(rows, GroupedItemKind::batch, QStringLiteral("batch_g"));
    const GroupStatusCounts counts = groupStatusCounts(group);
    // Names the status in a failure message, since the checks are the same for each row.
    const std::string name = toString(c.status).toStdString();
    EXPECT_EQ(counts.active, c.active) << name;
    EXPECT_EQ(counts.queued, c.queued) << name;
    EXPECT_EQ(counts.paused, c.paused) << name;
    // The grid card and the list row must agree on what is running, so the card's count is checked
    // against the same expected number.
    EXPECT_EQ(groupGridCounts(group).active, c.active) << name;
  }

  // A batch of 34 where 3 run and 31 wait their turn.
  QList<downloads::DownloadEntity> rows;
  for (int i = 0; i < 34; ++i) rows.append(member(i + 1, i < 3 ? downloads::DownloadStatus::downloading : downloads::DownloadStatus::queued));
  const GroupedItem batch = groupOf(rows, GroupedItemKind::batch, QStringLiteral("batch_g"));
  const QString downloading = AppLocalizations::_trOr(QStringLiteral("downloadStatus.active"), QString());
  const QString queued = AppLocalizations::_trOr(QStringLiteral("downloadStatus.queued"), QString());
  // Parts with a count of zero are left out, so only downloading and queued appear, in this order.
  // The short form is used here to keep the date out of the comparison.
  EXPECT_EQ(groupStatusLine(batch, true).text, downloading + QStringLiteral(" 3  ·  ") + queued + QStringLiteral(" 31"));
  EXPECT_EQ(groupGridCounts(batch).active, 3);
}

// ---- member pages through the history repository ----

class DownloadGroupPagesTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // Has to come first: the database path on the next lines is taken from the temporary
    // directory.
    TempDirTest::SetUp();
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("tarnu.db")), database::holdWalIndexInProcess));
  }
  void TearDown() override {
    // Closing is a task, so it is awaited, and its result is checked, before the object is
    // destroyed. The null check covers a set-up that stopped before the database was made.
    if (db_) EXPECT_TRUE(testing::awaitTask(db_->close()).isSuccess());
    db_.reset();
  }
  std::unique_ptr<database::AppDatabase> db_;
};

TEST_F(DownloadGroupPagesTest, AHistoryGroupOf450IsVisitedInThreePagesInOrder) {
  testing::DownloadHistorySeed plan;
  // Ids run from 1000 to 1449 in step with the playlist index, so the order of the ids shows the
  // order of the members.
  for (int i = 0; i < 450; ++i) {
    testing::HistorySeedDownload d;
    d.id = 1000 + i;
    d.url = QStringLiteral("https://media.test/%1").arg(d.id);
    d.filename = QStringLiteral("m%1.mp4").arg(i);
    // Every third member is failed, 150 of the 450, so the count at the end also shows that the
    // pages do not leave out a status.
    d.status = i % 3 == 0 ? QStringLiteral("failed") : QStringLiteral("completed");
    // All members share one creation time, so the time cannot put them in order.
    d.createdAt = 1700000000;
    d.playlistId = QStringLiteral("batch_big");
    d.playlistIndex = i;
    plan.downloads << d;
  }
  // The rows must be in the database before the pages are read from it.
  ASSERT_TRUE(testing::awaitTask(testing::writeDownloadHistorySeed(*db_, plan)).isSuccess());
  auto repository = std::make_shared<history::DownloadHistoryRepository>(*db_);
  GroupCommandTarget target;
  target.kind = GroupedItemKind::batch;
  target.groupId = QStringLiteral("batch_big");
  // The history entry is what makes the visit read pages from the repository. Its group id matches
  // the playlist id of the seeded members.
  DownloadHistoryEntry entry;
  entry.kind = DownloadHistoryEntryKind::sourceGroup;
  entry.groupId = QStringLiteral("batch_big");
  target.historyEntry = entry;
  // The list holds only the representative; the pages reach every member.
  target.actionDownloads = {listTestRow(1000, QStringLiteral("m0.mp4"))};
  QList<qsizetype> sizes;
  QList<qint64> ids;
  // The visitor is called once per page and awaited. It captures local lists by reference, which
  // works because awaitTask returns only when the whole visit is over.
  const bool read = testing::awaitTask(visitGroupActionPages(target, groupMemberPagesOf(repository),
                                                             [&](QList<downloads::DownloadEntity> page) -> QCoro::Task<void> {
                                                               sizes.append(page.size());
                                                               for (const downloads::DownloadEntity& d : page) ids.append(d.id);
                                                               co_return;
                                                             }));
  EXPECT_TRUE(read);
  // Two full pages and the rest: 200 + 200 + 50 = 450.
  EXPECT_EQ(sizes, (QList<qsizetype>{200, 200, 50}));
  ASSERT_EQ(ids.size(), 450);
  // Ascending ids mean that the order holds across the page borders too, not just within a page.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

  // Without a history entry: one visit with the list's members.
  target.historyEntry.reset();
  // Only the sizes are cleared, as the second visitor no longer collects ids.
  sizes.clear();
  testing::awaitTask(visitGroupActionPages(target, groupMemberPagesOf(repository), [&](QList<downloads::DownloadEntity> page) -> QCoro::Task<void> {
    sizes.append(page.size());
    co_return;
  }));
  // The one visit brings the single download in actionDownloads, although the database still holds
  // 450 members.
  EXPECT_EQ(sizes, (QList<qsizetype>{1}));
}

}  // namespace
}  // namespace app::download_views
