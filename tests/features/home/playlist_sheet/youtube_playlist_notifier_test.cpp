// The playlist loading state over a stand-in reader and anchor loader (YouTube links cannot reach
// loopback): linked video first or deferred, anchored page windows, mixes, the pinned video, the
// selection rules and results that are no longer current.

#include "features/home/playlist_sheet/youtube_playlist_notifier.h"

#include "core/errors/result.h"
#include "features/downloads/records/video_info.h"
#include "features/downloads/records/video_preview.h"
#include "support/await_task.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <memory>

namespace app::home::playlist_loading_test {
namespace {

using app::testing::awaitTask;
using executions::PlaylistInfo;
using executions::PlaylistListing;
using executions::PlaylistReadOptions;
using executions::PlaylistVideo;

const executions::PlaylistLinkOrigin kOrigin{QStringLiteral("http://127.0.0.1:9"), QStringLiteral("http://127.0.0.1:9")};

// Pads the position to five digits, so 45 gives "vid00045", the form used in the links below.
QString idAt(qint64 position) { return QStringLiteral("vid%1").arg(position, 5, 10, QLatin1Char('0')); }

// Holds a read until released.
class Gate final : public QObject {
  Q_OBJECT
 public:
  // Read once when a fetch begins; setting it back to false lets later reads pass but does not
  // wake one that already waits.
  bool held = false;
  // Clears held before emitting, so a read started from a resumed coroutine does not stop at the
  // gate again. A signal sent while nobody waits is lost.
  void release() {
    held = false;
    Q_EMIT released();
  }
 Q_SIGNALS:
  void released();
};

// A playlist of `size` entries as the reader answers ranges of it.
struct FakePlaylist {
  QString id = QStringLiteral("PLfake");
  qint64 size = 45;
  // Unset means the reader gives no total, and the notifier has to judge from the number of
  // entries whether more follow.
  std::optional<qint64> reportedCount;
  // Position (1-based) to availability.
  QHash<qint64, QString> availability;
  // Position whose id is replaced (the anchor stands elsewhere).
  QHash<qint64, QString> idOverride;
  // Options of each read in call order, noted before the gate, so a test can see a read that is
  // still held.
  QList<PlaylistReadOptions> reads;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  // Looked at after the gate, when the read is about to answer.
  bool fail = false;

  // Positions are 1-based and the end is included; values below 1 mean the start and the end of
  // the list. With 45 entries, 0 to 100 gives 45; with 150 entries, 101 to 200 gives 50; with 50
  // entries, 61 to 80 gives none, since last is 50 and the loop never runs.
  PlaylistListing range(qint64 start, qint64 end) const {
    PlaylistListing listing;
    listing.info.id = id;
    listing.info.title = QStringLiteral("Fake list");
    listing.info.videoCount = reportedCount;
    const qint64 first = start < 1 ? 1 : start;
    const qint64 last = end < 1 ? size : std::min(end, size);
    for (qint64 p = first; p <= last; ++p) {
      PlaylistVideo video;
      // Title and link are made from this id, so an override changes all three together.
      video.id = idOverride.value(p, idAt(p));
      video.title = QStringLiteral("Title ") + video.id;
      video.url = kOrigin.watchUrl(video.id);
      if (availability.contains(p)) video.availability = availability.value(p);
      listing.videos.append(video);
    }
    return listing;
  }
};

// The data sits behind shared pointers that the lambdas copy, so a test can change it after the
// notifier is built and a coroutine that is still waiting keeps it alive.
struct Fixture {
  std::shared_ptr<FakePlaylist> playlist = std::make_shared<FakePlaylist>();
  // Counts the cookie exports; the number also goes into the file name, which shows which export a
  // read was given.
  std::shared_ptr<int> cookieExports = std::make_shared<int>(0);
  std::shared_ptr<QList<executions::PlaylistAnchorRequest>> anchors =
      std::make_shared<QList<executions::PlaylistAnchorRequest>>();
  // Anchor answers by video id: availability; absent id answers another id.
  std::shared_ptr<QHash<QString, QString>> anchorAvailability = std::make_shared<QHash<QString, QString>>();
  std::unique_ptr<YouTubePlaylistNotifier> notifier;

