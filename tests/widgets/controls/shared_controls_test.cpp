/*
 * Drives the shared controls in a real window with synthetic input and checks what a user or owner
 * would notice: callbacks, focus, child widgets found by object name, clipboard text and painted
 * pixels. The fixture sets English and a light theme, a test puts its controls into the window's
 * layout, shows the window and then sends events. Results that arrive later, such as animations,
 * dialogs and layout, are waited for by running the event loop. The theme applies to the whole
 * application, so it is set before the controls that depend on it are built and put back
 * afterwards. The last test saves pictures for a person to look at.
 */
#include "core/config/brand_config.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/controls/app_global_banner_stack.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/app_state_view.h"
#include "widgets/controls/brand_switch.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/controls/shimmer.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::controls {
namespace {

using namespace std::chrono_literals;

// Widgets added to box_ become children of window_ and are deleted with it, which is why the tests
// create them with a plain new and never delete them.
class SharedControlsTest : public ::testing::Test {
 protected:
  // The window is left hidden here, so that a test can fill it before calling showWindow.
  void SetUp() override {
    ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
    window_ = std::make_unique<QWidget>();
    box_ = new QVBoxLayout(window_.get());
    window_->setGeometry(60, 60, 800, 600);
  }
  // The order matters: the snack bar is looked up through the window, so it goes while the window
  // still exists. The light theme undoes a dark one set by the test, and the short run lets events
  // posted by all this be handled before the next test starts.
  void TearDown() override {
    AppSnackBar::dismiss(window_.get());
    window_.reset();
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
    app::testing::runFor(20ms);
  }
  // Waits for exposure and then for activation, because focus and key handling depend on an active
  // window. A failed ASSERT in this helper returns from the helper only, not from the test that
  // called it.
  void showWindow() {
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  std::unique_ptr<QWidget> window_;
  QVBoxLayout* box_ = nullptr;
};

TEST_F(SharedControlsTest, ASwitchCallsBackOnceWithTheOppositeValueAndKeepsNoValueOfItsOwn) {
  std::vector<bool> calls;
  auto* toggle = new BrandSwitch(false, [&calls](bool v) { calls.push_back(v); });
  box_->addWidget(toggle);
  showWindow();
  toggle->setFocus(Qt::TabFocusReason);
  QTest::keyClick(toggle, Qt::Key_Space);
  EXPECT_EQ(calls, std::vector<bool>{true});
  EXPECT_FALSE(toggle->value());  // the owner decides
  QTest::keyClick(toggle, Qt::Key_Return);
  QTest::mouseClick(toggle, Qt::LeftButton);
  // Space, Return and a click each ask for true, because nobody has called setValue and the switch
  // still stands at false. A switch that flipped itself would have given true, false, true.
  EXPECT_EQ(calls, (std::vector<bool>{true, true, true}));
  toggle->setValue(true);
  // The thumb slides, so the new position is awaited. Comparing with exactly 1.0 works because the
  // slide has to finish on its end value.
  EXPECT_TRUE(app::testing::runUntil([toggle] { return toggle->position() == 1.0; }, 2s));
  EXPECT_EQ(toggle->trackColour(), QColor::fromRgba(theme::AppColors::roles().accent));
  // The value is now true, so the same key asks for false.
  QTest::keyClick(toggle, Qt::Key_Space);
  EXPECT_EQ(calls.back(), false);
  EXPECT_NE(toggle->findChild<QWidget*>(QStringLiteral("brand_switch_thumb")), nullptr);

  std::vector<bool> rowCalls;
  auto* tile = new BrandSwitchListTile(true, [&rowCalls](bool v) { rowCalls.push_back(v); }, QStringLiteral("Notify <i>me</i>"),
                                       QStringLiteral("When a download ends"), AppGlyph::settings);
  box_->addWidget(tile);
  app::testing::runFor(30ms);
  // The click is sent to the tile itself, near its left edge and at half its height, so the row as
  // a whole must react and not just the switch in it.
  QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(20, tile->height() / 2));
  tile->setFocus(Qt::TabFocusReason);
  QTest::keyClick(tile, Qt::Key_Space);
  // Both entries are false for the same reason as above: the tile stays at true until its owner
  // changes it.
  EXPECT_EQ(rowCalls, (std::vector<bool>{false, false}));
  // The tags come back as typed; the title must not be altered on its way into the label.
  EXPECT_EQ(tile->findChild<QLabel*>(QStringLiteral("brand_switch_tile_title"))->text(), QStringLiteral("Notify <i>me</i>"));
}

// Counts the paint events of one widget.
class SharedControlsPaintCounter final : public QObject {
 public:
  // Returning false lets the paint event go on to the widget, so counting does not change what is
  // drawn.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

TEST_F(SharedControlsTest, AnIdleSwitchStopsPainting) {
  auto* toggle = new BrandSwitch(true, [](bool) {});
  box_->addWidget(toggle);
  showWindow();
  QWidget* thumb = toggle->findChild<QWidget*>(QStringLiteral("brand_switch_thumb"));
  ASSERT_NE(thumb, nullptr);
  // Paints caused by showing the window must be over before the counters are attached, or they
  // would be counted as idle ones.
  app::testing::runFor(200ms);
  SharedControlsPaintCounter track;
  SharedControlsPaintCounter circle;
  toggle->installEventFilter(&track);
  thumb->installEventFilter(&circle);
  // Nothing changes for half a second: nothing is painted (a paint that asks for the next one
  // would keep the event loop busy for as long as the switch is shown).
  app::testing::runFor(500ms);
  EXPECT_EQ(track.paints, 0);
  EXPECT_EQ(circle.paints, 0);
  // A new value paints the slide, then stops again.
  toggle->setValue(false);
  ASSERT_TRUE(app::testing::runUntil([toggle] { return toggle->position() == 0.0; }, 2s));
  // The position can reach 0.0 before the paint that shows it, so that last paint gets time to
  // arrive before the count is taken.
  app::testing::runFor(100ms);
  const int afterSlide = track.paints;
  EXPECT_GT(afterSlide, 0);
  app::testing::runFor(500ms);
  // Exact equality is the point: a single further paint within the half second would mean that the
  // switch has not come to rest.
  EXPECT_EQ(track.paints, afterSlide);
  toggle->removeEventFilter(&track);
  thumb->removeEventFilter(&circle);
}

// Each way of leaving the dialog gets a fresh dialog, and only a click on the confirm button may
// answer true.
TEST_F(SharedControlsTest, TheConfirmationIsNoUnlessConfirmed) {
  showWindow();
  enum class Gesture { escape, clickOutside, enterOnCancel, confirm };
  for (const Gesture gesture : {Gesture::escape, Gesture::clickOutside, Gesture::enterOnCancel, Gesture::confirm}) {
    // The call returns a task while the dialog is still open, which lets the test operate the
    // dialog and collect the answer from the task later.
    QCoro::Task<bool> asking = AppConfirmDialog::show(window_.get(), QStringLiteral("Delete"),
                                                      QStringLiteral("Delete <b>3</b> files?"), QStringLiteral("Delete"));
    QDialog* dialog = nullptr;
    ASSERT_TRUE(app::testing::runUntil(
        [&dialog] {
          // The dialog is not handed out by show, so it is found as the active modal widget. The
          // pointer starts as null in each round, so one from the previous round is never reused.
          dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
          return dialog != nullptr && dialog->isVisible();
        },
        5s));
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("app_confirm_cancel"));
    // Cancel has to hold the focus without any help from the test: this is what makes a hasty
    // Enter answer no.
    ASSERT_TRUE(app::testing::runUntil([cancel] { return cancel->hasFocus(); }, 3s));
    // The message contains <b> tags; plain text format shows them as characters instead of bold
    // type.
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("app_confirm_message"))->textFormat(), Qt::PlainText);
    switch (gesture) {
      case Gesture::escape: QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); break;
      // The click goes to the dialog widget at its corner, so the dialog has to treat its own area
      // near (5, 5) as lying outside the question.
      case Gesture::clickOutside: QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5)); break;
      case Gesture::enterOnCancel: QTest::keyClick(cancel, Qt::Key_Return); break;
      case Gesture::confirm:
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("app_confirm_confirm")), Qt::LeftButton);
        break;
    }
    // For the first three gestures the expected value is false, for confirm it is true. The enum
    // number in the failure message tells which round went wrong.
    EXPECT_EQ(app::testing::awaitTask(std::move(asking), 10s), gesture == Gesture::confirm) << static_cast<int>(gesture);
  }
}

