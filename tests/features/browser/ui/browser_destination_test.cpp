// The browser destination's preparation of the engine, in a real window: pending, the missing
// runtime that names its packages, another error, the retry and the screen once ready.

#include "features/browser/ui/browser_destination.h"

#include "features/browser/web/browser_engine.h"
#include "features/browser/web/web_view_environment.h"
#include "core/config/brand_config.h"
#include "core/l10n/localization_layer.h"
#include "support/await_task.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::browser {
namespace {

using namespace std::chrono_literals;

// The destination only hands the engine to its screen builder.
class IdleEngine final : public BrowserEngine {
 public:
  // An empty factory is enough, because the screen builders in these tests ignore the engine they
  // are given.
  AppWebViewControllerFactory controllerFactory() override { return {}; }
  QList<WebPageRequest> recentRequests(const AppWebViewController&) const override { return {}; }
  QString storageFolder() const override { return {}; }
  int livePages() const override { return 0; }
};

// Collects the label texts at any depth below root. isVisibleTo asks whether a label would show if
// root did, so labels hidden inside the destination are left out and the tests read what a user
// would see.
QStringList labelTexts(const QWidget& root) {
  QStringList texts;
  for (const QLabel* label : root.findChildren<QLabel*>()) {
    if (label->isVisibleTo(&root)) texts.append(label->text());
  }
  return texts;
}

// Finds a button by its exact text among those visible in root, or gives null. The button still
// belongs to its parent, so the pointer is good just as long as that parent keeps it.
QPushButton* buttonWith(const QWidget& root, const QString& text) {
  for (QPushButton* button : root.findChildren<QPushButton*>()) {
    if (button->isVisibleTo(&root) && button->text() == text) return button;
  }
  return nullptr;
}

TEST(BrowserDestinationTest, AMissingRuntimeNamesItsPackagesAndARetryThatSucceedsShowsTheScreen) {
  IdleEngine engine;
  // The callbacks hold these locals by reference. They are declared before the destination, so
  // they are destroyed after it.
  int calls = 0;
  bool installed = false;
  QWidget* built = nullptr;
  BrowserDestination destination(
      [&]() -> core::Result<BrowserEngine*> {
        ++calls;
        if (!installed) {
          // The package names travel inside the exception; the failed screen takes its install
          // text from them.
          return core::Result<BrowserEngine*>::failure(WebViewEnvironmentInitializationException(
              QStringLiteral("missing"), true, {QStringLiteral("libqt6webenginecore6-bin"), QStringLiteral("libqt6webengine6-data")}));
        }
        // The result carries a plain pointer to the engine on the test's stack, which outlives the
        // destination.
        return core::Result<BrowserEngine*>::success(&engine);
      },
      [&built](BrowserEngine&, QWidget* parent) {
        // The label is created with the parent it is given, so the widget tree deletes it; built
        // is just a second look at it.
        built = new QLabel(QStringLiteral("the browser screen"), parent);
        return built;
      });
  EXPECT_EQ(calls, 0) << "nothing loads before the destination is shown";
  destination.resize(800, 600);
  destination.show();
  // show() returns before the preparation has an outcome. The failure arrives later through the
  // event loop, which is why the test waits for the stage.
  EXPECT_EQ(destination.stage(), BrowserDestination::Stage::pending);
  ASSERT_TRUE(app::testing::runUntil([&] { return destination.stage() == BrowserDestination::Stage::failed; }, 5s));
  // Lets events still queued after the stage change run before the labels are read.
  app::testing::runFor(50ms);
  const QString shown = labelTexts(destination).join(QLatin1Char('\n'));
  // Both packages stand in one text, in the order given and with one space between them.
  EXPECT_TRUE(shown.contains(QStringLiteral("libqt6webenginecore6-bin libqt6webengine6-data"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("Web engine missing"))) << shown.toStdString();

  // Showing it again does not start the preparation again; the retry does.
  destination.hide();
  destination.show();
  app::testing::runFor(50ms);
  // Still the one call from the first showing, after a hide, a show and time for a second call to
  // arrive.
  EXPECT_EQ(calls, 1);
  // The preparation reads this flag through its reference, so the next call succeeds with the same
  // callback.
  installed = true;
  QPushButton* retry = buttonWith(destination, QStringLiteral("Try again"));
  // An assertion that ends the test here, since the next line would use the null pointer.
  ASSERT_NE(retry, nullptr);
  retry->click();
  ASSERT_TRUE(app::testing::runUntil([&] { return destination.stage() == BrowserDestination::Stage::ready; }, 5s));
  EXPECT_EQ(calls, 2);
  // The screen is the very widget the builder returned, not a wrapper around it.
  EXPECT_EQ(destination.screen(), built);
  ASSERT_NE(built, nullptr);
  EXPECT_TRUE(built->isVisible());
}

// The same exception with its flag off and no packages. The general loading text must appear and
// the package list must not, yet the retry is still offered.
TEST(BrowserDestinationTest, AnotherFailureShowsTheLoadingErrorWithARetry) {
  BrowserDestination destination(
      [] { return core::Result<BrowserEngine*>::failure(WebViewEnvironmentInitializationException(QStringLiteral("module"), false)); },
      [](BrowserEngine&, QWidget* parent) { return new QWidget(parent); });
  destination.show();
  ASSERT_TRUE(app::testing::runUntil([&] { return destination.stage() == BrowserDestination::Stage::failed; }, 5s));
  app::testing::runFor(50ms);
  const QStringList shown = labelTexts(destination);
  EXPECT_TRUE(shown.contains(QStringLiteral("The page couldn't be loaded."))) << shown.join(QLatin1Char('|')).toStdString();
  EXPECT_FALSE(shown.join(QLatin1Char('\n')).contains(QStringLiteral("Packages to install")));
  EXPECT_NE(buttonWith(destination, QStringLiteral("Try again")), nullptr);
}

TEST(BrowserDestinationTest, TheAdministratorIsToldWhyTheBrowserDoesNotOpen) {
  BrowserDestination destination(
      [] {
        // The fourth argument is what picks the administrator text. The empty list is there just
        // to reach it.
        return core::Result<BrowserEngine*>::failure(
            WebViewEnvironmentInitializationException(QStringLiteral("administrator"), false, {}, true));
      },
      [](BrowserEngine&, QWidget* parent) { return new QWidget(parent); });
  destination.show();
  ASSERT_TRUE(app::testing::runUntil([&] { return destination.stage() == BrowserDestination::Stage::failed; }, 5s));
  app::testing::runFor(50ms);
  const QString shown = labelTexts(destination).join(QLatin1Char('\n'));
  EXPECT_TRUE(shown.contains(QStringLiteral("The browser can't run as administrator"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("Start the app as your own user"))) << shown.toStdString();
  // Found by object name, so renaming that widget breaks this check even when the texts stay the
  // same.
  EXPECT_NE(destination.findChild<QWidget*>(QStringLiteral("browser-administrator-refused")), nullptr);
}

// Writes pictures for a person to look at; it checks just that the failed stage is reached and
// that the file is saved. Four brands, light and dark, and both directions make 4 x 2 x 2 = 16
// files.
TEST(BrowserDestinationTest, Pictures) {
  const QString folder = qEnvironmentVariable("BROWSER_PAGE_SHOTS");
  // GTEST_SKIP returns from the test, so a normal run creates no folder and leaves the theme and
  // language alone.
  if (folder.isEmpty()) GTEST_SKIP() << "set BROWSER_PAGE_SHOTS to a folder to write the pictures";
  QDir().mkpath(folder);
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      for (const bool rtl : {false, true}) {
        // Theme, language and direction belong to the whole application. They are set before the
        // destination is built, so it is created with them already in place.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        l10n::LocalizationLayer::instance().loadLanguage(rtl ? QStringLiteral("ar") : QStringLiteral("en"));
        qApp->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        BrowserDestination destination(
            [] {
              return core::Result<BrowserEngine*>::failure(
                  WebViewEnvironmentInitializationException(QStringLiteral("administrator"), false, {}, true));
            },
            [](BrowserEngine&, QWidget* parent) { return new QWidget(parent); });
        destination.resize(1000, 700);
        destination.show();
        ASSERT_TRUE(app::testing::runUntil([&] { return destination.stage() == BrowserDestination::Stage::failed; }, 5s));
        app::testing::runFor(50ms);
        // The dark picture in Arabic, for example, gets the brand's name followed by
        // _dark_rtl_root.png, so no combination overwrites another one of the same brand.
        const QString name = QStringLiteral("%1_%2_%3_root.png").arg(core::brandName(brand), dark ? "dark" : "light", rtl ? "rtl" : "ltr");
        EXPECT_TRUE(destination.grab().save(QDir(folder).filePath(name)));
      }
    }
  }
  // Puts the shared state back. Other tests in this process look for English texts such as "Try
  // again" and would fail after the last round, which is in Arabic.
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  qApp->setLayoutDirection(Qt::LeftToRight);
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

}  // namespace
}  // namespace app::browser
