/*
 * Checks the rules that decide which queued downloads start next, how long an open or probing
 * circuit breaker holds them back, how many may run at once, and when a command has reached its
 * target. The rules are called as plain functions and values, so no queue or engine runs. The
 * second half covers the progress side: library comparison tells mere progress from a change of
 * structure, and the registry keeps live readings over stored ones while a download runs. The
 * registry tests count its change signals, because a needless signal is an error there as much as
 * a missing one.
 */
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/public/queue/queue_dispatch_rules.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// Builds a row whose defaults are neutral for the ordering: priority 0, no queue position and one
// common creation time. A test then names only the values it is about.
DownloadEntity dispatchRow(qint64 id, DownloadStatus status, qint64 priority = 0,
                           std::optional<qint64> position = std::nullopt, qint64 createdSecs = 1000) {
  DownloadEntity row;
  row.id = id;
  row.url = QStringLiteral("https://example.test/%1").arg(id);
  row.filename = QStringLiteral("clip%1.mp4").arg(id);
  row.status = status;
  row.priority = priority;
  row.queuePosition = position;
  row.createdAt = QDateTime::fromSecsSinceEpoch(createdSecs, Qt::UTC);
  row.updatedAt = row.createdAt;
  return row;
}

QList<qint64> dispatchIdsOf(const QList<DownloadEntity>& rows) {
  QList<qint64> ids;
  for (const DownloadEntity& row : rows) ids.append(row.id);
  return ids;
}

TEST(QueueDispatchRulesTest, SelectionOrdersByPriorityPositionThenNewest) {
  // Priority decides first, so 5 leads and 6 comes last despite its position 0. Among priority 0,
  // rows with a position go first in ascending order, 4 and then 3. The rest follow from new to
  // old: 2 and 10 share the time 300 and keep their list order, then 1. Rows 7, 8 and 9 have the
  // high priority and would be near the front if they were not left out.
  const QList<DownloadEntity> rows = {
      dispatchRow(1, DownloadStatus::queued, 0, std::nullopt, 100),  // old, no position
      dispatchRow(2, DownloadStatus::queued, 0, std::nullopt, 300),  // newest, no position
      dispatchRow(3, DownloadStatus::queued, 0, 5, 50),              // position beats age
      dispatchRow(4, DownloadStatus::queued, 0, 2, 10),
      dispatchRow(5, DownloadStatus::queued, 1, std::nullopt, 1),    // high priority first
      dispatchRow(6, DownloadStatus::queued, -1, 0, 999),            // low priority last
      dispatchRow(7, DownloadStatus::downloading, 1),                // not queued
      dispatchRow(8, DownloadStatus::queued, 1),                     // daemon-owned
      dispatchRow(9, DownloadStatus::queued, 1),                     // blocked
      dispatchRow(10, DownloadStatus::queued, 0, std::nullopt, 300), // same age as 2: list order
  };
  const auto blocked = [](const DownloadEntity& row) { return row.id == 9; };
  EXPECT_EQ(dispatchIdsOf(selectQueuedDownloadsForDispatch({8}, rows, blocked, 10)), (QList<qint64>{5, 4, 3, 2, 10, 1, 6}));
  // The limit applies to the ordered result: it gives 5 and 4, not the first two rows of the list.
  EXPECT_EQ(dispatchIdsOf(selectQueuedDownloadsForDispatch({8}, rows, blocked, 2)), (QList<qint64>{5, 4}));
  // A limit of zero selects nothing, even with no row owned by the daemon and no test for blocked
  // ones.
  EXPECT_TRUE(selectQueuedDownloadsForDispatch({}, rows, {}, 0).isEmpty());
}