TEST_F(SharedControlsTest, TheErrorViewPutsItsDetailsOnTheClipboardAndSaysSo) {
  auto* view = new CustomErrorView(QStringLiteral("StateError: bad state"), QStringLiteral("#0 main"));
  box_->addWidget(view);
  showWindow();
  QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("custom_error_view_copy")), Qt::LeftButton);
  // The snack bar is the visible notice that the copy took place.
  ASSERT_TRUE(app::testing::runUntil([this] { return AppSnackBar::current(window_.get()) != nullptr; }, 3s));
  // Read back by another X client while this event loop keeps serving the selection.
  QString read;
  ASSERT_TRUE(app::testing::runUntil(
      [&read] {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        // This process owns the clipboard selection and has to answer xclip's request from its
        // event loop. Blocking in waitForFinished here would leave xclip without a reply, so the
        // loop runs until xclip has ended.
        if (!app::testing::runUntil([&xclip] { return xclip.state() == QProcess::NotRunning; }, 5s)) {
          xclip.kill();
          // After the kill the process is reaped before its QProcess goes out of scope. Returning
          // false makes the outer wait try again with a new xclip, within its 10 s.
          xclip.waitForFinished();
          return false;
        }
        read = QString::fromUtf8(xclip.readAllStandardOutput());
        // The error text and the stack are joined by one line break, with nothing after the last
        // line.
        return read == QStringLiteral("StateError: bad state\n#0 main");
      },
      10s))
      << read.toStdString();
}

