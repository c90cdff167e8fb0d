#include "core/backend/api_key_step.h"

#include "core/backend/backend_client.h"
#include "core/backend/hardware_fingerprint_service.h"
#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/desktop/secure_credential_store.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroTask>
#include <QtCore/QSysInfo>

#include <nlohmann/json.hpp>

namespace app::backend {

using nlohmann::ordered_json;

bool isRecoverableApiKeyErrorCode(const std::optional<QString>& code) {
  if (!code) return false;
  return *code == QLatin1String("INVALID_API_KEY") || *code == QLatin1String("MISSING_API_KEY") ||
         *code == QLatin1String("REVOKED_API_KEY") || *code == QLatin1String("EXPIRED_API_KEY");
}

std::shared_ptr<const DeviceIdentity> DeviceIdentity::system() {
  auto identity = std::make_shared<DeviceIdentity>();
  identity->fingerprint = [] { return HardwareFingerprintService::generateFingerprint(); };
  identity->legacyFingerprint = [] { return HardwareFingerprintService::generateLegacyFingerprint(); };
  identity->osVersion = [] { return QSysInfo::productVersion(); };
  identity->brandName = [] { return core::BrandConfig::current().brandWord(); };
  identity->appVersion = [] { return core::AppConstants::appVersion(); };
  return identity;
}

ordered_json registerBody(const DeviceIdentity& identity, const std::optional<QString>& fingerprint, const QString& hashedLegacy,
                          bool brandBeforeLegacy) {
  ordered_json body;
  body["hardware_id"] = (fingerprint ? *fingerprint : hashedLegacy).toStdString();
  body["os"] = kDevicePlatform;
  body["os_version"] = identity.osVersion().toStdString();
  body["app_version"] = identity.appVersion().toStdString();
  if (brandBeforeLegacy) body["brand"] = identity.brandName().toStdString();
  if (fingerprint) body["legacy_hardware_id"] = hashedLegacy.toStdString();
  if (!brandBeforeLegacy) body["brand"] = identity.brandName().toStdString();
  return body;
}

QCoro::Task<bool> DeviceRegistrationGate::run(Action action, bool* joined) {
  if (current_) {
    if (joined) *joined = true;
    const std::shared_ptr<Flight> flight = current_;
    co_await Wait{flight};
    co_return flight->result;
  }
  if (joined) *joined = false;
  const auto flight = std::make_shared<Flight>();
  current_ = flight;
  bool result = false;
  try {
    result = co_await action();
  } catch (...) {
    result = false;
  }
  if (current_ == flight) current_.reset();
  flight->result = result;
  flight->done = true;
  for (const std::coroutine_handle<> waiter : std::exchange(flight->waiters, {})) waiter.resume();
  co_return result;
}

QCoro::Task<void> DeviceRegistrationGate::idle() {
  if (current_) {
    const std::shared_ptr<Flight> flight = current_;
    co_await Wait{flight};
  }
}

ApiKeyStep::ApiKeyStep(Options options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = [] { return QDateTime::currentDateTime(); };
}

QCoro::Task<void> ApiKeyStep::onRequest(BackendRequest& request) {
  if (request.header("X-Skip-Auth")) {
    request.removeHeader("X-Skip-Auth");
    co_return;
  }
  if (!options_.store) co_return;
  const std::optional<QString> key = co_await options_.store->read(QString::fromLatin1(credential_keys::kApiKey));
  if (key && !key->isEmpty()) request.setHeader("X-API-Key", key->toUtf8());
}

QCoro::Task<std::optional<BackendResponse>> ApiKeyStep::onFailure(TransportFailure& failure) {
  BackendRequest& request = failure.request;
  if (!failure.response || failure.response->status != 401 || request.marked(QString::fromLatin1(markers::kInternal)) ||
      !failure.response->json || !failure.response->json->is_object())
    co_return std::nullopt;
  const ordered_json& body = *failure.response->json;
  const auto error = body.find("error");
  if (error == body.end() || !error->is_object() || !error->contains("code") || !(*error)["code"].is_string()) co_return std::nullopt;
  if (!isRecoverableApiKeyErrorCode(QString::fromStdString((*error)["code"].get<std::string>()))) co_return std::nullopt;

  request.extras.insert(QString::fromLatin1(markers::kAuthRefreshAttempted), true);
  const std::optional<QByteArray> sent = request.header("X-API-Key");
  bool fromRetry = false;
  try {
    const std::optional<QString> fresh = co_await freshKey(sent ? std::optional<QString>(QString::fromUtf8(*sent)) : std::nullopt);
    if (!fresh || fresh->isEmpty()) {
      core::appLogger.warning(QStringLiteral("Re-registration failed, returning original error"));
      request.extras.insert(QString::fromLatin1(markers::kAuthRefreshFailed), true);
      co_return std::nullopt;
    }
    BackendRequest retry = request;
    retry.setHeader("X-API-Key", fresh->toUtf8());
    retry.extras.insert(QString::fromLatin1(markers::kIsRetry), true);
    fromRetry = true;
    TransportOutcome outcome = co_await options_.authTransport->send(std::move(retry));
    if (outcome.response) co_return std::move(outcome.response);
    // Reported already by the auth transport's own hooks.
    core::appLogger.warning(QStringLiteral("Error in auth refresh flow: the retry failed (") +
                            transportFailureKindName(outcome.failure->kind) + QLatin1Char(')'));
  } catch (...) {
    core::appLogger.warning(QStringLiteral("Error in auth refresh flow: "), core::exceptionFromCurrent());
  }
  request.extras.insert(QString::fromLatin1(markers::kAuthRefreshFailed), true);
  if (fromRetry) request.extras.insert(QString::fromLatin1(markers::kSuppressReport), true);
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ApiKeyStep::freshKey(std::optional<QString> rejected) {
  co_await options_.gate->idle();
  const QString key = QString::fromLatin1(credential_keys::kApiKey);
  std::optional<QString> stored = co_await options_.store->read(key);
  if (stored && !stored->isEmpty() && stored != rejected) co_return stored;
  if (lastFailure_ && lastFailure_->secsTo(options_.clock()) < kPauseAfterFailureSeconds) co_return std::nullopt;
  core::appLogger.info(QStringLiteral("Stale API key detected, starting re-registration..."));
  const bool registered = co_await options_.gate->run([this]() -> QCoro::Task<bool> { return reRegister(); });
  if (registered) {
    lastFailure_.reset();
  } else {
    lastFailure_ = options_.clock();
  }
  stored = co_await options_.store->read(key);
  if (!stored || stored->isEmpty()) co_return std::nullopt;
  if (!registered && stored == rejected) co_return std::nullopt;
  co_return stored;
}

QCoro::Task<bool> ApiKeyStep::reRegister() {
  try {
    const DeviceIdentity& identity = *options_.identity;
    const QString hashedLegacy = HardwareFingerprintService::hashLegacyFingerprint(identity.legacyFingerprint());
    const std::optional<QString> fingerprint = co_await identity.fingerprint();
    BackendRequest request;
    request.method = "POST";
    QUrl url = options_.baseUrl;
    url.setPath(url.path() + QStringLiteral("/devices/register"));
    request.url = url;
    request.body = QByteArray::fromStdString(registerBody(identity, fingerprint, hashedLegacy, true).dump());
    const TransportOutcome outcome = co_await options_.authTransport->send(std::move(request));
    if (!outcome.response) {
      const TransportFailure& failure = *outcome.failure;
      core::appLogger.warning(QStringLiteral("Re-registration request failed (status %1): ")
                                  .arg(failure.response ? QString::number(failure.response->status) : QStringLiteral("none")) +
                              failure.message);
      co_return false;
    }
    const std::shared_ptr<const ordered_json>& body = outcome.response->json;
    const bool success = body && body->is_object() && body->contains("success") && (*body)["success"].is_boolean() &&
                         (*body)["success"].get<bool>();
    if (!success) {
      QString why = QStringLiteral("no JSON body");
      if (body && body->is_object() && body->contains("error") && (*body)["error"].is_object() &&
          (*body)["error"].contains("message") && (*body)["error"]["message"].is_string()) {
        why = QString::fromStdString((*body)["error"]["message"].get<std::string>());
      } else if (body) {
        why = QString::fromStdString(body->dump(-1, ' ', false, ordered_json::error_handler_t::replace)).left(512);
      }
      core::appLogger.warning(QStringLiteral("Re-registration response not successful: ") + why);
      co_return false;
    }
    const ordered_json data = body->contains("data") && (*body)["data"].is_object() ? (*body)["data"] : ordered_json::object();
    const auto text = [&](const char* name) -> std::optional<QString> {
      if (!data.contains(name) || !data[name].is_string()) return std::nullopt;
      return QString::fromStdString(data[name].get<std::string>());
    };
    const std::optional<QString> apiKey = text("api_key");
    const std::optional<QString> deviceId = text("device_id");
    if (!apiKey || apiKey->isEmpty() || !deviceId) {
      core::appLogger.warning(QStringLiteral("Re-registration response missing api_key or device_id"));
      co_return false;
    }
    co_await options_.store->write(QString::fromLatin1(credential_keys::kApiKey), *apiKey);
    co_await options_.store->write(QString::fromLatin1(credential_keys::kDeviceId), *deviceId);
    core::appLogger.info(QStringLiteral("Re-registered device successfully (") + *deviceId + QLatin1Char(')'));
    if (options_.reRegistered) options_.reRegistered();
    co_return true;
  } catch (...) {
    core::appLogger.warning(QStringLiteral("Re-registration error: "), core::exceptionFromCurrent());
    co_return false;
  }
}

}  // namespace app::backend
