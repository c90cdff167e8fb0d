/*
 * Turns the main window's commands and the user's clicks into changes of a queue of items keyed by
 * URL, and sends the clicks on over the capture channel. Commands enter through handleCommand,
 * change the queue or one item's phase, emit changed() and then call syncTimers, which decides
 * afresh whether the popup may close by itself. Clicks go through PopupCommands, whose coroutines
 * wait for an acknowledgement and put the item or the window back when it fails. A download's
 * outcome comes separately, as a later setActionResult matched by operation id. Coroutines hold
 * the state through a QPointer, because it can be destroyed while they wait.
 */
#include "features/capture/ui/popup/popup_controller.h"

#include "core/desktop/host_call.h"
#include "core/desktop/host_channel.h"
#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>

#include <algorithm>

namespace app::capture {

namespace {

using std::chrono::milliseconds;

// Ten seconds, passed as the limit of each channel call made here.
constexpr milliseconds kEventLimit{10000};

// Gives each scheduled callback its own single-shot QTimer, kept in the map under its id until it
// fires or is cancelled.
class QtPopupScheduler final : public PopupScheduler {
 public:
  QtPopupScheduler() { clock_.start(); }
  // Timers still waiting are deleted outright, which drops their callbacks; those capture this
  // scheduler and must not run after it.
  ~QtPopupScheduler() override {
    for (auto& [id, timer] : timers_) delete timer;
  }
  qint64 nowMs() const override { return clock_.elapsed(); }
  // Wall-clock time, unlike nowMs: it can jump when the system time is set, so it serves for ids
  // and not for measuring a countdown.
  qint64 epochMicros() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  int schedule(milliseconds delay, std::function<void()> callback) override {
    // Incremented before use, so the first id is 1 and 0 stays free to mean "no timer" in
    // PopupAutoClose.
    const int id = ++next_;
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    // The entry leaves the map before the callback runs, so the callback can schedule again, and
    // cancelling the fired id afterwards does nothing.
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, callback = std::move(callback)] {
      cancel(id);
      callback();
    });
    timers_[id] = timer;
    timer->start(delay);
    return id;
  }
  void cancel(int id) override {
    const auto found = timers_.find(id);
    if (found == timers_.end()) return;
    found->second->stop();
    // Deferred because cancel also runs inside this timer's own timeout signal, where a direct
    // delete would destroy the running lambda.
    found->second->deleteLater();
    timers_.erase(found);
  }

 private:
  QElapsedTimer clock_;
  std::map<int, QTimer*> timers_;
  int next_ = 0;
};

// A missing, invalid or null value gives none and is no error. Another type sets wrongType, which
// is never cleared here, so one flag can gather the outcome of several calls.
std::optional<QString> optionalText(const QVariantMap& map, const char* key, bool& wrongType) {
  const auto found = map.constFind(QLatin1String(key));
  if (found == map.constEnd() || !found->isValid() || found->isNull()) return std::nullopt;
  if (found->typeId() != QMetaType::QString) {
    wrongType = true;
    return std::nullopt;
  }
  return found->toString();
}

// Sorts a failed reply: true when it says there is no receiver for the call, which lets
// sendDownload put the item back to idle instead of leaving it pending.
bool channelGone(const desktop::MethodReply& reply) {
  return reply.kind == desktop::MethodReply::Kind::notImplemented || reply.code == QLatin1String(kChannelUnregistered) ||
         reply.code == QLatin1String(kChannelNotFound) || reply.code == QLatin1String("GONE");
}

PopupPhase phaseFor(const PopupActionResult& result) {
  if (std::holds_alternative<PopupActionStarted>(result.value)) return PopupPhase::resultStarted;
  if (std::holds_alternative<PopupActionCompleted>(result.value)) return PopupPhase::resultCompleted;
  if (std::holds_alternative<PopupActionFailed>(result.value)) return PopupPhase::resultFailed;
  return PopupPhase::resultAuthRequired;
}

// resultStarted is left out because a completed, failed or sign-in result can still follow it.
bool isFinal(PopupPhase phase) {
  return phase == PopupPhase::resultCompleted || phase == PopupPhase::resultFailed ||
         phase == PopupPhase::resultAuthRequired;
}

bool isBusy(PopupPhase phase) { return phase == PopupPhase::pending || phase == PopupPhase::resultStarted; }

void runPopupTask(QCoro::Task<void> task) { core::runDetached(std::move(task), QStringLiteral("[FloatingCapture]")); }

