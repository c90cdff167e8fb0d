// Acting on downloads: the action rules and recovery advice, the painted action lane and the row's
// context menu over the real queue (one download slot, a throttled loopback server), the messages
// of the commands, revealing through a stand-in file manager on the session bus, copying through
// the real X clipboard, file-aware deletion with its undo window, and the list's keyboard.

#include "features/download_views/public/list/download_action_lane.h"
#include "features/download_views/list/download_action_rules.h"
#include "features/download_views/public/list/download_deletion.h"
#include "features/download_views/public/list/download_list_helpers.h"
#include "features/download_views/public/list/download_opening.h"
#include "features/download_views/list/downloads_list.h"
#include "features/download_views/list/downloads_list_row_actions.h"

#include "app/host/desktop/actions_plugin.h"
#include "app/host/host_channel_handler.h"
#include "app/wiring/playback_queue_wiring.h"
#include "core/desktop/desktop_utilities.h"
#include "core/desktop/host_channel.h"
#include "core/process/process_helper.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/queue/native_queue_test_support.h"
#include "features/player/playback_services.h"
#include "l10n/app_localizations.h"
#include "support/build_paths.h"
#include "support/desktop_applications.h"
#include "support/fake_file_manager.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;
using l10n::AppLocalizations;
using Action = DownloadContextMenuAction;

// The row is only data: nothing creates its file. The rule, lane and menu tests pass a missing
// file in as a flag, so a completed row made here counts as having its file until a test says
// otherwise.
downloads::DownloadEntity actionsTestDownload(qint64 id, downloads::DownloadStatus status, const QString& filename = QStringLiteral("clip.mp4")) {
  downloads::DownloadEntity d;
  d.id = id;
  d.status = status;
  d.url = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk");
  d.filename = filename;
  d.savePath = QStringLiteral("/tmp/none");
  d.engine = downloads::DownloadEngine::ytdlp;
  return d;
}

// ---- rules ----

