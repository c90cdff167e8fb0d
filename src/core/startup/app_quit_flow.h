#pragma once

// The one path every quit request takes (window close, the tray's item, the keyboard quit, the
// host's "requestQuit"): the work hand-off with the user, then the ordered shutdown, the session
// end stamp and the exit. A declined quit changes nothing; admission of new work stays open.
//
// Once a quit is decided the process ends even when the shutdown hangs: a watchdog on its own
// thread (a hang may block the event loop) stamps "early_quit" and exits after 10 s.

#include "core/errors/result.h"
#include "core/startup/hard_exit.h"
#include "core/startup/quit_work_handoff.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QWidget;

namespace app::database {
class DatabaseBase;
class GeneratedAppDatabase;
}  // namespace app::database

namespace app::core {

// The sources the app's own quit paths pass; quitStampReason turns them into the end reason.
struct QuitSources final {
  QuitSources() = delete;
  // "quit:window"
  static QString windowClose() { return QStringLiteral("window close button"); }
  // "quit:tray"
  static QString trayMenu() { return QStringLiteral("tray menu"); }
  // "quit:cmd_q": the keyboard quit.
  static QString keyboardQuit() { return QStringLiteral("Ctrl+Q"); }
  // "quit:cmd_q": the host forwards the desktop's quit request, the counterpart of the keyboard quit.
  static QString hostRequest() { return QStringLiteral("host Cmd+Q request"); }
};

// One step of the shutdown after a decided quit. A step that fails is logged; the later ones run.
struct QuitShutdownStep {
  // For the log: "Quit: <name>".
  QString name;
  std::function<QCoro::Task<>()> run;
};

enum class QuitRequestOutcome {
  // The user said no; nothing changed and admission is open.
  declined,
  // Another request decided the quit (or shares the negotiation that did) and shuts down.
  alreadyQuitting,
  // The session was stamped and the exit function called with 0 (with the default exit the
  // process has ended before this is seen).
  exited,
};

// Awaits the close of the database (null when there is none); a failure is logged.
QuitShutdownStep closeDatabaseStep(std::function<database::DatabaseBase*()> database);

// How long a decided quit may take to shut down before "early_quit".
inline constexpr std::chrono::milliseconds kQuitShutdownLimit{10000};

class AppQuitFlow final {
 public:
  struct Dependencies {
    // The admission gate; empty or null when there is none (admission cannot be closed then).
    QuitWorkHandoff::GateSource gate;
    // Required; storedQuitWorkMeasure over the app's database is the usual one.
    QuitWorkHandoff::Measure measure;
    // Required; questionBoxQuitConfirm until the shell has its own dialog.
    QuitWorkHandoff::Confirm confirm;
    // Stamps the session ended with the reason; default: SessionMarker::instance().stampEnded.
    // Called from the watchdog's thread for "early_quit".
    std::function<void(const QString& reason)> stamp;
    // Run in this order once a quit is decided (for example: close the database, then dispose
    // the container).
    QList<QuitShutdownStep> shutdown;
    // Default: hardExit. Called from the watchdog's thread for "early_quit".
    ProcessExit exit;
    // Divides the shutdown limit; tests speed it up.
    double timeScale = 1.0;
  };

  explicit AppQuitFlow(Dependencies dependencies);
  ~AppQuitFlow();
  Q_DISABLE_COPY_MOVE(AppQuitFlow)

  // Runs the quit asked for by `source` (see QuitSources). Requests arriving together share one
  // negotiation and one set of questions. The host's "requestQuit" answers "cancelTermination"
  // only for `declined`. The flow must outlive the requests it runs.
  QCoro::Task<QuitRequestOutcome> requestQuit(QString source);
  // The same from a signal handler (window close, the tray's item, a shortcut); `done`, when
  // given, gets the outcome.
  void startQuit(QString source, std::function<void(QuitRequestOutcome)> done = {});

  // A quit was decided and its shutdown has begun; never cleared.
  bool isQuitting() const { return quitting_; }
  const QuitWorkHandoff& handoff() const { return handoff_; }

 private:
  class Watchdog;

  // True for the first of the shutdown's end and the watchdog.
  bool claimEnd() { return !ended_.exchange(true); }
  void endAfterWatchdog();

  Dependencies dependencies_;
  QuitWorkHandoff handoff_;
  bool quitting_ = false;
  std::atomic<bool> ended_{false};
  // Last, so that it stops (and its thread joins) before the rest goes.
  std::unique_ptr<Watchdog> watchdog_;
};

// Counts the work in the stored lists of `database` (null when it is gone: nothing runs):
// downloads whose status is downloading, postProcessing, merging, remuxing or converting (those
// that cannot be paused as unpausable), and conversion jobs in probing or converting. The whole
// measurement is limited to 2 s (divided by `timeScale`).
QuitWorkHandoff::Measure storedQuitWorkMeasure(std::function<database::GeneratedAppDatabase*()> database,
                                               double timeScale = 1.0);

// The same count once, unbounded.
QCoro::Task<Result<QuitWorkMeasurement>> measureStoredQuitWork(database::GeneratedAppDatabase& database);
// The summary behind that count (unfinished conversions as activeConversions), once, unbounded.
QCoro::Task<Result<ActiveWorkActivity>> measureStoredActiveWork(database::GeneratedAppDatabase& database);

// Shows `mainWindow` (when there is one) and asks with a question box, once for the tasks and once
// for the conversions, each only when its count grew beyond the accepted one; the tasks first, and
// a no ends it. Any answer but "quit anyway" (a dismissal too) is a no. The boxes are named
// "quit_confirm_tasks" and "quit_confirm_conversions", their buttons "quit_confirm_yes" and
// "quit_confirm_no".
QuitWorkHandoff::Confirm questionBoxQuitConfirm(std::function<QWidget*()> mainWindow);

}  // namespace app::core