// Sends without looking at the reply. The values go in as coroutine parameters, not lambda
// captures: the frame copies parameters, while captures would die with the temporary lambda at the
// first suspension.
void sendQuietly(const QPointer<desktop::MethodChannel>& channel, const QString& method, QVariant arguments = {}) {
  if (!channel) return;
  runPopupTask([](QPointer<desktop::MethodChannel> target, QString name, QVariant args) -> QCoro::Task<void> {
    co_await desktop::callLibrary(target, name, args, kEventLimit);
  }(channel, method, std::move(arguments)));
}

// Exceptions stop here so that callers still finish their own steps, such as the changed() signal
// after a failed hand-off.
void showWindow(const PopupWindowPort& window) {
  try {
    if (window.show) window.show();
  } catch (...) {
  }
}

}  // namespace

std::shared_ptr<PopupScheduler> makeQtPopupScheduler() { return std::make_shared<QtPopupScheduler>(); }

core::Result<PopupPreviewState> PopupPreviewState::fromJson(const QVariantMap& map) {
  // One flag covers all six reads, so a title of 5 rejects the whole item. Missing values do not:
  // the URL and platform become empty texts and the type becomes "video".
  bool wrong = false;
  PopupPreviewState state;
  state.url = optionalText(map, "rawUrl", wrong).value_or(QString());
  state.title = optionalText(map, "title", wrong);
  state.uploader = optionalText(map, "uploader", wrong);
  state.thumbnailUrl = optionalText(map, "thumbnailUrl", wrong);
  state.platform = optionalText(map, "platform", wrong).value_or(QString());
  state.urlType = optionalText(map, "urlType", wrong).value_or(QStringLiteral("video"));
  if (wrong) {
    return core::Result<PopupPreviewState>::failure(
        std::make_shared<core::PlainException>(QStringLiteral("A preview value is not a text")));
  }
  return core::Result<PopupPreviewState>::success(std::move(state));
}

// ---- the queue ----

PopupQueue::PopupQueue(PopupPreviewState first) { items_.append(std::move(first)); }

// Returns a copy. An item without an entry in states_ counts as idle with no operation, so entries
// need to exist only once something is written.
CaptureItemState PopupQueue::selectedState() const { return states_.value(selected().url, CaptureItemState{}); }

std::optional<CaptureItemState> PopupQueue::stateOf(const QString& url) const {
  const auto found = states_.constFind(url);
  if (found == states_.constEnd()) return std::nullopt;
  return *found;
}

// The reference points into the hash, and a later insert or removal can invalidate it; finish with
// it before calling anything that may add or drop a state.
CaptureItemState& PopupQueue::selectedStateMut() {
  const QString url = selected().url;
  auto found = states_.find(url);
  if (found == states_.end()) found = states_.insert(url, CaptureItemState{});
  return *found;
}

// Null tells a coroutine that the item's state was dropped while it waited. The pointer holds only
// until the hash changes.
CaptureItemState* PopupQueue::find(const QString& url) {
  const auto found = states_.find(url);
  return found == states_.end() ? nullptr : &*found;
}

// A known URL is refreshed in place and keeps its position; a new one goes to the end. Either way
// it ends up selected, even if another item was being looked at.
void PopupQueue::append(const PopupPreviewState& item) {
  int index = -1;
  for (int i = 0; i < items_.size(); ++i) {
    if (items_.at(i).url == item.url) {
      index = i;
      break;
    }
  }
  if (index >= 0) {
    items_[index] = item;
    const auto found = states_.constFind(item.url);
    if (found != states_.constEnd()) {
      // Pushing a dismissed, failed or sign-in item again drops its old state, so it starts over
      // as idle. A completed item that was not dismissed keeps its result.
      const bool stale = found->dismissed || found->phase == PopupPhase::resultFailed ||
                         found->phase == PopupPhase::resultAuthRequired;
      // A dismissed item that is still busy keeps its state, because its operation id is needed to
      // match the result to come.
      if (stale && !isBusy(found->phase)) states_.remove(item.url);
    }
  } else {
    items_.append(item);
    index = static_cast<int>(items_.size()) - 1;
  }
  // Evicts the oldest finished item first. With six items where the second is completed, that one
  // goes, and the new item's index moves from 5 to 4. If nothing may be evicted the queue stays
  // above the limit, so kLimit is not a hard bound on size().
  while (items_.size() > kLimit) {
    int evict = -1;
    for (int i = 0; i < items_.size(); ++i) {
      if (i == index) continue;
      const auto found = states_.constFind(items_.at(i).url);
      // No state means that nothing has been done with the item yet, so it is kept.
      if (found == states_.constEnd()) continue;
      if (found->phase == PopupPhase::resultCompleted || (found->dismissed && !isBusy(found->phase))) {
        evict = i;
        break;
      }
    }
    if (evict < 0) break;
    states_.remove(items_.at(evict).url);
    items_.removeAt(evict);
    if (evict < index) --index;
  }
  selected_ = index;
}

