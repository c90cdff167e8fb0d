/*
 * Checks the navigation rail at two levels. Plain tests read the tables for destinations,
 * selection, languages and colours, while the fixture's tests put a real LeftNavRail in a shown
 * window and drive it by keys, clicks and menu actions. Ids the rail reports through its callback
 * gather in chosen_, and choices that must last are read back from preferences.json in the temp
 * directory. Language and theme are shared by the whole process, so the fixture sets both before a
 * test and puts them back after it.
 */
#include "widgets/navigation/left_nav_rail.h"

#include "core/config/brand_config.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/desktop/desktop_session.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "features/settings/data/settings_local_datasource.h"
#include "features/settings/data/settings_repository_impl.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/quiet_stand_ins.h"
#include "support/temp_dir.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace app::navigation {
namespace {

using namespace std::chrono_literals;
using core::Brand;

// The home item 0 is also selected for 4 and 999, but no longer for 1000. Item 1 stands in for 2
// as well, though not the other way round: item 2 is off while 1 is current. A nearby id such as
// 1011 or 2001 lights neither 1000 nor 2000.
TEST(RailDestinationsTest, SelectionFollowsTheDestinationIdRules) {
  const struct {
    int item;
    int current;
    bool selected;
  } cases[] = {
      {0, 0, true},       {0, 4, true},      {0, 999, true},     {0, 1000, false}, {0, 1011, false},
      {1000, 1011, false}, {1014, 2001, false}, {2000, 2001, false}, {1, 1, true},   {1, 2, true},
      {2, 1, false},      {2, 2, true},      {3000, 3000, true}, {3, 3, true},     {1017, 1018, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(railItemSelected(c.item, c.current), c.selected) << c.item << " while " << c.current;
  }
}

TEST(RailDestinationsTest, EachBrandShowsItsOwnItemsInItsGroups) {
  // Collects one group's ids in table order. The checks compare vectors, so reordering the table
  // fails them too.
  auto ids = [](Brand brand, bool top) {
    std::vector<int> out;
    for (const RailDestination& d : railDestinations(brand)) {
      if (d.top == top) out.push_back(d.id);
    }
    return out;
  };
  EXPECT_EQ(ids(Brand::tarnu, true), (std::vector<int>{0, 3, 3000, 2000, 1014}));
  EXPECT_EQ(ids(Brand::brantiko, true), (std::vector<int>{0, 3, 3000, 2000, 1014}));
  EXPECT_EQ(ids(Brand::dorvick, true), (std::vector<int>{0, 1, 3, 3000, 2000, 1014}));
  // Pelmor moves 2000 and 1014 from the top group to the bottom one and ends its top group with
  // 1017 and 1018 instead.
  EXPECT_EQ(ids(Brand::pelmor, true), (std::vector<int>{0, 2, 3, 3000, 1017, 1018}));
  EXPECT_EQ(ids(Brand::pelmor, false), (std::vector<int>{2000, 1014, 1000}));
  EXPECT_EQ(ids(Brand::tarnu, false), (std::vector<int>{1000}));
  // Each item's label is the text of its key.
  for (Brand brand : {Brand::dorvick, Brand::pelmor}) {
    for (const RailDestination& d : railDestinations(brand)) {
      EXPECT_EQ(railDestinationLabel(d.id), l10n::translate(d.labelKey)) << d.id;
    }
  }
}

TEST(RailDestinationsTest, LanguageNamesAreNativeAndUnknownCodesShowAsThemselves) {
  EXPECT_EQ(railLanguageLabel(QStringLiteral("ru")), QStringLiteral("Русский"));
  EXPECT_EQ(railLanguageLabel(QStringLiteral("in")), QStringLiteral("Bahasa Indonesia"));
  EXPECT_EQ(railLanguageLabel(QStringLiteral("sv")), QStringLiteral("sv"));
  // The menu test below expects the same 15 entries, and the xdotool test counts Down presses
  // through them, so adding or reordering languages can affect all three. Asserted here because
  // front() needs a non-empty table.
  ASSERT_EQ(railLanguages().size(), 15u);
  EXPECT_EQ(QString::fromLatin1(railLanguages().front().code), QStringLiteral("en"));
}

TEST(RailDestinationsTest, PelmorKeepsItsDarkChromeInBothThemes) {
  EXPECT_EQ(NavRailPalette::of(Brand::pelmor, theme::Brightness::light, false),
            NavRailPalette::of(Brand::pelmor, theme::Brightness::dark, false));
  EXPECT_EQ(NavRailPalette::of(Brand::pelmor, theme::Brightness::light, false).background, QColor(0x06, 0x1A, 0x47));
  // The counter-check: another brand's background does change with the brightness, so the equality
  // above cannot come from a palette that ignores it everywhere.
  EXPECT_NE(NavRailPalette::of(Brand::tarnu, theme::Brightness::light, false).background,
            NavRailPalette::of(Brand::tarnu, theme::Brightness::dark, false).background);
  // Selected items stay readable in every theme of every brand.
  for (Brand brand : {Brand::tarnu, Brand::brantiko, Brand::dorvick, Brand::pelmor}) {
    for (bool highContrast : {false, true}) {
      for (auto brightness : {theme::Brightness::light, theme::Brightness::dark}) {
        const NavRailPalette palette = NavRailPalette::of(brand, brightness, highContrast);
        EXPECT_GE(theme::AppColors::contrastRatio(palette.selectedForeground.rgba(), palette.selectedBackground.rgba()), 3.0)
            << core::brandName(brand).toStdString() << highContrast << static_cast<int>(brightness);
      }
    }
  }
  EXPECT_EQ(NavRailMetrics::of(Brand::pelmor).compactItemHeight, 40);
  EXPECT_EQ(NavRailMetrics::of(Brand::brantiko).itemRadius, 999);
  EXPECT_EQ(NavRailMetrics::of(Brand::tarnu).itemRadius, 3);
}

// window_ owns the rail once show() has put it in the layout, and rail_ merely borrows it, so
// rail_ is valid until the next show() or TearDown. chosen_ is not cleared by show().
class LeftNavRailTest : public app::testing::TempDirTest {
 protected:
  // The tests compare English labels, and the theme toggle's text depends on the theme in force,
  // so both are fixed first. A failed assertion here keeps the test body from running.
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu));
  }
  void TearDown() override {
    // The window goes first, so no live rail has to react while the language and theme are put
    // back.
    window_.reset();
    l10n::activateLanguage(QStringLiteral("en"));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu));
    app::testing::runFor(20ms);
  }

  // Builds a fresh window and rail and waits until the window is active; without that
  // QApplication::focusWidget() is null and the key tests have nothing to type into. The checks
  // are EXPECT because ASSERT cannot be used in a method that returns a value. The default height
  // of 900 lies above the compact limit of 800.
  LeftNavRail* show(Brand brand, int current, bool expanded, QSize size = {1200, 900}) {
    window_ = std::make_unique<QWidget>();
    auto* box = new QVBoxLayout(window_.get());
    box->setContentsMargins(0, 0, 0, 0);
    rail_ = new LeftNavRail(brand, current, [this](int id) { chosen_.push_back(id); }, expanded);
    box->addWidget(rail_, 0, Qt::AlignLeft);
    window_->resize(size);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    return rail_;
  }

  // Waits for the asynchronous open and gives null on failure, so callers assert on the result
  // before using it. The path must match the one storedFile() reads.
  std::shared_ptr<preferences::PreferenceStore> openStore() {
    preferences::PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    auto opened = app::testing::awaitTask(preferences::PreferenceStore::open(options));
    return opened.isSuccess() ? opened.dataOrThrow() : nullptr;
  }

  // Reads the file afresh on each call, so a poll sees a later write. A file that cannot be opened
  // counts as an empty object, whose "locale" falls back to "" and lets the poll go on.
  nlohmann::json storedFile() {
    QFile file(tempDir().filePath(QStringLiteral("preferences.json")));
    if (!file.open(QIODevice::ReadOnly)) return nlohmann::json::object();
    return nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
  }

  std::unique_ptr<QWidget> window_;
  LeftNavRail* rail_ = nullptr;
  std::vector<int> chosen_;
};