TEST(DownloadActionRulesTest, EnabledActionsFollowTheStatusAndTheFlags) {
  // The flags are filled by position, so reordering the fields of DownloadActionFlags would
  // silently change the cases. Reading the rows, the second flag marks the file as missing and the
  // fourth offers stopAndSave, which the last case shows is ignored once the download has
  // completed.
  struct Case {
    const char* name;
    downloads::DownloadStatus status;
    QString filename;
    QString method;
    DownloadActionFlags flags;
    QList<Action> expected;
  };
  const QString oneShot = QStringLiteral("browser_native_post");
  // The lists are compared with their order, which is the order a menu is built from. The filename
  // matters too: a.mp4 gets the playback and convert actions, while a.png and a.txt get neither. A
  // missing file swaps the file actions for redownload but keeps the note, playlist and delete
  // actions.
  const QList<Case> cases{
      {"queued waiting for a slot", downloads::DownloadStatus::queued, "a.mp4", "ytdlp", {false, false, false, false},
       {Action::cancel, Action::copyUrl, Action::openInBrowser, Action::editNote}},
      {"pending with stop and save", downloads::DownloadStatus::pending, "a.mp4", "ytdlp", {false, false, true, true},
       {Action::startNow, Action::stopAndSave, Action::cancel, Action::copyUrl, Action::openInBrowser, Action::editNote}},
      {"downloading", downloads::DownloadStatus::downloading, "a.mp4", "ytdlp", {},
       {Action::pause, Action::cancel, Action::copyUrl, Action::openInBrowser, Action::editNote}},
      {"completed video", downloads::DownloadStatus::completed, "a.mp4", "ytdlp", {true, false, true, false},
       {Action::openFile, Action::showInFolder, Action::shareFile, Action::sendToDevice, Action::playNext,
        Action::addToQueue, Action::convert, Action::copyUrl, Action::openInBrowser, Action::copyFilePath,
        Action::editNote, Action::addToPlaylist, Action::deleteDownload}},
      {"completed image", downloads::DownloadStatus::completed, "a.png", "ytdlp", {},
       {Action::openFile, Action::showInFolder, Action::shareFile, Action::copyUrl, Action::openInBrowser,
        Action::copyFilePath, Action::editNote, Action::addToPlaylist, Action::deleteDownload}},
      {"completed, file missing", downloads::DownloadStatus::completed, "a.mp4", "ytdlp", {false, true, true, false},
       {Action::redownload, Action::copyUrl, Action::openInBrowser, Action::editNote, Action::addToPlaylist,
        Action::deleteDownload}},
      {"failed live recording", downloads::DownloadStatus::failed, "a.mp4", "ytdlp", {false, false, true, true},
       {Action::stopAndSave, Action::retry, Action::reportError, Action::copyUrl, Action::openInBrowser,
        Action::editNote, Action::deleteDownload}},
      {"cancelled", downloads::DownloadStatus::cancelled, "a.mp4", "ytdlp", {},
       {Action::retry, Action::copyUrl, Action::openInBrowser, Action::editNote, Action::deleteDownload}},
      {"waiting for the network", downloads::DownloadStatus::waitingForNetwork, "a.mp4", "ytdlp", {},
       {Action::retry, Action::reportError, Action::cancel, Action::copyUrl, Action::openInBrowser, Action::editNote,
        Action::deleteDownload}},
      {"stop and save is not offered once completed", downloads::DownloadStatus::completed, "a.txt", "ytdlp", {false, false, true, true},
       {Action::openFile, Action::showInFolder, Action::shareFile, Action::copyUrl, Action::openInBrowser,
        Action::copyFilePath, Action::editNote, Action::addToPlaylist, Action::deleteDownload}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    downloads::DownloadEntity d = actionsTestDownload(1, c.status, c.filename);
    d.engine = downloads::downloadEngineOf(c.method);
    EXPECT_EQ(DownloadContextMenuService::enabledActions(d, c.flags), c.expected);
  }
}

// Some title keys do not follow the name of the action, such as contextMenu.delete for
// deleteDownload, so they are spelled out here. The rest checks which recovery a failed row offers
// and when the buttons acting on the whole list appear.
TEST(DownloadActionRulesTest, TitleKeysAndRecoveryAdvice) {
  EXPECT_EQ(downloadContextMenuActionTitleKey(Action::deleteDownload), QStringLiteral("contextMenu.delete"));
  EXPECT_EQ(downloadContextMenuActionTitleKey(Action::addToPlaylist), QStringLiteral("playlist.rowMenu.addTo"));
  EXPECT_EQ(downloadContextMenuActionTitleKey(Action::redownload), QStringLiteral("downloads.redownload"));

  // A stored code wins over what the detail alone would say.
  downloads::DownloadEntity failed = actionsTestDownload(2, downloads::DownloadStatus::failed);
  // The stored message carries its code before the first colon and the detail after it. Here the
  // code is browserContextRequired, while the detail talks about signing in.
  failed.errorMessage = QStringLiteral("browserContextRequired:Sign in to confirm you're not a bot");
  const DownloadRecoveryPresentation stored = DownloadManagerActionPolicy::recoveryFor(failed);
  EXPECT_EQ(stored.platform, core::VideoPlatform::youtube);
  EXPECT_EQ(stored.errorCode, downloads::DownloadErrorCode::browserContextRequired);
  // The two offers exclude each other: exactly one of them is set for this failed row. The check
  // leaves open which one it is.
  EXPECT_NE(stored.signInResolves, stored.browserContextRequired);

  // Not failed, or without a browser address: neither offer, the code still filled in.
  downloads::DownloadEntity paused = failed;
  // Only the status differs from the failed row, so the lost offers can come from nothing but the
  // status. The error code is still read from the message that stayed on the row.
  paused.status = downloads::DownloadStatus::paused;
  const DownloadRecoveryPresentation none = DownloadManagerActionPolicy::recoveryFor(paused);
  EXPECT_FALSE(none.signInResolves);
  EXPECT_FALSE(none.browserContextRequired);
  EXPECT_EQ(none.errorCode, downloads::DownloadErrorCode::browserContextRequired);

  // A paused and a queued download leave nothing to pause but something to resume. An empty list
  // must not offer to pause either.
  EXPECT_FALSE(DownloadManagerActionPolicy::shouldShowPauseAll(
      {actionsTestDownload(1, downloads::DownloadStatus::paused), actionsTestDownload(2, downloads::DownloadStatus::queued)}));
  EXPECT_TRUE(DownloadManagerActionPolicy::shouldShowResumeAll(
      {actionsTestDownload(1, downloads::DownloadStatus::paused), actionsTestDownload(2, downloads::DownloadStatus::queued)}));
  EXPECT_FALSE(DownloadManagerActionPolicy::shouldShowPauseAll({}));
}

// The lane shows one primary action per row, chosen from the status and two extra facts. A paused
// row that already waits for a slot gets none, where a plain paused row gets resume; a completed
// row gets none unless its file is missing, and then it gets redownload.
TEST(DownloadActionLaneTest, PrimaryActionsAndLaneWidths) {
  struct Case {
    const char* name;
    downloads::DownloadStatus status;
    bool waits;
    bool missing;
    QString method;
    DownloadPrimaryAction expected;
  };
  const QList<Case> cases{
      {"downloading", downloads::DownloadStatus::downloading, false, false, "ytdlp", DownloadPrimaryAction::pause},
      {"paused waiting for a slot", downloads::DownloadStatus::paused, true, false, "ytdlp", DownloadPrimaryAction::none},
      {"paused", downloads::DownloadStatus::paused, false, false, "ytdlp", DownloadPrimaryAction::resume},
      {"failed", downloads::DownloadStatus::failed, false, false, "ytdlp", DownloadPrimaryAction::retry},
      {"queued", downloads::DownloadStatus::queued, false, false, "ytdlp", DownloadPrimaryAction::start},
      {"completed", downloads::DownloadStatus::completed, false, false, "ytdlp", DownloadPrimaryAction::none},
      {"completed, file missing", downloads::DownloadStatus::completed, false, true, "ytdlp", DownloadPrimaryAction::redownload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadLaneInputs inputs;
    inputs.download = actionsTestDownload(3, c.status);
    inputs.download.engine = downloads::downloadEngineOf(c.method);
    // These two are handed to the lane as inputs because the status alone does not tell them: the
    // paused and the completed status each appear twice above with different results.
    inputs.waitsForSlot = c.waits;
    inputs.fileMissing = c.missing;
    EXPECT_EQ(DownloadActionLane::primaryAction(inputs), c.expected);
  }
  // The width depends on the brand as well as on the buttons. For pelmor the same downloading row
  // grows from 160 to 212 when stop and save is offered, so the lane has to be measured again when
  // that offer changes.
  DownloadLaneInputs lane;
  lane.download = actionsTestDownload(4, downloads::DownloadStatus::downloading);
  EXPECT_EQ(DownloadActionLane::laneWidth(lane, core::Brand::tarnu), 250);
  EXPECT_EQ(DownloadActionLane::laneWidth(lane, core::Brand::pelmor), 160);
  lane.offersStopAndSave = true;
  EXPECT_EQ(DownloadActionLane::laneWidth(lane, core::Brand::brantiko), 292);
  EXPECT_EQ(DownloadActionLane::laneWidth(lane, core::Brand::pelmor), 212);
  // Large text widens a labelled button to its label; ordinary text keeps 204.
  EXPECT_EQ(DownloadActionLane::labeledActionMaxWidth(QStringLiteral("Download again from the source"), 1.0), 204);
  EXPECT_GT(DownloadActionLane::labeledActionMaxWidth(QStringLiteral("Download again from the source"), 3.0), 204);
}

// The button needs a completed row, a file that is present, a studio to take it and a fitting file
// type. Each refused case breaks one of these conditions. The name clip.MP4 shows that the
// extension is matched without regard to case.
TEST(DownloadActionLaneTest, TheStudioButtonSitsBeforeTheFolderForFilesAStudioToolFits) {
  struct Case {
    const char* name;
    downloads::DownloadStatus status;
    QString filename;
    bool missing;
    bool studio;
    bool shown;
  };
  const QList<Case> cases{
      {"a finished video", downloads::DownloadStatus::completed, QStringLiteral("clip.MP4"), false, true, true},
      {"a finished song", downloads::DownloadStatus::completed, QStringLiteral("song.m4a"), false, true, true},
      {"a picture no tool fits", downloads::DownloadStatus::completed, QStringLiteral("photo.png"), false, true, false},
      {"a file that is gone", downloads::DownloadStatus::completed, QStringLiteral("clip.mp4"), true, true, false},
      {"a running download", downloads::DownloadStatus::downloading, QStringLiteral("clip.mp4"), false, true, false},
      {"no studio to take it", downloads::DownloadStatus::completed, QStringLiteral("clip.mp4"), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadLaneInputs inputs;
    inputs.download = actionsTestDownload(9, c.status, c.filename);
    inputs.fileMissing = c.missing;
    inputs.studioAvailable = c.studio;
    // The layout is worked out from the inputs and a rectangle alone, with no widget involved.
    // That is what lets painting and hit testing agree on where a button is.
    const DownloadLaneLayout laid = DownloadActionLane::layout(inputs, core::Brand::tarnu, QRectF(0, 0, 250, 40));
    EXPECT_EQ(laid.studio.has_value(), c.shown);
    if (laid.studio) {
      // The studio button is placed relative to the folder button, so the folder button has to be
      // there before the two edges can be compared.
      ASSERT_TRUE(laid.openFolder.has_value());
      EXPECT_LT(laid.studio->right(), laid.openFolder->left());
      // The centre of the laid out rectangle must hit test back to the same button. A click on the
      // painted lane is resolved in this way, since there is no button widget to receive it.
      EXPECT_EQ(laid.buttonAt(laid.studio->center()), DownloadLaneButton::studio);
    }
  }
  EXPECT_EQ(DownloadActionLane::buttonKey(DownloadLaneButton::studio, 9), QStringLiteral("download_studio_action_button_9"));
}

// The entries of a built menu, one level: object names, submenus as "group[...]".
QStringList actionsTestMenuEntries(QMenu* menu, const QString& prefix) {
  // The prefix is cut off by its length without checking that it is there, so the caller must pass
  // one that all entries share, or an empty one. Submenus are read by the same function with the
  // same prefix.
  QStringList out;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) {
      out << QStringLiteral("-");
    } else if (action->menu()) {
      out << action->objectName().mid(prefix.size()) + QLatin1Char('[') +
                 actionsTestMenuEntries(action->menu(), prefix).join(QLatin1Char(' ')) + QLatin1Char(']');
    } else {
      out << action->objectName().mid(prefix.size());
    }
  }
  return out;
}

// The expected lists pin the order, the grouping and the separators of the menu together. Because
// an action without its service is left out, the services set here decide the result as much as
// the rows do.
TEST(DownloadActionLaneTest, MenusGroupTheirEntriesWhereTheFirstActionComes) {
  auto services = std::make_shared<DownloadActionServices>(DownloadActionServices{}.withDefaults());
  // The playback queue is there; the studio, browser, support and playlists are not.
  services->playback.playNext = [](const downloads::DownloadEntity&) {};
  services->playback.addToQueue = [](const downloads::DownloadEntity&) {};
  QWidget host;
  const DownloadActionContext context{&host, services};
  const DownloadListTheme look;

  DownloadLaneInputs completed;
  completed.download = actionsTestDownload(7, downloads::DownloadStatus::completed);
  // The menu is declared after the host widget it is given, so it is deleted first. With the order
  // turned round, a host that owns the menu would delete it and leave this pointer dangling.
  std::unique_ptr<QMenu> menu(buildDownloadContextMenu(context, completed, {}, look, &host));
  // Names without their "download_context_action_7_" / "download_context_group_7_" prefixes.
  QStringList entries;
  // Single actions and groups carry different prefixes, so one fixed length can't strip both. The
  // names are read whole and both prefixes are removed from the text afterwards, which also
  // reaches the names inside the brackets.
  for (QString entry : actionsTestMenuEntries(menu.get(), QString())) {
    entry.replace(QStringLiteral("download_context_action_7_"), QString());
    entry.replace(QStringLiteral("download_context_group_7_"), QString());
    entries << entry;
  }
  // The groups stand where their first action would have stood. Without a browser service the
  // source group holds only the two copy entries, and with no studio or playlists the convert and
  // addToPlaylist entries are gone as well.
  EXPECT_EQ(entries, (QStringList{"openFile", "file[showInFolder shareFile]", "playback[playNext addToQueue]",
                                  "source[copyUrl copyFilePath]", "editNote", "-", "delete"}));

  DownloadLaneInputs running;
  running.download = actionsTestDownload(8, downloads::DownloadStatus::downloading);
  // The playlist entries come from callbacks: an entry appears when its callback is set. With one
  // callback the entry sits directly in the menu as playlist_remove_8.
  DownloadRowMenuCallbacks playlist;
  playlist.onRemoveFromPlaylist = [](const downloads::DownloadEntity&) {};
  menu.reset(buildDownloadContextMenu(context, running, playlist, look, &host));
  EXPECT_EQ(actionsTestMenuEntries(menu.get(), QStringLiteral("download_")),
            (QStringList{"context_action_8_pause", "-", "context_action_8_cancel", "context_action_8_copyUrl",
                         "context_action_8_editNote", "-", "playlist_remove_8"}));

  DownloadLaneInputs queued;
  queued.download = actionsTestDownload(9, downloads::DownloadStatus::queued);
  queued.download.priority = 1;
  // With a second callback the two playlist entries move into a submenu of their own,
  // context_playlist_9. The queued row also gets a priority submenu, which the running one above
  // does not have.
  playlist.onMovePlaylistItemDown = [](const downloads::DownloadEntity&) {};
  menu.reset(buildDownloadContextMenu(context, queued, playlist, look, &host));
  EXPECT_EQ(actionsTestMenuEntries(menu.get(), QStringLiteral("download_")),
            (QStringList{"context_action_9_startNow", "-", "context_action_9_cancel", "context_action_9_copyUrl",
                         "context_action_9_editNote", "-",
                         "context_priority_9[priority_9_low priority_9_normal priority_9_high]", "-",
                         "context_playlist_9[playlist_move_down_9 playlist_remove_9]"}));
}

// A failed YouTube download reopens in the browser to be recovered from the page's streams;
// every other download's page just opens.
TEST(DownloadActionLaneTest, OpenInBrowserRecoversAFailedYouTubeDownloadAndOpensEveryOtherPage) {
  // Both ways out are replaced by recorders, so the test sees which one was taken and for which
  // row without starting a browser.
  auto services = std::make_shared<DownloadActionServices>(DownloadActionServices{}.withDefaults());
  QStringList opened;
  QList<qint64> recovered;
  // The address is recorded before the coroutine could suspend, and a QCoro task starts running
  // when it is called. The list can therefore be checked right after the action returns, with no
  // turn of the event loop.
  services->handOffs.openInBrowser = [&opened](QString url) -> QCoro::Task<void> {
    opened << url;
    co_return;
  };
  services->handOffs.recoverYouTubeInBrowser = [&recovered](const downloads::DownloadEntity& download) {
    recovered << download.id;
  };
  QWidget host;
  const DownloadActionContext context{&host, services};
  struct Case {
    downloads::DownloadStatus status;
    const char* url;
    bool recovers;
  };
  const QList<Case> cases{{downloads::DownloadStatus::failed, "https://www.youtube.com/watch?v=abcdefghijk", true},
                          {downloads::DownloadStatus::completed, "https://www.youtube.com/watch?v=abcdefghijk", false},
                          {downloads::DownloadStatus::failed, "https://vimeo.com/123456", false}};
  // The rows become 41, 42 and 43. A recovery reported with the id of an earlier row would be
  // noticed.
  qint64 id = 40;
  for (const Case& c : cases) {
    // Both records are emptied for each case, since the checks below expect exactly one of them to
    // be filled.
    opened.clear();
    recovered.clear();
    DownloadLaneInputs inputs;
    inputs.download = actionsTestDownload(++id, c.status);
    inputs.download.url = QString::fromLatin1(c.url);
    handleDownloadContextMenuAction(context, DownloadContextMenuAction::openInBrowser, inputs, {});
    // Two empty lists of numbers are compared with a null pointer here; the counts say the same.
    ASSERT_EQ(recovered.size(), c.recovers ? 1 : 0) << c.url;
    if (c.recovers) EXPECT_EQ(recovered.first(), id);
    EXPECT_EQ(opened, c.recovers ? QStringList() : QStringList{QString::fromLatin1(c.url)}) << c.url;
  }
}

// The action depends on the service being there and not on the row: the same completed download is
// asked twice, before and after the service is set.
TEST(DownloadActionLaneTest, ATransferServiceAddsSendToDeviceForTheOneDownload) {
  auto services = std::make_shared<DownloadActionServices>(DownloadActionServices{}.withDefaults());
  DownloadLaneInputs completed;
  completed.download = actionsTestDownload(7, downloads::DownloadStatus::completed);
  EXPECT_FALSE(downloadMenuActions(completed, *services).contains(Action::sendToDevice));

  QList<qint64> sent;
  // The service takes a list of ids, but a row menu sends only the download it was opened for.
  // Hence one id, 7, is expected.
  services->handOffs.sendToDevice = [&sent](QWidget*, QList<qint64> ids) -> QCoro::Task<void> {
    sent = ids;
    co_return;
  };
  EXPECT_TRUE(downloadMenuActions(completed, *services).contains(Action::sendToDevice));
  QWidget host;
  const DownloadActionContext context{&host, services};
  handleDownloadContextMenuAction(context, Action::sendToDevice, completed, {}, std::nullopt);
  QCoreApplication::processEvents();
  EXPECT_EQ(sent, (QList<qint64>{7}));
}

// ---- over the real queue ----

class DownloadActionsWindowTest : public testing::NativeQueueTest {
protected:
  // A skip in the base SetUp returns from that function only, so this one has to ask for it and
  // stop too. The file manager commands are shared by the whole process, and they are remembered
  // here because a test may replace them.
  void SetUp() override {
    NativeQueueTest::SetUp();
    if (IsSkipped()) return;
    commands_ = core::ProcessHelper::fileManagerCommands();
  }

  void TearDown() override {
    // Running transfers end before the engine goes.
    if (notifier_) {
      // The ids are collected before anything is cancelled. Awaiting a cancel runs the event loop,
      // which may replace the list of downloads while it is being walked.
      QList<qint64> live;
      for (const downloads::DownloadEntity& d : notifier_->state().downloads)
        if (d.canCancel()) live.append(d.id);
      for (qint64 id : live) testing::awaitTask(notifier_->commands().cancelDownload(id));
    }
    // Puts the commands back for the tests that follow in the same process.
    core::ProcessHelper::setFileManagerCommands(commands_);
    // The message is taken down while the list it is shown over still exists. The list then goes
    // before the server and the base fixture, whose queue it displays.
    controls::AppSnackBar::dismiss(list_.get());
    list_.reset();
    server_.stop();
    NativeQueueTest::TearDown();
  }

  // The address points at the loopback server, so a behaviour must be set for the same path for
  // the transfer to act as the test wants. The row goes straight into the store; makeList then
  // starts the queue that finds it.
  qint64 nativeRow(downloads::DownloadStatus status, const QString& path, const QString& name) {
    return insertRow(status, server_.url(path), [&](downloads::NewDownloadRow& row) {
      row.downloadMethod = QStringLiteral("native");
      row.filename = name;
      row.savePath = save_;
      row.title = name;
    });
  }

  // Call this after the settings, the server behaviours, the rows and moreServices_ are set, as
  // the tests do: it creates the queue and builds the list in one go. Services set afterwards
  // through services_ bypass withDefaults.
  void makeList() {
    createNotifier();
    auto services = std::make_shared<DownloadActionServices>();
    services->downloads = notifier_;
    services->lists.selection = &selection_;
    services->lists.pendingDeletions = &pending_;
    // The extra services are added first and the defaults filled in afterwards. The completed set
    // is assigned back into the same object, so services_ and the list share one instance.
    if (moreServices_) moreServices_(*services);
    *services = services->withDefaults();
    services_ = services;
    DownloadsList::Sources sources{notifier_, registry_};
    sources.actions = services;
    sources.selection = &selection_;
    sources.focusedItem = &focusedItem_;
    sources.focusedIndex = &focusedIndex_;
    list_ = std::make_unique<DownloadsList>(sources);
    list_->resize(1200, 520);
    list_->show();
    // Plays the part of the page around the list: it filters the queue's downloads with an empty
    // filter and hands them over. The list does not fetch rows by itself, so without this it would
    // stay empty.
    auto host = [this] {
      list_->setDownloads(computeFilteredDownloads(notifier_->state().downloads, FilterState(), {}), {});
    };
    // The list is the context object of the connection, so the connection ends with the list and
    // the lambda can't run on a deleted one. The direct call afterwards supplies the first rows,
    // before any change is signalled.
    QObject::connect(notifier_.get(), &downloads::DownloadsNotifier::changed, list_.get(), host);
    host();
  }

  // An unknown id reads as pending. Waiting for pending would therefore succeed for a row that has
  // not been loaded yet; check present() first when that matters.
  downloads::DownloadStatus status(qint64 id) const {
    for (const downloads::DownloadEntity& d : notifier_->state().downloads)
      if (d.id == id) return d.status;
    return downloads::DownloadStatus::pending;
  }
  // This asks the queue and not the list. A row staged for deletion is hidden in the list's model
  // while it is still present here, and the deletion test relies on that difference.
  bool present(qint64 id) const {
    for (const downloads::DownloadEntity& d : notifier_->state().downloads)
      if (d.id == id) return true;
    return false;
  }
  // Returns a copy, or a default row for an unknown id. The copy does not follow later changes, so
  // it should be taken again after an action.
  downloads::DownloadEntity entity(qint64 id) const {
    for (const downloads::DownloadEntity& d : notifier_->state().downloads)
      if (d.id == id) return d;
    return {};
  }

  // A completed download whose file is in the save folder.
  qint64 savedRow(const QString& name) {
    // EXPECT is used because the fatal ASSERT macros need a function returning void. The file is
    // written and closed before its row is inserted, so the row does not point at a file that is
    // yet to appear. The name is also appended to the address unencoded, which the share test
    // reads back.
    QFile file(QDir(save_).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("data");
    file.close();
    return insertRow(downloads::DownloadStatus::completed, QStringLiteral("https://example.test/") + name, [&](downloads::NewDownloadRow& r) {
      r.filename = name;
      r.savePath = save_;
      r.title = name;
    });
  }

  // Clicks a painted button of the download's lane.
  void clickLane(qint64 id, DownloadLaneButton button) {
    // The lane is painted by the delegate and has no widgets to find, so the button's rectangle is
    // asked from the delegate for the row's current place and the viewport is clicked at its
    // centre. A failed ASSERT leaves only this helper; the calling test goes on.
    const int row = list_->model().rowOfDownload(id);
    ASSERT_GE(row, 0) << id;
    // The row must be in view before its rectangle is taken, and the short run lets the scrolling
    // and layout settle. A rectangle from before that would send the click to another place.
    list_->view().scrollTo(list_->model().index(row));
    testing::runFor(30ms);
    const QRect rect = list_->view().visualRect(list_->model().index(row));
    const std::optional<DownloadLaneLayout> lane = list_->delegate().rows().laneLayoutAt(row, rect);
    ASSERT_TRUE(lane) << id;
    const std::optional<QRectF> target = lane->rectOf(button);
    ASSERT_TRUE(target) << "button " << static_cast<int>(button) << " of " << id;
    QTest::mouseClick(list_->view().viewport(), Qt::LeftButton, {}, target->center().toPoint());
  }

  // Chooses an entry of the download's context menu by its element key.
  void chooseMenuEntry(qint64 id, const QString& key) {
    // The menu is opened through the list as a user would get it, but the entry is triggered
    // directly. That works for entries inside submenus too, because findChild searches all
    // descendants, and it is why the menu has to be closed by hand.
    ASSERT_TRUE(list_->rowActions().showContextMenu(list_->model().rowOfDownload(id)));
    QMenu* menu = list_->rowActions().openMenu();
    ASSERT_NE(menu, nullptr);
    QAction* action = menu->findChild<QAction*>(key);
    ASSERT_NE(action, nullptr) << key.toStdString();
    action->trigger();
    menu->close();
  }

  // An empty text stands for no message at all. Tests that expect a new message dismiss the old
  // one first, or the wait would end at once on the earlier text.
  QString toast() const {
    controls::SnackToast* shown = controls::AppSnackBar::current(list_.get());
    return shown ? shown->message() : QString();
  }

  // The picture is only saved for looking at. The check is that it could be written; nothing
  // compares it with an earlier one.
  void screenshot(const QString& name) {
    testing::runFor(100ms);
    ASSERT_TRUE(list_->grab().save(QDir(testing::screenshotDirectory()).filePath(name)));
  }

  // Holds what SetUp found, for TearDown to restore.
  core::FileManagerCommands commands_;
  // The list and its services get plain pointers to these providers, so the providers must outlive
  // them. They are declared before list_ for that reason.
  downloads::BatchSelectionProvider selection_;
  PendingDownloadDeletionIdsProvider pending_;
  downloads::FocusedDownloadItemProvider focusedItem_;
  downloads::FocusedDownloadIndexProvider focusedIndex_;
  std::shared_ptr<DownloadActionServices> services_;
  // Services of other subsystems, added before the desktop defaults.
  std::function<void(DownloadActionServices&)> moreServices_;
  // Declared last, so it is destroyed before the providers it points to even if TearDown has not
  // reset it.
  std::unique_ptr<DownloadsList> list_;
};

// One slot and two downloads make the states depend on each other: pausing one starts the other,
// and resuming the first can then only wait. The steps build on the state left by the previous
// one, so they can't be reordered.
TEST_F(DownloadActionsWindowTest, TheLaneAndTheMenuPauseResumeStartCancelAndRetryWithTheirMessages) {
  settings_.maxConcurrentDownloads = 1;
  testing::HttpBehavior slow;
  // 4 MiB in pieces of 32 KiB is 128 pieces, and with 100 ms between them a transfer takes about
  // 12.8 s. That keeps it running while the lane and the menu are used on it.
  slow.body = QByteArray(4 * 1024 * 1024, 's');
  slow.contentType = "application/octet-stream";
  slow.throttleBytes = 32 * 1024;
  slow.throttlePause = 100ms;
  server_.setBehavior(QStringLiteral("/a.bin"), slow);
  server_.setBehavior(QStringLiteral("/b.bin"), slow);
  const qint64 a = nativeRow(downloads::DownloadStatus::queued, QStringLiteral("/a.bin"), QStringLiteral("first.bin"));
  const qint64 b = nativeRow(downloads::DownloadStatus::queued, QStringLiteral("/b.bin"), QStringLiteral("second.bin"));
  makeList();
  ASSERT_TRUE(pumpUntilTrue([&] { return status(a) == downloads::DownloadStatus::downloading || status(b) == downloads::DownloadStatus::downloading; }, 60s));
  // Which of the two gets the slot first is not fixed, so the roles are read from the queue and
  // the rest of the test speaks of running and waiting. The names keep meaning the same two rows
  // after the roles have changed.
  const qint64 running = status(a) == downloads::DownloadStatus::downloading ? a : b;
  const qint64 waiting = running == a ? b : a;
  screenshot(QStringLiteral("download_actions_lane_light.png"));
  DownloadListTheme dark = list_->look();
  dark.brightness = theme::Brightness::dark;
  list_->setLook(dark);
  screenshot(QStringLiteral("download_actions_lane_dark.png"));

  // Pause through the lane; the other download takes the slot.
  clickLane(running, DownloadLaneButton::primary);
  // The pause is awaited before the other row's start, because the second follows from the first:
  // the slot is free only once the running transfer has stopped.
  ASSERT_TRUE(pumpUntilTrue([&] { return status(running) == downloads::DownloadStatus::paused; }, 30s));
  ASSERT_TRUE(pumpUntilTrue([&] { return status(waiting) == downloads::DownloadStatus::downloading; }, 30s));
  EXPECT_TRUE(toast().isEmpty()) << toast().toStdString();

  // Resume through the lane: the slot is taken, so it waits and says so.
  clickLane(running, DownloadLaneButton::primary);
  ASSERT_TRUE(pumpUntilTrue([&] { return toast() == AppLocalizations::downloadsStartWaitingForSlot(); }, 30s))
      << toast().toStdString();
  // Waiting for a slot, it has no primary action and no start-now entry.
  {
    // The lane inputs are read from the delegate, which shows that the waiting state reached the
    // painted row and not just the queue's own set of waiting ids.
    const std::optional<DownloadLaneInputs> lane =
        list_->delegate().rows().laneInputsAt(list_->model().rowOfDownload(running));
    ASSERT_TRUE(lane);
    EXPECT_TRUE(lane->waitsForSlot);
    EXPECT_EQ(DownloadActionLane::primaryAction(*lane), DownloadPrimaryAction::none);
  }
  ASSERT_TRUE(list_->rowActions().showContextMenu(list_->model().rowOfDownload(waiting)));
  testing::runFor(100ms);
  ASSERT_TRUE(list_->rowActions().openMenu()->grab().save(
      QDir(testing::screenshotDirectory()).filePath(QStringLiteral("download_actions_menu_dark.png"))));
  list_->rowActions().openMenu()->close();
  // Cancel in the menu withdraws only the waiting resume: it stays paused, nothing is said.
  controls::AppSnackBar::dismiss(list_.get());
  chooseMenuEntry(running, QStringLiteral("download_context_action_%1_cancel").arg(running));
  // The status can't be waited for here, since the row is paused before and after. The withdrawal
  // shows in the set of waiting ids, and the status is then checked to have stayed the same.
  ASSERT_TRUE(pumpUntilTrue([&] { return !notifier_->state().waitingForSlotIds.contains(running); }, 10s));
  EXPECT_EQ(status(running), downloads::DownloadStatus::paused);

  // Cancel the running one through the menu, retry it through the lane.
  chooseMenuEntry(waiting, QStringLiteral("download_context_action_%1_cancel").arg(waiting));
  ASSERT_TRUE(pumpUntilTrue([&] { return status(waiting) == downloads::DownloadStatus::cancelled; }, 30s));
  clickLane(waiting, DownloadLaneButton::primary);
  // Any of the three states shows that the retry was accepted. Which one is seen depends on how
  // quickly the slot freed by the cancel is handed out, so the test does not insist on one.
  ASSERT_TRUE(pumpUntilTrue([&] {
    return status(waiting) == downloads::DownloadStatus::downloading || status(waiting) == downloads::DownloadStatus::queued ||
           notifier_->state().waitingForSlotIds.contains(waiting);
  }, 30s));
  // Resume the paused one through the menu; start-now on a queued one through the menu.
  chooseMenuEntry(running, QStringLiteral("download_context_action_%1_resume").arg(running));
  // The retried download may hold the slot by now, so the resumed one either runs or waits for it.
  // Both mean that the menu entry had its effect.
  ASSERT_TRUE(pumpUntilTrue([&] {
    return status(running) == downloads::DownloadStatus::downloading || notifier_->state().waitingForSlotIds.contains(running);
  }, 30s));
  screenshot(QStringLiteral("download_actions_lane_after_dark.png"));
}

// Starts with the same slow pair as the test before, but presses start on the row that has not run
// yet. With the slot taken, the press can't simply begin a transfer, so the outcome has to be
// told.
TEST_F(DownloadActionsWindowTest, StartNowOnAQueuedDownloadWhileTheOnlySlotIsBusyIsAnsweredWithOneMessage) {
  settings_.maxConcurrentDownloads = 1;
  testing::HttpBehavior slow;
  slow.body = QByteArray(4 * 1024 * 1024, 's');
  slow.contentType = "application/octet-stream";
  slow.throttleBytes = 32 * 1024;
  slow.throttlePause = 100ms;
  server_.setBehavior(QStringLiteral("/a.bin"), slow);
  server_.setBehavior(QStringLiteral("/b.bin"), slow);
  const qint64 a = nativeRow(downloads::DownloadStatus::queued, QStringLiteral("/a.bin"), QStringLiteral("first.bin"));
  const qint64 b = nativeRow(downloads::DownloadStatus::queued, QStringLiteral("/b.bin"), QStringLiteral("second.bin"));
  makeList();
  ASSERT_TRUE(pumpUntilTrue([&] { return status(a) == downloads::DownloadStatus::downloading || status(b) == downloads::DownloadStatus::downloading; }, 60s));
  const qint64 queued = status(a) == downloads::DownloadStatus::downloading ? b : a;
  ASSERT_EQ(status(queued), downloads::DownloadStatus::queued);
  clickLane(queued, DownloadLaneButton::primary);
  // Admitted to wait for the slot, or refused with the reason: never silent, never two messages.
  ASSERT_TRUE(pumpUntilTrue([&] { return !toast().isEmpty(); }, 10s));
  // If the queue refused, its reason is in the error of its state, with a generic text when it
  // gave none. The message shown must be that reason or the one about waiting.
  const QString refusal = notifier_->state().error.value_or(AppLocalizations::downloadsStartFailedGeneric());
  EXPECT_TRUE(toast() == AppLocalizations::downloadsStartWaitingForSlot() || toast() == refusal)
      << toast().toStdString();
}

// Walks one download through the ways a reveal can end, by changing how the file manager and the
// opener behave between calls. The record of the opener and the list of shown items tell which way
// was taken, so both are checked even where one must stay unchanged.
TEST_F(DownloadActionsWindowTest, RevealShowsTheFileThroughTheFileManagerAndRefusesNamesOutsideTheFolder) {
  QFile clip(QDir(save_).filePath(QStringLiteral("done clip.mp4")));
  ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
  clip.write("x");
  clip.close();
  // With the save folder directly under the temporary directory, ../x.mp4 names this file. It
  // exists, so the refusal below is about where it lies and not about a missing file.
  QFile outside(QDir(tempDir().path()).filePath(QStringLiteral("x.mp4")));
  ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
  outside.close();
  const qint64 done = insertRow(downloads::DownloadStatus::completed, QStringLiteral("https://example.test/a"), [&](downloads::NewDownloadRow& r) {
    r.filename = QStringLiteral("done clip.mp4");
    r.savePath = save_;
  });
  const qint64 escaping = insertRow(downloads::DownloadStatus::completed, QStringLiteral("https://example.test/b"), [&](downloads::NewDownloadRow& r) {
    r.filename = QStringLiteral("../x.mp4");
    r.savePath = save_;
  });
  // The stand-in opener records its argument and exits with the code in a file.
  const QString record = tempDir().filePath(QStringLiteral("opened.txt"));
  const QString code = tempDir().filePath(QStringLiteral("code.txt"));
  const QString opener = tempDir().filePath(QStringLiteral("opener.sh"));
  {
    QFile script(opener);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // One line is appended for a call, so a second run would show up as a second entry. Without
    // the code file, cat fails and the script exits with 0. Both paths are filled in by a single
    // arg call, which keeps a percent sign in the first path from being taken as the next
    // placeholder.
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\nexit $(cat '%2' 2>/dev/null || echo 0)\n")
                     .arg(record, code)
                     .toUtf8());
    script.close();
    // The script is started as a program, so it needs the execute permission.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // Only the opener is exchanged and the other commands stay as found. It is done before the list
  // is made, and TearDown restores the original set.
  core::FileManagerCommands commands = core::ProcessHelper::fileManagerCommands();
  commands.opener = opener;
  core::ProcessHelper::setFileManagerCommands(commands);
  makeList();
  ASSERT_TRUE(pumpUntilTrue([&] { return present(done) && present(escaping); }, 10s));
  const auto entity = [&](qint64 id) {
    for (const downloads::DownloadEntity& d : notifier_->state().downloads)
      if (d.id == id) return d;
    return downloads::DownloadEntity{};
  };
  const auto readRecord = [&] {
    // The record does not exist until the opener has run, so a failure to open it is read as no
    // calls.
    QFile f(record);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList{};
  };

  testing::FakeFileManager files;
  ASSERT_TRUE(files.start());
  // The open-folder button of the lane: one ShowItems with the file's URI.
  clickLane(done, DownloadLaneButton::openFolder);
  ASSERT_TRUE(pumpUntilTrue([&] { return !toast().isEmpty(); }, 10s));
  EXPECT_EQ(toast(), AppLocalizations::downloadsFileOpened(QStringLiteral("done clip.mp4")));
  // This must hold before front() is used below, as taking the first item of an empty list is
  // undefined.
  ASSERT_EQ(files.shownItems.size(), 1);
  // QUrl leaves a comma as it is even when fully encoded, while the reveal is expected to write it
  // as %2C. The replacement keeps the expected address right for a save folder with a comma in its
  // path.
  EXPECT_EQ(files.shownItems.front(),
            QStringList{QUrl::fromLocalFile(QDir(save_).filePath(QStringLiteral("done clip.mp4"))).toString(QUrl::FullyEncoded)
                            .replace(QLatin1Char(','), QLatin1String("%2C"))});
  EXPECT_TRUE(readRecord().isEmpty());

  // A name leaving its folder: refused, no call, no message.
  controls::AppSnackBar::dismiss(list_.get());
  testing::awaitTask(openFileLocation(list_->actionContext(), entity(escaping)));
  // Nothing is supposed to happen, so there is no event to wait for. The pause gives a late call
  // or message time to arrive before its absence is checked.
  testing::runFor(300ms);
  EXPECT_EQ(files.shownItems.size(), 1);
  EXPECT_TRUE(toast().isEmpty());
  EXPECT_TRUE(readRecord().isEmpty());

  // The service refuses: the folder opens instead, through the opener.
  files.answer = testing::FakeFileManager::Answer::error;
  testing::awaitTask(openFileLocation(list_->actionContext(), entity(done)));
  EXPECT_EQ(readRecord(), QStringList{QUrl::fromLocalFile(save_).toString(QUrl::FullyEncoded)});
  EXPECT_EQ(toast(), AppLocalizations::downloadsFileOpened(QStringLiteral("done clip.mp4")));

  // ...and when the opener fails too (exit 1 is a failure), the reveal failed.
  QFile exitCode(code);
  // From here on the opener exits with 1, until the code file is removed. The service still
  // answers with an error, so both ways fail and the failure message is due.
  ASSERT_TRUE(exitCode.open(QIODevice::WriteOnly));
  exitCode.write("1");
  exitCode.close();
  testing::awaitTask(openFileLocation(list_->actionContext(), entity(done)));
  EXPECT_EQ(toast(), AppLocalizations::downloadsRevealFailed());

  // No file manager on the bus: the folder fallback runs.
  files.stop();
  // Removing the code file makes the opener succeed again. Removing the record matters because the
  // opener appends: the line of the previous run would otherwise still be there and the single
  // expected entry would not match.
  QFile::remove(code);
  QFile::remove(record);
  testing::awaitTask(openFileLocation(list_->actionContext(), entity(done)));
  EXPECT_EQ(readRecord(), QStringList{QUrl::fromLocalFile(save_).toString(QUrl::FullyEncoded)});

  // A peer that never answers is a failure after the time limit, never a success.
  ASSERT_TRUE(files.start());
  // The service is on the bus again but does not reply. In contrast to the error reply the opener
  // is not run afterwards, which the empty record shows.
  files.answer = testing::FakeFileManager::Answer::silent;
  QFile::remove(record);
  testing::awaitTask(openFileLocation(list_->actionContext(), entity(done)));
  EXPECT_EQ(toast(), AppLocalizations::downloadsRevealFailed());
  EXPECT_TRUE(readRecord().isEmpty());
}

// Goes through the share menu with a real file first, then through the refusals. The later steps
// remove and restore that file, so they have to come after the clipboard checks that need it.
TEST_F(DownloadActionsWindowTest, ShareShowsTheShareMenuUnderTheListAndAnswersAMissingFileAndAMissingMenu) {
  const qint64 done = savedRow(QStringLiteral("shared clip.mp4"));
  QFile outside(QDir(tempDir().path()).filePath(QStringLiteral("x.mp4")));
  ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
  outside.close();
  const qint64 escaping = insertRow(downloads::DownloadStatus::completed, QStringLiteral("https://example.test/b"), [&](downloads::NewDownloadRow& r) {
    r.filename = QStringLiteral("../x.mp4");
    r.savePath = save_;
  });
  makeList();
  // Away from the screen's corner, so that window and screen coordinates differ.
  list_->move(150, 100);
  // The position of the menu is compared in screen coordinates, so the window must really be on
  // the screen at its new place first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list_.get(), 20000));
  ASSERT_TRUE(pumpUntilTrue([&] { return present(done) && present(escaping); }, 10s));

  // The host's share menu over the list's window, as the main window registers it.
  desktop::MethodChannel actions(desktop::ActionsPlugin::methodChannelName());
  host::bindHostHandler(actions, *new desktop::ActionsPlugin(list_.get(), &actions));
  desktop::NativeShareService::setActionsChannel(&actions);
  // The share service keeps a plain pointer to the channel, which is a local of this test. The
  // destructor clears it on every way out, including an early return from a failed ASSERT, and as
  // it is declared after the channel it runs before the channel is destroyed.
  struct Unset {
    ~Unset() { desktop::NativeShareService::setActionsChannel(nullptr); }
  } unset;
  testing::FakeFileManager files;
  ASSERT_TRUE(files.start());
  // The shown one: a closed menu lingers until its deletion comes round.
  const auto shareMenu = [&]() -> QMenu* {
    for (QMenu* menu : list_->findChildren<QMenu*>(QStringLiteral("shareMenu")))
      if (menu->isVisible()) return menu;
    return nullptr;
  };

  // Opened: the menu shows under the list with no message, and its entries reach the file.
  chooseMenuEntry(done, QStringLiteral("download_context_action_%1_shareFile").arg(done));
  ASSERT_TRUE(pumpUntilTrue([&] { return shareMenu() != nullptr; }, 10s));
  // Under the row it was chosen for.
  const QRect row = list_->view().visualRect(list_->model().index(list_->model().rowOfDownload(done)));
  // QRect's bottom edge is its last row of pixels, so one pixel further down is the first one
  // below the row.
  EXPECT_EQ(shareMenu()->pos(), list_->view().viewport()->mapToGlobal(row.bottomLeft() + QPoint(0, 1)));
  EXPECT_TRUE(toast().isEmpty());
  QAction* reveal = shareMenu()->findChild<QAction*>(QStringLiteral("showInFolder"));
  ASSERT_NE(reveal, nullptr);
  reveal->trigger();
  shareMenu()->close();
  // The reveal goes over the session bus, so it shows up in the file manager some time after the
  // entry was triggered.
  ASSERT_TRUE(pumpUntilTrue([&] { return !files.shownItems.isEmpty(); }, 10s));
  EXPECT_EQ(files.shownItems.front().value(0),
            QUrl::fromLocalFile(QDir(save_).filePath(QStringLiteral("shared clip.mp4"))).toString(QUrl::FullyEncoded));

  // The file itself and the link it came from reach the X clipboard, as other programs paste them.
  const QString uri = QString::fromUtf8(QUrl::fromLocalFile(QDir(save_).filePath(QStringLiteral("shared clip.mp4"))).toEncoded());
  // The type is the clipboard target being asked for, because a copied file is offered in several
  // forms at once. The wait runs the event loop and does not block on the process, since the
  // answer to xclip has to come from this process.
  const auto pasted = [](const QString& type) {
    QProcess p;
    p.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), type,
                                      QStringLiteral("-o")});
    EXPECT_TRUE(pumpUntilTrue([&] { return p.state() == QProcess::NotRunning; }, 5s));
    return QString::fromUtf8(p.readAllStandardOutput());
  };
  const auto shareAndChoose = [&](const char* entry) {
    // Dismissed first, so that a message read after this call belongs to this choice and not to
    // the copy before it.
    controls::AppSnackBar::dismiss(list_.get());
    chooseMenuEntry(done, QStringLiteral("download_context_action_%1_shareFile").arg(done));
    ASSERT_TRUE(pumpUntilTrue([&] { return shareMenu() != nullptr; }, 10s));
    QAction* chosen = shareMenu()->findChild<QAction*>(QString::fromLatin1(entry));
    ASSERT_NE(chosen, nullptr) << entry;
    chosen->trigger();
    shareMenu()->close();
  };
  shareAndChoose("copyFile");
  EXPECT_EQ(toast(), AppLocalizations::contextMenuCopiedFile());
  // The list form ends its entry with a line break, which is trimmed before comparing. The GNOME
  // form below is compared exactly: the word copy on its own line, then the address.
  EXPECT_EQ(pasted(QStringLiteral("text/uri-list")).trimmed(), uri);
  EXPECT_EQ(pasted(QStringLiteral("x-special/gnome-copied-files")), QStringLiteral("copy\n") + uri);
  shareAndChoose("copyUrl");
  EXPECT_EQ(toast(), AppLocalizations::downloadsUrlCopied());
  // The address is copied as it is stored in the row, so the space stays a space. Only the file's
  // own address above is encoded.
  EXPECT_EQ(pasted(QStringLiteral("UTF8_STRING")), QStringLiteral("https://example.test/shared clip.mp4"));
  // The next checks expect that no menu is shown, so the last one has to be gone before they
  // start.
  ASSERT_TRUE(pumpUntilTrue([&] { return shareMenu() == nullptr; }, 10s));
  controls::AppSnackBar::dismiss(list_.get());

  // A name leaving its folder: no menu, no message.
  testing::awaitTask(shareDownloadWithFeedback(list_->actionContext(), entity(escaping), std::nullopt));
  testing::runFor(200ms);
  EXPECT_EQ(shareMenu(), nullptr);
  EXPECT_TRUE(toast().isEmpty());

  // The file gone: from the row, and as the share service answers for a path.
  const QString path = QDir(save_).filePath(QStringLiteral("shared clip.mp4"));
  // From here the row still says completed while its file is gone. Sharing the row and sharing the
  // bare path are two entry points, and both must end in the same message about the missing file.
  ASSERT_TRUE(QFile::remove(path));
  testing::awaitTask(shareDownloadWithFeedback(list_->actionContext(), entity(done), std::nullopt));
  EXPECT_EQ(toast(), AppLocalizations::downloadsFileMissingError());
  controls::AppSnackBar::dismiss(list_.get());
  testing::awaitTask(shareDownloadFileWithFeedback(list_->actionContext(), path, std::nullopt));
  EXPECT_EQ(toast(), AppLocalizations::downloadsFileMissingError());
  EXPECT_EQ(shareMenu(), nullptr);

  // No share menu offered by the host: the picker was not shown.
  controls::AppSnackBar::dismiss(list_.get());
  // The file is put back, empty, so that a missing file can't be the reason for the failure that
  // follows. What is left is the missing channel, which must give a different message.
  QFile back(path);
  ASSERT_TRUE(back.open(QIODevice::WriteOnly));
  back.close();
  desktop::NativeShareService::setActionsChannel(nullptr);
  testing::awaitTask(shareDownloadFileWithFeedback(list_->actionContext(), path, std::nullopt));
  EXPECT_EQ(toast(), AppLocalizations::errorUnexpected());
  EXPECT_EQ(shareMenu(), nullptr);
}

