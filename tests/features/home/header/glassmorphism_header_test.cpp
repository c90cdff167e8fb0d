// The home header in a real window, driven as a user would: the keyboard through the field, the
// paste pill, the download button and the two tiles; the clipboard filled by another X client;
// the attention shake, the glows and the preview card; and a header that goes away while one of
// its late steps is pending.

#include "features/home/banners/banner_strip.h"
#include "features/home/header/glassmorphism_header.h"
#include "features/home/header/header_glows.h"

#include "features/downloads/records/video_preview.h"
#include "features/explore/youtube_suggest_service.h"
#include "features/home/domain/home_search_suggestions.h"
#include "features/home/domain/url_field_error.h"
#include "features/home/header/clipboard_video_preview.h"
#include "features/home/header/header_download_button.h"
#include "features/home/header/header_link_field.h"
#include "features/home/header/header_suggestions.h"
#include "features/home/header/icon_column_button.h"
#include "features/home/header/link_field_controller.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/stepped_animations.h"
#include "support/temp_dir.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QtCore/QProcess>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include <QtGui/QPaintEvent>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using core::Brand;
using l10n::AppLocalizations;

// The same link serves as typed text, clipboard text and the preview's rawUrl, because the preview
// card and the clipboard label are tested on one link reaching the header by several ways.
const QString kHeaderTestVideo = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");

// What the home screen would do with each callback: count it.
struct HeaderCalls {
  // Counters instead of flags: a test can tell one activation from two, and a zero shows that a
  // command did not fire.
  int download = 0;
  int paste = 0;
  int history = 0;
  int batch = 0;
  int browser = 0;
  int cleared = 0;
  int autoPasteDone = 0;
};

// A plain top-level widget that gives the header a real window, so focus, exposure and painting go
// through the window system.
class HeaderWindow final : public QWidget {
 public:
  HeaderWindow(GlassmorphismHeaderServices services, int width) {
    auto* layout = new QVBoxLayout(this);
    // Without margins the header gets the full width asked for, which the width cases rely on.
    layout->setContentsMargins(0, 0, 0, 0);
    header = new GlassmorphismHeader(std::move(services), this);
    layout->addWidget(header);
    // The stretch takes the height the header leaves over, so the header is not pulled out to the
    // window's 420 px.
    layout->addStretch();
    resize(width, 420);
  }
  // Owned by the window through the Qt parent, so the pointer is dead once the window is
  // destroyed.
  GlassmorphismHeader* header;
};

// The tests act on the header through key and mouse events or setInputs(), then read the result
// from calls_, controller_ or the header's own accessors. The header gets raw pointers to
// controller_ and fieldError_, so both have to outlive window_.
class GlassmorphismHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::activateLanguage(QStringLiteral("en"));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu), false);
    // FocusVisible is one shared instance, so its keyboard state is set again for each test
    // instead of being inherited from the one before.
    controls::FocusVisible::instance().setKeyboard(true);
  }
  void TearDown() override {
    // The window goes first: its header still points at the controller and the error notifier, and
    // it should not live through the change of theme.
    window_.reset();
    theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu), false);
  }

  // Builds a new set of inputs on each call, with callbacks that count into calls_. A test changes
  // one or two fields and passes the result to setInputs(); passing a plain inputs() afterwards
  // takes those changes back, for example to end the busy state.
  GlassmorphismHeaderInputs inputs() {
    GlassmorphismHeaderInputs in;
    in.urlController = &controller_;
    in.actions.onDownload = [this] { ++calls_.download; };
    in.actions.onPaste = [this] { ++calls_.paste; };
    in.actions.onToggleHistory = [this] { ++calls_.history; };
    in.actions.onBatchDownload = [this] { ++calls_.batch; };
    in.actions.onOpenInBrowser = [this] { ++calls_.browser; };
    in.actions.onClearInput = [this] { ++calls_.cleared; };
    in.attention.onAutoPasteAnimationDone = [this] { ++calls_.autoPasteDone; };
    return in;
  }

  // Builds a new window, gives it the inputs and waits until it is on screen and active. A second
  // call replaces the first window, so a header returned earlier is no longer valid, while
  // controller_ and calls_ keep what they held. No suggestion notifier is passed here.
  GlassmorphismHeader* show(Brand brand = Brand::tarnu, int width = 1200) {
    GlassmorphismHeaderServices services;
    services.brand = brand;
    services.fieldError = &fieldError_;
    window_ = std::make_unique<HeaderWindow>(services, width);
    window_->header->setInputs(inputs());
    window_->show();
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has to return the header.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // QApplication::focusWidget() is null while no window of the program is active, so the key
    // tests need activation. The result of the wait is dropped; a window that stays inactive shows
    // up in the focus checks that follow.
    window_->activateWindow();
    (void)app::testing::runUntil([this] { return window_->isActiveWindow(); }, 2s);
    return window_->header;
  }

  // Sends the key to whatever has the focus now, so a row of Tab presses walks the real focus
  // chain. The ASSERT leaves only this function; the calling test goes on after the recorded
  // failure.
  static void press(Qt::Key key) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key);
  }

  // Declared before window_ and so destroyed after it, which keeps the header's pointers valid to
  // the end.
  LinkFieldController controller_;
  UrlFieldErrorNotifier fieldError_;
  HeaderCalls calls_;
  std::unique_ptr<HeaderWindow> window_;
};

