#pragma once

// The application's keyboard shortcuts: nine that act while the application has the keyboard
// (application-wide shortcuts of the main window) and three that act from anywhere (passive grabs
// on the X root window, with the Num Lock and Caps Lock variants). Command is Ctrl and Option is
// Alt here. A combination another program holds is refused for that shortcut alone; where there is
// no X server (Wayland) the system-wide ones are skipped with one log line.

#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <functional>
#include <vector>

namespace app::desktop {

class KeyboardService final {
 public:
  KeyboardService() = delete;

  using Hook = std::function<void()>;
  using AsyncHook = std::function<QCoro::Task<void>()>;

  enum class Scope { inApp, system };
  struct Registration {
    QString id;
    QString description;
    Scope scope;
  };

  // Unregisters what this process registered, then registers the table again. The in-app ones
  // belong to the main window of WindowService.
  static QCoro::Task<void> initialize();
  // What is registered now, in registration order.
  static std::vector<Registration> registrations();
  // Unregisters everything (tests, shut-down).
  static void unregisterAll();
  // While held, the system-wide keys that act in the app (a new download, a download of the
  // clipboard's link) do nothing; the one that shows or hides the window still acts. Held while
  // the mandatory update gate blocks the app.
  static void setSystemShortcutsHeld(bool held);
  static bool systemShortcutsHeld();

  // What each shortcut runs; the shell sets them once its routes exist. Built on first use, so
  // that loading the library runs no constructor for them.
  struct Hooks {
    Hook onCloseTabKey;
    Hook onFindKey;
    Hook onNewDownloadKey;
    Hook onOpenSettingsKey;
    Hook onPasteAndStartKey;
    Hook onPauseAllKey;
    Hook onResumeAllKey;
    Hook onOpenPlayerKey;
    Hook onTogglePipKey;
    Hook onGlobalShowAndNewDownload;
    AsyncHook onGlobalClipboardDownload;
    Hook onGlobalToggleWindow;
  };
  static Hooks& hooks();
};

}  // namespace app::desktop
