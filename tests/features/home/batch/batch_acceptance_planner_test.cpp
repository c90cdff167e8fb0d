// Building one acceptance from picked items, and splitting a batch draft into acceptances: the
// direct links' execution first, then one per source, with the ids handed in.

#include "core/database/database_errors.h"
#include "features/home/batch/batch_acceptance_planner.h"
#include "batch_test_support.h"

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace batchtest;
using executions::BatchExecutionIdentity;
using executions::SourceExecutionTriggerKind;

// Reduces a failure to one comparable string: "ok" for a null error, the bare acceptance code when
// the error carries one, and the full error text otherwise. That is why expected values in this
// file mix bare codes such as "empty_selection" with whole sentences starting "Bad state:" or
// "Invalid argument".
QString failure(const core::ExceptionPtr& error) {
  if (!error) return QStringLiteral("ok");
  const QString code = executions::acceptanceDraftCode(error);
  return code.isEmpty() ? error->toString() : code;
}

// Each table row spoils or varies one picked item, then the kind, the empty selection and a single
// live item are checked on their own.
TEST(SourceExecutionAcceptanceFactory, ChecksThePickedItems) {
  const auto list = playlistResult(QStringLiteral("PL1"), 2);
  struct Case {
    const char* name;
    // Receives the entry by reference and edits it in place, so a row states just the fields that
    // differ from a valid entry.
    std::function<void(browse::SourceSelectedEntry&)> change;
    QString expected;
  };
  const QList<Case> cases{
      {"upcoming in capitals", [](auto& e) { e.liveStatus = QStringLiteral("IS_UPCOMING "); }, QStringLiteral("ok")},
      {"live watch without stable identity",
       [](auto& e) {
         // A live status alone is accepted, as the first row shows; it is the missing stable
         // identity together with it that gets refused.
         e.liveStatus = QStringLiteral("post_live");
         e.hasStableMediaIdentity = false;
       },
       QStringLiteral("live_watch_requires_stable_media_identity")},
      {"needs auth", [](auto& e) { e.availability = QStringLiteral(" Needs_Auth"); }, QStringLiteral("selected_media_unavailable")},
      {"blank link", [](auto& e) { e.rawUrl = QStringLiteral(" "); }, QStringLiteral("invalid_selected_media_identity")},
      {"blank id", [](auto& e) { e.key.id = QString(); }, QStringLiteral("invalid_selected_media_identity")},
  };
  for (const Case& c : cases) {
    QList<browse::SourceSelectedEntry> entries = pick(list, 2).entries();
    // The second of two items is changed while the first stays valid, so one bad item is enough to
    // refuse the whole acceptance.
    c.change(entries[1]);
    const auto built = SourceExecutionAcceptanceFactory::build(QStringLiteral("{}"), QStringLiteral("e1"), {},
                                                               browse::SourceExplicitSelection(entries), list,
                                                               QStringLiteral("s1"));
    EXPECT_EQ(failure(built.exceptionOrNull()), c.expected) << c.name;
    // Of the rows above, the upcoming one is expected to succeed, so these checks describe that
    // row: "IS_UPCOMING " comes out trimmed and in lower case.
    if (built.isSuccess()) {
      const auto& acceptance = built.dataOrThrow();
      EXPECT_EQ(acceptance.items.at(1).liveStatus, QStringLiteral("is_upcoming"));
      EXPECT_EQ(acceptance.items.at(1).triggerKind, SourceExecutionTriggerKind::liveWatch);
      // One live-watch item among two is enough to make the whole request a live watch.
      EXPECT_EQ(acceptance.requestedAction, executions::SourceExecutionRequestedAction::watchLive);
      // Two items project to a group in the history; the single-item build at the end of this test
      // projects to an item.
      EXPECT_EQ(acceptance.historyProjection(), executions::SourceExecutionHistoryProjection::group);
      EXPECT_EQ(acceptance.sourceKind, executions::SourceKind::fixedCollection);
      // Positions count from zero, so the second picked item has position 1.
      EXPECT_EQ(acceptance.items.at(1).position, 1);
    }
  }
  // The copy differs from the valid list in its kind alone. The ids are empty too, yet the
  // reported code is the one for the kind.
  auto unknown = list;
  unknown.kind = browse::SourceKind::unknown;
  EXPECT_EQ(failure(SourceExecutionAcceptanceFactory::build({}, {}, {}, pick(list, 1), unknown, {}).exceptionOrNull()),
            QStringLiteral("unknown_source_kind"));
  EXPECT_EQ(failure(SourceExecutionAcceptanceFactory::build({}, {}, {}, {}, list, {}).exceptionOrNull()),
            QStringLiteral("empty_selection"));
  // A stream that is already live starts at once, unlike the upcoming item above, which has to
  // wait as a live watch.
  auto live = pick(list, 1).entries();
  live[0].liveStatus = QStringLiteral("is_live");
  const auto one = SourceExecutionAcceptanceFactory::build({}, QStringLiteral("e"), {}, browse::SourceExplicitSelection(live),
                                                           list, QStringLiteral("s"));
  ASSERT_TRUE(one.isSuccess());
  EXPECT_EQ(one.dataOrThrow().items.front().triggerKind, SourceExecutionTriggerKind::immediate);
  EXPECT_EQ(one.dataOrThrow().historyProjection(), executions::SourceExecutionHistoryProjection::item);
}

