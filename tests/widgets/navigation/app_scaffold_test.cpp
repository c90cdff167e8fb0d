// The scaffold in a real window: which destinations stay mounted, what a navigation tap does, the
// route into home, Tab through the chrome's groups, drops, and screenshots of the whole window.

#include "widgets/navigation/app_scaffold.h"

#include "app/shell/route_interfaces.h"
#include "core/config/brand_config.h"
#include "core/tools/ytdlp_update_coordinator.h"
#include "features/download_views/dialogs/sorting_rules_screen_test_support.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "widgets/controls/app_global_banner_stack.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/navigation/destination_page.h"
#include "widgets/navigation/home_screen_state_stand_in.h"
#include "widgets/navigation/left_nav_rail.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/navigation/own_drop_zone.h"
#include "widgets/navigation/window_top_strip.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::navigation {
namespace {

using namespace std::chrono_literals;
using core::Brand;

// A home screen with its link field, counting what the shell asked of it.
class ScaffoldTestHome final : public QWidget, public HomeScreenStateStandIn {
 public:
  // The stretch below the field keeps it at the top of the layout; both the layout and the field
  // belong to this widget and go away with it.
  explicit ScaffoldTestHome(QWidget* parent) : QWidget(parent) {
    auto* box = new QVBoxLayout(this);
    field = new QLineEdit(this);
    field->setObjectName(QStringLiteral("home_link_field"));
    box->addWidget(field);
    box->addStretch(1);
  }
  // Records the link and finishes without ever suspending, so a caller awaiting it sees the link
  // in `started` as soon as the task is done. The parameter is taken by value, so the coroutine
  // frame holds its own copy.
  QCoro::Task<void> setUrlAndStart(QString url) override {
    started.push_back(url);
    co_return;
  }
  // Only counts the calls, so a test can tell a reset that has not come yet (0) from one that came
  // twice (2).
  void resetDownloadManagerNavigation() override { ++resets; }
  void focusUrl() override { field->setFocus(Qt::OtherFocusReason); }

  QLineEdit* field = nullptr;
  std::vector<QString> started;
  int resets = 0;
};

// A home state that is made only after some turns of the event loop, as a child of home.
class ScaffoldLateHomeState final : public QObject, public HomeScreenStateStandIn {
 public:
  // The parent owns the state, so it is destroyed together with the home widget and needs no other
  // owner.
  explicit ScaffoldLateHomeState(QObject* parent) : QObject(parent) {}
};

// Builds the late state after `turns` turns of the event loop.
void scaffoldMakeStateLater(QPointer<QWidget> home, int turns) {
  // The home may be destroyed between two turns; the QPointer is then null and the chain of timers
  // ends here instead of building a child for a dead widget.
  if (!home) return;
  // With 0 turns the state is made inside the call itself. With 2, two zero-length timers must
  // fire first: 2 schedules 1, 1 schedules 0, and 0 builds it.
  if (turns == 0) {
    new ScaffoldLateHomeState(home);
    return;
  }
  QTimer::singleShot(0, [home, turns] { scaffoldMakeStateLater(home, turns - 1); });
}

// Runs xdotool to its end and reports whether it exited normally with code 0. The wait blocks this
// thread without running the application's event loop, so keys sent this way are handled only once
// the caller runs the loop, which is why callers follow it with runUntil.
bool scaffoldXdotool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class AppScaffoldTest : public ::testing::Test {
 protected:
  // Language and theme are set before a test makes its scaffold; many expectations compare English
  // titles, so a failed language switch stops the test here.
  void SetUp() override {
    ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu));
  }
  // The scaffold goes first, while the fixture's counters and vectors that its callbacks write to
  // still exist. Applying the light theme again undoes what a test such as Screenshots left
  // behind, and the short run lets pending events finish before the next test.
  void TearDown() override {
    scaffold_.reset();
    theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu));
    app::testing::runFor(20ms);
  }

  // A scaffold with the test home; settings (1000) and the browser (3000) count their builds.
  // `standIns`: no home and no screens, as the application shows before their subsystems exist.
  AppScaffold* make(Brand brand = Brand::tarnu, QSize size = {1600, 1000}, bool standIns = false) {
    // The factories and callbacks capture the fixture, so the scaffold must not outlive it. With
    // `standIns` nothing assigns home_ or hooks_, and they keep whatever an earlier make() left
    // there; such tests must not use them.
    AppScaffoldDependencies dependencies;
    dependencies.brand = brand;
    if (!standIns) {
      dependencies.createHome = [this](const HomeScreenHooks& hooks, QWidget* parent) {
        // The hooks are kept so that a test can act as the home screen would, for example by
        // toggling the history drawer.
        hooks_ = hooks;
        home_ = new ScaffoldTestHome(parent);
        return home_;
      };
    }
    if (!standIns) dependencies.destinations[1000] = [this](int, QWidget* parent) {
      ++settingsBuilds_;
      auto* field = new QLineEdit(parent);
      field->setObjectName(QStringLiteral("settings_field"));
      return new DestinationPage(QStringLiteral("Settings"), field, 980, kDestinationPagePadding, {}, parent);
    };
    if (!standIns) dependencies.destinations[3000] = [this](int, QWidget* parent) {
      ++browserBuilds_;
      auto* page = new QLineEdit(parent);
      page->setObjectName(QStringLiteral("browser_address"));
      return page;
    };
    dependencies.selectLibraryNode = [this](int id) { librarySelections_.push_back(id); };
    dependencies.logWarning = [this](const QString& line) { warnings_.push_back(line); };
    dependencies.ytdlpUpdateProgress = progress_;
    // The new scaffold is fully built before the assignment destroys an old one. Tests that call
    // make() again therefore reset scaffold_ first, so that two scaffolds never exist side by
    // side.
    scaffold_ = std::make_unique<AppScaffold>(std::move(dependencies));
    // Sized before it is shown, so that the first layout already happens at the size under test.
    // The returned pointer is borrowed; scaffold_ remains the owner.
    scaffold_->resize(size);
    return scaffold_.get();
  }

  // A window must be exposed before it can be activated, and QWidget::hasFocus() is true only in
  // the active window, so tests that check focus need both steps. A failed ASSERT here returns
  // from this helper only: the test is marked as failed, but its next statements still run.
  void showActive() {
    scaffold_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(scaffold_.get()));
    scaffold_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(scaffold_.get()));
  }

  std::unique_ptr<AppScaffold> scaffold_;
  // Shared with every scaffold that make() builds, so a test can start and end an engine update
  // from outside. A value set for one scaffold is still there for the next one in the same test.
  std::shared_ptr<core::YtdlpUpdateProgress> progress_ = std::make_shared<core::YtdlpUpdateProgress>();
  ScaffoldTestHome* home_ = nullptr;
  HomeScreenHooks hooks_;
  int settingsBuilds_ = 0;
  int browserBuilds_ = 0;
  std::vector<int> librarySelections_;
  std::vector<QString> warnings_;
};

