/*
 * Checks how a subtitle language code becomes a readable name, and how a reporter built from
 * callbacks announces subtitles that were left out. The second test builds on the first: the body
 * it expects lists the same names, joined by a comma, and a code that has no name stays as it is.
 */
#include "features/downloads/queue/subtitle_language_names.h"

#include "core/l10n/localization_layer.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

TEST(SubtitleLanguageNamesTest, AppLanguagesInTheUsersLanguageOthersInTheirOwn) {
  const QString portuguese = subtitleLanguageName(QStringLiteral("pt"));
  EXPECT_FALSE(portuguese.isEmpty());
  EXPECT_NE(portuguese, QStringLiteral("pt"));
  // The region is kept as the raw tag here, while a language named in its own words gets a
  // spelled-out region.
  EXPECT_EQ(subtitleLanguageName(QStringLiteral("pt-BR")), portuguese + QStringLiteral(" (pt-BR)"));
  EXPECT_EQ(subtitleLanguageName(QStringLiteral(" de ")), subtitleLanguageName(QStringLiteral("de")));
  EXPECT_EQ(subtitleLanguageName(QStringLiteral("af-ZA")), QStringLiteral("Afrikaans (Suid-Afrika)"));
  EXPECT_EQ(subtitleLanguageName(QStringLiteral("af-XX")), QStringLiteral("Afrikaans")) << "the base when the tag is unknown";
  EXPECT_EQ(subtitleLanguageName(QStringLiteral("xx-YY")), QStringLiteral("xx-YY"));
}

TEST(SubtitleLanguageNamesTest, SkippedSubtitlesAreShownWhenNotificationsAreOn) {
  QStringList shown;
  bool enabled = false;
  SkippedSubtitlesNotices notices;
  notices.notificationCenter = [] { return nullptr; };
  notices.presentSystemNotification = [&shown](const QString& title, const QString& body) {
    shown << title << body;
  };
  notices.notificationsEnabled = [&enabled] { return enabled; };
  const auto report = makeSkippedSubtitlesReporter(notices);
  report({QStringLiteral("af-ZA"), QStringLiteral("xx")});
  EXPECT_TRUE(shown.isEmpty());
  // The switch is asked at report time, so the same reporter that stayed silent now speaks without
  // being rebuilt.
  enabled = true;
  report({QStringLiteral("af-ZA"), QStringLiteral("xx")});
  ASSERT_EQ(shown.size(), 2);
  EXPECT_EQ(shown.at(0), l10n::translate(QStringLiteral("downloads.subtitlesSkippedTitle")));
  EXPECT_EQ(shown.at(1), l10n::translate(QStringLiteral("downloads.subtitlesSkippedBody"),
                                         {{QStringLiteral("languages"), QStringLiteral("Afrikaans (Suid-Afrika), xx")}}));
}

}  // namespace
}  // namespace app::downloads
