// The drawer panel in a real window over a real analysis history and preference file: tabs and
// counts, bulk and single downloads with the keep marks, selection, swipe and Delete removal with
// a store that refuses writes, the clear-all confirmation, the radar switch, and what bad input
// gets (ten thousand entries, blank links, markup and bidi controls, stalling thumbnails).

#include "features/home/drawer/extraction_history_drawer.h"
#include "features/home/drawer/history_drawer_bulk_bar.h"

#include "features/home/drawer/drawer_fixture.h"
#include "features/home/drawer/history_drawer_list.h"
#include "l10n/app_localizations.h"
#include "support/loopback_http_server.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/brand_switch.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using l10n::AppLocalizations;

// A single flat colour in a lossless format without alpha, so a pixel taken anywhere in the drawn
// picture tells whether it was loaded.
QByteArray drawerPng(QColor colour) {
  QImage image(160, 90, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Keeps the order of the items, so comparing the result with a list checks the order as well as
// the content.
QStringList urlsOf(const QList<downloads::VideoInfo>& items) {
  QStringList urls;
  for (const downloads::VideoInfo& item : items) urls.append(item.url);
  return urls;
}

QStringList urlsOf(const QList<downloads::CacheEntry>& entries) {
  QStringList urls;
  for (const downloads::CacheEntry& entry : entries) urls.append(entry.videoInfo.url);
  return urls;
}

class ExtractionHistoryDrawerTest : public testing::DrawerFixture {
 protected:
  void SetUp() override {
    DrawerFixture::SetUp();
    l10n::activateLanguage(QStringLiteral("en"));
  }
  void TearDown() override {
    // Deleting the window deletes the drawer in it. This has to happen before the base TearDown,
    // which frees the settings notifier the drawer still points to.
    delete window_;
    window_ = nullptr;
    DrawerFixture::TearDown();
  }

  // The window owns the drawer, so the returned pointer is good until window_ is deleted. A test
  // that shows a second drawer must delete the first window itself, because window_ is overwritten
  // here.
  ExtractionHistoryDrawer* show(ExtractionHistoryDrawerServices services) {
    window_ = new QWidget;
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* drawer = new ExtractionHistoryDrawer(std::move(services), actions(), window_);
    layout->addWidget(drawer);
    window_->resize(520, 760);
    window_->show();
    // Visibility checks and mouse events in the tests need a window that is really on screen. A
    // fatal assertion cannot be used in a function that returns a value, so a failure is recorded
    // and the test goes on.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
    app::testing::runFor(30ms);
    return drawer;
  }
  ExtractionHistoryDrawer* show() { return show(services()); }

  // Clicks the centre of one part of a row, as the list itself lays it out. HistoryRowPart::row
  // has no box of its own here and falls through to the title, so clicking it is a plain tap on
  // the row.
  static void clickRowPart(ExtractionHistoryDrawer* drawer, int row, HistoryRowPart part) {
    const HistoryRowLayout layout = drawer->list()->rowLayout(row);
    const QRect box = part == HistoryRowPart::check     ? layout.check
                      : part == HistoryRowPart::options ? layout.options
                      : part == HistoryRowPart::download ? layout.download
                                                         : layout.title;
    QTest::mouseClick(drawer->list()->viewport(), Qt::LeftButton, {}, box.center());
  }

  // A horizontal drag by the mouse from the row's middle, `distance` towards the start.
  static void swipe(ExtractionHistoryDrawer* drawer, int row, int distance) {
    QWidget* viewport = drawer->list()->viewport();
    const QRect rect = drawer->list()->visualRect(drawer->model()->index(row));
    // The press lands 20 pixels inside the row's right edge at mid height, which leaves room for a
    // long drag to the left. A negative distance drags to the right.
    const QPoint from(rect.right() - 20, rect.center().y());
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 10; ++step) {
      // Multiplying before dividing keeps the steps even in whole pixels: 300 gives 30, 60 and so
      // on up to 300, and 60 gives 6, 12 and so on up to 60. The last step is where the button is
      // released.
      const QPoint at = from - QPoint(distance * step / 10, 0);
      // A move has no button of its own, but the held left button must be in the set of pressed
      // buttons for the event to count as a drag.
      QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(viewport, &move);
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, from - QPoint(distance, 0));
  }

  // Gives an empty string when no message is shown, so an empty result means that nothing was
  // reported.
  static QString snackMessage(QWidget* context) {
    controls::SnackToast* toast = controls::AppSnackBar::current(context);
    return toast ? toast->message() : QString();
  }

  // The preference file as it is on disk now.
  QString storedText() const {
    QFile file(preferencePath());
    // A file that cannot be opened gives an empty text, so a test that polls for some content
    // simply tries again.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  QWidget* window_ = nullptr;
};

// isVisible() is true only when all parents are visible too, so these checks cover the containers
// as well as the widgets.
TEST_F(ExtractionHistoryDrawerTest, AnEmptyHistoryShowsTheHeaderSwitchesAndTheEmptyStateOnly) {
  ExtractionHistoryDrawer* drawer = show();
  EXPECT_TRUE(drawer->header().radarSwitch()->isVisible());
  EXPECT_TRUE(drawer->header().closeButton()->isVisible());
  EXPECT_FALSE(drawer->header().clearAllButton()->isVisible());
  EXPECT_TRUE(drawer->header().keepAfterDownloadTile()->isVisible());
  EXPECT_FALSE(drawer->header().tabRow()->isVisible());
  EXPECT_TRUE(drawer->emptyState()->isVisible());
  EXPECT_FALSE(drawer->bulkBar()->isVisible());

  // Entries arrive while it is open: the list, the tabs and the bulk bar appear.
  remember(QStringLiteral("https://www.youtube.com/@later"), QStringLiteral("Later"));
  // Nothing is waited for after remember(), so the drawer has to follow the history's change by
  // the time that call returns.
  EXPECT_TRUE(drawer->header().tabRow()->isVisible());
  EXPECT_TRUE(drawer->header().clearAllButton()->isVisible());
  EXPECT_TRUE(drawer->list()->isVisible());
  // A tab with none of its kind keeps the tab row but shows the empty state and no bulk bar.
  QTest::mouseClick(drawer->header().tabChip(ClipboardHistoryTab::playlist), Qt::LeftButton);
  // The only entry is a channel, so the playlist tab is empty while the history is not.
  EXPECT_TRUE(drawer->header().tabRow()->isVisible());
  EXPECT_TRUE(drawer->emptyState()->isVisible());
  EXPECT_FALSE(drawer->bulkBar()->isVisible());
}

TEST_F(ExtractionHistoryDrawerTest, TabCountsAndDownloadAllOnTheVideoTabHandsTheVideosInListOrder) {
  seedMixedHistory();
  ExtractionHistoryDrawer* drawer = show();
  // Seven in all: three videos, two playlists and two channels. The counts stay the same whichever
  // tab is open, and only the number of rows follows the tab.
  const ClipboardTabCounts expected{7, 3, 2, 2};
  for (ClipboardHistoryTab tab : kClipboardHistoryTabs) {
    QTest::mouseClick(drawer->header().tabChip(tab), Qt::LeftButton);
    EXPECT_EQ(drawer->viewState().counts(), expected);
    EXPECT_EQ(drawer->model()->rowCount(), expected.count(tab)) << name(tab).toStdString();
  }
  QTest::mouseClick(drawer->header().tabChip(ClipboardHistoryTab::video), Qt::LeftButton);
  ASSERT_TRUE(drawer->bulk().downloadAllButton()->isVisible());
  QTest::mouseClick(drawer->bulk().downloadAllButton(), Qt::LeftButton);
  // The request does not have to come within the click, because the keep marks are dealt with
  // first. The loop is run until it arrives.
  ASSERT_TRUE(app::testing::runUntil([&] { return calls_.downloads.size() == 1; }, 5s));
  EXPECT_EQ(urlsOf(calls_.downloads.first()),
            (QStringList{QStringLiteral("https://www.youtube.com/watch?v=v3"), QStringLiteral("https://vimeo.com/video/222"),
                         QStringLiteral("https://www.youtube.com/watch?v=v1")}));
  // The switch was off: no mark written.
  EXPECT_EQ(calls_.keptAtDownload.first(), (QList<bool>{false, false, false}));
}

// A tab chip changes its look over 150 ms, not at once: right after the tap the new tab's chip
// is still unfilled and the old one still filled; both settle a moment later.
TEST_F(ExtractionHistoryDrawerTest, ATabChipFillsOverItsTransition) {
  seedMixedHistory();
  ExtractionHistoryDrawer* drawer = show();
  QAbstractButton* all = drawer->header().tabChip(ClipboardHistoryTab::all);
  QAbstractButton* video = drawer->header().tabChip(ClipboardHistoryTab::video);
  // "selection" runs from 0 for an unfilled chip to 1 for a filled one. The wait lets the opening
  // state settle, so that the change measured below starts from known ends.
  ASSERT_TRUE(app::testing::runUntil([&] { return all->property("selection").toDouble() == 1.0; }, 2s))
      << "the first tab is filled when the drawer opens";
  EXPECT_EQ(video->property("selection").toDouble(), 0.0);
  QTest::mouseClick(video, Qt::LeftButton);
  EXPECT_EQ(drawer->viewState().tab(), ClipboardHistoryTab::video) << "the tab itself changes at once";
  // Both checks must come right after the click, with no run of the loop in between. They also
  // need the animations that the fixture turns on, since an instant change would already have
  // reached 1 and 0.
  EXPECT_LT(video->property("selection").toDouble(), 1.0);
  EXPECT_GT(all->property("selection").toDouble(), 0.0);
  ASSERT_TRUE(app::testing::runUntil([&] { return video->property("selection").toDouble() == 1.0; }, 2s));
  ASSERT_TRUE(app::testing::runUntil([&] { return all->property("selection").toDouble() == 0.0; }, 2s));
}

TEST_F(ExtractionHistoryDrawerTest, WithKeepAfterDownloadOnEveryEntryIsMarkedBeforeItsDownloadIsAsked) {
  seedMixedHistory();
  ExtractionHistoryDrawer* drawer = show();
  QTest::mouseClick(drawer->header().keepAfterDownloadTile(), Qt::LeftButton);
  // The switch has to be on before a download is asked for, or the entries would go out unmarked.
  ASSERT_TRUE(app::testing::runUntil([&] { return keep_->state(); }, 5s));
  // Two rows ticked, then the selection downloaded: both kept at the time of the request.
  clickRowPart(drawer, 1, HistoryRowPart::check);
  // With rows 1 and 3 ticked, the request must hold Mix and Second video, in list order.
  clickRowPart(drawer, 3, HistoryRowPart::check);
  ASSERT_TRUE(drawer->bulk().downloadSelectedButton()->isVisible());
  QTest::mouseClick(drawer->bulk().downloadSelectedButton(), Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return calls_.downloads.size() == 1; }, 5s));
  // Taken once, after the first download, and used for the later rows too. The comparisons hold
  // only because marking and downloading do not reorder the history.
  const QList<downloads::CacheEntry> entries = listed();
  EXPECT_EQ(urlsOf(calls_.downloads.first()), (QStringList{entries.at(1).videoInfo.url, entries.at(3).videoInfo.url}));
  EXPECT_EQ(calls_.keptAtDownload.first(), (QList<bool>{true, true}));
  // Downloaded entries leave the selection.
  EXPECT_TRUE(drawer->viewState().selected().isEmpty());
  // A row's own download button downloads that one entry.
  clickRowPart(drawer, 0, HistoryRowPart::download);
  ASSERT_TRUE(app::testing::runUntil([&] { return calls_.downloads.size() == 2; }, 5s));
  EXPECT_EQ(urlsOf(calls_.downloads.last()), QStringList{entries.at(0).videoInfo.url});
  // A mark the store refuses is not reported, and the download still goes ahead.
  *refuse_ = true;
  clickRowPart(drawer, 2, HistoryRowPart::download);
  ASSERT_TRUE(app::testing::runUntil([&] { return calls_.downloads.size() == 3; }, 5s));
  EXPECT_EQ(urlsOf(calls_.downloads.last()), QStringList{entries.at(2).videoInfo.url});
  // kept() reads the cache, so false here also shows that a refused write leaves no mark behind in
  // memory.
  EXPECT_EQ(calls_.keptAtDownload.last(), QList<bool>{false});
  EXPECT_TRUE(snackMessage(drawer).isEmpty());
  *refuse_ = false;
  // The switch is stored in the preference file.
  ASSERT_TRUE(app::testing::runUntil(
      [&] { return storedText().contains(QStringLiteral("\"pending_clipboard_keep_after_download\": true")); }, 5s))
      << storedText().toStdString();
}

