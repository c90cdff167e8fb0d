// The drawer's frame in real windows: the slide in and out, Escape and the backdrop, the focus given
// back, a reopen during the closing, clicks through a closing frame; then the whole drawer in the
// main window's scaffold over a real history, opened from a home button and handing its downloads
// to home, with screenshots in light and dark for a person to look at.

#include "features/home/drawer/history_drawer_wrapper.h"

#include "core/config/brand_config.h"
#include "features/home/drawer/drawer_fixture.h"
#include "features/home/drawer/extraction_history_drawer.h"
#include "features/home/drawer/history_drawer_bulk_bar.h"
#include "features/home/drawer/history_drawer_list.h"
#include "l10n/app_localizations.h"
#include "support/build_paths.h"
#include "support/loopback_http_server.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/home_screen_state_stand_in.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QBuffer>
#include <QtGui/QImage>

#include <QtCore/QDir>
#include <QtCore/QVariantAnimation>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using l10n::AppLocalizations;

class HistoryDrawerWrapperTest : public testing::DrawerFixture {
 protected:
  void SetUp() override {
    DrawerFixture::SetUp();
    l10n::activateLanguage(QStringLiteral("en"));
    window_ = new QWidget;
    window_->resize(1200, 800);
    // Fixed places, so that the points below are known without a layout pass.
    historyButton_ = new QPushButton(QStringLiteral("History"), window_);
    historyButton_->setObjectName(QStringLiteral("history_button"));
    historyButton_->setGeometry(10, 10, 120, 32);
    content_ = new QPushButton(QStringLiteral("Content"), window_);
    content_->setGeometry(0, 50, 1200, 750);
    QObject::connect(content_, &QPushButton::clicked, [this] { ++contentClicks_; });
  }
  void TearDown() override {
    delete window_;
    DrawerFixture::TearDown();
  }

  // The frame over the window, its flag held here as the shell holds it; `closes` says whether
  // onClose lowers the flag.
  HistoryDrawerWrapper* frame(bool open = false, bool closes = true,
                              std::function<QList<downloads::CacheEntry>()> entries = {}) {
    ExtractionHistoryDrawerServices services = this->services();
    if (entries) services.entries = std::move(entries);
    ExtractionHistoryDrawerActions actions = this->actions();
    frame_ = new HistoryDrawerWrapper(
        [services, actions](QWidget* parent) { return new ExtractionHistoryDrawer(services, actions, parent); },
        [this, closes] {
          ++onClose_;
          if (closes) frame_->setOpen(false);
        },
        open, window_);
    frame_->setGeometry(window_->rect());
    QObject::connect(historyButton_, &QPushButton::clicked, frame_, [this] { frame_->setOpen(!frame_->isOpen()); });
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
    window_->activateWindow();
    app::testing::runUntil([this] { return QApplication::activeWindow() == window_; }, 2s);
    return frame_;
  }

  bool settled(HistoryDrawerWrapper::Phase phase) {
    return app::testing::runUntil([&] { return frame_->phase() == phase; }, 3s);
  }

  QWidget* window_ = nullptr;
  QPushButton* historyButton_ = nullptr;
  QPushButton* content_ = nullptr;
  HistoryDrawerWrapper* frame_ = nullptr;
  int onClose_ = 0;
  int contentClicks_ = 0;
};

TEST_F(HistoryDrawerWrapperTest, AFrameCreatedOpenShowsThePanelAtOnce) {
  HistoryDrawerWrapper* shown = frame(true);
  EXPECT_EQ(shown->phase(), HistoryDrawerWrapper::Phase::open);
  EXPECT_DOUBLE_EQ(shown->progress(), 1.0);
  ASSERT_NE(shown->drawer(), nullptr);
  EXPECT_EQ(shown->drawer()->geometry(), QRect(1200 - 520, 0, 520, 800));
}

