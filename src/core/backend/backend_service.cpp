/*
 * Turns typed calls into requests on the backend client, and the JSON that comes back into typed
 * records. An operation first checks its telemetry gate or id, if it has one, then builds a query
 * or body, awaits the client and hands the answer to a reader helper. The helpers pass a failed
 * answer's exception on as it is and otherwise parse the data, so a caller sees one result type
 * for refusal, transport failure and bad data. Free text in the reporting bodies and attached
 * diagnostic logs goes through the scrubber while the body is built, before the client gets it.
 * The service holds just its two shared pointers, so its operations need no order among
 * themselves.
 */
#include "core/backend/backend_service.h"

#include "core/backend/api_key_step.h"
#include "core/backend/backend_client.h"
#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/errors/result.h"
#include "core/reporting/scrubber.h"
#include "core/reporting/telemetry_switches.h"

#include <QCoro/QCoroTask>
#include <QtCore/QRegularExpression>
#include <QtCore/QSysInfo>
#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace app::backend {

using core::Result;
using nlohmann::ordered_json;

namespace {

// With `suppress` false the options stay at their defaults, so the ticket reads can pass their
// caller's flag straight through instead of branching.
BackendCallOptions suppressedCall(bool suppress = true) {
  BackendCallOptions options;
  if (suppress) options.extras.insert(QString::fromLatin1(markers::kSuppressReport), true);
  return options;
}

BackendCallOptions internalCall() {
  BackendCallOptions options;
  options.extras.insert(QString::fromLatin1(markers::kInternal), true);
  return options;
}

core::ExceptionPtr recordError(const QString& text) { return std::make_shared<const core::PlainException>(text); }

// A result without data becomes JSON null. Null is neither an array nor an object, so the list and
// member readers below report it as a failure rather than as an empty list.
ordered_json answerData(const Result<BackendData>& answer) {
  const std::optional<ordered_json> data = answer.dataOrNull();
  return data ? *data : ordered_json();
}

// One record from the answer's data.
template <typename T, typename Read>
Result<T> oneRecord(const Result<BackendData>& answer, Read read) {
  // The reader runs on successful answers only, so it never has to tell a failed call from odd
  // data.
  if (answer.isFailure()) return Result<T>::failure(answer.exceptionOrNull());
  return read(answerData(answer));
}

// Every element of a list, all or nothing; `strict` refuses elements that are no objects, the
// others skip them.
template <typename T, typename Read>
Result<QList<T>> recordList(const ordered_json& list, Read read, bool strict) {
  // A null list fails here as well. A caller that wants null to mean "no elements" has to test for
  // it first, as `memberRecords` does.
  if (!list.is_array()) return Result<QList<T>>::failure(recordError(QStringLiteral("The answer is not a list")));
  QList<T> items;
  items.reserve(static_cast<qsizetype>(list.size()));
  for (const ordered_json& element : list) {
    // For [{…}, 7, {…}] the lenient mode drops the 7 and reads two records. The strict mode hands
    // the 7 to `read`, and a failure from it fails the whole list.
    if (!strict && !element.is_object()) continue;
    Result<T> item = read(element);
    // The first element that cannot be read ends the loop, and the records read before it are
    // dropped. A caller therefore never gets a shortened list that looks complete because of a
    // parse failure.
    if (item.isFailure()) return Result<QList<T>>::failure(item.exceptionOrNull());
    items.append(std::move(item).dataOrThrow());
  }
  return Result<QList<T>>::success(std::move(items));
}

// The named member of the data object read as a lenient list.
template <typename T, typename Read>
Result<QList<T>> memberRecords(const Result<BackendData>& answer, const char* member, Read read) {
  if (answer.isFailure()) return Result<QList<T>>::failure(answer.exceptionOrNull());
  const ordered_json data = answerData(answer);
  if (!data.is_object()) return Result<QList<T>>::failure(recordError(QStringLiteral("The answer is not an object")));
  const auto it = data.find(member);
  // A missing or null member counts as an empty list: {} and {"threads": null} both give a success
  // with no records. A member of another type, such as {"threads": 5}, goes on to `recordList` and
  // fails there.
  if (it == data.end() || it->is_null()) return Result<QList<T>>::success({});
  return recordList<T>(*it, read, false);
}

// For answers whose data is itself the array, with no object around it. Elements are read strictly
// here, unlike in `memberRecords`.
template <typename T, typename Read>
Result<QList<T>> arrayRecords(const Result<BackendData>& answer, Read read) {
  if (answer.isFailure()) return Result<QList<T>>::failure(answer.exceptionOrNull());
  return recordList<T>(answerData(answer), read, true);
}

// The void result merely carries the exception. Callers take it out and wrap it in a failure of
// their own result type, so the refusal text stands in one place.
Result<void> refusedId() { return Result<void>::failure(recordError(QStringLiteral("Refused an id that cannot go into a path"))); }

// Joins the parts as they come, so the prefix and suffix bring their own slashes: "/tickets/",
// "ab-1" and "/messages" give "/tickets/ab-1/messages". Ids that pass `isSafeBackendId` hold only
// characters that percent-encoding leaves alone, so for them the encoding changes nothing.
QString idInPath(const char* prefix, const QString& id, const char* suffix = "") {
  return QString::fromLatin1(prefix) + QString::fromLatin1(QUrl::toPercentEncoding(id)) + QString::fromLatin1(suffix);
}

// Converts to UTF-8, the encoding the JSON library expects of its strings.
std::string sentText(const QString& text) { return text.toStdString(); }

}  // namespace

