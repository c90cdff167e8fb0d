/*
 * Follows a failed download to the diagnosis shown for it. Stored incidents are JSON text that
 * readErrorPatterns groups into patterns, matchingErrorPattern picks the one that fits a code and
 * site, and diagnoseDownload uses it to sharpen the plain title, explanation and actions. These
 * functions take the current time as an argument, so their tests run on a fixed clock. The
 * notifier tests go through a real preference file and log, and date their incidents from the
 * system clock.
 */
#include "features/support/domain/error_diagnostics.h"

#include "core/logging/app_log_output.h"
#include "core/logging/app_logger.h"
#include "features/downloads/records/download_engine.h"
#include "features/downloads/records/download_entity.h"
#include "features/settings/settings_test_support.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::support {
namespace {

using downloads::DownloadEngine;
using downloads::DownloadEntity;
using downloads::DownloadErrorCode;
using Json = nlohmann::ordered_json;

// A fixed time keeps "within the day" and the printed spans the same on every run; incidents are
// dated backwards from it.
const QDateTime kDiagnosticsNow(QDate(2026, 12, 31), QTime(12, 0), Qt::UTC);

DownloadEntity failed(DownloadErrorCode code, QString platform = QStringLiteral("vimeo"),
                      DownloadEngine engine = DownloadEngine::ytdlp) {
  DownloadEntity one;
  one.id = 7;
  one.status = downloads::DownloadStatus::failed;
  one.platform = std::move(platform);
  one.url = QStringLiteral("https://media.example.invalid/v/7");
  one.engine = engine;
  // The code travels only inside the stored message, so a diagnosis has to read it back from
  // there. Replacing the message, as one test does, loses the code.
  one.errorMessage = downloads::DownloadErrorCodeX::toStoredMessage(code, QStringLiteral("the tool's words"));
  return one;
}

// Keeps the order of the actions, so comparing the lists also checks which advice comes first.
QStringList actionIds(const ErrorDiagnosis& diagnosis) {
  QStringList ids;
  for (const RecommendedAction& action : diagnosis.actions) ids.append(action.id);
  return ids;
}

// {"p", "c", "t" minutes before kDiagnosticsNow, "h"}
struct Seen {
  const char* platform;
  const char* code;
  qint64 minutesAgo;
  bool healed = false;
};

// Builds the stored text through ErrorIncident::toJson, so the tests read the same form that the
// code writes. The entries keep the order they are given in, and `now` can be replaced for tests
// that depend on the system clock.
QString incidents(std::initializer_list<Seen> seen, const QDateTime& now = kDiagnosticsNow) {
  Json list = Json::array();
  for (const Seen& one : seen) {
    ErrorIncident incident;
    incident.platform = QString::fromLatin1(one.platform);
    // A name that is no code becomes unknown here only because the incident needs some code to be
    // written at all.
    incident.code = downloads::DownloadErrorCodeX::fromName(QString::fromLatin1(one.code)).value_or(DownloadErrorCode::unknown);
    incident.time = now.addSecs(-60 * one.minutesAgo);
    incident.healed = one.healed;
    list.push_back(incident.toJson());
    // Puts the unrecognised name back into the JSON, so that the reader, and not this helper, has
    // to deal with it: "noSuchCode" is stored as "noSuchCode" and not as "unknown".
    if (!downloads::DownloadErrorCodeX::fromName(QString::fromLatin1(one.code))) list.back()["c"] = one.code;
  }
  return QString::fromStdString(list.dump());
}

// For lists that must be readable: a failed read throws and so fails the test, instead of passing
// for a list without patterns.
QList<ErrorPattern> patternsOf(const QString& stored) { return readErrorPatterns(stored, kDiagnosticsNow).dataOrThrow(); }

TEST(ErrorDiagnosticsTest, EveryCodeGetsItsActionsInOrderAndTheRetryActionFollowsTheSchedulersRule) {
  struct Case {
    DownloadErrorCode code;
    QString platform;
    DownloadEngine engine;
    QStringList ids;
  };
  const QString vimeo = QStringLiteral("vimeo");
  const QString youtube = QStringLiteral("youtube");
  // The expected ids are in display order. An empty list is a real expectation: membershipRequired
  // and browserContextRequired offer no action at all.
  const QList<Case> cases = {
      {DownloadErrorCode::networkOffline, vimeo, DownloadEngine::ytdlp, {"checkConnection", "autoRetryNetwork"}},
      {DownloadErrorCode::networkTimeout, vimeo, DownloadEngine::ytdlp, {"waitAndRetry"}},
      {DownloadErrorCode::serverError, vimeo, DownloadEngine::ytdlp, {"waitAndRetry"}},
      {DownloadErrorCode::sslError, vimeo, DownloadEngine::ytdlp, {"checkVpnAntivirus", "retryManualGeneric"}},
      {DownloadErrorCode::geoRestricted, vimeo, DownloadEngine::ytdlp, {"useVpnGeo"}},
      {DownloadErrorCode::ageRestricted, vimeo, DownloadEngine::ytdlp, {"addCookies"}},
      {DownloadErrorCode::membershipRequired, vimeo, DownloadEngine::ytdlp, {}},
      {DownloadErrorCode::browserContextRequired, vimeo, DownloadEngine::ytdlp, {}},
      {DownloadErrorCode::cookieDbLocked, vimeo, DownloadEngine::ytdlp, {"closeBrowser"}},
      {DownloadErrorCode::contentUnavailable, vimeo, DownloadEngine::ytdlp, {"retryManualUrl"}},
      {DownloadErrorCode::formatUnavailable, vimeo, DownloadEngine::ytdlp, {"tryAltQuality"}},
      // yt-dlp retries a rate limit by itself only off YouTube; the post-once engine never.
      {DownloadErrorCode::rateLimited, vimeo, DownloadEngine::ytdlp, {"autoRetryRate", "useVpnRate"}},
      {DownloadErrorCode::rateLimited, youtube, DownloadEngine::ytdlp, {"waitAndRetry", "useVpnRate"}},
      {DownloadErrorCode::rateLimited, vimeo, DownloadEngine::ytdlpPostOnce, {"waitAndRetry", "useVpnRate"}},
      {DownloadErrorCode::circuitBreakerOpen, youtube, DownloadEngine::native, {"autoRetryRate"}},
      {DownloadErrorCode::botWall, youtube, DownloadEngine::ytdlp, {"retryManualGeneric"}},
      {DownloadErrorCode::accessDenied, vimeo, DownloadEngine::ytdlp, {"reExtract"}},
      {DownloadErrorCode::potUnavailable, youtube, DownloadEngine::ytdlp, {"repairTools"}},
      {DownloadErrorCode::ffmpegError, vimeo, DownloadEngine::ytdlp, {"updateYtdlpFfmpeg", "tryAltQualityFfmpeg"}},
      {DownloadErrorCode::diskFull, vimeo, DownloadEngine::ytdlp, {"freeDisk", "changeSavePathDisk"}},
      {DownloadErrorCode::pathNotFound, vimeo, DownloadEngine::ytdlp, {"changeSavePathPerm"}},
      {DownloadErrorCode::unknown, vimeo, DownloadEngine::ytdlp, {"retryManualGeneric", "updateYtdlpUnknown"}},
  };
  for (const Case& each : cases) {
    // No patterns are passed, so the result depends on the code, the site and the engine alone.
    const ErrorDiagnosis diagnosis = diagnoseDownload(failed(each.code, each.platform, each.engine), {}, kDiagnosticsNow);
    EXPECT_EQ(diagnosis.code, each.code) << downloads::name(each.code).toStdString();
    EXPECT_EQ(actionIds(diagnosis), each.ids) << downloads::name(each.code).toStdString() << " on " << each.platform.toStdString();
    // A description that starts with "diagnostics." would be a bare text key shown in place of a
    // sentence.
    for (const RecommendedAction& action : diagnosis.actions)
      EXPECT_FALSE(action.description.isEmpty() || action.description.startsWith(QStringLiteral("diagnostics."))) << action.id.toStdString();
  }
  // The kinds that the settings button follows.
  const ErrorDiagnosis disk = diagnoseDownload(failed(DownloadErrorCode::diskFull), {}, kDiagnosticsNow);
  EXPECT_EQ(disk.actions.at(0).type, RecommendedActionType::freeDiskSpace);
  EXPECT_EQ(disk.actions.at(1).type, RecommendedActionType::changeSavePath);
}

TEST(ErrorDiagnosticsTest, PlainTextsComeFromTheCodeAndAnUnreadableMessageIsUnknown) {
  const ErrorDiagnosis timeout = diagnoseDownload(failed(DownloadErrorCode::networkTimeout), {}, kDiagnosticsNow);
  EXPECT_EQ(timeout.title, downloads::DownloadErrorCodeX::hint(DownloadErrorCode::networkTimeout));
  EXPECT_EQ(timeout.explanation, QStringLiteral("The site took too long to answer, so the connection was given up."));
  // Two codes explain themselves with their hint, so explanation and title are one text.
  const ErrorDiagnosis bot = diagnoseDownload(failed(DownloadErrorCode::botWall), {}, kDiagnosticsNow);
  EXPECT_EQ(bot.explanation, bot.title);
  // Two codes borrow another code's texts.
  const ErrorDiagnosis browserOnly = diagnoseDownload(failed(DownloadErrorCode::browserContextRequired), {}, kDiagnosticsNow);
  EXPECT_EQ(browserOnly.explanation, diagnoseDownload(failed(DownloadErrorCode::contentUnavailable), {}, kDiagnosticsNow).explanation);
  // A missing message and a text that holds no code must end the same way. The entity starts as
  // diskFull, so an unknown result shows that the code is taken from the message alone.
  for (const std::optional<QString>& message : {std::optional<QString>{}, std::optional<QString>(QStringLiteral("it broke"))}) {
    DownloadEntity odd = failed(DownloadErrorCode::diskFull);
    odd.errorMessage = message;
    const ErrorDiagnosis diagnosis = diagnoseDownload(odd, {}, kDiagnosticsNow);
    EXPECT_EQ(diagnosis.code, DownloadErrorCode::unknown);
    EXPECT_EQ(actionIds(diagnosis), (QStringList{"retryManualGeneric", "updateYtdlpUnknown"}));
  }
}

TEST(ErrorDiagnosticsTest, RecurringIncidentsMakePatternsThatSharpenOnlyWhenHot) {
  // Two timeouts on one site: a pattern of two, never hot, so the diagnosis stays plain.
  const QList<ErrorPattern> two = patternsOf(incidents({{"youtube", "networkTimeout", 90}, {"youtube", "networkTimeout", 30}}));
  ASSERT_EQ(two.size(), 1);
  EXPECT_EQ(two[0].platform, QStringLiteral("youtube"));
  EXPECT_EQ(two[0].count, 2);
  EXPECT_FALSE(two[0].isHot(kDiagnosticsNow));
  const ErrorDiagnosis plain = diagnoseDownload(failed(DownloadErrorCode::networkTimeout, QStringLiteral("youtube")), two, kDiagnosticsNow);
  // Compares whole diagnoses, so a pattern that is not hot may not alter the title, the
  // explanation or the actions.
  EXPECT_EQ(plain, diagnoseDownload(failed(DownloadErrorCode::networkTimeout, QStringLiteral("youtube")), {}, kDiagnosticsNow));

  // A third within the day: hot, with the VPN action, the title prefix and the summary.
  const QList<ErrorPattern> three = patternsOf(incidents(
      {{"youtube", "networkTimeout", 200, true}, {"youtube", "networkTimeout", 90}, {"youtube", "networkTimeout", 30}}));
  ASSERT_EQ(three.size(), 1);
  EXPECT_TRUE(three[0].isHot(kDiagnosticsNow));
  // A day later even the newest incident is 24 h 30 min old, so the same pattern has cooled down.
  // Hotness depends on the time asked about and is not fixed when the pattern is built.
  EXPECT_FALSE(three[0].isHot(kDiagnosticsNow.addDays(1)));
  const ErrorDiagnosis hot = diagnoseDownload(failed(DownloadErrorCode::networkTimeout, QStringLiteral("youtube")), three, kDiagnosticsNow);
  EXPECT_EQ(actionIds(hot), (QStringList{"waitAndRetry", "tryVpnHot"}));
  EXPECT_EQ(hot.actions.at(1).type, RecommendedActionType::useVpn);
  // The prefix is put in front of the plain title, which itself stays unchanged.
  EXPECT_EQ(hot.title, QStringLiteral("Repeated problem: ") + downloads::DownloadErrorCodeX::hint(DownloadErrorCode::networkTimeout));
  // The span runs from 200 to 30 minutes ago, which is 170 minutes and reads as 2 whole hours. The
  // one recovery is the incident marked as healed.
  EXPECT_EQ(hot.explanation, QStringLiteral("The site took too long to answer, so the connection was given up.: 3 failures on "
                                            "youtube in 2 h; 1 recovered on their own."));
  // Another site, or another code, is not matched by a per-site pattern.
  EXPECT_EQ(matchingErrorPattern(three, DownloadErrorCode::networkTimeout, QStringLiteral("vimeo")), nullptr);
  EXPECT_EQ(matchingErrorPattern(three, DownloadErrorCode::serverError, QStringLiteral("youtube")), nullptr);
}

TEST(ErrorDiagnosticsTest, ACodeFailingOnTwoSitesMakesACrossSitePatternThatWinsAndNamesTheFailedSite) {
  // Four incidents give two patterns. The three server errors on two sites form the cross-site
  // one, and the two on youtube also form one of their own. The single server error on vimeo and
  // the single full disk are too few for a pattern.
  const QList<ErrorPattern> patterns = patternsOf(incidents({{"youtube", "serverError", 50},
                                                             {"vimeo", "serverError", 40},
                                                             {"youtube", "serverError", 10},
                                                             {"youtube", "diskFull", 5}}));
  ASSERT_EQ(patterns.size(), 2);
  // Hot first: the cross-site one holds three incidents within the day.
  EXPECT_EQ(patterns[0].platform, std::nullopt);
  EXPECT_EQ(patterns[0].count, 3);
  // The incidents lie 50, 40 and 10 minutes back. The first and last of them bound the pattern,
  // which gives the 40 minutes in the explanation below.
  EXPECT_EQ(patterns[0].firstSeen, kDiagnosticsNow.addSecs(-50 * 60));
  EXPECT_EQ(patterns[0].lastSeen, kDiagnosticsNow.addSecs(-10 * 60));
  EXPECT_EQ(patterns[1].platform, QStringLiteral("youtube"));
  EXPECT_EQ(patterns[1].count, 2);
  // The cross-site pattern also meets a third site, and wins over the per-site one where both meet.
  for (const QString& site : {QStringLiteral("dailymotion"), QStringLiteral("youtube")}) {
    const ErrorPattern* best = matchingErrorPattern(patterns, DownloadErrorCode::serverError, site);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->platform, std::nullopt);
  }
  // There is no incident on dailymotion in the list. The cross-site pattern has no site to name,
  // so the sentence takes the one of the failed download, while the count of 3 still covers the
  // other sites.
  const ErrorDiagnosis third = diagnoseDownload(failed(DownloadErrorCode::serverError, QStringLiteral("dailymotion")), patterns, kDiagnosticsNow);
  EXPECT_TRUE(third.explanation.endsWith(QStringLiteral(": 3 failures on dailymotion in 40 min; none of them recovered on their own.")))
      << third.explanation.toStdString();

