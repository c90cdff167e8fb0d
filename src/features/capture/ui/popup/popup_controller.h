#pragma once

// The capture popup's controller: the queue of captured items the main window pushed, each item's
// phase (idle, waiting for the main window, showing a result), the timers that close the popup by
// themselves, and every user action turned into an event on the capture channel. It sees only its
// launch values and the channel; the window is reached through three callbacks.

#include "core/utils/task_forward.h"
#include "features/capture/domain/popup_protocol.h"
#include "features/capture/ui/popup/popup_strings.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace app::host {
class MethodChannel;
}

namespace app::capture {

// One captured item as the popup shows it; the URL is its identity.
struct PopupPreviewState {
  QString url;
  std::optional<QString> title;
  std::optional<QString> uploader;
  std::optional<QString> thumbnailUrl;
  QString platform;
  QString urlType = QStringLiteral("video");
  bool operator==(const PopupPreviewState&) const = default;
  // A failure when a present value is not a text.
  static core::Result<PopupPreviewState> fromJson(const QVariantMap& map);
};

enum class PopupPhase { idle, pending, resultStarted, resultCompleted, resultFailed, resultAuthRequired };

struct CaptureItemState {
  PopupPhase phase = PopupPhase::idle;
  std::optional<PopupActionResult> result;
  std::optional<QString> operationId;
  std::optional<QString> operationUrl;
  bool dismissed = false;
  std::optional<QString> handOffError;
};

// Time and one-shot timers, so tests can step over the 30 s and 8 s closes.
class PopupScheduler {
 public:
  virtual ~PopupScheduler() = default;
  // A monotonic clock in milliseconds.
  virtual qint64 nowMs() const = 0;
  // Microseconds since the Unix epoch, for operation ids.
  virtual qint64 epochMicros() const = 0;
  // Runs `callback` once after `delay` unless cancelled; ids are never 0.
  virtual int schedule(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
  virtual void cancel(int id) = 0;
};

// QTimer and the system clocks.
std::shared_ptr<PopupScheduler> makeQtPopupScheduler();

struct PopupWindowPort {
  std::function<void()> hide;
  std::function<void()> show;
  // Destroys the window; false when it could not.
  std::function<bool()> destroy;
  // Re-places the window clear of the given rectangles.
  std::function<void(const QVariantList& avoidRects)> applyPlacement;
};

class FloatingCaptureHomeState final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kIdleClose{30000};
  static constexpr std::chrono::milliseconds kResultClose{8000};
  static constexpr std::chrono::milliseconds kTick{100};
  static constexpr int kQueueLimit = 5;

  struct Inputs {
    PopupPreviewState initialPreview;
    QVariant outputSummary;
    PopupStrings strings;
    QPointer<host::MethodChannel> channel;
    PopupWindowPort window;
    std::shared_ptr<PopupScheduler> scheduler;
  };

  explicit FloatingCaptureHomeState(Inputs inputs, QObject* parent = nullptr);
  ~FloatingCaptureHomeState() override;
  Q_DISABLE_COPY_MOVE(FloatingCaptureHomeState)

  // Registers the command handler, starts the idle close and says "popupReady".
  void mount();
  // Removes the handler and stops every timer.
  void unmount();
  bool isMounted() const { return mounted_; }

  const QList<PopupPreviewState>& queue() const { return queue_; }
  int selectedIndex() const { return selectedIndex_; }
  const PopupPreviewState& selected() const { return queue_.at(selectedIndex_); }
  // The selected item's state, without creating one.
  CaptureItemState selectedState() const;
  std::optional<CaptureItemState> stateOf(const QString& url) const;
  PopupPhase phase() const { return selectedState().phase; }
  bool inResultPhase() const;
  bool showResultBanner() const;
  bool actionLocked() const;
  std::optional<double> countdownProgress() const;
  bool canAutoHide();
  const std::optional<CaptureOutputSummary>& outputSummary() const { return outputSummary_; }
  const PopupStrings& strings() const { return strings_; }
  // The main window's language changed: every text of the popup follows at once.
  void setLocaleCode(const QString& code);
  bool hiddenLocally() const { return hiddenLocally_; }
  bool idleTimerArmed() const { return idleTimer_ != 0; }
  bool resultTimerArmed() const { return resultTimer_ != 0; }

  // The main window's commands; what the handler answers.
  QVariant handleCommand(const QString& method, const QVariant& arguments);

  // ---- the views' operations ----
  void emitDownload();
  void emitMoreOptions();
  void emitOpenInApp();
  void emitSnooze(SnoozeDuration duration);
  void emitDismiss();
  void emitOpenMainApp();
  void emitOpenSettings();
  void emitThumbnailClick();
  void selectQueueItem(int index);
  void emitPlayFile();
  void emitOpenSavedFolder();
  void emitOpenInAppFromResult();
  void emitOpenAppFromResult();
  void onMenuActivity(bool open);
  void onHoverEnter();
  void onHoverExit();
  void onFocusActivity(bool hasFocus);

 Q_SIGNALS:
  // Any change of what the screen shows.
  void changed();
  // The countdown moved (only the bar repaints).
  void countdownTick();

 private:
  CaptureItemState& selectedStateMut();
  void appendQueuePreview(const PopupPreviewState& item);
  void applyResult(const QVariant& argument);
  void enterPhase(PopupPhase phase, std::optional<PopupActionResult> result);
  void syncTimers();
  void scheduleIdleAutoClose(std::chrono::milliseconds duration, bool resetVisual = true);
  void scheduleResultAutoClose(std::chrono::milliseconds duration, bool resetVisual = true);
  void fireIdleClose();
  void fireResultClose();
  // Starts or resumes the countdown bar and arms `timer` to call `fire` when it runs out (at once
  // for no time left).
  void armAutoClose(int FloatingCaptureHomeState::*timer, void (FloatingCaptureHomeState::*fire)(),
                    std::chrono::milliseconds duration, bool resetVisual);
  bool resumePausedAutoClose();
  void startVisual(std::chrono::milliseconds duration);
  void resumeVisual(std::chrono::milliseconds duration);
  void stopVisual();
  void armTicker();
  void cancelTimer(int& id);
  void hideLocally();
  void showLocally();
  void sendQuietly(const QString& method, QVariant arguments = {});
  QCoro::Task<bool> handOff(QString method, QVariant arguments);
  QCoro::Task<void> hideThenHandOff(QString method, QVariant arguments);
  QCoro::Task<void> sendDownload(QString url, QString operationId);
  void runTask(QCoro::Task<void> task);

  PopupStrings strings_;
  QPointer<host::MethodChannel> channel_;
  PopupWindowPort window_;
  std::shared_ptr<PopupScheduler> scheduler_;
  QList<PopupPreviewState> queue_;
  int selectedIndex_ = 0;
  QHash<QString, CaptureItemState> itemStates_;
  std::optional<CaptureOutputSummary> outputSummary_;
  int operationCounter_ = 0;
  bool hiddenLocally_ = false;
  bool hovering_ = false;
  bool menuOpen_ = false;
  bool focused_ = false;
  bool mounted_ = false;
  int idleTimer_ = 0;
  int resultTimer_ = 0;
  int ticker_ = 0;
  std::optional<qint64> countdownDeadline_;
  std::optional<qint64> pausedRemaining_;
  qint64 countdownTotal_ = 0;
};

}  // namespace app::capture
