#include "app/startup/root_view_locale.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

TEST(RootViewLocaleTest, DeprecatedLanguageCodesBecomeTheirCurrentOnes) {
  const struct {
    const char* given;
    const char* expected;
  } cases[] = {
      {"iw", "he"},  {"in", "id"},  {"ji", "yi"},  {"jw", "jv"},  {"mo", "ro"},   {"drw", "prs"}, {"tnf", "prs"},
      {"kzj", "dtp"}, {"yuu", "yug"},
      // Current codes, unknown codes and the empty code stay as they are.
      {"he", "he"},  {"id", "id"},  {"en", "en"},  {"zh", "zh"},  {"xx", "xx"},   {"", ""},
      // Codes are compared as given: a locale's language code is already lower case.
      {"IW", "IW"},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(replaceDeprecatedLanguageCode(QString::fromLatin1(entry.given)), QString::fromLatin1(entry.expected))
        << entry.given;
  }
}

TEST(RootViewLocaleTest, TheCaptureWindowGetsItsOwnLanguagesAndEnglishOtherwise) {
  const QStringList own{QStringLiteral("en"), QStringLiteral("vi"), QStringLiteral("es"), QStringLiteral("pt"),
                        QStringLiteral("ja"), QStringLiteral("ko"), QStringLiteral("zh"), QStringLiteral("de"),
                        QStringLiteral("fr"), QStringLiteral("ru"), QStringLiteral("ar"), QStringLiteral("hi"),
                        QStringLiteral("id"), QStringLiteral("th"), QStringLiteral("tr")};
  for (const QString& code : own) EXPECT_EQ(captureWindowLocaleCode(code), code) << code.toStdString();
  for (const char* other : {"he", "it", "nl", "pl", "zh_Hant", "pt-BR", "", "EN"}) {
    EXPECT_EQ(captureWindowLocaleCode(QString::fromLatin1(other)), QStringLiteral("en")) << other;
  }
  // The deprecated Hebrew code reaches the capture window as Hebrew, which it lacks; Indonesian it has.
  EXPECT_EQ(captureWindowLocaleCode(replaceDeprecatedLanguageCode(QStringLiteral("iw"))), QStringLiteral("en"));
  EXPECT_EQ(captureWindowLocaleCode(replaceDeprecatedLanguageCode(QStringLiteral("in"))), QStringLiteral("id"));
}

}  // namespace
}  // namespace app::core
