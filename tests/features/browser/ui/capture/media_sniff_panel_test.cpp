// The media panel and the toolbar's pill over a capture state fed as the pages would feed it, in
// one window shared by the tests.

#include "features/browser/ui/capture/media_sniff_panel.h"

#include "features/browser/ui/browser_glyphs.h"
#include "features/browser/ui/capture/media_sniff_pill.h"

#include "core/l10n/localization_layer.h"
#include "features/browser/domain/capture/browser_media_capture.h"
#include "features/browser/ui/capture/media_sniff_thumbnails.h"
#include "support/loopback_http_server.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include "support/language_switch_check.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QPainter>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <cmath>

namespace app::browser {
namespace {

using namespace std::chrono_literals;
using ::app::testing::runFor;

// Drives one panel and one pill, shared by the suite, by feeding JSON reports to a capture state
// and reading views, rows, model signals and recorded actions. SetUpTestSuite builds the shared
// window once, and SetUp brings the capture, the recordings and the panel's actions back to a
// known start. recordingActions() ties the panel to that shared object: clicks end up in its
// lists, and a card's download is looked up in a map that the tests fill. The tests of pictures
// serve their images from a local HTTP server, and the last one builds its own capture and window
// for each look.
QString mediaBatch(const QStringList& paths, const QString& title = {}, const QString& thumb = {}) {
  QJsonArray batch;
  // The title and the thumbnail apply to the whole batch; only the path and the type differ, with
  // ".m3u8" reported as a stream and anything else as a video.
  for (const QString& path : paths) {
    batch.append(QJsonObject{{QStringLiteral("url"), QStringLiteral("https://media.example") + path},
                             {QStringLiteral("source"), QStringLiteral("dom")},
                             {QStringLiteral("type"), path.endsWith(QLatin1String(".m3u8")) ? QStringLiteral("stream") : QStringLiteral("video")},
                             {QStringLiteral("pageTitle"), title},
                             {QStringLiteral("pageUrl"), QStringLiteral("https://media.example/article")},
                             {QStringLiteral("pageThumb"), thumb}});
  }
  return QString::fromUtf8(QJsonDocument(batch).toJson(QJsonDocument::Compact));
}

// The capture is declared before the window, so the window, and with it the panel and the pill
// that refer to the capture, is destroyed first. The two plain pointers are owned by the window
// through its layout.
struct Shared {
  BrowserMediaCapture capture;
  QWidget window;
  MediaSniffPanel* panel = nullptr;
  MediaSniffPill* pill = nullptr;
  QList<UnifiedMediaItem> downloaded;
  QList<QList<UnifiedMediaItem>> downloadedAll;
  // Keyed by a row's download address, or by its url where it has none. A change here reaches an
  // open panel only when it asks again, as refreshDownloads() makes it do.
  QMap<QString, MediaRowDownload> downloads;
  // The name of the action and the download's id, in the order of the clicks.
  QList<std::pair<QString, qint64>> calls;
};
// Set only while the suite runs. The recording lambdas read it when they are called, so they need
// no captures.
Shared* shared = nullptr;

MediaSniffPanelActions recordingActions() {
  MediaSniffPanelActions actions;
  actions.downloadRow = [](const UnifiedMediaItem& row) { shared->downloaded.append(row); };
  actions.downloadAll = [](const QList<UnifiedMediaItem>& rows) { shared->downloadedAll.append(rows); };
  actions.matchDownload = [](const UnifiedMediaItem& row) -> std::optional<MediaRowDownload> {
    const auto found = shared->downloads.constFind(row.downloadUrl.value_or(row.url));
    if (found == shared->downloads.constEnd()) return std::nullopt;
    return *found;
  };
  // Answers no for every row, so a card is never held back by an analysis in these tests.
  actions.isAnalysing = [](const UnifiedMediaItem&) { return false; };
  actions.play = [](qint64 id) { shared->calls.append({QStringLiteral("play"), id}); };
  actions.reveal = [](qint64 id) { shared->calls.append({QStringLiteral("reveal"), id}); };
  actions.retry = [](qint64 id) { shared->calls.append({QStringLiteral("retry"), id}); };
  return actions;
}

class MediaSniffPanelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared = new Shared;
    auto* box = new QHBoxLayout(&shared->window);
    box->setContentsMargins(0, 0, 0, 0);
    // Created without a parent; adding it to the layout gives it to the window, which deletes it
    // later.
    shared->pill = new MediaSniffPill(shared->capture);
    box->addWidget(shared->pill, 0, Qt::AlignTop);
    shared->panel = new MediaSniffPanel(shared->capture, recordingActions());
    // A fixed width keeps the card rectangles steady, which the clicks by pixel position depend
    // on.
    shared->panel->setFixedWidth(MediaSniffPanel::kWideWidth);
    box->addWidget(shared->panel);
    shared->window.resize(420, 720);
    shared->window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&shared->window));
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  void SetUp() override {
    // Closed before the page is reset, so a test that opens the panel finds only the rows it
    // reported itself.
    shared->capture.setPanelOpen(false);
    shared->capture.pageStarted();
    // Follows pageStarted(), which begins a new page; the address is the one the batches name as
    // their page.
    shared->capture.setPageUrl(QStringLiteral("https://media.example/article"));
    shared->downloaded.clear();
    shared->downloadedAll.clear();
    shared->downloads.clear();
    shared->calls.clear();
    // Puts the recording actions in place again for each test, whatever the one before did with
    // the panel.
    shared->panel->setActions(recordingActions());
  }
  static BrowserMediaCapture& capture() { return shared->capture; }
  static MediaSniffPanel& panel() { return *shared->panel; }
  // A click on a row's action line, where its first button is.
  static void clickAction(int row, int fromLeading = 40) {
    // Rectangles from visualRect are in viewport coordinates, so the click goes to the viewport
    // and not to the list widget.
    QListView* list = panel().list();
    const QRect rect = list->visualRect(panel().model()->index(row));
    // Measured up from the bottom of the card, because a picture makes the card taller and would
    // shift a distance taken from the top.
    const QPoint point(rect.left() + fromLeading, rect.bottom() - 30);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
  }
};

