/*
 * Takes links from the clipboard monitor, shows a preview of them in the floating popup, and turns
 * popup clicks into side effects for the app. A detected link goes through enqueueUrl, which
 * applies cooldowns and debounce, then waits in a chain that runs processUrl for one link at a
 * time. Stopping, the main window coming forward and many popup clicks raise run_.generation, and
 * work queued under an older number gives up at its next check. Coroutines hold a QPointer to the
 * service, since it may be destroyed while they are suspended.
 */
#include "features/capture/domain/capture_service.h"

#include "core/errors/exception.h"
#include "core/database/database_errors.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/reporting/scrubber.h"
#include "core/utils/detached_task.h"
#include "features/capture/domain/floating_window.h"
#include "features/clipboard/public/clipboard_monitor.h"
#include "widgets/desktop/window_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <algorithm>
#include <utility>

namespace app::capture {

namespace {

constexpr auto kTag = "[Capture]";

// Platforms on which a link of unknown type stays unknown, and is therefore dropped by processUrl.
// On other platforms such a link may be taken for a video.
bool unknownKeepsItsType(core::VideoPlatform platform) {
  using P = core::VideoPlatform;
  switch (platform) {
    case P::instagram:
    case P::facebook:
    case P::pinterest:
    case P::dailymotion:
    case P::soundcloud:
    case P::bilibili:
    case P::linkedin:
    case P::douyin:
    case P::threads: return true;
    default: return false;
  }
}

// The preview of a link no resolver answered for: what its address alone says.
downloads::VideoPreview fallbackPreview(const QString& url, const clipboard::UrlClassification& classification) {
  downloads::VideoPreview preview;
  preview.rawUrl = url;
  preview.platform = classification.platform;
  preview.urlType = classification.urlType;
  preview.itemId = classification.id;
  if (classification.timestamp) preview.startTimestamp = downloads::Duration(*classification.timestamp);
  preview.playlistId = classification.playlistId;
  preview.hasFetchedMetadata = false;
  return preview;
}

// The callers are coroutines, so the error surfaces where their task is awaited.
void ensureNotDisposed(const CaptureRunState& run, const char* method) {
  if (run.disposed) {
    throw database::StateError(
        QStringLiteral("DefaultCaptureService.%1() called after dispose()").arg(QLatin1String(method)));
  }
}

// True when capture must hold back: the main window is focused (or cannot be asked). The query is
// only called before the first suspension, so the reference outlives its use.
QCoro::Task<bool> foregroundBlocksCapture(const DefaultCaptureService::FocusQuery& focusQuery) {
  try {
    if (focusQuery) co_return co_await focusQuery();
    co_return desktop::WindowService::isFocused();
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[Capture] main-window focus unavailable"), core::exceptionFromCurrent());
    co_return true;
  }
}

// A failed hide is logged and not passed on, so callers can finish their own work.
QCoro::Task<void> hidePopup(QPointer<FloatingWindow> window) {
  if (!window || !window->holdsPopup()) co_return;
  try {
    co_await window->hide();
  } catch (...) {
    core::appLogger.error(QStringLiteral("[Capture] hide failed"), core::exceptionFromCurrent());
  }
}

// True when saved.
QCoro::Task<bool> persistSnooze(std::shared_ptr<SnoozeStore> store, SnoozeState state) {
  try {
    // A missing store takes the same path as a failed write: the catch below logs it and the
    // answer is false.
    if (!store) throw std::runtime_error("no snooze store");
    co_await store->write(state);
    co_return true;
  } catch (...) {
    core::appLogger.error(QStringLiteral("[Capture] snooze state not saved, kept for this session only"),
                          core::exceptionFromCurrent());
    co_return false;
  }
}

}  // namespace

// Log messages here put links through the scrubber instead of printing them raw.
QString loggedLink(const QString& url) { return reporting::scrubHttpUrl(QUrl(url)); }

DefaultCaptureService::DefaultCaptureService(Dependencies dependencies, QObject* parent)
    : CaptureService(parent), deps_(std::move(dependencies)), cooldowns_([this] { return now(); }) {
  debounce_.timer = new QTimer(this);
  debounce_.timer->setSingleShot(true);
  connect(debounce_.timer, &QTimer::timeout, this, [this] {
    const std::optional<QString> url = debounce_.url;
    // enqueueUrl stored this number when it started the timer; if it differs from the current one,
    // the waiting link is out of date.
    const quint64 generation = debounce_.timer->property("generation").toULongLong();
    if (!url || !run_.running || run_.disposed || generation != run_.generation) return;
    // Cleared here because enqueueUrl leaves the debounce state alone when told that the wait is
    // over.
    debounce_.url.reset();
    enqueueUrl(*url, true);
  });
}

// The connected handlers capture this, so they are cut off before the members go away.
DefaultCaptureService::~DefaultCaptureService() { subscriptions_.reset(); }

QDateTime DefaultCaptureService::now() const { return deps_.clock ? deps_.clock() : QDateTime::currentDateTime(); }

CaptureCooldowns::CaptureCooldowns(std::function<QDateTime()> now) : now_(std::move(now)), recent_(now_) {}

// Gives the time the block ends, or nothing when the link is free. An entry whose expiry equals
// the current time no longer blocks. Expired entries are swept only when no block is found.
std::optional<QDateTime> CaptureCooldowns::blockedUntil(const QString& url) {
  const QDateTime current = nowUtc();
  for (const auto& [blocked, expiry] : blocklist_) {
    if (blocked == url && expiry > current) return expiry;
  }
  blocklist_.removeIf([&](const auto& entry) { return entry.second <= current; });
  return std::nullopt;
}

// Lets through one notice per link within kNoticeWindow. A refused call leaves the recorded time
// as it was, so copying a link over and over does not push its next notice further away.
bool CaptureCooldowns::noticeDue(const QString& url) {
  const QDateTime current = nowUtc();
  const auto it = std::find_if(notices_.begin(), notices_.end(), [&](const auto& entry) { return entry.first == url; });
  if (it != notices_.end() && it->second.secsTo(current) < kNoticeWindow.count()) return false;
  if (it != notices_.end()) notices_.erase(it);
  notices_.append({url, current});
  // Sweeps the old entries of other links too, so the list does not keep growing.
  notices_.removeIf([&](const auto& entry) { return entry.second.secsTo(current) >= kNoticeWindow.count(); });
  return true;
}

void CaptureCooldowns::markActioned(const QString& url) {
  recent_.markActioned(url);
  const QDateTime expiry = nowUtc().addSecs(kBlocklistWindow.count());
  // The old entry goes first, so a link has a single entry and the latest action sets its expiry.
  blocklist_.removeIf([&](const auto& entry) { return entry.first == url; });
  blocklist_.append({url, expiry});
}

// The notice times stay, so a link that has just had its notice remains quiet until that window
// has passed.
void CaptureCooldowns::clear() {
  recent_.clear();
  blocklist_.clear();
}

// Both records have to let go of the link, since enqueueUrl drops it if either still holds it.
void CaptureCooldowns::release(const QString& url) {
  recent_.remove(url);
  blocklist_.removeIf([&](const auto& entry) { return entry.first == url; });
}

// Disconnecting an empty connection has no effect, so the destructor may call this again after
// stop().
void CaptureSubscriptions::reset() {
  QObject::disconnect(link);
  QObject::disconnect(window);
  link = {};
  window = {};
}

void CaptureDebounce::cancel() {
  timer->stop();
  url.reset();
}

// afterDebounce is true when the timer hands a waiting link back. The cooldowns are then checked
// once more, because the user may have acted on that link in the meantime, but it is not made to
// wait a second time.
void DefaultCaptureService::enqueueUrl(const QString& url, bool afterDebounce) {
  if (!afterDebounce) debounce_.cancel();
  if (cooldowns_.recentlyActioned(url)) {
    core::appLogger.info(QStringLiteral("[Capture] dropped (recently actioned, in cooldown): ") + loggedLink(url));
    maybeNotifyDeduplicated(url);
    return;
  }
  if (const std::optional<QDateTime> expiry = cooldowns_.blockedUntil(url)) {
    core::appLogger.info(QStringLiteral("[Capture] dropped (post-action blocklist active until %1): %2")
                             .arg(expiry->toLocalTime().toString(Qt::ISODate), loggedLink(url)));
    maybeNotifyDeduplicated(url);
    return;
  }
  const FloatingWindow* window = deps_.window.data();
  if (!window || !window->isVisible() || afterDebounce) {
    processSerialized(url);
    return;
  }
  // The popup shows another link: this one waits, and a newer one takes its place.
  debounce_.url = url;
  // Ties the wait to the current generation, so the timeout handler can tell whether the link was
  // invalidated meanwhile.
  debounce_.timer->setProperty("generation", QVariant::fromValue(run_.generation));
  debounce_.timer->start(deps_.debounce);
}

void DefaultCaptureService::maybeNotifyDeduplicated(const QString& url) {
  if (cooldowns_.noticeDue(url)) safeEmit(NotifyUrlDeduplicated{url});
}

// Each run waits for the one-shot of the run before it and completes its own. With links A, B and
// C, B waits for A and C for B, so previews reach the popup in the order they were queued. The
// generation is taken now, not when the run starts, so links invalidated while queued are dropped.
void DefaultCaptureService::processSerialized(const QString& url) {
  std::shared_ptr<core::OneShot<bool>> previous = tail_;
  auto mine = std::make_shared<core::OneShot<bool>>();
  tail_ = mine;
  ++run_.queued;
  core::runDetached(
      runSerialized(QPointer<DefaultCaptureService>(this), url, run_.generation, std::move(previous), mine),
      QString::fromLatin1(kTag));
}

QCoro::Task<void> DefaultCaptureService::runSerialized(QPointer<DefaultCaptureService> self, QString url,
                                                       quint64 generation,
                                                       std::shared_ptr<core::OneShot<bool>> previous,
                                                       std::shared_ptr<core::OneShot<bool>> mine) {
  if (previous) co_await previous->wait();
  if (self) {
    try {
      co_await self->processUrl(url, generation);
    } catch (...) {
      core::appLogger.error(QStringLiteral("[Capture] processUrl failed for ") + loggedLink(url),
                            core::exceptionFromCurrent());
    }
  }
  // Completed even if processing failed or the service is gone; the next run waits on it and would
  // otherwise never start.
  mine->complete(true);
  if (self) {
    --self->run_.queued;
    // Only the newest run clears the tail. If another link has queued since, tail_ is that link's
    // one-shot and the next one must wait for it.
    if (self->tail_ == mine) self->tail_.reset();
  }
}

// Any co_await here can outlast the service or the generation, so both are checked again before
// members are used or the popup is changed.
QCoro::Task<void> DefaultCaptureService::processUrl(QString url, quint64 generation) {
  QPointer<DefaultCaptureService> self(this);
  if (!generationUnchanged(generation)) co_return;
  const bool focused = co_await foregroundBlocksCapture(deps_.focusQuery);
  if (!self || focused || !generationUnchanged(generation)) co_return;
  // Checked when the link's turn comes, so a snooze set while it was queued applies to it.
  if (snooze_.isActive(now())) {
    core::appLogger.info(QStringLiteral("[Capture] dropped (snoozed): ") + loggedLink(url));
    co_return;
  }
  clipboard::UrlClassification classification = classifier_.classify(url);
  // An unknown link is treated as a video only if its platform allows it, the address points at an
  // item and the monitor accepts it as media. Otherwise it is dropped just below.
  if (classification.urlType == downloads::UrlType::unknown && !unknownKeepsItsType(classification.platform) &&
      clipboard::UrlPatternService::pointsAtAnItem(url) && deps_.monitor &&
      deps_.monitor->normalizeEligibleMediaUrl(url)) {
    classification.urlType = downloads::UrlType::video;
  }
  if (classification.urlType == downloads::UrlType::notUrl || classification.urlType == downloads::UrlType::unknown) {
    core::appLogger.info(QStringLiteral("[Capture] dropped (not a known URL): ") + loggedLink(url));
    co_return;
  }
  downloads::VideoPreview preview;
  try {
    // Without a resolver the catch below builds the preview from the address, as it does after a
    // failed fetch.
    if (!deps_.resolvePreview) throw std::runtime_error("no preview resolver");
    preview = co_await deps_.resolvePreview(url);
    // A resolver that cannot name the type does not undo the classification made above.
    if (preview.urlType == downloads::UrlType::unknown && classification.urlType == downloads::UrlType::video) {
      preview.urlType = downloads::UrlType::video;
    }
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[Capture] preview fetch failed; using fallback"), core::exceptionFromCurrent());
    preview = fallbackPreview(url, classification);
  }
  if (!self) co_return;
  // The fetch may take a while, and the user may have acted on this very link during it.
  if (!generationUnchanged(generation) || cooldowns_.recentlyActioned(url)) {
    core::appLogger.info(QStringLiteral("[Capture] dropped post-fetch (work invalidated): ") + loggedLink(url));
    co_return;
  }
  // Sent before the next focus check, so listeners get the preview even if the popup is then held
  // back.
  safeEmit(ClipboardPreviewCaptured{preview});
  const bool focusedNow = co_await foregroundBlocksCapture(deps_.focusQuery);
  if (!self || focusedNow || !generationUnchanged(generation)) co_return;

  try {
    const QPointer<FloatingWindow> window = deps_.window;
    if (!window) throw std::runtime_error("no popup window");
    // Three cases: with no popup yet, one is spawned and then shown; a visible popup gets the
    // preview added to its queue; a hidden one is shown again with it.
    if (!window->holdsPopup()) {
      co_await window->spawn(preview);
      if (!self || !window) co_return;
      // The main window may have gained focus while the popup was spawning, so this is asked again
      // before anything is shown.
      const bool blocked = co_await foregroundBlocksCapture(deps_.focusQuery);
      if (!self || !window) co_return;
      if (blocked || !generationUnchanged(generation)) {
        co_await hidePopup(deps_.window);
        co_return;
      }
      co_await window->show();
    } else if (window->isVisible()) {
      co_await window->pushQueue(preview);
    } else {
      co_await window->showPreview(preview);
    }
    if (!self || !window) co_return;
    const bool blocked = co_await foregroundBlocksCapture(deps_.focusQuery);
    if (!self) co_return;
    // The same may have happened during the popup call itself; the popup is then hidden again and
    // the preview is not stored.
    if (blocked || !generationUnchanged(generation)) {
      co_await hidePopup(deps_.window);
      co_return;
    }
    // emitDownload looks the preview up by link, so a click need not fetch it again.
    previews_.put(url, preview);
  } catch (...) {
    core::appLogger.error(QStringLiteral("[Capture] failed to update popup"), core::exceptionFromCurrent());
  }
}

// Raising the generation stops queued and running work at its next check; the waiting link is
// dropped with the timer.
void DefaultCaptureService::invalidatePendingClipboardWork() {
  ++run_.generation;
  debounce_.cancel();
}

void DefaultCaptureService::onWindowEvent(const FloatingWindowEvent& event) {
  std::visit(
      [this](const auto& value) {
        using E = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<E, PlayFileClicked>) {
          invalidatePendingClipboardWork();
          safeEmit(PlaySavedFile{value.path});
        } else if constexpr (std::is_same_v<E, OpenSavedFolderClicked>) {
          invalidatePendingClipboardWork();
          safeEmit(OpenSavedFolder{value.path});
        } else if constexpr (std::is_same_v<E, OpenInAppClicked>) {
          invalidatePendingClipboardWork();
          // Marked before the effect goes out, so the same link detected during its handling is
          // already in cooldown.
          cooldowns_.markActioned(value.url);
          safeEmit(OpenInAppUrl{value.url});
        } else if constexpr (std::is_same_v<E, ThumbnailClicked>) {
          // This event touches neither the pending links nor the cooldowns.
          safeEmit(OpenExternalUrl{value.url});
        } else if constexpr (std::is_same_v<E, PopupDismissed>) {
          invalidatePendingClipboardWork();
          // Dismissing counts as acting on the link, so copying it again soon does not bring the
          // popup back.
          if (value.url) cooldowns_.markActioned(*value.url);
        } else if constexpr (std::is_same_v<E, MenuOpenSettingsRequested>) {
          invalidatePendingClipboardWork();
          safeEmit(OpenCaptureSettings{});
        } else if constexpr (std::is_same_v<E, MenuOpenAppRequested>) {
          invalidatePendingClipboardWork();
          safeEmit(OpenMainAppWindow{});
        } else if constexpr (std::is_same_v<E, SnoozeSelected>) {
          invalidatePendingClipboardWork();
          // The lambda captures nothing and takes its data as parameters: those are copied into
          // the coroutine frame, while captures would die with the lambda object at the first
          // suspension.
          core::runDetached(
              [](QPointer<DefaultCaptureService> self, SnoozeDuration duration) -> QCoro::Task<void> {
                if (!self) co_return;
                bool unsaved = false;
                try {
                  co_await self->snoozeFor(duration);
                } catch (const SnoozePersistenceException&) {
                  unsaved = true;
                } catch (...) {
                  core::appLogger.error(QStringLiteral("[Capture] snoozeFor from event failed"),
                                        core::exceptionFromCurrent());
                }
                if (unsaved && self) self->safeEmit(CapturePreferenceSaveFailed{});
              }(QPointer<DefaultCaptureService>(this), value.duration),
              QString::fromLatin1(kTag));
        } else if constexpr (std::is_same_v<E, DownloadClicked>) {
          // A direct download leaves other waiting links alive; the other kind drops them.
          if (!value.directDownload) invalidatePendingClipboardWork();
          cooldowns_.markActioned(value.url);
          emitDownload(value);
        }
      },
      event);
}

