// The adapters as the container builds them, over real child processes: stand-in yt-dlp and
// gallery-dl programs that refuse a command line out of order and answer made-up channels,
// authors and profiles. Each source is opened through one probe call of a coordinator.
#include "features/browse/browse_providers.h"

#include "core/errors/result.h"
#include "core/tools/binary_manager.h"
#include "features/engines/public/gallery/gallery_dl_data_source.h"
#include "features/executions/public/data/youtube_playlist_repository.h"
#include "features/explore/public/youtube_search_repository.h"
#include "features/following/public/data/youtube_channel_repository.h"
#include "features/intake/public/domain/url_classifier_service.h"
#include "support/await_task.h"
#include "support/fake_source_tools.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <memory>

namespace app::browse {
namespace {

using testing::awaitTask;
using testing::FakeSourceToolRun;

class SourceBrowseToolRunsTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // Has to come first, because everything below is placed in the temporary folder.
    TempDirTest::SetUp();
    tools_ = std::make_unique<testing::FakeSourceTools>(tempDir().path());
    core::BinaryManager::Options toolOptions;
    toolOptions.dataFolder = tempDir().filePath(QStringLiteral("data"));
    toolOptions.systemTools.folders = {tools_->folder()};
    toolOptions.systemTools.usePath = false;
    binaries_ = std::make_shared<core::BinaryManager>(std::move(toolOptions));
    engines::GalleryDlDataSource::Options galleryOptions;
    // A plain pointer that owns nothing. binaries_ is declared before gallery_, so it is destroyed
    // after it; keep that order.
    galleryOptions.binaryManager = binaries_.get();
    gallery_ = std::make_shared<engines::GalleryDlDataSource>(std::move(galleryOptions));

    SourceBrowseProviders::Dependencies deps;
    // A local copy for the lambda to capture, so the callback shares ownership of the data source
    // and does not reach it through the fixture.
    std::shared_ptr<engines::GalleryDlDataSource> gallery = gallery_;
    deps.instagramProfilePage = [gallery](QString url, std::optional<QString> cookiesFile,
                                          std::optional<QString> cookiesFromBrowser, int startIndex, int endIndex,
                                          std::optional<QString> proxyUrl) {
      return gallery->extractInstagramProfilePage(std::move(url), std::move(cookiesFile), std::move(cookiesFromBrowser),
                                                  startIndex, endIndex, std::move(proxyUrl));
    };
    // The lease as the built-in browser's store gives it: a fresh owner-only file, removed when
    // handed back.
    const QString folder = tempDir().path();
    // The link is ignored, so any source that asks gets a lease. Each path is noted before it is
    // handed out, which lets the tests count leases even after the files are gone.
    deps.cookiesFileForUrl = [this, folder](QString) -> QCoro::Task<std::optional<QString>> {
      const QString path = testing::FakeSourceTools::writeCookieFile(folder);
      leased.append(path);
      co_return path;
    };
    // Notes the path and then deletes the file. When released equals leased, every file was handed
    // back exactly once and in the order it was given.
    deps.releaseCookiesFile = [this](const QString& path) {
      released.append(path);
      QFile::remove(path);
    };
    // The three yt-dlp repositories are given the program's path directly, while gallery-dl is
    // found through the binary manager.
    executions::YouTubePlaylistRepository::Config playlist;
    playlist.ytDlpPath = tools_->ytDlpPath();
    following::YouTubeChannelRepository::Config channel;
    channel.ytDlpPath = tools_->ytDlpPath();
    explore::YouTubeSearchRepository::Config search;
    search.ytDlpPath = tools_->ytDlpPath();
    // Links are sorted by the classifier service itself, not by a fixed hint, so a test's link has
    // to be one that it recognises.
    factory_ = std::make_shared<SourceProbeCoordinatorFactory>(
        [](const QString& input) { return intake::UrlClassifierService::instance().classifySource(input); },
        SourceBrowseProviders::buildAdapters(deps, std::make_shared<executions::YouTubePlaylistRepository>(playlist),
                                             std::make_shared<following::YouTubeChannelRepository>(channel),
                                             std::make_shared<explore::YouTubeSearchRepository>(search)));
    // One coordinator serves all probes of a test, so later probes run on whatever state earlier
    // ones left in it.
    coordinator_ = factory_->create();
  }

