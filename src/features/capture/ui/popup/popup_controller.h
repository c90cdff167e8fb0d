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

namespace app::desktop {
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

// The popup's queue: the captured items the main window pushed (the URL is each one's identity),
// the selected one and each item's state.
class PopupQueue final {
 public:
  static constexpr int kLimit = 5;

  explicit PopupQueue(PopupPreviewState first);

  qsizetype size() const { return items_.size(); }
  const PopupPreviewState& at(qsizetype index) const { return items_.at(index); }
  QList<PopupPreviewState>::const_iterator begin() const { return items_.begin(); }
  QList<PopupPreviewState>::const_iterator end() const { return items_.end(); }
  int selectedIndex() const { return selected_; }
  const PopupPreviewState& selected() const { return items_.at(selected_); }
  // The selected item's state, without creating one.
  CaptureItemState selectedState() const;
  std::optional<CaptureItemState> stateOf(const QString& url) const;
  // The selected item's state, created when it has none.
  CaptureItemState& selectedStateMut();
  CaptureItemState* find(const QString& url);
  // Adds the item or refreshes the one of its URL, makes it the selected one and evicts settled
  // items beyond the limit.
  void append(const PopupPreviewState& item);
  // False for the selected index or one out of range.
  bool select(int index);
  // The item whose operation `result` answers; -1 for none.
  int matchOf(const PopupActionResult& result) const;
  // No item is busy and every one but the selected is dismissed or completed.
  bool settled() const;

 private:
  QList<PopupPreviewState> items_;
  int selected_ = 0;
  QHash<QString, CaptureItemState> states_;
};

// The two closes that run by themselves (while idle, and after a completed result) and the
// countdown bar they share, on the popup's scheduler.
class PopupAutoClose final {
 public:
  enum class Close { idle, result };
  static constexpr std::chrono::milliseconds kIdleClose{30000};
  static constexpr std::chrono::milliseconds kResultClose{8000};
  static constexpr std::chrono::milliseconds kTick{100};

  // `tick` runs at each step of the bar and when a running bar stops; the steps stop once `live`
  // answers false.
  PopupAutoClose(std::shared_ptr<PopupScheduler> scheduler, std::function<void()> tick, std::function<bool()> live);
  ~PopupAutoClose();
  Q_DISABLE_COPY_MOVE(PopupAutoClose)

  PopupScheduler& scheduler() const { return *scheduler_; }
  bool armed(Close close) const { return (close == Close::idle ? idle_ : result_) != 0; }
  // The share of the countdown left; none while no countdown runs.
  std::optional<double> progress() const;
  // Starts or resumes the bar and arms `close` to call `fire` when it runs out (at once for no
  // time left).
  void arm(Close close, std::chrono::milliseconds duration, bool resetVisual, std::function<void()> fire);
  void cancel(Close close);
  // Cancels both closes and stops the bar.
  void stopAll();
  void stopVisual();
  // Holds the bar where it stands.
  void pause();
  // The time left of a held countdown; none when none is held.
  std::optional<std::chrono::milliseconds> pausedLeft() const;

 private:
  void startVisual(std::chrono::milliseconds duration);
  void resumeVisual(std::chrono::milliseconds duration);
  void armTicker();
  void cancelId(int& id);

  std::shared_ptr<PopupScheduler> scheduler_;
  std::function<void()> tick_;
  std::function<bool()> live_;
  std::shared_ptr<bool> alive_;
  int idle_ = 0;
  int result_ = 0;
  int ticker_ = 0;
  std::optional<qint64> deadline_;
  std::optional<qint64> pausedRemaining_;
  qint64 total_ = 0;
};

// What holds the popup open or hidden besides its items.
struct PopupPresence {
  bool mounted = false;
  bool hiddenLocally = false;
  bool hovering = false;
  bool menuOpen = false;
  bool focused = false;
};

class FloatingCaptureHomeState;

// The user's actions that go to the main window as events on the capture channel, each with the
// popup's hiding and showing around it.
class PopupCommands final {
 public:
  explicit PopupCommands(FloatingCaptureHomeState& state) : state_(state) {}

  void emitDownload();
  void emitMoreOptions();
  void emitOpenInApp();
  void emitSnooze(SnoozeDuration duration);
  void emitDismiss();
  void emitOpenMainApp();
  void emitOpenSettings();
  void emitThumbnailClick();
  void emitPlayFile();
  void emitOpenSavedFolder();
  void emitOpenInAppFromResult();
  void emitOpenAppFromResult();

 private:
  QCoro::Task<bool> handOff(QString method, QVariant arguments);
  QCoro::Task<void> hideThenHandOff(QString method, QVariant arguments);
  QCoro::Task<void> sendDownload(QString url, QString operationId);

  FloatingCaptureHomeState& state_;
  int operationCounter_ = 0;
};

class FloatingCaptureHomeState final : public QObject {
  Q_OBJECT

 public:
  struct Inputs {
    PopupPreviewState initialPreview;
    QVariant outputSummary;
    PopupStrings strings;
    QPointer<desktop::MethodChannel> channel;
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
  bool isMounted() const { return presence_.mounted; }

  const PopupQueue& queue() const { return queue_; }
  PopupPhase phase() const { return queue_.selectedState().phase; }
  bool inResultPhase() const;
  bool showResultBanner() const;
  bool actionLocked() const;
  const PopupAutoClose& autoClose() const { return autoClose_; }
  bool canAutoHide();
  const std::optional<CaptureOutputSummary>& outputSummary() const { return outputSummary_; }
  const PopupStrings& strings() const { return strings_; }
  // The main window's language changed: every text of the popup follows at once.
  void setLocaleCode(const QString& code);
  bool hiddenLocally() const { return presence_.hiddenLocally; }

  // The main window's commands; what the handler answers.
  QVariant handleCommand(const QString& method, const QVariant& arguments);

  // ---- the views' operations ----
  PopupCommands& commands() { return commands_; }
  void selectQueueItem(int index);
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
  friend class PopupCommands;

  void applyResult(const QVariant& argument);
  void enterPhase(PopupPhase phase, std::optional<PopupActionResult> result);
  void syncTimers();
  void scheduleAutoClose(PopupAutoClose::Close close, std::chrono::milliseconds duration, bool resetVisual = true);
  void fireAutoClose(PopupAutoClose::Close close);
  bool resumePausedAutoClose();
  void hideLocally();

  PopupStrings strings_;
  QPointer<desktop::MethodChannel> channel_;
  PopupWindowPort window_;
  PopupQueue queue_;
  std::optional<CaptureOutputSummary> outputSummary_;
  PopupPresence presence_;
  PopupAutoClose autoClose_;
  PopupCommands commands_;
};

}  // namespace app::capture
