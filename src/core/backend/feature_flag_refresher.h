#pragma once

// Fetches the feature flags again every 3 hours; a fetch still running when the next tick comes is
// never overlapped, and what the fetch throws is swallowed.

#include "core/utils/task_forward.h"

#include <QtCore/QObject>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace app::backend {

class FeatureFlagRefresher final : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::seconds kPeriod{10800};
  using Refresh = std::function<QCoro::Task<void>()>;

  explicit FeatureFlagRefresher(Refresh refresh, std::chrono::milliseconds period = kPeriod, QObject* parent = nullptr);
  ~FeatureFlagRefresher() override;
  Q_DISABLE_COPY_MOVE(FeatureFlagRefresher)

  // The first tick one period from now; a running timer starts over.
  void start();
  void stop();
  bool isRunning() const;
  bool isRefreshing() const { return refreshing_; }

  // One tick: a refresh unless one is running.
  void tick();

 private:
  Refresh refresh_;
  std::chrono::milliseconds period_;
  std::unique_ptr<QTimer> timer_;
  bool refreshing_ = false;
};

}  // namespace app::backend
