// The app's side of the engine with the real module: the channels are there from the start, and
// the first call loads the engine and gets its answer.

#include "app/host/browser_engine_host.h"

#include "core/desktop/host_channel.h"
#include "features/browser/web/browser_engine.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace app::host {
namespace {

using namespace std::chrono_literals;

class BrowserEngineHostTest : public app::testing::TempDirTest {};

TEST_F(BrowserEngineHostTest, TheFirstCookieCallLoadsTheEngineAndIsAnsweredByIt) {
  desktop::HostMessenger messenger;
  BrowserEngineHost host(&messenger, QStringLiteral("host.test"), tempDir().filePath(QStringLiteral("profile")),
                         tempDir().filePath(QStringLiteral("cache")));
  host.bindChannelsOnFirstUse();
  EXPECT_EQ(host.engine(), nullptr) << "binding loads nothing";
  ASSERT_TRUE(messenger.hasChannel(QStringLiteral("host.test/native_cookies")));

  std::optional<desktop::MethodReply> reply;
  messenger.channel(QStringLiteral("host.test/native_cookies"))
      .invokeOnHost(QStringLiteral("getCookiesForDomain"), QVariantMap{{QStringLiteral("domain"), QStringLiteral("example.com")}},
                    [&reply](const desktop::MethodReply& answer) { reply = answer; });
  ASSERT_TRUE(app::testing::runUntil([&] { return reply.has_value(); }, 60s));
  EXPECT_EQ(reply->kind, desktop::MethodReply::Kind::success);
  EXPECT_EQ(reply->value.toList(), QVariantList());
  ASSERT_NE(host.engine(), nullptr);
  EXPECT_EQ(host.engine()->storageFolder(), tempDir().filePath(QStringLiteral("profile")));

  // Later calls reach the engine's own handler; an argument error is its answer.
  reply.reset();
  messenger.channel(QStringLiteral("host.test/native_cookies"))
      .invokeOnHost(QStringLiteral("getCookiesForDomain"), QVariantMap{}, [&reply](const desktop::MethodReply& answer) { reply = answer; });
  ASSERT_TRUE(app::testing::runUntil([&] { return reply.has_value(); }, 10s));
  EXPECT_EQ(reply->code, QStringLiteral("INVALID_ARGS"));
  // The same engine on every preparation.
  EXPECT_EQ(host.prepare().dataOrNull(), host.engine());
}

}  // namespace
}  // namespace app::host