  Fixture() {
    YouTubePlaylistDependencies deps;
    auto playlistRef = playlist;
    // Works in two steps like the real dependency: this coroutine answers with a fetch function,
    // and that function performs the single reads.
    deps.repository = [playlistRef]() -> QCoro::Task<core::Result<executions::PlaylistFetch>> {
      executions::PlaylistFetch fetch = [playlistRef](QString, PlaylistReadOptions options)
          -> QCoro::Task<core::Result<PlaylistListing>> {
        playlistRef->reads.append(options);
        // A copy of its own keeps the signal's sender alive while the coroutine waits for it.
        std::shared_ptr<Gate> gate = playlistRef->gate;
        if (gate->held) co_await qCoro(gate.get(), &Gate::released);
        if (playlistRef->fail) {
          co_return core::Result<PlaylistListing>::failure(core::PlainException(QStringLiteral("Playlist fetch failed: boom")));
        }
        // The slice is cut when the read resumes, so changes made to the playlist while it was
        // held are included.
        co_return core::Result<PlaylistListing>::success(playlistRef->range(options.startIndex, options.endIndex));
      };
      co_return core::Result<executions::PlaylistFetch>::success(fetch);
    };
    auto anchorsRef = anchors;
    auto availabilityRef = anchorAvailability;
    deps.anchorLoader = [anchorsRef, availabilityRef](executions::PlaylistAnchorRequest request)
        -> QCoro::Task<core::Result<downloads::VideoInfo>> {
      anchorsRef->append(request);
      // Takes what follows the first "v=", so a link ending in "watch?v=abc" gives "abc". The id
      // must be the last parameter.
      const QString id = request.url.section(QStringLiteral("v="), 1);
      downloads::VideoInfo info;
      info.mediaId = id;
      info.title = QStringLiteral("Analysed ") + id;
      info.duration = std::chrono::milliseconds(65'900);
      // An id without an entry, or with an empty one, is answered as itself with no availability
      // set. The value "other" makes the answer carry a different id, and other text becomes the
      // availability.
      if (availabilityRef->contains(id)) {
        const QString value = availabilityRef->value(id);
        if (value == u"other") {
          info.mediaId = QStringLiteral("someoneElse");
        } else if (!value.isEmpty()) {
          info.availability = value;
        }
      }
      co_return core::Result<downloads::VideoInfo>::success(info);
    };
    // Answers any link with the same two texts and no thumbnail, so a thumbnail in the state was
    // not taken from here.
    deps.previewLoader = [](QString) -> QCoro::Task<downloads::VideoPreview> {
      downloads::VideoPreview preview;
      preview.title = QStringLiteral("Preview title");
      preview.uploader = QStringLiteral("Uploader");
      co_return preview;
    };
    deps.proxy = [] { return std::optional<QString>(QStringLiteral("http://127.0.0.1:3128")); };
    deps.cookiesFromBrowser = [] { return std::optional<QString>(QStringLiteral("firefox")); };
    auto exports = cookieExports;
    deps.freshCookiesFile = [exports](QString) -> QCoro::Task<std::optional<QString>> {
      ++*exports;
      co_return QStringLiteral("/tmp/cookies-%1.txt").arg(*exports);
    };
    deps.origin = kOrigin;
    notifier = std::make_unique<YouTubePlaylistNotifier>(std::move(deps));
  }

  // Refers to the notifier's current state; a test that compares before and after has to take a
  // copy.
  const YouTubePlaylistState& state() const { return notifier->state(); }
  // Start and end of each read so far, in order, for comparing with the expected ranges at a
  // glance.
  QList<std::pair<qint64, qint64>> ranges() const {
    QList<std::pair<qint64, qint64>> out;
    for (const PlaylistReadOptions& read : playlist->reads) out.append({read.startIndex, read.endIndex});
    return out;
  }
};

using Ranges = QList<std::pair<qint64, qint64>>;

TEST(YouTubePlaylistNotifierTest, EmbeddedVideoIdOfLinks) {
  const struct {
    const char* url;
    std::optional<QString> id;
  } cases[] = {
      {"https://www.youtube.com/watch?v=abc&list=PL1", QStringLiteral("abc")},
      {"  https://m.youtube.com/watch?v=%20abc%20  ", QStringLiteral("abc")},
      {"https://youtu.be/xyz?list=PL1", QStringLiteral("xyz")},
      {"https://youtube.com/shorts/s1", QStringLiteral("s1")},
      {"https://www.youtube.com/embed/e1", QStringLiteral("e1")},
      {"https://www.youtube.com/live/l1", QStringLiteral("l1")},
      {"https://www.youtube.com/shorts/s1/extra", std::nullopt},
      {"https://www.youtube.com/playlist?list=PL1", std::nullopt},
      {"https://notyoutube.com/watch?v=abc", std::nullopt},
      {"https://www.youtube.com/watch?v=", std::nullopt},
      {"not a link at all", std::nullopt},
  };
  // Blanks around the link and encoded blanks inside the id are dropped. The host must be
  // YouTube's own and not merely end in its name, a short link with an extra path part is refused,
  // and an empty v gives no id.
  for (const auto& c : cases) {
    EXPECT_EQ(YouTubePlaylistNotifier::embeddedVideoId(QString::fromUtf8(c.url)), c.id) << c.url;
  }
}

TEST(YouTubePlaylistNotifierTest, DeferredLinkShowsItsVideoAtOnceThenThePlaylistReplacesIt) {
  Fixture f;
  const QString link = QStringLiteral("https://www.youtube.com/watch?v=vid00007&list=PLfake");
  // The second argument asks for the deferred way: the preview is shown and the list is left for
  // loadPlaylist. The blanks in front check that the stored link is trimmed.
  awaitTask(f.notifier->loadInitial(QStringLiteral("  ") + link, true));
  const YouTubePlaylistState& s = f.state();
  EXPECT_EQ(s.url, link);
  ASSERT_EQ(s.videos.size(), 1);
  EXPECT_EQ(s.videos[0].title, QStringLiteral("Preview title"));
  EXPECT_EQ(s.videos[0].channel, QStringLiteral("Uploader"));
  EXPECT_EQ(s.videos[0].thumbnail, QStringLiteral("http://127.0.0.1:9/vi/vid00007/hqdefault.jpg"));
  EXPECT_EQ(s.selectedVideoIds, QStringList{QStringLiteral("vid00007")});
  EXPECT_TRUE(s.isLinkedVideoOnly);
  EXPECT_FALSE(s.hasMore);
  EXPECT_TRUE(f.playlist->reads.isEmpty()) << "the playlist itself is not read yet";

  // The link carries no index, so there is no page to aim at and the read starts at the beginning.
  awaitTask(f.notifier->loadPlaylist(link));
  EXPECT_FALSE(f.state().isLinkedVideoOnly);
  EXPECT_EQ(f.state().videos.size(), 45);
  EXPECT_EQ(f.state().selectedVideoIds, QStringList{QStringLiteral("vid00007")}) << "the link's video is among them";
  EXPECT_EQ(f.ranges(), (Ranges{{0, 100}}));
  EXPECT_FALSE(f.state().hasMore) << "45 of 45 without a count, fewer than a first read";
}

TEST(YouTubePlaylistNotifierTest, LookedUpLinkedVideoFailsForUnavailableOrOtherVideo) {
  const struct {
    const char* answer;
    std::optional<QString> error;
  } cases[] = {
      {"", std::nullopt},
      {"private", QStringLiteral("Bad state: Requested video is unavailable")},
      {"other", QStringLiteral("Bad state: Requested video was not returned")},
  };
  // The empty answer is the successful row; the other two must end in an error with loading
  // switched off.
  for (const auto& c : cases) {
    Fixture f;
    f.anchorAvailability->insert(QStringLiteral("abc"), QString::fromUtf8(c.answer));
    awaitTask(f.notifier->loadInitial(QStringLiteral("https://youtu.be/abc?list=PL2"), false));
    EXPECT_FALSE(f.state().isLoading);
    EXPECT_EQ(f.state().error, c.error) << c.answer;
    ASSERT_EQ(f.anchors->size(), 1);
    EXPECT_EQ(f.anchors->at(0).proxyUrl, QStringLiteral("http://127.0.0.1:3128"));
    // Number 1 means that the single lookup exported cookies exactly once.
    EXPECT_EQ(f.anchors->at(0).cookiesFile, QStringLiteral("/tmp/cookies-1.txt"));
    EXPECT_FALSE(f.anchors->at(0).allowCookieSnapshot);
    if (!c.error) {
      ASSERT_EQ(f.state().videos.size(), 1);
      EXPECT_EQ(f.state().videos[0].durationSeconds, 65) << "whole seconds, truncated";
      EXPECT_EQ(f.state().selectedVideoIds, QStringList{QStringLiteral("abc")});
    }
  }
}

TEST(YouTubePlaylistNotifierTest, GeneratedMixReadsTwentyAndExtendsOnlyOnRequest) {
  Fixture f;
  f.playlist->id = QStringLiteral("RDmix1");
  f.playlist->size = 50;
  f.playlist->reportedCount = 50;
  // The link has an index, but the mix ignores it and reads the first twenty entries. The reported
  // count of 50 is set so that hiding it can be checked.
  awaitTask(f.notifier->loadPlaylist(QStringLiteral("https://www.youtube.com/watch?v=vid00001&list=RDmix1&index=3")));
  EXPECT_EQ(f.ranges(), (Ranges{{0, 20}})) << "no trusted page for a mix";
  EXPECT_EQ(f.state().videos.size(), 20);
  EXPECT_FALSE(f.state().hasMore);
  EXPECT_EQ(f.state().nextMixIndex, 21);
  ASSERT_TRUE(f.state().playlist);
  EXPECT_EQ(f.state().playlist->videoCount, std::nullopt) << "a mix never shows a total";

  awaitTask(f.notifier->loadMore());
  EXPECT_EQ(f.playlist->reads.size(), 1) << "a mix is not extended without asking";
  awaitTask(f.notifier->loadMore(true));
  EXPECT_EQ(f.ranges().last(), (std::pair<qint64, qint64>{21, 40}));
  EXPECT_EQ(f.state().videos.size(), 40);
  EXPECT_EQ(f.state().nextMixIndex, 41);
  // This read covers 41 to 60 and gets just the ten entries left, which does not end the mix; the
  // next one, 61 to 80, comes back empty and does.
  awaitTask(f.notifier->loadMore(true));
  awaitTask(f.notifier->loadMore(true));
  EXPECT_EQ(f.ranges().last(), (std::pair<qint64, qint64>{61, 80}));
  EXPECT_EQ(f.state().nextMixIndex, std::nullopt) << "a read with no entries ends the mix";
}

// Pages hold 20 entries, so index 45 lies on page (45 - 1) / 20 + 1 = 3, positions 41 to 60. The
// page is kept because position 45 really holds the video of the link.
TEST(YouTubePlaylistNotifierTest, TrustedAnchorGivesAPageWindowThatPagesByWindowsOfAHundred) {
  Fixture f;
  f.playlist->size = 250;
  f.playlist->reportedCount = 250;
  awaitTask(f.notifier->loadPlaylist(
      QStringLiteral("https://www.youtube.com/watch?v=vid00045&list=PLfake&index=45")));
  EXPECT_EQ(f.ranges(), (Ranges{{41, 60}}));
  EXPECT_TRUE(f.state().isPageWindow);
  EXPECT_EQ(f.state().currentPage, 3);
  EXPECT_EQ(f.state().pageStartIndex, 41);
  EXPECT_TRUE(f.state().hasMore);
  EXPECT_EQ(f.state().selectedVideoIds, QStringList{QStringLiteral("vid00045")});
  EXPECT_FALSE(f.state().pinnedCurrentVideo);

  // Page 4 covers 61 to 80, outside the loaded 41 to 60, so the whole block of a hundred around it
  // is read.
  awaitTask(f.notifier->loadPage(4));
  EXPECT_EQ(f.ranges().last(), (std::pair<qint64, qint64>{1, 100}));
  EXPECT_EQ(f.state().pageStartIndex, 1);
  EXPECT_EQ(f.state().currentPage, 4);
  EXPECT_EQ(f.state().videos.size(), 100);
  awaitTask(f.notifier->loadPage(2));
  EXPECT_EQ(f.playlist->reads.size(), 2) << "inside the window: only the page changes";
  EXPECT_EQ(f.state().currentPage, 2);
  // Page 13 starts at 241 and so needs the block from 201 to 300, of which the list has 50
  // entries.
  awaitTask(f.notifier->loadPage(13));
  EXPECT_EQ(f.ranges().last(), (std::pair<qint64, qint64>{201, 300}));
  EXPECT_EQ(f.state().pageStartIndex, 201);
  EXPECT_FALSE(f.state().hasMore);
  // Page 14 would start at 261, past the 250 reported, so the request is ignored and page 13
  // stays.
  awaitTask(f.notifier->loadPage(14));
  EXPECT_EQ(f.state().currentPage, 13) << "beyond the reported count";
  EXPECT_EQ(f.state().selectedVideoIds, QStringList{QStringLiteral("vid00045")}) << "the selection survives windows";
  EXPECT_EQ(f.state().selectedVideos().size(), 1);
}

// Position 45 holds another id, so the page read first is given up and the list is read from the
// start. The video of the link is looked up on its own and pinned, and it is selected only if that
// lookup finds it available.
TEST(YouTubePlaylistNotifierTest, AnchorElsewhereReadsFromTheStartAndPinsTheVideo) {
  const struct {
    const char* anchorAvailability;
    bool selected;
  } cases[] = {{"", true}, {"private", false}, {"other", false}};
  for (const auto& c : cases) {
    Fixture f;
    f.playlist->size = 150;
    f.playlist->idOverride.insert(45, QStringLiteral("notTheAnchor"));
    f.anchorAvailability->insert(QStringLiteral("anchorV"), QString::fromUtf8(c.anchorAvailability));
    awaitTask(f.notifier->loadPlaylist(
        QStringLiteral("https://www.youtube.com/watch?v=anchorV&list=PLfake&index=45")));
    EXPECT_EQ(f.ranges(), (Ranges{{41, 60}, {0, 100}})) << c.anchorAvailability;
    EXPECT_FALSE(f.state().isPageWindow);
    EXPECT_EQ(f.state().currentPage, 1);
    EXPECT_TRUE(f.state().hasMore) << "a full first read without a count";
    ASSERT_TRUE(f.state().pinnedCurrentVideo);
    EXPECT_EQ(f.state().pinnedCurrentVideo->id, QStringLiteral("anchorV"));
    EXPECT_EQ(f.state().currentVideoId, QStringLiteral("anchorV"));
    EXPECT_EQ(f.state().isSelected(QStringLiteral("anchorV")), c.selected) << c.anchorAvailability;
    // The conversion makes this a comparison of text; two plain char pointers would be compared by
    // address.
    if (std::string_view(c.anchorAvailability) == "other") {
      EXPECT_EQ(f.state().pinnedCurrentVideo->availability, QStringLiteral("unavailable"));
      EXPECT_TRUE(f.state().pinnedCurrentVideo->title.isEmpty());
    }
  }
}

TEST(YouTubePlaylistNotifierTest, LoadMoreThatBringsInThePinnedVideoUnpinsIt) {
  Fixture f;
  f.playlist->size = 150;
  f.playlist->idOverride.insert(45, QStringLiteral("x"));
  // Position 130 lies beyond the first hundred, so the video stays pinned until the second read
  // brings it in.
  f.playlist->idOverride.insert(130, QStringLiteral("anchorV"));
  awaitTask(f.notifier->loadPlaylist(QStringLiteral("https://www.youtube.com/watch?v=anchorV&list=PLfake&index=45")));
  ASSERT_TRUE(f.state().pinnedCurrentVideo);
  // The title tells where the entry came from: "Analysed" is from the anchor lookup, "Title" from
  // the playlist.
  EXPECT_EQ(f.state().selectedVideos().at(0).title, QStringLiteral("Analysed anchorV"));
  awaitTask(f.notifier->loadMore());
  EXPECT_EQ(f.ranges().last(), (std::pair<qint64, qint64>{101, 200}));
  EXPECT_FALSE(f.state().pinnedCurrentVideo);
  EXPECT_EQ(f.state().selectedVideos().at(0).title, QStringLiteral("Title anchorV")) << "mapped to the listed entry";
  EXPECT_FALSE(f.state().hasMore) << "50 came back, fewer than a range";
}

TEST(YouTubePlaylistNotifierTest, SelectionSkipsVideosThatCannotBePicked) {
  Fixture f;
  f.playlist->size = 5;
  f.playlist->availability.insert(2, QStringLiteral("removed"));
  // Capitals and surrounding blanks check that availability is normalised before it is compared.
  f.playlist->availability.insert(3, QStringLiteral(" Private "));
  // This link names no video, so nothing is selected to begin with.
  awaitTask(f.notifier->loadPlaylist(QStringLiteral("https://www.youtube.com/playlist?list=PLfake")));
  EXPECT_TRUE(f.state().selectedVideoIds.isEmpty());
  f.notifier->toggleSelection(idAt(2));
  EXPECT_TRUE(f.state().selectedVideoIds.isEmpty()) << "a removed video is never ticked";
  f.notifier->setSelectionForVideos(f.state().videos, true);
  // Selecting the whole list leaves out positions 2 and 3 without an error.
  EXPECT_EQ(f.state().selectedVideoIds, (QStringList{idAt(1), idAt(4), idAt(5)}));
  f.notifier->toggleSelection(idAt(4));
  f.notifier->toggleSelection(QStringLiteral("unknownId"));
  // An id not found in the list can still be ticked, since nothing marks it as unavailable; it is
  // just missing from selectedVideos().
  EXPECT_EQ(f.state().selectedVideoIds, (QStringList{idAt(1), idAt(5), QStringLiteral("unknownId")}));
  EXPECT_EQ(f.state().selectedVideos().size(), 2) << "an id without a known entry has no mapping";
  // Clears the ids of the given videos and no others, so the unknown id remains.
  f.notifier->setSelectionForVideos(f.state().videos, false);
  EXPECT_EQ(f.state().selectedVideoIds, QStringList{QStringLiteral("unknownId")});
}

TEST(YouTubePlaylistNotifierTest, TogglingAnIdThatIsOnlyPinnedMapsItToThePinnedEntry) {
  Fixture f;
  f.playlist->size = 60;
  f.playlist->idOverride.insert(45, QStringLiteral("x"));
  awaitTask(f.notifier->loadPlaylist(QStringLiteral("https://www.youtube.com/watch?v=anchorV&list=PLfake&index=45")));
  // The pinned video starts out selected, so the first toggle removes it and the second has to
  // find its entry again. None of the 60 listed entries has this id, so the pinned one must be
  // used.
  f.notifier->toggleSelection(QStringLiteral("anchorV"));
  EXPECT_TRUE(f.state().selectedVideoIds.isEmpty());
  f.notifier->toggleSelection(QStringLiteral("anchorV"));
  ASSERT_EQ(f.state().selectedVideos().size(), 1);
  EXPECT_EQ(f.state().selectedVideos().at(0), *f.state().pinnedCurrentVideo);
}

TEST(YouTubePlaylistNotifierTest, ExactlyAHundredWithoutACountAsksOnceMore) {
  Fixture f;
  // A full first read without a total cannot show whether the list ends there, so hasMore stays
  // true until 101 to 200 comes back empty.
  f.playlist->size = 100;
  awaitTask(f.notifier->loadPlaylist(QStringLiteral("https://www.youtube.com/playlist?list=PLfake")));
  EXPECT_TRUE(f.state().hasMore);
  awaitTask(f.notifier->loadMore());
  EXPECT_EQ(f.ranges(), (Ranges{{0, 100}, {101, 200}}));
  EXPECT_FALSE(f.state().hasMore);
  EXPECT_EQ(*f.cookieExports, 2) << "cookies exported afresh for every read";
  EXPECT_EQ(f.playlist->reads.last().authentication->cookiesFile, QStringLiteral("/tmp/cookies-2.txt"));
  EXPECT_EQ(f.playlist->reads.last().proxyUrl, QStringLiteral("http://127.0.0.1:3128"));
}

TEST(YouTubePlaylistNotifierTest, FailuresKeepWhatWasLoaded) {
  Fixture f;
  f.playlist->fail = true;
  awaitTask(f.notifier->loadPlaylist(QStringLiteral("https://www.youtube.com/playlist?list=PLfake")));
  EXPECT_EQ(f.state().error, QStringLiteral("Exception: Playlist fetch failed: boom"));
  EXPECT_FALSE(f.state().isLoading);
  f.notifier->clearError();
  EXPECT_EQ(f.state().error, std::nullopt);

  f.playlist->fail = false;
  f.playlist->size = 150;
  // A load after a failure starts normally and brings 100 of the 150 entries, which the failing
  // loadMore() below must leave in place.
  awaitTask(f.notifier->loadPlaylist(QStringLiteral("https://www.youtube.com/playlist?list=PLfake")));
  f.playlist->fail = true;
  awaitTask(f.notifier->loadMore());
  EXPECT_EQ(f.state().videos.size(), 100);
  EXPECT_FALSE(f.state().isLoadingMore);
  EXPECT_TRUE(f.state().error.has_value());
}

TEST(YouTubePlaylistNotifierTest, LateResultsChangeNothing) {
  const struct {
    const char* name;
    bool invalidate;
  } cases[] = {{"sheet closed", true}, {"another link loaded", false}};
  for (const auto& c : cases) {
    Fixture f;
    // Set before the load starts, because a read looks at it once on its way in.
    f.playlist->gate->held = true;
    QCoro::Task<void> first = f.notifier->loadPlaylist(QStringLiteral("https://www.youtube.com/playlist?list=PLfake"));
    // The read is logged just before it waits at the gate, so one logged read means the first load
    // is now held there.
    ASSERT_TRUE(app::testing::runUntil([&] { return f.playlist->reads.size() == 1; }, std::chrono::seconds(30)));
    if (c.invalidate) {
      f.notifier->invalidatePendingRequests();
    } else {
      // Opens the gate for the second load without sending the signal, so the first one keeps
      // waiting and finishes last.
      f.playlist->gate->held = false;
      awaitTask(f.notifier->loadPlaylist(QStringLiteral("https://www.youtube.com/playlist?list=PLother")));
    }
    // A copy and not a reference, otherwise the state would be compared with itself.
    const YouTubePlaylistState before = f.state();
    f.playlist->gate->release();
    // The first load must run to its end before the comparison, or a late change would go unseen.
    awaitTask(std::move(first));
    EXPECT_EQ(f.state(), before) << c.name;
  }
}

}  // namespace
}  // namespace app::home::playlist_loading_test

#include "youtube_playlist_notifier_test.moc"
