#include "app/startup/startup_service.h"

#include "app/startup/startup_profiler.h"

#include "core/backend/announcements.h"
#include "core/backend/backend_client.h"
#include "core/backend/backend_service.h"
#include "core/backend/backend_startup_steps.h"
#include "core/backend/engine_kill_switches.h"
#include "core/backend/queued_analytics_service.h"
#include "core/backend/device_auth_service.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/desktop/secure_credential_store.h"
#include "core/logging/app_log_output.h"
#include "core/reporting/telemetry_policy.h"
#include "features/settings/settings_test_support.h"
#include "support/loopback_backend.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace app::core {
namespace {

using settings::testing::finish;
using settings::testing::openStore;

QDateTime startupServiceTime(const char* text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate); }

// A keychain that breaks in a way its callers do not expect.
class ThrowingKeychain final : public SecureStorage {
 public:
  QCoro::Task<Result<std::optional<QString>>> read(QString) override {
    throw std::runtime_error("keyring daemon vanished");
    co_return Result<std::optional<QString>>::success(std::nullopt);
  }
  QCoro::Task<Result<void>> write(QString, QString) override {
    throw std::runtime_error("keyring daemon vanished");
    co_return Result<void>::success();
  }
  QCoro::Task<Result<void>> remove(QString) override {
    throw std::runtime_error("keyring daemon vanished");
    co_return Result<void>::success();
  }
};

QByteArray startupServiceLogText() {
  AppLogOutput& output = AppLogOutput::instance();
  output.waitForInitialisation();
  const std::optional<QString> file = output.currentLogFile();
  return file ? settings::testing::fileBytes(*file) : QByteArray();
}

class StartupServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop::SecureCredentialStore::processMemory()->clear();
    preferences_ = openStore(dir_.filePath(QStringLiteral("preferences.json")));
    ASSERT_TRUE(preferences_);
    ASSERT_TRUE(finish(preferences_->setString(QStringLiteral("backend_api_key"), QStringLiteral("older-key"))));
  }

  std::shared_ptr<desktop::SecureCredentialStore> credentialsOver(std::shared_ptr<SecureStorage> keychain) {
    return std::make_shared<desktop::SecureCredentialStore>(preferences_, std::move(keychain));
  }

  testing::TempDir dir_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
};

TEST_F(StartupServiceTest, MovesOlderCredentialsIntoTheKeychain) {
  auto keychain = std::make_shared<InMemorySecureStorage>();
  StartupService service({.credentials = credentialsOver(keychain)});
  finish(service.initialize({}));

  // The move runs on its own, start-up does not wait for it.
  EXPECT_TRUE(settings::testing::waitUntil([&] { return !preferences_->containsKey(QStringLiteral("backend_api_key")); }));
  EXPECT_EQ(keychain->entries().value(QStringLiteral("backend_api_key")), QStringLiteral("older-key"));
}

TEST_F(StartupServiceTest, AFailingStepIsLoggedAndStartUpGoesOn) {
  StartupService service({.credentials = credentialsOver(std::make_shared<ThrowingKeychain>())});
  finish(service.initialize({QStringLiteral("--some-argument")}));
  EXPECT_TRUE(settings::testing::waitUntil(
      [] { return startupServiceLogText().contains("Credential migration failed (non-critical)"); }));
  const QByteArray log = startupServiceLogText();
  EXPECT_TRUE(log.contains("keyring daemon vanished")) << log.toStdString();
  EXPECT_EQ(preferences_->getString(QStringLiteral("backend_api_key")).dataOrThrow(), QStringLiteral("older-key"));

  // Without the service the step is skipped.
  StartupService bare({});
  finish(bare.initialize({}));
}

TEST_F(StartupServiceTest, TicketPollingAndTheIncidentWatcherStartBeforeTheFollowedChannelsAndTheirFailuresStopNothing) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "starts that throw" : "starts that work");
    QStringList steps;
    StartupService service({.startTicketPolling =
                                [&] {
                                  steps.append(QStringLiteral("tickets"));
                                  if (throws) throw std::runtime_error("no notification centre");
                                },
                            .startIncidentWatcher =
                                [&] {
                                  steps.append(QStringLiteral("incidents"));
                                  if (throws) throw std::runtime_error("no incident feed");
                                },
                            .startFollowedChannelPolling = [&] { steps.append(QStringLiteral("followed")); }});
    finish(service.initialize({}));
    EXPECT_EQ(steps, (QStringList{QStringLiteral("tickets"), QStringLiteral("incidents"), QStringLiteral("followed")}));
    if (throws) {
      EXPECT_TRUE(settings::testing::waitUntil(
          [] { return startupServiceLogText().contains("Incident watcher start failed (non-critical)"); }));
    }
  }
}

TEST_F(StartupServiceTest, TheVaultMaintenanceIsMarkedWhenDoneAndLoggedWhenItFails) {
  StartupProfiler& profile = StartupProfiler::instance();
  const auto marked = [&profile] {
    return std::any_of(profile.marks().begin(), profile.marks().end(),
                       [](const StartupMark& mark) { return mark.name == QLatin1String("vault_startup_maintenance_done"); });
  };
  profile.reset(QStringLiteral("vault maintenance"));
  StartupService failing({.vaultMaintenance = []() -> QCoro::Task<Result<void>> {
    co_return Result<void>::failure(PlainException(QStringLiteral("vault reconciliation: disk I/O error")));
  }});
  finish(failing.initialize({}));
  EXPECT_FALSE(marked());
  EXPECT_TRUE(settings::testing::waitUntil([] { return startupServiceLogText().contains("Vault startup maintenance failed"); }));
  EXPECT_TRUE(startupServiceLogText().contains("vault reconciliation: disk I/O error"));

  StartupService passing({.vaultMaintenance = []() -> QCoro::Task<Result<void>> { co_return Result<void>::success(); }});
  finish(passing.initialize({}));
  EXPECT_TRUE(marked());
}

