// The browser's download overlay offscreen: which downloads it follows, the order of its rows, the
// bar's swipe and tap, the 3 s collapse, pause and cancel, the failure message; pictures on request.

#include "features/browser/ui/browser_download_overlay.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/formatters.h"
#include "features/browser/ui/browser_active_downloads.h"
#include "features/browser/ui/browser_download_overlay_model.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "l10n/app_localizations.h"
#include "support/language_switch_check.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::browser {
namespace {

using downloads::DownloadEntity;
using downloads::DownloadStatus;
using L = l10n::AppLocalizations;

// The title and the file name are different texts for the same id ("Clip 20" and "clip-20.mp4"),
// so a test can tell which of the two a message used. 250 of 1000 bytes makes every entry start at
// 25%.
DownloadEntity download(qint64 id, DownloadStatus status = DownloadStatus::downloading, qint64 speed = 0) {
  DownloadEntity entity;
  entity.id = id;
  entity.status = status;
  entity.title = QStringLiteral("Clip %1").arg(id);
  entity.filename = QStringLiteral("clip-%1.mp4").arg(id);
  entity.totalBytes = 1000;
  entity.downloadedBytes = 250;
  entity.speed = speed;
  return entity;
}

// Ids run on from firstId and each entry has a speed of 1000, so a total is count × 1000.
// running(4) is running(3) plus id 4, which lets a test grow a list without changing its earlier
// entries.
QList<DownloadEntity> running(int count, qint64 firstId = 1) {
  QList<DownloadEntity> list;
  for (int i = 0; i < count; ++i) list << download(firstId + i, DownloadStatus::downloading, 1000);
  return list;
}

QList<qint64> idsOf(const QList<DownloadEntity>& list) {
  QList<qint64> ids;
  for (const DownloadEntity& d : list) ids << d.id;
  return ids;
}

TEST(BrowserActiveDownloads, FollowsActiveStatusesWithTheirLiveReadings) {
  auto registry = std::make_shared<downloads::DownloadProgressRegistry>();
  BrowserActiveDownloads active(registry);
  QList<DownloadEntity> list;
  qint64 id = 0;
  // Ids are handed out in the order values() yields the statuses, so the ids expected below depend
  // on that order: a status inserted among the first seven shifts them.
  for (const DownloadStatus status : downloads::DownloadStatuses::values()) list << download(++id, status, 100);
  active.setDownloads(list);
  // pending, queued, downloading and the four processing steps; paused, waiting and the ends are not.
  EXPECT_EQ(idsOf(active.active()), (QList<qint64>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(active.count(), 7);
  // Seven active entries at 100 each; the speeds of the inactive ones are left out.
  EXPECT_EQ(active.totalSpeed(), 700);

  // The spies are made after the first setDownloads, so they count only what the later steps emit.
  QSignalSpy structural(&active, &BrowserActiveDownloads::changed);
  QSignalSpy ticks(&active, &BrowserActiveDownloads::progressChanged);
  // The reading is for id 3: 600 bytes loaded and a speed of 5000. Id 3 sits at index 2 of the
  // active list.
  registry->recordLive({3, 600, 1000, 5000});
  ASSERT_EQ(ticks.size(), 1);
  EXPECT_EQ(ticks.at(0).at(0).value<QSet<qint64>>(), QSet<qint64>{3});
  EXPECT_EQ(structural.size(), 0) << "a progress tick is not a new list";
  EXPECT_EQ(active.active().at(2).downloadedBytes, 600);
  // Six entries still at 100 and one now at 5000 give 5600: the live speed replaces the stored 100
  // and is not added to it.
  EXPECT_EQ(active.totalSpeed(), 6 * 100 + 5000);
  // A reading of a download that is not active is no row's business.
  registry->recordLive({9, 1, 2, 3});
  EXPECT_EQ(ticks.size(), 1);
  // The same list again changes nothing.
  active.setDownloads(list);
  // The list passed again still says 250 bytes for id 3 while the live reading said 600; that
  // difference must not count as a new list either.
  EXPECT_EQ(structural.size(), 0);
}

TEST(BrowserDownloadOverlayModel, RowsKeepTheirPlaceAndHiddenOnesKeepTheirs) {
  // The first argument is the order so far, the second the downloads now active. Known ids keep
  // their order, so 3, 1, 2 survives a list that comes as 1, 2, 3.
  EXPECT_EQ(BrowserDownloadOverlayModel::mergeDisplayOrder({3, 1, 2}, running(3, 1)), (QList<qint64>{3, 1, 2}));
  // 9 is no longer active and drops out, 3 and 1 stay as they were, and the new ids 2 and 4 follow
  // in list order.
  EXPECT_EQ(BrowserDownloadOverlayModel::mergeDisplayOrder({3, 9, 1}, running(4, 1)), (QList<qint64>{3, 1, 2, 4}));
  // The shown ids are put back into the places they held in the full order, so 6 and 7, which are
  // not shown, do not move.
  EXPECT_EQ(BrowserDownloadOverlayModel::writeBackShownOrder({1, 2, 3, 4, 5, 6, 7}, {3, 1, 2, 4, 5}),
            (QList<qint64>{3, 1, 2, 4, 5, 6, 7}));
  // Here the shown ids are not next to each other: 1 and 2 hold places 1 and 3, which are refilled
  // with 2 and then 1, while 6 and 7 stay at places 0 and 2.
  EXPECT_EQ(BrowserDownloadOverlayModel::writeBackShownOrder({6, 1, 7, 2}, {2, 1}), (QList<qint64>{6, 2, 7, 1}));

  BrowserDownloadOverlayModel model;
  model.setActive(running(7));
  EXPECT_EQ(model.rowCount(), 5);
  EXPECT_EQ(model.shownIds(), (QList<qint64>{1, 2, 3, 4, 5}));
  // One of the five ends: the sixth moves in.
  QList<DownloadEntity> list = running(7);
  // Index 1 is id 2. The four remaining rows close up and id 6 takes the freed fifth row.
  list.removeAt(1);
  model.setActive(list);
  EXPECT_EQ(model.shownIds(), (QList<qint64>{1, 3, 4, 5, 6}));
  // Paused leaves; resumed comes back at the end.
  list.removeAt(0);
  model.setActive(list);
  // Id 1 is first in the list handed over but was forgotten when it left, so it counts as new and
  // goes last. displayOrder() holds all six ids, not just the five shown.
  list.prepend(download(1));
  model.setActive(list);
  EXPECT_EQ(model.displayOrder(), (QList<qint64>{3, 4, 5, 6, 7, 1}));
  // A tick redraws its own row and nothing else.
  QSignalSpy rows(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  // The list is now 1, 3, 4, 5, 6, 7, so index 2 is id 4, which is shown in row 1. The changed row
  // therefore has to be found by id and not by the position in the list.
  list[2].downloadedBytes = 900;
  model.updateProgress(list, {list[2].id});
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.at(0).at(0).toModelIndex().row(), model.shownIds().indexOf(list[2].id));
  // updateProgress has already stored the 900 bytes, so this list equals what the model holds and
  // must emit nothing.
  model.setActive(list);
  EXPECT_EQ(resets.size(), 0);
  EXPECT_EQ(rows.size(), 1) << "the same list again redraws nothing";
}

TEST(BrowserDownloadRowDelegate, StatusTextsFollowTheStatus) {
  DownloadEntity d = download(1);
  // 456 of 1000 is 45.6%, which has to be rounded to 46; cutting off the fraction would give 45.
  d.downloadedBytes = 456;
  EXPECT_EQ(BrowserDownloadRowDelegate::statusText(d), QStringLiteral("46%"));
  for (const DownloadStatus status : {DownloadStatus::postProcessing, DownloadStatus::merging, DownloadStatus::remuxing,
                                      DownloadStatus::converting}) {
    // The entry keeps its 456 bytes, so this also shows that the status decides the text before
    // any percentage does.
    d.status = status;
    EXPECT_EQ(BrowserDownloadRowDelegate::statusText(d), L::browserDownloadConverting());
  }
  d.status = DownloadStatus::queued;
  EXPECT_EQ(BrowserDownloadRowDelegate::statusText(d), L::browserDownloadQueued());
  d.status = DownloadStatus::pending;
  EXPECT_EQ(BrowserDownloadRowDelegate::statusText(d), downloads::displayLabel(DownloadStatus::pending));
  // Pause only while the transfer runs; cancel always.
  const QRect row(0, 0, 400, 52);
  d.status = DownloadStatus::queued;
  // A null rectangle means that the row does not have this part, so a hit test cannot find it
  // there.
  EXPECT_TRUE(BrowserDownloadRowDelegate::partRect(row, OverlayRowPart::pause, d, Qt::LeftToRight).isNull());
  EXPECT_FALSE(BrowserDownloadRowDelegate::partRect(row, OverlayRowPart::cancel, d, Qt::LeftToRight).isNull());
  d.status = DownloadStatus::downloading;
  // The row is 400 wide, so a centre below 200 lies in its left half.
  const QRect pause = BrowserDownloadRowDelegate::partRect(row, OverlayRowPart::pause, d, Qt::RightToLeft);
  EXPECT_LT(pause.center().x(), 200) << "right to left puts the buttons at the left";
  // partAt is the reverse of partRect and agrees with it only when both get the same entity and
  // direction.
  EXPECT_EQ(BrowserDownloadRowDelegate::partAt(row, pause.center(), d, Qt::RightToLeft), OverlayRowPart::pause);
}

// One window with the overlay at the bottom of a page, as the browser places it.
class BrowserDownloadOverlayTest : public ::testing::Test {
 protected:
  // The callbacks only note the ids and change no status, so a click on pause or cancel leaves the
  // rows as they were and later steps can rely on them.
  void SetUp() override {
    registry_ = std::make_shared<downloads::DownloadProgressRegistry>();
    active_ = new BrowserActiveDownloads(registry_);
    window_ = new QWidget;
    auto* box = new QVBoxLayout(window_);
    box->setContentsMargins(0, 0, 0, 0);
    // The stretch takes up the free height and so keeps the overlay at the bottom edge, whether it
    // is open or closed.
    box->addStretch(1);
    BrowserDownloadOverlayDependencies deps;
    deps.downloads = active_;
    deps.pause = [this](QWidget*, qint64 id) { paused_ << id; };
    deps.cancel = [this](QWidget*, qint64 id) { cancelled_ << id; };
    deps.onViewAll = [this] { ++viewAll_; };
    // The window is the parent and deletes the overlay; the fixture's pointer does not own it.
    overlay_ = new BrowserDownloadOverlay(std::move(deps), window_);
    box->addWidget(overlay_);
    window_->resize(720, 520);
    window_->show();
    // Mouse and key events and the visibility checks need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  }
  void TearDown() override {
    // The window goes first, and the overlay with it, because the overlay works with active_
    // through a plain pointer. active_ has no parent and needs its own delete.
    delete window_;
    delete active_;
  }

  // Events already posted are handled before returning, so a test can check the overlay straight
  // after the call.
  void set(const QList<DownloadEntity>& list) {
    active_->setDownloads(list);
    QApplication::processEvents();
  }
  // A press on the bar, a downward move of `dy` and the release.
  void swipe(int dy) {
    QWidget* bar = overlay_->bar();
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(100, 4));
    // The way is split into two moves, as in a real drag. For dy 59 the pointer goes from y 4 to
    // 33 and then to 63.
    QTest::mouseMove(bar, QPoint(100, 4 + dy / 2));
    QTest::mouseMove(bar, QPoint(100, 4 + dy));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(100, 4 + dy));
    QApplication::processEvents();
  }
  void tap() {
    // Press and release fall on the same point, which is what separates a tap from a swipe.
    QTest::mouseClick(overlay_->bar(), Qt::LeftButton, {}, QPoint(100, 20));
    QApplication::processEvents();
  }
  // With no message on screen this gives an empty string, so isEmpty() means that nothing was
  // said.
  QString toast() const {
    controls::SnackToast* shown = controls::AppSnackBar::current(window_);
    return shown ? shown->message() : QString();
  }

  std::shared_ptr<downloads::DownloadProgressRegistry> registry_;
  BrowserActiveDownloads* active_ = nullptr;
  QWidget* window_ = nullptr;
  BrowserDownloadOverlay* overlay_ = nullptr;
  QList<qint64> paused_;
  QList<qint64> cancelled_;
  int viewAll_ = 0;
};

TEST_F(BrowserDownloadOverlayTest, TheBarCountsEveryActiveDownloadAndTheListShowsFive) {
  EXPECT_TRUE(overlay_->isHidden()) << "nothing to follow, nothing shown";
  set(running(50));
  ASSERT_FALSE(overlay_->isHidden());
  // The bar counts all 50, while the list below stops at five rows.
  EXPECT_EQ(overlay_->bar()->count(), 50);
  EXPECT_EQ(overlay_->bar()->countText(), L::browserDownloadActiveCount(50));
  EXPECT_EQ(overlay_->bar()->speedText(), core::Formatters::formatSpeed(50 * 1000));
  EXPECT_EQ(overlay_->model().rowCount(), 5);
  set({download(1, DownloadStatus::queued)});
  // A queued entry from download() has speed 0, so the total is 0 and the text is left out instead
  // of reading as zero.
  EXPECT_TRUE(overlay_->bar()->speedText().isEmpty()) << "no speed is shown at 0";
}

TEST_F(BrowserDownloadOverlayTest, ASwipeOf60HidesItUntilTheDownloadsHaveEndedAndANewOneStarts) {
  set(running(2));
  // One pixel short of the limit of 60, so the bar must stay.
  swipe(59);
  EXPECT_FALSE(overlay_->isDismissed());
  EXPECT_FALSE(overlay_->isHidden());
  EXPECT_FALSE(overlay_->isExpanded()) << "a drag is no tap";
  // Upward movement does not count.
  QTest::mousePress(overlay_->bar(), Qt::LeftButton, {}, QPoint(100, 40));
  // The pointer goes 40 up and 45 down, 85 in all, but ends only 5 below the press. The distance
  // from the press counts, not the length of the way.
  QTest::mouseMove(overlay_->bar(), QPoint(100, 0));
  QTest::mouseMove(overlay_->bar(), QPoint(100, 45));
  QTest::mouseRelease(overlay_->bar(), Qt::LeftButton, {}, QPoint(100, 45));
  EXPECT_FALSE(overlay_->isDismissed());
  swipe(60);
  EXPECT_TRUE(overlay_->isDismissed());
  EXPECT_TRUE(overlay_->isHidden());
  set(running(3));
  // Id 3 is new, but ids 1 and 2 have been running since the swipe, so the dismissal still holds.
  EXPECT_TRUE(overlay_->isHidden()) << "more downloads while others run stay hidden";
  set({});
  set(running(1, 10));
  // The empty list in between ended the dismissal, so the download with id 10 brings the overlay
  // back.
  EXPECT_FALSE(overlay_->isHidden());
  EXPECT_FALSE(overlay_->isDismissed());
}

TEST_F(BrowserDownloadOverlayTest, ATapOpensTheListWhichClosesAfterThreeSecondsOrOnTheNextTap) {
  set(running(3));
  tap();
  ASSERT_TRUE(overlay_->isExpanded());
  EXPECT_TRUE(overlay_->autoCollapsePending());
  tap();
  EXPECT_FALSE(overlay_->isExpanded());
  EXPECT_FALSE(overlay_->autoCollapsePending()) << "closing by hand stops the timer";
  // Return on the bar does the same as a tap, and it starts the timer again after the close by
  // hand.
  QTest::keyClick(overlay_->bar(), Qt::Key_Return);
  ASSERT_TRUE(overlay_->isExpanded());
  // Half a second before the limit the list must still be open. The second wait of 800 ms ends 300
  // ms past the limit, which leaves some room for a late timer.
  QTest::qWait(BrowserDownloadOverlay::kAutoCollapseMs - 500);
  EXPECT_TRUE(overlay_->isExpanded());
  QTest::qWait(800);
  EXPECT_FALSE(overlay_->isExpanded());
}

TEST_F(BrowserDownloadOverlayTest, RowsPauseCancelReorderAndViewAll) {
  QList<DownloadEntity> list = running(3);
  list[1].status = DownloadStatus::queued;
  set(list);
  overlay_->setExpanded(true);
  // The click points below come from the rows' real rectangles, so the list must have finished
  // opening before they are read.
  QTest::qWait(400);
  QListView* rows = overlay_->list();
  // The points come from the delegate's own rule and the current layout, not from fixed pixels.
  // Ask only for a part the row has: a missing one gives a null rectangle, whose centre means
  // nothing.
  const auto at = [&](int row, OverlayRowPart part) {
    return BrowserDownloadRowDelegate::partRect(rows->visualRect(overlay_->model().index(row)), part,
                                                *overlay_->model().entityAt(row), rows->layoutDirection())
        .center();
  };
  // Clicks go to the viewport because an item view takes its mouse events there, and visualRect()
  // uses the viewport's coordinates.
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, at(0, OverlayRowPart::pause));
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, at(1, OverlayRowPart::cancel));
  // Rows 0 and 1 hold ids 1 and 2. One id in each list also shows that neither click set off the
  // other action.
  EXPECT_EQ(paused_, QList<qint64>{1});
  EXPECT_EQ(cancelled_, QList<qint64>{2});
  // A queued row has no pause.
  EXPECT_EQ(BrowserDownloadRowDelegate::partAt(rows->visualRect(overlay_->model().index(1)), at(0, OverlayRowPart::pause) +
                                                   QPoint(0, BrowserDownloadRowDelegate::kRowHeight),
                                               *overlay_->model().entityAt(1), Qt::LeftToRight),
            OverlayRowPart::none);
  // A row dragged onto another takes its place; the next list keeps that order.
  const QPoint first = rows->visualRect(overlay_->model().index(0)).center() - QPoint(100, 0);
  // Both points lie 100 to the left of the row's centre, away from the buttons at the right, so
  // the press starts a drag instead of hitting a button.
  const QPoint third = rows->visualRect(overlay_->model().index(2)).center() - QPoint(100, 0);
  QTest::mousePress(rows->viewport(), Qt::LeftButton, {}, first);
  QTest::mouseMove(rows->viewport(), third);
  QTest::mouseRelease(rows->viewport(), Qt::LeftButton, {}, third);
  // Id 1 moves from row 0 to row 2, and the two rows it passed each move up by one.
  EXPECT_EQ(overlay_->model().shownIds(), (QList<qint64>{2, 3, 1}));
  set(running(4));
  // The list arrives as 1, 2, 3, 4, yet the dragged order stays and only the new id 4 is added at
  // the end.
  EXPECT_EQ(overlay_->model().shownIds(), (QList<qint64>{2, 3, 1, 4}));
  // The keyboard moves rows too.
  rows->setFocus();
  // Ctrl+Up moves the current row, so the list needs the focus and a current index first. Row 3 is
  // id 4, which changes places with id 1 above it.
  rows->setCurrentIndex(overlay_->model().index(3));
  QTest::keyClick(rows, Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(overlay_->model().shownIds(), (QList<qint64>{2, 3, 4, 1}));
  overlay_->viewAllButton()->click();
  EXPECT_EQ(viewAll_, 1);
}

TEST_F(BrowserDownloadOverlayTest, OneFailureMessagePerChangeAndNoneWhileHidden) {
  controls::AppSnackBar::dismiss(window_);
  set(running(3));
  QList<DownloadEntity> next = running(3);
  // Ids 2 and 3 fail in the same update, but the message names just the first of them in list
  // order.
  next[1].status = DownloadStatus::failed;
  next[2].status = DownloadStatus::failed;
  // The spaces around the title must not reach the message.
  next[1].title = QStringLiteral("  Second clip  ");
  set(next);
  EXPECT_EQ(toast(), L::homeDownloadFailedTitle(QStringLiteral("Second clip")));
  controls::AppSnackBar::dismiss(window_);
  // A download that was not running before does not count; the file name stands in for no title.
  QList<DownloadEntity> again = running(2, 20);
  set(again);
  // A failure is noticed by comparing with the list before, so id 20 had to be set as running
  // first.
  again[0].status = DownloadStatus::failed;
  again[0].title = QString();
  set(again);
  EXPECT_EQ(toast(), L::homeDownloadFailedTitle(QStringLiteral("clip-20.mp4")));
  // Without this the message about id 20 could still be there and spoil the check for an empty
  // toast at the end.
  controls::AppSnackBar::dismiss(window_);
  // A hidden destination says nothing.
  set(running(1, 30));
  // The window is hidden before the failure arrives, so the overlay handles the change while it
  // cannot be seen.
  window_->hide();
  QList<DownloadEntity> hidden = running(1, 30);
  hidden[0].status = DownloadStatus::failed;
  set(hidden);
  window_->show();
  // Checked after the window is back, so a message merely put off until then would be caught as
  // well.
  EXPECT_TRUE(toast().isEmpty());
}

TEST_F(BrowserDownloadOverlayTest, TextsFollowALiveLanguageSwitch) {
  const QStringList differences = ::app::testing::liveSwitchDifferences([] {
    auto* holder = new QWidget;
    auto* box = new QVBoxLayout(holder);
    // No registry is passed, as this test sends no live readings. The holder is the parent here
    // too, so the one returned pointer covers everything the function makes.
    auto* active = new BrowserActiveDownloads(nullptr, holder);
    BrowserDownloadOverlayDependencies deps;
    deps.downloads = active;
    auto* overlay = new BrowserDownloadOverlay(std::move(deps), holder);
    box->addWidget(overlay);
    active->setDownloads(running(2));
    // Opened so that the texts of the list take part in the comparison and not only those of the
    // bar.
    overlay->setExpanded(true);
    holder->resize(600, 300);
    return holder;
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
}

// Pictures of the overlay, open, in every brand, light and dark, left to right and right to left,
// for a person to look at: written only when BROWSER_CHROME_SHOTS names a folder.
TEST(BrowserDownloadOverlayLooks, BarAndRows) {
  const QString folder = qEnvironmentVariable("BROWSER_CHROME_SHOTS");
  if (folder.isEmpty()) GTEST_SKIP() << "set BROWSER_CHROME_SHOTS to a folder to write the pictures";
  QDir().mkpath(folder);
  // Four brands, two themes and two directions make 16 pictures.
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      for (const bool rtl : {false, true}) {
        // Theme, language and direction apply to the whole application and are set before the
        // widgets are built, so each picture is made with them from the start.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        l10n::LocalizationLayer::instance().loadLanguage(rtl ? QStringLiteral("ar") : QStringLiteral("en"));
        qApp->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        QWidget holder;
        auto* box = new QVBoxLayout(&holder);
        box->setContentsMargins(0, 0, 0, 0);
        box->addStretch(1);
        BrowserActiveDownloads active(nullptr);
        BrowserDownloadOverlayDependencies deps;
        deps.downloads = &active;
        auto* overlay = new BrowserDownloadOverlay(std::move(deps), &holder);
        box->addWidget(overlay);
        // Seven entries fill the five rows and leave two that only the bar counts. The rows cover
        // a title too long for its row at 73%, merging, queued, a running transfer with speed 0,
        // and pending.
        QList<DownloadEntity> list = running(7);
        list[0].title = QStringLiteral("A very long title of a video that does not fit into one row of the overlay at all");
        list[0].downloadedBytes = 730;
        list[1].status = DownloadStatus::merging;
        list[2].status = DownloadStatus::queued;
        list[2].speed = 0;
        list[3].speed = 0;
        list[4].status = DownloadStatus::pending;
        active.setDownloads(list);
        holder.resize(640, 420);
        holder.show();
        overlay->setExpanded(true);
        // Gives the list time to open, so that the picture does not catch it halfway.
        QTest::qWait(350);
        // All three settings are part of the name, so no picture of a run overwrites another.
        const QString name = QStringLiteral("overlay_%1_%2_%3.png")
                                 .arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                      rtl ? QStringLiteral("rtl") : QStringLiteral("ltr"));
        EXPECT_TRUE(holder.grab().save(QDir(folder).filePath(name)));
      }
    }
  }
  // Tests that run later in the same process expect English and left to right.
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  qApp->setLayoutDirection(Qt::LeftToRight);
}

}  // namespace
}  // namespace app::browser
