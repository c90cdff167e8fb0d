// Names, fingerprints, the proven-digest cache, the reasons of a mismatch and the checks every
// revision passes on each read.

#include "features/media_output/public/checkpoint/media_output_checkpoint.h"

#include "features/media_output/checkpoint/checkpoint_test_support.h"

#include <functional>

#include <unistd.h>

namespace app::media_output::checkpoint_testing {
namespace {

// Starts each test with a held lease and a journal in processing, which is two revisions: 0 from
// create and 1 from beginProcessing. The counts and revision numbers in the tests below rest on
// that.
class MediaCheckpointValidationTest : public CheckpointTest {
 protected:
  void SetUp() override {
    CheckpointTest::SetUp();
    write(QStringLiteral("clip.mp4"), QByteArray(5000, 'c'));
    // The lease needs the workspace prepared by the base SetUp, so it is built here and not in the
    // constructor.
    lease_.emplace(workspace());
    ASSERT_TRUE(lease_->held());
    ASSERT_EQ(refusalOf(await((*lease_)->create(bundleOf(workspace(), {.assets = {{QStringLiteral("clip.mp4")}}})))), "accepted");
    ASSERT_EQ(refusalOf(await((*lease_)->beginProcessing())), "accepted");
  }
  void TearDown() override { lease_.reset(); }

  // The first star opens the optional, the second goes through HeldLease to the checkpoint. It may
  // be used just between SetUp and TearDown, while the optional is filled.
  MediaOutputCheckpoint& checkpoint() { return **lease_; }

  // Returns "accepted" or the text of the refusal. `primary` goes into the outcome separately and
  // need not be among `names`.
  std::string record(const QStringList& names, const QString& primary) {
    return refusalOf(await(checkpoint().recordVerifiedOutputs(names, outcomeOf(primary))));
  }

  // Verified "out.mp4" delivered under "final.mp4" into `destination`.
  QString deliver(const QByteArray& bytes) {
    // Leaves the delivery pending: announced and copied, but not confirmed, so a test can disturb
    // the file first. The checks are EXPECT because a fatal ASSERT cannot be used in a function
    // that returns a value.
    write(QStringLiteral("out.mp4"), bytes);
    EXPECT_EQ(record({QStringLiteral("out.mp4")}, QStringLiteral("out.mp4")), "accepted");
    const QString destination = tempDir().filePath(QStringLiteral("library"));
    QDir().mkpath(destination);
    EXPECT_EQ(refusalOf(await(checkpoint().beginDelivery(destination, {QStringLiteral("final.mp4")}))), "accepted");
    EXPECT_TRUE(QFile::copy(workspace() + QStringLiteral("/out.mp4"), destination + QStringLiteral("/final.mp4")));
    return destination;
  }

