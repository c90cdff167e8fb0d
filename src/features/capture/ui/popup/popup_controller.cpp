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

constexpr milliseconds kEventLimit{10000};

class QtPopupScheduler final : public PopupScheduler {
 public:
  QtPopupScheduler() { clock_.start(); }
  ~QtPopupScheduler() override {
    for (auto& [id, timer] : timers_) delete timer;
  }
  qint64 nowMs() const override { return clock_.elapsed(); }
  qint64 epochMicros() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  int schedule(milliseconds delay, std::function<void()> callback) override {
    const int id = ++next_;
    auto* timer = new QTimer;
    timer->setSingleShot(true);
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
    found->second->deleteLater();
    timers_.erase(found);
  }

 private:
  QElapsedTimer clock_;
  std::map<int, QTimer*> timers_;
  int next_ = 0;
};

std::optional<QString> optionalText(const QVariantMap& map, const char* key, bool& wrongType) {
  const auto found = map.constFind(QLatin1String(key));
  if (found == map.constEnd() || !found->isValid() || found->isNull()) return std::nullopt;
  if (found->typeId() != QMetaType::QString) {
    wrongType = true;
    return std::nullopt;
  }
  return found->toString();
}

bool channelGone(const host::MethodReply& reply) {
  return reply.kind == host::MethodReply::Kind::notImplemented || reply.code == QLatin1String(kChannelUnregistered) ||
         reply.code == QLatin1String(kChannelNotFound) || reply.code == QLatin1String("GONE");
}

PopupPhase phaseFor(const PopupActionResult& result) {
  if (std::holds_alternative<PopupActionStarted>(result.value)) return PopupPhase::resultStarted;
  if (std::holds_alternative<PopupActionCompleted>(result.value)) return PopupPhase::resultCompleted;
  if (std::holds_alternative<PopupActionFailed>(result.value)) return PopupPhase::resultFailed;
  return PopupPhase::resultAuthRequired;
}

bool isFinal(PopupPhase phase) {
  return phase == PopupPhase::resultCompleted || phase == PopupPhase::resultFailed ||
         phase == PopupPhase::resultAuthRequired;
}

bool isBusy(PopupPhase phase) { return phase == PopupPhase::pending || phase == PopupPhase::resultStarted; }

}  // namespace

std::shared_ptr<PopupScheduler> makeQtPopupScheduler() { return std::make_shared<QtPopupScheduler>(); }

