// The playlist library entries over a real database file: YouTube playlists with selections,
// batches and user playlists listed once each in order, following the running session, new
// memberships and a failed read of the user playlists.

#include "features/downloads/public/queue/playlist_library_providers.h"

#include "downloads_notifier_test_support.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// Reads the real database like its base, but counts the reads of the user playlists and can refuse
// them, so a test can tell whether the provider read again and what it does with a failure.
class PlaylistProvidersTestRows final : public DownloadRowStore {
public:
  using DownloadRowStore::DownloadRowStore;

  Task<QList<UserPlaylistSummary>> getUserPlaylists() override {
    // Counted before the refusal is checked, so a refused read counts as well.
    ++playlistReads;
    if (refusePlaylists) {
      co_return core::Result<QList<UserPlaylistSummary>>::failure(
          core::AppException::storage(QStringLiteral("disk I/O error")));
    }
    co_return co_await DownloadRowStore::getUserPlaylists();
  }

  bool refusePlaylists = false;
  int playlistReads = 0;
};

// Tests first write their rows with member and userPlaylist, then call startProviders, and after
// that change the notifier or the database and wait for the library's list to follow.
class PlaylistLibraryProvidersTest : public DownloadsNotifierTest {
protected:
  void SetUp() override {
    DownloadsNotifierTest::SetUp();
    playlistRows_ = replaceRows<PlaylistProvidersTestRows>();
    // Built after the store is replaced, because it takes repository_->rows() as it is at this
    // moment.
    slots_ = std::make_shared<DownloadSlotAdmissionService>(repository_->rows(), [](qint64) { return false; });
  }

  // The library was built from the other two providers and the notifier, so it is released first,
  // and all three go before the base class tears down what they read from.
  void TearDown() override {
    library_.reset();
    playlists_.reset();
    memberships_.reset();
    DownloadsNotifierTest::TearDown();
  }

  // A finished download of the group, created and last changed at `secs`.
  qint64 member(const std::optional<QString>& playlistId, qint64 secs, std::optional<QString> title = std::nullopt,
                std::optional<qint64> index = std::nullopt) {
    // The URL is made from secs, so the members of one test are given different times and thereby
    // different URLs.
    const qint64 id = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/v%1").arg(secs),
                                [&](NewDownloadRow& row) {
                                  row.playlistId = playlistId;
                                  row.playlistTitle = title;
                                  row.playlistIndex = index;
                                });
    // The times are set after the insert because the order of the library depends on them. The one
    // bound value fills both columns, so a member counts as last changed when it was created.
    exec(QStringLiteral("UPDATE downloads SET created_at = ?1, updated_at = ?1 WHERE id = ?2"),
         database::sqlArgs(secs, id));
    return id;
  }

  // Creates a playlist and adds the downloads in the order given, which becomes their order in the
  // library. A failed creation marks the test as failed and yields an empty id instead of stopping
  // here, since a fatal assertion needs a function that returns void.
  QString userPlaylist(const QString& title, std::vector<qint64> downloadIds) {
    auto created = testing::awaitTask(repository_->rows()->createUserPlaylist(title));
    EXPECT_TRUE(created.isSuccess());
    const QString id = created.isSuccess() ? created.dataOrThrow().playlistId : QString();
    if (!downloadIds.empty()) {
      EXPECT_TRUE(testing::awaitTask(repository_->rows()->addToUserPlaylist(std::move(downloadIds), id)).isSuccess());
    }
    return id;
  }

  // Call this once the starting rows are written. The notifier comes first because the playlists
  // and the library are both built on it.
  void startProviders() {
    createNotifier();
    ASSERT_TRUE(settle());
    memberships_ = std::make_shared<UserPlaylistMembershipsProvider>(repository_->rows());
    playlists_ = std::make_shared<UserPlaylistsProvider>(repository_->rows(), notifier_);
    // The library is connected to both providers before either is started, so it is there for
    // their first answers.
    library_ = std::make_shared<PlaylistLibraryProvider>(notifier_, memberships_, playlists_);
    memberships_->start();
    playlists_->start();
  }

  // The keys in the order of the list. Each is a kind and an id, such as batch:batch_b1, so one
  // comparison covers the grouping, the kind and the order.
  QStringList keys() const {
    QStringList out;
    for (const PlaylistLibraryItem& item : library_->items()) out.append(item.key());
    return out;
  }
  // Waits for the list instead of comparing once, since the providers' answers arrive while events
  // are processed.
  bool listsExactly(const QStringList& expected) {
    return pumpUntilTrue([&] { return keys() == expected; });
  }
  // The pointer leads into the library's current list, so look the item up again after anything
  // that may rebuild the list. It is null when no item has the key.
  const PlaylistLibraryItem* item(const QString& key) const {
    for (const PlaylistLibraryItem& one : library_->items()) {
      if (one.key() == key) return &one;
    }
    return nullptr;
  }

  std::shared_ptr<PlaylistProvidersTestRows> playlistRows_;
  std::shared_ptr<UserPlaylistMembershipsProvider> memberships_;
  std::shared_ptr<UserPlaylistsProvider> playlists_;
  std::shared_ptr<PlaylistLibraryProvider> library_;
};

