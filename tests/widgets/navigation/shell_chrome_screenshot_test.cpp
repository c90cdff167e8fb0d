// The shell's chrome as a user sees it: the strip, a two-banner stack and the rail, for three
// brands in light, dark and high contrast, at the widths and heights where the layout changes, and
// in Arabic right to left. The screenshots are left for the developer to look at; the checks here
// probe what a screenshot would show.

#include "core/config/brand_config.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "widgets/controls/app_global_banner_stack.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/navigation/left_nav_rail.h"
#include "widgets/navigation/window_top_strip.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::navigation {
namespace {

using namespace std::chrono_literals;
using core::Brand;

// One look to draw the chrome in. The name ends up in screenshot file names, so two entries with
// the same name would overwrite each other's pictures.
struct ChromeTheme {
  const char* name;
  theme::Brightness brightness;
  bool highContrast;
};

// Order matters: the Arabic test takes entries 0 and 1 by index, so light and dark have to stay in
// front.
constexpr ChromeTheme kChromeThemes[] = {
    {"light", theme::Brightness::light, false},
    {"dark", theme::Brightness::dark, false},
    {"hc-light", theme::Brightness::light, true},
};

// The main window's chrome around an empty content area.
class ChromePreview final : public QWidget {
 public:
  // Whether the rail starts expanded is worked out once, from the size passed in. Nothing here
  // revisits it on a later resize, so a test that wants another width builds a new preview.
  ChromePreview(Brand brand, QSize size) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    strip = new WindowTopStrip(brand, [] {}, brand == Brand::dorvick || brand == Brand::pelmor);
    auto* messages = new QPushButton(QStringLiteral("Messages"));
    messages->setProperty("kind", QStringLiteral("text"));
    strip->setMessagesButton(messages);
    column->addWidget(strip);
    banners = new controls::AppGlobalStatusBannerStack;
    column->addWidget(banners);
    std::vector<controls::AppGlobalBanner> list;
    // The connectivity banner goes in before the blocking one, the reverse of the order expected
    // on screen, so the position check cannot pass on insertion order alone.
    list.push_back({QStringLiteral("offline"), controls::AppGlyph::cloudOff,
                    QStringLiteral("You're offline. Downloads resume when the connection returns."),
                    controls::AppGlobalBannerTone::warning, controls::AppGlobalBannerPriority::connectivity,
                    std::nullopt, {}});
    // The tags in this message are bait for the brands test, which looks for them unchanged in the
    // label's text.
    list.push_back({QStringLiteral("tools"), controls::AppGlyph::build, QStringLiteral("Some tools are missing <b>ffmpeg</b>"),
                    controls::AppGlobalBannerTone::error, controls::AppGlobalBannerPriority::blocking,
                    QStringLiteral("Repair"), [] {}});
    banners->setBanners(std::move(list));
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    rail = new LeftNavRail(brand, 0, [](int) {}, size.width() >= kRailExpandedMinWindowWidth);
    row->addWidget(rail);
    row->addStretch(1);
    // Until this call the row has no parent widget; joining it to the column is what makes the
    // rail a child of the preview. The stretch of 1 hands the row the height left under the
    // banners, so the rail reaches down to where the pixel probe reads.
    column->addLayout(row, 1);
    resize(size);
  }
  WindowTopStrip* strip;
  controls::AppGlobalStatusBannerStack* banners;
  LeftNavRail* rail;
};

class ShellChromeScreenshotTest : public ::testing::Test {
 protected:
  // Language and theme apply to the whole process and outlive the preview. They are put back here
  // because this also runs when an ASSERT ends a test early.
  void TearDown() override {
    l10n::activateLanguage(QStringLiteral("en"));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu));
    app::testing::runFor(20ms);
  }

  // Saving an image does not create missing folders, so the folder is made first; mkpath also
  // succeeds when it already exists.
  static QString shotPath(const QString& name) {
    QDir dir(app::testing::screenshotDirectory());
    dir.mkpath(QStringLiteral("navigation"));
    return dir.filePath(QStringLiteral("navigation/") + name + QStringLiteral(".png"));
  }

  // The picture is drawn from the widget itself, not read off the screen. The expectations do not
  // stop the helper: a window that never reaches the size fails the test but is still
  // photographed.
  QImage shoot(ChromePreview& preview, const QSize& size) {
    preview.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&preview));
    EXPECT_TRUE(app::testing::runUntil([&] { return preview.size() == size; }, 3s));
    app::testing::runFor(60ms);
    return preview.grab().toImage();
  }
};

