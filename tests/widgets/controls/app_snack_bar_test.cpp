/*
 * Tests the toasts that AppSnackBar puts on a window: wording, life span, countdown, progress,
 * colours, keyboard, dialogs and language. The fixture gives each test a visible window and a
 * clock, now_, that moves only when the test adds to it and decides whether a message counts as
 * repeated. Tests call AppSnackBar with the window and inspect what current() returns, asking
 * again after changes because a toast may have been replaced. Waiting runs the real event loop,
 * and the dialog test needs an X display for its clicks.
 */
#include "widgets/controls/app_snack_bar.h"

#include "core/config/brand_config.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/stepped_animations.h"
#include "support/visible_texts.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QVariantAnimation>
#include <QtGui/QCursor>
#include <QtGui/QImage>
#include <QtGui/QPaintEvent>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace app::controls {
namespace {

using namespace std::chrono_literals;

// Runs xdotool to its end. False covers a program that can't be started, one that takes over 30
// seconds, a crash and a non-zero exit. The exit code means something only after a normal exit,
// hence the order of the checks.
bool snackXdotool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Moves the real pointer to a screen position and presses the left button. The click goes through
// the window system, so it lands on whatever is on top there, which events sent straight to a
// widget could not show. No click is made if the move failed.
bool snackClickAt(const QPoint& global) {
  return snackXdotool({QStringLiteral("mousemove"), QString::number(global.x()),
                       QString::number(global.y())}) &&
         snackXdotool({QStringLiteral("click"), QStringLiteral("1")});
}

class AppSnackBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
    // The function reads now_ at each call, so adding to now_ is enough to move time on for the
    // snack bar.
    AppSnackBar::setClockForTesting([this] { return now_; });
    window_ = std::make_unique<QWidget>();
    window_->setGeometry(40, 40, 900, 640);
    window_->show();
    ASSERT_TRUE(testing::runUntil([this] { return window_->isVisible(); }, 10s));
  }

  void TearDown() override {
    // Needs the window, so it comes before the reset below.
    AppSnackBar::dismiss(window_.get());
    // The installed clock points into this fixture, which ends with the test, so it must not stay
    // behind.
    AppSnackBar::setClockForTesting({});
    window_.reset();
    testing::runFor(20ms);
  }

  // Null when the window shows no toast.
  SnackToast* current() { return AppSnackBar::current(window_.get()); }

  // In milliseconds: the repeat test adds 4000 and 5000 and stays within ten seconds.
  qint64 now_ = 5'000'000;
  std::unique_ptr<QWidget> window_;
};

TEST_F(AppSnackBarTest, ReadingTimeCountsGraphemesWithinTheToneBounds) {
  struct Case {
    QString message;
    bool error;
    qint64 ms;
  };
  // The time is 1000 ms plus 55 ms a character, held between 6 and 14 seconds, or 10 and 24 for
  // errors. "ok" would be 1110 and is raised to 6000, 400 letters would be 23000 and are cut to
  // 14000, and 150 letters fall between at 9250. The last case counts 120 letters and two
  // clusters, 7710 ms. Counting code units would give more.
  const Case cases[] = {
      {QStringLiteral("ok"), false, 6000},
      {QString(400, QLatin1Char('a')), false, 14000},
      {QString(150, QLatin1Char('a')), false, 1000 + 55 * 150},
      {QStringLiteral("x"), true, 10000},
      {QString(2000, QLatin1Char('a')), true, 24000},
      // A family emoji of seven code points and e + combining acute are one character each.
      {QString(120, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7") +
           QString::fromUtf8("e\xCC\x81"),
       false, 1000 + 55 * 122},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppSnackBar::readingTime(c.message, c.error).count(), c.ms) << c.message.size();
  }
}

TEST_F(AppSnackBarTest, LineLimitsFollowLineBreaksAndTheAction) {
  // Five is the least, also for a single line. Three lines give nine with the flag and six without
  // it, two lines without it stay at five, and forty breaks stop at twelve.
  EXPECT_EQ(AppSnackBar::maxLinesFor(QStringLiteral("one line"), true), 5);
  EXPECT_EQ(AppSnackBar::maxLinesFor(QStringLiteral("a\nb\nc"), true), 9);
  EXPECT_EQ(AppSnackBar::maxLinesFor(QStringLiteral("a\nb\nc"), false), 6);
  EXPECT_EQ(AppSnackBar::maxLinesFor(QStringLiteral("a\nb"), false), 5);
  EXPECT_EQ(AppSnackBar::maxLinesFor(QString(40, QLatin1Char('\n')), true), 12);
}

