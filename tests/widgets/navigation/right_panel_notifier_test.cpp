/*
 * Checks the right panel from its state to its place on screen. RightPanelNotifier moves between
 * quick start, a download and a playlist execution, and hands listeners of changed the state it
 * has just left. The history drawer rules compare that state with the new one, and
 * rightPanelPlacement() works out from state, content width, destination and selection whether and
 * where the panel shows. The play counter lives in the notifier and outlasts the states.
 */
#include "widgets/navigation/right_panel_notifier.h"

#include "database/playlist_execution_sessions_table.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app::navigation {
namespace {

downloads::DownloadEntity panelDownload(qint64 id) {
  downloads::DownloadEntity d;
  d.id = id;
  d.url = QStringLiteral("https://example.test/v/%1").arg(id);
  d.title = QStringLiteral("Clip %1").arg(id);
  return d;
}

std::shared_ptr<const PlaylistExecutionSession> panelSession(const char* id) {
  auto session = std::make_shared<PlaylistExecutionSession>();
  session->id = QString::fromLatin1(id);
  session->title = QStringLiteral("Playlist ") + session->id;
  return session;
}

// An empty set of actions is enough, because the tests turn on whether actions are present at all,
// as opposed to std::nullopt.
RightPanelExecutionActions panelActions() { return {}; }

// One step on the notifier and what it must leave behind.
struct RightPanelStep {
  std::string what;
  std::function<void(RightPanelNotifier&)> act;
  bool notifies;
  RightPanelMode mode;
  // Empty means the state must hold no download; executionId works likewise.
  std::optional<qint64> downloadId;
  std::optional<QString> executionId;
  bool actions;
  bool autoPlay;
  // playRequest belongs to the state and falls back to 0 at quick start, while counter belongs to
  // the notifier and keeps its value.
  int playRequest;
  int counter;
};

// The steps run in order on one notifier, so each starts from what the one before left. Two
// autoplay calls take the counter to 1 and 2; quick start then leaves it at 2, and the next
// autoplay gets 3 rather than a number already used. Showing the same detail again notifies,
// whereas a repeated quick start does not.
TEST(RightPanelNotifierTest, OperationsWalkTheStatesAndThePlayCounter) {
  using M = RightPanelMode;
  const auto detail = [](qint64 id, bool autoPlay) {
    return [=](RightPanelNotifier& n) { n.showDetail(panelDownload(id), autoPlay); };
  };
  const auto quick = [](RightPanelNotifier& n) { n.showQuickStart(); };
  const std::vector<RightPanelStep> steps = {
      {"quick start at the start is no change", quick, false, M::quickStart, {}, {}, false, false, 0, 0},
      {"detail without autoplay keeps the counter", detail(7, false), true, M::detail, 7, {}, false, false, 0, 0},
      {"autoplay counts first", detail(7, true), true, M::detail, 7, {}, false, true, 1, 1},
      {"autoplay again for the same download", detail(7, true), true, M::detail, 7, {}, false, true, 2, 2},
      {"then without autoplay", detail(7, false), true, M::detail, 7, {}, false, false, 2, 2},
      {"the same state again still notifies", detail(7, false), true, M::detail, 7, {}, false, false, 2, 2},
      {"execution with actions",
       [](RightPanelNotifier& n) { n.showExecutionDetail(panelSession("e1"), panelActions()); }, true, M::detail,
       {}, QStringLiteral("e1"), true, false, 2, 2},
      {"execution without actions",
       [](RightPanelNotifier& n) { n.showExecutionDetail(panelSession("e2"), std::nullopt); }, true, M::detail, {},
       QStringLiteral("e2"), false, false, 2, 2},
      {"quick start clears the state, not the counter", quick, true, M::quickStart, {}, {}, false, false, 0, 2},
      {"a second quick start is no change", quick, false, M::quickStart, {}, {}, false, false, 0, 2},
      {"autoplay continues from the counter", detail(9, true), true, M::detail, 9, {}, false, true, 3, 3},
  };

  RightPanelNotifier notifier;
  EXPECT_TRUE(notifier.state().isQuickStart());
  QSignalSpy spy(&notifier, &RightPanelNotifier::changed);
  for (const RightPanelStep& step : steps) {
    SCOPED_TRACE(step.what);
    spy.clear();
    step.act(notifier);
    EXPECT_EQ(spy.count(), step.notifies ? 1 : 0);
    const RightPanelState& s = notifier.state();
    EXPECT_EQ(s.mode, step.mode);
    EXPECT_EQ(s.downloadId(), step.downloadId);
    EXPECT_EQ(s.executionId(), step.executionId);
    EXPECT_EQ(s.executionActions.has_value(), step.actions);
    EXPECT_EQ(s.autoPlay, step.autoPlay);
    EXPECT_EQ(s.playRequest, step.playRequest);
    EXPECT_EQ(notifier.playCounter(), step.counter);
    EXPECT_FALSE(s.download && s.execution) << "never both";
  }
}

TEST(RightPanelNotifierTest, ChangedCarriesThePreviousState) {
  RightPanelNotifier notifier;
  std::vector<std::optional<qint64>> previous;
  // The slot gets the state that was just left, so opening 1, switching to 2 and going back to
  // quick start record no id, then 1, then 2.
  QObject::connect(&notifier, &RightPanelNotifier::changed, [&](const RightPanelState& before) {
    previous.push_back(before.downloadId());
  });
  notifier.showDetail(panelDownload(1));
  notifier.showDetail(panelDownload(2), true);
  notifier.showQuickStart();
  EXPECT_EQ(previous, (std::vector<std::optional<qint64>>{std::nullopt, 1, 2}));
}

TEST(RightPanelStateTest, ItemKeysAndWhetherThePanelHasAnItem) {
  RightPanelNotifier notifier;
  EXPECT_FALSE(notifier.state().hasItem());
  EXPECT_EQ(notifier.state().itemKey(), QString());
  notifier.showDetail(panelDownload(42));
  EXPECT_TRUE(notifier.state().hasItem());
  EXPECT_EQ(notifier.state().itemKey(), QStringLiteral("item_42"));
  notifier.showExecutionDetail(panelSession("run-5"), panelActions());
  EXPECT_EQ(notifier.state().itemKey(), QStringLiteral("execution_run-5"));
  // Without actions the panel keeps its place but draws nothing.
  notifier.showExecutionDetail(panelSession("run-5"), std::nullopt);
  EXPECT_TRUE(notifier.state().hasItem());
  EXPECT_EQ(notifier.state().itemKey(), QString());
  // Actions without a session make no item: hasItem() goes by the download or session, while an
  // execution's itemKey() needs the actions as well.
  notifier.showExecutionDetail(nullptr, panelActions());
  EXPECT_FALSE(notifier.state().hasItem());
}

// Download id, execution id and mode are compared with their previous values, and one difference
// is enough to close the drawer. The play request is not passed in at all, so it cannot cause a
// close. Two empty ids count as equal, as in the second row.
TEST(RightPanelStateTest, HistoryDrawerClosesWhenTheItemOrModeChanges) {
  using M = RightPanelMode;
  const struct {
    std::optional<qint64> download;
    std::optional<QString> execution;
    M mode;
    std::optional<qint64> previousDownload;
    std::optional<QString> previousExecution;
    M previousMode;
    bool dismiss;
  } cases[] = {
      {1, {}, M::detail, 1, {}, M::detail, false},  // a new play request for the same item
      {{}, {}, M::quickStart, {}, {}, M::quickStart, false},
      {{}, QStringLiteral("e"), M::detail, {}, QStringLiteral("e"), M::detail, false},
      {1, {}, M::detail, {}, {}, M::quickStart, true},  // opening
      {2, {}, M::detail, 1, {}, M::detail, true},       // switching
      {{}, {}, M::quickStart, 1, {}, M::detail, true},  // back to quick start
      {{}, QStringLiteral("e"), M::detail, 1, {}, M::detail, true},
      {{}, QStringLiteral("f"), M::detail, {}, QStringLiteral("e"), M::detail, true},
      {{}, {}, M::detail, {}, {}, M::quickStart, true},  // only the mode differs
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shouldDismissHistoryDrawerForRightPanelChange(c.download, c.execution, c.mode, c.previousDownload,
                                                            c.previousExecution, c.previousMode),
              c.dismiss)
        << c.download.value_or(-1) << " " << c.execution.value_or(QString()).toStdString() << " after "
        << c.previousDownload.value_or(-1) << " " << c.previousExecution.value_or(QString()).toStdString();
  }
  // No previous state counts as quick start.
  RightPanelState opened;
  opened.mode = M::detail;
  opened.download = panelDownload(3);
  EXPECT_TRUE(shouldDismissHistoryDrawerForRightPanelChange(opened, nullptr));
  EXPECT_FALSE(shouldDismissHistoryDrawerForRightPanelChange(RightPanelState::quickStart(), nullptr));
}

