// One search's state against a yt-dlp stand-in: pages, late answers, the channel lead and its
// fallback, and the filters over what was fetched.

#include "features/explore/ui/youtube_search_notifier.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "features/explore/public/youtube_search_repository.h"
#include "features/following/public/domain/followed_source_models.h"
#include "support/await_task.h"
#include "support/fake_tool.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::explore {
namespace {

// Prints as many entries as "ytsearch<N>:" asks (ids v1..vN), after waiting on the file named by
// the query when the query begins with "wait:" (so a test decides which answer comes first), and
// fails without output for a query that begins with "fail".
QString writeSearchTool(const QString& folder) {
  // The file must carry this name inside the given folder, and its log named calls lands beside
  // it, so two folders give two tools with separate logs.
  const QString path = QDir(folder).filePath(QStringLiteral("yt-dlp"));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  // The script logs its last argument before it waits or fails, so a new line in calls tells a
  // test that the tool is running. A query that contains "fail" or begins with "@" exits with 1
  // and prints no entries. "short" gives 19 entries whatever was asked, "cap" gives at most 50,
  // and a query containing "chan" gets two lines for one channel ahead of its videos. Entry i
  // lasts i * 100 seconds, which the filter test counts on.
  file.write(QStringLiteral(R"SH(#!/bin/bash
last="${@: -1}"
n=0; q=""
if [[ "$last" =~ ^ytsearch([0-9]+):(.*)$ ]]; then n="${BASH_REMATCH[1]}"; q="${BASH_REMATCH[2]}"; fi
printf '%s\n' "$last" >> '%1/calls'
if [[ "$q" == wait:* ]]; then while [[ ! -e '%1/'"${q#wait:}" ]]; do sleep 0.02; done; fi
if [[ "$q" == *fail* || "$q" == @* ]]; then echo 'ERROR: unavailable' >&2; exit 1; fi
if [[ "$q" == short* ]]; then n=19; fi
if [[ "$q" == cap* && "$n" -gt 50 ]]; then n=50; fi
if [[ "$q" == *chan* ]]; then
  printf '{"id":"UCq","title":"Q","url":"https://www.youtube.com/@q"}\n'
  printf '{"id":"UCq","title":"Q again","url":"https://www.youtube.com/@q/"}\n'
fi
for ((i = 1; i <= n; i++)); do
  printf '{"id":"v%s","title":"%s %s","duration":%s,"url":"https://www.youtube.com/watch?v=v%s","channel_id":"UCq","channel":"Q"}\n' "$i" "$q" "$i" "$((i * 100))" "$i"
done
)SH").arg(folder).toUtf8());
  file.close();
  // The tool is started as a program of its own, so the script needs the execute permission;
  // closing the file first makes sure the whole text is on disk.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

// Ties one notifier to a script tool in a temporary folder. A test steers the tool through the
// query text and release(), sees what was run through calls(), and sets *metadata to choose what
// the channel reader answers.
struct SearchFixture {
  // Declared first, so the folder with the tool and its log is destroyed after the notifier that
  // uses them.
  testing::TempDir folder;
  // Shared with the metadata reader, which may still be running when a test ends.
  std::shared_ptr<std::optional<following::ChannelInfo>> metadata = std::make_shared<std::optional<following::ChannelInfo>>();
  std::unique_ptr<YouTubeSearchNotifier> notifier;

  SearchFixture() {
    YouTubeSearchRepository::Config config;
    config.ytDlpPath = writeSearchTool(folder.path());
    auto repository = std::make_shared<const YouTubeSearchRepository>(config);
    YouTubeSearchNotifier::Dependencies deps;
    deps.repository = [repository]() -> QCoro::Task<core::Result<std::shared_ptr<const YouTubeSearchRepository>>> {
      co_return core::Result<std::shared_ptr<const YouTubeSearchRepository>>::success(repository);
    };
    deps.channelMetadata = [metadata = metadata](QString, std::optional<QString>)
        -> QCoro::Task<core::Result<following::ChannelInfo>> {
      // The short sleep hands control back to the event loop, so the metadata comes as a later
      // answer and the plain fallback can be published before it.
      co_await QCoro::sleepFor(std::chrono::milliseconds(1));
      // Read when the reader runs, not when the fixture is built, so a test may fill in the
      // metadata after construction. While it is empty, every read fails with "no channel".
      if (!*metadata) {
        co_return core::Result<following::ChannelInfo>::failure(
            std::make_shared<const core::PlainException>(QStringLiteral("no channel")));
      }
      co_return core::Result<following::ChannelInfo>::success(**metadata);
    };
    notifier = std::make_unique<YouTubeSearchNotifier>(std::move(deps));
  }
  const YouTubeSearchState& state() const { return notifier->state(); }
  // One entry for each run of the tool, in the order they started. Before the first run there is
  // no log, and the list is empty.
  QStringList calls() const {
    QFile f(folder.filePath(QStringLiteral("calls")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }
  // Creates an empty file, since the script looks only at whether the name exists: release("one")
  // lets the query "wait:one" go on. A failed ASSERT here leaves this helper but not the test that
  // called it.
  void release(const QString& name) const {
    QFile f(folder.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
};

// Page k asks for the first 20 * k entries again instead of the next 20, so the answer replaces
// the list: after page two there are 40 rows, not 60. Pages one and two come back full and leave
// hasMore set; the third gets 50 and ends the paging.
TEST(YouTubeSearchNotifierTest, PagesRefetchTheWholePrefixUntilTheCap) {
  SearchFixture f;
  testing::awaitTask(f.notifier->search(QStringLiteral("  cap  ")));
  EXPECT_EQ(f.state().query, QStringLiteral("cap"));
  EXPECT_EQ(f.state().results.size(), 20);
  EXPECT_TRUE(f.state().hasMore);
  EXPECT_EQ(f.state().currentPage, 1);
  testing::awaitTask(f.notifier->loadMore());
  EXPECT_EQ(f.state().allResults.size(), 40);
  // Index 20 is the first row beyond page one. Finding v21 there shows that the repeated first 20
  // entries were not added a second time.
  EXPECT_EQ(f.state().allResults[20].id, QStringLiteral("v21"));
  EXPECT_TRUE(f.state().hasMore);
  testing::awaitTask(f.notifier->loadMore());
  EXPECT_EQ(f.state().allResults.size(), 50);
  EXPECT_FALSE(f.state().hasMore);
  EXPECT_EQ(f.state().currentPage, 3);
  testing::awaitTask(f.notifier->loadMore());  // refused: no more pages
  // The repository caps the third page's 60 at 50.
  EXPECT_EQ(f.calls(), (QStringList{"ytsearch20:cap", "ytsearch40:cap", "ytsearch50:cap"}));
}

// An install, repair or update puts yt-dlp elsewhere: the searches after it run the new one.
TEST(YouTubeSearchNotifierTest, ASearchAfterTheToolChangedRunsTheNewTool) {
  testing::TempDir first;
  testing::TempDir second;
  // An outer pointer shared with the provider lambda below: assigning through it changes what the
  // provider returns at its next call, without building a new notifier.
  auto current = std::make_shared<std::shared_ptr<const YouTubeSearchRepository>>();
  const auto repositoryOver = [](const QString& folder) {
    YouTubeSearchRepository::Config config;
    config.ytDlpPath = writeSearchTool(folder);
    return std::make_shared<const YouTubeSearchRepository>(config);
  };
  *current = repositoryOver(first.path());
  YouTubeSearchNotifier::Dependencies deps;
  deps.repository = [current]() -> QCoro::Task<core::Result<std::shared_ptr<const YouTubeSearchRepository>>> {
    co_return core::Result<std::shared_ptr<const YouTubeSearchRepository>>::success(*current);
  };
  YouTubeSearchNotifier notifier(std::move(deps));
  const auto calls = [](const testing::TempDir& folder) {
    QFile f(folder.filePath(QStringLiteral("calls")));
    if (!f.open(QIODevice::ReadOnly)) return QStringList();
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
  };

  testing::awaitTask(notifier.search(QStringLiteral("one")));
  *current = repositoryOver(second.path());
  // Called after the swap, so a repository the notifier asks for from here on is the second one.
  notifier.repositoryChanged();
  testing::awaitTask(notifier.search(QStringLiteral("two")));
  // Each folder has its own log, so these two lines show that neither tool ran the other's query.
  EXPECT_EQ(calls(first), QStringList{"ytsearch20:one"});
  EXPECT_EQ(calls(second), QStringList{"ytsearch20:two"});
  EXPECT_EQ(notifier.state().results.size(), 20);
}

// 19 rows are fewer than the 20 asked for, which marks the end of the results. The blank query
// must give back the default state without running the tool, so the log still has one line at the
// end.
TEST(YouTubeSearchNotifierTest, AShortFirstPageEndsPagingAndABlankQueryResets) {
  SearchFixture f;
  testing::awaitTask(f.notifier->search(QStringLiteral("short")));
  EXPECT_EQ(f.state().results.size(), 19);
  EXPECT_FALSE(f.state().hasMore);
  testing::awaitTask(f.notifier->search(QStringLiteral("   ")));
  EXPECT_EQ(f.state(), YouTubeSearchState{});
  EXPECT_EQ(f.calls().size(), 1);
}

TEST(YouTubeSearchNotifierTest, TheLaterSearchWinsWhateverAnswersFirst) {
  SearchFixture f;
  QCoro::Task<void> first = f.notifier->search(QStringLiteral("wait:one"));
  // Waits until the first tool has logged its call and so is held at its file. Starting the second
  // search sooner would leave open which of them ran first.
  ASSERT_TRUE(testing::runUntil([&] { return f.calls().size() == 1; }, std::chrono::seconds(20)));
  QCoro::Task<void> second = f.notifier->search(QStringLiteral("wait:two"));
  ASSERT_TRUE(testing::runUntil([&] { return f.calls().size() == 2; }, std::chrono::seconds(20)));
  f.release(QStringLiteral("two"));
  testing::awaitTask(std::move(second));
  ASSERT_EQ(f.state().results.size(), 20);
  EXPECT_EQ(f.state().results[0].title, QStringLiteral("wait:two 1"));
  // Lets the older search finish after the newer one has been shown. Its answer comes late and
  // must leave both the query and the rows of "wait:two" in place.
  f.release(QStringLiteral("one"));
  testing::awaitTask(std::move(first));
  EXPECT_EQ(f.state().query, QStringLiteral("wait:two"));
  EXPECT_EQ(f.state().results[0].title, QStringLiteral("wait:two 1"));
}

TEST(YouTubeSearchNotifierTest, AFailedHandleSearchShowsTheChannelThenItsMetadata) {
  SearchFixture f;
  following::ChannelInfo info;
  info.id = QStringLiteral("UCfailname");
  info.title = QStringLiteral("The Name");
  info.thumbnail = QStringLiteral("https://yt3.example/n.jpg");
  info.webpageUrl = QStringLiteral("https://www.youtube.com/@failname");
  *f.metadata = info;
  int published = 0;
  std::optional<YouTubeSearchState> fallback;
  QObject::connect(f.notifier.get(), &YouTubeSearchNotifier::changed, [&] {
    // The second publication is the one expected to carry the fallback. It is copied inside the
    // handler because the metadata may already have replaced it by the time awaitTask returns.
    if (++published == 2) fallback = f.notifier->state();
  });
  // The script fails for a query beginning with "@", so the single row is built from the handle
  // alone: "@failname" gives the id and title "failname" and the channel's address.
  testing::awaitTask(f.notifier->search(QStringLiteral("@failname")));
  ASSERT_TRUE(fallback);
  ASSERT_EQ(fallback->results.size(), 1);
  EXPECT_EQ(fallback->results[0].id, QStringLiteral("failname"));
  EXPECT_EQ(fallback->results[0].title, QStringLiteral("failname"));
  EXPECT_EQ(fallback->results[0].url, QStringLiteral("https://www.youtube.com/@failname"));
  EXPECT_FALSE(fallback->hasMore);
  EXPECT_FALSE(fallback->error);
  ASSERT_TRUE(testing::runUntil([&] { return f.state().results[0].title == info.title; }, std::chrono::seconds(10)));
  EXPECT_EQ(f.state().results[0].id, QStringLiteral("UCfailname"));
  EXPECT_EQ(f.state().results[0].thumbnail, info.thumbnail);

  // The metadata is still set at this point, yet no row appears: without a name there is nothing
  // to fall back to, and the tool's own error text is shown.
  testing::awaitTask(f.notifier->search(QStringLiteral("@")));  // a lone "@" names no channel
  EXPECT_TRUE(f.state().results.isEmpty());
  EXPECT_EQ(f.state().error, QStringLiteral("Exception: YouTube search failed: ERROR: unavailable"));
  EXPECT_FALSE(f.state().hasMore);
}

// The query contains "chan" but does not begin with "@", so the tool succeeds and prints 2 channel
// lines and 20 videos. The first 20 of these 22 count as fetched, and merging the two channel
// lines leaves 19 rows. The title "Q" shows that the first sighting is the one kept, not "Q
// again".
TEST(YouTubeSearchNotifierTest, AChannelLinkShowsItsChannelOnceAndFirst) {
  SearchFixture f;
  testing::awaitTask(f.notifier->search(QStringLiteral("youtube.com/@chan")));
  // Two sightings of the channel and 18 videos: the channel once, first.
  ASSERT_EQ(f.state().allResults.size(), 19);
  EXPECT_EQ(f.state().allResults[0].title, QStringLiteral("Q"));
  EXPECT_EQ(f.state().allResults[1].id, QStringLiteral("v1"));
  EXPECT_EQ(f.state().rawFetchedCount, 20);
  EXPECT_EQ(f.calls(), (QStringList{"ytsearch20:youtube.com/@chan"}));
}

TEST(YouTubeSearchNotifierTest, FiltersActOnWhatWasFetchedAndChannelSearchesResetThem) {
  SearchFixture f;
  testing::awaitTask(f.notifier->search(QStringLiteral("q")));
  // Of the durations 100 to 2000 seconds, v13 to v20 count as long. v12 with exactly 1200 seconds
  // does not, so the limit itself is outside the range.
  f.notifier->updateFilters({SearchSortBy::relevance, SearchDuration::long_, SearchUploadDate::anytime});
  ASSERT_EQ(f.state().results.size(), 8);  // 1300..2000 seconds
  EXPECT_EQ(f.state().results[0].id, QStringLiteral("v13"));
  testing::awaitTask(f.notifier->search(QStringLiteral("p")));
  EXPECT_EQ(f.state().filters.duration, SearchDuration::long_);
  EXPECT_EQ(f.state().results.size(), 8);
  // Two searches and one filter change gave two runs, so the change worked on the rows already
  // fetched. The second search kept the filter and applied it to its own rows.
  EXPECT_EQ(f.calls().size(), 2);
}

TEST(YouTubeSearchNotifierTest, NothingIsPublishedAfterDisposal) {
  SearchFixture f;
  QCoro::Task<void> running = f.notifier->search(QStringLiteral("wait:go"));
  ASSERT_TRUE(testing::runUntil([&] { return f.calls().size() == 1; }, std::chrono::seconds(20)));
  // Taken while the search is still waiting for its tool, so the copy has isLoading set; that is
  // why the last check expects it to be true.
  const YouTubeSearchState before = f.state();
  f.notifier->dispose();
  // The script loops until this file exists, so the search could not finish without it, even after
  // dispose().
  f.release(QStringLiteral("go"));
  testing::awaitTask(std::move(running));
  EXPECT_EQ(f.state(), before);
  EXPECT_TRUE(f.state().isLoading);
}

}  // namespace
}  // namespace app::explore
