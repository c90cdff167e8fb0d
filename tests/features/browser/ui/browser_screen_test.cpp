// The browser screen offscreen: the toolbar's two layouts, the tab strip, keyboard shortcuts,
// the error strip and the destination without a page engine; pictures of the chrome on request.

#include "features/browser/ui/browser_screen.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "features/browser/browser_open_coordinator.h"
#include "features/browser/domain/services/https_enforcement_service.h"
#include "features/browser/ui/browser_download_flow.h"
#include "features/browser/ui/browser_glyphs.h"
#include "features/browser/domain/capture/browser_media_capture.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "l10n/app_localizations.h"
#include "features/browser/ui/browser_preferences.h"
#include "features/browser/ui/browser_tab_bar.h"
#include "features/browser/ui/browser_tab_notifier.h"
#include "features/browser/ui/browser_toolbar.h"
#include "features/browser/ui/contextual_suggestion_banner.h"
#include "core/links/deep_links.h"
#include "support/await_task.h"
#include "support/language_switch_check.h"
#include "support/scripted_web_view_controller.h"
#include "widgets/controls/app_state_view.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::browser {
namespace {

using ::app::testing::ScriptedWebViewController;
using Record = ScriptedWebViewController::Record;

// The brands that the layout test and both picture tests loop over. A brand that is not listed
// here gets no layout check and no pictures.
const core::Brand kBrands[] = {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor};

// The two-line layout needs both a compact brand and a width strictly below kTwoLineBelow. At
// kTwoLineBelow - 1 a compact toolbar has two lines, at kTwoLineBelow itself it is back to one.
// The other brands stay on one line at every width tried here.
TEST(BrowserToolbar, LayoutFollowsTheBrandAndTheWidth) {
  const HttpsEnforcementService https;
  for (const core::Brand brand : kBrands) {
    BrowserToolbar toolbar(brand, https);
    const bool compact = core::BrandConfig::resolve(brand).usesCompactBrowserChrome();
    EXPECT_EQ(toolbar.isCompact(), compact);
    // The more menu exists exactly when the brand is compact, so null is a normal answer for the
    // others and callers have to allow for it.
    EXPECT_EQ(toolbar.moreMenu() != nullptr, compact);
    toolbar.show();
    // The X server's answer to the first size must not arrive after a later resize.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&toolbar));
    // The first two widths sit on either side of the switch, so an off-by-one in the comparison
    // shows. The toolbar is kept between widths, which means it must also leave the two-line
    // layout again when it grows.
    for (const int width : {BrowserToolbar::kTwoLineBelow - 1, BrowserToolbar::kTwoLineBelow, 1200}) {
      toolbar.resize(width, toolbar.height());
      // A shown window's new size arrives with the X server's answer, later under load.
      ASSERT_TRUE(::app::testing::runUntil([&] { return toolbar.width() == width; }, std::chrono::seconds(10)))
          << width;
      // Lets layout work that is still queued after the resize run before the field's geometry is
      // read.
      QApplication::processEvents();
      const bool twoLine = compact && width < BrowserToolbar::kTwoLineBelow;
      EXPECT_EQ(toolbar.isTwoLine(), twoLine) << core::brandName(brand).toStdString() << " " << width;
      // The field's top edge tells which line it is on: more than 40 pixels down is the second
      // line, less than 40 the first. The width check guards against a field squeezed out by the
      // buttons.
      const QRect field = toolbar.addressField()->geometry();
      EXPECT_GT(field.width(), 100);
      if (twoLine) EXPECT_GT(field.top(), 40);
      else EXPECT_LT(field.top(), 40);
    }
  }
}

TEST(BrowserToolbar, ShieldAndActionsFollowThePage) {
  const HttpsEnforcementService https;
  struct Case {
    const char* url;
    bool shown;
    bool insecure;
  };
  const Case cases[] = {{"", false, false},
                        {"about:blank", false, false},
                        {"http://localhost:8080/", true, false},
                        {"http://192.168.1.20/", true, false},
                        {"http://plain.test/", true, true},
                        {"https://media.example/", true, false}};
  BrowserToolbar toolbar(core::Brand::dorvick, https);
  toolbar.resize(900, 40);
  auto* shield = toolbar.findChild<BrowserIconButton*>(QStringLiteral("browser_security_shield"));
  ASSERT_NE(shield, nullptr);
  for (const Case& c : cases) {
    BrowserToolbarInputs inputs;
    inputs.currentUrl = QString::fromLatin1(c.url);
    toolbar.setInputs(inputs);
    // This toolbar is never shown, so isVisible() would be false for every child. isHidden() still
    // tells whether the shield itself was hidden.
    EXPECT_EQ(!shield->isHidden(), c.shown) << c.url;
    if (c.shown) {
      EXPECT_EQ(shield->glyph(), c.insecure ? BrowserGlyph::shieldInsecure : BrowserGlyph::shieldSecure) << c.url;
      EXPECT_EQ(shield->toolTip(), l10n::translate(c.insecure ? QStringLiteral("https.insecure") : QStringLiteral("https.secure")));
    }
  }
  auto* reload = toolbar.findChild<BrowserIconButton*>(QStringLiteral("browser-reload-stop"));
  auto* external = toolbar.findChild<BrowserIconButton*>(QStringLiteral("browser-open-external"));
  ASSERT_NE(reload, nullptr);
  ASSERT_NE(external, nullptr);
  // Only isLoading is set. The same button then serves as stop: it carries the stop tooltip, and
  // its click must arrive as stopRequested. Opening externally stays disabled, as nothing here
  // allows it.
  BrowserToolbarInputs loading;
  loading.isLoading = true;
  toolbar.setInputs(loading);
  EXPECT_EQ(reload->toolTip(), l10n::translate(QStringLiteral("browser.stop")));
  EXPECT_FALSE(external->isEnabled());
  int stops = 0;
  QObject::connect(&toolbar, &BrowserToolbar::stopRequested, [&stops] { ++stops; });
  reload->click();
  EXPECT_EQ(stops, 1);

  // On a compact brand the action for opening externally sits in the more menu, under the object
  // name that the button has elsewhere. The menu is used without a null check, so tarnu has to
  // remain a brand with compact chrome.
  BrowserToolbar compact(core::Brand::tarnu, https);
  auto* action = compact.moreMenu()->findChild<QAction*>(QStringLiteral("browser-open-external"));
  ASSERT_NE(action, nullptr);
  EXPECT_FALSE(action->isEnabled());
  BrowserToolbarInputs page;
  page.canOpenExternal = true;
  compact.setInputs(page);
  EXPECT_TRUE(action->isEnabled());
}

// One window for the screen tests; each test starts from one blank tab.
class BrowserScreenTest : public ::testing::Test {
 protected:
  // Googletest runs this once before the first test of the suite. The session gets the same tabs,
  // preferences and hand-off objects that Shared keeps, which lets the tests read and change state
  // from outside the screen.
  static void SetUpTestSuite() {
    shared = new Shared;
    BrowserSessionDependencies deps;
    deps.state.tabs = shared->tabs;
    deps.state.preferences = shared->preferences;
    deps.state.handOff = shared->handOff;
    deps.pages.createController = ScriptedWebViewController::factory(shared->records);
    // Reports success without starting another program, so no test can open something on the
    // desktop.
    deps.pages.launchExternal = [](const QUrl&) { return true; };
    shared->window = new QWidget;
    auto* box = new QVBoxLayout(shared->window);
    // Without margins the screen fills the window exactly, so a window width of 800 is also the
    // limit for the tab strip inside it.
    box->setContentsMargins(0, 0, 0, 0);
    shared->screen = new BrowserScreen(std::move(deps), core::Brand::tarnu, shared->window);
    box->addWidget(shared->screen);
    shared->window->resize(1000, 640);
    shared->window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(shared->window));
    QApplication::processEvents();
  }
  static void TearDownTestSuite() {
    // The window goes first: its pointer is read from shared, and it destroys the screen, its
    // child, while Shared still holds the objects the session uses.
    delete shared->window;
    delete shared;
    shared = nullptr;
  }
  // Brings the shared screen back to one blank tab. Window size, the accept handler and the media
  // panel are not reset here, so a test that changes one of them has to put it back itself.
  void SetUp() override {
    // Shortcuts and focus need the active window, also under an X server without a window manager.
    shared->window->activateWindow();
    QApplication::setActiveWindow(shared->window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(shared->window));
    // Which tab survives the closing depends on the test before. Tests therefore read the active
    // id from the session and never assume one.
    BrowserSession& session = screen().session();
    while (shared->tabs->state().tabs.size() > 1) session.tabCommands().closeActiveTab();
    // The tab that is left may still hold the last test's page, so it is sent to about:blank. The
    // events are then processed so that the screen has followed before the test body starts.
    session.pageCommands().loadActiveUrl(QStringLiteral("about:blank"));
    QApplication::processEvents();
  }