TEST_F(AppSnackBarTest, TheSameMessageWithinTenSecondsCountsUpAndAnythingElseStartsAgain) {
  const QString message = QStringLiteral("Link copied");
  AppSnackBar::success(window_.get(), message);
  EXPECT_EQ(current()->repeatCount(), 1);
  // A first showing has no badge at all, not one that says 1.
  EXPECT_EQ(current()->findChild<QLabel*>(QStringLiteral("snack_badge")), nullptr);
  // The three calls fall at 0, 4 and 9 seconds, so each is within ten seconds of the one before
  // and of the first.
  now_ += 4000;
  AppSnackBar::success(window_.get(), message);
  now_ += 5000;
  AppSnackBar::success(window_.get(), message);
  ASSERT_NE(current(), nullptr);
  EXPECT_EQ(current()->repeatCount(), 3);
  auto* badge = current()->findChild<QLabel*>(QStringLiteral("snack_badge"));
  ASSERT_NE(badge, nullptr);
  // The escape is the multiplication sign.
  EXPECT_EQ(badge->text(), QStringLiteral("\u00D73"));
  // One toast at a time per window.
  int onScreen = 0;
  // A replaced toast may still be a child of the window until it is deleted, so the visible ones
  // are counted.
  for (SnackToast* toast : window_->findChildren<SnackToast*>()) onScreen += toast->isVisible() ? 1 : 0;
  EXPECT_EQ(onScreen, 1);

  // Exactly ten seconds is already too late, so the count starts again.
  now_ += 10'000;
  AppSnackBar::success(window_.get(), message);
  EXPECT_EQ(current()->repeatCount(), 1);
  // The clock stands still here: another message in between is enough to end the series.
  AppSnackBar::info(window_.get(), QStringLiteral("Something else"));
  AppSnackBar::success(window_.get(), message);
  EXPECT_EQ(current()->repeatCount(), 1);
}

TEST_F(AppSnackBarTest, OutsideTextStaysPlainAndHugeMessagesStopAtTheLineLimit) {
  // A label that detects rich text would render this and try to load the image. The message must
  // come back letter for letter.
  AppSnackBar::error(window_.get(), QStringLiteral("<img src=\"file:///etc/passwd\"><b>title</b>"));
  ASSERT_NE(current(), nullptr);
  EXPECT_EQ(current()->message(), QStringLiteral("<img src=\"file:///etc/passwd\"><b>title</b>"));
  // The accessible name has to carry the same text, so that a screen reader gets the whole
  // message.
  EXPECT_EQ(current()->findChild<QWidget*>(QStringLiteral("snack_message"))->accessibleName(), current()->message());
  // The default of QLabel is to guess the format from the text, so plain text has to be set on
  // each label.
  for (QLabel* label : current()->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);

  QString lines;
  for (int i = 0; i < 1000; ++i) lines += QStringLiteral("line %1\n").arg(i);
  AppSnackBar::warning(window_.get(), lines);
  // Gives the event loop time to lay the toast out before its lines and height are read.
  testing::runFor(30ms);
  EXPECT_EQ(current()->maxLines(), 12);
  EXPECT_LE(current()->shownLines(), 12);
  // Allows 20 pixels a line and 40 for the rest, 280 in all, so a thousand lines can't make the
  // toast outgrow the window.
  EXPECT_LE(current()->height(), 12 * 20 + 40);

  // Over a million letters without a space or a line break. The limit is the five lines of a
  // one-line message, and at least two lines show that the text is broken inside the word and not
  // left on one line.
  AppSnackBar::info(window_.get(), QString(1 << 20, QLatin1Char('w')));
  testing::runFor(30ms);
  EXPECT_LE(current()->shownLines(), 5);
  EXPECT_GE(current()->shownLines(), 2);
}

