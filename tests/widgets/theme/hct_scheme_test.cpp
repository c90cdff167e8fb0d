/*
 * The tests compare the HCT colour code with tables of expected results, from the bottom up. First
 * a seed is split into hue, chroma and tone, then solveHct turns hue, chroma and a tone back into
 * a colour, then whole schemes are built at several contrast levels. The row types have to stand
 * before the included tables that use them. Colours are compared as hex text, so a failure prints
 * readable values. The last test ties the stored high contrast schemes to the same derivation.
 */
#include "widgets/theme/hct_scheme.h"

#include "widgets/theme/app_colors.h"

#include <QtCore/QString>

#include <gtest/gtest.h>

#include <array>

namespace app::theme {
namespace {

struct HctRow {
  QRgb seed;
  double hue;
  double chroma;
  double tone;
};

struct ToneCell {
  double tone;
  QRgb argb;
};

// One seed's hue and chroma at 17 tones.
struct PaletteRow {
  QRgb seed;
  ToneCell cells[17];
};

// The roles stand in the order of kSchemeRoleNames and hctRolesOf. All three must change together,
// or a failure names the wrong role.
struct SchemeRow {
  QRgb seed;
  bool dark;
  double level;
  QRgb roles[25];
};

// Computed once by hct_reference.py, a second writing of the same formulas.
#include "hct_reference_data.inc"

const char* const kSchemeRoleNames[] = {
    "primary", "onPrimary", "primaryContainer", "onPrimaryContainer", "error", "onError", "errorContainer",
    "onErrorContainer", "surface", "onSurface", "surfaceDim", "surfaceBright", "surfaceContainerLowest",
    "surfaceContainerLow", "surfaceContainer", "surfaceContainerHigh", "surfaceContainerHighest",
    "onSurfaceVariant", "outline", "outlineVariant", "shadow", "inverseSurface", "onInverseSurface",
    "inversePrimary", "surfaceTint"};

// Surface dim and bright are optional in a ColorScheme. An unset one becomes 0, which prints as
// 00000000 and can't match an opaque reference colour.
std::array<QRgb, 25> hctRolesOf(const ColorScheme& s) {
  return {s.primary, s.onPrimary, s.primaryContainer, s.onPrimaryContainer, s.error, s.onError, s.errorContainer,
          s.onErrorContainer, s.surface, s.onSurface, s.surfaceDim.value_or(0), s.surfaceBright.value_or(0),
          s.surfaceContainerLowest, s.surfaceContainerLow, s.surfaceContainer, s.surfaceContainerHigh,
          s.surfaceContainerHighest, s.onSurfaceVariant, s.outline, s.outlineVariant, s.shadow, s.inverseSurface,
          s.onInverseSurface, s.inversePrimary, s.surfaceTint};
}

QString hctHex(QRgb c) { return QStringLiteral("%1").arg(c, 8, 16, QLatin1Char('0')).toUpper(); }

// Hue is an angle around grey, so for a seed with almost no chroma it is numerical noise and is
// not compared.
TEST(HctSchemeTest, HueChromaAndToneOfSeedsMatchTheReference) {
  for (const HctRow& row : kHctRows) {
    SCOPED_TRACE(hctHex(row.seed).toStdString());
    const Hct hct = hctFromArgb(row.seed);
    // Black has no defined hue.
    if (row.chroma > 0.001) EXPECT_NEAR(hct.hue, row.hue, 1e-4);
    EXPECT_NEAR(hct.chroma, row.chroma, 1e-4);
    EXPECT_NEAR(hct.tone, row.tone, 1e-4);
  }
}

// Near black and white few colours can hold a seed's chroma. The solver then has to give up chroma
// and keep the tone, which is why the last check allows the tone only the small error of rounding
// to 8 bits a channel.
TEST(HctSchemeTest, TonalPalettesMatchTheReferenceIncludingOutOfGamutTones) {
  for (const PaletteRow& row : kPaletteRows) {
    const Hct seed = hctFromArgb(row.seed);
    for (const ToneCell& cell : row.cells) {
      EXPECT_EQ(hctHex(solveHct(seed.hue, seed.chroma, cell.tone)), hctHex(cell.argb))
          << hctHex(row.seed).toStdString() << " tone " << cell.tone;
    }
  }
  // The palette of pure blue as the published reference's own tests list it.
  const Hct blue = hctFromArgb(0xFF0000FFu);
  EXPECT_EQ(solveHct(blue.hue, blue.chroma, 40), 0xFF343DFFu);
  EXPECT_EQ(solveHct(blue.hue, blue.chroma, 90), 0xFFE0E0FFu);
  EXPECT_EQ(solveHct(blue.hue, blue.chroma, 30), 0xFF0000EFu);
  // A solved colour keeps its tone.
  for (double tone : {12.0, 47.5, 83.0}) EXPECT_NEAR(lstarFromArgb(solveHct(blue.hue, blue.chroma, tone)), tone, 0.6);
}

TEST(HctSchemeTest, FidelitySchemesMatchTheReferenceAtEveryContrastLevel) {
  for (const SchemeRow& row : kSchemeRows) {
    const std::array<QRgb, 25> got = hctRolesOf(fidelityScheme(row.seed, row.dark, row.level));
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(hctHex(got[i]), hctHex(row.roles[i])) << hctHex(row.seed).toStdString() << (row.dark ? " dark" : " light")
                                                << " level " << row.level << " " << kSchemeRoleNames[i];
    }
  }
}

// The high contrast schemes are stored as constants but must equal what their seeds derive. A
// change to the solver or to a seed fails here until the constants are brought into line.
TEST(HctSchemeTest, HighContrastConstantsAreTheSchemesOfTheirSeeds) {
  for (Brightness brightness : {Brightness::light, Brightness::dark}) {
    const ColorScheme derived = AppColors::deriveHighContrastColorScheme(brightness);
    const ColorScheme constant = AppColors::highContrastColorSchemeFor(brightness);
    EXPECT_EQ(derived, constant) << (brightness == Brightness::light ? "light" : "dark");
    EXPECT_EQ(constant.brightness, brightness);
    // The point of the scheme: text on its surfaces reaches the highest contrast.
    EXPECT_GE(AppColors::contrastRatio(constant.onSurface, constant.surface), 15.0);
    // Text on the primary colour has a lower bar than text on surfaces, 7 against 15.
    EXPECT_GE(AppColors::contrastRatio(constant.onPrimary, constant.primary), 7.0);
  }
}

}  // namespace
}  // namespace app::theme
