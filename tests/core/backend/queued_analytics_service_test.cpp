#include "core/backend/queued_analytics_service.h"

#include "backend_test_support.h"
#include "core/backend/backend_service.h"
#include "core/constants/app_constants.h"
#include "core/errors/result.h"
#include "core/reporting/telemetry_policy.h"

#include <nlohmann/json.hpp>

#include <QtCore/QDir>
#include <QtCore/QTimeZone>
#include <QtCore/QUrl>

#include <cmath>
#include <limits>

namespace app::backend {
namespace {

using app::testing::LoopbackBackend;
using nlohmann::ordered_json;
using testing::BackendFixture;

const QString kAnalyticsKey = QStringLiteral("mdk_analytics0123456789abcdef");
const QString kEventsRoute = QStringLiteral("/analytics/events");

// The timed flush, fired by the test.
class ManualTimer final : public FlushTimer {
 public:
  void start(std::chrono::milliseconds delay, std::function<void()> action) override {
    ++starts;
    lastDelay = delay;
    pending = true;
    action_ = std::move(action);
  }
  void cancel() override { pending = false; }
  bool isPending() const override { return pending; }
  void fire() {
    pending = false;
    if (action_) action_();
  }

  int starts = 0;
  bool pending = false;
  std::chrono::milliseconds lastDelay{0};

 private:
  std::function<void()> action_;
};

class QueuedAnalyticsTest : public BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    finish(store_->write(QString::fromLatin1(credential_keys::kApiKey), kAnalyticsKey));
    backend_.acceptKey(kAnalyticsKey);
    client_ = makeClient();
    backendService_ = std::make_shared<BackendService>(client_, policy_);
  }
  std::unique_ptr<QueuedAnalyticsService> makeService(bool sendOnlyOnceStarted = false) {
    QueuedAnalyticsService::Options options;
    options.sendOnlyOnceStarted = sendOnlyOnceStarted;
    options.identityReady = [this]() -> QCoro::Task<bool> { co_return registered_; };
    options.clock = [this] { return now_; };
    options.timer = timer_;
    return std::make_unique<QueuedAnalyticsService>(backendService_, policy_, options);
  }
  // Every event sent so far, in order, with its data decoded.
  std::vector<std::pair<std::string, ordered_json>> sentEvents(qsizetype fromRequest = 0) {
    std::vector<std::pair<std::string, ordered_json>> events;
    for (const ordered_json& body : backend_.bodiesOf(kEventsRoute).mid(fromRequest)) {
      for (const ordered_json& event : body["events"])
        events.emplace_back(event["event_type"].get<std::string>(), ordered_json::parse(event["event_data"].get<std::string>()));
    }
    return events;
  }
  static AnalyticsProperties numbered(int n) { return {{QStringLiteral("n"), n}}; }

  std::shared_ptr<core::TelemetryPolicy> policy_ = std::make_shared<core::TelemetryPolicy>(true, true);
  std::shared_ptr<ManualTimer> timer_ = std::make_shared<ManualTimer>();
  std::shared_ptr<BackendClient> client_;
  std::shared_ptr<BackendService> backendService_;
  bool registered_ = true;
};

TEST_F(QueuedAnalyticsTest, EventsAreGatedByTheirCategoryAndCarryTheAddedFields) {
  auto service = makeService();
  policy_->setSwitches(true, false);
  service->track(QStringLiteral("url_pasted"), {});
  service->trackIn(TelemetryCategory::diagnostics, QStringLiteral("download_stalled"), {});
  service->trackIn(TelemetryCategory::essential, QStringLiteral("kept"), {});
  policy_->setSwitches(true, true);
  service->track(QStringLiteral("download_start"), {{QStringLiteral("retry_source"), QStringLiteral("auto")},
                                                    {QStringLiteral("advice_id"), QStringLiteral("a1")},
                                                    {QStringLiteral("build"), QStringLiteral("mine")},
                                                    {QStringLiteral("site"), QStringLiteral("youtube")}});
  // Queued before crash reports went off: the diagnostics-only fields go then.
  policy_->setSwitches(false, true);
  service->track(QStringLiteral("download_start"), {{QStringLiteral("retry_source"), QStringLiteral("auto")}});
  ASSERT_TRUE(finish(service->flush()));
  const auto sent = sentEvents();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].first, "kept");
  EXPECT_EQ(sent[1].first, "download_start");
  std::vector<std::string> keys;
  for (const auto& item : sent[1].second.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"build", "site", "client_ts_ms", "app_version"}));
  EXPECT_EQ(sent[1].second["build"], core::AppConstants::buildNumber().toStdString());
  EXPECT_EQ(sent[1].second["client_ts_ms"], now_.toMSecsSinceEpoch());
  EXPECT_FALSE(sent[2].second.contains("retry_source"));
}