// The walk goes from the field to the paste pill, the download button, the radar and the batch
// tile. The paste callback only counts and puts no text in, so the field stays empty and the
// download button keeps its browser action.
TEST_F(GlassmorphismHeaderTest, TabReachesEveryCommandAndSpaceActivatesIt) {
  GlassmorphismHeader* header = show();
  header->lineEdit()->setFocus();
  ASSERT_TRUE(app::testing::runUntil([&] { return header->lineEdit()->hasFocus(); }, 2s));
  EXPECT_TRUE(controller_.hasFocus());

  press(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), header->commandBar().field()->pastePill());
  press(Qt::Key_Space);
  EXPECT_EQ(calls_.paste, 1);
  press(Qt::Key_Return);
  EXPECT_EQ(calls_.paste, 2);

  press(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), header->commandBar().download());
  // An empty field in Tarnu opens the browser.
  press(Qt::Key_Space);
  EXPECT_EQ(calls_.browser, 1);
  EXPECT_EQ(calls_.download, 0);

  press(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), header->commandBar().radar());
  press(Qt::Key_Space);
  EXPECT_EQ(calls_.history, 1);

  press(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), header->commandBar().batch());
  press(Qt::Key_Space);
  EXPECT_EQ(calls_.batch, 1);
  // Enter is the keypad's key, with a Qt key code of its own beside Return, so both have to be
  // handled by a tile.
  press(Qt::Key_Enter);
  EXPECT_EQ(calls_.batch, 2);
}

// Submitting from the field and pressing the button both end in onDownload, so the count tells
// which of them is let through while busy.
TEST_F(GlassmorphismHeaderTest, EnterSubmitsTheFieldAlsoWhileBusyButTheBusyButtonDoesNot) {
  GlassmorphismHeader* header = show();
  header->lineEdit()->setFocus();
  QTest::keyClicks(header->lineEdit(), kHeaderTestVideo);
  EXPECT_EQ(controller_.text(), kHeaderTestVideo);
  EXPECT_EQ(header->commandBar().download()->content().label, AppLocalizations::homeStartDownload());
  press(Qt::Key_Return);
  EXPECT_EQ(calls_.download, 1);

  GlassmorphismHeaderInputs busy = inputs();
  busy.isBusy = true;
  header->setInputs(busy);
  // Focus is set once more because press() follows the focus, and the Return has to land in the
  // field.
  header->lineEdit()->setFocus();
  // The screen takes the field's link as the next one.
  press(Qt::Key_Return);
  EXPECT_EQ(calls_.download, 2);
  EXPECT_EQ(header->commandBar().download()->content().label, AppLocalizations::homeExtractionFetching());
  // A click and a Space must both leave the count at 2, the value that the two Returns in the
  // field produced.
  QTest::mouseClick(header->commandBar().download(), Qt::LeftButton);
  header->commandBar().download()->setFocus();
  press(Qt::Key_Space);
  EXPECT_EQ(calls_.download, 2);
}

// The area the header itself repaints.
class HeaderPaintedArea final : public QObject {
 public:
  // Adds up the rectangles of the region and not its bounding box. Two border strips of 1200 by 2
  // px add 4800 px, though the box around them may cover the whole header. Returning false lets
  // the widget paint as usual.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints;
      for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) area += qint64(r.width()) * r.height();
    }
    return false;
  }
  int paints = 0;
  qint64 area = 0;
};

TEST_F(GlassmorphismHeaderTest, WhileBusyTheGlowRepaintsTheBorderNotTheWholeHeader) {
  GlassmorphismHeader* header = show();
  GlassmorphismHeaderInputs busy = inputs();
  busy.isBusy = true;
  header->setInputs(busy);
  ASSERT_TRUE(header->glows().isBusyRunning());
  // The full repaint that follows the change to busy is given time to pass before the counting
  // starts, or it would raise the average.
  app::testing::runFor(100ms);
  HeaderPaintedArea painted;
  header->installEventFilter(&painted);
  app::testing::runFor(400ms);
  header->removeEventFilter(&painted);
  // More than three paints also keeps the division below from dividing by zero.
  ASSERT_GT(painted.paints, 3) << "the glow does not move";
  // The field and the button (their looks follow the glow, the spinner turns) lie over the
  // header and take their share; the tiles, the automation row and the labels stay.
  const qint64 whole = qint64(header->width()) * header->height();
  // Compares the average area of one paint with half the header: at 1200 by 300 px the whole is
  // 360000, so the average must stay under 180000.
  EXPECT_LT(painted.area / painted.paints, whole / 2) << "each tick repaints most of the header";
}

