#pragma once

// The usage events the screens report. The backend client queues and sends them; until it is
// wired in, a screen without an analytics service reports nothing.

#include <QtCore/QString>
#include <QtCore/QVariant>

#include <utility>
#include <vector>

namespace app::backend {

// Properties in the order they were added.
using AnalyticsProperties = std::vector<std::pair<QString, QVariant>>;

class AnalyticsService {
 public:
  virtual ~AnalyticsService() = default;
  // Queues one event for sending; may throw when the queue cannot take it (callers that must not
  // fail catch).
  virtual void track(const QString& event, const AnalyticsProperties& properties) = 0;
};

}  // namespace app::backend
