/*
 * Answers messages from the in-page bridge and starts the downloads they ask for. handle checks
 * the message and its token, run picks a branch by type, and the result is wrapped as an answer
 * with "ok" and either "value" or "error". The download branches parse the payload, compare its
 * page with the bound page and collect cookies before they hand over to a materializer. Envelopes
 * go on through materializeEnvelope, which claims the intent in a journal first so that a repeated
 * message does not queue a second download. Refusals travel as exceptions up to handle, which
 * turns them into error codes.
 */
#include "features/browser/agent/webview_extension_download_service.h"

#include "core/database/database_errors.h"
#include "features/browser/agent/agent_failures.h"
#include "core/logging/app_logger.h"
#include "features/browser/agent/browser_direct_media_materializer.h"
#include "features/browser/agent/browser_media_requests.h"
#include "features/browser/data/browser_intent_journal.h"
#include "features/browser/data/services/browser_session_cookie_vault.h"
#include "features/browser/domain/entities/browser_download_envelope.h"
#include "features/browser/inbox/browser_direct_file_request.h"
#include "features/downloads/records/download_entity.h"

#include <QCoro/QCoroTask>
#include <QtCore/QRegularExpression>

#include <nlohmann/json.hpp>

namespace app::browser {
namespace {

using Json = nlohmann::ordered_json;

using agent_failures::refuse;
using agent_failures::throwIfFailed;
using agent_failures::valueOrThrow;

// Measures the compact re-encoding in bytes, not the text as received: {"a": 1} arrives as 8
// characters and counts as 7.
qsizetype encodedSize(const Json& value) { return qsizetype(value.dump().size()); }

// "accepted" is fixed to true because a refusal throws before a receipt is built. "itemCount"
// appears for collections and image batches.
Json receipt(const QString& intentId, std::optional<qsizetype> itemCount = std::nullopt) {
  Json value = Json::object();
  value["type"] = "DownloadReceipt";
  value["accepted"] = true;
  value["intentId"] = intentId.toStdString();
  if (itemCount) value["itemCount"] = *itemCount;
  return value;
}

// A missing key and a value that is not text both give nullopt, so callers need no separate type
// check.
std::optional<QString> textMember(const Json& map, const char* key) {
  const auto found = map.find(key);
  if (found == map.end() || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get<std::string>());
}

// message is written only when the error is a FormatException. Callers rely on this: they keep
// their own fallback text otherwise.
bool isFormatError(const core::ExceptionPtr& error, QString* message = nullptr) {
  const auto* format = dynamic_cast<const database::FormatException*>(error.get());
  if (format && message) *message = format->message();
  return format != nullptr;
}

}  // namespace

// All that run needs for one message, owned by value so that it lasts through every suspension.
// boundPage is the currentUrl given to handle.
struct WebViewExtensionDownloadService::Request {
  Dependencies deps;
  QString requestId;
  QString type;
  Json payload;
  std::optional<QString> boundPage;
  std::optional<QString> poToken;
};

// The factory is kept, not its result, and is called anew for each request. An empty factory
// yields default Dependencies.
WebViewExtensionDownloadService::WebViewExtensionDownloadService(std::function<Dependencies()> dependencies)
    : dependencies_(std::move(dependencies)) {}

// An exception raised while the message is checked or run becomes an answer with "ok" false
// instead of reaching the caller.
QCoro::Task<Json> WebViewExtensionDownloadService::handle(Json message, std::optional<QString> currentUrl,
                                                          std::optional<QString> bridgeToken,
                                                          std::optional<QString> youtubePoToken) const {
  // Declared outside the try block so that the failure answer and the log can use them. Both stay
  // empty until the token has matched, so a refused token is answered with an empty requestId.
  QString requestId;
  std::optional<QString> type;
  core::ExceptionPtr error;
  try {
    // The message may be an object or JSON text holding one. Parsing runs with exceptions off, so
    // broken text shows up as a discarded value, and text such as "5" parses but fails the object
    // check below.
    if (message.is_string()) {
      Json decoded = Json::parse(message.get<std::string>(), nullptr, false);
      if (decoded.is_discarded()) refuse("request_invalid");
      message = std::move(decoded);
    }
    if (!message.is_object()) refuse("request_invalid");
    // Comes before any other member is read. Without a bridge token on this side every message is
    // refused, and a missing or non-text member compares unequal.
    if (!bridgeToken || textMember(message, "bridgeToken") != *bridgeToken) refuse("bridge_token_invalid");
    const auto idMember = message.find("requestId");
    const auto typeMember = message.find("type");
    if (idMember != message.end() && !idMember->is_string()) throw database::StateError(QStringLiteral("request_id_not_text"));
    if (typeMember != message.end() && !typeMember->is_string()) throw database::StateError(QStringLiteral("type_not_text"));
    if (idMember != message.end()) requestId = QString::fromStdString(idMember->get<std::string>());
    if (typeMember != message.end()) type = QString::fromStdString(typeMember->get<std::string>());
    static const QRegularExpression idPattern(QStringLiteral("^[a-f0-9-]{36}$"), QRegularExpression::CaseInsensitiveOption);
    // requestId is already filled in at this point, so a malformed id is still echoed in the error
    // answer.
    if (idMember == message.end() || !idPattern.match(requestId).hasMatch()) refuse("request_id_invalid");
    const auto payload = message.find("payload");
    if (payload == message.end() || !payload->is_object()) refuse("request_type_invalid");
    // A missing type is not refused here. It becomes an empty string, which matches no branch in
    // run and ends in the same request_type_invalid code.
    Request request{dependencies_ ? dependencies_() : Dependencies{}, requestId, type.value_or(QString()), *payload,
                    std::move(currentUrl), std::move(youtubePoToken)};
    Json value = co_await run(std::move(request));
    Json answer = Json::object();
    answer["requestId"] = requestId.toStdString();
    answer["ok"] = true;
    answer["value"] = std::move(value);
    co_return answer;
  } catch (...) {
    error = core::exceptionFromCurrent();
  }
  QString code;
  // Only a FormatException's message goes to the page as the code. Other errors collapse into one
  // generic code, and their detail goes to the log.
  if (!isFormatError(error, &code)) code = QStringLiteral("in_app_handoff_failed");
  const QString detail = safeErrorDetail(error);
  if (type == QStringLiteral("resolve-platform-catalog")) {
    core::appLogger.warning(QStringLiteral("Platform catalog failed {%1}").arg(detail));
  } else {
    core::appLogger.warning(
        QStringLiteral("WebView download handoff failed {type: %1, code: %2}").arg(type.value_or(QStringLiteral("unknown")), detail));
  }
  Json answer = Json::object();
  answer["requestId"] = requestId.toStdString();
  answer["ok"] = false;
  answer["error"] = code.toStdString();
  co_return answer;
}

// request is a by-value parameter and so lives in the coroutine frame, which keeps the references
// taken below valid across each co_await.
QCoro::Task<Json> WebViewExtensionDownloadService::run(Request request) const {
  const Dependencies& deps = request.deps;
  const QString& type = request.type;
  const Json& payload = request.payload;
  // Ties a download to the page the view is bound to, and refuses when there is none. Each
  // download branch calls it before it asks for cookies.
  const auto pageCheck = [&](const QString& pageUrl) {
    if (!request.boundPage || !matchesActivePage(*request.boundPage, pageUrl)) refuse("request_page_mismatch");
  };
  // This lambda and directFile are coroutines that capture by reference. That holds because the
  // lambda objects live in run's frame and are awaited on the spot; they must not be detached.
  // Without a snapshot function the download goes on without cookies, while a failed snapshot ends
  // the request.
  const auto cookiesFor = [&](QStringList urls) -> QCoro::Task<std::optional<QString>> {
    if (!deps.cookieSnapshot) co_return std::nullopt;
    co_return valueOrThrow(co_await deps.cookieSnapshot(std::move(urls)));
  };
  const auto directFile = [&](Json filePayload, std::optional<QString> cookies) -> QCoro::Task<void> {
    const bool made =
        valueOrThrow(co_await DownloadInboxHandler::materializeDirectFileForInApp(deps.directFiles, std::move(filePayload),
                                                                                  std::move(cookies)));
    // A failure has already been thrown by valueOrThrow with its own error. This covers the other
    // case, a call that succeeded but made nothing.
    if (!made) refuse("intent_rejected");
  };
  // The created entity is dropped on success, since the receipt carries an id the caller already
  // has.
  const auto started = [](const core::Result<downloads::DownloadEntity>& made) {
    if (made.isFailure()) refuse(BrowserDownloadIntentMaterializer::rejectionCodeFor(made.exceptionOrNull()));
  };
  const BrowserDirectMediaMaterializer media(deps.materializer, deps.rememberGallery);

  if (type == u"resolve-platform-catalog") {
    co_return co_await resolvePlatformCatalog(payload, request.boundPage);
  }
  if (type == u"download-direct-file") {
    BrowserDirectFileDownloadRequest file = valueOrThrow(BrowserDirectFileDownloadRequest::fromJson(payload));
    pageCheck(file.pageUrl);
    throwIfFailed(validateTikTokDirectFile(file));
    // Runs after the page and TikTok checks but before the cookie list is built, because it may
    // return a different file and the cookies must fit the addresses really used.
    file = co_await refreshTikTokReceipt(file);
    QStringList urls{file.pageUrl};
    if (file.mediaPageUrl) urls << *file.mediaPageUrl;
    urls << file.frameUrl << file.url;
    std::optional<QString> cookies = co_await cookiesFor(urls);
    co_await directFile(file.toMaterializerPayload(), std::move(cookies));
    co_return receipt(request.requestId);
  }
  if (type == u"download-subtitle") {
    // The size is checked before the payload is parsed, so an oversized one is turned away early.
    // The collection, batch and image branches do the same.
    if (encodedSize(payload) > kSubtitleLimit) refuse("subtitle_request_size_invalid");
    const BrowserSubtitleDownloadRequest subtitle = valueOrThrow(BrowserSubtitleDownloadRequest::fromJson(payload));
    pageCheck(subtitle.pageUrl);
    std::optional<QString> cookies = co_await cookiesFor({subtitle.pageUrl, subtitle.frameUrl, subtitle.url});
    // Subtitles reuse the direct file path, so a payload of that shape is put together by hand.
    // The referer is the frame's address, not the page's.
    Json filePayload = Json::object();
    filePayload["url"] = subtitle.url.toStdString();
    filePayload["pageUrl"] = subtitle.pageUrl.toStdString();
    filePayload["title"] = subtitle.fileTitle().toStdString();
    filePayload["headers"] = Json{{"referer", subtitle.frameUrl.toStdString()}};
    co_await directFile(std::move(filePayload), std::move(cookies));
    co_return receipt(request.requestId);
  }
  if (type == u"download-media-collection") {
    if (encodedSize(payload) > kCollectionLimit) refuse("media_collection_request_size_invalid");
    BrowserMediaCollectionDownloadRequest collection = valueOrThrow(BrowserMediaCollectionDownloadRequest::fromJson(payload));
    pageCheck(collection.pageUrl);
    QStringList urls{collection.pageUrl};
    // Item sources may lie on other hosts than the page, so each one is listed for cookies.
    for (const BrowserMediaCollectionItem& item : collection.items) urls << item.sourceUrl;
    std::optional<QString> cookies = co_await cookiesFor(urls);
    // Read before the collection is moved into the materializer, after which its size could no
    // longer be relied on.
    const qsizetype count = collection.items.size();
    started(co_await media.materializeDirectMediaCollection(std::move(collection), std::move(cookies), request.requestId));
    co_return receipt(request.requestId, count);
  }
  if (type == u"download-image-batch") {
    if (encodedSize(payload) > kBatchLimit) refuse("image_batch_request_size_invalid");
    BrowserImageBatchDownloadRequest batch = valueOrThrow(BrowserImageBatchDownloadRequest::fromJson(payload));
    pageCheck(batch.pageUrl);
    QStringList urls{batch.pageUrl};
    for (const BrowserImageDownloadRequest& image : batch.images) urls << image.sourceUrl;
    std::optional<QString> cookies = co_await cookiesFor(urls);
    const qsizetype count = batch.images.size();
    started(co_await media.materializeDirectImageBatch(std::move(batch), std::move(cookies), request.requestId));
    co_return receipt(request.requestId, count);
  }
  if (type == u"download-image") {
    if (encodedSize(payload) > kImageLimit) refuse("image_request_size_invalid");
    BrowserImageDownloadRequest image = valueOrThrow(BrowserImageDownloadRequest::fromJson(payload));
    pageCheck(image.pageUrl);
    std::optional<QString> cookies = co_await cookiesFor({image.pageUrl, image.sourceUrl});
    started(co_await media.materializeDirectImage(std::move(image), std::move(cookies), request.requestId));
    co_return receipt(request.requestId);
  }
  if (type == u"download-envelope") {
    core::Result<BrowserDownloadEnvelope> parsedEnvelope = BrowserDownloadEnvelope::fromJson(payload);
    if (parsedEnvelope.isFailure()) {
      QString code;
      // This block only logs, and the failure itself is thrown by valueOrThrow further down. For
      // the ids it logs whether they are valid, not their values.
      if (isFormatError(parsedEnvelope.exceptionOrNull(), &code) && code == u"intent_identity_invalid") {
        const auto intentMember = payload.find("intent");
        // With a missing or malformed intent the empty object lets the helpers run anyway: the two
        // dumps read "null" and the flags "false".
        const Json intent = intentMember != payload.end() && intentMember->is_object() ? *intentMember : Json::object();
        const auto dumpOf = [&](const char* key) {
          const auto found = intent.find(key);
          return found == intent.end() ? QStringLiteral("null") : QString::fromStdString(found->dump());
        };
        const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
        core::appLogger.warning(QStringLiteral("WebView intent identity rejected {schema: %1, typeValid: %2, intentIdValid: %3, "
                                         "analysisIdValid: %4, candidateIdValid: %5, gestureIdValid: %6, catalogRevision: %7}")
                              .arg(dumpOf("schemaVersion"), flag(textMember(intent, "type") == QStringLiteral("DownloadIntent")),
                                   flag(validOpaqueId(intent, "intentId", QStringLiteral("intent"))),
                                   flag(validOpaqueId(intent, "analysisId", QStringLiteral("analysis"))),
                                   flag(validOpaqueId(intent, "candidateId", QStringLiteral("candidate"))),
                                   flag(validOpaqueId(intent, "userGestureId", QStringLiteral("gesture"))),
                                   dumpOf("catalogRevision")));
      }
    }
    BrowserDownloadEnvelope envelope = valueOrThrow(std::move(parsedEnvelope));
    // An envelope may parse without a page address. It then cannot be compared with the bound
    // page, so it is refused as a mismatch.
    if (!envelope.recipe.pageUrl) refuse("request_page_mismatch");
    pageCheck(*envelope.recipe.pageUrl);
    std::optional<QString> cookies = co_await cookiesFor({*envelope.recipe.pageUrl, envelope.recipe.sourceUrl});
    // Copied now because the envelope is moved into the next call. Unlike the other branches, the
    // receipt names this id and not the request id.
    const QString intentId = envelope.intentId;
    // The returned bool can be ignored: the method returns true or throws, so reaching the receipt
    // means the intent is in hand.
    static_cast<void>(co_await materializeEnvelope(std::move(cookies), std::move(envelope),
                                                   QString::fromStdString(payload.dump()), request.requestId, request.poToken));
    co_return receipt(intentId);
  }
  refuse("request_type_invalid");
}

// Claims the intent, stores its cookies, creates the download and then marks the intent queued.
// True means the intent is queued or already being handled, by this call or another.
QCoro::Task<bool> WebViewExtensionDownloadService::materializeEnvelope(std::optional<QString> cookies,
                                                                       BrowserDownloadEnvelope envelope, QString payloadJson,
                                                                       QString requestId, std::optional<QString> poToken) const {
  const Dependencies deps = dependencies_ ? dependencies_() : Dependencies{};
  if (!deps.database) throw database::StateError(QStringLiteral("no database"));
  const std::function<QDateTime()> clock = deps.clock;
  // The clock is captured by value so the journal's callback owns its copy. Without one the
  // current UTC time is used.
  BrowserIntentJournal journal(*deps.database, [clock] { return clock ? clock() : QDateTime::currentDateTimeUtc(); });
  const QString intentId = envelope.intentId;
  const BrowserIntentClaim claim =
      valueOrThrow(co_await journal.claim(payloadJson, requestId, envelope.handoffVersion, intentId));
  // A repeat of an intent that is in progress or queued counts as success: the page gets its
  // receipt, and neither cookies nor a download are created again.
  switch (claim.status) {
    case BrowserIntentClaimStatus::exhausted:
    case BrowserIntentClaimStatus::conflict: refuse("intent_journal_rejected");
    case BrowserIntentClaimStatus::inProgress:
    case BrowserIntentClaimStatus::alreadyQueued: co_return true;
    case BrowserIntentClaimStatus::acquired: break;
  }
  // Handed to both markQueued and markFailed, so that an update names the attempt it belongs to.
  const qint64 attempt = claim.attempt.value_or(0);
  // Set only after a successful write, so the cleanup at the end removes just what this attempt
  // stored.
  bool vaultWritten = false;
  // Carries the error out of the catch block, because C++ does not allow co_await inside a handler
  // and the recovery below has to wait on the journal.
  core::ExceptionPtr failure;
  try {
    // Cookies that cannot be stored stop the attempt before a download exists. Without cookies the
    // vault is left alone.
    if (cookies) {
      const bool stored = deps.sessionCookies && co_await deps.sessionCookies->write(intentId, cookies, {}, {});
      if (!stored) refuse("cookie_vault_unavailable");
      vaultWritten = true;
    }
    const BrowserDownloadIntentMaterializer materializer(deps.materializer);
    BrowserMaterializeOptions options;
    options.youtubeGvsPoToken = poToken;
    const core::Result<downloads::DownloadEntity> made = co_await materializer.materialize(envelope, cookies, {}, options);
    if (made.isFailure()) refuse(BrowserDownloadIntentMaterializer::rejectionCodeFor(made.exceptionOrNull()));
    // The failure case has left the block above, so dataOrNull gives an entity here.
    const bool queued = valueOrThrow(co_await journal.markQueued(intentId, made.dataOrNull()->id, attempt));
    // The download already exists, so a false from markQueued is no failure. The journal is
    // reconciled and the call still reports success.
    if (!queued) static_cast<void>(valueOrThrow(co_await journal.reconcileQueuedDownload(intentId)));
    co_return true;
  } catch (...) {
    failure = core::exceptionFromCurrent();
  }
  // The error may have come after the download was made, for example from markQueued. If the
  // journal finds a download for this intent, the call succeeds and the stored cookies stay in
  // place for it.
  const std::optional<qint64> existing = valueOrThrow(co_await journal.reconcileQueuedDownload(intentId));
  if (existing) co_return true;
  QString text = failure ? failure->toString() : QString();
  // Replaces the full text with the bare code when the error is a FormatException, so the journal
  // records the same code the page receives.
  isFormatError(failure, &text);
  const bool marked = valueOrThrow(co_await journal.markFailed(intentId, text, attempt));
  // A false means this attempt could not mark the intent as failed. It is then taken as settled,
  // and the cookies are not removed.
  if (!marked) co_return true;
  // Removed only once the failure is on record. The original error is then thrown again, so handle
  // derives the page's code from it.
  if (vaultWritten && deps.sessionCookies) co_await deps.sessionCookies->remove(intentId);
  throw core::ThrownException(failure);
}

}  // namespace app::browser