TEST_F(AppScaffoldTest, HomeKeepsItsFieldAcrossARoundTripAndSettingsIsBuiltFreshEachVisit) {
  make();
  showActive();
  home_->field->setFocus();
  QTest::keyClicks(home_->field, QStringLiteral("https://example.com/watch"));
  home_->field->setCursorPosition(8);

  scaffold_->handleNavigationTap(1000);
  EXPECT_EQ(scaffold_->navigation().state(), 1000);
  EXPECT_FALSE(home_->isVisible());
  ASSERT_NE(scaffold_->destinations().transient(), nullptr);
  EXPECT_EQ(scaffold_->destinations().transient()->objectName(), QStringLiteral("transient_destination_1000"));
  // A QPointer turns null when its widget is destroyed, which lets the check below see the
  // deletion without touching freed memory.
  QPointer<QWidget> firstSettings = scaffold_->destinations().transient();
  EXPECT_EQ(scaffold_->parts().boundary->label(), QStringLiteral("Settings"));

  scaffold_->handleNavigationTap(0);
  EXPECT_TRUE(home_->isVisible());
  EXPECT_EQ(scaffold_->destinations().transient(), nullptr);
  EXPECT_EQ(home_->field->text(), QStringLiteral("https://example.com/watch"));
  EXPECT_EQ(home_->field->cursorPosition(), 8);
  // The left screen goes away (deleted later: it may be what sent the tap).
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(firstSettings.isNull());

  scaffold_->handleNavigationTap(1000);
  // One build for each of the two visits. Home, in contrast, must still be the very same widget.
  EXPECT_EQ(settingsBuilds_, 2);
  EXPECT_EQ(scaffold_->destinations().home(), home_);
  // Unregistered named destinations show their titled page; ids without a name the home label.
  scaffold_->handleNavigationTap(2000);
  auto* support = scaffold_->destinations().transient()->findChild<DestinationPage*>();
  ASSERT_NE(support, nullptr);
  EXPECT_EQ(support->bar()->title(), QStringLiteral("Support"));
  scaffold_->handleNavigationTap(42);
  EXPECT_EQ(scaffold_->destinations().transient()->findChild<DestinationPage*>()->bar()->title(),
            QStringLiteral("Home"));
}

TEST_F(AppScaffoldTest, TheBrowserIsBuiltOnItsFirstVisitAndKept) {
  make();
  showActive();
  // Before the first visit there must be no browser widget at all, not merely a hidden one.
  EXPECT_FALSE(scaffold_->destinations().browserMounted());
  EXPECT_EQ(scaffold_->destinations().browser(), nullptr);
  scaffold_->handleNavigationTap(3000);
  ASSERT_NE(scaffold_->destinations().browser(), nullptr);
  auto* address = qobject_cast<QLineEdit*>(scaffold_->destinations().browser());
  ASSERT_NE(address, nullptr);
  // Text put into the widget itself marks this instance: if it is still there after the detour
  // over settings, the browser was hidden and not rebuilt.
  address->setText(QStringLiteral("https://example.org/page"));
  EXPECT_EQ(scaffold_->destinations().transient(), nullptr);

  scaffold_->handleNavigationTap(1000);
  EXPECT_FALSE(address->isVisible());
  scaffold_->handleNavigationTap(3000);
  EXPECT_TRUE(address->isVisible());
  EXPECT_EQ(address->text(), QStringLiteral("https://example.org/page"));
  EXPECT_EQ(browserBuilds_, 1);
  // Reaching the browser without a tap (a deep link) mounts it too.
  scaffold_->handleNavigationTap(0);
  // This moves the notifier directly and bypasses handleNavigationTap. The browser already exists
  // at this point, so the count has to stay at 1.
  scaffold_->navigation().navigateToTab(3000);
  EXPECT_EQ(browserBuilds_, 1);
}

