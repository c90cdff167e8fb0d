/*
 * Registers the program's keyboard shortcuts at two levels: Qt shortcuts that work while the
 * application is active, and X11 key grabs on the root window that work from other programs too.
 * Both kinds end in callbacks from one shared set of hooks, looked up when a key is pressed.
 * Grabbed presses come through a native event filter, which matches key code and modifiers and
 * queues the action on the event loop. One process-wide state holds what is registered, and
 * initialization clears it before registering again.
 */
#include "widgets/desktop/keyboard_service.h"

#include "core/logging/app_logger.h"
#include "widgets/desktop/window_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QAbstractNativeEventFilter>
#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeySequence>
#include <QtGui/QShortcut>
#include <QtWidgets/QWidget>

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <exception>
#include <memory>

namespace app::desktop {

using core::appLogger;

// One set for the process, living until exit. The shortcuts below keep pointers into it, so its
// address must stay stable.
KeyboardService::Hooks& KeyboardService::hooks() {
  static Hooks set;
  return set;
}

namespace {

// Lock states that must not keep a system-wide shortcut from firing: Caps Lock and Num Lock.
constexpr uint16_t kKeyboardIgnoredLocks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// An unset hook does nothing. Exceptions are caught and logged here because Qt does not support
// them leaving a slot or a queued call.
void keyboardRunHook(const KeyboardService::Hook& hook) {
  if (!hook) return;
  try {
    hook();
  } catch (const std::exception& error) {
    appLogger.error(QStringLiteral("Keyboard shortcut failed"), error);
  } catch (...) {
    appLogger.error(QStringLiteral("Keyboard shortcut failed"));
  }
}

// The hook is taken by value: the coroutine may be suspended for a while, and its own copy stays
// alive even if the shared hook is replaced meanwhile. The try block covers exceptions thrown
// after a suspension as well.
QCoro::Task<void> keyboardRunAsyncHook(KeyboardService::AsyncHook hook) {
  if (!hook) co_return;
  try {
    co_await hook();
  } catch (const std::exception& error) {
    appLogger.error(QStringLiteral("Keyboard shortcut failed"), error);
  } catch (...) {
    appLogger.error(QStringLiteral("Keyboard shortcut failed"));
  }
}

// One grabbed combination. The modifiers are stored without lock bits, as the filter strips those
// from a press before comparing.
struct SystemGrab {
  xcb_keycode_t keycode = 0;
  uint16_t modifiers = 0;
  std::function<void()> action;
};

// Key presses of the grabbed combinations arrive at the root window through Qt's own connection.
class KeyboardGrabFilter final : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client with SendEvent; masking it leaves the plain
    // event type.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
    const auto* press = static_cast<const xcb_key_press_event_t*>(message);
    // With Num Lock on, Ctrl+Shift arrives as 4 + 1 + 16 = 21 and becomes 5, equal to the stored
    // modifiers. Other extra modifiers, such as Alt, stay in and prevent a match.
    const uint16_t state = press->state & ~(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2);
    for (const SystemGrab& grab : grabs) {
      if (grab.keycode == press->detail && grab.modifiers == state && press->event == root) {
        // Not from inside the event filter: a hook may open windows or run an event loop.
        QMetaObject::invokeMethod(qApp, grab.action, Qt::QueuedConnection);
        // The press is consumed, so Qt does not process it further.
        return true;
      }
    }
    return false;
  }

  xcb_window_t root = 0;
  std::vector<SystemGrab> grabs;
};

// Shared by both kinds of shortcut. The Qt shortcuts belong to their window, so they are held by
// guarded pointers that turn null if the window deletes them first.
struct KeyboardState {
  std::vector<KeyboardService::Registration> registrations;
  std::vector<QPointer<QShortcut>> shortcuts;
  std::unique_ptr<KeyboardGrabFilter> filter;
  bool waylandLogged = false;
  bool systemHeld = false;
};

KeyboardState& keyboardState() {
  static KeyboardState state;
  return state;
}