// Every page of the open panel closes it by its own button: the empty one, the notice and the list.
TEST_F(MediaSniffPanelTest, EveryPageOfThePanelClosesByItsButton) {
  // The rows run one after another on the same panel, each naming the view that its flag and paths
  // must lead to.
  const struct {
    const char* name;
    bool drm;
    QStringList paths;
    MediaSniffPanel::View view;
  } cases[] = {{"empty", false, {}, MediaSniffPanel::View::scanning},
               {"protected", true, {}, MediaSniffPanel::View::drm},
               {"list", false, {QStringLiteral("/clip.mp4")}, MediaSniffPanel::View::list}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture().pageStarted();
    capture().setPageUrl(QStringLiteral("https://media.example/article"));
    if (!c.paths.isEmpty()) capture().handleInterceptorMessage(mediaBatch(c.paths));
    // Set in every round, also to false, so that the protected case does not carry over into the
    // list case.
    capture().setDrmDetected(c.drm);
    capture().setPanelOpen(true);
    ASSERT_EQ(panel().view(), c.view);
    BrowserIconButton* close = nullptr;
    // Buttons of the pages not shown are still children of the panel, so visibility picks the one
    // on the current page and the name's ending picks the close button.
    for (BrowserIconButton* button : panel().findChildren<BrowserIconButton*>()) {
      if (button->isVisible() && button->objectName().endsWith(QLatin1String("close"))) close = button;
    }
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(capture().panelOpen());
    EXPECT_TRUE(panel().isHidden());
  }
  // The capture is shared by the suite, so the flag is put back for the tests that follow.
  capture().setDrmDetected(false);
}

