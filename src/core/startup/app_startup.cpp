#include "core/startup/app_startup.h"

#include "bridge/native_bridge.h"
#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/logging/app_logger.h"
#include "core/startup/native_bridge_failure_screen.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtWidgets/QMainWindow>

#include <exception>

namespace app::core {
namespace {

QCoro::Task<StartupOutcome> runStartupSteps() {
  StartupOutcome outcome;
  const QString release = BrandConfig::current().brandWord() + QLatin1Char('@') + AppConstants::appVersion();
  QCoro::Task<Result<void>> starting = bridge::initNativeBridge(nativePanicDirectory(), release);
  const Result<void> bridgeReady = co_await starting;
  if (bridgeReady.isFailure()) {
    outcome.nativeBridgeFailure = bridgeReady.exceptionOrNull();
    appLogger.error(QStringLiteral("[Startup] The native core is unavailable: downloads and search will not work"),
                    outcome.nativeBridgeFailure);
  }
  co_return outcome;
}

QCoro::Task<> openFirstScreen(QPointer<QMainWindow> window, const AppUpdateNotifier* updates) {
  try {
    QCoro::Task<StartupOutcome> running = runStartupSteps();
    const StartupOutcome outcome = co_await running;
    if (window.isNull()) co_return;
    window->setCentralWidget(createFirstScreen(outcome, updates, window));
  } catch (const std::exception& error) {
    appLogger.error(QStringLiteral("[Startup] Start-up failed: ") + QString::fromLocal8Bit(error.what()));
  }
}

}  // namespace

QString nativePanicDirectory() { return QDir(applicationSupportDirectory()).filePath(QStringLiteral("native_panics")); }

QWidget* createFirstScreen(const StartupOutcome& outcome, const AppUpdateNotifier* updates, QWidget* parent) {
  if (outcome.nativeBridgeFailure) {
    NativeBridgeFailureScreenServices services;
    services.updates = updates;
    return new NativeBridgeFailureScreen(outcome.nativeBridgeFailure, std::move(services), parent);
  }
  // The tool setup screen and then the main shell take this place.
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("main-shell"));
  return page;
}

void startApplication(QMainWindow& window, const AppUpdateNotifier* updates) {
  // Detached on purpose: the window runs while start-up goes on; the task catches its own errors.
  static_cast<void>(openFirstScreen(QPointer<QMainWindow>(&window), updates));
}

}  // namespace app::core