// Works on the video tab with its three rows, so one ticked row gives the mixed state and three
// give the ticked one.
TEST_F(ExtractionHistoryDrawerTest, RowBoxesDriveTheSelectAllBoxTheLabelAndTheBulkActions) {
  seedMixedHistory();
  ExtractionHistoryDrawer* drawer = show();
  QTest::mouseClick(drawer->header().tabChip(ClipboardHistoryTab::video), Qt::LeftButton);
  EXPECT_EQ(drawer->bulk().selectAllBox()->checkState(), Qt::Unchecked);
  EXPECT_EQ(drawer->bulk().selectionText(), AppLocalizations::extractionHistorySelectAll());
  EXPECT_FALSE(drawer->bulk().clearSelectionButton()->isVisible());
  clickRowPart(drawer, 0, HistoryRowPart::check);
  EXPECT_EQ(drawer->bulk().selectAllBox()->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(drawer->bulk().selectionText(), AppLocalizations::extractionHistorySelectedCount(1));
  EXPECT_TRUE(drawer->bulk().deleteSelectedButton()->isVisible());
  // A selection swaps the buttons of the bar: the actions for selected entries appear and the one
  // for all entries goes.
  EXPECT_FALSE(drawer->bulk().downloadAllButton()->isVisible());
  // From mixed, the box selects every visible entry; from ticked it unselects them.
  QTest::mouseClick(drawer->bulk().selectAllBox(), Qt::LeftButton);
  EXPECT_EQ(drawer->bulk().selectAllBox()->checkState(), Qt::Checked);
  EXPECT_EQ(drawer->viewState().selectedVisibleCount(), 3);
  QTest::mouseClick(drawer->bulk().selectAllBox(), Qt::LeftButton);
  EXPECT_EQ(drawer->bulk().selectAllBox()->checkState(), Qt::Unchecked);
  // Selecting then switching tabs leaves nothing selected, also on the way back.
  clickRowPart(drawer, 1, HistoryRowPart::check);
  QTest::mouseClick(drawer->header().tabChip(ClipboardHistoryTab::channel), Qt::LeftButton);
  QTest::mouseClick(drawer->header().tabChip(ClipboardHistoryTab::video), Qt::LeftButton);
  EXPECT_TRUE(drawer->viewState().selected().isEmpty());
  // Tapping a row and its options button reach the owner with the entry.
  clickRowPart(drawer, 2, HistoryRowPart::row);
  clickRowPart(drawer, 2, HistoryRowPart::options);
  // Exactly one of each, so the click on the options button did not count as a tap on the row as
  // well. Row 2 of the video tab is the oldest video, v1.
  ASSERT_EQ(calls_.taps.size(), 1);
  ASSERT_EQ(calls_.options.size(), 1);
  EXPECT_EQ(calls_.taps.first().url, QStringLiteral("https://www.youtube.com/watch?v=v1"));
  EXPECT_EQ(calls_.options.first().url, QStringLiteral("https://www.youtube.com/watch?v=v1"));
}

// Swipe and the Delete key remove a row only when the history stored the removal.
TEST_F(ExtractionHistoryDrawerTest, SwipeAndDeleteRemoveARowOnlyWhenTheStoreTakesIt) {
  struct Case {
    const char* how;
    bool refuse;
  };
  // The four rounds share one fixture, so each must start from the same seven rows and end with an
  // empty history and writes allowed.
  for (const Case& item : {Case{"swipe", true}, Case{"swipe", false}, Case{"delete", true}, Case{"delete", false}}) {
    SCOPED_TRACE(std::string(item.how) + (item.refuse ? " refused" : " stored"));
    // The window of the round before goes first, since show() would otherwise lose track of it.
    delete window_;
    window_ = nullptr;
    *refuse_ = false;
    seedMixedHistory();
    ExtractionHistoryDrawer* drawer = show();
    // Row 1 is the Mix entry. It is ticked before the removal, so the test can tell that a refused
    // removal keeps the tick and a stored one drops it.
    const QString victim = drawer->model()->entry(1).videoInfo.url;
    clickRowPart(drawer, 1, HistoryRowPart::check);
    *refuse_ = item.refuse;
    if (QString::fromLatin1(item.how) == QLatin1String("swipe")) {
      swipe(drawer, 1, 300);
    } else {
      drawer->list()->setFocus();
      // The key acts on the list's current row, so the row has to be made current. The tick alone
      // is not what selects it for removal.
      drawer->list()->setCurrentIndex(drawer->model()->index(1));
      QTest::keyClick(drawer->list(), Qt::Key_Delete);
    }
    if (item.refuse) {
      // The refusal comes back from the writer's thread.
      EXPECT_TRUE(app::testing::runUntil(
          [&] { return snackMessage(drawer) == AppLocalizations::extractionHistorySaveFailed(); }, 10s))
          << snackMessage(drawer).toStdString();
      // The row is still at its old place, not removed and put back elsewhere.
      EXPECT_EQ(drawer->model()->rowOf(victim), 1);
      EXPECT_TRUE(drawer->viewState().isSelected(victim));
      // The row slid back.
      EXPECT_TRUE(app::testing::runUntil([&] { return drawer->list()->swipeOffset() == 0; }, 10s))
          << drawer->list()->swipeOffset();
    } else {
      EXPECT_TRUE(app::testing::runUntil([&] { return drawer->model()->rowOf(victim) == -1; }, 10s));
      EXPECT_FALSE(drawer->viewState().isSelected(victim));
      ASSERT_TRUE(app::testing::runUntil([&] {
        // Read once for both conditions, so they judge the same content. Asking for another
        // entry's title as well keeps an empty or unreadable file from passing as a stored
        // removal.
        const QString stored = storedText();
        return !stored.contains(victim) && stored.contains(QStringLiteral("First video"));
      }, 5s));
    }
    // A message left over from a refused round would satisfy the next round's wait before anything
    // had happened.
    controls::AppSnackBar::dismiss(drawer);
    *refuse_ = false;
    // Comes after writes are allowed again, since a refused removal would leave old rows under the
    // next round's seed.
    app::testing::awaitTask(history_->removeItems(urlsOf(listed())));
  }
}

TEST_F(ExtractionHistoryDrawerTest, AShortSwipeOrOneTowardsTheEndLeavesTheRow) {
  seedMixedHistory();
  ExtractionHistoryDrawer* drawer = show();
  // 60 pixels is too short to remove the row, and the second drag is long enough but goes the
  // other way.
  swipe(drawer, 0, 60);
  swipe(drawer, 0, -300);
  EXPECT_TRUE(app::testing::runUntil([&] { return drawer->list()->swipeOffset() == 0; }, 10s))
      << drawer->list()->swipeOffset();
  // A removal would arrive later than the swipe itself, so the loop runs a little longer before
  // the rows are counted.
  app::testing::runFor(100ms);
  EXPECT_EQ(drawer->model()->rowCount(), 7);
}

TEST_F(ExtractionHistoryDrawerTest, ClearAllTakesEveryTabAndStaysOpenWhenTheStoreRefuses) {
  seedMixedHistory();
  ExtractionHistoryDrawer* drawer = show();
  // The open tab lists only two of the seven entries, so an empty history at the end shows that
  // clearing does not stop at the tab.
  QTest::mouseClick(drawer->header().tabChip(ClipboardHistoryTab::channel), Qt::LeftButton);
  QTest::mouseClick(drawer->header().clearAllButton(), Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return drawer->clearDialog() && drawer->clearDialog()->isVisible(); }, 5s));
  // Becomes null by itself if the dialog is deleted when it closes, so the checks below accept a
  // dialog that is either gone or hidden.
  QPointer<QDialog> dialog = drawer->clearDialog();
  auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("clipboard_history_clear_confirm"));
  ASSERT_NE(confirm, nullptr);
  *refuse_ = true;
  QTest::mouseClick(confirm, Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return snackMessage(drawer) == AppLocalizations::extractionHistorySaveFailed(); }, 5s));
  EXPECT_TRUE(dialog && dialog->isVisible());
  EXPECT_EQ(listed().size(), 7);
  *refuse_ = false;
  // The same button is pressed again, which works only if the refusal left the dialog open and its
  // button usable.
  QTest::mouseClick(confirm, Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return !dialog || !dialog->isVisible(); }, 5s));
  EXPECT_TRUE(listed().isEmpty());
  EXPECT_TRUE(drawer->emptyState()->isVisible());
  EXPECT_FALSE(drawer->header().tabRow()->isVisible());
}

