#pragma once

// Usage events kept on this machine: no backend client takes them yet, so nothing is sent. While
// usage telemetry is on, each event is recorded in memory (the newest ones only) for the upload
// that will take them. A property whose value looks like a link or a file path is left out: the
// events carry no personal data.

#include "core/backend/analytics_service.h"

#include <QtCore/QDateTime>

#include <functional>
#include <mutex>

namespace app::backend {

class LocalAnalyticsService final : public AnalyticsService {
 public:
  struct Event {
    QString name;
    AnalyticsProperties properties;
    QDateTime at;
  };
  static constexpr int kMaxEvents = 200;

  // `usageEnabled` is asked on every event; off drops it.
  explicit LocalAnalyticsService(std::function<bool()> usageEnabled);

  void track(const QString& event, const AnalyticsProperties& properties) override;
  // Oldest first.
  std::vector<Event> recorded() const;

  // Whether a property value could tell who the user is or what they watch.
  static bool looksPersonal(const QVariant& value);

 private:
  std::function<bool()> usageEnabled_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace app::backend
