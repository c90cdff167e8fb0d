#pragma once

// The tray's count of live conversions, read from the conversion job queue.

#include "app/shell/route_interfaces.h"

#include <QtCore/QPointer>

namespace app::conversion {
class ConversionQueueNotifier;
}  // namespace app::conversion

namespace app::shell {

class ConversionQueueTrayActivity final : public ConversionQueueActivity {
  Q_OBJECT
 public:
  explicit ConversionQueueTrayActivity(conversion::ConversionQueueNotifier& queue, QObject* parent = nullptr);
  int activeJobCount() const override;

 private:
  QPointer<conversion::ConversionQueueNotifier> queue_;
};

}  // namespace app::shell