TEST_F(SharedControlsTest, StateViewsShrinkInShortPanelsAndBannersShowActionsOnlyWithCallbacks) {
  auto* view = new AppStateView(AppStateViewType::error, AppGlyph::errorOutline, QStringLiteral("Could not load"),
                                QStringLiteral("Check the connection"), AppStateAction{QStringLiteral("Retry"), [] {}});
  view->setFixedHeight(200);
  box_->addWidget(view);
  auto* empty = new AppEmptyView(QStringLiteral("Nothing yet"), QStringLiteral("Downloads appear here"));
  empty->setFixedHeight(400);
  box_->addWidget(empty);
  showWindow();
  app::testing::runFor(30ms);
  // The limit for the compact form lies somewhere between these two heights: 200 gives a 36 px
  // indicator, 400 a 48 px one.
  EXPECT_TRUE(view->compact());
  EXPECT_EQ(view->indicatorSize(), 36);
  EXPECT_FALSE(empty->compact());
  EXPECT_EQ(empty->indicatorSize(), 48);
  EXPECT_NE(view->findChild<QPushButton*>(QStringLiteral("app-state-view-primary")), nullptr);
  // The empty view was given no action, so it must contain no button at all.
  EXPECT_EQ(empty->findChild<QPushButton*>(), nullptr);

  auto* stack = new AppGlobalStatusBannerStack;
  box_->addWidget(stack);
  stack->setBanners({});
  // An empty list hides the whole stack, so that it takes no room in the layout.
  EXPECT_FALSE(stack->isVisible());
  int repaired = 0;
  // The input order is a, b, c and the expected order is b, a, c: the connectivity banner rises
  // above the advisory ones. Between a and c, equal in priority, the input order stays, even
  // though c has the error tone.
  stack->setBanners({
      {QStringLiteral("a"), AppGlyph::warning, QStringLiteral("A"), AppGlobalBannerTone::warning,
       AppGlobalBannerPriority::advisory, QStringLiteral("Ignored"), {}},
      {QStringLiteral("b"), AppGlyph::cloudOff, QStringLiteral("B"), AppGlobalBannerTone::warning,
       AppGlobalBannerPriority::connectivity, std::nullopt, {}},
      {QStringLiteral("c"), AppGlyph::build, QStringLiteral("C"), AppGlobalBannerTone::error,
       AppGlobalBannerPriority::advisory, QStringLiteral("Repair"), [&repaired] { ++repaired; }},
  });
  // The y positions compared below are valid only after the layout has run.
  app::testing::runFor(30ms);
  EXPECT_TRUE(stack->isVisible());
  EXPECT_LT(stack->banner(QStringLiteral("b"))->y(), stack->banner(QStringLiteral("a"))->y());
  EXPECT_LT(stack->banner(QStringLiteral("a"))->y(), stack->banner(QStringLiteral("c"))->y());
  // Banner a has the label "Ignored" but no callback, and a button that could do nothing must not
  // appear.
  EXPECT_EQ(stack->banner(QStringLiteral("a"))->findChild<QPushButton*>(), nullptr);
  QTest::mouseClick(stack->banner(QStringLiteral("c"))->findChild<QPushButton*>(), Qt::LeftButton);
  EXPECT_EQ(repaired, 1);

  theme::AppTheme::apply(theme::AppTheme::darkTheme(core::Brand::tarnu));
  stack->setBanners({{QStringLiteral("offline"), AppGlyph::cloudOff, QStringLiteral("Offline"),
                      AppGlobalBannerTone::warning, AppGlobalBannerPriority::connectivity, std::nullopt, {}}});
  app::testing::runFor(30ms);
  const QImage shot = stack->banner(QStringLiteral("offline"))->grab().toImage();
  bool amber = false;
  // Looks through the 40 leftmost columns and leaves both loops at the first exact match. One
  // pixel is enough, since softened edges blend with the background and do not carry the pure
  // colour.
  for (int y = 0; y < shot.height() && !amber; ++y)
    for (int x = 0; x < 40 && !amber; ++x) amber = QColor(shot.pixel(x, y)).rgb() == QColor(0xFC, 0xD3, 0x4D).rgb();
  EXPECT_TRUE(amber);
}

