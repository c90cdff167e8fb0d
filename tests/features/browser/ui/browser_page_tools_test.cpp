// The browser's page tools in one window: the new tab page, the address suggestions, find in page,
// the toolbar's bookmark toggle with the visit record, and the bookmark and history panels, over
// real preference files and a scripted page. Pictures of all of them on request.

#include "features/browser/ui/browser_screen.h"
#include "features/browser/ui/browser_tab_bar.h"

#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "features/browser/browser_open_coordinator.h"
#include "features/browser/data/browser_bookmark_service.h"
#include "features/browser/data/browser_history_service.h"
#include "features/browser/domain/services/https_enforcement_service.h"
#include "features/browser/ui/browser_autocomplete.h"
#include "features/browser/ui/browser_bookmarks_panel.h"
#include "features/browser/ui/browser_find_in_page.h"
#include "features/browser/ui/browser_history_panel.h"
#include "features/browser/ui/browser_preferences.h"
#include "features/browser/ui/browser_tab_notifier.h"
#include "features/browser/ui/browser_toolbar.h"
#include "features/browser/ui/find_in_page_bar.h"
#include "features/browser/ui/new_tab_page.h"
#include "support/await_task.h"
#include "support/language_switch_check.h"
#include "support/scripted_web_view_controller.h"
#include "support/temp_dir.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMutex>
#include <QtCore/QWaitCondition>
#include <QtCore/QSet>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::browser {
namespace {

using namespace std::chrono_literals;
using ::app::testing::runFor;
using ::app::testing::runUntil;
using ::app::testing::ScriptedWebViewController;
using Record = ScriptedWebViewController::Record;
using preferences::PreferenceStore;

// Expected texts go through the same translation call with the same key and arguments, so a check
// holds in whatever language is loaded and does not copy any wording.
QString toolText(const char* key, const QStringList& args = {}) { return l10n::translate(QString::fromLatin1(key), {}, args); }

// Refuses the preference writes it is told to refuse, and holds them while told to, so that what
// the screen shows before a write ends can be seen however the threads are scheduled.
struct RefusingWrites {
  // Guards both flags. The test sets them while a write may be reading them on another thread.
  QMutex mutex;
  QWaitCondition released;
  bool refuse = false;
  bool held = false;
  // The refusal flag is read after the wait, so its value at the moment of release decides the
  // write, not its value when the write began. The lock is kept while the file is written, so
  // setRefuse() cannot change the answer in the middle of a write. A refused write returns false
  // and leaves the file untouched.
  bool persist(const QString& path, const QByteArray& contents) {
    QMutexLocker lock(&mutex);
    while (held) released.wait(&mutex);
    return !refuse && PreferenceStore::atomicWrite(path, contents);
  }
  void setRefuse(bool value) {
    QMutexLocker lock(&mutex);
    refuse = value;
  }
  // This can take the lock while a write is held back, because wait() gives up the mutex as it
  // sleeps. Each woken writer checks the flag again before it goes on.
  void setHeld(bool value) {
    QMutexLocker lock(&mutex);
    held = value;
    if (!held) released.wakeAll();
  }
};

// Runs the event loop until the future ends or 10 s pass. isFinished() is asked again before
// result(), since result() blocks on a future that is still running; after a timeout this returns
// false instead of hanging.
bool toolsSettled(QFuture<bool> future) {
  runUntil([&] { return future.isFinished(); }, 10s);
  return future.isFinished() && future.result();
}

// One window for every test; each starts from one blank tab, no bookmarks and no history.
class BrowserPageToolsTest : public ::testing::Test {
 protected:
  // The order matters: Shared must exist before openStore(), which takes the folder and the write
  // gate from it, and the store must be open before the two services are built on it.
  static void SetUpTestSuite() {
    shared = new Shared;
    shared->preferences = openStore();
    // The clock reads shared->now at each call, so a test moves time for both services by
    // assigning that field.
    const auto clock = [] { return shared->now; };
    shared->bookmarks = std::make_shared<BrowserBookmarkService>(shared->preferences, clock);
    shared->history = std::make_shared<BrowserHistoryService>(shared->preferences, clock);
    BrowserSessionDependencies deps;
    // The screen works on the same notifier that the tests read, so shared->tabs->state() shows
    // the outcome of each command directly.
    deps.state.tabs = shared->tabs;
    deps.state.preferences = shared->browserPreferences;
    // The factory notes the controllers' records in shared->records, and the pages are scripted
    // ones that load nothing by themselves: a test plays each load with playLoad().
    deps.pages.createController = ScriptedWebViewController::factory(shared->records);
    deps.pages.launchExternal = [](const QUrl&) { return true; };
    deps.records.bookmarks = shared->bookmarks;
    deps.records.history = shared->history;
    shared->window = new QWidget;
    auto* box = new QVBoxLayout(shared->window);
    box->setContentsMargins(0, 0, 0, 0);
    // The window is the screen's parent and owns it, which is why the suite deletes just the
    // window.
    shared->screen = new BrowserScreen(std::move(deps), core::Brand::tarnu, shared->window);
    box->addWidget(shared->screen);
    shared->window->resize(1000, 700);
    shared->window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(shared->window));
    // The three kinds of toast go into one list in the order they are raised, so a test can check
    // by index which key came when.
    QObject::connect(&shared->screen->session(), &BrowserSession::successToast, [](const QString& key) { shared->toasts << key; });
    QObject::connect(&shared->screen->session(), &BrowserSession::infoToast, [](const QString& key) { shared->toasts << key; });
    QObject::connect(&shared->screen->session(), &BrowserSession::errorToast, [](const QString& key) { shared->toasts << key; });
  }
  // The window goes first, and the screen with it, while the services, the notifier and the clock
  // that it uses are still there.
  static void TearDownTestSuite() {
    delete shared->window;
    delete shared;
    shared = nullptr;
  }
  // Each call opens the same file, so a second store reads what the first one wrote. dataOrThrow()
  // ends the test with an exception when the file cannot be opened.
  static std::shared_ptr<PreferenceStore> openStore() {
    PreferenceStore::Options options;
    options.filePath = shared->folder.filePath(QStringLiteral("preferences.json"));
    // The gate is captured as a shared pointer of its own, so a write that is still under way
    // keeps it alive without relying on Shared.
    options.persist = [writes = shared->writes](const QString& path, const QByteArray& contents) {
      return writes->persist(path, contents);
    };
    return ::app::testing::awaitTask(PreferenceStore::open(options)).dataOrThrow();
  }

