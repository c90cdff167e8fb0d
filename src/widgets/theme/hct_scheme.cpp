/*
 * Derives a whole colour scheme from one seed colour, working in hue, chroma and tone (CAM16 hue
 * and chroma, L* as tone). For each role hctSpec() gives a palette, a starting tone and a contrast
 * requirement, hctTone() settles the tone against the role's background, and solveHct() finds the
 * sRGB colour. The solver first tries Newton steps for the exact colour and, when that lies
 * outside sRGB, bisects along the edge of the gamut at the same hue and luminance. The viewing
 * conditions and the table of channel steps are built once, on first use.
 */
#include "widgets/theme/hct_scheme.h"

#include "widgets/theme/app_colors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace app::theme {
namespace {

using HctVec = std::array<double, 3>;
using HctMat = std::array<HctVec, 3>;

constexpr double kHctPi = std::numbers::pi;

// Linear channels and XYZ both run from 0 to 100 here. The middle row is the luminance and has to
// match kHctYFromLinrgb, or the tone measured from a colour and the tone solved for would drift
// apart.
constexpr HctMat kHctSrgbToXyz{{{0.41233895, 0.35762064, 0.18051042},
                                {0.2126, 0.7152, 0.0722},
                                {0.01932141, 0.11916382, 0.95034478}}};
constexpr HctVec kHctWhitePoint{95.047, 100.0, 108.883};
constexpr HctMat kHctXyzToCam16Rgb{{{0.401288, 0.650173, -0.051461},
                                    {-0.250268, 1.204414, 0.045854},
                                    {-0.002079, 0.048952, 0.953127}}};
// Goes from linear RGB straight to cone responses with the white adaptation and the fl / 100
// scaling folded in. It therefore holds only for the conditions of hctMakeViewing(); the next
// matrix is its inverse, and a change of conditions means new numbers in both.
constexpr HctMat kHctScaledDiscountFromLinrgb{{{0.001200833568784504, 0.002389694492170889, 0.0002795742885861124},
                                               {0.0005891086651375999, 0.0029785502573438758, 0.0003270666104008398},
                                               {0.00010146692491640572, 0.0005364214359186694, 0.0032979401770712076}}};
constexpr HctMat kHctLinrgbFromScaledDiscount{{{1373.2198709594231, -1100.4251190754821, -7.278681089101213},
                                               {-271.815969077903, 559.6580465940733, -32.46047482791194},
                                               {1.9622899599665666, -57.173814538844006, 308.7233197812385}}};
constexpr HctVec kHctYFromLinrgb{0.2126, 0.7152, 0.0722};

// Each output is one row of the matrix times the column vector v.
HctVec hctMul(const HctVec& v, const HctMat& m) {
  HctVec out{};
  for (int i = 0; i < 3; ++i) out[i] = v[0] * m[i][0] + v[1] * m[i][1] + v[2] * m[i][2];
  return out;
}

// Half away from zero, as the published code rounds.
double hctRound(double x) { return x >= 0 ? std::floor(x + 0.5) : -std::floor(-x + 0.5); }
double hctSignum(double x) { return x < 0 ? -1.0 : (x > 0 ? 1.0 : 0.0); }

// Takes a channel on the 0 to 255 scale, fractions allowed, and returns linear light from 0 to
// 100: 128 gives about 21.6. Near black the curve is a straight line.
double hctLinearized(double component) {
  const double n = component / 255.0;
  return n <= 0.040449936 ? n / 12.92 * 100.0 : std::pow((n + 0.055) / 1.055, 2.4) * 100.0;
}

// The inverse of hctLinearized(), left unrounded because the bisection needs to know where between
// two 8-bit values a channel lies.
double hctTrueDelinearized(double component) {
  const double n = component / 100.0;
  const double d = n <= 0.0031308 ? n * 12.92 : 1.055 * std::pow(n, 1.0 / 2.4) - 0.055;
  return d * 255.0;
}

int hctDelinearized(double component) {
  // The clamp takes up small overshoots, such as the 100.01 that hctFindResultByJ() still accepts.
  return static_cast<int>(std::clamp(hctRound(hctTrueDelinearized(component)), 0.0, 255.0));
}

// The L* curve: a cube root, replaced by a straight line for dark values, where the root would be
// too steep. hctLabInvF() switches at the same point, so the two undo each other.
double hctLabF(double t) {
  constexpr double e = 216.0 / 24389.0;
  constexpr double kappa = 24389.0 / 27.0;
  return t > e ? std::cbrt(t) : (kappa * t + 16.0) / 116.0;
}

double hctLabInvF(double ft) {
  constexpr double e = 216.0 / 24389.0;
  constexpr double kappa = 24389.0 / 27.0;
  const double ft3 = ft * ft * ft;
  return ft3 > e ? ft3 : (116.0 * ft - 16.0) / kappa;
}

// Tone 50 is (66 / 116)^3 * 100, a luminance of about 18.4 and not 50.
double hctYFromLstar(double lstar) { return 100.0 * hctLabInvF((lstar + 16.0) / 116.0); }
double hctLstarFromY(double y) { return hctLabF(y / 100.0) * 116.0 - 16.0; }

HctVec hctLinearChannels(QRgb argb) {
  return {hctLinearized(qRed(argb)), hctLinearized(qGreen(argb)), hctLinearized(qBlue(argb))};
}

QRgb hctArgbFromLinrgb(const HctVec& linrgb) {
  // qRgb() sets the alpha to 255, so even black is not 0; the solver relies on this to use 0 for
  // "no result".
  return qRgb(hctDelinearized(linrgb[0]), hctDelinearized(linrgb[1]), hctDelinearized(linrgb[2]));
}

QRgb hctArgbFromLstar(double lstar) {
  const int c = hctDelinearized(hctYFromLstar(lstar));
  return qRgb(c, c, c);
}

double hctSanitizeDegrees(double degrees) {
  // fmod keeps the sign of its input, so -30 stays -30 and needs the 360 added to become 330.
  double d = std::fmod(degrees, 360.0);
  return d < 0 ? d + 360.0 : d;
}

// The default viewing conditions: D65, 200/pi·Y(50)/100 adapting luminance, L* 50 background,
// average surround.
struct HctViewing {
  // Here n is the background's luminance over that of white, aw the achromatic response of white
  // itself, fl the factor for the adapting luminance, and rgbD the gain of each cone channel that
  // adapts to the white point.
  double n, aw, nbb, ncb, c, nc, fl, flRoot, z;
  HctVec rgbD;
};

HctViewing hctMakeViewing() {
  const double adaptingLuminance = 200.0 / kHctPi * hctYFromLstar(50.0) / 100.0;
  const double surround = 2.0;
  const HctVec rgbW = hctMul(kHctWhitePoint, kHctXyzToCam16Rgb);
  // With surround 2.0, f is 1.0 and c comes out as 0.59 + 0.1 * 1.0 = 0.69.
  const double f = 0.8 + surround / 10.0;
  const double c = f >= 0.9 ? 0.59 + (0.69 - 0.59) * ((f - 0.9) * 10.0) : 0.525 + (0.59 - 0.525) * ((f - 0.8) * 10.0);
  // The degree of adaptation, about 0.845 for the luminance of 11.7 computed above. At 1 the gains
  // below would bring white to 100 in each channel; at 0 they would all be 1.
  const double d =
      std::clamp(f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0)), 0.0, 1.0);
  HctVec rgbD{};
  for (int i = 0; i < 3; ++i) rgbD[i] = d * (100.0 / rgbW[i]) + 1.0 - d;
  const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
  const double k4 = k * k * k * k;
  const double k4F = 1.0 - k4;
  const double fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
  const double n = hctYFromLstar(50.0) / kHctWhitePoint[1];
  const double z = 1.48 + std::sqrt(n);
  const double nbb = 0.725 / std::pow(n, 0.2);
  HctVec rgbA{};
  for (int i = 0; i < 3; ++i) {
    const double factor = std::pow(fl * rgbD[i] * rgbW[i] / 100.0, 0.42);
    rgbA[i] = 400.0 * factor / (factor + 27.13);
  }
  const double aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
  // Filled by position: nbb also serves as ncb, and f as nc. A field added or moved in HctViewing
  // has to be matched here.
  return HctViewing{n, aw, nbb, nbb, c, f, fl, std::pow(fl, 0.25), z, rgbD};
}