TEST_F(PlaylistLibraryProvidersTest, ARealDatabaseListsEachPlaylistOnceInOrder) {
  // Three rows of one YouTube playlist, two of them under selection ids, have to end up in
  // source:yt_PLtrip. They are written with the indexes 2, 1 and 3, so the expected order 1, 2, 3
  // is neither that of insertion nor that of age.
  const qint64 tripSecond = member(QStringLiteral("yt_PLtrip"), 1000, QStringLiteral("Trip"), 2);
  const qint64 tripFirst = member(QStringLiteral("yt_PLtrip__sel_00112233445566aa"), 1100, std::nullopt, 1);
  const qint64 tripOther = member(QStringLiteral("yt_PLtrip__sel_ffeeddccbbaa9988"), 900, std::nullopt, 3);
  const qint64 newerBatch = member(QStringLiteral("batch_b1"), 3000);
  const qint64 olderBatch = member(QStringLiteral("batch_b2"), 2000);
  member(QStringLiteral("batch_b2"), 2100);
  const qint64 loose = member(std::nullopt, 500);
  // A blank playlist id counts as none: this is the newest row of all, yet no item may appear for
  // it.
  member(QStringLiteral("  "), 4000);
  const QString favourites = userPlaylist(QStringLiteral("Favourites"), {loose, tripSecond});
  const QString empty = userPlaylist(QStringLiteral("Empty"), {});
  const QString later = userPlaylist(QStringLiteral("Later"), {newerBatch});

  startProviders();
  // Sources come before batches and batches before user playlists, and within a kind the latest
  // change leads. batch_b1 changed at 3000 and batch_b2 at 2100, by its second row. Later holds a
  // row of 3000, Favourites' newest is from 1000, and Empty has none, so it comes last.
  const QStringList expected{QStringLiteral("source:yt_PLtrip"), QStringLiteral("batch:batch_b1"),
                             QStringLiteral("batch:batch_b2"),   QStringLiteral("user:") + later,
                             QStringLiteral("user:") + favourites, QStringLiteral("user:") + empty};
  ASSERT_TRUE(listsExactly(expected)) << keys().join(QLatin1Char(' ')).toStdString();
  const PlaylistLibraryItem* trip = item(QStringLiteral("source:yt_PLtrip"));
  EXPECT_EQ(trip->title, QStringLiteral("Trip"));
  ASSERT_EQ(trip->downloads.size(), 3);
  EXPECT_EQ(trip->downloads[0].id, tripFirst);
  EXPECT_EQ(trip->downloads[1].id, tripSecond);
  EXPECT_EQ(trip->downloads[2].id, tripOther);
  const PlaylistLibraryItem* favourite = item(QStringLiteral("user:") + favourites);
  ASSERT_EQ(favourite->downloads.size(), 2);
  EXPECT_EQ(favourite->title, QStringLiteral("Favourites"));
  EXPECT_EQ(favourite->downloads[0].id, loose) << "in the order they were added";
  EXPECT_EQ(item(QStringLiteral("batch:batch_b1"))->title, QStringLiteral("Batch download"));

  // A run of an already listed playlist adds nothing; a new batch run is listed before its rows.
  ASSERT_TRUE(notifier_->ordering().startPlaylistSession(QStringLiteral("trip"), 3, QStringLiteral("yt_PLtrip__sel_0011223344556677"),
                                              QStringLiteral("Trip again")));
  // Compared without waiting for events, so the rebuild has to happen within the call that starts
  // the session. The run's selection id belongs to yt_PLtrip, which is listed already.
  EXPECT_EQ(keys(), expected) << "rebuilt at once from the notifier's state";
  notifier_->ordering().endPlaylistSession(QStringLiteral("trip"));
  ASSERT_TRUE(notifier_->ordering().startPlaylistSession(QStringLiteral("b3"), 2, QStringLiteral("batch_b3"), {}));
  QStringList withRun = expected;
  // Position 3 follows the one source and the two batches, and precedes the first user playlist.
  withRun.insert(3, QStringLiteral("batch:batch_b3"));
  EXPECT_EQ(keys(), withRun) << "an empty item sorts last among its kind";

  // A new membership is heard through the repository's change signal.
  ASSERT_TRUE(testing::awaitTask(repository_->rows()->addToUserPlaylist({olderBatch}, empty)).isSuccess());
  const QString emptyKey = QStringLiteral("user:") + empty;
  // Waits for the member itself, as the playlist was listed before and its key alone would prove
  // nothing.
  ASSERT_TRUE(pumpUntilTrue([&] { return item(emptyKey) && item(emptyKey)->downloads.size() == 1; }));
  // The added download changed at 2000, between Later's 3000 and Favourites' 1000, so the playlist
  // moves up from the last place to the one just before Favourites.
  EXPECT_EQ(keys().indexOf(emptyKey), keys().indexOf(QStringLiteral("user:") + favourites) - 1)
      << "its download changed later than the favourites' ones";
  ASSERT_TRUE(playlists_->latest() && playlists_->latest()->isSuccess());
  EXPECT_EQ(playlists_->latest()->dataOrThrow().size(), 3);
}

