#include "features/browse/data/source_browse_adapters.h"
#include "features/browse/public/domain/source_probe_coordinator.h"

#include "core/errors/result.h"
#include "features/downloads/records/video_info.h"
#include "features/engines/public/article/article_visual_metadata.h"
#include "features/engines/public/gallery/gallery_dl_analysis.h"
#include "features/engines/public/gallery/gallery_dl_events.h"
#include "features/following/public/data/youtube_channel_repository.h"
#include "support/await_task.h"

#include <QCoro/QCoroTimer>
#include <QCoro/QCoroTask>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace app::browse {
namespace {

using testing::awaitTask;

// Builds an untyped failure. Its text comes back from toString with "Exception: " in front, as the
// "no listing" check at the end shows, while a cast to SourceBrowseException yields null.
core::ExceptionPtr plain(const QString& text) { return std::make_shared<const core::PlainException>(text); }

// Sets the input, page and cursor and leaves the rest of the hint at its defaults. Tests that
// depend on platform, input kind or scope set those fields on the returned request before probing.
SourceBrowseRequest requestFor(QString input, int page = 1, std::optional<QString> cursor = std::nullopt) {
  SourceBrowseRequest request;
  request.hint.input = std::move(input);
  request.pageNumber = page;
  request.cursor = std::move(cursor);
  return request;
}

// Gives null when the result holds no exception or one of another type, so callers assert on the
// pointer before reading it. The pointer does not own the exception; use it only while the result
// is alive.
const SourceBrowseException* browseFailure(const core::Result<SourceBrowseResult>& result) {
  return dynamic_cast<const SourceBrowseException*>(result.exceptionOrNull().get());
}

// Positions count from 1 and both ends are included, with the range cut off at count. For example,
// count 5 with range 4 to 10 yields id4 and id5, and a start beyond count yields an empty list.
QList<YouTubeSearchResult> searchResults(int count, int start, int end) {
  QList<YouTubeSearchResult> out;
  for (int position = start; position <= end && position <= count; ++position) {
    YouTubeSearchResult result;
    result.id = QStringLiteral("id%1").arg(position);
    result.title = QStringLiteral("Result %1").arg(position);
    result.url = QStringLiteral("https://www.youtube.com/watch?v=id%1").arg(position);
    result.durationSeconds = 60;
    out.append(result);
  }
  return out;
}

// ---- coordinator ----

// Answers each probe only when the test opens its gate, so the test decides the finishing order.
class GatedAdapter final : public SourceBrowseAdapter {
 public:
  // Refusing everything but searches is what lets the "none" input, which gets the empty kind, end
  // as unsupported without a probe being started.
  bool supports(const SourceInputHint& hint) const override { return hint.inputKind == SourceInputKind::search; }
  QCoro::Task<core::Result<SourceBrowseResult>> probe(SourceBrowseRequest request) override {
    // Ownership is shared between the suspended coroutine and the gates list: the list lets a test
    // reach the timer, and the local copy keeps it alive while it is being awaited.
    auto gate = std::make_shared<QTimer>();
    gate->setSingleShot(true);
    // Running but far off: opening it restarts it at once.
    gate->start(std::chrono::hours(1));
    // Both lists are filled before the first suspension. The task runs up to its await as soon as
    // it is called, so tests can count gates right after starting a probe, without running the
    // event loop.
    gates.append(gate);
    requests.append(request);
    co_await *gate;
    // Two ways of failing: "throw" must match exactly and lets an exception escape the coroutine,
    // while any input containing "fail", such as "anchored fail", returns an ordinary failed
    // result. The coordinator is expected to turn both into an outcome.
    if (request.hint.input == u"throw") throw std::runtime_error("adapter broke");
    if (request.hint.input.contains(u"fail")) co_return core::Result<SourceBrowseResult>::failure(plain(QStringLiteral("no")));
    SourceBrowseResult result;
    result.rawInput = request.hint.input;
    result.page.pageNumber = request.pageNumber;
    co_return core::Result<SourceBrowseResult>::success(std::move(result));
  }
  QString adapterName() const override { return QStringLiteral("gated"); }

