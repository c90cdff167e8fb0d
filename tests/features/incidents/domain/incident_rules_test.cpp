/*
 * Tests the incident rules as plain functions: values go in, a decision comes out, and the current
 * time is passed as an argument wherever it matters. Small builders make a minimal incident, fix
 * or set of failure facts, and each test changes the few fields its rule looks at. Times are
 * offsets from kDay0, so a limit such as 24 hours can be tested on the exact instant and just
 * beyond it. Most tests run a table of cases, with SCOPED_TRACE naming the case that fails.
 */
#include "features/incidents/public/domain/incident_rules.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "features/downloads/records/download_entity.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace app::incidents {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

const IncidentTime kDay0{std::chrono::seconds(1'800'000'000)};

QDateTime momentAt(IncidentTime time) { return incidentMomentOf(time); }

// The id is built from site and code, such as "youtube-botWall", so two incidents of the same kind
// need different ids set by hand. Publication and last update start out equal, and the state is
// left at its default.
backend::IncidentDto incident(const QString& site, const QString& code, IncidentTime published = kDay0) {
  backend::IncidentDto one;
  one.id = site + QLatin1Char('-') + code;
  one.site = site;
  one.errorCode = code;
  one.publishedAt = momentAt(published);
  one.lastUpdateAt = momentAt(published);
  return one;
}

// The platform is "macos", the one these tests expect fixFor to accept.
backend::IncidentFixDto macFix(const QString& engineMin, IncidentTime at, std::optional<QString> pythonMin = std::nullopt) {
  return backend::IncidentFixDto{QStringLiteral("macos"), engineMin, std::move(pythonMin), momentAt(at)};
}

// Site and code are those of the usual test row; a null engine stands for a failure whose engine
// version was not recorded.
support::FailureFacts facts(const QString& id, IncidentTime at, std::optional<QString> engine) {
  support::FailureFacts one;
  one.id = id;
  one.site = QStringLiteral("youtube");
  one.code = QStringLiteral("botWall");
  one.at = at;
  one.engine = std::move(engine);
  return one;
}

TEST(IncidentRulesTest, VersionsCompareByTheirLeadingDigits) {
  // Versions are compared piece by piece as numbers, so 2025.9.1 is below 2025.10.0 because 9 <
  // 10, and a missing piece counts as zero, so 1.2 meets 1.2.0. In 1.2rc3 the second piece reads
  // as 2. With +dev against -1 the minimum is higher, since dev brings no digits. An absent or
  // blank version meets no minimum, not even an empty one, whereas "x" is present and meets it.
  struct Case {
    std::optional<QString> version;
    QString minimum;
    bool atLeast;
  } cases[] = {
      {QStringLiteral("2025.10.22"), QStringLiteral("2025.10.22"), true},
      {QStringLiteral("2025.9.1"), QStringLiteral("2025.10.0"), false},
      {QStringLiteral("1.2"), QStringLiteral("1.2.0"), true},
      {QStringLiteral("1.2rc3"), QStringLiteral("1.2"), true},
      {QStringLiteral("1.2"), QStringLiteral("1.2.1"), false},
      {QStringLiteral("2025.10.22+dev"), QStringLiteral("2025.10.22-1"), false},
      {QStringLiteral("3.10"), QStringLiteral("3.9"), true},
      {QStringLiteral(""), QStringLiteral(""), false},
      {QStringLiteral("  "), QStringLiteral("0"), false},
      {std::nullopt, QStringLiteral(""), false},
      {QStringLiteral("x"), QStringLiteral(""), true},
      // Digits past what an integer holds saturate instead of wrapping below the minimum.
      {QStringLiteral("99999999999999999999999999"), QStringLiteral("2025"), true},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE((one.version.value_or(QStringLiteral("<none>")) + QStringLiteral(" vs ") + one.minimum).toStdString());
    EXPECT_EQ(versionAtLeast(one.version, one.minimum), one.atLeast);
  }
}

TEST(IncidentRulesTest, TheNewestFixOfThisPlatformCounts) {
  backend::IncidentDto one = incident(QStringLiteral("youtube"), QStringLiteral("botWall"));
  EXPECT_FALSE(fixFor(one));
  // The Windows fix is the newest of the four but belongs to another platform. The two last macOS
  // fixes share the time +2 h, and the tie goes to the one listed first, so the result is "2".
  one.fixed = {backend::IncidentFixDto{QStringLiteral("windows"), QStringLiteral("9"), {}, momentAt(kDay0 + 5h)},
               macFix(QStringLiteral("1"), kDay0 + 1h), macFix(QStringLiteral("2"), kDay0 + 2h),
               macFix(QStringLiteral("3"), kDay0 + 2h)};
  ASSERT_TRUE(fixFor(one));
  EXPECT_EQ(fixFor(one)->engineMin, QStringLiteral("2"));
}

TEST(IncidentRulesTest, ARowGetsTheFirstIncidentOfItsSiteAndCodeUnlessItFailedDespiteTheFix) {
  backend::IncidentFeedDto feed;
  backend::IncidentDto fixed = incident(QStringLiteral("youtube"), QStringLiteral("botWall"));
  fixed.fixed = {macFix(QStringLiteral("2025.10.22"), kDay0 + 1h)};
  backend::IncidentDto later = incident(QStringLiteral("youtube"), QStringLiteral("botWall"));
  later.id = QStringLiteral("later");
  // The first entry is spelled "YouTube" and must be passed over, because the site is compared
  // with its case. Then `fixed` comes before `later`, and the first match wins.
  feed.incidents = {incident(QStringLiteral("YouTube"), QStringLiteral("botWall")), fixed, later};
  // The row's own time is after the fix at +1 h, yet the incident still applies without facts: the
  // time and engine that can rule it out come from the failure facts. In the second case the facts
  // say +30 min, before the fix, and that decides although the row says +2 h.
  const FailedRow row{QStringLiteral("7"), QStringLiteral("youtube"), QStringLiteral("botWall"), kDay0 + 2h};

  struct Case {
    const char* name;
    std::optional<support::FailureFacts> facts;
    bool mineDifferent;
    bool proxy;
    std::optional<QString> incidentId;
  } cases[] = {
      {"no facts", std::nullopt, false, false, fixed.id},
      {"failed before the fix", facts(QStringLiteral("7"), kDay0 + 30min, QStringLiteral("2025.10.22")), false, false, fixed.id},
      {"failed after it with an older engine", facts(QStringLiteral("7"), kDay0 + 2h, QStringLiteral("2025.9.1")), false, false,
       fixed.id},
      {"failed after it with the fixed engine", facts(QStringLiteral("7"), kDay0 + 2h, QStringLiteral("2025.10.22")), false,
       false, std::nullopt},
      {"marked as different", std::nullopt, true, false, std::nullopt},
      {"through a proxy", std::nullopt, false, true, std::nullopt},
  };
  // When the facts show a failure after the fix with an engine that meets its minimum, the result
  // is no incident at all; the search does not move on to `later`, which has the same site and
  // code.
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    const std::optional<backend::IncidentDto> found = incidentForRow(row, feed, one.facts, one.mineDifferent, one.proxy);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, one.incidentId);
  }
  const FailedRow otherSite{QStringLiteral("8"), QStringLiteral("vimeo"), QStringLiteral("botWall"), kDay0};
  EXPECT_FALSE(incidentForRow(otherSite, feed, std::nullopt, false, false));
}