core::Result<PopupPreviewState> PopupPreviewState::fromJson(const QVariantMap& map) {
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

FloatingCaptureHomeState::FloatingCaptureHomeState(Inputs inputs, QObject* parent)
    : QObject(parent),
      strings_(std::move(inputs.strings)),
      channel_(std::move(inputs.channel)),
      window_(std::move(inputs.window)),
      scheduler_(inputs.scheduler ? std::move(inputs.scheduler) : makeQtPopupScheduler()) {
  queue_.append(std::move(inputs.initialPreview));
  outputSummary_ = CaptureOutputSummary::fromWire(inputs.outputSummary);
}

FloatingCaptureHomeState::~FloatingCaptureHomeState() { unmount(); }

void FloatingCaptureHomeState::mount() {
  if (mounted_) return;
  mounted_ = true;
  if (channel_) {
    QPointer<FloatingCaptureHomeState> self(this);
    channel_->setHostHandler([self](const QString& method, const QVariant& arguments, host::MethodResult result) {
      const QVariant answer = self ? self->handleCommand(method, arguments) : QVariant();
      if (result) result(host::MethodReply::success(answer));
    });
  }
  scheduleIdleAutoClose(kIdleClose);
  sendQuietly(QStringLiteral("popupReady"));
}

void FloatingCaptureHomeState::unmount() {
  if (!mounted_) return;
  mounted_ = false;
  if (channel_) channel_->setHostHandler({});
  cancelTimer(idleTimer_);
  cancelTimer(resultTimer_);
  stopVisual();
}

// ---- reading ----

CaptureItemState FloatingCaptureHomeState::selectedState() const {
  return itemStates_.value(selected().url, CaptureItemState{});
}

std::optional<CaptureItemState> FloatingCaptureHomeState::stateOf(const QString& url) const {
  const auto found = itemStates_.constFind(url);
  if (found == itemStates_.constEnd()) return std::nullopt;
  return *found;
}

CaptureItemState& FloatingCaptureHomeState::selectedStateMut() {
  const QString url = selected().url;
  auto found = itemStates_.find(url);
  if (found == itemStates_.end()) found = itemStates_.insert(url, CaptureItemState{});
  return *found;
}

bool FloatingCaptureHomeState::inResultPhase() const {
  const PopupPhase current = phase();
  return current == PopupPhase::resultStarted || isFinal(current);
}

bool FloatingCaptureHomeState::showResultBanner() const {
  const CaptureItemState state = selectedState();
  return inResultPhase() && state.operationUrl && *state.operationUrl == selected().url;
}

bool FloatingCaptureHomeState::actionLocked() const { return phase() == PopupPhase::pending || showResultBanner(); }

std::optional<double> FloatingCaptureHomeState::countdownProgress() const {
  if (countdownTotal_ <= 0) return std::nullopt;
  qint64 remaining = 0;
  if (pausedRemaining_) {
    remaining = *pausedRemaining_;
  } else if (countdownDeadline_) {
    remaining = *countdownDeadline_ - scheduler_->nowMs();
  }
  return std::clamp(static_cast<double>(remaining) / static_cast<double>(countdownTotal_), 0.0, 1.0);
}

bool FloatingCaptureHomeState::canAutoHide() {
  if (hiddenLocally_ || selectedStateMut().handOffError || hovering_ || menuOpen_ || focused_) return false;
  for (int i = 0; i < queue_.size(); ++i) {
    const auto found = itemStates_.constFind(queue_.at(i).url);
    const bool has = found != itemStates_.constEnd();
    if (has && isBusy(found->phase)) return false;
    if (i != selectedIndex_ && (!has || !(found->dismissed || found->phase == PopupPhase::resultCompleted))) return false;
  }
  return true;
}

void FloatingCaptureHomeState::setLocaleCode(const QString& code) {
  const QString wanted = popupLocaleCode(code);
  if (wanted == strings_.localeCode()) return;
  strings_ = PopupStrings(wanted);
  Q_EMIT changed();
}

// ---- commands ----

QVariant FloatingCaptureHomeState::handleCommand(const QString& method, const QVariant& arguments) {
  if (!mounted_) return {};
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
    const bool wasHidden = hiddenLocally_;
    hiddenLocally_ = false;
    appendQueuePreview(item.dataOrThrow());
    if (wasHidden) showLocally();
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
    cancelTimer(idleTimer_);
    cancelTimer(resultTimer_);
    stopVisual();
    try {
      const bool destroyed = window_.destroy && window_.destroy();
      if (!destroyed && window_.hide) window_.hide();
    } catch (...) {
    }
    return {};
  }
  return {};
}

void FloatingCaptureHomeState::appendQueuePreview(const PopupPreviewState& item) {
  int index = -1;
  for (int i = 0; i < queue_.size(); ++i) {
    if (queue_.at(i).url == item.url) {
      index = i;
      break;
    }
  }
  if (index >= 0) {
    queue_[index] = item;
    const auto found = itemStates_.constFind(item.url);
    if (found != itemStates_.constEnd()) {
      const bool stale = found->dismissed || found->phase == PopupPhase::resultFailed ||
                         found->phase == PopupPhase::resultAuthRequired;
      if (stale && !isBusy(found->phase)) itemStates_.remove(item.url);
    }
  } else {
    queue_.append(item);
    index = static_cast<int>(queue_.size()) - 1;
  }
  while (queue_.size() > kQueueLimit) {
    int evict = -1;
    for (int i = 0; i < queue_.size(); ++i) {
      if (i == index) continue;
      const auto found = itemStates_.constFind(queue_.at(i).url);
      if (found == itemStates_.constEnd()) continue;
      if (found->phase == PopupPhase::resultCompleted || (found->dismissed && !isBusy(found->phase))) {
        evict = i;
        break;
      }
    }
    if (evict < 0) break;
    itemStates_.remove(queue_.at(evict).url);
    queue_.removeAt(evict);
    if (evict < index) --index;
  }
  selectedIndex_ = index;
  Q_EMIT changed();
  syncTimers();
}

