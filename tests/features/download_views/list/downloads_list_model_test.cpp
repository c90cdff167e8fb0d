// The list model applies new entries in place: removals, moves and insertions that leave it in the
// new order with persistent indexes (current row, selection) on their entries, never a reset; a
// progress snapshot repaints the one row of its download.

#include "features/download_views/list/downloads_list_model.h"

#include "download_list_seed_fixture.h"
#include "features/downloads/public/queue/download_progress_registry.h"

#include <gtest/gtest.h>

#include <QtCore/QItemSelectionModel>
#include <QtCore/QRandomGenerator>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>

#include <memory>

namespace app::download_views {
namespace {

using testing::listTestRow;

// Rows by id, kept alive by the model between applications.
class DownloadsListModelTest : public ::testing::Test {
 protected:
  void apply(const QList<qint64>& ids) {
    auto rows = std::make_shared<QList<downloads::DownloadEntity>>();
    for (qint64 id : ids) rows->append(listTestRow(id, QStringLiteral("f%1.mp4").arg(id)));
    QList<DownloadListItem> entries;
    for (const downloads::DownloadEntity& row : *rows) entries.append(SingleItem{&row});
    model_.setEntries(std::move(entries), rows);
  }

  QList<qint64> shown() const {
    QList<qint64> out;
    for (int row = 0; row < model_.rowCount(); ++row)
      out.append(model_.data(model_.index(row), DownloadsListModel::DownloadIdRole).toLongLong());
    return out;
  }