const HctViewing& hctViewing() {
  static const HctViewing viewing = hctMakeViewing();
  return viewing;
}

double hctChromaticAdaptation(double component) {
  // Compresses the response, which approaches 400 but does not reach it. The power is taken of the
  // absolute value, as a negative base would give NaN, and the sign is put back afterwards.
  const double af = std::pow(std::abs(component), 0.42);
  return hctSignum(component) * 400.0 * af / (af + 27.13);
}

double hctInverseChromaticAdaptation(double adapted) {
  const double abs = std::abs(adapted);
  // For a response above 400 the divisor turns negative; the max makes that 0, where the power
  // below would otherwise give NaN.
  const double base = std::max(0.0, 27.13 * abs / (400.0 - abs));
  return hctSignum(adapted) * std::pow(base, 1.0 / 0.42);
}

// Only the hue, in radians from -pi to pi, by the same two opponent formulas as hctFromArgb(). The
// bisection calls it at each step, so lightness and chroma are left out.
double hctHueOf(const HctVec& linrgb) {
  const HctVec sd = hctMul(linrgb, kHctScaledDiscountFromLinrgb);
  const double r = hctChromaticAdaptation(sd[0]);
  const double g = hctChromaticAdaptation(sd[1]);
  const double b = hctChromaticAdaptation(sd[2]);
  return std::atan2((r + g - 2.0 * b) / 9.0, (11.0 * r - 12.0 * g + b) / 11.0);
}