TEST(IncidentRulesTest, SignInIsWithheldOnlyForAFreshUnfinishedBotWallIncident) {
  backend::IncidentDto base = incident(QStringLiteral("youtube"), QStringLiteral("botWall"), kDay0);
  base.signInUnlikely = true;
  // The update lies 24 hours after publication so that the two age limits can be tested apart: at
  // +48 h the update is exactly 24 h old while the publication is well within its 72 h.
  base.lastUpdateAt = momentAt(kDay0 + 24h);
  const FailedRow row{QStringLiteral("1"), QStringLiteral("youtube"), QStringLiteral("botWall"), kDay0};
  struct Case {
    const char* name;
    std::function<void(backend::IncidentDto&, FailedRow&, bool& cookies, bool& proxy, bool& different, IncidentTime& now)> change;
    bool suppressed;
  } cases[] = {
      {"exactly 24 hours after the update", [](auto&, auto&, bool&, bool&, bool&, IncidentTime& now) { now = kDay0 + 48h; }, true},
      {"one millisecond later", [](auto&, auto&, bool&, bool&, bool&, IncidentTime& now) { now = kDay0 + 48h + 1ms; }, false},
      {"published more than 72 hours ago",
       [](backend::IncidentDto& i, auto&, bool&, bool&, bool&, IncidentTime& now) {
         // The update is moved to +72 h and is just 1 ms old at the time of the check, so the age
         // of the publication alone turns the result to false.
         i.lastUpdateAt = momentAt(kDay0 + 72h);
         now = kDay0 + 72h + 1ms;
       },
       false},
      {"an update from the future (clock skew)",
       [](backend::IncidentDto& i, auto&, bool&, bool&, bool&, IncidentTime& now) {
         // The update lies 99 hours ahead of the clock. A negative age counts as fresh, so a
         // device whose clock is slow still gets the incident's effect.
         i.lastUpdateAt = momentAt(kDay0 + 100h);
         now = kDay0 + 1h;
       },
       true},
      {"no cookies", [](auto&, auto&, bool& cookies, bool&, bool&, IncidentTime&) { cookies = false; }, false},
      {"through a proxy", [](auto&, auto&, bool&, bool& proxy, bool&, IncidentTime&) { proxy = true; }, false},
      {"marked as different", [](auto&, auto&, bool&, bool&, bool& different, IncidentTime&) { different = true; }, false},
      {"another code", [](auto&, FailedRow& r, bool&, bool&, bool&, IncidentTime&) { r.code = QStringLiteral("loginRequired"); },
       false},
      {"finished", [](backend::IncidentDto& i, auto&, bool&, bool&, bool&, IncidentTime&) { i.state = QStringLiteral("fixed"); },
       false},
      {"sign-in not said to be unlikely",
       [](backend::IncidentDto& i, auto&, bool&, bool&, bool&, IncidentTime&) { i.signInUnlikely = false; }, false},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    // Every case works on fresh copies, so a change made by one cannot leak into the next.
    backend::IncidentDto changed = base;
    FailedRow changedRow = row;
    bool cookies = true;
    bool proxy = false;
    bool different = false;
    // Before a case changes anything, sign-in would be withheld: at +30 h the update is 6 h old
    // and the publication 30 h. A case that expects false therefore fails on the one thing it
    // changed.
    IncidentTime now = kDay0 + 30h;
    one.change(changed, changedRow, cookies, proxy, different, now);
    EXPECT_EQ(suppressSignIn(cookies, changed, different, now, proxy, changedRow), one.suppressed);
  }
  // Without an incident there is nothing to base the withholding on, so sign-in stays on offer.
  EXPECT_FALSE(suppressSignIn(true, std::nullopt, false, kDay0, false, row));
}