void DefaultCaptureService::emitDownload(const DownloadClicked& click) {
  std::optional<downloads::VideoPreview> preview = previews_.get(click.url);
  // No preview is stored if the link never fully reached the popup or its entry is gone; the
  // address then has to do.
  if (!preview) preview = fallbackPreview(click.url, classifier_.classify(click.url));
  CaptureDownloadRequest request;
  request.operationId = click.operationId.value_or(QString());
  request.preview = *preview;
  request.presetKey = click.presetKey;
  request.requestedAt = now();
  request.directDownload = click.directDownload;
  safeEmit(StartDownloadRequested{std::move(request)});
}

// Work that ends after dispose() may still call this, and listeners then hear nothing.
void DefaultCaptureService::safeEmit(const CaptureSideEffect& effect) {
  if (run_.disposed) return;
  Q_EMIT sideEffect(effect);
}

void DefaultCaptureService::emitSnoozeChange() {
  if (run_.disposed) return;
  Q_EMIT snoozeChanged(snooze_);
}

QCoro::Task<void> DefaultCaptureService::snoozeFor(SnoozeDuration duration) {
  ensureNotDisposed(run_, "snoozeFor");
  QPointer<DefaultCaptureService> self(this);
  // The new state is in force before it is saved, so a failed save still snoozes this session. The
  // exception comes last, after listeners were told and the popup was hidden.
  snooze_ = SnoozeState{resolveEnd(duration, now()), duration};
  const bool saved = co_await persistSnooze(deps_.snoozeStore, snooze_);
  if (!self) co_return;
  emitSnoozeChange();
  const QPointer<FloatingWindow> window = deps_.window;
  if (window && window->isVisible()) {
    try {
      co_await window->hide();
    } catch (...) {
      core::appLogger.error(QStringLiteral("[Capture] hide on snooze failed"), core::exceptionFromCurrent());
    }
    if (!self) co_return;
  }
  // The toast is for the open-ended snooze alone, and only once it has been saved.
  if (saved && duration == SnoozeDuration::untilManuallyResumed) safeEmit(ShowSnoozeToast{});
  core::appLogger.info(QStringLiteral("[Capture] snoozed for ") + wireName(duration));
  if (!saved) throw SnoozePersistenceException();
}