TEST_F(LeftNavRailTest, TabWalksTheItemsWithTheRailRingAndEnterActivates) {
  show(Brand::tarnu, 0, true);
  controls::FocusVisible::instance().setKeyboard(true);
  QWidget* brand = rail_->brandBlock();
  ASSERT_NE(brand, nullptr);
  brand->setFocus(Qt::TabFocusReason);
  std::vector<QString> walked;
  // Focus starts on the brand block, which is not recorded; eight Tabs then cover the six items,
  // the language picker and the theme toggle.
  for (int i = 0; i < 8; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    walked.push_back(focused->objectName());
    if (auto* item = qobject_cast<RailItem*>(focused)) {
      // The ring is looked up below the item's parent, not below the item, and polled because it
      // may appear after the focus change.
      auto* ring = item->parentWidget()->findChild<controls::RailFocusRing*>();
      ASSERT_NE(ring, nullptr) << focused->objectName().toStdString();
      EXPECT_TRUE(app::testing::runUntil([ring] { return ring->showing(); }, 2s)) << focused->objectName().toStdString();
    }
  }
  EXPECT_EQ(walked, (std::vector<QString>{QStringLiteral("rail_item_0"), QStringLiteral("rail_item_3"),
                                          QStringLiteral("rail_item_3000"), QStringLiteral("rail_item_2000"),
                                          QStringLiteral("rail_item_1014"), QStringLiteral("rail_item_1000"),
                                          QStringLiteral("rail_language_picker"), QStringLiteral("rail_theme_toggle")}));
  // Return, Space and a click on the brand block must report 3000, 3 and 0 in that order. keyClick
  // delivers to the widget it is given, so item 3 needs no focus first.
  rail_->item(3000)->setFocus(Qt::TabFocusReason);
  QTest::keyClick(rail_->item(3000), Qt::Key_Return);
  QTest::keyClick(rail_->item(3), Qt::Key_Space);
  QTest::mouseClick(brand, Qt::LeftButton);
  EXPECT_EQ(chosen_, (std::vector<int>{3000, 3, 0}));
}

