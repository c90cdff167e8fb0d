// The delegate against a library stand-in that installs its handlers on the two channels, as the
// library does, and records what reaches it.

#include "app/host/app_delegate.h"
#include "core/desktop/host_channel.h"
#include "support/await_task.h"

#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace app::host {
namespace {

using namespace std::chrono_literals;

class AppDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppDelegate::Options options;
    options.channelPrefix = QStringLiteral("com.tarnu.app");
    options.urlScheme = QStringLiteral("tarnu");
    // Counts the exits the delegate takes by itself, without the library's consent.
    options.earlyQuit = [this] { ++earlyQuits_; };
    delegate_.emplace(messenger_, &window_, std::move(options));
    delegate_->createChannels();
    uri().setLibraryHandler([this](const QString& method, const QVariant& arguments, const desktop::MethodResult& result) {
      libraryCalls_.append(method + QLatin1Char(' ') + arguments.toString());
      result(desktop::MethodReply::success());
    });
    // The reply to "requestQuit" is kept instead of given, so each test decides when and how the
    // quit is answered.
    lifecycle().setLibraryHandler([this](const QString& method, const QVariant&, const desktop::MethodResult& result) {
      libraryCalls_.append(method);
      if (method == QLatin1String("requestQuit")) pendingQuitReply_ = result;
    });
  }

  desktop::MethodChannel& uri() { return messenger_.channel(QStringLiteral("com.tarnu.app/uri_scheme")); }
  desktop::MethodChannel& lifecycle() { return messenger_.channel(QStringLiteral("com.tarnu.app/app_lifecycle")); }

  // Sends a library-to-host call and answers the host's reply once it came.
  desktop::MethodReply libraryCalls(desktop::MethodChannel& channel, const QString& method) {
    // Stays empty until the host answers, which is what the wait below polls.
    std::optional<desktop::MethodReply> reply;
    channel.invokeOnHost(method, {}, [&reply](const desktop::MethodReply& answer) { reply = answer; });
    EXPECT_TRUE(testing::runUntil([&] { return reply.has_value(); }, 10s));
    // The made-up error keeps a missing answer from being read out of an empty optional, and it
    // fails both the isSuccess() and the notImplemented checks of the callers.
    return reply.value_or(desktop::MethodReply::error(QStringLiteral("NO_REPLY"), {}));
  }

  // For assertions that something did not happen: there is no condition to wait for, so queued
  // calls get a fixed time to arrive.
  void settle() { testing::runFor(50ms); }

  QWidget window_;
  // Declared before delegate_, as window_ is, so both outlive the delegate that was given them.
  desktop::HostMessenger messenger_;
  std::optional<AppDelegate> delegate_;
  QStringList libraryCalls_;
  // Empty until a "requestQuit" has arrived, and tests use that as the arrival signal. A test that
  // waits for a second request this way must empty it first.
  desktop::MethodResult pendingQuitReply_;
  int earlyQuits_ = 0;
};

TEST_F(AppDelegateTest, LinksWaitForTheHandlerAndArriveInOrderBeforeLaterOnes) {
  // openUris and routeUri feed the same queue, so links from either keep one common order.
  delegate_->openUris({QStringLiteral("tarnu://download?url=1"), QStringLiteral("tarnu://download?url=2")});
  delegate_->routeUri(QStringLiteral("tarnu://browser-update?id=3"));
  settle();
  EXPECT_TRUE(libraryCalls_.isEmpty());

  // "uriHandlerReady" releases the queue. The fourth link is routed only afterwards and must not
  // overtake the three that waited.
  EXPECT_TRUE(libraryCalls(uri(), QStringLiteral("uriHandlerReady")).isSuccess());
  delegate_->routeUri(QStringLiteral("tarnu://download?url=4"));
  ASSERT_TRUE(testing::runUntil([&] { return libraryCalls_.size() == 4; }, 10s));
  EXPECT_EQ(libraryCalls_, (QStringList{QStringLiteral("handleUri tarnu://download?url=1"),
                                        QStringLiteral("handleUri tarnu://download?url=2"),
                                        QStringLiteral("handleUri tarnu://browser-update?id=3"),
                                        QStringLiteral("handleUri tarnu://download?url=4")}));
  EXPECT_TRUE(delegate_->pendingUris().isEmpty());
}