// The read counter of the store is the measure here: it has to stand still while a download takes
// its steps, and to rise once a playlist or a member is added.
TEST_F(PlaylistLibraryProvidersTest, TheUserPlaylistsAreReadAgainWhenTheirEntriesChangeNotAtEveryDownloadStep) {
  const qint64 done = member(QStringLiteral("batch_b1"), 3000);
  const qint64 running = insertRow(DownloadStatus::downloading, QStringLiteral("https://example.test/running"));
  const QString mine = userPlaylist(QStringLiteral("Mine"), {done});
  startProviders();
  ASSERT_TRUE(pumpUntilTrue([&] { return playlists_->latest().has_value() && !playlists_->latest()->isFailure(); }));
  // Gives nothing while there is no answer, after a failed read and for an unknown title alike, so
  // it can be polled. The summary is returned as a copy and stays valid when a later read replaces
  // the answer.
  const auto summaryOf = [&](const QString& title) -> std::optional<UserPlaylistSummary> {
    if (!playlists_->latest() || playlists_->latest()->isFailure()) return std::nullopt;
    for (const UserPlaylistSummary& summary : playlists_->latest()->dataOrThrow()) {
      if (summary.title == title) return summary;
    }
    return std::nullopt;
  };
  // The start's read and the watch's first run answer before counting.
  ASSERT_TRUE(pumpUntilTrue([&] {
    // Two reads have to be asked for and the last of them answered. A read still outstanding here
    // could raise the counter later and look as if a download step had caused it.
    return playlists_->readGeneration() >= 2 && playlists_->answeredGeneration() == playlists_->readGeneration();
  }));
  // Waits until the notifier's own state shows a change. An unchanged read counter means something
  // only after that, since before it the notifier may not have heard of the step yet.
  const auto noticed = [&](const auto& seen) { return pumpUntilTrue([&] { return seen(notifier_->state().downloads); }); };
  const auto rowWith = [](const QList<DownloadEntity>& rows, qint64 id) -> const DownloadEntity* {
    for (const DownloadEntity& row : rows) {
      if (row.id == id) return &row;
    }
    return nullptr;
  };

  // A running download's steps change nothing a summary reads.
  const int reads = playlistRows_->playlistReads;
  // The title changes together with the status, so a new title of a download must not cause a read
  // either.
  execWatched(QStringLiteral("UPDATE downloads SET status = 'merging', title = 'Halfway' WHERE id = ?1"),
              database::sqlArgs(running));
  ASSERT_TRUE(noticed([&](const QList<DownloadEntity>& rows) {
    const DownloadEntity* row = rowWith(rows, running);
    return row && row->status == DownloadStatus::merging;
  }));
  execWatched(QStringLiteral("UPDATE downloads SET status = 'downloading' WHERE id = ?1"), database::sqlArgs(running));
  ASSERT_TRUE(noticed([&](const QList<DownloadEntity>& rows) {
    const DownloadEntity* row = rowWith(rows, running);
    return row && row->status == DownloadStatus::downloading;
  }));
  EXPECT_EQ(playlistRows_->playlistReads, reads) << "a read starts at once when the notifier tells, and none did";

  // A new playlist and a member are heard from the playlists' own tables.
  ASSERT_TRUE(testing::awaitTask(repository_->rows()->createUserPlaylist(QStringLiteral("Fresh"))).isSuccess());
  ASSERT_TRUE(pumpUntilTrue([&] { return summaryOf(QStringLiteral("Fresh")).has_value(); }));
  // The new playlist starts without members, so adding the running download has to bring its count
  // to 1.
  ASSERT_TRUE(testing::awaitTask(repository_->rows()->addToUserPlaylist({running}, summaryOf(QStringLiteral("Fresh"))->playlistId))
                  .isSuccess());
  ASSERT_TRUE(pumpUntilTrue([&] {
    const std::optional<UserPlaylistSummary> summary = summaryOf(QStringLiteral("Fresh"));
    return summary && summary->count == 1;
  }));
  // Asks for more reads but not for a number of them, since one change may be heard more than
  // once.
  EXPECT_GT(playlistRows_->playlistReads, reads);
  EXPECT_EQ(summaryOf(QStringLiteral("Mine"))->playlistId, mine);
}