void FloatingCaptureHomeState::applyResult(const QVariant& argument) {
  const core::Result<std::optional<PopupActionResult>> decoded = PopupActionResult::fromJson(argument);
  if (decoded.isFailure() || !decoded.dataOrThrow() || !decoded.dataOrThrow()->operationId) return;
  const PopupActionResult result = *decoded.dataOrThrow();
  int match = -1;
  for (int i = 0; i < queue_.size(); ++i) {
    const auto found = itemStates_.constFind(queue_.at(i).url);
    if (found == itemStates_.constEnd() || found->operationId != result.operationId) continue;
    if (result.sourceUrl && *result.sourceUrl != queue_.at(i).url) continue;
    match = i;
    break;
  }
  if (match < 0) return;
  const PopupPhase current = itemStates_.value(queue_.at(match).url).phase;
  if (isFinal(current)) return;
  if (current == PopupPhase::resultStarted && std::holds_alternative<PopupActionStarted>(result.value)) return;
  selectedIndex_ = match;
  enterPhase(phaseFor(result), result);
}

void FloatingCaptureHomeState::enterPhase(PopupPhase phase, std::optional<PopupActionResult> result) {
  CaptureItemState& state = selectedStateMut();
  state.handOffError.reset();
  state.phase = phase;
  state.result = std::move(result);
  Q_EMIT changed();
  syncTimers();
}

void FloatingCaptureHomeState::selectQueueItem(int index) {
  if (index == selectedIndex_ || index < 0 || index >= queue_.size()) return;
  selectedIndex_ = index;
  Q_EMIT changed();
  syncTimers();
}

// ---- timers ----

void FloatingCaptureHomeState::cancelTimer(int& id) {
  if (id != 0) scheduler_->cancel(id);
  id = 0;
}

void FloatingCaptureHomeState::syncTimers() {
  cancelTimer(idleTimer_);
  cancelTimer(resultTimer_);
  stopVisual();
  if (!canAutoHide()) return;
  if (phase() == PopupPhase::idle) {
    scheduleIdleAutoClose(kIdleClose);
  } else if (phase() == PopupPhase::resultCompleted) {
    scheduleResultAutoClose(kResultClose);
  }
}

void FloatingCaptureHomeState::scheduleIdleAutoClose(milliseconds duration, bool resetVisual) {
  cancelTimer(idleTimer_);
  if (!canAutoHide() || phase() != PopupPhase::idle) return;
  armAutoClose(&FloatingCaptureHomeState::idleTimer_, &FloatingCaptureHomeState::fireIdleClose, duration, resetVisual);
}

void FloatingCaptureHomeState::armAutoClose(int FloatingCaptureHomeState::*timer, void (FloatingCaptureHomeState::*fire)(),
                                            milliseconds duration, bool resetVisual) {
  if (duration.count() <= 0) {
    (this->*fire)();
    return;
  }
  if (resetVisual || countdownTotal_ == 0) {
    startVisual(duration);
  } else {
    resumeVisual(duration);
  }
  QPointer<FloatingCaptureHomeState> self(this);
  this->*timer = scheduler_->schedule(duration, [self, timer, fire] {
    if (!self) return;
    self.data()->*timer = 0;
    (self.data()->*fire)();
  });
}

