// Sign-in summaries from Netscape cookie text.

#include "features/browser/domain/services/cookie_inspector_service.h"

#include <gtest/gtest.h>

namespace app::browser {
namespace {

const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

QString line(const QString& name, const QString& expiry, const QString& domain = QStringLiteral(".example.com")) {
  return domain + QStringLiteral("\tTRUE\t/\tTRUE\t") + expiry + QLatin1Char('\t') + name + QStringLiteral("\tvalue");
}
QString in(qint64 seconds) { return QString::number(kNow.toSecsSinceEpoch() + seconds); }

TEST(CookieInspectorServiceTest, LinesAreReadByPositionAndMalformedOnesSkipped) {
  const CookieInspectorService service;
  const QString text = QStringLiteral("# Netscape HTTP Cookie File\n\n#HttpOnly_.a.com\tTRUE\t/\tTRUE\t0\tSID\tv\n") +
                       line(QStringLiteral("SID"), QStringLiteral("0")) + QStringLiteral("\r\n") +
                       QStringLiteral(".a.com\tTRUE\t/\tTRUE\t5\tsix\n") +  // six fields
                       line(QStringLiteral("nine"), QStringLiteral("-5")) + QStringLiteral("\textra\tmore\n") +
                       line(QStringLiteral("far"), QStringLiteral("99999999999999999999")) + QLatin1Char('\n') +
                       line(QStringLiteral("huge"), QStringLiteral("9223372036854775807")) + QLatin1Char('\n') +
                       line(QStringLiteral("dated"), in(60));
  const QList<CookieEntry> entries = service.parseCookies(text);
  ASSERT_EQ(entries.size(), 5);
  EXPECT_EQ(entries.at(0), (CookieEntry{QStringLiteral("SID"), std::nullopt}));
  EXPECT_EQ(entries.at(1), (CookieEntry{QStringLiteral("nine"), std::nullopt}));  // negative: session cookie
  EXPECT_EQ(entries.at(2), (CookieEntry{QStringLiteral("far"), std::nullopt}));   // beyond a number: session cookie
  EXPECT_EQ(entries.at(3).name, QStringLiteral("huge"));
  EXPECT_FALSE(entries.at(3).isExpired(kNow));
  EXPECT_FALSE(entries.at(3).isExpiringSoon(kNow));
  EXPECT_EQ(entries.at(4).expiresAt, kNow.addSecs(60));
  EXPECT_TRUE(service.parseCookies(QStringLiteral("# Netscape HTTP Cookie File\n# comment\n")).isEmpty());
}

TEST(CookieInspectorServiceTest, SummariesCountLiveSignInCookiesThatLapseWithinThreeDays) {
  const CookieInspectorService service;
  struct Case {
    const char* name;
    QStringList lines;
    CookieSessionSummary summary;
  };
  const Case cases[] = {
      {"nothing", {}, {QStringLiteral("p"), 0, 0, false}},
      {"session SID", {line(QStringLiteral("SID"), QStringLiteral("0"))}, {QStringLiteral("p"), 1, 0, true}},
      {"71 hours", {line(QStringLiteral("sessionid"), in(71 * 3600))}, {QStringLiteral("p"), 1, 1, true}},
      {"73 hours", {line(QStringLiteral("sessionid"), in(73 * 3600))}, {QStringLiteral("p"), 1, 0, true}},
      {"expired a second ago", {line(QStringLiteral("auth_token"), in(-1))}, {QStringLiteral("p"), 1, 0, false}},
      {"lower-case sid is no sign-in", {line(QStringLiteral("sid"), QStringLiteral("0"))}, {QStringLiteral("p"), 1, 0, false}},
      {"other cookies count in the total only",
       {line(QStringLiteral("pref"), in(3600)), line(QStringLiteral("xs"), in(3600)), line(QStringLiteral("c_user"), in(-10))},
       {QStringLiteral("p"), 3, 1, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service.summarize(QStringLiteral("p"), service.parseCookies(c.lines.join(u'\n')), kNow), c.summary) << c.name;
  }
}

}  // namespace
}  // namespace app::browser
