// Which link an announcement's open button takes, including text that only looks like a link,
// and the severity of each type.

#include "features/home/banners/announcement_rules.h"

#include "core/desktop/external_link_opener.h"

#include <gtest/gtest.h>

namespace app::home {
namespace {

TEST(AnnouncementLinkTest, FirstHttpsLinkWithoutSentencePunctuation) {
  struct Case {
    const char* text;
    const char* link;  // nullptr: none
  };
  const QList<Case> cases{
      {"see https://x.test/a.", "https://x.test/a"},
      {"(https://x.test/a) for more", "https://x.test/a"},
      {"really https://x.test/a?!", "https://x.test/a"},
      {"query https://x.test/a?b=1&c=2, then", "https://x.test/a?b=1&c=2"},
      {"two: https://one.test/ and https://two.test/", "https://one.test/"},
      {"<a href=\"https://x.test/q\">here</a>", "https://x.test/q"},
      {"only https://", nullptr},
      {"https://", nullptr},
      {"https://.", nullptr},
      {"https:///path", nullptr},
      {"http://x.test/a", nullptr},
      {"HTTPS://x.test/a", nullptr},
      {"javascript:alert(1)", nullptr},
      {"javascript:https://x.test", "https://x.test"},
      {"https://x.test:99999/a", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<QUrl> link = announcementLink(QString::fromUtf8(c.text));
    if (c.link) {
      ASSERT_TRUE(link.has_value()) << c.text;
      EXPECT_EQ(link->toString(), QString::fromUtf8(c.link)) << c.text;
      EXPECT_EQ(link->scheme(), QStringLiteral("https")) << c.text;
    } else {
      // The streamed message is evaluated only when the check fails, so link is not dereferenced
      // while it is empty.
      EXPECT_FALSE(link.has_value()) << c.text << " gave " << link->toString().toStdString();
    }
  }
}

TEST(AnnouncementLinkTest, HugeTextFindsTheLinkAtItsEnd) {
  const QString text = QString(100 * 1024, QLatin1Char('a')) + QStringLiteral(" https://x.test/end.");
  EXPECT_EQ(announcementLink(text), QUrl(QStringLiteral("https://x.test/end")));
  EXPECT_FALSE(announcementLink(QString(100 * 1024, QLatin1Char('h'))).has_value());
}

TEST(AnnouncementSeverityTest, ExactTypesOnly) {
  EXPECT_EQ(announcementSeverity(QStringLiteral("critical")), AnnouncementSeverity::critical);
  EXPECT_EQ(announcementSeverity(QStringLiteral("warning")), AnnouncementSeverity::warning);
  // Anything but the two exact lowercase words falls back to info, the empty type included.
  for (const char* other : {"info", "Critical", "WARNING", "", "promo"}) {
    EXPECT_EQ(announcementSeverity(QString::fromLatin1(other)), AnnouncementSeverity::info) << other;
  }
}

// The desktop opener's own gate, behind whatever the banners found.
TEST(AnnouncementLinkTest, OnlyHttpsWithAHostReachesTheDesktop) {
  const QList<std::pair<const char*, bool>> cases{
      {"https://x.test/a", true},   {"http://x.test/a", false}, {"javascript:alert(1)", false},
      {"file:///etc/passwd", false}, {"https:///a", false},      {"HTTPS://x.test/a", true},
      {"", false},
  };
  for (const auto& [text, openable] : cases) {
    EXPECT_EQ(desktop::isOpenableWebLink(QUrl(QString::fromLatin1(text))), openable) << text;
  }
}

}  // namespace
}  // namespace app::home
