// The assistant destination in the composed window: the real scaffold over a real container, its
// screen made when the destination is shown and its state kept when the window goes elsewhere.

#include "app/wiring/assistant_wiring.h"
#include "features/home/handoffs/home_container_fixture.h"

#include "core/config/brand_config.h"
#include "features/assistant/ui/assistant_screen.h"
#include "features/assistant/ui/assistant_welcome_view.h"
#include "features/assistant/ui/history_panel.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/navigation/page_layer.h"

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace app::shell {
namespace {

using namespace std::chrono_literals;

class AssistantWiringTest : public home::HomeContainerTest {
 protected:
  void SetUp() override {
    // A backend origin nobody answers on: the history's fetch fails at once and leaves the machine.
    extraPreferences = R"("backend_endpoint_root": "http://127.0.0.1:9", )";
    HomeContainerTest::SetUp();
  }
  void TearDown() override {
    delete window_.data();
    HomeContainerTest::TearDown();
  }

  void openWindow() {
    navigation_ = std::make_shared<navigation::NavigationNotifier>(core::BrandConfig::current().brand());
    navigation::AppScaffoldDependencies dependencies;
    dependencies.brand = core::BrandConfig::current().brand();
    dependencies.navigation = navigation_;
    dependencies.createHome = [this](const navigation::HomeScreenHooks& hooks, QWidget* page) {
      return home::createHomeScreen(*container_, hooks, page, nullptr);
    };
    addAssistantDestination(*container_, dependencies);
    window_ = new navigation::AppScaffold(std::move(dependencies));
    new navigation::PageLayer(window_);
    window_->resize(1200, 800);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  }

  // The assistant screen on show, if any.
  assistant::AssistantScreen* shownAssistant() const {
    if (!window_) return nullptr;
    for (auto* screen : window_->findChildren<assistant::AssistantScreen*>()) {
      if (screen->isVisible()) return screen;
    }
    return nullptr;
  }

  std::shared_ptr<navigation::NavigationNotifier> navigation_;
  QPointer<navigation::AppScaffold> window_;
};

TEST_F(AssistantWiringTest, TheDestinationShowsTheAssistantGoesBackHomeAndComesBackToTheSameView) {
  openWindow();
  ASSERT_EQ(shownAssistant(), nullptr);
  QWidget* home = window_->destinations().home();
  ASSERT_NE(home, nullptr);
  EXPECT_TRUE(home->isVisible());

  navigation_->navigateToTab(navigation::AppDestination::assistant);
  EXPECT_EQ(navigation_->state(), navigation::AppDestination::assistant);
  assistant::AssistantScreen* screen = shownAssistant();
  ASSERT_NE(screen, nullptr) << "no assistant screen in place of the titled placeholder";
  EXPECT_EQ(window_->destinations().current(), screen->parentWidget());
  EXPECT_FALSE(home->isVisible());
  EXPECT_EQ(screen->contentKey(), QStringLiteral("welcome"));
  ASSERT_NE(screen->content()->findChild<assistant::AssistantWelcomeView*>(), nullptr);

  // The history through the top bar's own button.
  auto* history = screen->topBar()->findChild<QToolButton*>(QStringLiteral("assistant-history"));
  ASSERT_NE(history, nullptr);
  QTest::mouseClick(history, Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return screen->contentKey() == QStringLiteral("history"); }, 10s));

  // Back home: the assistant's page is dropped with the destination and home shows again.
  QPointer<assistant::AssistantScreen> left(screen);
  navigation_->navigateToHome();
  EXPECT_EQ(navigation_->state(), navigation::AppDestination::home);
  EXPECT_TRUE(home->isVisible());
  EXPECT_EQ(shownAssistant(), nullptr);
  ASSERT_TRUE(app::testing::runUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return left.isNull();
  }, 10s));

  // And again: a new page over the kept state opens on the history the user left.
  navigation_->navigateToTab(navigation::AppDestination::assistant);
  assistant::AssistantScreen* again = shownAssistant();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->contentKey(), QStringLiteral("history"));
  EXPECT_NE(again->content()->findChild<assistant::HistoryPanel*>(), nullptr);
  EXPECT_FALSE(home->isVisible());
}

}  // namespace
}  // namespace app::shell