TEST_F(SharedControlsTest, DarkPlatformIconsTurnWhiteInTheDarkThemeAndUnknownOnesFallBack) {
  theme::AppTheme::apply(theme::AppTheme::darkTheme(core::Brand::tarnu));
  // The list mixes an upper-case name and the older name "twitter", so the lookup must cope with
  // both.
  for (const char* name : {"tiktok", "X", "twitter"}) {
    PlatformIcon icon(QString::fromLatin1(name), 24);
    EXPECT_TRUE(icon.drawsVector()) << name;
    EXPECT_TRUE(icon.tintedWhite()) << name;
    const QImage image = icon.render();
    bool onlyWhite = true;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) == 255 && (image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) onlyWhite = false;
    EXPECT_TRUE(onlyWhite) << name;
  }
  PlatformIcon youtube(QStringLiteral("youtube"), 24);
  EXPECT_TRUE(youtube.drawsVector());
  // This icon has a drawing too, but it keeps its own colours on a dark background.
  EXPECT_FALSE(youtube.tintedWhite());
  PlatformIcon unknown(QStringLiteral("myspace"), 24);
  EXPECT_FALSE(unknown.drawsVector());
  const QImage fallback = unknown.render();
  // A single opaque pixel of 0x757575 shows that the fallback was really painted and not left
  // blank.
  bool grey = false;
  for (int y = 0; y < fallback.height() && !grey; ++y)
    for (int x = 0; x < fallback.width() && !grey; ++x)
      grey = qAlpha(fallback.pixel(x, y)) == 255 && (fallback.pixel(x, y) & 0xFFFFFF) == 0x757575;
  EXPECT_TRUE(grey);
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
  // A new icon is made after the theme change, so the result does not depend on an existing icon
  // following the theme.
  PlatformIcon tiktokLight(QStringLiteral("tiktok"), 24);
  EXPECT_FALSE(tiktokLight.tintedWhite());
}

}  // namespace
}  // namespace app::controls