TEST_F(MediaSniffPanelTest, StatesFollowTheFlagsAndTheRows) {
  EXPECT_EQ(panel().view(), MediaSniffPanel::View::closed);
  EXPECT_TRUE(panel().isHidden());
  EXPECT_TRUE(shared->pill->isHidden());
  capture().setPanelOpen(true);
  EXPECT_EQ(panel().view(), MediaSniffPanel::View::scanning);
  capture().handleInterceptorMessage(mediaBatch({QStringLiteral("/first-clip.mp4")}));
  EXPECT_EQ(panel().view(), MediaSniffPanel::View::list);
  // The pill appears with the first row, whether or not the panel is open.
  EXPECT_FALSE(shared->pill->isHidden());
  EXPECT_EQ(shared->pill->count(), 1);
  // One row: no download-all, but the count.
  EXPECT_TRUE(panel().downloadAllButton()->isHidden());
  EXPECT_EQ(panel().countLabel()->text(), QStringLiteral("Media found: 1"));
  capture().setDrmDetected(true);
  // The protected view takes precedence over a row that is still there, and clearing the flag lets
  // the list return.
  EXPECT_EQ(panel().view(), MediaSniffPanel::View::drm);
  capture().setDrmDetected(false);
  // The pill opens and closes the panel, the close button closes it.
  QTest::mouseClick(shared->pill, Qt::LeftButton);
  // The panel was open from above, so the first click on the pill closes it and the second opens
  // it.
  EXPECT_FALSE(capture().panelOpen());
  QTest::mouseClick(shared->pill, Qt::LeftButton);
  EXPECT_TRUE(capture().panelOpen());
  panel().closeButton()->click();
  EXPECT_EQ(panel().view(), MediaSniffPanel::View::closed);
  // The wider panel starts at exactly 980: one pixel less still gives 280.
  EXPECT_EQ(MediaSniffPanel::widthFor(979), 280);
  EXPECT_EQ(MediaSniffPanel::widthFor(980), 320);
}

