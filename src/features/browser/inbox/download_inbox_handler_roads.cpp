#include "features/browser/inbox/download_inbox_handler.h"

#include "core/config/brand_config.h"
#include "core/database/database_errors.h"
#include "core/errors/app_exception.h"
#include "core/errors/exception.h"
#include "core/links/safe_uri.h"
#include "core/logging/app_logger.h"
#include "features/browser/data/browser_intent_journal.h"
#include "features/browser/domain/entities/browser_download_envelope.h"
#include "features/browser/inbox/download_inbox_roads.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/records/download_entity.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace app::browser {

using core::appLogger;
using inbox_roads::ClaimedRequest;
using Json = nlohmann::ordered_json;

namespace inbox_roads {

QCoro::Task<void> acknowledge(const ClaimedRequest& request, QString status, QString code) {
  try {
    co_await request.store.acknowledge(request.id, std::move(status), std::move(code));
  } catch (const std::exception& error) {
    appLogger.warning(QStringLiteral("%1 acknowledgement failed for %2").arg(request.prefix, request.id), error);
  } catch (...) {
    appLogger.warning(QStringLiteral("%1 acknowledgement failed for %2").arg(request.prefix, request.id));
  }
}

}  // namespace inbox_roads

// Named, so that they stay apart from the other units' helpers in a unity build.
namespace inbox_steps {

QCoro::Task<void> completeClaim(const ClaimedRequest& request) {
  try {
    co_await request.store.complete(request.claim);
  } catch (const std::exception& error) {
    appLogger.warning(QStringLiteral("%1 claim removal failed for %2").arg(request.prefix, request.id), error);
  } catch (...) {
    appLogger.warning(QStringLiteral("%1 claim removal failed for %2").arg(request.prefix, request.id));
  }
}

QString errorText(const core::ExceptionPtr& error) { return error ? error->toString() : QStringLiteral("unknown error"); }

template <typename T>
T valueOrThrow(core::Result<T> result) {
  if (result.isFailure()) {
    if (core::ExceptionPtr error = result.exceptionOrNull()) core::raise(std::move(error));
    throw database::StateError(QStringLiteral("inbox_step_failed"));
  }
  return std::move(result).dataOrThrow();
}

const Json* member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

// ---- direct files ----

QCoro::Task<void> runDirectFile(ClaimedRequest request) {
  auto answered = std::make_shared<bool>(false);
  const ClaimedRequest* held = &request;
  DownloadInboxHandler::Acknowledge onCreated = [held, answered]() -> QCoro::Task<void> {
    *answered = true;
    co_await inbox_roads::acknowledge(*held, QStringLiteral("accepted"), QStringLiteral("queue_created"));
  };
  core::ExceptionPtr failure;
  try {
    const core::Result<bool> made =
        co_await DownloadInboxHandler::materializeDirectFile(request.ref->files, *request.json, onCreated, std::nullopt);
    if (made.isFailure()) failure = made.exceptionOrNull();
  } catch (...) {
    failure = core::exceptionFromCurrent();
  }
  if (failure) {
    appLogger.error(QStringLiteral("%1 direct file failed for %2").arg(request.prefix, request.id), errorText(failure));
    if (!*answered) {
      co_await inbox_roads::acknowledge(request, QStringLiteral("rejected"),
                                        BrowserDownloadIntentMaterializer::rejectionCodeFor(failure));
    }
  }
}

// ---- versioned hand-offs ----

struct VersionedContext {
  BrowserDownloadEnvelope envelope;
  std::optional<QString> cookies;
  BrowserHeaderList sensitiveHeaders;
  BrowserHeaderScopes scopes;
};

core::Result<VersionedContext> validateVersioned(const Json& json, const QString& id) {
  using R = core::Result<VersionedContext>;
  core::Result<BrowserDownloadEnvelope> envelope = DownloadInboxHandler::envelopeFromInboxJson(json, id);
  if (envelope.isFailure()) return R::failure(envelope.exceptionOrNull());
  core::Result<BrowserHeaderList> sensitive = DownloadInboxHandler::sensitiveHeadersForPayload(member(json, "sensitiveHeaders"));
  if (sensitive.isFailure()) return R::failure(sensitive.exceptionOrNull());
  const Json* scopeValue = member(json, "requestHeaderScopes");
  core::Result<BrowserHeaderScopes> scopes = DownloadInboxHandler::requestHeaderScopesForPayload(scopeValue ? *scopeValue : Json());
  if (scopes.isFailure()) return R::failure(scopes.exceptionOrNull());
  VersionedContext context{std::move(envelope).dataOrThrow(), std::nullopt, std::move(sensitive).dataOrThrow(),
                           std::move(scopes).dataOrThrow()};
  if (!context.sensitiveHeaders.isEmpty() && !context.scopes.isEmpty()) {
    return R::failure(database::FormatException(QStringLiteral("request_header_context_conflict")));
  }
  const core::Result<void> exclusive = DownloadInboxHandler::validateCookieContextExclusivity(
      member(json, "cookies"), false, context.sensitiveHeaders, context.scopes);
  if (exclusive.isFailure()) return R::failure(exclusive.exceptionOrNull());
  const Json* cookies = member(json, "cookies");
  const BrowserSessionCredentials given{cookies ? DownloadInboxHandler::netscapeCookies(*cookies) : std::nullopt,
                                        context.sensitiveHeaders, context.scopes};
  core::Result<BrowserSessionCredentials> scoped =
      BrowserSessionCookieVault::scopeCookieHeaderForYtDlp(given, context.envelope.recipe.sourceUrl);
  if (scoped.isFailure()) return R::failure(scoped.exceptionOrNull());
  BrowserSessionCredentials credentials = std::move(scoped).dataOrThrow();
  context.cookies = std::move(credentials.cookies);
  context.sensitiveHeaders = std::move(credentials.sensitiveHeaders);
  context.scopes = std::move(credentials.requestHeaderScopes);
  return R::success(std::move(context));
}

QString statusName(BrowserIntentClaimStatus status) {
  switch (status) {
    case BrowserIntentClaimStatus::acquired: return QStringLiteral("acquired");
    case BrowserIntentClaimStatus::inProgress: return QStringLiteral("in_progress");
    case BrowserIntentClaimStatus::alreadyQueued: return QStringLiteral("already_queued");
    case BrowserIntentClaimStatus::conflict: return QStringLiteral("conflict");
    case BrowserIntentClaimStatus::exhausted: return QStringLiteral("exhausted");
  }
  return QStringLiteral("conflict");
}

// The intent's download, when one exists, answers the producer in place of a failure.
QCoro::Task<bool> acknowledgeExistingQueue(const ClaimedRequest& request, BrowserIntentJournal& journal,
                                           const QString& intentId, const QString& code) {
  const std::optional<downloads::DownloadEntity> existing =
      valueOrThrow(co_await request.ref->files.downloads->rows()->getDownloadByBrowserIntentId(intentId));
  if (!existing) co_return false;
  static_cast<void>(valueOrThrow(co_await journal.reconcileQueuedDownload(intentId)));
  co_await inbox_roads::acknowledge(request, QStringLiteral("accepted"), code);
  co_return true;
}

QCoro::Task<void> runVersioned(ClaimedRequest request) {
  const QString& prefix = request.prefix;
  const QString& id = request.id;
  core::Result<VersionedContext> validated = validateVersioned(*request.json, id);
  if (validated.isFailure()) {
    appLogger.warning(QStringLiteral("%1 V2 validation failed for %2").arg(prefix, id), errorText(validated.exceptionOrNull()));
    co_await inbox_roads::acknowledge(request, QStringLiteral("rejected"), QStringLiteral("envelope_validation_failed"));
    co_return;
  }
  VersionedContext context = std::move(validated).dataOrThrow();
  const QString intentId = context.envelope.intentId;
  if (!request.ref->database || !request.ref->files.downloads) {
    appLogger.error(QStringLiteral("%1 V2 failed for %2").arg(prefix, id), QStringLiteral("no database"));
    co_await inbox_roads::acknowledge(request, QStringLiteral("rejected"), QStringLiteral("materialization_failed"));
    co_return;
  }
  BrowserIntentJournal journal(*request.ref->database, [] { return QDateTime::currentDateTimeUtc(); });

  std::optional<qint64> attempt;
  bool credentialsStored = false;
  core::ExceptionPtr thrown;
  try {
    Json envelopeText = Json::object();
    envelopeText["intent"] = request.json->at("intent");
    envelopeText["recipe"] = request.json->at("recipe");
    const BrowserIntentClaim claim = valueOrThrow(co_await journal.claim(
        QString::fromStdString(envelopeText.dump()), id, context.envelope.handoffVersion, intentId));
    switch (claim.status) {
      case BrowserIntentClaimStatus::conflict:
      case BrowserIntentClaimStatus::exhausted:
        appLogger.warning(QStringLiteral("%1 journal rejected %2: %3").arg(prefix, intentId, statusName(claim.status)));
        co_await inbox_roads::acknowledge(request, QStringLiteral("rejected"), QStringLiteral("intent_journal_rejected"));
        co_return;
      case BrowserIntentClaimStatus::alreadyQueued:
        appLogger.info(QStringLiteral("%1 replay resolved to queue row %2").arg(prefix).arg(claim.downloadId.value_or(0)));
        co_await inbox_roads::acknowledge(request, QStringLiteral("accepted"), QStringLiteral("already_queued"));
        co_return;
      case BrowserIntentClaimStatus::inProgress:
        appLogger.info(QStringLiteral("%1 intent already processing: %2").arg(prefix, intentId));
        co_await inbox_roads::acknowledge(request, QStringLiteral("processing"), QStringLiteral("intent_already_processing"));
        co_return;
      case BrowserIntentClaimStatus::acquired: break;
    }
    attempt = claim.attempt.value_or(0);

    if (context.cookies || !context.sensitiveHeaders.isEmpty() || !context.scopes.isEmpty()) {
      const bool stored = request.ref->sessionCookies &&
                          co_await request.ref->sessionCookies->write(intentId, context.cookies, context.scopes,
                                                                      context.sensitiveHeaders);
      if (!stored) {
        const bool marked =
            valueOrThrow(co_await journal.markFailed(intentId, QStringLiteral("cookie_vault_unavailable"), *attempt));
        co_await inbox_roads::acknowledge(request, QString::fromLatin1(marked ? "rejected" : "processing"),
                                          QString::fromLatin1(marked ? "cookie_vault_unavailable" : "intent_ownership_transferred"));
        co_return;
      }
      credentialsStored = true;
    }

    const BrowserDownloadIntentMaterializer materializer(request.ref->handoff);
    BrowserMaterializeOptions options;
    options.sensitiveHeaders = context.sensitiveHeaders;
    const core::Result<downloads::DownloadEntity> made =
        co_await materializer.materialize(context.envelope, context.cookies, context.scopes, options);
    if (made.isSuccess()) {
      const std::optional<downloads::DownloadEntity> row =
          valueOrThrow(co_await request.ref->files.downloads->rows()->getDownloadByBrowserIntentId(intentId));
      if (!row) throw database::StateError(QStringLiteral("browser_intent_download_missing"));
      const bool queued = valueOrThrow(co_await journal.markQueued(intentId, row->id, *attempt));
      if (!queued) static_cast<void>(valueOrThrow(co_await journal.reconcileQueuedDownload(intentId)));
      appLogger.info(QStringLiteral("%1 V2 accepted: %2").arg(prefix, intentId));
      co_await inbox_roads::acknowledge(request, QStringLiteral("accepted"), QStringLiteral("queue_created"));
      co_return;
    }
    if (co_await acknowledgeExistingQueue(request, journal, intentId, QStringLiteral("queue_recovered"))) {
      appLogger.warning(QStringLiteral("%1 V2 recovered queued row for %2").arg(prefix, intentId));
      co_return;
    }
    core::ExceptionPtr failure = made.exceptionOrNull();
    if (!failure) failure = database::StateError(QStringLiteral("materialization_not_queued")).clone();
    const QString code = BrowserDownloadIntentMaterializer::rejectionCodeFor(failure);
    const bool marked = valueOrThrow(co_await journal.markFailed(intentId, errorText(failure), *attempt));
    if (marked && credentialsStored) co_await request.ref->sessionCookies->remove(intentId);
    if (marked) {
      appLogger.warning(QStringLiteral("%1 V2 was not queued for %2: %3").arg(prefix, id, code), errorText(failure));
      co_await inbox_roads::acknowledge(request, QStringLiteral("rejected"), code);
    } else {
      co_await inbox_roads::acknowledge(request, QStringLiteral("processing"), QStringLiteral("intent_ownership_transferred"));
    }
    co_return;
  } catch (...) {
    thrown = core::exceptionFromCurrent();
  }

  // Something failed on the way: a download the intent already has still answers for it.
  bool recoveryFailed = false;
  try {
    if (co_await acknowledgeExistingQueue(request, journal, intentId, QStringLiteral("queue_recovered_after_error"))) {
      appLogger.warning(QStringLiteral("%1 V2 recovered a queued row after error for %2").arg(prefix, id));
      co_return;
    }
  } catch (...) {
    appLogger.error(QStringLiteral("%1 V2 queue recovery check failed for %2").arg(prefix, id),
                    errorText(core::exceptionFromCurrent()));
    recoveryFailed = true;
  }
  bool marked = false;
  if (attempt) {
    const core::Result<bool> mark = co_await journal.markFailed(intentId, errorText(thrown), *attempt);
    if (mark.isFailure()) {
      appLogger.error(QStringLiteral("%1 V2 failed for %2").arg(prefix, id), errorText(mark.exceptionOrNull()));
      co_await inbox_roads::acknowledge(request, QStringLiteral("rejected"), QStringLiteral("materialization_failed"));
      co_return;
    }
    marked = mark.dataOrThrow();
  }
  if (credentialsStored && !recoveryFailed && marked) co_await request.ref->sessionCookies->remove(intentId);
  if (attempt && !marked) {
    co_await inbox_roads::acknowledge(request, QStringLiteral("processing"), QStringLiteral("intent_ownership_transferred"));
  } else {
    appLogger.error(QStringLiteral("%1 V2 failed for %2").arg(prefix, id), errorText(thrown));
    co_await inbox_roads::acknowledge(request, QStringLiteral("rejected"), QStringLiteral("materialization_failed"));
  }
}

// A valid hand-off id, when the link carries one.
std::optional<QString> linkId(const core::Uri& link, bool& present) {
  present = false;
  for (const auto& [key, values] : core::SafeUriQuery(link).safeQueryParametersAll()) {
    if (key != u"id") continue;
    present = std::any_of(values.begin(), values.end(), [](const QString& value) { return !value.isEmpty(); });
  }
  const std::optional<QString> id = core::deepLinkHandOffId(link);
  if (!id || !DownloadInboxClaimStore::isValidHandoffId(*id)) return std::nullopt;
  return id;
}

}  // namespace inbox_steps

