/*
 * The tests here cover the theme's static building blocks: font fallbacks and text styles, corner
 * radii by brand, the fade-slide transition and the outline a focused control gets. The font tests
 * pass a language to useLanguage, which keeps it for the whole process, and then read the fallback
 * list or build a font from it. Tests that set a language therefore put the empty one back before
 * they end. The transition and focus tests show real widgets and spin the event loop until the
 * expected state is reached, so they need a platform that can activate windows.
 */
#include "widgets/theme/app_typography.h"

#include "core/config/brand_config.h"
#include "core/constants/corner_radii.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_radius.h"
#include "widgets/theme/app_theme.h"
#include "widgets/theme/app_transitions.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsEffect>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <functional>

namespace app::theme {
namespace {

using namespace std::chrono_literals;
using core::Brand;

// The list is probed by position: four Latin families at 0 to 3, the language's own CJK font at 4,
// Noto Sans CJK JP second from last and sans-serif at the end. useLanguage returns the code as
// kept, in lower case, so "ZH" gives "zh" and puts PingFang SC first, while "zh-Hans" gives
// "zh-hans", equals no known code and gets the default order. Inter leads families() whatever the
// language.
TEST(AppTypographyTest, FallbacksPutTheLanguagesCjkFontsFirst) {
  struct Case {
    QString code;
    QString stored;
    QString firstCjk;
    QString lastNamed;
  };
  const Case cases[] = {
      {QString(), QString(), QStringLiteral("Hiragino Sans"), QStringLiteral("Noto Sans CJK JP")},
      {QStringLiteral("ZH"), QStringLiteral("zh"), QStringLiteral("PingFang SC"), QStringLiteral("Noto Sans CJK JP")},
      {QStringLiteral("ko"), QStringLiteral("ko"), QStringLiteral("Apple SD Gothic Neo"), QStringLiteral("Noto Sans CJK JP")},
      // Compared exactly: a script or region part matches neither.
      {QStringLiteral("zh-Hans"), QStringLiteral("zh-hans"), QStringLiteral("Hiragino Sans"), QStringLiteral("Noto Sans CJK JP")},
      {QStringLiteral("ar"), QStringLiteral("ar"), QStringLiteral("Hiragino Sans"), QStringLiteral("Noto Sans CJK JP")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppTypography::useLanguage(c.code), c.stored);
    const QStringList list = AppTypography::fallbackFontFamilies();
    EXPECT_EQ(list.mid(0, 4), (QStringList{"Segoe UI", "Roboto", "Helvetica Neue", "Arial"}));
    EXPECT_EQ(list.at(4), c.firstCjk) << c.code.toStdString();
    EXPECT_EQ(list.at(list.size() - 2), c.lastNamed);
    EXPECT_EQ(list.last(), QStringLiteral("sans-serif"));
    EXPECT_EQ(AppTypography::families().first(), QStringLiteral("Inter"));
  }
  // The loop ended on "ar", so this reads the default order; the Korean list below must name the
  // KR cut too.
  EXPECT_TRUE(AppTypography::fallbackFontFamilies().contains(QStringLiteral("Noto Sans CJK JP")));
  AppTypography::useLanguage(QStringLiteral("ko"));
  EXPECT_TRUE(AppTypography::fallbackFontFamilies().contains(QStringLiteral("Noto Sans CJK KR")));
  // The language is process-wide, so the default goes back for the tests that follow.
  AppTypography::useLanguage(QString());
}

// Whole styles are compared through TextStyle's equality, so a change to one member fails here.
// The briefing badge is followed on into a QFont, to show that family, pixel size and weight
// survive the conversion.
TEST(AppTypographyTest, StylesKeepTheirScaleAndLetterSpacing) {
  EXPECT_EQ(AppTypography::metadata(), (TextStyle{500, 14, 1.5, true}));
  EXPECT_EQ(AppTypography::navItem(), AppTypography::fileName());
  EXPECT_FALSE(AppTypography::appBarTitle().zeroLetterSpacing);
  EXPECT_EQ(AppTypography::textTheme(TextRole::displayLarge), (TextStyle{700, 48, 1.2, true}));
  EXPECT_EQ(AppTypography::textTheme(TextRole::bodySmall), (TextStyle{400, 14, 1.5, true}));
  const QFont font = AppTypography::font(AppTypography::briefingMicroBadge());
  EXPECT_EQ(font.families().first(), QStringLiteral("Inter"));
  EXPECT_EQ(font.pixelSize(), 12);
  EXPECT_EQ(font.weight(), QFont::Black);
  EXPECT_EQ(AppTypography::sectionHeader().lineHeightPixels(), 20);
}

// A font sized in pixels keeps its unit (its point size reads -1), so scaling must never go through
// points there; Qt would log the refusal and leave the size as it was.
TEST(AppTypographyTest, ScaledKeepsTheFontsUnitRoundsPixelsAndHoldsTheFloor) {
  // One scaling case. A QFont reports -1 for the unit it was not sized in, so the wanted value of
  // the other unit is -1 in each row.
  struct Case {
    const char* name;
    int pixels;     // > 0: the base is sized in pixels
    double points;  // else in points
    double factor;
    int minPixels;
    int wantPixels;
    double wantPoints;
  };
  // The floor applies after rounding: 2 px times 0.2 is 0.4, rounds to 0 and is lifted to 1; 9 px
  // times 0.9 is 8.1, rounds to 8 and is held at 9. With 16 px times 0.9 the result 14 is already
  // above the floor of 9. Point sizes stay fractional, as 8.5 shows.
  const Case cases[] = {
      {"pixels larger, rounded up", 14, 0, 1.25, 1, 18, -1},     // 17.5
      {"pixels larger, rounded down", 16, 0, 1.15, 1, 18, -1},   // 18.4
      {"pixels smaller, rounded", 14, 0, 0.85, 1, 12, -1},       // 11.9
      {"pixels never below one", 2, 0, 0.2, 1, 1, -1},           // 0.4
      {"pixels held at the site's floor", 9, 0, 0.9, 9, 9, -1},  // 8.1
      {"floor under the result changes nothing", 16, 0, 0.9, 9, 14, -1},
      {"points larger", 0, 10.0, 1.5, 1, -1, 15.0},
      {"points smaller", 0, 10.0, 0.85, 1, -1, 8.5},
  };
  QStringList warnings;
  // A message handler is a plain function pointer, so its lambda can't capture. It reaches the
  // local list through this static pointer, which is set anew on each run.
  static QStringList* sink = nullptr;
  sink = &warnings;
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        // Messages that arrive while no list is set are dropped.
        if (sink != nullptr) sink->append(text);
      });
  // Only EXPECT is used while the handler is installed. An ASSERT would return early and leave the
  // handler pointing at a list that no longer exists.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFont base(QStringLiteral("Inter"));
    if (c.pixels > 0)
      base.setPixelSize(c.pixels);
    else
      base.setPointSizeF(c.points);
    // Weight and slant differ from the defaults, so a scaled font built afresh instead of copied
    // from the base would be noticed.
    base.setWeight(QFont::DemiBold);
    base.setItalic(true);
    const QFont scaled = AppTypography::scaled(base, c.factor, c.minPixels);
    EXPECT_EQ(scaled.pixelSize(), c.wantPixels);
    if (c.wantPoints > 0)
      EXPECT_DOUBLE_EQ(scaled.pointSizeF(), c.wantPoints);
    else
      EXPECT_LT(scaled.pointSizeF(), 0);
    // Only the size moves.
    EXPECT_EQ(scaled.weight(), QFont::DemiBold);
    EXPECT_TRUE(scaled.italic());
    EXPECT_EQ(scaled.family(), base.family());
  }
  // The old handler returns first, then the pointer is cleared, both before the list goes out of
  // scope.
  qInstallMessageHandler(previous);
  sink = nullptr;
  // Qt's complaints about a refused font size contain the word "size"; unrelated messages don't
  // fail the test.
  EXPECT_TRUE(warnings.filter(QStringLiteral("size")).isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// Every text of every language resource must be drawable with Inter and its fallbacks on a machine
// with the fonts ./dev installs.
TEST(AppTypographyTest, EveryCharacterOfTheTextResourcesHasAGlyph) {
  // Without Inter, Qt would quietly pick another family and the glyph check would measure the
  // wrong font.
  ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Inter"))) << "./dev installs fonts-inter";
  const QDir resources(testing::sourcePath(QStringLiteral("resources/translations")));
  const QStringList files = resources.entryList({QStringLiteral("*.json")}, QDir::Files);
  // Counted so that an empty or moved folder fails at the end instead of passing with nothing
  // checked.
  int languages = 0;
  for (const QString& file : files) {
    // Language resources only ("en.json", "zh.json"), not the catalogue's own files.
    if (!QRegularExpression(QStringLiteral("^[a-z]{2,3}\\.json$")).match(file).hasMatch()) continue;
    QFile input(resources.filePath(file));
    ASSERT_TRUE(input.open(QIODevice::ReadOnly)) << file.toStdString();
    const QJsonDocument document = QJsonDocument::fromJson(input.readAll());
    ASSERT_TRUE(document.isObject()) << file.toStdString();
    ++languages;
    QSet<char32_t> characters;
    // A std::function, because the lambda calls itself by name. It walks nested objects and arrays
    // and takes string values only; keys are never shown as text. toUcs4 joins surrogate pairs, so
    // a character beyond U+FFFF is looked up as one code point.
    std::function<void(const QJsonValue&)> collect = [&](const QJsonValue& value) {
      if (value.isString()) {
        for (char32_t c : value.toString().toUcs4()) characters.insert(c);
      } else if (value.isObject()) {
        for (const QJsonValue& inner : value.toObject()) collect(inner);
      } else if (value.isArray()) {
        for (const QJsonValue& inner : value.toArray()) collect(inner);
      }
    };
    collect(document.object());
    // "zh.json" selects "zh". This has to come before the font is built, since the fallback
    // families are taken from the current language.
    AppTypography::useLanguage(QFileInfo(file).baseName());
    const QFontMetrics metrics(AppTypography::font(AppTypography::textTheme(TextRole::bodyMedium)));
    QStringList missing;
    for (char32_t c : characters) {
      const QChar::Category category = QChar::category(c);
      // Line breaks, spaces and invisible format marks (directional isolates) need no glyph.
      if (category == QChar::Other_Control || category == QChar::Other_Format || QChar::isSpace(c)) continue;
      // Four digits is the least width, so é is listed as U+00E9 and a longer code point is
      // printed in full.
      if (!metrics.inFontUcs4(c)) missing << QStringLiteral("U+%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
    }
    EXPECT_TRUE(missing.isEmpty()) << file.toStdString() << ": " << missing.join(QLatin1Char(' ')).toStdString();
  }
  EXPECT_GE(languages, 1);
  AppTypography::useLanguage(QString());
}

// Cards, dialogs and inputs must agree with core::CornerRadii, so the two sources can't drift
// apart. The fixed numbers below pin the brand differences: Tarnu uses 3 for all five kinds, while
// 999 exceeds half the height of an ordinary button and so makes a pill.
TEST(AppRadiusTest, RadiiByBrandShareTheBuildsCornerRadii) {
  for (Brand brand : {Brand::brantiko, Brand::tarnu, Brand::dorvick, Brand::pelmor}) {
    EXPECT_EQ(AppRadius::card(brand), core::CornerRadii::forBrand(brand).card);
    EXPECT_EQ(AppRadius::dialog(brand), core::CornerRadii::forBrand(brand).dialog);
    EXPECT_EQ(AppRadius::input(brand), core::CornerRadii::forBrand(brand).input);
  }
  for (int r : {AppRadius::input(Brand::tarnu), AppRadius::button(Brand::tarnu), AppRadius::card(Brand::tarnu),
                AppRadius::dialog(Brand::tarnu), AppRadius::chip(Brand::tarnu)}) {
    EXPECT_EQ(r, 3);
  }
  EXPECT_EQ(AppRadius::button(Brand::brantiko), 999);
  EXPECT_EQ(AppRadius::chip(Brand::brantiko), 999);
  EXPECT_EQ(AppRadius::dialog(Brand::pelmor), 14);
  EXPECT_EQ(AppRadius::chip(Brand::dorvick), 8);
}

// A zero duration must leave the widget wholly alone: no animation, no effect, no move. With 200
// ms the child, 200 px high at y 100, starts 3 % lower, at 106, and moves up to its place.
TEST(AppTransitionsTest, FadeSlideRunsOnlyWhileAnimationsAreOn) {
  EXPECT_EQ(AppTransitions::duration(true), 200ms);
  EXPECT_EQ(AppTransitions::duration(false), 0ms);
  QWidget parent;
  parent.resize(400, 400);
  auto* child = new QWidget(&parent);
  child->setGeometry(10, 100, 200, 200);
  parent.show();
  EXPECT_EQ(AppTransitions::fadeSlideIn(child, AppTransitions::duration(false)), nullptr);
  EXPECT_EQ(child->graphicsEffect(), nullptr);
  EXPECT_EQ(child->pos(), QPoint(10, 100));

  QAbstractAnimation* animation = AppTransitions::fadeSlideIn(child, 200ms);
  ASSERT_NE(animation, nullptr);
  ASSERT_NE(child->graphicsEffect(), nullptr);
  // It starts 3 % of the height below its place.
  EXPECT_LE(child->pos().y(), 106);
  // The opacity effect is removed when the animation ends, which serves as the sign of completion.
  // The animation pointer isn't touched again after this.
  EXPECT_TRUE(testing::runUntil([&] { return child->graphicsEffect() == nullptr; }, 3s));
  EXPECT_EQ(child->pos(), QPoint(10, 100));
}

// The outline is chosen from three facts: whether the button is enabled, whether it has focus and
// whether the last input was the keyboard.
TEST(AppThemeTest, FocusAwareOutlinesShowTheRingOnlyForVisibleKeyboardFocus) {
  AppTheme::apply(AppTheme::lightTheme(Brand::tarnu));
  QWidget window;
  auto* button = new QPushButton(QStringLiteral("Go"), &window);
  window.show();
  window.activateWindow();
  // A widget gets real focus only in an active window, so activation is awaited before focus is
  // set.
  ASSERT_TRUE(testing::runUntil([&] { return window.isActiveWindow(); }, 10s));
  button->setFocus();
  ASSERT_TRUE(testing::runUntil([&] { return button->hasFocus(); }, 5s));
  // The two outlines differ only in colour, so a comparison tells which of them was picked.
  const OutlineSide rest{QColor(Qt::gray), 1, -1};
  const OutlineSide disabled{QColor(Qt::lightGray), 1, -1};

  controls::FocusVisible::instance().setKeyboard(true);
  const std::optional<OutlineSide> ring = AppTheme::focusAwareOutlineSide(*button, rest);
  ASSERT_TRUE(ring.has_value());
  EXPECT_EQ(ring->width, 2);
  EXPECT_EQ(ring->strokeAlign, 3);
  EXPECT_EQ(ring->colour, QColor::fromRgb(0xFF8D021Fu));
  // With the third option set, the ring takes the alignment -1 of the resting outline instead of
  // 3. A colour given as the first option replaces the theme's focus colour.
  EXPECT_EQ(AppTheme::focusAwareOutlineSide(*button, rest, {std::nullopt, std::nullopt, true})->strokeAlign, -1);
  EXPECT_EQ(AppTheme::focusAwareOutlineSide(*button, rest, {QColor(Qt::red)})->colour, QColor(Qt::red));

  controls::FocusVisible::instance().setKeyboard(false);
  // The button still has focus here; only the input mode changed. The resting outline comes back
  // untouched, and no outline stays no outline.
  EXPECT_EQ(AppTheme::focusAwareOutlineSide(*button, rest), rest);
  EXPECT_EQ(AppTheme::focusAwareOutlineSide(*button, std::nullopt), std::nullopt);

  controls::FocusVisible::instance().setKeyboard(true);
  button->setEnabled(false);
  // Being disabled beats keyboard mode. Without an outline for that state, the resting one is
  // used.
  EXPECT_EQ(AppTheme::focusAwareOutlineSide(*button, rest, {std::nullopt, disabled}), disabled);
  EXPECT_EQ(AppTheme::focusAwareOutlineSide(*button, rest), rest);
  EXPECT_EQ(AppTheme::onDarkFocusColor(false), QColor::fromRgba(AppColors::rolesFor(Brightness::dark, false).focus));
}

}  // namespace
}  // namespace app::theme
