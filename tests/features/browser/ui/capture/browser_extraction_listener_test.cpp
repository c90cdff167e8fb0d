// The browser's listener on the analysis slot, over a real extraction notifier.

#include "features/browser/ui/capture/browser_extraction_listener.h"

#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <memory>

namespace app::browser {
namespace {

using downloads::ExtractionNotifier;
using downloads::ExtractionOwner;
using downloads::VideoInfo;

// Runs a BrowserExtractionListener against a real extraction notifier whose analysis is a short
// coroutine that succeeds or fails on demand. run() claims the slot for an owner and awaits the
// extraction, and the test then looks at what the handlers collected in their lists. Between runs
// the test cancels the slot so that the next claim, which run() asserts, is granted.
struct Slot {
  bool fail = false;
  std::unique_ptr<ExtractionNotifier> notifier;
  Slot() {
    ExtractionNotifier::Dependencies deps;
    // Captures this, so a Slot must not be copied or moved once built. The fail flag is read when
    // the analysis runs, which is why the test sets it before calling run().
    deps.analyse = [this](QString url, std::optional<QString>, downloads::ExtractVideoInfoOptions)
        -> QCoro::Task<core::Result<VideoInfo>> {
      if (fail) co_return core::Result<VideoInfo>::failure(core::AppException::download(QStringLiteral("gone")));
      VideoInfo info;
      info.url = url;
      info.title = QStringLiteral("Analysed");
      co_return core::Result<VideoInfo>::success(info);
    };
    notifier = std::make_unique<ExtractionNotifier>(std::move(deps));
  }
  void run(const QString& url, ExtractionOwner owner) {
    downloads::ExtractionClaim claim;
    claim.owner = owner;
    // The claim has to be granted before startExtraction is called for the same address and owner.
    // A refused claim leaves only run(), not the test.
    ASSERT_TRUE(notifier->tryBeginRequest(url, std::nullopt, std::nullopt, claim));
    app::testing::awaitTask(notifier->startExtraction(url, std::nullopt, {}, owner));
  }
};

// The timer lives in the coroutine's frame, so it survives the suspension; the await resumes on
// its first timeout.
QCoro::Task<void> later(int ms) {
  QTimer timer;
  timer.start(ms);
  co_await timer;
}

TEST(BrowserExtractionListener, TakesTheBrowsersAnalysesAndEndsTheirDecisions) {
  Slot slot;
  QStringList history;
  QStringList decided;
  QStringList errors;
  BrowserExtractionHandlers handlers;
  handlers.addToHistory = [&history](const QString& url, const VideoInfo&) { history << url; };
  handlers.onDecision = [&decided](VideoInfo info, downloads::ProxyRouteSnapshot) -> QCoro::Task<void> {
    decided << info.url;
    co_await later(20);
  };
  handlers.onError = [&errors](const QString& error, const std::optional<QString>& url, const downloads::ProxyRouteSnapshot&) {
    errors << error + QLatin1Char(' ') + url.value_or(QString());
  };
  // Held by unique_ptr so that the last part can destroy it in the middle of a decision. The lists
  // its handlers refer to are declared earlier and outlive it.
  auto listener = std::make_unique<BrowserExtractionListener>(*slot.notifier, handlers);

  // The home screen's analyses are not the browser's.
  slot.run(QStringLiteral("https://site.test/home"), ExtractionOwner::home);
  EXPECT_TRUE(decided.isEmpty());
  slot.notifier->cancelExtraction();
  // The listener left the home screen's result alone, so it is cleared by hand before the
  // browser's turn.
  slot.notifier->clearPendingResult();

  slot.run(QStringLiteral("https://site.test/video"), ExtractionOwner::browser);
  EXPECT_EQ(history, QStringList{QStringLiteral("https://site.test/video")});
  EXPECT_EQ(decided, QStringList{QStringLiteral("https://site.test/video")});
  EXPECT_FALSE(slot.notifier->state().pendingVideoInfo);
  // Sixty milliseconds outlast the decision's twenty, so it has ended before the slot is used
  // again.
  app::testing::awaitTask(later(60));

  // An error is handed over once and cleared in the slot.
  slot.notifier->cancelExtraction();
  slot.fail = true;
  slot.run(QStringLiteral("https://site.test/broken"), ExtractionOwner::browser);
  ASSERT_EQ(errors.size(), 1);
  // The handler puts the address after the error text, so checking the end leaves the wording of
  // the error open.
  EXPECT_TRUE(errors[0].endsWith(QLatin1String("https://site.test/broken")));
  EXPECT_FALSE(slot.notifier->state().error);

  // A screen gone while its decision runs is not touched when the decision ends.
  slot.notifier->cancelExtraction();
  slot.fail = false;
  // Captures the listener pointer itself, to see after the pause that it has been reset. The
  // decision must therefore still be waiting when reset() is called below.
  handlers.onDecision = [&decided, &listener](VideoInfo info, downloads::ProxyRouteSnapshot) -> QCoro::Task<void> {
    decided << info.url;
    co_await later(20);
    EXPECT_EQ(listener, nullptr);
  };
  listener->setHandlers(handlers);
  slot.run(QStringLiteral("https://site.test/closing"), ExtractionOwner::browser);
  listener.reset();
  app::testing::awaitTask(later(60));
  // The two are the "video" and "closing" addresses; the home screen's went to another owner and
  // the broken one to onError.
  EXPECT_EQ(decided.size(), 2);
}

}  // namespace
}  // namespace app::browser