// The added four turns make the argument positive before fmod, since the hue differences passed in
// can be negative.
double hctSanitizeRadians(double angle) { return std::fmod(angle + kHctPi * 8.0, kHctPi * 2.0); }

// True when, going up from a, b is met before c. In degrees: from 350, 10 comes before 30, because
// 20 < 40. With b equal to c it is false.
bool hctInCyclicOrder(double a, double b, double c) {
  return hctSanitizeRadians(b - a) < hctSanitizeRadians(c - a);
}

// The n-th of the twelve edges of the RGB cube, cut by the plane of luminance y.
HctVec hctNthVertex(double y, int n) {
  const double kR = kHctYFromLinrgb[0];
  const double kG = kHctYFromLinrgb[1];
  const double kB = kHctYFromLinrgb[2];
  // The two channels held fixed along the edge, each at 0 or 100. Edges 0 to 3 vary red, 4 to 7
  // green and 8 to 11 blue.
  const double a = n % 4 <= 1 ? 0.0 : 100.0;
  const double b = n % 2 == 0 ? 0.0 : 100.0;
  // Marks an edge the plane does not cut; callers test the first channel for a negative value.
  constexpr HctVec none{-1.0, -1.0, -1.0};
  auto bounded = [](double x) { return 0.0 <= x && x <= 100.0; };
  if (n < 4) {
    const double r = (y - a * kG - b * kB) / kR;
    return bounded(r) ? HctVec{r, a, b} : none;
  }
  if (n < 8) {
    // For y = 50, edge 4 has red and blue at 0 and green at 50 / 0.7152 = 69.9, so the vertex is
    // {0, 69.9, 0}.
    const double g = (y - b * kR - a * kB) / kG;
    return bounded(g) ? HctVec{b, g, a} : none;
  }
  const double blue = (y - a * kR - b * kG) / kB;
  return bounded(blue) ? HctVec{a, b, blue} : none;
}

// Finds the two neighbouring corners of the polygon that the luminance plane cuts out of the RGB
// cube between which the target hue lies. The luminance has to be strictly between that of black
// and white, which solveHct() sees to.
std::array<HctVec, 2> hctBisectToSegment(double y, double targetHue) {
  HctVec left{-1.0, -1.0, -1.0};
  HctVec right = left;
  double leftHue = 0.0;
  double rightHue = 0.0;
  bool initialized = false;
  bool uncut = true;
  for (int n = 0; n < 12; ++n) {
    const HctVec mid = hctNthVertex(y, n);
    if (mid[0] < 0) continue;
    const double midHue = hctHueOf(mid);
    if (!initialized) {
      left = right = mid;
      leftHue = rightHue = midHue;
      initialized = true;
      continue;
    }
    // After the first vertex left and right are the same, and hctInCyclicOrder() is false for a
    // range of zero width. Without uncut no second vertex would be accepted; afterwards only
    // vertices inside the current range can narrow it.
    if (uncut || hctInCyclicOrder(leftHue, midHue, rightHue)) {
      uncut = false;
      if (hctInCyclicOrder(leftHue, targetHue, midHue)) {
        right = mid;
        rightHue = midHue;
      } else {
        left = mid;
        leftHue = midHue;
      }
    }
  }
  return {left, right};
}

// Linear values at which an 8-bit channel steps to the next value.
const std::array<double, 255>& hctCriticalPlanes() {
  static const std::array<double, 255> planes = [] {
    std::array<double, 255> out{};
    for (int i = 0; i < 255; ++i) out[i] = hctLinearized(i + 0.5);
    return out;
  }();
  return planes;
}