  std::optional<HeldLease> lease_;
};

TEST_F(MediaCheckpointValidationTest, OnlySafeDistinctPlainFilesInsideTheWorkspaceAreFingerprinted) {
  write(QStringLiteral("out.mp4"), "output");
  write(QStringLiteral("empty.mp4"), "");
  const QString outside = tempDir().writeFile(QStringLiteral("outside.mp4"), "outside");
  // One link leads out of the workspace, the other to a good file beside it. Both are refused
  // below, so a link is no valid asset even when its target would be.
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(workspace() + "/escape.mp4").constData()), 0);
  ASSERT_EQ(::symlink("out.mp4", QFile::encodeName(workspace() + "/alias.mp4").constData()), 0);
  QDir().mkpath(workspace() + QStringLiteral("/folder.mp4"));
  struct Case {
    QStringList names;
    std::string expected;
  };
  // The rows fall into two groups. Bad names are refused as "Invalid checkpoint assets" before the
  // file is looked up: "a:b.mp4" does not exist, yet it gets that answer and not the one for
  // "gone.mp4". The others have acceptable names and fail for what is found on disk. "x.YTDL"
  // shows that the suffix check ignores case.
  const std::vector<Case> cases{
      {{QStringLiteral("../out.mp4")}, "Invalid checkpoint assets"},
      {{workspace() + QStringLiteral("/out.mp4")}, "Invalid checkpoint assets"},
      {{QStringLiteral("a:b.mp4")}, "Invalid checkpoint assets"},
      {{QStringLiteral("out.mp4.part")}, "Invalid checkpoint assets"},
      {{QStringLiteral("out.tmp.mp4")}, "Invalid checkpoint assets"},
      {{QStringLiteral("x.YTDL")}, "Invalid checkpoint assets"},
      {{QStringLiteral("sub//out.mp4")}, "Invalid checkpoint assets"},
      {{QStringLiteral(".media-output-state/0000.json")}, "Invalid checkpoint assets"},
      {{QStringLiteral(".pelmor-output-state/0000.json")}, "Invalid checkpoint assets"},
      {{QStringLiteral("out.mp4"), QStringLiteral("out.mp4")}, "Invalid checkpoint assets"},
      {{QStringLiteral("out.mp4"), QStringLiteral("alias.mp4")}, "Invalid checkpoint asset path"},
      {{QStringLiteral("escape.mp4")}, "Invalid checkpoint asset path"},
      {{QStringLiteral("folder.mp4")}, "Invalid checkpoint asset path"},
      {{QStringLiteral("empty.mp4")}, "Checkpoint asset is empty"},
      {{QStringLiteral("gone.mp4")}, "fs:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.join(QLatin1Char(',')).toStdString());
    // The primary stays "out.mp4" even where the list lacks it, and the expected text is still the
    // one about the asset, so the assets are judged first.
    EXPECT_EQ(record(c.names, QStringLiteral("out.mp4")), c.expected);
  }
  // The two revisions are those of SetUp.
  EXPECT_EQ(revisionCount(workspace()), 2) << "a refused record writes nothing";
  // A slash in a name is fine as such; "sub//out.mp4" failed for its empty part.
  write(QStringLiteral("sub/dir/out.mp4"), "nested");
  EXPECT_EQ(record({QStringLiteral("sub/dir/out.mp4")}, QStringLiteral("sub/dir/out.mp4")), "accepted");
}

TEST_F(MediaCheckpointValidationTest, ADeliveredFileThatChangedIsNamedByItsReason) {
  const QString destination = deliver(QByteArray(3000, 'o'));
  const QString delivered = destination + QStringLiteral("/final.mp4");
  const auto confirm = [&] { return refusalOf(await(checkpoint().confirmDelivered(destination))); };
  // Removes the old file before writing, so each round starts from a new file and not from an edit
  // in place.
  const auto rewrite = [&](const QByteArray& bytes) {
    QFile::remove(delivered);
    tempDir().writeFile(QStringLiteral("library/final.mp4"), bytes);
  };

  rewrite(QByteArray(3000, 'x'));
  EXPECT_EQ(confirm(), "Delivered files are missing or changed (content changed)");
  // One byte longer, so size and content both differ, and the size is the reason named.
  rewrite(QByteArray(3001, 'o'));
  EXPECT_EQ(confirm(), "Delivered files are missing or changed (size changed)");
  QFile::remove(delivered);
  EXPECT_EQ(confirm(), "Delivered files are missing or changed (missing)");
  // A folder takes the name of the delivered file: the path exists but is no regular file, which
  // gets a reason of its own.
  QDir().mkpath(delivered);
  EXPECT_EQ(confirm(), "Delivered files are missing or changed (not a file)");
  QDir(delivered).removeRecursively();
  // Puts the right bytes back, so that the next refusals concern the folder alone.
  rewrite(QByteArray(3000, 'o'));
  const QString moved = tempDir().filePath(QStringLiteral("moved"));
  ASSERT_TRUE(QDir().rename(destination, moved));
  EXPECT_EQ(refusalOf(await(checkpoint().confirmDelivered(destination))),
            "Delivered files are missing or changed (destination missing)");
  // The moved folder holds the correct file and is still refused, because the journal is bound to
  // the destination it announced.
  EXPECT_EQ(refusalOf(await(checkpoint().confirmDelivered(moved))), "Delivered files are missing or changed (destination moved)");
  // With the folder back in place the same confirmation goes through: none of the refusals before
  // it changed the stage.
  ASSERT_TRUE(QDir().rename(moved, destination));
  EXPECT_EQ(confirm(), "accepted");
  EXPECT_EQ(lease_->document()["stage"], "delivered");
}

TEST_F(MediaCheckpointValidationTest, AReplacedFileIsHashedAgainAndProvenDigestsFollowIdentity) {
  write(QStringLiteral("out.mp4"), QByteArray(2048, 'a'));
  ASSERT_EQ(record({QStringLiteral("out.mp4")}, QStringLiteral("out.mp4")), "accepted");
  const QString output = workspace() + QStringLiteral("/out.mp4");
  const std::string recorded = lease_->document()["outputs"][0]["sha256"];
  // Recording the output has already put its digest into the cache, so it can be asked for without
  // another step.
  const std::optional<QString> proven = await(MediaOutputCheckpoint::provenDigestOf(output));
  ASSERT_TRUE(proven.has_value());
  EXPECT_EQ(proven->toStdString(), recorded);

  // A clone of the verified output carries the proof over.
  const QString copy = tempDir().filePath(QStringLiteral("copy.mp4"));
  ASSERT_TRUE(QFile::copy(output, copy));
  // An equal copy is a different file and is unknown to the cache until rememberProvenDigest
  // vouches for it. The caller answers for the copy being equal.
  EXPECT_FALSE(await(MediaOutputCheckpoint::provenDigestOf(copy)).has_value());
  await(MediaOutputCheckpoint::rememberProvenDigest({copy}, *proven));
  EXPECT_EQ(await(MediaOutputCheckpoint::provenDigestOf(copy)), proven);

  // No delivery has begun, so the destination passed here has no effect on the stage being
  // examined.
  const auto recovery = [&] { return *await(checkpoint().recover(tempDir().path())).dataOrNull(); };
  EXPECT_EQ(recovery(), MediaRecovery::deliverVerifiedOutput);
  // Same path and size, other bytes: the cached digest is not trusted for the new file.
  const QString replacement = tempDir().writeFile(QStringLiteral("replacement.mp4"), QByteArray(2048, 'b'));
  // rename puts another file at the same path in one step. The cache does not recognise it, and
  // recovery then finds other bytes than recorded and falls back to the intact clip.
  ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(output).constData()), 0);
  EXPECT_FALSE(await(MediaOutputCheckpoint::provenDigestOf(output)).has_value());
  EXPECT_EQ(recovery(), MediaRecovery::processSources);
}

