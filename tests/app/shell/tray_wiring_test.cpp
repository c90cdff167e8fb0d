// The tray menu's items that lead into the main window, triggered as a click on the menu would,
// with the window service showing the real window first.

#include "app/shell/tray_wiring.h"

#include "app/shell/shell_routes_test_support.h"
#include "widgets/desktop/window_service.h"

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QMenu>

namespace app::shell::shelltest {
namespace {

class TrayWiringTest : public ShellRoutesTest {
 protected:
  void TearDown() override {
    // The routes come off the tray before the window is detached and the base fixture is torn
    // down.
    removeTrayMenuRoutes(tray_);
    desktop::WindowService::reset();
    ShellRoutesTest::TearDown();
  }

  // Leaves the window hidden, so a test can tell whether a menu item showed it.
  void makeWithTray(Brand brand) {
    make(/*withHome=*/true, brand);
    desktop::WindowService::attach(scaffold_.get(), nullptr, nullptr);
    app::testing::awaitTask(tray_.initialize());
    installTrayMenuRoutes(*routes_, tray_);
  }

  // Finds the item by object name and triggers it without opening the menu. A disabled QAction
  // ignores trigger(), so the item has to be enabled for anything to happen.
  void click(const QString& item) {
    QAction* action = tray_.menu()->findChild<QAction*>(item);
    ASSERT_NE(action, nullptr) << item.toStdString();
    action->trigger();
  }
};

TEST_F(TrayWiringTest, OnDorvickShowDownloadsShowsTheWindowOnHomesAllTab) {
  makeWithTray(Brand::dorvick);
  // Starts away from home, so ending there is the click's doing.
  scaffold_->navigation().navigateToTab(navigation::AppDestination::explore);
  ASSERT_FALSE(scaffold_->isVisible());
  click(QStringLiteral("downloads"));
  ASSERT_TRUE(app::testing::runUntil([&] { return home_->allTabSelections == 1; }, 10s));
  EXPECT_EQ(destination(), navigation::AppDestination::home);
  EXPECT_TRUE(scaffold_->isVisible());
}

TEST_F(TrayWiringTest, TheOtherItemsLeadToHomeSettingsAndMessagesAndQuitIsLeftToItsOwner) {
  makeWithTray(Brand::tarnu);
  click(QStringLiteral("settings"));
  ASSERT_TRUE(app::testing::runUntil([&] { return destination() == navigation::AppDestination::settings; }, 10s));
  click(QStringLiteral("new_download"));
  // Home may be reset more than once on the way, so any positive count is accepted.
  ASSERT_TRUE(app::testing::runUntil([&] { return destination() == navigation::AppDestination::home && home_->resets > 0; }, 10s));
  click(QStringLiteral("message_team"));
  ASSERT_TRUE(app::testing::runUntil([&] { return messages_->opens == 1; }, 10s));
  // Installing the routes leaves both callbacks empty for whoever owns quitting and restarting to
  // fill.
  EXPECT_FALSE(static_cast<bool>(tray_.onQuit));
  EXPECT_FALSE(static_cast<bool>(tray_.onRestartAndUpdate));
}

}  // namespace
}  // namespace app::shell::shelltest