// While the read fails, the memberships are the one source left for user playlists: one with a
// member keeps its item and title, one without members cannot be known.
TEST_F(PlaylistLibraryProvidersTest, AFailedReadOfTheUserPlaylistsLeavesOnlyThemOut) {
  const qint64 row = member(QStringLiteral("batch_b1"), 3000);
  const QString mine = userPlaylist(QStringLiteral("Mine"), {row});
  userPlaylist(QStringLiteral("Nothing yet"), {});
  // Set after the playlists are written and before the providers start, so that their first read
  // is refused already.
  playlistRows_->refusePlaylists = true;

  startProviders();
  // Waits for an answer of either kind, as a failure fills latest() too.
  ASSERT_TRUE(pumpUntilTrue([&] { return playlists_->latest().has_value(); }));
  EXPECT_TRUE(playlists_->latest()->isFailure()) << "the entry reports the failure";
  ASSERT_TRUE(listsExactly({QStringLiteral("batch:batch_b1"), QStringLiteral("user:") + mine}))
      << "a playlist known from its memberships is still listed";
  EXPECT_EQ(item(QStringLiteral("user:") + mine)->title, QStringLiteral("Mine"));

  // The next change of the downloads state reads them again.
  playlistRows_->refusePlaylists = false;
  // Taken before the session starts, so that the read it causes is counted as new.
  const int reads = playlistRows_->playlistReads;
  ASSERT_TRUE(notifier_->ordering().startPlaylistSession(QStringLiteral("b2"), 1, QStringLiteral("batch_b2"), {}));
  // The four are batch_b1, the empty item of the running batch_b2, Mine, and the playlist without
  // members, which can appear only after a read that succeeded.
  ASSERT_TRUE(pumpUntilTrue([&] { return keys().size() == 4; })) << keys().join(QLatin1Char(' ')).toStdString();
  EXPECT_GT(playlistRows_->playlistReads, reads);
  EXPECT_TRUE(playlists_->latest()->isSuccess());
}

TEST(ActivePlaylistContextProviderTest, HoldsTheOpenItemUntilCleared) {
  ActivePlaylistContextProvider context;
  int changes = 0;
  QObject::connect(&context, &ActivePlaylistContextProvider::changed, [&changes] { ++changes; });
  EXPECT_FALSE(context.value());
  context.set(QStringLiteral("user:p1"));
  context.set(QStringLiteral("user:p1"));
  EXPECT_EQ(context.value(), QStringLiteral("user:p1"));
  context.set(std::nullopt);
  EXPECT_FALSE(context.value());
  // Three calls of set but two signals, since setting the value already held changes nothing.
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace app::downloads
