// The execution detail dialog: its decisions as tables (pager, entries per item, placeholders'
// controls and texts, selection and deletion, the planned folder), then the container's home
// screen over a real database file: a clicked notice's execution opens in the dialog, which pages
// its items live, keeps its own selection, deletes ticked items and closes itself once when the
// execution is removed elsewhere.

#include "features/home/domain/execution_detail_rules.h"
#include "features/home/handoffs/home_container_fixture.h"
#include "features/home/ui/execution_detail_list.h"
#include "features/home/ui/playlist_execution_detail_dialog.h"

#include "core/database/table_updates.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/executions/public/data/playlist_execution_providers.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/visible_texts.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"
#include "core/config/brand_config.h"

#include <QtGui/QScreen>
#include <QtWidgets/QApplication>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace app::home::execution_detail_test {
namespace {

using downloads::DownloadEntity;
using executions::PlaylistExecutionItem;
using executions::PlaylistExecutionSession;
using State = executions::PlaylistExecutionItemState;
using Kind = ExecutionDetailEntry::Kind;
using app::testing::runUntil;
using namespace std::chrono_literals;

// Checks the detail dialog's rules as plain functions over items and downloads built in memory,
// then runs the dialog itself in the home screen's window. In the second half the rows are seeded
// by SQL, and the test waits for the screen to follow, because pages, totals and deletions arrive
// through the event loop. Each statement run there names the tables it may have changed, so that
// the screen hears of it. The window test is one long story: its steps rely on the page, the
// selection and the item count left by the step before, so they cannot be reordered freely.
PlaylistExecutionItem item(const QString& id, State state, QList<qint64> downloads = {}) {
  PlaylistExecutionItem out;
  out.executionId = QStringLiteral("e1");
  out.videoId = id;
  out.state = state;
  out.downloadIds = std::move(downloads);
  return out;
}

// Completed and without a post unless told otherwise. The kind and the post's id are set together,
// so a download made without a post has neither.
DownloadEntity download(qint64 id, std::optional<QString> post = std::nullopt,
                        downloads::DownloadStatus status = downloads::DownloadStatus::completed) {
  DownloadEntity out;
  out.id = id;
  out.url = QStringLiteral("https://example.test/d/%1").arg(id);
  out.filename = QStringLiteral("d%1.mp4").arg(id);
  out.status = status;
  if (post) {
    out.sourceKind = QStringLiteral("tiktok_post");
    out.sourceSelectionId = post;
  }
  return out;
}

// Indexes the downloads by id, so of two with the same id the later stays. A pending deletion is
// kept in the index and only marked beside it; leaving it out of the rows is up to the rules.
ExecutionDetailDownloads known(const QList<DownloadEntity>& list, QSet<qint64> pending = {}) {
  ExecutionDetailDownloads out;
  for (const DownloadEntity& d : list) out.byId.insert(d.id, d);
  out.pendingDeletions = std::move(pending);
  return out;
}

TEST(ExecutionDetailRulesTest, PagerFollowsTheTotalsAndLowersAStalePage) {
  PlaylistExecutionSession none;
  PlaylistExecutionSession resolved;
  resolved.resolvedTotal = 45;
  // Both totals are set to show which one wins: 45 by 20 gives 3 pages, while 300 would give 15.
  resolved.reportedTotal = 300;
  PlaylistExecutionSession reported;
  // One more than two pages of 50, so the count has to be rounded up to 3.
  reported.reportedTotal = 101;
  // The page that goes in counts from 0 and the one in the text from 1. A stored page past the end
  // is lowered to the last: page 7 of 45 items by 20 becomes page 2, shown as "3 / 3" with offset
  // 40. Without any total there is still one page, so a stored page 4 gives offset 0 and both
  // buttons off.
  const struct {
    const char* name;
    PlaylistExecutionSession session;
    int page, size;
    QString text;
    int offset;
    bool previous, next;
  } cases[] = {
      {"no totals yet, page size 100", none, 0, 100, QStringLiteral("1 / 1"), 0, false, false},
      {"no totals yet, a later page stored", none, 4, 10, QStringLiteral("1 / 1"), 0, false, false},
      {"45 by 20, first", resolved, 0, 20, QStringLiteral("1 / 3"), 0, false, true},
      {"45 by 20, third", resolved, 2, 20, QStringLiteral("3 / 3"), 40, true, false},
      {"shrunk below the stored page", resolved, 7, 20, QStringLiteral("3 / 3"), 40, true, false},
      {"the reported total when none is resolved", reported, 1, 50, QStringLiteral("2 / 3"), 50, true, true},
  };
  for (const auto& c : cases) {
    const ExecutionDetailPaging paging = executionDetailPaging(c.session, c.page, c.size);
    EXPECT_EQ(paging.text, c.text) << c.name;
    EXPECT_EQ(paging.offset, c.offset) << c.name;
    EXPECT_EQ(paging.previousEnabled, c.previous) << c.name;
    EXPECT_EQ(paging.nextEnabled, c.next) << c.name;
  }
}

TEST(ExecutionDetailRulesTest, AnItemIsRowsOnePostCardOrAPlaceholder) {
  // The ids keep the order of their first appearance and lose repeats: {3, 2, 3} gives {3, 2}. The
  // single downloadId is added at the end if the list lacks it, so 2 changes nothing and 9 gives
  // {3, 2, 9}.
  PlaylistExecutionItem withIds = item(QStringLiteral("a"), State::completed, {3, 2, 3});
  withIds.downloadId = 2;
  EXPECT_EQ(executionItemDownloadIds(withIds), (QList<qint64>{3, 2}));
  withIds.downloadId = 9;
  EXPECT_EQ(executionItemDownloadIds(withIds), (QList<qint64>{3, 2, 9}));

  // Downloads 1 and 4 share the post K but belong to different items, which shows that a card
  // gathers its own item's downloads and not everything from the post. Downloads 5 to 7 name no
  // post.
  const QList<DownloadEntity> all{download(1, QStringLiteral("K")), download(2, QStringLiteral("P")),
                                  download(3, QStringLiteral("Q")), download(4, QStringLiteral("K")),
                                  download(5), download(6), download(7)};
  // One download stays a row although it has a post. Two downloads of different posts, P and Q,
  // make two rows. Of {4, 5, 6} only 4 names a post, and the three still become one card for K. In
  // {7, 99} the first is being deleted and the second is unknown, so the item is left with a
  // placeholder, as is the one that has no downloads at all.
  const QList<PlaylistExecutionItem> items{
      item(QStringLiteral("one-post-download"), State::completed, {1}),
      item(QStringLiteral("two-posts"), State::completed, {2, 3}),
      item(QStringLiteral("one-post-of-three"), State::completed, {4, 5, 6}),
      item(QStringLiteral("gone-and-staged"), State::failed, {7, 99}),
      item(QStringLiteral("none"), State::queued),
  };
  const QList<ExecutionDetailEntry> entries = executionDetailEntries(items, known(all, {7}));
  // Reduced to the kind and the item's index on the page; index 1 appears twice because that item
  // has two rows.
  QList<std::pair<Kind, int>> shape;
  for (const ExecutionDetailEntry& e : entries) shape.append({e.kind, e.item});
  EXPECT_EQ(shape, (QList<std::pair<Kind, int>>{{Kind::download, 0},
                                                 {Kind::download, 1},
                                                 {Kind::download, 1},
                                                 {Kind::post, 2},
                                                 {Kind::placeholder, 3},
                                                 {Kind::placeholder, 4}}));
  EXPECT_EQ(entries[2].downloads.front().id, 3) << "each row of a pair has its own download first";
  EXPECT_EQ(entries[2].downloads.size(), 2) << "and its sibling";
  EXPECT_EQ(entries[3].postKey, QStringLiteral("K"));
  // 4, 5 and 6. A fourth entry would mean that download 1 had been pulled in through the shared
  // post.
  EXPECT_EQ(entries[3].downloads.size(), 3);
}

TEST(ExecutionDetailRulesTest, PlaceholdersOfferTheirCheckBoxAndRetryByState) {
  // The check box and the retry are separate decisions: a cancelled item can be deleted but offers
  // no retry. Queued and completed items offer neither.
  const struct {
    State state;
    bool check, retry;
  } cases[] = {{State::cancelled, true, false}, {State::missed, true, true}, {State::failed, true, true},
               {State::needsAttention, true, true}, {State::queued, false, false}, {State::completed, false, false}};
  for (const auto& c : cases) {
    const PlaylistExecutionItem i = item(QStringLiteral("v"), c.state);
    EXPECT_EQ(isExecutionPlaceholderDeletable(i), c.check) << static_cast<int>(c.state);
    EXPECT_EQ(executionItemOffersRetry(i), c.retry) << static_cast<int>(c.state);
  }
}

TEST(ExecutionDetailRulesTest, LiveWatchLabelsAreTriedInOrder) {
  // Starts with two reasons for a label at once. Each step below takes away the one that won, so
  // the next in line shows.
  PlaylistExecutionItem live = item(QStringLiteral("l"), State::skeleton);
  live.triggerKind = QStringLiteral("liveWatch");
  live.archiveFallbackState = QStringLiteral("startup_grace_retry");
  live.probeLeaseOwnerId = QStringLiteral("owner");
  EXPECT_EQ(executionItemLabel(live), l10n::AppLocalizations::sourceExecutionRecovering());
  live.archiveFallbackState.reset();
  EXPECT_EQ(executionItemLabel(live), l10n::AppLocalizations::sourceExecutionCheckingLive());
  // An owner of nothing but spaces counts as no owner, so the label falls back to waiting.
  live.probeLeaseOwnerId = QStringLiteral("  ");
  EXPECT_EQ(executionItemLabel(live), l10n::AppLocalizations::sourceExecutionWaitingForLive());
  live.scheduledStartAt = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
  // Just the start of the text is compared; how the scheduled time is written after it is left
  // open.
  EXPECT_TRUE(executionItemLabel(live).startsWith(l10n::AppLocalizations::sourceExecutionWaitingForLive() + QStringLiteral("  ·  ")));
  // Without the live watch trigger the same skeleton state has the ordinary waiting text, and
  // needsAttention shares its text with a failure.
  EXPECT_EQ(executionItemLabel(item(QStringLiteral("s"), State::skeleton)), l10n::AppLocalizations::playlistExecutionWaiting());
  EXPECT_EQ(executionItemLabel(item(QStringLiteral("n"), State::needsAttention)), l10n::AppLocalizations::statusFailed());
}

TEST(ExecutionDetailRulesTest, SelectionAndWhatADeleteTakes) {
  // Download 2 is still running, which is what keeps its item out of the deletion plans below.
  const QList<DownloadEntity> all{download(1), download(2, std::nullopt, downloads::DownloadStatus::downloading), download(3)};
  // The order matters, since items are picked by index further down: 0 is the completed one and 2
  // the queued one. Download 42 is in none of the known downloads.
  const QList<PlaylistExecutionItem> page{
      item(QStringLiteral("done"), State::completed, {1}),
      item(QStringLiteral("running"), State::downloading, {2}),
      item(QStringLiteral("queued"), State::queued),
      item(QStringLiteral("cancelled"), State::cancelled),
      item(QStringLiteral("failed-gone"), State::failed, {42}),
  };
  const ExecutionDetailDownloads downloads = known(all);

  // Ticking every placeholder of a page that cannot be deleted selects them, but offers no delete.
  const QList<PlaylistExecutionItem> waiting{page[2]};
  // The last argument tells whether the page is selected already: false ticks everything, true
  // clears it again, as the last check of this block does.
  ExecutionDetailSelection ticked = toggledExecutionPage({}, waiting, false);
  ExecutionDetailSelectionSummary summary = executionDetailSelectionSummary(waiting, ticked, downloads, {});
  EXPECT_TRUE(summary.allSelected);
  EXPECT_FALSE(summary.hasDeletable);
  EXPECT_EQ(toggledExecutionPage(ticked, waiting, true), ExecutionDetailSelection{});

  // The whole page: a running download is not deletable, a failed item whose downloads are all gone is.
  ticked = toggledExecutionPage({}, page, false);
  // Ticking takes the ids the items name, so 42 is selected although no such download is known.
  EXPECT_EQ(ticked.downloadIds, (QSet<qint64>{1, 2, 42}));
  summary = executionDetailSelectionSummary(page, ticked, downloads, {});
  EXPECT_TRUE(summary.allSelected && summary.pageDownloadSelected && summary.hasDeletable);
  ExecutionDeletionPlan plan = executionDeletionPlan(page, ticked, downloads.byId, {});
  // Two of the five drop out: "running" because of its active download and "queued" because its
  // state cannot be deleted.
  EXPECT_EQ(plan.targetIds, (QStringList{QStringLiteral("done"), QStringLiteral("cancelled"), QStringLiteral("failed-gone")}));
  // Items being deleted can't be taken twice.
  plan = executionDeletionPlan(page, ticked, downloads.byId, {QStringLiteral("done")});
  EXPECT_EQ(plan.targetIds, (QStringList{QStringLiteral("cancelled"), QStringLiteral("failed-gone")}));

  // A download ticked on its row selects its item; unticking the item takes the download too.
  ExecutionDetailSelection one{{}, {1}};
  EXPECT_TRUE(isExecutionItemSelected(page[0], one));
  EXPECT_EQ(toggledExecutionItem(one, page[0], false), ExecutionDetailSelection{});

  // Only targets kept by the removal with a download not deleted count as failed.
  plan = executionDeletionPlan(page, ticked, downloads.byId, {});
  // The arguments after the plan are the items the removal kept and the downloads that were
  // deleted. "done" was kept and its download 1 was not deleted: one failure. Once 1 is among the
  // deleted ones, the same item no longer counts.
  EXPECT_EQ(executionDeletionFailures(plan, {QStringLiteral("done")}, {}), 1);
  EXPECT_EQ(executionDeletionFailures(plan, {QStringLiteral("done")}, {1}), 0);
  EXPECT_EQ(executionDeletionFailures(plan, {QStringLiteral("cancelled")}, {}), 0) << "it had no download";
}

// The dialog indexes only the downloads its page names; every rule must answer as it would over
// all the notifier's downloads.
TEST(ExecutionDetailRulesTest, ThePagesOwnDownloadsAnswerAsAllDownloadsDo) {
  QList<DownloadEntity> all;
  // The remainders mix the cases. Each seventh download has a post, shared in pairs by the
  // whole-number division: 14 and 21 both give P1, 28 and 35 give P2. Each fifth is still running,
  // and each third belongs to batch_e1.
  for (qint64 id = 1; id <= 400; ++id) {
    DownloadEntity d =
        download(id, id % 7 == 0 ? std::optional<QString>(QStringLiteral("P%1").arg(id / 14)) : std::nullopt,
                 id % 5 == 0 ? downloads::DownloadStatus::downloading : downloads::DownloadStatus::completed);
    d.playlistId = id % 3 == 0 ? QStringLiteral("batch_e1") : QStringLiteral("batch_other");
    all.append(d);
  }
  // Each item stands for a case: a plain row, a card from 14 and 21 with 22 that has no post, a
  // running download, one being deleted, one that does not exist, and an item without downloads.
  const QList<PlaylistExecutionItem> page{
      item(QStringLiteral("one"), State::completed, {3}),
      item(QStringLiteral("post"), State::completed, {14, 21, 22}),
      item(QStringLiteral("running"), State::downloading, {5}),
      item(QStringLiteral("staged"), State::completed, {9}),
      item(QStringLiteral("gone"), State::failed, {999}),
      item(QStringLiteral("cancelled"), State::cancelled),
  };
  // 9 is on the page and 200 is not, so a pending deletion elsewhere must make no difference to
  // the page's answers.
  const QSet<qint64> pending{9, 200};
  const ExecutionDetailDownloads whole = known(all, pending);
  const ExecutionDetailDownloads own = executionPageDownloads(page, all, pending);
  // 999 is named by the page too but is in no list, so it adds no entry.
  EXPECT_EQ(own.byId.size(), 6) << "3, 14, 21, 22, 5 and 9: the page's, not the 400";
  EXPECT_EQ(executionDetailEntries(page, own), executionDetailEntries(page, whole));
  // Nothing, the whole page, and two mixed choices. The last one ticks 300, a download of another
  // page that the full index knows and the page's own does not; the answers must agree all the
  // same.
  const ExecutionDetailSelection selections[] = {
      {},
      toggledExecutionPage({}, page, false),
      {{QStringLiteral("gone")}, {5}},
      {{QStringLiteral("cancelled")}, {3, 300}},
  };
  for (const ExecutionDetailSelection& selection : selections) {
    EXPECT_EQ(executionDetailSelectionSummary(page, selection, own, {}),
              executionDetailSelectionSummary(page, selection, whole, {}));
    const ExecutionDeletionPlan a = executionDeletionPlan(page, selection, own.byId, {});
    const ExecutionDeletionPlan b = executionDeletionPlan(page, selection, whole.byId, {});
    EXPECT_EQ(a.targetIds, b.targetIds);
    EXPECT_EQ(a.downloadIds, b.downloadIds);
  }
  // A page that names no downloads gets an empty index, however many exist.
  EXPECT_TRUE(executionPageDownloads({item(QStringLiteral("none"), State::queued)}, all, {}).byId.isEmpty());

  PlaylistExecutionSession session;
  // The id goes with the batch_e1 given to each third download above. The offers worked out from
  // the full list must equal those from the execution's downloads picked out first, both while it
  // is active and once it is completed.
  session.id = QStringLiteral("e1");
  for (const auto state : {executions::PlaylistExecutionState::active, executions::PlaylistExecutionState::completed}) {
    session.state = state;
    EXPECT_EQ(executionDetailOffersAmong(session, all),
              executionDetailOffers(session, executionDownloadsOf(session, all)));
  }
}

TEST(ExecutionDetailRulesTest, PlannedFolderAndOffers) {
  PlaylistExecutionSession s;
  s.title = QStringLiteral("My list");
  EXPECT_EQ(plannedExecutionFolderLabel(s), QStringLiteral("My list"));
  // The requested name comes before the title and loses its outer spaces.
  s.requestedCollectionName = QStringLiteral(" Trip ");
  EXPECT_EQ(plannedExecutionFolderLabel(s), QStringLiteral("Trip"));
  s.destinationPath = QStringLiteral(" /media/x ");
  EXPECT_EQ(plannedExecutionFolderLabel(s), QStringLiteral("/media/x/Trip"));
  // A name of nothing but spaces counts as none. The title does not step in here: with a
  // destination set, the destination alone is the folder.
  s.requestedCollectionName = QStringLiteral("  ");
  EXPECT_EQ(plannedExecutionFolderLabel(s), QStringLiteral("/media/x"));

  s.state = executions::PlaylistExecutionState::completed;
  EXPECT_EQ(executionDetailOffers(s, {}), (ExecutionDetailOffers{false, false, false, false}));
  // Completed by the helper's default; the file name's ending is changed from the usual mp4 to
  // that of an audio file. This one download turns on the first two offers, which were off for an
  // empty list.
  DownloadEntity audio = download(1);
  audio.filename = QStringLiteral("a.m4a");
  EXPECT_EQ(executionDetailOffers(s, {audio}), (ExecutionDetailOffers{true, true, false, false}));
  // Recovery and retry depend on the session here, since no downloads are passed in.
  s.organizationState = QStringLiteral("needs_attention");
  EXPECT_TRUE(executionDetailOffers(s, {}).organizationRecovery);
  EXPECT_TRUE(executionDetailOffers(s, {}).canRetry);
}

// ---- the dialog in the home screen's window ----

class ExecutionDetailWindowTest : public HomeContainerTest {
 protected:
  // Names the three tables with each statement, whichever it wrote to, so that live queries on any
  // of them look again. The ASSERT returns from this helper alone, not from the test that called
  // it.
  void exec(const QString& sql) {
    const auto done = app::testing::awaitTask(container_->database().customStatement(
        sql, {},
        database::tableUpdates(database::TableUpdate::updated(QStringLiteral("playlist_execution_sessions")),
                               database::TableUpdate::updated(QStringLiteral("playlist_execution_items")),
                               database::TableUpdate::updated(QStringLiteral("downloads")))));
    ASSERT_TRUE(done.isSuccess()) << sql.toStdString() << ": " << done.toString().toStdString();
  }