  BrowserScreen& screen() { return *shared->screen; }
  BrowserSession& session() { return screen().session(); }
  // The cast holds because this session's controllers come from the scripted factory. The tab must
  // already have a controller, which a blank tab may lack, as the result is used without a null
  // check.
  Record& recordOf(const QString& tabId) {
    return static_cast<ScriptedWebViewController*>(session().controller(tabId))->record();
  }
  // Opens an address in the active tab from start to finish. The record is fetched after
  // loadActiveUrl(), because that call may be what gives a blank tab its controller. The load
  // itself has to be played by hand, as there is no real engine behind it.
  Record& open(const QString& url) {
    session().pageCommands().loadActiveUrl(url);
    Record& record = recordOf(session().activeTabId());
    ScriptedWebViewController::playLoad(record, url);
    QApplication::processEvents();
    return record;
  }
  // The keys go to the address field, so the shortcuts are tested where they are hardest to keep
  // working: with the focus in a text field.
  void keys(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(screen().toolbar()->addressField(), key, modifiers);
    QApplication::processEvents();
  }

  struct Shared {
    std::shared_ptr<BrowserTabNotifier> tabs = std::make_shared<BrowserTabNotifier>();
    std::shared_ptr<BrowserPreferences> preferences = std::make_shared<BrowserPreferences>(nullptr, QStringLiteral("tarnu"));
    std::shared_ptr<BrowserNavigationHandOff> handOff = std::make_shared<BrowserNavigationHandOff>();
    std::shared_ptr<std::vector<std::shared_ptr<Record>>> records = std::make_shared<std::vector<std::shared_ptr<Record>>>();
    // Deleted in TearDownTestSuite(). The screen below is its child and must not be deleted
    // separately.
    QWidget* window = nullptr;
    BrowserScreen* screen = nullptr;
  };
  // Static because googletest makes a new fixture object for each test, and ordinary members would
  // not last from one test to the next.
  static Shared* shared;
};