  // Blocks until the probe ends. The limit is 60 seconds because real processes are started, some
  // probes more than once. Default options ask for no particular page or scope.
  SourceProbeOutcome probe(const QString& input, SourceProbeOptions options = {}) {
    return awaitTask(coordinator_->probe(input, std::move(options)), std::chrono::seconds(60));
  }

  // Every run the tools saw took its command line as given; the link came last after "--".
  void expectOrderlyRuns() const {
    // Refused means that the tool rejected the form of its command line. A run turned away by the
    // age wall is a normal answer and does not count here.
    for (const FakeSourceToolRun& run : tools_->runs()) {
      EXPECT_FALSE(run.refused) << run.tool.toStdString() << ": " << run.refusal.toStdString() << " in "
                                << run.arguments.join(u' ').toStdString();
    }
  }

  // Gives an empty list when there is no result, so a failed probe shows up as a plain mismatch
  // and not as a crash.
  static QStringList titles(const SourceProbeOutcome& outcome) {
    QStringList out;
    if (!outcome.result) return out;
    for (const SourceBrowseEntry& entry : outcome.result->page.entries) out.append(entry.title);
    return out;
  }

  // Null both when there was no error and when the error is of another type, as a dynamic_cast of
  // a null pointer is null. The pointer belongs to the outcome and must not be kept longer than
  // it.
  static const SourceBrowseException* browseFailure(const SourceProbeOutcome& outcome) {
    return dynamic_cast<const SourceBrowseException*>(outcome.error.get());
  }

  std::unique_ptr<testing::FakeSourceTools> tools_;
  std::shared_ptr<core::BinaryManager> binaries_;
  std::shared_ptr<engines::GalleryDlDataSource> gallery_;
  std::shared_ptr<SourceProbeCoordinatorFactory> factory_;
  std::unique_ptr<SourceProbeCoordinator> coordinator_;
  // Cookie file paths in the order they were given out, over the whole test.
  QStringList leased;
  // Cookie file paths in the order they came back.
  QStringList released;
};