QCoro::Task<void> DefaultCaptureService::resumeFromSnooze() {
  ensureNotDisposed(run_, "resumeFromSnooze");
  QPointer<DefaultCaptureService> self(this);
  // As in snoozeFor, the change applies at once and a failed save is thrown only after listeners
  // were told.
  snooze_ = SnoozeState{};
  const bool saved = co_await persistSnooze(deps_.snoozeStore, snooze_);
  if (!self) co_return;
  emitSnoozeChange();
  core::appLogger.info(QStringLiteral("[Capture] resumed from snooze"));
  if (!saved) throw SnoozePersistenceException();
}

// The monitor has to reset as well, since it decides which links reach this service at all.
void DefaultCaptureService::resetCooldowns() {
  cooldowns_.clear();
  if (deps_.monitor) deps_.monitor->resetDedup();
  core::appLogger.info(QStringLiteral("[Capture] cooldowns reset by user"));
}

void DefaultCaptureService::allowDownloadRetry(const QString& url) {
  cooldowns_.release(url);
  if (deps_.monitor) deps_.monitor->allowRetry(url);
  core::appLogger.info(QStringLiteral("[Capture] retry suppression released for ") + loggedLink(url));
}

// Losing the foreground needs no action. Pending work is invalidated before the hide, so a run
// still under way does not leave the popup up again.
void DefaultCaptureService::setMainWindowForeground(bool foreground) {
  if (run_.disposed || !foreground) return;
  invalidatePendingClipboardWork();
  core::runDetached(
      [](QPointer<DefaultCaptureService> self) -> QCoro::Task<void> {
        if (self) co_await hidePopup(self->deps_.window);
      }(QPointer<DefaultCaptureService>(this)),
      QString::fromLatin1(kTag));
}

