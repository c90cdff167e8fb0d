// A journal moved through its stages by a run, refused out-of-order steps, content edits and their
// restarts, and what recovery answers for each stage after files changed.

#include "features/media_output/public/checkpoint/media_output_checkpoint.h"

#include "features/media_output/checkpoint/checkpoint_test_support.h"

#include <functional>

#include <unistd.h>

namespace app::media_output::checkpoint_testing {
namespace {

// Names are relative to the workspace, the form in which the journal records them; the tests join
// them to workspace() where a real path is needed.
const QString kClip = QStringLiteral("clip.mp4");
const QString kOut = QStringLiteral("out.mp4");

// The helpers are public because the lambdas of the recovery table reach them through a
// MediaCheckpointStagesTest reference. C++ does not let a derived test class use protected members
// of its base through such a reference.
class MediaCheckpointStagesTest : public CheckpointTest {
 public:
  using CheckpointTest::tempDir;
  using CheckpointTest::workspace;

  // Gives the path without creating the folder. Use it wherever the folder may have been moved
  // away on purpose, since destination() would quietly put an empty one back.
  QString destinationPath() const { return tempDir().filePath(QStringLiteral("library")); }

  // Creates the folder on each call, so a delivery step can be handed its result directly; mkpath
  // succeeds when the folder is already there.
  QString destination() {
    const QString path = tempDir().filePath(QStringLiteral("library"));
    QDir().mkpath(path);
    return path;
  }

  // A journal of one clip, moved on to `stage` by the normal steps.
  void runTo(HeldLease& lease, const char* stage, const BundleShape& shape = {.assets = {{kClip}}}) {
    // The clip is written here, so a caller supplies just the extra files its shape names, and
    // must do so before the call. Each stage name is compared after the step that reaches it; a
    // name that matches none of them runs through to "delivered". A failed ASSERT ends this helper
    // but not the calling test.
    write(kClip, QByteArray(6000, 'c'));
    ASSERT_EQ(refusalOf(await(lease->create(bundleOf(workspace(), shape)))), "accepted");
    if (std::string(stage) == "sourceReady") return;
    ASSERT_EQ(refusalOf(await(lease->beginProcessing())), "accepted");
    if (std::string(stage) == "processing") return;
    write(kOut, QByteArray(4000, 'o'));
    ASSERT_EQ(refusalOf(await(lease->recordVerifiedOutputs({kOut}, outcomeOf(kOut)))), "accepted");
    if (std::string(stage) == "outputVerified") return;
    ASSERT_EQ(refusalOf(await(lease->beginDelivery(destination(), {QStringLiteral("Final.mp4")}))), "accepted");
    // The file is placed before the "deliveryPending" return, so that stage stands for a run
    // stopped between placing its files and confirming them. QFile::copy does not overwrite, so a
    // second run in the same test needs an emptied library.
    ASSERT_TRUE(QFile::copy(workspace() + "/" + kOut, destination() + QStringLiteral("/Final.mp4")));
    if (std::string(stage) == "deliveryPending") return;
    ASSERT_EQ(refusalOf(await(lease->confirmDelivered(destination()))), "accepted");
  }