TEST_F(MediaCheckpointValidationTest, TheProvenDigestCacheForgetsTheOldestOfMoreThan1024Files) {
  QStringList files;
  // The `<=` makes one file more than the cache holds: with a limit of 1024 the names run from 0
  // to 1024, which is 1025 files.
  for (int i = 0; i <= MediaOutputCheckpoint::kDigestCacheEntries; ++i) {
    files.append(tempDir().writeFile(QStringLiteral("many/%1").arg(i), QByteArray::number(i)));
  }
  // Not computed from the files, whose contents all differ; the test is about which entries are
  // kept, not about hashing.
  const QString digest(64, QLatin1Char('a'));
  // Remembered in a call of its own so that it is certainly older than the rest. The second call
  // adds exactly as many files as the cache holds, which pushes this one out and keeps
  // files.at(1), the next oldest.
  await(MediaOutputCheckpoint::rememberProvenDigest(files.mid(0, 1), digest));
  await(MediaOutputCheckpoint::rememberProvenDigest(files.mid(1), digest));
  EXPECT_FALSE(await(MediaOutputCheckpoint::provenDigestOf(files.first())).has_value());
  EXPECT_EQ(await(MediaOutputCheckpoint::provenDigestOf(files.at(1))), std::optional<QString>(digest));
  EXPECT_EQ(await(MediaOutputCheckpoint::provenDigestOf(files.last())), std::optional<QString>(digest));
}

