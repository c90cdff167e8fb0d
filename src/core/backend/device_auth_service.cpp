#include "core/backend/device_auth_service.h"

#include "core/backend/api_key_step.h"
#include "core/backend/async_line.h"
#include "core/backend/backend_client.h"
#include "core/backend/hardware_fingerprint_service.h"
#include "core/desktop/secure_credential_store.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/reporting/scrubber.h"

#include <QCoro/QCoroTask>
#include <QtCore/QUuid>

#include <nlohmann/json.hpp>

namespace app::backend {

using nlohmann::ordered_json;

namespace {

QString apiKeyName() { return QString::fromLatin1(credential_keys::kApiKey); }

BackendCallOptions suppressed() {
  BackendCallOptions options;
  options.extras.insert(QString::fromLatin1(markers::kSuppressReport), true);
  return options;
}

}  // namespace

DeviceAuthService::DeviceAuthService(std::shared_ptr<BackendClient> client, Options options)
    : client_(std::move(client)), options_(std::make_shared<Options>(std::move(options))),
      installIdLine_(std::make_shared<AsyncLine>()) {
  if (!options_->identity) options_->identity = DeviceIdentity::system();
  if (!options_->installId) options_->installId = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
}

DeviceAuthService::~DeviceAuthService() = default;

QCoro::Task<bool> DeviceAuthService::isRegistered() { co_return co_await client_->store().containsKey(apiKeyName()); }

QCoro::Task<bool> DeviceAuthService::registerDevice() {
  bool joined = false;
  bool alreadyRegistered = false;
  const bool result = co_await client_->registrationGate().run(
      [this, &alreadyRegistered]() -> QCoro::Task<bool> {
        if (co_await isRegistered()) {
          alreadyRegistered = true;
          co_return true;
        }
        co_return co_await registration();
      },
      &joined);
  if (joined || alreadyRegistered) {
    sendBootstrapEvent(result ? QStringLiteral("succeeded") : QStringLiteral("failed"), std::nullopt, std::nullopt,
                       std::make_shared<const ordered_json>(ordered_json{{"joined", true}}));
  }
  co_return result;
}

QCoro::Task<bool> DeviceAuthService::registration() {
  try {
    const DeviceIdentity& identity = *options_->identity;
    const QString hashedLegacy = HardwareFingerprintService::hashLegacyFingerprint(identity.legacyFingerprint());
    const std::optional<QString> fingerprint = co_await identity.fingerprint();
    ordered_json body = registerBody(identity, fingerprint, hashedLegacy, false);
    sendBootstrapEvent(QStringLiteral("started"), std::nullopt, std::nullopt,
                       std::make_shared<const ordered_json>(ordered_json{
                           {"has_strong_fingerprint", fingerprint.has_value()}, {"has_legacy_fingerprint", !hashedLegacy.isEmpty()}}));
    const core::Result<BackendData> answer = co_await client_->postNoAuth(QStringLiteral("/devices/register"), std::move(body));
    core::ExceptionPtr failure = answer.exceptionOrNull();
    if (!failure) {
      const BackendData& data = answer.dataOrThrow();
      const bool complete = data && data->is_object() && data->contains("device_id") && (*data)["device_id"].is_string() &&
                            data->contains("api_key") && (*data)["api_key"].is_string() && data->contains("is_new") &&
                            (*data)["is_new"].is_boolean();
      if (complete && !(*data)["api_key"].get<std::string>().empty()) {
        const QString deviceId = QString::fromStdString((*data)["device_id"].get<std::string>());
        const bool isNew = (*data)["is_new"].get<bool>();
        co_await client_->store().write(apiKeyName(), QString::fromStdString((*data)["api_key"].get<std::string>()));
        co_await client_->store().write(QString::fromLatin1(credential_keys::kDeviceId), deviceId);
        core::appLogger.info(QStringLiteral("Device registered: ") + (isNew ? QStringLiteral("new") : QStringLiteral("existing")) +
                             QStringLiteral(" (") + deviceId + QLatin1Char(')'));
        sendBootstrapEvent(QStringLiteral("succeeded"), std::nullopt, std::nullopt,
                           std::make_shared<const ordered_json>(ordered_json{{"is_new", isNew}}));
        co_return true;
      }
      failure = core::AppException::validation(QStringLiteral("The registration answer lacks device_id, api_key or is_new")).clone();
    }
    core::appLogger.warning(QStringLiteral("Device registration failed (non-critical): "), failure);
    const bool network = dynamic_cast<const core::NetworkException*>(failure.get()) != nullptr;
    sendBootstrapEvent(QStringLiteral("failed"), network ? QStringLiteral("network") : QStringLiteral("exception"),
                       core::readableMessage(failure), nullptr);
    co_return false;
  } catch (...) {
    const core::ExceptionPtr failure = core::exceptionFromCurrent();
    core::appLogger.warning(QStringLiteral("Device registration failed (non-critical): "), failure);
    sendBootstrapEvent(QStringLiteral("failed"), QStringLiteral("exception"), core::readableMessage(failure), nullptr);
    co_return false;
  }
}

QCoro::Task<void> DeviceAuthService::heartbeat() {
  try {
    if (!co_await isRegistered()) co_return;
    const DeviceIdentity& identity = *options_->identity;
    const core::Result<BackendData> answer = co_await client_->post(
        QStringLiteral("/devices/heartbeat"),
        ordered_json{{"app_version", identity.appVersion().toStdString()}, {"brand", identity.brandName().toStdString()}},
        suppressed());
    const bool ok = answer.isSuccess() && answer.dataOrThrow() && answer.dataOrThrow()->is_object() &&
                    answer.dataOrThrow()->contains("server_time") && (*answer.dataOrThrow())["server_time"].is_string();
    if (ok) {
      core::appLogger.debug(QStringLiteral("Heartbeat sent"));
    } else {
      core::appLogger.debug(QStringLiteral("Heartbeat failed (non-critical): "), answer.exceptionOrNull());
    }
  } catch (...) {
    core::appLogger.debug(QStringLiteral("Heartbeat failed (non-critical): "), core::exceptionFromCurrent());
  }
}

QCoro::Task<QString> DeviceAuthService::bootstrapInstallId(std::shared_ptr<BackendClient> client, std::shared_ptr<AsyncLine> line,
                                                          std::shared_ptr<Options> options) {
  // One id for the events of one registration, however many ask at once.
  co_await line->enter();
  AsyncLine::Leave leave{line};
  const QString key = QString::fromLatin1(credential_keys::kBootstrapInstallId);
  std::optional<QString> id = co_await client->store().read(key);
  if (!id || id->isEmpty()) {
    id = options->installId();
    co_await client->store().write(key, *id);
  }
  co_return *id;
}

void DeviceAuthService::sendBootstrapEvent(QString status, std::optional<QString> errorCode, std::optional<QString> errorMessage,
                                           std::shared_ptr<const ordered_json> metadata) {
  if (!options_->crashReportsEnabled || !options_->crashReportsEnabled()) return;
  postBootstrapEvent(client_, installIdLine_, options_, std::move(status), std::move(errorCode), std::move(errorMessage), std::move(metadata));
}

// Holds what it uses: the service may go while an event is on its way.
QCoro::Task<void> DeviceAuthService::postBootstrapEvent(std::shared_ptr<BackendClient> client, std::shared_ptr<AsyncLine> line,
                                                        std::shared_ptr<Options> options, QString status,
                                                        std::optional<QString> errorCode, std::optional<QString> errorMessage,
                                                        std::shared_ptr<const ordered_json> metadata) {
  try {
    const QString installId = co_await bootstrapInstallId(client, std::move(line), options);
    const DeviceIdentity& identity = *options->identity;
    ordered_json body{{"install_id", installId.toStdString()},
                      {"brand", identity.brandName().toStdString()},
                      {"os", kDevicePlatform},
                      {"os_version", identity.osVersion().toStdString()},
                      {"app_version", identity.appVersion().toStdString()},
                      {"stage", "register"},
                      {"status", status.toStdString()}};
    if (errorCode && !errorCode->isEmpty()) body["error_code"] = errorCode->toStdString();
    if (errorMessage && !errorMessage->isEmpty()) body["error_message"] = reporting::scrubString(*errorMessage).toStdString();
    if (metadata && !metadata->empty()) body["metadata"] = reporting::scrubMap(*metadata).dump();
    const core::Result<BackendData> sent = co_await client->postNoAuth(QStringLiteral("/bootstrap/events"), std::move(body), suppressed());
    if (sent.isFailure()) core::appLogger.debug(QStringLiteral("Bootstrap telemetry failed (non-critical): "), sent.exceptionOrNull());
  } catch (...) {
    core::appLogger.debug(QStringLiteral("Bootstrap telemetry failed (non-critical): "), core::exceptionFromCurrent());
  }
}

}  // namespace app::backend