bool PopupQueue::select(int index) {
  if (index == selected_ || index < 0 || index >= items_.size()) return false;
  selected_ = index;
  return true;
}

// The result must carry an operation id: an empty one would equal the empty id of an item that has
// a state but no operation. applyResult checks this first. A source URL, when present, must match
// as well.
int PopupQueue::matchOf(const PopupActionResult& result) const {
  for (int i = 0; i < items_.size(); ++i) {
    const auto found = states_.constFind(items_.at(i).url);
    if (found == states_.constEnd() || found->operationId != result.operationId) continue;
    if (result.sourceUrl && *result.sourceUrl != items_.at(i).url) continue;
    return i;
  }
  return -1;
}

// An unselected item without a state blocks closing, since it still waits for the user. The
// selected one only has to be not busy; its phase is judged in syncTimers.
bool PopupQueue::settled() const {
  for (int i = 0; i < items_.size(); ++i) {
    const auto found = states_.constFind(items_.at(i).url);
    const bool has = found != states_.constEnd();
    if (has && isBusy(found->phase)) return false;
    if (i != selected_ && (!has || !(found->dismissed || found->phase == PopupPhase::resultCompleted))) return false;
  }
  return true;
}

// ---- the closes that run by themselves ----

PopupAutoClose::PopupAutoClose(std::shared_ptr<PopupScheduler> scheduler, std::function<void()> tick,
                               std::function<bool()> live)
    : scheduler_(std::move(scheduler)),
      tick_(std::move(tick)),
      live_(std::move(live)),
      alive_(std::make_shared<bool>(true)) {}

// The scheduler is shared and may outlive this object, so its pending callbacks are withdrawn
// here.
PopupAutoClose::~PopupAutoClose() {
  cancelId(idle_);
  cancelId(result_);
  cancelId(ticker_);
}

// Zeroing the id makes a second cancel harmless and lets armed() answer false.
void PopupAutoClose::cancelId(int& id) {
  if (id != 0) scheduler_->cancel(id);
  id = 0;
}

// Only the close timer goes; the bar keeps running until pause or stopVisual.
void PopupAutoClose::cancel(Close close) { cancelId(close == Close::idle ? idle_ : result_); }

void PopupAutoClose::stopAll() {
  cancelId(idle_);
  cancelId(result_);
  stopVisual();
}

// A held countdown takes precedence over the deadline, which pause leaves set. With a total of
// 8000 ms and 6000 ms left the answer is 0.75. The clamp covers a late timer, when the deadline
// has already passed.
std::optional<double> PopupAutoClose::progress() const {
  if (total_ <= 0) return std::nullopt;
  qint64 remaining = 0;
  if (pausedRemaining_) {
    remaining = *pausedRemaining_;
  } else if (deadline_) {
    remaining = *deadline_ - scheduler_->nowMs();
  }
  return std::clamp(static_cast<double>(remaining) / static_cast<double>(total_), 0.0, 1.0);
}

void PopupAutoClose::arm(Close close, milliseconds duration, bool resetVisual, std::function<void()> fire) {
  // No timer is made for zero or negative time: fire runs before arm returns and the bar is left
  // as it was.
  if (duration.count() <= 0) {
    fire();
    return;
  }
  // A total of 0 means there is no bar to go on from, so a full one starts even when a resume was
  // asked for.
  if (resetVisual || total_ == 0) {
    startVisual(duration);
  } else {
    resumeVisual(duration);
  }
  // The callback checks this token before it touches any member, so one that runs after
  // destruction does nothing.
  std::weak_ptr<bool> alive = alive_;
  (close == Close::idle ? idle_ : result_) =
      scheduler_->schedule(duration, [this, alive, close, fire = std::move(fire)] {
        if (alive.expired()) return;
        (close == Close::idle ? idle_ : result_) = 0;
        // The stored id is already 0 here, so if fire arms the same close again, the new id is not
        // overwritten.
        fire();
      });
}

void PopupAutoClose::startVisual(milliseconds duration) {
  cancelId(ticker_);
  total_ = duration.count();
  deadline_ = scheduler_->nowMs() + duration.count();
  pausedRemaining_.reset();
  armTicker();
}