TEST_F(MediaSniffPanelTest, RowsThatTurnUpLaterWaitASecondAndRowsChangeInPlace) {
  // Reported before the panel opens, so this row counts as present and its button works at once.
  capture().handleInterceptorMessage(mediaBatch({QStringLiteral("/present-clip.mp4")}));
  capture().setPanelOpen(true);
  clickAction(0);
  ASSERT_EQ(shared->downloaded.size(), 1);
  EXPECT_EQ(shared->downloaded[0].downloadUrl, QStringLiteral("https://media.example/present-clip.mp4"));

  // Attached after the first row is shown, so the signals counted belong to the later rows.
  QSignalSpy resets(panel().model(), &QAbstractItemModel::modelReset);
  QSignalSpy inserts(panel().model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy changes(panel().model(), &QAbstractItemModel::dataChanged);
  capture().handleInterceptorMessage(mediaBatch({QStringLiteral("/late-clip.mp4")}));
  ASSERT_EQ(panel().shownRows().size(), 2);
  EXPECT_EQ(inserts.size(), 1);
  EXPECT_TRUE(panel().isRetargeted(panel().shownRows()[1]));
  EXPECT_FALSE(panel().isRetargeted(panel().shownRows()[0]));
  // Download-all waits too, because the set of rows it would act on has just changed.
  EXPECT_FALSE(panel().downloadAllButton()->isEnabled());
  clickAction(1);
  // The click on the waiting row was ignored; the one entry is still the first row's.
  EXPECT_EQ(shared->downloaded.size(), 1);
  runFor(600ms);
  // A third row within that second starts the wait again.
  capture().handleInterceptorMessage(mediaBatch({QStringLiteral("/third-clip.mp4")}));
  // The second row is 1.2 seconds old after this, yet it still waits because the third row came at
  // 0.6 seconds. After the next 600 ms the third is 1.2 seconds old as well, and every row is
  // free.
  runFor(600ms);
  EXPECT_TRUE(panel().isRetargeted(panel().shownRows()[1]));
  runFor(600ms);
  EXPECT_FALSE(panel().isRetargeted(panel().shownRows()[2]));
  EXPECT_TRUE(panel().downloadAllButton()->isEnabled());
  panel().downloadAllButton()->click();
  ASSERT_EQ(shared->downloadedAll.size(), 1);
  EXPECT_EQ(shared->downloadedAll[0].size(), 3);

  // A download's progress changes its row alone.
  changes.clear();
  shared->downloads.insert(QStringLiteral("https://media.example/late-clip.mp4"),
                           {7, MediaRowDownload::State::downloading, 0.376, {}});
  // The map was changed without any signal, so the panel has to be told to ask again for each
  // row's download.
  panel().refreshDownloads();
  ASSERT_EQ(changes.size(), 1);
  EXPECT_EQ(changes[0][0].value<QModelIndex>().row(), 1);
  // Counted since the second row arrived: rows are inserted and updated in place, because a model
  // reset would drop the view's current index and selection.
  EXPECT_EQ(resets.size(), 0);
  // Closing and reopening takes every row as present.
  capture().setPanelOpen(false);
  capture().setPanelOpen(true);
  capture().handleInterceptorMessage(mediaBatch({QStringLiteral("/fourth-clip.mp4")}));
  // Index 3 is the row that came in while the panel was open, so it waits; after the reopening
  // below the same row is free at once.
  EXPECT_TRUE(panel().isRetargeted(panel().shownRows()[3]));
  capture().setPanelOpen(false);
  capture().setPanelOpen(true);
  EXPECT_FALSE(panel().isRetargeted(panel().shownRows()[3]));
}

// A card's picture comes through the image cache once decoded, 16:9 and at most 140 high; one
// that fails, or an address that is not http(s), leaves the card as it was.
TEST_F(MediaSniffPanelTest, CardPicturesShowOnceDecodedAndFailuresLeaveTheCardAlone) {
  app::testing::LoopbackHttpServer images;
  // Larger than a card needs, so that scaling down during decoding can be seen in the result.
  QImage picture(1280, 720, QImage::Format_RGB32);
  picture.fill(QColor(0x2060a0));
  QByteArray png;
  QBuffer buffer(&png);
  // QImage::save needs a device that is open for writing.
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  images.addBody(QStringLiteral("/thumb.png"), png, "image/png");
  images.setStatus(QStringLiteral("/missing.png"), 404);
  // Put together by hand because mediaBatch() gives one thumbnail to a whole batch, while each
  // clip here needs its own.
  QJsonArray batch;
  const QList<std::pair<QString, QString>> clips{{QStringLiteral("/pictured-clip.mp4"), images.url(QStringLiteral("/thumb.png"))},
                                                 {QStringLiteral("/missing-clip.mp4"), images.url(QStringLiteral("/missing.png"))},
                                                 {QStringLiteral("/inline-clip.mp4"), QStringLiteral("data:image/png;base64,AAAA")}};
  for (const auto& [path, thumb] : clips) {
    batch.append(QJsonObject{{QStringLiteral("url"), QStringLiteral("https://media.example") + path},
                             {QStringLiteral("source"), QStringLiteral("dom")},
                             {QStringLiteral("type"), QStringLiteral("video")},
                             {QStringLiteral("pageTitle"), QString()},
                             {QStringLiteral("pageUrl"), QStringLiteral("https://media.example/article")},
                             {QStringLiteral("pageThumb"), thumb}});
  }
  capture().handleInterceptorMessage(QString::fromUtf8(QJsonDocument(batch).toJson(QJsonDocument::Compact)));
  capture().setPanelOpen(true);
  ASSERT_EQ(panel().shownRows().size(), 3);
  // Finds a row by the end of its address, so the test does not depend on the order of the rows.
  const auto indexOf = [](const QString& path) {
    for (int i = 0; i < panel().shownRows().size(); ++i) {
      if (panel().shownRows()[i].url.endsWith(path)) return i;
    }
    return -1;
  };
  const int pictured = indexOf(QStringLiteral("/pictured-clip.mp4"));
  const int missing = indexOf(QStringLiteral("/missing-clip.mp4"));
  const int inlined = indexOf(QStringLiteral("/inline-clip.mp4"));
  // A data: address yields no thumbnail address, so there is nothing to fetch for this card.
  EXPECT_FALSE(MediaSniffThumbnails::thumbnailUrl(panel().shownRows()[inlined]));
  QListView* list = panel().list();
  // Taken from the card whose picture will fail; it serves as the height of a card without a
  // picture.
  const int before = list->visualRect(panel().model()->index(missing)).height();
  // Waits for both outcomes. Without the second condition, the check that the failed card kept its
  // height could run before its request had failed.
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        return list->visualRect(panel().model()->index(pictured)).height() > before &&
               panel().thumbnails()->hasFailed(*MediaSniffThumbnails::thumbnailUrl(panel().shownRows()[missing]));
      },
      10s));
  const int width = list->visualRect(panel().model()->index(pictured)).width();
  // The picture takes the card's width less four margins at 16:9, up to the limit. With a limit of
  // 140, a box 248 wide gives 139 in whole numbers, and 249 or wider gives 140.
  EXPECT_EQ(panel().delegate()->thumbnailHeight(panel().shownRows()[pictured], width),
            std::min(MediaSniffRowDelegate::kThumbnailMaxHeight, (width - 4 * MediaSniffRowDelegate::kMargin) * 9 / 16));
  // Decoded as wide as the card's picture box needs in device pixels, not wider: a panel of many
  // cards keeps each picture at the size it is drawn.
  const QImage decoded = panel().thumbnails()->image(*MediaSniffThumbnails::thumbnailUrl(panel().shownRows()[pictured]));
  const qreal ratio = panel().devicePixelRatioF();
  // Rounded up, since a fraction of a device pixel still needs a whole one; a narrower image would
  // be stretched when drawn.
  EXPECT_GE(decoded.width(), std::ceil((width - 4 * MediaSniffRowDelegate::kMargin) * ratio));
  EXPECT_EQ(decoded.width(), MediaSniffThumbnails::decodeWidthFor(ratio));
  EXPECT_LE(decoded.width(), MediaSniffThumbnails::kDecodeWidth);
  // The proportions of the 1280 by 720 source are kept: a width of 288 gives a height of 162.
  EXPECT_EQ(decoded.height(), decoded.width() * 720 / 1280);
  // The width is 288 times the pixel ratio, up to 480: 1.5 gives 432, while 2.0 would give 576 and
  // is held at 480.
  for (const auto& [pixelRatio, expected] : {std::pair{1.0, 288}, {1.25, 360}, {1.5, 432}, {2.0, 480}, {3.0, 480}})
    EXPECT_EQ(MediaSniffThumbnails::decodeWidthFor(pixelRatio), expected) << pixelRatio;
  EXPECT_EQ(list->visualRect(panel().model()->index(missing)).height(), before);
  EXPECT_EQ(list->visualRect(panel().model()->index(inlined)).height(), before);
  // The picture leaves the buttons where a click finds them.
  clickAction(pictured);
  ASSERT_EQ(shared->downloaded.size(), 1);
  EXPECT_TRUE(shared->downloaded[0].url.endsWith(QStringLiteral("/pictured-clip.mp4")));
}

