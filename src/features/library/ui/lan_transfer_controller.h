#pragma once

// The send-to-device dialog's state and its container entries. The controller starts one session
// on the service, shows its status every 400 ms and publishes nothing once disposed. The service
// entry is empty on this desktop, so the send-to-device entries stay hidden and the session count
// stays 0.

#include "core/utils/task_forward.h"
#include "features/library/domain/lan_transfer_service.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

class QTimer;

namespace app::library {

struct LanTransferPreparing {
  bool operator==(const LanTransferPreparing&) const = default;
};
struct LanTransferRunning {
  LanTransferState state;
  bool operator==(const LanTransferRunning&) const = default;
};
struct LanTransferFailed {
  QString message;
  bool operator==(const LanTransferFailed&) const = default;
};
using LanTransferUiState = std::variant<LanTransferPreparing, LanTransferRunning, LanTransferFailed>;

class LanTransferController final : public QObject {
  Q_OBJECT

 public:
  LanTransferController(std::shared_ptr<LanTransferService> service, QList<qint64> downloadIds,
                        std::chrono::milliseconds pollInterval = std::chrono::milliseconds(400),
                        QObject* parent = nullptr);
  ~LanTransferController() override;

  const LanTransferUiState& state() const { return state_; }
  // Finishes after the first status (or the failure).
  QCoro::Task<void> start();
  // Stops polling; no state is published afterwards.
  void dispose();
  bool disposed() const { return disposed_; }
  bool polling() const;
  const std::optional<LanTransferSessionHandle>& handle() const { return handle_; }

 Q_SIGNALS:
  void stateChanged();

 private:
  QCoro::Task<void> refresh();
  void fail(const QString& message);
  void publish(LanTransferUiState state);

  std::shared_ptr<LanTransferService> service_;
  QList<qint64> downloadIds_;
  std::chrono::milliseconds pollInterval_;
  LanTransferUiState state_ = LanTransferPreparing{};
  std::optional<LanTransferSessionHandle> handle_;
  QTimer* poll_ = nullptr;
  bool disposed_ = false;
};

// The container's entries for sending to a device: the service (none here) and the number of
// sessions it runs (0 without a service).
class LanTransferProviders final : public QObject {
  Q_OBJECT

 public:
  explicit LanTransferProviders(std::shared_ptr<LanTransferService> service = nullptr, QObject* parent = nullptr);

  const std::shared_ptr<LanTransferService>& service() const { return service_; }
  int activeSessionCount() const;

 Q_SIGNALS:
  void activeSessionCountChanged();

 private:
  std::shared_ptr<LanTransferService> service_;
};

}  // namespace app::library