BrowserScreenTest::Shared* BrowserScreenTest::shared = nullptr;

// Object names tell what is in front: browser_blank_page is the screen's own page for a blank tab,
// scripted_page a loaded one. A new tab must also take the focus into an empty field, so that
// typing can start at once.
TEST_F(BrowserScreenTest, ABlankTabShowsAnEmptyPageWithFocusInTheAddressField) {
  EXPECT_EQ(screen().currentPage()->objectName(), QStringLiteral("browser_blank_page"));
  keys(Qt::Key_T, Qt::ControlModifier);
  EXPECT_EQ(shared->tabs->state().tabs.size(), 2);
  EXPECT_EQ(screen().currentPage()->objectName(), QStringLiteral("browser_blank_page"));
  EXPECT_TRUE(screen().toolbar()->addressField()->hasFocus());
  EXPECT_TRUE(screen().toolbar()->addressField()->text().isEmpty());
}

TEST_F(BrowserScreenTest, AnAddressLoadedIntoTheBlankTabsWaitingPageBringsItForward) {
  // Shown again, the blank active tab gets its page, which waits behind the new-tab page.
  session().setVisible(false);
  session().setVisible(true);
  QApplication::processEvents();
  // The two checks belong together: the tab has a controller now, yet the blank page is still in
  // front. Without the first one the test would not reach the case it is about.
  ASSERT_NE(session().activeController(), nullptr);
  EXPECT_EQ(screen().currentPage()->objectName(), QStringLiteral("browser_blank_page"));
  // The number of records shows whether a page was made. It has to be the same after the load,
  // which proves that the waiting page was used and not replaced by a second one.
  const size_t made = shared->records->size();
  open(QStringLiteral("https://media.example/waiting"));
  EXPECT_EQ(shared->records->size(), made);
  EXPECT_EQ(screen().currentPage()->objectName(), QStringLiteral("scripted_page"));
}