  // Removing first makes the write create a new file instead of changing the old one in place. The
  // tests mostly pass as many bytes as before, so that the size alone cannot give the change away.
  void overwrite(const QString& name, const QByteArray& bytes) {
    QFile::remove(workspace() + "/" + name);
    write(name, bytes);
  }
};

TEST_F(MediaCheckpointStagesTest, ANormalRunEndsDeliveredWithItsOutputsAndOutcome) {
  HeldLease lease(workspace());
  runTo(lease, "delivered");
  const Json document = lease.document();
  EXPECT_EQ(document["version"], 2);
  EXPECT_EQ(document["stage"], "delivered");
  // The journal holds the canonical path, so a temporary directory reached through a symbolic link
  // would not match the plain string.
  EXPECT_EQ(document["destination"], QDir(destination()).canonicalPath().toStdString());
  EXPECT_EQ(document["outcome"], (Json{{"primaryOutput", "out.mp4"}, {"container", "mp4"}, {"sourceFallbackReason", nullptr},
                                       {"verifiedPlaybackTarget", nullptr}}));
  // The recorded output pairs the workspace name with the delivered name and the size: 4000 bytes
  // written by runTo, announced as "Final.mp4".
  const core::Result<QList<MediaCheckpointOutput>> outputs = await(lease->outputs(destination()));
  ASSERT_TRUE(outputs.isSuccess());
  EXPECT_EQ(*outputs.dataOrNull(), (QList<MediaCheckpointOutput>{{kOut, QStringLiteral("Final.mp4"), 4000}}));
  // The parent folder exists and contains the library, yet it is refused: the outputs are given
  // out for the recorded destination, not for a folder around it.
  EXPECT_EQ(refusalOf(await(lease->outputs(tempDir().path()))), "Destination authority does not match checkpoint");
  EXPECT_EQ(await(lease->outcome()).dataOrNull(), std::optional<MediaCheckpointOutcome>(outcomeOf(kOut)));
  EXPECT_TRUE(await(lease->recordsFinishedDelivery()));
  EXPECT_FALSE(await(lease->recordsRetiredSources()));
  // "delivered" is final.
  EXPECT_EQ(refusalOf(await(lease->beginProcessing())), "Invalid checkpoint transition");
}

TEST_F(MediaCheckpointStagesTest, VerifiedOutputsAreReusedNotReplaced) {
  HeldLease lease(workspace());
  runTo(lease, "outputVerified");
  // Counted before the repeated call, because an accepted answer alone would not show whether
  // another revision was written.
  const int revisions = revisionCount(workspace());
  EXPECT_EQ(refusalOf(await(lease->recordVerifiedOutputs({kOut}, outcomeOf(kOut)))), "accepted");
  EXPECT_EQ(revisionCount(workspace()), revisions) << "the same record again writes nothing";
  // The replacement is a real, non-empty file with a matching outcome, so the refusal comes from
  // the verified output that is already on record.
  write(QStringLiteral("out.mkv"), "other");
  EXPECT_EQ(refusalOf(await(lease->recordVerifiedOutputs({QStringLiteral("out.mkv")}, outcomeOf(QStringLiteral("out.mkv"), QStringLiteral("mkv"))))),
            "Verified output cannot be replaced");
  EXPECT_EQ(refusalOf(await(lease->recordVerifiedBase({kOut}, outcomeOf(kOut)))), "Verified output is already finalized");
  // While the recorded output is intact, going back to processing would throw away finished work,
  // so the step is refused. The same call is accepted below once the file has changed.
  EXPECT_EQ(refusalOf(await(lease->beginProcessing())), "Reuse the already verified output");

  // Still 4000 bytes, but 'x' instead of 'o'. The change of content is enough to allow a new pass,
  // and that pass clears both the outputs and the outcome, so nothing in the journal still vouches
  // for the old file.
  overwrite(kOut, QByteArray(4000, 'x'));
  EXPECT_EQ(refusalOf(await(lease->beginProcessing())), "accepted");
  const Json document = lease.document();
  EXPECT_EQ(document["stage"], "processing");
  EXPECT_EQ(document["outputs"], Json::array());
  EXPECT_EQ(document["outcome"], nullptr);
}

TEST_F(MediaCheckpointStagesTest, ABaseVerifiedWhileWritersRunMustSettleBeforeDelivery) {
  HeldLease lease(workspace());
  runTo(lease, "processing");
  // A base may be recorded again while writers run: the file goes from 100 to 120 bytes and the
  // second record takes the place of the first. recordVerifiedOutputs refuses such a replacement.
  write(kOut, QByteArray(100, '1'));
  ASSERT_EQ(refusalOf(await(lease->recordVerifiedBase({kOut}, outcomeOf(kOut)))), "accepted");
  overwrite(kOut, QByteArray(120, '2'));
  ASSERT_EQ(refusalOf(await(lease->recordVerifiedBase({kOut}, outcomeOf(kOut)))), "accepted");
  // Recording a base lifts the journal to version 3, where a normal run ends at version 2.
  EXPECT_EQ(lease.document()["version"], 3);
  EXPECT_EQ(lease.document()["outputs"][0]["bytes"], 120);
  EXPECT_EQ(refusalOf(await(lease->beginDelivery(destination(), {QStringLiteral("a.mp4")}))),
            "Media writers must stop before delivery");
  // This call is the turning point: before it the base can be replaced but not delivered, after it
  // the base can be delivered but not replaced.
  ASSERT_EQ(refusalOf(await(lease->confirmWritersStopped())), "accepted");
  EXPECT_TRUE(await(lease->writersConfirmedStopped()));
  EXPECT_EQ(refusalOf(await(lease->recordVerifiedBase({kOut}, outcomeOf(kOut)))), "Verified output is already finalized");

  // Delivered names are checked as names, so one that climbs through ".." is refused even though
  // it would resolve inside the library. The next call gives two names for one recorded output,
  // and the counts must agree.
  EXPECT_EQ(refusalOf(await(lease->beginDelivery(destination(), {QStringLiteral("a/../b.mp4")}))), "Invalid delivery manifest");
  EXPECT_EQ(refusalOf(await(lease->beginDelivery(destination(), {QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}))),
            "Invalid delivery manifest");
  // Nothing has been put into the library yet; the announcement comes before the files, which
  // leaves a later recovery a record of where to look for them.
  ASSERT_EQ(refusalOf(await(lease->beginDelivery(destination(), {QStringLiteral("a.mp4")}))), "accepted");
  // A repeated announcement may rename, never move.
  EXPECT_EQ(refusalOf(await(lease->beginDelivery(destination(), {QStringLiteral("b.mp4")}))), "accepted");
  EXPECT_EQ(refusalOf(await(lease->beginDelivery(tempDir().path(), {QStringLiteral("b.mp4")}))),
            "Pending delivery cannot change its destination authority");
  // Same 120 bytes in size, other content. A repeated announcement checks the output again instead
  // of relying on the check made by the first one.
  overwrite(kOut, QByteArray(120, '3'));
  EXPECT_EQ(refusalOf(await(lease->beginDelivery(destination(), {QStringLiteral("b.mp4")}))), "Verified output changed");
}

TEST_F(MediaCheckpointStagesTest, ScratchFoldersMustBeFreshRealFoldersOfTheWorkspace) {
  HeldLease lease(workspace());
  runTo(lease, "processing");
  // This folder meets every condition: real, empty, directly in the workspace and with a name of
  // the accepted form. Each folder below breaks one of them, so each refusal can be traced to one
  // rule.
  const QString scratch = workspace() + QStringLiteral("/.media-output-1");
  QDir().mkpath(scratch);
  EXPECT_EQ(refusalOf(await(lease->registerScratch(scratch))), "accepted");
  EXPECT_EQ(lease.document()["scratch"], Json::array({".media-output-1"}));

  // The name has the accepted form, which leaves the location as the reason for the refusal.
  const QString outside = tempDir().filePath(QStringLiteral(".media-output-2"));
  QDir().mkpath(outside);
  EXPECT_EQ(refusalOf(await(lease->registerScratch(outside))), "Unowned scratch directory");
  // The link itself lies in the workspace but leads to the outside folder. Judging by the path
  // text alone would accept it and let scratch work land outside.
  const QString linked = workspace() + QStringLiteral("/.media-output-3");
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(linked).constData()), 0);
  EXPECT_EQ(refusalOf(await(lease->registerScratch(linked))), "Unowned scratch directory");
  const QString used = workspace() + QStringLiteral("/.media-output-4");
  write(QStringLiteral(".media-output-4/part"), "x");
  EXPECT_EQ(refusalOf(await(lease->registerScratch(used))), "Scratch must be newly created and empty");
  // Real, empty and inside the workspace, so the name is all that is left to refuse.
  const QString named = workspace() + QStringLiteral("/work");
  QDir().mkpath(named);
  EXPECT_EQ(refusalOf(await(lease->registerScratch(named))), "Invalid scratch ownership");