// Follows one channel through its tabs. Only the videos tab meets the wall, so the lease count
// goes to 1, then 2, and stays there for the rest.
TEST_F(SourceBrowseToolRunsTest, ChannelTabsRetryBehindTheAgeWallWithAnOwnerOnlyCookieFileThenDeleteIt) {
  const QString channel = QStringLiteral("https://www.youtube.com/@agewall");

  // Videos: anonymous first, refused by the wall, then once more with the lease.
  SourceProbeOutcome videos = probe(channel);
  ASSERT_EQ(videos.state, SourceProbeState::resolved) << (videos.error ? videos.error->toString().toStdString() : "");
  EXPECT_EQ(videos.result->kind, SourceKind::channel);
  EXPECT_EQ(videos.result->title, QStringLiteral("Age Wall"));
  ASSERT_EQ(videos.result->page.entries.size(), 20);
  EXPECT_EQ(videos.result->page.entries.first().id, QStringLiteral("agewall0001"));
  ASSERT_TRUE(videos.result->page.nextCursor);
  // Exactly two runs: the anonymous one and a single retry. A third would mean that the retry
  // repeats itself.
  QList<FakeSourceToolRun> runs = tools_->runsFor(QStringLiteral("/@agewall/videos"));
  ASSERT_EQ(runs.size(), 2);
  EXPECT_FALSE(runs[0].arguments.contains(QStringLiteral("--cookies")));
  ASSERT_EQ(leased.size(), 1);
  // Takes the flag and the argument after it, which must be the very path that was leased.
  EXPECT_EQ(runs[1].arguments.mid(runs[1].arguments.indexOf(QStringLiteral("--cookies")), 2),
            (QStringList{QStringLiteral("--cookies"), leased.first()}));
  // Mode 600 lets only the owner read and write. It is the mode recorded by the tool during the
  // run, since the file no longer exists when the test looks.
  EXPECT_EQ(runs[1].cookieMode, QStringLiteral("600"));
  EXPECT_EQ(released, leased);
  EXPECT_FALSE(QFileInfo::exists(leased.first()));
  // One run of 21 positions reads a page and whether there is another.
  EXPECT_EQ(runs[1].arguments.mid(runs[1].arguments.indexOf(QStringLiteral("--playlist-start")), 4),
            (QStringList{QStringLiteral("--playlist-start"), QStringLiteral("1"), QStringLiteral("--playlist-end"),
                         QStringLiteral("21")}));

  // The next page walks into the wall again and gets a fresh lease of its own.
  SourceProbeOptions next;
  // The cursor says where to go on and the page number goes with it; both come from having read
  // page 1.
  next.cursor = videos.result->page.nextCursor;
  next.pageNumber = 2;
  const SourceProbeOutcome second = probe(channel, next);
  ASSERT_EQ(second.state, SourceProbeState::resolved);
  EXPECT_EQ(second.result->page.entries.first().index, 21);
  // One lease for each page. The first file was deleted when it was handed back, so it could not
  // have been used again.
  EXPECT_EQ(leased.size(), 2);
  EXPECT_EQ(released, leased);

  // Shorts and streams open anonymously.
  SourceProbeOptions shortsTab;
  shortsTab.scopeOverride = SourceInputScope::shorts;
  const SourceProbeOutcome shorts = probe(channel, shortsTab);
  ASSERT_EQ(shorts.state, SourceProbeState::resolved);
  EXPECT_EQ(titles(shorts),
            (QStringList{QStringLiteral("Short 1"), QStringLiteral("Short 2"), QStringLiteral("Short 3")}));
  // Three entries do not fill a page of 20, so nothing follows.
  EXPECT_EQ(shorts.result->page.hasMore, false);
  SourceProbeOptions streamsTab;
  streamsTab.scopeOverride = SourceInputScope::streams;
  const SourceProbeOutcome streams = probe(channel, streamsTab);
  ASSERT_EQ(streams.state, SourceProbeState::resolved);
  // An empty tab resolves with no entries; it is not treated as a failure.
  EXPECT_TRUE(streams.result->page.entries.isEmpty());
  // Unchanged from before, which shows that neither tab asked for cookies.
  EXPECT_EQ(leased.size(), 2);

  // Playlists: the channel's page for its header, then its playlists as rows that open.
  SourceProbeOptions playlistsTab;
  playlistsTab.scopeOverride = SourceInputScope::playlists;
  const SourceProbeOutcome playlists = probe(channel, playlistsTab);
  ASSERT_EQ(playlists.state, SourceProbeState::resolved)
      << (playlists.error ? playlists.error->toString().toStdString() : "");
  EXPECT_EQ(titles(playlists), (QStringList{QStringLiteral("Trips"), QStringLiteral("Food")}));
  EXPECT_EQ(playlists.result->page.entries.first().kind, SourceEntryKind::collection);
  // Rows of kind collection are of use only if the result also says that they can be opened.
  EXPECT_TRUE(playlists.result->supports(SourceCapability::openChild));
  // The header is read once, in a run separate from the one that lists the playlists.
  EXPECT_EQ(tools_->runsFor(QStringLiteral("/@agewall/about")).size(), 1);

  // A playlist opened from there is a source of its own.
  const SourceProbeOutcome trips = probe(playlists.result->page.entries.first().canonicalUrl);
  ASSERT_EQ(trips.state, SourceProbeState::resolved) << (trips.error ? trips.error->toString().toStdString() : "");
  EXPECT_EQ(titles(trips), (QStringList{QStringLiteral("Trip 1"), QStringLiteral("Trip 2"), QStringLiteral("Trip 3")}));
  // Placed last so that it covers every run above, the anonymous attempts and the retries
  // included.
  expectOrderlyRuns();
}

