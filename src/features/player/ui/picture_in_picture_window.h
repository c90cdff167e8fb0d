#pragma once

// The picture-in-picture window: a second top-level window of this process with a player of its
// own. Everything it knows comes from its launch arguments and the host's calls; it opens the
// media as asked, shows it in SystemPipView, reports its state every 500 ms and its frame after
// moves and resizes, and ends by handing one terminal message to the host and closing itself.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/player/domain/desktop_pip_protocol.h"
#include "features/player/domain/desktop_pip_steps.h"
#include "features/player/ui/desktop_pip_window_service.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;
class QTimer;

namespace app::desktop {
class HostMessenger;
class MethodChannel;
}

namespace app::player {

class MediaPlayer;
class SystemPipView;
class VideoOutput;

// Where the window is in its life, from its launch to its close.
struct PipWindowLifecycle {
  // Opened and showing its view.
  bool ready = false;
  // The host accepted the window: pointer input and state reports run.
  bool interactive = false;
  bool closing = false;
  // The close goes through: the window is disposed.
  bool closeAllowed = false;
  bool disposeStarted = false;
  bool disposeDone = false;
  bool playerDisposed = false;
  // A resize of our own to keep the picture's frame.
  bool adjustingAspect = false;
};

// The state and bounds reports to the host: one of each in flight, the next one waiting.
struct PipWindowReports {
  QTimer* stateTimer = nullptr;
  QTimer* boundsTimer = nullptr;
  bool publishingState = false;
  bool statePending = false;
  bool publishingBounds = false;
  bool boundsPending = false;
  int statesSent = 0;
  int boundsSent = 0;
};

// What the window shows: the spinner while opening, the failure text or the view.
struct PipWindowFaces {
  QStackedLayout* stack = nullptr;
  QWidget* spinner = nullptr;
  QLabel* failure = nullptr;
  SystemPipView* view = nullptr;
};

class PictureInPictureWindow final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kStateIntervalMs = 500;
  static constexpr int kBoundsDebounceMs = 80;
  static constexpr int kFirstFrameLimitMs = 5000;
  static constexpr int kMinWidth = 320;
  static constexpr int kMaxWidth = 720;

  struct Channels {
    desktop::MethodChannel* events = nullptr;   // to the host
    desktop::MethodChannel* methods = nullptr;  // the host's calls to this window
    desktop::MethodChannel* panel = nullptr;    // "configurePanel"; none: not asked
  };

  // Created hidden; run() starts it.
  explicit PictureInPictureWindow(QWidget* parent = nullptr);
  ~PictureInPictureWindow() override;

  bool isReady() const { return life_.ready; }
  bool isInteractive() const { return life_.interactive; }
  bool isClosing() const { return life_.closing; }
  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  const DesktopPipLaunchRequest& request() const { return request_; }
  const std::shared_ptr<MediaPlayer>& player() const { return player_; }
  const std::shared_ptr<VideoOutput>& videoOutput() const { return videoOutput_; }
  SystemPipView* view() const { return faces_.view; }
  int statesSent() const { return reports_.statesSent; }
  int boundsSent() const { return reports_.boundsSent; }

  // The entry: decodes the launch arguments; without a "playback" map the window stays hidden.
  void run(const QString& arguments, Channels channels);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<void> initialize();
  QCoro::Task<core::Result<void>> openMedia(DesktopPipLaunchRequest request);
  DesktopPipPlaybackState snapshot() const;
  QCoro::Task<void> answerWindowMethod(QString method, QVariant arguments, std::function<void(core::Result<QVariant>)> answer);
  QCoro::Task<core::Result<DesktopPipPlaybackState>> replacePlayback(DesktopPipLaunchRequest request);
  QCoro::Task<void> publishState();
  QCoro::Task<void> publishBounds();
  QCoro::Task<core::Result<void>> finish(DesktopPipExitAction action);
  QCoro::Task<void> disposeAndClose();
  void showView();
  void showFailure(const QString& message);

  Channels channels_;
  DesktopPipEventChannel events_;
  DesktopPipLaunchRequest request_;
  std::shared_ptr<MediaPlayer> player_;
  std::shared_ptr<VideoOutput> videoOutput_;
  PipWindowFaces faces_;
  PipWindowReports reports_;
  PipWindowLifecycle life_;
  std::optional<QString> errorMessage_;
};

// The multiple-windows facility of this process for the host service: each window is a hidden
// top-level PictureInPictureWindow, its channels in the messenger `messengerFor` gives it (the
// main window's child messenger; none: one of its own), listed among the top-level windows by id.
DesktopPipWindowService::Facility desktopPipWindowFacility(
    std::function<QWidget*()> mainWindow,
    std::function<desktop::HostMessenger*(QWidget& child, const QString& windowType)> messengerFor,
    QString channelPrefix, std::function<void()> windowsChanged);

// The ids of the picture-in-picture windows that exist now.
QList<quint64> desktopPipWindowIds();

}  // namespace app::player