TEST_F(AppSnackBarTest, LongExplicitDurationsShowNoCountdown) {
  // Sixty seconds is the first length without a countdown, 59 below the last one tried with it.
  AppSnackBar::info(window_.get(), QStringLiteral("Saved"), ToastOptions{std::nullopt, 60s});
  EXPECT_FALSE(current()->hasCountdown());
  EXPECT_EQ(current()->findChild<QWidget*>(QStringLiteral("snack_countdown")), nullptr);
  AppSnackBar::info(window_.get(), QStringLiteral("Saved again"), ToastOptions{std::nullopt, 59s});
  EXPECT_TRUE(current()->hasCountdown());
}

// A toast whose window nobody can see keeps its life but runs no countdown frames; shown again,
// the fill takes up where the toast's life stands instead of starting over.
TEST_F(AppSnackBarTest, ACountdownRunsOnlyWhileItsWindowIsShown) {
  // Eight seconds leave room for the hidden time and the waits, so the toast doesn't run out
  // during the test.
  AppSnackBar::info(window_.get(), QStringLiteral("Started"), ToastOptions{std::nullopt, 8s});
  ASSERT_NE(current(), nullptr);
  auto* bar = current()->findChild<QWidget*>(QStringLiteral("snack_countdown"));
  ASSERT_NE(bar, nullptr);
  // The animation is a child of the bar, which lets the test read its state and time directly.
  auto* countdown = bar->findChild<QVariantAnimation*>();
  ASSERT_NE(countdown, nullptr);
  ASSERT_TRUE(testing::runUntil([&] { return bar->isVisible(); }, 10s));
  EXPECT_EQ(countdown->state(), QAbstractAnimation::Running);

  window_->hide();
  // Checked without running the event loop, so the pause has to happen within hide() itself.
  EXPECT_EQ(countdown->state(), QAbstractAnimation::Paused);
  testing::runFor(400ms);
  EXPECT_NE(current(), nullptr);
  window_->show();
  ASSERT_TRUE(testing::runUntil([&] { return bar->isVisible(); }, 10s));
  EXPECT_EQ(countdown->state(), QAbstractAnimation::Running);
  // At least the 400 ms spent hidden have gone from the fill.
  EXPECT_GE(countdown->currentTime(), 400);
  // The fill has moved on but must not have jumped to its end.
  EXPECT_LT(countdown->currentTime(), 8000);

  // A toast put up while the window is hidden starts its countdown only once it can be seen.
  window_->hide();
  // Replaces the first toast, so its bar and animation are looked up anew from here on.
  AppSnackBar::info(window_.get(), QStringLiteral("Queued"), ToastOptions{std::nullopt, 8s});
  ASSERT_NE(current(), nullptr);
  auto* hiddenBar = current()->findChild<QWidget*>(QStringLiteral("snack_countdown"));
  ASSERT_NE(hiddenBar, nullptr);
  auto* hiddenCountdown = hiddenBar->findChild<QVariantAnimation*>();
  ASSERT_NE(hiddenCountdown, nullptr);
  // Not started and paused are both fine here, so the check just rules out running.
  EXPECT_NE(hiddenCountdown->state(), QAbstractAnimation::Running);
  window_->show();
  ASSERT_TRUE(testing::runUntil([&] { return hiddenBar->isVisible(); }, 10s));
  EXPECT_EQ(hiddenCountdown->state(), QAbstractAnimation::Running);
}