TEST_F(ExtractionHistoryDrawerTest, TheRadarSwitchFlipsTheStoredSetting) {
  ExtractionHistoryDrawer* drawer = show();
  // The starting value is read, not assumed, so the test holds for either default.
  const bool before = settings_->state().autoClipboardDetection;
  EXPECT_EQ(drawer->header().radarSwitch()->value(), before);
  QTest::mouseClick(drawer->header().radarSwitch(), Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return settings_->state().autoClipboardDetection != before; }, 5s));
  EXPECT_EQ(drawer->header().radarSwitch()->value(), !before);
  // If the store has no value to give, the fallback is the old value, which fails the check
  // instead of passing by chance.
  EXPECT_EQ(store_->getBool(QStringLiteral("settings_auto_clipboard_detection")).dataOrNull().value_or(before), !before);
}

TEST_F(ExtractionHistoryDrawerTest, TenThousandEntriesWithBlankLinksMarkupAndBidiControls) {
  QList<downloads::CacheEntry> entries;
  // Five kinds of link take turns, 2000 of each. Two kinds are plain videos and one is blank,
  // which gives 6000 videos beside 2000 channels and 2000 playlists. Odd entries have a blank
  // title.
  for (int i = 0; i < 10000; ++i) {
    downloads::CacheEntry entry;
    switch (i % 5) {
      case 0: entry.videoInfo.url = QStringLiteral("https://v.example/watch?v=%1").arg(i); break;
      case 1: entry.videoInfo.url = QStringLiteral("https://v.example/@chan%1").arg(i); break;
      case 2: entry.videoInfo.url = QStringLiteral("https://v.example/playlist?list=%1").arg(i); break;
      case 3: entry.videoInfo.url = QStringLiteral("   "); break;
      case 4: entry.videoInfo.url = QStringLiteral("https://v.example/watch?v=%1").arg(i); break;
    }
    entry.videoInfo.title = i % 2 == 0 ? QStringLiteral("<b>bold</b> <img src=x> \u202Eevil\u202C line\nbreak %1").arg(i)
                                       : QStringLiteral("   ");
    entries.append(entry);
  }
  ExtractionHistoryDrawerServices services = this->services();
  // The drawer reads this fixed list in place of the history, so no entry has to go through the
  // store.
  services.entries = [entries] { return entries; };
  ExtractionHistoryDrawer* drawer = show(services);
  EXPECT_EQ(drawer->model()->rowCount(), 10000);
  // Blank links and links without a host are videos.
  EXPECT_EQ(drawer->viewState().counts(), (ClipboardTabCounts{10000, 6000, 2000, 2000}));
  // Titles are plain text on one line; a blank title shows the link.
  EXPECT_EQ(drawer->model()->data(drawer->model()->index(0)).toString(),
            QStringLiteral("<b>bold</b> <img src=x> \u202Eevil\u202C line break 0"));
  // Entry 1 has a blank title, so its link stands in for it.
  EXPECT_EQ(drawer->model()->data(drawer->model()->index(1)).toString(), QStringLiteral("https://v.example/@chan1"));
  drawer->list()->verticalScrollBar()->setValue(drawer->list()->verticalScrollBar()->maximum());
  // Grabbing paints the rows at the far end, which include blank links and blank titles.
  EXPECT_FALSE(drawer->list()->viewport()->grab().isNull());
  // Download all hands every entry but the blank ones, in order.
  QTest::mouseClick(drawer->bulk().downloadAllButton(), Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return calls_.downloads.size() == 1; }, 10s));
  // 10000 less the 2000 blank links.
  EXPECT_EQ(calls_.downloads.first().size(), 8000);
  // Entry 3 is blank and dropped, so place 3 is taken by entry 4.
  EXPECT_EQ(calls_.downloads.first().at(3).url, QStringLiteral("https://v.example/watch?v=4"));
  // Select all then ticked, although the blank rows cannot be selected.
  QTest::mouseClick(drawer->bulk().selectAllBox(), Qt::LeftButton);
  EXPECT_EQ(drawer->bulk().selectAllBox()->checkState(), Qt::Checked);
  // The box is ticked with 8000 of 10000 rows selected, so it goes by the rows that can be
  // selected, not by the row count.
  EXPECT_EQ(drawer->viewState().selectedVisibleCount(), 8000);
}

