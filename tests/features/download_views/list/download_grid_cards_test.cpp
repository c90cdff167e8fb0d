// The grid's cards and the provisional entries: the texts of a card and of an analysed link, the
// tap, double tap and selection rules of a grid card driven by mouse clicks on a real list, its
// flat menu, the group row's buttons and menu, the cancel of a provisional row, and screenshots of
// the seeded database as a grid (and its groups as rows) in every brand, light and dark.

#include "features/download_views/list/download_grid_cards.h"
#include "features/download_views/list/download_provisional_entries.h"
#include "features/download_views/list/downloads_list.h"
#include "features/download_views/list/downloads_list_row_actions.h"

#include "download_list_seed_fixture.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "l10n/app_localizations.h"
#include "support/build_paths.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QCursor>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include <chrono>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;
using l10n::AppLocalizations;
using testing::listTestRow;

TEST(DownloadProvisionalTextTest, SourceLabelsDisplayUrlsAndPhases) {
  const struct {
    QString url;
    QString source;
    QString display;
  } cases[] = {
      {"https://x.com/someone/status/1", "X", "x.com/someone/status/1"},
      {"https://www.youtube.com/watch?v=abc", "YouTube", "www.youtube.com/watch"},
      {"https://www.example.org/", "example.org", "www.example.org"},
      {"https://media.example.org/a/b?x=1#f", "media.example.org", "media.example.org/a/b"},
      {"mailto:someone", "", "mailto:someone"},
      {"http://[::1", "http://[::1", "http://[::1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractionSourceLabel(c.url), c.source) << c.url.toStdString();
    EXPECT_EQ(extractionDisplayUrl(c.url), c.display) << c.url.toStdString();
  }
  EXPECT_EQ(extractionPhaseLabel(ExtractionProvisionalPhase::extracting), AppLocalizations::homeExtractionExtracting());
  EXPECT_EQ(extractionPhaseLabel(ExtractionProvisionalPhase::handoff), AppLocalizations::homeExtractionAlmostReady());
  // Asks only for some text, so the wording of this phase can change without touching the test.
  EXPECT_FALSE(extractionPhaseLabel(ExtractionProvisionalPhase::resolving).isEmpty());

  downloads::PlaylistSession session;
  // The counters are chosen to tell the sums apart: while queueing, completed, failed and skipped
  // entries all count as handled, 3 + 1 + 2 = 6 of 10, but the finished text names the 3 completed
  // ones alone.
  session.total = 10;
  session.completed = 3;
  session.failed = 1;
  session.skipped = 2;
  session.phase = downloads::PlaylistSessionPhase::queueing;
  EXPECT_EQ(playlistSessionStatusLabel(session), AppLocalizations::homeStartingBatchProgress(6, 10));
  EXPECT_EQ(playlistSessionBusyLabel(session), AppLocalizations::homeStartingBatchBusy());
  session.phase = downloads::PlaylistSessionPhase::finished;
  EXPECT_EQ(playlistSessionStatusLabel(session), AppLocalizations::playlistComplete(3, 10));
  session.phase = downloads::PlaylistSessionPhase::selecting;
  EXPECT_EQ(playlistSessionBusyLabel(session), AppLocalizations::homePreparingBatchBusy());
  // The session was given no title, so its row falls back to the general playlist title instead of
  // showing an empty line.
  EXPECT_EQ(playlistSessionRowContent(session).title, AppLocalizations::youtubePlaylistTitle());
  EXPECT_TRUE(playlistSessionRowContent(session).cancellable);
}

TEST(DownloadProvisionalTextTest, RowAndCardTextsAndTheirCancel) {
  // One item is filled in step by step, as an analysis learns more about its link. With only the
  // URL known, the source label stands in for the title and the display URL for the second line.
  ExtractionProvisionalItem item;
  item.url = QStringLiteral("https://www.example.org/watch/1");
  item.phase = ExtractionProvisionalPhase::extracting;
  ProvisionalRowContent row = extractionProvisionalRowContent(item);
  EXPECT_EQ(row.title, QStringLiteral("example.org"));
  EXPECT_EQ(row.secondary, QStringLiteral("www.example.org/watch/1"));
  EXPECT_TRUE(row.cancellable);
  EXPECT_EQ(DownloadGridProvisionalCard::metadataText(item), AppLocalizations::homeExtractionExtracting());
  // The padding spaces are deliberate: uploader and title must come out trimmed. Once known they
  // replace the two URL texts, and the card puts the uploader before the phase.
  item.uploader = QStringLiteral("  Someone ");
  item.title = QStringLiteral(" A talk ");
  row = extractionProvisionalRowContent(item);
  EXPECT_EQ(row.title, QStringLiteral("A talk"));
  EXPECT_EQ(row.secondary, QStringLiteral("Someone"));
  EXPECT_EQ(DownloadGridProvisionalCard::metadataText(item),
            QStringLiteral("Someone · ") + AppLocalizations::homeExtractionExtracting());
  // At the handoff the entry can no longer be cancelled. The row reports this through its
  // cancellable flag, the card by leaving out its more button, so both are checked.
  item.phase = ExtractionProvisionalPhase::handoff;
  EXPECT_FALSE(extractionProvisionalRowContent(item).cancellable);
  EXPECT_FALSE(DownloadGridProvisionalCard::layout(item, QRectF(0, 0, 240, 220)).moreShown);

  // The status line moves to its own column at 980.
  const DownloadListTheme look{theme::Brightness::light, core::Brand::tarnu};
  // The two widths sit on either side of the limit: 979 keeps the status line under the title and
  // 980 already has the column, so the limit itself counts as wide. The row content is the one
  // read before the handoff.
  EXPECT_FALSE(DownloadProvisionalRow::layout(row, look, false, QRectF(0, 0, 979, 80)).statusColumn);
  const ProvisionalRowLayout wide = DownloadProvisionalRow::layout(row, look, false, QRectF(0, 0, 980, 80));
  EXPECT_TRUE(wide.statusColumn);
  // The status column has a fixed width of 220, which the title area has to leave free.
  EXPECT_EQ(wide.status.width(), 220);
}

TEST(DownloadGridCardTextTest, MetadataFailureLabelStripAndDoubleTap) {
  // Sizes are in bytes. The rows cover what may follow the extension: a quality label that only
  // repeats it is not shown twice ("song.mp3" with "MP3" gives one "MP3"), a size appears only for
  // a finished download that has one, and a pending download with 4096 bytes expected still reads
  // just "MP4".
  const struct {
    const char* name;
    QString file;
    std::optional<QString> quality;
    downloads::DownloadStatus status;
    qint64 total;
    qint64 done;
    QString expected;
  } cases[] = {
      {"no extension", "noext", std::nullopt, downloads::DownloadStatus::completed, 0, 0, ""},
      {"quality equal to the extension once", "song.mp3", QStringLiteral("MP3"), downloads::DownloadStatus::completed, 0, 0, "MP3"},
      {"finished with a size", "clip.mp4", std::nullopt, downloads::DownloadStatus::completed, 2048, 2048, "MP4  ·  2.00 KB"},
      {"finished with no size", "clip.mp4", std::nullopt, downloads::DownloadStatus::completed, 0, 0, "MP4"},
      {"active without a metric has no size", "clip.mp4", std::nullopt, downloads::DownloadStatus::pending, 4096, 0, "MP4"},
  };
  for (const auto& c : cases) {
    downloads::DownloadEntity d = listTestRow(1, c.file, [&](downloads::DownloadEntity& e) {
      e.qualityLabel = c.quality;
      e.status = c.status;
      e.totalBytes = c.total;
      e.downloadedBytes = c.done;
    });
    const QString got = DownloadGridCard::metadataText(d);
    // For this row only the extension and the separator are compared; how the size after them is
    // written is left open. The other rows must match in full.
    if (QString(c.name) == QLatin1String("finished with a size")) {
      EXPECT_TRUE(got.startsWith(QStringLiteral("MP4  ·  "))) << got.toStdString();
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }

  downloads::DownloadEntity failed = listTestRow(2, QStringLiteral("x.mp4"), [](downloads::DownloadEntity& e) { e.status = downloads::DownloadStatus::failed; });
  // The second argument is the status the card is drawn with, which can differ from the one stored
  // in the entity. Both are failed here, so the label is the plain status name.
  EXPECT_EQ(DownloadGridCard::failureLabel(failed, downloads::DownloadStatus::failed, std::nullopt), displayLabel(downloads::DownloadStatus::failed));
  // Waiting for a slot, a failed download is drawn as queued: no failure label.
  EXPECT_FALSE(DownloadGridCard::failureLabel(failed, downloads::DownloadStatus::queued, std::nullopt).has_value());
  downloads::DownloadEntity running = listTestRow(3, QStringLiteral("x.mp4"), [](downloads::DownloadEntity& e) { e.status = downloads::DownloadStatus::downloading; });
  // The last argument is a retry number. With it even a running download gets a label, built here
  // from 2 and "3"; without it the same download has none, as the check after this one shows.
  EXPECT_EQ(DownloadGridCard::failureLabel(running, downloads::DownloadStatus::downloading, 2),
            AppLocalizations::downloadsRetrying(2, QStringLiteral("3")));
  EXPECT_FALSE(DownloadGridCard::failureLabel(running, downloads::DownloadStatus::downloading, std::nullopt).has_value());

  downloads::DownloadEntity pending = listTestRow(4, QStringLiteral("x.mp4"), [](downloads::DownloadEntity& e) { e.status = downloads::DownloadStatus::pending; });
  // The assertion comes first because the next line dereferences the optional. A pending download
  // already has a strip, standing at 0, whereas a queued one has no strip at all.
  ASSERT_TRUE(DownloadGridCard::progressStrip(pending).has_value());
  EXPECT_EQ(DownloadGridCard::progressStrip(pending)->value, 0);
  downloads::DownloadEntity queued = listTestRow(5, QStringLiteral("x.mp4"), [](downloads::DownloadEntity& e) { e.status = downloads::DownloadStatus::queued; });
  EXPECT_FALSE(DownloadGridCard::progressStrip(queued).has_value());
  downloads::DownloadEntity merging = listTestRow(6, QStringLiteral("x.mp4"), [](downloads::DownloadEntity& e) { e.status = downloads::DownloadStatus::merging; });
  // Merging still shows a strip, but an indeterminate one rather than a value.
  EXPECT_TRUE(DownloadGridCard::progressStrip(merging)->indeterminate);

  const downloads::DownloadEntity done = listTestRow(7, QStringLiteral("x.mp4"));
  // Opening needs a finished download with both flags off. Each flag alone is enough to stop it,
  // and so is a failed status.
  EXPECT_TRUE(DownloadGridCard::doubleTapOpens(done, false, false));
  EXPECT_FALSE(DownloadGridCard::doubleTapOpens(done, true, false));
  EXPECT_FALSE(DownloadGridCard::doubleTapOpens(done, false, true));
  EXPECT_FALSE(DownloadGridCard::doubleTapOpens(failed, false, false));
}

// A list with actions over rows in memory, for mouse input.
class DownloadGridInputTest : public ::testing::Test {
 protected:
  // Builds six finished downloads with ids 1 to 6, so in an ungrouped list the row number is the
  // id minus one. The last three share a playlist id: they are plain entries until a test turns
  // grouping on, and then become one group row.
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    for (int i = 0; i < 6; ++i) {
      const QString name = QStringLiteral("clip %1.mp4").arg(i + 1);
      QFile file(folder_.filePath(name));
      // The files really exist in the temporary folder the rows point to. The group test relies on
      // this, since it expects a group with nothing missing.
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("media");
      file.close();
      rows_.append(listTestRow(i + 1, name, [this, i](downloads::DownloadEntity& d) {
        d.savePath = folder_.path();
        d.title = QStringLiteral("Clip number %1").arg(i + 1);
        d.totalBytes = 1024 * 1024;
        d.downloadedBytes = d.totalBytes;
        if (i >= 3) d.playlistId = QStringLiteral("batch_mouse");
      }));
    }
    services_ = std::make_shared<DownloadActionServices>(DownloadActionServices{}.withDefaults());
    // The panel and the selection are the fixture's own objects, so a test can read what a click
    // did to them. The list and its actions get the same selection object and therefore agree on
    // whether a selection exists.
    services_->shell.rightPanel = &panel_;
    services_->lists.selection = &selection_;
    // Playback is replaced by recorders: opening a download notes its id, and setting the queue
    // notes only its length. No player page is started, and a test can tell the two calls apart.
    services_->playback.openFullPage = [this](QWidget*, downloads::DownloadEntity d, QList<downloads::DownloadEntity>) {
      opened_.append(d.id);
    };
    services_->playback.setPlaybackQueue = [this](QList<downloads::DownloadEntity> d, int) { queued_ = d.size(); };
    DownloadsList::Sources sources;
    sources.actions = services_;
    sources.selection = &selection_;
    list_ = std::make_unique<DownloadsList>(sources);
    list_->resize(1000, 700);
    list_->show();
  }

  // The result is in viewport coordinates, which is what the mouse helpers expect. It is only
  // meaningful once the list has laid out its rows, hence the short event runs after setDownloads
  // in the tests.
  QPoint centreOf(int row) { return list_->view().visualRect(list_->model().index(row)).center(); }
  void click(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(list_->view().viewport(), button, {}, at);
    QCoreApplication::processEvents();
    // The next press is not a second click of this one.
    QTest::qWait(QApplication::doubleClickInterval() + 20);
  }

  // As the window system delivers one: press, release, the double click in place of the second
  // press, release.
  void doubleClick(QPoint at) {
    // The events go straight to the viewport, the widget that receives an item view's mouse input,
    // with the position in its own coordinates.
    QWidget* viewport = list_->view().viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    // sendEvent delivers before it returns, so the event can live on the stack.
    QApplication::sendEvent(viewport, &twice);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
  }

  QTemporaryDir folder_;
  QList<downloads::DownloadEntity> rows_;
  std::shared_ptr<DownloadActionServices> services_;
  navigation::RightPanelNotifier panel_;
  downloads::BatchSelectionProvider selection_;
  // Declared after the services, the panel and the selection, and so destroyed before them. It
  // works with pointers to these objects, so keep this order.
  std::unique_ptr<DownloadsList> list_;
  QList<qint64> opened_;
  // -1 means that no queue was ever set, which keeps that case apart from an empty queue of length
  // 0.
  qsizetype queued_ = -1;
};

TEST_F(DownloadGridInputTest, TapDoubleTapSelectionAndTheFlatMenu) {
  DownloadsListOptions options;
  options.viewMode = QStringLiteral("grid");
  list_->setDownloads(rows_, options);
  EXPECT_TRUE(list_->gridMode());
  // The column count is known only after the grid has been laid out. At least three columns put
  // cards 0 to 2, the ones clicked below, side by side in the first row.
  testing::runFor(50ms);
  ASSERT_GE(list_->gridColumns(), 3);

  // A tap shows the download in the right panel without playing; a double tap plays it there,
  // the panel being open now.
  click(centreOf(0));
  // Polls for the result, since the panel need not be filled by the time the click returns. The
  // null check has to come before the id is read.
  ASSERT_TRUE(testing::runUntil([this] { return panel_.state().download && panel_.state().download->id == 1; }, 10s));
  doubleClick(centreOf(1));
  ASSERT_TRUE(testing::runUntil([this] { return panel_.state().download && panel_.state().download->id == 2 && panel_.state().autoPlay; }, 10s));

  // While a selection exists a tap toggles the selection and a double tap opens nothing.
  selection_.set({3});
  click(centreOf(1));
  // Card 1 is download 2. It was not selected, so the tap adds it to the 3 already there; a tap
  // that replaced the selection would leave {2}.
  EXPECT_EQ(selection_.value(), (QSet<qint64>{2, 3}));
  // Forgets earlier openings, then double clicks card 2, which is download 3. The wait gives a
  // late opening time to show up, as a check made at once could pass too early.
  opened_.clear();
  doubleClick(centreOf(2));
  testing::runFor(50ms);
  EXPECT_TRUE(opened_.isEmpty());
  selection_.set({});

  // A right click opens one flat menu: no submenus, a divider before delete.
  QContextMenuEvent secondary(QContextMenuEvent::Mouse, centreOf(0), list_->view().viewport()->mapToGlobal(centreOf(0)));
  QApplication::sendEvent(list_->view().viewport(), &secondary);
  // sendEvent has returned while the menu is still up, so the row actions must show it without
  // blocking in a loop of its own; otherwise the test would stop on the line above.
  QMenu* menu = list_->rowActions().openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->objectName().startsWith(QStringLiteral("download_grid_menu_")));
  // Starts as false, so a menu without a delete entry fails too. The check i > 0 keeps the look at
  // the entry before it inside the list.
  bool separatorBeforeDelete = false;
  const QList<QAction*> entries = menu->actions();
  for (int i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i]->menu(), nullptr) << "the grid's menu is flat";
    if (entries[i]->objectName().endsWith(QStringLiteral("_delete")) && i > 0) separatorBeforeDelete = entries[i - 1]->isSeparator();
  }
  EXPECT_TRUE(separatorBeforeDelete);
  // An open popup takes the mouse input, so it is closed before the test goes on.
  menu->close();

  // The switch back to the list keeps the entries.
  list_->setGridMode(false);
  EXPECT_FALSE(list_->gridMode());
  // Outside the grid the column count is 0, while all six entries stay in the model.
  EXPECT_EQ(list_->gridColumns(), 0);
  EXPECT_EQ(list_->model().rowCount(), 6);
}

