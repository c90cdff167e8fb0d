// Collection runs in the container's home screen as the window builds it: the download list shows
// each run as an execution row with its failed items, its retry and its own menu.

#include "features/home/handoffs/home_container_fixture.h"

#include "core/database/app_database.h"
#include "core/database/sql_functions.h"
#include "features/download_views/list/download_execution_rows.h"
#include "features/download_views/list/downloads_list.h"
#include "features/download_views/list/downloads_list_row_actions.h"
#include "features/download_views/manager/download_manager_region.h"
#include "features/download_views/manager/manager_body.h"
#include "support/await_task.h"
#include "support/download_history_seed.h"
#include "support/build_paths.h"

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using HomeExecutionRowsTest = HomeContainerTest;

// A finished collection run: two items downloaded, one failed without a download.
app::testing::DownloadHistorySeed runWithAFailedItem() {
  app::testing::DownloadHistorySeed seed;
  app::testing::HistorySeedSession session;
  session.id = QStringLiteral("evening-run");
  session.sourcePlaylistId = QStringLiteral("PLevening");
  session.title = QStringLiteral("Evening concert");
  session.state = QStringLiteral("completed_with_errors");
  session.createdAt = QDateTime::currentSecsSinceEpoch() - 60;
  const QString group = database::executionDownloadGroupId(session.sourceKind, session.id, session.sourcePlaylistId);
  for (qint64 k = 0; k < 2; ++k) {
    app::testing::HistorySeedDownload row;
    row.id = k + 1;
    row.url = QStringLiteral("https://media.test/item%1").arg(k);
    row.filename = QStringLiteral("song %1.mp4").arg(k);
    row.status = QStringLiteral("completed");
    row.title = QStringLiteral("Song %1").arg(k);
    row.playlistId = group;
    row.playlistTitle = session.title;
    row.playlistIndex = k;
    row.createdAt = session.createdAt + k;
    seed.downloads.append(row);
    session.items.append({QStringLiteral("v%1").arg(k), k, QStringLiteral("completed"), row.id, row.title});
  }
  session.items.append({QStringLiteral("v2"), 2, QStringLiteral("failed"), std::nullopt, QStringLiteral("Lost song")});
  seed.sessions.append(session);
  return seed;
}

TEST_F(HomeExecutionRowsTest, ACollectionWithAFailedItemIsAnExecutionRowWithRetryAndItsOwnMenu) {
  ASSERT_TRUE(app::testing::awaitTask(app::testing::writeDownloadHistorySeed(container_->database(),
                                                                             runWithAFailedItem()))
                  .isSuccess());
  // As a run's submission leaves it.
  ASSERT_TRUE(app::testing::awaitTask(
                  container_->database().customStatement(
                      QStringLiteral("UPDATE playlist_execution_sessions SET submission_id = 'sub-evening'"), {},
                      database::tableUpdates(
                          database::TableUpdate::updated(QStringLiteral("playlist_execution_sessions")))))
                  .isSuccess());
  auto* region = screen_->findChild<downloads::manager::DownloadManagerRegion*>();
  ASSERT_NE(region, nullptr);
  downloads::DownloadsList* list = nullptr;
  const QString identity = QStringLiteral("execution_evening-run");
  const auto executionRow = [&] {
    region->refreshNow();
    list = region->body()->list();
    return list ? list->model().rowOfIdentity(identity) : -1;
  };
  ASSERT_TRUE(app::testing::runUntil([&] { return executionRow() >= 0; }, std::chrono::seconds(10)))
      << "the run is an execution row, not a plain group";
  // The item counts come with their own read.
  const auto label = [&] { return list->delegate().rows().entryAccessibleLabel(executionRow()); };
  EXPECT_TRUE(app::testing::runUntil([&] { return label().contains(QStringLiteral("Failed 1")); },
                                     std::chrono::seconds(10)))
      << label().toStdString();
  const int row = executionRow();
  EXPECT_EQ(list->model().rowOfDownload(1), row) << "the run's downloads are in its row";
  const QRect rect = list->view().visualRect(list->model().index(row));
  const std::optional<downloads::DownloadExecutionRowLayout> laid = list->delegate().rows().executionLayoutAt(row, rect);
  ASSERT_TRUE(laid.has_value());
  EXPECT_TRUE(laid->retry.has_value()) << "the failed item can be retried from the row";

  // Its menu is the execution's.
  ASSERT_TRUE(laid->more.has_value());
  QTest::mouseClick(list->view().viewport(), Qt::LeftButton, {}, laid->more->center().toPoint());
  ASSERT_TRUE(app::testing::runUntil([&] { return list->rowActions().openMenu() != nullptr; }, std::chrono::seconds(5)));
  QMenu* menu = qobject_cast<QMenu*>(list->rowActions().openMenu());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->objectName(), QStringLiteral("playlist-execution-actions-menu-evening-run"));
  const QDir dir(app::testing::screenshotDirectory());
  ASSERT_TRUE(dir.mkpath(QStringLiteral("home")));
  EXPECT_TRUE(screen_->grab().save(dir.filePath(QStringLiteral("home/execution-row-with-failed-item.png"))));
  menu->close();
}

}  // namespace
}  // namespace app::home
