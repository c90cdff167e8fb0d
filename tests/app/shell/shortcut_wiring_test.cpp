// The keyboard's routes with the keyboard service's real bindings: in-app keys pressed on the
// window, system-wide keys pressed by another X client (xdotool) while the window is not focused.

#include "app/shell/shortcut_wiring.h"

#include "app/shell/shell_routes_test_support.h"
#include "features/browser/browser_open_coordinator.h"
#include "features/browser/ui/browser_preferences.h"
#include "features/browser/ui/browser_screen.h"
#include "features/browser/ui/browser_tab_notifier.h"
#include "features/browser/ui/browser_toolbar.h"
#include "features/browser/ui/find_in_page_bar.h"
#include "support/scripted_web_view_controller.h"
#include "widgets/desktop/keyboard_service.h"
#include "widgets/desktop/window_service.h"

#include <QtCore/QProcess>
#include <QtTest/QTest>

namespace app::shell::shelltest {
namespace {

// True only when xdotool ended by itself within 30 seconds with exit code 0. If the program cannot
// be started, waitForFinished() returns false, so that counts as a failure too. The key travels
// through the X server and not through this process's Qt events, which is what exercises the
// system-wide grabs.
bool shortcutTestXdotool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The keyboard and window services are reached through static calls and so outlive a single test;
// whatever showWithKeys() sets up in them has to be undone in TearDown.
class ShortcutWiringTest : public ShellRoutesTest {
 protected:
  void TearDown() override {
    // Undone in the reverse order of showWithKeys(): routes, then key bindings, then the attached
    // window, and only then the base fixture that supplied the scaffold.
    removeShortcutRoutes();
    desktop::KeyboardService::unregisterAll();
    desktop::WindowService::reset();
    ShellRoutesTest::TearDown();
  }

  // The routes with the keyboard service bound to the scaffold as the main window.
  void showWithKeys(Brand brand) {
    // make() comes first because it creates the scaffold and the routes that the next lines
    // dereference.
    make(/*withHome=*/true, brand);
    desktop::WindowService::attach(scaffold_.get(), nullptr, nullptr);
    app::testing::awaitTask(desktop::KeyboardService::initialize());
    installShortcutRoutes(*routes_);
    scaffold_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(scaffold_.get()));
    scaffold_->activateWindow();
    // Waiting for exposure is not enough: QApplication::focusWidget() is null until one of the
    // application's windows is active, and press() aims at that widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(scaffold_.get()));
  }

  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
    // Looked up at each press, because an earlier key may have moved the focus. With nothing
    // focused the window itself receives the key.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : scaffold_.get();
    QTest::keyClick(target, key, modifiers);
    // Lets queued work run before the caller checks. Steps that may take longer are awaited with
    // runUntil() in the tests.
    app::testing::runFor(30ms);
  }
};

TEST_F(ShortcutWiringTest, OnDorvickCtrlCommaOpensSettingsCtrlNGoesHomeToTheLinkFieldAndCtrlPToTheAllTab) {
  showWithKeys(Brand::dorvick);
  press(Qt::Key_Comma);
  EXPECT_EQ(destination(), navigation::AppDestination::settings);

  press(Qt::Key_N);
  // Focus can arrive after the key has been handled, so it is awaited; once the field has it, the
  // destination can be checked directly.
  ASSERT_TRUE(app::testing::runUntil([&] { return home_->field->hasFocus(); }, 5s));
  EXPECT_EQ(destination(), navigation::AppDestination::home);

  // Dorvick has a screen of its own at id 1 (explore); the player key still lands on home's list.
  scaffold_->navigation().navigateToTab(navigation::AppDestination::explore);
  ASSERT_EQ(destination(), navigation::AppDestination::explore);
  press(Qt::Key_P);
  EXPECT_EQ(destination(), navigation::AppDestination::home);
  // Counted since the start of the test, so 1 also shows that Ctrl+N went home without selecting
  // the All tab.
  EXPECT_EQ(home_->allTabSelections, 1);
}