  void SetUp() override {
    shared->window->activateWindow();
    QApplication::setActiveWindow(shared->window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(shared->window));
    // A test that stopped at a failed ASSERT may have left refusal on; the two clears below have
    // to be stored, so it is switched off before them.
    shared->writes->setRefuse(false);
    // A fixed Wednesday afternoon. Ages such as "15 hours ago" and the day groups then come out
    // the same on every run.
    shared->now = QDateTime(QDate(2026, 3, 18), QTime(15, 30));
    EXPECT_TRUE(toolsSettled(shared->bookmarks->clearAll()));
    EXPECT_TRUE(toolsSettled(shared->history->clearAll()));
    // The tabs are closed down to one and not to none, and that last one is then sent to the blank
    // page, which shows the new tab page.
    BrowserSession& s = session();
    while (shared->tabs->state().tabs.size() > 1) s.tabCommands().closeActiveTab();
    s.pageCommands().loadActiveUrl(QStringLiteral("about:blank"));
    if (screen().findInPage().showFindBar()) screen().findInPage().closeFindBar();
    // Emptied after the resets above, so that a toast raised by them is not counted by the test.
    shared->toasts.clear();
    QApplication::processEvents();
  }
  // A test that ended early may leave a dialog open, and it would stay over the shared window in
  // the next test. Hidden dialogs are passed over.
  void TearDown() override {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible()) dialog->reject();
    }
    QApplication::processEvents();
  }

  BrowserScreen& screen() { return *shared->screen; }
  BrowserSession& session() { return screen().session(); }
  QLineEdit* address() { return screen().toolbar()->addressField(); }
  // The cast holds because each controller of this session comes from the scripted factory. The
  // tab must already have a controller, as there is no check for a missing one.
  Record& recordOf(const QString& tabId) {
    return static_cast<ScriptedWebViewController*>(session().controller(tabId))->record();
  }
  // The title is put in the record before the load is played, so that the load can report it. An
  // empty title leaves the record's current one as it is. The reference is to the active tab's
  // record, which the test can go on scripting.
  Record& open(const QString& url, const QString& title = {}) {
    session().pageCommands().loadActiveUrl(url);
    Record& record = recordOf(session().activeTabId());
    if (!title.isEmpty()) record.title = title;
    ScriptedWebViewController::playLoad(record, url);
    QApplication::processEvents();
    return record;
  }
  // Returns after the bookmark has been stored, so the next step does not race with the write. The
  // text is read as UTF-8 because one of the titles below has a character outside Latin-1.
  void bookmark(const char* url, const char* title) {
    EXPECT_TRUE(toolsSettled(shared->bookmarks->add(QString::fromUtf8(url), QString::fromUtf8(title))));
  }
  // Sets the shared clock to the time of the visit and leaves it there. A test that needs the
  // present afterwards has to set shared->now again.
  void visit(const char* url, const char* title, const QDateTime& at) {
    shared->now = at;
    EXPECT_TRUE(toolsSettled(shared->history->addEntry(QString::fromLatin1(url), QString::fromLatin1(title), false)));
  }
  // Finds a panel that a menu action opened, where the test got no pointer back. Hidden panels of
  // the same type are skipped, since a closed one may still be in the list of top-level widgets.
  // Gives null when none is visible.
  template <typename Panel>
  Panel* shownPanel() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* panel = qobject_cast<Panel*>(top); panel && panel->isVisible()) return panel;
    }
    return nullptr;
  }

  // Members are destroyed from last to first, so the folder, declared first, goes last, after the
  // store that writes into it has been let go.
  struct Shared {
    ::app::testing::TempDir folder;
    std::shared_ptr<RefusingWrites> writes = std::make_shared<RefusingWrites>();
    std::shared_ptr<PreferenceStore> preferences;
    std::shared_ptr<BrowserBookmarkService> bookmarks;
    std::shared_ptr<BrowserHistoryService> history;
    QDateTime now;
    std::shared_ptr<BrowserTabNotifier> tabs = std::make_shared<BrowserTabNotifier>();
    // Made without a store, so these settings do not touch the preference file used for the
    // bookmarks and the history.
    std::shared_ptr<BrowserPreferences> browserPreferences = std::make_shared<BrowserPreferences>(nullptr, QStringLiteral("tarnu"));
    std::shared_ptr<std::vector<std::shared_ptr<Record>>> records = std::make_shared<std::vector<std::shared_ptr<Record>>>();
    QWidget* window = nullptr;
    BrowserScreen* screen = nullptr;
    QStringList toasts;
  };
  static Shared* shared;
};

BrowserPageToolsTest::Shared* BrowserPageToolsTest::shared = nullptr;

// A trailing "*" marks a removable cell, so one comparison covers the ids, their order and which
// cells can be removed. A removable bookmark with the id "b1" is listed as "b1*".
QStringList cellIds(const NewTabCellGrid* grid) {
  QStringList ids;
  for (const NewTabGridItem& item : grid->items()) ids << item.bookmark.id + (item.removable ? QStringLiteral("*") : QString());
  return ids;
}

// The order counts: the lists are compared as a whole, and the tests below take index 0 as the
// YouTube cell and index 1 as the TikTok cell.
const QStringList kPlatformCells{"platform-shortcut-youtube", "platform-shortcut-tiktok", "platform-shortcut-instagram",
                                 "platform-shortcut-facebook"};

TEST(NewTabCellLinesTest, LabelsBreakBetweenWordsAndALongWordIsElidedNotBroken) {
  // Widths are measured with the font in use instead of being written as pixels, so the cases hold
  // on a machine with other fonts.
  const QFontMetrics metrics(QApplication::font());
  // Room for nine of the eleven characters of "youtube.com", so the word can never fit whole.
  const int width = metrics.horizontalAdvance(QStringLiteral("youtube.c"));
  // One word wider than the cell: one elided line, never "youtube.co" over "m".
  const QStringList word = newTabCellLines(QStringLiteral("youtube.com"), metrics, width);
  ASSERT_EQ(word.size(), 1);
  // 0x2026 is the single ellipsis character, not three dots.
  EXPECT_TRUE(word.first().endsWith(QChar(0x2026))) << word.first().toStdString();
  EXPECT_EQ(newTabCellLines(QStringLiteral("Docs"), metrics, width), QStringList{QStringLiteral("Docs")});
  // The width takes "My notes" and one letter more, but not "My notes and", so the break has to
  // fall before "and". The second line is checked for being there, not for its text.
  const QStringList words = newTabCellLines(QStringLiteral("My notes and more"), metrics, metrics.horizontalAdvance(QStringLiteral("My notes a")));
  ASSERT_EQ(words.size(), 2);
  EXPECT_EQ(words.first(), QStringLiteral("My notes"));
}

// Goes through one cell's life: platform shortcut, bookmark in its place, shortcut again after the
// removal. The page listens to the bookmark service, so no step here refreshes the grid by hand.
TEST_F(BrowserPageToolsTest, TheNewTabPageShowsThePlatformCellsThatAHomePageBookmarkTakesOver) {
  NewTabPage* page = screen().newTabPage();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->isVisible());
  EXPECT_FALSE(page->isHero());
  NewTabCellGrid* grid = page->grid();
  EXPECT_EQ(cellIds(grid), kPlatformCells);
  // One more than the four items: the grid counts a cell that items() does not list.
  EXPECT_EQ(grid->cellCount(), 5);

  // The upper-case "WWW" and the missing final slash show that the home page is matched by its
  // meaning and not by its exact text.
  bookmark("https://WWW.youtube.com", "My YouTube");
  QApplication::processEvents();
  // Still four and not five: the bookmark replaced the shortcut instead of being added after it.
  ASSERT_EQ(grid->items().size(), 4);
  EXPECT_TRUE(grid->items()[0].removable);
  EXPECT_EQ(grid->items()[0].bookmark.title, QStringLiteral("My YouTube"));
  // The compact cell removes through its menu.
  QTest::mouseClick(grid, Qt::LeftButton, {}, grid->removeRect(0).center());
  // The click opens a menu in this layout and removes nothing yet, so the menu has to be up before
  // its action is looked for.
  ASSERT_TRUE(runUntil([grid] { return grid->cellMenu()->isVisible(); }, 2s));
  QAction* remove = grid->cellMenu()->findChild<QAction*>(QStringLiteral("browser_newtab_remove"));
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->text(), toolText("newTab.removeBookmark"));
  // Triggering the action from code does not close the menu as a real click would, hence the
  // close() after it.
  remove->trigger();
  grid->cellMenu()->close();
  ASSERT_TRUE(runUntil([grid] { return grid->items()[0].bookmark.id == kPlatformCells[0]; }, 2s));
  EXPECT_TRUE(shared->bookmarks->bookmarks().isEmpty());

  // A click on a cell opens its address in the tab.
  QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(1).center());
  // Cell 1 is the TikTok entry of kPlatformCells; the click goes to the cell's centre, away from
  // any removal mark.
  EXPECT_EQ(shared->tabs->state().activeTab()->url, QStringLiteral("https://www.tiktok.com/"));
}

