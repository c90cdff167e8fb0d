// The download manager toolbar in real widgets: where the layout puts the tabs and the controls,
// the trailing-anchored controls row, the view mode menu over a real preference file (read again
// after a restart), the collapsible search's open and close rules, and screenshots of the
// toolbar in both themes.

#include "features/download_views/list/toolbar/collapsible_download_search.h"
#include "features/download_views/list/toolbar/download_manager_toolbar.h"

#include "features/settings/data/settings_repository_impl.h"
#include "features/settings/settings_test_support.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/quiet_stand_ins.h"
#include "support/temp_dir.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;

// A stand-in control of a fixed size.
QWidget* dmtBlock(int width, int height, QWidget* parent = nullptr) {
  auto* block = new QWidget(parent);
  block->setFixedSize(width, height);
  return block;
}

// A row of `count` 40 px buttons, 8 apart.
QWidget* dmtRow(int count) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  for (int i = 0; i < count; ++i) {
    auto* button = new QToolButton(row);
    button->setObjectName(QStringLiteral("control-%1").arg(i));
    button->setFixedSize(40, 40);
    layout->addWidget(button);
  }
  return row;
}

// A shown host window and the settings notifier over a real preference file, opened again for a
// restart.
class ToolbarWindowTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    l10n::activateLanguage(QStringLiteral("en"));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    host_.resize(900, 700);
    host_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
  }

  void TearDown() override {
    closeSettings();
    TempDirTest::TearDown();
  }

  settings::SettingsNotifier& openSettings() {
    closeSettings();
    store_ = settings::testing::openStore(tempDir().filePath(QStringLiteral("preferences.json")));
    auto source = settings::SettingsLocalDatasource::create(store_, secrets_);
    auto repository = std::make_shared<settings::SettingsRepositoryImpl>(source, core::Brand::tarnu);
    const QString folder = tempDir().path();
    settings_ =
        std::make_unique<settings::SettingsNotifier>(repository, std::make_shared<app::testing::IgnoringProxySink>(),
                                                     [folder] { return core::Result<QString>::success(folder); });
    settings::SettingsNotifier* notifier = settings_.get();
    EXPECT_TRUE(settings::testing::waitUntil([notifier] { return notifier->isLoaded(); }));
    return *settings_;
  }

  void closeSettings() {
    settings_.reset();
    store_.reset();
    settings::testing::drainEvents();
  }

  QWidget host_;
  std::shared_ptr<core::InMemorySecureStorage> secrets_ = std::make_shared<core::InMemorySecureStorage>();
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<settings::SettingsNotifier> settings_;
};

class DownloadManagerToolbarTest : public ToolbarWindowTest {};

TEST_F(DownloadManagerToolbarTest, ControlsStandBesideTheTabsUntilTheRoomFallsBelow220) {
  struct Case {
    int tabs;
    bool sideBySide;
  };
  for (const Case c : {Case{700, true}, Case{765, false}}) {
    SCOPED_TRACE(c.tabs);
    QWidget toolbar;
    auto* layout = new DownloadManagerToolbarLayout(&toolbar);
    QWidget* tabs = dmtBlock(c.tabs, 36);
    // Six controls want 280 px, more than either room.
    auto* controls = new DownloadManagerControlsScroll(dmtRow(6));
    layout->setLeading(tabs);
    layout->setTrailing(controls);
    toolbar.resize(1000, layout->heightForWidth(1000));
    toolbar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&toolbar));
    EXPECT_EQ(layout->sideBySide(), c.sideBySide);
    EXPECT_EQ(tabs->geometry().topLeft().x(), 0);
    EXPECT_EQ(controls->geometry().right() + 1, 1000);
    if (c.sideBySide) {
      // Room 284: the controls get at most that, centred against the taller child.
      EXPECT_EQ(controls->width(), 280);
      EXPECT_EQ(toolbar.height(), 40);
      EXPECT_EQ(tabs->y(), 2);
    } else {
      // Room 219: under the tabs, 8 below them, at the right edge, the whole row wide.
      EXPECT_EQ(controls->y(), 36 + 8);
      EXPECT_EQ(controls->width(), 280);
      EXPECT_EQ(toolbar.height(), 36 + 8 + 40);
    }
  }
}