void FloatingCaptureHomeState::fireIdleClose() {
  if (!mounted_ || phase() != PopupPhase::idle || !canAutoHide()) return;
  stopVisual();
  if (window_.hide) window_.hide();
  sendQuietly(QStringLiteral("onPopupAutoHidden"));
  Q_EMIT changed();
}

void FloatingCaptureHomeState::scheduleResultAutoClose(milliseconds duration, bool resetVisual) {
  cancelTimer(resultTimer_);
  if (!canAutoHide()) return;
  armAutoClose(&FloatingCaptureHomeState::resultTimer_, &FloatingCaptureHomeState::fireResultClose, duration,
               resetVisual);
}

void FloatingCaptureHomeState::fireResultClose() {
  if (!mounted_ || phase() != PopupPhase::resultCompleted || !canAutoHide()) return;
  selectedStateMut().dismissed = true;
  stopVisual();
  if (window_.hide) window_.hide();
  sendQuietly(QStringLiteral("onPopupAutoHidden"));
  Q_EMIT changed();
}

void FloatingCaptureHomeState::startVisual(milliseconds duration) {
  cancelTimer(ticker_);
  countdownTotal_ = duration.count();
  countdownDeadline_ = scheduler_->nowMs() + duration.count();
  pausedRemaining_.reset();
  armTicker();
}

void FloatingCaptureHomeState::resumeVisual(milliseconds duration) {
  cancelTimer(ticker_);
  if (duration.count() > countdownTotal_) countdownTotal_ = duration.count();
  countdownDeadline_ = scheduler_->nowMs() + duration.count();
  pausedRemaining_.reset();
  armTicker();
}

void FloatingCaptureHomeState::stopVisual() {
  const bool had = countdownTotal_ != 0;
  cancelTimer(ticker_);
  countdownDeadline_.reset();
  pausedRemaining_.reset();
  countdownTotal_ = 0;
  if (had) Q_EMIT countdownTick();
}

void FloatingCaptureHomeState::armTicker() {
  QPointer<FloatingCaptureHomeState> self(this);
  ticker_ = scheduler_->schedule(kTick, [self] {
    if (!self) return;
    self->ticker_ = 0;
    if (!self->mounted_) return;
    Q_EMIT self->countdownTick();
    self->armTicker();
  });
}

bool FloatingCaptureHomeState::resumePausedAutoClose() {
  if (!pausedRemaining_ || countdownTotal_ <= 0 || !canAutoHide()) return false;
  const milliseconds left(*pausedRemaining_);
  if (phase() == PopupPhase::idle) {
    scheduleIdleAutoClose(left, false);
    return true;
  }
  if (phase() == PopupPhase::resultCompleted) {
    scheduleResultAutoClose(left, false);
    return true;
  }
  return false;
}

void FloatingCaptureHomeState::onHoverEnter() {
  hovering_ = true;
  cancelTimer(idleTimer_);
  pausedRemaining_ = countdownDeadline_ ? std::max<qint64>(0, *countdownDeadline_ - scheduler_->nowMs()) : 0;
  if (phase() == PopupPhase::resultCompleted) cancelTimer(resultTimer_);
  cancelTimer(ticker_);
  Q_EMIT countdownTick();
}

void FloatingCaptureHomeState::onHoverExit() {
  hovering_ = false;
  if (!resumePausedAutoClose()) syncTimers();
}

void FloatingCaptureHomeState::onMenuActivity(bool open) {
  menuOpen_ = open;
  syncTimers();
}

void FloatingCaptureHomeState::onFocusActivity(bool hasFocus) {
  if (focused_ == hasFocus) return;
  focused_ = hasFocus;
  syncTimers();
}

// ---- hiding and hand-off ----

