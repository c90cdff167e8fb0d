/*
 * Drives the capture popup, a separate window reached by method calls over a channel, from the
 * main window's side. spawn() adopts a popup that already exists or creates one, connects the
 * channel and waits until it is ready; show(), showPreview() and pushQueue() then work on that
 * window, and dispose() ends the connection. Messages coming back either update the readiness and
 * visibility kept here or are parsed and emitted as window events. Since this object can be
 * destroyed during any wait, the coroutines check a QPointer before they touch members again. The
 * saved paths sent to the popup are remembered, because its requests to open files are compared
 * with them.
 */
#include "features/capture/domain/floating_window.h"

#include "core/database/database_errors.h"
#include "core/desktop/host_call.h"
#include "core/desktop/host_channel.h"
#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/utils/detached_task.h"
#include "features/downloads/records/video_preview.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QElapsedTimer>

#include <nlohmann/json.hpp>

#include <utility>

namespace app::capture {

using Json = nlohmann::ordered_json;

namespace {

// The saved paths a popup may still ask to open: enough for every result a popup shows at once.
constexpr int kSentPathLimit = 64;

// For calls made in the wrong order, before spawn() or after dispose(); failures of the popup
// itself are thrown as other types.
[[noreturn]] void stateError(const QString& message) { throw database::StateError(message); }

// Recursive, so nested lists and maps keep their shape: a map with a = 1 and b = [true, 2.5]
// becomes {"a":1,"b":[true,2.5]}. An invalid variant or a type not listed becomes JSON null
// instead of failing.
Json variantToJson(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: return value.toDouble();
    case QMetaType::QString: return value.toString().toStdString();
    case QMetaType::QVariantList: {
      Json list = Json::array();
      for (const QVariant& item : value.toList()) list.push_back(variantToJson(item));
      return list;
    }
    case QMetaType::QVariantMap: {
      Json map = Json::object();
      const QVariantMap entries = value.toMap();
      for (auto it = entries.begin(); it != entries.end(); ++it) map[it.key().toStdString()] = variantToJson(it.value());
      return map;
    }
    default: return nullptr;
  }
}

}  // namespace

// The facility is used without a null check and is not deleted here, so it must be valid and
// outlast this object. The locale goes through popupLocaleCode as in setLocaleCode(), which lets
// that method compare the two forms directly.
DesktopMultiWindowFloatingWindow::DesktopMultiWindowFloatingWindow(MultiWindowFacility* facility,
                                                                   AvoidRectSource avoidRect,
                                                                   OutputSummaryReader outputSummary,
                                                                   QString localeCode, QObject* parent)
    : FloatingWindow(parent),
      facility_(facility),
      avoidRect_(std::move(avoidRect)),
      outputSummary_(std::move(outputSummary)),
      localeCode_(popupLocaleCode(localeCode)) {}

DesktopMultiWindowFloatingWindow::~DesktopMultiWindowFloatingWindow() {
  // The popup may outlive this handle; it must not call into a dead object.
  if (channel_) channel_->setLibraryHandler({});
}

// Answers from this side's own record, without asking the window. That record is right only while
// every path that shows or hides the popup updates visible_, including the messages in
// handleIncoming().
bool DesktopMultiWindowFloatingWindow::isVisible() const { return handle_.has_value() && !disposed_ && visible_; }

// Matches the exact text sent earlier; another spelling of the same file's path is not found.
bool DesktopMultiWindowFloatingWindow::sentSavedPath(const QString& path) const {
  return !path.isEmpty() && sentSavedPaths_.contains(path);
}

void DesktopMultiWindowFloatingWindow::ensureNotDisposed(const char* method) const {
  if (disposed_) {
    stateError(QStringLiteral("DesktopMultiWindowFloatingWindow.%1() called after dispose()").arg(QLatin1String(method)));
  }
}

// The summary is optional for the popup, so a reader that throws counts as having none and the
// preview still goes out.
std::optional<QVariantMap> DesktopMultiWindowFloatingWindow::readOutputSummary() const {
  if (!outputSummary_) return std::nullopt;
  try {
    return outputSummary_();
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[FloatingWindow] output summary failed"), core::exceptionFromCurrent());
    return std::nullopt;
  }
}

