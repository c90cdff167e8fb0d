/*
 * Turns a crash into a record that can be stored, read back and sent. current() stamps a new
 * record, toJson() and fromJson() carry it through an outbox file whose name comes from
 * fileName(), and submitCrashSubmission() maps it to the backend's payload. Scrubbing is a step of
 * its own: scrubbed() returns a copy, and neither toJson() nor crashPayloadInputOf() scrubs, so
 * that copy must be made before them. Times hold microseconds in the record and its JSON, but
 * milliseconds in the payload.
 */
#include "core/reporting/crash_submission.h"

#include "core/backend/backend_service.h"
#include "core/constants/app_constants.h"
#include "core/reporting/scrubber.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>

#include <nlohmann/json.hpp>

#include <atomic>

namespace app::reporting {

using nlohmann::ordered_json;
namespace chr = std::chrono;

namespace {

// Starts again in each process; the time in front of it in newCrashLocalId() tells runs apart.
// Atomic, so threads that create records at the same moment get different numbers.
std::atomic<long long> localIdCounter{0};

// Whether `key` is absent or null (none) or text (taken); any other kind refuses the record.
bool readText(const ordered_json& object, const char* key, std::optional<QString>& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = QString::fromStdString(found->get<std::string>());
  return true;
}

}  // namespace

CrashTime crashTimeNow() { return chr::time_point_cast<chr::microseconds>(chr::system_clock::now()); }

QString crashTimeText(CrashTime time) {
  const long long micros = time.time_since_epoch().count();
  long long millis = micros / 1000;
  long long rest = micros % 1000;
  // Division rounds toward zero, so times before 1970 leave a negative rest. For -1 microsecond,
  // millis 0 and rest -1 become -1 and 999, which prints as "1969-12-31T23:59:59.999999Z".
  if (rest < 0) {
    rest += 1000;
    millis -= 1;
  }
  QString text = QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  // Padded to three digits to extend the milliseconds: 1500007 microseconds end in ".500007Z",
  // while 1500000 end in ".500Z".
  if (rest != 0) text += QStringLiteral("%1").arg(rest, 3, 10, QLatin1Char('0'));
  return text + QLatin1Char('Z');
}

// Accepts "T" or a space between date and time, optional seconds, one to nine fraction digits
// after a dot or comma, and an optional zone. Whatever crashTimeText() writes for four-digit years
// reads back to the same microsecond.
std::optional<CrashTime> parseCrashTime(const QString& text) {
  static const QRegularExpression shape(QStringLiteral(
      R"(^(\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(?::\d{2})?)(?:[.,](\d{1,9}))?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
  const QRegularExpressionMatch match = shape.match(text.trimmed());
  if (!match.hasMatch()) return std::nullopt;
  QString base = match.captured(1);
  base.replace(QLatin1Char(' '), QLatin1Char('T'));
  // The fraction is left out here because QDateTime holds no more than milliseconds. Text without
  // a zone is read as local time.
  const QDateTime whole = QDateTime::fromString(base + match.captured(3), Qt::ISODate);
  // The pattern checks digits only; a month of 13 gets this far and is refused here.
  if (!whole.isValid()) return std::nullopt;
  // Filled or cut to six digits: "5" becomes 500000, "123456789" becomes 123456, and no fraction
  // becomes 0. It is added forward from the whole second, which also holds before 1970.
  const QString fraction = (match.captured(2) + QStringLiteral("000000")).left(6);
  return CrashTime(chr::microseconds(whole.toMSecsSinceEpoch() * 1000 + fraction.toLongLong()));
}

QString newCrashLocalId() {
  return QStringLiteral("%1-%2").arg(crashTimeNow().time_since_epoch().count()).arg(++localIdCounter);
}

CrashSubmission CrashSubmission::current(CrashTime crashedAt, std::optional<QString> diagnosticLog,
                                         std::optional<QString> errorMessage, std::optional<QString> metadata,
                                         QString severity, QString stackTrace) {
  CrashSubmission submission;
  // A new id on each call, so two records made for one crash remain two reports.
  submission.localId = newCrashLocalId();
  submission.kind = QString::fromLatin1(backend::kApplicationCodeCrashKind);
  submission.stackTrace = std::move(stackTrace);
  submission.errorMessage = std::move(errorMessage);
  submission.severity = std::move(severity);
  submission.metadata = std::move(metadata);
  submission.diagnosticLog = std::move(diagnosticLog);
  submission.appVersion = core::AppConstants::appVersion();
  submission.build = core::AppConstants::buildNumber();
  submission.crashedAt = crashedAt;
  return submission;
}

// Optional fields that are absent stay absent, and empty metadata is copied as it is, not handed
// to the JSON scrubber. The id, kind, severity, version, build and native signature pass through
// unchanged.
CrashSubmission CrashSubmission::scrubbed() const {
  CrashSubmission copy = *this;
  copy.stackTrace = scrubString(stackTrace);
  if (errorMessage) copy.errorMessage = scrubString(*errorMessage);
  if (metadata && !metadata->isEmpty()) copy.metadata = scrubStructuredJson(*metadata);
  if (diagnosticLog) copy.diagnosticLog = scrubDiagnosticLog(*diagnosticLog);
  return copy;
}

// Absent optional fields are left out, but "app_version" and "build" are written in every record.
// The ordered object keeps the keys in the order of these lines.
ordered_json CrashSubmission::toJson() const {
  const auto text = [](const QString& value) { return value.toStdString(); };
  const auto orNull = [&](const std::optional<QString>& value) { return value ? ordered_json(text(*value)) : ordered_json(); };
  ordered_json json = ordered_json::object();
  json["local_id"] = text(localId);
  json["kind"] = text(kind);
  json["stack_trace"] = text(stackTrace);
  if (errorMessage) json["error_message"] = text(*errorMessage);
  json["severity"] = text(severity);
  if (metadata) json["metadata"] = text(*metadata);
  if (diagnosticLog) json["diagnostic_log"] = text(*diagnosticLog);
  json["app_version"] = orNull(appVersion);
  json["build"] = orNull(build);
  json["crashed_at"] = text(crashTimeText(crashedAt));
  if (nativeSignature) json["native_signature"] = text(*nativeSignature);
  return json;
}

std::optional<CrashSubmission> CrashSubmission::fromJson(const ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  std::optional<QString> localId, kind, stack, message, severity, metadata, log, version, build, crashedAt, signature;
  if (!readText(value, "local_id", localId) || !readText(value, "kind", kind) ||
      !readText(value, "stack_trace", stack) || !readText(value, "error_message", message) ||
      !readText(value, "severity", severity) || !readText(value, "metadata", metadata) ||
      !readText(value, "diagnostic_log", log) || !readText(value, "app_version", version) ||
      !readText(value, "build", build) || !readText(value, "crashed_at", crashedAt) ||
      !readText(value, "native_signature", signature)) {
    return std::nullopt;
  }
  // Only the kind and a readable time are required. Other missing fields get defaults, such as
  // "medium" for the severity, whereas a field of the wrong type has already refused the whole
  // record above.
  if (!kind || !crashedAt) return std::nullopt;
  const std::optional<CrashTime> time = parseCrashTime(*crashedAt);
  if (!time) return std::nullopt;
  CrashSubmission submission;
  submission.localId = localId.value_or(QString());
  submission.kind = *kind;
  submission.stackTrace = stack.value_or(QString());
  submission.errorMessage = message;
  submission.severity = severity.value_or(QStringLiteral("medium"));
  submission.metadata = metadata;
  submission.diagnosticLog = log;
  submission.appVersion = version.value_or(QString());
  submission.build = build.value_or(QString());
  submission.crashedAt = *time;
  submission.nativeSignature = signature;
  return submission;
}

// The microseconds lead, so names sort by crash time while the numbers have equally many digits,
// which is 16 from 2001 until 2286. Other characters in the id become "_", so "a/b.c" gives
// "a_b_c" and cannot add a folder to the path.
QString CrashSubmission::fileName() const {
  QString safe = localId;
  for (QChar& c : safe) {
    const bool kept = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                      (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') || c == QLatin1Char('-');
    if (!kept) c = QLatin1Char('_');
  }
  return QStringLiteral("%1_%2.json").arg(crashedAt.time_since_epoch().count()).arg(safe);
}

backend::CrashPayloadInput crashPayloadInputOf(const CrashSubmission& submission) {
  backend::CrashPayloadInput payload;
  payload.stackTrace = submission.stackTrace;
  payload.errorMessage = submission.errorMessage;
  payload.metadata = submission.metadata;
  payload.severity = submission.severity;
  payload.diagnosticLog = submission.diagnosticLog;
  payload.kind = submission.kind;
  payload.appVersion = submission.appVersion;
  payload.build = submission.build;
  // The cast drops the microseconds: 1500007 becomes 1500 milliseconds.
  payload.crashedAt = QDateTime::fromMSecsSinceEpoch(
      chr::duration_cast<chr::milliseconds>(submission.crashedAt.time_since_epoch()).count(), Qt::UTC);
  payload.nativeSignature = submission.nativeSignature;
  return payload;
}

// Service and submission are taken by value so that the coroutine owns them while it waits. The
// service must not be null.
QCoro::Task<core::Result<backend::CrashResponse>> submitCrashSubmission(std::shared_ptr<backend::BackendService> service,
                                                                        CrashSubmission submission, bool userChoice) {
  backend::CrashSubmission sent;
  sent.payload = crashPayloadInputOf(submission);
  sent.userChoice = userChoice;
  co_return co_await service->submitCrash(std::move(sent));
}

}  // namespace app::reporting
