// The enumerator over a stand-in reader: which entries become runnable or skipped items, in which
// positions, with which warning count, the id rule, the flat metadata and the explicit selection.

#include "features/executions/public/domain/playlist_execution_enumerator.h"

#include "core/errors/result.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::executions {
namespace {

using app::testing::awaitTask;

// An origin unlike the real site, so the check of canonicalUrl proves that watch links are built
// from the given origin and not from a fixed one.
const PlaylistLinkOrigin kOrigin{QStringLiteral("http://127.0.0.1:7"), QStringLiteral("http://127.0.0.1:7")};

PlaylistVideo entry(const QString& id, const QString& availability = {}) {
  PlaylistVideo video;
  video.id = id;
  video.title = QStringLiteral("Title ") + id.trimmed();
  // An empty argument leaves the availability unset, which is the usual case of a playable entry,
  // and does not store a blank text.
  if (!availability.isEmpty()) video.availability = availability;
  return video;
}

PlaylistExecutionSession entireSession(QStringList excluded = {}, std::optional<qint64> total = std::nullopt) {
  PlaylistExecutionSession session;
  session.selectionMode = PlaylistExecutionSelectionMode::entirePlaylist;
  session.sourceUrl = QStringLiteral("https://www.youtube.com/playlist?list=PL1");
  session.excludedVideoIds = std::move(excluded);
  // Left unset unless a test gives a total; warnings then come from the entries alone.
  session.reportedTotal = total;
  return session;
}

struct Reads {
  int count = 0;
  QString url;
  PlaylistReadOptions options;
};

// A reader that answers each call with the same entries and keeps the last url and options, so one
// record can serve several enumerators.
PlaylistFetch fetchOf(QList<PlaylistVideo> entries, std::shared_ptr<Reads> reads) {
  return [entries, reads](QString url, PlaylistReadOptions options) -> QCoro::Task<core::Result<PlaylistListing>> {
    ++reads->count;
    reads->url = url;
    reads->options = options;
    co_return core::Result<PlaylistListing>::success(PlaylistListing{{}, entries});
  };
}

// Marks skipped seeds with a star, so one list comparison checks order, content and skipping:
// "gone*" is a skipped entry with the id gone.
QStringList idsOf(const PlaylistEnumerationResult& result) {
  QStringList ids;
  for (const PlaylistExecutionItemSeed& seed : result.seeds) ids << seed.videoId + (seed.skipped ? "*" : "");
  return ids;
}

TEST(PlaylistExecutionEnumeratorTest, CountsBadRepeatedAndSkippedEntriesAndNumbersRunnableFirst) {
  // No reader and no probe are needed, since enumerateEntries works on entries that have already
  // been read.
  const PlaylistExecutionEnumerator enumerator(PlaylistFetch{}, {}, kOrigin);
  // 128 characters is the longest id accepted; the entry with 129 further down is dropped as bad.
  const QString longest(128, QLatin1Char('a'));
  const QList<PlaylistVideo> entries{entry(QStringLiteral("a1")),
                                     entry(QStringLiteral(" a1 ")),
                                     entry(QString(129, QLatin1Char('b'))),
                                     entry(QStringLiteral("has.dot")),
                                     entry(QString()),
                                     entry(longest),
                                     entry(QStringLiteral("gone"), QStringLiteral("removed")),
                                     entry(QStringLiteral("priv"), QStringLiteral("Private")),
                                     entry(QStringLiteral("c_3-")),
                                     entry(QStringLiteral("skipme"))};
  const PlaylistEnumerationResult result =
      enumerator.enumerateEntries(entries, entireSession({QStringLiteral("skipme")}), false);
  // Runnable entries keep their order from the list and the skipped ones follow. " a1 " is trimmed
  // and counts as a repeat of a1, and the excluded id does not appear at all.
  EXPECT_EQ(idsOf(result), (QStringList{"a1", longest, "c_3-", "gone*", "priv*"}));
  // Positions run on without gaps over both groups, so here the runnable seeds have 0 to 2 and the
  // skipped ones 3 and 4.
  for (qsizetype i = 0; i < result.seeds.size(); ++i) EXPECT_EQ(result.seeds[i].position, i);
  EXPECT_EQ(result.warningCount, 4 + 2) << "repeat, 129 characters, dot, empty; two skipped; the exclusion alone adds none";
  EXPECT_EQ(result.seeds[0].canonicalUrl, QStringLiteral("http://127.0.0.1:7/watch?v=a1"));
  EXPECT_EQ(result.seeds[0].flatMetadataJson, QStringLiteral(R"({"title":"Title a1"})"));
  EXPECT_EQ(result.seeds[3].title, QStringLiteral("Title gone"));
  // A skipped seed keeps its title but gets no flat metadata.
  EXPECT_EQ(result.seeds[3].flatMetadataJson, std::nullopt);

  const PlaylistEnumerationResult signedIn =
      enumerator.enumerateEntries(entries, entireSession({QStringLiteral("skipme")}), true);
  // With an account the private entry becomes runnable and returns to its place from the list,
  // before c_3-. The removed one stays skipped, as signing in does not bring it back.
  EXPECT_EQ(idsOf(signedIn), (QStringList{"a1", longest, "priv", "c_3-", "gone*"}));
}

TEST(PlaylistExecutionEnumeratorTest, TheReportedTotalWidensTheWarningsByItsDifference) {
  const PlaylistExecutionEnumerator enumerator(PlaylistFetch{}, {}, kOrigin);
  QList<PlaylistVideo> fifty;
  // v0 and v1 are unavailable, which gives a base of 2 warnings; the other 48 are runnable.
  for (int i = 0; i < 50; ++i) fifty.append(entry(QStringLiteral("v%1").arg(i), i < 2 ? QStringLiteral("unavailable") : QString()));
  EXPECT_EQ(enumerator.enumerateEntries(fifty, entireSession({}, 50), false).warningCount, 2);
  // Once a total is known, an exclusion does count: 47 runnable and 2 skipped make 49, which is 1
  // short of 50, so 2 + 1 = 3.
  EXPECT_EQ(enumerator.enumerateEntries(fifty, entireSession({QStringLiteral("v9")}, 50), false).warningCount, 3);
  // The list holds 50 of 1200 reported entries; the 1150 that were not seen are added to the 2
  // skipped ones.
  EXPECT_EQ(enumerator.enumerateEntries(fifty, entireSession({}, 1200), false).warningCount, 2 + 1150);

  // The second availability has a leading blank and capitals, so the comparison has to trim and
  // ignore case.
  QList<PlaylistVideo> allGone{entry(QStringLiteral("x"), QStringLiteral("removed")),
                               entry(QStringLiteral("y"), QStringLiteral(" UNAVAILABLE"))};
  const PlaylistEnumerationResult none = enumerator.enumerateEntries(allGone, entireSession(), false);
  EXPECT_TRUE(none.seeds.isEmpty()) << "skipped items only are not stored";
  // The dropped seeds still count as warnings, so the caller can tell this list from an empty
  // playlist.
  EXPECT_EQ(none.warningCount, 2);
}

TEST(PlaylistExecutionEnumeratorTest, FlatMetadataHoldsOnlyTrimmedNonBlankValues) {
  PlaylistVideo video = entry(QStringLiteral("a"));
  video.title = QStringLiteral("  Spaced \"title\"  ");
  video.thumbnail = QStringLiteral(" https://i.ytimg.com/vi/a/default.jpg ");
  // Inner quotes are escaped, outer blanks go, and the title comes before the thumbnail.
  EXPECT_EQ(playlistFlatMetadataJson(video),
            QStringLiteral(R"({"title":"Spaced \"title\"","thumbnail":"https://i.ytimg.com/vi/a/default.jpg"})"));
  video.title = QStringLiteral("   ");
  video.thumbnail.reset();
  video.channel = QStringLiteral("Ünï");
  // The channel is written under the key author, and its letters stay as they are instead of
  // becoming escape sequences. The blank title leaves no key behind.
  EXPECT_EQ(playlistFlatMetadataJson(video), QStringLiteral(R"({"author":"Ünï"})"));
  video.channel = QStringLiteral(" ");
  // With nothing to hold, the text is an empty object and not an absent value.
  EXPECT_EQ(playlistFlatMetadataJson(video), QStringLiteral("{}"));
}

TEST(PlaylistExecutionEnumeratorTest, TheExplicitSelectionNeedsNoRead) {
  auto reads = std::make_shared<Reads>();
  const PlaylistExecutionEnumerator enumerator(fetchOf({}, reads), {}, kOrigin);
  PlaylistExecutionSession session;
  session.selectionMode = PlaylistExecutionSelectionMode::explicit_;
  // Four ids give two seeds: the second a1 is a repeat and "with blank" has a blank inside, which
  // makes 2 warnings. " b2 " only needs trimming and takes position 1.
  session.selectedVideoIds = {QStringLiteral("a1"), QStringLiteral("a1"), QStringLiteral("with blank"), QStringLiteral(" b2 ")};
  const core::Result<PlaylistEnumerationResult> result = awaitTask(enumerator.enumerate(session));
  ASSERT_TRUE(result.isSuccess());
  EXPECT_EQ(idsOf(result.dataOrThrow()), (QStringList{"a1", "b2"}));
  EXPECT_EQ(result.dataOrThrow().seeds[1].position, 1);
  // No entry was read for these ids, so there is no metadata to store.
  EXPECT_EQ(result.dataOrThrow().seeds[1].flatMetadataJson, std::nullopt);
  EXPECT_EQ(result.dataOrThrow().warningCount, 2);
  EXPECT_EQ(reads->count, 0);
}

TEST(PlaylistExecutionEnumeratorTest, ReadsTheFirstThousandOnceAndAsksTheProbeOnlyForAccountEntries) {
  auto reads = std::make_shared<Reads>();
  auto probes = std::make_shared<int>(0);
  // Counts the questions, because a needless look at the account should not happen when its answer
  // changes nothing.
  const PlaylistSignedInProbe yes = [probes](QString) -> QCoro::Task<bool> {
    ++*probes;
    co_return true;
  };
  const PlaylistExecutionEnumerator open(fetchOf({entry(QStringLiteral("a"))}, reads), yes, kOrigin);
  ASSERT_TRUE(awaitTask(open.enumerate(entireSession())).isSuccess());
  EXPECT_EQ(reads->count, 1);
  EXPECT_EQ(reads->url, QStringLiteral("https://www.youtube.com/playlist?list=PL1"));
  // One read covers the first 1000 entries; the two remaining options stay unset.
  EXPECT_EQ(reads->options, (PlaylistReadOptions{0, 1000, std::nullopt, std::nullopt}));
  EXPECT_EQ(*probes, 0) << "no account-only entry, no question";

  const QList<PlaylistVideo> withPrivate{entry(QStringLiteral("a")), entry(QStringLiteral("p"), QStringLiteral("needs_auth"))};
  const PlaylistExecutionEnumerator asking(fetchOf(withPrivate, reads), yes, kOrigin);
  EXPECT_EQ(idsOf(awaitTask(asking.enumerate(entireSession())).dataOrThrow()), (QStringList{"a", "p"}));
  // Still counted from the start of the test, so the first enumeration asked 0 times and this one
  // once.
  EXPECT_EQ(*probes, 1);

  const PlaylistSignedInProbe broken = [](QString) -> QCoro::Task<bool> {
    throw std::runtime_error("cookie store did not answer");
    // Never reached, but it makes the lambda a coroutine. The exception is then kept in the task
    // and surfaces when the enumerator awaits it, not at the call.
    co_return true;
  };
  const PlaylistExecutionEnumerator failing(fetchOf(withPrivate, reads), broken, kOrigin);
  EXPECT_EQ(idsOf(awaitTask(failing.enumerate(entireSession())).dataOrThrow()), (QStringList{"a", "p*"}))
      << "a probe that fails counts as signed out";
  const PlaylistExecutionEnumerator without(fetchOf(withPrivate, reads), {}, kOrigin);
  // Without a probe the answer is the same as signed out: the entry that needs an account is
  // skipped, and the enumeration still succeeds.
  EXPECT_EQ(idsOf(awaitTask(without.enumerate(entireSession())).dataOrThrow()), (QStringList{"a", "p*"}));
}

TEST(PlaylistExecutionEnumeratorTest, AFailedReadIsTheFailure) {
  const PlaylistFetch failing = [](QString, PlaylistReadOptions) -> QCoro::Task<core::Result<PlaylistListing>> {
    co_return core::Result<PlaylistListing>::failure(std::make_shared<const core::PlainException>(
        QStringLiteral("Playlist fetch failed: Exception: Playlist extraction timeout")));
  };
  // The enumerator is a temporary that lives until the end of this statement, by which time
  // awaitTask has finished the task that uses it.
  const core::Result<PlaylistEnumerationResult> result =
      awaitTask(PlaylistExecutionEnumerator(failing, {}, kOrigin).enumerate(entireSession()));
  ASSERT_TRUE(result.isFailure());
  // The first "Exception: " comes from turning the exception into text. The rest is the reader's
  // own message, so the enumerator passes the failure on without wrapping it again.
  EXPECT_EQ(result.exceptionOrNull()->toString(),
            QStringLiteral("Exception: Playlist fetch failed: Exception: Playlist extraction timeout"));
}

}  // namespace
}  // namespace app::executions