void PopupAutoClose::resumeVisual(milliseconds duration) {
  cancelId(ticker_);
  // The old total is normally kept, so the bar goes on from where it stood instead of jumping back
  // to full. It grows only when more time is given than before, which keeps the share at 1 or
  // less.
  if (duration.count() > total_) total_ = duration.count();
  deadline_ = scheduler_->nowMs() + duration.count();
  pausedRemaining_.reset();
  armTicker();
}

// The total is zeroed before the tick, so a view that reads progress() in response gets none and
// can clear its bar. Without a bar there is no tick.
void PopupAutoClose::stopVisual() {
  const bool had = total_ != 0;
  cancelId(ticker_);
  deadline_.reset();
  pausedRemaining_.reset();
  total_ = 0;
  if (had) tick_();
}

// Each step schedules the next one, 100 ms later, until the ticker is cancelled or live_ answers
// false.
void PopupAutoClose::armTicker() {
  std::weak_ptr<bool> alive = alive_;
  ticker_ = scheduler_->schedule(kTick, [this, alive] {
    if (alive.expired()) return;
    ticker_ = 0;
    if (!live_()) return;
    tick_();
    armTicker();
  });
}

// Stores the time left and stops the steps, but not the close timers; onHoverEnter cancels those
// first, otherwise a close could run out while the bar stands still.
void PopupAutoClose::pause() {
  pausedRemaining_ = deadline_ ? std::max<qint64>(0, *deadline_ - scheduler_->nowMs()) : 0;
  cancelId(ticker_);
  tick_();
}

std::optional<milliseconds> PopupAutoClose::pausedLeft() const {
  // A pause with no bar running stores 0. The check on the total keeps that from being read as a
  // countdown that has just run out.
  if (!pausedRemaining_ || total_ <= 0) return std::nullopt;
  return milliseconds(*pausedRemaining_);
}

// ---- the popup's state ----

FloatingCaptureHomeState::FloatingCaptureHomeState(Inputs inputs, QObject* parent)
    : QObject(parent),
      strings_(std::move(inputs.strings)),
      channel_(std::move(inputs.channel)),
      window_(std::move(inputs.window)),
      queue_(std::move(inputs.initialPreview)),
      outputSummary_(CaptureOutputSummary::fromWire(inputs.outputSummary)),
      autoClose_(
          inputs.scheduler ? std::move(inputs.scheduler) : makeQtPopupScheduler(), [this] { Q_EMIT countdownTick(); },
          [this] { return presence_.mounted; }),
      commands_(*this) {}

// Runs before the members are destroyed, so the channel no longer holds the handler and no timer
// is pending when they go.
FloatingCaptureHomeState::~FloatingCaptureHomeState() { unmount(); }

void FloatingCaptureHomeState::mount() {
  if (presence_.mounted) return;
  presence_.mounted = true;
  if (channel_) {
    // The channel may call the handler after this object is gone; the caller then still gets a
    // success reply, with an empty value.
    QPointer<FloatingCaptureHomeState> self(this);
    channel_->setHostHandler([self](const QString& method, const QVariant& arguments, desktop::MethodResult result) {
      const QVariant answer = self ? self->handleCommand(method, arguments) : QVariant();
      if (result) result(desktop::MethodReply::success(answer));
    });
  }
  scheduleAutoClose(PopupAutoClose::Close::idle, PopupAutoClose::kIdleClose);
  // Sent last, so that the handler is already in place for any command the main window sends in
  // answer.
  sendQuietly(channel_, QStringLiteral("popupReady"));
}

void FloatingCaptureHomeState::unmount() {
  if (!presence_.mounted) return;
  // Cleared first, because commands, timer callbacks and resumed coroutines all check it to turn
  // away late work.
  presence_.mounted = false;
  if (channel_) channel_->setHostHandler({});
  autoClose_.stopAll();
}

// ---- reading ----

bool FloatingCaptureHomeState::inResultPhase() const {
  const PopupPhase current = phase();
  return current == PopupPhase::resultStarted || isFinal(current);
}

bool FloatingCaptureHomeState::showResultBanner() const {
  const CaptureItemState state = queue_.selectedState();
  return inResultPhase() && state.operationUrl && *state.operationUrl == queue_.selected().url;
}

// Results lock the item as well as a pending request does. A failed one is released when the main
// window pushes its URL again, because append then drops the state.
bool FloatingCaptureHomeState::actionLocked() const { return phase() == PopupPhase::pending || showResultBanner(); }