// Two pages of other brands share the window's bookmark service, so one bookmark shows how each
// layout treats it, and one removal has to reach both.
TEST_F(BrowserPageToolsTest, TheHeroPageRemovesOnHoverAndTheFixedBrandKeepsItsFourCells) {
  bookmark("https://www.youtube.com/", "Tube");
  auto* holder = new QWidget(shared->window);
  auto* box = new QVBoxLayout(holder);
  NewTabPageDependencies deps;
  deps.bookmarks = shared->bookmarks;
  auto* hero = new NewTabPage(deps, core::Brand::dorvick, holder);
  auto* fixed = new NewTabPage(deps, core::Brand::pelmor, holder);
  box->addWidget(hero);
  box->addWidget(fixed);
  holder->setGeometry(0, 0, 900, 700);
  holder->show();
  QApplication::processEvents();
  EXPECT_TRUE(hero->isHero());
  // The header's add button is shown while a bookmark exists and hidden once the last one has
  // gone, as the check after the removal confirms.
  EXPECT_FALSE(hero->headerAddButton()->isHidden());
  // Here the same home page bookmark does not take over the YouTube cell; it comes fifth, after
  // the four shortcuts, and is removable.
  EXPECT_EQ(cellIds(fixed->grid()), kPlatformCells + QStringList{shared->bookmarks->bookmarks()[0].id + "*"});
  NewTabCellGrid* grid = hero->grid();
  ASSERT_TRUE(grid->items()[0].removable);
  // The pointer has to be over the cell first, since this layout offers the removal on hover. The
  // click then removes at once, with no menu between.
  QTest::mouseMove(grid, grid->cellRect(0).center());
  QTest::mouseClick(grid, Qt::LeftButton, {}, grid->removeRect(0).center());
  ASSERT_TRUE(runUntil([grid] { return !grid->items()[0].removable; }, 2s));
  EXPECT_TRUE(hero->headerAddButton()->isHidden());
  EXPECT_EQ(cellIds(fixed->grid()), kPlatformCells);
  // The shared window owns the holder and lives on through the suite, so without this the holder
  // would cover the screen in the tests that follow.
  delete holder;
}

TEST_F(BrowserPageToolsTest, TheNewTabSearchFieldSearchesOrOpensAndTheDialogAddsABookmark) {
  NewTabPage* page = screen().newTabPage();
  EXPECT_EQ(page->searchField()->placeholderText(), toolText("newTab.searchPlaceholder", {QStringLiteral("Google")}));
  // The space decides: although the second word looks like a host name, the text as a whole is
  // searched for, with the space written as %20.
  page->searchField()->setText(QStringLiteral("two words.example"));
  page->submitSearch();
  EXPECT_EQ(shared->tabs->state().activeTab()->url, QStringLiteral("https://www.google.com/search?q=two%20words.example"));
  // Back to the blank page, so that the second entry starts from the new tab page again.
  session().pageCommands().loadActiveUrl(QStringLiteral("about:blank"));
  page->searchField()->setText(QStringLiteral("media.example"));
  QTest::keyClick(page->searchField(), Qt::Key_Return);
  EXPECT_EQ(shared->tabs->state().activeTab()->url, QStringLiteral("https://media.example"));
  session().pageCommands().loadActiveUrl(QStringLiteral("about:blank"));

  // The second round adds the very same address, so the single bookmark counted afterwards proves
  // that a duplicate is not kept.
  for (int round = 0; round < 2; ++round) {
    QDialog* dialog = page->showAddBookmarkDialog();
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("browser_add_bookmark_field"));
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, QStringLiteral(" www.media.example/page "));
    dialog->findChild<QPushButton*>(QStringLiteral("browser_add_bookmark_add"))->click();
    runFor(100ms);
  }
  const QList<BrowserBookmark> kept = shared->bookmarks->bookmarks();
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(kept[0].url, QStringLiteral("https://www.media.example/page"));
  EXPECT_EQ(kept[0].title, QStringLiteral("media.example"));
  QDialog* cancelled = page->showAddBookmarkDialog();
  cancelled->findChild<QLineEdit*>()->setText(QStringLiteral("other.example"));
  cancelled->findChild<QPushButton*>(QStringLiteral("browser_add_bookmark_cancel"))->click();
  // Nothing is expected to happen, so there is no state to wait for; the short run gives a wrongly
  // started addition time to show up.
  runFor(50ms);
  EXPECT_EQ(shared->bookmarks->bookmarks().size(), 1);
}

// Suggestions answer what the user types: another tab's address landing in a focused field (Ctrl+T
// leaves the focus there) opens no list, by mouse or by keyboard.
TEST_F(BrowserPageToolsTest, ATabSwitchWithTheFocusInTheAddressFieldOpensNoSuggestions) {
  // This visit gives "ca" something to match later, so that an absent list at the tab switch is
  // not merely due to an empty history.
  visit("https://media.example/cars", "Cars", shared->now);
  open(QStringLiteral("https://media.example/cars"));
  // Kept for the end of the test, where the tabs above this number are closed again.
  const int before = int(shared->tabs->state().tabs.size());
  QTest::keyClick(address(), Qt::Key_T, Qt::ControlModifier);
  QApplication::processEvents();
  ASSERT_EQ(int(shared->tabs->state().tabs.size()), before + 1);
  // The whole case rests on this: if the field had lost the focus, a closed list after the switch
  // would prove nothing.
  ASSERT_TRUE(address()->hasFocus());
  BrowserAutocomplete& suggestions = screen().autocomplete();
  BrowserTabBar* strip = screen().tabBar();
  QTest::mouseClick(strip, Qt::LeftButton, {}, strip->chips().first().rect.center());
  QApplication::processEvents();
  EXPECT_EQ(address()->text(), QStringLiteral("https://media.example/cars"));
  // Both no list object and a hidden one count as no suggestions.
  EXPECT_TRUE(suggestions.dropdown() == nullptr || !suggestions.dropdown()->isVisible());
  // Typed text still asks for them.
  address()->setFocus(Qt::MouseFocusReason);
  address()->selectAll();
  QTest::keyClicks(address(), QStringLiteral("ca"));
  ASSERT_NE(suggestions.dropdown(), nullptr);
  EXPECT_TRUE(suggestions.dropdown()->isVisible());
  QTest::keyClick(address(), Qt::Key_Escape);
  while (int(shared->tabs->state().tabs.size()) > before) {
    session().tabCommands().onTabClose(shared->tabs->state().tabs.back().id);
    QApplication::processEvents();
  }
}