  // Gives the first column of the first row as text, so counts are compared as strings. A failed
  // or empty query and an SQL NULL have texts of their own, which makes a mismatch readable in the
  // test's output.
  QString text(const QString& sql) {
    const auto found = app::testing::awaitTask(container_->database().customSelect(sql, {}));
    if (!found.isSuccess() || found.dataOrThrow().rows.empty()) return QStringLiteral("(none)");
    return found.dataOrThrow().rows.front().at(0).toText().value_or(QStringLiteral("(null)"));
  }

  // Execution e1 of 45 items: item 0 has download 1 (its file is not on disk), items 1 and 2 were
  // cancelled and failed without downloads, the rest wait.
  void seed() {
    // Goes in first, so that download 1 exists by the time item 0 names it. No file is written for
    // it.
    exec(QStringLiteral("INSERT INTO downloads (id, url, filename, save_path, status) VALUES (1, "
                        "'https://example.test/v0', 'gone.mp4', '%1', 'completed')")
             .arg(folder_));
    // The resolved total has to match the 45 items inserted below, as the pager's texts are worked
    // out from it.
    exec(QStringLiteral("INSERT INTO playlist_execution_sessions (id, source_url, title, state, selection_mode, "
                        "default_preset_json, control_intent, resolved_total, created_at, updated_at) VALUES ('e1', "
                        "'https://example.test/list', 'Loopback list', 'active', 'entire_playlist', '{}', 'run', 45, 1, 1)"));
    QStringList values;
    for (int i = 0; i < 45; ++i) {
      const QString state = i == 0 ? QStringLiteral("completed") : i == 1 ? QStringLiteral("cancelled")
                                                             : i == 2 ? QStringLiteral("failed")
                                                                      : QStringLiteral("queued");
      // The first arg fills each %1 with the index, the second call fills %2 and %3 together. Item
      // 1 comes out as v1 at position 1, cancelled, with a NULL download; item 0 has download 1
      // instead.
      values << QStringLiteral("('e1', 'v%1', 'https://example.test/v%1', %1, '%2', %3, 'Video %1', 1, 1)")
                    .arg(i)
                    .arg(state, i == 0 ? QStringLiteral("1") : QStringLiteral("NULL"));
    }
    // One statement for the 45 rows, so the change is announced once and the screen never sees a
    // half-filled execution.
    exec(QStringLiteral("INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, state, "
                        "download_id, title, created_at, updated_at) VALUES ") + values.join(QStringLiteral(", ")));
  }