// Counts palette changes delivered to the watched widget and lets them through. A palette set on
// each tick of the glow would show up here as a steadily rising count.
class PaletteChanges final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::PaletteChange) ++count;
    return false;
  }
  int count = 0;
};

// Two limits on the work behind the glow: while visible it may change the field's look but not the
// line edit's palette, and while hidden it may not change the look either.
TEST_F(GlassmorphismHeaderTest, TheBusyGlowGivesTheFieldNoNewPaletteAndAHiddenWindowNoLookWork) {
  GlassmorphismHeader* header = show();
  GlassmorphismHeaderInputs busy = inputs();
  busy.isBusy = true;
  header->setInputs(busy);
  ASSERT_TRUE(header->glows().isBusyRunning());
  app::testing::runFor(100ms);
  PaletteChanges changes;
  header->lineEdit()->installEventFilter(&changes);
  // A copy, so the comparison after 300 ms is with the look as it was and not with the current
  // one.
  const HeaderLinkFieldLook before = header->linkField()->look();
  app::testing::runFor(300ms);
  EXPECT_FALSE(header->linkField()->look() == before) << "the field's look follows the glow";
  EXPECT_EQ(changes.count, 0) << "the text colours did not change";

  // Hidden (the window minimised to the tray), the glow goes on but nothing follows it.
  window_->hide();
  // Taken after hide(), so a change made by hiding itself does not count as work done while
  // hidden.
  const HeaderLinkFieldLook hidden = header->linkField()->look();
  const double glowAtHide = header->glows().busyGlow();
  app::testing::runFor(300ms);
  // The animation has to move on, or an unchanged look would prove nothing about hidden windows.
  EXPECT_NE(header->glows().busyGlow(), glowAtHide);
  EXPECT_TRUE(header->linkField()->look() == hidden);
  // Shown again, the look catches up at once.
  window_->show();
  // No events are run between show() and this check, so the look must be refreshed within show()
  // itself and not on the next tick.
  EXPECT_FALSE(header->linkField()->look() == hidden);
  header->lineEdit()->removeEventFilter(&changes);
}

// Counts paints of the field and of its text separately over stepped frames, and compares both
// with the number of times the drawn fill really changed.
TEST_F(GlassmorphismHeaderTest, WhileBusyTheFieldRepaintsItsTextOnlyWhenItsFillChanges) {
  // Set up before the header exists, so its animations run on the stepped clock from the start and
  // each frame below is a fixed 16 ms.
  app::testing::SteppedAnimations clock;
  GlassmorphismHeader* header = show();
  GlassmorphismHeaderInputs busy = inputs();
  busy.isBusy = true;
  header->setInputs(busy);
  ASSERT_TRUE(header->glows().isBusyRunning());
  // No blinking cursor: the text repaints only for the field's look.
  header->lineEdit()->clearFocus();
  // One frame passes before the filters go in, so the paint owed to the lost focus is not counted.
  clock.step(16);
  HeaderLinkField* field = header->linkField();
  HeaderPaintedArea fieldPaints;
  HeaderPaintedArea textPaints;
  field->installEventFilter(&fieldPaints);
  header->lineEdit()->installEventFilter(&textPaints);
  // Inside the field, past its border and before its mark: only the fill shows there.
  const QPoint probe = field->mapTo(window_.get(), QPoint(8, field->height() / 2));
  // Colours are compared as QRgb, with 8 bits a channel, so a shift of the glow too small to alter
  // the drawn colour is not counted as a change of fill.
  QRgb fill = headerDrawnColour(field->look().background);
  int fillChanges = 0;
  // Half of the glow's sweep, a frame at a time; the window shows what each frame painted.
  for (int frame = 0; frame < 60; ++frame) {
    clock.step(16);
    const QRgb now = headerDrawnColour(field->look().background);
    if (now != fill) ++fillChanges;
    fill = now;
    // Reads a single pixel back from the screen, which shows what was really painted. Both sides
    // pass through QColor, which drops the alpha, so only red, green and blue are compared.
    const QImage shown = window_->screen()->grabWindow(window_->winId(), probe.x(), probe.y(), 1, 1).toImage();
    ASSERT_EQ(QColor(shown.pixel(0, 0)).rgb(), QColor(fill).rgb()) << "frame " << frame << " shows a stale fill";
  }
  field->removeEventFilter(&fieldPaints);
  header->lineEdit()->removeEventFilter(&textPaints);
  // Without a change of fill the stale-fill check in the loop would pass for a field that never
  // moves.
  ASSERT_GT(fillChanges, 0) << "the fill does not follow the glow";
  EXPECT_GT(fieldPaints.paints, fillChanges) << "the border follows the glow between the fill's steps";
  // Every tick would repaint the text with the border; a few more than the fill's steps may come
  // from elsewhere (a slow machine's real-time timers).
  EXPECT_LT(textPaints.paints, fieldPaints.paints / 2) << "the text repaints at ticks that changed only the border";
}