TEST_F(QueuedAnalyticsTest, PropertiesAreSentInTheirWireFormOrTheEventIsDropped) {
  const struct {
    const char* name;
    QVariant value;
    std::optional<ordered_json> sent;
  } cases[] = {
      {"time", QDateTime(QDate(2026, 12, 31), QTime(13, 0), QTimeZone(3600)), ordered_json("2026-12-31T12:00:00.000Z")},
      {"nan", std::numeric_limits<double>::quiet_NaN(), ordered_json(nullptr)},
      {"infinity", -std::numeric_limits<double>::infinity(), ordered_json(nullptr)},
      {"integer", qint64(1) << 40, ordered_json(qint64(1) << 40)},
      {"nested", QVariantMap{{QStringLiteral("a"), QVariantList{1, true, QStringLiteral("x")}}},
       ordered_json{{"a", ordered_json::array({1, true, "x"})}}},
      {"invalid", QVariant(), ordered_json(nullptr)},
      {"link object", QUrl(QStringLiteral("https://example.org")), std::nullopt},
      {"bytes", QByteArray("raw"), std::nullopt},
      {"object inside a list", QVariantList{QUrl()}, std::nullopt},
      {"a megabyte", QString(1 << 20, QLatin1Char('x')), std::nullopt},
  };
  auto service = makeService();
  for (const auto& item : cases) service->track(QString::fromLatin1(item.name), {{QStringLiteral("value"), item.value}});
  ASSERT_TRUE(finish(service->flush()));
  std::map<std::string, ordered_json> sent;
  for (const auto& [name, data] : sentEvents()) sent[name] = data["value"];
  for (const auto& item : cases) {
    if (item.sent) {
      EXPECT_EQ(sent[item.name], *item.sent) << item.name;
    } else {
      EXPECT_FALSE(sent.contains(item.name)) << item.name;
    }
  }
  EXPECT_EQ(analyticsWireValue(QUrl()).exceptionOrNull()->toString(), QStringLiteral("Exception: not sent: QUrl"));
}

// The queue keeps what callers give it; personal values leave the device only scrubbed, by the
// sender, while the rest of the event arrives as it was tracked.
TEST_F(QueuedAnalyticsTest, PersonalValuesNeverReachTheBackendWhileTheEventsDo) {
  const QString home = QDir::homePath();
  const QString jwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.c2lnbmF0dXJlc2lnbmF0dXJl");
  const struct {
    const char* name;
    QVariant value;
    QString secret;
  } cases[] = {
      {"home path", home + QStringLiteral("/Videos/holiday clip.mp4"), home},
      {"file link", QUrl::fromLocalFile(home + QStringLiteral("/Music/a.m4a")).toString(), home},
      {"e-mail", QStringLiteral("written by someone@example.org"), QStringLiteral("someone@example.org")},
      {"query token", QStringLiteral("https://cdn.example/v.mp4?token=Zk9xq2LrT7mN4pW8sV1c"), QStringLiteral("Zk9xq2LrT7mN4pW8sV1c")},
      {"fragment token", QStringLiteral("https://host.example/cb#access_token=Qw3rTy7uI9oP1aS5dF"), QStringLiteral("Qw3rTy7uI9oP1aS5dF")},
      {"api key", QStringLiteral("key ") + kAnalyticsKey, kAnalyticsKey},
      {"web token", QStringLiteral("Authorization failed for ") + jwt, jwt},
      {"path in a list", QVariantList{QStringLiteral("ok"), home + QStringLiteral("/Downloads/x.webm")}, home},
      {"credential key", QVariantMap{{QStringLiteral("password"), QStringLiteral("hunter2hunter2")}}, QStringLiteral("hunter2hunter2")},
  };
  auto service = makeService();
  for (const auto& item : cases)
    service->track(QString::fromLatin1(item.name),
                   {{QStringLiteral("value"), item.value}, {QStringLiteral("platform"), QStringLiteral("youtube")}});
  ASSERT_TRUE(finish(service->flush()));
  ASSERT_EQ(backend_.requestCount(kEventsRoute), 1);
  const QByteArray body = backend_.requestsFor(kEventsRoute).front().body;
  for (const auto& item : cases) EXPECT_FALSE(body.contains(item.secret.toUtf8())) << item.name;
  const auto sent = sentEvents();
  ASSERT_EQ(sent.size(), std::size(cases));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].first, cases[i].name);
    EXPECT_EQ(sent[i].second["platform"], "youtube") << cases[i].name;
  }
}

