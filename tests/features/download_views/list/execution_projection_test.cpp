// How executions and downloads meet in a list, and what an execution row says and offers.

#include "features/download_views/public/list/execution_projection.h"

#include "download_list_seed_fixture.h"
#include "features/downloads/records/download_error_classifier.h"
#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace app::download_views {
namespace {

using executions::PlaylistExecutionControlIntent;
using executions::PlaylistExecutionHistorySummary;
using executions::PlaylistExecutionSession;
using executions::PlaylistExecutionState;
using L = l10n::AppLocalizations;
using testing::listTestRow;

// Builds an active session. The item flag only picks the text of historyProjection, "item" or
// "group", and with it the list the session can land in: itemSessions or groupSessions. The source
// URL ends in the id, so two sessions made here share a URL only if they share an id.
PlaylistExecutionSession execution(const QString& id, bool item = false, const QString& title = QStringLiteral("Run")) {
  PlaylistExecutionSession s;
  s.id = id;
  s.title = title;
  s.sourceKind = QStringLiteral("source_batch");
  s.sourceUrl = QStringLiteral("https://video.test/list/") + id;
  s.state = PlaylistExecutionState::active;
  s.historyProjection = item ? QStringLiteral("item") : QStringLiteral("group");
  return s;
}

// Returns a change for listTestRow to apply to the row it builds. The group id is captured by
// value, so the returned function holds its own copy and does not depend on how long the caller's
// string lives.
auto inGroup(const QString& groupId) {
  return [groupId](downloads::DownloadEntity& d) { d.playlistId = groupId; };
}

// Keeps the order of the refs, so comparing with an expected list checks the order as well as the
// members.
QList<qint64> ids(const QList<DownloadRef>& downloads) {
  QList<qint64> out;
  for (DownloadRef d : downloads) out << d->id;
  return out;
}

// Titles are compared rather than ids, since the twin sessions below share one id and differ in
// title alone.
QStringList sessionTitles(const QList<const PlaylistExecutionSession*>& sessions) {
  QStringList out;
  for (const PlaylistExecutionSession* s : sessions) out << s->title;
  return out;
}

TEST(ExecutionProjectionTest, DownloadsJoinTheirExecutionAsTheCasesSay) {
  // Each session plays one part: a group, an item with no download, an item whose download gets an
  // ordinary row, an item whose only download is being deleted, and an item that keeps its
  // download under its own row.
  const PlaylistExecutionSession group = execution(QStringLiteral("g"), false, QStringLiteral("Group"));
  const PlaylistExecutionSession waiting = execution(QStringLiteral("w"), true, QStringLiteral("Waiting item"));
  const PlaylistExecutionSession started = execution(QStringLiteral("s"), true, QStringLiteral("Started item"));
  const PlaylistExecutionSession deleting = execution(QStringLiteral("d"), true, QStringLiteral("Deleting item"));
  const PlaylistExecutionSession owning = execution(QStringLiteral("o"), true, QStringLiteral("Owning item"));
  // One group id in two sessions: the later one takes every download of the group.
  const PlaylistExecutionSession earlier = execution(QStringLiteral("twin"), false, QStringLiteral("Earlier twin"));
  const PlaylistExecutionSession later = execution(QStringLiteral("twin"), false, QStringLiteral("Later twin"));
  // The order matters twice: the later twin has to follow the earlier one to take over the group,
  // and groupSessions is expected in this same order.
  const QList<PlaylistExecutionSession> sessions = {group, waiting, started, deleting, owning, earlier, later};
  const QList<downloads::DownloadEntity> all = {
      listTestRow(1, QStringLiteral("plain.mp4")),
      listTestRow(2, QStringLiteral("g1.mp4"), inGroup(group.downloadGroupId())),
      listTestRow(3, QStringLiteral("g2.mp4"), inGroup(group.downloadGroupId())),
      listTestRow(4, QStringLiteral("s.mp4"), inGroup(started.downloadGroupId())),
      listTestRow(5, QStringLiteral("d.mp4"), inGroup(deleting.downloadGroupId())),
      listTestRow(6, QStringLiteral("o.mp4"), inGroup(owning.downloadGroupId())),
      listTestRow(7, QStringLiteral("twin.mp4"), inGroup(later.downloadGroupId())),
      listTestRow(8, QStringLiteral("nobody.mp4"), inGroup(QStringLiteral("batch_gone"))),
  };
  QList<DownloadRef> refs;
  // The refs are pointers into the list above, which therefore has to outlive them. Because that
  // list is const, iterating it cannot detach it and move the rows the pointers refer to.
  for (const downloads::DownloadEntity& d : all) refs << &d;

  // The third argument names the executions that own their downloads, the fourth the download ids
  // pending deletion. Naming "o" is what separates it from "s": both are items with one download,
  // yet download 6 stays under its execution while download 4 becomes an ordinary row.
  const DownloadHistoryExecutionProjection out = DownloadHistoryExecutionProjectionPolicy::project(
      refs, sessions, {QStringLiteral("o")}, {3, 5});
  // 3 and 5 are pending deletion; the group's and the owning item's downloads are theirs; the
  // started item's download is an ordinary row; a group id of no session is ordinary.
  EXPECT_EQ(ids(out.ordinaryDownloads), (QList<qint64>{1, 4, 8}));
  EXPECT_EQ(sessionTitles(out.groupSessions),
            (QStringList{QStringLiteral("Group"), QStringLiteral("Earlier twin"), QStringLiteral("Later twin")}));
  // The waiting item has no download yet; the deleting item's only download is pending deletion,
  // which still counts as having one; the owning item keeps its row.
  EXPECT_EQ(sessionTitles(out.itemSessions), (QStringList{QStringLiteral("Waiting item"), QStringLiteral("Owning item")}));
  // The group has downloads 2 and 3, and 3 is pending deletion, so only 2 is left under it.
  EXPECT_EQ(ids(out.downloadsByExecutionId.value(QStringLiteral("g"))), (QList<qint64>{2}));
  // The map also covers executions that show no row of their own: download 4 is listed here and
  // among the ordinary downloads, so the two are not disjoint.
  EXPECT_EQ(ids(out.downloadsByExecutionId.value(QStringLiteral("s"))), (QList<qint64>{4}));
  EXPECT_EQ(ids(out.downloadsByExecutionId.value(QStringLiteral("o"))), (QList<qint64>{6}));
  // The map is keyed by execution id, which the twins share, so there is a single entry for both
  // and it holds download 7 once.
  EXPECT_EQ(ids(out.downloadsByExecutionId.value(QStringLiteral("twin"))), (QList<qint64>{7}));
  // This asks contains() because value() gives an empty list for a missing key too. An execution
  // left without a listed download must have no entry at all, whether its download is being
  // deleted ("d") or does not exist yet ("w").
  EXPECT_FALSE(out.downloadsByExecutionId.contains(QStringLiteral("d")));
  EXPECT_FALSE(out.downloadsByExecutionId.contains(QStringLiteral("w")));
}

// The arguments are all qint64, so a swapped pair still compiles; the order is items, completed,
// failed, cancelled, missed. For example, counts(3, 1, 0, 0, 2) is three items of which one
// completed and two were missed. The live and active counters keep their defaults and are set by
// the caller where a case needs them.
PlaylistExecutionHistorySummary counts(qint64 items, qint64 completed, qint64 failed, qint64 cancelled,
                                       qint64 missed = 0) {
  PlaylistExecutionHistorySummary s;
  s.itemCount = items;
  s.completedCount = completed;
  s.failedCount = failed;
  s.cancelledCount = cancelled;
  s.missedCount = missed;
  return s;
}

TEST(ExecutionProjectionTest, StatusLabelsFollowTheFirstRuleThatApplies) {
  // The defaults describe a running execution without an error, so a row spells out intent and
  // error only where they matter. An empty summary and counts(0, 0, 0, 0) are different inputs:
  // the first means nothing is known about the items, the second that there are none.
  struct Case {
    const char* name;
    PlaylistExecutionState state;
    std::optional<PlaylistExecutionHistorySummary> summary;
    QString label;
    PlaylistExecutionControlIntent intent = PlaylistExecutionControlIntent::run;
    std::optional<QString> errorSummary = std::nullopt;
  };
  // One item waits for a live stream while another is active; the active one decides the label.
  // The copy below clears only activeCount, so that single counter accounts for the change to the
  // waiting label.
  PlaylistExecutionHistorySummary waitingWithActive = counts(3, 0, 0, 0);
  waitingWithActive.waitingLiveCount = 1;
  waitingWithActive.activeCount = 1;
  PlaylistExecutionHistorySummary waitingOnly = waitingWithActive;
  waitingOnly.activeCount = 0;
  // Both counters are set on purpose: the recovering rule has to be tried before the checking one.
  // The next summary has the checking counter alone and falls through to the second label.
  PlaylistExecutionHistorySummary recovering = counts(3, 0, 0, 0);
  recovering.recoveringCount = 1;
  recovering.checkingLiveCount = 1;
  PlaylistExecutionHistorySummary checking = counts(3, 0, 0, 0);
  checking.checkingLiveCount = 1;
  // The stored error is JSON whose succeeded and failed numbers, 2 and 1, become the arguments of
  // the expected label. Its case also has the pause intent, so it shows that this message is
  // preferred to "paused".
  const QString partial = QStringLiteral(R"({"localizationKey":"batchOps.partialFailure","succeeded":2,"failed":1})");
  // The rows on completed executions hold a boundary: 2 cancelled of 2 items reads cancelled, but
  // 0 of 0 must stay completed. Comparing the two counts alone would be true for 0 and 0 as well,
  // so the rule also needs at least one item. The failed state has the same pair of cases.
  const std::vector<Case> cases = {
      {"partial control failure", PlaylistExecutionState::active, counts(3, 0, 0, 0), L::batchOpsPartialFailure(2, 1),
       PlaylistExecutionControlIntent::pause, partial},
      {"paused", PlaylistExecutionState::active, std::nullopt, L::statusPaused(), PlaylistExecutionControlIntent::pause},
      {"paused but finished", PlaylistExecutionState::cancelled, std::nullopt, L::statusCancelled(),
       PlaylistExecutionControlIntent::pause},
      {"recovering first", PlaylistExecutionState::active, recovering, L::sourceExecutionRecovering()},
      {"checking live", PlaylistExecutionState::active, checking, L::sourceExecutionCheckingLive()},
      {"waiting with an active item", PlaylistExecutionState::active, waitingWithActive, L::statusActive()},
      {"waiting for live", PlaylistExecutionState::active, waitingOnly, L::sourceExecutionWaitingForLive()},
      {"missed once all ended", PlaylistExecutionState::completedWithErrors, counts(3, 1, 0, 0, 2),
       L::sourceExecutionMissed()},
      {"enumerating", PlaylistExecutionState::enumerating, std::nullopt, L::homeExtractionFetching()},
      {"preparing", PlaylistExecutionState::preparing, std::nullopt, L::homeExtractionFetching()},
      {"queueing", PlaylistExecutionState::queueing, std::nullopt, L::playlistExecutionQueueing()},
      {"awaiting", PlaylistExecutionState::awaitingChoice, std::nullopt, L::statusAwaitingChoice()},
      {"completed of cancelled items", PlaylistExecutionState::completed, counts(2, 0, 0, 2), L::statusCancelled()},
      {"completed of nothing", PlaylistExecutionState::completed, counts(0, 0, 0, 0), L::statusCompleted()},
      {"completed without summary", PlaylistExecutionState::completed, std::nullopt, L::statusCompleted()},
      {"completed of failed items", PlaylistExecutionState::completed, counts(2, 0, 2, 0), L::statusFailed()},
      {"failed of nothing", PlaylistExecutionState::failed, counts(0, 0, 0, 0), L::statusFailed()},
      {"failed of cancelled items", PlaylistExecutionState::failed, counts(2, 0, 0, 2), L::statusCancelled()},
      // Ending with errors never reads "completed" because one item finished.
      {"errors with one finished", PlaylistExecutionState::completedWithErrors, counts(3, 1, 2, 0),
       L::statusCompletedWithErrors()},
      {"attention with one finished", PlaylistExecutionState::needsAttention, counts(3, 1, 0, 0),
       L::statusCompletedWithErrors()},
      {"failed with one finished", PlaylistExecutionState::failed, counts(3, 1, 2, 0), L::statusFailed()},
  };
  // A new session per case keeps one case's intent or error from reaching the next; the case name
  // is printed on a mismatch.
  for (const Case& c : cases) {
    PlaylistExecutionSession s = execution(QStringLiteral("x"));
    s.state = c.state;
    s.controlIntent = c.intent;
    s.errorSummary = c.errorSummary;
    EXPECT_EQ(SourceExecutionItemView(s, c.summary).statusLabel(), c.label) << c.name;
  }
}

TEST(ExecutionProjectionTest, RowValuesFallBackFromTheFirstItemToTheSession) {
  PlaylistExecutionSession s = execution(QStringLiteral("v"), true, QStringLiteral("Session title"));
  // The padding and the capital letter check two things at once: the text is still recognised as
  // unknown when the thumbnail is decided, yet platform() hands it back unchanged.
  s.sourcePlatform = QStringLiteral(" Unknown ");
  s.thumbnail = QStringLiteral("https://img.test/session.jpg");
  // A canonical URL of blanks counts as absent, so sourceUrl() falls back to the plain source URL.
  s.canonicalSourceUrl = QStringLiteral("  ");
  // No summary: the session's own values; an unknown platform has no thumbnail.
  const SourceExecutionItemView bare(s, std::nullopt);
  EXPECT_EQ(bare.title(), QStringLiteral("Session title"));
  EXPECT_EQ(bare.platform(), QStringLiteral(" Unknown "));
  EXPECT_EQ(bare.thumbnail(), std::nullopt);
  EXPECT_EQ(bare.sourceUrl(), s.sourceUrl);
  EXPECT_EQ(bare.scheduledAt(), std::nullopt);

  PlaylistExecutionHistorySummary first = counts(1, 0, 0, 0);
  first.firstTitle = QStringLiteral("  First clip ");
  first.firstPlatform = QStringLiteral("vimeo");
  first.firstThumbnail = QString();  // an empty text is still the thumbnail
  first.nextStartAt = QDateTime(QDate(2026, 7, 1), QTime(18, 30), Qt::UTC);
  const SourceExecutionItemView withFirst(s, first);
  EXPECT_EQ(withFirst.title(), QStringLiteral("First clip"));
  EXPECT_EQ(withFirst.platform(), QStringLiteral("vimeo"));
  // An empty optional does not equal a QString, so this passes only if a thumbnail is present and
  // its text is empty.
  EXPECT_EQ(withFirst.thumbnail(), QString());
  ASSERT_TRUE(withFirst.scheduledAt());
  // The time specification needs its own check, because comparing two QDateTime values compares
  // instants: 18:30 UTC and the same moment in local time are equal in whatever zone the test
  // runs.
  EXPECT_EQ(withFirst.scheduledAt()->timeSpec(), Qt::LocalTime);
  EXPECT_EQ(*withFirst.scheduledAt(), *first.nextStartAt);

  s.sourcePlatform = QStringLiteral("youtube");
  // The blanks around the canonical URL have to be trimmed, and the canonical URL is preferred to
  // sourceUrl once it holds text.
  s.canonicalSourceUrl = QStringLiteral(" https://www.youtube.com/watch?v=abc ");
  EXPECT_EQ(SourceExecutionItemView(s, std::nullopt).thumbnail(), s.thumbnail);
  EXPECT_EQ(SourceExecutionItemView(s, std::nullopt).sourceUrl(), QStringLiteral("https://www.youtube.com/watch?v=abc"));
}

TEST(ExecutionProjectionTest, FailuresRetriesSignInAndOpenTargets) {
  // This one session is changed step by step, and each step relies on what the earlier ones left.
  // A new view is built after each change.
  PlaylistExecutionSession s = execution(QStringLiteral("f"), true);
  s.sourceUrl = QStringLiteral("https://www.youtube.com/watch?v=abc");
  s.state = PlaylistExecutionState::failed;
  // A stored error can carry its code as the text before the first colon; here that is
  // loginRequired, and no classification of the message is needed.
  s.errorSummary = QStringLiteral("loginRequired:Sign in to confirm your age");
  const SourceExecutionItemView stored(s, std::nullopt);
  EXPECT_TRUE(stored.isFailure());
  EXPECT_EQ(stored.errorCode(), downloads::DownloadErrorCode::loginRequired);
  EXPECT_TRUE(stored.signInResolvesFailure());
  EXPECT_TRUE(stored.canRetry());

  // The first item's message wins over the session's and is classified when it carries no code.
  PlaylistExecutionHistorySummary summary = counts(2, 1, 1, 0);
  // The expected code comes from the classifier itself, so the test ties the view to the
  // classifier's answer rather than to one fixed code.
  summary.firstFailureMessage = QStringLiteral("ERROR: [youtube] abc: Sign in to confirm you're not a bot");
  const SourceExecutionItemView classified(s, summary);
  EXPECT_EQ(classified.failureText(), *summary.firstFailureMessage);
  EXPECT_EQ(classified.errorCode(), downloads::DownloadErrorClassifier::classifyMessage(*summary.firstFailureMessage));

  // Not while paused or cancelled, and a site without a sign-in page offers none.
  s.controlIntent = PlaylistExecutionControlIntent::pause;
  EXPECT_FALSE(SourceExecutionItemView(s, std::nullopt).signInResolvesFailure());
  // The intent goes back to run before the URL changes, so the site is the only reason left for
  // offering no sign-in.
  s.controlIntent = PlaylistExecutionControlIntent::run;
  s.sourceUrl = QStringLiteral("https://files.test/clip");
  EXPECT_FALSE(SourceExecutionItemView(s, std::nullopt).signInResolvesFailure());
  s.state = PlaylistExecutionState::cancelled;
  EXPECT_FALSE(SourceExecutionItemView(s, std::nullopt).signInResolvesFailure());

  // An execution awaiting a choice offers a retry though nothing failed; a running one does not.
  s.state = PlaylistExecutionState::awaitingChoice;
  EXPECT_TRUE(SourceExecutionItemView(s, counts(1, 0, 0, 0)).canRetry());
  EXPECT_FALSE(SourceExecutionItemView(s, counts(1, 0, 0, 0)).isFailure());
  s.state = PlaylistExecutionState::active;
  EXPECT_FALSE(SourceExecutionItemView(s, counts(1, 0, 0, 0)).canRetry());

  // The two awaitingChoice rows differ only in item and expect the same target, so a pending
  // choice is decided before the projection is looked at.
  struct Target {
    PlaylistExecutionState state;
    bool item;
    SourceExecutionOpenTarget target;
  };
  for (const Target& t : {Target{PlaylistExecutionState::awaitingChoice, false, SourceExecutionOpenTarget::chooseOptions},
                          Target{PlaylistExecutionState::awaitingChoice, true, SourceExecutionOpenTarget::chooseOptions},
                          Target{PlaylistExecutionState::active, true, SourceExecutionOpenTarget::rightPanel},
                          Target{PlaylistExecutionState::completed, false, SourceExecutionOpenTarget::executionDialog}}) {
    PlaylistExecutionSession target = execution(QStringLiteral("t"), t.item);
    target.state = t.state;
    EXPECT_EQ(sourceExecutionOpenTarget(target), t.target);
  }
}

}  // namespace
}  // namespace app::download_views