TEST_F(GlassmorphismHeaderTest, WhileBusyTheBatchTileIgnoresSpaceAndTheRadarStillOpens) {
  GlassmorphismHeader* header = show();
  // The tile gets the focus while it is still enabled, so the test covers a tile that turns
  // disabled under the user's fingers.
  header->commandBar().batch()->setFocus();
  ASSERT_TRUE(app::testing::runUntil([&] { return header->commandBar().batch()->hasFocus(); }, 2s));
  GlassmorphismHeaderInputs busy = inputs();
  busy.isBusy = true;
  // One more than two digits can show, which is the case where the badge switches from the number
  // to 99+.
  busy.clipboard.pendingHistoryCount = 100;
  header->setInputs(busy);
  // Sent to the tile directly and not through press(), because Qt moves the focus away from a
  // widget that becomes disabled.
  QTest::keyClick(header->commandBar().batch(), Qt::Key_Space);
  QTest::mouseClick(header->commandBar().batch(), Qt::LeftButton);
  EXPECT_EQ(calls_.batch, 0);
  EXPECT_FALSE(header->commandBar().batch()->isEnabled());

  header->commandBar().radar()->setFocus();
  ASSERT_TRUE(app::testing::runUntil([&] { return header->commandBar().radar()->hasFocus(); }, 2s));
  press(Qt::Key_Space);
  EXPECT_EQ(calls_.history, 1);
  EXPECT_EQ(header->commandBar().radar()->badgeText(), QStringLiteral("99+"));

  // The disabled tile is left out of the Tab order.
  press(Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), header->commandBar().batch());
}

// Another X client owns the clipboard, as after a copy in a browser.
void headerCopyWithXclip(const QString& text) {
  // The text goes through a file given as standard input, so it reaches xclip without any quoting.
  // xclip reads it before the command returns, so the file may vanish with the directory.
  app::testing::TempDir dir;
  const QString file = dir.writeFile(QStringLiteral("clip.txt"), text.toUtf8());
  QProcess xclip;
  xclip.setStandardInputFile(file);
  // xclip leaves a process behind that serves the selection. With both outputs on the null device,
  // that process holds no pipe of the test open.
  xclip.setStandardOutputFile(QProcess::nullDevice());
  xclip.setStandardErrorFile(QProcess::nullDevice());
  xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
  // These assertions leave only this function, so the caller wraps the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_TRUE(xclip.waitForFinished(10000));
  ASSERT_EQ(xclip.exitCode(), 0);
}

TEST_F(GlassmorphismHeaderTest, ClipboardLinkWithAnEmptyFieldOffersPasteAndDownloadAndTwoLinksCount) {
  GlassmorphismHeader* header = show();
  ASSERT_NO_FATAL_FAILURE(headerCopyWithXclip(kHeaderTestVideo));
  // The change of owner reaches this process as an X event, so the clipboard is polled with events
  // running instead of being read once.
  ASSERT_TRUE(app::testing::runUntil(
      [] { return QGuiApplication::clipboard()->text().trimmed() == kHeaderTestVideo; }, 5s));
  // The home screen hands the radar's text over; blanks in the field still count as empty.
  GlassmorphismHeaderInputs withClipboard = inputs();
  withClipboard.clipboard.clipboardText = QGuiApplication::clipboard()->text();
  header->setInputs(withClipboard);
  controller_.setText(QStringLiteral("   "));
  EXPECT_EQ(header->commandBar().download()->content().label, AppLocalizations::homeCtaPasteAndDownload());
  // Blanks are text: the clear button shows, not the paste pill.
  EXPECT_TRUE(header->linkField()->clearButton()->isVisibleTo(header));
  EXPECT_FALSE(header->commandBar().field()->pastePill()->isVisibleTo(header));
  header->commandBar().download()->setFocus();
  press(Qt::Key_Space);
  // Paste and download goes through onDownload with the field still blank; the browser action of
  // an empty field must not fire.
  EXPECT_EQ(calls_.download, 1);
  EXPECT_EQ(calls_.browser, 0);

  controller_.clear();
  header->lineEdit()->setFocus();
  // Here the field holds two links parted by a comma, and its content wins over the link still in
  // the clipboard: the label counts 2.
  QTest::keyClicks(header->lineEdit(), kHeaderTestVideo + QStringLiteral(", https://vimeo.com/76979871"));
  EXPECT_EQ(header->commandBar().download()->content().label, AppLocalizations::homeBatchDownloadDownloadCount(2));
  // Takes the clipboard back from xclip, so no video link is left in it for a later test.
  QGuiApplication::clipboard()->setText(QStringLiteral("end"));
}