void FloatingCaptureHomeState::hideLocally() {
  hiddenLocally_ = true;
  selectedStateMut().dismissed = true;
  syncTimers();
  try {
    if (window_.hide) window_.hide();
  } catch (...) {
  }
}

void FloatingCaptureHomeState::showLocally() {
  try {
    if (window_.show) window_.show();
  } catch (...) {
  }
}

void FloatingCaptureHomeState::runTask(QCoro::Task<void> task) {
  core::runDetached(std::move(task), QStringLiteral("[FloatingCapture]"));
}

void FloatingCaptureHomeState::sendQuietly(const QString& method, QVariant arguments) {
  if (!channel_) return;
  runTask([](QPointer<host::MethodChannel> channel, QString name, QVariant args) -> QCoro::Task<void> {
    co_await desktop::callLibrary(channel, name, args, kEventLimit);
  }(channel_, method, std::move(arguments)));
}

QCoro::Task<bool> FloatingCaptureHomeState::handOff(QString method, QVariant arguments) {
  QPointer<FloatingCaptureHomeState> self(this);
  selectedStateMut().handOffError.reset();
  Q_EMIT changed();
  const host::MethodReply reply = co_await desktop::callLibrary(channel_, method, arguments, kEventLimit);
  if (reply.isSuccess()) co_return true;
  if (self && self->mounted_) {
    self->selectedStateMut().handOffError = self->strings_.commandNotConfirmed();
    Q_EMIT self->changed();
    self->syncTimers();
  }
  core::appLogger.warning(QStringLiteral("[FloatingCapture] %1 acknowledgement failed").arg(method), reply.toString());
  co_return false;
}

QCoro::Task<void> FloatingCaptureHomeState::hideThenHandOff(QString method, QVariant arguments) {
  QPointer<FloatingCaptureHomeState> self(this);
  const bool wasDismissed = selectedStateMut().dismissed;
  hideLocally();
  const bool delivered = co_await handOff(method, std::move(arguments));
  if (delivered || !self || !self->mounted_) co_return;
  self->hiddenLocally_ = false;
  self->selectedStateMut().dismissed = wasDismissed;
  self->syncTimers();
  self->showLocally();
  Q_EMIT self->changed();
}

void FloatingCaptureHomeState::emitDownload() {
  if (actionLocked()) return;
  hiddenLocally_ = false;
  ++operationCounter_;
  const QString id = QString::number(scheduler_->epochMicros()) + QLatin1Char('-') + QString::number(operationCounter_);
  const QString url = selected().url;
  CaptureItemState& state = selectedStateMut();
  state.operationId = id;
  state.operationUrl = url;
  enterPhase(PopupPhase::pending, std::nullopt);
  runTask(sendDownload(url, id));
}

QCoro::Task<void> FloatingCaptureHomeState::sendDownload(QString url, QString operationId) {
  QPointer<FloatingCaptureHomeState> self(this);
  const QVariantMap arguments{{QStringLiteral("url"), url},
                              {QStringLiteral("operationId"), operationId},
                              {QStringLiteral("directDownload"), true}};
  const host::MethodReply reply =
      co_await desktop::callLibrary(channel_, QStringLiteral("onDownloadClicked"), arguments, kEventLimit);
  if (reply.isSuccess()) co_return;
  core::appLogger.warning(QStringLiteral("[FloatingCapture] download request acknowledgement failed: ") + reply.toString());
  if (!self || !self->mounted_) co_return;
  const auto found = self->itemStates_.find(url);
  if (found == self->itemStates_.end() || found->operationId != operationId || found->phase != PopupPhase::pending) {
    co_return;
  }
  if (channelGone(reply)) {
    found->phase = PopupPhase::idle;
    found->operationId.reset();
    found->operationUrl.reset();
    found->handOffError = self->strings_.commandNotConfirmed();
  } else {
    found->handOffError = self->strings_.downloadNotConfirmed();
  }
  Q_EMIT self->changed();
  self->syncTimers();
}