TEST_F(MediaSniffPanelTest, FinishedAndFailedDownloadsOfferTheirActions) {
  capture().handleInterceptorMessage(mediaBatch({QStringLiteral("/done-clip.mp4"), QStringLiteral("/failed-clip.mp4"),
                                                 QStringLiteral("/paused-clip.mp4")}));
  // Entered before the panel opens, so the cards have their status from the start and no refresh
  // is needed.
  shared->downloads.insert(QStringLiteral("https://media.example/done-clip.mp4"), {11, MediaRowDownload::State::completed, 1, {}});
  shared->downloads.insert(QStringLiteral("https://media.example/failed-clip.mp4"), {12, MediaRowDownload::State::failed, 0, {}});
  shared->downloads.insert(QStringLiteral("https://media.example/paused-clip.mp4"),
                           {13, MediaRowDownload::State::other, 0.5, QStringLiteral("Paused")});
  capture().setPanelOpen(true);
  ASSERT_EQ(panel().shownRows().size(), 3);
  QListView* list = panel().list();
  // The card's own width places the clicks on the buttons at its far end.
  const QRect done = list->visualRect(panel().model()->index(0));
  const int actionY = done.bottom() - 30;
  // These three clicks hit the finished card: the one on the left plays, and the two near the
  // right edge reach reveal and download again. The last shows in the downloaded list and not
  // among the calls.
  clickAction(0, 40);
  clickAction(0, done.width() - 40);
  clickAction(0, done.width() - 80);
  clickAction(1);
  // The paused card offers nothing at this spot, so neither list gains an entry from it.
  clickAction(2);
  const QList<std::pair<QString, qint64>> expected{{QStringLiteral("play"), 11}, {QStringLiteral("reveal"), 11}, {QStringLiteral("retry"), 12}};
  EXPECT_EQ(shared->calls, expected) << actionY;
  ASSERT_EQ(shared->downloaded.size(), 1);
  EXPECT_EQ(shared->downloaded[0].url, QStringLiteral("https://media.example/done-clip.mp4"));
  // The keyboard reaches the first button of the current row.
  list->setFocus();
  // Row 1 is the failed download, so Return must trigger its retry and add a fourth call to the
  // three made by mouse.
  list->setCurrentIndex(panel().model()->index(1));
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(shared->calls.size(), 4);
  EXPECT_EQ(shared->calls.last(), (std::pair<QString, qint64>{QStringLiteral("retry"), 12}));
}

