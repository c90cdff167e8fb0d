// The desktop channels as the host's start installs them: calls by channel name reach their
// plug-ins and come back as replies.

#include "app/host/desktop/desktop_channels.h"

#include "app/host/desktop/clipboard_monitor_plugin.h"
#include "app/host/desktop/floating_capture_panel_plugin.h"
#include "app/host/desktop/stand_in_notification_server.h"
#include "app/host/main_window.h"
#include "core/desktop/host_channel.h"
#include "support/await_task.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace app::desktop {
namespace {

using desktop::MethodReply;
using namespace std::chrono_literals;

// Calls the host side of a channel by its name and waits for the reply.
MethodReply callHost(desktop::HostMessenger& messenger, const QString& channel, const QString& method,
                     const QVariant& arguments = {}) {
  // The answer may arrive during invokeOnHost or later from the event loop. The optional stays
  // empty until then, so both cases end the wait below.
  std::optional<MethodReply> reply;
  messenger.channel(channel).invokeOnHost(method, arguments, [&reply](const MethodReply& answer) { reply = answer; });
  // A host that stays silent for 30 seconds gives NO_REPLY, which equals none of the replies
  // expected in these tests. The comparison then fails instead of the test hanging.
  if (!testing::runUntil([&reply] { return reply.has_value(); }, 30s)) return MethodReply::error(QStringLiteral("NO_REPLY"), {});
  return *reply;
}

class DesktopChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override { registerMainWindowChannels(messenger_, window_); }

  // Declared before messenger_ and so destroyed after it: the window still exists while the
  // messenger its channels were registered on is torn down.
  host::MainWindow window_;
  desktop::HostMessenger messenger_;
};

TEST_F(DesktopChannelsTest, ANotificationPermissionCallByNameReachesItsPlugin) {
  const QString name = desktop::channelPrefix() + QStringLiteral("/notification_permission");
  // Tells a channel that was never registered apart from a plug-in that answers wrongly.
  ASSERT_TRUE(messenger_.hasChannel(name));
  testing::StandInNotificationServer server;
  ASSERT_TRUE(server.registered());
  EXPECT_EQ(callHost(messenger_, name, QStringLiteral("checkPermission")), MethodReply::success(QStringLiteral("granted")));
  EXPECT_EQ(callHost(messenger_, name, QStringLiteral("permission")), MethodReply::notImplemented());
}

TEST_F(DesktopChannelsTest, TheShareMenuAndTheClipboardMonitorAnswerOnTheMainWindow) {
  const QString share = desktop::channelPrefix() + QStringLiteral("/macos_actions");
  // An int where a path is expected is turned down by the plug-in's own argument check. The exact
  // code and text show that the call got through to it, and no file has to be shared.
  EXPECT_EQ(callHost(messenger_, share, QStringLiteral("shareFile"), 7),
            MethodReply::error(QStringLiteral("INVALID_ARGS"), QStringLiteral("shareFile expects a String path")));

  QGuiApplication::clipboard()->setText(QStringLiteral("copied before"));
  // No start came before this call: reading the text does not depend on polling.
  EXPECT_EQ(callHost(messenger_, ClipboardMonitorPlugin::methodChannelName(), QStringLiteral("readText")),
            MethodReply::success(QStringLiteral("copied before")));
}

TEST_F(DesktopChannelsTest, ClipboardTextsReachTheLibraryOnTheEventChannelWhileItListens) {
  const QString events = ClipboardMonitorPlugin::eventChannelName();
  QStringList received;
  // Events reach the library side as calls of the method "event", with the copied text as the
  // argument. Each call is answered, whatever its method.
  messenger_.channel(events).setLibraryHandler(
      [&received](const QString& method, const QVariant& text, const desktop::MethodResult& result) {
        if (method == QLatin1String("event")) received.append(text.toString());
        result(MethodReply::success());
      });
  // Both calls are needed, and both before the copy: listen connects the receiver, start begins
  // the polling, and a text already on the clipboard at start is not sent.
  ASSERT_EQ(callHost(messenger_, events, QStringLiteral("listen")), MethodReply::success());
  ASSERT_EQ(callHost(messenger_, ClipboardMonitorPlugin::methodChannelName(), QStringLiteral("start"),
                     QVariantMap{{QStringLiteral("intervalMs"), 10}}),
            MethodReply::success(true));

  QGuiApplication::clipboard()->setText(QStringLiteral("https://example.test/copied"));
  ASSERT_TRUE(testing::runUntil([&received] { return !received.isEmpty(); }, 10s));
  EXPECT_EQ(received.constFirst(), QStringLiteral("https://example.test/copied"));

  // Cancelling stops the polling; what is copied then stays with the clipboard.
  ASSERT_EQ(callHost(messenger_, events, QStringLiteral("cancel")), MethodReply::success());
  // Taken after cancel has been answered, so an event still on its way before that is part of the
  // snapshot and not mistaken for a late one.
  const QStringList before = received;
  QGuiApplication::clipboard()->setText(QStringLiteral("after cancel"));
  EXPECT_EQ(callHost(messenger_, ClipboardMonitorPlugin::methodChannelName(), QStringLiteral("readText")),
            MethodReply::success(QStringLiteral("after cancel")));
  EXPECT_EQ(received, before);
}

TEST(DesktopChildChannels, AFloatingCaptureWindowGetsThePanelChannelBoundToItself) {
  host::MainWindow window;
  // Has to be set before createChildMessenger, since this function is what puts the channels on a
  // child's messenger.
  window.setChildChannelRegistrant(&registerChildWindowChannels);
  QWidget capture;
  desktop::HostMessenger& panel = window.createChildMessenger(capture, kFloatingCaptureWindowType.toString());
  ASSERT_TRUE(panel.hasChannel(FloatingCapturePanelPlugin::methodChannelName()));
  // Not shown yet: the plug-in itself answers that there is no window to change.
  EXPECT_EQ(callHost(panel, FloatingCapturePanelPlugin::methodChannelName(), QStringLiteral("configurePanel")),
            MethodReply::error(QStringLiteral("NO_WINDOW"), QStringLiteral("Popup window not attached yet")));

  QWidget other;
  // The registrant is the same and only the window type differs, so it is the type that decides
  // whether a child gets the panel channel.
  EXPECT_FALSE(window.createChildMessenger(other, QStringLiteral("settings")).hasChannel(
      FloatingCapturePanelPlugin::methodChannelName()));
}

}  // namespace
}  // namespace app::desktop
