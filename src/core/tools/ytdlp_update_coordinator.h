#pragma once

// Runs the yt-dlp self-update: at most one run at a time, the user's auto-update setting, a
// 2-hour cool-down for normal checks and 30 minutes between urgent runs. A run compares the
// installed version with the newest master build, replaces the tool through the manager's safe
// replacement, publishes its progress, and records the outcome in the update history, an in-app
// notice and a usage event.
//
// On this system a yt-dlp taken from the system's packages always counts as outdated: Debian's
// copy is far too old, so the run installs the application's own copy into the tool folder (the
// system's program itself is never touched).

#include "core/logging/log_block_printer.h"
#include "core/tools/binary_download_progress.h"
#include "core/tools/binary_type.h"
#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace app::core {

class BinaryManager;
class BinaryUpdateHistoryService;
class ProcessWorkAdmissionGate;
class UpdateScheduleService;
class YtDlpVersionService;

namespace tools_detail {
template <typename T>
class SharedOutcome;
}  // namespace tools_detail

// Queues one usage event with its text properties.
using UsageEventSink = std::function<void(const QString& name, const QMap<QString, QString>& properties)>;

// The in-app notices this update posts.
enum class AppNotificationType { ytdlpUpdateCompleted, ytdlpUpdateFailed };
using AppNotificationSink = std::function<void(AppNotificationType type, const QString& title, const QString& body)>;

// One diagnostic line with its level.
using UpdateLogSink = std::function<void(LogLevel level, const QString& line)>;

// The progress of the running replacement; none between runs. The app shell shows a small mark
// while it holds a value.
class YtdlpUpdateProgress final : public QObject {
  Q_OBJECT

 public:
  explicit YtdlpUpdateProgress(QObject* parent = nullptr) : QObject(parent) {}

  const std::optional<BinaryDownloadProgress>& current() const { return current_; }
  void set(std::optional<BinaryDownloadProgress> value);

 Q_SIGNALS:
  void changed();

 private:
  std::optional<BinaryDownloadProgress> current_;
};

// What a run asks of the tool manager, so that tests can stand in for it.
// The text of a failure caught while updating; "unknown failure" when it carries none.
QString updateFailureText(const std::exception_ptr& failure);
// "true" or "false", as usage events carry flags.
QString updateFlagText(bool value);

struct YtdlpUpdateOperations {
  // Waits for the manager's start-up search.
  std::function<QCoro::Task<void>()> initialize;
  // The copy shipped inside the application, which is never replaced at run time.
  std::function<QCoro::Task<bool>()> isBundled;
  std::function<QCoro::Task<std::optional<QString>>()> installedVersion;
  std::function<QCoro::Task<bool>()> layoutOutdated;
  std::function<QCoro::Task<bool>()> missingOrBroken;
  std::function<QCoro::Task<bool>(bool urgent)> managedWindowsUpdate;
  // Where the registered yt-dlp stands now.
  std::function<ToolLocation()> location;
  // The safe replacement; its last event is completed or error.
  std::function<QCoro::Task<void>(BinaryDownloadSink sink)> updateSafely;
  // Drops the remembered yt-dlp version so that screens read the new one.
  std::function<void()> invalidateVersion;

  // Every operation bound to `manager`, which must outlive the result.
  static YtdlpUpdateOperations fromManager(BinaryManager& manager);
};

class YtdlpUpdateCoordinator final {
 public:
  struct Options {
    YtdlpUpdateOperations tools;
    std::shared_ptr<YtDlpVersionService> versions;
    std::shared_ptr<UpdateScheduleService> schedule;
    std::shared_ptr<BinaryUpdateHistoryService> history;
    // The auto-update setting; none reads as on, its default.
    std::function<bool()> autoUpdateEnabled;
    // None: events are dropped.
    UsageEventSink track;
    // None: notices are dropped.
    AppNotificationSink notify;
    // None: progress is not published.
    std::shared_ptr<YtdlpUpdateProgress> progress;
    // Local time; none: the current local time.
    std::function<QDateTime()> now;
    bool windows = false;
    // None: the application log.
    UpdateLogSink log;
    // The replacement starts only once this gate admits an install (never while a tool runs);
    // none: it starts at once.
    QPointer<ProcessWorkAdmissionGate> admission;
    // How often a held replacement asks the gate again.
    std::chrono::milliseconds admissionPoll{1000};
  };

  explicit YtdlpUpdateCoordinator(Options options);
  ~YtdlpUpdateCoordinator();
  Q_DISABLE_COPY_MOVE(YtdlpUpdateCoordinator)

  // Admits and performs one run; callers during a run share it. Never fails. The coordinator must
  // outlive the runs it started.
  QCoro::Task<void> run(bool urgent);
  bool isRunning() const { return inFlight_ != nullptr; }

 private:
  QCoro::Task<void> performRun(bool urgent);
  QCoro::Task<void> updateRun(bool urgent);
  QDateTime now() const;
  void log(LogLevel level, const QString& line) const;
  void sendResult(bool urgent, const QString& outcome, const std::optional<QString>& from,
                  const std::optional<QString>& to, const std::optional<QString>& errorCode, qint64 durationMs) const;
  void publish(std::optional<BinaryDownloadProgress> value) const;

  Options options_;
  std::shared_ptr<tools_detail::SharedOutcome<bool>> inFlight_;
  std::optional<QDateTime> lastUrgentStart_;
};

}  // namespace app::core