TEST_F(HistoryDrawerWrapperTest, OpenedByKeyboardItSlidesInAndEscapeGivesTheFocusBackOnceItHasSlidOut) {
  seedMixedHistory();
  HistoryDrawerWrapper* shown = frame();
  EXPECT_FALSE(shown->isVisible());
  historyButton_->setFocus();
  QTest::keyClick(historyButton_, Qt::Key_Space);
  EXPECT_EQ(shown->phase(), HistoryDrawerWrapper::Phase::opening);
  ASSERT_NE(shown->drawer(), nullptr);
  // Part way in, the panel is still shifted to the right and the backdrop is light. The slide is
  // held there: on a busy machine the event loop can come back only after the slide has ended.
  auto* slide = shown->findChild<QVariantAnimation*>();
  ASSERT_NE(slide, nullptr);
  slide->pause();
  slide->setCurrentTime(slide->duration() / 3);
  EXPECT_GT(shown->drawer()->x(), 1200 - 520);
  slide->resume();
  ASSERT_TRUE(settled(HistoryDrawerWrapper::Phase::open));
  EXPECT_EQ(shown->drawer()->x(), 1200 - 520);
  // The window's own focus child is followed rather than the application's: a loaded X server
  // without a window manager may take the activation away, which moves no focus inside the window.
  EXPECT_EQ(window_->focusWidget(), shown->drawer()->header().closeButton());

  // Tab stays inside the panel.
  for (int i = 0; i < 30; ++i) {
    QTest::keyClick(window_->focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(shown->drawer()->isAncestorOf(window_->focusWidget()));
  }
  // Escape is a shortcut, which only an active window hears (as only an active window gets keys).
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  QTest::keyClick(window_->focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(onClose_, 1);
  EXPECT_EQ(shown->phase(), HistoryDrawerWrapper::Phase::closing);
  // Nothing is given back before the panel is out.
  EXPECT_NE(window_->focusWidget(), historyButton_);
  ASSERT_TRUE(settled(HistoryDrawerWrapper::Phase::closed));
  EXPECT_EQ(shown->drawer(), nullptr);
  EXPECT_FALSE(shown->isVisible());
  EXPECT_EQ(window_->focusWidget(), historyButton_);
}

TEST_F(HistoryDrawerWrapperTest, AReopenDuringTheClosingKeepsTabSelectionAndScrollAndALaterOneStartsFresh) {
  QList<downloads::CacheEntry> many;
  for (int i = 0; i < 60; ++i) {
    downloads::CacheEntry entry;
    entry.videoInfo.url = QStringLiteral("https://v.example/watch?v=%1").arg(i);
    entry.videoInfo.title = QStringLiteral("Clip %1").arg(i);
    many.append(entry);
  }
  for (int i = 0; i < 5; ++i) {
    downloads::CacheEntry entry;
    entry.videoInfo.url = QStringLiteral("https://v.example/@c%1").arg(i);
    many.append(entry);
  }
  frame(false, true, [many] { return many; });
  historyButton_->setFocus();
  frame_->setOpen(true);
  ASSERT_TRUE(settled(HistoryDrawerWrapper::Phase::open));
  ExtractionHistoryDrawer* drawer = frame_->drawer();
  QTest::mouseClick(drawer->header().tabChip(ClipboardHistoryTab::video), Qt::LeftButton);
  const HistoryRowLayout first = drawer->list()->rowLayout(0);
  QTest::mouseClick(drawer->list()->viewport(), Qt::LeftButton, {}, first.check.center());
  drawer->list()->verticalScrollBar()->setValue(900);
  const int scrolled = drawer->list()->verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);

  frame_->setOpen(false);
  // Turned round part way out, wherever a busy machine's event loop would have let it get to.
  auto* slide = frame_->findChild<QVariantAnimation*>();
  ASSERT_NE(slide, nullptr);
  slide->pause();
  slide->setCurrentTime(slide->duration() / 4);
  ASSERT_EQ(frame_->phase(), HistoryDrawerWrapper::Phase::closing);
  const double turnedAt = frame_->progress();
  ASSERT_LT(turnedAt, 1.0);
  slide->resume();
  frame_->setOpen(true);
  // It turns round where it was, with the same panel.
  EXPECT_NEAR(frame_->progress(), turnedAt, 0.05);
  ASSERT_EQ(frame_->drawer(), drawer);
  ASSERT_TRUE(settled(HistoryDrawerWrapper::Phase::open));
  EXPECT_EQ(drawer->viewState().tab(), ClipboardHistoryTab::video);
  EXPECT_EQ(drawer->viewState().selected().size(), 1);
  EXPECT_EQ(drawer->list()->verticalScrollBar()->value(), scrolled);
  // The interrupted closing gave nothing back.
  EXPECT_TRUE(drawer->isAncestorOf(QApplication::focusWidget()));

  frame_->setOpen(false);
  ASSERT_TRUE(settled(HistoryDrawerWrapper::Phase::closed));
  EXPECT_EQ(QApplication::focusWidget(), historyButton_);
  frame_->setOpen(true);
  ASSERT_NE(frame_->drawer(), nullptr);
  EXPECT_EQ(frame_->drawer()->viewState().tab(), ClipboardHistoryTab::all);
  EXPECT_TRUE(frame_->drawer()->viewState().selected().isEmpty());
  EXPECT_EQ(frame_->drawer()->list()->verticalScrollBar()->value(), 0);
}

TEST_F(HistoryDrawerWrapperTest, TheBackdropClosesAndWhileClosingClicksReachTheContentUnderneath) {
  HistoryDrawerWrapper* shown = frame(true);
  // A press on the panel is the panel's.
  QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(1200 - 260, 500));
  EXPECT_EQ(onClose_, 0);
  QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(300, 500));
  EXPECT_EQ(onClose_, 1);
  ASSERT_EQ(shown->phase(), HistoryDrawerWrapper::Phase::closing);
  // The backdrop and the panel let clicks through while they go.
  const QPoint onBackdrop = content_->mapFrom(window_, QPoint(300, 400));
  const QPoint underPanel = content_->mapFrom(window_, QPoint(1200 - 100, 400));
  QWidget* atBackdrop = window_->childAt(QPoint(300, 400));
  QWidget* atPanel = window_->childAt(QPoint(1200 - 100, 400));
  EXPECT_EQ(atBackdrop, content_);
  EXPECT_EQ(atPanel, content_);
  QTest::mouseClick(content_, Qt::LeftButton, {}, onBackdrop);
  QTest::mouseClick(content_, Qt::LeftButton, {}, underPanel);
  EXPECT_EQ(contentClicks_, 2);
  EXPECT_EQ(onClose_, 1);
}