// An empty map means there is nothing to avoid: launchArguments() then leaves the key out and
// applyPlacement() sends no message.
QVariantMap DesktopMultiWindowFloatingWindow::placementArgs() const {
  const std::optional<QRectF> rect = avoidRect_ ? avoidRect_() : std::nullopt;
  if (!rect) return {};
  return {{QStringLiteral("avoidRects"), QVariantList{rectToWire(*rect)}}};
}

// The windowType written here is what a later spawn() looks for to recognise an existing popup, so
// both must keep the same key and value. Optional entries are left out rather than written as
// null.
QString DesktopMultiWindowFloatingWindow::launchArguments(const downloads::VideoPreview& preview,
                                                          const std::optional<QVariantMap>& summary) const {
  Json launch = Json::object();
  launch["windowType"] = kFloatingCaptureWindowType;
  launch["initialPreview"] = preview.toJson();
  launch["localeCode"] = localeCode_.toStdString();
  if (summary) launch["outputSummary"] = variantToJson(*summary);
  const QVariantMap placement = placementArgs();
  if (placement.contains(QStringLiteral("avoidRects"))) {
    launch["avoidRects"] = variantToJson(placement.value(QStringLiteral("avoidRects")));
  }
  return QString::fromStdString(launch.dump());
}

// Returns the popup's answer or throws; a reply with code x and message y becomes "x: y". Callers
// that can do without the answer catch it themselves. After the wait only the coroutine's own
// values are used, so the object may be gone by then.
QCoro::Task<QVariant> DesktopMultiWindowFloatingWindow::invoke(QString method, QVariant argument,
                                                               std::chrono::milliseconds limit) {
  if (!channel_) stateError(QStringLiteral("DesktopMultiWindowFloatingWindow.%1() called before spawn()").arg(method));
  const desktop::MethodReply reply = co_await desktop::callHost(channel_, method, std::move(argument), limit);
  if (reply.isSuccess()) co_return QVariant(reply.value);
  // No handler on the popup's side yet.
  const QString code = reply.kind == desktop::MethodReply::Kind::notImplemented ? QString::fromLatin1(kChannelUnregistered)
                                                                             : reply.code;
  core::appLogger.error(QStringLiteral("[FloatingWindow] %1 failed").arg(method), reply.toString());
  throw core::ThrownException(std::make_shared<core::PlainException>(code + QStringLiteral(": ") + reply.message));
}

