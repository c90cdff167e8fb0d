#include "features/capture/domain/capture_lifecycle.h"

#include "core/database/database_errors.h"
#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/capture/domain/capture_service.h"
#include "widgets/desktop/window_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>

#include <algorithm>

namespace app::capture {

CaptureLifecycleController::CaptureLifecycleController(CaptureService* service,
                                                       std::shared_ptr<const CaptureSideEffectRouter> router,
                                                       QObject* parent)
    : QObject(parent), service_(service), router_(std::move(router)) {}

CaptureLifecycleController::~CaptureLifecycleController() { unsubscribe(); }

void CaptureLifecycleController::publish() {
  if (closed_) return;
  Q_EMIT runningChanged(isRunning());
}

void CaptureLifecycleController::unsubscribe() {
  disconnect(subscription_);
  subscription_ = {};
}

QCoro::Task<void> CaptureLifecycleController::start() {
  if (disposed_) throw database::StateError(QStringLiteral("CaptureLifecycleController.start() called after dispose()"));
  if (running_) co_return;
  QPointer<CaptureLifecycleController> self(this);
  try {
    const QPointer<CaptureService> service = service_;
    if (!service) throw std::runtime_error("no capture service");
    co_await service->start();
    if (!self || disposed_) co_return;
    // Overlapping starts subscribe once, so that each side effect is routed once.
    if (!subscription_) {
      const std::shared_ptr<const CaptureSideEffectRouter> router = router_;
      subscription_ = connect(service.data(), &CaptureService::sideEffect, this, [router](const CaptureSideEffect& effect) {
        if (router) core::runDetached(router->handle(effect), QStringLiteral("[CaptureLifecycle]"));
      });
    }
    if (running_) co_return;
    running_ = true;
    publish();
    core::appLogger.info(QStringLiteral("[CaptureLifecycle] started"));
  } catch (...) {
    const core::ExceptionPtr cause = core::exceptionFromCurrent();
    if (!self) co_return;
    running_ = false;
    publish();
    unsubscribe();
    core::appLogger.error(QStringLiteral("[CaptureLifecycle] service start failed"), cause);
  }
}

QCoro::Task<void> CaptureLifecycleController::pause() {
  if (disposed_) throw database::StateError(QStringLiteral("CaptureLifecycleController.pause() called after dispose()"));
  if (!running_) co_return;
  running_ = false;
  publish();
  unsubscribe();
  const QPointer<CaptureService> service = service_;
  try {
    if (service) co_await service->stop();
  } catch (...) {
    core::appLogger.error(QStringLiteral("[CaptureLifecycle] service stop failed"), core::exceptionFromCurrent());
  }
  core::appLogger.info(QStringLiteral("[CaptureLifecycle] paused"));
}

QCoro::Task<void> CaptureLifecycleController::dispose() {
  if (disposed_) co_return;
  disposed_ = true;
  QPointer<CaptureLifecycleController> self(this);
  publish();
  unsubscribe();
  const QPointer<CaptureService> service = service_;
  try {
    if (service) co_await service->dispose();
  } catch (...) {
    core::appLogger.error(QStringLiteral("[CaptureLifecycle] service dispose failed"), core::exceptionFromCurrent());
  }
  if (self) closed_ = true;
  core::appLogger.info(QStringLiteral("[CaptureLifecycle] disposed"));
}

CaptureSnoozeStream::CaptureSnoozeStream(CaptureService* service, Clock clock, QObject* parent)
    : QObject(parent), service_(service), clock_(std::move(clock)) {
  endTimer_ = new QTimer(this);
  endTimer_->setSingleShot(true);
  // A coarse timer may fire a little early, which would only repeat the snooze.
  endTimer_->setTimerType(Qt::PreciseTimer);
  connect(endTimer_, &QTimer::timeout, this, [this] {
    const SnoozeState current = last_;
    emitState(current.isActive(now()) ? current : SnoozeState{});
  });
  if (service_) connect(service_.data(), &CaptureService::snoozeChanged, this, &CaptureSnoozeStream::emitState);
}

CaptureSnoozeStream::~CaptureSnoozeStream() = default;

void CaptureSnoozeStream::begin() {
  if (service_) emitState(service_->snoozeState());
}

void CaptureSnoozeStream::close() {
  endTimer_->stop();
  closed_ = true;
  if (service_) disconnect(service_.data(), nullptr, this, nullptr);
}

void CaptureSnoozeStream::emitState(const SnoozeState& value) {
  endTimer_->stop();
  if (closed_) return;
  last_ = value;
  Q_EMIT state(value);
  const QDateTime current = now();
  if (value.endsAt && value.isActive(current)) {
    // Timers count in int milliseconds; a longer snooze re-arms when the first wait ends.
    const qint64 left = std::clamp<qint64>(current.msecsTo(*value.endsAt), 0, 24LL * 3600 * 1000);
    endTimer_->start(static_cast<int>(left));
  }
}

QString captureLocaleCodeFromSystem(const QString& localeName) {
  QString code = localeName;
  const qsizetype cut = code.indexOf(QRegularExpression(QStringLiteral("[_-]")));
  if (cut >= 0) code = code.left(cut);
  return popupLocaleCode(code.toLower());
}

QCoro::Task<void> openFloatingCaptureSettings(bool alreadyOnSettings, std::function<QCoro::Task<void>()> hideCapturePopup,
                                              std::function<void()> openSettingsDestination,
                                              std::function<QCoro::Task<void>()> showMainWindow) {
  if (showMainWindow) {
    co_await showMainWindow();
  } else {
    co_await desktop::WindowService::show();
  }
  if (!alreadyOnSettings && openSettingsDestination) openSettingsDestination();
  if (hideCapturePopup) co_await hideCapturePopup();
}

}  // namespace app::capture
