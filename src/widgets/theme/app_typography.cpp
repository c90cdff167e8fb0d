/*
 * Turns style records into fonts: size and weight come from the style, the family list from one
 * language code shared by the whole process behind a mutex. useLanguage() stores that code and
 * fallbackFontFamilies() reads it on each call, so a font built earlier keeps its old list and has
 * to be built again after a change of language.
 */
#include "widgets/theme/app_typography.h"

#include <QtCore/QMutex>
#include <QtGui/QFont>

#include <algorithm>
#include <cmath>

namespace app::theme {
namespace {

QMutex& typographyMutex() {
  static QMutex mutex;
  return mutex;
}

QString& typographyLanguage() {
  static QString language;
  return language;
}

}  // namespace

// A 16 px style at 1.2 gives 19.2, so 20 pixels; rounding down would make the line smaller than
// the style asks.
int TextStyle::lineHeightPixels() const { return static_cast<int>(std::ceil(size * lineHeight)); }

QString AppTypography::useLanguage(const QString& code) {
  QMutexLocker lock(&typographyMutex());
  typographyLanguage() = code.toLower();
  // The returned copy is made before the lock is released.
  return typographyLanguage();
}

QString AppTypography::storedLanguage() {
  QMutexLocker lock(&typographyMutex());
  return typographyLanguage();
}

QStringList AppTypography::fallbackFontFamilies() {
  const QStringList western{QStringLiteral("Segoe UI"), QStringLiteral("Roboto"), QStringLiteral("Helvetica Neue"),
                            QStringLiteral("Arial")};
  // Works on a copy, so the mutex is not held while the lists are built.
  const QString language = storedLanguage();
  QStringList cjk;
  if (language == QLatin1String("zh")) {
    cjk = {QStringLiteral("PingFang SC"), QStringLiteral("Microsoft YaHei"), QStringLiteral("Hiragino Sans"),
           QStringLiteral("Yu Gothic"), QStringLiteral("Meiryo"), QStringLiteral("Apple SD Gothic Neo"),
           QStringLiteral("Malgun Gothic"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK JP")};
  } else if (language == QLatin1String("ko")) {
    cjk = {QStringLiteral("Apple SD Gothic Neo"), QStringLiteral("Malgun Gothic"), QStringLiteral("Hiragino Sans"),
           QStringLiteral("Yu Gothic"), QStringLiteral("Meiryo"), QStringLiteral("PingFang SC"),
           QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK KR"), QStringLiteral("Noto Sans CJK JP")};
  } else {
    cjk = {QStringLiteral("Hiragino Sans"), QStringLiteral("Yu Gothic"), QStringLiteral("Meiryo"),
           QStringLiteral("Apple SD Gothic Neo"), QStringLiteral("Malgun Gothic"), QStringLiteral("PingFang SC"),
           QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK JP")};
  }
  return western + cjk + QStringList{QStringLiteral("sans-serif")};
}

QStringList AppTypography::families() { return QStringList{fontFamily()} + fallbackFontFamilies(); }

QStringList AppTypography::symbolFontFamilies() {
  // DejaVu first: the symbols both hold are drawn from it, as the fallback list's own order has it.
  return {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans Symbols2")};
}

QFont AppTypography::withSymbolFamilies(const QFont& base) {
  // With base families Inter and Arial the result is Inter, DejaVu Sans, Noto Sans Symbols2,
  // Arial. A family already in the list is not added twice.
  QStringList named = base.families();
  if (named.isEmpty()) named.append(base.family());
  QStringList families{named.front()};
  for (const QString& family : symbolFontFamilies()) {
    if (!families.contains(family)) families.append(family);
  }
  for (const QString& family : named.mid(1)) {
    if (!families.contains(family)) families.append(family);
  }
  // Starts from a fresh font, not from base, so that size and weight stay unset and are inherited
  // where the font is applied.
  QFont font;
  font.setFamilies(families);
  return font;
}

TextStyle AppTypography::textTheme(TextRole role) {
  switch (role) {
    case TextRole::displayLarge: return {700, 48, 1.2, true};
    case TextRole::displayMedium: return {700, 40, 1.2, true};
    case TextRole::displaySmall: return {600, 32, 1.2, false};
    case TextRole::headlineLarge: return {600, 32, 1.2, false};
    case TextRole::headlineMedium: return {600, 28, 1.2, false};
    case TextRole::headlineSmall: return {600, 24, 1.2, false};
    case TextRole::titleLarge: return {600, 20, 1.2, false};
    case TextRole::titleMedium: return {500, 16, 1.2, true};
    case TextRole::titleSmall: return {500, 16, 1.2, true};
    case TextRole::bodyLarge: return {400, 16, 1.5, true};
    case TextRole::bodyMedium: return {400, 16, 1.5, true};
    case TextRole::bodySmall: return {400, 14, 1.5, true};
    case TextRole::labelLarge: return {500, 16, 1.5, true};
    case TextRole::labelMedium: return {500, 14, 1.5, true};
    case TextRole::labelSmall: return {500, 14, 1.5, true};
  }
  // Reached only by a value outside the enumeration; the result is then the default TextStyle, 400
  // at 16 px.
  return {};
}

QFont AppTypography::font(const TextStyle& style) {
  QFont font;
  font.setFamilies(families());
  font.setPixelSize(style.size);
  font.setWeight(static_cast<QFont::Weight>(style.weight));
  if (style.zeroLetterSpacing) font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
  return font;
}

QFont AppTypography::scaled(const QFont& base, double factor, int minPixelSize) {
  QFont font = base;
  if (base.pixelSize() > 0) {
    // 14 px scaled by 1.25 is 17.5 and rounds to 18. The 1 in the list holds even for a
    // minPixelSize of 0 or less, since Qt refuses such pixel sizes.
    font.setPixelSize(std::max({1, minPixelSize, static_cast<int>(std::lround(base.pixelSize() * factor))}));
  } else if (base.pointSizeF() > 0) {
    font.setPointSizeF(base.pointSizeF() * factor);
  }
  return font;
}

}  // namespace app::theme
