// Collection runs in the container's home screen as the window builds it: the download list shows
// each run as an execution row with its failed items, its retry and its own menu.

#include "features/home/handoffs/home_container_fixture.h"

#include "core/database/app_database.h"
#include "core/database/sql_functions.h"
#include "features/download_views/public/list/download_execution_rows.h"
#include "features/download_views/list/downloads_list.h"
#include "features/download_views/list/downloads_list_row_actions.h"
#include "features/download_views/manager/download_manager_region.h"
#include "features/download_views/manager/manager_body.h"
#include "support/await_task.h"
#include "support/download_history_seed.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "core/utils/detached_task.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "support/build_paths.h"

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMenu>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using HomeExecutionRowsTest = HomeContainerTest;

// A finished collection run: two items downloaded, one failed without a download.
app::testing::DownloadHistorySeed runWithAFailedItem() {
  // A run is tied to its downloads twice: each download carries the run's group id as its playlist
  // id, and each completed item carries the id of its download. Both links have to agree for the
  // seed to describe one run.
  app::testing::DownloadHistorySeed seed;
  app::testing::HistorySeedSession session;
  session.id = QStringLiteral("evening-run");
  session.sourcePlaylistId = QStringLiteral("PLevening");
  session.title = QStringLiteral("Evening concert");
  session.state = QStringLiteral("completed_with_errors");
  session.createdAt = QDateTime::currentSecsSinceEpoch() - 60;
  // The group id is computed from the same kind, id and source playlist that the session holds, so
  // it has to come after those fields are set. The source kind stays at the seed's default.
  const QString group = database::executionDownloadGroupId(session.sourceKind, session.id, session.sourcePlaylistId);
  for (qint64 k = 0; k < 2; ++k) {
    app::testing::HistorySeedDownload row;
    // Ids start at 1 while positions start at 0: k = 0 gives download 1 with item v0 and "song
    // 0.mp4", k = 1 gives download 2 with item v1. The test below looks up download 1 by this
    // number.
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
  // The failed item has no download id, so no row of the downloads table stands for it. A failed
  // count of 1 can therefore come from the run's items but not from its downloads.
  session.items.append({QStringLiteral("v2"), 2, QStringLiteral("failed"), std::nullopt, QStringLiteral("Lost song")});
  seed.sessions.append(session);
  return seed;
}

TEST_F(HomeExecutionRowsTest, ACollectionWithAFailedItemIsAnExecutionRowWithRetryAndItsOwnMenu) {
  // SetUp has already built and shown the screen, so these rows arrive in the database behind a
  // live list. That is why the steps below poll for the row instead of reading it once.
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
  auto* region = screen_->findChild<download_views::manager::DownloadManagerRegion*>();
  ASSERT_NE(region, nullptr);
  download_views::DownloadsList* list = nullptr;
  const QString identity = QStringLiteral("execution_evening-run");
  // Besides returning the row, this sets the list pointer that the rest of the test uses, so it
  // must have run before list is touched. It fetches the list anew on each call because the body
  // may have none yet; the answer is -1 until both the list and the row exist.
  const auto executionRow = [&] {
    region->refreshNow();
    list = region->body()->list();
    return list ? list->model().rowOfIdentity(identity) : -1;
  };
  ASSERT_TRUE(app::testing::runUntil([&] { return executionRow() >= 0; }, std::chrono::seconds(10)))
      << "the run is an execution row, not a plain group";
  // The item counts come with their own read.
  const auto label = [&] { return list->delegate().rows().entryAccessibleLabel(executionRow()); };
  // The label looks the row up through executionRow, so each poll also refreshes the region.
  // Without that the wait could keep reading the same stale counts.
  EXPECT_TRUE(app::testing::runUntil([&] { return label().contains(QStringLiteral("Failed 1")); },
                                     std::chrono::seconds(10)))
      << label().toStdString();
  // The index is taken again after the waits, since the refreshes during polling may have moved
  // the row.
  const int row = executionRow();
  // Download 1 is the seed's first song. Finding it at the run's own index shows that it is folded
  // into the execution row and has no row of its own.
  EXPECT_EQ(list->model().rowOfDownload(1), row) << "the run's downloads are in its row";
  const QRect rect = list->view().visualRect(list->model().index(row));
  const std::optional<download_views::DownloadExecutionRowLayout> laid = list->delegate().rows().executionLayoutAt(row, rect);
  ASSERT_TRUE(laid.has_value());
  EXPECT_TRUE(laid->retry.has_value()) << "the failed item can be retried from the row";

  // Its menu is the execution's.
  ASSERT_TRUE(laid->more.has_value());
  // The layout was computed from visualRect, which is in viewport coordinates, so the click has to
  // go to the viewport and not to the view itself.
  QTest::mouseClick(list->view().viewport(), Qt::LeftButton, {}, laid->more->center().toPoint());
  ASSERT_TRUE(app::testing::runUntil([&] { return list->rowActions().openMenu() != nullptr; }, std::chrono::seconds(5)));
  QMenu* menu = qobject_cast<QMenu*>(list->rowActions().openMenu());
  ASSERT_NE(menu, nullptr);
  // The name ends with the session's id, which proves that the menu was built for this run.
  EXPECT_EQ(menu->objectName(), QStringLiteral("playlist-execution-actions-menu-evening-run"));
  const QDir dir(app::testing::screenshotDirectory());
  ASSERT_TRUE(dir.mkpath(QStringLiteral("home")));
  EXPECT_TRUE(screen_->grab().save(dir.filePath(QStringLiteral("home/execution-row-with-failed-item.png"))));
  menu->close();

  // Every brand draws the run as its execution row with the retry, light and dark.
  const char* brandNames[] = {"tarnu", "brantiko", "dorvick", "pelmor"};
  // Four brands in two brightnesses give eight passes, each with its own picture, for example
  // home/execution-row-tarnu-dark.png.
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const theme::Brightness brightness : {theme::Brightness::light, theme::Brightness::dark}) {
      const bool dark = brightness == theme::Brightness::dark;
      // The enum's value indexes brandNames, so the names must stand in the order of the
      // enumerators, with values from 0 to 3. If the enum is reordered, the traces and file names
      // would carry the wrong brand without failing the test.
      SCOPED_TRACE(std::string(brandNames[static_cast<int>(brand)]) + (dark ? " dark" : " light"));
      list->setLook({brightness, brand});
      // Pending events are delivered before measuring, so that layout work posted by the new look
      // is done when the row's rectangle is read.
      QApplication::processEvents();
      const int shown = list->model().rowOfIdentity(identity);
      ASSERT_GE(shown, 0);
      const std::optional<download_views::DownloadExecutionRowLayout> drawn =
          list->delegate().rows().executionLayoutAt(shown, list->view().visualRect(list->model().index(shown)));
      ASSERT_TRUE(drawn.has_value());
      EXPECT_TRUE(drawn->retry.has_value());
      EXPECT_TRUE(drawn->more.has_value());
      EXPECT_TRUE(list->grab().save(dir.filePath(QStringLiteral("home/execution-row-%1-%2.png")
                                                     .arg(QString::fromLatin1(brandNames[static_cast<int>(brand)]),
                                                          dark ? QStringLiteral("dark") : QStringLiteral("light")))));
    }
  }
}