  // Three on one site only never make a cross-site pattern; a name that is no code groups as unknown.
  const QList<ErrorPattern> oneSite = patternsOf(incidents(
      {{"vimeo", "rateLimited", 3}, {"vimeo", "rateLimited", 2}, {"vimeo", "rateLimited", 1}, {"vimeo", "noSuchCode", 2}, {"vimeo", "unknown", 1}}));
  ASSERT_EQ(oneSite.size(), 2);
  EXPECT_EQ(oneSite[0].code, DownloadErrorCode::rateLimited);
  EXPECT_EQ(oneSite[1].code, DownloadErrorCode::unknown);
  // "noSuchCode" and "unknown" fall into one group, so together they reach the two incidents that
  // a pattern needs.
  EXPECT_EQ(oneSite[1].count, 2);
}

TEST(ErrorDiagnosticsTest, SpansReadInTheLargestWholeUnitThatFits) {
  struct Case {
    qint64 minutes;
    const char* text;
  };
  // The values sit on both sides of each change of unit, and the remainder is dropped, not
  // rounded: 23 h 59 min is still "23 h", and 3 days and 5 minutes is "3 d".
  for (const Case& each : {Case{0, "0 min"}, Case{59, "59 min"}, Case{60, "1 h"}, Case{23 * 60 + 59, "23 h"},
                           Case{24 * 60, "1 d"}, Case{3 * 24 * 60 + 5, "3 d"}}) {
    ErrorPattern pattern;
    pattern.firstSeen = kDiagnosticsNow;
    pattern.lastSeen = kDiagnosticsNow.addSecs(60 * each.minutes);
    EXPECT_EQ(pattern.timeSpan(), QString::fromLatin1(each.text)) << each.minutes;
  }
}