// A finished download's thumbnail opens it, at the start edge of its row in either direction: a
// right-to-left row is painted mirrored, and the click is found where the thumbnail is drawn.
TEST_F(DownloadGridInputTest, AFinishedDownloadsThumbnailOpensItInBothDirections) {
  list_->setDownloads(rows_, DownloadsListOptions{});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list_.get()));
  for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
    list_->setLayoutDirection(direction);
    testing::runFor(50ms);
    opened_.clear();
    // Read again after each change of direction and the event run, so that the click uses the
    // current geometry.
    const QRect rect = list_->view().visualRect(list_->model().index(0));
    // Inside the thumbnail, which starts 16 pixels in from the row's start edge.
    const int inset = 16 + 20;
    // Measures 36 pixels from the start edge in both directions. In a row reaching from x = 0 to
    // 999 that is x = 36 left to right and x = 963 right to left.
    const QPoint onThumbnail(direction == Qt::RightToLeft ? rect.right() - inset : rect.left() + inset, rect.top() + 20);
    click(onThumbnail);
    EXPECT_TRUE(testing::runUntil([this] { return opened_ == QList<qint64>{1}; }, 10s)) << opened_.size();
    // The thumbnail takes the click for itself: it opens the download and must not select the row
    // as well.
    EXPECT_TRUE(selection_.value().isEmpty());
    selection_.set({});
  }
  list_->setLayoutDirection(Qt::LeftToRight);
}

