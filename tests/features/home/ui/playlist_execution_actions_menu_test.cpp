// The execution menu's entries by state, the cancel question's counts and its texts and answers.

#include "features/home/ui/playlist_execution_actions_menu.h"

#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::home::execution_menu_test {
namespace {

using executions::PlaylistExecutionAction;
using executions::PlaylistExecutionSession;
using executions::PlaylistExecutionState;
using A = PlaylistExecutionAction;

// Checks the menu entries and the cancel counts as tables over plain session values, then puts the
// cancel question on a host window and answers it. The tables' sessions are copies of one base
// with a field or two changed, so a row shows what that field alone does. Entries are reduced to
// their actions, which lets one comparison cover both which entries appear and their order. The
// counts worked out in the second test have the same type that the dialog in the third turns into
// texts.
QList<A> actionsOf(const QList<PlaylistExecutionMenuEntry>& entries) {
  QList<A> out;
  for (const auto& entry : entries) out.append(entry.action);
  return out;
}

TEST(PlaylistExecutionActionsMenuTest, EntriesFollowTheState) {
  PlaylistExecutionSession running;
  running.state = PlaylistExecutionState::active;
  PlaylistExecutionSession paused = running;
  // The state stays active; the control intent alone swaps the pause entry for resume.
  paused.controlIntent = executions::PlaylistExecutionControlIntent::pause;
  PlaylistExecutionSession done = running;
  done.state = PlaylistExecutionState::completed;
  PlaylistExecutionSession single = running;
  // A session projected as a single item loses the entry that deletes files, while its other
  // entries match the running one's.
  single.historyProjection = QStringLiteral("item");
  const struct {
    const char* name;
    PlaylistExecutionSession session;
    // These three are passed to playlistExecutionMenuEntries in this order. They are set just in
    // the terminal row, where they bring retryFailed, play and openFolder to the front.
    bool retry, play, folder;
    QList<A> expected;
  } cases[] = {
      {"running", running, false, false, false, {A::pause, A::copyUrl, A::openInBrowser, A::cancel, A::removeRecord, A::deleteFilesAndRecord}},
      {"paused", paused, false, false, false, {A::resume, A::copyUrl, A::openInBrowser, A::cancel, A::removeRecord, A::deleteFilesAndRecord}},
      {"terminal", done, true, true, true, {A::retryFailed, A::play, A::openFolder, A::copyUrl, A::openInBrowser, A::removeRecord, A::deleteFilesAndRecord}},
      {"single item", single, false, false, false, {A::pause, A::copyUrl, A::openInBrowser, A::cancel, A::removeRecord}},
  };
  for (const auto& c : cases) {
    const auto entries = playlistExecutionMenuEntries(c.session, c.retry, c.play, c.folder);
    EXPECT_EQ(actionsOf(entries), c.expected) << c.name;
    // Counts the entries that ask for a divider before them: each menu has exactly one, whatever
    // its length.
    int dividers = 0;
    for (const auto& entry : entries) dividers += entry.dividerBefore ? 1 : 0;
    EXPECT_EQ(dividers, 1) << c.name;
  }
  // The indexes follow the table's last row: 0 pause, 1 copyUrl, 2 openInBrowser, 3 cancel, 4
  // removeRecord. With no file deletion beside it, removeRecord carries the plain "delete" label.
  const auto singleEntries = playlistExecutionMenuEntries(single, false, false, false);
  EXPECT_EQ(singleEntries[3].label, l10n::AppLocalizations::contextMenuLabel(QStringLiteral("cancel")));
  EXPECT_EQ(singleEntries[4].label, l10n::AppLocalizations::contextMenuLabel(QStringLiteral("delete")));
  // The last entry of a running execution is deleteFilesAndRecord, as the first table row shows.
  EXPECT_TRUE(playlistExecutionMenuEntries(running, false, false, false).last().destructive);
}

TEST(PlaylistExecutionActionsMenuTest, CancelCountsAsTheHomeScreenFillsThem) {
  PlaylistExecutionSession session;
  session.state = PlaylistExecutionState::active;
  session.selectedVideoIds = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
  // Keeps the three selected ids of its base on purpose: for an entire playlist the total must
  // come from the reported 200, not from the 3 ids.
  PlaylistExecutionSession entire = session;
  entire.selectionMode = executions::PlaylistExecutionSelectionMode::entirePlaylist;
  entire.reportedTotal = 200;
  PlaylistExecutionSession unknown = entire;
  // Still has three ids, yet its expected total is nullopt: the ids of an entire playlist are not
  // taken for its size.
  unknown.reportedTotal.reset();
  PlaylistExecutionSession tiktok = entire;
  tiktok.sourcePlatform = QStringLiteral("tiktok");
  // The two structs order their numbers differently. The summary {200, 50, 150} is total,
  // completed, remaining; the counts {200, 150, 50, false} are total, remaining, completed and
  // whether to speak of posts. A summary of zeros means no items yet, and the session's own
  // numbers stand in. With nothing remaining, {10, 10, 0}, there is no question to ask and the
  // result is nullopt.
  const struct {
    const char* name;
    PlaylistExecutionSession session;
    executions::PlaylistExecutionCancellationSummary summary;
    std::optional<PlaylistExecutionCancelCounts> expected;
  } cases[] = {
      {"items known", entire, {200, 50, 150}, PlaylistExecutionCancelCounts{200, 150, 50, false}},
      {"explicit, no items yet", session, {0, 0, 0}, PlaylistExecutionCancelCounts{3, 3, 0, false}},
      {"entire, no items yet", entire, {0, 0, 0}, PlaylistExecutionCancelCounts{200, 200, 0, false}},
      {"nothing known", unknown, {0, 0, 0}, PlaylistExecutionCancelCounts{std::nullopt, std::nullopt, 0, false}},
      {"posts", tiktok, {10, 2, 8}, PlaylistExecutionCancelCounts{10, 8, 2, true}},
      {"nothing left", entire, {10, 10, 0}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(playlistExecutionCancelCounts(c.session, c.summary), c.expected) << c.name;
}

TEST(PlaylistExecutionActionsMenuTest, CancelQuestionTextsAndAnswers) {
  // Parent of each dialog below. The last loop finds its dialog among this widget's children, so
  // the confirmation has to be given it as parent.
  QWidget host;
  host.resize(900, 700);
  host.show();
  // Without a total and a remainder the texts must do without numbers; with them, 200 and 150
  // leave 50 as downloaded. The last flag turns "videos" into "posts" in the three texts.
  const struct {
    PlaylistExecutionCancelCounts counts;
    const char* completed;
    const char* remaining;
    const char* confirm;
  } cases[] = {
      {{std::nullopt, std::nullopt, 0, false}, "Files that are already downloaded stay.", "The remaining downloads won't be made",
       "Cancel downloads"},
      {{200, 150, 50, false}, "50 of 200 videos are already downloaded and stay.", "150 videos won't be downloaded", "Cancel 150 videos"},
      {{10, 8, 2, true}, "2 of 10 posts are already downloaded and stay.", "8 posts won't be downloaded", "Cancel 8 posts"},
  };
  const QByteArray shots = qgetenv("APP_SHOT_DIR");
  for (const auto& c : cases) {
    PlaylistExecutionCancelDialog dialog(c.counts, &host);
    // Pictures are taken when the variable names a directory; otherwise these dialogs are never
    // shown and their texts are read from hidden widgets. The remaining count names the file, and
    // the row without one gets 0, so the three names differ.
    if (!shots.isEmpty()) {
      dialog.show();
      QTest::qWait(300);
      dialog.grab().save(QString::fromUtf8(shots) + QStringLiteral("/cancel_dialog_%1.png").arg(c.counts.remainingCount.value_or(0)));
    }
    // The object names are the handle these tests have on the dialog's parts; a name changed in
    // the dialog has to change here too.
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("playlist-execution-cancel-completed-copy"))->text(), QString::fromUtf8(c.completed));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("playlist-execution-cancel-remaining-copy"))->text(), QString::fromUtf8(c.remaining));
    EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("playlist-execution-confirm-cancel"))->text(), QString::fromUtf8(c.confirm));
  }
  // The confirm button alone answers true. Keeping the downloads, Escape and the close button must
  // all count as a no.
  const struct {
    const char* name;
    std::function<void(QDialog*)> act;
    bool expected;
  } answers[] = {
      {"confirm", [](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("playlist-execution-confirm-cancel"))->click(); }, true},
      {"keep", [](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("playlist-execution-keep-downloading"))->click(); }, false},
      {"escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
      {"close", [](QDialog* d) { d->findChild<QToolButton*>(QStringLiteral("playlist-execution-cancel-close"))->click(); }, false},
  };
  for (const auto& a : answers) {
    // The task starts running when it is called and stays suspended on the open question. It is
    // therefore kept, answered through the dialog, and awaited last; awaiting it first would wait
    // for an answer nobody gives.
    QCoro::Task<bool> asking = showPlaylistExecutionCancelConfirmation(&host, {200, 150, 50, false});
    QDialog* dialog = nullptr;
    // Stops the test when no visible dialog turns up, since the answers below use the pointer. The
    // lambda looks again on each try and leaves the find in the outer variable.
    ASSERT_TRUE(app::testing::runUntil(
        [&] {
          dialog = host.findChild<PlaylistExecutionCancelDialog*>();
          return dialog && dialog->isVisible();
        },
        std::chrono::seconds(30)));
    a.act(dialog);
    EXPECT_EQ(app::testing::awaitTask(std::move(asking)), a.expected) << a.name;
    // Carries out pending deleteLater calls now. A dialog from this round that was still a child
    // of the host could be found in place of the next round's.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
}  // namespace app::home::execution_menu_test