// Not const, because selectedStateMut may create the selected item's state. An unread hand-off
// error holds the popup open, as do hovering, an open menu and focus.
bool FloatingCaptureHomeState::canAutoHide() {
  if (presence_.hiddenLocally || queue_.selectedStateMut().handOffError || presence_.hovering || presence_.menuOpen ||
      presence_.focused) {
    return false;
  }
  return queue_.settled();
}

void FloatingCaptureHomeState::setLocaleCode(const QString& code) {
  // Compared after popupLocaleCode, so another code for the language already in use causes no
  // repaint.
  const QString wanted = popupLocaleCode(code);
  if (wanted == strings_.localeCode()) return;
  strings_ = PopupStrings(wanted);
  Q_EMIT changed();
}

// ---- commands ----

QVariant FloatingCaptureHomeState::handleCommand(const QString& method, const QVariant& arguments) {
  // An empty value is the answer to unknown commands, to malformed arguments and when unmounted;
  // only isPopupReady answers with something.
  if (!presence_.mounted) return {};
  if (method == QLatin1String("isPopupReady")) return true;
  const bool isMap = arguments.typeId() == QMetaType::QVariantMap;
  if (method == QLatin1String("showPreview") || method == QLatin1String("pushQueue")) {
    if (!isMap) return {};
    const core::Result<PopupPreviewState> item = PopupPreviewState::fromJson(arguments.toMap());
    if (item.isFailure()) {
      core::appLogger.warning(QStringLiteral("[FloatingCapture] ") + method + QStringLiteral(" ignored"),
                              item.exceptionOrNull());
      return {};
    }
    // Read before the flag is cleared, and the flag is cleared before syncTimers, since
    // canAutoHide refuses while it is set. The window is shown last, with the new item already in
    // place.
    const bool wasHidden = presence_.hiddenLocally;
    presence_.hiddenLocally = false;
    queue_.append(item.dataOrThrow());
    Q_EMIT changed();
    syncTimers();
    if (wasHidden) showWindow(window_);
    return {};
  }
  if (method == QLatin1String("setLocaleCode")) {
    if (isMap) setLocaleCode(arguments.toMap().value(QStringLiteral("localeCode")).toString());
    return {};
  }
  if (method == QLatin1String("setOutputSummary")) {
    outputSummary_ = CaptureOutputSummary::fromWire(arguments);
    Q_EMIT changed();
    return {};
  }
  if (method == QLatin1String("setActionResult")) {
    if (isMap) applyResult(arguments);
    return {};
  }
  if (method == QLatin1String("applyPlacement")) {
    if (isMap && window_.applyPlacement) {
      window_.applyPlacement(arguments.toMap().value(QStringLiteral("avoidRects")).toList());
    }
    return {};
  }
  if (method == QLatin1String("disposeForQuit")) {
    // Timers stop first so that no automatic close fires on a window being destroyed. Hiding is
    // the fallback when there is no destroy callback or it reports false.
    autoClose_.stopAll();
    try {
      const bool destroyed = window_.destroy && window_.destroy();
      if (!destroyed && window_.hide) window_.hide();
    } catch (...) {
    }
    return {};
  }
  return {};
}

void FloatingCaptureHomeState::applyResult(const QVariant& argument) {
  const core::Result<std::optional<PopupActionResult>> decoded = PopupActionResult::fromJson(argument);
  // Without an operation id the result cannot be tied to an item, so it is dropped, as is one that
  // cannot be decoded.
  if (decoded.isFailure() || !decoded.dataOrThrow() || !decoded.dataOrThrow()->operationId) return;
  const PopupActionResult result = *decoded.dataOrThrow();
  const int match = queue_.matchOf(result);
  if (match < 0) return;
  const PopupPhase current = queue_.stateOf(queue_.at(match).url).value_or(CaptureItemState{}).phase;
  // The first final result wins; a late or repeated one is ignored. After resultStarted only a
  // final result gets through, so a second "started" does not reset anything.
  if (isFinal(current)) return;
  if (current == PopupPhase::resultStarted && std::holds_alternative<PopupActionStarted>(result.value)) return;
  // enterPhase writes to the selected item, so the matching one must be selected first. The popup
  // therefore switches to the item whose result arrived.
  queue_.select(match);
  enterPhase(phaseFor(result), result);
}

