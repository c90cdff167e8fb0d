// The gallery of every themed control under Xvfb, for Tarnu and Pelmor in the four themes and in
// Arabic right to left: screenshots to look at, and pixel probes of a few roles.

#include "core/config/brand_config.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/theme_gallery.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_theme.h"
#include "widgets/theme/style_sheet_hold.h"

#include <QtCore/QDir>
#include <QtGui/QCursor>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolTip>

#include <gtest/gtest.h>

namespace app::theme {
namespace {

using namespace std::chrono_literals;
using core::Brand;

// The name goes into screenshot file names and failure traces.
struct GalleryTheme {
  const char* name;
  Brightness brightness;
  bool highContrast;
};

// Some tests pick entries by index: 0 is light, 1 dark and 3 high contrast dark, so the order
// matters.
constexpr GalleryTheme kGalleryThemes[] = {{"light", Brightness::light, false},
                                           {"dark", Brightness::dark, false},
                                           {"hc-light", Brightness::light, true},
                                           {"hc-dark", Brightness::dark, true}};

// Each channel may differ by 3, which absorbs rounding in painting: 0x40 matches 0x43 but not
// 0x44. Alpha is not compared.
bool galleryNear(QRgb a, QRgb b, int tolerance = 3) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

std::string galleryHex(QRgb c) { return QStringLiteral("%1").arg(c & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toStdString(); }

// The fixture gives each test a gallery in a known state: theme applied, window active, pointer
// out of the way and keyboard focus visible.
class ThemeGalleryTest : public ::testing::Test {
 protected:
  static QString shotPath(const QString& name) {
    QDir dir(testing::screenshotDirectory());
    // Saving an image doesn't create missing folders, so the folder is made first.
    dir.mkpath(QStringLiteral("theme"));
    return dir.filePath(QStringLiteral("theme/") + name + QStringLiteral(".png"));
  }

  // Shows the gallery with the theme applied and keyboard focus on its focus column's filled button.
  std::unique_ptr<testing::ThemeGallery> show(const AppThemeData& theme, bool rtl = false) {
    // The theme goes on before the gallery exists, so its widgets are built and laid out with the
    // final style.
    AppTheme::apply(theme);
    auto gallery = std::make_unique<testing::ThemeGallery>(1, rtl);
    gallery->setGeometry(0, 0, 1560, 980);
    // The pointer is parked outside the 1560 by 980 window, where it can't put a control into its
    // hover look and spoil a pixel probe.
    QCursor::setPos(1595, 995);
    gallery->show();
    gallery->activateWindow();
    // An ASSERT returns without a value and so can't be used in a function that returns the
    // gallery.
    EXPECT_TRUE(testing::runUntil([&] { return gallery->isActiveWindow(); }, 10s));
    // Keyboard mode is set before the focus moves, so the ring is due as soon as the button gets
    // focus.
    controls::FocusVisible::instance().setKeyboard(true);
    gallery->focusTarget()->setFocus(Qt::TabFocusReason);
    // Leaves time for the focus change to be painted before a test grabs the window.
    testing::runFor(150ms);
    return gallery;
  }
};

// Two brands in four themes give eight rounds, each with a new gallery and its own screenshot.
TEST_F(ThemeGalleryTest, EveryThemeOfTarnuAndPelmorPaintsItsRolesAndARingTwoPixelsOut) {
  for (Brand brand : {Brand::tarnu, Brand::pelmor}) {
    for (const GalleryTheme& kind : kGalleryThemes) {
      const std::string label = core::brandName(brand).toStdString() + "-" + kind.name;
      SCOPED_TRACE(label);
      const AppThemeData theme = AppTheme::themeFor(kind.brightness, kind.highContrast, brand);
      auto gallery = show(theme);
      const QImage shot = gallery->grab().toImage();
      ASSERT_FALSE(shot.isNull());
      EXPECT_TRUE(shot.save(shotPath(QString::fromStdString(label))));

      // The filled button is painted in the action role.
      QPushButton* filled = gallery->restingFilled();
      const QPoint inFilled = filled->mapTo(gallery.get(), QPoint(6, filled->height() / 2));
      EXPECT_TRUE(galleryNear(shot.pixel(inFilled), theme.roles.action))
          << galleryHex(shot.pixel(inFilled)) << " vs action " << galleryHex(theme.roles.action);

      // The ring: 2 px of gap in the background, then 2 px in the focus role, then background.
      QPushButton* focused = gallery->focusTarget();
      ASSERT_TRUE(focused->hasFocus());
      // This is the first pixel column inside the button at half height, so edge.x() - 1 is the
      // first one outside.
      const QPoint edge = focused->mapTo(gallery.get(), QPoint(0, focused->height() / 2));
      const QRgb background = theme.roles.background;
      // Distances 1 and 2 are the gap, 5 lies just past the ring. Probing both sides catches a
      // ring that is too wide as well as one in the wrong place.
      for (int d : {1, 2, 5}) {
        EXPECT_TRUE(galleryNear(shot.pixel(edge.x() - d, edge.y()), background))
            << "gap at " << d << ": " << galleryHex(shot.pixel(edge.x() - d, edge.y()));
      }
      for (int d : {3, 4}) {
        EXPECT_TRUE(galleryNear(shot.pixel(edge.x() - d, edge.y()), theme.roles.focus))
            << "ring at " << d << ": " << galleryHex(shot.pixel(edge.x() - d, edge.y())) << " vs "
            << galleryHex(theme.roles.focus);
      }
    }
  }
}

TEST_F(ThemeGalleryTest, ArabicRightToLeftMirrorsTheGallery) {
  for (const GalleryTheme& kind : {kGalleryThemes[0], kGalleryThemes[1]}) {
    const AppThemeData theme = AppTheme::themeFor(kind.brightness, kind.highContrast, Brand::tarnu);
    auto gallery = show(theme, true);
    EXPECT_TRUE(gallery->grab().save(shotPath(QStringLiteral("tarnu-rtl-") + QString::fromLatin1(kind.name))));
    // The label column sits on the right.
    QWidget* focused = gallery->focusTarget();
    // Left edges are compared in gallery coordinates, so the result doesn't depend on where the
    // window stands on the screen.
    EXPECT_GT(focused->mapTo(gallery.get(), QPoint(0, 0)).x(), gallery->findChild<QWidget*>(QStringLiteral("gallery_filled_disabled"))->mapTo(gallery.get(), QPoint(0, 0)).x());
  }
}

// Menus and tooltips are windows of their own and don't appear in a grab of the gallery, so each
// is grabbed by itself.
TEST_F(ThemeGalleryTest, MenusAndTooltipsTakeTheirRoles) {
  for (const GalleryTheme& kind : {kGalleryThemes[0], kGalleryThemes[3]}) {
    const AppThemeData theme = AppTheme::themeFor(kind.brightness, kind.highContrast, Brand::tarnu);
    auto gallery = show(theme);
    QMenu menu(gallery.get());
    menu.addAction(QStringLiteral("Open folder"));
    menu.addAction(QStringLiteral("Copy link"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Delete"))->setEnabled(false);
    menu.popup(gallery->mapToGlobal(QPoint(300, 300)));
    ASSERT_TRUE(testing::runUntil([&] { return menu.isVisible(); }, 5s));
    // Highlights the first item for the screenshot. The fill is probed near the bottom edge, away
    // from that highlight.
    menu.setActiveAction(menu.actions().first());
    testing::runFor(100ms);
    const QImage menuShot = menu.grab().toImage();
    EXPECT_TRUE(menuShot.save(shotPath(QStringLiteral("tarnu-menu-") + QString::fromLatin1(kind.name))));
    // Below the last item: the menu's own fill.
    const QRgb fill = menuShot.pixel(menuShot.width() / 2, menuShot.height() - 3);
    EXPECT_TRUE(galleryNear(fill, theme.palette.color(QPalette::Base).rgb())) << galleryHex(fill);
    menu.close();

    QToolTip::showText(gallery->mapToGlobal(QPoint(200, 200)), QStringLiteral("Paste a link"), gallery.get());
    // Qt's tooltip widget is a private class, so it can only be found by class name among the
    // top-level windows. It must also be visible, as Qt may keep a hidden one around.
    QWidget* tip = nullptr;
    ASSERT_TRUE(testing::runUntil([&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
      }
      return tip != nullptr;
    }, 5s));
    const QImage tipShot = tip->grab().toImage();
    EXPECT_TRUE(tipShot.save(shotPath(QStringLiteral("tarnu-tooltip-") + QString::fromLatin1(kind.name))));
    // Three pixels in from the left at half height lies past the border and before the text.
    EXPECT_TRUE(galleryNear(tipShot.pixel(3, tipShot.height() / 2), theme.scheme.inverseSurface))
        << galleryHex(tipShot.pixel(3, tipShot.height() / 2));
    // Hidden before the next round, whose search could otherwise find this tip with the former
    // theme's colours.
    QToolTip::hideText();
  }
}

// A start holds the sheet back until its first frame is drawn; themes applied meanwhile (the
// desktop's look may answer first) take effect at once but for the sheet, the last one's sheet
// follows at the release.
TEST_F(ThemeGalleryTest, AHeldSheetFollowsAtTheReleaseAsTheLastThemeAppliedHasIt) {
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(application, nullptr);
  const AppThemeData light = AppTheme::themeFor(Brightness::light, false, Brand::tarnu);
  const AppThemeData dark = AppTheme::themeFor(Brightness::dark, false, Brand::tarnu);
  const AppThemeData contrast = AppTheme::themeFor(Brightness::dark, true, Brand::tarnu);
  // If these two sheets were equal, the test couldn't tell whether the last theme or the first one
  // held back had won.
  ASSERT_NE(dark.styleSheet, contrast.styleSheet);
  AppTheme::apply(light);
  ASSERT_EQ(application->styleSheet(), light.styleSheet);

  // Only EXPECT is used up to the release, so a failed check can't leave the sheet held for later
  // tests.
  holdStyleSheet();
  AppTheme::apply(dark);
  // The palette is not held back: it changes with each apply, while the application's sheet stays
  // the light one.
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), dark.palette.color(QPalette::Window));
  EXPECT_EQ(application->styleSheet(), light.styleSheet);
  AppTheme::apply(contrast);
  EXPECT_EQ(application->styleSheet(), light.styleSheet);
  // One release applies one sheet. The dark theme's sheet, overtaken during the hold, is never
  // seen.
  releaseStyleSheet();
  EXPECT_EQ(application->styleSheet(), contrast.styleSheet);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), contrast.palette.color(QPalette::Window));

