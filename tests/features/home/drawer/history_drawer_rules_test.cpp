// The drawer's decisions without a window: the kind of a link, tab membership and counts, and the
// selection with its three-state select-all.

#include "features/home/drawer/history_drawer_rules.h"

#include <gtest/gtest.h>

namespace app::home {
namespace {

// Only the link and title are filled in. The title repeats the link, so an entry can be told apart
// by its URL alone, which is what kinds, tabs and selection are checked against here.
downloads::CacheEntry drawerEntry(const QString& url) {
  downloads::CacheEntry entry;
  entry.videoInfo.url = url;
  entry.videoInfo.title = url;
  return entry;
}

// The rows pin the order of the rules as well as their results. "/c/SomeName" is a channel but
// "/c/SomeName/video/42" is a video, so a video path wins over the channel rule, which in turn
// wins over the playlist test. Changing that order flips rows that match two rules.
TEST(HistoryDrawerRulesTest, KindOfALink) {
  struct Case {
    const char* url;
    ClipboardEntryKind kind;
  };
  // A "list" value counts only if something is left after decoding and trimming: "%20%20" is two
  // spaces, so that watch link stays a video. Path words match in any letter case, as "/Channel/"
  // and "/Playlist/" show.
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=abc", ClipboardEntryKind::video},
      {"https://www.youtube.com/watch?v=abc&list=PL123", ClipboardEntryKind::playlist},
      {"https://www.youtube.com/watch?v=abc&list=", ClipboardEntryKind::video},
      {"https://www.youtube.com/watch?v=abc&list=%20%20", ClipboardEntryKind::video},
      // "/watch" has no trailing slash: any path starting with those six characters.
      {"https://example.com/watchlater", ClipboardEntryKind::video},
      {"https://www.tiktok.com/@someone/video/7312345678", ClipboardEntryKind::video},
      {"https://www.tiktok.com/@someone", ClipboardEntryKind::channel},
      // The channel rule is tried before the playlist test.
      {"https://www.youtube.com/@someone/playlist?list=PL1", ClipboardEntryKind::channel},
      {"https://www.youtube.com/c/SomeName", ClipboardEntryKind::channel},
      {"https://www.youtube.com/c/SomeName/video/42", ClipboardEntryKind::video},
      {"https://www.youtube.com/user/old", ClipboardEntryKind::channel},
      {"https://www.youtube.com/Channel/UC123", ClipboardEntryKind::channel},
      {"https://www.youtube.com/@someone/shorts/abc", ClipboardEntryKind::channel},
      {"https://www.youtube.com/live/abc", ClipboardEntryKind::video},
      {"https://music.example.org/user/x/Playlist/9", ClipboardEntryKind::channel},
      {"https://music.example.org/albums/Playlist/9", ClipboardEntryKind::playlist},
      {"https://www.youtube.com/playlist?list=PL9", ClipboardEntryKind::playlist},
      // A query escape that is not UTF-8 does not fail the test of "list".
      {"https://www.youtube.com/watch?v=a&list=PL%E9", ClipboardEntryKind::playlist},
      {"  https://www.youtube.com/@spaced  ", ClipboardEntryKind::channel},
      // No scheme, no host, no link at all: a video.
      {"youtube.com/@someone", ClipboardEntryKind::video},
      {"not a link at all", ClipboardEntryKind::video},
      {"", ClipboardEntryKind::video},
      {"https://www.youtube.com/@x\n<script>", ClipboardEntryKind::video},
  };
  // EXPECT lets the loop go on after a mismatch, and the streamed link tells which row failed.
  for (const Case& item : cases) {
    EXPECT_EQ(entryKindForUrl(QString::fromUtf8(item.url)), item.kind) << item.url;
  }
}

// The blank entry falls through to video like any unrecognised link, which makes three videos out
// of two watch links.
TEST(HistoryDrawerRulesTest, CountsCoverTheWholeHistoryWhicheverTabIsActive) {
  HistoryDrawerSelection state;
  state.setEntries({drawerEntry(QStringLiteral("https://v.example/watch?v=1")),
                    drawerEntry(QStringLiteral("https://v.example/@chan")),
                    drawerEntry(QStringLiteral("https://v.example/playlist?list=P")),
                    drawerEntry(QStringLiteral("https://v.example/watch?v=2")), drawerEntry(QStringLiteral("   "))});
  const ClipboardTabCounts expected{5, 3, 1, 1};
  // The counts must stay the same on each pass while the visible list shrinks to the tab's own
  // count, for example 5 entries on all and 3 on video.
  for (ClipboardHistoryTab tab : kClipboardHistoryTabs) {
    state.chooseTab(tab);
    EXPECT_EQ(state.counts(), expected) << name(tab).toStdString();
    EXPECT_EQ(state.visible().size(), expected.count(tab)) << name(tab).toStdString();
  }
  // Each entry has exactly one kind, so the tabs add up to the whole: 3 + 1 + 1 = 5.
  EXPECT_EQ(expected.all, expected.video + expected.playlist + expected.channel);
  state.chooseTab(ClipboardHistoryTab::video);
  // An ASSERT, because at() below must not be reached with a shorter list.
  ASSERT_EQ(state.visible().size(), 3);
  // Filtering keeps the history's order, though a channel and a playlist stand between these two
  // videos.
  EXPECT_EQ(state.visible().at(0).videoInfo.url, QStringLiteral("https://v.example/watch?v=1"));
  EXPECT_EQ(state.visible().at(1).videoInfo.url, QStringLiteral("https://v.example/watch?v=2"));
}

// The channel entry is in the history but outside the video tab, so "all" has to mean all visible
// entries, not all three.
TEST(HistoryDrawerRulesTest, SelectAllGoesFromEmptyToMixedToTickedAndBack) {
  HistoryDrawerSelection state;
  const QString a = QStringLiteral("https://v.example/watch?v=a");
  const QString b = QStringLiteral("https://v.example/watch?v=b");
  const QString channel = QStringLiteral("https://v.example/@c");
  state.setEntries({drawerEntry(a), drawerEntry(b), drawerEntry(channel)});
  state.chooseTab(ClipboardHistoryTab::video);
  EXPECT_EQ(state.selectAllState(), SelectAllState::none);
  state.toggle(a, true);
  EXPECT_EQ(state.selectAllState(), SelectAllState::some);
  EXPECT_EQ(state.selectedVisibleCount(), 1);
  // From mixed a change selects every visible entry, from ticked it unselects them.
  state.toggleAllVisible();
  EXPECT_EQ(state.selectAllState(), SelectAllState::all);
  EXPECT_EQ(state.selectedVisibleCount(), 2);
  state.toggleAllVisible();
  EXPECT_EQ(state.selectAllState(), SelectAllState::none);
  // selected() is the whole set, so this also shows that nothing hidden stayed behind.
  EXPECT_TRUE(state.selected().isEmpty());

  // Choosing a tab, even the active one, empties the selection; going back leaves it empty.
  state.toggleAllVisible();
  state.chooseTab(ClipboardHistoryTab::video);
  EXPECT_TRUE(state.selected().isEmpty());
  state.toggle(b, true);
  state.chooseTab(ClipboardHistoryTab::channel);
  state.chooseTab(ClipboardHistoryTab::video);
  EXPECT_EQ(state.selectAllState(), SelectAllState::none);
}

TEST(HistoryDrawerRulesTest, BlankLinksAreNeverSelectedNorActedUpon) {
  HistoryDrawerSelection state;
  const QString a = QStringLiteral("https://v.example/watch?v=a");
  state.setEntries({drawerEntry(a), drawerEntry(QStringLiteral(" \t ")), drawerEntry(QString())});
  // The blank link is refused even though an entry with exactly this text is listed.
  state.toggle(QStringLiteral(" \t "), true);
  EXPECT_TRUE(state.selected().isEmpty());
  // Select-all takes the selectable entries and the box is then ticked, not stuck on mixed.
  state.toggleAllVisible();
  EXPECT_EQ(state.selected(), QSet<QString>{a});
  // The state is measured against selectable entries: 1 of 1 is ticked, where 1 of the 3 visible
  // would read as mixed.
  EXPECT_EQ(state.selectAllState(), SelectAllState::all);
  state.toggleAllVisible();
  EXPECT_EQ(state.selectAllState(), SelectAllState::none);
  // Blank entries stay visible but are dropped from the links handed to an action.
  EXPECT_EQ(actionableUrls(state.visible()), QStringList{a});
}

// The selection is kept by link and setEntries does not prune it, unlike chooseTab, which empties
// it.
TEST(HistoryDrawerRulesTest, ASelectedLinkThatLeavesAndComesBackIsSelectedAgain) {
  HistoryDrawerSelection state;
  const QString a = QStringLiteral("https://v.example/watch?v=a");
  const QString b = QStringLiteral("https://v.example/watch?v=b");
  state.setEntries({drawerEntry(a), drawerEntry(b)});
  state.toggle(a, true);
  state.setEntries({drawerEntry(b)});
  // Only selected links that are also visible count: a is selected but gone, b is visible but not
  // selected, so the result is 0.
  EXPECT_EQ(state.selectedVisibleCount(), 0);
  EXPECT_TRUE(state.selectedVisible().isEmpty());
  // These are newly built entries, so a can only be matched again through its URL.
  state.setEntries({drawerEntry(a), drawerEntry(b)});
  EXPECT_EQ(state.selectedVisibleCount(), 1);
  EXPECT_TRUE(state.isSelected(a));
}

}  // namespace
}  // namespace app::home