TEST_F(LeftNavRailTest, ItemsAnnounceTheirSelectedStateAndFollowTheDestination) {
  // Dorvick's top group has no item 2, so destination 2 is shown on item 1, by the rule in the
  // first test.
  show(Brand::dorvick, 2, true);
  EXPECT_TRUE(rail_->item(1)->isChecked());
  EXPECT_EQ(rail_->item(1)->accessibleName(), QStringLiteral("Explore"));
  EXPECT_FALSE(rail_->item(0)->isChecked());
  rail_->setCurrentDestination(2001);
  for (int id : {0, 1, 3, 3000, 2000, 1014, 1000}) EXPECT_FALSE(rail_->item(id)->isChecked()) << id;
  EXPECT_FALSE(rail_->languagePicker()->isChecked());
  EXPECT_EQ(rail_->brandBlock(), nullptr);  // Dorvick has none in the rail
  EXPECT_EQ(rail_->width(), kRailExpandedWidth);
  // The width is read straight after the call with no event loop in between, so the rail has to
  // take its new width within setExpanded().
  rail_->setExpanded(false);
  EXPECT_EQ(rail_->width(), kRailCollapsedWidth);
  // Collapsed items explain themselves in a tooltip; the picker names the setting too.
  EXPECT_EQ(rail_->item(3)->toolTip(), QStringLiteral("Converter"));
  EXPECT_EQ(rail_->languagePicker()->toolTip(), QStringLiteral("Language: English"));
}

TEST_F(LeftNavRailTest, WindowHeightDecidesTheCompactSpacing) {
  // 800 is still compact and 801 no longer is, so the pair pins both sides of the limit.
  for (const auto& [wanted, compactWanted] : {std::pair{800, true}, std::pair{801, false}}) {
    // The lambda below captures a plain local, as capturing a structured binding is not allowed
    // before C++20.
    const int height = wanted;
    const bool compact = compactWanted;
    show(Brand::pelmor, 0, true, QSize(1200, height));
    ASSERT_TRUE(app::testing::runUntil([this, height] { return window_->height() == height; }, 3s));
    app::testing::runFor(20ms);
    EXPECT_EQ(rail_->compact(), compact) << height;
    // Pelmor's bottom items use the compact metrics at compact height; the top ones never do.
    EXPECT_EQ(rail_->item(1000)->height(), compact ? 40 : 48) << height;
    EXPECT_EQ(rail_->item(0)->height(), 48) << height;
    EXPECT_EQ(rail_->languagePicker()->height(), compact ? 40 : 48) << height;
  }
}

