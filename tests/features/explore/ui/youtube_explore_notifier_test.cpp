// The explore screen's modes and the detail chain against a scripted analysis: which runs it makes,
// with which client and time limit, and which outcome reaches the panel.

#include "features/explore/ui/youtube_explore_notifier.h"

#include "core/errors/result.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/engines/public/ytdlp/ytdlp_error_classifier.h"
#include "features/explore/domain/youtube_search_filters.h"
#include "features/explore/ui/youtube_search_notifier.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <deque>

namespace app::explore {
namespace {

using namespace std::chrono_literals;
using engines::YtDlpErrorType;
using Detail = core::Result<downloads::VideoInfo>;

struct Run {
  QString url;
  std::optional<QString> client;
  std::optional<QString> browser;
  std::optional<QString> proxy;
  std::chrono::seconds limit;
};

// Answers each run with the next scripted outcome (success when the script is used up), after
// `delay` or, for an address of `held`, once it is released.
struct ScriptedAnalysis {
  std::deque<std::optional<YtDlpErrorType>> script;
  QList<Run> runs;
  QStringList held;

  YouTubeExploreNotifier::Analysis function() {
    return [this](engines::YtDlpAnalysisRequest request, std::chrono::seconds limit) -> QCoro::Task<Detail> {
      runs.append({request.url, request.extractorClient, request.cookiesFromBrowser, request.proxyUrl, limit});
      std::optional<YtDlpErrorType> failure;
      if (!script.empty()) {
        failure = script.front();
        script.pop_front();
      }
      const QString url = request.url;
      do co_await QCoro::sleepFor(2ms);
      while (held.contains(url));
      if (failure) {
        co_return Detail::failure(std::make_shared<const engines::YtDlpFailure>(
            engines::YtDlpException{*failure, QStringLiteral("ERROR: no"), {}}));
      }
      downloads::VideoInfo info;
      info.url = url;
      info.title = QStringLiteral("detail of ") + url;
      co_return Detail::success(info);
    };
  }
};

YouTubeSearchResult video(const QString& id) {
  YouTubeSearchResult r;
  r.id = id;
  r.title = id;
  r.durationSeconds = 60;
  r.url = QStringLiteral("https://www.youtube.com/watch?v=") + id;
  return r;
}

std::unique_ptr<YouTubeExploreNotifier> notifierOver(ScriptedAnalysis& analysis, std::optional<QString> browser = {}) {
  YouTubeExploreNotifier::Dependencies deps;
  deps.analyse = analysis.function();
  deps.proxyResolver = [] { return std::optional<QString>(QStringLiteral("http://127.0.0.1:9")); };
  deps.cookiesBrowser = [browser] { return browser; };
  return std::make_unique<YouTubeExploreNotifier>(std::move(deps));
}

TEST(YouTubeExploreNotifierTest, TheClientChainRunsWhileTheFailureIsRetryable) {
  struct Case {
    const char* name;
    std::deque<std::optional<YtDlpErrorType>> script;
    std::optional<QString> browser;
    QList<std::pair<std::optional<QString>, std::chrono::seconds>> runs;
    bool loaded;
  };
  using C = std::optional<QString>;
  const Case cases[] = {
      {"sign-in twice, then android",
       {YtDlpErrorType::loginRequired, YtDlpErrorType::loginRequired},
       std::nullopt,
       {{C(), 30s}, {C("mweb,web"), 45s}, {C("android"), 60s}},
       true},
      {"not found ends at once", {YtDlpErrorType::notFound}, std::nullopt, {{C(), 30s}}, false},
      {"bot wall and formats through every client, with the chosen browser",
       {YtDlpErrorType::botWall, YtDlpErrorType::formatNotAvailable, YtDlpErrorType::botWall,
        YtDlpErrorType::loginRequired, YtDlpErrorType::botWall},
       C("firefox"),
       {{C(), 30s}, {C("mweb,web"), 45s}, {C("android"), 60s}, {C("android_creator"), 75s}, {C("tv_embedded"), 90s}},
       false},
      {"a network failure after a retry ends the chain",
       {YtDlpErrorType::loginRequired, YtDlpErrorType::networkError},
       std::nullopt,
       {{C(), 30s}, {C("mweb,web"), 45s}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedAnalysis analysis;
    analysis.script = c.script;
    auto notifier = notifierOver(analysis, c.browser);
    const YouTubeSearchResult picked = video(QStringLiteral("abcdefghijk"));
    notifier->selectVideo(picked);
    EXPECT_TRUE(notifier->state().isLoadingDetail);
    ASSERT_TRUE(testing::runUntil([&] { return !notifier->state().isLoadingDetail; }, 10s));
    ASSERT_EQ(analysis.runs.size(), c.runs.size());
    for (qsizetype i = 0; i < c.runs.size(); ++i) {
      EXPECT_EQ(analysis.runs[i].url, picked.url);
      EXPECT_EQ(analysis.runs[i].client, c.runs[i].first) << i;
      EXPECT_EQ(analysis.runs[i].limit, c.runs[i].second) << i;
      // Only the browser the user chose, on every run; no other browser is ever read.
      EXPECT_EQ(analysis.runs[i].browser, c.browser) << i;
      EXPECT_EQ(analysis.runs[i].proxy, std::optional<QString>(QStringLiteral("http://127.0.0.1:9")));
    }
    EXPECT_EQ(notifier->state().videoDetail.has_value(), c.loaded);
    EXPECT_EQ(notifier->state().detailError.has_value(), !c.loaded);
    if (!c.loaded) EXPECT_TRUE(notifier->state().detailError->startsWith(QStringLiteral("YtDlpException(")));
  }
}

TEST(YouTubeExploreNotifierTest, OnlyTheOutcomeOfTheCurrentPickIsShown) {
  ScriptedAnalysis analysis;
  const YouTubeSearchResult a = video(QStringLiteral("aaaaaaaaaaa"));
  const YouTubeSearchResult b = video(QStringLiteral("bbbbbbbbbbb"));
  analysis.held = {a.url};
  auto notifier = notifierOver(analysis);
  notifier->selectVideo(a);
  ASSERT_TRUE(testing::runUntil([&] { return analysis.runs.size() == 1; }, 5s));
  notifier->selectVideo(b);
  ASSERT_TRUE(testing::runUntil([&] { return notifier->state().videoDetail.has_value(); }, 5s));
  EXPECT_EQ(notifier->state().videoDetail->url, b.url);
  analysis.held.clear();
  ASSERT_TRUE(testing::runUntil([&] { return analysis.runs.size() == 2; }, 5s));
  testing::runFor(50ms);
  EXPECT_EQ(notifier->state().selectedVideo, b);
  EXPECT_EQ(notifier->state().videoDetail->url, b.url);

  // A channel is shown without an analysis.
  YouTubeSearchResult channel;
  channel.id = QStringLiteral("UCx");
  channel.title = QStringLiteral("X");
  channel.url = QStringLiteral("https://www.youtube.com/@x");
  notifier->selectVideo(channel);
  EXPECT_FALSE(notifier->state().isLoadingDetail);
  EXPECT_FALSE(notifier->state().videoDetail.has_value());
  testing::runFor(20ms);
  EXPECT_EQ(analysis.runs.size(), 2);
  notifier->clearSelection();
  EXPECT_FALSE(notifier->state().selectedVideo.has_value());
}

TEST(YouTubeExploreNotifierTest, ModesDriveTheSearchAndABlankQueryChangesNothing) {
  YouTubeSearchNotifier search(YouTubeSearchNotifier::Dependencies{});
  ScriptedAnalysis analysis;
  YouTubeExploreNotifier::Dependencies deps;
  deps.search = &search;
  deps.analyse = analysis.function();
  YouTubeExploreNotifier notifier(std::move(deps));
  EXPECT_EQ(notifier.state().mode, ExploreMode::discovery);
  notifier.switchToSearch(QStringLiteral("   "));
  EXPECT_EQ(notifier.state().mode, ExploreMode::discovery);
  EXPECT_EQ(search.state(), YouTubeSearchState{});
  YouTubeSearchResult channel;
  channel.id = QStringLiteral("UCc");
  channel.title = QStringLiteral("C");
  channel.url = QStringLiteral("https://www.youtube.com/@c");
  notifier.selectVideo(channel);
  ASSERT_TRUE(notifier.state().selectedVideo.has_value());
  notifier.switchToSearch(QStringLiteral("cats"));
  EXPECT_EQ(notifier.state().mode, ExploreMode::searchResults);
  EXPECT_FALSE(notifier.state().selectedVideo.has_value());
  EXPECT_EQ(search.state().query, QStringLiteral("cats"));
  // Without a repository the search fails; going back clears it.
  ASSERT_TRUE(testing::runUntil([&] { return !search.state().isLoading; }, 5s));
  notifier.backToDiscovery();
  EXPECT_EQ(notifier.state().mode, ExploreMode::discovery);
  EXPECT_EQ(search.state(), YouTubeSearchState{});
}

}  // namespace
}  // namespace app::explore