TEST(RightPanelStateTest, AnOpenHistoryDrawerClosesOnItemChangesOnly) {
  RightPanelNotifier notifier;
  QObject context;
  bool open = true;
  int closes = 0;
  // One callback tells whether the drawer is open, the other closes it. The closing one clears
  // open, so the helper would find the drawer shut at a further change.
  closeHistoryDrawerOnRightPanelChange(notifier, &context, [&] { return open; }, [&] {
    ++closes;
    open = false;
  });
  // Opens the drawer and clears the count first, so the result is the number of closes caused by
  // this change alone.
  const auto reopenAnd = [&](const std::function<void()>& change) {
    open = true;
    closes = 0;
    change();
    return closes;
  };
  EXPECT_EQ(reopenAnd([&] { notifier.showDetail(panelDownload(1)); }), 1) << "opening";
  EXPECT_EQ(reopenAnd([&] { notifier.showDetail(panelDownload(1), true); }), 0) << "a play request";
  EXPECT_EQ(reopenAnd([&] { notifier.showDetail(panelDownload(2)); }), 1) << "switching";
  EXPECT_EQ(reopenAnd([&] { notifier.showExecutionDetail(panelSession("e"), panelActions()); }), 1);
  // The session id and mode are unchanged and only the actions went away, so the drawer stays open
  // even though the panel now draws nothing.
  EXPECT_EQ(reopenAnd([&] { notifier.showExecutionDetail(panelSession("e"), std::nullopt); }), 0);
  EXPECT_EQ(reopenAnd([&] { notifier.showQuickStart(); }), 1) << "back to quick start";
  // A closed drawer is left alone.
  open = false;
  closes = 0;
  notifier.showDetail(panelDownload(3));
  EXPECT_EQ(closes, 0);
}