TEST_F(BrowserPageToolsTest, SuggestionsFollowArrowsEnterEscapeAndALateClick) {
  // Both addresses contain "ca". The bookmark must be listed ahead of the visit, and the later
  // steps rely on row 0 being "cats".
  bookmark("https://media.example/cats", "Cats");
  visit("https://media.example/cars", "Cars", shared->now);
  open(QStringLiteral("https://media.example/home"));
  BrowserAutocomplete& suggestions = screen().autocomplete();
  address()->setFocus(Qt::MouseFocusReason);
  address()->selectAll();
  QTest::keyClicks(address(), QStringLiteral("ca"));
  ASSERT_NE(suggestions.dropdown(), nullptr);
  EXPECT_TRUE(suggestions.dropdown()->isVisible());
  ASSERT_GE(suggestions.suggestions().size(), 2);
  EXPECT_TRUE(suggestions.suggestions()[0].isBookmark);
  const int count = int(suggestions.suggestions().size());
  struct Step {
    Qt::Key key;
    int selected;
  };
  // The index starts at -1, meaning no row. Down gives 0, Up goes back to -1, another Up stays
  // there and does not wrap to the end, then two Downs give 0 and 1.
  const Step steps[] = {{Qt::Key_Down, 0}, {Qt::Key_Up, -1}, {Qt::Key_Up, -1}, {Qt::Key_Down, 0}, {Qt::Key_Down, 1}};
  for (const Step& step : steps) {
    QTest::keyClick(address(), step.key);
    EXPECT_EQ(suggestions.selectedIndex(), step.selected);
  }
  // Two presses more than there are rows, starting from row 1: the selection must stop at the last
  // row and not start again at the top.
  for (int i = 0; i < count + 2; ++i) QTest::keyClick(address(), Qt::Key_Down);
  EXPECT_EQ(suggestions.selectedIndex(), count - 1);
  // One character closes the list.
  QTest::keyClick(address(), Qt::Key_Backspace);
  EXPECT_EQ(suggestions.dropdown(), nullptr);
  // Makes "ca" again and so a fresh list with nothing selected. Down then picks row 0, the
  // bookmark, and Return opens it.
  QTest::keyClicks(address(), QStringLiteral("a"));
  QTest::keyClick(address(), Qt::Key_Down);
  QTest::keyClick(address(), Qt::Key_Return);
  EXPECT_EQ(shared->tabs->state().activeTab()->url, QStringLiteral("https://media.example/cats"));
  EXPECT_EQ(suggestions.dropdown(), nullptr);
  EXPECT_EQ(address()->text(), QStringLiteral("https://media.example/cats"));

  // Enter with nothing highlighted opens the typed text, not the first suggestion.
  open(QStringLiteral("https://media.example/home"));
  address()->setFocus(Qt::MouseFocusReason);
  address()->selectAll();
  QTest::keyClicks(address(), QStringLiteral("cats"));
  ASSERT_NE(suggestions.dropdown(), nullptr);
  // No arrow key was pressed before this, so the selection is still -1 and the word goes to the
  // search engine.
  QTest::keyClick(address(), Qt::Key_Return);
  EXPECT_EQ(shared->tabs->state().activeTab()->url, QStringLiteral("https://www.google.com/search?q=cats"));

  // Escape puts the page's address back, open list or not.
  open(QStringLiteral("https://media.example/home"));
  address()->setFocus(Qt::MouseFocusReason);
  address()->selectAll();
  // A single character opens no list, so this covers Escape with the list closed.
  QTest::keyClicks(address(), QStringLiteral("x"));
  QTest::keyClick(address(), Qt::Key_Escape);
  EXPECT_EQ(address()->text(), QStringLiteral("https://media.example/home"));
  EXPECT_FALSE(address()->hasFocus());

  // Focus goes, and a click on the list within 150 ms still lands.
  address()->setFocus(Qt::MouseFocusReason);
  address()->selectAll();
  QTest::keyClicks(address(), QStringLiteral("ca"));
  BrowserAutocompleteDropdown* list = suggestions.dropdown();
  ASSERT_NE(list, nullptr);
  // A widget that is not visible does not take the focus at once, so clearFocus() makes sure that
  // the field loses it in either case.
  screen().newTabPage()->setFocus();
  address()->clearFocus();
  // Sent with no wait after the focus loss, well inside the grace time. The pointer taken before
  // is still good because the list has not been removed yet.
  QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(0).center());
  EXPECT_EQ(shared->tabs->state().activeTab()->url, QStringLiteral("https://media.example/cats"));
  // Accepting the row, or the end of the grace time, removes the list a little later, so this is
  // waited for and not checked at once.
  EXPECT_TRUE(runUntil([&] { return suggestions.dropdown() == nullptr; }, 2s));
}

// The page's script answers are set by the test, both their values and their delays, so that
// answers can be made to arrive out of order at will.
TEST_F(BrowserPageToolsTest, FindShowsOnlyTheNewestCountStepsAndResetsOnANewPage) {
  Record& page = open(QStringLiteral("https://media.example/text"));
  // Earlier searches answer later, so their answers come after the newest one's.
  page.answer = [](const QString& script) -> QVariant {
    // Must come before the next check, whose shorter pattern fits this query too. The full query
    // finds 5 and any other finds 9, so a 9 in the count would reveal a stale answer.
    if (script.contains(QStringLiteral("var query = 'abc'"))) return QStringLiteral("5");
    if (script.contains(QStringLiteral("var query = '"))) return QStringLiteral("9");
    if (script.contains(QStringLiteral("var target = "))) {
      // Sends the asked-for index back as the new position: it takes the text from after the 13
      // characters of "var target = " up to the next semicolon, so "var target = 4;" is answered
      // with "4".
      const qsizetype at = script.indexOf(QStringLiteral("var target = ")) + 13;
      return script.mid(at, script.indexOf(QLatin1Char(';'), at) - at);
    }
    return QStringLiteral("0");
  };
  // Typing "abc" sends three searches. Their answers come back as "abc" at once, "ab" after 200 ms
  // and "a" after 300 ms. The closing quote in each pattern keeps 'a' from matching 'ab'.
  page.answerDelayMs = [](const QString& script) {
    if (script.contains(QStringLiteral("var query = 'a'"))) return 300;
    if (script.contains(QStringLiteral("var query = 'ab'"))) return 200;
    return 0;
  };
  EXPECT_EQ(screen().currentPage()->objectName(), QStringLiteral("scripted_page"));
  QTest::keyClick(address(), Qt::Key_F, Qt::ControlModifier);
  FindInPageBar* bar = screen().findBar();
  ASSERT_TRUE(runUntil([bar] { return bar->isVisible() && bar->field()->hasFocus(); }, 2s));
  EXPECT_TRUE(bar->countLabel()->isHidden());
  QTest::keyClicks(bar->field(), QStringLiteral("abc"));
  // Longer than the slowest answer of 300 ms, so both stale answers have come in by the time the
  // count is checked.
  runFor(500ms);
  BrowserFindInPage& find = screen().findInPage();
  EXPECT_EQ(find.totalMatches(), 5);
  // The label counts from 1 and currentIndex() from 0, so index 0 of five matches reads as 1 of 5.
  EXPECT_EQ(bar->countLabel()->text(), toolText("findInPage.matchCount", {QStringLiteral("1"), QStringLiteral("5")}));
  // Four steps take the index from 0 to 4, the last of five. The next Return wraps round to 0, and
  // Previous from there wraps back to 4.
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(bar->field(), Qt::Key_Return);
    // Each step's answer has to arrive before the next key, since the index follows from the
    // answer.
    runFor(20ms);
  }
  EXPECT_EQ(find.currentIndex(), 4);
  QTest::keyClick(bar->field(), Qt::Key_Return);
  ASSERT_TRUE(runUntil([&] { return find.currentIndex() == 0; }, 2s));
  EXPECT_EQ(bar->countLabel()->text(), toolText("findInPage.matchCount", {QStringLiteral("1"), QStringLiteral("5")}));
  bar->previousButton()->click();
  ASSERT_TRUE(runUntil([&] { return find.currentIndex() == 4; }, 2s));

  // A new page clears the marks, the field and the counts; the bar stays.
  page.scripts.clear();
  ScriptedWebViewController::playLoad(page, QStringLiteral("https://media.example/next"));
  QApplication::processEvents();
  runFor(50ms);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_TRUE(bar->field()->text().isEmpty());
  EXPECT_EQ(find.totalMatches(), 0);
  // This piece of text is the sign that the script which clears the marks was run.
  EXPECT_TRUE(page.scripts.join(QString()).contains(QStringLiteral("return '0';")));

  // No matches: the buttons are off and the label says so in the error colour.
  page.answer = [](const QString&) -> QVariant { return QStringLiteral("0"); };
  QTest::keyClicks(bar->field(), QStringLiteral("zz"));
  runFor(100ms);
  EXPECT_FALSE(bar->nextButton()->isEnabled());
  EXPECT_FALSE(bar->previousButton()->isEnabled());
  EXPECT_EQ(bar->countLabel()->text(), toolText("findInPage.noMatches"));

  // A late answer after a tab switch is dropped.
  page.answer = [](const QString&) -> QVariant { return QStringLiteral("3"); };
  page.answerDelayMs = [](const QString&) { return 200; };
  // The search starts here and its answer of 3 is due in 200 ms. The new tab opens before that,
  // and the 400 ms wait passes the moment at which the answer comes in.
  QTest::keyClicks(bar->field(), QStringLiteral("z"));
  session().tabCommands().onNewTab();
  runFor(400ms);
  EXPECT_EQ(find.totalMatches(), 0);

  // Escape twice closes once.
  bar->field()->setFocus();
  // Counts the requests themselves, since a bar that is hidden at the end would look the same
  // after one close or two.
  int closes = 0;
  auto watch = QObject::connect(bar, &FindInPageBar::closeRequested, [&closes] { ++closes; });
  QTest::keyClick(bar->field(), Qt::Key_Escape);
  // Sent while the bar is still on its way out, as it is hidden only some time after the first
  // key; this one must not ask again.
  QTest::keyClick(bar->field(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([bar] { return bar->isHidden(); }, 2s));
  runFor(300ms);
  EXPECT_EQ(closes, 1);
  // The bar outlives this test, while the slot writes to a local variable, so the connection must
  // not stay behind.
  QObject::disconnect(watch);
  EXPECT_FALSE(find.showFindBar());
}

