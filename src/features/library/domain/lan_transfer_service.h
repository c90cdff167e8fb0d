#pragma once

// The contract of a local-network transfer service that hands downloads to a device. This desktop
// ships none: the send-to-device entries stay hidden until a service is supplied.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

namespace app::core {
class Exception;
}

namespace app::library {

struct LanTransferSessionHandle {
  QString id;

  bool operator==(const LanTransferSessionHandle&) const = default;
};

// What a running session reports; the service decides what its phases mean.
struct LanTransferState {
  QString phase;
  int sentFiles = 0;
  int totalFiles = 0;

  bool operator==(const LanTransferState&) const = default;
};

class LanTransferService : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual QCoro::Task<core::Result<LanTransferSessionHandle>> start(QList<qint64> downloadIds) = 0;
  virtual QCoro::Task<core::Result<LanTransferState>> status(LanTransferSessionHandle handle) = 0;
  virtual int activeSessionCount() const = 0;

 Q_SIGNALS:
  void activeSessionCountChanged();
};

// The failure a service gives when the computer is on no network or on more than one.
core::Result<LanTransferSessionHandle> lanTransferNotOnSingleNetwork();
bool isLanTransferNotOnSingleNetwork(const core::Exception& error);

}  // namespace app::library