TEST_F(HistoryDrawerWrapperTest, EscapeAsksToCloseOncePerKeyEventRepeatsIncluded) {
  HistoryDrawerWrapper* shown = frame(true, false);
  shown->drawer()->focusCloseButton();
  QWidget* focused = QApplication::focusWidget();
  ASSERT_TRUE(shown->drawer()->isAncestorOf(focused));
  QTest::keyClick(focused, Qt::Key_Escape);
  QTest::sendKeyEvent(QTest::KeyAction::Press, focused, Qt::Key_Escape, QString(), Qt::NoModifier);
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(focused, &repeat);
  QTest::sendKeyEvent(QTest::KeyAction::Release, focused, Qt::Key_Escape, QString(), Qt::NoModifier);
  EXPECT_EQ(onClose_, 3);
  // With a modifier it is not the close key.
  QTest::keyClick(focused, Qt::Key_Escape, Qt::ShiftModifier);
  EXPECT_EQ(onClose_, 3);
}

// ---- in the main window ----

class DrawerTestHome final : public QWidget, public navigation::HomeScreenStateStandIn {
 public:
  explicit DrawerTestHome(const navigation::HomeScreenHooks& hooks, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    historyButton = new QPushButton(AppLocalizations::homeClipboard(), this);
    historyButton->setObjectName(QStringLiteral("home_history_button"));
    column->addWidget(historyButton, 0, Qt::AlignLeft);
    column->addStretch(1);
    QObject::connect(historyButton, &QPushButton::clicked, this, [hooks] { hooks.toggleHistoryDrawer(); });
  }
  void downloadClipboardHistoryItem(const downloads::VideoInfo& info, bool forceOptions) override {
    single.append({info.url, forceOptions});
  }
  void downloadClipboardHistoryItems(const QList<downloads::VideoInfo>& items) override {
    QStringList urls;
    for (const downloads::VideoInfo& item : items) urls.append(item.url);
    batches.append(urls);
  }

  QPushButton* historyButton = nullptr;
  QList<std::pair<QString, bool>> single;
  QList<QStringList> batches;
};