void FloatingCaptureHomeState::enterPhase(PopupPhase phase, std::optional<PopupActionResult> result) {
  CaptureItemState& state = queue_.selectedStateMut();
  // Must be cleared before syncTimers, because a remaining error would keep the close for a
  // completed result from being armed.
  state.handOffError.reset();
  state.phase = phase;
  state.result = std::move(result);
  Q_EMIT changed();
  syncTimers();
}

void FloatingCaptureHomeState::selectQueueItem(int index) {
  if (!queue_.select(index)) return;
  Q_EMIT changed();
  syncTimers();
}

// ---- timers ----

void FloatingCaptureHomeState::syncTimers() {
  // Each call throws away the running countdown and begins a full one: 20 s into the idle close,
  // any change gives the user 30 s again. Pending, started, failed and sign-in phases get no close
  // at all.
  autoClose_.stopAll();
  if (!canAutoHide()) return;
  if (phase() == PopupPhase::idle) {
    scheduleAutoClose(PopupAutoClose::Close::idle, PopupAutoClose::kIdleClose);
  } else if (phase() == PopupPhase::resultCompleted) {
    scheduleAutoClose(PopupAutoClose::Close::result, PopupAutoClose::kResultClose);
  }
}

void FloatingCaptureHomeState::scheduleAutoClose(PopupAutoClose::Close close, milliseconds duration, bool resetVisual) {
  autoClose_.cancel(close);
  if (!canAutoHide()) return;
  // An idle close must not be armed over a request or a result.
  if (close == PopupAutoClose::Close::idle && phase() != PopupPhase::idle) return;
  autoClose_.arm(close, duration, resetVisual, [this, close] { fireAutoClose(close); });
}

void FloatingCaptureHomeState::fireAutoClose(PopupAutoClose::Close close) {
  const bool idle = close == PopupAutoClose::Close::idle;
  // Conditions are checked again at firing, since the phase or the user's presence may have
  // changed since the close was armed.
  if (!presence_.mounted || phase() != (idle ? PopupPhase::idle : PopupPhase::resultCompleted) || !canAutoHide()) {
    return;
  }
  // A finished result has had its showing: marked as dismissed, the item starts afresh if its URL
  // is pushed again. The idle close leaves the item unmarked.
  if (!idle) queue_.selectedStateMut().dismissed = true;
  autoClose_.stopVisual();
  if (window_.hide) window_.hide();
  sendQuietly(channel_, QStringLiteral("onPopupAutoHidden"));
  Q_EMIT changed();
}

// Continues a held countdown. If hovering began 5 s into the 8 s close, 3000 ms are armed and the
// bar goes on from 0.375. False tells the caller to start afresh through syncTimers.
bool FloatingCaptureHomeState::resumePausedAutoClose() {
  const std::optional<milliseconds> left = autoClose_.pausedLeft();
  if (!left || !canAutoHide()) return false;
  if (phase() == PopupPhase::idle) {
    scheduleAutoClose(PopupAutoClose::Close::idle, *left, false);
    return true;
  }
  if (phase() == PopupPhase::resultCompleted) {
    scheduleAutoClose(PopupAutoClose::Close::result, *left, false);
    return true;
  }
  return false;
}

void FloatingCaptureHomeState::onHoverEnter() {
  presence_.hovering = true;
  // The timers are cancelled and not just ignored: one that fired during hovering would be refused
  // by canAutoHide and be used up, with nothing left to resume.
  autoClose_.cancel(PopupAutoClose::Close::idle);
  if (phase() == PopupPhase::resultCompleted) autoClose_.cancel(PopupAutoClose::Close::result);
  autoClose_.pause();
}

void FloatingCaptureHomeState::onHoverExit() {
  // Cleared before the resume, which asks canAutoHide and would be refused otherwise.
  presence_.hovering = false;
  if (!resumePausedAutoClose()) syncTimers();
}

void FloatingCaptureHomeState::onMenuActivity(bool open) {
  // Unlike hovering, a menu does not hold the countdown: syncTimers discards it, and closing the
  // menu starts a full one.
  presence_.menuOpen = open;
  syncTimers();
}

void FloatingCaptureHomeState::onFocusActivity(bool hasFocus) {
  // Repeated reports of the same focus are dropped, as each would restart the countdown.
  if (presence_.focused == hasFocus) return;
  presence_.focused = hasFocus;
  syncTimers();
}

void FloatingCaptureHomeState::hideLocally() {
  // Set before syncTimers, which then stops the timers and arms none.
  presence_.hiddenLocally = true;
  queue_.selectedStateMut().dismissed = true;
  syncTimers();
  try {
    if (window_.hide) window_.hide();
  } catch (...) {
  }
}