TEST_F(ExtractionHistoryDrawerTest, AStallingThumbnailDrawsThePlaceholderAndAServedOneItsPicture) {
  app::testing::LoopbackHttpServer server;
  server.addBody(QStringLiteral("/thumb1.png"), drawerPng(QColor(220, 20, 20)), "image/png");
  // The stall is longer than the 10 seconds allowed for the other picture, so this one is still
  // pending when its pixel is compared.
  server.setStall(QStringLiteral("/thumb3.png"), 10, 20s);
  seedMixedHistory(server.baseUrl());
  ExtractionHistoryDrawer* drawer = show();
  // Scrolls first, because the grab holds only what is in view and the layout is asked for after
  // the row has moved. The point lies 8 pixels inside the thumbnail's corner, away from its edge.
  const auto pixelAt = [&](int row) {
    drawer->list()->scrollTo(drawer->model()->index(row));
    const HistoryRowLayout layout = drawer->list()->rowLayout(row);
    return drawer->list()->viewport()->grab().toImage().pixelColor(layout.thumbnail.topLeft() + QPoint(8, 8));
  };
  const int stalling = drawer->model()->rowOf(QStringLiteral("https://www.youtube.com/watch?v=v3"));
  const int served = drawer->model()->rowOf(QStringLiteral("https://www.youtube.com/watch?v=v1"));
  // Each try repaints the list, so the picture is seen as soon as it has arrived. The bounds are
  // loose around the served red of 220, 20, 20, so scaling may shift the colour a little.
  ASSERT_TRUE(app::testing::runUntil([&] { return pixelAt(served).red() > 180 && pixelAt(served).green() < 80; }, 10s));
  const QColor placeholder = QColor::fromRgba(theme::AppColors::roles().surface3);
  // Compared only after the other picture was drawn, so the placeholder is not just the state
  // before any loading.
  EXPECT_EQ(pixelAt(stalling).rgb(), placeholder.rgb());
  // An entry without a thumbnail shows the placeholder too.
  EXPECT_EQ(pixelAt(drawer->model()->rowOf(QStringLiteral("https://www.youtube.com/@makers"))).rgb(), placeholder.rgb());
  server.stop();
}

