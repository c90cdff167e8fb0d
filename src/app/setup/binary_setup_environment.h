#pragma once

// Everything the tool setup reaches outside itself, as replaceable operations: the tool installer,
// the window, the proxy label, telemetry, the support dialog and the log. The entry point binds
// the real services; tests give fakes and short delays.

#include "app/setup/binary_setup_telemetry.h"
#include "app/setup/support_report.h"
#include "core/errors/result.h"
#include "core/tools/binary_download_progress.h"
#include "core/tools/binary_type.h"

#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>

namespace app::settings {
struct SettingsState;
}  // namespace app::settings

namespace app::core {
class BinaryManager;
class CancellationSignal;
}  // namespace app::core

namespace app::setup {

// The operations of the tool installer that setup uses.
struct BinarySetupInstaller {
  std::function<QCoro::Task<core::Result<void>>()> initialize;
  // Required tools not present, without optional ones skipped recently.
  std::function<QCoro::Task<QList<core::BinaryType>>()> getMissingBinaries;
  // Installs them one after another, reporting to the sink; completes after the last event.
  std::function<QCoro::Task<void>(core::BinaryManagerSink, core::CancellationSignal)> downloadAllMissing;
  std::function<QCoro::Task<void>()> clearOptionalSkipMarks;
  std::function<QList<core::BinaryType>()> requiredBinaries;

  static BinarySetupInstaller fromManager(core::BinaryManager& manager);
};


// What a support report says about the application besides the tools.
struct BinarySetupSupportContext {
  QString appVersion;
  QString system;
  QString language;
  QString engine;
  qint64 parallelDownloads = 0;
};

// The context from the running application and the given settings.
BinarySetupSupportContext binarySetupSupportContext(const settings::SettingsState& settings);

struct BinarySetupEnvironment {
  BinarySetupInstaller installer;
  // Whether the application window shows; a failure counts as hidden. None: the screen's window.
  std::function<bool()> windowVisible;
  // Makes every screen read the tools again after an install.
  std::function<void()> refreshAvailability;
  // The proxies in effect for the tools ("none" when there are none). None: "none".
  std::function<QString()> proxySummary;
  // None: the inert telemetry.
  std::shared_ptr<BinarySetupTelemetry> telemetry;
  // None: the running application with default settings.
  std::function<BinarySetupSupportContext()> supportContext;
  // None: the screen's report-only dialog.
  ContactSupportDialog supportDialog;
  // Receives every failure line. None: the application log at warning level.
  std::function<void(const QString&)> logWarning;
  // Between a complete setup and the completion callback.
  std::chrono::milliseconds completionDelay{500};
  // How long the support report waits for a fresh look at the missing tools.
  std::chrono::milliseconds supportRefreshLimit{3000};
};

}  // namespace app::setup