// From 1160 the panel is docked, below that it lies over the content. It is 360 wide from 1500 on
// and otherwise 320, but not wider than the content: 300 gives 300 and 0 gives 0.
TEST(RightPanelPlacementTest, DockedOrOverlayAndWidthFollowTheContentWidth) {
  RightPanelState shown;
  shown.mode = RightPanelMode::detail;
  shown.download = panelDownload(1);
  const struct {
    int width;
    bool docked;
    int panelWidth;
  } cases[] = {
      {1239, true, 320},  {1160, true, 320}, {1159, false, 320}, {1500, true, 360}, {1499, true, 320},
      {1240, true, 320},  {2400, true, 360}, {300, false, 300},  {320, false, 320}, {321, false, 320},
      {0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const RightPanelPlacement p = rightPanelPlacement(shown, c.width, 0, true);
    EXPECT_TRUE(p.built && p.visible);
    EXPECT_EQ(p.docked, c.docked);
    EXPECT_EQ(p.panelWidth, c.panelWidth);
    // A docked panel pushes the stack aside by its own width and leaves it focusable. An overlay
    // takes no room but keeps focus out of the stack: at 1159 the panel is 320 wide and the inset
    // 0.
    EXPECT_EQ(p.stackInset, c.docked ? c.panelWidth : 0);
    EXPECT_EQ(p.stackExcludedFromFocus, !c.docked);
  }
}

// The panel is built when the state has an item; to be visible it also needs a panel-capable
// destination and an empty selection. A download at destination 3 is thus built but hidden, and
// quick start is not even built.
TEST(RightPanelPlacementTest, DestinationsSelectionAndItemsDecideWhetherItShows) {
  RightPanelState download;
  download.mode = RightPanelMode::detail;
  download.download = panelDownload(1);
  RightPanelState bareExecution;
  bareExecution.mode = RightPanelMode::detail;
  bareExecution.execution = panelSession("e");
  // Copied to keep the detail mode, then turned round: actions present, session gone.
  RightPanelState sessionless = bareExecution;
  sessionless.execution = nullptr;
  sessionless.executionActions = panelActions();

  const struct {
    const char* what;
    // Held by reference, so the states above must live as long as the table; a temporary bound in
    // the braces lives that long too.
    const RightPanelState& state;
    int destination;
    bool selectionEmpty;
    bool built;
    bool visible;
  } cases[] = {
      {"home", download, 0, true, true, true},
      {"history ids", download, 4, true, true, true},
      {"history ids end", download, 999, true, true, true},
      {"playlists", download, 1018, true, true, true},
      {"explore", download, 1, true, true, false},
      {"following", download, 2, true, true, false},
      {"studio", download, 3, true, true, false},
      {"settings", download, 1000, true, true, false},
      {"folders", download, 1017, true, true, false},
      {"browser", download, 3000, true, true, false},
      {"unknown negative", download, -5, true, true, false},
      {"batch selection hides", download, 0, false, true, false},
      {"execution without actions keeps its place", bareExecution, 0, true, true, true},
      {"actions without a session is no item", sessionless, 0, true, false, false},
      {"quick start", RightPanelState::quickStart(), 0, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // At 1600 a visible panel would be docked and 360 wide, so a hidden one has to give up
    // docking, width and inset for the comparison below to hold.
    const RightPanelPlacement p = rightPanelPlacement(c.state, 1600, c.destination, c.selectionEmpty);
    EXPECT_EQ(p.built, c.built);
    EXPECT_EQ(p.visible, c.visible);
    // Hidden, the panel leaves the stack alone.
    if (!c.visible) EXPECT_EQ(p, (RightPanelPlacement{c.built, false, false, 0, 0, false}));
  }
}

}  // namespace
}  // namespace app::navigation
