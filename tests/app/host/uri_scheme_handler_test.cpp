// The handler over a real channel pair: the host's delegate on one side (queueing links until
// "uriHandlerReady"), the handler with the real dispatcher and pending request on the other.

#include "app/host/uri_scheme_handler.h"

#include "app/host/app_delegate.h"
#include "core/desktop/host_channel.h"
#include "core/links/deep_links.h"
#include "core/links/pending_website_download_request.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace app::host {
namespace {

using namespace std::chrono_literals;

// Both ends of the channel live in this fixture on one messenger. Callbacks on the library side
// write a line to events_, so a test can check which route a link took and in what order.
class UriSchemeHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host side must have its channels before a handler initializes, or nothing would answer
    // the handler's "uriHandlerReady".
    delegate_.emplace(messenger_, &window_,
                      AppDelegate::Options{QStringLiteral("com.tarnu.app"), QStringLiteral("tarnu"), [] {}});
    delegate_->createChannels();
  }

  // Must be the name the delegate uses, built on the bundle identifier given in SetUp; with
  // another name the two sides would not meet.
  desktop::MethodChannel& channel() { return messenger_.channel(QStringLiteral("com.tarnu.app/uri_scheme")); }

  // Replaces any earlier handler, which is destroyed first, and does not initialize the new one: a
  // test that wants channel calls has to do that itself.
  UriSchemeHandler& makeHandler(bool withBrowserUpdate = true) {
    // Stays empty unless asked for, which stands for an app without browser updates.
    UriSchemeHandler::LinkCallback browserUpdate;
    if (withBrowserUpdate) {
      browserUpdate = [this](const core::Uri& link) -> QCoro::Task<void> {
        events_.append(QStringLiteral("browser ") + link.toString());
        co_return;
      };
    }
    handler_.emplace(
        channel(), QStringLiteral("tarnu"),
        [this](const core::Uri& link) -> QCoro::Task<void> {
          // The flag is read for each link, so a test can switch the failure on and off without a
          // new handler. The exception leaves when the task is awaited.
          if (failDownloads_) throw std::runtime_error("inbox broke");
          co_await dispatcher_.dispatch(link);
        },
        std::move(browserUpdate));
    return *handler_;
  }

  // Sends a host-to-library call and answers the library's reply once it came.
  desktop::MethodReply hostCalls(const QString& method, const QVariant& arguments) {
    // If no reply comes, the result is a NO_REPLY error that equals none of the expected answers,
    // so the test fails instead of reading an empty optional.
    std::optional<desktop::MethodReply> reply;
    channel().invokeOnLibrary(method, arguments, [&reply](const desktop::MethodReply& answer) { reply = answer; });
    EXPECT_TRUE(testing::runUntil([&] { return reply.has_value(); }, 10s));
    return reply.value_or(desktop::MethodReply::error(QStringLiteral("NO_REPLY"), {}));
  }

  // Goes straight to the handler, past the channel, so it works without initialize. A text that is
  // no link reaches handleUri as an empty optional.
  bool handle(const QString& text) {
    return testing::awaitTask(handler_->handleUri(UriSchemeHandler::parseLink(text)));
  }

  QWidget window_;
  desktop::HostMessenger messenger_;
  std::optional<AppDelegate> delegate_;
  // Time stands still: repeats always fall inside the guard's window.
  const std::chrono::steady_clock::time_point now_{100s};
  QStringList events_;
  core::PendingWebsiteDownloadRequest pending_;
  bool failDownloads_ = false;
  // Takes the route for links with an id, the route for plain website links, and the clock for the
  // repeat guard. A website event reads "website", the address or "invalid", then the height or 0.
  core::DownloadDeepLinkDispatcher dispatcher_{
      [this](const core::Uri& link) -> QCoro::Task<void> {
        events_.append(QStringLiteral("inbox ") + link.toString());
        co_return;
      },
      [this](const core::WebsiteDownloadDeepLinkRequest& request) {
        events_.append(QStringLiteral("website ") + request.url.value_or(QStringLiteral("invalid")) + QLatin1Char(' ') +
                       QString::number(request.quality.height.value_or(0)));
        pending_.set(request);
      },
      [this] { return now_; }};
  // Declared last and so destroyed first, while the dispatcher, events and messenger it refers to
  // still exist.
  std::optional<UriSchemeHandler> handler_;
};