  // Registrations whose folder is gone are dropped from the list.
  QDir(scratch).removeRecursively();
  // The list ends up with this one folder: the first registration went with its folder, and the
  // refused ones never entered the list.
  const QString next = workspace() + QStringLiteral("/.media-output-5");
  QDir().mkpath(next);
  EXPECT_EQ(refusalOf(await(lease->registerScratch(next))), "accepted");
  EXPECT_EQ(lease.document()["scratch"], Json::array({".media-output-5"}));
}

TEST_F(MediaCheckpointStagesTest, ProcessingLeavesOutAnOptionalAssetThatChanged) {
  // Written before runTo, which creates just the clip; the bundle names the cover as well, so it
  // has to exist when the journal is created.
  write(QStringLiteral("cover.jpg"), "cover");
  HeldLease lease(workspace());
  runTo(lease, "sourceReady", {.assets = {{kClip}, {QStringLiteral("cover.jpg"), "cover"}}});
  core::Result<MediaSourceBundle> whole = await(lease->processingBundle());
  ASSERT_TRUE(whole.isSuccess());
  EXPECT_EQ(whole.dataOrNull()->assets().size(), 2);
  // Both texts are five bytes long, so the cover is dropped for its content. The clip is untouched
  // and remains the one asset handed to processing.
  overwrite(QStringLiteral("cover.jpg"), "COVER");
  core::Result<MediaSourceBundle> kept = await(lease->processingBundle());
  ASSERT_TRUE(kept.isSuccess());
  ASSERT_EQ(kept.dataOrNull()->assets().size(), 1);
  EXPECT_EQ(kept.dataOrNull()->assets().first().name, kClip);
  EXPECT_EQ(refusalOf(await(lease->beginProcessing())), "accepted") << "an optional asset is not required";
}