namespace {
// The service travels in the frame, so the fetch outlives the function that started it.
QCoro::Task<Result<QList<RemoteConfigResponse>>> fetchRemoteConfigOf(std::shared_ptr<BackendService> service) {
  co_return co_await service->getRemoteConfig();
}
}  // namespace

// The returned function is a plain lambda that calls a coroutine taking the service by value. If
// the lambda were itself a coroutine, its capture would live in the function object and not in the
// frame, and destroying that object during a fetch would leave the frame with a dangling service.
RemoteConfigCacheService::Fetch remoteConfigFetchFrom(std::shared_ptr<BackendService> service) {
  return [service = std::move(service)] { return fetchRemoteConfigOf(service); };
}

bool isSafeBackendId(const QString& id) {
  // \A and \z tie the pattern to the whole text. With ^ and $ an id ending in a newline would
  // match too, because $ also matches just before a final newline. An empty id and one of 129
  // characters are refused, and so is anything with a slash, dot or percent sign, so an id cannot
  // add path segments. The pattern is static so that it is built once.
  static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]{1,128}\\z"));
  return pattern.match(id).hasMatch();
}

// An "APPIMAGE" variable that is set but empty counts as not set.
QString updateCheckPlatform() {
  return QString::fromLatin1(qEnvironmentVariableIsEmpty("APPIMAGE") ? kDevicePlatform : kAppImageUpdatePlatform);
}

// Neither pointer may be null, since the operations use them without a test. The policy is asked
// only by the analytics, download error and crash operations.
BackendService::BackendService(std::shared_ptr<BackendClient> client, std::shared_ptr<const reporting::TelemetrySwitchPolicy> policy)
    : client_(std::move(client)), policy_(std::move(policy)) {}

BackendService::~BackendService() = default;

// A member coroutine keeps only `this` in its frame and does not own the service. Whoever starts
// an operation keeps the service alive until it ends, which is what `fetchRemoteConfigOf` does for
// the configuration cache.
QCoro::Task<Result<QList<RemoteConfigResponse>>> BackendService::getRemoteConfig() {
  const Result<BackendData> answer = co_await client_->get(QStringLiteral("/config/remote"));
  co_return arrayRecords<RemoteConfigResponse>(answer, remoteConfigFromJson);
}

QCoro::Task<Result<QList<FeatureFlagResponse>>> BackendService::getFlags() {
  const Result<BackendData> answer = co_await client_->get(QStringLiteral("/config/flags"));
  co_return arrayRecords<FeatureFlagResponse>(answer, FeatureFlagResponse::fromJson);
}