// The desktop's set of applications is under the test's control, so the same entry can be tried
// first with nothing that opens MP4 and then with a default player. Opening goes through xdg-open,
// without which there is nothing to check.
TEST_F(DownloadActionsWindowTest, OpenFileSaysWhenNoApplicationOpensTheTypeAndOffersTheFolder) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) GTEST_SKIP() << "xdg-open is not installed";
  testing::DesktopApplications desktop;
  desktop.apply();
  desktop.addHandler(QStringLiteral("viewer.desktop"), {QStringLiteral("image/png")});
  const qint64 clip = savedRow(QStringLiteral("clip.mp4"));
  {
    QFile mp4(QDir(save_).filePath(QStringLiteral("clip.mp4")));
    ASSERT_TRUE(mp4.open(QIODevice::WriteOnly));
    // The file gets an MP4 beginning in place of the text from savedRow, so that a look at the
    // content agrees with the extension. The length is given because the bytes contain zeros,
    // which would end a plain C string. The literal is split after \x18 because the f that follows
    // would be read as a further hex digit.
    mp4.write(QByteArray("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24));
  }
  const QString path = QDir(save_).filePath(QStringLiteral("clip.mp4"));
  makeList();
  ASSERT_TRUE(pumpUntilTrue([&] { return present(clip); }, 10s));
  testing::FakeFileManager files;
  ASSERT_TRUE(files.start());

  // Nothing opens MP4 files here: the message says so and offers the folder, which the file
  // manager then shows with the file selected.
  chooseMenuEntry(clip, QStringLiteral("download_context_action_%1_openFile").arg(clip));
  ASSERT_TRUE(pumpUntilTrue([&] { return !toast().isEmpty(); }, 10s));
  EXPECT_EQ(toast(), AppLocalizations::downloadsNoApplicationForType(QStringLiteral("MP4")));
  EXPECT_EQ(AppLocalizations::downloadsNoApplicationForType(QStringLiteral("MP4")),
            QStringLiteral("No application is set up to open MP4 files."));
  EXPECT_NE(toast(), AppLocalizations::errorUnexpected());
  controls::SnackToast* offer = controls::AppSnackBar::current(list_.get());
  ASSERT_NE(offer, nullptr);
  // The offer is taken as the first button in the message, so its text is checked before it is
  // clicked. Another button in the message could be found in its place.
  auto* showInFolder = offer->findChild<QAbstractButton*>();
  ASSERT_NE(showInFolder, nullptr);
  EXPECT_EQ(showInFolder->text(), AppLocalizations::contextMenuShowInFolder());
  screenshot(QStringLiteral("download_actions_no_application.png"));
  QTest::mouseClick(showInFolder, Qt::LeftButton);
  ASSERT_TRUE(pumpUntilTrue([&] { return !files.shownItems.isEmpty(); }, 10s));
  EXPECT_EQ(files.shownItems.front(), QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)});
  // ...with the same note as the row's own Show in folder.
  ASSERT_TRUE(pumpUntilTrue([&] { return toast() == AppLocalizations::downloadsFileOpened(QStringLiteral("clip.mp4")); }, 10s))
      << toast().toStdString();
  // The application registered for PNG must not have been started for an MP4 file.
  EXPECT_TRUE(desktop.opened(QStringLiteral("viewer.desktop")).isEmpty());

  // Once a player is the type's default, the same entry starts it with the file, and says nothing.
  controls::AppSnackBar::dismiss(list_.get());
  // The player declares no types of its own. It is picked only because the next call makes it the
  // default for video/mp4.
  desktop.addHandler(QStringLiteral("player.desktop"), {});
  desktop.setDefault(QStringLiteral("video/mp4"), QStringLiteral("player.desktop"));
  chooseMenuEntry(clip, QStringLiteral("download_context_action_%1_openFile").arg(clip));
  ASSERT_TRUE(pumpUntilTrue([&] { return !desktop.opened(QStringLiteral("player.desktop")).isEmpty(); }, 20s));
  EXPECT_EQ(desktop.opened(QStringLiteral("player.desktop")), QStringList{path});
  EXPECT_TRUE(toast().isEmpty());
  // Still the one reveal from before: opening in the player does not also show the folder.
  EXPECT_EQ(files.shownItems.size(), 1);
}