TEST_F(MediaSniffPanelTest, TextsFollowALiveLanguageSwitch) {
  capture().handleInterceptorMessage(mediaBatch({QStringLiteral("/one-clip.mp4"), QStringLiteral("/two-clip.mp4")}));
  capture().setPanelOpen(true);
  // The panels made here share the open capture with its two rows, so they have the list's texts
  // to show. They get no actions, as only texts are compared.
  const QStringList differences = ::app::testing::liveSwitchDifferences([]() -> QWidget* {
    return new MediaSniffPanel(shared->capture, {});
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
}

// Pictures of the panel (scanning, rows in every state, protected) and the pill in every brand,
// light and dark, left to right and right to left: written only when BROWSER_CAPTURE_SHOTS names a folder.
TEST_F(MediaSniffPanelTest, Pictures) {
  const QString folder = qEnvironmentVariable("BROWSER_CAPTURE_SHOTS");
  // Skipping also keeps the changes of theme and language further down out of an ordinary run.
  if (folder.isEmpty()) GTEST_SKIP() << "set BROWSER_CAPTURE_SHOTS to a folder to write the pictures";
  QDir().mkpath(folder);
  // A picture for one card, as a page's preview image would give it.
  app::testing::LoopbackHttpServer images;
  QImage picture(640, 360, QImage::Format_RGB32);
  {
    // The painter lives in its own block because it must have finished with the image before the
    // image is saved.
    QPainter paint(&picture);
    QLinearGradient sky(0, 0, 0, 360);
    sky.setColorAt(0, QColor(0xf59e0b));
    sky.setColorAt(0.6, QColor(0xdb2777));
    sky.setColorAt(1, QColor(0x1e3a8a));
    paint.fillRect(picture.rect(), sky);
    paint.setBrush(QColor(0xfde68a));
    paint.setPen(Qt::NoPen);
    paint.drawEllipse(QPointF(320, 230), 60, 60);
  }
  QByteArray png;
  QBuffer pngBuffer(&png);
  pngBuffer.open(QIODevice::WriteOnly);
  picture.save(&pngBuffer, "PNG");
  images.addBody(QStringLiteral("/beach.png"), png, "image/png");
  // Four brands, two themes and two directions make 16 looks, each with three pictures: 48 files
  // in all.
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      for (const bool rtl : {false, true}) {
        // Theme, language and direction are set before the widgets are built, so these are created
        // under the look they are to show.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        l10n::LocalizationLayer::instance().loadLanguage(rtl ? QStringLiteral("ar") : QStringLiteral("en"));
        qApp->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        const QString name = QStringLiteral("%1_%2_%3").arg(core::brandName(brand), dark ? "dark" : "light", rtl ? "rtl" : "ltr");
        // The probe's answers: a size, and the fast badge for a server that takes ranges.
        BrowserMediaCapture state([](InterceptedMedia media) -> QCoro::Task<InterceptedMedia> {
          // Only two of the clips get details: the beach clip a size, ranges and a type, the
          // keynote a size alone. The others come back as they were, so their cards show what is
          // drawn without them.
          if (media.url.contains(QLatin1String("beach"))) {
            media.size = 48200000;
            media.acceptsRanges = true;
            media.mimeType = QStringLiteral("video/mp4");
          } else if (media.url.contains(QLatin1String("keynote"))) {
            media.size = 1250000000;
          }
          co_return media;
        });
        // A new capture for each look, so that the first picture again shows a panel without rows.
        state.setPageUrl(QStringLiteral("https://media.example/article"));
        QWidget window;
        auto* box = new QHBoxLayout(&window);
        box->setContentsMargins(8, 8, 8, 8);
        auto* pill = new MediaSniffPill(state);
        box->addWidget(pill, 0, Qt::AlignTop);
        // The recording actions look downloads up in the shared map, not in this local capture,
        // which is why that map is filled below.
        auto* shot = new MediaSniffPanel(state, recordingActions());
        shot->setFixedWidth(MediaSniffPanel::kWideWidth);
        box->addWidget(shot);
        // Taller than the shared window, to give the four cards room.
        window.resize(420, 1080);
        state.setPanelOpen(true);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        runFor(50ms);
        // Grabbed before the first report is handed in; the rows would replace this view.
        EXPECT_TRUE(window.grab().save(QDir(folder).filePath(name + QStringLiteral("_scanning.png"))));
        shared->downloads.clear();
        // The keys are the full addresses of the clips reported next, so each card has its status
        // as soon as it appears. The trailer has no entry and stays an ordinary card.
        shared->downloads.insert(QStringLiteral("https://media.example/holiday/beach-sunset.mp4"), {1, MediaRowDownload::State::downloading, 0.376, {}});
        shared->downloads.insert(QStringLiteral("https://media.example/talks/keynote.mp4"), {2, MediaRowDownload::State::completed, 1, {}});
        shared->downloads.insert(QStringLiteral("https://media.example/live/stream.m3u8"), {3, MediaRowDownload::State::failed, 0, {}});
        // One message for each clip, since a batch carries a single title and thumbnail.
        state.handleInterceptorMessage(mediaBatch({QStringLiteral("/holiday/beach-sunset.mp4")}, QStringLiteral("Beach sunset in the evening light over the bay"),
                                              images.url(QStringLiteral("/beach.png"))));
        state.handleInterceptorMessage(mediaBatch({QStringLiteral("/talks/keynote.mp4")}, QStringLiteral("Keynote")));
        state.handleInterceptorMessage(mediaBatch({QStringLiteral("/live/stream.m3u8")}, QStringLiteral("Live stream")));
        state.handleInterceptorMessage(mediaBatch({QStringLiteral("/clips/new-trailer.mp4")}, QStringLiteral("New trailer")));
        runFor(50ms);
        // Closing and opening again makes the rows count as present, so the picture shows their
        // buttons without the one-second wait.
        state.setPanelOpen(false);
        state.setPanelOpen(true);
        // Gives the beach picture time to be fetched and decoded.
        runFor(400ms);
        EXPECT_TRUE(window.grab().save(QDir(folder).filePath(name + QStringLiteral("_list.png"))));
        // Comes last, because the protected view takes the place of the list.
        state.setDrmDetected(true);
        runFor(50ms);
        EXPECT_TRUE(window.grab().save(QDir(folder).filePath(name + QStringLiteral("_drm.png"))));
      }
    }
  }
  // The theme, the language and the layout direction apply to the whole process. Without this,
  // tests running later would inherit the last look: dark, Arabic and right to left.
  shared->downloads.clear();
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  qApp->setLayoutDirection(Qt::LeftToRight);
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

}  // namespace
}  // namespace app::browser