TEST_F(QueuedAnalyticsTest, TheFiftiethEventFlushesAtOnceAndTheTimerIsNeverPushedBack) {
  auto service = makeService();
  for (int i = 0; i < 49; ++i) service->track(QStringLiteral("e"), numbered(i));
  EXPECT_EQ(timer_->starts, 1);
  EXPECT_EQ(timer_->lastDelay, std::chrono::seconds(60));
  EXPECT_EQ(backend_.requestCount(kEventsRoute), 0);
  service->track(QStringLiteral("e"), numbered(49));
  ASSERT_TRUE(settings::testing::waitUntil([&] { return backend_.requestCount(kEventsRoute) == 1 && !service->isFlushing(); }));
  EXPECT_EQ(sentEvents().size(), 50u);
  EXPECT_FALSE(timer_->pending);

  // Three events 0 s, 30 s and 59 s apart: one timer from the first, all three sent by it.
  for (int i = 0; i < 3; ++i) service->track(QStringLiteral("t"), numbered(i));
  EXPECT_EQ(timer_->starts, 2);
  timer_->fire();
  ASSERT_TRUE(settings::testing::waitUntil([&] { return backend_.requestCount(kEventsRoute) == 2 && !service->isFlushing(); }));
  EXPECT_EQ(backend_.bodiesOf(kEventsRoute).back()["events"].size(), 3u);
  EXPECT_TRUE(service->queued().empty());
}

TEST_F(QueuedAnalyticsTest, AFailedBatchGoesBackInFrontOfNewerEvents) {
  auto service = makeService();
  for (int i = 0; i < 49; ++i) service->track(QStringLiteral("old"), numbered(i));
  backend_.script(kEventsRoute, LoopbackBackend::errorEnvelope(500, QStringLiteral("SERVER_ERROR")));
  auto flushing = service->flush();
  ASSERT_TRUE(service->isFlushing());
  for (int i = 0; i < 10; ++i) service->track(QStringLiteral("new"), numbered(i));
  EXPECT_FALSE(finish(std::move(flushing)));
  ASSERT_EQ(service->queued().size(), 59u);
  EXPECT_EQ(service->queued().front().name, QStringLiteral("old"));
  EXPECT_EQ((*service->queued()[48].properties)["n"], 48);
  EXPECT_EQ(service->queued()[49].name, QStringLiteral("new"));
  EXPECT_TRUE(timer_->pending);

  ASSERT_TRUE(finish(service->flush()));
  const auto sent = sentEvents(1);
  ASSERT_EQ(sent.size(), 59u);
  EXPECT_EQ(sent[0].first, "old");
  EXPECT_EQ(sent[58].first, "new");
  EXPECT_EQ(sent[58].second["n"], 9);
}

TEST_F(QueuedAnalyticsTest, TrimmingKeepsTheOutcomeEvents) {
  const auto queueOf = [](int plain, int kept) {
    std::deque<QueuedAnalyticsService::QueuedEvent> queue;
    for (int i = 0; i < plain + kept; ++i) {
      queue.push_back({i < plain ? QStringLiteral("url_pasted") : QStringLiteral("download_complete"),
                       std::make_shared<const ordered_json>(ordered_json{{"n", i}}), TelemetryCategory::usage});
    }
    return queue;
  };
  auto queue = queueOf(140, 20);
  QueuedAnalyticsService::trimToCap(queue);
  ASSERT_EQ(queue.size(), 150u);
  EXPECT_EQ((*queue[129].properties)["n"], 129);
  EXPECT_EQ((*queue[130].properties)["n"], 140);
  EXPECT_EQ(queue.back().name, QStringLiteral("download_complete"));

  auto protectedOnly = queueOf(0, 151);
  QueuedAnalyticsService::trimToCap(protectedOnly);
  ASSERT_EQ(protectedOnly.size(), 150u);
  EXPECT_EQ((*protectedOnly.back().properties)["n"], 149);
}

TEST_F(QueuedAnalyticsTest, AnUnregisteredDeviceWaitsUpToTwoMinutes) {
  registered_ = false;
  auto service = makeService();
  service->track(QStringLiteral("e"), {});
  EXPECT_FALSE(finish(service->flush()));
  now_ = now_.addSecs(119);
  EXPECT_FALSE(finish(service->flush()));
  EXPECT_EQ(backend_.requestCount(kEventsRoute), 0);
  now_ = now_.addSecs(1);
  EXPECT_TRUE(finish(service->flush()));
  EXPECT_EQ(backend_.requestCount(kEventsRoute), 1);
}

TEST_F(QueuedAnalyticsTest, SwitchingUsageOffDropsQueuedUsageEventsAtOnce) {
  auto service = makeService();
  for (int i = 0; i < 10; ++i) service->track(QStringLiteral("url_pasted"), numbered(i));
  ASSERT_TRUE(timer_->pending);
  policy_->setSwitches(std::nullopt, false);
  EXPECT_TRUE(service->queued().empty());
  EXPECT_FALSE(timer_->pending);
  policy_->setSwitches(std::nullopt, true);
  EXPECT_TRUE(finish(service->flush()));
  EXPECT_EQ(backend_.requestCount(kEventsRoute), 0);
}