TEST_F(DownloadManagerToolbarTest, UnboundedWidthsStandSideBySideAndRowsAnchorAtTheTrailingEdge) {
  const DownloadManagerToolbarGeometry free =
      layOutDownloadManagerToolbar(std::nullopt, QSize(900, 30), [](std::optional<int>) { return QSize(500, 40); });
  EXPECT_TRUE(free.sideBySide);
  EXPECT_EQ(free.size, QSize(900 + 16 + 500, 40));
  EXPECT_EQ(free.leading.y(), 5);
  EXPECT_EQ(free.trailing.x(), 916);

  // A row too wide for its room shows its trailing end first, or its leading end when asked.
  for (const bool preserve : {false, true}) {
    SCOPED_TRACE(preserve);
    DownloadManagerControlsScroll scroll(dmtRow(10), preserve);
    // Where the window becomes active (the pointer over it, no window manager) its first control
    // would take the focus and scroll itself into view: this case is about the anchor alone.
    for (auto* control : scroll.row()->findChildren<QToolButton*>()) control->setFocusPolicy(Qt::NoFocus);
    scroll.resize(200, 40);
    scroll.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll));
    // Active when it goes, too: its own closing then changes the focus.
    scroll.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&scroll));
    app::testing::runFor(20ms);
    const QRect shown = scroll.visibleRowRect();
    const int rowWidth = scroll.row()->width();
    EXPECT_EQ(rowWidth, 10 * 40 + 9 * 8);
    if (preserve) {
      EXPECT_EQ(shown.left(), 0);
    } else {
      EXPECT_EQ(shown.right() + 1, rowWidth);
    }
  }
  // A scroller that is a window of its own, active with a control focused, goes without its
  // focus handling running on what is left of it.
  {
    auto* window = new DownloadManagerControlsScroll(dmtRow(2));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    window->row()->findChild<QToolButton*>()->setFocus();
    app::testing::runFor(20ms);
    delete window;
  }
  // A narrow row sits at the trailing edge of a wide scroll.
  DownloadManagerControlsScroll narrow(dmtRow(2));
  narrow.resize(400, 40);
  narrow.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&narrow));
  app::testing::runFor(20ms);
  EXPECT_EQ(narrow.row()->mapTo(&narrow, QPoint(narrow.row()->width(), 0)).x(), 400);
}

TEST_F(DownloadManagerToolbarTest, TheViewModeChoiceIsStoredAndSurvivesARestart) {
  {
    DownloadViewModeMenu odd{QString()};
    EXPECT_EQ(odd.effectiveValue(), QStringLiteral("list"));
    EXPECT_EQ(odd.currentLabel(), l10n::AppLocalizations::downloadsViewList());
    odd.showMenu();
    ASSERT_NE(odd.openMenu(), nullptr);
    for (QAction* action : odd.openMenu()->actions()) {
      EXPECT_EQ(action->isChecked(), action->objectName() == QLatin1String("downloads-view-mode-option-list"));
    }
    odd.openMenu()->close();
  }

  settings::SettingsNotifier& settings = openSettings();
  auto menu = std::make_unique<DownloadViewModeMenu>();
  bindDownloadViewModeMenu(menu.get(), &settings);
  EXPECT_EQ(menu->effectiveValue(), QStringLiteral("list"));
  QSignalSpy changes(menu.get(), &DownloadViewModeMenu::viewModeChanged);
  menu->show();
  menu->click();
  ASSERT_TRUE(app::testing::runUntil([&] { return menu->openMenu() && menu->openMenu()->isVisible(); }, 2s));
  QAction* grid = menu->openMenu()->findChild<QAction*>(QStringLiteral("downloads-view-mode-option-grid"));
  ASSERT_NE(grid, nullptr);
  grid->trigger();
  ASSERT_TRUE(app::testing::runUntil([&] { return settings.savedCount() > 0; }, 5s));
  EXPECT_EQ(menu->effectiveValue(), QStringLiteral("grid"));
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.at(0).at(0).value<DownloadListViewMode>(), DownloadListViewMode::grid);
  menu.reset();

  // A restart: the preference file read again.
  settings::SettingsNotifier& again = openSettings();
  EXPECT_EQ(again.state().downloadsViewMode, QStringLiteral("grid"));
  DownloadViewModeMenu reopened;
  bindDownloadViewModeMenu(&reopened, &again);
  EXPECT_EQ(reopened.viewMode(), DownloadListViewMode::grid);
  EXPECT_EQ(reopened.toolTip(), l10n::AppLocalizations::downloadsViewGrid());
}