// Uses a real playback queue connected through the services, so the row menu, the actions and the
// queue are checked together. The rows cover what may be queued (two videos and a song) and what
// may not (a picture and a row without its file).
TEST_F(DownloadActionsWindowTest, PlayNextAndAddToQueueChangeThePlaybackQueueFromTheRowMenu) {
  // Held by pointer so that it can be destroyed in the middle of the test, while the services that
  // were offered it live on.
  auto queue = std::make_unique<player::PlaybackQueueNotifier>();
  // This has to be set before makeList, which calls it while it puts the services together.
  moreServices_ = [&](DownloadActionServices& services) { player::offerPlaybackQueue(services, *queue); };
  const qint64 first = savedRow(QStringLiteral("a.mp4"));
  const qint64 second = savedRow(QStringLiteral("b.mp4"));
  const qint64 song = savedRow(QStringLiteral("c.m4a"));
  const qint64 picture = savedRow(QStringLiteral("d.jpg"));
  const qint64 gone = insertRow(downloads::DownloadStatus::completed, QStringLiteral("https://example.test/e"), [&](downloads::NewDownloadRow& r) {
    r.filename = QStringLiteral("e.mp4");
    r.savePath = save_;
  });
  makeList();
  ASSERT_TRUE(pumpUntilTrue([&] { return present(first) && present(second) && present(song) && present(picture) && present(gone); }, 10s));
  // Reads the live queue, so it must not be called once the queue has been reset at the end.
  const auto ids = [&] {
    QList<qint64> out;
    for (const downloads::DownloadEntity& d : queue->state().items) out.append(d.id);
    return out;
  };
  const auto choose = [&](qint64 id, const char* action) {
    controls::AppSnackBar::dismiss(list_.get());
    chooseMenuEntry(id, QStringLiteral("download_context_action_%1_%2").arg(id).arg(QLatin1String(action)));
  };
  // The first video is the current one, at index 0. That is the place the next entry is measured
  // from.
  queue->setQueue({entity(first), entity(second)}, 0);

  choose(song, "addToQueue");
  EXPECT_EQ(toast(), AppLocalizations::playbackQueueAddToQueue());
  EXPECT_EQ(ids(), (QList<qint64>{first, second, song}));
  // Play next moves a queued item right after the current one; adding it again changes nothing.
  choose(song, "playNext");
  EXPECT_EQ(toast(), AppLocalizations::playbackQueuePlayNext());
  // The song was third in [first, second, song]. Moving it behind index 0 gives [first, song,
  // second]: it is not duplicated, and the current item keeps its index.
  EXPECT_EQ(ids(), (QList<qint64>{first, song, second}));
  EXPECT_EQ(queue->state().currentIndex, 0);
  choose(song, "addToQueue");
  EXPECT_EQ(ids(), (QList<qint64>{first, song, second}));

  // An image offers neither; a file that is gone is not queued.
  ASSERT_TRUE(list_->rowActions().showContextMenu(list_->model().rowOfDownload(picture)));
  ASSERT_NE(list_->rowActions().openMenu(), nullptr);
  EXPECT_EQ(list_->rowActions().openMenu()->findChild<QAction*>(QStringLiteral("download_context_action_%1_playNext").arg(picture)), nullptr);
  EXPECT_EQ(list_->rowActions().openMenu()->findChild<QAction*>(QStringLiteral("download_context_action_%1_addToQueue").arg(picture)), nullptr);
  list_->rowActions().openMenu()->close();
  // Called directly, since what is tested is that the service itself looks for the file and does
  // not rely on the menu to leave the entry out.
  services_->playback.playNext(entity(gone));
  services_->playback.addToQueue(entity(gone));
  EXPECT_EQ(ids(), (QList<qint64>{first, song, second}));

  // Seeding from a download of no playlist clears the queue.
  seedPlaybackQueue(*services_, entity(second));
  EXPECT_TRUE(ids().isEmpty());

  // A queue that went first leaves the actions without effect.
  queue.reset();
  // The services outlive the queue here, so these calls must notice that it is gone and return.
  // There is nothing left to compare; the test passes if they do not touch the destroyed queue.
  services_->playback.addToQueue(entity(first));
  services_->playback.setPlaybackQueue({entity(first)}, 0);
}