// Narrows the segment one channel at a time until its ends lie within about one 8-bit step, then
// returns the middle. Both ends lie in the plane of luminance y, so each point between them does
// too and the tone is kept.
HctVec hctBisectToLimit(double y, double targetHue) {
  auto [left, right] = hctBisectToSegment(y, targetHue);
  double leftHue = hctHueOf(left);
  for (int axis = 0; axis < 3; ++axis) {
    if (left[axis] == right[axis]) continue;
    int lPlane = 0;
    int rPlane = 0;
    // The lower end is rounded down and the higher one up, so the two plane numbers enclose the
    // segment. A channel from 0 to 100 gives -1 and 255.
    if (left[axis] < right[axis]) {
      lPlane = static_cast<int>(std::floor(hctTrueDelinearized(left[axis]) - 0.5));
      rPlane = static_cast<int>(std::ceil(hctTrueDelinearized(right[axis]) - 0.5));
    } else {
      lPlane = static_cast<int>(std::ceil(hctTrueDelinearized(left[axis]) - 0.5));
      rPlane = static_cast<int>(std::floor(hctTrueDelinearized(right[axis]) - 0.5));
    }
    // The widest span, -1 to 255, is 256 planes, and eight halvings bring it down to 1.
    for (int i = 0; i < 8 && std::abs(rPlane - lPlane) > 1; ++i) {
      const int mPlane = static_cast<int>(std::floor((lPlane + rPlane) / 2.0));
      const double coordinate = hctCriticalPlanes()[static_cast<size_t>(std::clamp(mPlane, 0, 254))];
      // The share of the way from left to right at which this channel crosses the plane. Equal
      // ends were skipped above, as they would divide by zero.
      const double t = (coordinate - left[axis]) / (right[axis] - left[axis]);
      HctVec mid{};
      for (int k = 0; k < 3; ++k) mid[k] = left[k] + (right[k] - left[k]) * t;
      const double midHue = hctHueOf(mid);
      // Keeps the target hue between left and right. leftHue has to move along with left, or the
      // next comparison would start from the wrong place.
      if (hctInCyclicOrder(leftHue, targetHue, midHue)) {
        right = mid;
        rPlane = mPlane;
      } else {
        left = mid;
        leftHue = midHue;
        lPlane = mPlane;
      }
    }
  }
  return {(left[0] + right[0]) / 2.0, (left[1] + right[1]) / 2.0, (left[2] + right[2]) / 2.0};
}

// Newton steps on J for the exact colour; 0 when it falls outside sRGB.
QRgb hctFindResultByJ(double hueRadians, double chroma, double y) {
  const HctViewing& vc = hctViewing();
  // A first guess: luminance 18.4 gives J of about 47. The rounds below correct it.
  double j = std::sqrt(y) * 11.0;
  // From here on hctFromArgb() is run backwards: chroma and J give t, t and the hue give a and b,
  // and those with p2 give the three cone responses.
  const double tInnerCoeff = 1.0 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
  const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
  const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
  const double hSin = std::sin(hueRadians);
  const double hCos = std::cos(hueRadians);
  for (int round = 0; round < 5; ++round) {
    const double jNormalized = j / 100.0;
    // Guards the division by the root of J; a chroma of 0 needs no division at all.
    const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNormalized);
    const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
    const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
    const double p2 = ac / vc.nbb;
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos;
    const double b = gamma * hSin;
    const HctVec scaled{hctInverseChromaticAdaptation((460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0),
                        hctInverseChromaticAdaptation((460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0),
                        hctInverseChromaticAdaptation((460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0)};
    const HctVec linrgb = hctMul(scaled, kHctLinrgbFromScaledDiscount);
    // A negative channel means that no sRGB colour has this hue, chroma and luminance; the caller
    // then falls back to bisection.
    if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0) return 0;
    const double fnj = kHctYFromLinrgb[0] * linrgb[0] + kHctYFromLinrgb[1] * linrgb[1] + kHctYFromLinrgb[2] * linrgb[2];
    if (fnj <= 0) return 0;
    // Accepts a luminance within 0.002 of the target, and in the fifth round whatever has been
    // reached.
    if (round == 4 || std::abs(fnj - y) < 0.002) {
      if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01) return 0;
      return hctArgbFromLinrgb(linrgb);
    }
    // The Newton step, with luminance taken to grow as the square of J. With J = 50, a luminance
    // of 20 and a target of 18, the next J is 50 - 2 * 50 / 40 = 47.5.
    j = j - (fnj - y) * j / (2.0 * fnj);
  }
  return 0;
}

// Tone contrast (the ratio of the luminances of two tones) and the tones that reach a ratio.
double hctRatioOfYs(double y1, double y2) {
  // The order of the arguments does not matter. White on black gives (100 + 5) / (0 + 5) = 21, the
  // highest ratio there is.
  const double lighter = std::max(y1, y2);
  const double darker = lighter == y2 ? y1 : y2;
  return (lighter + 5.0) / (darker + 5.0);
}

double hctRatioOfTones(double a, double b) {
  return hctRatioOfYs(hctYFromLstar(std::clamp(a, 0.0, 100.0)), hctYFromLstar(std::clamp(b, 0.0, 100.0)));
}