TEST(IncidentRulesTest, CorrectionsShowOnceToWhoeverWasToldTheOldValue) {
  backend::IncidentDto one = incident(QStringLiteral("youtube"), QStringLiteral("botWall"));
  one.rev = 4;
  one.corrections = {
      {2, QStringLiteral("cause"), QStringLiteral("site_change")},       // before what was seen
      {3, QStringLiteral("cause"), QStringLiteral("site_check")},        // the cause the user saw
      {3, QStringLiteral("advice"), QStringLiteral("try_later")},        // not what the user saw
      {4, QStringLiteral("sign_in_unlikely"), QStringLiteral("true")},   // the sign-in mark seen
      {4, QStringLiteral("cause"), QStringLiteral("site_check")},        // the same correction again
      {4, QStringLiteral("state"), QStringLiteral("")},                  // an unknown field
  };
  // The user saw revision 2 with the cause site_check, the advice nothing_to_do and the sign-in
  // mark set. A correction is shown if its revision is above 2 and its old value is what the user
  // saw; a field the rule does not know is shown as well.
  const support::IncidentSeen seen{one.id, 2, QStringLiteral("site_check"), QStringLiteral("nothing_to_do"), true, kDay0};
  const QList<backend::IncidentCorrectionDto> shown = correctionsToShow(one, seen);
  // Of the six, the first is too old, the third names advice the user never saw, and the fifth
  // repeats the second. The repeat is recognised by field and old value, although its revision is
  // 4 instead of 3. The rest keep their order.
  ASSERT_EQ(shown.size(), 3);
  EXPECT_EQ(shown[0].rev, 3);
  EXPECT_EQ(shown[1].field, QStringLiteral("sign_in_unlikely"));
  EXPECT_EQ(shown[2].field, QStringLiteral("state"));
  // Someone with no record of having seen the incident was told nothing that would need
  // correcting.
  EXPECT_TRUE(correctionsToShow(one, std::nullopt).isEmpty());
  // A revision going backwards below what was seen shows nothing new.
  support::IncidentSeen ahead = seen;
  ahead.rev = 9;
  EXPECT_TRUE(correctionsToShow(one, ahead).isEmpty());
}