// Covers the three outcomes: remove the record and keep the file, remove both, and stage the
// removal with an undo when there is no file. The first two ask in a dialog; the third does not,
// as there is no file to decide about.
TEST_F(DownloadActionsWindowTest, DeletingAskWhenTheFileIsThereAndStagesWithUndoWhenItIsGone) {
  const auto fileRow = [&](const QString& name) { return savedRow(name); };
  const qint64 keep = fileRow(QStringLiteral("keep.mp4"));
  const qint64 drop = fileRow(QStringLiteral("drop.mp4"));
  const qint64 gone = insertRow(downloads::DownloadStatus::completed, QStringLiteral("https://example.test/gone"), [&](downloads::NewDownloadRow& r) {
    r.filename = QStringLiteral("gone.mp4");
    r.savePath = save_;
  });
  makeList();
  ASSERT_TRUE(pumpUntilTrue([&] { return present(keep) && present(drop) && present(gone); }, 60s));

  // The dialog is a top-level window and not a child of the list, so it is looked for among the
  // application's windows by name. Hidden ones are skipped, because a closed dialog may still
  // exist for a while. The wait is needed as it need not be open when the menu entry returns.
  const auto answerDialog = [&](const char* button) {
    ASSERT_TRUE(pumpUntilTrue([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String("download_delete_dialog")) return true;
      return false;
    }, 30s));
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->objectName() == QLatin1String("download_delete_dialog")) {
        auto* pressed = w->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(pressed, nullptr);
        QTest::mouseClick(pressed, Qt::LeftButton);
      }
    }
  };
  ASSERT_TRUE(list_->rowActions().showContextMenu(list_->model().rowOfDownload(keep)));
  testing::runFor(100ms);
  ASSERT_TRUE(list_->rowActions().openMenu()->grab().save(
      QDir(testing::screenshotDirectory()).filePath(QStringLiteral("download_actions_menu_completed.png"))));
  list_->rowActions().openMenu()->close();
  chooseMenuEntry(keep, QStringLiteral("download_context_action_%1_delete").arg(keep));
  // A guarded pointer, because the event loop runs before the picture is taken and the dialog
  // could be deleted in that time. A plain pointer would then dangle.
  QPointer<QWidget> dialog;
  ASSERT_TRUE(pumpUntilTrue([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->objectName() == QLatin1String("download_delete_dialog")) dialog = w;
    return !dialog.isNull();
  }, 5s));
  testing::runFor(100ms);
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(dialog->grab().save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("download_delete_dialog.png"))));
  answerDialog("download_delete_keep");
  ASSERT_TRUE(pumpUntilTrue([&] { return !present(keep); }, 60s));
  EXPECT_TRUE(QFile::exists(QDir(save_).filePath(QStringLiteral("keep.mp4")))) << "record only keeps the file";

  chooseMenuEntry(drop, QStringLiteral("download_context_action_%1_delete").arg(drop));
  answerDialog("download_delete_destructive");
  ASSERT_TRUE(pumpUntilTrue([&] { return !present(drop); }, 60s));
  // The destructive answer removes the file along with the record, in contrast to the first row,
  // whose file is still there.
  EXPECT_FALSE(QFile::exists(QDir(save_).filePath(QStringLiteral("drop.mp4"))));

  // The file is gone: hidden at once, undo brings it back, and after 6 s the record goes.
  chooseMenuEntry(gone, QStringLiteral("download_context_action_%1_delete").arg(gone));
  // Checked without waiting: the id is staged and the row leaves the list before the menu entry
  // returns. The record itself stays in the queue until the undo time has run out.
  EXPECT_TRUE(pending_.value().contains(gone));
  EXPECT_LT(list_->model().rowOfDownload(gone), 0);
  EXPECT_EQ(toast(), AppLocalizations::downloadsHistoryRemovalPending());
  controls::SnackToast* undo = controls::AppSnackBar::current(list_.get());
  ASSERT_NE(undo, nullptr);
  auto* undoButton = undo->findChild<QAbstractButton*>();
  ASSERT_NE(undoButton, nullptr);
  QTest::mouseClick(undoButton, Qt::LeftButton);
  EXPECT_FALSE(pending_.value().contains(gone));
  ASSERT_TRUE(pumpUntilTrue([&] { return list_->model().rowOfDownload(gone) >= 0; }, 30s));
  // Waits past the 6 s that the staging would have lasted. The undo must have cancelled the
  // deletion for good, not merely shown the row again.
  testing::runFor(6500ms);
  EXPECT_TRUE(present(gone)) << "an undone staging deletes nothing when its timer fires";

  chooseMenuEntry(gone, QStringLiteral("download_context_action_%1_delete").arg(gone));
  // Half of the 6 s window, so the record must still exist while its row stays hidden.
  testing::runFor(3s);
  EXPECT_TRUE(present(gone)) << "kept during the undo window";
  EXPECT_LT(list_->model().rowOfDownload(gone), 0);
  // The window's end releases the id and deletes the record; on a loaded machine the deletion
  // and the list's reload take their time after the timer.
  ASSERT_TRUE(pumpUntilTrue([&] { return !present(gone) && !pending_.value().contains(gone); }, 60s));
  // The staging hid the row until now. With the id released the row must stay away, this time
  // because its record is gone.
  EXPECT_LT(list_->model().rowOfDownload(gone), 0);
}