TEST_F(QueuedAnalyticsTest, ABackendThatIsDownGetsOneBatchPerFlushAndTheQueueStaysBounded) {
  for (int i = 0; i < 100; ++i) backend_.script(kEventsRoute, LoopbackBackend::errorEnvelope(503, QStringLiteral("DOWN")));
  auto service = makeService();
  for (int i = 0; i < 10000; ++i) {
    service->track(QStringLiteral("e"), numbered(i));
    ASSERT_LE(service->queued().size(), 150u);
  }
  ASSERT_TRUE(settings::testing::waitUntil([&] { return !service->isFlushing(); }));
  const int afterBurst = backend_.requestCount(kEventsRoute);
  EXPECT_GE(afterBurst, 1);
  EXPECT_LE(service->queued().size(), 150u);
  // Each timed flush sends one batch and stops at its failure.
  for (int minute = 1; minute <= 3; ++minute) {
    ASSERT_TRUE(timer_->pending);
    timer_->fire();
    ASSERT_TRUE(settings::testing::waitUntil([&] { return backend_.requestCount(kEventsRoute) == afterBurst + minute && !service->isFlushing(); }));
  }
  EXPECT_EQ(service->queued().size(), 150u);
}

// Events keep coming while the backend is down: after a failed batch the queue waits for its timed
// flush instead of trying again with every event that finds 50 queued.
TEST_F(QueuedAnalyticsTest, AfterAFailedBatchNewEventsWaitForTheTimedFlush) {
  for (int i = 0; i < 10; ++i) backend_.script(kEventsRoute, LoopbackBackend::errorEnvelope(503, QStringLiteral("DOWN")));
  auto service = makeService();
  for (int i = 0; i < 50; ++i) service->track(QStringLiteral("e"), numbered(i));
  ASSERT_TRUE(settings::testing::waitUntil([&] { return backend_.requestCount(kEventsRoute) == 1 && !service->isFlushing(); }));
  for (int i = 0; i < 30; ++i) {
    service->track(QStringLiteral("later"), numbered(i));
    ASSERT_FALSE(service->isFlushing()) << "event " << i << " started another flush";
    settings::testing::drainEvents();
  }
  EXPECT_EQ(backend_.requestCount(kEventsRoute), 1);
  ASSERT_TRUE(timer_->pending);
  timer_->fire();
  ASSERT_TRUE(settings::testing::waitUntil([&] { return backend_.requestCount(kEventsRoute) == 2 && !service->isFlushing(); }));
  // Still down: the next event waits again.
  service->track(QStringLiteral("later"), numbered(30));
  EXPECT_FALSE(service->isFlushing());
}

TEST_F(QueuedAnalyticsTest, StartAndDisposeOpenAndCloseTheSession) {
  auto service = makeService();
  service->start();
  service->track(QStringLiteral("url_pasted"), {});
  finish(service->dispose());
  const auto sent = sentEvents();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent.front().first, "app_open");
  EXPECT_EQ(sent.back().first, "app_close");
  EXPECT_FALSE(timer_->pending);
  // Stopped: nothing is timed any more, and the switches are no longer followed.
  service->track(QStringLiteral("late"), {});
  EXPECT_FALSE(timer_->pending);
  policy_->setSwitches(std::nullopt, false);
  EXPECT_EQ(service->queued().size(), 1u);
}

// The app's queue: events before the session opens wait for it, even past the threshold and the
// timer; one never opened sends nothing, also when it is disposed.
TEST_F(QueuedAnalyticsTest, AQueueThatWaitsForTheSessionSendsNothingBeforeItOpens) {
  auto service = makeService(true);
  for (int n = 0; n < QueuedAnalyticsService::kFlushThreshold + 5; ++n) service->track(QStringLiteral("early"), numbered(n));
  EXPECT_FALSE(timer_->pending);
  EXPECT_FALSE(service->isFlushing());
  EXPECT_FALSE(finish(service->flush()));
  EXPECT_EQ(backend_.requestCount(kEventsRoute), 0);

  service->start();
  ASSERT_TRUE(finish(service->flush()));
  const auto sent = sentEvents();
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(QueuedAnalyticsService::kFlushThreshold + 6));
  EXPECT_EQ(sent.front().first, "early");
  EXPECT_EQ(sent.back().first, "app_open");

  auto unopened = makeService(true);
  unopened->track(QStringLiteral("early"), {});
  finish(unopened->dispose());
  EXPECT_EQ(backend_.requestCount(kEventsRoute), 2);
  EXPECT_TRUE(unopened->queued().empty());
}

}  // namespace
}  // namespace app::backend