QCoro::Task<void> DesktopMultiWindowFloatingWindow::spawn(downloads::VideoPreview preview) {
  ensureNotDisposed("spawn");
  // With a window already held, the new preview is not delivered and linkOffered is not emitted;
  // showPreview() or pushQueue() is the way to send it.
  if (handle_) co_return;
  Q_EMIT linkOffered(preview.rawUrl);
  QPointer<DesktopMultiWindowFloatingWindow> self(this);
  const std::optional<QVariantMap> summary = readOutputSummary();
  const QString arguments = launchArguments(preview, summary);
  try {
    // Created before the window, so that popupReady finds something to complete. The local copy
    // keeps it alive if forget() clears the member during the wait.
    ready_ = std::make_shared<core::OneShot<bool>>();
    const std::shared_ptr<core::OneShot<bool>> ready = ready_;
    bool adopted = false;
    // The first window whose launch arguments carry the popup's type is adopted. Windows with
    // empty or undecodable arguments are passed over.
    for (const MultiWindowFacility::WindowInfo& window : facility_->windows()) {
      if (window.arguments.isEmpty()) continue;
      const std::optional<QVariantMap> decoded = parseFloatingWindowLaunchArgs(window.arguments);
      if (!decoded || decoded->value(QStringLiteral("windowType")).toString() != QLatin1String(kFloatingCaptureWindowType)) {
        continue;
      }
      handle_ = window.id;
      adopted = true;
      break;
    }
    if (!adopted) handle_ = facility_->createWindow(arguments, true, QString::fromLatin1(kFloatingCaptureWindowType));
    channel_ = facility_->channel(*handle_, floatingCaptureChannel());
    if (!channel_) throw std::runtime_error("the popup window has no channel");
    // The handler can outlive this object, hence the QPointer. Every call is answered with
    // success, even one that could not be parsed or was refused; the popup learns nothing of that
    // from the reply.
    channel_->setLibraryHandler([self](const QString& method, const QVariant& args, desktop::MethodResult result) {
      if (self) self->handleIncoming(method, args);
      if (result) result(desktop::MethodReply::success());
    });
    // Leaves the popup counted as hidden, so the next show() applies the placement before the
    // window appears.
    visible_ = false;
    // An adopted popup was started with older arguments, so it gets the summary and the preview as
    // messages once it answers. A new one has both in its launch arguments and needs only the wait
    // for popupReady.
    if (adopted) {
      facility_->hideWindow(*handle_);
      co_await waitForExistingPopup();
      if (!self) co_return;
      co_await setOutputSummary(summary);
      if (!self) co_return;
      co_await invoke(QStringLiteral("showPreview"), previewToWire(preview), std::chrono::seconds(10));
    } else {
      const std::optional<bool> answered = co_await ready->waitFor(kReadyWait);
      // Tests whether an answer came in time, not the value of the answer: an empty optional is
      // the timeout.
      if (!answered) throw std::runtime_error("The floating capture did not become ready");
    }
    if (!self) co_return;
    core::appLogger.info(QStringLiteral("[FloatingWindow] spawned: id=%1").arg(*handle_));
  } catch (...) {
    const core::ExceptionPtr cause = core::exceptionFromCurrent();
    core::appLogger.error(QStringLiteral("[FloatingWindow] spawn failed"), cause);
    // The failure may surface after this object is gone. Otherwise the window is hidden and the
    // handle dropped, without which the next spawn() would return early and never retry. A hidden
    // window that is still listed can be adopted then.
    if (self) {
      if (handle_) facility_->hideWindow(*handle_);
      if (channel_) channel_->setLibraryHandler({});
      self->forget();
    }
    throw;
  }
}

void DesktopMultiWindowFloatingWindow::forget() {
  handle_.reset();
  channel_.clear();
  ready_.reset();
}

// Polls, because an adopted popup may have sent its popupReady long before this object was
// listening. Each question may take no longer than what is left of kReadyWait, so a slow reply
// cannot stretch the total far.
QCoro::Task<void> DesktopMultiWindowFloatingWindow::waitForExistingPopup() {
  QElapsedTimer watch;
  watch.start();
  QPointer<DesktopMultiWindowFloatingWindow> self(this);
  while (watch.elapsed() < kReadyWait.count()) {
    // Checked on each round, since the object may have been destroyed or the channel cleared
    // during the reply or the pause.
    if (!self || !channel_) throw std::runtime_error("the popup window went away");
    const auto left = std::chrono::milliseconds(kReadyWait.count() - watch.elapsed());
    const desktop::MethodReply reply = co_await desktop::callHost(channel_, QStringLiteral("isPopupReady"), {}, left);
    // The type is tested too: a successful reply with no value or with false means not ready yet,
    // and the loop goes on.
    if (reply.isSuccess() && reply.value.typeId() == QMetaType::Bool && reply.value.toBool()) co_return;
    // No handler yet, or a popup not mounted (it answers nothing): ask again.
    const bool unregistered = reply.kind == desktop::MethodReply::Kind::notImplemented ||
                              reply.code == QLatin1String(kChannelUnregistered) ||
                              reply.code == QLatin1String(kChannelNotFound);
    // Any error other than a missing handler or channel ends the wait at once instead of using up
    // the time.
    if (!reply.isSuccess() && !unregistered) {
      core::appLogger.error(QStringLiteral("[FloatingWindow] isPopupReady failed"), reply.toString());
      throw std::runtime_error(reply.toString().toStdString());
    }
    co_await QCoro::sleepFor(kReadyPoll);
  }
  throw std::runtime_error("Existing floating capture did not become ready");
}

QCoro::Task<void> DesktopMultiWindowFloatingWindow::applyPlacement() {
  const QVariantMap placement = placementArgs();
  if (placement.isEmpty()) co_return;
  try {
    co_await invoke(QStringLiteral("applyPlacement"), placement, std::chrono::seconds(5));
  } catch (...) {
    // Logged by invoke; the popup keeps its place.
  }
}

