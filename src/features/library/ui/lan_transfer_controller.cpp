/*
 * Runs one device transfer session and turns its progress into a state that a dialog can show.
 * Starting opens the session, fetches a first status and then sets a timer that fetches again at
 * each interval; a failure at any of these steps publishes a message and ends the polling. Call
 * start once per controller, since each successful run creates its own timer. Disposing is final:
 * tasks that resume later see the flag and leave without publishing.
 */
#include "features/library/ui/lan_transfer_controller.h"

#include "core/errors/exception.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"

#include <QtCore/QTimer>

#include <QCoro/QCoroTask>

namespace app::library {

using core::appLogger;

LanTransferController::LanTransferController(std::shared_ptr<LanTransferService> service, QList<qint64> downloadIds,
                                             std::chrono::milliseconds pollInterval, QObject* parent)
    : QObject(parent), service_(std::move(service)), downloadIds_(std::move(downloadIds)), pollInterval_(pollInterval) {}

LanTransferController::~LanTransferController() { dispose(); }

bool LanTransferController::polling() const { return poll_ != nullptr && poll_->isActive(); }

QCoro::Task<void> LanTransferController::start() {
  if (disposed_ || !service_) co_return;
  QPointer<LanTransferController> self(this);
  // This copy keeps the service alive through the wait even if the controller is destroyed
  // meanwhile.
  const std::shared_ptr<LanTransferService> service = service_;
  const core::Result<LanTransferSessionHandle> started = co_await service->start(downloadIds_);
  if (!self || self->disposed_) co_return;
  if (started.isFailure()) {
    const core::ExceptionPtr error = started.exceptionOrNull();
    // Only this error has a remedy the user can apply, so it gets its own text and no log entry.
    if (error && isLanTransferNotOnSingleNetwork(*error)) {
      fail(QStringLiteral("Connect this computer to a single Wi-Fi or LAN network first."));
    } else {
      appLogger.warning(QStringLiteral("[LanTransfer] session failed"), error);
      fail(l10n::translate(QStringLiteral("deviceTransfer.failed")));
    }
    co_return;
  }
  handle_ = started.dataOrThrow();
  co_await refresh();
  // The first status may already have failed, and polling must not begin after a failure was
  // published.
  if (!self || self->disposed_ || std::holds_alternative<LanTransferFailed>(self->state_)) co_return;
  poll_ = new QTimer(this);
  poll_->setInterval(pollInterval_);
  connect(poll_, &QTimer::timeout, this, [this] { core::runDetached(refresh(), QStringLiteral("[LanTransfer]")); });
  poll_->start();
}

// Does nothing until start has stored a session handle.
QCoro::Task<void> LanTransferController::refresh() {
  if (!handle_ || disposed_) co_return;
  QPointer<LanTransferController> self(this);
  const std::shared_ptr<LanTransferService> service = service_;
  const core::Result<LanTransferState> status = co_await service->status(*handle_);
  if (!self || self->disposed_) co_return;
  if (status.isFailure()) {
    appLogger.warning(QStringLiteral("[LanTransfer] session failed"), status.exceptionOrNull());
    fail(l10n::translate(QStringLiteral("deviceTransfer.failed")));
    co_return;
  }
  publish(LanTransferRunning{status.dataOrThrow()});
}

void LanTransferController::fail(const QString& message) {
  if (poll_) {
    // A refresh can fail while the timer's own timeout signal is still being delivered, so the
    // timer is deleted later and not on the spot.
    poll_->stop();
    poll_->deleteLater();
    poll_ = nullptr;
  }
  if (!disposed_) publish(LanTransferFailed{message});
}

void LanTransferController::publish(LanTransferUiState state) {
  if (disposed_) return;
  // Stored before the signal, because slots read the new value through state().
  state_ = std::move(state);
  Q_EMIT stateChanged();
}

// Can be called repeatedly, as closing the dialog and the destructors both do; poll_ is cleared so
// the timer is deleted once.
void LanTransferController::dispose() {
  disposed_ = true;
  if (poll_) {
    poll_->stop();
    delete poll_;
    poll_ = nullptr;
  }
}

LanTransferProviders::LanTransferProviders(std::shared_ptr<LanTransferService> service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {
  if (service_) {
    connect(service_.get(), &LanTransferService::activeSessionCountChanged, this,
            &LanTransferProviders::activeSessionCountChanged);
  }
}

int LanTransferProviders::activeSessionCount() const { return service_ ? service_->activeSessionCount() : 0; }

}  // namespace app::library
