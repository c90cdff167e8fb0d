/*
 * Starts the capture popup inside a window it is given: it checks the launch arguments, styles the
 * window, begins placement and joins the state object to its view. All argument checks come before
 * the first change to the window, so a refused start leaves it as it was. The state acts on the
 * window through closures over guarded pointers, and is mounted last, when view and layout exist.
 * Panel setup and position restoring run detached, so success does not mean that they have
 * finished.
 */
#include "features/capture/ui/popup/floating_window_main.h"

#include "core/desktop/host_call.h"
#include "core/desktop/host_channel.h"
#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/capture/domain/popup_protocol.h"
#include "features/capture/ui/popup/popup_controller.h"
#include "features/capture/ui/popup/popup_palette.h"
#include "features/capture/ui/popup/popup_screen.h"
#include "features/capture/ui/popup/popup_strings.h"
#include "features/capture/ui/popup_placement.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

namespace app::capture {

namespace {

// Logs the reason and puts the same text in the returned failure, so callers need not log it
// again.
core::Result<FloatingWindowRun> startFailed(const QString& why) {
  core::appLogger.error(QStringLiteral("[FloatingCapture] start failed: ") + why);
  return core::Result<FloatingWindowRun>::failure(std::make_shared<core::PlainException>(why));
}

}  // namespace

core::Result<FloatingWindowRun> runFloatingWindow(QWidget* window, const QString& launchArguments,
                                                  FloatingWindowOptions options) {
  if (!window) return startFailed(QStringLiteral("no window"));
  const std::optional<QVariantMap> launch = parseFloatingWindowLaunchArgs(launchArguments);
  if (!launch) return startFailed(QStringLiteral("the launch arguments are not an object"));
  if (launch->value(QStringLiteral("windowType")).toString() != QLatin1String(kFloatingCaptureWindowType)) {
    return startFailed(QStringLiteral("not a floating capture window"));
  }
  const QVariant initial = launch->value(QStringLiteral("initialPreview"));
  const QVariant locale = launch->value(QStringLiteral("localeCode"));
  // An absent or null preview is accepted and becomes an empty map in toMap() below; a present
  // value of another type is refused, because toMap() could quietly turn it into an empty map too.
  // The locale check follows the same pattern.
  if (initial.isValid() && !initial.isNull() && initial.typeId() != QMetaType::QVariantMap) {
    return startFailed(QStringLiteral("initialPreview is not a map"));
  }
  if (locale.isValid() && !locale.isNull() && locale.typeId() != QMetaType::QString) {
    return startFailed(QStringLiteral("localeCode is not a text"));
  }
  const core::Result<PopupPreviewState> preview = PopupPreviewState::fromJson(initial.toMap());
  if (preview.isFailure()) return startFailed(QStringLiteral("initialPreview holds a value that is not a text"));
  // An absent, null or empty locale falls back to "en".
  const QString localeCode = locale.toString().isEmpty() ? QStringLiteral("en") : locale.toString();

  // Chrome: a transparent, frameless tool panel above the others that does not take the focus.
  window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  window->setAttribute(Qt::WA_TranslucentBackground);
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  window->setFixedSize(300, 420);
  window->setWindowTitle(PopupStrings::brandShortName() + QStringLiteral(" Floating Capture"));
  if (options.panelChannel) {
    core::runDetached(
        [](QPointer<desktop::MethodChannel> panel) -> QCoro::Task<void> {
          // Sticky on every desktop where the window manager can; the answer does not matter.
          co_await desktop::callHost(panel, QStringLiteral("configurePanel"), {}, std::chrono::seconds(3));
        }(options.panelChannel),
        QStringLiteral("[FloatingCapture]"));
  }
  // Stays null when no position store is given; the applyPlacement closure then does nothing.
  PopupPlacement* placement = nullptr;
  if (options.positions) {
    placement = new PopupPlacement(window, options.positions, {}, window);
    core::runDetached(placement->restoreSavedPosition(parseAvoidRects(launch->value(QStringLiteral("avoidRects")))),
                      QStringLiteral("[FloatingCapture]"));
  }

  // The closures may be called after the window is gone, so they hold a guarded pointer and test
  // it each time.
  QPointer<QWidget> target(window);
  PopupWindowPort port;
  port.hide = [target] {
    if (target) target->hide();
  };
  port.show = [target] {
    if (target) {
      target->show();
      target->raise();
    }
  };
  // Hides at once but leaves deletion to the event loop, so that the calling code can return
  // before the window and its children go. False means the window no longer existed.
  port.destroy = [target] {
    if (!target) return false;
    target->hide();
    target->deleteLater();
    return true;
  };
  QPointer<PopupPlacement> placed(placement);
  port.applyPlacement = [placed](const QVariantList& rects) {
    if (placed) core::runDetached(placed->restoreSavedPosition(parseAvoidRects(rects)), QStringLiteral("[FloatingCapture]"));
  };

  // dataOrThrow() cannot throw here, since a failed preview has already returned above.
  FloatingCaptureHomeState::Inputs inputs{preview.dataOrThrow(),
                                          launch->value(QStringLiteral("outputSummary")),
                                          PopupStrings(localeCode),
                                          options.channel,
                                          std::move(port),
                                          options.scheduler};
  auto* state = new FloatingCaptureHomeState(std::move(inputs), window);
  auto* home = new FloatingCaptureHome(state, PopupPalette::current(), window);
  home->setLocale(QLocale(localeCode));
  // Set on the window so that the child widgets inherit the direction.
  window->setLayoutDirection(isRtlPopupLocale(localeCode) ? Qt::RightToLeft : Qt::LeftToRight);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(home);
  // Kept until the view is built and laid out, so whatever mounting triggers finds a complete
  // window.
  state->mount();
  return core::Result<FloatingWindowRun>::success(FloatingWindowRun{state, home});
}

}  // namespace app::capture