TEST_F(MediaCheckpointValidationTest, EveryRevisionIsCheckedAgainstItsPredecessor) {
  // Unedited copies of the two revisions from SetUp. They serve as the base of each edit and are
  // written back after it.
  const Json zero = readRevision(workspace(), 0);
  const Json one = readRevision(workspace(), 1);
  struct Case {
    const char* what;
    int revision;  // the revision the edit replaces
    std::function<void(Json&)> edit;
    std::string expected;
  };
  // The first row is an allowed edit; it shows that rewriting a revision is not refused in itself,
  // so the other rows fail for what they change.
  const std::vector<Case> cases{
      {"retirement in processing", 1, [](Json& d) { d["retired"] = true; }, "accepted"},
      {"a source of another size", 0, [](Json& d) { d["sources"][0]["bytes"] = 1; }, "Invalid source fingerprints"},
      {"an upper-case digest", 0,
       [](Json& d) { d["sources"][0]["sha256"] = QByteArray(64, 'A').toStdString(); }, "Invalid source fingerprints"},
      {"superseded edits in version 1", 1, [&](Json& d) { d["supersededEdits"] = Json::array({zero["sources"]}); },
       "Invalid superseded edit history"},
      {"an edit key in version 1", 1, [](Json& d) { d["editedBundle"] = nullptr; }, "Legacy journal cannot contain an edit"},
      {"edit-ready in version 1", 1, [](Json& d) { d["stage"] = "editReady"; }, "Missing edit-ready evidence"},
      {"a scratch folder of another name", 1, [](Json& d) { d["scratch"] = Json::array({"work"}); }, "Invalid scratch ownership"},
      {"a scratch folder holding a source", 1, [](Json& d) { d["scratch"] = Json::array({"clip.mp4"}); }, "Invalid scratch ownership"},
      {"a retired flag that is text", 1, [](Json& d) { d["retired"] = "yes"; }, "Invalid cleanup authority"},
      {"outputs while processing", 1, [&](Json& d) { d["outputs"] = zero["sources"]; }, "Premature output"},
      {"a destination while processing", 1, [](Json& d) { d["destination"] = "/tmp"; }, "Premature delivery"},
      {"a version jump", 1,
       [](Json& d) {
         // Assigning through operator[] adds a key the document lacks, so this row supplies an
         // outcome along with the new version number and leaves the jump as the thing refused.
         d["version"] = 3;
         d["outcome"] = nullptr;
       },
       "Invalid checkpoint version transition"},
      {"revision 0 that is not source-ready", 0, [](Json& d) { d["stage"] = "processing"; }, "Missing source-ready state"},
      {"a foreign workspace", 1, [](Json& d) { d["workspace"] = "/elsewhere"; }, "Foreign checkpoint"},
      {"a value of the wrong kind", 1, [](Json& d) { d["names"] = "final.mp4"; }, "Premature delivery"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Works on a copy, so an edit cannot leak into the next row.
    Json edited = c.revision == 0 ? zero : one;
    c.edit(edited);
    writeRevision(workspace(), c.revision, edited);
    // Reading is what triggers the checks: the same lease is asked again after the files changed
    // underneath it, and it judges the history as it now stands.
    const core::Result<std::optional<QByteArray>> read = await(checkpoint().currentDocument());
    EXPECT_EQ(refusalOf(read), c.expected);
    // Both revisions are restored whichever was edited, since one left broken would make the
    // following rows fail for the wrong reason.
    writeRevision(workspace(), 0, zero);
    writeRevision(workspace(), 1, one);
  }

  // Un-retiring is never allowed.
  Json retired = one;
  retired["retired"] = true;
  writeRevision(workspace(), 1, retired);
  Json back = retired;
  // The added revision gets the next number, so that apart from this it differs from its
  // predecessor just in the flag going back to false.
  back["revision"] = 2;
  back["retired"] = false;
  writeRevision(workspace(), 2, back);
  EXPECT_EQ(refusalOf(await(checkpoint().currentDocument())), "Invalid checkpoint history");
}


// Has no SetUp of its own, because marking by identity has to be chosen before or after create,
// depending on the test.
class MediaCheckpointIdentityTest : public CheckpointTest {};

// A lease that marks its files by identity reads none of them, and still tells a changed file
// from an unchanged one, a link or an equal copy from a changed one.
TEST_F(MediaCheckpointIdentityTest, FilesMarkedByIdentityAreNeverReadAndStillCheckedAtEachStep) {
  const QString workspace = this->workspace();
  write(QStringLiteral("clip.mp4"), QByteArray(5000, 'c'));
  // The cache is shared by all leases of the process. Emptied here, it lets the check for "no
  // digest was made" speak for this lease alone.
  MediaOutputCheckpoint::clearDigestCacheForTesting();
  HeldLease lease(workspace);
  ASSERT_TRUE(lease.held());
  // Called before create, so the sources are recorded by identity as well and their entry has no
  // "sha256".
  lease->markFilesByIdentity();
  ASSERT_EQ(refusalOf(await(lease->create(bundleOf(workspace, {.assets = {{QStringLiteral("clip.mp4")}}})))), "accepted");
  ASSERT_EQ(refusalOf(await(lease->beginProcessing())), "accepted");
  const Json source = lease.document()["sources"][0];
  EXPECT_FALSE(source.contains("sha256"));
  EXPECT_EQ(source["bytes"], 5000);
  EXPECT_FALSE(await(MediaOutputCheckpoint::provenDigestOf(workspace + QStringLiteral("/clip.mp4"))).has_value())
      << "no digest was made";

  write(QStringLiteral("out.mp4"), QByteArray(3000, 'o'));
  ASSERT_EQ(refusalOf(await(lease->recordVerifiedOutputs({QStringLiteral("out.mp4")}, outcomeOf(QStringLiteral("out.mp4"))))),
            "accepted");
  EXPECT_TRUE(lease.document()["outputs"][0].contains("identity"));
  EXPECT_EQ(refusalOf(await(lease->recordVerifiedOutputs({QStringLiteral("out.mp4")}, outcomeOf(QStringLiteral("out.mp4"))))),
            "accepted")
      << "the same output again is no change";
  const auto recovery = [&](const QString& destination) { return *await(lease->recover(destination)).dataOrNull(); };
  EXPECT_EQ(recovery(tempDir().path()), MediaRecovery::deliverVerifiedOutput);

  const QString library = tempDir().filePath(QStringLiteral("library"));
  QDir().mkpath(library);
  ASSERT_EQ(refusalOf(await(lease->beginDelivery(library, {QStringLiteral("final.mp4")}))), "accepted");
  const QString output = workspace + QStringLiteral("/out.mp4");
  const QString delivered = library + QStringLiteral("/final.mp4");
  struct Case {
    const char* what;
    std::function<void()> place;
    std::string expected;
  };
  // The accepted row must come last, because it moves the journal on to "delivered". The equal
  // copy is another file than the output, so being the same file is not a condition for confirming
  // a delivery.
  const std::vector<Case> cases{
      {"a copy with other bytes", [&] { tempDir().writeFile(QStringLiteral("library/final.mp4"), QByteArray(3000, 'x')); },
       "Delivered files are missing or changed (content changed)"},
      {"a copy one byte longer", [&] { tempDir().writeFile(QStringLiteral("library/final.mp4"), QByteArray(3001, 'o')); },
       "Delivered files are missing or changed (size changed)"},
      {"an equal copy", [&] { ASSERT_TRUE(QFile::copy(output, delivered)); }, "accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // QFile::copy fails when the target exists, so the file from the previous row has to go first.
    QFile::remove(delivered);
    c.place();
    EXPECT_EQ(refusalOf(await(lease->confirmDelivered(library))), c.expected);
  }
  EXPECT_EQ(lease.document()["stage"], "delivered");
  EXPECT_EQ(recovery(library), MediaRecovery::delivered);
  // The output itself replaced by other bytes of its size: its copy no longer stands for it.
  const QString replacement = tempDir().writeFile(QStringLiteral("replacement.mp4"), QByteArray(3000, 'z'));
  // The delivered file is untouched here; the output it was checked against has been replaced by
  // one of equal size, and that alone turns the answer from `delivered` to `invalid`.
  ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(output).constData()), 0);
  EXPECT_EQ(recovery(library), MediaRecovery::invalid);
}

