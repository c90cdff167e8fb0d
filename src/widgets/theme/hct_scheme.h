#pragma once

// The HCT colour space (CAM16 hue and chroma under the default viewing conditions, CIE L* as tone),
// its tonal-palette solver and the "fidelity" dynamic scheme with a contrast level. The
// high-contrast themes are fixed by two seeds; this unit re-derives them, so their constants can
// be checked and regenerated.

#include <QtGui/qrgb.h>

namespace app::theme {

struct ColorScheme;

struct Hct {
  double hue = 0;
  double chroma = 0;
  double tone = 0;
};

Hct hctFromArgb(QRgb argb);
// The sRGB colour with this hue and tone whose chroma is as close to the asked one as sRGB allows.
QRgb solveHct(double hue, double chroma, double tone);
// CIE L* of a colour (0..100).
double lstarFromArgb(QRgb argb);

// The roles of the fidelity scheme of a seed (primary, error, neutral and neutral-variant
// palettes) for a brightness and a contrast level in -1..1 (1 = the highest contrast). Secondary
// and tertiary roles are left unset.
ColorScheme fidelityScheme(QRgb seed, bool dark, double contrastLevel);

}  // namespace app::theme