// ---- hand-offs to the main window ----

QCoro::Task<bool> PopupCommands::handOff(QString method, QVariant arguments) {
  // Only self is used after the wait, because state_ and this command object may be gone by then.
  QPointer<FloatingCaptureHomeState> self(&state_);
  state_.queue_.selectedStateMut().handOffError.reset();
  Q_EMIT state_.changed();
  const desktop::MethodReply reply = co_await desktop::callLibrary(state_.channel_, method, arguments, kEventLimit);
  if (reply.isSuccess()) co_return true;
  if (self && self->presence_.mounted) {
    self->queue_.selectedStateMut().handOffError = self->strings_.commandNotConfirmed();
    Q_EMIT self->changed();
    self->syncTimers();
  }
  core::appLogger.warning(QStringLiteral("[FloatingCapture] %1 acknowledgement failed").arg(method), reply.toString());
  co_return false;
}

QCoro::Task<void> PopupCommands::hideThenHandOff(QString method, QVariant arguments) {
  QPointer<FloatingCaptureHomeState> self(&state_);
  // hideLocally marks the item as dismissed, so the earlier value is kept for putting it back if
  // the delivery fails.
  const bool wasDismissed = state_.queue_.selectedStateMut().dismissed;
  state_.hideLocally();
  const bool delivered = co_await handOff(method, std::move(arguments));
  if (delivered || !self || !self->presence_.mounted) co_return;
  // The window was hidden before the answer was known; on failure it comes back. handOff has just
  // recorded its error, so syncTimers arms no close and the message stays visible.
  self->presence_.hiddenLocally = false;
  self->queue_.selectedStateMut().dismissed = wasDismissed;
  self->syncTimers();
  showWindow(self->window_);
  Q_EMIT self->changed();
}

void PopupCommands::emitDownload() {
  if (state_.actionLocked()) return;
  state_.presence_.hiddenLocally = false;
  ++operationCounter_;
  // The counter keeps ids distinct even when two fall in the same microsecond. The third download
  // might get 1700000000000000-3.
  const QString id = QString::number(state_.autoClose_.scheduler().epochMicros()) + QLatin1Char('-') +
                     QString::number(operationCounter_);
  const QString url = state_.queue_.selected().url;
  CaptureItemState& item = state_.queue_.selectedStateMut();
  // Both are stored before the request leaves: the id matches the result to this item, and the URL
  // is what showResultBanner compares.
  item.operationId = id;
  item.operationUrl = url;
  // Entering pending before the send locks the actions, so a second click starts no second
  // request.
  state_.enterPhase(PopupPhase::pending, std::nullopt);
  runPopupTask(sendDownload(url, id));
}

QCoro::Task<void> PopupCommands::sendDownload(QString url, QString operationId) {
  QPointer<FloatingCaptureHomeState> self(&state_);
  const QVariantMap arguments{{QStringLiteral("url"), url},
                              {QStringLiteral("operationId"), operationId},
                              {QStringLiteral("directDownload"), true}};
  const desktop::MethodReply reply =
      co_await desktop::callLibrary(state_.channel_, QStringLiteral("onDownloadClicked"), arguments, kEventLimit);
  if (reply.isSuccess()) co_return;
  core::appLogger.warning(QStringLiteral("[FloatingCapture] download request acknowledgement failed: ") +
                          reply.toString());
  if (!self || !self->presence_.mounted) co_return;
  CaptureItemState* found = self->queue_.find(url);
  // Nothing is touched if the state is gone, a newer operation has replaced this one, or a result
  // arrived before the failed acknowledgement.
  if (!found || found->operationId != operationId || found->phase != PopupPhase::pending) co_return;
  // With no receiver the request cannot run, so the item returns to idle without an operation and
  // the user can try again.
  if (channelGone(reply)) {
    found->phase = PopupPhase::idle;
    found->operationId.reset();
    found->operationUrl.reset();
    found->handOffError = self->strings_.commandNotConfirmed();
  } else {
    // The request may still have arrived, for instance when only the answer was late. The item
    // stays pending with its id, so that a later result still finds it.
    found->handOffError = self->strings_.downloadNotConfirmed();
  }
  Q_EMIT self->changed();
  self->syncTimers();
}

void PopupCommands::emitMoreOptions() {
  if (state_.actionLocked()) return;
  // The same event as a direct download; directDownload false tells the two apart.
  runPopupTask(hideThenHandOff(
      QStringLiteral("onDownloadClicked"),
      QVariantMap{{QStringLiteral("url"), state_.queue_.selected().url}, {QStringLiteral("directDownload"), false}}));
}