// The tabs are first, ids[1] and ids[2], with ids[2] active after the two new tabs. Next wraps
// round to first, previous wraps back to ids[2], and previous again gives ids[1].
TEST_F(BrowserScreenTest, KeyboardMovesBetweenThreeTabsAndClosesThem) {
  const QString first = session().activeTabId();
  open(QStringLiteral("https://media.example/one"));
  EXPECT_EQ(screen().currentPage()->objectName(), QStringLiteral("scripted_page"));
  keys(Qt::Key_T, Qt::ControlModifier);
  keys(Qt::Key_T, Qt::ControlModifier);
  ASSERT_EQ(shared->tabs->state().tabs.size(), 3);
  // The ids are copied now because positions shift once a tab is closed.
  const QStringList ids{shared->tabs->state().tabs[0].id, shared->tabs->state().tabs[1].id,
                        shared->tabs->state().tabs[2].id};
  keys(Qt::Key_BracketRight, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(session().activeTabId(), first);
  EXPECT_EQ(screen().toolbar()->addressField()->text(), QStringLiteral("https://media.example/one"));
  EXPECT_EQ(screen().currentPage()->objectName(), QStringLiteral("scripted_page"));
  keys(Qt::Key_BracketLeft, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(session().activeTabId(), ids[2]);
  // With Shift held, the bracket key of a US keyboard arrives as a brace, so the shortcut has to
  // answer to both key codes.
  keys(Qt::Key_BraceLeft, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(session().activeTabId(), ids[1]);
  // Closing the middle tab hands over to its right neighbour: of first, ids[1] and ids[2], with
  // ids[1] active, ids[2] becomes active and not first.
  keys(Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(shared->tabs->state().tabs.size(), 2);
  EXPECT_EQ(session().activeTabId(), ids[2]);
}

TEST_F(BrowserScreenTest, TypingIsNotUndoneByABackgroundTab) {
  const QString first = session().activeTabId();
  // The reference is kept to drive this tab's page later, when another tab is in front.
  Record& background = open(QStringLiteral("https://media.example/a"));
  keys(Qt::Key_T, Qt::ControlModifier);
  QTest::keyClicks(screen().toolbar()->addressField(), QStringLiteral("cats"));
  // Set before the load is played, because the load is what brings the title to the tab. The title
  // arriving there proves that the background load was really handled while the typed text stayed.
  background.title = QStringLiteral("Done");
  ScriptedWebViewController::playLoad(background, QStringLiteral("https://media.example/b"));
  QApplication::processEvents();
  EXPECT_EQ(shared->tabs->state().tab(first)->title, QStringLiteral("Done"));
  EXPECT_EQ(screen().toolbar()->addressField()->text(), QStringLiteral("cats"));
  keys(Qt::Key_Return, {});
  // Text that is not an address becomes a search, so "cats" turns into the query q=cats. It is
  // loaded in the active tab, not in the one that has just finished.
  EXPECT_EQ(shared->tabs->state().activeTab()->url, QStringLiteral("https://www.google.com/search?q=cats"));
}

TEST_F(BrowserScreenTest, TheErrorStripOffersAReloadThatLoadsAfresh) {
  Record& page = open(QStringLiteral("https://media.example/a"));
  // Opening the page has already logged a load. With the log emptied, the list compared below
  // holds only what the reload button causes.
  page.loads.clear();
  EXPECT_TRUE(screen().errorStrip()->isHidden());
  page.callbacks.onWebResourceError({QStringLiteral("render process gone"), true, false, std::nullopt});
  QApplication::processEvents();
  ASSERT_FALSE(screen().errorStrip()->isHidden());
  auto* reload = screen().errorStrip()->findChild<QPushButton*>(QStringLiteral("browser_error_reload"));
  ASSERT_NE(reload, nullptr);
  EXPECT_EQ(reload->text(), l10n::translate(QStringLiteral("browser.refresh")));
  reload->click();
  QApplication::processEvents();
  // The button must ask for the address anew, which the record logs in loads. Exactly one entry
  // also shows that a single click does not load twice.
  EXPECT_EQ(page.loads, QStringList{QStringLiteral("https://media.example/a")});
  // The start of the new load clears the error. No finish follows, so the loading bar has to be
  // showing at this point.
  page.callbacks.onPageStarted(QStringLiteral("https://media.example/a"));
  QApplication::processEvents();
  EXPECT_TRUE(screen().errorStrip()->isHidden());
  EXPECT_FALSE(screen().loadingBar()->isHidden());
}

// Counts the paints a widget gets.
class PaintCount final : public QObject {
 public:
  // The counter lives on the test's stack while the watched widget outlives it. Qt skips an event
  // filter object that has been destroyed, so no removal is needed.
  explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    // The base class answers false, which passes the event on. Returning true would swallow the
    // paint, and the widget under test would never draw.
    return QObject::eventFilter(watched, event);
  }
};

// The bars of a load paint together at the end of a frame: the window must still get that paint,
// also when the screen that held it goes before the frame ends.
TEST_F(BrowserScreenTest, TheWindowGetsItsPaintBackAfterALoadAndAfterTheScreenGoes) {
  Record& page = open(QStringLiteral("https://media.example/a"));
  auto* reload = screen().toolbar()->findChild<BrowserIconButton*>(QStringLiteral("browser-reload-stop"));
  ASSERT_NE(reload, nullptr);
  // The button and the loading bar are counted separately, because a frame that paints only one of
  // them would leave the other showing an old state.
  PaintCount stopPaints(reload);
  PaintCount barPaints(screen().loadingBar());
  page.callbacks.onPageStarted(QStringLiteral("https://media.example/b"));
  page.callbacks.onProgress(40);
  page.callbacks.onProgress(70);
  // Updates can merge into one paint, so the test asks for at least one and not for a number. It
  // waits because the paint comes at the end of the frame and not inside the callbacks.
  EXPECT_TRUE(QTest::qWaitFor([&] { return stopPaints.count > 0 && barPaints.count > 0; }));
  EXPECT_EQ(reload->toolTip(), l10n::translate(QStringLiteral("browser.stop")));
  ScriptedWebViewController::playLoad(page, QStringLiteral("https://media.example/b"));
  // The paints so far are the starting point. The button must be painted at least once more, or
  // the stop glyph would stay on screen after the load has ended.
  const int loading = stopPaints.count;
  EXPECT_TRUE(QTest::qWaitFor([&] { return stopPaints.count > loading; }));
  EXPECT_TRUE(screen().loadingBar()->isHidden());

  BrowserSessionDependencies deps;
  deps.state.tabs = std::make_shared<BrowserTabNotifier>();
  deps.state.preferences = std::make_shared<BrowserPreferences>(nullptr, QStringLiteral("tarnu"));
  // A second screen in the same window, with its own tabs and preferences so that the shared
  // session is not touched. It is deleted by hand below, before its frame is over, and does not
  // wait for its parent.
  auto* passing = new BrowserScreen(std::move(deps), core::Brand::tarnu, shared->window);
  passing->setGeometry(0, 0, 400, 200);
  passing->show();
  // Its first paint is taken for the end of the frame, and the screen goes before that.
  QApplication::processEvents();
  delete passing;
  // The screen that stays behind shares the window with the deleted one. If the window's painting
  // were still held back, this count would stay at 0 and the wait would run out.
  PaintCount toolbarPaints(screen().toolbar());
  screen().toolbar()->update();
  EXPECT_TRUE(QTest::qWaitFor([&] { return toolbarPaints.count > 0; }));
}

TEST_F(BrowserScreenTest, FullScreenHidesTheBarsAndTheTopEdgeBringsThemBack) {
  QWidget* chrome = screen().findChild<QWidget*>(QStringLiteral("browser_chrome"));
  QWidget* strip = screen().findChild<QWidget*>(QStringLiteral("browser_reveal_strip"));
  ASSERT_NE(chrome, nullptr);
  ASSERT_NE(strip, nullptr);
  // Outside full screen Escape must change nothing. The same key at the end of the test leaves
  // full screen.
  keys(Qt::Key_Escape, {});
  EXPECT_FALSE(session().ui().isFullscreen);
  keys(Qt::Key_F11, {});
  EXPECT_TRUE(chrome->isHidden());
  EXPECT_FALSE(strip->isHidden());
  // The pointer does not move in this test, so enter and leave events are sent directly.
  // sendEvent() delivers at once and does not take the event over, which is why these can live on
  // the stack.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(strip, &enter);
  EXPECT_FALSE(chrome->isHidden());
  // Leaving the bars hides them after a delay, and coming back in time has to call that off.
  // Otherwise a pointer that slips over the edge for a moment would lose the bars.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(chrome, &leave);
  QEvent back(QEvent::Enter);
  QApplication::sendEvent(chrome, &back);
  // That something does not happen cannot be polled for, so a fixed time passes in which a hide
  // still pending would have struck.
  QTest::qWait(500);
  EXPECT_FALSE(chrome->isHidden());
  // This time nothing enters again, so the hide has to go through. The limit of five seconds
  // leaves room for a slow machine.
  QApplication::sendEvent(chrome, &leave);
  EXPECT_TRUE(::app::testing::runUntil([chrome] { return chrome->isHidden(); }, std::chrono::seconds(5)));
  keys(Qt::Key_Escape, {});
  EXPECT_FALSE(session().ui().isFullscreen);
  EXPECT_FALSE(chrome->isHidden());
  EXPECT_TRUE(strip->isHidden());
}

TEST_F(BrowserScreenTest, ChipsShowPlainElidedTitlesAndAnswerClicks) {
  const QString first = session().activeTabId();
  // The title starts with the right-to-left override mark, which would display gnp.exe as exe.png.
  // The chip must drop the mark and keep the true order of the letters. The 300 letters after it
  // make the title far too long for a chip.
  const QString override = QStringLiteral("\u202Egnp.exe") + QString(300, QLatin1Char('x'));
  shared->tabs->updateTabInfo(first, std::nullopt, override);
  keys(Qt::Key_T, Qt::ControlModifier);
  // An empty title must give the chip the new-tab text, not a chip without words.
  shared->tabs->updateTabInfo(session().activeTabId(), std::nullopt, QString());
  QApplication::processEvents();
  const QList<BrowserTabBar::Chip> chips = screen().tabBar()->chips();
  ASSERT_EQ(chips.size(), 2);
  EXPECT_FALSE(chips[0].text.contains(QChar(0x202E)));
  EXPECT_TRUE(chips[0].text.startsWith(QStringLiteral("gnp.exe")));
  EXPECT_EQ(chips[1].text, l10n::translate(QStringLiteral("browser.newTab")));
  EXPECT_LE(chips[0].rect.width(), 224);
  // A click on the body of a chip activates its tab, while one inside its close rectangle closes
  // it. The second click hits a tab that is not active, so first stays and one tab is left.
  QTest::mouseClick(screen().tabBar(), Qt::LeftButton, {}, chips[0].rect.center() - QPoint(20, 0));
  EXPECT_EQ(session().activeTabId(), first);
  QTest::mouseClick(screen().tabBar(), Qt::LeftButton, {}, screen().tabBar()->chips()[1].close.center());
  EXPECT_EQ(shared->tabs->state().tabs.size(), 1);
}

// Five tabs in a window of 800: the chips shrink, each one whole on the strip, the first included.
TEST_F(BrowserScreenTest, FiveTabsShrinkToFitTheStripWithNoneCut) {
  // Five chips at the widest size of 224 would need 1120 pixels, so in 800 they have to shrink to
  // 160 or less on average. The lower limit of 72 keeps them usable, and five of those fit easily.
  shared->window->resize(800, 640);
  ASSERT_TRUE(::app::testing::runUntil([&] { return screen().tabBar()->width() <= 800; }, std::chrono::seconds(10)));
  // Four new tabs join the one blank tab that SetUp() leaves, which makes five.
  for (int i = 0; i < 4; ++i) keys(Qt::Key_T, Qt::ControlModifier);
  QApplication::processEvents();
  BrowserTabBar* bar = screen().tabBar();
  const QList<BrowserTabBar::Chip> chips = bar->chips();
  ASSERT_EQ(chips.size(), 5);
  for (const BrowserTabBar::Chip& chip : chips) {
    EXPECT_GE(chip.rect.left(), 0) << chip.rect.left();
    EXPECT_LE(chip.rect.right(), bar->width()) << chip.rect.right() << " of " << bar->width();
    EXPECT_GE(chip.rect.width(), 72);
  }
  // SetUp() does not touch the window's size, so it is put back here for the tests that follow.
  shared->window->resize(1000, 640);
  ASSERT_TRUE(::app::testing::runUntil([&] { return shared->window->width() == 1000; }, std::chrono::seconds(10)));
}

TEST_F(BrowserScreenTest, ASuggestionFollowsFinishedPagesAndAHandledPageIsNotOfferedAgain) {
  QList<core::WebsiteDownloadDeepLinkRequest> accepted;
  // The handler collects the requests, so accepting a suggestion can be checked without starting a
  // download.
  screen().suggestions().setAcceptHandler(
      [&accepted](const core::WebsiteDownloadDeepLinkRequest& request) { accepted << request; });
  ContextualSuggestionBanner* banner = screen().suggestionBanner();
  const QString playlist = QStringLiteral("https://www.youtube.com/playlist?list=PLsuggested");
  Record& page = open(playlist);
  ASSERT_FALSE(banner->isHidden());
  EXPECT_EQ(banner->suggestion()->type, SuggestionType::youtubePlaylist);
  EXPECT_EQ(banner->shownLabel(), l10n::translate(QStringLiteral("browser.suggestionPlaylist")));
  // The strip sits right under the bars.
  EXPECT_LT(banner->geometry().top(), screen().currentPage()->mapTo(&screen(), QPoint()).y());

  // A new load of the page takes the offer away until the page has finished.
  page.callbacks.onPageStarted(playlist);
  QApplication::processEvents();
  EXPECT_TRUE(banner->isHidden());
  // Finishing again brings the offer back, because the page has so far been neither accepted nor
  // dismissed. Only those two count as handled.
  page.callbacks.onPageFinished(playlist);
  QApplication::processEvents();
  ASSERT_FALSE(banner->isHidden());

  banner->acceptButton()->click();
  QApplication::processEvents();
  EXPECT_TRUE(banner->isHidden());
  ASSERT_EQ(accepted.size(), 1);
  EXPECT_TRUE(accepted[0].isValid());
  EXPECT_EQ(accepted[0].url, playlist);
  // The same address is loaded to the end once more. The banner would return here if accepting
  // merely hid it and did not remember the page.
  ScriptedWebViewController::playLoad(page, playlist);
  QApplication::processEvents();
  EXPECT_TRUE(banner->isHidden()) << "an accepted page is not offered again";

  // Dismissed works the same; another page with a suggestion still shows its own.
  const QString series = QStringLiteral("https://tv.example/Show/S02E05");
  open(series);
  ASSERT_FALSE(banner->isHidden());
  EXPECT_EQ(banner->shownLabel(), l10n::translate(QStringLiteral("browser.suggestionSeries")));
  QTest::mouseClick(banner->dismissButton(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(banner->isHidden());
  open(series);
  EXPECT_TRUE(banner->isHidden());
  // A single video has nothing to offer as a whole. The showcase after it does, which shows that
  // dismissing one page does not silence the banner for others.
  open(QStringLiteral("https://www.youtube.com/watch?v=abc"));
  EXPECT_TRUE(banner->isHidden());
  open(QStringLiteral("https://vimeo.com/showcase/77"));
  EXPECT_FALSE(banner->isHidden());
  // Dismissing must never reach the accept handler, so the playlist is still the only request.
  EXPECT_EQ(accepted.size(), 1);
  // The handler refers to a local list of this test, while the screen lives on. It has to be taken
  // out before the list goes.
  screen().suggestions().setAcceptHandler({});
}

TEST_F(BrowserScreenTest, ASuggestionOfABackgroundTabIsNotShown) {
  const QString first = session().activeTabId();
  // open() is not used here, because it would finish the load while the tab is still in front. The
  // page has to finish after the new tab has taken over.
  session().pageCommands().loadActiveUrl(QStringLiteral("https://www.youtube.com/@background"));
  Record& background = recordOf(first);
  keys(Qt::Key_T, Qt::ControlModifier);
  ScriptedWebViewController::playLoad(background, QStringLiteral("https://www.youtube.com/@background"));
  QApplication::processEvents();
  EXPECT_TRUE(screen().suggestionBanner()->isHidden());
}

// The screen's listener takes the browser's analyses: a Facebook page whose analysis fails again
// after the sign-in was offered opens the media panel with sniffing on.
TEST_F(BrowserScreenTest, AFacebookPageFailingTwiceOpensTheMediaPanel) {
  downloads::ExtractionNotifier::Dependencies slot;
  // Every analysis fails with the same login message, so the two rounds differ only in what the
  // flow remembers from the first.
  slot.analyse = [](QString, std::optional<QString>, downloads::ExtractVideoInfoOptions)
      -> QCoro::Task<core::Result<downloads::VideoInfo>> {
    co_return core::Result<downloads::VideoInfo>::failure(
        core::AppException::download(QStringLiteral("ERROR: [facebook] 1234567890: login required to view this video")));
  };
  auto extraction = std::make_shared<downloads::ExtractionNotifier>(std::move(slot));
  int signIns = 0;
  int sniffingOn = 0;
  QStringList shown;
  BrowserDownloadFlowDependencies deps;
  deps.analysis.extraction = extraction;
  deps.settings = [] { return settings::SettingsState{}; };
  // The user declines the sign-in. The count must end at 1: the first failure offers it, the
  // second must not ask again.
  deps.screen.signIn = [&signIns](core::VideoPlatform, QString) -> QCoro::Task<bool> {
    ++signIns;
    co_return false;
  };
  // This callback only counts and opens nothing. That panelOpen() is true at the end therefore
  // shows that the opening is done on the screen's side.
  deps.screen.openMediaPanel = [&sniffingOn] { ++sniffingOn; };
  deps.screen.show = [&shown](BrowserFlowTone, l10n::LiveText text) { shown << text(); };
  BrowserDownloadFlow* flow = screen().installDownloadFlow(std::move(deps));
  const QString page = QStringLiteral("https://www.facebook.com/watch/?v=1234567890");
  // The panel has to be closed at the start, or finding it open at the end would prove nothing.
  ASSERT_FALSE(screen().mediaCapture().panelOpen());
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(flow->onBrowserDownloadTarget(BrowserDownloadTarget::forContentPage(page)));
    // Waits for the analysis and for any dialog, so that the second round does not start in the
    // middle of the first. The short run after it lets work that is still queued finish.
    ASSERT_TRUE(app::testing::runUntil([&] { return !extraction->state().isBusy() && !flow->isShowingDialog(); }, 10s));
    app::testing::runFor(30ms);
  }
  EXPECT_EQ(signIns, 1);
  EXPECT_EQ(sniffingOn, 1);
  EXPECT_TRUE(screen().mediaCapture().panelOpen());
  EXPECT_TRUE(shown.contains(l10n::AppLocalizations::browserFacebookSniffFallback()));
  EXPECT_FALSE(extraction->state().error);
  // Closes the panel again, since the screen is shared with the other tests.
  screen().mediaCapture().setPanelOpen(false);
}

TEST(ContextualSuggestionBanner, EachKindHasItsTextAndALongTextNeverPushesTheButtonsOut) {
  const std::pair<SuggestionType, const char*> kinds[] = {{SuggestionType::youtubePlaylist, "browser.suggestionPlaylist"},
                                                          {SuggestionType::youtubeChannel, "browser.suggestionChannel"},
                                                          {SuggestionType::vimeoShowcase, "browser.suggestionShowcase"},
                                                          {SuggestionType::genericSeries, "browser.suggestionSeries"}};
  // The banner stands alone here, without a screen. It is reused for all four kinds, so each
  // setSuggestion() must replace the text of the one before.
  ContextualSuggestionBanner banner;
  banner.resize(900, 40);
  for (const auto& [type, key] : kinds) {
    banner.setSuggestion(DownloadSuggestion{type, QStringLiteral("https://x.example/")});
    banner.show();
    QApplication::processEvents();
    EXPECT_EQ(banner.shownLabel(), l10n::translate(QString::fromLatin1(key))) << key;
  }
  EXPECT_EQ(banner.acceptButton()->text(), l10n::translate(QStringLiteral("browser.suggestionDownloadAll")));
  EXPECT_EQ(banner.dismissButton()->toolTip(), l10n::translate(QStringLiteral("browser.suggestionDismiss")));
  // At 280 pixels the text cannot fit beside the buttons. It is the text that has to give way,
  // ending in an ellipsis, while both buttons stay whole inside the banner and do not overlap.
  banner.resize(280, 40);
  QApplication::processEvents();
  EXPECT_TRUE(banner.shownLabel().endsWith(QChar(0x2026))) << banner.shownLabel().toStdString();
  EXPECT_TRUE(banner.rect().contains(banner.acceptButton()->geometry()));
  EXPECT_TRUE(banner.rect().contains(banner.dismissButton()->geometry()));
  EXPECT_LE(banner.acceptButton()->geometry().right(), banner.dismissButton()->geometry().left());
  // Clearing the suggestion is enough to hide the banner, with no separate call to hide().
  banner.setSuggestion(std::nullopt);
  EXPECT_TRUE(banner.isHidden());
}

TEST_F(BrowserScreenTest, TextsFollowALiveLanguageSwitch) {
  // The helper takes a function and not a finished widget, so it decides when a screen is built.
  // Each call makes a new holder with its own tabs and preferences, which keeps the fixture's
  // screen out of it. An empty list means that no text stayed behind in the old language.
  const QStringList differences = ::app::testing::liveSwitchDifferences([] {
    auto* holder = new QWidget;
    BrowserSessionDependencies deps;
    deps.state.tabs = std::make_shared<BrowserTabNotifier>();
    deps.state.preferences = std::make_shared<BrowserPreferences>(nullptr, QStringLiteral("tarnu"));
    auto* box = new QVBoxLayout(holder);
    box->addWidget(new BrowserScreen(std::move(deps), core::Brand::dorvick, holder));
    holder->resize(900, 400);
    return holder;
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
}

// Pictures of the chrome in every brand, light and dark, left to right and right to left, for a
// person to look at: written only when BROWSER_CHROME_SHOTS names a folder.
TEST(BrowserChromeLooks, ToolbarTabStripAndErrorStrip) {
  const QString folder = qEnvironmentVariable("BROWSER_CHROME_SHOTS");
  if (folder.isEmpty()) GTEST_SKIP() << "set BROWSER_CHROME_SHOTS to a folder to write the pictures";
  QDir().mkpath(folder);
  for (const core::Brand brand : kBrands) {
    for (const bool dark : {false, true}) {
      for (const bool rtl : {false, true}) {
        // Theme, language and direction belong to the whole application. They are set before the
        // screen is built, so that it is laid out with them from the start.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        l10n::LocalizationLayer::instance().loadLanguage(rtl ? QStringLiteral("ar") : QStringLiteral("en"));
        qApp->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        for (const int width : {1000, 520}) {
          auto records = std::make_shared<std::vector<std::shared_ptr<Record>>>();
          BrowserSessionDependencies deps;
          deps.state.tabs = std::make_shared<BrowserTabNotifier>();
          deps.state.preferences = std::make_shared<BrowserPreferences>(nullptr, QStringLiteral("tarnu"));
          deps.pages.createController = ScriptedWebViewController::factory(records);
          // Plain http stays plain here, so the picture shows the insecure shield.
          core::runDetached(
              [](std::shared_ptr<BrowserPreferences> shown) -> QCoro::Task<void> {
                (void)co_await shown->httpsEnforcementEnabled().setValue(false);
              }(deps.state.preferences),
              QStringLiteral("[Test]"));
          BrowserScreen screen(deps, brand);
          screen.resize(width, 320);
          screen.show();
          QApplication::processEvents();
          BrowserSession& session = screen.session();
          session.pageCommands().loadActiveUrl(QStringLiteral("http://plain.test/article"));
          auto& record = static_cast<ScriptedWebViewController*>(session.activeController())->record();
          record.title = QStringLiteral("A long article title that does not fit into one tab chip at all");
          ScriptedWebViewController::playLoad(record, QStringLiteral("http://plain.test/article"));
          // The article is the first of three tabs and the last new one is active. Two steps back
          // make the article active again, so the picture shows its address beside two blank
          // chips.
          session.tabCommands().onNewTab();
          session.tabCommands().onNewTab();
          session.tabCommands().previousTab();
          session.tabCommands().previousTab();
          // Sent only now that the article is in front again, so that the error strip is in the
          // picture.
          record.callbacks.onWebResourceError({QStringLiteral("gone"), true, false, std::nullopt});
          QApplication::processEvents();
          // The first arg() call fills the three texts at once, and the second puts the width into
          // %4. A dark, right-to-left, narrow picture ends in _dark_rtl_520.png.
          const QString name = QStringLiteral("%1_%2_%3_%4.png")
                                   .arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                        rtl ? QStringLiteral("rtl") : QStringLiteral("ltr"))
                                   .arg(width);
          // grab() draws the widget itself, so other windows cannot get into the picture. A failed
          // save is reported without stopping the remaining pictures.
          EXPECT_TRUE(screen.grab().save(QDir(folder).filePath(name)));
        }
      }
    }
  }
  // Language and direction would otherwise stay Arabic and right to left for the tests that run
  // after this one.
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  qApp->setLayoutDirection(Qt::LeftToRight);
}

}  // namespace
}  // namespace app::browser

namespace app::browser {
namespace {

// Pictures of the suggestion strip under the bars, wide and narrow, for a person to look at:
// written only when BROWSER_CHROME_SHOTS names a folder.
TEST(BrowserChromeLooks, SuggestionBanner) {
  const QString folder = qEnvironmentVariable("BROWSER_CHROME_SHOTS");
  if (folder.isEmpty()) GTEST_SKIP() << "set BROWSER_CHROME_SHOTS to a folder to write the pictures";
  QDir().mkpath(folder);
  for (const core::Brand brand : kBrands) {
    for (const bool dark : {false, true}) {
      for (const bool rtl : {false, true}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        l10n::LocalizationLayer::instance().loadLanguage(rtl ? QStringLiteral("ar") : QStringLiteral("en"));
        qApp->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        // Two widths for each of four brands, two themes and two directions make 32 pictures. The
        // narrow one shows how the strip copes when space runs out.
        for (const int width : {1000, 360}) {
          auto records = std::make_shared<std::vector<std::shared_ptr<Record>>>();
          BrowserSessionDependencies deps;
          deps.state.tabs = std::make_shared<BrowserTabNotifier>();
          deps.state.preferences = std::make_shared<BrowserPreferences>(nullptr, QStringLiteral("tarnu"));
          deps.pages.createController = ScriptedWebViewController::factory(records);
          BrowserScreen screen(deps, brand);
          screen.resize(width, 240);
          screen.show();
          QApplication::processEvents();
          const QString page = QStringLiteral("https://www.youtube.com/playlist?list=PLpictures");
          // The load has to be played to its end below, because a suggestion is offered only for a
          // finished page.
          screen.session().pageCommands().loadActiveUrl(page);
          auto& record = static_cast<ScriptedWebViewController*>(screen.session().activeController())->record();
          record.title = QStringLiteral("Playlist");
          ScriptedWebViewController::playLoad(record, page);
          // Waits a fixed time and does not just process the events once, so that steps that run
          // on a timer can also finish before the picture is taken.
          QTest::qWait(300);
          // The prefix keeps these apart from the chrome pictures, which go to the same folder and
          // also include a width of 1000.
          const QString name = QStringLiteral("suggestion_%1_%2_%3_%4.png")
                                   .arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                        rtl ? QStringLiteral("rtl") : QStringLiteral("ltr"))
                                   .arg(width);
          EXPECT_TRUE(screen.grab().save(QDir(folder).filePath(name)));
        }
      }
    }
  }
  // As in the other picture test, the loop ends in Arabic and right to left, which must not reach
  // later tests.
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  qApp->setLayoutDirection(Qt::LeftToRight);
}

}  // namespace
}  // namespace app::browser