TEST(QueueDispatchRulesTest, BreakerHoldsAndLimit) {
  struct Case {
    bool probeBusy;
    int remaining;
    CircuitState state;
    std::optional<std::chrono::seconds> hold;
  };
  // A closed breaker never holds, whatever the other two values are. An open one holds for the
  // remaining seconds plus one, so 20 gives 21, but for at least 2, which also covers a remaining
  // time of zero or below. A half-open one holds for 5 seconds while its probe is busy and
  // otherwise lets a download through.
  const Case cases[] = {
      {false, 0, CircuitState::closed, std::nullopt},
      {true, 30, CircuitState::closed, std::nullopt},
      {false, 20, CircuitState::open, std::chrono::seconds(21)},
      {false, 0, CircuitState::open, std::chrono::seconds(2)},
      {false, -3, CircuitState::open, std::chrono::seconds(2)},
      {true, 0, CircuitState::halfOpen, std::chrono::seconds(5)},
      {false, 0, CircuitState::halfOpen, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(breakerDispatchHold(c.probeBusy, c.remaining, c.state), c.hold) << c.remaining;
  }
  // The setting is kept between 1 and 10: 12 and 50 come down to 10, 2 stays, and 0 is raised to 1
  // so that the queue can still move.
  EXPECT_EQ(effectiveMaxConcurrent(12), 10);
  EXPECT_EQ(effectiveMaxConcurrent(50), 10);
  EXPECT_EQ(effectiveMaxConcurrent(2), 2);
  EXPECT_EQ(effectiveMaxConcurrent(0), 1);
}

// With a status given, the row must have exactly that one. Without it, a failed row counts as
// settled, but a status that could not be read does not.
TEST(QueueDispatchRulesTest, CommandTargetSettles) {
  EXPECT_TRUE((CommandTarget{false, DownloadStatus::paused}).settled(DownloadStatus::paused));
  EXPECT_FALSE((CommandTarget{false, DownloadStatus::downloading}).settled(DownloadStatus::paused));
  EXPECT_TRUE((CommandTarget{false, DownloadStatus::failed}).settled());
  EXPECT_FALSE((CommandTarget{false, std::nullopt}).settled());
  EXPECT_EQ((CommandTarget{false, std::nullopt}).label(), QStringLiteral("unreadable"));
  // Removal outweighs the missing status: the same empty status that is unsettled and unreadable
  // above is settled here.
  const CommandTarget removed{true, std::nullopt};
  EXPECT_TRUE(removed.settled());
  EXPECT_EQ(removed.label(), QStringLiteral("removed"));
}

TEST(DownloadProgressRegistryTest, StructuralEqualityIgnoresOnlyProgress) {
  const DownloadEntity base = [] {
    DownloadEntity row = dispatchRow(1, DownloadStatus::downloading);
    row.totalBytes = 100;
    return row;
  }();
  // Every case starts from a fresh copy of the base row, so a result can be put down to the one
  // edit it makes.
  const auto changed = [&](auto edit) {
    DownloadEntity row = base;
    edit(row);
    return QList<DownloadEntity>{row};
  };
  const QList<DownloadEntity> before{base};
  EXPECT_TRUE(downloadLibrariesStructurallyEqual(before, changed([](DownloadEntity& r) {
    r.downloadedBytes = 50;
    r.speed = 9;
    r.updatedAt = r.updatedAt.addSecs(5);
  })));
  // A total that grows from 100 to 120 is progress. Going from 0 to 100, as in the next check, is
  // a change of structure, since the total was unknown before.
  EXPECT_TRUE(downloadLibrariesStructurallyEqual(before, changed([](DownloadEntity& r) { r.totalBytes = 120; })));
  EXPECT_FALSE(downloadLibrariesStructurallyEqual(changed([](DownloadEntity& r) { r.totalBytes = 0; }), before));
  EXPECT_FALSE(downloadLibrariesStructurallyEqual(before, changed([](DownloadEntity& r) { r.status = DownloadStatus::paused; })));
  EXPECT_FALSE(downloadLibrariesStructurallyEqual(before, changed([](DownloadEntity& r) { r.filename = QStringLiteral("x"); })));
  const DownloadEntity other = dispatchRow(2, DownloadStatus::queued);
  // The same rows in another order are a different library, and so is a list of another length.
  EXPECT_FALSE(downloadLibrariesStructurallyEqual(QList<DownloadEntity>{base, other}, QList<DownloadEntity>{other, base}));
  EXPECT_FALSE(downloadLibrariesStructurallyEqual(before, QList<DownloadEntity>{base, other}));
  EXPECT_TRUE(downloadLibrariesStructurallyEqual(before, before));
  // Rows read again unchanged beside one that progressed, or one whose state changed.
  const QList<DownloadEntity> list{other, base, other};
  // Built separately from the list above, so the two are compared row by row and not recognised as
  // shared data.
  QList<DownloadEntity> progressed{other, base, other};
  progressed[1].downloadedBytes = 70;
  EXPECT_TRUE(downloadLibrariesStructurallyEqual(list, progressed));
  QList<DownloadEntity> renamed = progressed;
  // The renamed row comes after the one that progressed, so the comparison may not stop at the
  // first row that differs only in progress.
  renamed[2].title = QStringLiteral("renamed");
  EXPECT_FALSE(downloadLibrariesStructurallyEqual(list, renamed));
}

TEST(DownloadProgressRegistryTest, LiveReadingsWinUntilTheRowStops) {
  DownloadProgressRegistry registry;
  QSignalSpy spy(&registry, &DownloadProgressRegistry::changed);
  DownloadEntity row = dispatchRow(1, DownloadStatus::downloading);
  row.totalBytes = 1000;
  row.downloadedBytes = 100;

  // The values are the id, the bytes received, the total and the speed.
  registry.recordLive({1, 600, 1000, 50});
  registry.recordLive({1, 600, 1000, 50});
  EXPECT_EQ(spy.count(), 1) << "the same reading twice notifies once";

  registry.syncPersisted({row});  // a checkpoint older than the live reading
  EXPECT_EQ(registry.snapshotFor(1), (DownloadProgressSnapshot{1, 600, 1000, 50}));
  EXPECT_EQ(spy.count(), 1);

  // A completed row is no longer running, so its stored values replace the live reading of 600
  // bytes and the registry stops treating the download as live.
  row.status = DownloadStatus::completed;
  row.downloadedBytes = 1000;
  row.speed = 0;
  registry.syncPersisted({row});
  EXPECT_EQ(registry.snapshotFor(1), (DownloadProgressSnapshot{1, 1000, 1000, 0}));
  EXPECT_FALSE(registry.isLive(1));
  EXPECT_EQ(spy.count(), 2);

  registry.syncPersisted({row});
  EXPECT_EQ(spy.count(), 2) << "nothing changed, nothing notified";

  // The list passed in stands for the whole library, so a row absent from it counts as deleted and
  // its snapshot is dropped.
  registry.syncPersisted({});
  EXPECT_FALSE(registry.snapshotFor(1).has_value());
  ASSERT_EQ(spy.count(), 3) << "a deleted row notifies even without other changes";
  // The signal carries the ids that changed. This is the third one, hence index 2, and it has to
  // name the deleted row.
  EXPECT_EQ(spy.at(2).at(0).value<QSet<qint64>>(), QSet<qint64>{1});
}

}  // namespace
}  // namespace app::downloads