TEST_F(MediaCheckpointStagesTest, AContentEditReplacesTheSourcesAndADamagedEditRestartsFromTheFrozenOnes) {
  HeldLease lease(workspace());
  // With contentEdit set, outputs cannot be recorded from the acquired sources; an edited bundle
  // has to be handed over first, as the refusal below shows.
  runTo(lease, "processing", {.assets = {{kClip}}, .contentEdit = true});
  write(kOut, "out");
  EXPECT_EQ(refusalOf(await(lease->recordVerifiedOutputs({kOut}, outcomeOf(kOut)))), "Content editing has not completed");

  write(QStringLiteral("edit-1.mp4"), QByteArray(3000, 'e'));
  // Built once and offered twice: refused while writers may still be changing the edit, accepted
  // after confirmWritersStopped. The bundle is the same both times, so the writers make the
  // difference.
  const MediaSourceBundle edited = bundleOf(workspace(), {.assets = {{QStringLiteral("edit-1.mp4")}}});
  EXPECT_EQ(refusalOf(await(lease->recordEditedBundle(edited))), "Invalid content edit handoff") << "writers still run";
  ASSERT_EQ(refusalOf(await(lease->confirmWritersStopped())), "accepted");
  // An edit that names the acquired clip as its own media is refused. The original must stay apart
  // from the edit, because a damaged edit falls back to it.
  const MediaSourceBundle overwriting = bundleOf(workspace(), {.assets = {{kClip}}});
  EXPECT_EQ(refusalOf(await(lease->recordEditedBundle(overwriting))), "Edit must not overwrite acquired media");
  ASSERT_EQ(refusalOf(await(lease->recordEditedBundle(edited))), "accepted");
  EXPECT_EQ(lease.document()["version"], 4);
  EXPECT_EQ(lease.document()["stage"], "editReady");
  // The call is harmless on an intact edit: it answers false. True means that the edit was
  // dropped.
  EXPECT_EQ(await(lease->restartDamagedEdit()).dataOrNull(), std::optional<bool>(false)) << "intact edit";

  // The journal leaves "editReady" for processing, now with the edited bundle as its sources.
  // Writers are confirmed stopped again before the edit is damaged.
  ASSERT_EQ(refusalOf(await(lease->beginProcessing())), "accepted");
  ASSERT_EQ(refusalOf(await(lease->confirmWritersStopped())), "accepted");
  overwrite(QStringLiteral("edit-1.mp4"), QByteArray(3000, 'E'));
  // clip.mp4 is still intact here, but it no longer counts while an edit is on record, so the
  // damaged edit-1.mp4 decides the answer.
  const MediaRecovery before = *await(lease->recover(destination())).dataOrNull();
  EXPECT_EQ(before, MediaRecovery::reacquireSources) << "the edited sources are the required ones";
  EXPECT_EQ(await(lease->restartDamagedEdit()).dataOrNull(), std::optional<bool>(true));
  // The dropped edit moves into supersededEdits instead of vanishing, which keeps its file names
  // reserved. With no edit on record the frozen clip is the required source again, so recovery
  // goes from reacquireSources to processSources.
  const Json restarted = lease.document();
  EXPECT_EQ(restarted["editedBundle"], nullptr);
  EXPECT_EQ(restarted["supersededEdits"].size(), 1u);
  EXPECT_EQ(*await(lease->recover(destination())).dataOrNull(), MediaRecovery::processSources);

  // The next edit may not reuse a name of the dropped one for its media.
  EXPECT_EQ(refusalOf(await(lease->recordEditedBundle(bundleOf(workspace(), {.assets = {{QStringLiteral("edit-1.mp4")}}})))),
            "Edit must not overwrite acquired media");
  // A fresh name is accepted without another confirmWritersStopped: the confirmation given before
  // the restart still holds.
  write(QStringLiteral("edit-2.mp4"), QByteArray(2000, 'f'));
  EXPECT_EQ(refusalOf(await(lease->recordEditedBundle(bundleOf(workspace(), {.assets = {{QStringLiteral("edit-2.mp4")}}})))),
            "accepted");
}