TEST_F(DownloadActionsWindowTest, CopyAddressAndPathReachTheXClipboard) {
  const qint64 id = insertRow(downloads::DownloadStatus::completed, QStringLiteral("https://example.test/watch?v=1"), [&](downloads::NewDownloadRow& r) {
    r.filename = QStringLiteral("clip.mp4");
    r.savePath = save_;
  });
  QFile f(QDir(save_).filePath(QStringLiteral("clip.mp4")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  makeList();
  ASSERT_TRUE(pumpUntilTrue([&] { return present(id); }, 10s));
  // The clipboard is this process's: the event loop runs while xclip asks for it.
  const auto xclip = [] {
    QProcess p;
    p.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    EXPECT_TRUE(pumpUntilTrue([&] { return p.state() == QProcess::NotRunning; }, 5s));
    return QString::fromUtf8(p.readAllStandardOutput());
  };
  // The address has a query part, which must reach the clipboard unchanged.
  chooseMenuEntry(id, QStringLiteral("download_context_action_%1_copyUrl").arg(id));
  ASSERT_TRUE(pumpUntilTrue([&] { return !toast().isEmpty(); }, 5s));
  EXPECT_EQ(toast(), AppLocalizations::downloadsUrlCopied());
  EXPECT_EQ(xclip(), QStringLiteral("https://example.test/watch?v=1"));
  // Without this the wait for the second message would end at once on the first one.
  controls::AppSnackBar::dismiss(list_.get());
  chooseMenuEntry(id, QStringLiteral("download_context_action_%1_copyFilePath").arg(id));
  ASSERT_TRUE(pumpUntilTrue([&] { return !toast().isEmpty(); }, 5s));
  EXPECT_EQ(toast(), AppLocalizations::contextMenuCopiedFilePath());
  EXPECT_EQ(xclip(), save_ + QStringLiteral("/clip.mp4"));
}

// The name escape/secret.mp4 contains no dot-dot part and looks as if it lay inside the save
// folder. Only resolving the link shows that the file is elsewhere, so a check of the text alone
// would let it through.
TEST_F(DownloadActionsWindowTest, TheQueueRefusesToDeleteAFileReachedThroughALinkOutOfTheSaveFolder) {
  const QString outside = tempDir().filePath(QStringLiteral("outside"));
  ASSERT_TRUE(QDir().mkpath(outside));
  QFile secret(QDir(outside).filePath(QStringLiteral("secret.mp4")));
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.close();
  ASSERT_TRUE(QFile::link(outside, QDir(save_).filePath(QStringLiteral("escape"))));
  const qint64 id = insertRow(downloads::DownloadStatus::completed, QStringLiteral("https://example.test/s"), [&](downloads::NewDownloadRow& r) {
    r.filename = QStringLiteral("escape/secret.mp4");
    r.savePath = save_;
  });
  makeList();
  ASSERT_TRUE(pumpUntilTrue([&] { return present(id); }, 10s));
  // The refusal must be reported as false as well as leave the file alone. This calls the queue's
  // own command, so the rule holds whatever the list or its dialogs check beforehand.
  EXPECT_FALSE(testing::awaitTask(notifier_->commands().deleteDownload(id, true)));
  EXPECT_TRUE(QFile::exists(QDir(outside).filePath(QStringLiteral("secret.mp4"))));
  // Opening refuses it as well.
  downloads::DownloadEntity row;
  for (const downloads::DownloadEntity& d : notifier_->state().downloads)
    if (d.id == id) row = d;
  EXPECT_FALSE(existingDownloadFileWithinSaveFolder(row));
}

// ---- keyboard ----

class DownloadsListKeyboardTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The id is one more than the index, so index 320 is download 321. The creation times fall by
    // a second per row, which makes the index order the same as newest first.
    for (int i = 0; i < 500; ++i) {
      downloads::DownloadEntity d = actionsTestDownload(i + 1, downloads::DownloadStatus::completed, QStringLiteral("clip %1.mp4").arg(i));
      d.title = QStringLiteral("Row %1").arg(i);
      d.createdAt = QDateTime::fromSecsSinceEpoch(1700000000 - i);
      rows_.append(d);
    }
    auto services = std::make_shared<DownloadActionServices>(DownloadActionServices{}.withDefaults());
    services->shell.rightPanel = &panel_;
    services->lists.selection = &selection_;
    // No queue is given: the rows are handed to the list directly, so the keyboard is tested
    // without transfers or a store.
    DownloadsList::Sources sources;
    sources.actions = services;
    sources.selection = &selection_;
    sources.focusedItem = &focusedItem_;
    sources.focusedIndex = &focusedIndex_;
    list_ = std::make_unique<DownloadsList>(sources);
    list_->resize(1100, 600);
    list_->show();
    list_->setDownloads(rows_, {});
    testing::runFor(50ms);
    list_->view().setFocus();
  }

  // A key as it comes from the window system: through the event loop, where the view's batched
  // layout of far rows goes on between presses.
  void press(int key) {
    // The key goes to the view, which handles it, and not to its viewport, which takes the mouse
    // clicks.
    QTest::keyClick(&list_->view(), static_cast<Qt::Key>(key));
    QCoreApplication::processEvents();
  }

  // This fixture has no TearDown, so the order of the members alone keeps the providers and the
  // panel alive for as long as the list points to them.
  QList<downloads::DownloadEntity> rows_;
  navigation::RightPanelNotifier panel_;
  downloads::BatchSelectionProvider selection_;
  downloads::FocusedDownloadItemProvider focusedItem_;
  downloads::FocusedDownloadIndexProvider focusedIndex_;
  std::unique_ptr<DownloadsList> list_;
};