QCoro::Task<Result<std::vector<AnnouncementResponse>>> BackendService::getAnnouncements() {
  const Result<BackendData> answer = co_await client_->get(QStringLiteral("/announcements"));
  const Result<QList<AnnouncementResponse>> list = arrayRecords<AnnouncementResponse>(answer, announcementFromJson);
  // The failure has to be passed on before `dataOrThrow` is called, because that call needs a
  // successful result.
  if (list.isFailure()) co_return Result<std::vector<AnnouncementResponse>>::failure(list.exceptionOrNull());
  // Refers into `list`, which lives until the elements have been copied into the vector.
  const QList<AnnouncementResponse>& items = list.dataOrThrow();
  co_return Result<std::vector<AnnouncementResponse>>::success(std::vector<AnnouncementResponse>(items.begin(), items.end()));
}

// Arguments are taken by value, here and in the other operations, because a reference could dangle
// once the coroutine is suspended.
QCoro::Task<Result<UpdateCheckResponse>> BackendService::checkUpdate(QString version) {
  BackendCallOptions options = suppressedCall();
  options.query = {{QStringLiteral("platform"), updateCheckPlatform()},
                   {QStringLiteral("version"), version},
                   {QStringLiteral("channel"), QStringLiteral("stable")},
                   {QStringLiteral("brand"), core::brandName(core::BrandConfig::current().brand())}};
  const Result<BackendData> answer = co_await client_->get(QStringLiteral("/updates/check"), std::move(options));
  co_return oneRecord<UpdateCheckResponse>(answer, UpdateCheckResponse::fromJson);
}

ordered_json BackendService::scrubbedEvents(const ordered_json& events) {
  ordered_json sent = ordered_json::array();
  // Anything but an array gives an empty list, so unexpected input is not sent in any form.
  if (!events.is_array()) return sent;
  for (const ordered_json& event : events) {
    ordered_json scrubbed = reporting::scrubMap(event);
    if (event.is_object()) {
      const auto data = event.find("event_data");
      if (data != event.end() && data->is_string() && !data->get_ref<const std::string&>().empty()) {
        // "event_data" is a string that itself holds JSON, so it gets the scrubber that works on
        // structured text. The text is read from the original event, not from the scrubbed copy,
        // so that this scrubber sees intact JSON; its result then replaces whatever `scrubMap`
        // left under the key. An empty or non-string value keeps the result of `scrubMap`.
        scrubbed["event_data"] = sentText(reporting::scrubStructuredJson(QString::fromStdString(data->get<std::string>())));
      }
    }
    sent.push_back(std::move(scrubbed));
  }
  return sent;
}

QCoro::Task<Result<void>> BackendService::trackEvents(ordered_json events) {
  // Either switch lets the whole list through; events are not sorted by switch here. With both off
  // the caller gets the same success as after a real send, so success does not prove that anything
  // was sent.
  if (!policy_->usageEnabled() && !policy_->crashReportsEnabled()) co_return Result<void>::success();
  ordered_json body = ordered_json::object();
  body["events"] = scrubbedEvents(events);
  co_return co_await client_->postVoid(QStringLiteral("/analytics/events"), std::move(body), suppressedCall());
}

QCoro::Task<Result<bool>> BackendService::submitDownloadError(DownloadErrorReport report) {
  // The three outcomes stay distinct: false means not sent because of the switch, true means the
  // client reported success, and a failure means the attempt went wrong.
  if (!policy_->crashReportsEnabled()) co_return Result<bool>::success(false);
  ordered_json body = ordered_json::object();
  // The report has no address field, so the key goes out with an empty text.
  body["url"] = "";
  // Platform, code and phase go out as given. Free text belongs in the message or the metadata,
  // which are scrubbed below.
  body["platform"] = sentText(report.platform);
  body["error_code"] = sentText(report.errorCode);
  body["error_phase"] = sentText(report.errorPhase);
  body["error_message"] = sentText(reporting::scrubString(report.errorMessage));
  if (!report.metadata.isEmpty()) body["metadata"] = sentText(reporting::scrubStructuredJson(report.metadata));
  const Result<void> sent = co_await client_->postVoid(QStringLiteral("/analytics/download-errors"), std::move(body), suppressedCall());
  if (sent.isFailure()) co_return Result<bool>::failure(sent.exceptionOrNull());
  co_return Result<bool>::success(true);
}

