#pragma once

// yt-dlp processes started ahead of need. A Python-based yt-dlp spends most of a short run
// starting its interpreter, importing itself and compiling its extractors' link patterns; a run
// that follows another (the download after the analysis the user just saw) can be spared that.
// A waiting process is the very tool the registry resolved, run contained (own process group,
// killed with the app) by its own interpreter with a small starter that imports the tool's
// package from the tool itself, then reads one line on standard input: the argument list as JSON.
// It then runs the tool file as the interpreter would have run it, with exactly those arguments.
// Waiting processes end after an idle limit; a tool that changed on disk is never handed out.
//
//   warm.prestart(tool, environment, 2);
//   auto handle = co_await warm.claim(tool, environment, arguments);  // null: start it as usual

#include "core/process/contained_process_runner.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace app::engines {

// How a tool file can be started ahead: its interpreter and the interpreter's arguments before
// the tool's own (the starter and the tool's path).
struct YtDlpWarmCommand {
  QString interpreter;
  QStringList arguments;
  bool operator==(const YtDlpWarmCommand&) const = default;
};

class YtDlpWarmStarts final : public QObject {
  Q_OBJECT
 public:
  struct Options {
    core::ContainedProcessSettings processSettings;
    // Null: the app run's shared gateway.
    QPointer<core::ContainedProcessGateway> gateway;
    // A process nobody claimed within this time is stopped.
    std::chrono::milliseconds idleLimit{20000};
    // At most this many wait at a time.
    int maxWaiting = 2;
  };

  explicit YtDlpWarmStarts(Options options, QObject* parent = nullptr);
  // Waiting processes are stopped.
  ~YtDlpWarmStarts() override;
  Q_DISABLE_COPY_MOVE(YtDlpWarmStarts)

  // The command that starts `tool` ahead: a Python script or zip application whose first line
  // names a Python interpreter by its absolute path, with no options. None otherwise (a frozen
  // build, a shell wrapper): such a tool is always started as usual.
  static std::optional<YtDlpWarmCommand> warmCommandFor(const QString& tool);

  // Starts processes of `tool` with `environment` added until `count` wait (at most the limit).
  void prestart(const QString& tool, const QMap<QString, QString>& environment, int count);
  // A waiting process of the same `tool` (unchanged since it started) and exactly the same
  // `environment`, handed `arguments`; null when none is there or it could not take them (it
  // exited meanwhile). The handle's events are unclaimed.
  QCoro::Task<std::shared_ptr<core::ContainedProcessHandle>> claim(QString tool, QMap<QString, QString> environment,
                                                                   QStringList arguments);
  // Processes waiting or being started.
  int waitingCount() const { return int(waiting_.size()); }
  // Stops every waiting process.
  void stopAll();

 private:
  struct Waiting;

  QCoro::Task<void> launch(std::shared_ptr<Waiting> waiting);
  void retire(const std::shared_ptr<Waiting>& waiting);
  // Ends one process; touches nothing of the pool, which may be gone.
  static void stop(const std::shared_ptr<Waiting>& waiting);

  Options options_;
  core::ContainedProcessRunner runner_;
  QList<std::shared_ptr<Waiting>> waiting_;
  int counter_ = 0;
};

}  // namespace app::engines