// Wraps seeding and planning so that a test supplies just the entries, the identities and, if it
// matters, the batch id.
class BatchAcceptancePlannerTest : public ::testing::Test {
 protected:
  // Derives both ids from the key, for example "s1" gives "exec-s1" and "sub-s1". Distinct keys
  // therefore give distinct ids, and the duplicate-id refusal cannot be triggered by accident.
  BatchExecutionIdentities identitiesFor(const QStringList& keys) {
    BatchExecutionIdentities made;
    for (const QString& key : keys) made.insert(key, {QStringLiteral("exec-") + key, QStringLiteral("sub-") + key});
    return made;
  }

  core::Result<executions::BatchAcceptancePlan> plan(const QList<BatchDraftEntry>& entries,
                                                     const BatchExecutionIdentities& identities,
                                                     const QString& batchId = QStringLiteral("batch-1")) {
    // Seeding must succeed before planning, because the draft is unwrapped below. The check is an
    // EXPECT since the ASSERT macros cannot be used in a function that returns a value.
    const auto draft = BatchDraft::seed(entries);
    EXPECT_TRUE(draft.isSuccess());
    return BatchAcceptancePlanner::plan(batchId, QStringLiteral(R"({"maxResolution":1080})"),
                                        {QStringLiteral("/srv/media"), std::nullopt, std::nullopt}, draft.dataOrThrow(),
                                        identities, QStringLiteral("Batch download"));
  }

  // Key under which the direct links' shared execution looks up its identity; sources use their
  // own entry ids instead.
  const QString manual = QString::fromLatin1(executions::kManualBatchGroupKey);
};

TEST_F(BatchAcceptancePlannerTest, PutsTheDirectLinksFirstThenEachSourceInDraftOrder) {
  const auto first = playlistResult(QStringLiteral("PLa"), 3);
  const auto second = playlistResult(QStringLiteral("PLb"), 2);
  // An unresolved source that carries its own video. It joins the direct links' execution, so the
  // identities below need no key for "s3".
  BatchSourceEntry ownVideo = sourceEntry(QStringLiteral("s3"), QStringLiteral("https://www.youtube.com/watch?v=x&list=PLc"));
  ownVideo.directMedia = directEntry(QStringLiteral("s3"), QStringLiteral("ccccccccccc"));
  // Same media id as "d1" under a different entry id, which sets up the duplicate that the item
  // list has to merge.
  auto own = directEntry(QStringLiteral("d2"), QStringLiteral("aaaaaaaaaaa"));
  own.rawUrl = QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa");
  // The draft order is s1, d1, d2, s2, s3, d3. A source stands first on purpose, to show that the
  // direct execution is still moved to the front. The last entry has no media id and is left out
  // without failing the plan, as other entries can be accepted.
  const auto result = plan(
      {sourceEntry(QStringLiteral("s1"), first.rawInput).resolve(resolution(first, 2, QStringLiteral(R"({"a":1})"))),
       directEntry(QStringLiteral("d1"), QStringLiteral("aaaaaaaaaaa")), own,
       sourceEntry(QStringLiteral("s2"), second.rawInput).resolve(resolution(second, 2)), ownVideo,
       directEntry(QStringLiteral("d3"), std::nullopt)},
      identitiesFor({manual, QStringLiteral("s1"), QStringLiteral("s2")}));
  ASSERT_TRUE(result.isSuccess()) << failure(result.exceptionOrNull()).toStdString();
  const auto& acceptances = result.dataOrThrow().acceptances;
  ASSERT_EQ(acceptances.size(), 3);
  const auto& direct = acceptances.at(0);
  EXPECT_EQ(direct.executionId, QStringLiteral("exec-") + manual);
  EXPECT_EQ(direct.sourceKind, executions::SourceKind::invocationSnapshot);
  // The direct links have no source of their own, so the batch id serves as the source id.
  EXPECT_EQ(direct.canonicalSourceId, QStringLiteral("batch-1"));
  EXPECT_EQ(direct.title, QStringLiteral("Batch download"));
  // The same video twice is one item, while the total counts both lines.
  ASSERT_EQ(direct.items.size(), 2);
  // The three are d1, d2 and s3; d3 has no identity and is not counted.
  EXPECT_EQ(direct.reportedTotal, 3);
  EXPECT_EQ(direct.items.at(0).mediaId, QStringLiteral("aaaaaaaaaaa"));
  EXPECT_EQ(direct.items.at(1).mediaId, QStringLiteral("ccccccccccc"));
  EXPECT_EQ(direct.organization.destinationPath, QStringLiteral("/srv/media"));
  EXPECT_EQ(acceptances.at(1).executionId, QStringLiteral("exec-s1"));
  // The preset stored with the source's selection wins over the default passed to the planner.
  EXPECT_EQ(acceptances.at(1).defaultPresetJson, QStringLiteral(R"({"a":1})"));
  EXPECT_EQ(acceptances.at(2).executionId, QStringLiteral("exec-s2"));
  for (const auto& acceptance : acceptances) EXPECT_EQ(acceptance.batchSubmissionId, QStringLiteral("batch-1"));
  // Counts are kept per draft entry, so d1 and d2 have one each although they share an item, and
  // d3 has no key at all.
  const QMap<QString, int> counts{{QStringLiteral("s1"), 2}, {QStringLiteral("d1"), 1}, {QStringLiteral("d2"), 1},
                                  {QStringLiteral("s2"), 2}, {QStringLiteral("s3"), 1}};
  EXPECT_EQ(result.dataOrThrow().acceptedItemCountByEntry, counts);
  // The sum 2 + 1 + 1 + 2 + 1 counts the repeated video twice, so it is not the number of distinct
  // items.
  EXPECT_EQ(result.dataOrThrow().acceptedItemCount(), 7);
}