TEST_F(MediaCheckpointIdentityTest, ALinkedDeliveryAndAJournalWithDigestsMarkedLaterBothRecover) {
  const QString workspace = this->workspace();
  write(QStringLiteral("clip.mp4"), QByteArray(5000, 'c'));
  HeldLease lease(workspace);
  ASSERT_TRUE(lease.held());
  // Sources recorded by digest, as older journals hold them; the outputs after the switch by identity.
  ASSERT_EQ(refusalOf(await(lease->create(bundleOf(workspace, {.assets = {{QStringLiteral("clip.mp4")}}})))), "accepted");
  // Switching after create gives a mixed journal. The source keeps its 64-character digest through
  // beginProcessing, and recovery still accepts it although the lease now marks by identity.
  lease->markFilesByIdentity();
  ASSERT_EQ(refusalOf(await(lease->beginProcessing())), "accepted");
  EXPECT_EQ(lease.document()["sources"][0]["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(*await(lease->recover(tempDir().path())).dataOrNull(), MediaRecovery::processSources);
  write(QStringLiteral("out.mp4"), QByteArray(3000, 'o'));
  ASSERT_EQ(refusalOf(await(lease->recordVerifiedOutputs({QStringLiteral("out.mp4")}, outcomeOf(QStringLiteral("out.mp4"))))),
            "accepted");
  const QString library = tempDir().filePath(QStringLiteral("library"));
  QDir().mkpath(library);
  ASSERT_EQ(refusalOf(await(lease->beginDelivery(library, {QStringLiteral("final.mp4")}))), "accepted");
  // A hard link is the same file as the output under a second name, unlike the copy in the test
  // above; both ways of placing the file can be confirmed and recovered.
  ASSERT_EQ(::link(QFile::encodeName(workspace + QStringLiteral("/out.mp4")).constData(),
                   QFile::encodeName(library + QStringLiteral("/final.mp4")).constData()),
            0);
  EXPECT_EQ(refusalOf(await(lease->confirmDelivered(library))), "accepted");
  EXPECT_EQ(*await(lease->recover(library)).dataOrNull(), MediaRecovery::delivered);
}

}  // namespace
}  // namespace app::media_output::checkpoint_testing