xcb_connection_t* keyboardConnection() {
  // There is no X11 interface on other platforms such as Wayland; the null result is how callers
  // learn that key grabs are unavailable.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// The key code that types `keysym` without modifiers on the current layout.
std::optional<xcb_keycode_t> keyboardKeycodeOf(xcb_connection_t* connection, xcb_keysym_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  // Key codes do not start at 0. With a range of 8 to 255 there are 248 codes, and index 32 in the
  // reply stands for key code 40.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
  if (reply == nullptr) return std::nullopt;
  std::optional<xcb_keycode_t> found;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  const int perCode = reply->keysyms_per_keycode;
  for (int code = 0; code < count && !found; ++code) {
    // The reply is a flat table with perCode symbols for each key, the first being the one without
    // modifiers. If several keys carry the symbol, the lowest code wins.
    if (syms[code * perCode] == keysym) found = static_cast<xcb_keycode_t>(setup->min_keycode + code);
  }
  // xcb allocates replies with malloc and leaves freeing them to the caller.
  std::free(reply);
  return found;
}

// Grabs all lock variants; false (and nothing left grabbed) when the server refuses one.
bool keyboardGrab(xcb_connection_t* connection, xcb_window_t root, xcb_keycode_t keycode, uint16_t modifiers) {
  // Remembers the variants already granted, so that a refusal halfway can take back exactly those.
  std::vector<uint16_t> done;
  for (const uint16_t locks : kKeyboardIgnoredLocks) {
    // The server matches modifiers exactly, so each lock state needs its own grab. The checked
    // request waits for the server's answer, which makes a refusal, for instance because another
    // program holds the combination, known here.
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_grab_key_checked(connection, 1, root, modifiers | locks, keycode, XCB_GRAB_MODE_ASYNC,
                                         XCB_GRAB_MODE_ASYNC));
    if (error != nullptr) {
      std::free(error);
      for (const uint16_t grabbed : done) xcb_ungrab_key(connection, keycode, root, modifiers | grabbed);
      xcb_flush(connection);
      return false;
    }
    done.push_back(locks);
  }
  return true;
}

// Called after a shortcut is in place, so the list leaves out those that failed.
void keyboardRegister(KeyboardService::Scope scope, const QString& description) {
  keyboardState().registrations.push_back(
      {QUuid::createUuid().toString(QUuid::WithoutBraces), description, scope});
  appLogger.debug(QStringLiteral("Registered hotkey: ") + description);
}

void registerInAppShortcut(QWidget* window, const QKeySequence& keys, const QString& description, const QString& pressLog,
                           std::function<void()> action) {
  if (window == nullptr) {
    appLogger.warning(QStringLiteral("Failed to register hotkey: ") + description);
    return;
  }
  auto* shortcut = new QShortcut(keys, window);
  // Works in whichever window of the application is active, not just the one that owns the
  // shortcut.
  shortcut->setContext(Qt::ApplicationShortcut);
  // The shortcut is also the connection's context, so deleting it ends the connection and frees
  // the action.
  QObject::connect(shortcut, &QShortcut::activated, shortcut, [pressLog, action = std::move(action)] {
    appLogger.debug(pressLog);
    action();
  });
  keyboardState().shortcuts.emplace_back(shortcut);
  keyboardRegister(KeyboardService::Scope::inApp, description);
}

void registerSystemShortcut(char key, uint16_t modifiers, const QString& description, const QString& pressLog,
                            bool actsInApp, std::function<void()> action) {
  KeyboardState& state = keyboardState();
  xcb_connection_t* connection = keyboardConnection();
  if (connection == nullptr) {
    // Several shortcuts are tried in a row; the flag keeps this to one warning for the process.
    if (!state.waylandLogged) {
      state.waylandLogged = true;
      appLogger.warning(QStringLiteral("System-wide shortcuts need an X server; they are not registered here"));
    }
    return;
  }
  // Created and installed once, then kept when shortcuts are unregistered; later registrations
  // just refill its list. The root window is that of the first screen.
  if (!state.filter) {
    state.filter = std::make_unique<KeyboardGrabFilter>();
    state.filter->root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    qApp->installNativeEventFilter(state.filter.get());
  }
  // X key symbols for Latin letters equal their ASCII codes, so the lowercase character can be
  // used directly.
  const std::optional<xcb_keycode_t> keycode = keyboardKeycodeOf(connection, static_cast<xcb_keysym_t>(key));
  // A symbol missing from the layout and a refused grab end the same way: a warning, with nothing
  // added to the filter or the list.
  if (!keycode || !keyboardGrab(connection, state.filter->root, *keycode, modifiers)) {
    appLogger.warning(QStringLiteral("Failed to register hotkey: ") + description);
    return;
  }
  state.filter->grabs.push_back({*keycode, modifiers, [pressLog, actsInApp, action = std::move(action)] {
                                   appLogger.debug(pressLog);
                                   // Read when the press is handled: the hold may have begun since.
                                   if (actsInApp && keyboardState().systemHeld) return;
                                   action();
                                 }});
  keyboardRegister(KeyboardService::Scope::system, description);
}

}  // namespace

std::vector<KeyboardService::Registration> KeyboardService::registrations() { return keyboardState().registrations; }

// The grabs stay in place while held, so the keys are still taken from other programs; shortcuts
// registered with actsInApp log the press and stop there.
void KeyboardService::setSystemShortcutsHeld(bool held) { keyboardState().systemHeld = held; }

bool KeyboardService::systemShortcutsHeld() { return keyboardState().systemHeld; }