// The tone above the given one that reaches the ratio, or -1 when there is none. For tone 50 and
// 4.5 the luminance needed is 4.5 * 23.42 - 5 = 100.4, brighter than white, so the answer is -1.
double hctLighter(double tone, double ratio) {
  if (tone < 0.0 || tone > 100.0) return -1.0;
  const double darkY = hctYFromLstar(tone);
  const double lightY = ratio * (darkY + 5.0) - 5.0;
  const double real = hctRatioOfYs(lightY, darkY);
  if (real < ratio && std::abs(real - ratio) > 0.04) return -1.0;
  // The extra 0.4 leaves room for the small shift when the colour is later rounded to 8 bits;
  // hctDarker() takes it off for the same reason.
  const double value = hctLstarFromY(lightY) + 0.4;
  return value < 0.0 || value > 100.0 ? -1.0 : value;
}

double hctDarker(double tone, double ratio) {
  if (tone < 0.0 || tone > 100.0) return -1.0;
  const double lightY = hctYFromLstar(tone);
  // For tone 50 and 4.5 this is 23.42 / 4.5 - 5 = 0.20, about tone 1.84, and 1.44 after the
  // margin. A negative luminance ends as -1.
  const double darkY = (lightY + 5.0) / ratio - 5.0;
  const double real = hctRatioOfYs(lightY, darkY);
  if (real < ratio && std::abs(real - ratio) > 0.04) return -1.0;
  const double value = hctLstarFromY(darkY) - 0.4;
  return value < 0.0 || value > 100.0 ? -1.0 : value;
}

// The tone is rounded first, so 59.4 still prefers light text and 59.5 does not.
bool hctPrefersLightForeground(double tone) { return hctRound(tone) < 60.0; }

// Picks a lighter or darker tone for text on bgTone, falling back to white or black when a side
// cannot reach the ratio. On tone 50 with 4.5, light is preferred, but white gives only 4.48,
// while the dark tone 1.44 reaches the ratio and is returned.
double hctForegroundTone(double bgTone, double ratio) {
  const double lighterValue = hctLighter(bgTone, ratio);
  const double darkerValue = hctDarker(bgTone, ratio);
  const double lighterTone = lighterValue < 0 ? 100.0 : lighterValue;
  const double darkerTone = darkerValue < 0 ? 0.0 : darkerValue;
  const double lighterRatio = hctRatioOfTones(lighterTone, bgTone);
  const double darkerRatio = hctRatioOfTones(darkerTone, bgTone);
  if (hctPrefersLightForeground(bgTone)) {
    // When both sides miss the ratio by nearly the same amount, the preferred light side is kept.
    const bool negligible = std::abs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio && darkerRatio < ratio;
    return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligible ? lighterTone : darkerTone;
  }
  return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darkerTone : lighterTone;
}

// A contrast requirement for the levels -1, 0, 0.5 and 1, interpolated in between.
struct HctCurve {
  double low, normal, medium, high;

  // The curve {3, 4.5, 7, 11} at level 0.25 gives 4.5 + 2.5 * 0.5 = 5.75. Levels outside -1 to 1
  // take the value at the nearest end.
  double at(double level) const {
    if (level <= -1.0) return low;
    if (level < 0.0) return low + (normal - low) * (level + 1.0);
    if (level < 0.5) return normal + (medium - normal) * (level / 0.5);
    if (level < 1.0) return medium + (high - medium) * ((level - 0.5) / 0.5);
    return high;
  }
};

enum class HctPalette { primary, neutral, neutralVariant, error };

enum class HctRole {
  surface,
  surfaceDim,
  surfaceBright,
  surfaceContainerLowest,
  surfaceContainerLow,
  surfaceContainer,
  surfaceContainerHigh,
  surfaceContainerHighest,
  onSurface,
  onSurfaceVariant,
  inverseSurface,
  onInverseSurface,
  outline,
  outlineVariant,
  shadow,
  surfaceTint,
  primary,
  onPrimary,
  primaryContainer,
  onPrimaryContainer,
  inversePrimary,
  error,
  onError,
  errorContainer,
  onErrorContainer,
};

struct HctSchemeInput {
  Hct source;
  bool dark;
  double level;
};

// What hctTone() starts from. hctSpec() fills the fields by position, so their order matters.
// Without a background the starting tone is final and the contrast is not looked at.
struct HctRoleSpec {
  HctPalette palette;
  double tone;
  bool isBackground = false;
  std::optional<HctRole> background;
  HctCurve contrast{};
  // The pair a container forms with its role: the container is the nearer one, 10 tones apart.
  std::optional<std::pair<HctRole, HctRole>> pair;
};

