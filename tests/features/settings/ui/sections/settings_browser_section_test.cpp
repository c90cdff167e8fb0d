/*
 * Drives the browser settings page as a user would and checks the result in the widgets, in the
 * services behind them and in the preference store. Each test gets its own store, services and
 * adapters, while one visible window is shared by the whole suite. open() puts a fresh section
 * into that window, so any history or bookmarks a test needs can be added beforehand. Clicks save
 * asynchronously, so tests wait for the feedback counters before they check a switch.
 */
#include "features/settings/ui/sections/settings_browser_section.h"

#include "app/wiring/settings_browser_page_wiring.h"
#include "core/config/brand_config.h"
#include "features/browser/data/browser_bookmark_service.h"
#include "features/browser/data/browser_history_service.h"
#include "features/browser/ui/browser_preferences.h"
#include "features/settings/settings_test_support.h"
#include "features/settings/ui/controls/settings_controls.h"
#include "features/settings/ui/controls/settings_inline_dropdown.h"
#include "features/settings/ui/settings_looks.h"
#include "features/settings/public/ui/settings_save_feedback.h"
#include "support/language_switch_check.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/brand_switch.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/l10n/language_setup.h"

#include <QCoro/QCoroFuture>
#include <QtCore/QDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::settings {
namespace {

using l10n::AppLocalizations;
using testing::finish;
using testing::waitUntil;

// finish() is handed a task here, so the future is wrapped in a small coroutine. It goes in as a
// parameter, which places it in the coroutine's own frame instead of in the temporary lambda.
bool stored(QFuture<bool> future) {
  return finish([](QFuture<bool> pending) -> QCoro::Task<bool> { co_return co_await pending; }(std::move(future)));
}

class SettingsBrowserSectionTest : public ::testing::Test {
 protected:
  // English is set before any widget is built. The window must be exposed before the tests send it
  // mouse clicks and look for visible dialogs.
  static void SetUpTestSuite() {
    l10n::activateLanguage(QStringLiteral("en"));
    window_ = new QWidget;
    window_->resize(900, 700);
    // The layout installs itself on the window, and open() later reaches it through
    // window_->layout().
    new QVBoxLayout(window_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  }
  static void TearDownTestSuite() {
    delete window_;
    testing::drainEvents();
  }

  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    disk_ = std::make_shared<testing::ScriptedDisk>();
    store_ = testing::openStore(dir_.filePath(QStringLiteral("preferences.json")), disk_);
    preferences_ = std::make_shared<browser::BrowserPreferences>(store_, QStringLiteral("tarnu"));
    history_ = std::make_shared<browser::BrowserHistoryService>(store_);
    bookmarks_ = std::make_shared<browser::BrowserBookmarkService>(store_);
    // The two lambdas look up history_ and bookmarks_ when called, through this, so the adapters
    // must not be used after the fixture is gone.
    adapters_ = std::make_unique<BrowserPageAdapters>(
        preferences_, [this] { return history_; }, [this] { return bookmarks_; });
    feedback_ = std::make_unique<SettingsSaveFeedback>(nullptr);
  }

  // The section goes first because it was given the raw feedback pointer and the adapters'
  // services. The snack bar is dismissed by hand since the window outlives the test and would
  // carry the message into the next one. Events are drained before the adapters are released.
  void TearDown() override {
    delete section_;
    controls::AppSnackBar::dismiss(window_);
    testing::drainEvents();
    adapters_.reset();
    bookmarks_->dispose();
  }

  // Can be called repeatedly in one test: the previous section is deleted first, which also takes
  // it out of the layout, and deleting null on the first call does nothing. Pointers to widgets of
  // the earlier section are invalid afterwards.
  SettingsBrowserSection* open() {
    delete section_;
    SettingsPageServices services;
    services.brand = core::Brand::tarnu;
    services.feedback = feedback_.get();
    services.browser = adapters_->services();
    section_ = new SettingsBrowserSection(services, browserSectionRows(SettingsRowContext{core::Brand::tarnu}), window_);
    window_->layout()->addWidget(section_);
    section_->show();
    testing::drainEvents();
    return section_;
  }

  // Finds the switch by object name, the row id followed by "_switch". The result is null if there
  // is no such child.
  controls::BrandSwitch* switchOf(const char* row) const {
    return section_->findChild<controls::BrandSwitch*>(QString::fromLatin1(row) + QStringLiteral("_switch"));
  }

