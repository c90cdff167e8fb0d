/*
 * Checks paging by ranges on made-up lists, with no network or tool. The pager opens a window for
 * a page and a source key, the caller loads positions loadStart to loadEnd, and complete() turns
 * the values into a page. A page covers 20 positions and the window reaches one further; that
 * extra item shows that more follow. The cursor leads back to the extra item and to the ids
 * already shown, so the next window loads only new positions and drops repeats. The remaining
 * tests cover entry mapping, the page chosen for an anchor, and explicit selections.
 */
#include "features/browse/public/domain/anchored_playlist_load_plan.h"
#include "features/browse/domain/range_lookahead_pager.h"
#include "features/browse/domain/source_entry_mapping.h"

#include <gtest/gtest.h>

namespace app::browse {
namespace {

// Item "v<n>" sits at position n of a source of `count` items; `moved` swaps one id in.
QList<QString> sourceRange(int count, int start, int end) {
  QList<QString> out;
  // Positions start at 1 and both ends are included. A range past the end is cut short: 42 to 61
  // of 45 items gives v42 to v45.
  for (int position = start; position <= end && position <= count; ++position) {
    out.append(QStringLiteral("v") + QString::number(position));
  }
  return out;
}

SourceBrowseRequest pageRequest(int page, std::optional<QString> cursor = std::nullopt) {
  SourceBrowseRequest request;
  request.pageNumber = page;
  request.cursor = std::move(cursor);
  return request;
}

// complete() tells items apart by the key this returns; here the value is its own key.
QString identity(const QString& id) { return id; }

// These are positions in the source, not rows on the page, so a skipped item shows up as a gap.
QList<int> positions(const RangePage<QString>& page) {
  QList<int> out;
  for (const auto& value : page.values) out.append(value.position);
  return out;
}

TEST(RangeLookaheadPagerTest, FortyFiveItemsFollowTheirCursors) {
  RangeLookaheadPager<QString> pager;
  auto first = pager.open(pageRequest(1), QStringLiteral("search:a"));
  EXPECT_EQ(first.loadStart, 1);
  EXPECT_EQ(first.loadEnd, 21);
  const RangePage<QString> page1 = first.complete(sourceRange(45, 1, 21), identity);
  EXPECT_EQ(page1.values.size(), 20);
  EXPECT_EQ(page1.nextCursor, QStringLiteral("range-1"));
  EXPECT_EQ(page1.hasMore, true);

  auto second = pager.open(pageRequest(2, page1.nextCursor), QStringLiteral("search:a"));
  ASSERT_TRUE(second.carried);
  // Item 21 was loaded with page 1 but not shown. The cursor carries it over, so loading resumes
  // at 22 instead of fetching it twice.
  EXPECT_EQ(second.carried->position, 21);
  EXPECT_EQ(second.loadStart, 22);
  EXPECT_EQ(second.loadEnd, 41);
  const RangePage<QString> page2 = second.complete(sourceRange(45, 22, 41), identity);
  // The page is the carried 21 followed by 22 to 40; item 41 is the new lookahead and is carried
  // in turn.
  EXPECT_EQ(positions(page2).first(), 21);
  EXPECT_EQ(positions(page2).last(), 40);
  EXPECT_EQ(page2.nextCursor, QStringLiteral("range-2"));

  auto third = pager.open(pageRequest(3, page2.nextCursor), QStringLiteral("search:a"));
  EXPECT_EQ(third.loadStart, 42);
  const RangePage<QString> page3 = third.complete(sourceRange(45, 42, 61), identity);
  // Carried item 41 and the four loaded ones make five. No lookahead item came back, so there is
  // no cursor and `hasMore` is false.
  EXPECT_EQ(positions(page3), (QList<int>{41, 42, 43, 44, 45}));
  EXPECT_FALSE(page3.nextCursor);
  EXPECT_EQ(page3.hasMore, false);

  // Opening with a cursor does not use it up, so page 3 can be asked for again. When the source
  // may go on, a short range proves nothing and `hasMore` stays unset instead of false.
  auto again = pager.open(pageRequest(3, page2.nextCursor), QStringLiteral("search:a"));
  EXPECT_FALSE(again.complete(sourceRange(45, 42, 61), identity, /*sourceMayContinue=*/true).hasMore.has_value());
}

TEST(RangeLookaheadPagerTest, AnItemThatMovedBetweenRequestsIsShownOnce) {
  RangeLookaheadPager<QString> pager;
  const RangePage<QString> page1 = pager.open(pageRequest(1), QStringLiteral("k")).complete(sourceRange(45, 1, 21), identity);
  // Between the two requests v18 moved to position 23.
  QList<QString> shifted = sourceRange(45, 22, 41);
  // The list starts at position 22, so element 1 is position 23.
  shifted[1] = QStringLiteral("v18");
  const RangePage<QString> page2 = pager.open(pageRequest(2, page1.nextCursor), QStringLiteral("k")).complete(shifted, identity);
  for (const auto& value : page2.values) EXPECT_NE(value.value, QStringLiteral("v18"));
  // Positions 21 to 40 less the repeat at 23. The gap is not filled from the lookahead item.
  EXPECT_EQ(page2.values.size(), 19);
  // A repeat within one page and an empty id are skipped as well.
  const RangePage<QString> repeats = pager.open(pageRequest(1), QStringLiteral("r"))
                                         .complete({QStringLiteral("a"), QStringLiteral(" "), QStringLiteral("a"),
                                                    QStringLiteral("b")},
                                                   identity);
  // The values sit at positions 1 to 4. The blank id at 2 and the second "a" at 3 are dropped, and
  // "b" keeps position 4 instead of moving up.
  EXPECT_EQ(positions(repeats), (QList<int>{1, 4}));
}

TEST(RangeLookaheadPagerTest, CursorsOfAnotherSourcePageOrPagerCountAsNone) {
  RangeLookaheadPager<QString> pager;
  RangeLookaheadPager<QString> other;
  const RangePage<QString> page1 = pager.open(pageRequest(1), QStringLiteral("k")).complete(sourceRange(45, 1, 21), identity);
  struct Case {
    const char* name;
    RangeLookaheadPager<QString>* pager;
    QString sourceKey;
    int page;
  };
  // Each case breaks one condition for accepting the cursor: the same source key, the page right
  // after the one that issued it, and the pager that issued it.
  const Case cases[] = {{"other source", &pager, QStringLiteral("k2"), 2},
                        {"other page", &pager, QStringLiteral("k"), 3},
                        {"other pager", &other, QStringLiteral("k"), 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = c.pager->open(pageRequest(c.page, page1.nextCursor), c.sourceKey);
    EXPECT_FALSE(window.carried);
    // A rejected cursor is no error: the window starts at the page's own first position, 41 for
    // page 3, and its ledger is empty, so nothing counts as already shown.
    EXPECT_EQ(window.loadStart, c.page * 20 - 19);
    EXPECT_TRUE(window.ledger->firstPositions.isEmpty());
  }
  // Without a cursor page 2 loads 21..41 and shows what page 1 showed too.
  auto bare = pager.open(pageRequest(2), QStringLiteral("k"));
  EXPECT_EQ(bare.loadStart, 21);
  EXPECT_EQ(bare.loadEnd, 41);
}

TEST(RangeLookaheadPagerTest, KeepsSixtyFourCursorsAndIgnoresExtraValues) {
  RangeLookaheadPager<QString> pager;
  QList<QString> cursors;
  // 10,000 values for a window of 21: only the window counts.
  const QList<QString> flood = sourceRange(10000, 1, 10000);
  // Each round opens page 1 without a cursor and so issues a new one, range-1 to range-65. That is
  // one more than the pager keeps, and the oldest is dropped.
  for (int i = 0; i < 65; ++i) {
    const RangePage<QString> page = pager.open(pageRequest(1), QStringLiteral("k")).complete(flood, identity);
    EXPECT_EQ(page.values.size(), 20);
    cursors.append(*page.nextCursor);
  }
  EXPECT_EQ(pager.cursorCount(), 64);
  EXPECT_FALSE(pager.holdsCursor(cursors.first()));
  EXPECT_TRUE(pager.holdsCursor(cursors.last()));
  EXPECT_EQ(cursors.last(), QStringLiteral("range-65"));
  auto evicted = pager.open(pageRequest(2, cursors.first()), QStringLiteral("k"));
  EXPECT_FALSE(evicted.carried);
  // The second cursor is now the oldest one held, which shows that only a single cursor was
  // evicted.
  auto kept = pager.open(pageRequest(2, cursors.at(1)), QStringLiteral("k"));
  EXPECT_TRUE(kept.carried);
}

TEST(SourceEntryMappingTest, DatesAvailabilityAndLiveWatch) {
  EXPECT_FALSE(parseUploadDate(QStringLiteral("2024-01-05")));
  // Eight digits are not enough: February 31 does not exist, so the result is empty. Spaces around
  // a valid date are ignored.
  EXPECT_FALSE(parseUploadDate(QStringLiteral("20240231")));
  EXPECT_EQ(parseUploadDate(QStringLiteral(" 20240105 "))->date(), QDate(2024, 1, 5));
  // Tags are matched without regard to case or surrounding spaces. An empty tag counts as
  // available, while a word that isn't recognised gives unknown rather than either answer.
  const std::pair<const char*, SourceEntryAvailability> tags[] = {
      {"", SourceEntryAvailability::available},          {" Public ", SourceEntryAvailability::available},
      {"needs_auth", SourceEntryAvailability::unavailable}, {"REMOVED", SourceEntryAvailability::unavailable},
      {"odd", SourceEntryAvailability::unknown}};
  for (const auto& [tag, expected] : tags) {
    EXPECT_EQ(entryAvailability(QString::fromLatin1(tag)), expected) << tag;
  }
  // The reason is trimmed but keeps its capitals, unlike the tags above.
  EXPECT_EQ(unavailableReason(QStringLiteral(" Private ")), QStringLiteral("Private"));
  SourceBrowseEntry entry;
  entry.liveStatus = QStringLiteral("  IS_UPCOMING ");
  entry.availability = entryAvailability(QStringLiteral("needs_auth"));
  // The live status stays the same in both checks, so it is the availability alone that blocks
  // watching here.
  EXPECT_FALSE(supportsLiveWatch(entry));
  entry.availability = entryAvailability(QStringLiteral("public"));
  EXPECT_TRUE(supportsLiveWatch(entry));

  // Listed links that are not http(s) never become rows.
  QList<PlaylistVideo> videos(3);
  videos[0].id = QStringLiteral("a");
  videos[0].url = QStringLiteral("https://example.test/a");
  videos[1].id = QStringLiteral("b");
  videos[1].url = QStringLiteral("file:///etc/passwd");
  videos[2].id = QStringLiteral("c");
  videos[2].url = QStringLiteral("data:text/html,x");
  // The second argument is the index of the first listed video, so "a" gets 5.
  const QList<SourceBrowseEntry> rows = mapVideos(videos, 5);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.first().index, 5);
}

TEST(AnchoredPlaylistLoadPlanTest, PagesAndReconciliation) {
  // The page is (index - 1) / 20 + 1: index 20 is still on page 1, 21 starts page 2 and 45 is on
  // page 3. An anchor without an index falls back to page 1.
  const std::pair<std::optional<int>, int> pages[] = {{1, 1}, {20, 1}, {21, 2}, {45, 3}, {std::nullopt, 1}};
  for (const auto& [index, page] : pages) {
    SourceInputHint hint;
    hint.anchor = SourceAnchor{QStringLiteral("x"), index};
    EXPECT_EQ(AnchoredPlaylistLoadPlan::fromHint(hint).pageNumber, page);
  }
  SourceInputHint hint;
  hint.anchor = SourceAnchor{QStringLiteral("x"), 45};
  const AnchoredPlaylistLoadPlan plan = AnchoredPlaylistLoadPlan::fromHint(hint);
  // Index 45 leads to page 3, which starts at 41, so the fifth id loaded is position 45. Finding
  // "x" there confirms the index; when it is absent, the anchor has to be pinned.
  EXPECT_EQ(plan.reconcileLoadedIds({"a", "b", "c", "d", "x"}), PlaylistAnchorReconciliation::trustedIndex);
  EXPECT_EQ(plan.reconcileLoadedIds({"a", "b", "c", "d"}), PlaylistAnchorReconciliation::pinnedAnchorRequired);
  // Without an index there is nothing to confirm, so the anchor must be pinned even though "x" was
  // loaded.
  hint.anchor->index.reset();
  EXPECT_EQ(AnchoredPlaylistLoadPlan::fromHint(hint).reconcileLoadedIds({"x"}),
            PlaylistAnchorReconciliation::pinnedAnchorRequired);
  EXPECT_EQ(AnchoredPlaylistLoadPlan::fromHint(SourceInputHint{}).reconcileLoadedIds({"x"}),
            PlaylistAnchorReconciliation::unanchored);
}

TEST(SourceExplicitSelectionTest, FirstKeyWinsAcrossScopes) {
  SourceSelectedEntry a;
  a.key = {core::VideoPlatform::youtube, QStringLiteral("1")};
  a.title = QStringLiteral("first");
  // The copy keeps the key and differs only in title and scope, so it counts as the same entry and
  // the earlier title stays.
  SourceSelectedEntry b = a;
  b.title = QStringLiteral("second");
  b.scope = SourceInputScope::shorts;
  SourceSelectedEntry c = a;
  // The platform is part of the key, so the same id on another platform is an entry of its own.
  c.key.platform = core::VideoPlatform::tiktok;
  const SourceExplicitSelection selection({a, b, c});
  ASSERT_EQ(selection.entries().size(), 2);
  EXPECT_EQ(selection.entries().first().title, QStringLiteral("first"));
  EXPECT_TRUE(SourceExplicitSelection(QList<SourceSelectedEntry>{}).entries().isEmpty());
}

}  // namespace
}  // namespace app::browse