// Goes through each direction in turn: text and focus set on the controller reach the line edit,
// then typed text, the cursor and the focus are read back from the controller.
TEST_F(GlassmorphismHeaderTest, FieldMirrorsTheControllerBothWays) {
  GlassmorphismHeader* header = show();
  controller_.setText(QStringLiteral("youtu.be/abc"));
  EXPECT_EQ(header->lineEdit()->text(), QStringLiteral("youtu.be/abc"));
  EXPECT_EQ(header->linkField()->platform(), QStringLiteral("youtube"));
  controller_.requestFocus();
  ASSERT_TRUE(app::testing::runUntil([&] { return header->lineEdit()->hasFocus(); }, 2s));
  EXPECT_TRUE(controller_.hasFocus());
  // End puts the cursor behind the last character wherever setText() left it, so the typed letter
  // is appended.
  QTest::keyClick(header->lineEdit(), Qt::Key_End);
  QTest::keyClicks(header->lineEdit(), QStringLiteral("d"));
  EXPECT_EQ(controller_.text(), QStringLiteral("youtu.be/abcd"));
  // The text youtu.be/abc has 12 characters, so after one more the cursor stands at 13.
  EXPECT_EQ(controller_.cursorPosition(), 13);
  controller_.unfocus();
  EXPECT_FALSE(controller_.hasFocus());

  // A second header on the same controller shows the same link.
  GlassmorphismHeader second(GlassmorphismHeaderServices{});
  // The text was in the controller before this header was connected to it, so setInputs() has to
  // read the current state and not wait for the next change.
  second.setInputs(inputs());
  EXPECT_EQ(second.lineEdit()->text(), QStringLiteral("youtu.be/abcd"));
}

// What starts a shake is a tick that differs from the last one, not a tick above zero. The same
// inputs are passed twice on purpose, because setInputs() may also be called for reasons that have
// nothing to do with the shake.
TEST_F(GlassmorphismHeaderTest, ShakesOncePerAttentionTickAndFocusesTheField) {
  GlassmorphismHeader* header = show();
  GlassmorphismHeaderInputs in = inputs();
  header->setInputs(in);
  EXPECT_EQ(header->glows().shakeCount(), 0);
  in.attention.inputAttentionTick = 1;
  header->setInputs(in);
  EXPECT_EQ(header->glows().shakeCount(), 1);
  EXPECT_TRUE(header->glows().isShaking());
  header->setInputs(in);
  EXPECT_EQ(header->glows().shakeCount(), 1);
  in.attention.inputAttentionTick = 2;
  header->setInputs(in);
  // No events run between the two ticks, so the second arrives while the first shake is still
  // going and has to count all the same.
  EXPECT_EQ(header->glows().shakeCount(), 2);
  ASSERT_TRUE(app::testing::runUntil([&] { return !header->glows().isShaking(); }, 2s));
  EXPECT_EQ(header->glows().shakeOffset(), 0);
  EXPECT_TRUE(header->lineEdit()->hasFocus());
  // The shake may not leave the field a pixel off: at its end the field stands at the place the
  // command bar worked out for it.
  EXPECT_EQ(header->linkField()->x(), header->commandBar().geometry().field.x());
}

// The highlight works on the change from false to true. The header reports the end through the
// callback, and the test holds the flag raised all the time to show that this gives one run and
// one report.
TEST_F(GlassmorphismHeaderTest, AutoPasteGlowRunsOnceForARiseAndReportsItsEnd) {
  GlassmorphismHeader* header = show();
  GlassmorphismHeaderInputs in = inputs();
  in.attention.autoPasteHighlight = true;
  header->setInputs(in);
  ASSERT_TRUE(app::testing::runUntil([&] { return header->glows().autoPasteGlow() > 0.5; }, 2s));
  // Staying raised does not restart the glow.
  header->setInputs(in);
  ASSERT_TRUE(app::testing::runUntil([&] { return calls_.autoPasteDone > 0; }, 5s));
  EXPECT_EQ(calls_.autoPasteDone, 1);
  EXPECT_EQ(header->glows().autoPasteGlow(), 0);
  // A restarted glow would report a second time, so some more time passes before the count is read
  // again.
  app::testing::runFor(300ms);
  EXPECT_EQ(calls_.autoPasteDone, 1);
}

// Three things are under way when the window is destroyed: the pause of the paste glow, the busy
// glow and a shake that would focus the field. None of them may reach the callbacks or the
// controller, which both live on.
TEST_F(GlassmorphismHeaderTest, AHeaderGoneDuringItsPauseNeverCallsBack) {
  GlassmorphismHeader* header = show();
  GlassmorphismHeaderInputs in = inputs();
  in.attention.autoPasteHighlight = true;
  in.isBusy = true;
  // Starts at 0 so that the 1 passed later is a change and sets off a shake.
  in.attention.inputAttentionTick = 0;
  header->setInputs(in);
  // Inside the 400 ms pause after the glow went up.
  ASSERT_TRUE(app::testing::runUntil([&] { return header->glows().autoPasteGlow() >= 1.0; }, 3s));
  in.attention.inputAttentionTick = 1;
  header->setInputs(in);
  window_.reset();
  // Longer than the 400 ms pause, so a timer that survived the header would fire within it.
  app::testing::runFor(1500ms);
  EXPECT_EQ(calls_.autoPasteDone, 0);
  EXPECT_FALSE(controller_.hasFocus());
}