TEST_F(AppScaffoldTest, ARoundTripThroughEveryRailItemByKeyboardKeepsHomeAndBuildsTheBrowserOnce) {
  for (Brand brand : {Brand::tarnu, Brand::dorvick, Brand::pelmor}) {
    SCOPED_TRACE(core::brandName(brand).toStdString());
    // The fixture lives through all three brands, so the count starts again for each one;
    // otherwise the second brand would end at 2.
    browserBuilds_ = 0;
    make(brand);
    showActive();
    QTest::keyClicks(home_->field, QStringLiteral("typed before leaving"));
    std::vector<int> visited;
    // The second pass is what matters for the browser: it comes back to a destination visited
    // before, where a second build would show in the count.
    for (int pass = 0; pass < 2; ++pass) {
      for (const RailDestination& destination : railDestinations(brand)) {
        RailItem* item = scaffold_->parts().rail->item(destination.id);
        ASSERT_NE(item, nullptr);
        // The item gets focus and then Return, so the tap travels through the rail's own key
        // handling instead of a direct call on the scaffold.
        item->setFocus(Qt::TabFocusReason);
        QTest::keyClick(item, Qt::Key_Return);
        visited.push_back(scaffold_->navigation().state());
        EXPECT_EQ(scaffold_->navigation().state(), destination.id);
        EXPECT_EQ(home_->isVisible(), destination.id == 0);
      }
    }
    // The last rail item need not be home, so the walk returns there before the field is compared.
    scaffold_->parts().rail->item(0)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(scaffold_->parts().rail->item(0), Qt::Key_Return);
    EXPECT_EQ(scaffold_->destinations().home(), home_);
    EXPECT_EQ(home_->field->text(), QStringLiteral("typed before leaving"));
    EXPECT_EQ(browserBuilds_, 1);
    scaffold_.reset();
  }
}

TEST_F(AppScaffoldTest, EveryNavigationTapClosesTheHistoryDrawer) {
  make(Brand::tarnu);
  showActive();
  auto* drawer = new QWidget;
  scaffold_->layers().setHistoryDrawer(drawer);
  QSignalSpy drawerChanges(scaffold_.get(), &AppScaffold::historyDrawerChanged);
  // The list includes 1000 twice in a row, a tap that changes no destination, as well as a library
  // node and the id -1. The drawer has to close on each of them, so closing cannot depend on the
  // navigation state changing.
  for (int id : {0, 1000, 1000, 3, 1017, 3000, -1, 0}) {
    hooks_.toggleHistoryDrawer();
    ASSERT_TRUE(hooks_.historyDrawerOpen());
    EXPECT_TRUE(drawer->isVisible());
    // The drawer covers the full width but starts below the top strip, so the strip stays
    // uncovered while it is open.
    EXPECT_EQ(drawer->geometry(), QRect(0, kWindowTopStripHeight, 1600, 1000 - kWindowTopStripHeight));
    scaffold_->handleNavigationTap(id);
    EXPECT_FALSE(scaffold_->historyDrawerOpen()) << id;
    EXPECT_FALSE(drawer->isVisible()) << id;
  }
  // Eight taps, each after one opening: 8 openings and 8 closings make 16 signals. A higher number
  // would mean that a change was announced twice.
  EXPECT_EQ(drawerChanges.count(), 16);
  // Closing a closed drawer tells nobody.
  scaffold_->closeHistoryDrawer();
  EXPECT_EQ(drawerChanges.count(), 16);
}

TEST_F(AppScaffoldTest, ALibraryTapOnABrandWithoutTheLibrarySelectsAllFilesThenLandsHome) {
  make(Brand::tarnu);
  // Starting from settings makes the landing visible: without this step, state 0 could simply be
  // where the scaffold began.
  scaffold_->handleNavigationTap(1000);
  scaffold_->handleNavigationTap(1017);
  // Checked before the second scaffold is made, because librarySelections_ gathers the selections
  // of every scaffold in this test.
  EXPECT_EQ(librarySelections_, std::vector<int>{1017});
  EXPECT_EQ(scaffold_->navigation().state(), 0);
  EXPECT_TRUE(scaffold_->parts().rail->item(0)->isChecked());

  scaffold_.reset();
  // On this brand the library node is a destination of its own, so the tap stays on 1018 and the
  // rail checks that item instead of falling back to home.
  make(Brand::pelmor);
  scaffold_->handleNavigationTap(1018);
  EXPECT_EQ(scaffold_->navigation().state(), 1018);
  EXPECT_EQ(scaffold_->destinations().transient()->objectName(), QStringLiteral("transient_destination_1018"));
  EXPECT_TRUE(scaffold_->parts().rail->item(1018)->isChecked());
}

TEST_F(AppScaffoldTest, NavigateHomeResetsTheDownloadManagerAndFocusesTheLinkField) {
  make();
  showActive();
  scaffold_->handleNavigationTap(1000);
  // The route changes within the call, while the reset and the focus wait for a later turn of the
  // event loop. That is why the state is checked at once and the other two only after the loop has
  // run.
  scaffold_->navigateToHome();
  EXPECT_EQ(scaffold_->navigation().state(), 0);
  EXPECT_EQ(home_->resets, 0);  // only after the next turn
  ASSERT_TRUE(app::testing::runUntil([this] { return home_->field->hasFocus(); }, 2s));
  EXPECT_EQ(home_->resets, 1);
}