// Each tick of the countdown repaints the few columns its fill left, not the whole bar (whose
// repaint takes everything beneath the toast's bottom edge with it), and the bar it leaves shows
// the fill it has reached.
TEST_F(AppSnackBarTest, ACountdownTickRepaintsOnlyTheColumnsItsFillLeft) {
  // Animations now advance by step() and not with real time, which fixes how far the fill gets. It
  // is in place before the toast starts its countdown.
  testing::SteppedAnimations clock;
  AppSnackBar::info(window_.get(), QStringLiteral("Started"), ToastOptions{std::nullopt, 4s});
  ASSERT_NE(current(), nullptr);
  auto* bar = current()->findChild<QWidget*>(QStringLiteral("snack_countdown"));
  ASSERT_NE(bar, nullptr);
  // The width limit below is a tenth of the bar, which says little on a bar that isn't laid out
  // yet.
  ASSERT_TRUE(testing::runUntil([&] { return bar->isVisible() && bar->width() > 100; }, 10s));
  // Gets the first full paints out of the way before recording begins.
  clock.step(16);
  testing::runFor(30ms);

  // Records the area of each paint event. Returning false lets the event go on to the bar, which
  // must still draw for the picture taken later.
  struct PaintRects : QObject {
    QList<QRect> rects;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) rects.append(static_cast<QPaintEvent*>(event)->rect());
      return false;
    }
  } painted;
  bar->installEventFilter(&painted);
  // Twenty steps of 16 ms make 320 ms, 336 with the first one, of 4000. The event loop runs after
  // each step so that its repaint goes out alone. Repaints left to pile up could merge into one
  // wider area.
  for (int i = 0; i < 20; ++i) {
    clock.step(16);
    testing::runFor(5ms);
  }
  testing::runFor(30ms);
  // Comes before grab(), which paints the whole bar and would be recorded as a full-width repaint.
  bar->removeEventFilter(&painted);
  ASSERT_FALSE(painted.rects.isEmpty());
  // One step is 0.4 % of the width, so a tenth leaves ample room for rounding and still catches a
  // repaint of the whole bar.
  for (const QRect& rect : painted.rects) EXPECT_LE(rect.width(), bar->width() / 10) << rect.x() << "+" << rect.width();

  // About 8 % of four seconds has run: the fill ends near 92 % of the width, with nothing left
  // painted after it.
  const QImage shot = bar->grab().toImage();
  // The exact end is at 91.6 %. Looking 6 pixels to either side keeps clear of the rounding and of
  // that small difference.
  const int end = qRound(shot.width() * 0.92);
  const QColor filled = shot.pixelColor(end - 6, 0);
  const QColor after = shot.pixelColor(end + 6, 0);
  EXPECT_NE(filled, after);
  // The far right has the same colour as the place just after the fill, so no old fill was left
  // standing.
  EXPECT_EQ(shot.pixelColor(shot.width() - 2, 0), after);
}