TEST_F(UriSchemeHandlerTest, LinksQueuedBeforeReadyAreHandledInOrderOnceTheHandlerInitializes) {
  // Eight links go in and four events come out. The fourth is the first again, percent-encoded and
  // in other letter case, and is dropped as a repeat. The fifth has another scheme and the sixth
  // an unknown host. The seventh names "url" twice and becomes an invalid request, and the eighth
  // repeats it.
  delegate_->openUris({
      QStringLiteral("TARNU://Download?url=https://a.com/1&quality=720p"),
      QStringLiteral("tarnu://download?id=job1&url=https://a.com/9"),
      QStringLiteral("tarnu://browser-update?id=b1"),
      QStringLiteral("tarnu://download?url=https%3A%2F%2Fa.com%2F1&quality=720p"),
      QStringLiteral("other://download?url=https://a.com/3"),
      QStringLiteral("tarnu://elsewhere?url=https://a.com/4"),
      QStringLiteral("tarnu://download?url=https://a.com/2&url=https://a.com/2"),
      QStringLiteral("tarnu://download?url=https://a.com/2&url=https://a.com/2"),
  });
  UriSchemeHandler& handler = makeHandler();
  testing::runFor(50ms);
  EXPECT_TRUE(events_.isEmpty());
  // The host queues links without judging them, so the foreign scheme and the repeats are still
  // counted.
  EXPECT_EQ(delegate_->pendingUris().size(), 8);

  handler.initialize();
  // A second call must change nothing; in particular it must not deliver the queue again.
  handler.initialize();
  ASSERT_TRUE(testing::runUntil([&] { return events_.size() == 4; }, 10s));
  // Reaching four events is not enough: this leaves time for a fifth, unwanted one to show up.
  testing::runFor(50ms);
  EXPECT_EQ(events_, (QStringList{QStringLiteral("website https://a.com/1 720"),
                                  QStringLiteral("inbox tarnu://download?id=job1&url=https://a.com/9"),
                                  QStringLiteral("browser tarnu://browser-update?id=b1"),
                                  QStringLiteral("website invalid 0")}));
  EXPECT_TRUE(delegate_->libraryUriHandlerReady());
  EXPECT_TRUE(delegate_->pendingUris().isEmpty());
  ASSERT_TRUE(pending_.hasRequest());
  // The pending request holds the newest one, so the invalid link has replaced the first.
  EXPECT_EQ(pending_.current()->error, core::WebsiteDownloadDeepLinkError::invalidUrl);

  // Later links go straight through; the repeat of the first is still inside its 3 s.
  delegate_->routeUri(QStringLiteral("tarnu://download?url=https://a.com/1&quality=720p"));
  // "uhd" stands for a height of 2160.
  delegate_->routeUri(QStringLiteral("tarnu://download?url=https://a.com/5&quality=uhd"));
  // Five, not six. Other links were dispatched after the first one, so the guard remembers more
  // than the latest link.
  ASSERT_TRUE(testing::runUntil([&] { return events_.size() == 5; }, 10s));
  EXPECT_EQ(events_.last(), QStringLiteral("website https://a.com/5 2160"));
  EXPECT_EQ(pending_.take()->url, QStringLiteral("https://a.com/5"));
}

