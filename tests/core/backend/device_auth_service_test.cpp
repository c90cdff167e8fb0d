#include "core/backend/device_auth_service.h"

#include "backend_test_support.h"
#include "core/backend/hardware_fingerprint_service.h"
#include "core/errors/app_exception.h"
#include "core/errors/result.h"

#include <nlohmann/json.hpp>

namespace app::backend {
namespace {

using app::testing::LoopbackBackend;
using nlohmann::ordered_json;
using testing::BackendFixture;

class DeviceAuthTest : public BackendFixture {
 protected:
  std::unique_ptr<DeviceAuthService> makeService(std::shared_ptr<BackendClient> client) {
    DeviceAuthService::Options options;
    options.identity = testing::fixedIdentity();
    options.crashReportsEnabled = [this] { return crashReports_; };
    options.installId = [] { return QStringLiteral("7d3f5a7e-1111-4222-8333-444455556666"); };
    return std::make_unique<DeviceAuthService>(std::move(client), options);
  }
  QStringList bootstrapStatuses() {
    QStringList statuses;
    for (const ordered_json& body : backend_.bodiesOf(QStringLiteral("/bootstrap/events")))
      statuses.append(QString::fromStdString(body.value("status", "")));
    return statuses;
  }

  bool crashReports_ = true;
};

TEST_F(DeviceAuthTest, TheFirstStartRegistersAndARestartReusesTheKey) {
  {
    auto client = makeClient();
    auto service = makeService(client);
    EXPECT_FALSE(finish(service->isRegistered()));
    EXPECT_TRUE(finish(service->registerDevice()));
  }
  EXPECT_EQ(storedKey(), backend_.lastIssuedKey());
  EXPECT_EQ(keychain_->entries().value(QStringLiteral("device_id")), QStringLiteral("dev-1"));
  const ordered_json body = backend_.bodiesOf(QStringLiteral("/devices/register")).front();
  std::vector<std::string> order;
  for (const auto& item : body.items()) order.push_back(item.key());
  EXPECT_EQ(order, (std::vector<std::string>{"hardware_id", "os", "os_version", "app_version", "legacy_hardware_id", "brand"}));
  EXPECT_EQ(body["os"], "linux");
  EXPECT_EQ(body["legacy_hardware_id"], HardwareFingerprintService::hashLegacyFingerprint(QStringLiteral("desktop_0000abcd_host")).toStdString());
  ASSERT_TRUE(settings::testing::waitUntil([&] { return bootstrapStatuses().size() == 2; }));
  EXPECT_EQ(bootstrapStatuses(), (QStringList{QStringLiteral("started"), QStringLiteral("succeeded")}));
  EXPECT_EQ(backend_.bodiesOf(QStringLiteral("/bootstrap/events")).at(1)["metadata"], R"({"is_new":true})");
  EXPECT_EQ(keychain_->entries().value(QStringLiteral("bootstrap_install_id")), QStringLiteral("7d3f5a7e-1111-4222-8333-444455556666"));

  // The next start.
  auto client = makeClient();
  auto service = makeService(client);
  EXPECT_TRUE(finish(service->isRegistered()));
  EXPECT_TRUE(finish(service->registerDevice()));
  finish(service->heartbeat());
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/devices/register")), 1);
  ASSERT_EQ(backend_.requestCount(QStringLiteral("/devices/heartbeat")), 1);
  EXPECT_EQ(backend_.requestsFor(QStringLiteral("/devices/heartbeat")).front().header("X-API-Key"), storedKey().toUtf8());
}

TEST_F(DeviceAuthTest, FailedRegistrationsStoreNothingAndSayWhy) {
  auto client = makeClient(std::chrono::milliseconds(400));
  auto service = makeService(client);
  backend_.script(QStringLiteral("/devices/register"), LoopbackBackend::success(ordered_json{{"device_id", "dev-9"}, {"is_new", true}}));
  EXPECT_FALSE(finish(service->registerDevice()));
  backend_.script(QStringLiteral("/devices/register"), LoopbackBackend::held());
  EXPECT_FALSE(finish(service->registerDevice()));
  EXPECT_TRUE(storedKey().isEmpty());
  ASSERT_TRUE(settings::testing::waitUntil([&] { return bootstrapStatuses().count(QStringLiteral("failed")) == 2; }));
  QList<ordered_json> failed;
  for (const ordered_json& body : backend_.bodiesOf(QStringLiteral("/bootstrap/events")))
    if (body["status"] == "failed") failed.append(body);
  EXPECT_EQ(failed.at(0)["error_code"], "exception");
  EXPECT_EQ(failed.at(1)["error_code"], "network");
  EXPECT_EQ(failed.at(1)["error_message"], "Connection timed out");
}

TEST_F(DeviceAuthTest, WithCrashReportsOffNoBootstrapEventOrInstallIdAndAnUnregisteredHeartbeatSendsNothing) {
  crashReports_ = false;
  auto client = makeClient();
  auto service = makeService(client);
  finish(service->heartbeat());
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/devices/heartbeat")), 0);
  EXPECT_TRUE(finish(service->registerDevice()));
  app::testing::runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/bootstrap/events")), 0);
  EXPECT_FALSE(keychain_->entries().contains(QStringLiteral("bootstrap_install_id")));
}

TEST_F(DeviceAuthTest, ThreeRequestsRejectedTogetherShareOneRegistrationAndEachRetriesOnce) {
  auto client = makeClient();
  int reRegistered = 0;
  QObject::connect(client.get(), &BackendClient::reRegistered, [&] { ++reRegistered; });
  backend_.acceptKey(QStringLiteral("mdk_stale"));
  finish(store_->write(QStringLiteral("backend_api_key"), QStringLiteral("mdk_stale")));
  backend_.revokeKeys();

  std::vector<std::optional<core::Result<BackendData>>> results(3);
  std::vector<QCoro::Task<void>> running;
  for (auto& slot : results) {
    running.push_back([](std::shared_ptr<BackendClient> c, std::optional<core::Result<BackendData>>& out) -> QCoro::Task<void> {
      out.emplace(co_await c->get(QStringLiteral("/config/flags")));
    }(client, slot));
  }
  ASSERT_TRUE(settings::testing::waitUntil([&] { return results[0] && results[1] && results[2]; }, std::chrono::seconds(30)));
  for (const auto& result : results) EXPECT_TRUE(result->isSuccess()) << result->exceptionOrNull()->toString().toStdString();
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/devices/register")), 1);
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/config/flags")), 6);
  EXPECT_EQ(reRegistered, 1);
  EXPECT_EQ(storedKey(), backend_.lastIssuedKey());
  EXPECT_EQ(reporter_->breadcrumbMessages().count(QStringLiteral("http.retry_succeeded")), 3);
  EXPECT_TRUE(reporter_->reports.isEmpty());
}

TEST_F(DeviceAuthTest, AfterAFailedReRegistrationRejectionsPassForSixtySeconds) {
  auto client = makeClient();
  backend_.script(QStringLiteral("/devices/register"), LoopbackBackend::errorEnvelope(500, QStringLiteral("INTERNAL"), QStringLiteral("down")));
  const auto get = [&] { return finish(client->get(QStringLiteral("/config/flags"))); };
  // No key: MISSING_API_KEY, recovery tried once and failing.
  EXPECT_TRUE(get().isFailure());
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/devices/register")), 1);
  now_ = now_.addSecs(30);
  backend_.script(QStringLiteral("/config/flags"), LoopbackBackend::errorEnvelope(401, QStringLiteral("EXPIRED_API_KEY")));
  EXPECT_TRUE(get().isFailure());
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/devices/register")), 1);
  now_ = now_.addSecs(31);
  const core::Result<BackendData> recovered = get();
  EXPECT_TRUE(recovered.isSuccess());
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/devices/register")), 2);
}

TEST_F(DeviceAuthTest, RejectionsThatAreNotAboutTheKeyAndARejectedRetryArePassedOn) {
  auto client = makeClient();
  struct Row {
    const char* name;
    app::testing::HttpBehavior answer;
  };
  const std::vector<Row> rows = {
      {"401 without an error object", LoopbackBackend::envelope(401, ordered_json{{"success", false}})},
      {"401 with another code", LoopbackBackend::errorEnvelope(401, QStringLiteral("ACCOUNT_LOCKED"))},
      {"403 with INVALID_API_KEY", LoopbackBackend::errorEnvelope(403, QStringLiteral("INVALID_API_KEY"))},
      {"401 HTML", LoopbackBackend::html(401)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    backend_.script(QStringLiteral("/config/flags"), row.answer);
    EXPECT_TRUE(finish(client->get(QStringLiteral("/config/flags"))).isFailure());
  }
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/devices/register")), 0);

  // The retry is rejected too: no second retry, the first failure, one report (the auth transport's).
  reporter_->reports.clear();
  reporting::CrashDeduper::shared().clear();
  backend_.script(QStringLiteral("/config/flags"), LoopbackBackend::errorEnvelope(401, QStringLiteral("INVALID_API_KEY"), QStringLiteral("first")));
  backend_.script(QStringLiteral("/config/flags"), LoopbackBackend::errorEnvelope(401, QStringLiteral("INVALID_API_KEY"), QStringLiteral("second")));
  const core::Result<BackendData> twice = finish(client->get(QStringLiteral("/config/flags")));
  const auto* network = dynamic_cast<const core::NetworkException*>(twice.exceptionOrNull().get());
  ASSERT_NE(network, nullptr);
  EXPECT_EQ(network->message(), QStringLiteral("first"));
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/config/flags")), 6);
  EXPECT_EQ(reporter_->reports.size(), 1);
}

TEST(HardwareFingerprintTest, FingerprintsHaveTheirFormsAndAnUnreadableMachineIdGivesNone) {
  const std::optional<QString> print = HardwareFingerprintService::fingerprintOf("0123456789abcdef0123456789abcdef\n", QStringLiteral("tarnu"));
  ASSERT_TRUE(print);
  EXPECT_TRUE(print->startsWith(QStringLiteral("desktop_v2_")));
  EXPECT_EQ(print->size(), 27);
  EXPECT_NE(print, HardwareFingerprintService::fingerprintOf("0123456789abcdef0123456789abcdef", QStringLiteral("pelmor")));
  EXPECT_FALSE(HardwareFingerprintService::fingerprintOf("", QStringLiteral("tarnu")));
  EXPECT_EQ(QString::fromLatin1(HardwareFingerprintService::kSaltSuffix).size(), 11);

  HardwareFingerprintService::setMachineIdSource([] { return QByteArray(); });
  EXPECT_FALSE(settings::testing::finish(HardwareFingerprintService::generateFingerprint()));
  HardwareFingerprintService::setMachineIdSource([] { return QByteArray("feedface"); });
  EXPECT_EQ(settings::testing::finish(HardwareFingerprintService::generateFingerprint()),
            settings::testing::finish(HardwareFingerprintService::generateFingerprint()));
  HardwareFingerprintService::setMachineIdSource({});

  // "a-linux-1": 31-multiplier hash over UTF-16 units, padded to 8 digits.
  EXPECT_EQ(HardwareFingerprintService::legacyFingerprintOf(QStringLiteral("a"), QStringLiteral("1")), QStringLiteral("desktop_7b15dc2c_a"));
  const QString accented = HardwareFingerprintService::legacyFingerprintOf(QStringLiteral("café"), QStringLiteral("12"));
  EXPECT_TRUE(accented.endsWith(QStringLiteral("_café")));
  EXPECT_EQ(accented.size(), QStringLiteral("desktop_00000000_café").size());
  EXPECT_NE(HardwareFingerprintService::legacyFingerprintOf(QStringLiteral("a"), QStringLiteral("2")),
            HardwareFingerprintService::legacyFingerprintOf(QStringLiteral("a"), QStringLiteral("1")));
  const QString hashed = HardwareFingerprintService::hashLegacyFingerprint(QStringLiteral("desktop_7b15dc2c_a"));
  EXPECT_TRUE(hashed.startsWith(QStringLiteral("desktop_lh_")));
  EXPECT_EQ(hashed.size(), 75);
}

TEST(RecoverableApiKeyCodesTest, OnlyTheFourKeyCodesAreRecoverable) {
  for (const char* code : {"INVALID_API_KEY", "MISSING_API_KEY", "REVOKED_API_KEY", "EXPIRED_API_KEY"})
    EXPECT_TRUE(isRecoverableApiKeyErrorCode(QString::fromLatin1(code))) << code;
  for (const char* code : {"invalid_api_key", "NOT_FOUND", ""}) EXPECT_FALSE(isRecoverableApiKeyErrorCode(QString::fromLatin1(code))) << code;
  EXPECT_FALSE(isRecoverableApiKeyErrorCode(std::nullopt));
}

}  // namespace
}  // namespace app::backend