// Each row pairs a draft with identities or a batch id that must be refused, and pins the exact
// error text.
TEST_F(BatchAcceptancePlannerTest, RefusesDraftsAndIdentitiesThatCannotBeAccepted) {
  const auto list = playlistResult(QStringLiteral("PLa"), 2);
  const BatchDraftEntry resolved = sourceEntry(QStringLiteral("s1"), list.rawInput).resolve(resolution(list, 1));
  const BatchDraftEntry direct = directEntry(QStringLiteral("d1"), QStringLiteral("aaaaaaaaaaa"));
  struct Case {
    const char* name;
    QList<BatchDraftEntry> entries;
    BatchExecutionIdentities identities;
    QString batchId;
    QString expected;
  };
  // The first two rows pass no identities either, yet expect the draft's own error, so that one
  // takes precedence. A blank submission id reads the same as a missing identity. Execution ids
  // and submission ids must each be unique across the plan, even when the other id of the pair
  // differs.
  const QList<Case> cases{
      {"unresolved direct", {directEntry(QStringLiteral("d1"), std::nullopt)}, {}, QStringLiteral("b"),
       QStringLiteral("direct_media_requires_authoritative_identity")},
      {"unpicked source", {sourceEntry(QStringLiteral("s1"), QStringLiteral("cats"))}, {}, QStringLiteral("b"),
       QStringLiteral("batch_contains_unresolved_or_empty_source")},
      {"blank batch id", {direct}, identitiesFor({manual}), QStringLiteral("  "),
       QStringLiteral("Invalid argument (batchSubmissionId): Must not be blank:   ")},
      {"missing source identity", {direct, resolved}, identitiesFor({manual}), QStringLiteral("b"),
       QStringLiteral("Bad state: missing_batch_execution_identity:s1")},
      {"blank identity", {direct}, {{manual, BatchExecutionIdentity{QStringLiteral("e"), QStringLiteral(" ")}}},
       QStringLiteral("b"), QStringLiteral("Bad state: missing_batch_execution_identity:__manual_batch__")},
      {"shared execution id",
       {direct, resolved},
       {{manual, {QStringLiteral("same"), QStringLiteral("s-a")}}, {QStringLiteral("s1"), {QStringLiteral("same"), QStringLiteral("s-b")}}},
       QStringLiteral("b"),
       QStringLiteral("duplicate_batch_execution_or_submission_id")},
      {"shared submission id",
       {direct, resolved},
       {{manual, {QStringLiteral("e-a"), QStringLiteral("same")}}, {QStringLiteral("s1"), {QStringLiteral("e-b"), QStringLiteral("same")}}},
       QStringLiteral("b"),
       QStringLiteral("duplicate_batch_execution_or_submission_id")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(plan(c.entries, c.identities, c.batchId).exceptionOrNull()), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace app::home
