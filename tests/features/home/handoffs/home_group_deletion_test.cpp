// "Delete all" of a plain batch group in the container's home screen while its downloads still run:
// they are stopped and deleted with the record, after a question that says so, instead of the
// row hiding and coming back still downloading.

#include "features/home/handoffs/home_container_fixture.h"

#include "core/utils/detached_task.h"
#include "features/download_views/public/list/download_deletion.h"
#include "features/download_views/list/downloads_list.h"
#include "features/download_views/list/downloads_list_row_actions.h"
#include "features/download_views/manager/download_manager_region.h"
#include "features/download_views/manager/manager_body.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>


namespace app::home {
namespace {

using HomeGroupDeletionTest = HomeContainerTest;

// The test takes the user's way through the group card, its menu and the question, and reads the
// outcome from the download records, the toast and the list. Waits whose result is used afterwards
// are ASSERTs, so a missing menu or dialog ends the test before it is dereferenced.
TEST_F(HomeGroupDeletionTest, DeleteAllOfABatchWithRunningDownloadsStopsThemDeletesEveryRecordAndSaysSo) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const QString path = QLatin1Char('/') + clips.relativePath(clips.mp4);
  // Each transfer hangs after its first bytes: the downloads run until they are stopped.
  server.setStall(path, 2000, std::chrono::seconds(60));
  // Two addresses of one clip: the differing query keeps them from being the same link twice.
  const QStringList links{server.url(path) + QStringLiteral("?n=1"), server.url(path) + QStringLiteral("?n=2")};

  // A batch of two links: once both started the batch is a plain group whose downloads still run.
  bool finished = false;
  // The screen, the links and the flag are passed as parameters because a coroutine copies those
  // into its own frame; captures would be gone with the temporary lambda at its first suspension.
  core::runDetached(
      [](QPointer<HomeScreen> screen, QStringList batch, bool* done) -> QCoro::Task<void> {
        if (screen) co_await screen->handleBatchDownload(std::move(batch));
        *done = true;
      }(screen_, links, &finished),
      QStringLiteral("[Home]"));
  QList<qint64> running;
  // The batch must have returned while both its rows are still downloading. An unexpected dialog
  // also ends the wait, and the size check below then fails at once instead of after two minutes.
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        // Emptied at each poll, or the same two ids would be appended again and the size would
        // pass 2.
        running.clear();
        for (const downloads::DownloadEntity& row : downloads().state().downloads) {
          if (links.contains(row.url) && row.status == downloads::DownloadStatus::downloading) running.append(row.id);
        }
        return (finished && running.size() == 2) || !noDialogOpen();
      },
      std::chrono::minutes(2)));
  ASSERT_EQ(running.size(), 2);
  ASSERT_FALSE(sessionActive());

  auto* region = screen_->findChild<download_views::manager::DownloadManagerRegion*>();
  ASSERT_NE(region, nullptr);
  download_views::DownloadsList* list = nullptr;
  // Besides finding the row, this refreshes the region and sets `list`, which the code below
  // relies on. It gives -1 both when the body has no list and when no identity starts with the
  // batch prefix.
  const auto groupRow = [&] {
    region->refreshNow();
    list = region->body()->list();
    if (!list) return -1;
    for (int r = 0; r < list->model().rowCount(); ++r) {
      if (list->model().identityAt(r).startsWith(QLatin1String("group_batch_"))) return r;
    }
    return -1;
  };
  ASSERT_TRUE(app::testing::runUntil([&] { return groupRow() >= 0; }, std::chrono::seconds(10)))
      << "the two downloads are one batch row";
  const int row = groupRow();
  // The card's menu button is an area of the delegate's layout, not a widget. visualRect is in
  // viewport coordinates, so the click goes to the viewport.
  const std::optional<download_views::DownloadGroupedCardLayout> laid =
      list->delegate().rows().groupLayoutAt(row, list->view().visualRect(list->model().index(row)));
  ASSERT_TRUE(laid.has_value());
  QTest::mouseClick(list->view().viewport(), Qt::LeftButton, {}, laid->more.center().toPoint());
  ASSERT_TRUE(app::testing::runUntil([&] { return list->rowActions().openMenu() != nullptr; }, std::chrono::seconds(5)));
  QAction* remove = nullptr;
  // The entry is recognised by its data, so the test does not depend on the language of the menu.
  for (QAction* action : list->rowActions().openMenu()->actions()) {
    if (action->data().toString() == QLatin1String("delete")) remove = action;
  }
  ASSERT_NE(remove, nullptr);
  remove->trigger();
  list->rowActions().openMenu()->close();

  // Stopping cannot be undone, so it asks first and says how many stop.
  download_views::DownloadDeleteDialog* asked = nullptr;
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        // A dialog object can exist without being shown, so only a visible one counts as the
        // question.
        for (auto* dialog : screen_->window()->findChildren<download_views::DownloadDeleteDialog*>()) {
          if (dialog->isVisible()) asked = dialog;
        }
        return asked != nullptr;
      },
      std::chrono::seconds(10)))
      << "the deletion of a running download asks";
  auto* message = asked->findChild<QLabel*>(QStringLiteral("download_delete_message"));
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(message->text().contains(l10n::AppLocalizations::batchOpsDeleteStopsUnfinished(2)))
      << message->text().toStdString();
  // This button answers "records only", so the click confirms the deletion of the records.
  asked->keepButton()->click();

  // Both records go, stopped first; nothing comes back.
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        // Compared by record id, so the wait ends when neither of the two ids noted while running
        // is listed.
        for (const downloads::DownloadEntity& d : rows()) {
          if (running.contains(d.id)) return false;
        }
        return true;
      },
      std::chrono::seconds(30)))
      << "every record of the batch is deleted";
  EXPECT_TRUE(app::testing::runUntil(
      [&] {
        controls::SnackToast* toast = controls::AppSnackBar::current(screen_);
        return toast && toast->message() == l10n::AppLocalizations::batchOpsDeletedStoppedNotice(2);
      },
      std::chrono::seconds(10)))
      << "the deletion says that it stopped the running downloads";
  // A body without a list also gives -1, so an emptied manager passes as well.
  EXPECT_TRUE(app::testing::runUntil([&] { return groupRow() < 0; }, std::chrono::seconds(20))) << "the row does not come back";
}

}  // namespace
}  // namespace app::home
