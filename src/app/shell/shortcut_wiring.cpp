/*
 * Fills the keyboard service's shared hooks with closures over a guarded pointer to the shell, and
 * empties them again. The in-app hooks, except the one for closing a tab, go through one wrapper
 * that ignores the press unless the shell exists and is mounted. The system-wide hooks log the
 * press first and then check only that the shell exists. Asynchronous actions that nobody awaits
 * are detached, with their failures sent to the log.
 */
#include "app/shell/shortcut_wiring.h"

#include "app/shell/shell_routes.h"
#include "core/logging/app_logger.h"
#include "widgets/desktop/keyboard_service.h"
#include "widgets/desktop/window_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>

#include <exception>

namespace app::shell {

using core::appLogger;
using desktop::KeyboardService;

namespace {

// Runs an action of a shortcut that nobody awaits; a failure is logged as `failureLog`.
void shortcutWiringDetach(QCoro::Task<void> task, QString failureLog) {
  // A lambda without captures, called at once: the task and the text are moved into the
  // coroutine's own frame, so they outlive this call. The returned task is dropped on purpose, and
  // the coroutine goes on without it.
  [](QCoro::Task<void> running, QString failure) -> QCoro::Task<void> {
    try {
      // A failure inside the task is rethrown only where it is awaited, so without this await it
      // would be lost unseen.
      co_await std::move(running);
    } catch (const std::exception& error) {
      appLogger.error(failure, error);
    } catch (...) {
      appLogger.error(failure);
    }
  }(std::move(task), std::move(failureLog));
}

// An in-app shortcut: nothing once the shell is gone.
KeyboardService::Hook shortcutWiringInApp(QPointer<ShellRoutes> routes, const char* pressLog,
                                          std::function<void(ShellRoutes&)> action) {
  // QLatin1String only points at the text, so `pressLog` must be a string literal or live as long
  // as the hook.
  return [routes, log = QLatin1String(pressLog), action = std::move(action)] {
    // Checked before the log line, so a press that is ignored leaves no trace in the log.
    if (!routes || !routes->mounted()) return;
    appLogger.debug(log);
    action(*routes);
  };
}

}  // namespace

// Assigns every hook, so a second call with another shell replaces the first one's callbacks. A
// hook added here also needs its line in removeShortcutRoutes.
void installShortcutRoutes(ShellRoutes& routes) {
  QPointer<ShellRoutes> self(&routes);

  KeyboardService::hooks().onGlobalToggleWindow = [self] {
    appLogger.debug(QStringLiteral("Global Ctrl+Alt+S — toggle window visibility"));
    if (!self) return;
    shortcutWiringDetach(self->dependencies().window.toggle(),
                         QStringLiteral("Global visibility shortcut cannot restore the main window"));
  };
  // Returns its task to the keyboard service instead of detaching it, so an exception reaches
  // whoever awaits the hook and is not logged here. The captured pointer is not read again after
  // the await.
  KeyboardService::hooks().onGlobalClipboardDownload = [self]() -> QCoro::Task<void> {
    appLogger.debug(QStringLiteral("Global Ctrl+Alt+V — download from clipboard"));
    if (self) co_await self->runGlobalClipboardDownload();
  };
  KeyboardService::hooks().onGlobalShowAndNewDownload = [self] {
    appLogger.debug(QStringLiteral("Global Ctrl+Shift+D — show window + new download"));
    if (!self) return;
    shortcutWiringDetach(self->showWindowAndNewDownload(), QStringLiteral("Global new-download shortcut failed"));
  };

  KeyboardService::hooks().onTogglePipKey =
      shortcutWiringInApp(self, "Toggle PiP shortcut triggered", [](ShellRoutes& shell) {
        // The implementation is looked up at the press, so the hook uses whatever the shell's
        // record holds at that moment.
        shortcutWiringDetach(shell.dependencies().subsystems.pictureInPicture->toggle(),
                             QStringLiteral("Toggle PiP failed"));
      });
  KeyboardService::hooks().onOpenPlayerKey = shortcutWiringInApp(
      self, "Open player shortcut triggered", [](ShellRoutes& shell) { shell.navigateToAllDownloads(); });
  KeyboardService::hooks().onResumeAllKey =
      shortcutWiringInApp(self, "Resume all shortcut triggered", [](ShellRoutes& shell) {
        // The callback may be empty, and calling an empty std::function throws. In that case the
        // press is logged and nothing else happens.
        if (const auto& resume = shell.dependencies().downloads.resumeAll) {
          shortcutWiringDetach(resume(), QStringLiteral("Resume all downloads failed"));
        }
      });
  KeyboardService::hooks().onPauseAllKey =
      shortcutWiringInApp(self, "Pause all shortcut triggered", [](ShellRoutes& shell) {
        if (const auto& pause = shell.dependencies().downloads.pauseAll) {
          shortcutWiringDetach(pause(), QStringLiteral("Pause all downloads failed"));
        }
      });
  KeyboardService::hooks().onPasteAndStartKey =
      shortcutWiringInApp(self, "Paste URL shortcut triggered", [](ShellRoutes& shell) {
        shortcutWiringDetach(shell.pasteUrlAndStart(), QStringLiteral("Paste URL and start failed"));
      });
  KeyboardService::hooks().onOpenSettingsKey =
      shortcutWiringInApp(self, "Settings shortcut triggered", [](ShellRoutes& shell) { shell.navigateToSettings(); });
  // Only navigates, whereas the system-wide variant above also has to bring up the window.
  KeyboardService::hooks().onNewDownloadKey =
      shortcutWiringInApp(self, "New download shortcut triggered", [](ShellRoutes& shell) { shell.navigateToHome(); });
  KeyboardService::hooks().onFindKey = shortcutWiringInApp(self, "Search shortcut triggered", [](ShellRoutes& shell) {
    // The closure carries its own guarded pointer, because the `shell` reference is only sure to
    // be valid during this call.
    QPointer<ShellRoutes> routes(&shell);
    shell.dispatchContextualBrowserShortcut(shell.dependencies().context.browserFindInPage, [routes] {
      if (routes) routes->focusSearch();
    });
  });
  // Without the shell Ctrl+W still minimises, as the keyboard service does with no callback.
  KeyboardService::hooks().onCloseTabKey = [self] {
    if (!self || !self->mounted()) {
      desktop::WindowService::minimize();
      return;
    }
    QPointer<ShellRoutes> routes = self;
    self->dispatchContextualBrowserShortcut(self->dependencies().context.browserCloseActiveTab, [routes] {
      if (routes) routes->dependencies().window.minimize();
    });
  };
}

// An empty hook is how the service sees that no callback is set. Clears the same twelve hooks that
// installShortcutRoutes fills.
void removeShortcutRoutes() {
  KeyboardService::hooks().onCloseTabKey = {};
  KeyboardService::hooks().onFindKey = {};
  KeyboardService::hooks().onNewDownloadKey = {};
  KeyboardService::hooks().onOpenSettingsKey = {};
  KeyboardService::hooks().onPasteAndStartKey = {};
  KeyboardService::hooks().onPauseAllKey = {};
  KeyboardService::hooks().onResumeAllKey = {};
  KeyboardService::hooks().onOpenPlayerKey = {};
  KeyboardService::hooks().onTogglePipKey = {};
  KeyboardService::hooks().onGlobalShowAndNewDownload = {};
  KeyboardService::hooks().onGlobalClipboardDownload = {};
  KeyboardService::hooks().onGlobalToggleWindow = {};
}

}  // namespace app::shell
