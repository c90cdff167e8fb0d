// Independent collections: one output per media item, recorded and settled item by item, resumed
// after a restart and finalised into one manifest.

#include "features/media_output/public/checkpoint/media_output_checkpoint.h"

#include "features/media_output/checkpoint/checkpoint_test_support.h"

namespace app::media_output::checkpoint_testing {
namespace {

// Works on three media files and a cover. The helpers drive the order the journal asks for:
// create, process, settle, then begin, record and settle for each item.
class MediaCheckpointCollectionTest : public CheckpointTest {
 protected:
  void SetUp() override {
    CheckpointTest::SetUp();
    // Each file holds 3000 copies of its own letter, so the three have equal sizes but different
    // contents.
    for (const char* item : {"a", "b", "c"}) write(QStringLiteral("%1.mp4").arg(QLatin1String(item)), QByteArray(3000, item[0]));
    write(QStringLiteral("cover.jpg"), "cover");
  }

  BundleShape collection() const {
    // The asset order matters, because the final manifest and its primary output follow it. The
    // cover is a sidecar and not an item to process.
    return {.layout = "independent",
            .assets = {{QStringLiteral("a.mp4")}, {QStringLiteral("b.mp4")}, {QStringLiteral("c.mp4")}, {QStringLiteral("cover.jpg"), "cover"}},
            .coverSidecar = true};
  }

  // Begins, records and settles one item whose output is "out-<item>".
  void finishItem(HeldLease& lease, const QString& item) {
    const QString output = QStringLiteral("out-") + item;
    // A failed ASSERT returns from this helper only, so the test that called it goes on.
    ASSERT_EQ(refusalOf(await(lease->beginIndependentItem(item))), "accepted");
    write(output, QByteArray(1000, item[0].toLatin1()));
    ASSERT_EQ(refusalOf(await(lease->recordVerifiedOutputs({output}, outcomeOf(output)))), "accepted");
    // This settles the item. Without it the next beginIndependentItem is refused for unsettled
    // writers.
    ASSERT_EQ(refusalOf(await(lease->confirmWritersStopped())), "accepted");
  }

  // Brings a new journal to the point where items can begin: processing has started, and no writer
  // is running.
  void start(HeldLease& lease) {
    ASSERT_EQ(refusalOf(await(lease->create(bundleOf(workspace(), collection())))), "accepted");
    ASSERT_EQ(refusalOf(await(lease->beginProcessing())), "accepted");
    ASSERT_EQ(refusalOf(await(lease->confirmWritersStopped())), "accepted");
  }