TEST_F(LeftNavRailTest, ChoosingALanguageSwitchesEveryTextAtOnceAndStoresIt) {
  auto store = openStore();
  ASSERT_TRUE(store);
  show(Brand::tarnu, 0, true);
  rail_->setPreferenceStore(store);
  QSignalSpy chosen(rail_, &LeftNavRail::languageChosen);
  QMenu* menu = rail_->showLanguageMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(app::testing::runUntil([menu] { return menu->isVisible(); }, 3s));
  const QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), 15);
  // Beside the rail, not over it.
  EXPECT_NEAR(menu->geometry().left(), rail_->mapToGlobal(QPoint(rail_->width(), 0)).x(), 2);
  // Only the current language carries the check mark (its icon is not empty).
  int checked = 0;
  for (QAction* action : actions) {
    // The icon is painted at 22 pixels and scanned until a pixel with some alpha turns up. An
    // entry without the mark must give nothing but transparent pixels.
    const QImage icon = action->icon().pixmap(22).toImage();
    bool inked = false;
    for (int y = 0; y < icon.height() && !inked; ++y)
      for (int x = 0; x < icon.width() && !inked; ++x) inked = qAlpha(icon.pixel(x, y)) > 0;
    if (inked) {
      ++checked;
      EXPECT_EQ(action->data().toString(), QStringLiteral("en"));
    }
  }
  EXPECT_EQ(checked, 1);

  // The current language changes nothing.
  menu->findChild<QAction*>(QStringLiteral("rail_language_en"))->trigger();
  // Choosing en while it is active must not emit languageChosen, so the count of 1 further down
  // belongs to the switch to Russian alone.
  EXPECT_EQ(chosen.count(), 0);
  menu->close();

  menu = rail_->showLanguageMenu();
  ASSERT_NE(menu, nullptr);
  const QString home = rail_->item(0)->look().label;
  menu->findChild<QAction*>(QStringLiteral("rail_language_ru"))->trigger();
  EXPECT_EQ(chosen.count(), 1);
  // The labels are read right after trigger(), so the rail must be relabelled within that call.
  // The saved file gets up to 5 seconds instead.
  EXPECT_EQ(rail_->item(0)->look().label, QStringLiteral("Главная"));
  EXPECT_NE(rail_->item(0)->look().label, home);
  EXPECT_EQ(rail_->languagePicker()->look().label, QStringLiteral("Русский"));
  EXPECT_EQ(rail_->themeToggle()->look().label, QStringLiteral("Тёмная"));
  EXPECT_TRUE(app::testing::runUntil([this] { return storedFile().value("locale", "") == "ru"; }, 5s));
}

TEST_F(LeftNavRailTest, ALanguageOutsideTheTableShowsAsItsCodeWithoutACheckMark) {
  show(Brand::tarnu, 0, true);
  // A default-built QLocale copies the default locale in force, which is put back at the end.
  const QLocale before;
  // QLocale::setDefault() sends no signal, so the rail has to be made to look again. Of sv_SE the
  // label keeps the language part and drops the territory.
  QLocale::setDefault(QLocale(QStringLiteral("sv_SE")));
  rail_->setCurrentDestination(3);  // rebuilds the looks
  EXPECT_EQ(rail_->languagePicker()->look().label, QStringLiteral("sv"));
  QMenu* menu = rail_->showLanguageMenu();
  ASSERT_NE(menu, nullptr);
  for (QAction* action : menu->actions()) {
    const QImage icon = action->icon().pixmap(22).toImage();
    for (int y = 0; y < icon.height(); ++y)
      for (int x = 0; x < icon.width(); ++x) ASSERT_EQ(qAlpha(icon.pixel(x, y)), 0) << action->text().toStdString();
  }
  menu->close();
  QLocale::setDefault(before);
}