class HistoryDrawerWindowTest : public testing::DrawerFixture {
 protected:
  void SetUp() override {
    DrawerFixture::SetUp();
    l10n::activateLanguage(QStringLiteral("en"));
    QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("home/drawer"));
  }
  void TearDown() override {
    delete scaffold_;
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    DrawerFixture::TearDown();
  }

  // The scaffold with the frame in its drawer slot, wired to home as the application wires it.
  void build(bool dark) {
    theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::Brand::tarnu) : theme::AppTheme::lightTheme(core::Brand::tarnu),
                           false);
    navigation::AppScaffoldDependencies dependencies;
    dependencies.brand = core::Brand::tarnu;
    dependencies.createHome = [this](const navigation::HomeScreenHooks& hooks, QWidget* parent) {
      home_ = new DrawerTestHome(hooks, parent);
      return home_;
    };
    scaffold_ = new navigation::AppScaffold(std::move(dependencies));
    QPointer<navigation::AppScaffold> shell(scaffold_);
    ExtractionHistoryDrawerActions actions;
    actions.onItemTap = actions.onItemOptions = [shell](const downloads::VideoInfo& info) {
      if (auto* home = shell ? shell->homeScreenState() : nullptr) home->downloadClipboardHistoryItem(info, true);
    };
    actions.onDownloadItems = [shell](const QList<downloads::VideoInfo>& items) {
      if (auto* home = shell ? shell->homeScreenState() : nullptr) home->downloadClipboardHistoryItems(items);
    };
    actions.onClose = [shell] {
      if (shell) shell->closeHistoryDrawer();
    };
    ExtractionHistoryDrawerServices services = this->services();
    auto* frame = new HistoryDrawerWrapper(
        [services, actions](QWidget* parent) { return new ExtractionHistoryDrawer(services, actions, parent); },
        actions.onClose, false, scaffold_);
    frame_ = frame;
    scaffold_->layers().setHistoryDrawer(frame, [frame](bool open) { frame->setOpen(open); });
    scaffold_->resize(1400, 900);
    scaffold_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(scaffold_));
    scaffold_->activateWindow();
    app::testing::runUntil([this] { return QApplication::activeWindow() == scaffold_; }, 2s);
    app::testing::runFor(50ms);
  }

  bool settled(HistoryDrawerWrapper::Phase phase) {
    return app::testing::runUntil([&] { return frame_->phase() == phase; }, 3s);
  }

  QString shot(const QString& name) const {
    return app::testing::screenshotDirectory() + QStringLiteral("/home/drawer/") + name + QStringLiteral(".png");
  }

  navigation::AppScaffold* scaffold_ = nullptr;
  DrawerTestHome* home_ = nullptr;
  QPointer<HistoryDrawerWrapper> frame_;
};