TEST_F(DownloadGridInputTest, AGroupRowButtonLooksPressedWhileTheMouseHoldsItOnIt) {
  DownloadsListOptions options;
  options.groupSourcePlaylists = true;
  list_->setDownloads(rows_, options);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list_.get()));
  // In an active window the press gives the view focus and makes the row current: the pointer's
  // press still draws no keyboard focus on it.
  list_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(list_.get()));
  testing::runFor(50ms);
  // The row is looked up by the group's identity, as its position depends on how the list sorts
  // its entries. A missing group gives a negative number, which the next check catches.
  const int row = list_->model().rowOfIdentity(QStringLiteral("group_batch_batch_mouse"));
  ASSERT_GE(row, 0);
  const QRect rect = list_->view().visualRect(list_->model().index(row));
  // Asks the delegate where it places the parts of this row, so the test follows the layout
  // instead of repeating its numbers.
  const std::optional<DownloadGroupedCardLayout> laid = list_->delegate().rows().groupLayoutAt(row, rect);
  ASSERT_TRUE(laid.has_value());
  QWidget* viewport = list_->view().viewport();
  QWindow* window = list_->windowHandle();
  ASSERT_TRUE(window);
  // Through the window, as the window system delivers them: hover, press, leave, come back, release.
  const QRect button = QRectF(laid->open.center() - QPointF(19, 19), QSizeF(38, 38)).toRect();
  // The rows find the pointer where the window system has it: the real pointer moves too.
  const auto inWindow = [&](QPoint at) {
    // Mouse calls on a QWindow take window coordinates, whereas the row rectangles are in viewport
    // ones, so the point is mapped twice: to the screen for the cursor and to the list's window
    // for the event.
    QCursor::setPos(viewport->mapToGlobal(at));
    return viewport->mapTo(list_.get(), at);
  };
  // Grabs only the button's square, after events have run long enough for a repaint. The images
  // can then be compared as a whole, and other changes in the row do not matter.
  const auto look = [&] {
    testing::runFor(30ms);
    return viewport->grab(button).toImage();
  };
  QTest::mouseMove(window, inWindow(button.center()));
  const QImage hovered = look();
  QTest::mousePress(window, Qt::LeftButton, {}, inWindow(button.center()));
  const QImage pressed = look();
  // This difference carries the test: if both looks were the same, the equalities further down
  // would prove nothing.
  EXPECT_NE(pressed, hovered);
  // Off the button the look lets go; back on it, it is pressed again.
  QTest::mouseMove(window, inWindow(QPoint(rect.left() + 200, rect.center().y())));
  // The pointer is still on the row but off the button. The picture is compared with the pressed
  // one only, because without the pointer it need not equal the hovered one.
  EXPECT_NE(look(), pressed);
  QTest::mouseMove(window, inWindow(button.center()));
  EXPECT_EQ(look(), pressed);
  QTest::mouseRelease(window, Qt::LeftButton, {}, inWindow(button.center()));
  EXPECT_EQ(look(), hovered);
  // The release still opened the group's downloads.
  EXPECT_TRUE(panel_.state().download.has_value());
  // A release away from every row leaves no pressed look behind either.
  QTest::qWait(QApplication::doubleClickInterval() + 20);
  QTest::mousePress(window, Qt::LeftButton, {}, inWindow(button.center()));
  EXPECT_EQ(look(), pressed);
  const QPoint below(rect.center().x(), list_->view().visualRect(list_->model().index(list_->model().rowCount() - 1)).bottom() + 40);
  // Makes sure that 40 pixels under the last row there is really empty space. Over a row, the
  // release would take the ordinary path and not the one meant here.
  ASSERT_FALSE(list_->view().indexAt(below).isValid());
  QTest::mouseMove(window, inWindow(below));
  QTest::mouseRelease(window, Qt::LeftButton, {}, inWindow(below));
  QTest::mouseMove(window, inWindow(button.center()));
  // Back on the button with no mouse key held, the picture must be the hovered one; a press that
  // was never ended would still show the pressed one.
  EXPECT_EQ(look(), hovered);
}