// Checks, link by link, that a tool's failure becomes the right kind of error, and that cookies go
// to gallery-dl but not to yt-dlp.
TEST_F(SourceBrowseToolRunsTest, AuthorAndProfileFailuresReachTheirKinds) {
  struct Case {
    const char* link;
    SourceProbeState state;
    // Empty in two situations: the probe resolves, or it fails with an error that is not a
    // SourceBrowseException. The state tells them apart.
    std::optional<SourceBrowseFailureKind> kind;
    const char* text;  // the failure's text holds this
    const char* tool;
  };
  const Case cases[] = {
      {"https://www.tiktok.com/@brokenauthor", SourceProbeState::failed, SourceBrowseFailureKind::sourceUnavailable,
       "TikTok could not load this author. Open the profile in Browser, then retry.", "yt-dlp"},
      {"https://www.instagram.com/private.ann/", SourceProbeState::failed,
       SourceBrowseFailureKind::authenticationRequired, "Sign in to Instagram to load this profile.", "gallery-dl"},
      // Anything else is passed on as the tool said it.
      {"https://www.instagram.com/gone.user/", SourceProbeState::failed, std::nullopt, "could not be found",
       "gallery-dl"},
      {"https://www.tiktok.com/@dancer", SourceProbeState::resolved, std::nullopt, "", "yt-dlp"},
      {"https://www.instagram.com/ann.example/", SourceProbeState::resolved, std::nullopt, "", "gallery-dl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // The run list would otherwise build up over the links, and the first run checked below would
    // belong to an earlier case. The lease lists are not reset, so they cover all links so far.
    tools_->clearRuns();
    const SourceProbeOutcome outcome = probe(QString::fromLatin1(c.link));
    EXPECT_EQ(outcome.state, c.state) << (outcome.error ? outcome.error->toString().toStdString() : "");
    if (c.kind) {
      ASSERT_TRUE(browseFailure(outcome));
      EXPECT_EQ(browseFailure(outcome)->kind(), *c.kind);
    } else if (c.state == SourceProbeState::failed) {
      // An unrecognised failure must not be dressed up as a browse failure, so the cast has to
      // give null.
      EXPECT_FALSE(browseFailure(outcome));
    }
    if (outcome.error) {
      // A browse failure carries a text meant for the user, while any other error is searched in
      // its full string form.
      const QString text = browseFailure(outcome) ? browseFailure(outcome)->message() : outcome.error->toString();
      EXPECT_TRUE(text.contains(QLatin1String(c.text))) << text.toStdString();
    }
    const QList<FakeSourceToolRun> runs = tools_->runs();
    ASSERT_FALSE(runs.isEmpty());
    // The first run shows which tool the link was routed to, even when the probe failed.
    EXPECT_EQ(runs.first().tool, QLatin1String(c.tool));
    const bool instagram = QLatin1String(c.tool) == QLatin1String("gallery-dl");
    if (outcome.result) {
      EXPECT_EQ(outcome.result->kind, SourceKind::author);
      // The Instagram profile has 6 posts in all; the TikTok author fills a first page of 20.
      EXPECT_EQ(outcome.result->page.entries.size(), instagram ? 6 : 20);
    }
    // Instagram reads with the built-in browser's cookies, owner-only and gone after the run;
    // TikTok authors never take them.
    for (const FakeSourceToolRun& run : runs) {
      // Comparing with the flag checks both ways: each gallery-dl run must have cookies and no
      // yt-dlp run may have them.
      EXPECT_EQ(run.arguments.contains(QStringLiteral("--cookies")), instagram);
      if (instagram) EXPECT_EQ(run.cookieMode, QStringLiteral("600"));
    }
    // Holds for failed probes too, so a lease is returned even when the tool ends in an error.
    EXPECT_EQ(released, leased);
    for (const QString& path : leased) EXPECT_FALSE(QFileInfo::exists(path));
    expectOrderlyRuns();
  }
}

}  // namespace
}  // namespace app::browse
