/*
 * Tests which advice a failed download gets, first through plain functions and then through a
 * notifier that learns from retries. In the notifier, `cardShown` notes when advice appeared,
 * `cardRetried` opens a pending retry, and `observe` follows the download until that retry ends.
 * Failing again with the same code after at least a minute marks the advice as disproven for the
 * current app version. Records and reported keys go to the preference store, where a notifier
 * built later picks them up. The clock, version and published advice are fixture fields read
 * through lambdas, so tests move time and versions without waiting.
 */
#include "features/incidents/domain/failure_advice.h"

#include "core/preferences/preference_store.h"
#include "features/downloads/records/download_entity.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace app::incidents {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using ::app::testing::awaitTask;

// A fixed instant to which the tests add exact durations, so the limits can be checked to the
// microsecond without the real clock.
const IncidentTime kAdviceNow{std::chrono::seconds(1'800'000'000)};

// Without a minimum the advice fits any app version used here.
FeedAdvice macAdvice(const char* code, const char* id, const char* minimum = "") {
  return FeedAdvice{QStringLiteral("macos"), QString::fromLatin1(code), QString::fromLatin1(id), QString::fromLatin1(minimum)};
}

TEST(FailureAdviceRulesTest, PublishedAdviceMustFitThisVersionAndNameAKnownHint) {
  struct Case {
    const char* name;
    QList<FeedAdvice> advices;
    std::optional<QString> chosen;
  } cases[] = {
      {"nothing published", {}, std::nullopt},
      {"a hint id", {macAdvice("sslError", "connectionRefused")}, QStringLiteral("connectionRefused")},
      {"a special id", {macAdvice("sslError", "tlsIntercepted", "5.0")}, QStringLiteral("tlsIntercepted")},
      {"a newer app version needed", {macAdvice("sslError", "tlsIntercepted", "5.3")}, std::nullopt},
      {"an unknown id, then a good one", {macAdvice("sslError", "rebootTheRouter"), macAdvice("sslError", "macPythonCertificates")},
       QStringLiteral("macPythonCertificates")},
      {"the browser context code is no hint", {macAdvice("sslError", "browserContextRequired")}, std::nullopt},
      {"another platform", {FeedAdvice{QStringLiteral("windows"), QStringLiteral("sslError"), QStringLiteral("sslError"), {}}},
       std::nullopt},
      {"another code", {macAdvice("networkTimeout", "sslError")}, std::nullopt},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    // Each case is asked for the same version and code. A minimum of 5.0 is met by 5.2.0 and one
    // of 5.3 is not. An entry that does not qualify is passed over and the search goes on, which
    // is why the known id after `rebootTheRouter` is still found.
    const std::optional<FeedAdvice> chosen = publishedAdvice(one.advices, QStringLiteral("5.2.0"), QStringLiteral("sslError"));
    // Only the id is compared, wrapped in an optional so that finding nothing equals an expected
    // nothing.
    EXPECT_EQ(chosen ? std::optional(chosen->adviceId) : std::nullopt, one.chosen);
  }
  EXPECT_FALSE(defaultAdviceId(downloads::DownloadErrorCode::browserContextRequired));
  EXPECT_EQ(defaultAdviceId(downloads::DownloadErrorCode::networkTimeout), QStringLiteral("networkTimeout"));
  EXPECT_EQ(adviceAction(QStringLiteral("macPythonCertificates")), AdviceAction::showMeHow);
  EXPECT_EQ(adviceAction(QStringLiteral("sslError")), AdviceAction::none);
  // A text equal to its translation key would mean that the lookup found no entry, so the texts
  // must differ from the keys.
  EXPECT_NE(adviceText(QStringLiteral("networkTimeout")), QStringLiteral("errorFeedback.hint.networkTimeout"));
  EXPECT_NE(adviceText(QStringLiteral("tlsIntercepted")), QStringLiteral("binaryUpdate.hintTlsIntercepted"));
}

TEST(FailureAdviceRulesTest, ADisprovenAdviceCountsOnlyForItsVersionAndPublishedAdvice) {
  // The record says that the advice failed in version 5.2 for the download with key k1. The calls
  // below vary the version, the download key and the published advice around it.
  const DisprovenAdvice record{QStringLiteral("sslError"), QStringLiteral("sslError"), QStringLiteral("5.2"), QString(),
                               QStringLiteral("k1"), kAdviceNow};
  const auto advice = [&](const QString& version, const QString& key, const std::optional<FeedAdvice>& published) {
    return cardAdvice(version, QStringLiteral("sslError"), record, key, QStringLiteral("sslError"), published);
  };
  // In the same version the download that disproved the advice still shows it, marked as such,
  // while another download, k2, gets no advice at all. The last flag is true in both cases because
  // the record is in force.
  EXPECT_EQ(advice(QStringLiteral("5.2"), QStringLiteral("k1"), std::nullopt), (CardAdvice{QStringLiteral("sslError"), true, true}));
  EXPECT_EQ(advice(QStringLiteral("5.2"), QStringLiteral("k2"), std::nullopt), (CardAdvice{std::nullopt, false, true}));
  // The record does not count for 5.3, so the advice returns with both flags off.
  EXPECT_EQ(advice(QStringLiteral("5.3"), QStringLiteral("k2"), std::nullopt), (CardAdvice{QStringLiteral("sslError"), false, false}));
  // Newly published advice, even of the same id, cancels the record at once.
  EXPECT_EQ(advice(QStringLiteral("5.2"), QStringLiteral("k2"), macAdvice("sslError", "sslError")),
            (CardAdvice{QStringLiteral("sslError"), false, false}));
  EXPECT_EQ(cardAdvice(QStringLiteral("5.2"), std::nullopt, std::nullopt, QStringLiteral("k"), QStringLiteral("x"), std::nullopt),
            CardAdvice{});
}

TEST(FailureAdviceRulesTest, OnlyNetworkAdviceAwaitedAMinuteAndFailingTheSameWayIsDisproven) {
  // The two times are when the advice was shown and when the user retried. The gap between them
  // decides: exactly 60 seconds is enough, one microsecond less is not.
  const CardRetry base{QStringLiteral("k"), QStringLiteral("networkTimeout"), QStringLiteral("networkTimeout"), kAdviceNow,
                       kAdviceNow + 60s};
  struct Case {
    const char* name;
    CardRetry retry;
    QString failedWith;
    bool disproven;
  } cases[] = {
      {"a minute", base, QStringLiteral("networkTimeout"), true},
      {"a microsecond short", {base.downloadKey, base.errorCode, base.adviceId, kAdviceNow, kAdviceNow + 60s - 1us},
       QStringLiteral("networkTimeout"), false},
      {"30 seconds", {base.downloadKey, base.errorCode, base.adviceId, kAdviceNow, kAdviceNow + 30s}, QStringLiteral("networkTimeout"),
       false},
      {"another error after", base, QStringLiteral("sslError"), false},
      {"advice that is not about the network", {base.downloadKey, base.errorCode, QStringLiteral("botWall"), kAdviceNow, kAdviceNow + 1h},
       QStringLiteral("networkTimeout"), false},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    // The time passed in is the same for every case, so the differing verdicts come from the retry
    // itself and from the code it failed with. An hour of waiting does not help `botWall`, which
    // is not network advice.
    EXPECT_EQ(disprovenBy(one.retry, QStringLiteral("5.2"), one.failedWith, kAdviceNow, std::nullopt).has_value(), one.disproven);
  }
}

class FailureAdviceNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = awaitTask(preferences::PreferenceStore::open({dir_.filePath(QStringLiteral("preferences.json"))}));
    ASSERT_TRUE(opened.isSuccess());
    preferences_ = opened.dataOrThrow();
  }

  // Each call builds a new notifier over the same store, which is how the tests stand in for a
  // restart. The lambdas capture the fixture and read its fields when called, so a changed `now_`
  // or `published_` also reaches a notifier that already exists.
  std::unique_ptr<FailureAdviceNotifier> notifier() {
    FailureAdviceNotifier::Dependencies deps;
    deps.preferences = preferences_;
    deps.clock = [this] { return now_; };
    deps.appVersion = [this] { return version_; };
    deps.feedAdvice = [this] { return published_; };
    deps.track = [this](const QString& event, const QList<QPair<QString, QString>>& properties) {
      // Flattens an event to its name and the values of its first two properties, so a test can
      // compare it as one string. A missing property yields an empty value and no out-of-range
      // access.
      events_.append(event + QLatin1Char(' ') + properties.value(0).second + QLatin1Char(' ') + properties.value(1).second);
    };
    deps.openSupportFaq = [this](const QString& id) { opened_.append(id); };
    return std::make_unique<FailureAdviceNotifier>(std::move(deps));
  }

  static downloads::DownloadEntity download(qint64 id, downloads::DownloadStatus status, const QString& code) {
    downloads::DownloadEntity one;
    one.id = id;
    one.status = status;
    one.platform = QStringLiteral("vimeo");
    // The code travels only as the part of the message before the colon, so this format has to
    // match what the notifier takes apart.
    one.errorMessage = code + QStringLiteral(":detail");
    return one;
  }

  // What a restart reads back from the preference file.
  void flush() { ASSERT_TRUE(awaitTask(preferences_->setBool(QStringLiteral("flush"), true))); }

  // Declared before the store so that the folder is removed only after the fixture has let go of
  // the store.
  testing::TempDir dir_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  IncidentTime now_ = kAdviceNow;
  QString version_ = QStringLiteral("5.2");
  QList<FeedAdvice> published_;
  QStringList events_;
  QStringList opened_;
};

