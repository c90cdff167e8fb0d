// The shared playlist entries over stand-in inputs: the reader waits for yt-dlp and is built anew
// only when the JavaScript runtime or the browser choice changes, the signed-in probe, and the
// execution the home screen is to open next.

#include "features/executions/public/data/playlist_execution_providers.h"

#include "core/errors/result.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

namespace app::executions {
namespace {

using app::testing::awaitTask;
using RepositoryResult = core::Result<std::shared_ptr<const YouTubePlaylistRepository>>;

struct ToolWaits {
  int count = 0;
  std::chrono::milliseconds interval{0};
  std::chrono::milliseconds limit{0};
};

PlaylistExecutionProviders::Inputs inputsWith(std::shared_ptr<ToolWaits> waits, std::optional<QString> path,
                                              std::shared_ptr<std::optional<QString>> browser) {
  PlaylistExecutionProviders::Inputs inputs;
  // The captures live in the closure, not in the coroutine frame, so the closure must outlive the
  // running task. The body has no co_await, so the path is ready without any real waiting.
  inputs.ytDlpPath = [waits, path](std::chrono::milliseconds interval,
                                   std::chrono::milliseconds limit) -> QCoro::Task<std::optional<QString>> {
    ++waits->count;
    waits->interval = interval;
    waits->limit = limit;
    co_return path;
  };
  // Reads through the pointer on each call, so a later assignment to *browser in a test reaches
  // providers that were built earlier.
  inputs.cookiesFromBrowser = [browser] { return *browser; };
  inputs.origin = PlaylistLinkOrigin{QStringLiteral("http://127.0.0.1:5"), QStringLiteral("http://127.0.0.1:5")};
  return inputs;
}

TEST(PlaylistExecutionProvidersTest, WithoutYtDlpTheReaderFailsForGoodAfterTheWait) {
  auto waits = std::make_shared<ToolWaits>();
  auto browser = std::make_shared<std::optional<QString>>();
  PlaylistExecutionProviders providers(inputsWith(waits, std::nullopt, browser));
  const RepositoryResult first = awaitTask(providers.youtubePlaylistRepository());
  ASSERT_TRUE(first.isFailure());
  EXPECT_EQ(first.exceptionOrNull()->toString(), QStringLiteral("Exception: yt-dlp binary not found"));
  // The wait polls every 2 seconds and gives up after 600 seconds, ten minutes.
  EXPECT_EQ(waits->interval, std::chrono::seconds(2));
  EXPECT_EQ(waits->limit, std::chrono::seconds(600));
  EXPECT_TRUE(awaitTask(providers.youtubePlaylistRepository()).isFailure());
  EXPECT_EQ(waits->count, 1) << "no second wait until the entry is rebuilt";
  // The enumerator needs the same reader, so it fails along with it.
  EXPECT_TRUE(awaitTask(providers.enumerator()).isFailure());
}

TEST(PlaylistExecutionProvidersTest, ABrowserChoiceChangeGivesTheNextReaderANewRepository) {
  auto waits = std::make_shared<ToolWaits>();
  auto browser = std::make_shared<std::optional<QString>>();
  PlaylistExecutionProviders providers(inputsWith(waits, QStringLiteral("/usr/bin/yt-dlp"), browser));
  const RepositoryResult first = awaitTask(providers.youtubePlaylistRepository());
  ASSERT_TRUE(first.isSuccess());
  EXPECT_EQ(first.dataOrThrow()->config().ytDlpPath, QStringLiteral("/usr/bin/yt-dlp"));
  EXPECT_EQ(first.dataOrThrow()->config().origin, providers.linkOrigin());
  // Compares the shared pointers, not the settings: with no change in the inputs the very same
  // repository object is handed out again.
  EXPECT_EQ(awaitTask(providers.youtubePlaylistRepository()).dataOrThrow(), first.dataOrThrow());

  *browser = QStringLiteral("firefox");
  const RepositoryResult second = awaitTask(providers.youtubePlaylistRepository());
  ASSERT_TRUE(second.isSuccess());
  EXPECT_NE(second.dataOrThrow(), first.dataOrThrow());
  EXPECT_EQ(second.dataOrThrow()->config().cookiesFromBrowser, QStringLiteral("firefox"));
  EXPECT_EQ(first.dataOrThrow()->config().cookiesFromBrowser, std::nullopt) << "a reader kept keeps its values";
}

// The inputs have no yt-dlp path here, so the probe has to answer without a working reader.
TEST(PlaylistExecutionProvidersTest, TheProbeCountsAChosenBrowserElseAsksTheInAppBrowser) {
  auto browser = std::make_shared<std::optional<QString>>(QStringLiteral("  "));
  auto cookieText = std::make_shared<std::optional<QString>>();
  auto asked = std::make_shared<QStringList>();
  PlaylistExecutionProviders::Inputs inputs = inputsWith(std::make_shared<ToolWaits>(), std::nullopt, browser);
  inputs.browserCookies = [cookieText, asked](QString url) -> QCoro::Task<std::optional<QString>> {
    asked->append(url);
    co_return *cookieText;
  };
  PlaylistExecutionProviders providers(std::move(inputs));
  const PlaylistSignedInProbe probe = providers.signedInSessionProbe();
  const QString url = QStringLiteral("https://www.youtube.com/playlist?list=PL1");

  EXPECT_FALSE(awaitTask(probe(url))) << "a blank browser name is no choice; the in-app browser has no session";
  EXPECT_EQ(*asked, QStringList{url});
  *cookieText = QStringLiteral("# Netscape HTTP Cookie File\n");
  // A cookie text holding nothing but the header line already counts as a session: what decides is
  // that a text came back, not its contents.
  EXPECT_TRUE(awaitTask(probe(url)));
  *browser = QStringLiteral("chrome");
  *cookieText = std::nullopt;
  EXPECT_TRUE(awaitTask(probe(url))) << "the choice is read at the call";
  // Still two entries after three probes: with a browser chosen, the in-app browser is not asked.
  // Its cookie text was reset first, so the true result can only come from the choice.
  EXPECT_EQ(asked->size(), 2);
}

// take() hands the id over and clears it, so a second take() gives nothing. Setting the value
// already held emits no further change.
TEST(PlaylistExecutionProvidersTest, ThePendingExecutionIsTakenOnce) {
  PendingPlaylistExecutionOpen pending;
  QSignalSpy changes(&pending, &PendingPlaylistExecutionOpen::changed);
  pending.set(QStringLiteral("exec-1"));
  pending.set(QStringLiteral("exec-1"));
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(pending.take(), QStringLiteral("exec-1"));
  EXPECT_EQ(pending.value(), std::nullopt);
  EXPECT_EQ(pending.take(), std::nullopt);
  // The earlier id is gone by now, so an accepted blank would show up in take().
  pending.set(QStringLiteral("  "));
  EXPECT_EQ(pending.take(), std::nullopt) << "a blank id is ignored";
  EXPECT_EQ(pending.value(), std::nullopt);
}

}  // namespace
}  // namespace app::executions