TEST(ErrorDiagnosticsTest, AnIncidentRoundTripsAndEveryUnreadableListFailsWhole) {
  ErrorIncident incident;
  incident.platform = QStringLiteral("youtube");
  incident.code = DownloadErrorCode::botWall;
  incident.d = QStringLiteral("detail");
  incident.time = QDateTime::fromMSecsSinceEpoch(1798000000000);
  incident.healed = true;
  const Json json = incident.toJson();
  // The exact text is compared because this is the stored form. The keys keep the order in which
  // they were added, as the JSON type is an ordered one, and a field without a value is written as
  // null instead of being left out.
  EXPECT_EQ(json.dump(), R"({"p":"youtube","c":"botWall","d":"detail","u":null,"t":1798000000000,"h":true})");
  EXPECT_EQ(ErrorIncident::fromJson(json).dataOrThrow(), incident);
  // Absent optional keys read as nothing and not healed.
  const ErrorIncident bare = ErrorIncident::fromJson(Json::parse(R"({"p":"x","c":"diskFull","t":0})")).dataOrThrow();
  EXPECT_EQ(bare.d, std::nullopt);
  EXPECT_FALSE(bare.healed);

  const QString good = R"({"p":"a","c":"diskFull","t":1})";
  // Each text has one thing wrong: a time that is missing, a string or out of range, another field
  // of the wrong type, an element or outer value of the wrong kind, an unclosed array, or one
  // character over the length limit. The two long whole numbers are the largest signed and
  // unsigned 64-bit values. Where a good element comes first, it must not be returned on its own.
  for (const QString& stored : {QStringLiteral("[") + good + QStringLiteral(R"(,{"p":"a","c":"diskFull"}])"),
                                QStringLiteral("[") + good + QStringLiteral(R"(,{"p":"a","c":"diskFull","t":"1"}])"),
                                QStringLiteral(R"([{"p":1,"c":"diskFull","t":1}])"),
                                QStringLiteral(R"([{"p":"a","c":"diskFull","t":1,"h":"yes"}])"),
                                QStringLiteral(R"([{"p":"a","c":"diskFull","t":1,"d":5}])"),
                                QStringLiteral(R"([{"p":"a","c":"diskFull","t":1e300}])"),
                                QStringLiteral(R"([{"p":"a","c":"diskFull","t":9223372036854775807}])"),
                                QStringLiteral(R"([{"p":"a","c":"diskFull","t":18446744073709551615}])"),
                                QStringLiteral("[") + good + QStringLiteral(",3]"),
                                QStringLiteral(R"({"p":"a"})"),
                                QStringLiteral("[") + good,
                                QString(kErrorIncidentsMaxChars + 1, QLatin1Char(' '))}) {
    // Only the first 80 characters go into the message, because the last text is longer than the
    // whole limit.
    EXPECT_FALSE(readErrorPatterns(stored, kDiagnosticsNow).isSuccess()) << stored.left(80).toStdString();
  }
}

