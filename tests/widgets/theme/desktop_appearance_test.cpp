// The desktop's look preferences from a stand-in portal on the private session bus, followed live
// by the theme of an open gallery.

#include "widgets/theme/desktop_appearance.h"

#include "core/config/brand_config.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/fake_desktop_portal.h"
#include "support/theme_gallery.h"
#include "widgets/theme/app_theme.h"
#include "widgets/theme/app_theme_controller.h"

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::theme {
namespace {

using namespace std::chrono_literals;

// The same kind of setting is spread over three portal namespaces: the colour scheme and a numeric
// contrast in the first, a boolean high contrast in the second, the animation switch in the third.
const QString kPortalAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kPortalA11y = QStringLiteral("org.gnome.desktop.a11y.interface");
const QString kPortalInterface = QStringLiteral("org.gnome.desktop.interface");

using FakePortal = testing::FakeDesktopPortal;

// start() asks over the bus and returns at once, so the event loop has to run for a while before
// "no answer" means anything.
TEST(DesktopAppearanceTest, WithoutAPortalTheDefaultsHold) {
  DesktopAppearance desktop;
  desktop.start();
  testing::runFor(300ms);
  EXPECT_FALSE(desktop.answered());
  EXPECT_EQ(desktop.preferences(), DesktopPreferences{});
}

// DesktopPreferences lists dark, high contrast and animations in that order. The test sends one
// portal's values through a first read, a live change, a second reader's first read and the
// portal's departure.
TEST(DesktopAppearanceTest, ReadsTheThreePreferencesAndIgnoresValuesOfTheWrongType) {
  FakePortal portal;
  // Values set before the portal starts are announced to nobody, hence the false; a set with true
  // sends the change to those already listening.
  portal.set(kPortalAppearance, QStringLiteral("color-scheme"), QVariant::fromValue(1u), false);
  portal.set(kPortalA11y, QStringLiteral("high-contrast"), true, false);
  portal.set(kPortalInterface, QStringLiteral("enable-animations"), false, false);
  ASSERT_TRUE(portal.start());
  DesktopAppearance desktop;
  desktop.start();
  ASSERT_TRUE(testing::runUntil([&] { return desktop.answered(); }, 10s));
  EXPECT_EQ(desktop.preferences(), (DesktopPreferences{true, true, false}));

  // Wrong types in a change leave what was there.
  portal.set(kPortalAppearance, QStringLiteral("color-scheme"), QStringLiteral("dark"), true);
  // A number where a boolean belongs. If 0 were converted to false, high contrast would go off;
  // ignored, it stays on.
  portal.set(kPortalA11y, QStringLiteral("high-contrast"), QVariant::fromValue(0u), true);
  portal.set(kPortalInterface, QStringLiteral("enable-animations"), QStringLiteral("yes"), true);
  // Ignored changes give nothing to wait for, so the loop runs for a fixed time in which a wrong
  // update would show.
  testing::runFor(300ms);
  EXPECT_EQ(desktop.preferences(), (DesktopPreferences{true, true, false}));

  // Wrong types in a fresh read are ignored one by one.
  DesktopAppearance second;
  // The portal now holds three values of the wrong type. The first reader kept its earlier good
  // values, but this one has none and so ends with the defaults, though it still counts as
  // answered.
  second.start();
  ASSERT_TRUE(testing::runUntil([&] { return second.answered(); }, 10s));
  EXPECT_EQ(second.preferences(), DesktopPreferences{});

  // The freedesktop contrast key counts as well; an unknown scheme value means light.
  portal.set(kPortalAppearance, QStringLiteral("contrast"), QVariant::fromValue(1u), true);
  // Of the values used in these tests only 1 means dark; 0, 2 and 7 all give light.
  portal.set(kPortalAppearance, QStringLiteral("color-scheme"), QVariant::fromValue(7u), true);
  ASSERT_TRUE(testing::runUntil([&] { return second.preferences().highContrast; }, 5s));
  EXPECT_FALSE(second.preferences().prefersDark);

  // A portal that leaves takes its settings with it.
  portal.stop();
  // The departure is noticed through the bus, not in the call to stop(), so the reset is awaited.
  EXPECT_TRUE(testing::runUntil([&] { return desktop.preferences() == DesktopPreferences{}; }, 5s));
}

// The full path is followed: a portal change reaches DesktopAppearance, the controller builds and
// applies a theme, and the open window is repainted. Nothing in the test touches the gallery
// itself after it is shown.
TEST(DesktopAppearanceTest, TheOpenGalleryRestylesAtOnceWhenTheDesktopChanges) {
  FakePortal portal;
  portal.set(kPortalAppearance, QStringLiteral("color-scheme"), QVariant::fromValue(2u), false);
  portal.set(kPortalA11y, QStringLiteral("high-contrast"), false, false);
  ASSERT_TRUE(portal.start());
  DesktopAppearance desktop;
  // The controller keeps a pointer to the desktop object, which is declared first and so outlives
  // it.
  AppThemeController controller(core::Brand::pelmor, &desktop);
  // A theme is in place before the portal has answered; the answer then arrives as a change.
  controller.rebuild();
  desktop.start();
  ASSERT_TRUE(testing::runUntil([&] { return desktop.answered(); }, 10s));

  testing::ThemeGallery gallery;
  gallery.setGeometry(0, 0, 1200, 900);
  gallery.show();
  ASSERT_TRUE(testing::runUntil([&] { return gallery.isVisible(); }, 5s));
  // The probe sits 6 px in from the button's left edge at half height, clear of the centred label.
  // The alpha is forced to opaque so that it compares with a role treated the same way.
  auto filledPixel = [&gallery] {
    QPushButton* filled = gallery.restingFilled();
    const QImage shot = gallery.grab().toImage();
    return shot.pixel(filled->mapTo(&gallery, QPoint(6, filled->height() / 2))) | 0xFF000000u;
  };
  // It first waits for the applied appearance and only then compares pixels and palette with the
  // roles. The ASSERT leaves just this lambda, so the steps after it still run.
  auto expectAppearance = [&](Brightness brightness, bool highContrast, const char* shot) {
    const AppSemanticColors roles = AppColors::rolesFor(brightness, highContrast, core::Brand::pelmor);
    ASSERT_TRUE(testing::runUntil([&] { return Appearance::current().brightness == brightness && Appearance::current().highContrast == highContrast; }, 5s))
        << shot;
    EXPECT_EQ(filledPixel(), roles.action | 0xFF000000u) << shot;
    EXPECT_EQ(gallery.palette().color(QPalette::Window).rgb(), roles.background | 0xFF000000u) << shot;
    QDir dir(testing::screenshotDirectory());
    dir.mkpath(QStringLiteral("theme"));
    EXPECT_TRUE(gallery.grab().save(dir.filePath(QStringLiteral("theme/portal-") + QString::fromLatin1(shot) + QStringLiteral(".png"))));
  };
  expectAppearance(Brightness::light, false, "light");
  // Each step changes one key, so the other must be remembered: the scheme stays dark when
  // contrast comes on, and contrast stays on when the scheme goes back to 0.
  portal.set(kPortalAppearance, QStringLiteral("color-scheme"), QVariant::fromValue(1u), true);
  expectAppearance(Brightness::dark, false, "dark");
  portal.set(kPortalA11y, QStringLiteral("high-contrast"), true, true);
  expectAppearance(Brightness::dark, true, "hc-dark");
  portal.set(kPortalAppearance, QStringLiteral("color-scheme"), QVariant::fromValue(0u), true);
  expectAppearance(Brightness::light, true, "hc-light");
  portal.set(kPortalA11y, QStringLiteral("high-contrast"), false, true);
  expectAppearance(Brightness::light, false, "light-again");

  // The user's mode overrides the desktop's preference, not its contrast.
  controller.setThemeMode(ThemeModeChoice::dark);
  expectAppearance(Brightness::dark, false, "mode-dark");
  // Animations have no colour to probe, so the applied appearance is read directly.
  portal.set(kPortalInterface, QStringLiteral("enable-animations"), false, true);
  EXPECT_TRUE(testing::runUntil([&] { return !Appearance::current().animations; }, 5s));
}

}  // namespace
}  // namespace app::theme