TEST_F(AppDelegateTest, SelectedTextWithBlanksBecomesTheDownloadLinkAndFrontsTheHiddenWindow) {
  ASSERT_FALSE(window_.isVisible());
  // The outer blanks are trimmed, then the rest is percent-encoded as one query value: "a b/c?d=1"
  // gives a%20b%2Fc%3Fd%3D1. No handler has reported ready, so the link can be read from the
  // pending list.
  delegate_->downloadText(QStringLiteral("  a b/c?d=1 "));
  // Text of nothing but white space adds no link, hence the single entry expected below.
  delegate_->downloadText(QStringLiteral(" \n\t "));
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(delegate_->pendingUris(), QStringList{QStringLiteral("tarnu://download?url=a%20b%2Fc%3Fd%3D1")});
}

TEST_F(AppDelegateTest, UnknownMethodsOnEitherChannelAreNotImplemented) {
  // "handleUri" exists only in the direction from host to library; sent the other way it is as
  // unknown as any other name.
  for (desktop::MethodChannel* channel : {&uri(), &lifecycle()}) {
    EXPECT_EQ(libraryCalls(*channel, QStringLiteral("handleUri")).kind, desktop::MethodReply::Kind::notImplemented)
        << channel->name().toStdString();
  }
  // "ready" belongs to the lifecycle channel, so the link channel does not know it.
  EXPECT_EQ(libraryCalls(uri(), QStringLiteral("ready")).kind, desktop::MethodReply::Kind::notImplemented);
}

TEST_F(AppDelegateTest, AReopenBeforePlacementRevealsOnceTheWindowIsPlaced) {
  // False means the delegate deals with the reopen itself. Here it can only remember it, since the
  // window must not show before the library has placed it.
  EXPECT_FALSE(delegate_->reopen());
  settle();
  EXPECT_FALSE(window_.isVisible());
  EXPECT_TRUE(delegate_->reopenRequestedBeforeWindowPlaced());

  // Placement uses up the remembered request: the window shows and the flag drops.
  EXPECT_TRUE(libraryCalls(lifecycle(), QStringLiteral("windowPlaced")).isSuccess());
  EXPECT_TRUE(window_.isVisible());
  EXPECT_FALSE(delegate_->reopenRequestedBeforeWindowPlaced());
  // Visible and not minimised: the default handling runs and nothing is remembered.
  EXPECT_TRUE(delegate_->reopen());

  // A minimised window is restored by the delegate, so the answer is false again although the
  // window was already placed.
  window_.showMinimized();
  EXPECT_FALSE(delegate_->reopen());
  EXPECT_FALSE(window_.isMinimized());
}

TEST_F(AppDelegateTest, SettingsGoToTheLibraryOnlyOncePlacedReadyAndNotQuitting) {
  // Called once before any message and once after "ready" alone. Both requests are dropped rather
  // than queued, which the final count of one confirms.
  delegate_->openPreferences();
  libraryCalls(lifecycle(), QStringLiteral("ready"));
  delegate_->openPreferences();
  settle();
  EXPECT_TRUE(libraryCalls_.isEmpty()) << "dropped before windowPlaced";

  libraryCalls(lifecycle(), QStringLiteral("windowPlaced"));
  delegate_->openPreferences();
  ASSERT_TRUE(testing::runUntil([&] { return libraryCalls_.contains(QStringLiteral("openSettings")); }, 10s));

  delegate_->requestTermination();
  ASSERT_TRUE(testing::runUntil([&] { return libraryCalls_.contains(QStringLiteral("requestQuit")); }, 10s));
  delegate_->openPreferences();
  settle();
  EXPECT_EQ(libraryCalls_.count(QStringLiteral("openSettings")), 1);
}

// Until the library has sent "ready", a quit goes straight to the earlyQuit callback.
TEST_F(AppDelegateTest, AQuitBeforeReadyEndsTheLaunchWithoutAskingTheLibrary) {
  delegate_->requestTermination();
  settle();
  EXPECT_EQ(earlyQuits_, 1);
  EXPECT_FALSE(libraryCalls_.contains(QStringLiteral("requestQuit")));
}

