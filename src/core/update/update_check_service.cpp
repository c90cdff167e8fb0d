/*
 * Runs an update check as a chain of coroutines and turns each ending into an outcome.
 * performUpdateCheck() wraps runCheck(), which asks the backend and goes on to
 * checkVersionJsonFallback() unless that answer settled the matter. An offer from either source
 * passes through resolveAndNotifyUpdate() and notifyUpdate() to the notifiers and the analytics.
 * The service may be destroyed while a request is awaited, so the shared alive_ flag is tested
 * after such a wait, before members are touched again. Either notifier may be absent.
 */
#include "core/update/update_check_service.h"

#include "core/backend/analytics_service.h"
#include "core/backend/api_key_step.h"
#include "core/backend/backend_service.h"
#include "core/constants/app_constants.h"
#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/logging/app_logger.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/release_manifest_source.h"
#include "core/update/release_trust.h"

#include <QCoro/QCoroTask>

namespace app::core {

namespace {

// The type is shared with other failures, so the message is what tells this one apart; the text
// must stay equal to the one it is raised with.
bool isNoVersionField(const Exception& error) {
  const auto* plain = dynamic_cast<const PlainException*>(&error);
  return plain != nullptr && plain->message() == QLatin1String("no version field");
}

// The fallback's log line for each kind of failure: a connection that gave nothing is routine; an
// answer that was wrong is worth a warning.
void logFallbackFailure(const ExceptionPtr& error) {
  const QString prefix = QStringLiteral("version.json fallback failed: ");
  if (const auto* network = dynamic_cast<const NetworkException*>(error.get())) {
    if (network->statusCode()) {
      appLogger.warning(prefix + QStringLiteral("HTTP ") + QString::number(*network->statusCode()));
    } else {
      appLogger.debug(QStringLiteral("version.json fallback failed (non-critical): ") + network->message());
    }
    return;
  }
  if (isNoVersionField(*error)) {
    appLogger.warning(prefix + QStringLiteral("no version field"));
    return;
  }
  // The reason too: a refused signature must be told apart from a malformed manifest.
  const auto* plain = dynamic_cast<const PlainException*>(error.get());
  appLogger.warning(prefix + error->typeName() + QStringLiteral(": ") + (plain ? plain->message() : error->toString()));
}

}  // namespace

UpdateCheckService::UpdateCheckService(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

// A coroutine waiting on a request holds its own reference to the flag, so it can still read it
// once this object is gone.
UpdateCheckService::~UpdateCheckService() { *alive_ = false; }

// A source given in the dependencies wins even when it answers none; the package's version is not
// tried after it.
std::optional<QString> UpdateCheckService::installedVersion() const {
  if (dependencies_.installedVersion) return dependencies_.installedVersion();
  if (!AppConstants::versionFromPackage()) return std::nullopt;
  return AppConstants::appVersion();
}

QCoro::Task<AppUpdateCheckOutcome> UpdateCheckService::performUpdateCheck() {
  try {
    // Awaited inside the try, so an exception from runCheck() surfaces here and is caught below.
    // The handler touches no member, as the service may be gone by then.
    co_return co_await runCheck();
  } catch (...) {
    appLogger.debug(QStringLiteral("Update check error: ") + exceptionFromCurrent()->toString());
    co_return AppUpdateCheckOutcome::failed;
  }
}

QCoro::Task<AppUpdateCheckOutcome> UpdateCheckService::runCheck() {
  const std::optional<QString> installed = installedVersion();
  if (!installed) {
    appLogger.warning(
        QStringLiteral("App update check skipped: installed version is unknown (package metadata unavailable)"));
    clearUpdateOffer();
    co_return AppUpdateCheckOutcome::failed;
  }
  // The local copy keeps the backend alive through the wait, even if the service and its
  // dependencies_ are destroyed meanwhile.
  if (const std::shared_ptr<backend::BackendService> backend = dependencies_.backend) {
    const std::shared_ptr<bool> alive = alive_;
    const Result<UpdateCheckResponse> answer = co_await backend->checkUpdate(*installed);
    if (!*alive) co_return AppUpdateCheckOutcome::failed;
    if (answer.isFailure()) {
      appLogger.debug(QStringLiteral("Backend update check failed: ") + answer.exceptionOrNull()->toString());
    } else {
      const UpdateCheckResponse& offer = answer.dataOrThrow();
      // An accepted offer ends the check. An authoritative offer with unusable metadata withdraws
      // what was published and fails; an authoritative "no update" withdraws it and reports up to
      // date. An answer that is not authoritative and brings no usable offer falls through to the
      // manifest.
      if (offer.update_available) {
        if (resolveAndNotifyUpdate(offer, true)) co_return AppUpdateCheckOutcome::updateAvailable;
        if (offer.authoritative) {
          clearUpdateOffer();
          co_return AppUpdateCheckOutcome::failed;
        }
      } else if (offer.authoritative) {
        clearUpdateOffer();
        co_return AppUpdateCheckOutcome::upToDate;
      }
    }
  }
  co_return co_await checkVersionJsonFallback();
}

QCoro::Task<AppUpdateCheckOutcome> UpdateCheckService::checkVersionJsonFallback() {
  const std::optional<QString> installed = installedVersion();
  const std::shared_ptr<ReleaseManifestSource> releases = dependencies_.releases;
  const std::shared_ptr<ReleaseKeyRing> keys = dependencies_.keys;
  if (!installed || !releases) co_return AppUpdateCheckOutcome::failed;
  // Nothing could verify: the host is not asked (a build made without release keys).
  if (!keys || keys->trusted().isEmpty()) {
    // Logged once per service object, or each check of a build without keys would repeat it.
    if (!warnedNoKeys_) appLogger.warning(QStringLiteral("version.json fallback failed: no release key is trusted"));
    warnedNoKeys_ = true;
    co_return AppUpdateCheckOutcome::failed;
  }
  const std::shared_ptr<bool> alive = alive_;
  // fetch() is given the ring itself and may add an accepted key to it; the texts from before the
  // wait are what reveals the change.
  const QStringList keptKeys = keys->acceptedTexts();
  const Result<std::optional<UpdateCheckResponse>> fetched = co_await releases->fetch(*keys, *installed);
  if (!*alive) co_return AppUpdateCheckOutcome::failed;
  // Handled before the failure test, so a newly accepted key is passed on for keeping even when
  // the fetch then failed.
  if (keys->acceptedTexts() != keptKeys) {
    appLogger.warning(QStringLiteral("Release signing key rotated: the next key is trusted from now on"));
    if (dependencies_.keepAcceptedKeys) dependencies_.keepAcceptedKeys(keys->acceptedTexts());
  }
  if (fetched.isFailure()) {
    logFallbackFailure(fetched.exceptionOrNull());
    co_return AppUpdateCheckOutcome::failed;
  }
  const std::optional<UpdateCheckResponse>& offer = fetched.dataOrThrow();
  // Not newer: a published offer stays as it is.
  if (!offer) co_return AppUpdateCheckOutcome::upToDate;
  appLogger.info(QStringLiteral("Update found via version.json: ") + offer->version + QStringLiteral(" (current: ") +
                 *installed + QLatin1Char(')'));
  co_return resolveAndNotifyUpdate(*offer, false) ? AppUpdateCheckOutcome::updateAvailable
                                                  : AppUpdateCheckOutcome::failed;
}

bool UpdateCheckService::resolveAndNotifyUpdate(const UpdateCheckResponse& offer, bool honourMandatory) {
  if (!offer.hasValidArtifactMetadata()) {
    appLogger.warning(QStringLiteral("Ignoring incomplete update metadata for ") + offer.version);
    trackUpdateOffer(QStringLiteral("update_offer_rejected"), offer,
                     {{QStringLiteral("error_code"), QStringLiteral("metadata_invalid")}});
    return false;
  }
  // What gets published is a copy with settled flags, never the answer as received. With
  // `honourMandatory` false, an offer marked mandatory is published as optional.
  UpdateCheckResponse published = offer;
  published.update_available = true;
  published.authoritative = false;
  published.is_mandatory = honourMandatory && offer.is_mandatory;
  // The dialogs show it as the version that runs: an answer that leaves it out gets that one.
  if (published.current_version.trimmed().isEmpty()) published.current_version = installedVersion().value_or(QString());
  AutoUpdateNotifier* updates = dependencies_.updates.data();
  // Without an AutoUpdateNotifier no operation can be under way, so the offer is published at
  // once.
  if (updates == nullptr || updates->prepareForOffer(published.version)) {
    trackUpdateOffer(QStringLiteral("update_offer_presented"), published,
                     {{QStringLiteral("mandatory"), published.is_mandatory}});
    return notifyUpdate(published);
  }
  // Neither published nor counted: the next check tries again.
  appLogger.info(QStringLiteral("Deferring update ") + published.version +
                 QStringLiteral(" while another update operation is active"));
  // True although nothing was shown: the caller reports an available update, and runCheck() does
  // not withdraw the published offer as it would for unusable metadata.
  return true;
}

bool UpdateCheckService::notifyUpdate(const UpdateCheckResponse& offer) {
  appLogger.info(QStringLiteral("Update available: ") + offer.version + QStringLiteral(" (mandatory: ") +
                 (offer.is_mandatory ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(')'));
  if (AppUpdateNotifier* offers = dependencies_.offers.data()) offers->setAnswer(offer);
  track(QStringLiteral("update_available"),
        {{QStringLiteral("latest_version"), offer.version}, {QStringLiteral("is_mandatory"), offer.is_mandatory}});
  AutoUpdateNotifier* updates = dependencies_.updates.data();
  // The status must be idle, so a check repeated during a download, or after one that failed or
  // finished, does not start another.
  if (offer.is_mandatory && updates != nullptr && updates->state().status == UpdateStatus::idle &&
      !offer.download_url.isEmpty()) {
    appLogger.info(QStringLiteral("Mandatory update — starting background download"));
    // The lambda must capture nothing: the closure is a temporary that dies with this statement,
    // while the parameters live on in the coroutine frame. The returned task is dropped, so the
    // check does not wait for the download. The QPointer is tested inside as well.
    [](QPointer<AutoUpdateNotifier> notifier, UpdateDownloadRequest request) -> QCoro::Task<void> {
      if (notifier) co_await notifier->downloadUpdate(std::move(request));
    }(dependencies_.updates, UpdateDownloadRequest{offer.download_url, offer.checksum, offer.version, offer.file_size,
                                                   QStringLiteral("startup_mandatory")});
  }
  return true;
}

void UpdateCheckService::clearUpdateOffer() {
  if (AppUpdateNotifier* offers = dependencies_.offers.data()) offers->setAnswer(std::nullopt);
  AutoUpdateNotifier* updates = dependencies_.updates.data();
  if (updates == nullptr) return;
  // A running download or install is never interrupted by a withdrawn offer.
  switch (updates->state().status) {
    case UpdateStatus::idle:
    case UpdateStatus::downloading:
    case UpdateStatus::verifying:
    case UpdateStatus::installing:
      return;
    // Nothing is running in these states, but they still belong to the withdrawn offer, so the
    // notifier is reset. The switch has no default branch: a status added later is left untouched
    // until it is listed.
    case UpdateStatus::waitingToRetry:
    case UpdateStatus::readyToInstall:
    case UpdateStatus::failed:
      updates->reset();
      return;
  }
}

void UpdateCheckService::trackUpdateOffer(const QString& event, const UpdateCheckResponse& offer, Properties extra) {
  Properties properties;
  // The installed version, not the offer's own current_version, which may still be blank when an
  // offer is rejected.
  properties.emplace_back(QStringLiteral("current_version"), installedVersion().value_or(QString()));
  // A rejected offer may name no version; the property is then left out instead of being sent
  // empty.
  if (!offer.version.isEmpty()) properties.emplace_back(QStringLiteral("latest_version"), offer.version);
  properties.emplace_back(QStringLiteral("platform"), QString::fromLatin1(backend::kDevicePlatform));
  for (auto& property : extra) properties.push_back(std::move(property));
  track(event, properties);
}

// Counting never fails a check.
void UpdateCheckService::track(const QString& event, const Properties& properties) {
  if (!dependencies_.analytics) return;
  try {
    dependencies_.analytics->track(event, properties);
  } catch (...) {
    appLogger.debug(QStringLiteral("Update analytics failed: ") + exceptionFromCurrent()->toString());
  }
}

}  // namespace app::core