TEST_F(DownloadGridInputTest, GroupRowButtonsAndMenus) {
  DownloadsListOptions options;
  options.groupSourcePlaylists = true;
  list_->setDownloads(rows_, options);
  testing::runFor(50ms);
  const int row = list_->model().rowOfIdentity(QStringLiteral("group_batch_batch_mouse"));
  ASSERT_GE(row, 0) << list_->model().identityAt(0).toStdString();
  const QRect rect = list_->view().visualRect(list_->model().index(row));
  const std::optional<DownloadGroupedCardLayout> laid = list_->delegate().rows().groupLayoutAt(row, rect);
  ASSERT_TRUE(laid.has_value());
  // All completed, nothing missing: no main action, the open-folder button and the more button.
  EXPECT_FALSE(laid->primary.has_value());
  EXPECT_TRUE(laid->openFolder.has_value());

  click(laid->more.center().toPoint());
  QMenu* menu = list_->rowActions().openMenu();
  ASSERT_NE(menu, nullptr);
  QStringList values;
  // Writes dividers as "-" and other entries by their data value, so a single comparison covers
  // the entries, their order and the dividers, without depending on translated texts.
  for (QAction* a : menu->actions()) values.append(a->isSeparator() ? QStringLiteral("-") : a->data().toString());
  EXPECT_EQ(values, (QStringList{"open", "folder", "-", "copyUrl", "-", "delete"}));
  menu->close();

  // A tap on the open button without a playlist page: the queue and the right panel, no player.
  click(laid->open.center().toPoint());
  ASSERT_TRUE(panel_.state().download.has_value());
  // The batch holds downloads 4 to 6. Its first member goes to the panel and all three go to the
  // queue.
  EXPECT_EQ(panel_.state().download->id, 4);
  EXPECT_EQ(queued_, 3);
  EXPECT_TRUE(opened_.isEmpty());
  // With a playlist page the batch opens it.
  QString openedKey;
  DownloadsListCallbacks callbacks;
  callbacks.onOpenPlaylist = [&openedKey](const QString& key) { openedKey = key; };
  // The callback writes to a local variable, so it is meant only for the clicks made inside this
  // test.
  list_->setCallbacks(callbacks);
  // The middle of the row lies on none of its buttons, so this is a tap on the row itself. The key
  // it passes is the kind and the group id joined by a colon.
  click(QPoint(rect.left() + rect.width() / 2, rect.center().y()));
  EXPECT_EQ(openedKey, QStringLiteral("batch:batch_mouse"));
}