  // Released, a theme is whole again at once; a second release changes nothing.
  AppTheme::apply(light);
  releaseStyleSheet();
  EXPECT_EQ(application->styleSheet(), light.styleSheet);
}

// Works on the theme data alone, without windows, so all four brands can be checked in all four
// themes cheaply.
TEST_F(ThemeGalleryTest, FourBrandsStyleEveryStandardControlFromTheirRoles) {
  for (Brand brand : {Brand::brantiko, Brand::tarnu, Brand::dorvick, Brand::pelmor}) {
    for (const GalleryTheme& kind : kGalleryThemes) {
      const AppThemeData theme = AppTheme::themeFor(kind.brightness, kind.highContrast, brand);
      const QString sheet = theme.styleSheet;
      // Every placeholder was filled.
      EXPECT_FALSE(sheet.contains(QLatin1Char('@'))) << core::brandName(brand).toStdString() << " " << kind.name;
      // QColor::name() writes lower-case #rrggbb without alpha, the form in which the sheet must
      // contain the colour.
      EXPECT_TRUE(sheet.contains(QColor::fromRgba(theme.roles.action).name())) << kind.name;
      // QColor::rgb() reports full alpha, so the role's alpha is forced to opaque before
      // comparing.
      EXPECT_EQ(theme.palette.color(QPalette::Window).rgb(), theme.roles.background | 0xFF000000u);
      EXPECT_EQ(theme.palette.color(QPalette::Highlight).rgb(), theme.roles.accent | 0xFF000000u);
    }
  }
  // Tarnu's corners are 3 px everywhere; Brantiko's buttons are pills (half their 40-px height).
  EXPECT_TRUE(AppTheme::lightTheme(Brand::tarnu).styleSheet.contains(QStringLiteral("border-radius: 3px; border: 1px solid")));
  // The brand's button radius is 999, but the sheet carries 20 px, half of 40. Qt's style sheets
  // ignore a radius that is more than half the box, which would leave square corners.
  EXPECT_TRUE(AppTheme::lightTheme(Brand::brantiko).styleSheet.contains(QStringLiteral("border-radius: 20px; border: 1px solid")));
  // Brantiko's cards are raised, not outlined, except in high contrast.
  EXPECT_TRUE(AppTheme::lightTheme(Brand::brantiko).styleSheet.contains(QStringLiteral("QFrame[card=\"true\"] { background: #ffffff; border: none;")));
  // The same text must be absent here, as a high contrast card needs an outline to stand out.
  EXPECT_FALSE(AppTheme::highContrastLightTheme(Brand::brantiko).styleSheet.contains(QStringLiteral("QFrame[card=\"true\"] { background: #ffffff; border: none;")));
}

}  // namespace
}  // namespace app::theme