TEST_F(AppSnackBarTest, ProgressToastsUpdateInPlaceClampAndComplete) {
  // The second argument is the key: calls with the same key change the toast that is there.
  AppSnackBar::progress(window_.get(), QStringLiteral("k"), QStringLiteral("Converting"), 0.2);
  SnackToast* toast = current();
  ASSERT_NE(toast, nullptr);
  // Looks the label up at each call, so it reads what the toast shows at that moment.
  auto percent = [&] { return toast->findChild<QLabel*>(QStringLiteral("snack_progress_percent"))->text(); };
  EXPECT_EQ(percent(), QStringLiteral("20%"));
  // 99.9 % is rounded to 100.
  AppSnackBar::progress(window_.get(), QStringLiteral("k"), QStringLiteral("Converting 2"), 0.999);
  // The same object, not a new toast with the same look.
  EXPECT_EQ(current(), toast);
  EXPECT_EQ(percent(), QStringLiteral("100%"));
  EXPECT_EQ(toast->message(), QStringLiteral("Converting 2"));
  AppSnackBar::progress(window_.get(), QStringLiteral("k"), QStringLiteral("Back"), -3);
  EXPECT_EQ(percent(), QStringLiteral("0%"));
  // Comparisons with NaN are false, so a plain clamp can let it through. It has to end as 0.
  AppSnackBar::progress(window_.get(), QStringLiteral("k"), QStringLiteral("Broken"), std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(toast->fraction(), 0.0);
  AppSnackBar::progress(window_.get(), QStringLiteral("k"), QStringLiteral("Over"), 7);
  EXPECT_EQ(toast->fraction(), 1.0);

  AppSnackBar::completeProgress(window_.get(), QStringLiteral("k"), QStringLiteral("Done"), true);
  EXPECT_TRUE(toast->done());
  EXPECT_EQ(toast->accent(), QColor::fromRgba(theme::AppColors::roles().success));
  // Turns null when the toast is deleted, which a plain pointer could not tell. The finished toast
  // has to go by itself within five seconds.
  QPointer<SnackToast> guard = toast;
  EXPECT_TRUE(testing::runUntil([&] { return guard.isNull(); }, 5s));

  // Closed by the user before completion: a plain toast says the result.
  AppSnackBar::progress(window_.get(), QStringLiteral("j"), QStringLiteral("Working"), 0.5);
  current()->close();
  testing::runFor(20ms);
  // No toast with this key is left to update, and the result must still reach the user. The false
  // at the end asks for the warning colour in place of success.
  AppSnackBar::completeProgress(window_.get(), QStringLiteral("j"), QStringLiteral("Partly done"), false);
  ASSERT_NE(current(), nullptr);
  EXPECT_FALSE(current()->isProgress());
  EXPECT_EQ(current()->accent(), QColor::fromRgba(theme::AppColors::roles().warning));
}

// The card's colour where no text is drawn, as the window shows it.
QRgb toastCardPixel(QWidget* window, SnackToast* toast) {
  // Grabs the window and not the toast, so the pixel is what is seen after blending. The position
  // below is right as long as the toast is a child of this window and not lifted over a dialog.
  const QImage shot = window->grab().toImage();
  // Halfway across and 5 pixels below the top edge, above the first line of text.
  const QPoint inside = toast->geometry().topLeft() + QPoint(toast->width() / 2, 5);
  // Sets the alpha to opaque, so that the contrast is worked out for a plain colour.
  return shot.pixel(inside) | 0xFF000000u;
}

// In every theme the toast's card is of the theme: dark under a dark theme, light under a light
// one, its text readable on it, also after a theme applied while it shows.
TEST_F(AppSnackBarTest, ToastsTakeTheirColoursFromTheThemeAlsoWhenItChangesWhileTheyShow) {
  struct Case {
    const char* name;
    theme::Brightness brightness;
    bool highContrast;
  };
  // The names also end up in the file names of the saved pictures.
  const Case cases[] = {{"light", theme::Brightness::light, false},
                        {"dark", theme::Brightness::dark, false},
                        {"high-contrast-light", theme::Brightness::light, true},
                        {"high-contrast-dark", theme::Brightness::dark, true}};
  // A fatal assertion in here leaves just this lambda, and the loop goes on with the next theme.
  // The trace adds theme and moment to each failure message.
  const auto check = [this](const Case& c, const char* when) {
    SCOPED_TRACE(std::string(c.name) + " " + when);
    SnackToast* toast = current();
    ASSERT_NE(toast, nullptr);
    testing::runFor(20ms);
    const QRgb card = toastCardPixel(window_.get(), toast);
    // Read here, after the theme has been applied, since the roles differ from theme to theme.
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    // A card is dark when it stands out less from black than from white. For pure black that is 1
    // against 21.
    const bool darkCard = theme::AppColors::contrastRatio(card, 0xFF000000u) < theme::AppColors::contrastRatio(card, 0xFFFFFFFFu);
    EXPECT_EQ(darkCard, c.brightness == theme::Brightness::dark) << QColor(card).name().toStdString();
    // 4.5 and 7 are the WCAG contrast levels AA and AAA for normal text. The accent below is held
    // to 3, the level for graphic parts.
    EXPECT_GE(theme::AppColors::contrastRatio(card, roles.text), c.highContrast ? 7.0 : 4.5);
    EXPECT_GE(theme::AppColors::contrastRatio(toast->accent().rgb(), card), 3.0);
    EXPECT_EQ(toast->accent(), QColor::fromRgba(roles.success));
  };
  for (const Case& c : cases) {
    theme::AppTheme::apply(theme::AppTheme::themeFor(c.brightness, c.highContrast, core::Brand::tarnu));
    AppSnackBar::success(window_.get(), QStringLiteral("Download started: clip"));
    check(c, "shown");
    // The clock doesn't move in this test, so without this the next theme would count the same
    // message as a repeat.
    AppSnackBar::dismiss(window_.get());
  }
  // Shown in light, then the theme turns: the toast follows.
  for (const Case& c : cases) {
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
    AppSnackBar::success(window_.get(), QStringLiteral("Download started: clip"));
    // Lets the toast be drawn in the light colours first, so that the switch has something to
    // change.
    testing::runFor(20ms);
    theme::AppTheme::apply(theme::AppTheme::themeFor(c.brightness, c.highContrast, core::Brand::tarnu));
    check(c, "switched");
    // A picture for people to look at; the checks don't use it.
    window_->grab().save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("toast-%1.png").arg(QLatin1String(c.name))));
    AppSnackBar::dismiss(window_.get());
  }
}