  std::optional<MediaCheckpointOutcome> outcomeOfItem(HeldLease& lease, const char* item) {
    const core::Result<std::optional<MediaCheckpointOutcome>> outcome = await(lease->independentOutcome(QString::fromLatin1(item)));
    // Two levels are kept apart: a failed call is reported here, while an empty optional means
    // that the item has no usable output.
    EXPECT_TRUE(outcome.isSuccess()) << outcome.toString().toStdString();
    return outcome.dataOrNull();
  }
};

TEST_F(MediaCheckpointCollectionTest, ARestartResumesWithTheFirstUnfinishedItemAndFinishesIntoOneManifest) {
  {
    HeldLease lease(workspace());
    start(lease);
    // This is the journal's own version, not the version 6 of the handoff document it was created
    // from.
    EXPECT_EQ(lease.document()["version"], 5);
    finishItem(lease, QStringLiteral("a.mp4"));
    finishItem(lease, QStringLiteral("b.mp4"));
  }
  HeldLease lease(workspace());
  EXPECT_EQ(outcomeOfItem(lease, "a.mp4"), outcomeOf(QStringLiteral("out-a.mp4")));
  EXPECT_EQ(outcomeOfItem(lease, "b.mp4"), outcomeOf(QStringLiteral("out-b.mp4")));
  EXPECT_EQ(outcomeOfItem(lease, "c.mp4"), std::nullopt);
  // Two of three items are finished, so the set cannot be closed yet.
  EXPECT_EQ(refusalOf(await(lease->finishIndependentOutputs())), "Independent output set is incomplete");
  EXPECT_EQ(refusalOf(await(lease->beginIndependentItem(QStringLiteral("a.mp4")))), "Reuse the already verified independent item");
  // The cover is an asset of the bundle but not a media item, so it cannot be begun.
  EXPECT_EQ(refusalOf(await(lease->beginIndependentItem(QStringLiteral("cover.jpg")))), "Invalid independent item or unsettled writers");
  finishItem(lease, QStringLiteral("c.mp4"));

  // Finishing checks the sidecar on disk again. The refusal is not final: with the same bytes back
  // in place the next call succeeds.
  QFile::remove(workspace() + QStringLiteral("/cover.jpg"));
  EXPECT_EQ(refusalOf(await(lease->finishIndependentOutputs())), "Required sidecar changed or disappeared");
  write(QStringLiteral("cover.jpg"), "cover");
  const core::Result<MediaCheckpointOutcome> finished = await(lease->finishIndependentOutputs());
  ASSERT_TRUE(finished.isSuccess()) << finished.toString().toStdString();
  // The collection's outcome is that of its first item, a.mp4.
  EXPECT_EQ(*finished.dataOrNull(), outcomeOf(QStringLiteral("out-a.mp4")));
  const Json document = lease.document();
  EXPECT_EQ(document["stage"], "outputVerified");
  std::vector<std::string> names;
  for (const Json& entry : document["outputs"]) names.push_back(entry["name"]);
  // Outputs come in asset order with the sidecar last, under its own name.
  EXPECT_EQ(names, (std::vector<std::string>{"out-a.mp4", "out-b.mp4", "out-c.mp4", "cover.jpg"}));
  EXPECT_EQ(*await(lease->recover(tempDir().path())).dataOrNull(), MediaRecovery::deliverVerifiedOutput);
}

TEST_F(MediaCheckpointCollectionTest, AnItemIsReplacedOnlyWhileItsWritersRunAndRedoneOnlyFromItsSource) {
  HeldLease lease(workspace());
  start(lease);
  ASSERT_EQ(refusalOf(await(lease->beginIndependentItem(QStringLiteral("a.mp4")))), "accepted");
  // One item is open at a time; b.mp4 has to wait until the writers of a.mp4 are confirmed
  // stopped.
  EXPECT_EQ(refusalOf(await(lease->beginIndependentItem(QStringLiteral("b.mp4")))), "Invalid independent item or unsettled writers");
  write(QStringLiteral("out-a.mp4"), "first");
  write(QStringLiteral("out-a2.mp4"), "second");
  ASSERT_EQ(refusalOf(await(lease->recordVerifiedOutputs({QStringLiteral("out-a.mp4")}, outcomeOf(QStringLiteral("out-a.mp4"))))), "accepted");
  // While the item is open a later record replaces the earlier one, also when it comes through
  // recordVerifiedBase. From here out-a2.mp4 is the item's output.
  ASSERT_EQ(refusalOf(await(lease->recordVerifiedBase({QStringLiteral("out-a2.mp4")}, outcomeOf(QStringLiteral("out-a2.mp4"))))), "accepted");
  ASSERT_EQ(refusalOf(await(lease->confirmWritersStopped())), "accepted");
  const int revisions = revisionCount(workspace());
  EXPECT_EQ(refusalOf(await(lease->recordVerifiedOutputs({QStringLiteral("out-a2.mp4")}, outcomeOf(QStringLiteral("out-a2.mp4"))))), "accepted");
  EXPECT_EQ(revisionCount(workspace()), revisions) << "the identical entry writes nothing";
  // After settling, only the identical entry is still accepted; going back to out-a.mp4 would
  // replace evidence.
  EXPECT_EQ(refusalOf(await(lease->recordVerifiedOutputs({QStringLiteral("out-a.mp4")}, outcomeOf(QStringLiteral("out-a.mp4"))))),
            "Settled independent output cannot be replaced");

  // A lost output is redone from its source, and only while that source is intact.
  QFile::remove(workspace() + QStringLiteral("/out-a2.mp4"));
  EXPECT_EQ(outcomeOfItem(lease, "a.mp4"), std::nullopt);
  QFile::remove(workspace() + QStringLiteral("/a.mp4"));
  // The size stays 3000 bytes, so only the content shows that the source is a different one.
  write(QStringLiteral("a.mp4"), QByteArray(3000, 'z'));
  EXPECT_EQ(refusalOf(await(lease->beginIndependentItem(QStringLiteral("a.mp4")))), "Independent sources unavailable");
  QFile::remove(workspace() + QStringLiteral("/a.mp4"));
  // The file is a new one with the old bytes. It is accepted, as this lease does not mark files by
  // identity.
  write(QStringLiteral("a.mp4"), QByteArray(3000, 'a'));
  EXPECT_EQ(refusalOf(await(lease->beginIndependentItem(QStringLiteral("a.mp4")))), "accepted");
}

// Each case writes a next revision by hand that breaks one rule, then reads the journal through
// the lease that is still held.
TEST_F(MediaCheckpointCollectionTest, ItemEvidenceChangedOutsideItsWriterIsRefused) {
  HeldLease lease(workspace());
  start(lease);
  finishItem(lease, QStringLiteral("a.mp4"));
  finishItem(lease, QStringLiteral("b.mp4"));
  Json document = lease.document();
  // The edited file has to carry the next number, both in its name and inside, so that the edit
  // itself is what gets refused.
  const int next = document["revision"].get<int>() + 1;
  struct Case {
    const char* what;
    std::function<void(Json&)> edit;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"two items at once", [](Json& d) {
         std::swap(d["items"]["a.mp4"], d["items"]["b.mp4"]);
       }, "Independent evidence changed outside its writer"},
      {"an item removed", [](Json& d) { d["items"].erase("b.mp4"); }, "Independent evidence removed"},
      {"an unknown item", [](Json& d) { d["items"]["cover.jpg"] = d["items"]["a.mp4"]; }, "Unknown independent item"},
      {"items in version 1", [](Json& d) { d["version"] = 1; }, "Independent items require journal v5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case edits a fresh copy, so one edit does not leak into the next.
    Json edited = document;
    edited["revision"] = next;
    c.edit(edited);
    writeRevision(workspace(), next, edited);
    EXPECT_EQ(refusalOf(await(lease->currentDocument())), c.expected);
    // With the bad file gone, the last good revision is the newest again and the number can be
    // reused.
    QFile::remove(revisionPath(workspace(), next));
  }
}

// Follows one clip through an edit that splits it in two, then damages a part and expects the work
// to go back to the clip.
TEST_F(MediaCheckpointCollectionTest, AnEditSplitIntoAnIndependentCollectionStartsWithoutItemsAndEmptiesThemOnRestart) {
  write(QStringLiteral("clip.mp4"), QByteArray(9000, 'm'));
  HeldLease lease(workspace());
  // The first bundle is merged with a single source. It becomes a collection only when the edited
  // bundle is recorded.
  ASSERT_EQ(refusalOf(await(lease->create(bundleOf(
                workspace(), {.assets = {{QStringLiteral("clip.mp4")}}, .contentEdit = true, .splitAfterEdit = true})))),
            "accepted");
  ASSERT_EQ(refusalOf(await(lease->beginProcessing())), "accepted");
  ASSERT_EQ(refusalOf(await(lease->confirmWritersStopped())), "accepted");
  write(QStringLiteral("part-1.mp4"), QByteArray(400, '1'));
  write(QStringLiteral("part-2.mp4"), QByteArray(500, '2'));
  const MediaSourceBundle parts =
      bundleOf(workspace(), {.layout = "independent", .assets = {{QStringLiteral("part-1.mp4")}, {QStringLiteral("part-2.mp4")}}});
  EXPECT_EQ(refusalOf(await(lease->recordEditedBundle(bundleOf(workspace(), {.assets = {{QStringLiteral("part-1.mp4")}}})))),
            "Invalid content edit handoff") << "the split was asked for";
  ASSERT_EQ(refusalOf(await(lease->recordEditedBundle(parts))), "accepted");
  // A journal that began with an edit has version 6, whereas one created directly as a collection
  // has version 5.
  EXPECT_EQ(lease.document()["version"], 6);
  EXPECT_EQ(lease.document()["items"], Json::object());

  // Recording the parts opens a second round, which has to be started and settled before its items
  // can begin.
  ASSERT_EQ(refusalOf(await(lease->beginProcessing())), "accepted");
  ASSERT_EQ(refusalOf(await(lease->confirmWritersStopped())), "accepted");
  finishItem(lease, QStringLiteral("part-1.mp4"));
  EXPECT_EQ(lease.document()["items"].size(), 1u);

  QFile::remove(workspace() + QStringLiteral("/part-2.mp4"));
  // Again the size is unchanged at 500 bytes and only the content differs.
  write(QStringLiteral("part-2.mp4"), QByteArray(500, 'X'));
  EXPECT_EQ(await(lease->restartDamagedEdit()).dataOrNull(), std::optional<bool>(true));
  const Json restarted = lease.document();
  // The finished part-1.mp4 is dropped too, since a new edit makes all parts again.
  EXPECT_EQ(restarted["items"], Json::object());
  EXPECT_EQ(restarted["activeItem"], nullptr);
  EXPECT_EQ(restarted["version"], 6);
  // The untouched clip.mp4 is the source once more, so recovery starts from it.
  EXPECT_EQ(*await(lease->recover(tempDir().path())).dataOrNull(), MediaRecovery::processSources);
}

}  // namespace
}  // namespace app::media_output::checkpoint_testing