void KeyboardService::unregisterAll() {
  KeyboardState& state = keyboardState();
  // Deleting a null pointer does nothing, which covers shortcuts that went with their window.
  for (const QPointer<QShortcut>& shortcut : state.shortcuts) delete shortcut.data();
  state.shortcuts.clear();
  if (state.filter) {
    if (xcb_connection_t* connection = keyboardConnection()) {
      for (const SystemGrab& grab : state.filter->grabs) {
        // Each lock variant was grabbed separately and has to be released separately.
        for (const uint16_t locks : kKeyboardIgnoredLocks) {
          xcb_ungrab_key(connection, grab.keycode, state.filter->root, grab.modifiers | locks);
        }
      }
      xcb_flush(connection);
    }
    // Emptied even without a connection, so the filter, which stays installed, matches nothing. An
    // action already queued still runs, as the queue holds its own copy.
    state.filter->grabs.clear();
  }
  state.registrations.clear();
}

// Nothing is awaited, so the shortcuts are registered by the time the call returns its task.
QCoro::Task<void> KeyboardService::initialize() {
  try {
    // Makes a repeated call possible: two Qt shortcuts with the same keys would be ambiguous and
    // neither would emit activated.
    unregisterAll();
    QWidget* window = WindowService::window();
    // Passes the hook's address rather than a copy, so a hook set or replaced after initialization
    // is used at the next press.
    const auto inApp = [window](const QKeySequence& keys, const char* description, const char* pressLog, const Hook* hook) {
      registerInAppShortcut(window, keys, QLatin1String(description), QLatin1String(pressLog), [hook] { keyboardRunHook(*hook); });
    };
    registerInAppShortcut(window, QKeySequence(Qt::CTRL | Qt::Key_W), QStringLiteral("Close tab or minimize window"),
                          QStringLiteral("Ctrl+W pressed"), [] {
                            // Checked at each press: while a tab handler is set it takes the key,
                            // otherwise the window is minimized.
                            if (KeyboardService::hooks().onCloseTabKey) {
                              keyboardRunHook(KeyboardService::hooks().onCloseTabKey);
                              return;
                            }
                            appLogger.info(QStringLiteral("Ctrl+W pressed - Minimizing window"));
                            WindowService::minimize();
                          });
    inApp(QKeySequence(Qt::CTRL | Qt::Key_F), "Find in Browser or focus search",
          "Ctrl+F pressed - Dispatching contextual find", &KeyboardService::hooks().onFindKey);
    inApp(QKeySequence(Qt::CTRL | Qt::Key_N), "New download", "Ctrl+N pressed - New download",
          &KeyboardService::hooks().onNewDownloadKey);
    inApp(QKeySequence(Qt::CTRL | Qt::Key_Comma), "Open settings", "Ctrl+, pressed - Opening settings",
          &KeyboardService::hooks().onOpenSettingsKey);
    inApp(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), "Paste URL and start download",
          "Ctrl+Shift+V pressed - Paste URL and start", &KeyboardService::hooks().onPasteAndStartKey);
    inApp(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), "Pause all downloads", "Ctrl+Shift+P pressed - Pause all",
          &KeyboardService::hooks().onPauseAllKey);
    inApp(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), "Resume all downloads", "Ctrl+Shift+R pressed - Resume all",
          &KeyboardService::hooks().onResumeAllKey);
    inApp(QKeySequence(Qt::CTRL | Qt::Key_P), "Open player", "Ctrl+P pressed - Open player",
          &KeyboardService::hooks().onOpenPlayerKey);
    inApp(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M), "Toggle PiP", "Ctrl+Shift+M pressed - Toggle PiP",
          &KeyboardService::hooks().onTogglePipKey);

    // Passing true for actsInApp makes this one obey the hold; the visibility toggle further down
    // passes false and keeps working during it.
    registerSystemShortcut('d', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT,
                           QStringLiteral("Show window + new download (global)"),
                           QStringLiteral("Ctrl+Shift+D pressed (global) - Show + new download"), true,
                           [] { keyboardRunHook(KeyboardService::hooks().onGlobalShowAndNewDownload); });
    // The task object goes at the end of the lambda, but a QCoro coroutine starts at once and runs
    // on without it. Its errors are logged inside, since nobody awaits the result.
    registerSystemShortcut(
        'v', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, QStringLiteral("Show window + download clipboard URL (global)"),
        QStringLiteral("Ctrl+Alt+V pressed (global) - Download from clipboard"), true,
        [] { QCoro::Task<void> running = keyboardRunAsyncHook(KeyboardService::hooks().onGlobalClipboardDownload); });
    registerSystemShortcut('s', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                           QStringLiteral("Toggle window visibility (global)"),
                           QStringLiteral("Ctrl+Alt+S pressed (global) - Toggle window visibility"), false,
                           [] { keyboardRunHook(KeyboardService::hooks().onGlobalToggleWindow); });
    // Also reached when single shortcuts failed: each of those logs its own warning and does not
    // stop the rest.
    appLogger.info(QStringLiteral("Keyboard shortcuts initialized"));
  } catch (const std::exception& error) {
    appLogger.error(QStringLiteral("Failed to initialize keyboard shortcuts"), error);
  }
  co_return;
}

}  // namespace app::desktop