// The new-tab page has nothing to find in: the bar leaves with the page and comes back with it, and
// Find there opens nothing.
TEST_F(BrowserPageToolsTest, TheFindBarIsHiddenOnANewTabsPageAndBackWithThePage) {
  open(QStringLiteral("https://media.example/text"));
  const int before = int(shared->tabs->state().tabs.size());
  // The id is kept because tabs are switched by id, and the active tab is another one by the time
  // the page is wanted again.
  const QString pageTab = shared->tabs->state().activeTab()->id;
  QTest::keyClick(address(), Qt::Key_F, Qt::ControlModifier);
  FindInPageBar* bar = screen().findBar();
  ASSERT_TRUE(runUntil([bar] { return bar->isVisible() && bar->field()->hasFocus(); }, 2s));
  // The shortcut is pressed in the find field itself, so opening a tab must work with the focus
  // there as well.
  QTest::keyClick(bar->field(), Qt::Key_T, Qt::ControlModifier);
  QApplication::processEvents();
  ASSERT_EQ(int(shared->tabs->state().tabs.size()), before + 1);
  ASSERT_TRUE(screen().newTabPage()->isVisible());
  EXPECT_FALSE(bar->isVisible());
  // Find asked for on the new tab page must not show the bar now, nor, as the next steps show,
  // upset its return with the page.
  QTest::keyClick(address(), Qt::Key_F, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_FALSE(bar->isVisible());
  session().tabCommands().onTabSwitch(pageTab);
  QApplication::processEvents();
  EXPECT_TRUE(bar->isVisible());
  // Closed on the page, it stays closed on the new-tab page and back.
  QTest::keyClick(bar->field(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([bar] { return bar->isHidden(); }, 2s));
  // A new tab goes to the end of the list, so back() is the new tab page opened above.
  session().tabCommands().onTabSwitch(shared->tabs->state().tabs.back().id);
  QApplication::processEvents();
  session().tabCommands().onTabSwitch(pageTab);
  QApplication::processEvents();
  EXPECT_FALSE(bar->isVisible());
  while (int(shared->tabs->state().tabs.size()) > before) {
    session().tabCommands().onTabClose(shared->tabs->state().tabs.back().id);
    QApplication::processEvents();
  }
}

// One toggle action is used for adding, removing and a failed addition. The toast list grows by
// one key for each, and its length tells when the outcome is in.
TEST_F(BrowserPageToolsTest, TheToolbarTogglesTheBookmarkAndVisitsAreRecordedOnce) {
  open(QStringLiteral("https://media.example/article"), QStringLiteral("An article"));
  QAction* toggle = address()->findChild<QAction*>(QStringLiteral("browser-page-bookmark"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->isEnabled());
  EXPECT_EQ(toggle->toolTip(), toolText("browser.addBookmark"));
  toggle->trigger();
  // Checked with no event handled since the trigger: the toolbar shows the bookmark at once, ahead
  // of the write. The toast comes later and is waited for.
  EXPECT_TRUE(screen().toolbar()->inputs().isBookmarked);
  ASSERT_TRUE(runUntil([] { return !shared->toasts.isEmpty(); }, 5s));
  EXPECT_EQ(shared->toasts, QStringList{QStringLiteral("browser.bookmarkAdded")});
  EXPECT_EQ(shared->bookmarks->bookmarks()[0].title, QStringLiteral("An article"));
  EXPECT_EQ(toggle->toolTip(), toolText("browser.removeBookmark"));
  toggle->trigger();
  ASSERT_TRUE(runUntil([] { return shared->toasts.size() == 2; }, 5s));
  EXPECT_EQ(shared->toasts[1], QStringLiteral("browser.bookmarkRemoved"));
  EXPECT_FALSE(screen().toolbar()->inputs().isBookmarked);

  // A write that is not stored takes the bookmark back and says so.
  shared->writes->setRefuse(true);
  // The page is not bookmarked at this point, so this is an addition, and taking it back means
  // ending without a bookmark.
  toggle->trigger();
  ASSERT_TRUE(runUntil([] { return shared->toasts.size() == 3; }, 5s));
  EXPECT_EQ(shared->toasts[2], QStringLiteral("errors.unexpectedError"));
  EXPECT_FALSE(screen().toolbar()->inputs().isBookmarked);
  shared->writes->setRefuse(false);

  // The second load of the same address at the same clock time. The single entry counted below
  // shows that it did not add another.
  Record& page = open(QStringLiteral("https://media.example/article"), QStringLiteral("An article"));
  // The page itself goes to a blank and a data page; neither is a visit worth keeping.
  ScriptedWebViewController::playLoad(page, QStringLiteral("about:blank"));
  ScriptedWebViewController::playLoad(page, QStringLiteral("data:text/html,hello"));
  QApplication::processEvents();
  const QList<BrowserHistoryEntry> visits = shared->history->entries();
  ASSERT_EQ(visits.size(), 1);
  EXPECT_EQ(visits[0].url, QStringLiteral("https://media.example/article"));
  EXPECT_EQ(visits[0].title, QStringLiteral("An article"));

  // The blank page offers no toggle.
  session().pageCommands().loadActiveUrl(QStringLiteral("about:blank"));
  QApplication::processEvents();
  EXPECT_FALSE(toggle->isEnabled());
}

// Covers the panel in one run: search, a failed and a good removal, export, import, and the empty
// state. The later steps count on the two bookmarks that the removal leaves.
TEST_F(BrowserPageToolsTest, TheBookmarksPanelSearchesRemovesExportsAndImports) {
  bookmark("https://www.youtube.com/watch?v=1", "Avideo");
  bookmark("https://www.media.example/plain", "");
  bookmark("https://news.example/", "Morning news");
  screen().toolbar()->moreMenu()->findChild<QAction*>(QStringLiteral("browser-menu-bookmarks"))->trigger();
  auto* panel = shownPanel<BrowserBookmarksPanel>();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isCompact());
  EXPECT_NE(panel->findChild<QWidget*>(QStringLiteral("browser-bookmarks-close")), nullptr);
  EXPECT_EQ(panel->countBadge()->text(), QStringLiteral("3"));
  // Reads the rows from the model and not from the view, so the order and the filter are checked
  // without waiting for a layout.
  const auto shown = [panel] {
    QStringList urls;
    for (const auto& row : panel->model()->rows()) urls << row.page.url;
    return urls;
  };
  struct Query {
    const char* query;
    QStringList urls;
  };
  // "TUBE" matches the address whatever the case. A single space is not trimmed away and matches
  // the one title with a space, "Morning news". An empty query gives all three, the newest first.
  const Query queries[] = {{"TUBE", {"https://www.youtube.com/watch?v=1"}},
                           {" ", {"https://news.example/"}},
                           {"PLAIN", {"https://www.media.example/plain"}},
                           {"", {"https://news.example/", "https://www.media.example/plain", "https://www.youtube.com/watch?v=1"}}};
  for (const Query& q : queries) {
    panel->searchField()->setText(QString::fromLatin1(q.query));
    EXPECT_EQ(shown(), q.urls) << q.query;
    // The badge counts all the bookmarks, not the matches, so it stays at 3 throughout.
    EXPECT_EQ(panel->countBadge()->text(), QStringLiteral("3"));
  }
  // A bookmark without a title shows its address over the address without scheme and "www.".
  const QModelIndex plain = panel->model()->index(1);
  // The text joins title and address. Since the title is empty the full address takes its place,
  // which is why it appears twice.
  EXPECT_EQ(plain.data(Qt::DisplayRole).toString(), QStringLiteral("https://www.media.example/plain, https://www.media.example/plain"));
  panel->searchField()->setText(QStringLiteral("nothing like it"));
  EXPECT_TRUE(panel->emptyState()->isVisible());
  EXPECT_EQ(panel->emptyTitle()->text(), toolText("browser.autocompleteNoResults"));
  panel->searchField()->clear();

  // A removal that is not stored comes back, and the rows are built afresh.
  shared->writes->setRefuse(true);
  // Without the hold the refused write could end before the next check, and the short-lived state
  // with two rows might be missed.
  shared->writes->setHeld(true);
  const QString first = shared->bookmarks->bookmarks()[0].id;
  panel->removeBookmark(first);
  EXPECT_EQ(shown().size(), 2);
  // Refusal is still on when the write goes on, so it fails. The rise of generation() to 1 marks
  // the moment at which the rows have been rebuilt with the bookmark back in.
  shared->writes->setHeld(false);
  ASSERT_TRUE(runUntil([&] { return panel->generation() == 1; }, 5s));
  EXPECT_EQ(shown().size(), 3);
  shared->writes->setRefuse(false);
  // The row's own button removes it, once the rows built afresh are laid out and shown: a click
  // at a row the view has not placed yet lands on no row.
  QListView* list = panel->list();
  ASSERT_TRUE(runUntil(
      [&] {
        // All of this has to hold before a click can land: the row has a place, its centre lies in
        // the visible area, and the point of the button leads back to row 0.
        const QRect placed = list->visualRect(panel->model()->index(0));
        return list->isVisible() && placed.isValid() && list->viewport()->rect().contains(placed.center()) &&
               list->indexAt(BrowserPageRowDelegate::removeRect(placed, false).center()) == panel->model()->index(0);
      },
      5s));
  const QRect row = list->visualRect(panel->model()->index(0));
  // Row 0 is the newest bookmark, "Morning news", so the YouTube address stays and can be looked
  // for in the exported file.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, BrowserPageRowDelegate::removeRect(row, false).center());
  EXPECT_EQ(shown().size(), 2);
  EXPECT_EQ(panel->countBadge()->text(), QStringLiteral("2"));

  // Export, then import the same file and an upper-case JSON backup: nothing new.
  ::app::testing::TempDir files;
  // Stands for what the user picks in the save dialog. It is captured by reference, so the test
  // changes the choice between two calls; an empty path means that the dialog was cancelled.
  QString picked;
  QStringList suggestedNames;
  BrowserPanelFiles dialogs;
  dialogs.saveFile = [&picked, &suggestedNames](QWidget*, const QString&, const QString& suggested, const QString&) {
    suggestedNames << suggested;
    return picked;
  };
  QString chosen;
  dialogs.openFile = [&chosen](QWidget*, const QString&, const QString&) { return chosen; };
  panel->reject();
  auto* own = BrowserBookmarksPanel::show(&screen(), shared->bookmarks, {}, core::Brand::tarnu, dialogs);
  picked = QString();
  own->exportHtml();  // cancelled: nothing happens
  picked = files.filePath(QStringLiteral("out.html"));
  own->exportHtml();
  QFile html(picked);
  ASSERT_TRUE(html.open(QIODevice::ReadOnly));
  EXPECT_TRUE(html.readAll().contains("https://www.youtube.com/watch?v=1"));
  // The suffix in capitals has to be recognised as JSON when this file is imported below.
  picked = files.filePath(QStringLiteral("BACKUP.JSON"));
  own->exportJson();
  ASSERT_TRUE(QFile::exists(picked));
  // Three names for two files: the cancelled export had already suggested its own before the
  // dialog gave back nothing.
  EXPECT_EQ(suggestedNames, (QStringList{"Tarnu_bookmarks.html", "Tarnu_bookmarks.html", "Tarnu_bookmarks.json"}));
  // The store is emptied so that the two bookmarks counted after the import can only have come
  // from the file.
  EXPECT_TRUE(toolsSettled(shared->bookmarks->clearAll()));
  chosen = files.filePath(QStringLiteral("BACKUP.JSON"));
  own->importFile();
  ASSERT_TRUE(runUntil([] { return shared->bookmarks->bookmarks().size() == 2; }, 5s));
  chosen = files.filePath(QStringLiteral("out.html"));
  own->importFile();
  // A fixed wait, because an import that adds nothing leaves no change to wait for.
  runFor(200ms);
  EXPECT_EQ(shared->bookmarks->bookmarks().size(), 2);
  // A crafted file adds nothing it should not.
  chosen = files.writeFile(QStringLiteral("evil.html"),
                           "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n<DT><A HREF=\"javascript:alert(1)\">x</A>\n</DL>\n");
  // The entry has a javascript: address, which must not become a bookmark, so the count stays at
  // 2.
  own->importFile();
  runFor(200ms);
  EXPECT_EQ(shared->bookmarks->bookmarks().size(), 2);
  own->reject();
  EXPECT_TRUE(toolsSettled(shared->bookmarks->clearAll()));
  // This brand gives the panel its wide form, whereas the one used above is compact.
  auto* empty = BrowserBookmarksPanel::show(&screen(), shared->bookmarks, {}, core::Brand::dorvick);
  QApplication::processEvents();
  EXPECT_FALSE(empty->isCompact());
  EXPECT_EQ(empty->emptyTitle()->text(), toolText("browser.noBookmarks"));
  EXPECT_FALSE(empty->emptyLine()->isHidden());
  empty->reject();
}

TEST_F(BrowserPageToolsTest, TheHistoryPanelGroupsByDayRemovesAndClearsForGood) {
  const QDateTime midnight(QDate(2026, 3, 18), QTime(0, 0));
  const QDateTime now(QDate(2026, 3, 18), QTime(15, 30));
  // The visits lie on the borders of the groups and are added from the oldest to the newest. Seven
  // days before midnight is already "older", six days is still "this week", one minute before
  // midnight is yesterday, and midnight itself is today.
  visit("https://a.example/older", "seven days", midnight.addDays(-7));
  visit("https://a.example/week", "six days", midnight.addDays(-6));
  visit("https://a.example/yesterday", "late yesterday", midnight.addSecs(-60));
  visit("https://a.example/today", "midnight", midnight);
  // 61 minutes give one full hour, and the 59 seconds of the next visit are still "now". The empty
  // title belongs to this one.
  visit("https://a.example/hour", "", now.addSecs(-61 * 60));
  visit("https://a.example/now", "just now", now.addSecs(-59));
  // The last visit left the clock at 15:29:01, so it is put back to 15:30.
  shared->now = now;
  auto* panel = BrowserHistoryPanel::show(&screen(), shared->history, {}, core::Brand::tarnu, [now] { return now; });
  QApplication::processEvents();
  // Flattens the model into one list: a header row gives its text, an entry gives its path and
  // age, so groups, order and ages are compared at once.
  QStringList rows;
  for (const auto& row : panel->model()->rows())
    rows << (row.header.isEmpty() ? QUrl(row.page.url).path() + QLatin1Char(' ') + row.trailing : row.header);
  const QString ago1h = toolText("browser.historyHoursAgo", {QStringLiteral("1")});
  // Groups go by calendar day, not by 24 hours. At 15:30, midnight is 15.5 hours ago and 23:59 of
  // the day before 15 hours 31 minutes; both read 15 hours, yet one is today and the other
  // yesterday. The oldest entry shows its date, 18 minus 7, as 3/11.
  EXPECT_EQ(rows, (QStringList{toolText("browser.historyToday"), QStringLiteral("/now ") + toolText("browser.historyNow"),
                               QStringLiteral("/hour ") + ago1h, QStringLiteral("/today ") + toolText("browser.historyHoursAgo", {"15"}),
                               toolText("browser.historyYesterday"), QStringLiteral("/yesterday ") + toolText("browser.historyHoursAgo", {"15"}),
                               toolText("browser.historyThisWeek"), QStringLiteral("/week ") + toolText("browser.historyDaysAgo", {"6"}),
                               toolText("browser.historyOlder"), QStringLiteral("/older 3/11")}));
  // Counts the six entries without the four header rows.
  EXPECT_EQ(panel->countBadge()->text(), QStringLiteral("6"));
  panel->searchField()->setText(QStringLiteral("nothing like it"));
  EXPECT_TRUE(panel->countBadge()->isHidden());
  // Clearing stays on offer while a search finds nothing, since it is about the whole history and
  // not about the matches.
  EXPECT_FALSE(panel->clearControl()->isHidden());
  EXPECT_EQ(panel->emptyTitle()->text(), toolText("findInPage.noMatches"));
  panel->searchField()->clear();

  // A removal that is not stored shows once and the entry comes back.
  shared->writes->setRefuse(true);
  // entries() has the newest first, so this is the "just now" visit. The same id is removed again
  // below, once writes are let through.
  const QString gone = shared->history->entries()[0].id;
  panel->removeEntry(gone);
  ASSERT_TRUE(runUntil([panel] { return panel->generation() == 1; }, 5s));
  EXPECT_EQ(shared->history->entries()[0].id, gone);
  shared->writes->setRefuse(false);
  panel->removeEntry(gone);
  ASSERT_TRUE(runUntil([] { return shared->history->entries().size() == 5; }, 5s));
  // Delete on the list's current row removes it; on a day header nothing. The view hands a
  // delegate only keys that type text, so the key must be taken before the view sees it.
  QListView* list = panel->list();
  list->setFocus();
  // Row 0 is the header for today, which has no entry behind it, so the key must leave all five in
  // place.
  list->setCurrentIndex(panel->model()->index(0));
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(shared->history->entries().size(), 5);
  list->setCurrentIndex(panel->model()->index(1));
  // Read before the key is pressed, because afterwards row 1 is a different entry.
  const QString deleted = panel->model()->index(1).data(BrowserPageListModel::IdRole).toString();
  QTest::keyClick(list, Qt::Key_Delete);
  ASSERT_TRUE(runUntil([] { return shared->history->entries().size() == 4; }, 5s));
  for (const auto& entry : shared->history->entries()) EXPECT_NE(entry.id, deleted);

  // Clearing asks first; Back keeps everything.
  QDialog* ask = panel->askToClear();
  ask->findChild<QPushButton*>(QStringLiteral("browser_clear_history_back"))->click();
  EXPECT_EQ(shared->history->entries().size(), 4);
  ask = panel->askToClear();
  ask->findChild<QPushButton*>(QStringLiteral("browser_clear_history_confirm_button"))->click();
  // The history is empty as soon as the button is clicked, without waiting for the write.
  EXPECT_TRUE(shared->history->entries().isEmpty());
  EXPECT_EQ(panel->emptyTitle()->text(), toolText("browser.noHistory"));
  EXPECT_TRUE(panel->clearControl()->isHidden());
  // Gives the clearing time to be stored and the panel to settle before it is closed and a new
  // visit is written.
  runFor(200ms);
  panel->reject();
  // What was stored survives a restart of the stores.
  visit("https://a.example/kept", "kept", now);
  // A second store over the same file, while the first is still open, stands for the restart.
  // visit() has already waited for its write, so the entry is on disk by now.
  const std::shared_ptr<PreferenceStore> reopened = openStore();
  BrowserHistoryService again(reopened);
  ASSERT_EQ(again.entries().size(), 1);
  EXPECT_EQ(again.entries()[0].url, QStringLiteral("https://a.example/kept"));
}

TEST(BrowserToolbarPageButtons, TheHistoryButtonMovesIntoTheMenuBelowTheTwoLineWidth) {
  // Declared before both toolbars, so it is destroyed after them.
  const HttpsEnforcementService https;
  BrowserToolbar toolbar(core::Brand::tarnu, https);
  toolbar.show();
  auto* history = toolbar.findChild<QToolButton*>(QStringLiteral("browser_history_button"));
  QAction* inMenu = toolbar.moreMenu()->findChild<QAction*>(QStringLiteral("browser-menu-history"));
  ASSERT_NE(history, nullptr);
  ASSERT_NE(inMenu, nullptr);
  int opened = 0;
  QObject::connect(&toolbar, &BrowserToolbar::historyRequested, [&opened] { ++opened; });
  // The two widths on either side of the limit: one pixel below it the button is hidden and the
  // menu entry shown, and at the limit itself it is the other way round.
  for (const int width : {BrowserToolbar::kTwoLineBelow - 1, BrowserToolbar::kTwoLineBelow}) {
    toolbar.resize(width, toolbar.height());
    const bool twoLine = width < BrowserToolbar::kTwoLineBelow;
    // The window system answers the resize in its own time.
    EXPECT_TRUE(runUntil([&] { return toolbar.width() == width && history->isHidden() == twoLine; }, 10s)) << width;
    EXPECT_EQ(history->isHidden(), twoLine) << width;
    EXPECT_EQ(inMenu->isVisible(), twoLine) << width;
  }
  history->click();
  // The menu entry is hidden at this last width, but triggering it still sends the same signal as
  // the button, which makes two.
  inMenu->trigger();
  EXPECT_EQ(opened, 2);
  // This brand has the bookmark toggle as a button of its own in the toolbar, instead of an action
  // inside the address field.
  BrowserToolbar full(core::Brand::dorvick, https);
  auto* toggle = full.findChild<QToolButton*>(QStringLiteral("browser_bookmark_toggle"));
  ASSERT_NE(toggle, nullptr);
  BrowserToolbarInputs kept;
  kept.isBookmarked = true;
  full.setInputs(kept);
  EXPECT_EQ(toggle->toolTip(), toolText("browser.removeBookmark"));
  EXPECT_TRUE(toggle->isEnabled());
}

TEST_F(BrowserPageToolsTest, TextsFollowALiveLanguageSwitch) {
  // The helper is given a function that builds the widget and not a finished one. It returns the
  // differences it found, one text each, so an empty list is the pass and a failure prints them
  // all.
  const QStringList differences = ::app::testing::liveSwitchDifferences([] {
    auto* holder = new QWidget;
    auto* box = new QVBoxLayout(holder);
    NewTabPageDependencies deps;
    deps.bookmarks = shared->bookmarks;
    box->addWidget(new NewTabPage(deps, core::Brand::dorvick, holder));
    auto* bar = new FindInPageBar(false, holder);
    box->addWidget(bar);
    holder->resize(900, 600);
    return holder;
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
}

TEST_F(BrowserPageToolsTest, PanelTextsFollowALiveLanguageSwitch) {
  // One bookmark and one visit, so that each panel has a row with its texts and not just the empty
  // state.
  bookmark("https://news.example/", "Morning news");
  visit("https://media.example/cats", "Cats", shared->now);
  // One brand with the compact panel and one with the wide form, as the two may show different
  // texts.
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::dorvick}) {
    const QStringList bookmarks = ::app::testing::liveSwitchDifferences([brand]() -> QWidget* {
      return new BrowserBookmarksPanel(nullptr, shared->bookmarks, {}, brand, {});
    });
    EXPECT_TRUE(bookmarks.isEmpty()) << bookmarks.join(QLatin1Char('\n')).toStdString();
    const QStringList history = ::app::testing::liveSwitchDifferences([brand]() -> QWidget* {
      // The clock is read anew at each call and stands still during the test, so the age of the
      // visit cannot change between two builds.
      return new BrowserHistoryPanel(nullptr, shared->history, {}, brand, [] { return shared->now; });
    });
    EXPECT_TRUE(history.isEmpty()) << history.join(QLatin1Char('\n')).toStdString();
  }
}

// Pictures of the new tab page, the drop-down, both panels and the find bar in every brand, light
// and dark, left to right and right to left: written only when BROWSER_PAGE_SHOTS names a folder.
TEST_F(BrowserPageToolsTest, Pictures) {
  const QString folder = qEnvironmentVariable("BROWSER_PAGE_SHOTS");
  if (folder.isEmpty()) GTEST_SKIP() << "set BROWSER_PAGE_SHOTS to a folder to write the pictures";
  QDir().mkpath(folder);
  bookmark("https://www.youtube.com/", "YouTube home");
  bookmark("https://vimeo.com/channels/staffpicks", "Staff picks on a video site with a long title");
  // The title begins with the right-to-left override character, so the pictures show how such a
  // title is drawn next to ordinary ones.
  bookmark("https://news.example/today", "\u202Etxt.exe Morning news");
  // Saved because each visit() below moves the clock to the past; it is put back after the last
  // one, so that the ages are right.
  const QDateTime now = shared->now;
  visit("https://media.example/cats", "Cats", now.addSecs(-120));
  visit("https://media.example/cars", "Cars", now.addDays(-1));
  visit("https://www.youtube.com/watch?v=2", "A video", now.addDays(-3));
  shared->now = now;
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      for (const bool rtl : {false, true}) {
        // Theme, language and direction are set before the window is made, so that it is built
        // with them from the start.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        l10n::LocalizationLayer::instance().loadLanguage(rtl ? QStringLiteral("ar") : QStringLiteral("en"));
        qApp->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        const QString name = QStringLiteral("%1_%2_%3").arg(core::brandName(brand), dark ? "dark" : "light", rtl ? "rtl" : "ltr");
        // Each round has a session with its own tabs and records, so no tab is carried over to the
        // next. The bookmark and history services are shared and give every picture the same
        // content.
        BrowserSessionDependencies deps;
        deps.state.tabs = std::make_shared<BrowserTabNotifier>();
        deps.state.preferences = std::make_shared<BrowserPreferences>(nullptr, QStringLiteral("tarnu"));
        auto records = std::make_shared<std::vector<std::shared_ptr<Record>>>();
        deps.pages.createController = ScriptedWebViewController::factory(records);
        deps.records.bookmarks = shared->bookmarks;
        deps.records.history = shared->history;
        // Lives on the stack and takes the whole screen with it at the end of the round.
        QWidget window;
        auto* box = new QVBoxLayout(&window);
        box->setContentsMargins(0, 0, 0, 0);
        auto* shot = new BrowserScreen(deps, brand, &window);
        box->addWidget(shot);
        window.resize(1000, 700);
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        QApplication::processEvents();
        EXPECT_TRUE(window.grab().save(QDir(folder).filePath(name + QStringLiteral("_newtab.png"))));
        QLineEdit* field = shot->toolbar()->addressField();
        field->setFocus();
        // "me" matches the media.example visits, and Down then highlights the first row, so the
        // picture shows a selected one as well.
        QTest::keyClicks(field, QStringLiteral("me"));
        QTest::keyClick(field, Qt::Key_Down);
        QApplication::processEvents();
        EXPECT_TRUE(window.grab().save(QDir(folder).filePath(name + QStringLiteral("_dropdown.png"))));
        QTest::keyClick(field, Qt::Key_Escape);
        shot->session().pageCommands().loadActiveUrl(QStringLiteral("https://media.example/text"));
        QApplication::processEvents();
        // The records are kept in the order in which the controllers were made, so the last is
        // that of this window's one tab.
        Record& page = *records->back();
        // Every script gets the same answer, so the find bar shows twelve matches whatever is
        // typed.
        page.answer = [](const QString&) -> QVariant { return QStringLiteral("12"); };
        ScriptedWebViewController::playLoad(page, QStringLiteral("https://media.example/text"));
        // The page made at the first show was blank; its view shows once the engine says it is ready.
        if (page.callbacks.onNativeViewReady) page.callbacks.onNativeViewReady();
        QApplication::processEvents();
        shot->findInPage().toggleFindBar();
        QTest::keyClicks(shot->findBar()->field(), QStringLiteral("cats"));
        runFor(300ms);
        EXPECT_TRUE(window.grab().save(QDir(folder).filePath(name + QStringLiteral("_findbar.png"))));
        auto* bookmarks = BrowserBookmarksPanel::show(shot, shared->bookmarks, {}, brand);
        runFor(100ms);
        EXPECT_TRUE(bookmarks->grab().save(QDir(folder).filePath(name + QStringLiteral("_bookmarks.png"))));
        bookmarks->reject();
        auto* history = BrowserHistoryPanel::show(shot, shared->history, {}, brand, [] { return shared->now; });
        runFor(100ms);
        EXPECT_TRUE(history->grab().save(QDir(folder).filePath(name + QStringLiteral("_history.png"))));
        history->reject();
        QApplication::processEvents();
        // Five tabs in a narrow window, opened by keyboard, then the first one chosen by mouse.
        window.resize(800, 700);
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        // Four new tabs and the one from the start make the five that are checked below.
        for (int i = 0; i < 4; ++i) {
          QTest::keyClick(shot->toolbar()->addressField(), Qt::Key_T, Qt::ControlModifier);
          QApplication::processEvents();
        }
        BrowserTabBar* strip = shot->tabBar();
        EXPECT_EQ(strip->chips().size(), 5);
        runFor(100ms);
        EXPECT_TRUE(window.grab().save(QDir(folder).filePath(name + QStringLiteral("_five_tabs.png"))));
        // A failed EXPECT does not stop the test, and first() must not be called on an empty list,
        // hence the check.
        if (!strip->chips().isEmpty()) QTest::mouseClick(strip, Qt::LeftButton, {}, strip->chips().first().rect.center());
        runFor(100ms);
        EXPECT_TRUE(window.grab().save(QDir(folder).filePath(name + QStringLiteral("_five_tabs_first.png"))));
      }
    }
  }
  // Language, direction and theme belong to the whole process, so they are put back for the tests
  // that run after this one.
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  qApp->setLayoutDirection(Qt::LeftToRight);
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

}  // namespace
}  // namespace app::browser