// Down moves between rows; Left and Right move between a row's box, the row, its options and its
// download button; Space and Enter act on the part the keyboard is on.
TEST_F(ExtractionHistoryDrawerTest, EveryRowActionIsReachableByKeyboard) {
  seedMixedHistory();
  ExtractionHistoryDrawer* drawer = show();
  ClipboardHistoryView* list = drawer->list();
  // The keys below go to the list, and the first Down has to start from a known row.
  list->setFocus(Qt::TabFocusReason);
  list->setCurrentIndex(drawer->model()->index(0));
  QTest::keyClick(list, Qt::Key_Down);
  ASSERT_EQ(list->currentIndex().row(), 1);
  const QString second = drawer->model()->entry(1).videoInfo.url;
  // On the row itself, Space ticks it while Return, further down, opens it as a tap would.
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_TRUE(drawer->viewState().isSelected(second));
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_EQ(calls_.taps.size(), 1);
  QTest::keyClick(list, Qt::Key_Right);
  EXPECT_EQ(list->focusPart(), HistoryRowPart::options);
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_EQ(calls_.options.size(), 1);
  QTest::keyClick(list, Qt::Key_Right);
  // Two steps to the right of the row is the download button, and Space presses it for this entry
  // alone.
  QTest::keyClick(list, Qt::Key_Space);
  ASSERT_TRUE(app::testing::runUntil([&] { return calls_.downloads.size() == 1; }, 5s));
  EXPECT_EQ(urlsOf(calls_.downloads.first()), QStringList{second});
  // Three steps back from the download button: options, the row, then the box.
  QTest::keyClick(list, Qt::Key_Left);
  QTest::keyClick(list, Qt::Key_Left);
  QTest::keyClick(list, Qt::Key_Left);
  EXPECT_EQ(list->focusPart(), HistoryRowPart::check);
  QTest::keyClick(list, Qt::Key_Space);
  // The row was ticked at the start, but its download took it out of the selection, so Space on
  // the box ticks it again and does not untick it.
  EXPECT_TRUE(drawer->viewState().isSelected(second));
  // Moving to another row puts the keyboard back on the row itself.
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->focusPart(), HistoryRowPart::row);
}

}  // namespace
}  // namespace app::home