TEST(IncidentRulesTest, FlagsAreLiveReadyOrExpiredByTheirIncidentAndTheWeekAfterThem) {
  // The flag is set at kDay0, and an incident has to be published within the following week to
  // belong to it.
  support::TellMeFlag flag{QStringLiteral("youtube"), QStringLiteral("botWall"), kDay0, {}, {}, {}, {}};
  // Published on day 6, so inside the week. From then on the incident decides, and the flag is
  // still live on day 30.
  backend::IncidentDto open = incident(QStringLiteral("youtube"), QStringLiteral("botWall"), kDay0 + 24h * 6);
  backend::IncidentDto finished = open;
  finished.state = QStringLiteral("cant_fix");
  backend::IncidentDto fixedLate = open;
  fixedLate.state = QStringLiteral("fixed");
  // What has to fall inside the week is the publication of the incident, not the fix: a fix from
  // day 20 still makes the flag ready.
  fixedLate.fixed = {macFix(QStringLiteral(""), kDay0 + 24h * 20)};
  // Day 8 is outside the week, so this incident is treated as if it were absent, and on day 6 the
  // flag is simply still live.
  const backend::IncidentDto tooLate = incident(QStringLiteral("youtube"), QStringLiteral("botWall"), kDay0 + 24h * 8);
  struct Case {
    const char* name;
    std::optional<backend::IncidentDto> incident;
    IncidentTime now;
    // The week ends on the instant itself: with no incident, exactly seven days after the flag is
    // already expired. A finished incident without a fix ends the flag at once, even on day 1.
    FlagStatus status;
  } cases[] = {
      {"no incident, day 6", std::nullopt, kDay0 + 24h * 6, FlagStatus::live},
      {"no incident, day 7", std::nullopt, kDay0 + 24h * 7, FlagStatus::expired},
      {"an incident published on day 8 does not count", tooLate, kDay0 + 24h * 6, FlagStatus::live},
      {"an open incident", open, kDay0 + 24h * 30, FlagStatus::live},
      {"finished without a fix", finished, kDay0 + 24h, FlagStatus::expired},
      {"a fix published long after the flag", fixedLate, kDay0 + 24h * 30, FlagStatus::fixReady},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    EXPECT_EQ(flagStatus(flag, one.incident, one.now), one.status);
  }
}