void PopupCommands::emitOpenInApp() {
  if (state_.actionLocked()) return;
  runPopupTask(hideThenHandOff(QStringLiteral("onOpenInAppClicked"),
                               QVariantMap{{QStringLiteral("url"), state_.queue_.selected().url}}));
}

void PopupCommands::emitSnooze(SnoozeDuration duration) {
  if (state_.actionLocked()) return;
  runPopupTask(hideThenHandOff(QStringLiteral("onSnoozeSelected"),
                               QVariantMap{{QStringLiteral("duration"), wireName(duration)}}));
}

void PopupCommands::emitDismiss() {
  // Dismissing works on a locked item too. The main window then hears only that the popup was
  // hidden, not that the item was dismissed, as its operation may still be running.
  const bool locked = state_.actionLocked();
  if (locked) state_.presence_.hiddenLocally = true;
  state_.hideLocally();
  if (locked) {
    runPopupTask([](QPointer<FloatingCaptureHomeState> self) -> QCoro::Task<void> {
      if (self) co_await self->commands_.handOff(QStringLiteral("onPopupAutoHidden"), {});
    }(QPointer<FloatingCaptureHomeState>(&state_)));
  } else {
    // Uses handOff alone, so a failed delivery does not bring back a popup the user has closed.
    // The URL is read now, before the selection can change.
    runPopupTask([](QPointer<FloatingCaptureHomeState> self, QString url) -> QCoro::Task<void> {
      if (self) {
        co_await self->commands_.handOff(QStringLiteral("onPopupDismissed"), QVariantMap{{QStringLiteral("url"), url}});
      }
    }(QPointer<FloatingCaptureHomeState>(&state_), state_.queue_.selected().url));
  }
}

// Not subject to actionLocked, so the app can be opened while a request is pending or a result is
// shown.
void PopupCommands::emitOpenMainApp() { runPopupTask(hideThenHandOff(QStringLiteral("onMenuOpenApp"), {})); }

void PopupCommands::emitOpenAppFromResult() { emitOpenMainApp(); }

// The popup stays visible here, as it does for a thumbnail click; only the event is sent.
void PopupCommands::emitOpenSettings() {
  runPopupTask([](QPointer<FloatingCaptureHomeState> self) -> QCoro::Task<void> {
    if (self) co_await self->commands_.handOff(QStringLiteral("onMenuOpenSettings"), {});
  }(QPointer<FloatingCaptureHomeState>(&state_)));
}

void PopupCommands::emitThumbnailClick() {
  runPopupTask([](QPointer<FloatingCaptureHomeState> self, QString url) -> QCoro::Task<void> {
    if (self) {
      co_await self->commands_.handOff(QStringLiteral("onThumbnailClicked"), QVariantMap{{QStringLiteral("url"), url}});
    }
  }(QPointer<FloatingCaptureHomeState>(&state_), state_.queue_.selected().url));
}

void PopupCommands::emitPlayFile() {
  // completed points into the local copy item, which must therefore stay alive until the path has
  // been read.
  const CaptureItemState item = state_.queue_.selectedState();
  const auto* completed = item.result ? std::get_if<PopupActionCompleted>(&item.result->value) : nullptr;
  if (!completed) return;
  runPopupTask(
      hideThenHandOff(QStringLiteral("onPlayFile"), QVariantMap{{QStringLiteral("path"), completed->savedPath}}));
}

void PopupCommands::emitOpenSavedFolder() {
  const CaptureItemState item = state_.queue_.selectedState();
  const auto* completed = item.result ? std::get_if<PopupActionCompleted>(&item.result->value) : nullptr;
  if (!completed) return;
  runPopupTask(hideThenHandOff(QStringLiteral("onOpenSavedFolder"),
                               QVariantMap{{QStringLiteral("path"), completed->savedPath}}));
}

void PopupCommands::emitOpenInAppFromResult() {
  const CaptureItemState item = state_.queue_.selectedState();
  // The URL reported with the result is preferred, with the one the download was started for as
  // the fallback. With neither, nothing is sent and the popup stays open.
  std::optional<QString> url = item.result ? item.result->sourceUrl : std::nullopt;
  if (!url) url = item.operationUrl;
  if (!url) return;
  runPopupTask(hideThenHandOff(QStringLiteral("onOpenInAppClicked"), QVariantMap{{QStringLiteral("url"), *url}}));
}

}  // namespace app::capture
