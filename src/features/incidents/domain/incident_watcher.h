#pragma once

// Keeps the promises of the tell-me flags in the background: a minute after start and then every
// half hour it refreshes the incident feed and walks the flags: links each to its incident, lets
// it expire, holds it when the engine's Python is too old for the fix, or schedules one desktop
// notice (after a random delay) once a usable fix is out. "Try again" updates the engine when the
// fix needs a newer one and retries the failed downloads of that site and code one after another,
// writing how it went into the device's timeline. Every timer and every running series belongs to
// the watcher and ends with it.

#include "core/support/support_local_state.h"
#include "features/downloads/records/download_status.h"
#include "features/incidents/public/domain/incident_rules.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>

namespace app::support {
class SupportLocalNotifier;
}

namespace app::incidents {

class IncidentFeedNotifier;

inline constexpr std::chrono::seconds kWatcherFirstTick{60};
inline constexpr std::chrono::seconds kWatcherPeriod{1800};
inline constexpr std::chrono::seconds kRetryWaitLimit{900};
inline constexpr int kMaxNotificationDelaySeconds = 1200;

// One-shot timers; the Qt ones run on the event loop, tests step a clock of their own.
class IncidentTimers {
 public:
  using Id = quint64;
  virtual ~IncidentTimers() = default;
  virtual Id start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void cancel(Id id) = 0;
};
std::unique_ptr<IncidentTimers> makeQtIncidentTimers();

struct ProcessRunOutcome {
  int exitCode = 0;
  QString standardOutput;
  QString standardError;
};

class IncidentWatcher final : public QObject {
  Q_OBJECT

 public:
  using Notify = std::function<QCoro::Task<bool>(QString identifier, QString title, QString body, QStringList actions,
                                                 std::function<void(int action)> onAction, std::function<void()> onOpen)>;
  struct Dependencies {
    support::SupportLocalNotifier* support = nullptr;
    IncidentFeedNotifier* feed = nullptr;
    std::function<bool()> messagesEnabled;
    std::function<QList<FailedRow>()> failedRows;
    // The current status of a download; none when it is gone.
    std::function<std::optional<downloads::DownloadStatus>(qint64 id)> downloadStatus;
    // The installed engine's version (none on error or after 5 s), the newest installable one
    // (none when the engine ships with the app, and on any failure), and the urgent engine update.
    std::function<QCoro::Task<std::optional<QString>>()> installedEngine;
    std::function<QCoro::Task<std::optional<QString>>()> installableEngine;
    std::function<QCoro::Task<void>()> updateEngine;
    // The Python runtime the engine runs on; none for a self-contained engine.
    std::function<std::optional<QString>()> pythonPath;
    // Runs a program; none when it could not run or ran over `limit`. The default runs a child.
    std::function<QCoro::Task<std::optional<ProcessRunOutcome>>(QString program, QStringList arguments,
                                                                std::chrono::milliseconds limit)>
        runProcess;
    std::function<bool()> notificationsEnabled;
    Notify notify;
    std::function<void()> showWindow;
    std::function<void()> openMessagesPanel;
    // Notes the fix notice as the retry's source and asks for the retry; whether it was accepted.
    std::function<QCoro::Task<bool>(qint64 id)> retry;
    std::function<IncidentTime()> clock;
    std::unique_ptr<IncidentTimers> timers;  // Qt timers when none
    std::function<int()> notificationDelaySeconds;  // uniform in 0..1200 when none
  };

  explicit IncidentWatcher(Dependencies dependencies, QObject* parent = nullptr);
  ~IncidentWatcher() override;
  Q_DISABLE_COPY_MOVE(IncidentWatcher)

  // (Re)starts the schedule: the first tick after 60 s, then every 1800 s.
  void start();
  QCoro::Task<void> tick();
  QCoro::Task<void> tryAgain(QString site, QString code);
  // Stops the schedule; scheduled notices and running series end with the watcher.
  void dispose();

  // The download list changed: a waiting retry looks at its download's status.
  void noteDownloadsChanged();

  bool isTicking() const { return running_; }
  bool isNotificationScheduled(const QString& flagKey) const { return scheduled_.contains(flagKey); }
  bool isTryingAgain(const QString& flagKey) const { return tryingAgain_.contains(flagKey); }
  static std::optional<QString> pythonVersionIn(const QString& output);

 private:
  struct Life {
    bool alive = true;
  };
  struct RetryWait;

  void armPeriod();
  QCoro::Task<void> evaluateFlags();
  QCoro::Task<void> considerFix(support::TellMeFlag flag, backend::IncidentDto incident);
  QCoro::Task<MacYtDlpPython> pythonRuntime();
  void scheduleNotification(const support::TellMeFlag& flag);
  QCoro::Task<void> notifyFlag(QString key);
  QCoro::Task<std::optional<bool>> retryAndWait(qint64 id);
  QCoro::Task<void> recordFixFailedHere(QString site, QString code);
  QCoro::Task<void> addLine(support::LocalLineKind kind, QMap<QString, QString> args = {});
  std::optional<support::TellMeFlag> flagOf(const QString& key) const;
  IncidentTime now() const { return deps_.clock(); }

  Dependencies deps_;
  std::shared_ptr<Life> life_ = std::make_shared<Life>();
  bool running_ = false;
  QSet<QString> scheduled_;
  QSet<QString> tryingAgain_;
  std::optional<IncidentTimers::Id> tickTimer_;
  QSet<IncidentTimers::Id> noticeTimers_;
  QList<std::shared_ptr<RetryWait>> waits_;
  std::mt19937 random_{std::random_device{}()};
};

}  // namespace app::incidents
