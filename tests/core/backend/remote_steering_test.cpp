// What the backend steers: engine kill switches from the flags (kept across a restart where they
// must be), the flag refresher, the announcements shown and the remote configuration's fetch.

#include "backend_test_support.h"
#include "core/backend/announcements.h"
#include "core/backend/backend_service.h"
#include "core/backend/engine_kill_switches.h"
#include "core/backend/feature_flag_refresher.h"
#include "core/errors/result.h"
#include "core/files/file_digest.h"
#include "core/preferences/preference_store.h"
#include "core/reporting/telemetry_policy.h"

#include <QCoro/QCoroTimer>
#include <nlohmann/json.hpp>

#include <QtCore/QTimeZone>

namespace app::backend {
namespace {

using nlohmann::ordered_json;
using testing::BackendFixture;

const QString kSteeringKey = QStringLiteral("mdk_steering0123456789abcdef");

class RemoteSteeringTest : public BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    EngineKillSwitches::resetForTesting();
    finish(store_->write(QString::fromLatin1(credential_keys::kApiKey), kSteeringKey));
    backend_.acceptKey(kSteeringKey);
    client_ = makeClient();
    service_ = std::make_shared<BackendService>(client_, std::make_shared<core::TelemetryPolicy>(true, true));
  }
  void TearDown() override {
    EngineKillSwitches::resetForTesting();
    BackendFixture::TearDown();
  }
  QList<FeatureFlagResponse> fetchFlags(const char* answer) {
    backend_.setData(QStringLiteral("/config/flags"), ordered_json::parse(answer));
    return finish(service_->getFlags()).dataOrThrow();
  }
  // The preference file as the next launch opens it.
  std::shared_ptr<preferences::PreferenceStore> reopen() {
    // Once the writes made so far are on disk.
    EXPECT_TRUE(finish(preferences_->reload()).isSuccess());
    return settings::testing::openStore(dir_.filePath(QStringLiteral("preferences.json")));
  }

  std::shared_ptr<BackendClient> client_;
  std::shared_ptr<BackendService> service_;
};

TEST_F(RemoteSteeringTest, EngineFlagsFlipTheSwitchesAndTheStoredOneSurvivesARestart) {
  const QList<FeatureFlagResponse> flags = fetchFlags(R"([
      {"key": "engine_gpu_encode_off", "enabled": true},
      {"key": "engine_startup_interruption_requeue_off", "enabled": true},
      {"key": "engine_native_hash_off", "enabled": true},
      {"key": "engine_link_delivery_off", "enabled": false},
      {"key": "engine_warp_drive_off", "enabled": true},
      {"key": "new_home", "enabled": true}])");
  EXPECT_EQ(EngineKillSwitches::activeKeys(flags),
            (QStringList{QStringLiteral("engine_native_hash_off"), QStringLiteral("engine_startup_interruption_requeue_off"),
                         QStringLiteral("engine_gpu_encode_off")}));
  EngineKillSwitches::apply(flags, preferences_);
  EXPECT_TRUE(EngineKillSwitches::startupInterruptionRequeueOff());
  EXPECT_TRUE(EngineKillSwitches::nativeHashOff());
  EXPECT_TRUE(core::FileDigest::nativeHashingDisabled());
  EXPECT_FALSE(EngineKillSwitches::linkDeliveryOff());
  ASSERT_TRUE(settings::testing::waitUntil([&] {
    return preferences_->getBool(QStringLiteral("engine_codec_request_container_first_off")).dataOrNull().has_value();
  }));

  // The next launch: only the stored switch comes back before any flags arrive.
  EngineKillSwitches::resetForTesting();
  preferences_ = reopen();
  ASSERT_TRUE(preferences_);
  EngineKillSwitches::loadPersisted(*preferences_);
  EXPECT_TRUE(EngineKillSwitches::startupInterruptionRequeueOff());
  EXPECT_FALSE(EngineKillSwitches::nativeHashOff());
  EXPECT_FALSE(EngineKillSwitches::unprovenPartialRestartOff());

  // A later fetch without them turns both off, the stored one too.
  const QList<FeatureFlagResponse> later = fetchFlags(R"([{"key": "engine_gpu_encode_off", "enabled": false}])");
  EXPECT_TRUE(EngineKillSwitches::activeKeys(later).isEmpty());
  EngineKillSwitches::apply(later, preferences_);
  EXPECT_FALSE(EngineKillSwitches::startupInterruptionRequeueOff());
  ASSERT_TRUE(settings::testing::waitUntil([&] {
    return preferences_->getBool(QStringLiteral("engine_startup_interruption_requeue_off")).dataOrNull() ==
           std::optional<bool>(false);
  }));
  EngineKillSwitches::resetForTesting();
  preferences_ = reopen();
  EngineKillSwitches::loadPersisted(*preferences_);
  EXPECT_FALSE(EngineKillSwitches::startupInterruptionRequeueOff());
}

TEST_F(RemoteSteeringTest, StoredSwitchesGiveWayToFlagsThatCameFirst) {
  finish(preferences_->setBool(QStringLiteral("engine_unproven_partial_restart_off"), true));
  EngineKillSwitches::apply({}, nullptr);
  EngineKillSwitches::loadPersisted(*preferences_);
  EXPECT_FALSE(EngineKillSwitches::unprovenPartialRestartOff());
}