TEST(IncidentRulesTest, DeviceCardLinesSummariseTheFailuresOfOneKind) {
  const FailedRow first{QStringLiteral("1"), QStringLiteral("youtube"), QStringLiteral("botWall"), kDay0 + 2h};
  const FailedRow second{QStringLiteral("2"), QStringLiteral("youtube"), QStringLiteral("botWall"), kDay0 + 1h};
  // A circuitBreakerOpen row is left out of the summary: alone it gives no lines, and between the
  // two real failures it neither raises the count to 3 nor pulls the start of the range back to
  // kDay0.
  const FailedRow breaker{QStringLiteral("3"), QStringLiteral("youtube"), QStringLiteral("circuitBreakerOpen"), kDay0};
  // The newest failure is the one with an engine, a proxy and a report, and those facts produce
  // the versions, proxy and reported lines. The other one has no engine on record.
  support::FailureFacts newest = facts(QStringLiteral("1"), kDay0 + 2h, QStringLiteral("2025.10.22"));
  newest.proxy = true;
  newest.reported = true;
  const QMap<QString, support::FailureFacts> known{{QStringLiteral("1"), newest},
                                                  {QStringLiteral("2"), facts(QStringLiteral("2"), kDay0 + 1h, {})}};
  // Of these, vimeo at +3 h is the one to show. It is later than the other vimeo and tiktok
  // entries, and youtube at +4 h does not count because it is the failing site itself.
  const QList<FinishedRow> finished{{QStringLiteral("vimeo"), kDay0 + 90min},
                                    {QStringLiteral("vimeo"), kDay0 + 3h},
                                    {QStringLiteral("youtube"), kDay0 + 4h},
                                    {QStringLiteral("tiktok"), kDay0}};

  EXPECT_TRUE(deviceCardLines(QStringLiteral("5.1"), known, finished, {breaker}, QStringLiteral("macOS 14.5")).isEmpty());

  const QList<CardLine> lines =
      deviceCardLines(QStringLiteral("5.1"), known, finished, {first, breaker, second}, QStringLiteral("macOS 14.5"));
  // The order of the lines is part of the expectation, since the lists are compared as a whole.
  // The rows are passed newest first, yet the range runs from the earliest failure at +1 h to the
  // latest at +2 h.
  const QList<CardLine> expected{
      {CardLineKind::failedRange,
       {{QStringLiteral("count"), QStringLiteral("2")},
        {QStringLiteral("site"), QStringLiteral("youtube")},
        {QStringLiteral("from"), support::supportTimeText(kDay0 + 1h)},
        {QStringLiteral("to"), support::supportTimeText(kDay0 + 2h)}}},
      {CardLineKind::botCheck, {{QStringLiteral("site"), QStringLiteral("youtube")}}},
      {CardLineKind::otherSiteFinished,
       {{QStringLiteral("site"), QStringLiteral("vimeo")}, {QStringLiteral("at"), support::supportTimeText(kDay0 + 3h)}}},
      {CardLineKind::versions,
       {{QStringLiteral("app"), QStringLiteral("5.1")},
        {QStringLiteral("engine"), QStringLiteral("2025.10.22")},
        {QStringLiteral("os"), QStringLiteral("macOS 14.5")}}},
      {CardLineKind::proxyInUse, {{QStringLiteral("site"), QStringLiteral("youtube")}}},
      {CardLineKind::reported, {}},
  };
  EXPECT_EQ(lines, expected);

  // One failure without facts: a range from and to its own time and only the app version.
  const FailedRow lone{QStringLiteral("9"), QStringLiteral("vimeo"), QStringLiteral("networkTimeout"), kDay0};
  const QList<CardLine> single = deviceCardLines(QStringLiteral("5.1"), {}, {}, {lone}, QString());
  // No bot check line appears because the code is networkTimeout, and the unknown engine and empty
  // system name are left out of the versions line rather than shown blank.
  ASSERT_EQ(single.size(), 2);
  EXPECT_EQ(single[0].args.value(QStringLiteral("from")), single[0].args.value(QStringLiteral("to")));
  EXPECT_EQ(single[1].args, (QMap<QString, QString>{{QStringLiteral("app"), QStringLiteral("5.1")}}));
}

TEST(IncidentRulesTest, SupportHoursReadInLocalMinutes) {
  struct Case {
    const char* name;
    QList<backend::SupportWindowDto> windows;
    int offsetSeconds;
    // Minutes since local midnight, wrapped into one day. 22:30 is minute 1350; with 120 added it
    // is 1470, which wraps to 30. 01:00 with 180 taken off is -120, which wraps to 1320. An offset
    // of -150 s becomes -2 minutes, not -3, so midnight reads as 1438.
    std::optional<std::pair<int, int>> local;
  } cases[] = {
      {"over midnight, +2 h", {{QStringLiteral("22:30"), QStringLiteral("06:00")}}, 7200, std::pair{30, 480}},
      {"a start at 01:00, -3 h", {{QStringLiteral("01:00"), QStringLiteral("02:00")}}, -10800, std::pair{1320, 1380}},
      {"only the first window", {{QStringLiteral("09:00"), QStringLiteral("17:00")}, {QStringLiteral("x"), QStringLiteral("y")}},
       0, std::pair{540, 1020}},
      {"an offset in part minutes truncates", {{QStringLiteral("00:00"), QStringLiteral("00:00")}}, -150, std::pair{1438, 1438}},
      {"three pieces", {{QStringLiteral("01:00:00"), QStringLiteral("02:00")}}, 0, std::nullopt},
      {"not a number", {{QStringLiteral("ab:00"), QStringLiteral("02:00")}}, 0, std::nullopt},
      {"absurd hours", {{QStringLiteral("99999999999:00"), QStringLiteral("02:00")}}, 0, std::nullopt},
      {"no windows", {}, 0, std::nullopt},
  };
  // A text that is not two numbers, or whose hours do not fit an integer, gives no window. The
  // unreadable second window does no harm, because just the first is read.
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    EXPECT_EQ(localSupportWindow(one.windows, one.offsetSeconds), one.local);
  }
}