// Each step starts from the focus the previous one left, so the expected indexes add up through
// the test. The focus and the selection are separate: arrows move only the focus, and Space
// selects the focused row.
TEST_F(DownloadsListKeyboardTest, ArrowsSpaceEnterAndEscapeWalkTheList) {
  press(Qt::Key_Up);
  EXPECT_EQ(focusedIndex_.value(), 0) << "nothing focused: up focuses the first entry";
  EXPECT_EQ(focusedItem_.value(), QStringLiteral("download_1"));
  press(Qt::Key_Up);
  EXPECT_EQ(focusedIndex_.value(), 0);
  // J and Down take turns and both move down by one, so 320 presses from index 0 end at 320.
  // Distance matters here, as the view lays out far rows in batches.
  for (int i = 0; i < 320; ++i) press(i % 2 ? Qt::Key_Down : Qt::Key_J);
  EXPECT_EQ(focusedIndex_.value(), 320);
  // The focused row is in view.
  const QRect shown = list_->view().visualRect(list_->model().index(320));
  EXPECT_TRUE(list_->view().viewport()->rect().contains(shown)) << shown.top();
  press(Qt::Key_K);
  EXPECT_EQ(focusedIndex_.value(), 319);
  // A held key moves once.
  QTest::keyPress(&list_->view(), Qt::Key_Down);
  // The last argument marks the event as an auto-repeat. Down has moved the focus from 319 to 320,
  // and the repeated event must not take it to 321.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(&list_->view(), &repeat);
  EXPECT_EQ(focusedIndex_.value(), 320);

  press(Qt::Key_Space);
  // The selection holds download ids and not indexes, hence 321 for the row at index 320.
  EXPECT_EQ(selection_.value(), QSet<qint64>{321});
  press(Qt::Key_Return);
  ASSERT_TRUE(panel_.state().download);
  EXPECT_EQ(panel_.state().download->id, 321);
  EXPECT_FALSE(panel_.state().autoPlay);
  press(Qt::Key_Escape);
  EXPECT_TRUE(selection_.value().isEmpty());
  EXPECT_EQ(focusedIndex_.value(), 320) << "the first Escape clears only the selection";
  press(Qt::Key_Escape);
  // Empty is different from index 0: after the second Escape no row has the focus, and the next
  // arrow starts afresh.
  EXPECT_FALSE(focusedIndex_.value());
  EXPECT_FALSE(focusedItem_.value());
  // The first press focuses index 0, and 499 more reach the last of the 500 rows. The remaining
  // 100 must neither wrap round nor lose the focus.
  for (int i = 0; i < 600; ++i) press(Qt::Key_Down);
  EXPECT_EQ(focusedIndex_.value(), 499) << "the last entry stays focused";
}