TEST_F(AppScaffoldTest, WaitingForTheHomeStateTriesThreeTurnsThenGivesUp) {
  // A home with its state answers at once, and requests reach it.
  make();
  EXPECT_EQ(app::testing::awaitTask(scaffold_->homeReach().waitForState()), home_);
  // The text names the request and turns up in the warning if the request is dropped; the callable
  // gets the home state and starts the work. The result tells whether the request was carried out.
  const bool forwarded = app::testing::awaitTask(scaffold_->homeReach().forward(
      QStringLiteral("a dropped link"),
      [](HomeScreenState& home) { return home.setUrlAndStart(QStringLiteral("https://example.com/a")); }));
  EXPECT_TRUE(forwarded);
  EXPECT_EQ(home_->started, std::vector<QString>{QStringLiteral("https://example.com/a")});
  EXPECT_TRUE(warnings_.empty());
  scaffold_.reset();

  // A home whose state comes within the turns is found; one that comes later is not.
  for (const auto& [turns, found] : {std::pair{2, true}, std::pair{6, false}}) {
    // A state that needs 2 turns arrives within the three that are waited for; one that needs 6 is
    // still missing when the wait ends, and the result is null.
    AppScaffoldDependencies dependencies;
    // The init-capture copies the count into the lambda, because C++17 does not let a lambda
    // capture a structured binding by its plain name.
    dependencies.createHome = [turns = turns](const HomeScreenHooks&, QWidget* parent) {
      auto* home = new QWidget(parent);
      scaffoldMakeStateLater(home, turns);
      return home;
    };
    // This scaffold lives for one round only. In the round with 6 turns it may be destroyed while
    // a timer is still pending; the QPointer in scaffoldMakeStateLater then ends the chain.
    AppScaffold late(std::move(dependencies));
    HomeScreenState* state = app::testing::awaitTask(late.homeReach().waitForState());
    EXPECT_EQ(state != nullptr, found) << turns;
  }

  // The stand-in home has no state: the request is logged and dropped.
  make(Brand::tarnu, {1600, 1000}, true);
  // Leaving home first shows that forwarding moves the route to home even when the request is
  // dropped in the end: the state checked below is 0, not 1000.
  scaffold_->handleNavigationTap(1000);
  bool ran = false;
  const bool dropped = !app::testing::awaitTask(
      scaffold_->homeReach().forward(QStringLiteral("a deep link"), [&ran](HomeScreenState&) -> QCoro::Task<void> {
        ran = true;
        co_return;
      }));
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(ran);
  EXPECT_EQ(scaffold_->navigation().state(), 0);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_TRUE(warnings_[0].contains(QStringLiteral("a deep link")));
  EXPECT_EQ(scaffold_->homeReach().stateGetter()(), nullptr);
  // The getter may be held longer than the scaffold. Called after the reset, it has to answer null
  // and must not reach into the destroyed window.
  auto getter = scaffold_->homeReach().stateGetter();
  scaffold_.reset();
  EXPECT_EQ(getter(), nullptr);
}

// The order Tab visits: the strip, the rail, then the content (destination, then banners),
// whatever order the widgets were made in.
TEST_F(AppScaffoldTest, TabWalksStripRailAndContentAsGroupsAndSkipsHiddenDestinations) {
  make();
  showActive();
  controls::FocusVisible::instance().setKeyboard(true);
  auto* bannerButton = new QPushButton(QStringLiteral("Repair"));
  bannerButton->setObjectName(QStringLiteral("banner_action"));
  scaffold_->layers().setStatusBanners(bannerButton);
  // Made last, so Qt's own chain would visit it last.
  auto* messages = new QPushButton(QStringLiteral("Messages"));
  messages->setObjectName(QStringLiteral("strip_messages"));
  scaffold_->layers().setMessagesButton(messages);
  app::testing::runFor(30ms);

  // Without a window manager the strip shows the window's controls after the messages button.
  ASSERT_EQ(scaffold_->parts().strip->chrome(), WindowChrome::ownControls);
  std::vector<QWidget*> expected{messages, scaffold_->parts().strip->minimizeButton(),
                                 scaffold_->parts().strip->maximizeButton(), scaffold_->parts().strip->closeButton(),
                                 scaffold_->parts().rail->brandBlock()};
  // The ids follow the order of the rail from top to bottom, not their numeric order.
  for (int id : {0, 3, 3000, 2000, 1014, 1000}) expected.push_back(scaffold_->parts().rail->item(id));
  expected.push_back(scaffold_->parts().rail->languagePicker());
  expected.push_back(scaffold_->parts().rail->themeToggle());
  expected.push_back(home_->field);
  expected.push_back(bannerButton);

  // The window's own focus child is followed rather than the application's: a loaded X server
  // without a window manager may take the activation away, which moves no focus inside the window.
  const auto focused = [this] { return scaffold_->window()->focusWidget(); };
  messages->setFocus(Qt::TabFocusReason);
  std::vector<QWidget*> visited{focused()};
  // The list has 15 stops: 4 in the strip, 9 in the rail and 2 in the content. Focus starts on the
  // first, so 14 Tabs reach the last, and the Tab after the comparison must wrap round to the
  // messages button.
  for (size_t i = 1; i < expected.size(); ++i) {
    QTest::keyClick(focused(), Qt::Key_Tab);
    visited.push_back(focused());
  }
  EXPECT_EQ(visited, expected);
  QTest::keyClick(focused(), Qt::Key_Tab);
  EXPECT_EQ(focused(), messages);
  QTest::keyClick(focused(), Qt::Key_Backtab);
  EXPECT_EQ(focused(), bannerButton);
  QTest::keyClick(focused(), Qt::Key_Backtab);
  EXPECT_EQ(focused(), home_->field);

  // On settings, home's field is hidden and never reached; the settings field is.
  scaffold_->handleNavigationTap(1000);
  auto* settingsField = scaffold_->destinations().transient()->findChild<QLineEdit*>(QStringLiteral("settings_field"));
  ASSERT_NE(settingsField, nullptr);
  std::vector<QWidget*> walk;
  messages->setFocus(Qt::TabFocusReason);
  // This is 17 Tabs, a little more than one lap of the 15 stops but well short of two. Home's
  // field would have turned up if it could be reached, and the settings field is met exactly once.
  for (size_t i = 0; i < expected.size() + 2; ++i) {
    QTest::keyClick(focused(), Qt::Key_Tab);
    walk.push_back(focused());
  }
  EXPECT_EQ(std::count(walk.begin(), walk.end(), home_->field), 0);
  EXPECT_EQ(std::count(walk.begin(), walk.end(), settingsField), 1);

  // Under an overlay panel the destinations are passed by.
  scaffold_->setDestinationsFocusable(false);
  // The theme toggle is the last stop of the rail, so the next Tab would normally enter the
  // destination; it has to go straight to the banner instead.
  scaffold_->parts().rail->themeToggle()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(focused(), Qt::Key_Tab);
  EXPECT_EQ(focused(), bannerButton);
}

