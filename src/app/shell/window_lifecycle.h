#pragma once

// The main window's lifecycle as the app shell sees it: the window's close (the shell decides:
// hide to the tray, minimise or quit), the one notice that the app keeps running in the tray, the
// measurement of running work (quick from the live lists, authoritative from the stored ones), the
// quit with its questions, ordered flush, end stamp and exit, and the host's lifecycle channel
// over which the desktop's quit requests (signals, the session manager, Ctrl+Q) arrive.
//
// Qt's application states and the window's activation stand for the lifecycle and focus events.
// Everything runs on the UI event loop.

#include "app/startup/app_quit_flow.h"
#include "app/startup/quit_work_handoff.h"
#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "widgets/desktop/tray_service.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace app::core {
class ProcessWorkAdmissionGate;
}
namespace app::downloads {
struct DownloadEntity;
}
namespace app::desktop {
class MethodChannel;
}

namespace app::shell {

// What the durable store of source executions says runs now.
struct ExecutionActivitySnapshot {
  int activeExecutions = 0;
  // Running executions that wait for a live stream.
  int waitingLiveExecutions = 0;
  // Downloads that belong to a running execution (they count with it).
  QSet<qint64> executionDownloadIds;

  bool operator==(const ExecutionActivitySnapshot&) const = default;
};

// Where running work is read. Any source left empty contributes nothing.
struct WorkSources {
  // The downloads notifier's current list (the quick reading), shared with the notifier, not copied.
  std::function<QList<downloads::DownloadEntity>()> listedDownloads;
  // Every stored download (the authoritative reading).
  std::function<QCoro::Task<core::Result<std::vector<downloads::DownloadEntity>>>()> storedDownloads;
  // Transfers of a native engine, visible in the list or not; none: the live downloads.
  std::function<QCoro::Task<core::Result<int>>()> nativeActiveDownloads;
  // The conversion queue's jobs not completed, failed or cancelled, and those probing or converting.
  std::function<int()> queuedConversions;
  std::function<int()> runningConversions;
  // The stored conversion jobs not completed, failed or cancelled (authoritative).
  std::function<QCoro::Task<core::Result<int>>()> storedUnfinishedConversions;
  // The durable execution snapshot for these live download ids.
  std::function<QCoro::Task<core::Result<ExecutionActivitySnapshot>>(QSet<qint64> liveDownloadIds)> executionSnapshot;
};

// Downloading, post-processing, merging, remuxing or converting.
bool isLiveDownload(const downloads::DownloadEntity& download);

class WindowLifecycle final : public QObject {
  Q_OBJECT

 public:
  struct Dependencies {
    WorkSources work;
    // The container's admission gate; none once the shell is gone.
    std::function<core::ProcessWorkAdmissionGate*()> gate;
    // SettingsState.minimizeToTray; none: true.
    std::function<bool()> minimizeToTray;
    // The window and the tray. Defaults: the tray service, the window service and the
    // notification service.
    struct Window {
      std::function<QCoro::Task<bool>()> canHideWindow;
      std::function<void(int tasks, int conversions)> updateTrayStatus;
      std::function<QCoro::Task<void>()> showWindow;
      std::function<void()> hideWindow;
      std::function<void()> minimizeWindow;
      std::function<QCoro::Task<void>()> saveWindowState;
      std::function<void()> saveWindowStateDebounced;
      std::function<void(QString title, QString body)> notify;
      // Where the quit questions open; none: the watched window. (The update recovery screen
      // passes its own while it is up.)
      std::function<QWidget*()> dialogContext;
    } window;
    // Replaces the two confirm dialogs (tests).
    core::QuitWorkHandoff::Confirm confirm;

    // The flush, in this order; an empty step is skipped.
    struct Flush {
      // False: it did not stop in time.
      std::function<QCoro::Task<bool>()> stopNativeEngine;
      std::function<QCoro::Task<void>()> closePictureInPicture;
      std::function<QCoro::Task<void>()> flushAnalytics;
      // The database handle; null when there is none.
      std::function<database::DatabaseBase*()> database;
    } flush;

    // The focus and application-state followers of other parts (players, auto-paste, the
    // scheduler's wake); each may be empty.
    struct Followers {
      std::function<void()> onWindowFocused;
      std::function<void()> onWindowBlurred;
      std::function<void()> onResumed;
      std::function<void()> onDetached;
      // True while another part answers the window's close itself (the tool setup of the start
      // gate); the close is then left alone.
      std::function<bool()> closeHandledElsewhere;
      // "openSettings" from the host.
      std::function<void()> openSettings;
    } followers;

    // The session stamp and the exit (AppQuitFlow's defaults: the session marker, hardExit).
    std::function<void(const QString& reason)> stamp;
    core::ProcessExit exit;
    // Divides the flush and probe limits (tests).
    double timeScale = 1.0;
  };

  explicit WindowLifecycle(Dependencies dependencies, QObject* parent = nullptr);
  ~WindowLifecycle() override;
  Q_DISABLE_COPY_MOVE(WindowLifecycle)

  // Follows `window`: its close is ignored and decided here, its state changes, moves, resizes
  // and activation are passed on. Also follows the application's state.
  void watchWindow(QWidget* window);
  // Answers the host's lifecycle channel and tells the host it may forward terminate requests.
  void attachLifecycleChannel(desktop::MethodChannel* channel);
  // The shell went away: measurements fall back, questions answer no, the channel is released.
  void unmount();
  bool mounted() const { return mounted_; }

  // The close decision; what it did (none when the shell went away meanwhile).
  QCoro::Task<std::optional<desktop::WindowCloseAction>> onWindowClose();
  // Running work; quick reads the live list with 2 s probes, authoritative the stored rows, and
  // then a failing probe fails the whole.
  QCoro::Task<core::Result<core::ActiveWorkActivity>> activeWorkActivity(bool requireAuthoritative = false);
  QCoro::Task<core::Result<core::QuitWorkMeasurement>> measureQuitWork(bool admissionClosed);
  // The whole quit; returns only when it was declined or another request owns it. A request
  // from the host that is declined tells the host to cancel its termination, once.
  QCoro::Task<void> quitNow(QString source, bool fromHost = false);

  bool trayHintShown() const { return trayHintShown_; }
  bool hostTerminationPending() const { return hostTerminationPending_; }
  bool isQuitting() const;
  int lastExecutionActivityCount() const { return lastExecutionActivityCount_; }
  // The shell's watch of the running execution count.
  void setLastExecutionActivityCount(int count) { lastExecutionActivityCount_ = count; }
  const core::AppQuitFlow& quitFlow() const { return *quitFlow_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QList<core::QuitShutdownStep> flushSteps();
  void onApplicationStateChanged(Qt::ApplicationState state);
  QCoro::Task<core::Result<core::ActiveWorkActivity>> summarize(bool authoritative);
  QCoro::Task<void> cancelHostTermination();

  Dependencies dependencies_;
  std::unique_ptr<core::AppQuitFlow> quitFlow_;
  QPointer<QWidget> window_;
  QPointer<desktop::MethodChannel> lifecycleChannel_;
  bool mounted_ = true;
  bool trayHintShown_ = false;
  bool hostTerminationPending_ = false;
  int lastExecutionActivityCount_ = 0;
};

}  // namespace app::shell