TEST_F(GlassmorphismHeaderTest, BusyGlowPulsesUntilTheBusyStateEnds) {
  GlassmorphismHeader* header = show();
  GlassmorphismHeaderInputs in = inputs();
  in.isBusy = true;
  header->setInputs(in);
  EXPECT_TRUE(header->glows().isBusyRunning());
  ASSERT_TRUE(app::testing::runUntil([&] { return header->glows().busyGlow() > 0.1; }, 3s));
  in.isBusy = false;
  header->setInputs(in);
  EXPECT_FALSE(header->glows().isBusyRunning());
  // Expects exactly 0 straight after setInputs(), so the glow is cut off and not faded out.
  EXPECT_EQ(header->glows().busyGlow(), 0);

  // Busy from the very first inputs pulses too.
  GlassmorphismHeader fresh(GlassmorphismHeaderServices{});
  GlassmorphismHeaderInputs busy = inputs();
  busy.isBusy = true;
  // There are no earlier inputs to compare with here, so the first busy state must itself count as
  // a start.
  fresh.setInputs(busy);
  EXPECT_TRUE(fresh.glows().isBusyRunning());
}

// The clipboard note beside the label: at the end of the label's line when 520 px are left after
// it, else under the label on at most two lines; cut with an ellipsis either way.
TEST_F(GlassmorphismHeaderTest, ClipboardNoteSitsBesideTheLabelWhenWideAndUnderItWhenNarrow) {
  struct NoteCase {
    int width;
    bool sameLine;
  };
  // At 759 px the label and its gaps may take 239 px before fewer than 520 are left; at 560 px
  // only 40, so the note moves below.
  for (const NoteCase& c : {NoteCase{1200, true}, NoteCase{759, true}, NoteCase{560, false}, NoteCase{420, false}}) {
    SCOPED_TRACE(c.width);
    // Each case gets a new window, but the controller still holds the link set by the case before.
    GlassmorphismHeader* header = show(Brand::tarnu, c.width);
    auto preview = std::make_shared<downloads::VideoPreview>();
    preview->rawUrl = kHeaderTestVideo;
    preview->title = QStringLiteral("A video");
    preview->thumbnailUrl = QStringLiteral("file:///nothing");
    preview->hasFetchedMetadata = true;
    GlassmorphismHeaderInputs in = inputs();
    in.clipboard.clipboardPreview = preview;
    in.clipboard.clipboardText = kHeaderTestVideo;
    header->setInputs(in);
    controller_.setText(kHeaderTestVideo);
    QApplication::processEvents();
    BannerText* note = header->clipboardNote();
    ASSERT_TRUE(note->isVisibleTo(header));
    // A long translation must not push the field or wrap beyond its lines.
    note->setText(QString(QStringLiteral("clipboard words ")).repeated(40));
    // The new text needs a pass of the layout before the geometry and the lines can be read.
    QApplication::processEvents();
    const QRect label = header->labelRow()->geometry();
    const QRect noteBox = note->geometry();
    const QStringList lines = note->shownLines();
    if (c.sameLine) {
      EXPECT_EQ(lines.size(), 1);
      EXPECT_GT(noteBox.left(), label.right());
    } else {
      EXPECT_EQ(lines.size(), 2);
      EXPECT_GE(noteBox.top(), label.bottom());
    }
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
    for (const QString& line : lines) {
      // Measured with the note's own font, since a line that is too wide would be clipped without
      // any change in the line count.
      EXPECT_LE(note->fontMetrics().horizontalAdvance(line), note->width());
    }
  }
}

// The card takes the field's place when the field and the clipboard preview hold the same link.
// Clearing goes through the card's own button and must undo the whole state: text, card, hidden
// field and focus.
TEST_F(GlassmorphismHeaderTest, PreviewCardReplacesTheFieldForTheSameLinkAndClears) {
  GlassmorphismHeader* header = show();
  auto preview = std::make_shared<downloads::VideoPreview>();
  preview->rawUrl = kHeaderTestVideo;
  preview->platform = core::VideoPlatform::youtube;
  preview->title = QStringLiteral("A video");
  // Not a web picture: the platform icon shows at once and nothing is fetched.
  preview->thumbnailUrl = QStringLiteral("file:///etc/passwd");
  preview->hasFetchedMetadata = true;
  GlassmorphismHeaderInputs in = inputs();
  in.clipboard.clipboardPreview = preview;
  in.clipboard.clipboardText = kHeaderTestVideo;
  header->setInputs(in);
  // Blanks on both sides check that the comparison with the preview's link ignores them.
  controller_.setText(QStringLiteral("  ") + kHeaderTestVideo + QStringLiteral(" "));
  ASSERT_NE(header->commandBar().preview(), nullptr);
  EXPECT_FALSE(header->linkField()->isVisibleTo(header));
  EXPECT_TRUE(header->clipboardNote()->isVisibleTo(header));
  ClipboardVideoPreview* card = header->commandBar().preview();
  EXPECT_EQ(card->accessibleName(), QStringLiteral("YouTube: A video"));
  EXPECT_NE(card->platformFallback(), nullptr);

  // The card is removed by this click, so its pointer is not used any more after it.
  QTest::mouseClick(card->clearButton(), Qt::LeftButton);
  EXPECT_EQ(controller_.text(), QString());
  EXPECT_EQ(calls_.cleared, 1);
  EXPECT_EQ(header->commandBar().preview(), nullptr);
  EXPECT_TRUE(header->linkField()->isVisibleTo(header));
  ASSERT_TRUE(app::testing::runUntil([&] { return header->lineEdit()->hasFocus(); }, 2s));
}

