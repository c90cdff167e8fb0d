#pragma once

// The one record of a crash report inside the application, with the JSON form in which it waits
// in the crash outbox. Times keep microseconds.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <optional>

namespace app::backend {
class BackendService;
struct CrashResponse;
struct CrashPayloadInput;
}  // namespace app::backend

namespace app::reporting {

using CrashTime = std::chrono::sys_time<std::chrono::microseconds>;

// A crash proven by the system's own crash report, and a panic file of the native core.
inline constexpr char kNativeCrashKind[] = "native_crash";
inline constexpr char kNativePanicKind[] = "native_panic";

// UTC with milliseconds, microseconds when they are not zero, and "Z".
QString crashTimeText(CrashTime time);
// An ISO-8601 date-time; a text without a zone is local time.
std::optional<CrashTime> parseCrashTime(const QString& text);
CrashTime crashTimeNow();

// Microseconds since the epoch, "-", and a counter of this process.
QString newCrashLocalId();

struct CrashSubmission {
  QString localId;
  QString kind;
  QString stackTrace;
  std::optional<QString> errorMessage;
  QString severity = QStringLiteral("medium");
  // A JSON object text.
  std::optional<QString> metadata;
  std::optional<QString> diagnosticLog;
  std::optional<QString> appVersion;
  std::optional<QString> build;
  CrashTime crashedAt{};
  std::optional<QString> nativeSignature;

  // An error of the application's own code, now, in the running version.
  static CrashSubmission current(CrashTime crashedAt, std::optional<QString> diagnosticLog,
                                 std::optional<QString> errorMessage, std::optional<QString> metadata, QString severity,
                                 QString stackTrace);
  CrashSubmission scrubbed() const;
  nlohmann::ordered_json toJson() const;
  // None unless an object with a date-time "crashed_at" and a text "kind"; a present key of
  // another kind than text (null aside) refuses the whole record.
  static std::optional<CrashSubmission> fromJson(const nlohmann::ordered_json& value);
  // "<µs of the crash>_<local id, unsafe characters as '_'>.json"; sorts by crash time.
  QString fileName() const;
};

// What the backend's crash intake is given for the submission.
backend::CrashPayloadInput crashPayloadInputOf(const CrashSubmission& submission);

QCoro::Task<core::Result<backend::CrashResponse>> submitCrashSubmission(std::shared_ptr<backend::BackendService> service,
                                                                        CrashSubmission submission,
                                                                        bool userChoice = false);

}  // namespace app::reporting
