#pragma once

// Type: the family "Inter" for every brand, a fallback list that depends on the interface
// language (which CJK fonts come first), the type scale and the named styles screens use.

#include <QtCore/QString>
#include <QtCore/QStringList>

class QFont;

namespace app::theme {

// Weight (100..900), size in logical pixels, line height as a multiple of the size, and whether
// letter spacing is forced to 0 (else inherited).
struct TextStyle {
  int weight = 400;
  int size = 16;
  double lineHeight = 1.5;
  bool zeroLetterSpacing = true;

  bool operator==(const TextStyle&) const = default;
  // Line height in pixels, rounded up.
  int lineHeightPixels() const;
};

enum class TextRole {
  displayLarge,
  displayMedium,
  displaySmall,
  headlineLarge,
  headlineMedium,
  headlineSmall,
  titleLarge,
  titleMedium,
  titleSmall,
  bodyLarge,
  bodyMedium,
  bodySmall,
  labelLarge,
  labelMedium,
  labelSmall,
};

class AppTypography final {
 public:
  AppTypography() = delete;

  static QString fontFamily() { return QStringLiteral("Inter"); }
  // For the stored language: Chinese puts the simplified-Chinese fonts first among the CJK ones,
  // Korean the Korean ones, every other language (or none yet) the Japanese ones.
  static QStringList fallbackFontFamilies();
  // "Inter" followed by the fallback list.
  static QStringList families();
  // The families that hold the symbols controls carry in their labels (crosses, boxes, media
  // keys) and Inter lacks, in the order they are looked in.
  static QStringList symbolFontFamilies();
  // A font that only names families: those of `base` with the symbol families right after the
  // first. Text in the first family is drawn as before; a symbol it lacks is found in the next
  // family or two, where the fallback list would first make fontconfig match family after family.
  static QFont withSymbolFamilies(const QFont& base);
  // Stores the code lower-cased (compared exactly: "zh-Hans" is neither "zh" nor "ko") and
  // returns it.
  static QString useLanguage(const QString& code);
  static QString storedLanguage();

  static TextStyle textTheme(TextRole role);
  static TextStyle metadata() { return {500, 14, 1.5, true}; }
  static TextStyle compact() { return metadata(); }
  static TextStyle fileName() { return {500, 16, 1.5, false}; }
  static TextStyle navItem() { return fileName(); }
  static TextStyle navItemSelected() { return {600, 16, 1.5, false}; }
  static TextStyle buttonPrimary() { return {600, 16, 1.5, true}; }
  static TextStyle input() { return {400, 16, 1.5, true}; }
  static TextStyle inputHint() { return input(); }
  static TextStyle statusBadge() { return {600, 12, 1.5, true}; }
  static TextStyle mini() { return statusBadge(); }
  static TextStyle sectionHeader() { return {600, 16, 1.2, true}; }
  static TextStyle appBarTitle() { return {600, 20, 1.2, false}; }
  static TextStyle platformName() { return {500, 14, 1.5, false}; }
  static TextStyle briefingMicroBadge() { return {900, 12, 1.4, true}; }

  // The style as a font in "Inter" with the current fallback list.
  static QFont font(const TextStyle& style);

  // `base` scaled by `factor`, whichever unit it is sized in: a pixel size is rounded and kept at
  // `minPixelSize` or more (at least 1), a point size is multiplied, a font with neither comes back
  // unchanged.
  static QFont scaled(const QFont& base, double factor, int minPixelSize = 1);
};

}  // namespace app::theme