TEST_F(FailureAdviceNotifierTest, AdviceThatDidNotHelpIsReplacedByAPersonAndSurvivesARestart) {
  using downloads::DownloadStatus;
  const QString code = QStringLiteral("networkTimeout");
  auto advice = notifier();
  // Starts the waiting time. The card is not shown again below, so both retries are measured from
  // this moment.
  advice->cardShown(code, QStringLiteral("k1"), code);

  // Retried after 30 seconds and failed again the same way: nothing learnt.
  now_ += 30s;
  advice->cardRetried(1, code, QStringLiteral("k1"), code);
  advice->observe({download(1, DownloadStatus::queued, code)});
  advice->observe({download(1, DownloadStatus::failed, code)});
  EXPECT_TRUE(advice->state().disproven.isEmpty());

  // After a minute it is disproven.
  now_ += 30s;
  // 30 and 30 seconds make the full minute since the card was shown, although the first retry lies
  // in between.
  advice->cardRetried(1, code, QStringLiteral("k1"), code);
  advice->observe({download(1, DownloadStatus::failed, code)});  // not yet left the failed status
  // The list can still carry the old failure right after a retry. Judging it would blame the
  // advice for a failure that came before, so the retry stays pending until the download has been
  // seen in another status.
  EXPECT_TRUE(advice->hasPendingRetry(1));
  advice->observe({download(1, DownloadStatus::downloading, code)});
  advice->observe({download(1, DownloadStatus::failed, code)});
  EXPECT_FALSE(advice->hasPendingRetry(1));
  ASSERT_TRUE(advice->state().disproven.contains(code));
  // The download that disproved the advice keeps it on its card, and any other download with this
  // code gets none.
  EXPECT_EQ(advice->adviceFor(code, QStringLiteral("k1"), code), (CardAdvice{code, true, true}));
  EXPECT_EQ(advice->adviceFor(code, QStringLiteral("k2"), code), (CardAdvice{std::nullopt, false, true}));

  flush();
  // The second notifier has only the stored data to go by, so equal states show that the record
  // was saved completely.
  EXPECT_EQ(notifier()->state(), advice->state());
  // Another version forgets it at load.
  version_ = QStringLiteral("5.3");
  EXPECT_TRUE(notifier()->state().disproven.isEmpty());
}

