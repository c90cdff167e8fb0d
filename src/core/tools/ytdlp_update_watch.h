#pragma once

// Decides when the yt-dlp self-update runs: once at launch, every 6 hours while no download is
// active, and at once when a download was blocked or yt-dlp called itself outdated. It also
// reports the installed tool versions once per launch and turns each new update-history entry
// into a usage event.

#include "core/tools/binary_type.h"
#include "core/tools/binary_update_history.h"
#include "core/tools/ytdlp_update_coordinator.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace app::core {

// One tool as the version report sees it.
struct ToolProbe {
  std::optional<QString> version;
  ToolLocation location = ToolLocation::missing;

  bool operator==(const ToolProbe&) const = default;
};

class YtdlpUpdateWatch final {
 public:
  struct Operations {
    // The coordinator's run.
    std::function<QCoro::Task<void>(bool urgent)> runUpdate;
    // yt-dlp's update history, newest first; empty when it cannot be read.
    std::function<QList<BinaryUpdateRecord>()> readHistory;
    std::function<bool()> anyDownloadActive;
    // None when the setting cannot be read.
    std::function<std::optional<bool>()> autoUpdateEnabled;
    std::function<QCoro::Task<std::optional<ToolProbe>>(BinaryType type)> probeTool;
    UsageEventSink track;
    // Local time; none: the current local time.
    std::function<QDateTime()> clock;
  };

  explicit YtdlpUpdateWatch(Operations operations,
                            std::chrono::milliseconds period = std::chrono::hours(6));
  ~YtdlpUpdateWatch();
  Q_DISABLE_COPY_MOVE(YtdlpUpdateWatch)

  // Starts the periodic timer the first time, then runs a normal attempt.
  QCoro::Task<void> launch();
  // The timer's action: nothing while a download is active, else a normal attempt.
  QCoro::Task<void> periodic();
  // An urgent attempt, unless the setting is off or the newest update failed under 6 hours ago.
  QCoro::Task<void> blocked();
  // An urgent attempt, whatever the setting.
  QCoro::Task<void> outdated();
  // Queues one "binary_versions" event.
  QCoro::Task<void> reportVersions();
  // Stops the periodic timer.
  void dispose();

  bool timerActive() const;

 private:
  QCoro::Task<void> attempt(QString trigger, bool urgent);
  QCoro::Task<void> runAttempt(QString trigger, bool urgent);
  std::optional<BinaryUpdateRecord> newestRecord() const;
  QDateTime now() const;
  void track(const QString& name, const QMap<QString, QString>& properties) const;

  Operations operations_;
  std::chrono::milliseconds period_;
  std::unique_ptr<QTimer> timer_;
  std::shared_ptr<tools_detail::SharedOutcome<bool>> inFlight_;
  // Cleared by the destructor so that a late attempt does not touch a gone watch.
  std::shared_ptr<bool> alive_;
};

}  // namespace app::core
