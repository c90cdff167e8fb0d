/*
 * Takes one side effect at a time from the capture service, finds which kind it holds and awaits
 * the matching handler in the main window. Links to be opened or reported as captured pass a URL
 * check first, and saved-file paths must not be empty; what fails ends as a log line. Every
 * handler runs through one helper that absorbs its exceptions, so the caller sees a finished task
 * whether the handler worked, threw or was not set. Two handlers, for the external browser and for
 * raising the window, get their implementations here.
 */
#include "features/capture/domain/capture_side_effects.h"

#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "features/clipboard/public/url_pattern_service.h"
#include "widgets/desktop/window_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>

namespace app::capture {

namespace {

// The handler is held by reference across the suspension, so the call must be awaited in the
// expression that makes it: handle() keeps its handlers in its own frame, and a temporary lives
// until that expression ends. The name, details and arguments are copies owned by this coroutine.
template <typename H, typename... Args>
QCoro::Task<void> invokeHandler(QString name, const H& handler, QString details, Args... args) {
  if (!handler) {
    core::appLogger.info(QStringLiteral("[CaptureRouter] %1 → no handler wired").arg(name) +
                         (details.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(details)));
    co_return;
  }
  try {
    // Covers both a handler that throws at once and one that fails after suspending.
    co_await handler(std::move(args)...);
  } catch (...) {
    core::appLogger.error(QStringLiteral("[CaptureRouter] %1 handler threw").arg(name), core::exceptionFromCurrent());
  }
}

}  // namespace

bool isSafeCaptureUrl(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  const QString scheme = parsed.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  if (parsed.host().isEmpty()) return false;
  return clipboard::UrlPatternService().classify(url).platform != core::VideoPlatform::unknown;
}

QCoro::Task<void> CaptureSideEffectRouter::handle(CaptureSideEffect effect) const {
  // Copied before the first suspension, so a router destroyed while a handler is still running
  // does no harm: nothing below reads a member again. The effect is a by-value parameter for the
  // same reason, as the pointers below point into it.
  const Handlers handlers = handlers_;
  // Handler exceptions end in invokeHandler; this outer block catches what is thrown around it,
  // such as while the link is checked or the arguments are copied.
  try {
    // The variant holds one alternative, so at most one branch runs. A new alternative still
    // compiles without a branch here and would be dropped without a log line, so add both
    // together.
    if (const auto* download = std::get_if<StartDownloadRequested>(&effect)) {
      co_await invokeHandler(QStringLiteral("StartDownloadRequested"), handlers.onDownload,
                             loggedLink(download->request.preview.rawUrl), download->request);
    } else if (const auto* captured = std::get_if<ClipboardPreviewCaptured>(&effect)) {
      const QString url = captured->preview.rawUrl;
      if (!isSafeCaptureUrl(url)) {
        core::appLogger.warning(QStringLiteral("[CaptureRouter] ClipboardPreviewCaptured blocked: ") + loggedLink(url));
        co_return;
      }
      co_await invokeHandler(QStringLiteral("ClipboardPreviewCaptured"), Handler(), loggedLink(url));
    } else if (const auto* external = std::get_if<OpenExternalUrl>(&effect)) {
      if (!isSafeCaptureUrl(external->url)) {
        core::appLogger.warning(
            QStringLiteral("[CaptureRouter] OpenExternalUrl blocked (not http/https or unknown platform): ") +
            loggedLink(external->url));
        co_return;
      }
      co_await invokeHandler(QStringLiteral("OpenExternalUrl"), handlers.onOpenExternal, loggedLink(external->url),
                             external->url);
    } else if (const auto* inApp = std::get_if<OpenInAppUrl>(&effect)) {
      if (!isSafeCaptureUrl(inApp->url)) {
        core::appLogger.warning(QStringLiteral("[CaptureRouter] OpenInAppUrl blocked: ") + loggedLink(inApp->url));
        co_return;
      }
      co_await invokeHandler(QStringLiteral("OpenInAppUrl"), handlers.onOpenInApp, loggedLink(inApp->url), inApp->url);
    } else if (std::holds_alternative<OpenMainAppWindow>(effect)) {
      co_await invokeHandler(QStringLiteral("OpenMainAppWindow"), handlers.onBringForward, QString());
    } else if (std::holds_alternative<OpenCaptureSettings>(effect)) {
      co_await invokeHandler(QStringLiteral("OpenCaptureSettings"), handlers.onOpenSettings, QString());
    } else if (std::holds_alternative<ShowSnoozeToast>(effect)) {
      co_await invokeHandler(QStringLiteral("ShowSnoozeToast"), handlers.onShowSnoozeToast, QString());
    } else if (std::holds_alternative<CapturePreferenceSaveFailed>(effect)) {
      co_await invokeHandler(QStringLiteral("CapturePreferenceSaveFailed"), handlers.onPreferenceSaveFailed, QString());
    } else if (const auto* folder = std::get_if<OpenSavedFolder>(&effect)) {
      if (folder->path.isEmpty()) {
        core::appLogger.warning(QStringLiteral("[CaptureRouter] OpenSavedFolder empty path"));
        co_return;
      }
      co_await invokeHandler(QStringLiteral("OpenSavedFolder"), handlers.onOpenSavedFolder, folder->path, folder->path);
    } else if (const auto* play = std::get_if<PlaySavedFile>(&effect)) {
      if (play->path.isEmpty()) {
        core::appLogger.warning(QStringLiteral("[CaptureRouter] PlaySavedFile empty path"));
        co_return;
      }
      co_await invokeHandler(QStringLiteral("PlaySavedFile"), handlers.onPlaySavedFile, play->path, play->path);
    } else if (const auto* duplicate = std::get_if<NotifyUrlDeduplicated>(&effect)) {
      // Nothing to announce without a link; this one is dropped without logging.
      if (duplicate->url.isEmpty()) co_return;
      co_await invokeHandler(QStringLiteral("NotifyUrlDeduplicated"), handlers.onNotifyDeduplicated,
                             loggedLink(duplicate->url), duplicate->url);
    }
  } catch (...) {
    core::appLogger.error(QStringLiteral("[CaptureRouter] dispatch failed"), core::exceptionFromCurrent());
  }
}

CaptureSideEffectRouter buildDefaultCaptureSideEffectRouter(CaptureSideEffectRouter::Handlers handlers) {
  return CaptureSideEffectRouter(withDefaultCaptureHandlers(std::move(handlers)));
}

// Replaces onOpenExternal and onBringForward even when the caller has set them; the other handlers
// come back as given.
CaptureSideEffectRouter::Handlers withDefaultCaptureHandlers(CaptureSideEffectRouter::Handlers handlers) {
  // The lambda captures nothing, so its coroutine depends on no closure object and owns its copy
  // of the link.
  handlers.onOpenExternal = [](QString url) -> QCoro::Task<void> {
    try {
      const QUrl parsed(url, QUrl::TolerantMode);
      if (!parsed.isValid()) {
        core::appLogger.warning(QStringLiteral("[Capture] OpenExternalUrl unparseable: ") + loggedLink(url));
        co_return;
      }
      // A false result means the system did not accept the link; it is logged and the task still
      // ends normally.
      if (!QDesktopServices::openUrl(parsed)) {
        core::appLogger.warning(QStringLiteral("[Capture] system cannot launch URL: ") + loggedLink(url));
      }
    } catch (...) {
      core::appLogger.error(QStringLiteral("[Capture] launchUrl failed"), core::exceptionFromCurrent());
    }
  };
  handlers.onBringForward = []() -> QCoro::Task<void> {
    try {
      co_await desktop::WindowService::show();
    } catch (...) {
      core::appLogger.error(QStringLiteral("[Capture] WindowService.show failed"), core::exceptionFromCurrent());
    }
  };
  return handlers;
}

}  // namespace app::capture