QCoro::Task<void> DefaultCaptureService::start() {
  ensureNotDisposed(run_, "start");
  if (run_.running) co_return;
  // Set before the first suspension, so a second start() returns at once instead of subscribing
  // twice.
  run_.running = true;
  QPointer<DefaultCaptureService> self(this);
  try {
    const std::shared_ptr<SnoozeStore> store = deps_.snoozeStore;
    SnoozeState stored;
    // With no store, the service starts with a default snooze state.
    if (store) stored = co_await store->read();
    if (!self) co_return;
    snooze_ = stored;
    emitSnoozeChange();
    const QPointer<clipboard::ClipboardMonitorService> monitor = deps_.monitor;
    if (!monitor) throw std::runtime_error("no clipboard monitor");
    // Connected before the monitor is acquired, so links detected while that call is pending are
    // not missed.
    subscriptions_.link =
        connect(monitor.data(), &clipboard::ClipboardMonitorService::urlDetected, this, [this](const QString& url) {
          if (run_.running && !run_.disposed) enqueueUrl(url);
        });
    if (deps_.window) {
      subscriptions_.window =
          connect(deps_.window.data(), &FloatingWindow::windowEvent, this, [this](const FloatingWindowEvent& event) {
            if (!run_.disposed) onWindowEvent(event);
          });
    }
    const core::Result<void> acquired = co_await monitor->acquire(clipboard::ClipboardMonitorConsumer::floatingCapture);
    if (!self) co_return;
    // The failed result becomes an exception so that the catch below undoes the start in one
    // place.
    if (acquired.isFailure()) throw core::ThrownException(acquired.exceptionOrNull());
    // Set only after success, so stop() releases only a claim that was really taken.
    run_.acquired = true;
    core::appLogger.info(QStringLiteral("[Capture] started; snooze=") +
                         (snooze_.duration ? wireName(*snooze_.duration) : QStringLiteral("inactive")));
  } catch (...) {
    const core::ExceptionPtr cause = core::exceptionFromCurrent();
    if (self) {
      // Puts the service back to not running, so start() can be tried again.
      run_.running = false;
      ++run_.generation;
      debounce_.cancel();
      subscriptions_.reset();
    }
    core::appLogger.error(QStringLiteral("[Capture] start failed"), cause);
    throw;
  }
}