HctRoleSpec hctSpec(HctRole role, const HctSchemeInput& s) {
  const bool d = s.dark;
  const double level = s.level;
  // The surface nearest in tone to the text: the lightest one in a dark scheme, the darkest in a
  // light one. Text with enough contrast here has at least as much on the other surfaces.
  const HctRole highest = d ? HctRole::surfaceBright : HctRole::surfaceDim;
  auto c = [level](double a, double b, double m, double h) { return HctCurve{a, b, m, h}.at(level); };
  const auto primaryPair = std::make_pair(HctRole::primaryContainer, HctRole::primary);
  const auto errorPair = std::make_pair(HctRole::errorContainer, HctRole::error);
  switch (role) {
    case HctRole::surface: return {HctPalette::neutral, d ? 6.0 : 98.0, true};
    case HctRole::surfaceDim: return {HctPalette::neutral, d ? 6.0 : c(87, 87, 80, 75), true};
    case HctRole::surfaceBright: return {HctPalette::neutral, d ? c(24, 24, 29, 34) : 98.0, true};
    case HctRole::surfaceContainerLowest: return {HctPalette::neutral, d ? c(4, 4, 2, 0) : 100.0, true};
    case HctRole::surfaceContainerLow: return {HctPalette::neutral, d ? c(10, 10, 11, 12) : c(96, 96, 96, 95), true};
    case HctRole::surfaceContainer: return {HctPalette::neutral, d ? c(12, 12, 16, 20) : c(94, 94, 92, 90), true};
    case HctRole::surfaceContainerHigh: return {HctPalette::neutral, d ? c(17, 17, 21, 25) : c(92, 92, 88, 85), true};
    case HctRole::surfaceContainerHighest:
      return {HctPalette::neutral, d ? c(22, 22, 26, 30) : c(90, 90, 84, 80), true};
    case HctRole::onSurface: return {HctPalette::neutral, d ? 90.0 : 10.0, false, highest, {4.5, 7, 11, 21}};
    case HctRole::onSurfaceVariant:
      return {HctPalette::neutralVariant, d ? 80.0 : 30.0, false, highest, {3, 4.5, 7, 11}};
    case HctRole::inverseSurface: return {HctPalette::neutral, d ? 90.0 : 20.0};
    case HctRole::onInverseSurface:
      return {HctPalette::neutral, d ? 20.0 : 95.0, false, HctRole::inverseSurface, {4.5, 7, 11, 21}};
    case HctRole::outline: return {HctPalette::neutralVariant, d ? 60.0 : 50.0, false, highest, {1.5, 3, 4.5, 7}};
    case HctRole::outlineVariant: return {HctPalette::neutralVariant, d ? 30.0 : 80.0, false, highest, {1, 1, 3, 4.5}};
    case HctRole::shadow: return {HctPalette::neutral, 0.0};
    case HctRole::surfaceTint: return {HctPalette::primary, d ? 80.0 : 40.0, true};
    case HctRole::primary: return {HctPalette::primary, d ? 80.0 : 40.0, true, highest, {3, 4.5, 7, 7}, primaryPair};
    case HctRole::onPrimary: return {HctPalette::primary, d ? 20.0 : 100.0, false, HctRole::primary, {4.5, 7, 11, 21}};
    case HctRole::primaryContainer:
      // Starts at the seed's own tone and, as part of the primary palette, with its hue and
      // chroma, so the seed shows here nearly unchanged unless the contrast or the pair rule moves
      // the tone.
      return {HctPalette::primary, s.source.tone, true, highest, {1, 1, 3, 4.5}, primaryPair};
    case HctRole::onPrimaryContainer:
      // A starting tone made for the seed's tone; hctTone() checks it again against the tone the
      // container really gets.
      return {HctPalette::primary, hctForegroundTone(s.source.tone, 4.5), false, HctRole::primaryContainer,
              {4.5, 7, 11, 21}};
    case HctRole::inversePrimary:
      return {HctPalette::primary, d ? 40.0 : 80.0, false, HctRole::inverseSurface, {3, 4.5, 7, 7}};
    case HctRole::error: return {HctPalette::error, d ? 80.0 : 40.0, true, highest, {3, 4.5, 7, 7}, errorPair};
    case HctRole::onError: return {HctPalette::error, d ? 20.0 : 100.0, false, HctRole::error, {4.5, 7, 11, 21}};
    case HctRole::errorContainer:
      return {HctPalette::error, d ? 30.0 : 90.0, true, highest, {1, 1, 3, 4.5}, errorPair};
    case HctRole::onErrorContainer:
      return {HctPalette::error, d ? 90.0 : 10.0, false, HctRole::errorContainer, {4.5, 7, 11, 21}};
  }
  return {HctPalette::neutral, 0.0};
}