TEST_F(RemoteSteeringTest, TheFlagRefresherNeverOverlapsASlowFetch) {
  int calls = 0;
  bool release = false;
  FeatureFlagRefresher refresher([&]() -> QCoro::Task<void> {
    ++calls;
    while (!release) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    throw std::runtime_error("backend down");
  });
  refresher.tick();
  refresher.tick();
  EXPECT_EQ(calls, 1);
  release = true;
  ASSERT_TRUE(settings::testing::waitUntil([&] { return !refresher.isRefreshing(); }));
  refresher.tick();
  EXPECT_EQ(calls, 2);
  refresher.start();
  EXPECT_TRUE(refresher.isRunning());
  refresher.stop();
  EXPECT_FALSE(refresher.isRunning());
}

TEST_F(RemoteSteeringTest, AnnouncementsShowWithinTheirTimesAndDismissals) {
  const QDateTime now(QDate(2026, 12, 31), QTime(12, 0), QTimeZone::utc());
  const auto announcement = [](const char* id, const char* type, std::optional<QString> starts = {},
                               std::optional<QString> expires = {}) {
    AnnouncementResponse record;
    record.id = QString::fromLatin1(id);
    record.type = QString::fromLatin1(type);
    record.startsAt = std::move(starts);
    record.expiresAt = std::move(expires);
    return record;
  };
  const std::vector<AnnouncementResponse> all = {
      announcement("soon", "info", QStringLiteral("2026-12-31T12:10:00Z")),
      announcement("started", "info", QStringLiteral("2026-12-31T13:00:00+02:00")),
      announcement("unreadable start", "info", QStringLiteral("tomorrow")),
      announcement("expired", "info", {}, QStringLiteral("2026-12-31T11:59:59.000Z")),
      announcement("expires now", "info", {}, QStringLiteral("2026-12-31T12:00:00Z")),
      announcement("dismissed", "info"),
      announcement("dismissed critical", "critical"),
      announcement("hidden critical", "critical"),
  };
  const QSet<QString> dismissed = {QStringLiteral("dismissed"), QStringLiteral("dismissed critical")};
  const QSet<QString> hidden = {QStringLiteral("hidden critical")};
  const auto ids = [](const std::vector<AnnouncementResponse>& shown) {
    QStringList list;
    for (const AnnouncementResponse& record : shown) list.append(record.id);
    return list;
  };
  EXPECT_EQ(ids(visibleAnnouncements(all, hidden, now, dismissed)),
            (QStringList{QStringLiteral("started"), QStringLiteral("unreadable start"), QStringLiteral("expires now"),
                         QStringLiteral("dismissed critical")}));
  EXPECT_TRUE(ids(visibleAnnouncements(all, hidden, now.addSecs(600), dismissed)).startsWith(QStringLiteral("soon")));

  // Remembered across a restart: the plain one stays hidden, the critical one returns.
  finish(rememberAnnouncementDismissal(preferences_, announcement("dismissed", "info")));
  finish(rememberAnnouncementDismissal(preferences_, announcement("dismissed critical", "critical")));
  preferences_ = reopen();
  EXPECT_EQ(rememberedAnnouncementDismissals(*preferences_), QSet<QString>{QStringLiteral("dismissed")});

  EXPECT_FALSE(announcementsRefreshDue(std::nullopt, now));
  EXPECT_FALSE(announcementsRefreshDue(now, now.addSecs(29 * 60)));
  EXPECT_TRUE(announcementsRefreshDue(now, now.addSecs(30 * 60)));
}

TEST_F(RemoteSteeringTest, TheRemoteConfigurationIsFetchedFromTheBackendWhenTheCacheIsUnusable) {
  backend_.setData(QStringLiteral("/config/remote"),
                   ordered_json::parse(R"([{"key": "youtube_download_policy_v1", "value": "{}", "value_type": "json"}])"));
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const struct {
    const char* name;
    std::optional<QString> cache;
    qint64 fetchedAtOffsetMs;
  } cases[] = {
      {"no cache", std::nullopt, 0},
      {"not JSON", QStringLiteral("{oops"), -1000},
      {"not a list", QStringLiteral(R"({"key": "a"})"), -1000},
      {"written in the future", QStringLiteral(R"([{"key": "old", "value": "1", "value_type": "int"}])"), 3600 * 1000},
  };
  int requests = 0;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    if (item.cache) {
      finish(preferences_->setString(QString(RemoteConfigCacheService::kCacheKey), *item.cache));
      finish(preferences_->setInt(QString(RemoteConfigCacheService::kFetchedAtKey), now.toMSecsSinceEpoch() + item.fetchedAtOffsetMs));
    }
    auto cache = RemoteConfigCacheService::create(preferences_, remoteConfigFetchFrom(service_), [now] { return now; });
    const QList<RemoteConfigResponse> entries = finish(cache->loadIfStale());
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].valueType, QStringLiteral("json"));
    EXPECT_EQ(backend_.requestCount(QStringLiteral("/config/remote")), ++requests);
    // Written now: the next load is served from the cache.
    EXPECT_EQ(finish(cache->loadIfStale()), entries);
    EXPECT_EQ(backend_.requestCount(QStringLiteral("/config/remote")), requests);
    finish(preferences_->remove(QString(RemoteConfigCacheService::kFetchedAtKey)));
  }
}

}  // namespace
}  // namespace app::backend
