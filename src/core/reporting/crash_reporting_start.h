#pragma once

// Start-up's first step of crash reporting, taken before anything else can fail: the crash
// outbox in the app's data folder, the live reporter following the crash-report switch, and the
// process-wide hooks that feed both.

#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <memory>

namespace app::backend {
class BackendService;
}

namespace app::core {
class TelemetryPolicy;
}

namespace app::reporting {

class BackendErrorReporter;

inline constexpr char kCrashOutboxFolder[] = "pending_crashes";
// Where the host's fatal-signal handler keeps its report files (see defaultCrashDirectory).
inline constexpr char kSignalCrashFolder[] = "crashes";

// `dataDirectory` empty: reports are kept in memory for the run. The native core's panic files
// of `panicDirectory` wait in the outbox too, or are discarded while crash reports are off (also
// when the switch goes off later).
QCoro::Task<std::shared_ptr<BackendErrorReporter>> startCrashReporting(std::shared_ptr<core::TelemetryPolicy> policy,
                                                                      QString dataDirectory, QString panicDirectory);

// Once the device has an identity (at start-up and after every re-registration): reports go
// straight to `service` from now on, and what waits in the outbox is sent in the background.
void wireCrashReporting(BackendErrorReporter& reporter, std::shared_ptr<backend::BackendService> service);

}  // namespace app::reporting