QCoro::Task<void> DefaultCaptureService::stop() {
  ensureNotDisposed(run_, "stop");
  debounce_.cancel();
  if (!run_.running) co_return;
  QPointer<DefaultCaptureService> self(this);
  // Cleared before the first suspension, so links arriving while the monitor is being released are
  // ignored.
  run_.running = false;
  ++run_.generation;
  const QPointer<clipboard::ClipboardMonitorService> monitor = deps_.monitor;
  if (monitor && run_.acquired) {
    run_.acquired = false;
    const core::Result<void> released = co_await monitor->release(clipboard::ClipboardMonitorConsumer::floatingCapture);
    if (!self) co_return;
    // A failed release is only logged; the handlers are still disconnected and the popup hidden.
    if (released.isFailure()) {
      core::appLogger.error(QStringLiteral("[Capture] clipboard monitor stop failed"), released.exceptionOrNull());
    }
  }
  subscriptions_.reset();
  const QPointer<FloatingWindow> window = deps_.window;
  if (window && window->isVisible()) {
    try {
      co_await window->hide();
    } catch (...) {
      core::appLogger.error(QStringLiteral("[Capture] hide on stop failed"), core::exceptionFromCurrent());
    }
  }
  core::appLogger.info(QStringLiteral("[Capture] stopped"));
}

QCoro::Task<void> DefaultCaptureService::dispose() {
  if (run_.disposed) co_return;
  QPointer<DefaultCaptureService> self(this);
  ++run_.generation;
  // Must come before disposed is set, because stop() throws on a disposed service.
  if (run_.running) co_await stop();
  if (!self) co_return;
  // From here on the public coroutines throw and no more signals go out.
  run_.disposed = true;
  debounce_.cancel();
  const QPointer<FloatingWindow> window = deps_.window;
  if (window) {
    try {
      co_await window->dispose();
    } catch (...) {
      core::appLogger.error(QStringLiteral("[Capture] floatingWindow.dispose failed"), core::exceptionFromCurrent());
    }
  }
}

}  // namespace app::capture