TEST_F(DownloadGridInputTest, TheSessionRowsCancelEndsNothingWithoutANotifierAndTheRowsDraw) {
  ExtractionProvisionalItem analysing;
  analysing.url = QStringLiteral("https://www.example.org/watch/1");
  analysing.phase = ExtractionProvisionalPhase::resolving;
  DownloadsListOptions options;
  // Passes ready-made entries instead of letting the list build them. The single item holds a
  // pointer into rows_, which must therefore stay unchanged while the list shows it.
  options.items = QList<DownloadListItem>{analysing, SingleItem{&rows_[0]}};
  list_->setDownloads(rows_, options);
  testing::runFor(50ms);
  const QRect rect = list_->view().visualRect(list_->model().index(0));
  const std::optional<QRectF> cancel = list_->delegate().rows().provisionalCancelAt(0, rect);
  ASSERT_TRUE(cancel.has_value());
  // The cancel area is given in the same coordinates as the row and must lie within it, or a click
  // there would miss the row.
  EXPECT_TRUE(rect.contains(cancel->toRect()));
  EXPECT_EQ(list_->delegate().rows().entryAccessibleLabel(0),
            QStringLiteral("example.org, ") + extractionPhaseLabel(ExtractionProvisionalPhase::resolving));
  // No analysis source: the click does nothing and nothing breaks.
  click(cancel->center().toPoint());
  EXPECT_EQ(list_->model().rowCount(), 2);
}