// Settles a role's tone against its background, whose own tone is found first by recursion. The
// chain has to end at a role without a background, as the surfaces do; a cycle in hctSpec() would
// recurse without end.
double hctTone(HctRole role, const HctSchemeInput& s) {
  const HctRoleSpec spec = hctSpec(role, s);
  const bool decreasing = s.level < 0.0;
  if (spec.pair) {
    // Both tones of the pair are worked out whichever role is asked for, so the two calls agree on
    // the result.
    const auto [nearer, farther] = *spec.pair;
    const double delta = 10.0;
    const double bgTone = hctTone(*spec.background, s);
    // The direction away from the surface: the farther role is lighter in a dark scheme and darker
    // in a light one.
    const double expansion = s.dark ? 1.0 : -1.0;
    const HctRoleSpec nearSpec = hctSpec(nearer, s);
    const HctRoleSpec farSpec = hctSpec(farther, s);
    const double nContrast = nearSpec.contrast.at(s.level);
    const double fContrast = farSpec.contrast.at(s.level);
    double nTone = hctRatioOfTones(bgTone, nearSpec.tone) >= nContrast ? nearSpec.tone
                                                                         : hctForegroundTone(bgTone, nContrast);
    double fTone = hctRatioOfTones(bgTone, farSpec.tone) >= fContrast ? farSpec.tone
                                                                        : hctForegroundTone(bgTone, fContrast);
    // Below the normal level the starting tones are dropped for ones that only just meet the
    // lowered requirement, since the starting tones could keep more contrast than was asked for.
    if (decreasing) {
      nTone = hctForegroundTone(bgTone, nContrast);
      fTone = hctForegroundTone(bgTone, fContrast);
    }
    // In a light scheme with the container at 45 and the role at 40 the gap is only 5, so the role
    // moves to 35. If the clamp cuts that short, the container gives way: at 5 the role stops at 0
    // and the container moves to 10.
    if ((fTone - nTone) * expansion < delta) {
      fTone = std::clamp(nTone + delta * expansion, 0.0, 100.0);
      if ((fTone - nTone) * expansion < delta) nTone = std::clamp(fTone - delta * expansion, 0.0, 100.0);
    }
    // Tones 50 to 59 read badly with either white or black text.
    if (50.0 <= nTone && nTone < 60.0) {
      if (expansion > 0) {
        nTone = 60.0;
        fTone = std::max(fTone, nTone + delta * expansion);
      } else {
        // A container at 55 with its role at 40 becomes 49, and the role moves on to 39 to keep
        // the gap of 10.
        nTone = 49.0;
        fTone = std::min(fTone, nTone + delta * expansion);
      }
    } else if (50.0 <= fTone && fTone < 60.0) {
      // The farther tone leaves the band away from the nearer one, so the gap can only grow.
      fTone = expansion > 0 ? 60.0 : 49.0;
    }
    return role == nearer ? nTone : fTone;
  }
  double answer = spec.tone;
  if (!spec.background) return answer;
  const double bgTone = hctTone(*spec.background, s);
  const double desired = spec.contrast.at(s.level);
  // The requirement may be out of reach. White on a primary of tone 40 gives 6.46, short of 7, but
  // no tone does better and hctForegroundTone() returns 100 again.
  if (hctRatioOfTones(bgTone, answer) < desired) answer = hctForegroundTone(bgTone, desired);
  if (decreasing) answer = hctForegroundTone(bgTone, desired);
  if (spec.isBackground && 50.0 <= answer && answer < 60.0) {
    answer = hctRatioOfTones(49.0, bgTone) >= desired ? 49.0 : 60.0;
  }
  return answer;
}

QRgb hctRoleColour(HctRole role, const HctSchemeInput& s) {
  const HctRoleSpec spec = hctSpec(role, s);
  double hue = s.source.hue;
  double chroma = s.source.chroma;
  // The neutral palettes keep a trace of the seed's hue: a seed chroma of 48 becomes 6 for neutral
  // and 10 for neutralVariant. The error palette does not depend on the seed.
  switch (spec.palette) {
    case HctPalette::primary: break;
    case HctPalette::neutral: chroma = s.source.chroma / 8.0; break;
    case HctPalette::neutralVariant: chroma = s.source.chroma / 8.0 + 4.0; break;
    case HctPalette::error:
      hue = 25.0;
      chroma = 84.0;
      break;
  }
  // When the chroma is not possible at this tone, solveHct() gives up chroma and not tone, so the
  // contrast settled by hctTone() holds.
  return solveHct(hue, chroma, hctTone(role, s));
}

}  // namespace

double lstarFromArgb(QRgb argb) { return hctLstarFromY(hctMul(hctLinearChannels(argb), kHctSrgbToXyz)[1]); }