TEST_F(UriSchemeHandlerTest, AnswersWhetherTheLinkHadOurScheme) {
  struct Case {
    QString text;
    bool withBrowserUpdate;
    bool handled;
    QString event;
  };
  const Case cases[] = {
      {QStringLiteral("TaRnU://DOWNLOAD?url=https://a.com/x"), true, true, QStringLiteral("website https://a.com/x 0")},
      {QStringLiteral("tarnu://download?id=7"), true, true, QStringLiteral("inbox tarnu://download?id=7")},
      {QStringLiteral("tarnu://Browser-Update?id=7"), true, true, QStringLiteral("browser tarnu://Browser-Update?id=7")},
      {QStringLiteral("tarnu://browser-update?id=7"), false, false, {}},
      {QStringLiteral("tarnu://settings?url=https://a.com/y"), true, true, {}},
      {QStringLiteral("tarnu:download?url=https://a.com/z"), true, true, {}},
      {QStringLiteral("https://a.com/download?url=https://a.com/w"), true, false, {}},
      {QStringLiteral("tarnuX://download?url=https://a.com/v"), true, false, {}},
      {QStringLiteral("download?url=https://a.com/u"), true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    events_.clear();
    makeHandler(c.withBrowserUpdate);
    EXPECT_EQ(handle(c.text), c.handled);
    EXPECT_EQ(events_, c.event.isEmpty() ? QStringList() : QStringList{c.event});
  }
  // An empty optional is what parseLink gives for a text that is no link.
  EXPECT_FALSE(testing::awaitTask(handler_->handleUri(std::nullopt)));
}

TEST_F(UriSchemeHandlerTest, OverlongControlCharacterAndMalformedTextsAreNoLinks) {
  const QString start = QStringLiteral("tarnu://download?url=https://a.com/");
  // The start is plain ASCII, 35 bytes long, so this text comes out at exactly kMaxLinkBytes and
  // is the last length accepted.
  const QString longest = start + QString(UriSchemeHandler::kMaxLinkBytes - start.size(), QLatin1Char('a'));
  const QString tab = QStringLiteral("\t");
  struct Case {
    QString text;
    bool link;
  };
  // Besides length, a control character refuses the text wherever it stands: a trailing line
  // break, a zero, 0x7F or a leading tab, so nothing is trimmed first. A raw space is refused in
  // the query as in the host, and a link needs a scheme before "://".
  const Case cases[] = {
      {longest, true},
      {longest + QLatin1Char('a'), false},
      // Counted in bytes: two per character here.
      {start + QString(UriSchemeHandler::kMaxLinkBytes / 2, QChar(0xE9)), false},
      {start + QStringLiteral("x\n"), false},
      {start + QStringLiteral("x") + QChar(u'\0'), false},
      {start + QStringLiteral("x") + QChar(0x7F), false},
      {tab + start, false},
      {start + QStringLiteral("a b"), false},
      {QStringLiteral("tarnu://down load"), false},
      {QStringLiteral("://download"), false},
      {QString(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.left(60).toStdString());
    EXPECT_EQ(UriSchemeHandler::parseLink(c.text).has_value(), c.link);
  }
}

TEST_F(UriSchemeHandlerTest, ChannelCallsAreAnsweredAndOnlyTextLinksAreHandled) {
  makeHandler().initialize();
  // A text argument is answered with true or false. An argument that is not text, and a method the
  // handler doesn't know, get a success without a value.
  EXPECT_EQ(hostCalls(QStringLiteral("handleUri"), QStringLiteral("tarnu://download?url=https://a.com/1")),
            desktop::MethodReply::success(true));
  EXPECT_EQ(hostCalls(QStringLiteral("handleUri"), QStringLiteral("https://a.com/1")), desktop::MethodReply::success(false));
  EXPECT_EQ(hostCalls(QStringLiteral("handleUri"), QStringLiteral("tarnu://download?url=https://a.com/2\n")),
            desktop::MethodReply::success(false));
  EXPECT_EQ(hostCalls(QStringLiteral("handleUri"), QVariant(42)), desktop::MethodReply::success());
  EXPECT_EQ(hostCalls(QStringLiteral("handleUri"), QVariantList{QStringLiteral("tarnu://download?url=https://a.com/3")}),
            desktop::MethodReply::success());
  EXPECT_EQ(hostCalls(QStringLiteral("openUri"), QStringLiteral("tarnu://download?url=https://a.com/4")),
            desktop::MethodReply::success());
  // Of the six calls so far the first alone led to an event; the link inside a list and the one
  // sent with "openUri" were not unpacked.
  EXPECT_EQ(events_, QStringList{QStringLiteral("website https://a.com/1 0")});

  // A callback that throws is logged; the host still gets its answer and the next link is handled.
  failDownloads_ = true;
  // Still true, since the link had our scheme; the failure inside the callback does not change the
  // answer.
  EXPECT_EQ(hostCalls(QStringLiteral("handleUri"), QStringLiteral("tarnu://download?url=https://a.com/5")),
            desktop::MethodReply::success(true));
  failDownloads_ = false;
  EXPECT_EQ(hostCalls(QStringLiteral("handleUri"), QStringLiteral("tarnu://download?url=https://a.com/6")),
            desktop::MethodReply::success(true));
  // The links ending in 1 and 6. The failing callback threw before it reached the dispatcher, so
  // the link ending in 5 left no event.
  EXPECT_EQ(events_.size(), 2);

  // Gone: the host's calls fall back to the channel's own answer.
  handler_.reset();
  // Destroying the handler must take its function off the channel, or this call would run into an
  // object that no longer exists.
  EXPECT_EQ(hostCalls(QStringLiteral("handleUri"), QStringLiteral("tarnu://download?url=https://a.com/7")).kind,
            desktop::MethodReply::Kind::notImplemented);
}

TEST(UriSchemeHandlerReadiness, SaysReadyOnceAndToleratesAHostWithoutTheMethod) {
  desktop::HostMessenger messenger;
  desktop::MethodChannel& channel = messenger.channel(QStringLiteral("p/uri_scheme"));
  int readyCalls = 0;
  // Plays the host without an AppDelegate and counts how often the library reports ready.
  channel.setHostHandler([&](const QString& method, const QVariant&, const desktop::MethodResult& result) {
    if (method == QLatin1String("uriHandlerReady")) ++readyCalls;
    result(desktop::MethodReply::success());
  });
  UriSchemeHandler handler(channel, QStringLiteral("tarnu"), [](const core::Uri&) -> QCoro::Task<void> { co_return; });
  // Building a handler touches nothing on the channel; initialize sets the library's function and
  // sends the ready call.
  EXPECT_FALSE(handler.isReady());
  EXPECT_FALSE(channel.hasLibraryHandler());
  handler.initialize();
  handler.initialize();
  EXPECT_TRUE(handler.isReady());
  EXPECT_TRUE(channel.hasLibraryHandler());
  // The call travels through the event loop, so a second one would need this time to arrive and be
  // counted.
  testing::runFor(50ms);
  EXPECT_EQ(readyCalls, 1);

  // Nothing is set on the host's side of this channel, so "uriHandlerReady" finds no one to take
  // it.
  desktop::MethodChannel& bare = messenger.channel(QStringLiteral("q/uri_scheme"));
  UriSchemeHandler other(bare, QStringLiteral("tarnu"), [](const core::Uri&) -> QCoro::Task<void> { co_return; });
  other.initialize();
  testing::runFor(50ms);
  // Being ready means that initialize has run, not that the host agreed.
  EXPECT_TRUE(other.isReady());
}

}  // namespace
}  // namespace app::host
