// The journal's record of an output made by editing its source in place: a changed source is
// accepted only as that very file, grown, in a workspace whose files are marked by identity.

#include "features/media_output/public/checkpoint/media_output_checkpoint.h"

#include "features/media_output/checkpoint/checkpoint_test_support.h"

#include <unistd.h>

namespace app::media_output::checkpoint_testing {
namespace {

class MediaCheckpointInPlaceTest : public CheckpointTest {};

TEST_F(MediaCheckpointInPlaceTest, AChangedSourceIsAcceptedOnlyAsTheOutputItBecameInPlace) {
  struct Case {
    const char* name;
    bool byIdentity;
    bool linked;          // the output is the source itself (a hard link to it)
    QByteArray appended;  // written to the end of the source
    qint64 cutTo = -1;    // the source cut to this size instead
    const char* expected;
  };
  const QList<Case> cases{
      {"the grown source is the output", true, true, "moov", -1, "accepted"},
      {"the source is the output, unchanged", true, true, {}, -1, "accepted"},
      {"another file is the output", true, false, "moov", -1, "Source changed during processing"},
      {"the source shrank", true, true, {}, 5000, "Source changed during processing"},
      {"files marked by their digest", false, true, "moov", -1, "Source changed during processing"},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString ws = tempDir().filePath(QStringLiteral("ws-%1").arg(++id));
    QDir().mkpath(ws + QStringLiteral("/.out"));
    const QString source = tempDir().writeFile(QStringLiteral("ws-%1/clip.mp4").arg(id), QByteArray(6000, 'c'));
    HeldLease lease(ws, id);
    ASSERT_TRUE(lease.held());
    if (c.byIdentity) lease->markFilesByIdentity();
    ASSERT_EQ(refusalOf(await(lease->create(bundleOf(ws, {.assets = {{QStringLiteral("clip.mp4")}}})))), "accepted");
    ASSERT_EQ(refusalOf(await(lease->beginProcessing())), "accepted");

    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    if (c.cutTo >= 0) ASSERT_TRUE(file.resize(c.cutTo));
    file.seek(file.size());
    file.write(c.appended);
    file.close();
    const QString output = QStringLiteral(".out/clip.mp4");
    if (c.linked) {
      ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(ws + QLatin1Char('/') + output).constData()), 0);
    } else {
      tempDir().writeFile(QStringLiteral("ws-%1/").arg(id) + output, QByteArray(6004, 'o'));
    }
    EXPECT_EQ(refusalOf(await(lease->recordVerifiedOutputs({output}, outcomeOf(output)))), c.expected);
  }
}

}  // namespace
}  // namespace app::media_output::checkpoint_testing
