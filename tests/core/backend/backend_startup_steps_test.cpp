#include "core/backend/backend_startup_steps.h"

#include "backend_test_support.h"
#include "core/backend/announcements.h"
#include "core/backend/backend_service.h"
#include "core/backend/engine_kill_switches.h"
#include "core/backend/remote_config_cache_service.h"
#include "core/errors/result.h"
#include "core/reporting/telemetry_policy.h"

#include <nlohmann/json.hpp>

namespace app::backend {
namespace {

using nlohmann::ordered_json;
using testing::BackendFixture;

const QString kStartupKey = QStringLiteral("mdk_startup0123456789abcdef");

class BackendStartupStepsTest : public BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    EngineKillSwitches::resetForTesting();
    finish(store_->write(QString::fromLatin1(credential_keys::kApiKey), kStartupKey));
    backend_.acceptKey(kStartupKey);
    client_ = makeClient();
    service_ = std::make_shared<BackendService>(client_, std::make_shared<core::TelemetryPolicy>(true, true));
  }
  void TearDown() override {
    EngineKillSwitches::resetForTesting();
    BackendFixture::TearDown();
  }
  std::unique_ptr<BackendStartupSteps> makeSteps() {
    BackendStartupSteps::Dependencies deps;
    deps.backend = service_;
    deps.preferences = preferences_;
    deps.remoteConfig = RemoteConfigCacheService::create(preferences_, remoteConfigFetchFrom(service_), [this] { return now_; });
    deps.announcements = announcements_;
    deps.handEngineSwitches = [this](const QStringList& keys) { handed_.append(keys); };
    deps.clock = [this] { return now_; };
    return std::make_unique<BackendStartupSteps>(std::move(deps));
  }
  QStringList shownIds() const {
    QStringList ids;
    for (const AnnouncementResponse& announcement : announcements_->announcements()) ids.append(announcement.id);
    return ids;
  }

  std::shared_ptr<BackendClient> client_;
  std::shared_ptr<BackendService> service_;
  std::shared_ptr<AnnouncementsNotifier> announcements_ = std::make_shared<AnnouncementsNotifier>();
  QList<QStringList> handed_;
};

TEST_F(BackendStartupStepsTest, ARegisteredStartFetchesFlagsConfigurationAndAnnouncements) {
  backend_.setData(QStringLiteral("/config/flags"), ordered_json::parse(R"([{"key": "engine_gpu_encode_off", "enabled": true}])"));
  backend_.setData(QStringLiteral("/config/remote"), ordered_json::parse(R"([{"key": "k", "value": "v"}])"));
  const QString soon = now_.toUTC().addSecs(600).toString(Qt::ISODate);
  backend_.setData(QStringLiteral("/announcements"),
                   ordered_json::parse(QStringLiteral(R"([{"id": "now", "title": "Maintenance tonight"},
                                                          {"id": "later", "starts_at": "%1"}])")
                                           .arg(soon)
                                           .toStdString()));
  auto steps = makeSteps();
  finish(steps->run(true));
  EXPECT_EQ(handed_, QList<QStringList>{{QStringLiteral("engine_gpu_encode_off")}});
  EXPECT_TRUE(EngineKillSwitches::applied());
  EXPECT_TRUE(steps->refresherRunning());
  ASSERT_EQ(steps->remoteConfig().size(), 1);
  EXPECT_EQ(shownIds(), QStringList{QStringLiteral("now")});

  // Ten minutes on the later one has begun, but the list is fetched again only after thirty.
  now_ = now_.addSecs(11 * 60);
  finish(steps->refreshAnnouncementsIfDue());
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/announcements")), 1);
  now_ = now_.addSecs(20 * 60);
  finish(steps->refreshAnnouncementsIfDue());
  EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("now"), QStringLiteral("later")}));

  // Dismissed: hidden for this run at once, and after a restart by what was remembered.
  const AnnouncementResponse dismissed = announcements_->announcements().front();
  announcements_->dismissForThisRun(dismissed.id);
  EXPECT_EQ(shownIds(), QStringList{QStringLiteral("later")});
  finish(rememberAnnouncementDismissal(preferences_, dismissed));
  announcements_ = std::make_shared<AnnouncementsNotifier>();
  auto restarted = makeSteps();
  finish(restarted->run(true));
  EXPECT_EQ(shownIds(), QStringList{QStringLiteral("later")});
}

TEST_F(BackendStartupStepsTest, WithoutARegistrationNothingIsFetched) {
  auto steps = makeSteps();
  finish(steps->run(false));
  EXPECT_TRUE(backend_.server().requests().isEmpty());
  EXPECT_FALSE(steps->refresherRunning());
  EXPECT_FALSE(EngineKillSwitches::applied());
}

TEST_F(BackendStartupStepsTest, FailedFetchesLeaveTheSwitchesAndTheBannerAsTheyWere) {
  backend_.script(QStringLiteral("/config/flags"), app::testing::LoopbackBackend::errorEnvelope(500, QStringLiteral("DOWN")));
  backend_.setData(QStringLiteral("/announcements"), ordered_json::parse(R"([{"id": 5}])"));
  auto steps = makeSteps();
  finish(steps->run(true));
  EXPECT_FALSE(EngineKillSwitches::applied());
  EXPECT_TRUE(handed_.isEmpty());
  EXPECT_TRUE(steps->refresherRunning());
  EXPECT_TRUE(announcements_->announcements().empty());
}

}  // namespace
}  // namespace app::backend