  DownloadsListModel model_;
  QAbstractItemModelTester tester_{&model_, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(DownloadsListModelTest, NewEntriesApplyInPlaceAndPersistentIndexesFollowThem) {
  QSignalSpy resets(&model_, &QAbstractItemModel::modelReset);
  QSignalSpy moves(&model_, &QAbstractItemModel::rowsMoved);
  QSignalSpy layouts(&model_, &QAbstractItemModel::layoutChanged);
  apply({1, 2, 3, 4, 5});
  const QPersistentModelIndex four(model_.index(3));

  const QList<QList<qint64>> steps = {
      {5, 1, 2, 3, 4},         // one moves to the top
      {1, 2, 3, 4, 5},         // and back to the bottom
      {0, 1, 3, 4, 6, 5, 7},   // removals, insertions and a swap
      {7, 6, 5, 4, 3, 1, 0},   // reversed
      {4},                     // all but one gone
      {},                      // empty
      {9, 4},
  };
  bool fourStayed = true;
  for (const QList<qint64>& step : steps) {
    apply(step);
    EXPECT_EQ(shown(), step);
    fourStayed = fourStayed && step.contains(4);
    // Once its entry went, the index is gone for good, also when an entry of that identity returns.
    EXPECT_EQ(four.isValid(), fourStayed);
    if (fourStayed) EXPECT_EQ(four.row(), step.indexOf(4));
  }
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(layouts.count(), 0);
  EXPECT_GT(moves.count(), 0);
}

TEST_F(DownloadsListModelTest, ShufflesEndInTheirOrderAndABigReorderIsOneLayoutChange) {
  QSignalSpy resets(&model_, &QAbstractItemModel::modelReset);
  QSignalSpy layouts(&model_, &QAbstractItemModel::layoutChanged);
  QList<qint64> ids;
  for (qint64 i = 0; i < 40; ++i) ids.append(i);
  apply(ids);
  QRandomGenerator random(40);
  for (int round = 0; round < 30; ++round) {
    QList<qint64> next = ids;
    std::shuffle(next.begin(), next.end(), random);
    next.resize(random.bounded(20, 40));
    for (int extra = 0; extra < 3; ++extra) next.insert(random.bounded(next.size() + 1), 100 + round * 3 + extra);
    apply(next);
    ASSERT_EQ(shown(), next) << round;
  }
  EXPECT_EQ(layouts.count(), 0);

  QList<qint64> many;
  for (qint64 i = 0; i < 2000; ++i) many.append(i);
  apply(many);
  const QPersistentModelIndex kept(model_.index(10));
  std::reverse(many.begin(), many.end());
  apply(many);
  EXPECT_EQ(shown(), many);
  EXPECT_EQ(layouts.count(), 1);
  EXPECT_EQ(kept.row(), 1989);
  EXPECT_EQ(resets.count(), 0);
}

TEST_F(DownloadsListModelTest, AFilterThatLeavesScatteredRowsIsOneLayoutChangeThatKeepsCurrentAndSelection) {
  QList<qint64> all;
  for (qint64 i = 0; i < 1200; ++i) all.append(i);
  apply(all);
  QItemSelectionModel selection(&model_);
  // The current row and a selection on downloads that stay, one selected download that goes.
  selection.setCurrentIndex(model_.index(600), QItemSelectionModel::NoUpdate);
  selection.select(model_.index(900), QItemSelectionModel::Select);
  selection.select(model_.index(901), QItemSelectionModel::Select);
  const QPersistentModelIndex gone(model_.index(5));
  QSignalSpy layouts(&model_, &QAbstractItemModel::layoutChanged);
  QSignalSpy removals(&model_, &QAbstractItemModel::rowsRemoved);
  QSignalSpy insertions(&model_, &QAbstractItemModel::rowsInserted);
  QSignalSpy resets(&model_, &QAbstractItemModel::modelReset);

  // A search keeps every third download, and a few new ones come in front: hundreds of runs.
  QList<qint64> searched = {5000, 5001};
  for (qint64 i = 0; i < 1200; i += 3) searched.append(i);
  apply(searched);
  EXPECT_EQ(shown(), searched);
  EXPECT_EQ(layouts.count(), 1);
  EXPECT_EQ(removals.count() + insertions.count() + resets.count(), 0);
  EXPECT_FALSE(gone.isValid());
  EXPECT_EQ(model_.rowOfDownload(600), searched.indexOf(600));
  EXPECT_EQ(model_.rowOfDownload(5), -1);
  EXPECT_EQ(selection.currentIndex().data(DownloadsListModel::DownloadIdRole).toLongLong(), 600);
  QList<qint64> selected;
  for (const QModelIndex& index : selection.selectedIndexes())
    selected.append(index.data(DownloadsListModel::DownloadIdRole).toLongLong());
  EXPECT_EQ(selected, QList<qint64>{900});

  // The search cleared: every download is back, and the current and selected ones stay on theirs.
  apply(all);
  EXPECT_EQ(shown(), all);
  EXPECT_EQ(layouts.count(), 2);
  EXPECT_EQ(selection.currentIndex().row(), 600);
  ASSERT_EQ(selection.selectedIndexes().size(), 1);
  EXPECT_EQ(selection.selectedIndexes().front().row(), 900);
  EXPECT_EQ(model_.rowOfIdentity(model_.identityAt(1199)), 1199);
  EXPECT_EQ(resets.count(), 0);
}

// A single download's row is named "download_<id>" and found by that text (only in its canonical
// form); a repeated entry and the other kinds keep identities of their own, through reorders.
TEST_F(DownloadsListModelTest, IdentitiesNameTheirRowsWhateverTheKindOfEntry) {
  auto rows = std::make_shared<QList<downloads::DownloadEntity>>();
  for (qint64 id : {1, 7, 8}) rows->append(listTestRow(id, QStringLiteral("f%1.mp4").arg(id)));
  GroupedItem group;
  group.downloads = {&(*rows)[2]};
  group.groupId = QStringLiteral("batch-1");
  const QString groupIdentity = itemIdentity(group);
  auto entriesIn = [&](const QList<int>& order) {
    QList<DownloadListItem> all = {SingleItem{&(*rows)[0]}, SingleItem{&(*rows)[1]}, SingleItem{&(*rows)[1]}, group};
    QList<DownloadListItem> entries;
    for (int at : order) entries.append(all[at]);
    return entries;
  };
  model_.setEntries(entriesIn({0, 1, 2, 3}), rows);
  const QStringList expected = {QStringLiteral("download_1"), QStringLiteral("download_7"), QStringLiteral("download_7#2"),
                                groupIdentity};
  ASSERT_EQ(model_.rowCount(), 4);
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(model_.identityAt(row), expected[row]) << row;
    EXPECT_EQ(model_.data(model_.index(row), DownloadsListModel::IdentityRole).toString(), expected[row]) << row;
    EXPECT_EQ(model_.rowOfIdentity(expected[row]), row) << expected[row].toStdString();
  }
  for (const QString& unknown : {QStringLiteral("download_07"), QStringLiteral("download_"), QStringLiteral("download_+7"),
                                 QStringLiteral("download_8"), QStringLiteral("download_7#9"), QString()}) {
    EXPECT_EQ(model_.rowOfIdentity(unknown), -1) << unknown.toStdString();
  }

  // The group to the top and the first download to the end: each identity follows its entry.
  const QPersistentModelIndex first(model_.index(0));
  model_.setEntries(entriesIn({3, 1, 2, 0}), rows);
  EXPECT_EQ(model_.identityAt(0), groupIdentity);
  EXPECT_EQ(model_.rowOfIdentity(QStringLiteral("download_1")), 3);
  EXPECT_EQ(model_.rowOfIdentity(groupIdentity), 0);
  EXPECT_EQ(first.row(), 3);
}

TEST_F(DownloadsListModelTest, OnlyRowsThatDrawDifferentlyAreRepainted) {
  apply({1, 2, 3});
  QSignalSpy changed(&model_, &QAbstractItemModel::dataChanged);
  apply({1, 2, 3});
  EXPECT_EQ(changed.count(), 0);

  auto rows = std::make_shared<QList<downloads::DownloadEntity>>();
  for (qint64 id : {1, 2, 3}) rows->append(listTestRow(id, QStringLiteral("f%1.mp4").arg(id)));
  (*rows)[1].status = downloads::DownloadStatus::failed;
  QList<DownloadListItem> entries;
  for (const downloads::DownloadEntity& row : *rows) entries.append(SingleItem{&row});
  model_.setEntries(std::move(entries), rows);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
  EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 1);
}

TEST_F(DownloadsListModelTest, AProgressSnapshotRepaintsTheRowOfItsDownloadOnly) {
  auto rows = std::make_shared<QList<downloads::DownloadEntity>>();
  for (qint64 id : {1, 2, 3, 4}) rows->append(listTestRow(id, QStringLiteral("f%1.mp4").arg(id)));
  QList<DownloadListItem> entries = {SingleItem{&(*rows)[0]}, GroupedItem{{&(*rows)[1], &(*rows)[2]}, {}, "g"},
                                     SingleItem{&(*rows)[3]}};
  model_.setEntries(std::move(entries), rows);
  downloads::DownloadProgressRegistry registry;
  model_.setProgressRegistry(&registry);
  QSignalSpy changed(&model_, &QAbstractItemModel::dataChanged);
  registry.recordLive({3, 100, 1000, 10});
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
  EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 1);
  registry.recordLive({99, 100, 1000, 10});
  EXPECT_EQ(changed.count(), 1);
}

}  // namespace
}  // namespace app::download_views
