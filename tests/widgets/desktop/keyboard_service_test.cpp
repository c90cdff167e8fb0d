/*
 * Sends real key presses through xdotool to an X server and checks which KeyboardService hooks
 * run. The fixture attaches a main window and can put another program's window in front of it;
 * each test then awaits initialize() and reads registrations() to see which combinations were
 * taken. The first test separates system-wide keys from in-app ones, the second lets a different X
 * client hold a combination beforehand. Hooks and registrations are static state of the service,
 * so TearDown has to clear both before the next test.
 */
#include "widgets/desktop/keyboard_service.h"

#include "core/desktop/desktop_session.h"
#include "support/await_task.h"
#include "widgets/desktop/window_service.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QMainWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace app::desktop {
namespace {

using namespace std::chrono_literals;
using desktop_session::runTool;
using testing::awaitTask;
using testing::runUntil;

QString activeWindowName() {
  return runTool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")}).trimmed();
}

class KeyboardServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_session::ensureWindowManager());
    window_.setWindowTitle(QStringLiteral("keyboard-main"));
    window_.resize(400, 300);
    WindowService::attach(&window_, nullptr, nullptr);
    window_.show();
    ASSERT_TRUE(runUntil([&] { return window_.isVisible(); }, 5s));
  }
  void TearDown() override {
    KeyboardService::unregisterAll();
    // The hooks capture locals of the test body by reference. Those locals are gone when TearDown
    // runs, so no hook may stay installed.
    KeyboardService::hooks().onGlobalShowAndNewDownload = {};
    KeyboardService::hooks().onGlobalToggleWindow = {};
    KeyboardService::hooks().onNewDownloadKey = {};
    KeyboardService::hooks().onCloseTabKey = {};
    WindowService::reset();
    if (other_.state() != QProcess::NotRunning) {
      other_.kill();
      other_.waitForFinished(5000);
    }
  }

  // Another program's window, focused.
  void focusAnotherProgram() {
    other_.start(QStringLiteral("xev"), {QStringLiteral("-name"), QStringLiteral("another-program")});
    ASSERT_TRUE(other_.waitForStarted());
    // The search finds nothing until xev has mapped its window, so the activation is repeated
    // inside the polled condition instead of being sent once before it.
    ASSERT_TRUE(runUntil(
        [] {
          runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                              QStringLiteral("another-program"), QStringLiteral("windowactivate")});
          return activeWindowName() == QLatin1String("another-program");
        },
        10s));
  }

  void press(const QString& keys) { runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}); }

  QMainWindow window_;
  QProcess other_;
};

TEST_F(KeyboardServiceTest, SystemWideKeysWorkFromAnotherProgramAndInAppOnesDoNot) {
  int global = 0;
  int toggled = 0;
  int newDownload = 0;
  KeyboardService::hooks().onGlobalShowAndNewDownload = [&global] { ++global; };
  KeyboardService::hooks().onGlobalToggleWindow = [&toggled] { ++toggled; };
  KeyboardService::hooks().onNewDownloadKey = [&newDownload] { ++newDownload; };
  awaitTask(KeyboardService::initialize());
  // The second call must change nothing: the count below stays at 12, and one key press still
  // raises its counter by exactly 1.
  awaitTask(KeyboardService::initialize());
  const auto registered = KeyboardService::registrations();
  EXPECT_EQ(registered.size(), 12U);
  EXPECT_EQ(std::count_if(registered.begin(), registered.end(),
                          [](const auto& r) { return r.scope == KeyboardService::Scope::system; }),
            3);

  focusAnotherProgram();
  press(QStringLiteral("ctrl+shift+d"));
  // Caps Lock does not keep it from working.
  press(QStringLiteral("Caps_Lock"));
  press(QStringLiteral("ctrl+alt+s"));
  // Switches the lock off again, so that Ctrl+N goes out without it and the X server is not left
  // in Caps Lock.
  press(QStringLiteral("Caps_Lock"));
  press(QStringLiteral("ctrl+n"));
  EXPECT_TRUE(runUntil([&] { return global == 1 && toggled == 1; }, 10s)) << global << " " << toggled;
  // Ctrl+N was sent last, so the two counters above can be right before it has had any effect. The
  // extra wait gives a wrongly delivered key time to show up.
  testing::runFor(300ms);
  EXPECT_EQ(newDownload, 0);

  // Back in the application, the in-app key works.
  runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("keyboard-main"),
                                      QStringLiteral("windowactivate")});
  ASSERT_TRUE(runUntil([] { return activeWindowName() == QLatin1String("keyboard-main"); }, 10s));
  press(QStringLiteral("ctrl+n"));
  EXPECT_TRUE(runUntil([&] { return newDownload == 1; }, 10s));
  // Without a close-tab hook, Ctrl+W minimizes the window.
  press(QStringLiteral("ctrl+w"));
  EXPECT_TRUE(runUntil([&] { return window_.isMinimized(); }, 10s));
}

TEST_F(KeyboardServiceTest, ACombinationAnotherProgramHoldsIsRefusedAlone) {
  // Another X client takes Ctrl+Alt+V first.
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  // xcb_connect returns a connection object even when it fails, so the error state has to be asked
  // for, not a null pointer.
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  const xcb_setup_t* setup = xcb_get_setup(other);
  const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
  xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
      other, xcb_get_keyboard_mapping(other, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
  ASSERT_NE(mapping, nullptr);
  xcb_keycode_t v = 0;
  for (int code = 0; code <= setup->max_keycode - setup->min_keycode; ++code) {
    // The reply is one flat array with keysyms_per_keycode entries for each keycode, and the first
    // entry is the unshifted symbol. With 7 entries per keycode, offset 10 is read at index 70.
    // For Latin letters the keysym equals the character code, which allows the comparison with
    // 'v'.
    if (xcb_get_keyboard_mapping_keysyms(mapping)[code * mapping->keysyms_per_keycode] == 'v') {
      v = static_cast<xcb_keycode_t>(setup->min_keycode + code);
      break;
    }
  }
  // xcb hands replies to the caller, who frees them; setup belongs to the connection and is not
  // freed.
  std::free(mapping);
  ASSERT_NE(v, 0);
  // The checked request makes this call wait for the server's verdict; null means that the grab is
  // in place before the service starts.
  xcb_generic_error_t* error = xcb_request_check(
      other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, v, XCB_GRAB_MODE_ASYNC,
                                  XCB_GRAB_MODE_ASYNC));
  ASSERT_EQ(error, nullptr);

  awaitTask(KeyboardService::initialize());
  const auto registered = KeyboardService::registrations();
  EXPECT_EQ(registered.size(), 11U);
  EXPECT_TRUE(std::none_of(registered.begin(), registered.end(), [](const auto& r) {
    return r.description == QLatin1String("Show window + download clipboard URL (global)");
  }));
  // The server may handle our next grab before it has cleaned up after a closed connection, so
  // the other program lets go of the key, checked, before it leaves.
  xcb_generic_error_t* released =
      xcb_request_check(other, xcb_ungrab_key_checked(other, v, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
  EXPECT_EQ(released, nullptr);
  std::free(released);
  xcb_disconnect(other);

  // Once the other program is gone, the next start gets all twelve.
  awaitTask(KeyboardService::initialize());
  // The service already held eleven registrations when it was initialized again, so 12 also shows
  // that these were not added a second time.
  EXPECT_EQ(KeyboardService::registrations().size(), 12U);
}

}  // namespace
}  // namespace app::desktop