// ---- screenshots of the seeded database ----

class DownloadGridSeedTest : public testing::DownloadListSeedTest {};

TEST_F(DownloadGridSeedTest, TheSeededDatabaseAsAGridAndAsGroupRowsInEveryBrand) {
  // Empty sources: with no actions and no selection, the list here only draws.
  DownloadsList list(DownloadsList::Sources{});
  list.setMemberships(memberships_);
  const FilteredDownloads filtered = computeFilteredDownloads(downloads_, FilterState(), {});
  ExtractionProvisionalItem analysing;
  analysing.url = QStringLiteral("https://www.example.org/watch/1");
  analysing.uploader = QStringLiteral("Loopback uploader");
  analysing.phase = ExtractionProvisionalPhase::extracting;
  const QString folder = testing::screenshotDirectory();
  // Set back to 0 in every pass, so the check at the end looks at the last pass alone: the last
  // brand, dark, as group rows.
  int groupsSeen = 0;
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const theme::Brightness brightness : {theme::Brightness::light, theme::Brightness::dark}) {
      list.setLook({brightness, brand});
      for (const bool grid : {true, false}) {
        DownloadsListOptions options;
        options.groupSourcePlaylists = true;
        options.includeUserPlaylistMemberships = true;
        QList<DownloadListItem> items =
            sortByVisibleDownloadOrder(buildDownloadListItems(filtered.downloads, std::nullopt, true, memberships_), filtered.downloads);
        // The analysing entry takes row 0. A group can then only start at row 1 or later, and the
        // row above it, used for scrolling, exists whenever a group was found.
        items.prepend(analysing);
        options.items = items;
        options.viewMode = grid ? QStringLiteral("grid") : QStringLiteral("list");
        list.resize(grid ? 1180 : 1200, 900);
        list.show();
        list.setDownloads(filtered, options);
        testing::runFor(60ms);
        groupsSeen = 0;
        int firstGroup = -1;
        for (int row = 0; row < list.model().rowCount(); ++row) {
          if (!list.delegate().rows().groupAt(row)) continue;
          if (firstGroup < 0) firstGroup = row;
          ++groupsSeen;
        }
        // The rows shot are the groups, a row above them to compare with.
        if (!grid && firstGroup > 0) {
          list.view().scrollTo(list.model().index(firstGroup - 1), QAbstractItemView::PositionAtTop);
          testing::runFor(30ms);
        }
        // Mode, brand and brightness are all part of the name, so the 4 x 2 x 2 = 16 pictures do
        // not overwrite each other.
        const QString name = QStringLiteral("downloads_%1_%2_%3.png")
                                 .arg(grid ? QStringLiteral("grid") : QStringLiteral("groups"), core::brandName(brand),
                                      brightness == theme::Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"));
        ASSERT_TRUE(list.grab().save(QDir(folder).filePath(name))) << name.toStdString();
      }
    }
  }
  EXPECT_GT(groupsSeen, 3);
}

}  // namespace
}  // namespace app::download_views
