/*
 * Checks what a download row shows while it works: the processing detail text and its one-second
 * ticker, the stall line with its buttons, and the progress bar with its glide. Status texts,
 * ticks and glides take their time from the test, through a fixed instant, a clock lambda, a
 * hand-fired timer or plain millisecond numbers, so these tests never wait. Layout and painting
 * are checked through returned rectangles and the pixels of an off-screen image.
 */
#include "features/download_views/list/download_display_progress_bar.h"
#include "features/download_views/list/processing_status.h"
#include "features/download_views/list/stall_line.h"

#include "l10n/app_localizations.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;
using l10n::AppLocalizations;

// Every start and report time below is an offset from this fixed UTC instant, so the expected
// texts do not depend on when or where the tests run.
const QDateTime kProcessingNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0), Qt::UTC);

TEST(ProcessingStatusTest, DetailText) {
  struct Case {
    const char* what;
    ProcessingState state;
    std::optional<QString> detail;
  };
  // 99.9% would round to 100, yet the text must stay at 99% until the work is really done.
  const media_output::MediaOutputProgressRecord almostDone{kProcessingNow, std::nullopt, 0.999, std::nullopt};
  // 15 s were left 20 s ago, which gives -5 s; the text stops at 0:00 instead of going negative.
  const media_output::MediaOutputProgressRecord stale{kProcessingNow.addSecs(-20), std::nullopt, 0.5, 15s};
  // 75 s were left 5 s ago, so 70 s remain, shown as 1:10. The report's age is subtracted at
  // display time.
  const media_output::MediaOutputProgressRecord counting{kProcessingNow.addSecs(-5), std::nullopt, 0.42, 75s};
  const media_output::MediaOutputProgressRecord zero{kProcessingNow, std::nullopt, 0.0, 30s};
  // The cases also fix the precedence: waiting wins even when a start and a progress are known,
  // then a progress above zero, then the time since the start, and with none of these there is no
  // text. The zero report brings 30 s left, but the row still shows 59 s of running time.
  const Case cases[] = {
      {"waiting for a slot", {1, true, kProcessingNow.addSecs(-10), almostDone},
       AppLocalizations::downloadsWaitingForOutputSlot()},
      {"never 100 before done", {1, false, std::nullopt, almostDone}, QStringLiteral("99%")},
      {"time left runs out", {1, false, std::nullopt, stale}, AppLocalizations::downloadsConvertingProgress(50, "0:00")},
      {"time left counts down", {1, false, std::nullopt, counting},
       AppLocalizations::downloadsConvertingProgress(42, "1:10")},
      {"a zero report is ignored", {1, false, kProcessingNow.addSecs(-59), zero}, QStringLiteral("0:59")},
      {"running time", {1, false, kProcessingNow.addSecs(-3725), std::nullopt}, QStringLiteral("1:02:05")},
      {"a start in the future", {1, false, kProcessingNow.addSecs(30), std::nullopt}, QStringLiteral("0:00")},
      {"nothing known", {1, false, std::nullopt, std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.state.detail(kProcessingNow), c.detail) << c.what;
  // A waiting row has a start time here and still does not tick, because its text does not change
  // with the clock.
  EXPECT_FALSE((ProcessingState{1, true, kProcessingNow, std::nullopt}).ticks());
  EXPECT_TRUE((ProcessingState{1, false, kProcessingNow, std::nullopt}).ticks());
}

TEST(ProcessingStatusTest, ElapsedClockText) {
  // The hour field appears at 3600 s, and minutes are padded only behind it: 11109 s is 3 h, 5 min
  // and 9 s, so 3:05:09. Hours are not split into days, parts of a second are cut off, and
  // negative durations read as 0:00.
  const std::pair<std::chrono::milliseconds, const char*> cases[] = {
      {0ms, "0:00"}, {59s, "0:59"}, {75s, "1:15"}, {3599s, "59:59"}, {3600s, "1:00:00"},
      {11109s, "3:05:09"}, {100h, "100:00:00"}, {-5s, "0:00"}, {999ms, "0:00"},
  };
  for (const auto& [duration, text] : cases) EXPECT_EQ(formatProcessingElapsed(duration), QString::fromLatin1(text));
}

// A periodic timer the test fires by hand.
struct ProcessingFakeTimers {
  struct Timer final : downloads::StallTimer {
    std::shared_ptr<bool> active = std::make_shared<bool>(true);
    void cancel() override { *active = false; }
    bool isActive() const override { return *active; }
  };
  // Counts factory calls, which tells a reused timer from a new one.
  int made = 0;
  // The ticker's callback, kept apart from the timer so that a test can still call it after the
  // timer or the ticker is gone.
  std::function<void()> fire;
  // Outlives the timer, which the ticker drops when it stops.
  std::shared_ptr<bool> lastActive;
  // The returned factory captures this object, so the struct must outlive the ticker that holds
  // the factory.
  downloads::StallTimerFactory factory() {
    return [this](std::chrono::milliseconds interval, std::function<void()> callback) {
      EXPECT_EQ(interval, 1000ms);
      ++made;
      fire = std::move(callback);
      auto timer = std::make_unique<Timer>();
      lastActive = timer->active;
      return timer;
    };
  }
};

TEST(ProcessingStatusTest, OneTickerForTheVisibleProcessingRows) {
  ProcessingFakeTimers timers;
  QDateTime clock = kProcessingNow;
  auto ticker = std::make_unique<ProcessingTicker>(timers.factory(), [&clock] { return clock; });
  QSignalSpy ticks(ticker.get(), &ProcessingTicker::ticked);
  EXPECT_FALSE(ticker->isRunning());
  ticker->setTickingRows({4, 9});
  // A changed set of rows must not restart the timer, or frequent changes could keep pushing the
  // next tick back. The tick below carries the newest set.
  ticker->setTickingRows({4, 9, 12});
  EXPECT_EQ(timers.made, 1) << "a running timer is kept";
  EXPECT_TRUE(ticker->isRunning());
  clock = clock.addSecs(1);
  timers.fire();
  ASSERT_EQ(ticks.size(), 1);
  EXPECT_EQ(ticks[0][0].value<QSet<qint64>>(), (QSet<qint64>{4, 9, 12}));
  // The signal carries the clock as read when the timer fires, not when it was started.
  EXPECT_EQ(ticks[0][1].toDateTime(), kProcessingNow.addSecs(1));

  // No rows left to tick cancels the timer; the next non-empty set makes a second one.
  ticker->setTickingRows({});
  EXPECT_FALSE(*timers.lastActive);
  EXPECT_FALSE(ticker->isRunning());
  ticker->setTickingRows({4});
  EXPECT_EQ(timers.made, 2);
  // A tick that arrives after the ticker is gone does nothing.
  auto late = timers.fire;
  ticker.reset();
  late();
  EXPECT_EQ(ticks.size(), 1);
}

TEST(StallLineTest, PhaseGateAndRestartOffer) {
  // The shown minutes are half of the last number: 10 gives 5 minutes here, and 12 gives 6 for the
  // encoder stall.
  const downloads::DownloadStall transfer{5, downloads::StallPhase::download, 10};
  const downloads::DownloadStall encoder{5, downloads::StallPhase::encode, 12};
  // A line needs a stall whose phase fits the status: download goes with downloading, encode with
  // converting. Without a stall, or with a mismatch, the result is empty.
  EXPECT_FALSE(stallLineFor(5, downloads::DownloadStatus::downloading, false, std::nullopt, true));
  EXPECT_FALSE(stallLineFor(5, downloads::DownloadStatus::downloading, false, encoder, true)) << "encoder stall while downloading";
  EXPECT_FALSE(stallLineFor(5, downloads::DownloadStatus::merging, false, transfer, true));
  const auto line = stallLineFor(5, downloads::DownloadStatus::downloading, false, transfer, true);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->minutes, 5);
  EXPECT_EQ(line->message, AppLocalizations::signalsStallLine(5));
  EXPECT_TRUE(line->offersRestart());
  // The restart offer needs the one-shot flag to be false and the last argument to be present and
  // true; an empty value counts as no. The line itself stays in each case.
  EXPECT_FALSE(stallLineFor(5, downloads::DownloadStatus::downloading, true, transfer, true)->offersRestart()) << "one-shot POST";
  EXPECT_FALSE(stallLineFor(5, downloads::DownloadStatus::downloading, false, transfer, std::nullopt)->offersRestart());
  EXPECT_FALSE(stallLineFor(5, downloads::DownloadStatus::downloading, false, transfer, false)->offersRestart());
  const auto encoding = stallLineFor(5, downloads::DownloadStatus::converting, false, encoder, true);
  ASSERT_TRUE(encoding);
  EXPECT_EQ(encoding->minutes, 6);
  // An encoder stall offers no restart, although the last argument is true.
  EXPECT_FALSE(encoding->offersRestart());
}

TEST(StallLineTest, ButtonsFlowWrapAndReact) {
  const auto line = stallLineFor(5, downloads::DownloadStatus::downloading, false, downloads::DownloadStall{5, downloads::StallPhase::download, 10}, true);
  ASSERT_TRUE(line);
  const StallLineGeometry wide = layoutStallLine(*line, QRectF(0, 0, 900, 0), {100, 4, 0, 0});
  ASSERT_TRUE(wide.restart);
  EXPECT_EQ(wide.message.left(), 100);
  EXPECT_EQ(wide.message.top(), 4);
  EXPECT_EQ(wide.restart->top(), wide.keepWaiting.top()) << "one line when it fits";
  EXPECT_NEAR(wide.restart->left(), wide.message.right() + 8, 0.01);
  EXPECT_LT(wide.restart->right(), wide.keepWaiting.left());
  // At 160 px the message and its buttons no longer share a row, so the layout grows downwards.
  const StallLineGeometry narrow = layoutStallLine(*line, QRectF(0, 0, 160, 0), {});
  EXPECT_GT(narrow.keepWaiting.top(), narrow.message.top()) << "wraps";
  EXPECT_GT(narrow.height(), wide.height());
  // Right to left, the 100 px left margin is mirrored: the message ends at 900 - 100 = 800.
  const StallLineGeometry rtl = layoutStallLine(*line, QRectF(0, 0, 900, 0), {100, 4, 0, 0}, Qt::RightToLeft);
  EXPECT_EQ(rtl.message.right(), 800);

  downloads::DownloadStallWatchdog watchdog;
  QList<qint64> restarted;
  const StallLineActions actions = StallLineActions::forWatchdog(watchdog, [&](qint64 id) { restarted << id; });
  EXPECT_EQ(stallLineButtonAt(wide, wide.restart->center()), StallLineButton::restart);
  EXPECT_EQ(stallLineButtonAt(wide, wide.keepWaiting.center()), StallLineButton::keepWaiting);
  EXPECT_EQ(stallLineButtonAt(wide, wide.message.center()), StallLineButton::none);
  actions.trigger(StallLineButton::restart, 5);
  EXPECT_EQ(restarted, QList<qint64>{5});
  actions.trigger(StallLineButton::keepWaiting, 5);  // nothing watched: a no-op, never a crash
}

TEST(DownloadProgressBarTest, ValuesAndFill) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(shownProgressValue(nan), 0);
  // Infinity counts as unknown and shows 0, while finite values are clamped to the range 0 to 1.
  EXPECT_EQ(shownProgressValue(std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(shownProgressValue(-0.2), 0);
  EXPECT_EQ(shownProgressValue(1.7), 1);
  EXPECT_EQ(progressAccessibleText(0.424), QStringLiteral("42%"));
  // 0.001 of 300 px is 0.3 px, raised to the bar's height of 3. Exactly zero stays without any
  // fill.
  EXPECT_EQ(progressFillWidth(0.001, 300, 3), 3) << "a tiny progress is a dot";
  EXPECT_EQ(progressFillWidth(0, 300, 3), 0);
  EXPECT_EQ(progressFillWidth(0.5, 300, 3), 150);

  const DownloadProgressBarColors colours{Qt::red, Qt::white, Qt::transparent};
  auto paintBar = [&](double value) {
    QImage image(300, 3, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it gets a known colour that is neither the fill nor
    // the track.
    image.fill(Qt::black);
    QPainter painter(&image);
    paintDownloadProgressBar(painter, QRectF(0, 0, 300, 3), value, colours);
    // The painter must let go of the image before it is returned.
    painter.end();
    return image;
  };
  const QImage dot = paintBar(0.001);
  EXPECT_GT(qRed(dot.pixel(1, 1)), 200);
  EXPECT_EQ(QColor(dot.pixel(10, 1)), QColor(Qt::white));
  const QImage empty = paintBar(nan);
  EXPECT_EQ(QColor(empty.pixel(1, 1)), QColor(Qt::white));
}

TEST(DownloadProgressBarTest, GlideOverTwoHundredMilliseconds) {
  DownloadProgressAnimations glide;
  EXPECT_EQ(glide.drawnValue(1, 0.2, 1000), 0.2) << "the first appearance draws the value at once";
  EXPECT_FALSE(glide.isAnimating(1, 1000));
  // A new target starts a glide from the value drawn so far, so at its first moment the old value
  // is still drawn.
  EXPECT_EQ(glide.drawnValue(1, 0.6, 2000), 0.2);
  // Half of the 200 ms has passed; a linear glide would be at exactly 0.4.
  const double middle = glide.drawnValue(1, 0.6, 2100);
  EXPECT_GT(middle, 0.4) << "ease-out: past half way at half time";
  EXPECT_LT(middle, 0.6);
  EXPECT_EQ(glide.animatingIds(2100), QSet<qint64>{1});
  EXPECT_EQ(glide.drawnValue(1, 0.6, 2200), 0.6);
  EXPECT_TRUE(glide.animatingIds(2200).isEmpty());
  glide.drawnValue(2, 0.1, 2200);
  // Values are kept per id until this call drops those not named, here id 1.
  glide.retainOnly({2});
  EXPECT_EQ(glide.size(), 1);
}

}  // namespace
}  // namespace app::download_views