TEST(IncidentRulesTest, AFixAppliesByItsEngineAndPythonMinimums) {
  backend::IncidentDto one = incident(QStringLiteral("youtube"), QStringLiteral("botWall"));
  // With no fix for this platform the answer is noFix, whatever engine is installed.
  EXPECT_EQ(fixEligibility(one, QStringLiteral("2025.10.22"), {}, {}), FixEligibility::noFix);
  // The engine is judged first: one below 2025.10.22 is acceptable only if an installable version
  // meets the minimum.
  one.fixed = {macFix(QStringLiteral("2025.10.22"), kDay0, QStringLiteral("3.10"))};
  struct Case {
    const char* name;
    std::optional<QString> installed;
    // The flag says whether there is a Python at all, followed by its version if known. Only a
    // Python that is present and known to be too old blocks the fix: with the flag false, the
    // version 3.9 is ignored. 3.9 is below 3.10 because the pieces are compared as numbers.
    MacYtDlpPython python;
    std::optional<QString> installable;
    FixEligibility eligibility;
  } cases[] = {
      {"older engine, nothing to install", QStringLiteral("2025.9.1"), {}, std::nullopt, FixEligibility::engineNotYet},
      {"older engine, a newer one to install", QStringLiteral("2025.9.1"), {}, QStringLiteral("2025.11.1"), FixEligibility::ready},
      {"no Python", QStringLiteral("2025.10.22"), {false, QStringLiteral("3.9")}, std::nullopt, FixEligibility::ready},
      {"Python 3.9", QStringLiteral("2025.10.22"), {true, QStringLiteral("3.9")}, std::nullopt, FixEligibility::pythonTooOld},
      {"Python 3.12", QStringLiteral("2025.10.22"), {true, QStringLiteral("3.12.1")}, std::nullopt, FixEligibility::ready},
      {"Python of unknown version", QStringLiteral("2025.10.22"), {true, std::nullopt}, std::nullopt, FixEligibility::ready},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fixEligibility(one, c.installed, c.python, c.installable), c.eligibility);
  }
}

TEST(IncidentRulesTest, LabelsAndSystemNames) {
  // Known sites are found regardless of case and have their own spelling; an unknown one just gets
  // a capital first letter.
  EXPECT_EQ(siteLabel(QStringLiteral("TWITTER")), QStringLiteral("X"));
  EXPECT_EQ(siteLabel(QStringLiteral("soundcloud")), QStringLiteral("SoundCloud"));
  EXPECT_EQ(siteLabel(QStringLiteral("myvideo")), QStringLiteral("Myvideo"));
  EXPECT_FALSE(siteLabel(QString()).isEmpty());
  // An empty site must give a readable fallback, not the bare text key, which is what would show
  // if the lookup failed.
  EXPECT_NE(siteLabel(QString()), QStringLiteral("downloads.siteFallback"));
  EXPECT_EQ(osLabel(QStringLiteral("Version 14.5 (Build 23F79)")), QStringLiteral("macOS 14.5"));
  // A system text without a recognisable version gives the bare name instead of a wrong number.
  EXPECT_EQ(osLabel(QStringLiteral("Debian GNU/Linux 12")), QStringLiteral("macOS"));
}

TEST(IncidentRulesTest, FeedAdviceTakesOnlyCompleteRecords) {
  // A record needs a platform, a code and a non-empty advice id, each as text, or it is dropped
  // without spoiling its neighbours. The minimum app version is optional: it is trimmed, and a
  // number in its place is read as no minimum, so the last record stays.
  const ordered_json feed = ordered_json::parse(R"({"advice": [
      {"platform": "macos", "error_code": "sslError", "advice_id": "tlsIntercepted", "min_app_version": " 5.2 "},
      {"platform": "macos", "error_code": "sslError", "advice_id": ""},
      {"platform": "macos", "error_code": 3, "advice_id": "x"},
      "not an object",
      {"platform": "macos", "error_code": "networkTimeout", "advice_id": "networkTimeout", "min_app_version": 7}
  ]})");
  const QList<FeedAdvice> advice = parseFeedAdvice(feed);
  const QList<FeedAdvice> expected{
      {QStringLiteral("macos"), QStringLiteral("sslError"), QStringLiteral("tlsIntercepted"), QStringLiteral("5.2")},
      {QStringLiteral("macos"), QStringLiteral("networkTimeout"), QStringLiteral("networkTimeout"), QString()},
  };
  EXPECT_EQ(advice, expected);
  // The signature joins the advice id and the minimum version, so the same advice with another
  // minimum gets a different one.
  EXPECT_EQ(advice[0].signature(), QStringLiteral("tlsIntercepted|5.2"));
  // A list that is not a list, or a root that is not an object, gives no advice and no error.
  EXPECT_TRUE(parseFeedAdvice(ordered_json::parse(R"({"advice": {}})")).isEmpty());
  EXPECT_TRUE(parseFeedAdvice(ordered_json::array()).isEmpty());
}