  // Looked up again on each call: null while no dialog exists, and a different object once it has
  // been closed and opened anew.
  PlaylistExecutionDetailDialog* dialog() const { return screen_->window()->findChild<PlaylistExecutionDetailDialog*>(); }

  template <typename T>
  T* part(const char* name) const {
    // Searches the dialog open now, so there has to be one, and a pointer taken from it is good no
    // longer than that dialog.
    return dialog()->findChild<T*>(QString::fromLatin1(name));
  }
};

TEST_F(ExecutionDetailWindowTest, ANoticesExecutionOpensPagesLiveAndDeletesTickedItems) {
  seed();
  // The download has to be in the downloads' state before the dialog opens, because item 0 is
  // shown as a download row rather than a placeholder on the strength of it.
  ASSERT_TRUE(runUntil([&] { return downloads().state().downloads.size() == 1; }, 30s));
  // As a click on the execution's notice leaves it.
  container_->sources().playlistExecutions().pendingOpen().set(QStringLiteral("e1"));
  ASSERT_TRUE(runUntil([&] { return dialog() && dialog()->isVisible() && dialog()->pageLoaded(); }, 30s));
  PlaylistExecutionDetailDialog* shown = dialog();
  EXPECT_EQ(shown->objectName(), QStringLiteral("download-history-execution-detail-e1"));
  // The request is cleared when it is taken, which is what allows the same id to be set again
  // further down.
  EXPECT_FALSE(container_->sources().playlistExecutions().pendingOpen().value().has_value()) << "taken";
  EXPECT_TRUE(screen_->executionDetail().isOpen(QStringLiteral("e1")));
  QLabel* pageText = part<QLabel>("playlist-execution-page-text");
  EXPECT_EQ(pageText->text(), QStringLiteral("1 / 3"));
  // A page holds 20 items until the size is changed, and each item of this one has a single row.
  EXPECT_EQ(shown->list()->rows().rowCount(), 20);
  // Download rows are keyed by the download's id and placeholders by the video's, hence 1 and v1
  // for neighbouring rows.
  EXPECT_EQ(shown->list()->rows().rowKey(0), QStringLiteral("execution-download-1"));
  EXPECT_EQ(shown->list()->rows().rowKey(1), QStringLiteral("playlist-execution-item-v1"));
  EXPECT_EQ(part<QLabel>("playlist-execution-detail-title")->toolTip(), QStringLiteral("Loopback list"));
  {
    // What the display shows beside the panel is the window under it, dimmed; a see-through
    // window with no compositor to blend it shows black there.
    QTest::qWait(200);
    // Four pixels in from the dialog's corner lies beside the panel, where the dimmed window
    // should show through. The pixel is taken from the screen because grabbing the widget would
    // leave out what is beneath it.
    const QPoint corner = shown->mapToGlobal(QPoint(4, 4));
    const QImage shot = shown->screen()->grabWindow(0, corner.x(), corner.y(), 1, 1).toImage();
    ASSERT_FALSE(shot.isNull());
    // qGray runs from 0 for black to 255 for white, so anything up to 40 is taken as black.
    EXPECT_GT(qGray(shot.pixel(0, 0)), 40) << "beside the panel: " << QColor(shot.pixel(0, 0)).name().toStdString();
  }
  if (const QByteArray shots = qgetenv("APP_SHOT_DIR"); !shots.isEmpty()) {
    // Pictures for a person to look at: light, dark, right to left, with a row ticked.
    shown->toggleItemSelection(1, true);
    for (const bool dark : {false, true}) {
      for (const bool rtl : {false, true}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::BrandConfig::current().brand())
                                    : theme::AppTheme::lightTheme(core::BrandConfig::current().brand()),
                               false);
        QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        QTest::qWait(300);
        // Four files from the two loops, with the endings _light, _light_rtl, _dark and _dark_rtl.
        shown->grab().save(QString::fromUtf8(shots) + QStringLiteral("/execution_detail%1%2.png")
                                                          .arg(dark ? QStringLiteral("_dark") : QStringLiteral("_light"),
                                                               rtl ? QStringLiteral("_rtl") : QString()));
      }
    }
    // Theme, direction and selection go back to where they were, so the steps below run alike with
    // and without pictures.
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::BrandConfig::current().brand()), false);
    QApplication::setLayoutDirection(Qt::LeftToRight);
    shown->clearSelection();
  }

  // A live switch of the language leaves the dialog as a fresh one in that language shows it.
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("de")));
  // Delivers events posted by the switch, so the texts are read after the dialog has reacted to
  // it.
  QCoreApplication::processEvents();
  const QStringList switched = app::testing::visibleTexts(shown);
  shown->reject();
  ASSERT_TRUE(runUntil([&] { return !screen_->executionDetail().isOpen(QStringLiteral("e1")); }, 30s));
  // The closed dialog must be gone before the next one opens; as long as it exists, the lookup by
  // type could return it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  container_->sources().playlistExecutions().pendingOpen().set(QStringLiteral("e1"));
  ASSERT_TRUE(runUntil([&] { return dialog() && dialog()->isVisible() && dialog()->pageLoaded(); }, 30s));
  // The earlier pointer belonged to the closed dialog.
  shown = dialog();
  QCoreApplication::processEvents();
  EXPECT_EQ(app::testing::differences(app::testing::visibleTexts(shown), switched), QStringList{});
  // Asked for while German is active, so this is the German text. It shows that the two lists are
  // not equal merely by being empty or by lacking the pager.
  EXPECT_TRUE(switched.join(QLatin1Char('\n')).contains(l10n::AppLocalizations::playlistExecutionNextPage()));
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
  // The label from the first dialog went away with it and has to be fetched from the new one.
  pageText = part<QLabel>("playlist-execution-page-text");

  // Pages by keyboard: the pager's next button twice; the third page holds the last five.
  auto* next = part<QToolButton>("playlist-execution-next-page");
  // Space presses the focused button, so two clicks go from page 1 to page 3.
  next->setFocus();
  QTest::keyClick(next, Qt::Key_Space);
  QTest::keyClick(next, Qt::Key_Space);
  // Five items are left after two pages of 20, and that number tells the third page apart from the
  // first two, which hold 20 each.
  ASSERT_TRUE(runUntil([&] { return shown->pageLoaded() && shown->pageItems().size() == 5; }, 30s));
  EXPECT_EQ(pageText->text(), QStringLiteral("3 / 3"));
  EXPECT_FALSE(next->isEnabled());
  EXPECT_EQ(shown->pageItems().front().videoId, QStringLiteral("v40"));
  // Counts from 0, so this is the page shown as "1 / 3".
  shown->setPage(0);
  ASSERT_TRUE(runUntil([&] { return shown->pageLoaded() && shown->pageItems().size() == 20; }, 30s));

  // Ticking: a download on its row by keyboard and the cancelled placeholder; the download list's
  // own selection stays empty, and the footer offers the batch bar and the delete button.
  ExecutionDetailListView* list = shown->list();
  list->setFocus();
  // Row 0 is the download row, so Space ticks download 1 and not the item v0. Row 1 is a
  // placeholder and ticks its item, v1. The check below therefore finds one id in each set.
  list->setCurrentIndex(list->rows().index(0));
  QTest::keyClick(list, Qt::Key_Space);
  list->setCurrentIndex(list->rows().index(1));
  QTest::keyClick(list, Qt::Key_Space);
  list->setCurrentIndex(list->rows().index(3));
  QTest::keyClick(list, Qt::Key_Space);  // a queued placeholder has no check box
  EXPECT_EQ(shown->selection(), (ExecutionDetailSelection{{QStringLiteral("v1")}, {1}}));
  EXPECT_TRUE(container_->downloads().road().lists().batchSelectionProvider().value().isEmpty());
  EXPECT_TRUE(part<QWidget>("playlist-execution-batch-actions")->isVisible());
  EXPECT_TRUE(part<QPushButton>("playlist-execution-delete-selected")->isVisible());

  // A page size clears both selections.
  shown->setPageSize(10);
  EXPECT_EQ(shown->selection(), ExecutionDetailSelection{});
  ASSERT_TRUE(runUntil([&] { return shown->pageLoaded() && shown->pageItems().size() == 10; }, 30s));
  // 45 items by 10 make five pages, and the dialog is back on the first.
  EXPECT_EQ(pageText->text(), QStringLiteral("1 / 5"));

  // Deleting only placeholders asks nothing about files: the two leave the execution.
  shown->toggleItemSelection(1, true);
  shown->toggleItemSelection(2, true);
  ASSERT_TRUE(part<QPushButton>("playlist-execution-delete-selected")->isVisible());
  part<QPushButton>("playlist-execution-delete-selected")->click();
  ASSERT_TRUE(runUntil([&] { return text(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_items")) == QStringLiteral("43"); }, 30s));
  EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_items WHERE video_id IN ('v1', 'v2')")), QStringLiteral("0"));
  // The database can be done before the dialog is. The next step ticks a row, so it has to wait
  // until no item is marked as being deleted and the old selection is gone.
  ASSERT_TRUE(runUntil([&] { return shown->deletingItemIds().isEmpty() && shown->selection() == ExecutionDetailSelection{}; }, 30s));

  // A download without its file is staged and its record deleted after the undo window; its item goes with it.
  shown->toggleItemSelection(0, true);
  ASSERT_TRUE(part<QPushButton>("playlist-execution-delete-selected")->isVisible());
  part<QPushButton>("playlist-execution-delete-selected")->click();
  // Records only: the row leaves the lists, the file question is never asked.
  ASSERT_TRUE(runUntil([&] { return downloads().state().downloads.isEmpty(); }, 60s));
  ASSERT_TRUE(runUntil([&] { return text(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_items WHERE video_id = 'v0'")) == QStringLiteral("0"); }, 30s));

  // Removed elsewhere: a progress indicator, then the dialog closes itself, once.
  exec(QStringLiteral("DELETE FROM playlist_execution_items"));
  exec(QStringLiteral("DELETE FROM playlist_execution_sessions"));
  // Either sign will do: a closed dialog may be deleted already or just hidden. The details are
  // put together only if the wait fails.
  ASSERT_TRUE(runUntil([&] { return !dialog() || !dialog()->isVisible(); }, 30s))
      << "session kept: " << shown->session().has_value() << ", close scheduled: " << shown->closeScheduled()
      << ", rows: " << text(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_sessions")).toStdString();
  // The screen keeps its own note of which execution is open, and it has to be cleared too when
  // the dialog closes by itself.
  ASSERT_TRUE(runUntil([&] { return !screen_->executionDetail().isOpen(QStringLiteral("e1")); }, 30s));
}

}  // namespace
}  // namespace app::home::execution_detail_test