TEST_F(AppDelegateTest, OneQuitRequestIsOutstandingAtATimeAndCancelAllowsTheNext) {
  libraryCalls(lifecycle(), QStringLiteral("ready"));
  delegate_->requestTermination();
  // The second request finds the first outstanding and sends nothing.
  delegate_->requestTermination();
  ASSERT_TRUE(testing::runUntil([&] { return static_cast<bool>(pendingQuitReply_); }, 10s));
  // A success reply does not finish the quit. The delegate still counts it as in flight and
  // swallows the next request too, until "cancelTermination" arrives.
  pendingQuitReply_(desktop::MethodReply::success());
  settle();
  delegate_->requestTermination();
  settle();
  EXPECT_EQ(libraryCalls_.count(QStringLiteral("requestQuit")), 1);
  EXPECT_TRUE(delegate_->terminationInFlight());

  EXPECT_TRUE(libraryCalls(lifecycle(), QStringLiteral("cancelTermination")).isSuccess());
  EXPECT_FALSE(delegate_->terminationInFlight());
  delegate_->requestTermination();
  // pendingQuitReply_ still holds the first reply here, so the wait goes by the number of calls.
  ASSERT_TRUE(testing::runUntil([&] { return libraryCalls_.count(QStringLiteral("requestQuit")) == 2; }, 10s));
  EXPECT_EQ(earlyQuits_, 0);
}

TEST_F(AppDelegateTest, ErrorAndNotImplementedRepliesEndTheLaunchUnlessCancelledFirst) {
  libraryCalls(lifecycle(), QStringLiteral("ready"));
  delegate_->requestTermination();
  ASSERT_TRUE(testing::runUntil([&] { return static_cast<bool>(pendingQuitReply_); }, 10s));
  // A late error after "cancelTermination" is ignored.
  libraryCalls(lifecycle(), QStringLiteral("cancelTermination"));
  // Emptying the member before calling the reply lets the next wait on it see only the reply of
  // the next request.
  std::exchange(pendingQuitReply_, {})(desktop::MethodReply::error(QStringLiteral("BUSY"), QStringLiteral("late")));
  settle();
  EXPECT_EQ(earlyQuits_, 0);

  delegate_->requestTermination();
  ASSERT_TRUE(testing::runUntil([&] { return static_cast<bool>(pendingQuitReply_); }, 10s));
  // With no cancel in between, the error counts as a failed request and the delegate falls back to
  // earlyQuit.
  std::exchange(pendingQuitReply_, {})(desktop::MethodReply::error(QStringLiteral("BUSY"), QStringLiteral("refused")));
  ASSERT_TRUE(testing::runUntil([&] { return earlyQuits_ == 1; }, 10s));

  // No library handler at all: the channel's own not-implemented reply.
  libraryCalls(lifecycle(), QStringLiteral("cancelTermination"));
  // With the handler removed nothing logs the request; the second early quit is the only trace of
  // it.
  lifecycle().setLibraryHandler({});
  delegate_->requestTermination();
  ASSERT_TRUE(testing::runUntil([&] { return earlyQuits_ == 2; }, 10s));
}

TEST(HostChannelNames, ABrandWithoutBundleIdentifierUsesTheDefaultPrefix) {
  // An empty identifier falls back to the default prefix, while a given one is taken unchanged.
  // The channel name is the prefix followed by "/uri_scheme".
  EXPECT_EQ(desktop::channelPrefix(QString()), QStringLiteral("com.tarnu.app"));
  EXPECT_EQ(AppDelegate::uriChannelName(desktop::channelPrefix(QString())), QStringLiteral("com.tarnu.app/uri_scheme"));
  EXPECT_EQ(desktop::channelPrefix(QStringLiteral("com.dorvick.app")), QStringLiteral("com.dorvick.app"));
}

TEST(AppDelegateWithoutWindow, KeepsLinksQueuedAndCreatesNoChannels) {
  desktop::HostMessenger messenger;
  int earlyQuits = 0;
  // A null window is allowed: links queue as usual, but no channel is created that could ever
  // release them.
  AppDelegate delegate(messenger, nullptr, {QStringLiteral("p"), QStringLiteral("tarnu"), [&] { ++earlyQuits; }});
  delegate.createChannels();
  delegate.routeUri(QStringLiteral("tarnu://x"));
  EXPECT_TRUE(messenger.channelNames().isEmpty());
  EXPECT_EQ(delegate.pendingUris(), QStringList{QStringLiteral("tarnu://x")});
  // With no window to reveal, the platform's default handling is let through.
  EXPECT_TRUE(delegate.reopen());
  delegate.requestTermination();
  // Checked without running the event loop, so earlyQuit has to be called from within
  // requestTermination itself.
  EXPECT_EQ(earlyQuits, 1);
}

}  // namespace
}  // namespace app::host
