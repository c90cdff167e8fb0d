/*
 * Drives the clipboard monitor end to end against an in-process host double. A test acquires the
 * monitor for a consumer, which sends a start call through the source to the host; text passed to
 * host.copy() then comes back through the source and monitor as textChanged and urlDetected
 * signals, collected in two lists. Call order is checked through the host's record of calls, and
 * the repeat window through a clock that tests move by hand. Nothing is reported unless a consumer
 * has acquired first.
 */
#include "features/clipboard/public/clipboard_monitor.h"

#include "features/home/clipboard/clipboard_test_host.h"
#include "core/desktop/host_channel.h"
#include "support/await_task.h"

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QVariantMap>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace app::clipboard {
namespace {

using testing::awaitTask;
using testing::runFor;
using Consumer = ClipboardMonitorConsumer;
using testing::StandInHost;

// Member order matters: the source keeps pointers into host and the monitor one to the source, so
// they must be declared, and thus built, in this order and destroyed in reverse.
struct MonitorFixture : ::testing::Test {
  StandInHost host;
  NativeClipboardSource source{&host.methods, &host.events};
  QDateTime now = QDateTime::currentDateTime();
  // The lambda reads the now member at each call, so assigning to now in a test moves the
  // monitor's time at once, without sleeping.
  ClipboardMonitorService monitor{&source, [this] { return now; }};
  QStringList texts;
  QStringList urls;

  MonitorFixture() {
    // Tests read texts and urls straight after host.copy() with no wait of their own, so signals
    // have to arrive synchronously.
    QObject::connect(&monitor, &ClipboardMonitorService::textChanged, [this](const QString& t) { texts.append(t); });
    QObject::connect(&monitor, &ClipboardMonitorService::urlDetected, [this](const QString& u) { urls.append(u); });
  }
  // Reduces the result to a bool and loses the error text; tests that check the message await
  // monitor.acquire() directly.
  bool acquire(Consumer consumer) { return awaitTask(monitor.acquire(consumer)).isSuccess(); }
  bool release(Consumer consumer) { return awaitTask(monitor.release(consumer)).isSuccess(); }
};

TEST_F(MonitorFixture, TheSourceRunsWhileAnyConsumerHoldsIt) {
  ASSERT_TRUE(acquire(Consumer::radar));
  ASSERT_TRUE(acquire(Consumer::floatingCapture));
  // The second consumer joins the running source, so the host still sees a single start.
  EXPECT_EQ(host.calls, QStringList{QStringLiteral("start:500")});
  EXPECT_TRUE(host.listening);
  ASSERT_TRUE(release(Consumer::radar));
  EXPECT_TRUE(monitor.isRunning());
  ASSERT_TRUE(release(Consumer::floatingCapture));
  EXPECT_FALSE(monitor.isRunning());
  EXPECT_EQ(host.calls, (QStringList{QStringLiteral("start:500"), QStringLiteral("stop")}));
  EXPECT_FALSE(host.listening);

  // One consumer acquiring twice counts once.
  ASSERT_TRUE(acquire(Consumer::radar));
  ASSERT_TRUE(acquire(Consumer::radar));
  ASSERT_TRUE(release(Consumer::radar));
  // Holders form a set, not a counter: after two acquires by radar, one release is enough to stop.
  EXPECT_FALSE(monitor.isRunning());
}

TEST_F(MonitorFixture, ConcurrentAcquireAndReleaseRunInOrder) {
  // Asked for at once, without waiting between: the second start must not overlap the first.
  QCoro::Task<core::Result<void>> first = monitor.acquire(Consumer::radar);
  QCoro::Task<core::Result<void>> second = monitor.release(Consumer::radar);
  QCoro::Task<core::Result<void>> third = monitor.acquire(Consumer::floatingCapture);
  EXPECT_TRUE(awaitTask(std::move(first)).isSuccess());
  EXPECT_TRUE(awaitTask(std::move(second)).isSuccess());
  EXPECT_TRUE(awaitTask(std::move(third)).isSuccess());
  // The exact start, stop, start sequence shows that the release was neither skipped nor merged
  // with its neighbours. floatingCapture is the holder left at the end.
  EXPECT_EQ(host.calls, (QStringList{QStringLiteral("start:500"), QStringLiteral("stop"), QStringLiteral("start:500")}));
  EXPECT_TRUE(monitor.isRunning());
}

TEST_F(MonitorFixture, AFailedStartRegistersNobodyAndAsksTheHostToStop) {
  host.startReply = desktop::MethodReply::error(QStringLiteral("UNAVAILABLE"), QStringLiteral("no clipboard"));
  const core::Result<void> result = awaitTask(monitor.acquire(Consumer::radar));
  ASSERT_TRUE(result.isFailure());
  // The host's own message has to survive into the result's text.
  EXPECT_TRUE(result.toString().contains(QStringLiteral("no clipboard"))) << result.toString().toStdString();
  EXPECT_FALSE(monitor.holds(Consumer::radar));
  EXPECT_FALSE(monitor.isRunning());
  // The event channel is cancelled, which stops the host's polling.
  runFor(std::chrono::milliseconds(20));
  EXPECT_FALSE(host.listening);
  // A later acquire tries again.
  host.startReply.reset();
  EXPECT_TRUE(acquire(Consumer::radar));
  EXPECT_TRUE(monitor.isRunning());
}

TEST_F(MonitorFixture, AHostThatNeverAnswersEndsTheStartInAFailure) {
  host.methods.setHostHandler([](const QString&, const QVariant&, desktop::MethodResult) {});  // never answers
  QElapsedTimer clock;
  clock.start();
  const core::Result<void> result = awaitTask(monitor.acquire(Consumer::radar), std::chrono::seconds(20));
  EXPECT_TRUE(result.isFailure());
  EXPECT_FALSE(monitor.isRunning());
  EXPECT_FALSE(monitor.holds(Consumer::radar));
}

TEST_F(MonitorFixture, DisposedMonitorRefusesUse) {
  ASSERT_TRUE(acquire(Consumer::radar));
  awaitTask(monitor.dispose());
  awaitTask(monitor.dispose());
  // The second dispose must complete without sending another stop.
  EXPECT_EQ(host.calls.count(QStringLiteral("stop")), 1);
  const core::Result<void> refused = awaitTask(monitor.acquire(Consumer::radar));
  ASSERT_TRUE(refused.isFailure());
  EXPECT_TRUE(refused.toString().contains(QStringLiteral("ClipboardMonitorService has been disposed")));
  host.copy(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
  EXPECT_TRUE(texts.isEmpty());
}

TEST_F(MonitorFixture, LinksAreReportedOncePerMinuteAndTextsEveryTime) {
  ASSERT_TRUE(acquire(Consumer::radar));
  const QString link = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  host.copy(link);
  now = now.addSecs(30);
  host.copy(QStringLiteral("  ") + link + QStringLiteral("\n"));
  now = now.addSecs(30);  // exactly 60 s after the first report: still a repeat
  host.copy(link);
  EXPECT_EQ(texts, (QStringList{link, link, link}));
  EXPECT_EQ(urls, QStringList{link});
  // Now 61 s after the first report, so the link counts as new. The copies at 30 s and 60 s did
  // not extend the window; had they done so, this one would come only 1 s after the last and be
  // suppressed.
  now = now.addSecs(1);
  host.copy(link);
  EXPECT_EQ(urls, (QStringList{link, link}));
}

TEST_F(MonitorFixture, TextsAroundOneLinkAndBlankOrHugeTexts) {
  ASSERT_TRUE(acquire(Consumer::radar));
  host.copy(QStringLiteral("look at this https://vimeo.com/76979871 it's great"));
  // The text is reported whole, while urlDetected carries just the link cut out of it.
  EXPECT_EQ(texts, QStringList{QStringLiteral("look at this https://vimeo.com/76979871 it's great")});
  EXPECT_EQ(urls, QStringList{QStringLiteral("https://vimeo.com/76979871")});

  texts.clear();
  urls.clear();
  host.copy(QStringLiteral("   \n\t "));
  host.copy(QStringLiteral("just words"));
  // The whitespace-only copy yields no textChanged at all, not an empty string.
  EXPECT_EQ(texts, QStringList{QStringLiteral("just words")});
  EXPECT_TRUE(urls.isEmpty());

  // Ten megabytes with a link inside, and binary data that decodes to a link with a NUL: neither
  // is scanned, and the event loop is not held up.
  texts.clear();
  QString huge(10 * 1024 * 1024, QLatin1Char('a'));
  // Swaps the first 40 characters for 26, leaving 10,485,746. The trailing space ends the link, so
  // a scan would find a well-formed one; only the size keeps it out.
  huge.replace(0, 40, QStringLiteral("https://vimeo.com/1234567 "));
  QElapsedTimer clock;
  clock.start();
  host.copy(huge);
  host.copy(QStringLiteral("https://vimeo.com/7654321") + QChar(u'\0') + QStringLiteral("\x01\x02"));
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_TRUE(urls.isEmpty());
  EXPECT_EQ(monitor.normalizeEligibleMediaUrl(huge), std::nullopt);
}

TEST_F(MonitorFixture, RetryAndResetForgetSeenLinksAndSoDoesARestart) {
  ASSERT_TRUE(acquire(Consumer::radar));
  const QString a = QStringLiteral("https://vimeo.com/1111111");
  const QString b = QStringLiteral("https://vimeo.com/2222222");
  host.copy(a);
  host.copy(b);
  // The padding is trimmed before lookup, so this forgets a alone; b stays suppressed in the
  // copies below.
  monitor.allowRetry(QStringLiteral("  ") + a + QStringLiteral(" "));
  host.copy(a);
  host.copy(b);
  // now never moves in this test, so a repeated link can reappear only because its entry was
  // dropped, not because the window ran out.
  EXPECT_EQ(urls, (QStringList{a, b, a}));
  monitor.resetDedup();
  host.copy(b);
  EXPECT_EQ(urls, (QStringList{a, b, a, b}));
  ASSERT_TRUE(release(Consumer::radar));
  ASSERT_TRUE(acquire(Consumer::radar));
  host.copy(b);
  // One report from the first copy, one after resetDedup() and one after the restart.
  EXPECT_EQ(urls.count(b), 3);
}

// No consumer acquires here: normalizing a link works while the source is stopped.
TEST(ClipboardMonitorEligibility, KnownTypesOrLikelyMediaLinks) {
  StandInHost host;
  NativeClipboardSource source(&host.methods, &host.events);
  ClipboardMonitorService monitor(&source);
  EXPECT_EQ(monitor.normalizeEligibleMediaUrl(QStringLiteral("youtube.com/watch?v=dQw4w9WgXcQ")),
            QStringLiteral("https://youtube.com/watch?v=dQw4w9WgXcQ"));
  // A well-formed web address is not enough; it must also look like media.
  EXPECT_EQ(monitor.normalizeEligibleMediaUrl(QStringLiteral("https://example.org/about")), std::nullopt);
  EXPECT_EQ(monitor.normalizeEligibleMediaUrl(QStringLiteral("hello")), std::nullopt);
  EXPECT_EQ(toString(ClipboardMonitorConsumer::radar), QStringLiteral("ClipboardMonitorConsumer.radar"));
}

}  // namespace
}  // namespace app::clipboard