QCoro::Task<void> DesktopMultiWindowFloatingWindow::show() {
  ensureNotDisposed("show");
  if (!handle_) stateError(QStringLiteral("DesktopMultiWindowFloatingWindow.show() called before spawn()"));
  QPointer<DesktopMultiWindowFloatingWindow> self(this);
  // Placement comes before the window is shown, so it does not appear in one place and then move;
  // a popup already visible stays where it is.
  if (!visible_) co_await applyPlacement();
  // dispose() may have run during the wait and cleared the handle, in which case there is no
  // window left to show.
  if (!self || !handle_) co_return;
  if (!facility_->showWindow(*handle_)) throw std::runtime_error("the popup window is gone");
  visible_ = true;
}

// The order is summary, placement, window, preview. A failed summary or placement does not stop
// the preview, but a window that cannot be shown or a failed showPreview call reaches the caller.
QCoro::Task<void> DesktopMultiWindowFloatingWindow::showPreview(downloads::VideoPreview preview) {
  ensureNotDisposed("showPreview");
  if (!handle_) stateError(QStringLiteral("DesktopMultiWindowFloatingWindow.showPreview() called before spawn()"));
  Q_EMIT linkOffered(preview.rawUrl);
  QPointer<DesktopMultiWindowFloatingWindow> self(this);
  co_await setOutputSummary(readOutputSummary());
  if (!self) co_return;
  if (!visible_) {
    co_await applyPlacement();
    if (!self || !handle_) co_return;
    if (!facility_->showWindow(*handle_)) throw std::runtime_error("the popup window is gone");
    visible_ = true;
  }
  co_await invoke(QStringLiteral("showPreview"), previewToWire(preview), std::chrono::seconds(10));
}

// Does not show the window or change visible_. Before spawn() there is no channel, so invoke()
// throws the state error.
QCoro::Task<void> DesktopMultiWindowFloatingWindow::pushQueue(downloads::VideoPreview preview) {
  ensureNotDisposed("pushQueue");
  Q_EMIT linkOffered(preview.rawUrl);
  QPointer<DesktopMultiWindowFloatingWindow> self(this);
  co_await setOutputSummary(readOutputSummary());
  if (!self) co_return;
  co_await invoke(QStringLiteral("pushQueue"), previewToWire(preview), std::chrono::seconds(10));
}

void DesktopMultiWindowFloatingWindow::setLocaleCode(const QString& code) {
  const QString wanted = popupLocaleCode(code);
  if (wanted == localeCode_) return;
  // Stored before the early return below, so a popup created later starts in this language even
  // though no message is sent now.
  localeCode_ = wanted;
  if (!handle_ || !channel_ || disposed_) return;
  QPointer<DesktopMultiWindowFloatingWindow> self(this);
  // The lambda captures nothing and takes its values as parameters: the coroutine outlives the
  // lambda object, and parameters are copied into its frame where captures would not be.
  core::runDetached(
      [](QPointer<DesktopMultiWindowFloatingWindow> target, QString sent) -> QCoro::Task<void> {
        if (!target) co_return;
        try {
          co_await target->invoke(QStringLiteral("setLocaleCode"), QVariantMap{{QStringLiteral("localeCode"), sent}},
                                  std::chrono::seconds(5));
        } catch (...) {
          // A popup that is not there takes the language from its next launch arguments.
        }
      }(self, wanted),
      QStringLiteral("[Capture]"));
}

// No summary means no message, and the popup keeps what it had. Failures end here so that the
// preview sent after it still goes out.
QCoro::Task<void> DesktopMultiWindowFloatingWindow::setOutputSummary(std::optional<QVariantMap> summary) {
  if (!summary || !handle_ || !channel_ || disposed_) co_return;
  try {
    co_await invoke(QStringLiteral("setOutputSummary"), *summary, std::chrono::seconds(5));
  } catch (...) {
  }
}