TEST_F(AppSnackBarTest, CloseAndActionWorkFromTheKeyboard) {
  int ran = 0;
  AppSnackBar::prompt(window_.get(), ToastAction{l10n::fixedText(QStringLiteral("Undo")), [&ran] { ++ran; }}, QStringLiteral("Deleted"));
  ASSERT_NE(current(), nullptr);
  // Seven letters would come to 1385 ms, which fits the least reading time of six seconds.
  EXPECT_EQ(current()->duration(), 6s);
  auto* action = current()->findChild<QAbstractButton*>(QStringLiteral("snack_action"));
  ASSERT_NE(action, nullptr);
  // Key events are sent to the button itself, which has the focus as it would after tabbing to it.
  action->setFocus();
  QTest::keyClick(action, Qt::Key_Return);
  EXPECT_TRUE(testing::runUntil([&] { return ran == 1; }, 2s));
  // Running the action also closes the toast.
  EXPECT_EQ(current(), nullptr);

  AppSnackBar::info(window_.get(), QStringLiteral("Hello"));
  auto* close = current()->findChild<QAbstractButton*>(QStringLiteral("snack_close"));
  close->setFocus();
  QTest::keyClick(close, Qt::Key_Space);
  EXPECT_TRUE(testing::runUntil([&] { return current() == nullptr; }, 2s));
}

TEST_F(AppSnackBarTest, AToastOverAModalDialogSitsAboveItAndClicksBesideItReachTheDialog) {
  // A missing tool fails the test and doesn't skip it.
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) << "./dev installs xdotool";
  QDialog dialog(window_.get());
  // A modal dialog blocks input to the window behind it, so a toast left inside that window could
  // not be clicked.
  dialog.setModal(true);
  auto* column = new QVBoxLayout(&dialog);
  auto* press = new QPushButton(QStringLiteral("Press"), &dialog);
  column->addWidget(press);
  int pressed = 0;
  QObject::connect(press, &QPushButton::clicked, [&pressed] { ++pressed; });
  dialog.setGeometry(200, 150, 500, 360);
  dialog.show();
  // Becoming active is up to the window manager and takes a while. Showing the toast earlier could
  // find no dialog to be lifted over.
  ASSERT_TRUE(testing::runUntil([&] { return QApplication::activeModalWidget() == &dialog && dialog.isActiveWindow(); }, 10s));

  AppSnackBar::error(window_.get(), QStringLiteral("Could not save"));
  ASSERT_TRUE(testing::runUntil([&] { return current() != nullptr && current()->lifted(); }, 5s));
  SnackToast* lifted = current();
  // As a child of the dialog the toast isn't blocked by it.
  EXPECT_EQ(lifted->parentWidget(), &dialog);
  // At the bottom of the start side of the window.
  const QRect windowArea(window_->mapToGlobal(QPoint(0, 0)), window_->size());
  EXPECT_EQ(lifted->geometry().left(), windowArea.left() + 16);
  // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge. The
  // margin is 16 pixels, as on the left.
  EXPECT_EQ(lifted->geometry().bottom() + 1, windowArea.bottom() + 1 - 16);
  ASSERT_TRUE(testing::runUntil([&] { return lifted->isVisible(); }, 5s));
  // Gives the toast time to appear on the screen before it is captured.
  testing::runFor(200ms);
  // Captures the screen because window, dialog and toast are separate windows, which a grab of one
  // of them would not show together.
  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  EXPECT_TRUE(screen.save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("theme/toast-over-dialog.png"))));

  // A click beside the toast reaches the dialog.
  ASSERT_TRUE(snackClickAt(press->mapToGlobal(press->rect().center())));
  EXPECT_TRUE(testing::runUntil([&] { return pressed == 1; }, 5s));
  // The click beside the toast neither closed nor replaced it.
  EXPECT_EQ(current(), lifted);

  // The toast's own close button takes a real click.
  auto* close = lifted->findChild<QAbstractButton*>(QStringLiteral("snack_close"));
  ASSERT_TRUE(snackClickAt(close->mapToGlobal(close->rect().center())));
  // Waiting for xdotool doesn't run this program's window events, so the click is still
  // undelivered and the toast alive when the guard is set.
  QPointer<SnackToast> guard = lifted;
  EXPECT_TRUE(testing::runUntil([&] { return guard.isNull(); }, 5s));
  dialog.close();
}