TEST_F(FailureAdviceNotifierTest, RetriesThatEndOtherwiseLearnNothing) {
  using downloads::DownloadStatus;
  const QString code = QStringLiteral("sslError");
  auto advice = notifier();
  advice->cardShown(code, QStringLiteral("k"), code);
  // Well beyond the minute, so too short a wait cannot be the reason that nothing is learnt.
  now_ += 2min;
  struct Case {
    const char* name;
    QList<downloads::DownloadEntity> after;
  } cases[] = {
      {"cancelled", {download(3, DownloadStatus::cancelled, code)}},
      {"completed", {download(3, DownloadStatus::completed, code)}},
      {"gone", {}},
      {"failed with another code", {download(3, DownloadStatus::failed, QStringLiteral("networkTimeout"))}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    // Each case ends the pending retry, so the next one has to register it again.
    advice->cardRetried(3, code, QStringLiteral("k"), code);
    // The download leaves the failed status first. Without this step the case with another code
    // would be taken for the old failure and the retry would stay pending.
    advice->observe({download(3, DownloadStatus::queued, code)});
    // An empty list means that the download has disappeared, which closes the retry just as a
    // final status does.
    advice->observe(one.after);
    EXPECT_FALSE(advice->hasPendingRetry(3));
    EXPECT_TRUE(advice->state().disproven.isEmpty());
  }
  advice->cardRetried(3, code, QStringLiteral("k"), code);
  // A refused retry never starts, so there will be no status change to close it and it is dropped
  // directly.
  advice->cardRetryRefused(3);
  EXPECT_FALSE(advice->hasPendingRetry(3));
}

TEST_F(FailureAdviceNotifierTest, TheShownEventGoesOncePerAttemptAndCodeForTheNewest200) {
  {
    // The inner block ends this notifier before the restarted one reads the stored list.
    auto advice = notifier();
    advice->cardShown(QStringLiteral("sslError"), QStringLiteral("k0"), QStringLiteral("sslError"));
    // The same download key and code as before, so no second event is sent.
    advice->cardShown(QStringLiteral("sslError"), QStringLiteral("k0"), QStringLiteral("sslError"));
    EXPECT_EQ(events_, QStringList{QStringLiteral("failure_advice_shown k0 sslError")});
    // These 200 pairs join the one for k0, which makes 201. The list keeps the newest 200, so k0
    // drops out and k1 becomes the first.
    for (int i = 1; i <= 200; ++i) advice->cardShown(QStringLiteral("x"), QStringLiteral("k%1").arg(i), QStringLiteral("unknown"));
    EXPECT_EQ(advice->reportedKeys().size(), kMaxReportedAdviceKeys);
    EXPECT_EQ(advice->reportedKeys().front(), QStringLiteral("k1|unknown"));
    flush();
  }
  // Cleared so that the checks below count only what the restarted notifier sends.
  events_.clear();
  auto restarted = notifier();
  // k200 was the last pair added and is in the stored list, so it stays silent after the restart.
  restarted->cardShown(QStringLiteral("x"), QStringLiteral("k200"), QStringLiteral("unknown"));
  EXPECT_TRUE(events_.isEmpty());
  // The oldest pair fell out of the list, so it is reported again.
  restarted->cardShown(QStringLiteral("sslError"), QStringLiteral("k0"), QStringLiteral("sslError"));
  EXPECT_EQ(events_.size(), 1);
}

TEST_F(FailureAdviceNotifierTest, StoredRecordsAreReadOneByOneAndACorruptObjectIsIgnored) {
  // Only the first of the four records is usable. The second has a number as its advice id and
  // lacks fields, the third has an unreadable time, and the fourth belongs to version 5.1 while
  // the fixture runs 5.2. Each is dropped alone, without losing the good record or the reported
  // keys.
  const QString good = QString::fromStdString(
      ordered_json{{"disproven",
                    {{{"error_code", "sslError"}, {"advice_id", "sslError"}, {"app_version", "5.2"}, {"published", ""},
                      {"download_key", "k"}, {"at", "2027-01-01T10:00:00.000001Z"}},
                     {{"error_code", "networkTimeout"}, {"advice_id", 3}},
                     {{"error_code", "networkTimeout"}, {"advice_id", "networkTimeout"}, {"app_version", "5.2"}, {"published", ""},
                      {"download_key", "k"}, {"at", "yesterday"}},
                     {{"error_code", "connectionRefused"}, {"advice_id", "connectionRefused"}, {"app_version", "5.1"},
                      {"published", ""}, {"download_key", "k"}, {"at", "2027-01-01T10:00:00Z"}}}},
                   {"reported", {"k|sslError"}}}
          .dump());
  // Written before the notifier is built, since it loads its state at construction.
  ASSERT_TRUE(awaitTask(preferences_->setString(QLatin1String(kFailureAdviceKey), good)));
  auto advice = notifier();
  ASSERT_EQ(advice->state().disproven.keys(), QStringList{QStringLiteral("sslError")});
  // The stored time ends in a single microsecond, which QDateTime cannot hold, so the expected
  // value is the whole second plus 1us. A reader that rounds to milliseconds would fail here.
  EXPECT_EQ(advice->state().disproven.value(QStringLiteral("sslError")).at,
            incidentTimeOf(QDateTime::fromString(QStringLiteral("2027-01-01T10:00:00Z"), Qt::ISODate)) + 1us);
  EXPECT_EQ(advice->reportedKeys(), QStringList{QStringLiteral("k|sslError")});

  // Here the damage is in the shape of the data and not in a single record: a number in place of
  // the list, text that is no JSON, and a number among the reported keys. Each gives an empty
  // start and no error.
  for (const char* corrupt : {"{\"disproven\": 5}", "not json", "{\"reported\": [1]}"}) {
    SCOPED_TRACE(corrupt);
    ASSERT_TRUE(awaitTask(preferences_->setString(QLatin1String(kFailureAdviceKey), QString::fromLatin1(corrupt))));
    auto fresh = notifier();
    EXPECT_TRUE(fresh->state().disproven.isEmpty());
    EXPECT_TRUE(fresh->reportedKeys().isEmpty());
  }
}

TEST_F(FailureAdviceNotifierTest, ShowMeHowOpensTheFaqEntryOfTheAdvice) {
  // The temporary notifier lives until the end of this statement, and the opened id is kept in the
  // fixture, so it can still be checked afterwards.
  notifier()->openAdviceHelp(QStringLiteral("macPythonCertificates"));
  EXPECT_EQ(opened_, QStringList{QStringLiteral("macPythonCertificates")});
}

}  // namespace
}  // namespace app::incidents