// A run whose item is downloading: cancel from the execution's menu stops the download and the
// run, and says so.
TEST_F(HomeExecutionRowsTest, CancellingARunningRunStopsItsDownloadAndSaysSo) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const QString path = QLatin1Char('/') + clips.relativePath(clips.mp4);
  // The transfer hangs after its first bytes: the download keeps running until it is stopped.
  server.setStall(path, 2000, std::chrono::seconds(60));
  const QString link = server.url(path);
  screen_->linkField().setText(link);
  // The download is started without awaiting it, because it is meant to hang. The polling below
  // runs the event loop that lets it proceed.
  core::runDetached(screen_->headerFeed().startDownload(), QStringLiteral("[Home]"));
  qint64 running = -1;
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        for (const downloads::DownloadEntity& row : downloads().state().downloads) {
          if (row.url == link && row.status == downloads::DownloadStatus::downloading) running = row.id;
        }
        // An unexpected dialog also ends the wait: noDialogOpen records the failure and rejects
        // the dialog. Then running is still -1 and the next assertion stops the test at once
        // instead of after two minutes.
        return running > 0 || !noDialogOpen();
      },
      std::chrono::minutes(2)));
  ASSERT_GT(running, 0);

  // The download belongs to a running collection run.
  const QString group = database::executionDownloadGroupId(QStringLiteral("fixed_collection"), QStringLiteral("live-run"),
                                                           QStringLiteral("PLlive"));
  // Raw statements are sent with the tables they change. All three are named for each statement,
  // whichever one it writes, so one helper serves the session, the item and the download.
  const auto exec = [&](const QString& sql, database::SqlValues args) {
    return app::testing::awaitTask(container_->database().customStatement(
        sql, std::move(args),
        database::tableUpdates(database::TableUpdate::updated(QStringLiteral("playlist_execution_sessions")),
                               database::TableUpdate::updated(QStringLiteral("playlist_execution_items")),
                               database::TableUpdate::updated(QStringLiteral("downloads")))));
  };
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // The kind, id and source playlist written here must equal the three values that made the group
  // id above, or the download would not belong to this session. The placeholders take the link,
  // then the same time for creation and update.
  ASSERT_TRUE(exec(QStringLiteral("INSERT INTO playlist_execution_sessions (id, source_kind, source_playlist_id, source_url, "
                                  "title, state, selection_mode, default_preset_json, history_projection, created_at, "
                                  "updated_at, submission_id) VALUES ('live-run', 'fixed_collection', 'PLlive', ?, "
                                  "'Live run', 'active', 'all', '{}', 'group', ?, ?, 'sub-live')"),
                   {database::SqlValue(link), database::SqlValue(now), database::SqlValue(now)})
                  .isSuccess());
  // This is the run's single item, and it points at the real download found above. That is where
  // the 1 in the expected notice comes from.
  ASSERT_TRUE(exec(QStringLiteral("INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, "
                                  "state, download_id, title) VALUES ('live-run', 'v0', ?, 0, 'downloading', ?, 'Clip')"),
                   {database::SqlValue(link), database::SqlValue(running)})
                  .isSuccess());
  // The download was started on its own, and setting its playlist id to the group is what moves it
  // into the run. It comes last, when the session and item it refers to are already stored.
  ASSERT_TRUE(exec(QStringLiteral("UPDATE downloads SET playlist_id = ? WHERE id = ?"),
                   {database::SqlValue(group), database::SqlValue(running)})
                  .isSuccess());

  auto* region = screen_->findChild<download_views::manager::DownloadManagerRegion*>();
  ASSERT_NE(region, nullptr);
  download_views::DownloadsList* list = nullptr;
  const auto executionRow = [&] {
    region->refreshNow();
    list = region->body()->list();
    return list ? list->model().rowOfIdentity(QStringLiteral("execution_live-run")) : -1;
  };
  ASSERT_TRUE(app::testing::runUntil([&] { return executionRow() >= 0; }, std::chrono::seconds(10)));
  const int row = executionRow();
  const std::optional<download_views::DownloadExecutionRowLayout> laid =
      list->delegate().rows().executionLayoutAt(row, list->view().visualRect(list->model().index(row)));
  ASSERT_TRUE(laid && laid->more);
  QTest::mouseClick(list->view().viewport(), Qt::LeftButton, {}, laid->more->center().toPoint());
  ASSERT_TRUE(app::testing::runUntil([&] { return list->rowActions().openMenu() != nullptr; }, std::chrono::seconds(5)));
  // The action is found by its object name, so the test does not depend on the menu's wording or
  // order.
  QAction* cancel = list->rowActions().openMenu()->findChild<QAction*>(QStringLiteral("playlist-execution-action-cancel"));
  ASSERT_NE(cancel, nullptr);
  // The question must open without blocking this call, since the test answers it further down. A
  // dialog run in a nested loop here would keep the test from ever reaching accept.
  cancel->trigger();
  // Triggering an action from code does not close its popup as a click would, so the menu is
  // closed by hand. It must still be open here, because the result of openMenu is used directly.
  list->rowActions().openMenu()->close();
  // The question how many stop, answered yes.
  QDialog* asked = nullptr;
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
          auto* dialog = qobject_cast<QDialog*>(top);
          if (dialog && dialog->isVisible()) asked = dialog;
        }
        // The first loop covers dialogs that are windows of their own; this one also finds a
        // dialog embedded in the window as a child.
        for (QDialog* dialog : screen_->window()->findChildren<QDialog*>()) {
          if (dialog->isVisible()) asked = dialog;
        }
        return asked != nullptr;
      },
      std::chrono::seconds(10)));
  asked->accept();

  std::optional<downloads::DownloadEntity> stopped;
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        // This reads the stored rows through the repository, not the notifier's state as the
        // earlier wait did, so the cancellation must have reached the database. TearDown relies on
        // it too, since it waits until no download is active.
        for (const downloads::DownloadEntity& d : rows()) {
          if (d.id == running && d.status == downloads::DownloadStatus::cancelled) stopped = d;
        }
        return stopped.has_value();
      },
      std::chrono::seconds(30)))
      << "the run's download stops";
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        // The toast is fetched anew on each poll, as there may be none yet or an earlier one may
        // still be showing. Comparing with the localized text for a count of 1 keeps the check
        // independent of the language.
        controls::SnackToast* toast = controls::AppSnackBar::current(screen_);
        return toast && toast->message() == l10n::AppLocalizations::playlistExecutionCancelledNotice(1);
      },
      std::chrono::seconds(10)))
      << "the cancel says so";
  const QDir dir(app::testing::screenshotDirectory());
  ASSERT_TRUE(dir.mkpath(QStringLiteral("home")));
  EXPECT_TRUE(screen_->grab().save(dir.filePath(QStringLiteral("home/execution-cancelled.png"))));
}

}  // namespace
}  // namespace app::home