TEST_F(MediaCheckpointStagesTest, RecoveryAnswersByStageAndWhatIsStillIntact) {
  // Each row runs a fresh journal to `stage`, applies `damage` and compares the answer of recover.
  // The damage also receives the lease because one row changes the journal itself instead of a
  // file.
  struct Case {
    const char* what;
    const char* stage;
    std::function<void(MediaCheckpointStagesTest&, HeldLease&)> damage;
    MediaRecovery expected;
  };
  const auto nothing = [](MediaCheckpointStagesTest&, HeldLease&) {};
  // Keeps the 6000 bytes, so a comparison of sizes would miss the change.
  const auto changeSource = [](MediaCheckpointStagesTest& t, HeldLease&) { t.overwrite(kClip, QByteArray(6000, 'C')); };
  const auto dropSource = [](MediaCheckpointStagesTest& t, HeldLease&) { QFile::remove(t.workspace() + "/" + kClip); };
  const auto changeOutput = [](MediaCheckpointStagesTest& t, HeldLease&) { t.overwrite(kOut, QByteArray(4000, 'O')); };
  const auto linkOutputOutside = [](MediaCheckpointStagesTest& t, HeldLease&) {
    // The same bytes, but outside the workspace: not the journal's file any more.
    const QString outside = t.tempDir().filePath(QStringLiteral("outside.mp4"));
    QFile::remove(outside);
    ASSERT_TRUE(QFile::rename(t.workspace() + "/" + kOut, outside));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(t.workspace() + "/" + kOut).constData()), 0);
  };
  // Takes away both things a verified run could go on from. With the output alone damaged the
  // sources are processed again; with the clip gone too, they have to be acquired anew.
  const auto changeBoth = [](MediaCheckpointStagesTest& t, HeldLease&) {
    t.overwrite(kOut, QByteArray(4000, 'O'));
    QFile::remove(t.workspace() + "/" + kClip);
  };
  // Uses destinationPath() because the folder must stay away after the rename; the recover call
  // below does so for the same reason.
  const auto moveDestination = [](MediaCheckpointStagesTest& t, HeldLease&) {
    ASSERT_TRUE(QDir().rename(t.destinationPath(), t.tempDir().filePath(QStringLiteral("moved"))));
  };
  const auto changeDelivered = [](MediaCheckpointStagesTest& t, HeldLease&) {
    QFile::remove(t.destination() + QStringLiteral("/Final.mp4"));
    t.tempDir().writeFile(QStringLiteral("library/Final.mp4"), QByteArray(4000, 'D'));
  };
  // Retirement goes into the journal. Recovery then asks for new sources although the stage is
  // still "outputVerified", so the flag outweighs the stage.
  const auto retire = [](MediaCheckpointStagesTest&, HeldLease& lease) {
    ASSERT_EQ(refusalOf(await(lease->cleanupRetention(true))), "accepted");
  };
  // A damaged output before delivery costs a step back to the sources. Once a destination is on
  // record, a missing folder or a changed delivered file gives `invalid` instead, since processing
  // again could not settle what happened to the library.
  const std::vector<Case> cases{
      {"source-ready, intact", "sourceReady", nothing, MediaRecovery::processSources},
      {"source-ready, source changed", "sourceReady", changeSource, MediaRecovery::reacquireSources},
      {"processing, intact", "processing", nothing, MediaRecovery::processSources},
      {"processing, source missing", "processing", dropSource, MediaRecovery::reacquireSources},
      {"verified, intact", "outputVerified", nothing, MediaRecovery::deliverVerifiedOutput},
      {"verified, output changed", "outputVerified", changeOutput, MediaRecovery::processSources},
      {"verified, output swapped for a link outside", "outputVerified", linkOutputOutside, MediaRecovery::processSources},
      {"verified, output and source gone", "outputVerified", changeBoth, MediaRecovery::reacquireSources},
      {"verified, retired", "outputVerified", retire, MediaRecovery::reacquireSources},
      {"delivery pending", "deliveryPending", nothing, MediaRecovery::reconcileDelivery},
      {"delivery pending, destination moved", "deliveryPending", moveDestination, MediaRecovery::invalid},
      {"delivered, intact", "delivered", nothing, MediaRecovery::delivered},
      {"delivered, delivered file changed", "delivered", changeDelivered, MediaRecovery::invalid},
      {"delivered, destination moved", "delivered", moveDestination, MediaRecovery::invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share the same paths, so everything a previous row left is removed: journal,
    // library and the folder moveDestination renamed. The previous lease ended with its iteration,
    // before its workspace is deleted.
    QDir(workspace()).removeRecursively();
    QDir(destination()).removeRecursively();
    QDir(tempDir().filePath(QStringLiteral("moved"))).removeRecursively();
    QDir().mkpath(workspace());
    // The digest cache is static and outlives a lease. Clearing it keeps a digest proven in one
    // row from answering for a file of the same path in the next.
    MediaOutputCheckpoint::clearDigestCacheForTesting();
    HeldLease lease(workspace());
    runTo(lease, c.stage);
    c.damage(*this, lease);
    const core::Result<MediaRecovery> recovered = await(lease->recover(destinationPath()));
    ASSERT_TRUE(recovered.isSuccess()) << recovered.toString().toStdString();
    EXPECT_EQ(*recovered.dataOrNull(), c.expected);
  }
  // An empty workspace has no journal at all, which recovery reports as `absent`, a normal answer
  // and not a failure.
  QDir(workspace()).removeRecursively();
  QDir().mkpath(workspace());
  HeldLease empty(workspace());
  EXPECT_EQ(*await(empty->recover(destination())).dataOrNull(), MediaRecovery::absent);
}