TEST_F(GlassmorphismHeaderTest, TypingRemovesTheFieldErrorAtOnce) {
  GlassmorphismHeader* header = show();
  // Set before the error is shown, so the typed character is the only change of text that can
  // remove the error.
  controller_.setText(QStringLiteral("not a link"));
  fieldError_.show(QStringLiteral("This doesn't look like a link."));
  EXPECT_TRUE(header->errorLine()->isVisibleTo(header));
  EXPECT_EQ(header->errorText(), QStringLiteral("This doesn't look like a link."));
  header->lineEdit()->setFocus();
  QTest::keyClick(header->lineEdit(), Qt::Key_End);
  QTest::keyClicks(header->lineEdit(), QStringLiteral("s"));
  EXPECT_FALSE(fieldError_.state().has_value());
  EXPECT_FALSE(header->errorLine()->isVisibleTo(header));
}

// The cases pin a row at 1039 px and a stack at 759 px and leave open where between them the
// switch lies.
TEST_F(GlassmorphismHeaderTest, WidthDecidesBetweenRowAndStack) {
  struct Case {
    Brand brand;
    int width;
    bool stacked;
  };
  for (const Case& c : {Case{Brand::tarnu, 1200, false}, Case{Brand::pelmor, 1039, false},
                        Case{Brand::brantiko, 1039, false}, Case{Brand::dorvick, 759, true}}) {
    GlassmorphismHeader* header = show(c.brand, c.width);
    // The height stays at zero until the bar has been laid out, so the positions are not read
    // before that.
    ASSERT_TRUE(app::testing::runUntil([&] { return header->commandBar().geometry().height > 0; }, 2s));
    EXPECT_EQ(header->commandBar().geometry().stacked, c.stacked) << c.width;
    if (c.stacked) {
      EXPECT_EQ(header->commandBar().radar()->width(), header->commandBar().batch()->width());
      EXPECT_EQ(header->commandBar().download()->width(), header->linkField()->width());
    } else {
      EXPECT_EQ(header->commandBar().download()->y(), header->linkField()->y());
    }
  }
}

TEST_F(GlassmorphismHeaderTest, HostileFieldTextNeverStallsTheHeader) {
  GlassmorphismHeader* header = show();
  // A megabyte, bidi overrides, a NUL and fifty links: each gives a label, nothing hangs.
  QStringList fifty;
  // Gives 1000 to 1049, all different, because repeated links would lower the count on the button.
  for (int i = 0; i < 50; ++i) fifty << QStringLiteral("https://vimeo.com/%1").arg(1000 + i);
  const QString texts[] = {
      QString(1 << 20, QLatin1Char('a')),
      QStringLiteral("\u202Ehttps://youtube.com/watch?v=abc\u202C"),
      QStringLiteral("https://youtube.com/watch?v=a") + QChar(u'\0') + QStringLiteral("b"),
      fifty.join(QStringLiteral(", ")),
  };
  for (const QString& text : texts) {
    controller_.setText(text);
    EXPECT_FALSE(header->commandBar().download()->content().label.isEmpty());
  }
  // The fifty links are last in the list and so still in the field, which lets the full count be
  // checked here.
  EXPECT_EQ(header->commandBar().download()->content().label, AppLocalizations::homeBatchDownloadDownloadCount(50));
}

}  // namespace
}  // namespace app::home

namespace app::home {
namespace {

// The header with the real suggestion client asking a loopback endpoint.
class HeaderSuggestionsKeysTest : public GlassmorphismHeaderTest {
 protected:
  // The base set-up runs first, then the notifier is wired to a client whose endpoint root is the
  // local server. The canned answer holds three entries, hence the waits for a size of 3.
  void SetUp() override {
    GlassmorphismHeaderTest::SetUp();
    server_.addBody(QStringLiteral("/complete/search"), R"(["lofi",["lofi hip hop","lofi girl","lofi beats"]])",
                    "application/json");
    explore::YouTubeSuggestService::Options options;
    options.endpointRoot = server_.baseUrl();
    auto service = std::make_shared<explore::YouTubeSuggestService>(options);
    // The callback holds its own share of the service, so the client lives as long as the notifier
    // that asks it.
    notifier_ = std::make_unique<HomeSearchSuggestionsNotifier>(
        [service](QString query) { return service->getSuggestions(std::move(query)); });
  }

