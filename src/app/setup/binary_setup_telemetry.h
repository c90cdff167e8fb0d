#pragma once

// Usage events of the tool setup: shown once per launch, finished once per attempt, closed when the
// user quits while setup is on screen. One instance lives as long as the application, so retries
// do not send "shown" again.
//
// The signature-check counters other systems add to "finished" do not exist here: this system
// checks downloads by their published checksums only.

#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::setup {

class BinarySetupTelemetry final {
 public:
  using Sink = std::function<void(const QString& event, const QMap<QString, QString>& properties)>;
  // Sends what is queued; may fail or take long, both are tolerated.
  using Flush = std::function<QCoro::Task<void>()>;
  using Clock = std::function<QDateTime()>;

  BinarySetupTelemetry(Sink sink, Flush flush, Clock clock = {},
                       std::chrono::milliseconds flushLimit = std::chrono::milliseconds(1500));
  ~BinarySetupTelemetry();
  BinarySetupTelemetry(const BinarySetupTelemetry&) = delete;
  BinarySetupTelemetry& operator=(const BinarySetupTelemetry&) = delete;

  // Drops every event; flushing completes at once. Used when the analytics service cannot be had.
  static std::shared_ptr<BinarySetupTelemetry> inert();

  // `missing`: executable names of the tools the attempt installs.
  void attemptStarted(const QStringList& missing);
  void attemptFinished(const std::optional<QString>& errorCode, const QString& outcome, const QStringList& skipped = {});
  // Sends "closed" and waits for the flush at most the flush limit; never fails.
  QCoro::Task<void> closed();

  int attempts() const { return attempts_; }
  const QString& phase() const { return phase_; }

 private:
  qint64 millisSince(const QDateTime& start) const;
  void send(const QString& event, const QMap<QString, QString>& properties) const;
  void flushInBackground();

  Sink sink_;
  Flush flush_;
  Clock clock_;
  std::chrono::milliseconds flushLimit_;
  std::optional<QDateTime> shownAt_;
  std::optional<QDateTime> attemptStartedAt_;
  int attempts_ = 0;
  QString phase_ = QStringLiteral("preparing");
};

}  // namespace app::setup