TEST_F(AppScaffoldTest, RealKeysSwitchToSettingsAndFocusLandsOnTheDestination) {
  make();
  showActive();
  // A new window starts with focus on its destination, not on the first rail item.
  EXPECT_EQ(QApplication::focusWidget(), scaffold_->parts().boundary);
  scaffold_->parts().rail->item(1000)->setFocus(Qt::TabFocusReason);
  // Unlike QTest::keyClick, which hands the event to a given widget, this key goes through the X
  // server to whichever window has the input focus.
  ASSERT_TRUE(scaffoldXdotool({QStringLiteral("key"), QStringLiteral("Return")}));
  ASSERT_TRUE(app::testing::runUntil([this] { return scaffold_->navigation().state() == 1000; }, 5s));
  // Focus has to leave the rail item for the boundary around the new destination, and the
  // boundary's accessible name then gives the destination's title.
  ASSERT_TRUE(
      app::testing::runUntil([this] { return QApplication::focusWidget() == scaffold_->parts().boundary; }, 3s));
  EXPECT_EQ(scaffold_->parts().boundary->semantics()->accessibleName(), QStringLiteral("Settings"));
  // From the boundary, Tab enters the destination.
  ASSERT_TRUE(scaffoldXdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
  ASSERT_TRUE(app::testing::runUntil(
      [] { return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == "settings_field"; },
      3s));
  // Shift+Tab from there goes back into the rail.
  ASSERT_TRUE(scaffoldXdotool({QStringLiteral("key"), QStringLiteral("shift+Tab")}));
  // The boundary takes focus from the shell but is no stop for Shift+Tab, so the step back from
  // the first field lands on the last rail control.
  ASSERT_TRUE(app::testing::runUntil(
      [this] { return QApplication::focusWidget() == scaffold_->parts().rail->themeToggle(); }, 3s));
}

TEST_F(AppScaffoldTest, TheSortingRulesScreenComesThroughItsRegistration) {
  class Rules final : public download_views::SortingRulesScreenFixture {
   public:
    // GoogleTest's Test class is abstract until TestBody exists, so an empty one is needed to make
    // this fixture a plain object. The using declarations below make its members callable from
    // here.
    void TestBody() override {}
    using SortingRulesScreenFixture::rules_;
    using SortingRulesScreenFixture::SetUp;
    using SortingRulesScreenFixture::TearDown;
  } rules;
  // GoogleTest runs SetUp and TearDown only for the fixture it created itself, so the borrowed one
  // is driven by hand.
  rules.SetUp();
  make();
  scaffold_->registerDestination(1011, [&rules](int, QWidget* parent) {
    return new download_views::SortingRulesScreen(rules.rules_, parent);
  });
  scaffold_->handleNavigationTap(1011);
  ASSERT_NE(scaffold_->destinations().transient(), nullptr);
  EXPECT_NE(scaffold_->destinations().transient()->findChild<download_views::SortingRulesScreen*>(), nullptr);
  EXPECT_EQ(scaffold_->parts().boundary->label(), QStringLiteral("Sorting rules"));
  // The screen was built with rules_, so the window that holds it has to go before the borrowed
  // fixture takes its data down.
  scaffold_.reset();
  rules.TearDown();
}

TEST_F(AppScaffoldTest, TheRailExpandsFrom1120AndTheToolStripShowsOnlyDuringAnUpdate) {
  // One pixel below the limit, so that together with the resize to 1120 the test pins the exact
  // width at which the rail expands.
  make(Brand::tarnu, {1119, 800});
  showActive();
  EXPECT_FALSE(scaffold_->parts().rail->expanded());
  scaffold_->resize(1120, 800);
  ASSERT_TRUE(app::testing::runUntil([this] { return scaffold_->parts().rail->expanded(); }, 3s));
  EXPECT_FALSE(scaffold_->parts().toolUpdateStrip->isVisible());
  // The strip follows the progress object within the set() call; no event loop runs between the
  // change and the checks. An empty value means that no update is running and hides it again.
  progress_->set(core::BinaryDownloadProgress::downloading(10, 100));
  EXPECT_TRUE(scaffold_->parts().toolUpdateStrip->isVisible());
  EXPECT_EQ(scaffold_->parts().toolUpdateStrip->height(), 18);
  EXPECT_EQ(scaffold_->parts().toolUpdateStrip->accessibleName(), QStringLiteral("Updating the download engine…"));
  progress_->set(std::nullopt);
  EXPECT_FALSE(scaffold_->parts().toolUpdateStrip->isVisible());
}

TEST_F(AppScaffoldTest, DropsAnywhereInTheWindowGoToTheHooksAndShowTheOverlay) {
  make();
  showActive();
  int entered = 0;
  int left = 0;
  QStringList dropped;
  // The three hooks are, in order: drag entered, drag left, data dropped. The events below are
  // sent by hand, and `data` is declared before them because they keep only a pointer to it.
  scaffold_->setDropHooks({[&] { ++entered; }, [&] { ++left; },
                           [&](const QMimeData& data) { dropped.push_back(data.text()); }});
  auto* overlay = new QWidget;
  scaffold_->layers().setDragOverlay(overlay);
  QMimeData data;
  data.setText(QStringLiteral("https://example.com/v"));
  const QPoint inField = home_->field->rect().center();

  // Over home's text field the window still takes the drag.
  QDragEnterEvent enter(inField, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  // A QLineEdit would accept dragged text by itself, so acceptance alone proves little; the hook
  // count and the hover flag show that it was the window that took the drag.
  QApplication::sendEvent(home_->field, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(entered, 1);
  EXPECT_TRUE(scaffold_->dragHovering());
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->geometry(), scaffold_->rect());
  // Moving on to another widget leaves one and enters the next: still one drag.
  QDragLeaveEvent leaveField;
  QApplication::sendEvent(home_->field, &leaveField);
  QDragEnterEvent enterRail(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(scaffold_->parts().rail, &enterRail);
  // A leave is reported only after a delay, and entering the next widget cancels it. Running the
  // loop gives a wrongly pending leave the time to reach the hook before `left` is checked.
  app::testing::runFor(30ms);
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(left, 0);
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(scaffold_->parts().rail, &drop);
  EXPECT_EQ(dropped, QStringList{QStringLiteral("https://example.com/v")});
  EXPECT_FALSE(scaffold_->dragHovering());
  EXPECT_FALSE(overlay->isVisible());
  // The text must not have been inserted into the field as well: the window took the whole drag.
  EXPECT_TRUE(home_->field->text().isEmpty());

  // A drag that leaves the window clears the flag; on the converter the overlay stays off.
  scaffold_->handleNavigationTap(3);
  QDragEnterEvent again(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(scaffold_.get(), &again);
  EXPECT_TRUE(scaffold_->dragHovering());
  EXPECT_FALSE(overlay->isVisible());
  QDragLeaveEvent leave;
  QApplication::sendEvent(scaffold_.get(), &leave);
  ASSERT_TRUE(app::testing::runUntil([this] { return !scaffold_->dragHovering(); }, 2s));
  // The single leave comes from the drag that left the window. The earlier one ended in a drop,
  // which clears the hover flag without counting as a leave.
  EXPECT_EQ(left, 1);
}

// A page's own drop zone: takes drags of links and files, refuses plain text.
class ScaffoldOwnDropZone final : public QWidget {
 public:
  ScaffoldOwnDropZone() {
    // A widget gets drag events only if it accepts drops; the mark then tells the window's drop
    // handling to let this widget have the first say.
    setAcceptDrops(true);
    markOwnDropZone(*this);
  }
  int entered = 0;
  QList<QUrl> dropped;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    // A drag-enter event starts out ignored, so returning without accepting it is the refusal that
    // passes the drag on to the window.
    if (!event->mimeData()->hasUrls()) return;
    ++entered;
    event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    event->acceptProposedAction();
    dropped = event->mimeData()->urls();
  }
};

TEST_F(AppScaffoldTest, APagesOwnDropZoneTakesItsDragsAndWhatItRefusesGoesToTheWindow) {
  make();
  int entered = 0;
  int droppedOnWindow = 0;
  scaffold_->setDropHooks({[&] { ++entered; }, [] {}, [&](const QMimeData&) { ++droppedOnWindow; }});
  auto* zone = new ScaffoldOwnDropZone;
  // The banner slot serves only as a place inside the window for the zone.
  scaffold_->layers().setStatusBanners(zone);
  showActive();

  QMimeData file;
  file.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/clip.mp4"))});
  QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(zone->entered, 1);
  QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &drop);
  EXPECT_EQ(zone->dropped, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/clip.mp4"))});
  EXPECT_EQ(entered, 0);
  EXPECT_EQ(droppedOnWindow, 0);
  EXPECT_FALSE(scaffold_->dragHovering());

  // Plain text the zone refuses goes on to the window's drop target.
  QMimeData text;
  text.setText(QStringLiteral("https://example.com/v"));
  QDragEnterEvent enterText(QPoint(2, 2), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &enterText);
  EXPECT_TRUE(enterText.isAccepted());
  // setText() provides plain text and no URL list, so hasUrls() is false even though the text
  // reads like a link. The zone's count stays at 1 and the window's goes up to 1.
  EXPECT_EQ(zone->entered, 1);
  EXPECT_EQ(entered, 1);
  EXPECT_TRUE(scaffold_->dragHovering());
}

// Real pointer input from another X client, run while this event loop keeps going.
bool scaffoldXdotoolLive(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  if (!process.waitForStarted()) return false;
  // The drag starts in this same process, so its event loop has to run while xdotool moves the
  // pointer; a blocking wait would leave the press and the moves unhandled until the release had
  // been sent too.
  app::testing::runUntil([&process] { return process.state() == QProcess::NotRunning; }, 30s);
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

TEST_F(AppScaffoldTest, TextDraggedWithinTheWindowStaysWithTheFieldsItRunsOver) {
  make();
  int hooked = 0;
  // All three hooks raise the same counter, so a single check at the end shows that none of them
  // was called.
  scaffold_->setDropHooks({[&] { ++hooked; }, [&] { ++hooked; }, [&](const QMimeData&) { ++hooked; }});
  auto* target = new QLineEdit;
  scaffold_->layers().setStatusBanners(target);
  showActive();
  // QLineEdit does not start drags by default, and it starts one only when the press lands on
  // selected text, hence the selectAll() and a starting point 30 pixels in, over the text.
  home_->field->setDragEnabled(true);
  home_->field->setText(QStringLiteral("https://example.com/moved"));
  home_->field->setFocus();
  home_->field->selectAll();
  app::testing::runFor(50ms);
  const QPoint from = home_->field->mapToGlobal(QPoint(30, home_->field->height() / 2));
  const QPoint to = target->mapToGlobal(QPoint(20, target->height() / 2));
  QStringList steps{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                    QStringLiteral("mousedown"), QStringLiteral("1")};
  for (int i = 1; i <= 6; ++i) {
    // Six equal steps from the start to the target: with a distance of 300 pixels the pointer
    // stops every 50, and the sixth step lands exactly on `to`. The pauses give the drag time to
    // begin and to be followed before the button is released, about 0.8 seconds in all.
    const QPoint at = from + (to - from) * i / 6;
    steps << QStringLiteral("sleep") << QStringLiteral("0.1") << QStringLiteral("mousemove") << QString::number(at.x())
          << QString::number(at.y());
  }
  steps << QStringLiteral("sleep") << QStringLiteral("0.2") << QStringLiteral("mouseup") << QStringLiteral("1");
  ASSERT_TRUE(scaffoldXdotoolLive(steps));
  // The text field below took the text; the window's drop target never saw the drag.
  ASSERT_TRUE(app::testing::runUntil([&] { return target->text() == QStringLiteral("https://example.com/moved"); }, 5s))
      << target->text().toStdString();
  EXPECT_EQ(hooked, 0);
  EXPECT_FALSE(scaffold_->dragHovering());
}

TEST_F(AppScaffoldTest, SlotsSitWhereTheShellPutsThem) {
  make();
  showActive();
  auto* panel = new QWidget;
  // The spy is attached before the panel is set, because setting it is what must announce the size
  // of the content area.
  QSignalSpy resized(scaffold_.get(), &AppScaffold::contentAreaResized);
  scaffold_->layers().setRightPanel(panel);
  EXPECT_EQ(panel->parentWidget(), scaffold_->parts().contentArea);
  ASSERT_GE(resized.count(), 1);
  EXPECT_EQ(resized.last().at(0).toSize(), scaffold_->parts().contentArea->size());
  EXPECT_EQ(scaffold_->parts().contentArea->width(), 1600 - kRailExpandedWidth);
  // Only the destination gives way to the inset; the content area keeps its full width, and the
  // freed 360 pixels at its right are left for the panel.
  scaffold_->setDestinationRightInset(360);
  EXPECT_EQ(scaffold_->parts().boundary->geometry(),
            QRect(0, 0, scaffold_->parts().contentArea->width() - 360, scaffold_->parts().contentArea->height()));

  auto* messages = new QWidget;
  scaffold_->layers().setMessagesPanel(messages);
  // Filling the slot does not open it; the panel shows only once it has been opened.
  EXPECT_FALSE(messages->isVisible());
  scaffold_->layers().setMessagesPanelOpen(true);
  ASSERT_TRUE(messages->isVisible());
  // The slot wraps the panel in a surface of its own, so the position is read from the parent: 360
  // wide, from x = 1240 to the right edge, below the strip.
  const QRect holder = messages->parentWidget()->geometry();
  EXPECT_EQ(holder, QRect(1600 - 360, kWindowTopStripHeight, 360, 1000 - kWindowTopStripHeight));
  EXPECT_EQ(messages->parentWidget()->objectName(), QStringLiteral("messages_panel_surface"));
}

TEST(DestinationPageTest, TheChildSitsAtTheTopCentreOfItsBoxAndTheTitleShortens) {
  auto* button = new QPushButton(QStringLiteral("Action"));
  auto* child = new QPushButton(QStringLiteral("Child"));
  DestinationPage page(QStringLiteral("A rather long destination title that will not fit"), child, 760,
                       kDestinationPagePadding, {button});
  page.resize(1200, 700);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  EXPECT_EQ(page.bar()->height(), kDestinationBarHeight);
  EXPECT_EQ(page.bar()->geometry().top(), 0);
  EXPECT_FALSE(page.bar()->titleElided());
  // 760 wide, centred, 16 below the bar, its own height (it does not ask for more).
  const QRect box = child->geometry();
  EXPECT_EQ(box.width(), 760);
  EXPECT_EQ(box.left(), (1200 - 760) / 2);
  EXPECT_EQ(box.top(), 16);
  EXPECT_EQ(box.height(), child->sizeHint().height());
  // Narrower than the box plus padding: the padding wins.
  page.resize(500, 700);
  ASSERT_TRUE(app::testing::runUntil([&] { return page.width() == 500; }, 2s));
  // 500 less 16 on either side leaves 468, which is under the maximum of 760, so the child fills
  // what is left.
  EXPECT_EQ(child->geometry().left(), 16);
  EXPECT_EQ(child->geometry().width(), 500 - 32);
  page.resize(260, 700);
  ASSERT_TRUE(app::testing::runUntil([&] { return page.width() == 260; }, 2s));
  EXPECT_TRUE(page.bar()->titleElided());
  EXPECT_GT(button->x(), page.bar()->findChild<QWidget*>(QStringLiteral("destination_bar_title"))->x());
}

TEST_F(AppScaffoldTest, ANewDestinationFadesAndSlidesInToItsPlace) {
  make();
  showActive();
  // With animations switched off there would be no effect to wait for, so the setting is checked
  // before the fade is.
  ASSERT_TRUE(theme::Appearance::current().animations);
  scaffold_->handleNavigationTap(1014);
  QWidget* about = scaffold_->destinations().transient();
  ASSERT_NE(about, nullptr);
  EXPECT_NE(about->graphicsEffect(), nullptr);
  // The effect is there only during the fade. Once it has been removed, the page must fill the
  // boundary exactly, with nothing left over from the slide.
  ASSERT_TRUE(app::testing::runUntil([about] { return about->graphicsEffect() == nullptr; }, 3s));
  EXPECT_EQ(about->geometry(), scaffold_->parts().boundary->rect());
  // Home and the browser appear as they are.
  scaffold_->handleNavigationTap(0);
  EXPECT_EQ(home_->graphicsEffect(), nullptr);
}

TEST_F(AppScaffoldTest, RightToLeftMirrorsTheRailThePanelsAndTheInset) {
  // The language is switched before the scaffold is made, so that the window is built right to
  // left from the start.
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("ar")));
  make(Brand::tarnu, {1600, 1000}, true);
  auto* messages = new QWidget;
  scaffold_->layers().setMessagesPanel(messages);
  scaffold_->layers().setMessagesPanelOpen(true);
  scaffold_->setDestinationRightInset(320);
  showActive();
  app::testing::runFor(300ms);
  // Mirrored, the rail sits at the right edge and its left side is at the window's width less its
  // own.
  EXPECT_EQ(scaffold_->parts().rail->mapTo(scaffold_.get(), QPoint(0, 0)).x(), 1600 - kRailExpandedWidth);
  EXPECT_EQ(messages->parentWidget()->geometry().left(), 0);
  // The panel's room is at the end edge: on the left.
  EXPECT_EQ(scaffold_->parts().boundary->geometry().left(), 320);
  QDir dir(app::testing::screenshotDirectory());
  dir.mkpath(QStringLiteral("navigation"));
  EXPECT_TRUE(scaffold_->grab().save(dir.filePath(QStringLiteral("navigation/tarnu-scaffold-rtl-1600x1000.png"))));
  // The window is destroyed before the language goes back, so it is never laid out again left to
  // right.
  scaffold_.reset();
  l10n::activateLanguage(QStringLiteral("en"));
}

// The whole window as a user sees it, for the developer to look at.
TEST_F(AppScaffoldTest, Screenshots) {
  QDir dir(app::testing::screenshotDirectory());
  dir.mkpath(QStringLiteral("navigation"));
  for (Brand brand : {Brand::tarnu, Brand::pelmor}) {
    for (auto brightness : {theme::Brightness::light, theme::Brightness::dark}) {
      theme::AppTheme::apply(theme::AppTheme::themeFor(brightness, false, brand));
      // One size on either side of the 1120 limit, so both the expanded and the collapsed rail are
      // pictured. Two brands, two brightnesses, two sizes and two destinations make 16 images.
      for (const QSize size : {QSize(1600, 1000), QSize(1100, 800)}) {
        for (int destination : {0, 1000}) {
          make(brand, size, true);
          auto* banners = new controls::AppGlobalStatusBannerStack;
          banners->setBanners({{QStringLiteral("offline"), controls::AppGlyph::cloudOff,
                                QStringLiteral("You're offline. Downloads resume when the connection returns."),
                                controls::AppGlobalBannerTone::warning, controls::AppGlobalBannerPriority::connectivity,
                                std::nullopt, {}}});
          scaffold_->layers().setStatusBanners(banners);
          progress_->set(core::BinaryDownloadProgress::downloading(1, 2));
          scaffold_->handleNavigationTap(destination);
          showActive();
          // The window may reach its size only after it is shown; a picture taken earlier would
          // not match the size in its file name.
          ASSERT_TRUE(app::testing::runUntil([&] { return scaffold_->size() == size; }, 3s));
          app::testing::runFor(300ms);
          const QImage shot = scaffold_->grab().toImage();
          // The name carries every loop variable, so no image overwrites another.
          const QString name = core::brandName(brand) + QStringLiteral("-scaffold-") +
                               (brightness == theme::Brightness::dark ? QStringLiteral("dark-") : QStringLiteral("light-")) +
                               QString::number(size.width()) + QStringLiteral("x") + QString::number(size.height()) +
                               QStringLiteral("-") + QString::number(destination);
          EXPECT_TRUE(shot.save(dir.filePath(QStringLiteral("navigation/") + name + QStringLiteral(".png"))));
          EXPECT_EQ(scaffold_->parts().rail->width(), size.width() >= 1120 ? kRailExpandedWidth : kRailCollapsedWidth);
          // The progress object outlives the scaffold, so it is cleared before the next round
          // builds a new one.
          progress_->set(std::nullopt);
          scaffold_.reset();
        }
      }
    }
  }
}

}  // namespace
}  // namespace app::navigation
