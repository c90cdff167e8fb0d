#pragma once

// Where the offline banner learns whether the computer is online. The banner only reads the
// value and listens; the source decides what counts as online.

#include <QtCore/QObject>

#include <memory>
#include <optional>

namespace app::backend {
class NetworkMonitorService;
}

namespace app::navigation {

class ConnectivitySource : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // None while the value is still loading.
  virtual std::optional<bool> isOnline() const = 0;

 Q_SIGNALS:
  void onlineChanged();
};

// The app's connectivity monitor: loading until its first answer, then each change it reports.
// A question that fails counts as online, as a banner that cannot be backed by facts stays away.
class MonitorConnectivity final : public ConnectivitySource {
  Q_OBJECT

 public:
  explicit MonitorConnectivity(std::shared_ptr<backend::NetworkMonitorService> monitor, QObject* parent = nullptr);

  std::optional<bool> isOnline() const override { return online_; }

 private:
  void take(bool online);

  std::shared_ptr<backend::NetworkMonitorService> monitor_;
  std::optional<bool> online_;
};

}  // namespace app::navigation