DownloadInboxHandler::DownloadInboxHandler(DownloadInboxServices services)
    : services_(std::make_shared<const DownloadInboxServices>(std::move(services))) {}

bool DownloadInboxHandler::remember(const QString& id) {
  if (processed_.contains(id)) return false;
  while (qsizetype(order_.size()) >= kProcessedIdMemory) {
    processed_.remove(order_.front());
    order_.pop_front();
  }
  order_.push_back(id);
  processed_.insert(id);
  return true;
}

void DownloadInboxHandler::forget(const QString& id) {
  processed_.remove(id);
  order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
}

QCoro::Task<void> DownloadInboxHandler::handle(core::Uri link) {
  using namespace inbox_steps;
  const std::shared_ptr<const DownloadInboxServices> ref = services_;
  const core::BrandConfig& brand = ref->files.brand ? *ref->files.brand : core::BrandConfig::current();
  const QString prefix = logPrefix(brand);
  bool present = false;
  const std::optional<QString> id = linkId(link, present);
  if (!present) {
    appLogger.warning(prefix + QStringLiteral(" deep link missing id"));
    co_return;
  }
  if (!id) {
    appLogger.warning(prefix + QStringLiteral(" invalid id"));
    co_return;
  }
  if (!remember(*id)) co_return;

  std::optional<ClaimedRequest> request;
  for (const QString& directory : ref->inboxDirectories) {
    DownloadInboxClaimStore store(directory);
    std::optional<DownloadInboxClaim> claim = co_await store.claim(*id);
    if (claim) {
      request = ClaimedRequest{ref, store, *claim, *id, prefix, nullptr};
      break;
    }
  }
  if (!request) {
    forget(*id);
    appLogger.warning(QStringLiteral("%1 inbox file missing or busy for %2").arg(prefix, *id));
    co_return;
  }

  try {
    DownloadInboxPayload payload = co_await request->store.read(request->claim);
    request->json = payload.json;
  } catch (const std::exception& error) {
    appLogger.warning(QStringLiteral("%1 inbox read failed for %2").arg(prefix, *id), error);
  } catch (...) {
    appLogger.warning(QStringLiteral("%1 inbox read failed for %2").arg(prefix, *id));
  }
  if (!request->json) {
    co_await inbox_roads::acknowledge(*request, QStringLiteral("rejected"), QStringLiteral("payload_read_failed"));
    co_await completeClaim(*request);
    forget(*id);
    co_return;
  }

  const qint64 now = ref->nowEpochMs ? ref->nowEpochMs() : QDateTime::currentMSecsSinceEpoch();
  const Json& json = *request->json;
  bool unexpected = false;
  try {
    if (!acceptanceWindowOpen(json, now)) {
      co_await inbox_roads::acknowledge(*request, QStringLiteral("rejected"), QStringLiteral("acceptance_deadline_expired"));
    } else if (json.contains("kind") && json["kind"] == "file") {
      co_await runDirectFile(*request);
    } else if (looksLikeVersioned(json)) {
      co_await runVersioned(*request);
    } else {
      co_await inbox_roads::runLegacyRequest(*request);
    }
  } catch (...) {
    appLogger.error(QStringLiteral("%1 failed for %2").arg(prefix, *id), errorText(core::exceptionFromCurrent()));
    unexpected = true;
  }
  // The roads answer what they expect; anything else still leaves the producer a final word.
  if (unexpected) {
    co_await inbox_roads::acknowledge(*request, QStringLiteral("rejected"), QStringLiteral("materialization_failed"));
  }
  co_await completeClaim(*request);
}

}  // namespace app::browser
