#pragma once

// Panic files the native core left in its panic folder (one JSON object per panic), taken up at
// the next start: each is handed to a submit function and deleted once it was accepted, or all
// are discarded unsent when crash reports are off.

#include "core/errors/result.h"
#include "core/reporting/crash_submission.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::reporting {

struct NativePanicRelease {
  QString version;
  std::optional<QString> build;
};

// "<product>@<version>[+<build>]"; none without "@" or without a version.
std::optional<NativePanicRelease> parseNativePanicRelease(const std::optional<QString>& release);

struct NativePanicReport {
  QString message;
  QString backtrace;
  // {"runtime", "recovered_from_disk", "panic"} as JSON text.
  QString metadata;
  std::optional<QString> appVersion;
  std::optional<QString> build;
  std::optional<CrashTime> timestamp;

  static core::Result<NativePanicReport> fromJson(const QByteArray& text);
  // A crash report of the native-panic kind, "critical", timed by the panic (else now).
  CrashSubmission toSubmission() const;
};

class NativePanicRecoveryService final {
 public:
  // A panic file above this is not one the native core wrote.
  static constexpr qint64 kMaxFileBytes = 1024 * 1024;
  using Submit = std::function<QCoro::Task<bool>(NativePanicReport)>;

  // Files in name order; a file leaves only once its report was accepted. Answers how many left.
  static QCoro::Task<int> recoverPending(QString directory, Submit submit);
  // Deletes every panic file unsent; answers how many.
  static int discardPending(const QString& directory);
};

}  // namespace app::reporting