TEST_F(LeftNavRailTest, TheThemeToggleNamesTheThemeItSwitchesToAndStoresIt) {
  auto store = openStore();
  ASSERT_TRUE(store);
  auto secrets = std::make_shared<core::InMemorySecureStorage>();
  auto datasource = settings::SettingsLocalDatasource::create(store, secrets);
  auto repository = std::make_shared<settings::SettingsRepositoryImpl>(datasource, Brand::tarnu);
  const QString folder = tempDir().path();
  // The real settings chain is used: preference store, datasource, repository, then notifier.
  // Loading goes on after construction, so the test waits for isLoaded() before it changes a
  // setting.
  settings::SettingsNotifier notifier(repository, std::make_shared<app::testing::IgnoringProxySink>(),
                                      [folder] { return core::Result<QString>::success(folder); });
  ASSERT_TRUE(app::testing::runUntil([&notifier] { return notifier.isLoaded(); }, 10s));

  show(Brand::tarnu, 0, true);
  rail_->setThemeChooser([&notifier](bool dark) {
    const settings::ThemeMode mode = dark ? settings::ThemeMode::dark : settings::ThemeMode::light;
    return notifier.update(settings::table::themeMode, mode);
  });
  EXPECT_EQ(rail_->themeToggle()->look().label, QStringLiteral("Dark"));
  QTest::mouseClick(rail_->themeToggle(), Qt::LeftButton);
  EXPECT_TRUE(app::testing::runUntil([&] { return notifier.state().themeMode == settings::ThemeMode::dark; }, 5s));

  // The chooser above updates the setting, not the theme on screen, so the test applies the dark
  // theme itself. The toggle then offers Light, and the second click must ask for light.
  theme::AppTheme::apply(theme::AppTheme::darkTheme(Brand::tarnu));
  app::testing::runFor(20ms);
  EXPECT_EQ(rail_->themeToggle()->look().label, QStringLiteral("Light"));
  QTest::mouseClick(rail_->themeToggle(), Qt::LeftButton);
  EXPECT_TRUE(app::testing::runUntil([&] { return notifier.state().themeMode == settings::ThemeMode::light; }, 5s));
}

}  // namespace
}  // namespace app::navigation

namespace app::navigation {
namespace {

// Gives true only if xdotool ends normally with code 0 within 30 seconds; a program that cannot be
// started gives false. waitForFinished() runs no event loop, so the keys take effect in the waits
// that follow.
bool railXdotool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The same walk with real key presses from another X client, under a window manager.
TEST_F(LeftNavRailTest, RealKeysOpenTheLanguageMenuAndSwitchToRussian) {
  ASSERT_TRUE(desktop_session::ensureWindowManager());
  auto store = openStore();
  ASSERT_TRUE(store);
  show(Brand::tarnu, 0, true, QSize(1200, 900));
  rail_->setPreferenceStore(store);
  controls::FocusVisible::instance().setKeyboard(true);
  // Item 1000 comes just before the language picker in the tab order, so one Tab reaches the
  // picker.
  rail_->item(1000)->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(railXdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
  ASSERT_TRUE(app::testing::runUntil([this] { return rail_->languagePicker()->hasFocus(); }, 5s));
  auto* ring = rail_->languagePicker()->parentWidget()->findChild<controls::RailFocusRing*>();
  ASSERT_NE(ring, nullptr);
  EXPECT_TRUE(app::testing::runUntil([ring] { return ring->showing(); }, 3s));
  ASSERT_TRUE(railXdotool({QStringLiteral("key"), QStringLiteral("Return")}));
  ASSERT_TRUE(app::testing::runUntil([this] { return rail_->languageMenu() && rail_->languageMenu()->isVisible(); }, 5s));
  app::testing::runFor(200ms);
  QDir dir(app::testing::screenshotDirectory());
  dir.mkpath(QStringLiteral("navigation"));
  EXPECT_TRUE(rail_->languageMenu()->grab().save(dir.filePath(QStringLiteral("navigation/tarnu-language-menu.png"))));
  // Nine Down presses lead to Russian in the menu's present order; another order of languages
  // needs another count. The 40 passed below is xdotool's pause between keys in milliseconds.
  const QStringList downs(9, QStringLiteral("Down"));
  ASSERT_TRUE(railXdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")} + downs));
  ASSERT_TRUE(railXdotool({QStringLiteral("key"), QStringLiteral("Return")}));
  ASSERT_TRUE(app::testing::runUntil([this] { return rail_->item(0)->look().label == QStringLiteral("Главная"); }, 5s));
  EXPECT_EQ(rail_->item(1000)->look().label, QStringLiteral("Настройки"));
  EXPECT_TRUE(app::testing::runUntil([this] { return storedFile().value("locale", "") == "ru"; }, 5s));
  EXPECT_TRUE(window_->grab().save(dir.filePath(QStringLiteral("navigation/tarnu-russian.png"))));
}

}  // namespace
}  // namespace app::navigation