ordered_json BackendService::crashPayload(const CrashPayloadInput& input) {
  ordered_json body = ordered_json::object();
  body["stack_trace"] = sentText(reporting::scrubString(input.stackTrace));
  // Left out only when there is no message at all. A message that is present but empty is sent as
  // "", whereas an empty signature, metadata or log leaves its key out.
  if (input.errorMessage) body["error_message"] = sentText(reporting::scrubString(*input.errorMessage));
  body["app_version"] = sentText(input.appVersion.value_or(core::AppConstants::appVersion()));
  body["kind"] = sentText(input.kind);
  // The running build stands in only when none was given. A given build of blanks is trimmed to
  // nothing and leaves the key out, without falling back. Trimming comes before the cut to 20
  // characters, so leading blanks do not use up the limit.
  const QString build = input.build.value_or(core::AppConstants::buildNumber()).trimmed();
  if (!build.isEmpty()) body["build"] = sentText(build.left(20));
  // The argument of `value_or` is evaluated either way, so the clock is read even when a crash
  // time is given; that reading is then discarded.
  body["crashed_at"] = sentText(utcIsoText(input.crashedAt.value_or(QDateTime::currentDateTimeUtc())));
  if (input.nativeSignature && !input.nativeSignature->isEmpty()) body["native_signature"] = sentText(input.nativeSignature->left(500));
  body["os"] = kDevicePlatform;
  body["os_version"] = sentText(QSysInfo::productVersion().left(50));
  body["severity"] = sentText(input.severity);
  if (input.metadata && !input.metadata->isEmpty()) body["metadata"] = sentText(reporting::scrubStructuredJson(*input.metadata));
  if (input.diagnosticLog && !input.diagnosticLog->isEmpty())
    body["diagnostic_log"] = sentText(reporting::scrubDiagnosticLog(*input.diagnosticLog));
  return body;
}

QCoro::Task<Result<CrashResponse>> BackendService::submitCrash(CrashSubmission submission) {
  // The user's explicit choice overrides the switch. A closed gate is a failure here, not a quiet
  // success, because there is no crash record to return.
  if (!submission.userChoice && !policy_->crashReportsEnabled())
    co_return Result<CrashResponse>::failure(recordError(QString::fromLatin1(kDiagnosticTelemetryDisabled)));
  const Result<BackendData> answer =
      co_await client_->post(QStringLiteral("/crashes"), crashPayload(submission.payload), internalCall());
  co_return oneRecord<CrashResponse>(answer, CrashResponse::fromJson);
}

QCoro::Task<Result<QList<CrashStatusItem>>> BackendService::getCrashStatus(QStringList crashIds) {
  using Items = Result<QList<CrashStatusItem>>;
  if (!policy_->crashReportsEnabled()) co_return Items::failure(recordError(QString::fromLatin1(kDiagnosticTelemetryDisabled)));
  ordered_json ids = ordered_json::array();
  // Of 60 ids the first 50 are sent; the other 10 get neither an entry nor an error, so a caller
  // with more has to ask in batches. A shorter list is sent whole, and an empty one still makes a
  // request.
  for (const QString& id : crashIds.mid(0, 50)) ids.push_back(sentText(id));
  // The inner braces form a name and value pair, so the body is the object {"crash_ids": […]}.
  const Result<BackendData> answer =
      co_await client_->post(QStringLiteral("/crashes/status"), ordered_json{{"crash_ids", std::move(ids)}}, suppressedCall());
  if (answer.isFailure()) co_return Items::failure(answer.exceptionOrNull());
  const ordered_json data = answerData(answer);
  if (!data.is_object()) co_return Items::failure(recordError(QStringLiteral("The answer is not an object")));
  QList<CrashStatusItem> items;
  const auto list = data.find("items");
  if (list == data.end() || list->is_null()) co_return Items::success(items);
  if (!list->is_array()) co_return Items::failure(recordError(QStringLiteral("\"items\" is not a list")));
  for (const ordered_json& element : *list) {
    // Reading an element has three outcomes: a failure fails the whole answer, a success without a
    // value skips the element, and a value is kept. `memberRecords` knows no such skip, which is
    // why the list is walked here by hand. Elements that are not objects also go to `fromJson`
    // instead of being passed over.
    const Result<std::optional<CrashStatusItem>> item = CrashStatusItem::fromJson(element);
    if (item.isFailure()) co_return Items::failure(item.exceptionOrNull());
    if (const std::optional<CrashStatusItem>& kept = item.dataOrThrow()) items.append(*kept);
  }
  co_return Items::success(std::move(items));
}