class CollapsibleDownloadSearchTest : public ToolbarWindowTest {
 protected:
  std::unique_ptr<CollapsibleDownloadSearch> make(bool keepOpen) {
    CollapsibleDownloadSearchOptions options;
    options.hint = QStringLiteral("Search downloads");
    options.keepOpen = keepOpen;
    auto search = std::make_unique<CollapsibleDownloadSearch>(&text_, options, &host_);
    search->move(20, 20);
    search->show();
    return search;
  }

  DownloadSearchText text_;
};

TEST_F(CollapsibleDownloadSearchTest, OpensForTextAndFocusAndClosesWhenEmptyAndUnfocused) {
  // Created with text: open.
  text_.setText(QStringLiteral("cat"));
  EXPECT_TRUE(make(false)->isExpanded());
  text_.clear();
  // Keep open: open, without an end button while empty.
  {
    auto kept = make(true);
    EXPECT_TRUE(kept->isExpanded());
    EXPECT_FALSE(kept->showsEndButton());
    text_.setText(QStringLiteral("x"));
    EXPECT_TRUE(kept->showsEndButton());
    text_.clear();
    EXPECT_TRUE(kept->isExpanded());
  }

  auto search = make(false);
  EXPECT_FALSE(search->isExpanded());
  // Text from outside opens it without taking the focus; clearing it while unfocused closes it.
  text_.setText(QStringLiteral("dog"));
  EXPECT_TRUE(search->isExpanded());
  EXPECT_FALSE(search->field()->hasFocus());
  text_.clear();
  EXPECT_FALSE(search->isExpanded());

  // The button opens and focuses; typing reaches the owner's text.
  host_.activateWindow();
  QTest::mouseClick(search->toggleButton(), Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return search->field()->hasFocus(); }, 2s));
  EXPECT_TRUE(search->isExpanded());
  QTest::keyClicks(search->field(), QStringLiteral("bird"));
  EXPECT_EQ(text_.text(), QStringLiteral("bird"));
  EXPECT_EQ(search->endButton()->property("endAction").toString(), QStringLiteral("clear"));

  // Escape with text clears it and stays open and focused; a second Escape closes.
  QTest::keyClick(search->field(), Qt::Key_Escape);
  EXPECT_TRUE(text_.text().isEmpty());
  EXPECT_TRUE(search->isExpanded());
  EXPECT_TRUE(search->field()->hasFocus());
  EXPECT_EQ(search->endButton()->property("endAction").toString(), QStringLiteral("close"));
  QTest::keyClick(search->field(), Qt::Key_Escape);
  EXPECT_FALSE(search->isExpanded());

  // A click outside: an empty field closes, a field with text stays open.
  for (const bool withText : {false, true}) {
    SCOPED_TRACE(withText);
    search->open();
    ASSERT_TRUE(app::testing::runUntil([&] { return search->field()->hasFocus(); }, 2s));
    if (withText) QTest::keyClicks(search->field(), QStringLiteral("fish"));
    QTest::mouseClick(&host_, Qt::LeftButton, {}, QPoint(600, 600));
    EXPECT_FALSE(search->field()->hasFocus());
    EXPECT_EQ(search->isExpanded(), withText);
  }
}

}  // namespace
}  // namespace app::download_views