TEST_F(HistoryDrawerWindowTest, OverARealHistoryInLightAndDark) {
  app::testing::LoopbackHttpServer server;
  const QColor tints[] = {QColor(230, 120, 40), QColor(40, 140, 220), QColor(120, 80, 200)};
  for (int i = 1; i <= 3; ++i) {
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(tints[i - 1]);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    server.addBody(QStringLiteral("/thumb%1.png").arg(i), bytes, "image/png");
  }
  seedMixedHistory(server.baseUrl());
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    build(dark);
    // Opened by keyboard from home's button.
    home_->historyButton->setFocus();
    QTest::keyClick(home_->historyButton, Qt::Key_Space);
    ASSERT_TRUE(scaffold_->historyDrawerOpen());
    ASSERT_TRUE(settled(HistoryDrawerWrapper::Phase::open));
    ExtractionHistoryDrawer* drawer = frame_->drawer();
    ASSERT_NE(drawer, nullptr);
    EXPECT_EQ(drawer->geometry().width(), 520);
    EXPECT_EQ(drawer->viewState().counts(), (ClipboardTabCounts{7, 3, 2, 2}));
    // Under the application's theme the chips' and the header buttons' tooltips wait 500 ms.
    for (QWidget* widget : {static_cast<QWidget*>(drawer->header().tabChip(ClipboardHistoryTab::video)),
                            static_cast<QWidget*>(drawer->header().closeButton()),
                            static_cast<QWidget*>(drawer->header().clearAllButton())}) {
      EXPECT_FALSE(widget->toolTip().isEmpty()) << widget->objectName().toStdString();
      EXPECT_EQ(widget->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, widget), 500)
          << widget->objectName().toStdString();
    }
    app::testing::runFor(600ms);  // the thumbnails arrive
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    EXPECT_TRUE(scaffold_->grab().save(shot(QStringLiteral("drawer_all_") + theme)));

    // Bulk download on the video tab: the videos to home, in order.
    QTest::mouseClick(drawer->header().tabChip(ClipboardHistoryTab::video), Qt::LeftButton);
    QTest::mouseClick(drawer->list()->viewport(), Qt::LeftButton, {}, drawer->list()->rowLayout(1).check.center());
    app::testing::runFor(50ms);
    EXPECT_TRUE(scaffold_->grab().save(shot(QStringLiteral("drawer_video_selected_") + theme)));
    QTest::mouseClick(drawer->bulk().clearSelectionButton(), Qt::LeftButton);
    QTest::mouseClick(drawer->bulk().downloadAllButton(), Qt::LeftButton);
    ASSERT_TRUE(app::testing::runUntil([&] { return home_->batches.size() == 1; }, 3s));
    EXPECT_EQ(home_->batches.first(),
              (QStringList{QStringLiteral("https://www.youtube.com/watch?v=v3"), QStringLiteral("https://vimeo.com/video/222"),
                           QStringLiteral("https://www.youtube.com/watch?v=v1")}));

    // Writes refused: Delete shows the message and the row stays.
    *refuse_ = true;
    drawer->list()->setFocus();
    drawer->list()->setCurrentIndex(drawer->model()->index(0));
    QTest::keyClick(drawer->list(), Qt::Key_Delete);
    ASSERT_TRUE(app::testing::runUntil([&] {
      controls::SnackToast* toast = controls::AppSnackBar::current(drawer);
      return toast && toast->message() == AppLocalizations::extractionHistorySaveFailed();
    }, 3s));
    EXPECT_EQ(drawer->model()->rowCount(), 3);
    EXPECT_EQ(listed().size(), 7);
    app::testing::runFor(300ms);
    EXPECT_TRUE(scaffold_->grab().save(shot(QStringLiteral("drawer_save_failed_") + theme)));
    controls::AppSnackBar::dismiss(drawer);
    *refuse_ = false;

    // Escape closes, and once it has slid out the focus is back on the button that opened it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(scaffold_->historyDrawerOpen());
    ASSERT_TRUE(settled(HistoryDrawerWrapper::Phase::closed));
    EXPECT_EQ(QApplication::focusWidget(), home_->historyButton);

    delete scaffold_;
    scaffold_ = nullptr;
  }
}

TEST_F(HistoryDrawerWindowTest, AnEmptyHistoryInLightAndDark) {
  for (bool dark : {false, true}) {
    build(dark);
    scaffold_->toggleHistoryDrawer();
    ASSERT_TRUE(settled(HistoryDrawerWrapper::Phase::open));
    EXPECT_TRUE(frame_->drawer()->emptyState()->isVisible());
    EXPECT_TRUE(scaffold_->grab().save(shot(QStringLiteral("drawer_empty_") + (dark ? QStringLiteral("dark") : QStringLiteral("light")))));
    delete scaffold_;
    scaffold_ = nullptr;
  }
}

// Right to left the panel sits at the start edge's mirror and its rows mirror too.
TEST_F(HistoryDrawerWindowTest, RightToLeft) {
  seedMixedHistory();
  build(false);
  scaffold_->setLayoutDirection(Qt::RightToLeft);
  scaffold_->toggleHistoryDrawer();
  ASSERT_TRUE(settled(HistoryDrawerWrapper::Phase::open));
  ExtractionHistoryDrawer* drawer = frame_->drawer();
  EXPECT_EQ(drawer->x(), 0);
  const HistoryRowLayout row = drawer->list()->rowLayout(0);
  EXPECT_GT(row.check.left(), row.thumbnail.left());
  EXPECT_LT(row.download.left(), row.options.left());
  // A swipe towards the start goes right here.
  drawer->list()->setCurrentIndex(drawer->model()->index(0));
  app::testing::runFor(50ms);
  EXPECT_TRUE(scaffold_->grab().save(shot(QStringLiteral("drawer_all_rtl"))));
}

}  // namespace
}  // namespace app::home