// Gives each test its own directory with a preference file and a log. The log lives as long as the
// test, so warnings() returns all matching lines so far, and the expected counts grow from step to
// step.
class ErrorDiagnosticsNotifierTest : public ::testing::Test {
 protected:
  // A preference file holding `value` under the incidents key, opened as the app opens it.
  std::shared_ptr<preferences::PreferenceStore> storeWith(const std::optional<QString>& value) {
    Json file = Json::object();
    // Without a value the key is left out altogether, which is the state before any incident was
    // stored.
    if (value) file[kErrorIncidentsKey] = value->toStdString();
    QFile out(path_);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(QByteArray::fromStdString(file.dump()));
    // Closing writes out what is still buffered, so the store opened next reads the complete file.
    out.close();
    return settings::testing::openStore(path_);
  }

  QStringList warnings() {
    // Waits until the log output is ready before reading it back; without this, an empty result
    // might only mean that it was too early to look.
    output_.waitForInitialisation();
    QStringList lines;
    for (const QString& line : output_.readRecentLogs(500).split(QLatin1Char('\n')))
      if (line.contains(QStringLiteral("ErrorDiagnostics:"))) lines.append(line);
    return lines;
  }

  // Members are built in this order and destroyed in reverse: the path and the log directory come
  // from dir_, and the logger refers to output_, so each has to be declared after the one it uses.
  app::testing::TempDir dir_;
  QString path_ = dir_.filePath(QStringLiteral("preferences.json"));
  core::AppLogOutput output_{{QStringLiteral("tarnu"), [this] { return dir_.filePath(QStringLiteral("logs")); },
                              [] { return QDateTime::currentDateTime(); }}};
  core::AppLogger logger_{output_};
};