TEST_F(StartupServiceTest, RegistersWhenThereIsNoKeyAndKeepsTheHeartbeatFresh) {
  testing::LoopbackBackend server;
  ASSERT_TRUE(finish(preferences_->remove(QStringLiteral("backend_api_key"))));
  auto keychain = std::make_shared<InMemorySecureStorage>();
  auto credentials = credentialsOver(keychain);
  QDateTime now = startupServiceTime("2026-12-31T12:00:00Z");
  int reRegistrations = 0;
  const auto start = [&] {
    backend::BackendClient::Options options;
    options.baseUrl = server.baseUrl();
    options.store = credentials;
    auto client = std::make_shared<backend::BackendClient>(std::move(options));
    auto auth = std::make_shared<backend::DeviceAuthService>(client, backend::DeviceAuthService::Options{});
    return std::make_unique<StartupService>(StartupService::Dependencies{.credentials = credentials,
                                                                         .backendClient = client,
                                                                         .deviceAuth = auth,
                                                                         .onReRegistered = [&] { ++reRegistrations; },
                                                                         .clock = [&] { return now; }});
  };
  {
    auto service = start();
    finish(service->initialize({}));
    EXPECT_EQ(server.requestCount(QStringLiteral("/devices/register")), 1);
    EXPECT_EQ(keychain->entries().value(QStringLiteral("backend_api_key")), server.lastIssuedKey());
    EXPECT_EQ(server.requestCount(QStringLiteral("/devices/heartbeat")), 1);
  }
  auto service = start();
  finish(service->initialize({}));
  EXPECT_EQ(server.requestCount(QStringLiteral("/devices/register")), 1);
  EXPECT_EQ(server.requestCount(QStringLiteral("/devices/heartbeat")), 2);
  now = now.addSecs(21599);
  finish(service->refreshHeartbeatIfDue());
  EXPECT_EQ(server.requestCount(QStringLiteral("/devices/heartbeat")), 2);
  now = now.addSecs(1);
  finish(service->refreshHeartbeatIfDue());
  EXPECT_EQ(server.requestCount(QStringLiteral("/devices/heartbeat")), 3);
  EXPECT_EQ(reRegistrations, 0);
}

TEST_F(StartupServiceTest, ARegisteredStartOpensTheSessionAndFollowsTheBackendsFlagsAndAnnouncements) {
  testing::LoopbackBackend server;
  server.setData(QStringLiteral("/config/flags"),
                 nlohmann::ordered_json::parse(R"([{"key": "engine_startup_interruption_requeue_off", "enabled": true}])"));
  server.setData(QStringLiteral("/announcements"), nlohmann::ordered_json::parse(R"([{"id": "a1", "title": "Hello"}])"));
  auto keychain = std::make_shared<InMemorySecureStorage>();
  auto credentials = credentialsOver(keychain);
  backend::BackendClient::Options options;
  options.baseUrl = server.baseUrl();
  options.store = credentials;
  auto client = std::make_shared<backend::BackendClient>(std::move(options));
  auto policy = std::make_shared<TelemetryPolicy>(true, true);
  auto backendService = std::make_shared<backend::BackendService>(client, policy);
  auto announcements = std::make_shared<backend::AnnouncementsNotifier>();
  auto steps = std::make_shared<backend::BackendStartupSteps>(
      backend::BackendStartupSteps::Dependencies{.backend = backendService, .preferences = preferences_, .announcements = announcements});
  auto analytics = std::make_shared<backend::QueuedAnalyticsService>(backendService, policy, backend::QueuedAnalyticsService::Options{});
  backend::EngineKillSwitches::resetForTesting();
  StartupService service({.backendClient = client,
                          .deviceAuth = std::make_shared<backend::DeviceAuthService>(client, backend::DeviceAuthService::Options{}),
                          .backendSteps = steps,
                          .analytics = analytics});
  finish(service.initialize({}));
  EXPECT_EQ(server.requestCount(QStringLiteral("/config/flags")), 1);
  EXPECT_TRUE(backend::EngineKillSwitches::startupInterruptionRequeueOff());
  ASSERT_EQ(announcements->announcements().size(), 1u);
  EXPECT_EQ(announcements->announcements().front().title, QStringLiteral("Hello"));
  ASSERT_TRUE(finish(analytics->flush()));
  const nlohmann::ordered_json sent = server.bodiesOf(QStringLiteral("/analytics/events")).front();
  EXPECT_EQ(sent["events"][0]["event_type"], "app_open");
  backend::EngineKillSwitches::resetForTesting();
}

TEST(StartupServiceHeartbeatTest, ARefreshIsDueSixHoursAfterTheLastLaunch) {
  const QDateTime last = startupServiceTime("2025-01-31T00:00:00Z");
  struct Case {
    std::optional<QDateTime> last;
    QDateTime now;
    bool due;
  };
  const Case cases[] = {
      {std::nullopt, last.addDays(30), false},
      {last, last.addSecs(21599), false},
      {last, last.addMSecs(21'599'999), false},
      {last, last.addSecs(21600), true},
      {last, last.addDays(3), true},
      {last, last.addSecs(-1), false},
      {QDateTime(), last, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartupService::heartbeatRefreshDue(c.last, c.now), c.due)
        << (c.last ? c.last->toString(Qt::ISODateWithMs).toStdString() : "none") << " -> "
        << c.now.toString(Qt::ISODateWithMs).toStdString();
  }
}

}  // namespace
}  // namespace app::core