  // The index is the order in which probes reached the adapter, across all coordinators sharing
  // it. Nothing resumes inside this call; the timer fires once the event loop runs.
  void open(qsizetype index) { gates.at(index)->start(0); }

  QList<std::shared_ptr<QTimer>> gates;
  QList<SourceBrowseRequest> requests;
};

// Stands in for the input parser and steers by prefix: "none" gives a kind the gated adapter
// refuses, "anchored" adds an anchor at 45, and other text is a plain search. An input like
// "anchored fail" combines the anchor with a failing probe.
SourceInputHint searchHint(const QString& input) {
  SourceInputHint hint;
  hint.input = input;
  hint.inputKind = input.startsWith(u"none") ? SourceInputKind::empty : SourceInputKind::search;
  hint.platform = core::VideoPlatform::youtube;
  if (input.startsWith(u"anchored")) {
    hint.anchor = SourceAnchor{QStringLiteral("x"), 45};
  }
  return hint;
}

struct CoordinatorFixture {
  // Must stay declared above the factory, whose initializer copies this pointer. The test keeps
  // its own handle so it can open gates and read requests.
  std::shared_ptr<GatedAdapter> adapter = std::make_shared<GatedAdapter>();
  SourceProbeCoordinatorFactory factory{searchHint, {adapter}, [] { return std::optional<QString>(QStringLiteral("http://proxy.test:8080")); }};
};

// Two probes overlap on one coordinator, and the older one must come out stale even when it
// finishes first. Being overtaken by a newer start is what counts, not arriving late.
TEST(SourceProbeCoordinatorTest, OnlyTheNewestProbeAppliesWhateverTheFinishingOrder) {
  for (const bool firstFinishesFirst : {true, false}) {
    SCOPED_TRACE(firstFinishesFirst);
    CoordinatorFixture fixture;
    std::unique_ptr<SourceProbeCoordinator> coordinator = fixture.factory.create();
    // The outcomes are declared before the tasks because the wrapper coroutine writes to them
    // through a reference after it resumes.
    std::optional<SourceProbeOutcome> older;
    std::optional<SourceProbeOutcome> newer;
    auto run = [](QCoro::Task<SourceProbeOutcome> task, std::optional<SourceProbeOutcome>& out) -> QCoro::Task<> {
      out = co_await std::move(task);
    };
    QCoro::Task<> a = run(coordinator->probe(QStringLiteral("one")), older);
    QCoro::Task<> b = run(coordinator->probe(QStringLiteral("two")), newer);
    ASSERT_EQ(fixture.adapter->gates.size(), 2);
    fixture.adapter->open(firstFinishesFirst ? 0 : 1);
    fixture.adapter->open(firstFinishesFirst ? 1 : 0);
    // Waits for both outcomes, since the checks below dereference each of them. If one does not
    // arrive in time, the assertion leaves the test before that happens.
    ASSERT_TRUE(testing::runUntil([&] { return older && newer; }, std::chrono::seconds(30)));
    EXPECT_EQ(older->state, SourceProbeState::stale);
    EXPECT_EQ(newer->state, SourceProbeState::resolved);
    // The proxy comes from the factory's callback, not from the probe call, so this shows the
    // coordinator adding it to the request it hands to the adapter.
    EXPECT_EQ(fixture.adapter->requests.first().proxyUrl, QStringLiteral("http://proxy.test:8080"));
  }
}

TEST(SourceProbeCoordinatorTest, InvalidateThrowsFailuresAndAnchors) {
  CoordinatorFixture fixture;
  std::unique_ptr<SourceProbeCoordinator> coordinator = fixture.factory.create();
  std::optional<SourceProbeOutcome> outcome;
  auto run = [](QCoro::Task<SourceProbeOutcome> task, std::optional<SourceProbeOutcome>& out) -> QCoro::Task<> {
    out = co_await std::move(task);
  };
  QCoro::Task<> pending = run(coordinator->probe(QStringLiteral("one")), outcome);
  // No second probe is started here, so the stale answer can come only from this call. It has to
  // happen before the gate opens, while the probe is still waiting.
  coordinator->invalidate();
  fixture.adapter->open(0);
  ASSERT_TRUE(testing::runUntil([&] { return outcome.has_value(); }, std::chrono::seconds(30)));
  EXPECT_EQ(outcome->state, SourceProbeState::stale);

  // A coordinator that goes away while its probe runs leaves a stale answer behind.
  outcome.reset();
  {
    // Destroyed at the end of the block with its probe still suspended, so the resumed coroutine
    // must cope without its coordinator. Its gate has index 1 because the adapter is shared and
    // gate 0 belonged to the first probe.
    std::unique_ptr<SourceProbeCoordinator> shortLived = fixture.factory.create();
    pending = run(shortLived->probe(QStringLiteral("one")), outcome);
  }
  fixture.adapter->open(1);
  ASSERT_TRUE(testing::runUntil([&] { return outcome.has_value(); }, std::chrono::seconds(30)));
  EXPECT_EQ(outcome->state, SourceProbeState::stale);

  // An empty page means the caller named none. The last field is the page number the adapter
  // should receive; for the unsupported row it is not checked, as no request is made.
  struct Case {
    const char* input;
    std::optional<int> page;
    SourceProbeState state;
    int requestedPage;
  };
  // The two "anchored fail" rows differ only in the page. With none given, the anchor at 45 leads
  // to page 3, matching pages of 20 where page 3 holds 41 to 60, and a failure asks for the anchor
  // fallback. With page 2 given, that page is requested and the failure is an ordinary one.
  const Case cases[] = {{"throw", 1, SourceProbeState::failed, 1},
                        {"fail", std::nullopt, SourceProbeState::failed, 1},
                        {"anchored fail", std::nullopt, SourceProbeState::anchorFallbackRequired, 3},
                        {"anchored fail", 2, SourceProbeState::failed, 2},
                        {"none", std::nullopt, SourceProbeState::unsupported, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Serves as both the old count and the index of the next gate. Two gates were used above, so
    // the first case finds 2 here and opens gate 2.
    const qsizetype before = fixture.adapter->gates.size();
    outcome.reset();
    SourceProbeOptions options;
    options.pageNumber = c.page;
    pending = run(coordinator->probe(QString::fromLatin1(c.input), options), outcome);
    // An unsupported input does not reach the adapter, so there is no new gate to open, and
    // opening one at this index would run past the end of the list.
    if (c.state != SourceProbeState::unsupported) {
      ASSERT_EQ(fixture.adapter->gates.size(), before + 1);
      fixture.adapter->open(before);
    }
    ASSERT_TRUE(testing::runUntil([&] { return outcome.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(outcome->state, c.state);
    // Leaves the loop before the request check, because the last recorded request would still be
    // the one from the previous case.
    if (c.state == SourceProbeState::unsupported) {
      EXPECT_FALSE(outcome->error);
      continue;
    }
    EXPECT_EQ(fixture.adapter->requests.last().pageNumber, c.requestedPage);
    ASSERT_TRUE(outcome->error);
  }
}

// ---- adapters over stand-in loaders ----

TEST(YouTubeSearchBrowseAdapterTest, QueryRowKindsAndPages) {
  QList<std::pair<QString, std::pair<int, int>>> calls;
  // Nine plain videos, three of them altered. Row 2 becomes a playlist and row 3 a channel, both
  // without a duration. Row 4 has a playlist address whose list value is only an encoded space,
  // and it must stay a media entry.
  QList<YouTubeSearchResult> results = searchResults(9, 1, 9);
  results[1].url = QStringLiteral("https://www.youtube.com/playlist?list=PL1");
  results[1].durationSeconds.reset();
  results[2].url = QStringLiteral("https://www.youtube.com/@someone");
  results[2].durationSeconds.reset();
  results[3].url = QStringLiteral("https://www.youtube.com/playlist?list=%20");
  // Returns the same nine rows whatever range is asked for, so what the adapter requested is seen
  // only through the recorded calls.
  LegacyYouTubeSearchBrowseAdapter adapter([&](QString url, int start, int end, std::optional<QString>)
                                               -> QCoro::Task<core::Result<QList<YouTubeSearchResult>>> {
    calls.append({url, {start, end}});
    co_return core::Result<QList<YouTubeSearchResult>>::success(results);
  });
  // The outer blanks must be gone from both the title and the search address, while the inner ones
  // become %20 in the address.
  const auto page = awaitTask(adapter.probe(requestFor(QStringLiteral("  cats and dogs  "))));
  ASSERT_TRUE(page.isSuccess());
  const SourceBrowseResult& result = page.dataOrThrow();
  EXPECT_EQ(result.title, QStringLiteral("cats and dogs"));
  EXPECT_EQ(calls.first().first, QStringLiteral("https://www.youtube.com/results?search_query=cats%20and%20dogs"));
  // The first page asks for 21 rows, one more than the 20 it can show, so an extra row would
  // reveal a further page. Nine came back, hence no more.
  EXPECT_EQ(calls.first().second, std::make_pair(1, 21));
  ASSERT_EQ(result.page.entries.size(), 9);
  EXPECT_EQ(result.page.hasMore, false);
  EXPECT_EQ(result.page.entries.at(1).kind, SourceEntryKind::collection);
  EXPECT_EQ(result.page.entries.at(2).kind, SourceEntryKind::publisher);
  EXPECT_EQ(result.page.entries.at(3).kind, SourceEntryKind::media);
  EXPECT_TRUE(result.supports(SourceCapability::openChild));

  // The plus sign decodes to a space, so this address carries a blank query. It must fail before
  // the loader runs, which the call count at the end of the test confirms.
  const auto blank = awaitTask(adapter.probe(requestFor(QStringLiteral("https://www.youtube.com/results?search_query=+"))));
  ASSERT_TRUE(blank.isFailure());
  EXPECT_EQ(blank.exceptionOrNull()->toString(), QStringLiteral("Exception: A YouTube search query is required"));

  // A 10,000-character query is one bounded run, like any other.
  const auto longQuery = awaitTask(adapter.probe(requestFor(QString(10000, u'q'))));
  EXPECT_TRUE(longQuery.isSuccess());
  // Three probes but two loads: the first query and the long one. The blank query added none.
  EXPECT_EQ(calls.size(), 2);
}

// Makes a channel with videos c1 up to the given count. A count of 0 gives a channel with no
// videos.
following::ChannelRangeLoad channelLoad(int count) {
  following::ChannelRangeLoad load;
  load.channel.id = QStringLiteral("UC1");
  load.channel.title = QStringLiteral("Channel");
  for (int i = 1; i <= count; ++i) {
    executions::PlaylistVideo video;
    video.id = QStringLiteral("c%1").arg(i);
    video.url = QStringLiteral("https://www.youtube.com/watch?v=c%1").arg(i);
    load.videos.append(video);
  }
  return load;
}

// The first load goes out without cookies. Only an age-wall error leads to the resolver and, if it
// yields a file, to one more load with that file, which must be released afterwards.
TEST(YouTubeChannelBrowseAdapterTest, RetriesOnceWithACookieFileBehindAnAgeWall) {
  struct Case {
    const char* name;
    bool cookieAvailable;
    bool secondSucceeds;
    const char* firstError;
    int expectedLoads;
    bool expectSignIn;
    bool expectSuccess;
  };
  // Expected loads count calls to the range loader: 2 when the retry happens, 1 when there is no
  // cookie to retry with, and 1 for a connection error, which a cookie would not help. Only the
  // missing cookie becomes a sign-in failure.
  const Case cases[] = {
      {"age wall, cookie, success", true, true, "ERROR: Sign in to confirm your age. This video may be inappropriate for some users.", 2, false, true},
      {"age wall without cookie", false, true, "ERROR: Sign in to confirm your age. This video may be inappropriate for some users.", 1, true, false},
      {"network error, no cookie lookup", true, true, "ERROR: Unable to download webpage: Connection refused", 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<std::optional<QString>> cookieFiles;
    QList<QString> urls;
    int resolved = 0;
    QStringList released;
    ChannelBrowseLoaders loaders;
    loaders.range = [&](QString url, int, int, std::optional<QString> cookieFile)
        -> QCoro::Task<core::Result<following::ChannelRangeLoad>> {
      urls.append(url);
      cookieFiles.append(cookieFile);
      // A load without a cookie file fails in each case, so success can come only from the retry.
      if (!cookieFile || !c.secondSucceeds) {
        co_return core::Result<following::ChannelRangeLoad>::failure(plain(QString::fromLatin1(c.firstError)));
      }
      // 21 videos are one more than a page holds: the page should show 20 entries and offer a
      // cursor for the next one.
      co_return core::Result<following::ChannelRangeLoad>::success(channelLoad(21));
    };
    loaders.cookieResolver = [&](QString) -> QCoro::Task<std::optional<QString>> {
      ++resolved;
      // An empty answer means no cookie file could be had, so the adapter has nothing to retry
      // with.
      if (!c.cookieAvailable) co_return std::nullopt;
      co_return QStringLiteral("/run/user/cookies-1.txt");
    };
    loaders.releaseCookieFile = [&](const QString& path) { released.append(path); };
    LegacyYouTubeChannelBrowseAdapter adapter(loaders);
    SourceBrowseRequest request = requestFor(QStringLiteral("https://www.youtube.com/@someone/shorts"));
    request.hint.scopeOverride = SourceInputScope::shorts;
    const auto page = awaitTask(adapter.probe(request));
    EXPECT_EQ(urls.size(), c.expectedLoads);
    EXPECT_EQ(urls.first(), QStringLiteral("https://www.youtube.com/@someone/shorts"));
    EXPECT_FALSE(cookieFiles.first());
    EXPECT_EQ(page.isSuccess(), c.expectSuccess);
    if (c.expectSuccess) {
      EXPECT_EQ(cookieFiles.last(), QStringLiteral("/run/user/cookies-1.txt"));
      // Comparing the whole list checks that the path was handed back exactly once, so neither a
      // forgotten nor a doubled release would pass.
      EXPECT_EQ(released, QStringList{QStringLiteral("/run/user/cookies-1.txt")});
      EXPECT_EQ(page.dataOrThrow().page.entries.size(), 20);
      EXPECT_TRUE(page.dataOrThrow().page.nextCursor);
    }
    if (c.expectSignIn) {
      ASSERT_TRUE(browseFailure(page));
      EXPECT_EQ(browseFailure(page)->kind(), SourceBrowseFailureKind::authenticationRequired);
      EXPECT_EQ(browseFailure(page)->message(), QStringLiteral("Sign in to YouTube in Browser, then retry."));
    }
    // Checks that the resolver was not even asked, which the load count alone could not show.
    if (QString::fromLatin1(c.firstError).contains(u"Connection refused")) EXPECT_EQ(resolved, 0);
  }
}

// Calls the static normalisers directly, without a loader. Known failure texts become typed
// exceptions with a message for the user, and unknown ones pass through unchanged.
TEST(AuthorBrowseAdaptersTest, FailuresAreNormalised) {
  // The wording is in capitals, so the match must recognise it in that form too.
  const auto tiktok = LegacyTikTokAuthorBrowseAdapter::normalizeFailure(
      plain(QStringLiteral("ERROR: [TikTok] user: UNABLE TO EXTRACT SECONDARY USER ID")));
  const auto* unavailable = dynamic_cast<const SourceBrowseException*>(tiktok.get());
  ASSERT_TRUE(unavailable);
  EXPECT_EQ(unavailable->kind(), SourceBrowseFailureKind::sourceUnavailable);
  EXPECT_EQ(unavailable->message(), QStringLiteral("TikTok could not load this author. Open the profile in Browser, then retry."));

  const auto signIn = LegacyInstagramAuthorBrowseAdapter::normalizeFailure(plain(QStringLiteral("HTTP Error 401 Unauthorized")));
  ASSERT_TRUE(dynamic_cast<const SourceBrowseException*>(signIn.get()));
  const core::ExceptionPtr notFound = plain(QStringLiteral("HTTP Error 404 Not Found"));
  // Compares pointers, not texts: a failure that is not recognised must come back as the same
  // object, not as a new one with an equal message.
  EXPECT_EQ(LegacyInstagramAuthorBrowseAdapter::normalizeFailure(notFound), notFound);

  // The Instagram publisher is the user name after an at sign, else the display name.
  for (const bool withUser : {true, false}) {
    LegacyInstagramAuthorBrowseAdapter adapter([withUser](QString url, int, int, std::optional<QString>)
                                                   -> QCoro::Task<core::Result<engines::InstagramProfilePage>> {
      engines::InstagramProfilePage page;
      page.profileUrl = url;
      page.title = QStringLiteral("Display");
      if (withUser) page.username = QStringLiteral("someone");
      engines::InstagramProfilePost post;
      post.id = QStringLiteral("p1");
      post.url = QStringLiteral("https://www.instagram.com/p/p1/");
      page.posts = {post};
      co_return core::Result<engines::InstagramProfilePage>::success(page);
    });
    const auto result = awaitTask(adapter.probe(requestFor(QStringLiteral("https://www.instagram.com/someone/"))));
    ASSERT_TRUE(result.isSuccess());
    // Having no user name must fall back to the bare display name, without an at sign in front.
    EXPECT_EQ(result.dataOrThrow().publisher->name, withUser ? QStringLiteral("@someone") : QStringLiteral("Display"));
  }
}

TEST(DirectMediaBrowseAdaptersTest, TikwmIdsAndStructuredArticlePages) {
  engines::GalleryDlInfo info;
  engines::GalleryDlItem item;
  // Holds no numeric ID, so at first the ID can come only from the address. The short link has
  // none and yields nothing, while the full link yields the number after /video/.
  item.filename = QStringLiteral("short_name");
  info.items = {item};
  EXPECT_FALSE(TikwmDirectMediaBrowseAdapter::canonicalId(info, QStringLiteral("https://vm.tiktok.com/ZMabc/")));
  EXPECT_EQ(TikwmDirectMediaBrowseAdapter::canonicalId(info, QStringLiteral("https://www.tiktok.com/@a/video/7312345678/")),
            QStringLiteral("7312345678"));
  // Now the file name starts with digits, so even the short link gets an ID: 7399999999, without
  // the "_hd.mp4" part.
  info.items[0].filename = QStringLiteral("7399999999_hd.mp4");
  EXPECT_EQ(TikwmDirectMediaBrowseAdapter::canonicalId(info, QStringLiteral("https://vm.tiktok.com/ZMabc/")),
            QStringLiteral("7399999999"));
  // The load itself succeeds but holds no items, and the address is a short link. With no ID from
  // either source, the adapter must turn this success into a failure.
  TikwmDirectMediaBrowseAdapter tikwm([](QString, std::optional<QString>) -> QCoro::Task<core::Result<engines::GalleryDlInfo>> {
    co_return core::Result<engines::GalleryDlInfo>::success(engines::GalleryDlInfo{});
  });
  const auto noId = awaitTask(tikwm.probe(requestFor(QStringLiteral("https://vm.tiktok.com/ZMabc/"))));
  ASSERT_TRUE(noId.isFailure());
  EXPECT_EQ(noId.exceptionOrNull()->toString(), QStringLiteral("Exception: TikWM returned no canonical TikTok post ID"));

  engines::ArticleVisualMetadata article;
  article.title = QStringLiteral("Article");
  // 45 candidates fill two pages of 20 and leave 5 for the third, which covers a full page and a
  // short last page.
  for (int i = 1; i <= 45; ++i) {
    engines::StructuredArticleMediaCandidate candidate;
    candidate.contentUrl = QStringLiteral("https://cdn.test/clip%1.mp4?token=x").arg(i);
    candidate.thumbnailUrl = QStringLiteral("https://cdn.test/poster%1.jpg").arg(i);
    article.structuredMedia.append(candidate);
  }
  const QString url = QStringLiteral("https://news.test/story");
  const SourceBrowseResult page1 = LegacyDirectMediaBrowseAdapter::structuredArticleResult(article, url, 1);
  EXPECT_EQ(page1.page.nextCursor, QStringLiteral("structured:20"));
  // The entry ID joins the 1-based position with the media address minus its query, so "?token=x"
  // is dropped and a changed token would not change the ID.
  EXPECT_EQ(page1.page.entries.first().id, QStringLiteral("structured:1:https://cdn.test/clip1.mp4"));
  const SourceBrowseResult page3 = LegacyDirectMediaBrowseAdapter::structuredArticleResult(article, url, 3);
  ASSERT_EQ(page3.page.entries.size(), 5);
  // Page 3 skips the first 40 candidates. The index counts through the whole article, so it begins
  // at 41 and does not restart on each page.
  EXPECT_EQ(page3.page.entries.first().index, 41);
  EXPECT_EQ(page3.page.hasMore, false);
  EXPECT_FALSE(page3.page.nextCursor);
  // Cut down to one candidate, the article counts as a single media item, so paging and
  // downloading the whole set are no longer offered.
  article.structuredMedia = article.structuredMedia.mid(0, 1);
  const SourceBrowseResult single = LegacyDirectMediaBrowseAdapter::structuredArticleResult(article, url, 1);
  EXPECT_EQ(single.kind, SourceKind::singleMedia);
  EXPECT_FALSE(single.supports(SourceCapability::page));
  EXPECT_FALSE(single.supports(SourceCapability::downloadEntire));
}

TEST(DirectMediaBrowseAdaptersTest, KnownPlatformsAndMediaFilesSkipTheListingAndRefuseLaterPages) {
  // These counters tell which loaders were consulted. The listing loader fails on purpose, so a
  // first page that depended on it could not succeed.
  int listings = 0;
  int articles = 0;
  LegacyDirectMediaBrowseAdapter adapter(
      [&](QString, int, int) -> QCoro::Task<core::Result<PlaylistListing>> {
        ++listings;
        co_return core::Result<PlaylistListing>::failure(plain(QStringLiteral("no listing")));
      },
      [](QString url) -> QCoro::Task<core::Result<downloads::VideoInfo>> {
        downloads::VideoInfo info;
        info.url = url;
        info.mediaId = QStringLiteral("123");
        info.title = QStringLiteral("Clip");
        co_return core::Result<downloads::VideoInfo>::success(info);
      },
      [&](QString, std::optional<QString>) -> QCoro::Task<engines::ArticleVisualMetadata> {
        ++articles;
        co_return engines::ArticleVisualMetadata{};
      });
  // The platform and kind are set by hand because the request helper does not derive them from the
  // address.
  SourceBrowseRequest vimeo = requestFor(QStringLiteral("https://vimeo.com/123"));
  vimeo.hint.platform = core::VideoPlatform::vimeo;
  vimeo.hint.inputKind = SourceInputKind::singleMedia;
  const auto single = awaitTask(adapter.probe(vimeo));
  ASSERT_TRUE(single.isSuccess());
  EXPECT_EQ(single.dataOrThrow().kind, SourceKind::singleMedia);
  EXPECT_EQ(listings, 0);
  // The same request with just the page changed: a single item has nothing beyond page 1, so the
  // probe must fail with its own message, not the listing's.
  vimeo.pageNumber = 2;
  const auto later = awaitTask(adapter.probe(vimeo));
  ASSERT_TRUE(later.isFailure());
  EXPECT_EQ(later.exceptionOrNull()->toString(), QStringLiteral("Exception: Direct media has no later page"));

  SourceBrowseRequest file = requestFor(QStringLiteral("https://unknown.test/movie.mp4"));
  // The kind alone would rule this address out; it is marked probeable, and the media file is then
  // accepted without asking for an article or a listing.
  file.hint.inputKind = SourceInputKind::unsupported;
  file.hint.isProbeable = true;
  EXPECT_TRUE(awaitTask(adapter.probe(file)).isSuccess());
  EXPECT_EQ(articles, 0);
  // The count is still zero after three probes, so the refused second page of the Vimeo address
  // did not ask for a listing either.
  EXPECT_EQ(listings, 0);
  // A later page of a media file still asks the listing, and answers with its failure.
  file.pageNumber = 2;
  const auto fileLater = awaitTask(adapter.probe(file));
  ASSERT_TRUE(fileLater.isFailure());
  EXPECT_EQ(fileLater.exceptionOrNull()->toString(), QStringLiteral("Exception: no listing"));
  // Up from 0 to 1, so the listing was asked exactly once, by this last probe.
  EXPECT_EQ(listings, 1);
}

}  // namespace
}  // namespace app::browse