TEST_F(ErrorDiagnosticsNotifierTest, LoadsTheStoredIncidentsOnceAndAnUnreadableListLeavesPlainDiagnosesWithOneWarning) {
  // The notifier's diagnose() takes no time argument, so the incidents have to be recent by the
  // system clock; those dated from kDiagnosticsNow would not do.
  const QDateTime now = QDateTime::currentDateTime();
  {
    // A missing key and an empty list both mean that there is no history. Neither is an error, so
    // neither may leave a warning.
    ErrorDiagnosticsNotifier none(storeWith(std::nullopt), &logger_);
    EXPECT_TRUE(none.patterns().isEmpty());
    ErrorDiagnosticsNotifier empty(storeWith(QStringLiteral("[]")), &logger_);
    EXPECT_TRUE(empty.patterns().isEmpty());
  }
  EXPECT_TRUE(warnings().isEmpty());

  // Three incidents on one site within the last half hour make the pattern hot, which the title
  // prefix below confirms.
  const QString hot = incidents({{"vimeo", "geoRestricted", 30}, {"vimeo", "geoRestricted", 20}, {"vimeo", "geoRestricted", 10}}, now);
  ErrorDiagnosticsNotifier loaded(storeWith(hot), &logger_);
  ASSERT_EQ(loaded.patterns().size(), 1);
  EXPECT_TRUE(loaded.diagnose(failed(DownloadErrorCode::geoRestricted)).title.startsWith(QStringLiteral("Repeated problem: ")));

  // One element without its time spoils the whole list: nothing is sharpened, one line is logged,
  // and the stored text stays as it was.
  QString broken = hot;
  // Renames the time key of the last incident only. The search text is five characters long and so
  // is its replacement, so the JSON stays well formed and the first two incidents stay readable.
  broken.replace(broken.lastIndexOf(QStringLiteral(",\"t\":")), 5, QStringLiteral(",\"x\":"));
  std::shared_ptr<preferences::PreferenceStore> store = storeWith(broken);
  ErrorDiagnosticsNotifier spoiled(store, &logger_);
  EXPECT_TRUE(spoiled.patterns().isEmpty());
  // The diagnosis must equal one made without patterns, although two of the three stored incidents
  // could still be read.
  EXPECT_EQ(spoiled.diagnose(failed(DownloadErrorCode::geoRestricted)), diagnoseDownload(failed(DownloadErrorCode::geoRestricted), {}, now));
  const QStringList logged = warnings();
  ASSERT_EQ(logged.size(), 1) << logged.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(logged[0].contains(QStringLiteral("ErrorDiagnostics: failed to load: "))) << logged[0].toStdString();
  // A failed load must not overwrite or clear the stored text.
  EXPECT_EQ(store->getString(QString::fromLatin1(kErrorIncidentsKey)).dataOrThrow(), broken);

  // A value that is not a text at all is unreadable too.
  {
    // The inner scope closes the file, and so writes it out, before the store below opens it.
    QFile out(path_);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(R"({"agent_error_incidents": 5})");
  }
  ErrorDiagnosticsNotifier number(settings::testing::openStore(path_), &logger_);
  EXPECT_TRUE(number.patterns().isEmpty());
  // The log still holds the line for the broken list, so two lines in all mean that this load
  // added exactly one.
  EXPECT_EQ(warnings().size(), 2);
}

}  // namespace
}  // namespace app::support