namespace app::controls {
namespace {

// A panel of the shared controls in light and dark, and the confirmation over it, to look at.
TEST_F(SharedControlsTest, ScreenshotsOfThePanelAndTheConfirmation) {
  QDir dir(app::testing::screenshotDirectory());
  // The directory must exist first, because saving an image does not create missing folders.
  dir.mkpath(QStringLiteral("controls"));
  for (const bool dark : {false, true}) {
    theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::Brand::tarnu)
                                : theme::AppTheme::lightTheme(core::Brand::tarnu));
    // The panel lives on the stack within the loop, so each theme gets newly built controls and
    // the old ones go away with their panel.
    QWidget panel;
    panel.setAutoFillBackground(true);
    auto* grid = new QGridLayout(&panel);
    // The callbacks are left empty, since these switches are only looked at and never operated.
    grid->addWidget(new BrandSwitch(true, {}), 0, 0);
    grid->addWidget(new BrandSwitch(false, {}), 0, 1);
    auto* tile = new BrandSwitchListTile(true, {}, QStringLiteral("Notifications"), QStringLiteral("When a download ends"),
                                         AppGlyph::settings);
    grid->addWidget(tile, 1, 0, 1, 3);
    auto* row = new QHBoxLayout;
    // The last name has no drawing of its own, so the picture also shows the fallback icon next to
    // the known ones.
    for (const char* name : {"youtube", "tiktok", "x", "instagram", "vimeo", "myspace"})
      row->addWidget(new PlatformIcon(QString::fromLatin1(name), 32));
    grid->addLayout(row, 2, 0, 1, 3);
    AppCachedImage::Options broken;
    broken.width = 160;
    broken.height = 90;
    grid->addWidget(new AppCachedImage(QStringLiteral("gopher://nowhere/x.png"), broken), 3, 0);
    grid->addWidget(new ShimmerPlaceholder(160, 90), 3, 1);
    // The function must return a new widget at each call, as the list needs a separate row each
    // time. The layout makes the circle, line and badge children of that row, so they are deleted
    // with it.
    grid->addWidget(new SkeletonList(3, [](int) {
      auto* line = new QWidget;
      auto* lineRow = new QHBoxLayout(line);
      lineRow->addWidget(new SkeletonCircle(24));
      lineRow->addWidget(new SkeletonLine(-1, 12));
      lineRow->addWidget(new SkeletonBadge);
      return line;
    }), 3, 2);
    auto* loading = new AppStateView(AppStateViewType::loading, AppGlyph::none, QStringLiteral("Loading downloads"));
    // Fixed sizes keep the state views the same in both pictures, whatever the grid would have
    // given them.
    loading->setFixedSize(260, 200);
    grid->addWidget(loading, 4, 0);
    auto* error = new AppStateView(AppStateViewType::error, AppGlyph::errorOutline, QStringLiteral("Could not load"),
                                   QStringLiteral("Check the connection and try again."),
                                   AppStateAction{QStringLiteral("Retry"), [] {}},
                                   AppStateAction{QStringLiteral("Details"), [] {}});
    error->setFixedSize(320, 300);
    grid->addWidget(error, 4, 1);
    auto* empty = new AppEmptyView(QStringLiteral("No results"), QStringLiteral("Try another search"));
    empty->setFixedSize(260, 300);
    grid->addWidget(empty, 4, 2);
    auto* failure = new CustomErrorView(QStringLiteral("StateError"), QString());
    failure->setFixedHeight(320);
    grid->addWidget(failure, 5, 0, 1, 3);
    panel.resize(900, 1000);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Gives layout and first paints time to finish, so that the picture does not catch a
    // half-built panel.
    app::testing::runFor(200ms);
    // The %1 gives panel-light.png and panel-dark.png, so the second round does not overwrite the
    // first. save returns false when the file cannot be written, and that fails the test.
    EXPECT_TRUE(panel.grab().save(dir.filePath(QStringLiteral("controls/panel-%1.png").arg(dark ? "dark" : "light"))));
  }
  // The loop ends with the dark theme; the confirmation is meant to be seen in the light one.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
  auto* label = new QLabel(QStringLiteral("Downloads"));
  box_->addWidget(label);
  showWindow();
  QCoro::Task<bool> asking = AppConfirmDialog::show(window_.get(), QStringLiteral("Delete"),
                                                    QStringLiteral("The 3 files are removed from the disk."),
                                                    QStringLiteral("Delete 3 downloads?"));
  QDialog* dialog = nullptr;
  ASSERT_TRUE(app::testing::runUntil(
      [&dialog] {
        dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        return dialog != nullptr && dialog->isVisible();
      },
      5s));
  app::testing::runFor(200ms);
  EXPECT_TRUE(dialog->grab().save(dir.filePath(QStringLiteral("controls/confirm.png"))));
  // Escape closes the dialog so that the task can finish. Its answer must be false, and it is
  // collected before TearDown destroys the parent window.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(app::testing::awaitTask(std::move(asking), 10s));
}

}  // namespace
}  // namespace app::controls