  // Does what show() does, but hands over the notifier, so the header has a suggestions panel. It
  // also puts the focus in the field, as the tests begin by typing.
  GlassmorphismHeader* showWithSuggestions() {
    GlassmorphismHeaderServices services;
    services.fieldError = &fieldError_;
    services.suggestions = notifier_.get();
    window_ = std::make_unique<HeaderWindow>(services, 1200);
    window_->header->setInputs(inputs());
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    (void)app::testing::runUntil([this] { return window_->isActiveWindow(); }, 2s);
    window_->header->lineEdit()->setFocus();
    (void)app::testing::runUntil([this] { return window_->header->lineEdit()->hasFocus(); }, 2s);
    return window_->header;
  }

  app::testing::LoopbackHttpServer server_;
  // Members of this class are destroyed before window_ in the base class. It is the reset in
  // TearDown() that keeps the header from outliving the notifier it points at.
  std::unique_ptr<HomeSearchSuggestionsNotifier> notifier_;
};

TEST_F(HeaderSuggestionsKeysTest, ArrowsPickAndStartAndEscapeKeepsTextAndFocus) {
  GlassmorphismHeader* header = showWithSuggestions();
  HeaderSuggestionsPanel* panel = header->suggestionsPanel();
  ASSERT_NE(panel, nullptr);
  QTest::keyClicks(header->lineEdit(), QStringLiteral("lofi"));
  EXPECT_TRUE(panel->isShown());
  // Nothing is asked before the pause in typing.
  EXPECT_EQ(server_.requestCount(QStringLiteral("/complete/search")), 0);
  ASSERT_TRUE(app::testing::runUntil([&] { return panel->shownSuggestions().size() == 3; }, 5s));
  // Four characters were typed but one request arrived, so the earlier keystrokes were held back
  // and not sent one by one.
  EXPECT_EQ(server_.requestCount(QStringLiteral("/complete/search")), 1);

  // Escape closes, keeps the text and the focus; the next character opens it again.
  press(Qt::Key_Escape);
  EXPECT_FALSE(panel->isShown());
  EXPECT_EQ(controller_.text(), QStringLiteral("lofi"));
  EXPECT_TRUE(header->lineEdit()->hasFocus());
  QTest::keyClicks(header->lineEdit(), QStringLiteral(" "));
  EXPECT_TRUE(panel->isShown());
  // Brings the text back to the query of before; the arrows below need its three suggestions on
  // screen again.
  QTest::keyClick(header->lineEdit(), Qt::Key_Backspace);
  ASSERT_TRUE(app::testing::runUntil([&] { return panel->shownSuggestions().size() == 3; }, 5s));

  press(Qt::Key_Down);
  press(Qt::Key_Down);
  press(Qt::Key_Up);
  // With nothing highlighted at first, Down gives 0, Down gives 1 and Up returns to 0, the first
  // entry. Moving the highlight must not start a download.
  EXPECT_EQ(panel->highlightedSuggestion(), 0);
  EXPECT_EQ(calls_.download, 0);
  press(Qt::Key_Return);
  EXPECT_EQ(controller_.text(), QStringLiteral("lofi hip hop"));
  EXPECT_EQ(calls_.download, 1);
  EXPECT_FALSE(panel->isShown());
  // Starting from a suggestion gives up the field's focus, unlike Escape, which keeps it.
  EXPECT_FALSE(controller_.hasFocus());
}

TEST_F(HeaderSuggestionsKeysTest, EnterWithoutAHighlightSubmitsAndBusyClosesThePanel) {
  GlassmorphismHeader* header = showWithSuggestions();
  HeaderSuggestionsPanel* panel = header->suggestionsPanel();
  QTest::keyClicks(header->lineEdit(), QStringLiteral("lofi"));
  ASSERT_TRUE(app::testing::runUntil([&] { return panel->shownSuggestions().size() == 3; }, 5s));
  press(Qt::Key_Return);
  EXPECT_EQ(calls_.download, 1);
  // The list was open, yet with no entry highlighted the typed text is submitted unchanged and not
  // replaced by the first suggestion.
  EXPECT_EQ(controller_.text(), QStringLiteral("lofi"));

  header->lineEdit()->setFocus();
  QTest::keyClicks(header->lineEdit(), QStringLiteral(" b"));
  EXPECT_TRUE(panel->isShown());
  GlassmorphismHeaderInputs busy = inputs();
  busy.isBusy = true;
  header->setInputs(busy);
  EXPECT_FALSE(panel->isShown());
  // Typing normally opens the panel; while busy the character must be accepted without that.
  QTest::keyClicks(header->lineEdit(), QStringLiteral("e"));
  EXPECT_FALSE(panel->isShown());

  // Clearing closes the panel and empties the suggestion state.
  header->setInputs(inputs());
  QTest::keyClicks(header->lineEdit(), QStringLiteral("a"));
  EXPECT_TRUE(panel->isShown());
  // Has to close the panel, drop the stored suggestions and report to onClearInput, or old entries
  // could appear at the next opening.
  header->clearUrlInput();
  EXPECT_FALSE(panel->isShown());
  EXPECT_TRUE(notifier_->state().suggestions.isEmpty());
  EXPECT_EQ(calls_.cleared, 1);
}

}  // namespace
}  // namespace app::home