Hct hctFromArgb(QRgb argb) {
  const HctViewing& vc = hctViewing();
  const HctVec xyz = hctMul(hctLinearChannels(argb), kHctSrgbToXyz);
  const HctVec rgbC = hctMul(xyz, kHctXyzToCam16Rgb);
  HctVec rgbA{};
  for (int i = 0; i < 3; ++i) {
    // These responses come from the plain CAM16 matrix, so adaptation and fl are applied here;
    // hctHueOf() has both in its matrix already.
    const double d = vc.rgbD[i] * rgbC[i];
    const double af = std::pow(vc.fl * std::abs(d) / 100.0, 0.42);
    rgbA[i] = hctSignum(d) * 400.0 * af / (af + 27.13);
  }
  const double a = (11.0 * rgbA[0] - 12.0 * rgbA[1] + rgbA[2]) / 11.0;
  const double b = (rgbA[0] + rgbA[1] - 2.0 * rgbA[2]) / 9.0;
  const double u = (20.0 * rgbA[0] + 20.0 * rgbA[1] + 21.0 * rgbA[2]) / 20.0;
  const double p2 = (40.0 * rgbA[0] + 20.0 * rgbA[1] + rgbA[2]) / 20.0;
  const double degrees = std::atan2(b, a) * 180.0 / kHctPi;
  const double hue = degrees < 0 ? degrees + 360.0 : (degrees >= 360.0 ? degrees - 360.0 : degrees);
  const double j = 100.0 * std::pow(p2 * vc.nbb / vc.aw, vc.c * vc.z);
  // The added turn leaves the cosine below unchanged, which is why the solver can use its hue
  // without this step.
  const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
  const double eHue = 0.25 * (std::cos(huePrime * kHctPi / 180.0 + 2.0) + 3.8);
  const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
  const double t = p1 * std::hypot(a, b) / (u + 0.305);
  const double alpha = std::pow(1.64 - std::pow(0.29, vc.n), 0.73) * std::pow(t, 0.9);
  // The tone is L*, taken from the luminance alone, and not J, which serves only to find the
  // chroma.
  return Hct{hue, alpha * std::sqrt(j / 100.0), lstarFromArgb(argb)};
}

QRgb solveHct(double hue, double chroma, double tone) {
  // Greys, black and white have no usable hue and are answered directly. A tone below 0 or above
  // 100 ends as black or white through the clamp in hctDelinearized().
  if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999) return hctArgbFromLstar(tone);
  const double hueRadians = hctSanitizeDegrees(hue) / 180.0 * kHctPi;
  const double y = hctYFromLstar(tone);
  if (const QRgb exact = hctFindResultByJ(hueRadians, chroma, y); exact != 0) return exact;
  return hctArgbFromLinrgb(hctBisectToLimit(y, hueRadians));
}

// The roles are solved independently, each settling the tones it depends on again, so the order of
// the assignments does not matter except for scrim, which copies shadow. The alpha of the seed is
// ignored.
ColorScheme fidelityScheme(QRgb seed, bool dark, double contrastLevel) {
  const HctSchemeInput s{hctFromArgb(seed), dark, contrastLevel};
  auto role = [&s](HctRole r) { return hctRoleColour(r, s); };
  ColorScheme scheme;
  scheme.brightness = dark ? Brightness::dark : Brightness::light;
  scheme.primary = role(HctRole::primary);
  scheme.onPrimary = role(HctRole::onPrimary);
  scheme.primaryContainer = role(HctRole::primaryContainer);
  scheme.onPrimaryContainer = role(HctRole::onPrimaryContainer);
  scheme.error = role(HctRole::error);
  scheme.onError = role(HctRole::onError);
  scheme.errorContainer = role(HctRole::errorContainer);
  scheme.onErrorContainer = role(HctRole::onErrorContainer);
  scheme.surface = role(HctRole::surface);
  scheme.onSurface = role(HctRole::onSurface);
  scheme.surfaceDim = role(HctRole::surfaceDim);
  scheme.surfaceBright = role(HctRole::surfaceBright);
  scheme.surfaceContainerLowest = role(HctRole::surfaceContainerLowest);
  scheme.surfaceContainerLow = role(HctRole::surfaceContainerLow);
  scheme.surfaceContainer = role(HctRole::surfaceContainer);
  scheme.surfaceContainerHigh = role(HctRole::surfaceContainerHigh);
  scheme.surfaceContainerHighest = role(HctRole::surfaceContainerHighest);
  scheme.onSurfaceVariant = role(HctRole::onSurfaceVariant);
  scheme.outline = role(HctRole::outline);
  scheme.outlineVariant = role(HctRole::outlineVariant);
  scheme.shadow = role(HctRole::shadow);
  scheme.scrim = scheme.shadow;
  scheme.inverseSurface = role(HctRole::inverseSurface);
  scheme.onInverseSurface = role(HctRole::onInverseSurface);
  scheme.inversePrimary = role(HctRole::inversePrimary);
  scheme.surfaceTint = role(HctRole::surfaceTint);
  return scheme;
}

}  // namespace app::theme