// A plain bundle's journal can begin with its pass and end with a delivery recorded once its
// links are in place; what is refused writes nothing, and each form recovers as the long one does.
TEST_F(MediaCheckpointStagesTest, APassBegunWithTheJournalAndADeliveryRecordedOnceAreOneWriteEach) {
  write(kClip, QByteArray(6000, 'c'));
  QDir().mkpath(workspace() + QStringLiteral("/.media-output-a"));
  QDir().mkpath(workspace() + QStringLiteral("/.media-output-used"));
  // Puts a file into the second folder, so that it fails for not being empty while its name and
  // place are fine.
  write(QStringLiteral(".media-output-used/left.mp4"), "left");
  const QString outside = tempDir().filePath(QStringLiteral(".media-output-outside"));
  QDir().mkpath(outside);
  HeldLease lease(workspace());
  ASSERT_TRUE(lease.held());
  struct Refusal {
    const char* what;
    BundleShape shape;
    QString scratch;
    std::string expected;
  };
  const std::vector<Refusal> refusals{
      {"a folder outside the workspace", {.assets = {{kClip}}}, outside, "Unowned scratch directory"},
      {"a folder in use", {.assets = {{kClip}}}, workspace() + QStringLiteral("/.media-output-used"),
       "Scratch must be newly created and empty"},
  };
  // Both refusals happen before anything is written, which leaves the same lease free to create
  // the journal afterwards.
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(refusalOf(await(lease->createBegun(bundleOf(workspace(), r.shape), r.scratch))), r.expected);
    EXPECT_EQ(revisionCount(workspace()), 0);
  }
  ASSERT_EQ(refusalOf(await(lease->createBegun(bundleOf(workspace(), {.assets = {{kClip}}}),
                                               workspace() + QStringLiteral("/.media-output-a")))),
            "accepted");
  // One revision holds what create, beginProcessing and registerScratch record one after the
  // other. There is thus no moment at which the journal exists without its scratch folder.
  EXPECT_EQ(revisionCount(workspace()), 1);
  EXPECT_EQ(lease.document()["stage"], "processing");
  EXPECT_EQ(lease.document()["scratch"], Json::array({".media-output-a"}));
  EXPECT_FALSE(lease.document()["writersStopped"].get<bool>());
  EXPECT_EQ(*await(lease->recover(destination())).dataOrNull(), MediaRecovery::processSources);

  // The output stays inside the scratch folder and is recorded by its path relative to the
  // workspace.
  write(QStringLiteral(".media-output-a/out.mp4"), QByteArray(4000, 'o'));
  ASSERT_EQ(refusalOf(await(lease->recordVerifiedOutputs({QStringLiteral(".media-output-a/out.mp4")},
                                                         outcomeOf(QStringLiteral(".media-output-a/out.mp4"))))),
            "accepted");
  const QString library = destination();
  const QString placed = library + QStringLiteral("/Final.mp4");
  // Nothing is in the library yet. recordDelivered reports files already in place, unlike
  // beginDelivery, which announces them beforehand.
  EXPECT_EQ(refusalOf(await(lease->recordDelivered(library, {QStringLiteral("Final.mp4")}))),
            "Delivered files are missing or changed (missing)");
  EXPECT_EQ(refusalOf(await(lease->recordDelivered(library, {QStringLiteral("Final.mp4"), QStringLiteral("Other.mp4")}))),
            "Invalid delivery manifest");
  // One revision from createBegun and one from recordVerifiedOutputs; the two refused deliveries
  // added none.
  EXPECT_EQ(revisionCount(workspace()), 2) << "a refused record writes nothing";
  // A hard link puts the output into the library without copying its bytes. It works within one
  // filesystem, so workspace and library have to share one here.
  ASSERT_EQ(::link(QFile::encodeName(workspace() + QStringLiteral("/.media-output-a/out.mp4")).constData(),
                   QFile::encodeName(placed).constData()),
            0);
  EXPECT_EQ(refusalOf(await(lease->recordDelivered(library, {QStringLiteral("Final.mp4")}))), "accepted");
  // The stage went from "outputVerified" to "delivered" in a single revision, with no pending
  // stage between them.
  EXPECT_EQ(revisionCount(workspace()), 3);
  EXPECT_EQ(lease.document()["stage"], "delivered");
  EXPECT_EQ(*await(lease->recover(library)).dataOrNull(), MediaRecovery::delivered);
  EXPECT_TRUE(await(lease->recordsFinishedDelivery()));
}

}  // namespace
}  // namespace app::media_output::checkpoint_testing
