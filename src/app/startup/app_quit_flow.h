#pragma once

// The one path every quit request takes (window close, the tray's item, the keyboard quit, the
// host's "requestQuit"): the work hand-off with the user, then the ordered shutdown, the session
// end stamp and the exit. A declined quit changes nothing; admission of new work stays open.
//
// Once a quit is decided the process ends even when the shutdown hangs: a watchdog on its own
// thread (a hang may block the event loop) stamps the quit's own end reason and exits 0 once the
// flush has run for 3 s.

#include "app/startup/hard_exit.h"
#include "app/startup/quit_work_handoff.h"
#include "core/errors/result.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace app::database {
class DatabaseBase;
class GeneratedAppDatabase;
}  // namespace app::database

namespace app::downloads {
struct DownloadEntity;
}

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
  // "quit:cmd_q": the host's "requestQuit" without a named source.
  static QString hostRequest() { return QStringLiteral("host Cmd+Q request"); }
  // What the host names its quit requests with (the argument of "requestQuit"): "quit:sigterm",
  // "quit:sigint", "quit:session_manager"; Ctrl+Q is keyboardQuit.
  static QString terminateSignal() { return QStringLiteral("SIGTERM"); }
  static QString interruptSignal() { return QStringLiteral("SIGINT"); }
  static QString sessionManager() { return QStringLiteral("session manager"); }
};

// One step of the shutdown after a decided quit. A step that fails is logged; the later ones run.
struct QuitShutdownStep {
  // For the log: "Quit: <name>".
  QString name;
  std::function<QCoro::Task<void>()> run;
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

// How long the flush of a decided quit may take before the process ends regardless.
inline constexpr std::chrono::milliseconds kQuitFlushLimit{3000};

class AppQuitFlow final {
 public:
  struct Dependencies {
    // The admission gate; empty or null when there is none (admission cannot be closed then).
    QuitWorkHandoff::GateSource gate;
    // Required; the shell measures with its window lifecycle (shell::WindowLifecycle).
    QuitWorkHandoff::Measure measure;
    // Required; dialogQuitConfirm asks with the app's confirm dialog.
    QuitWorkHandoff::Confirm confirm;
    // Stamps the session ended with the reason; default: SessionMarker::instance().stampEnded.
    // Called from the watchdog's thread when the flush outlives its limit.
    std::function<void(const QString& reason)> stamp;
    // The flush: run in this order once a quit is decided, each logged first ("Quit: <name>").
    QList<QuitShutdownStep> shutdown;
    // Default: hardExit. Called from the watchdog's thread when the flush outlives its limit.
    ProcessExit exit;
    // Divides the flush limit; tests speed it up.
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
  void endAfterWatchdog(const QString& reason);

  Dependencies dependencies_;
  QuitWorkHandoff handoff_;
  bool quitting_ = false;
  std::atomic<bool> ended_{false};
  // Last, so that it stops (and its thread joins) before the rest goes.
  std::unique_ptr<Watchdog> watchdog_;
};

// The stored download rows, mapped (the authoritative list of downloads).
QCoro::Task<Result<std::vector<downloads::DownloadEntity>>> readStoredDownloads(database::GeneratedAppDatabase& database);
// The stored conversion jobs not completed, failed or cancelled.
QCoro::Task<Result<int>> countStoredUnfinishedConversions(database::GeneratedAppDatabase& database);

// Where the quit questions appear.
struct QuitConfirmHost {
  // False once the shell is gone: nothing more is asked and the answer is no.
  std::function<bool()> mounted;
  // Brings the main window forward before a question (WindowService::show).
  std::function<QCoro::Task<void>()> bringForward;
  // The widget whose window the dialog covers (the update recovery's when it is up).
  std::function<QWidget*()> dialogContext;
};

// The two questions with the app's confirm dialog, each only when its count grew beyond the
// accepted one: the tasks first ("tray.quitDownloads"), then the conversions; a no (a dismissal
// too) ends it.
QuitWorkHandoff::Confirm dialogQuitConfirm(QuitConfirmHost host);

}  // namespace app::core
