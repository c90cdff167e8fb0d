#pragma once

// What the main window's routes need from subsystems that ship on their own: the conversion queue,
// the players and picture-in-picture, the floating capture window, analytics and team messages.
// Each is a small interface with a null implementation, so the shell runs (without that work)
// before the subsystem exists; the subsystem replaces the null one at start-up.

#include "core/network/proxy_rotation_service.h"
#include "core/utils/task_forward.h"
#include "core/work/capture_request.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <memory>
#include <optional>

namespace app::downloads {
struct DownloadEntity;
struct DownloadsState;
}  // namespace app::downloads

namespace app::settings {
struct FormatPresetExtended;
}

namespace app::shell {

// ---- conversion queue ----

enum class ConversionStatus { queued, probing, converting, paused, completed, failed, cancelled };
// Everything but completed, failed and cancelled.
bool isActiveConversion(ConversionStatus status);

// The live conversion jobs as far as the shell counts them.
class ConversionQueueActivity : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Jobs that are neither completed, failed nor cancelled.
  virtual int activeJobCount() const = 0;

 Q_SIGNALS:
  void activeJobCountChanged();
};

// ---- players and picture-in-picture ----

class PlayerScreens {
 public:
  virtual ~PlayerScreens() = default;
  // The expanded player for a completed download.
  virtual void openExpandedPlayer(const downloads::DownloadEntity& download) = 0;
};

class DesktopPictureInPicture {
 public:
  virtual ~DesktopPictureInPicture() = default;
  // True unless the session phase is idle.
  virtual bool isActive() const = 0;
  // Ends the current session (a starting one is cancelled, an active one hands playback back);
  // completes once asked.
  virtual QCoro::Task<void> requestTerminal() = 0;
  // The shell's toggle: picture-in-picture for the overlay video, or back to the overlay.
  virtual QCoro::Task<void> toggle() = 0;
  // The quit flush: the window's final snapshot applied paused to the card's player, its resume
  // point saved, the window disposed.
  virtual QCoro::Task<void> closeForQuit();
  // An entry in progress or a session keeps players playing when the main window loses focus.
  virtual bool keepsPlayersInBackground() const { return false; }
};

// ---- floating capture window ----

// The capture window's failed-action result.
struct PopupActionFailed {
  QString operationId;
  QString sourceUrl;
  QString message;
  bool operator==(const PopupActionFailed&) const = default;
};

class CaptureWindow {
 public:
  virtual ~CaptureWindow() = default;
  virtual QCoro::Task<void> hide() = 0;
  // Ignored while the window is missing or busy.
  virtual void setOutputSummary(const QVariantMap& summary) = 0;
  // Failures to deliver are ignored.
  virtual void setActionFailed(const PopupActionFailed& result) = 0;
};

class CaptureDownloadCoordinator {
 public:
  virtual ~CaptureDownloadCoordinator() = default;
  // Starts the captured link without the main window; true when it did.
  virtual QCoro::Task<bool> tryStartDirectDownload(work::CaptureDownloadRequest request, core::ProxyRouteSnapshot route) = 0;
  // Reports progress and results of captured downloads to the capture window.
  virtual void handleDownloadsStateChange(const downloads::DownloadsState& previous,
                                          const downloads::DownloadsState& next) = 0;
  // A playlist link the shell opens itself (YouTube playlists) rather than leaving it to home.
  virtual bool opensPlaylistPickerFromCapture(const QString& link) const = 0;
};

// The requests the capture window leaves for the main window: each holds one value or none, and
// the shell takes (clears) a value as soon as it acts on it. A newer value replaces one not taken.
class CapturePendingRequests final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  const std::optional<work::CaptureDownloadRequest>& download() const { return download_; }
  const std::optional<QString>& playSavedFile() const { return playSavedFile_; }
  const std::optional<QString>& openInApp() const { return openInApp_; }
  const std::optional<QVariantMap>& outputSummary() const { return outputSummary_; }

  void setDownload(work::CaptureDownloadRequest request);
  void setPlaySavedFile(QString path);
  void setOpenInApp(QString link);
  void setOutputSummary(std::optional<QVariantMap> summary);

  std::optional<work::CaptureDownloadRequest> takeDownload();
  std::optional<QString> takePlaySavedFile();
  std::optional<QString> takeOpenInApp();

 Q_SIGNALS:
  void downloadChanged();
  void playSavedFileChanged();
  void openInAppChanged();
  void outputSummaryChanged();

 private:
  std::optional<work::CaptureDownloadRequest> download_;
  std::optional<QString> playSavedFile_;
  std::optional<QString> openInApp_;
  std::optional<QVariantMap> outputSummary_;
};

// ---- analytics ----

class AnalyticsFlush {
 public:
  virtual ~AnalyticsFlush() = default;
  // Sends the queued events (one flush at a time; a second call joins it).
  virtual QCoro::Task<void> flush() = 0;
};

// ---- team messages ----

class MessagesPanelControl {
 public:
  virtual ~MessagesPanelControl() = default;
  // Opens the messages panel, or the support screen when messages must go there.
  virtual void open() = 0;
};

// ---- the null implementations: no work of that kind, nothing to show ----

class NullConversionQueueActivity final : public ConversionQueueActivity {
 public:
  using ConversionQueueActivity::ConversionQueueActivity;
  int activeJobCount() const override { return 0; }
};

class NullPlayerScreens final : public PlayerScreens {
 public:
  void openExpandedPlayer(const downloads::DownloadEntity& download) override;
};

class NullDesktopPictureInPicture final : public DesktopPictureInPicture {
 public:
  bool isActive() const override { return false; }
  QCoro::Task<void> requestTerminal() override;
  QCoro::Task<void> toggle() override;
};

class NullCaptureWindow final : public CaptureWindow {
 public:
  QCoro::Task<void> hide() override;
  void setOutputSummary(const QVariantMap&) override {}
  void setActionFailed(const PopupActionFailed&) override {}
};

class NullCaptureDownloadCoordinator final : public CaptureDownloadCoordinator {
 public:
  QCoro::Task<bool> tryStartDirectDownload(work::CaptureDownloadRequest request, core::ProxyRouteSnapshot route) override;
  void handleDownloadsStateChange(const downloads::DownloadsState&, const downloads::DownloadsState&) override {}
  bool opensPlaylistPickerFromCapture(const QString&) const override { return false; }
};

class NullMessagesPanelControl final : public MessagesPanelControl {
 public:
  void open() override;
};

}  // namespace app::shell