TEST_F(AppSnackBarTest, AToastOnScreenTakesTheNewLanguageAsAFreshOneInItDoes) {
  using l10n::AppLocalizations;
  // Nearly fills a line, so other wording around it can change where the text breaks and how large
  // the toast gets.
  const QString title = QStringLiteral("A rather long clip title that fills most of a line");
  const struct {
    const char* name;
    bool overDialog;
    bool withAction;
  } cases[] = {
      {"in the window", false, false},
      {"with an action", false, true},
      {"lifted over a dialog", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Begins each case in English, whatever language the one before ended in.
    l10n::activateLanguage(QStringLiteral("en"));
    // Made in each case but shown in one. A dialog that was never shown doesn't get the toast.
    QDialog dialog(window_.get());
    if (c.overDialog) {
      dialog.setModal(true);
      dialog.setGeometry(200, 150, 500, 360);
      dialog.show();
      ASSERT_TRUE(testing::runUntil([&] { return QApplication::activeModalWidget() == &dialog; }, 10s));
    }
    // Each toast is new (no repeat count), worded when shown and again at each change.
    const auto show = [&] {
      // A minute is well past the ten seconds in which the same message would be counted up and
      // get a badge.
      now_ += 60'000;
      ToastOptions options;
      // Passes the function that words the label and not its result, so the label can be worded
      // again in another language. The message below does the same with a lambda that keeps its
      // own copy of the title.
      if (c.withAction) options.action = ToastAction{&AppLocalizations::commonUndo, [] {}};
      AppSnackBar::success(window_.get(), [title] { return AppLocalizations::homeDownloadStarted(title); }, options);
      EXPECT_TRUE(testing::runUntil([&] { return current() != nullptr && current()->lifted() == c.overDialog; }, 5s));
      testing::runFor(30ms);
      return current();
    };
    // Puts together what a user would notice, the texts with their places and the toast's own
    // rectangle, so a leftover of the old layout shows up as a difference.
    const auto seen = [](const SnackToast* toast) {
      QStringList lines = testing::visibleTexts(toast, {.places = true});
      lines << QStringLiteral("geometry %1,%2 %3x%4")
                   .arg(toast->x())
                   .arg(toast->y())
                   .arg(toast->width())
                   .arg(toast->height());
      return lines;
    };
    // Turns null if a language switch deletes the toast, so the assertion below fails cleanly
    // where a plain pointer would dangle.
    QPointer<SnackToast> live = show();
    ASSERT_TRUE(live);
    // Arabic runs from right to left, so the first switch mirrors the layout and the second turns
    // it back.
    for (const QString& language : {QStringLiteral("ar"), QStringLiteral("de")}) {
      l10n::activateLanguage(language);
      testing::runFor(60ms);
      ASSERT_TRUE(live) << "the switch leaves the toast on screen";
      EXPECT_EQ(live->message().toStdString(), AppLocalizations::homeDownloadStarted(title).toStdString());
      // Has to be taken before show(), which replaces this toast by the fresh one.
      const QStringList switched = seen(live);
      QPointer<SnackToast> fresh = show();
      ASSERT_TRUE(fresh);
      // Wording, places and size must all agree. The differences are joined into one string so
      // that a failure prints them.
      EXPECT_EQ(testing::differences(seen(fresh), switched).join(QLatin1Char('\n')).toStdString(), "") << language.toStdString();
      // The fresh toast lives through the next switch.
      live = fresh;
    }
    // A lifted toast belongs to the dialog, so it is dismissed before the dialog closes and goes
    // out of scope.
    AppSnackBar::dismiss(window_.get());
    dialog.close();
    // The language is shared by the whole program, so later tests get English back.
    l10n::activateLanguage(QStringLiteral("en"));
  }
}

}  // namespace
}  // namespace app::controls