QCoro::Task<Result<QList<TicketListResponse>>> BackendService::listTickets(bool suppressTransportErrorReport) {
  const Result<BackendData> answer = co_await client_->get(QStringLiteral("/tickets"), suppressedCall(suppressTransportErrorReport));
  co_return arrayRecords<TicketListResponse>(answer, TicketListResponse::fromJson);
}

QCoro::Task<Result<TicketResponse>> BackendService::getTicket(QString ticketId, bool suppressTransportErrorReport) {
  // The id is tested before the path is built, so a refused id causes no request. The other
  // operations that take an id begin the same way.
  if (!isSafeBackendId(ticketId)) co_return Result<TicketResponse>::failure(refusedId().exceptionOrNull());
  const Result<BackendData> answer = co_await client_->get(idInPath("/tickets/", ticketId), suppressedCall(suppressTransportErrorReport));
  co_return oneRecord<TicketResponse>(answer, TicketResponse::fromJson);
}

QCoro::Task<Result<TicketResponse>> BackendService::createTicket(TicketDraft draft) {
  ordered_json body = ordered_json::object();
  // Subject, category and message are sent just as the user gave them; only the attached log is
  // scrubbed.
  body["subject"] = sentText(draft.subject);
  body["category"] = sentText(draft.category);
  body["message"] = sentText(draft.message);
  if (draft.diagnosticLog && !draft.diagnosticLog->isEmpty())
    body["diagnostic_log"] = sentText(reporting::scrubDiagnosticLog(*draft.diagnosticLog));
  const Result<BackendData> answer = co_await client_->post(QStringLiteral("/tickets"), std::move(body));
  co_return oneRecord<TicketResponse>(answer, TicketResponse::fromJson);
}

QCoro::Task<Result<MessageResponse>> BackendService::sendTicketMessage(QString ticketId, QString content) {
  if (!isSafeBackendId(ticketId)) co_return Result<MessageResponse>::failure(refusedId().exceptionOrNull());
  const Result<BackendData> answer =
      co_await client_->post(idInPath("/tickets/", ticketId, "/messages"), ordered_json{{"content", sentText(content)}});
  co_return oneRecord<MessageResponse>(answer, MessageResponse::fromJson);
}

QCoro::Task<Result<QList<ConversationThreadDto>>> BackendService::getConversation() {
  const Result<BackendData> answer = co_await client_->get(QStringLiteral("/conversation"), suppressedCall());
  // Taken once, after the answer has arrived, so that all threads are read against the same
  // moment. The lambda may capture it by reference because `memberRecords` finishes with the
  // lambda before it returns.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  co_return memberRecords<ConversationThreadDto>(answer, "threads",
                                              [&](const ordered_json& element) { return ConversationThreadDto::fromJson(element, now); });
}

ordered_json BackendService::conversationMessageBody(const ConversationMessage& message) {
  // An ordered object keeps its keys as they were inserted, so the order of the statements below
  // is the order on the wire. Moving a line changes the body.
  ordered_json body = ordered_json::object();
  if (message.kind) body["kind"] = sentText(*message.kind);
  body["text"] = sentText(clipToServerLimit(message.text, 50000));
  if (message.card) body["card"] = message.card->toJson();
  if (message.diagnosticLog && !message.diagnosticLog->isEmpty())
    body["diagnostic_log"] = sentText(reporting::scrubDiagnosticLog(*message.diagnosticLog));
  // Sent only when true; a missing key stands for false.
  if (message.mineSeemsDifferent) body["mine_seems_different"] = true;
  // A locale longer than 16 characters is left out whole, not clipped like the zone name below,
  // since a shortened tag would be a different tag. An empty locale is still sent.
  if (message.uiLocale.size() <= 16) body["ui_locale"] = sentText(message.uiLocale);
  // 840 minutes are 14 hours. An offset of 330 stays 330, while 900 becomes 840 and -900 becomes
  // -840.
  body["tz_offset_min"] = std::clamp(message.timeZoneOffsetMinutes, -840, 840);
  body["tz_abbr"] = sentText(clipToServerLimit(message.timeZoneName, 16));
  return body;
}