void FloatingCaptureHomeState::emitMoreOptions() {
  if (actionLocked()) return;
  runTask(hideThenHandOff(QStringLiteral("onDownloadClicked"),
                          QVariantMap{{QStringLiteral("url"), selected().url}, {QStringLiteral("directDownload"), false}}));
}

void FloatingCaptureHomeState::emitOpenInApp() {
  if (actionLocked()) return;
  runTask(hideThenHandOff(QStringLiteral("onOpenInAppClicked"), QVariantMap{{QStringLiteral("url"), selected().url}}));
}

void FloatingCaptureHomeState::emitSnooze(SnoozeDuration duration) {
  if (actionLocked()) return;
  runTask(hideThenHandOff(QStringLiteral("onSnoozeSelected"), QVariantMap{{QStringLiteral("duration"), wireName(duration)}}));
}

void FloatingCaptureHomeState::emitDismiss() {
  const bool locked = actionLocked();
  if (locked) hiddenLocally_ = true;
  hideLocally();
  if (locked) {
    runTask([](QPointer<FloatingCaptureHomeState> self) -> QCoro::Task<void> {
      if (self) co_await self->handOff(QStringLiteral("onPopupAutoHidden"), {});
    }(QPointer<FloatingCaptureHomeState>(this)));
  } else {
    runTask([](QPointer<FloatingCaptureHomeState> self, QString url) -> QCoro::Task<void> {
      if (self) co_await self->handOff(QStringLiteral("onPopupDismissed"), QVariantMap{{QStringLiteral("url"), url}});
    }(QPointer<FloatingCaptureHomeState>(this), selected().url));
  }
}

void FloatingCaptureHomeState::emitOpenMainApp() { runTask(hideThenHandOff(QStringLiteral("onMenuOpenApp"), {})); }

void FloatingCaptureHomeState::emitOpenAppFromResult() { emitOpenMainApp(); }

void FloatingCaptureHomeState::emitOpenSettings() {
  runTask([](QPointer<FloatingCaptureHomeState> self) -> QCoro::Task<void> {
    if (self) co_await self->handOff(QStringLiteral("onMenuOpenSettings"), {});
  }(QPointer<FloatingCaptureHomeState>(this)));
}

void FloatingCaptureHomeState::emitThumbnailClick() {
  runTask([](QPointer<FloatingCaptureHomeState> self, QString url) -> QCoro::Task<void> {
    if (self) co_await self->handOff(QStringLiteral("onThumbnailClicked"), QVariantMap{{QStringLiteral("url"), url}});
  }(QPointer<FloatingCaptureHomeState>(this), selected().url));
}

void FloatingCaptureHomeState::emitPlayFile() {
  const CaptureItemState state = selectedState();
  const auto* completed = state.result ? std::get_if<PopupActionCompleted>(&state.result->value) : nullptr;
  if (!completed) return;
  runTask(hideThenHandOff(QStringLiteral("onPlayFile"), QVariantMap{{QStringLiteral("path"), completed->savedPath}}));
}

void FloatingCaptureHomeState::emitOpenSavedFolder() {
  const CaptureItemState state = selectedState();
  const auto* completed = state.result ? std::get_if<PopupActionCompleted>(&state.result->value) : nullptr;
  if (!completed) return;
  runTask(hideThenHandOff(QStringLiteral("onOpenSavedFolder"), QVariantMap{{QStringLiteral("path"), completed->savedPath}}));
}

void FloatingCaptureHomeState::emitOpenInAppFromResult() {
  const CaptureItemState state = selectedState();
  std::optional<QString> url = state.result ? state.result->sourceUrl : std::nullopt;
  if (!url) url = state.operationUrl;
  if (!url) return;
  runTask(hideThenHandOff(QStringLiteral("onOpenInAppClicked"), QVariantMap{{QStringLiteral("url"), *url}}));
}

}  // namespace app::capture