TEST_F(DownloadsListKeyboardTest, TheFocusFollowsItsEntryAndAnAnchoredRefreshKeepsTheTopRow) {
  // The first press focuses index 0, so another 100 are needed to reach index 100.
  press(Qt::Key_Down);
  for (int i = 0; i < 100; ++i) press(Qt::Key_Down);
  ASSERT_EQ(focusedIndex_.value(), 100);
  // The extra 37 px move the view away from where the focus had put it, so the top row may be cut
  // off partway. The refresh has to restore the offset inside the row and not just bring the row
  // back.
  list_->view().verticalScrollBar()->setValue(list_->view().verticalScrollBar()->value() + 37);
  testing::runFor(30ms);
  const QModelIndex top = list_->view().indexAt(QPoint(1, 1));
  ASSERT_TRUE(top.isValid());
  // The row is remembered by its identity, because its index changes when rows are put above it.
  const QString anchor = list_->model().identityAt(top.row());
  const int before = list_->view().visualRect(top).top();
  // Five newer rows arrive above the visible ones.
  QList<downloads::DownloadEntity> next = rows_;
  // The ids start at 1000, clear of the 500 existing ones, and the newer dates agree with their
  // place at the top.
  for (int i = 0; i < 5; ++i) {
    downloads::DownloadEntity d = actionsTestDownload(1000 + i, downloads::DownloadStatus::completed, QStringLiteral("new %1.mp4").arg(i));
    d.createdAt = QDateTime::fromSecsSinceEpoch(1800000000 + i);
    next.prepend(d);
  }
  DownloadsListCallbacks callbacks;
  // The list asks its owner for the new rows through this callback and restores the position
  // around it. The rows must be set by the time the task ends, which is what the refresh waits
  // for.
  callbacks.onApplyPendingResults = [this, next]() -> QCoro::Task<void> {
    list_->setDownloads(next, {});
    co_return;
  };
  list_->setCallbacks(callbacks);
  testing::awaitTask(list_->refreshResultsPreservingAnchor());
  testing::runFor(30ms);
  const int row = list_->model().rowOfIdentity(anchor);
  // Both positions are whole pixels, so a difference of at most 0.5 means that they are equal.
  EXPECT_LE(std::abs(list_->view().visualRect(list_->model().index(row)).top() - before), 0.5);
  // Five rows were put above index 100, so the same entry is now at 105. Its identity,
  // download_101, has not changed.
  EXPECT_EQ(focusedIndex_.value(), 105) << "the focus index follows its entry";
  EXPECT_EQ(focusedItem_.value(), QStringLiteral("download_101"));
}

// The edge is reported when it changes, not for every scroll step, and a further page is asked for
// once per number of rows. Otherwise a user resting near the end would set off one request after
// another.
TEST_F(DownloadsListKeyboardTest, TheScrollEdgeIsReportedAndMorePagesAreAskedOncePerCount) {
  QList<bool> atTop;
  int loads = 0;
  DownloadsListCallbacks callbacks;
  callbacks.onAtTopChanged = [&](bool top) { atTop.append(top); };
  callbacks.onLoadMore = [&] { ++loads; };
  // Setting the callbacks sends the first report at once, so the owner knows the state without
  // waiting for a scroll.
  list_->setCallbacks(callbacks);
  EXPECT_EQ(atTop, QList<bool>{true}) << "the first report is sent at the top too";
  QScrollBar* bar = list_->view().verticalScrollBar();
  bar->setValue(8);
  EXPECT_EQ(atTop, QList<bool>{true}) << "8 px is still the top";
  bar->setValue(9);
  EXPECT_EQ(atTop, (QList<bool>{true, false}));
  EXPECT_EQ(loads, 0);
  // Lingering near the end asks once; a new count may ask again.
  for (int turn = 0; turn < 100 && bar->maximum() < 34000; ++turn) testing::runFor(5ms);
  // Three places near the end with the same 500 rows give one request, although the position
  // changes each time.
  bar->setValue(bar->maximum() - 700);
  bar->setValue(bar->maximum() - 10);
  bar->setValue(bar->maximum() - 300);
  EXPECT_EQ(loads, 1);
  QList<downloads::DownloadEntity> more = rows_;
  // One more row makes the count 501, which is enough for the next visit to the end to ask again.
  more.append(actionsTestDownload(9000, downloads::DownloadStatus::completed));
  list_->setDownloads(more, {});
  testing::runFor(30ms);
  bar->setValue(bar->maximum());
  EXPECT_EQ(loads, 2);
}

}  // namespace
}  // namespace app::download_views