QCoro::Task<void> DesktopMultiWindowFloatingWindow::setActionResult(PopupActionResult result) {
  ensureNotDisposed("setActionResult");
  if (const auto* completed = std::get_if<PopupActionCompleted>(&result.value)) {
    const QString path = completed->savedPath;
    // The path is recorded before the result is sent, so a click that follows the result finds it.
    // Removing it first moves a repeated path to the newest end instead of storing it twice; with
    // 64 different paths held, a 65th pushes out the oldest.
    sentSavedPaths_.removeAll(path);
    sentSavedPaths_.append(path);
    while (sentSavedPaths_.size() > kSentPathLimit) sentSavedPaths_.removeFirst();
  }
  try {
    co_await invoke(QStringLiteral("setActionResult"), result.toJson(), std::chrono::seconds(5));
  } catch (...) {
    // A result for a popup that is not there is dropped.
  }
}

QCoro::Task<void> DesktopMultiWindowFloatingWindow::hide() {
  ensureNotDisposed("hide");
  if (handle_) {
    facility_->hideWindow(*handle_);
    visible_ = false;
  }
  // With no co_await in the body, this statement is what makes the function a coroutine.
  co_return;
}

QCoro::Task<void> DesktopMultiWindowFloatingWindow::dispose() {
  if (disposed_) co_return;
  // Set before the wait, so a second call returns at once, without waiting for the first, and the
  // public calls guarded by ensureNotDisposed() fail from here on.
  disposed_ = true;
  QPointer<DesktopMultiWindowFloatingWindow> self(this);
  if (handle_ && channel_) {
    const desktop::MethodReply reply = co_await desktop::callHost(channel_, QStringLiteral("disposeForQuit"), {}, kQuitLimit);
    if (!self) co_return;
    // Without a successful reply the popup may still be on screen, so it is hidden from this side.
    if (!reply.isSuccess()) {
      core::appLogger.warning(QStringLiteral("[FloatingWindow] disposeForQuit IPC did not complete; hiding fallback"),
                              reply.toString());
      if (handle_ && !facility_->hideWindow(*handle_)) {
        core::appLogger.error(QStringLiteral("[FloatingWindow] hide on dispose failed"));
      }
    }
  }
  // Cleared after the quit call, so events sent during it are still handled; the handle and
  // channel go last because the steps above need them.
  if (channel_) channel_->setLibraryHandler({});
  forget();
  visible_ = false;
}

void DesktopMultiWindowFloatingWindow::handleIncoming(const QString& method, const QVariant& arguments) {
  if (method == QLatin1String("popupReady")) {
    // Wakes the spawn() that waits for a new popup. After forget() there is no waiter and the
    // message has no effect.
    if (ready_) ready_->complete(true);
    return;
  }
  // The popup has already hidden itself, so only the record changes; no event is emitted and no
  // hide call is made.
  if (isPopupAutoHiddenMethod(method)) {
    visible_ = false;
    return;
  }
  const core::Result<std::optional<FloatingWindowEvent>> parsed = parseFloatingWindowEvent(method, arguments);
  if (parsed.isFailure()) {
    core::appLogger.error(QStringLiteral("[FloatingWindow] failed to parse event %1").arg(method), parsed.exceptionOrNull());
    return;
  }
  const std::optional<FloatingWindowEvent> event = parsed.dataOrNull();
  if (!event) {
    core::appLogger.info(QStringLiteral("[FloatingWindow] unknown event: %1").arg(method));
    return;
  }
  // Done before the path check below, so the popup is hidden even when the event is then refused.
  // During dispose() the hide is left to that method.
  if (isTerminalEvent(*event)) {
    visible_ = false;
    if (handle_ && !disposed_ && !facility_->hideWindow(*handle_)) {
      core::appLogger.error(QStringLiteral("[FloatingWindow] defensive hide on terminal event failed"));
    }
  }
  // Files are opened only where this side itself said a download was saved.
  QString path;
  if (const auto* play = std::get_if<PlayFileClicked>(&*event)) path = play->path;
  if (const auto* folder = std::get_if<OpenSavedFolderClicked>(&*event)) path = folder->path;
  // An event that carries no path skips this test and is passed on; one that names a path must
  // match a completed result sent from here.
  if (!path.isEmpty() && !sentSavedPath(path)) {
    core::appLogger.warning(QStringLiteral("[FloatingWindow] %1 refused: not a path of a completed result").arg(method));
    return;
  }
  Q_EMIT windowEvent(*event);
}

}  // namespace app::capture