QCoro::Task<Result<ConversationThreadDto>> BackendService::sendConversationMessage(ConversationMessage message) {
  const Result<BackendData> answer =
      co_await client_->post(QStringLiteral("/conversation/messages"), conversationMessageBody(message));
  // `ConversationThreadDto::fromJson` can also take a time, as in `getConversation`, so its bare
  // name would not do as a reader of one argument. The lambda picks the form without the time.
  co_return oneRecord<ConversationThreadDto>(answer, [](const ordered_json& data) { return ConversationThreadDto::fromJson(data); });
}

QCoro::Task<Result<void>> BackendService::deleteConversation() {
  co_return co_await client_->deleteVoid(QStringLiteral("/conversation"));
}

QCoro::Task<Result<QList<MyIdeaDto>>> BackendService::listMyIdeas() {
  const Result<BackendData> answer = co_await client_->get(QStringLiteral("/ideas/mine"), suppressedCall());
  co_return memberRecords<MyIdeaDto>(answer, "ideas", MyIdeaDto::fromJson);
}

QCoro::Task<Result<QList<SessionListResponse>>> BackendService::listAiSessions() {
  const Result<BackendData> answer = co_await client_->get(QStringLiteral("/assistant/sessions"));
  co_return arrayRecords<SessionListResponse>(answer, SessionListResponse::fromJson);
}

QCoro::Task<Result<SessionResponse>> BackendService::createAiSession(QString message) {
  const Result<BackendData> answer =
      co_await client_->post(QStringLiteral("/assistant/sessions"), ordered_json{{"message", sentText(message)}});
  co_return oneRecord<SessionResponse>(answer, SessionResponse::fromJson);
}

QCoro::Task<Result<SessionResponse>> BackendService::getAiSession(QString sessionId) {
  if (!isSafeBackendId(sessionId)) co_return Result<SessionResponse>::failure(refusedId().exceptionOrNull());
  const Result<BackendData> answer = co_await client_->get(idInPath("/assistant/sessions/", sessionId));
  co_return oneRecord<SessionResponse>(answer, SessionResponse::fromJson);
}

QCoro::Task<Result<ChatResponse>> BackendService::sendAiMessage(QString sessionId, QString message) {
  if (!isSafeBackendId(sessionId)) co_return Result<ChatResponse>::failure(refusedId().exceptionOrNull());
  const Result<BackendData> answer =
      co_await client_->post(idInPath("/assistant/sessions/", sessionId, "/messages"), ordered_json{{"message", sentText(message)}});
  co_return oneRecord<ChatResponse>(answer, ChatResponse::fromJson);
}

QCoro::Task<Result<EscalationResponse>> BackendService::escalateSession(QString sessionId, QString subject) {
  if (!isSafeBackendId(sessionId)) co_return Result<EscalationResponse>::failure(refusedId().exceptionOrNull());
  const Result<BackendData> answer =
      co_await client_->post(idInPath("/assistant/sessions/", sessionId, "/escalate"), ordered_json{{"subject", sentText(subject)}});
  co_return oneRecord<EscalationResponse>(answer, EscalationResponse::fromJson);
}

QCoro::Task<Result<ordered_json>> BackendService::getIncidentFeedRaw() {
  const Result<BackendData> answer = co_await client_->getPublic(
      QStringLiteral("/incidents/feed"), {{QStringLiteral("brand"), core::brandName(core::BrandConfig::current().brand())}});
  // The reader only checks the shape and returns the data as it came. Null data or a list becomes
  // a failure, so a caller that gets a success can rely on having an object to keep.
  co_return oneRecord<ordered_json>(answer, [](const ordered_json& data) {
    if (!data.is_object()) return Result<ordered_json>::failure(recordError(QStringLiteral("The incident feed is not an object")));
    return Result<ordered_json>::success(data);
  });
}

}  // namespace app::backend