  // An empty string means that no message is showing, which lets a test check for silence.
  QString toast() const {
    controls::SnackToast* shown = controls::AppSnackBar::current(section_);
    return shown ? shown->message() : QString();
  }

  // Answers the confirmation that `task` opens, then runs it to its end.
  void answer(QCoro::Task<void> task, bool confirm) {
    QDialog* dialog = nullptr;
    // The dialog may appear only once events have run, so it is polled for instead of being read
    // straight away.
    ASSERT_TRUE(waitUntil([&dialog] {
      dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      return dialog != nullptr && dialog->isVisible();
    }));
    QTest::mouseClick(dialog->findChild<QPushButton*>(confirm ? QStringLiteral("app_confirm_confirm")
                                                              : QStringLiteral("app_confirm_cancel")),
                      Qt::LeftButton);
    // This must come after the click. The task is waiting for the dialog's answer, so finishing it
    // first would wait for a click that has not been sent.
    finish(std::move(task));
  }

  QTemporaryDir dir_;
  std::shared_ptr<testing::ScriptedDisk> disk_;
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::shared_ptr<browser::BrowserPreferences> preferences_;
  std::shared_ptr<browser::BrowserHistoryService> history_;
  std::shared_ptr<browser::BrowserBookmarkService> bookmarks_;
  std::unique_ptr<BrowserPageAdapters> adapters_;
  std::unique_ptr<SettingsSaveFeedback> feedback_;
  // Also a child of window_. The fixture deletes it itself, in open() and TearDown(), because the
  // window lives on until the suite ends.
  SettingsBrowserSection* section_ = nullptr;
  static inline QWidget* window_ = nullptr;
};

TEST_F(SettingsBrowserSectionTest, AFreshInstallShowsGoogleAndEveryFilterOn) {
  open();
  const std::shared_ptr<const SettingsBrowserServices> services = adapters_->services();
  // The order matters as well as the names, since an engine is chosen by its index in this list: 0
  // is Google, 2 is DuckDuckGo and 4 is Brave Search.
  EXPECT_EQ(services->searchEngine->labels(),
            (QStringList{QStringLiteral("Google"), QStringLiteral("Bing"), QStringLiteral("DuckDuckGo"),
                         QStringLiteral("Yahoo"), QStringLiteral("Brave Search")}));
  auto* dropdown = section_->findChild<SettingsInlineDropdown*>(QStringLiteral("browser_search_engine_dropdown"));
  ASSERT_NE(dropdown, nullptr);
  EXPECT_EQ(dropdown->current(), 0);
  for (const char* row : {rows::adBlock, rows::popupBlocker, rows::mediaSniffing, rows::httpsOnly}) {
    // Stops the test before a missing switch is dereferenced, and prints which row was missing.
    ASSERT_NE(switchOf(row), nullptr) << row;
    EXPECT_TRUE(switchOf(row)->value()) << row;
  }
  // The search finds the three filters by their exact titles.
  for (const char* row : {rows::adBlock, rows::popupBlocker, rows::httpsOnly}) EXPECT_NE(section_->rowWidget(QString::fromLatin1(row)), nullptr);
  // HTTPS enforcement shows a lock, not a warning sign.
  auto* https = section_->findChild<SettingsRow*>(QString::fromLatin1(rows::httpsOnly));
  ASSERT_NE(https, nullptr);
  EXPECT_EQ(https->icon(), controls::AppGlyph::lock);

  // Index 2 is DuckDuckGo. The open dropdown must follow a change made through the service, and
  // the store must hold the engine's name, not its number.
  EXPECT_TRUE(finish(services->searchEngine->set(2)));
  EXPECT_EQ(dropdown->current(), 2);
  EXPECT_EQ(store_->getString(QStringLiteral("browser_search_engine")).dataOrThrow(), QStringLiteral("duckDuckGo"));
}

TEST_F(SettingsBrowserSectionTest, ASwitchTheStoreRefusesGoesBackWithTheRefusedLook) {
  open();
  QTest::mouseClick(switchOf(rows::adBlock), Qt::LeftButton);
  // The click turns the switch from on to off. Waiting for the saved count ensures that the checks
  // below see the finished save.
  ASSERT_TRUE(waitUntil([this] { return feedback_->savedCount() == 1; }));
  EXPECT_FALSE(switchOf(rows::adBlock)->value());
  EXPECT_EQ(store_->getBool(QStringLiteral("browser_ad_block_enabled")).dataOrThrow(), std::optional<bool>(false));

  disk_->refuseAll(true);
  QTest::mouseClick(switchOf(rows::httpsOnly), Qt::LeftButton);
  // The switch is on before the click and on again after the refusal, so its value alone could not
  // show that the save had ended. The failure count can.
  ASSERT_TRUE(waitUntil([this] { return feedback_->saveFailedCount() == 1; }));
  EXPECT_TRUE(switchOf(rows::httpsOnly)->value());
  EXPECT_TRUE(preferences_->httpsEnforcementEnabled().value());
  // A refused engine stays the one in force.
  EXPECT_FALSE(finish(adapters_->services()->searchEngine->set(4)));
  // Nothing in this test has changed the engine successfully, so the default is still the one in
  // force.
  EXPECT_EQ(preferences_->searchEngine().value(), browser::SearchEngine::google);
  disk_->refuseAll(false);
}

TEST_F(SettingsBrowserSectionTest, ClearingAfterConfirmationEmptiesHistoryAndBookmarks) {
  for (int i = 0; i < 3; ++i) {
    // The number makes three different addresses, ending in 0, 1 and 2, so the expected count of 3
    // does not depend on how repeated visits are treated.
    ASSERT_TRUE(stored(history_->addEntry(QStringLiteral("https://example.org/%1").arg(i), QStringLiteral("Visit"), false)));
  }
  ASSERT_TRUE(stored(bookmarks_->add(QStringLiteral("https://example.org/a"), QStringLiteral("A"))));
  ASSERT_TRUE(stored(bookmarks_->add(QStringLiteral("https://example.org/b"), QStringLiteral("B"))));
  ASSERT_EQ(history_->entries().size(), 3);
  ASSERT_EQ(bookmarks_->bookmarks().size(), 2);
  open();

  // Cancelling comes first, while there are still entries to lose and no earlier message that
  // could hide a wrongly shown one.
  answer(section_->clearHistory(), false);
  EXPECT_EQ(history_->entries().size(), 3);
  EXPECT_EQ(toast(), QString());
  answer(section_->clearHistory(), true);
  EXPECT_TRUE(history_->entries().isEmpty());
  EXPECT_EQ(toast(), AppLocalizations::browserSettingsHistoryCleared());

  // The spy is attached after the two bookmarks were added, so their signals are not counted and
  // whatever it records comes from the clearing.
  QSignalSpy panel(bookmarks_.get(), &browser::BrowserBookmarkService::changed);
  answer(section_->clearBookmarks(), true);
  EXPECT_TRUE(bookmarks_->bookmarks().isEmpty());
  // The browser's bookmarks panel hears of it through the service.
  EXPECT_GE(panel.count(), 1);
  EXPECT_EQ(toast(), AppLocalizations::browserSettingsBookmarksCleared());
  // An empty history still confirms and reports success.
  answer(section_->clearHistory(), true);
  EXPECT_EQ(toast(), AppLocalizations::browserSettingsHistoryCleared());
}

TEST_F(SettingsBrowserSectionTest, ALiveLanguageSwitchLeavesNoTextOfTheOldLanguage) {
  // The page is built by a callback with no parent and without open(). section_ therefore stays
  // null, and TearDown() has no section to delete.
  const QStringList differences = app::testing::liveSwitchDifferences([this]() -> QWidget* {
    SettingsPageServices services;
    services.brand = core::Brand::tarnu;
    services.browser = adapters_->services();
    auto* page = new SettingsBrowserSection(services, browserSectionRows(SettingsRowContext{core::Brand::tarnu}), nullptr);
    page->resize(900, 700);
    return page;
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
}

TEST_F(SettingsBrowserSectionTest, ThePageDrawsInEveryBrandBothThemesAndRightToLeft) {
  testing::forEachSettingsLook(QStringLiteral("settings_browser_page"), [this](const testing::SettingsLookCase&, const QString& stem) {
    // Reopening for each look builds the section while that look is in force, instead of restyling
    // one made for the previous look.
    open();
    // Passes when the picture was written. The pixels are not compared with anything here.
    EXPECT_TRUE(section_->grab().save(stem + QStringLiteral(".png")));
  });
}

}  // namespace
}  // namespace app::settings
