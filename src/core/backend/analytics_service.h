#pragma once

// The usage and diagnostic events the app reports. The queued service gates them by the user's
// switches and sends them to the backend in batches; a screen without a service reports nothing.

#include <QtCore/QString>
#include <QtCore/QVariant>

#include <utility>
#include <vector>

namespace app::backend {

// Properties in the order they were added.
using AnalyticsProperties = std::vector<std::pair<QString, QVariant>>;

// Which switch an event needs: usage, crash reports (diagnostics), or none (essential).
enum class TelemetryCategory { usage, diagnostics, essential };

class AnalyticsService {
 public:
  virtual ~AnalyticsService() = default;
  // Queues one event for sending; may throw when the queue cannot take it (callers that must not
  // fail catch).
  virtual void track(const QString& event, const AnalyticsProperties& properties) = 0;
  // An event of another category; a service that knows no categories keeps usage ones only.
  virtual void trackIn(TelemetryCategory category, const QString& event, const AnalyticsProperties& properties) {
    if (category == TelemetryCategory::usage) track(event, properties);
  }
};

}  // namespace app::backend