TEST_F(ShellChromeScreenshotTest, ThreeBrandsInEveryThemeAtTheBreakpoints) {
  // One pixel apart in both directions, changed together. With three brands and three themes this
  // gives 18 pictures.
  const QSize sizes[] = {{1119, 800}, {1120, 801}};
  for (Brand brand : {Brand::tarnu, Brand::dorvick, Brand::pelmor}) {
    for (const ChromeTheme& kind : kChromeThemes) {
      theme::AppTheme::apply(theme::AppTheme::themeFor(kind.brightness, kind.highContrast, brand));
      for (const QSize& size : sizes) {
        // Doubles as the file name, so it carries everything that varies, for example a brand name
        // followed by "-hc-light-1119x800".
        const std::string label = core::brandName(brand).toStdString() + "-" + kind.name + "-" +
                                  std::to_string(size.width()) + "x" + std::to_string(size.height());
        SCOPED_TRACE(label);
        ChromePreview preview(brand, size);
        const QImage shot = shoot(preview, size);
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(shotPath(QString::fromStdString(label))));
        const bool wide = size.width() >= kRailExpandedMinWindowWidth;
        EXPECT_EQ(preview.rail->width(), wide ? 240 : 72);
        // The blocking banner comes first, whatever order the list had.
        const QWidget* tools = preview.banners->banner(QStringLiteral("tools"));
        const QWidget* offline = preview.banners->banner(QStringLiteral("offline"));
        ASSERT_TRUE(tools && offline);
        EXPECT_LT(tools->y(), offline->y());
        // Markup in a banner stays text.
        EXPECT_TRUE(tools->findChild<QLabel*>(QStringLiteral("app-global-banner-message"))->text().contains(
            QStringLiteral("<b>")));
        // Pelmor's rail is its dark chrome in every theme.
        if (brand == Brand::pelmor) {
          // x = 30 lies inside the rail even at its narrow width of 72, and 5 pixels up from the
          // bottom is row 795 of an 800-pixel image.
          EXPECT_EQ(QColor(shot.pixel(30, shot.height() - 5)).rgb(), QColor(0x06, 0x1A, 0x47).rgb());
        }
      }
    }
  }
}

TEST_F(ShellChromeScreenshotTest, ArabicMirrorsTheRailAndPutsTheBrandSlotAtTheRightEnd) {
  for (Brand brand : {Brand::tarnu, Brand::dorvick, Brand::pelmor}) {
    for (const ChromeTheme& kind : {kChromeThemes[0], kChromeThemes[1]}) {
      ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("ar")));
      theme::AppTheme::apply(theme::AppTheme::themeFor(kind.brightness, kind.highContrast, brand));
      const QSize size(1200, 820);
      ChromePreview preview(brand, size);
      const QImage shot = shoot(preview, size);
      const std::string label = core::brandName(brand).toStdString() + "-rtl-" + kind.name;
      EXPECT_TRUE(shot.save(shotPath(QString::fromStdString(label))));
      // The rail sits at the right edge; the strip's brand slot at the right end.
      EXPECT_EQ(preview.rail->mapTo(&preview, QPoint(0, 0)).x() + preview.rail->width(), size.width()) << label;
      if (brand != Brand::tarnu) {
        // QRect::right() is the last pixel inside the rectangle, so a slot flush with the edge of
        // the 1200-wide window ends at 1199.
        EXPECT_EQ(preview.strip->brandSlot()->geometry().right(), size.width() - 1) << label;
      }
      EXPECT_EQ(preview.rail->item(0)->look().label, QStringLiteral("الرئيسية"));
      // The language menu opens beside the rail, on the content's side.
      QMenu* menu = preview.rail->showLanguageMenu();
      ASSERT_NE(menu, nullptr);
      ASSERT_TRUE(app::testing::runUntil([menu] { return menu->isVisible(); }, 3s));
      // The menu is a window of its own with geometry in screen coordinates, so the rail's edge is
      // converted to match. If the rail starts at screen x 960, the menu's right() should be 959,
      // give or take 2.
      const int railLeft = preview.rail->mapToGlobal(QPoint(0, 0)).x();
      EXPECT_NEAR(menu->geometry().right() + 1, railLeft, 2) << label;
      if (brand == Brand::pelmor && kind.brightness == theme::Brightness::light) {
        // Grabbing the preview leaves out the menu, which is a separate window, hence a second
        // picture for it.
        EXPECT_TRUE(preview.grab().save(shotPath(QStringLiteral("pelmor-rtl-menu"))));
        EXPECT_TRUE(menu->grab().save(shotPath(QStringLiteral("pelmor-rtl-menu-only"))));
      }
      menu->close();
    }
  }
}

}  // namespace
}  // namespace app::navigation