TEST_F(ShortcutWiringTest, FindAndCloseFollowTheDestinationAndTheBrowsersAnswer) {
  showWithKeys(Brand::tarnu);
  // The last four fields are the counts expected after one Ctrl+F and one Ctrl+W.
  struct Case {
    int destination;
    bool browserAnswers;
    int finds;
    int searches;
    int closes;
    int minimizes;
  };
  // On home, Find goes to the list's search and Close minimizes, giving 0, 1, 0, 1. With a browser
  // that answers, both keys stop there, giving 1, 0, 1, 0. Settings has nothing to search, so only
  // the minimize remains.
  const std::vector<Case> cases = {
      {navigation::AppDestination::home, false, 0, 1, 0, 1},
      {navigation::AppDestination::settings, false, 0, 0, 0, 1},
      {navigation::AppDestination::browser, true, 1, 0, 1, 0},
      // No browser attached: it answers false and the fallbacks run.
      {navigation::AppDestination::browser, false, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    // The cases share one fixture, so the counters restart here; without this the second case
    // would still see the first one's search and minimize.
    browserFinds_ = browserCloses_ = minimizes_ = home_->searches = 0;
    browserAnswers_ = c.browserAnswers;
    scaffold_->navigation().navigateToTab(c.destination);
    app::testing::runFor(30ms);
    press(Qt::Key_F);
    press(Qt::Key_W);
    EXPECT_EQ(browserFinds_, c.finds);
    EXPECT_EQ(home_->searches, c.searches);
    EXPECT_EQ(browserCloses_, c.closes);
    EXPECT_EQ(minimizes_, c.minimizes);
  }
}

// The browser screen as the browser destination, its pages played by hand: entered from the rail
// it has the keyboard at once, and the window's Find and the screen's are not two bindings of one key.
TEST_F(ShortcutWiringTest, EnteredFromTheRailTheBrowserHasItsKeysAndCtrlFOpensFindInPage) {
  using app::testing::ScriptedWebViewController;
  // Tabs and page records are shared with the screen, so the test can read the tab count and play
  // page loads from outside.
  auto tabs = std::make_shared<browser::BrowserTabNotifier>();
  auto records = std::make_shared<std::vector<std::shared_ptr<ScriptedWebViewController::Record>>>();
  browser::BrowserScreen* screen = nullptr;
  // Set before showWithKeys() builds the shell. screen stays null until this factory runs, hence
  // the check for null after the first entry.
  browserDestination_ = [&](int, QWidget* page) -> QWidget* {
    browser::BrowserSessionDependencies deps;
    deps.state.tabs = tabs;
    deps.state.preferences = std::make_shared<browser::BrowserPreferences>(nullptr, QStringLiteral("tarnu"));
    deps.state.handOff = std::make_shared<browser::BrowserNavigationHandOff>();
    deps.pages.createController = ScriptedWebViewController::factory(records);
    // Reports success without launching anything outside the test.
    deps.pages.launchExternal = [](const QUrl&) { return true; };
    screen = new browser::BrowserScreen(std::move(deps), Brand::tarnu, page);
    return screen;
  };
  showWithKeys(Brand::tarnu);
  // Clicks the rail item by its object name, which ends in the destination's number, then waits
  // for the destination to change. The extra 30 ms gives focus time to settle before a key is
  // pressed.
  const auto enterFromTheRail = [&](int target) {
    auto* item = scaffold_->findChild<QWidget*>(QStringLiteral("rail_item_") + QString::number(target));
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(item, Qt::LeftButton);
    ASSERT_TRUE(app::testing::runUntil([&] { return destination() == target; }, 5s));
    app::testing::runFor(30ms);
  };
  enterFromTheRail(navigation::AppDestination::browser);
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(screen->isVisible());
  const QString page = QStringLiteral("https://media.example/article");
  screen->session().pageCommands().loadActiveUrl(page);
  // The load must have created a page controller by now, since back() on an empty vector is
  // undefined.
  ASSERT_FALSE(records->empty());
  ScriptedWebViewController::playLoad(*records->back(), page);
  app::testing::runFor(30ms);

  // Away and back by the rail: the keys act without a click on the page.
  enterFromTheRail(navigation::AppDestination::home);
  enterFromTheRail(navigation::AppDestination::browser);
  press(Qt::Key_L);
  EXPECT_TRUE(screen->toolbar()->addressField()->hasFocus())
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
  // Ctrl+L left the focus in the address field, so the rail trip is repeated to try the next key
  // from a fresh entry as well.
  enterFromTheRail(navigation::AppDestination::home);
  enterFromTheRail(navigation::AppDestination::browser);
  press(Qt::Key_T);
  // The tab that was already there plus the one Ctrl+T opened. One is closed again below, so the
  // find steps run with a single tab.
  EXPECT_EQ(tabs->state().tabs.size(), 2);
  screen->session().tabCommands().closeActiveTab();
  app::testing::runFor(30ms);

  // Find opens the page's bar from the page and from the address field.
  press(Qt::Key_F);
  ASSERT_TRUE(app::testing::runUntil([&] { return screen->findBar()->isVisible(); }, 5s));
  EXPECT_TRUE(screen->findBar()->field()->hasFocus());
  // Still 0, so the window's own Find did not run its fallback on home for the same key press.
  EXPECT_EQ(home_->searches, 0);
  // The modifier is given explicitly because press() adds Ctrl by default.
  press(Qt::Key_Escape, Qt::NoModifier);
  ASSERT_TRUE(app::testing::runUntil([&] { return !screen->findBar()->isVisible(); }, 5s));
  press(Qt::Key_L);
  ASSERT_TRUE(screen->toolbar()->addressField()->hasFocus());
  // Pressed with a text field focused this time: the field must not swallow the key.
  press(Qt::Key_F);
  ASSERT_TRUE(app::testing::runUntil([&] { return screen->findBar()->isVisible(); }, 5s));
  EXPECT_EQ(home_->searches, 0);
}

TEST_F(ShortcutWiringTest, PasteAndPiPKeysReachHomeAndThePlayerAndDoNothingOnceTheShellIsGone) {
  showWithKeys(Brand::tarnu);
  scaffold_->navigation().navigateToTab(navigation::AppDestination::settings);
  press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(app::testing::runUntil([&] { return home_->pastes == 1; }, 5s));
  // The key was pressed on settings, so the paste also has to bring home forward.
  EXPECT_EQ(destination(), navigation::AppDestination::home);
  press(Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(pip_->toggles, 1);

  // The shell gone (the window stays): the in-app keys are ignored.
  routes_.reset();
  // Both keys worked or would have had a visible effect before the routes went: the first would
  // raise toggles to 2, the second would leave home for settings.
  press(Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
  press(Qt::Key_Comma);
  EXPECT_EQ(pip_->toggles, 1);
  EXPECT_EQ(destination(), navigation::AppDestination::home);
}

TEST_F(ShortcutWiringTest, TheSystemWideKeysActThroughTheRootWindowGrabs) {
  showWithKeys(Brand::tarnu);
  const auto registrations = desktop::KeyboardService::registrations();
  // Checked before any key is sent, so a combination that could not be registered fails here with
  // its reason and not later as a timeout. The three are the ones pressed below: Ctrl+Shift+D,
  // Ctrl+Alt+S and Ctrl+Alt+V.
  const auto systemWide = std::count_if(registrations.begin(), registrations.end(), [](const auto& registration) {
    return registration.scope == desktop::KeyboardService::Scope::system;
  });
  ASSERT_EQ(systemWide, 3) << "another client holds one of the combinations";
  scaffold_->navigation().navigateToTab(navigation::AppDestination::settings);
  scaffold_->clearFocus();

  ASSERT_TRUE(shortcutTestXdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+d")}));
  // The key comes back through the X server from another process, hence the longer wait.
  ASSERT_TRUE(app::testing::runUntil([&] { return shows_ == 1 && home_->field->hasFocus(); }, 10s));
  EXPECT_EQ(destination(), navigation::AppDestination::home);

  ASSERT_TRUE(shortcutTestXdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+s")}));
  ASSERT_TRUE(app::testing::runUntil([&] { return toggles_ == 1; }, 10s));

  // Leaves home again, so that arriving there proves the paste key's own navigation.
  scaffold_->navigation().navigateToTab(navigation::AppDestination::settings);
  ASSERT_TRUE(shortcutTestXdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+v")}));
  ASSERT_TRUE(app::testing::runUntil([&] { return home_->pastes == 1; }, 10s));
  EXPECT_EQ(destination(), navigation::AppDestination::home);
  // Ctrl+Shift+D and Ctrl+Alt+V each showed the window once; Ctrl+Alt+S is counted in toggles_ and
  // adds nothing here.
  EXPECT_EQ(shows_, 2);
}

}  // namespace
}  // namespace app::shell::shelltest