TEST(IncidentRulesTest, AHugeFeedIsHeldToItsBounds) {
  ordered_json incidents = ordered_json::array();
  for (int i = 0; i < 10000; ++i) {
    ordered_json corrections = ordered_json::array();
    // Only the first incident gets corrections, so finding them at the front of the result also
    // proves that the cut keeps the start of the list.
    if (i == 0) {
      for (int c = 0; c < 1000; ++c) corrections.push_back({{"rev", 1}, {"field", "cause"}, {"was", "site_change"}});
    }
    incidents.push_back({{"id", std::to_string(i)}, {"site", "youtube"}, {"error_code", "botWall"}, {"corrections", corrections}});
  }
  // Too many entries are cut off and the feed is still accepted; size alone does not turn it into
  // a failure here.
  const core::Result<backend::IncidentFeedDto> feed = boundedFeedFromJson({{"incidents", incidents}});
  ASSERT_TRUE(feed.isSuccess());
  EXPECT_EQ(feed.dataOrThrow().incidents.size(), kMaxFeedIncidents);
  EXPECT_EQ(feed.dataOrThrow().incidents.front().corrections.size(), kMaxIncidentCorrections);
}

TEST(IncidentRulesTest, RowsComeFromTheDownloadList) {
  downloads::DownloadEntity failed;
  failed.id = 4;
  failed.status = downloads::DownloadStatus::failed;
  failed.platform = QStringLiteral("youtube");
  failed.updatedAt = momentAt(kDay0);
  // A stored message may begin with the error code and a colon; the row takes that code and leaves
  // the text behind it.
  failed.errorMessage = QStringLiteral("botWall:Sign in to confirm you're not a bot");
  downloads::DownloadEntity unclassified = failed;
  unclassified.id = 5;
  // "ERROR" before the colon is not a known code, so the text itself is classified and the 404
  // becomes videoNotFound.
  unclassified.errorMessage = QStringLiteral("ERROR: HTTP Error 404: Not Found");
  downloads::DownloadEntity silent = failed;
  silent.id = 6;
  // A failed download without a message still yields a row, with the code "unknown".
  silent.errorMessage.reset();
  downloads::DownloadEntity done = failed;
  done.id = 7;
  done.status = downloads::DownloadStatus::completed;
  // The completed download sits second so that skipping it is visible: the three failed ones
  // remain in their given order.
  const QList<FailedRow> rows = failedRowsOf({failed, done, unclassified, silent});
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0], (FailedRow{QStringLiteral("4"), QStringLiteral("youtube"), QStringLiteral("botWall"), kDay0}));
  EXPECT_EQ(rows[1].code, QStringLiteral("videoNotFound"));
  EXPECT_EQ(rows[2].code, QStringLiteral("unknown"));
  EXPECT_EQ(finishedRowsOf({failed, done}), (QList<FinishedRow>{{QStringLiteral("youtube"), kDay0}}));
}

TEST(IncidentRulesTest, OnlyA404WithNotFoundIsAMissingRoute) {
  // Both signs are needed. A bare 404 or a NOT_FOUND under another status is an ordinary failure,
  // which matters because the feed notifier clears its feed and cache for a missing route.
  EXPECT_TRUE(isMissingRoute(core::AppException::network(QStringLiteral("x"), 404, core::AnyValue(QStringLiteral("NOT_FOUND")))));
  EXPECT_FALSE(isMissingRoute(core::AppException::network(QStringLiteral("x"), 404)));
  EXPECT_FALSE(isMissingRoute(core::AppException::network(QStringLiteral("x"), 500, core::AnyValue(QStringLiteral("NOT_FOUND")))));
  EXPECT_FALSE(isMissingRoute(core::AppException::storage(QStringLiteral("x"))));
}

}  // namespace
}  // namespace app::incidents
