/*
 * Runs checkpoint creation, advance, restore, inspection and pruning against real files in a
 * temporary work folder, with a second folder as the output location. Most tests write small
 * partial files, let create() produce the first copies and their entries, change the folder, and
 * then feed those entries to the next operation. Entries are the only state carried between calls;
 * everything else is read back from disk. A test that expects a refusal usually also compares file
 * names or contents, because a failed call must leave the folder as it was unless the test says
 * otherwise.
 */
#include "features/engines/public/youtube/youtube_recovery_checkpoint.h"

#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace app::engines {
namespace {

using Entry = YouTubeRecoveryCheckpointEntry;
using Entries = QList<YouTubeRecoveryCheckpointEntry>;
using State = YouTubeRecoveryProgressState;

// A file that cannot be opened and an empty file both yield empty bytes, so checks for absence use
// exists() instead.
QByteArray contentOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// The work folder and the output folder are siblings under the temporary directory, so files()
// lists nothing that belongs to the output side. Each operation is a coroutine; the wrappers block
// on it with QCoro::waitFor, so a test body reads as plain sequential code and can look at the
// disk right after a call.
class YouTubeRecoveryCheckpointTest : public testing::TempDirTest {
 protected:
  QString dir() const { return tempDir().filePath(QStringLiteral("work")); }
  QString out() const { return tempDir().filePath(QStringLiteral("out")); }
  QString path(const QString& relative) const { return dir() + QLatin1Char('/') + relative; }
  void write(const QString& relative, const QByteArray& bytes) const {
    tempDir().writeFile(QStringLiteral("work/") + relative, bytes);
  }
  QByteArray read(const QString& relative) const { return contentOf(path(relative)); }
  // QFileInfo::exists() follows links, so a link with a missing target counts as absent here. Link
  // checks use isSymLink() instead.
  bool exists(const QString& relative) const { return QFileInfo(path(relative)).exists(); }

  // Every entry below the work folder, links included, relative and sorted.
  QStringList files() const {
    QStringList names;
    // Hidden and System make dot files and broken links show up in before-and-after comparisons.
    // FollowSymlinks is left out, so the walk does not descend into linked folders.
    QDirIterator it(dir(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) names.append(QDir(dir()).relativeFilePath(it.next()));
    // Directory iteration has no guaranteed order, and the lists are compared element by element.
    names.sort();
    return names;
  }

  YouTubeRecoveryCheckpointResult create(const QString& outputDirectory) const {
    return QCoro::waitFor(YouTubeRecoveryCheckpoint::create(outputDirectory, dir()));
  }
  YouTubeRecoveryCheckpointResult create() const { return create(out()); }
  YouTubeRecoveryCheckpointResult advance(const Entries& entries, qint64 generation) const {
    return QCoro::waitFor(YouTubeRecoveryCheckpoint::advance(entries, generation, out(), dir()));
  }
  bool restore(const Entries& entries) const { return QCoro::waitFor(YouTubeRecoveryCheckpoint::restore(entries, dir())); }
  State inspect(const Entries& entries) const {
    return QCoro::waitFor(YouTubeRecoveryCheckpoint::inspectWorkingProgress(entries, dir()));
  }
  void prune(const Entries& entries) const { QCoro::waitFor(YouTubeRecoveryCheckpoint::pruneUnreferenced(entries, dir())); }

  // A failed assertion here makes gtest skip the test body, so no test runs without both folders.
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(QDir().mkpath(dir()));
    ASSERT_TRUE(QDir().mkpath(out()));
  }
};

// A failed result becomes an empty list, so a following size check or comparison reports the
// failure instead of reading a missing value.
Entries entriesOf(const YouTubeRecoveryCheckpointResult& result) { return result.entries().value_or(Entries{}); }

// Working files are recognised by name: .part, .part-Frag followed by a number, and .ytdl, in
// subfolders too. The empty partial, the finished file and the staging leftovers must not produce
// entries.
TEST_F(YouTubeRecoveryCheckpointTest, CreateCopiesEveryResumableFileAndSortsTheEntries) {
  write(QStringLiteral("v.f137.mp4.part"), "video-bytes");
  write(QStringLiteral("a.f140.m4a.part-Frag3"), "frag");
  write(QStringLiteral("v.f137.mp4.ytdl"), "{state}");
  write(QStringLiteral("sub/b.webm.part"), "bb");
  write(QStringLiteral("empty.part"), "");
  write(QStringLiteral("done.mp4"), "finished");
  write(QStringLiteral("old.part.tarnu-checkpoint.3.write"), "stale staging");
  // Left by a copy that a crash interrupted.
  write(QStringLiteral("v.f137.mp4.part.tarnu-checkpoint.write"), "half a cop");

  const YouTubeRecoveryCheckpointResult result = create();
  ASSERT_TRUE(result.isSuccess());
  // The last field is the size of the copy in bytes, for example 11 for "video-bytes". The order
  // is that of the sorted working paths, not the order in which the files were written.
  const Entries expected{
      Entry(QStringLiteral("a.f140.m4a.part-Frag3"), QStringLiteral("a.f140.m4a.part-Frag3.tarnu-checkpoint"), 4),
      Entry(QStringLiteral("sub/b.webm.part"), QStringLiteral("sub/b.webm.part.tarnu-checkpoint"), 2),
      Entry(QStringLiteral("v.f137.mp4.part"), QStringLiteral("v.f137.mp4.part.tarnu-checkpoint"), 11),
      Entry(QStringLiteral("v.f137.mp4.ytdl"), QStringLiteral("v.f137.mp4.ytdl.tarnu-checkpoint"), 7),
  };
  EXPECT_EQ(entriesOf(result), expected);
  // The interrupted staging file of v.f137.mp4.part has to be gone as well, so create() must cope
  // with a leftover under the very name it would stage to.
  for (const Entry& entry : expected) {
    EXPECT_EQ(read(entry.checkpointRelativePath()), read(entry.workingRelativePath()));
    EXPECT_FALSE(exists(entry.checkpointRelativePath() + QStringLiteral(".write")));
  }
  EXPECT_FALSE(exists(QStringLiteral("empty.part.tarnu-checkpoint")));
  EXPECT_FALSE(exists(QStringLiteral("done.mp4.tarnu-checkpoint")));
  // This staging file belongs to no working file in the folder, so create() leaves it alone.
  EXPECT_EQ(read(QStringLiteral("old.part.tarnu-checkpoint.3.write")), QByteArray("stale staging"));
}

// An empty result is a failure, not a success with zero entries, so a caller cannot mistake it for
// a protected folder.
TEST_F(YouTubeRecoveryCheckpointTest, CreateFailsWithoutAnythingToProtect) {
  using Layout = std::vector<std::pair<QString, QByteArray>>;
  const std::vector<Layout> layouts{
      {},
      {{QStringLiteral("empty.part"), ""}, {QStringLiteral("empty.part-Frag1"), ""}},
      {{QStringLiteral("video.mp4"), "data"}, {QStringLiteral("notes.txt"), "data"}},
      {{QStringLiteral("x.part.tarnu-checkpoint"), "data"}},  // a copy is never taken for a working file
  };
  for (const Layout& layout : layouts) {
    // Each layout starts from an empty work folder, so files of the previous one cannot supply
    // something to protect.
    QDir(dir()).removeRecursively();
    QDir().mkpath(dir());
    for (const auto& [name, content] : layout) write(name, content);
    // Taken after the layout is written, so the later comparison shows that the failed call
    // neither added nor removed a file.
    const QStringList before = files();
    EXPECT_FALSE(create().isSuccess()) << before.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(files(), before);
  }
  // A work folder that does not exist is reported as a failure too.
  EXPECT_FALSE(QCoro::waitFor(YouTubeRecoveryCheckpoint::create(out(), tempDir().filePath(QStringLiteral("gone"))))
                   .isSuccess());
}

// An existing first-generation copy wins over the current working file. For a.part the entry
// records 3, the size of the kept copy "old", not 12, the size of "grown-longer". The empty copy
// of b.part is replaced and recorded with 4 bytes.
TEST_F(YouTubeRecoveryCheckpointTest, CreateReusesANonEmptyFirstGenerationCopy) {
  write(QStringLiteral("a.part"), "grown-longer");
  write(QStringLiteral("a.part.tarnu-checkpoint"), "old");
  write(QStringLiteral("b.part"), "bbbb");
  write(QStringLiteral("b.part.tarnu-checkpoint"), "");  // an empty copy protects nothing

  const YouTubeRecoveryCheckpointResult result = create();
  ASSERT_TRUE(result.isSuccess());
  EXPECT_EQ(entriesOf(result), (Entries{Entry(QStringLiteral("a.part"), QStringLiteral("a.part.tarnu-checkpoint"), 3),
                                        Entry(QStringLiteral("b.part"), QStringLiteral("b.part.tarnu-checkpoint"), 4)}));
  EXPECT_EQ(read(QStringLiteral("a.part.tarnu-checkpoint")), QByteArray("old"));
  EXPECT_EQ(read(QStringLiteral("b.part.tarnu-checkpoint")), QByteArray("bbbb"));
}

TEST_F(YouTubeRecoveryCheckpointTest, CreateAndAdvanceFailWithoutCopyingWhenSpaceIsUnknownOrShort) {
  write(QStringLiteral("a.part"), "aaaa");
  // No output folder given: its free space cannot be determined.
  EXPECT_FALSE(create(QString()).isSuccess());
  EXPECT_EQ(files(), QStringList{QStringLiteral("a.part")});

  // An empty optional stands for a probe that cannot tell how much room there is. It must block
  // the copy just like a plain false, at either place.
  struct Case {
    std::optional<bool> atDirectory;
    std::optional<bool> atOutput;
    bool succeeds;
  };
  const std::vector<Case> cases{{true, true, true},   {true, false, false},         {false, true, false},
                                {true, std::nullopt, false}, {std::nullopt, true, false}};
  for (const Case& c : cases) {
    QStringList asked;
    // The lambda captures locals of this iteration by reference. They stay valid because waitFor
    // returns only once the create task has finished.
    YouTubeRecoveryCheckpoint::DiskSpaceProbe probe = [&](QString where, qint64 bytes) -> QCoro::Task<std::optional<bool>> {
      asked.append(where + QLatin1Char('=') + QString::number(bytes));
      co_return where == dir() ? c.atDirectory : c.atOutput;
    };
    // create() reuses a non-empty first-generation copy, so the copy made by the succeeding case
    // would otherwise still be there and upset the existence check of the cases after it.
    QFile::remove(path(QStringLiteral("a.part.tarnu-checkpoint")));
    const auto result = QCoro::waitFor(YouTubeRecoveryCheckpoint::create(out(), dir(), probe));
    EXPECT_EQ(result.isSuccess(), c.succeeds);
    EXPECT_EQ(exists(QStringLiteral("a.part.tarnu-checkpoint")), c.succeeds);
    // Both places are asked whatever the first answer is.
    QStringList expected{dir() + QStringLiteral("=4"), out() + QStringLiteral("=4")};
    // Which place is asked first is left open, so both lists are sorted. The figure 4 is the size
    // of "aaaa", and the same amount is asked for at both places.
    asked.sort();
    expected.sort();
    EXPECT_EQ(asked.join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());
  }

  // The entry is built by hand to match a 4-byte copy, and the working file then grows to 7 bytes.
  // That makes it a valid candidate for advancing, so the refusal comes from the probe alone.
  const Entries first{Entry(QStringLiteral("a.part"), QStringLiteral("a.part.tarnu-checkpoint"), 4)};
  write(QStringLiteral("a.part.tarnu-checkpoint"), "aaaa");
  write(QStringLiteral("a.part"), "aaaaaaa");
  YouTubeRecoveryCheckpoint::DiskSpaceProbe noRoom = [](QString, qint64) -> QCoro::Task<std::optional<bool>> {
    co_return false;
  };
  EXPECT_FALSE(QCoro::waitFor(YouTubeRecoveryCheckpoint::advance(first, 1, out(), dir(), noRoom)).isSuccess());
  EXPECT_FALSE(exists(QStringLiteral("a.part.tarnu-checkpoint.1")));
}

// One generation number applies to a whole advance, but only files with new data get a copy under
// it. The resulting list can therefore mix generations.
TEST_F(YouTubeRecoveryCheckpointTest, AdvanceCopiesOnlyGrownAndNewPartials) {
  write(QStringLiteral("a.part"), "aaa");
  write(QStringLiteral("b.part"), "bbb");
  const Entries first = entriesOf(create());
  ASSERT_EQ(first.size(), 2);

  // Without growth there is nothing new to protect, and this counts as a failure rather than
  // returning the old entries.
  EXPECT_FALSE(advance(first, 1).isSuccess()) << "nothing grew";

  write(QStringLiteral("a.part"), "aaaaa");
  write(QStringLiteral("c.part-Frag1"), "c");
  // a.part went from 3 to 5 bytes and c.part-Frag1 is new, so both get a copy ending in .1. b.part
  // still has 3 bytes and keeps its first-generation entry.
  const YouTubeRecoveryCheckpointResult result = advance(first, 1);
  ASSERT_TRUE(result.isSuccess());
  EXPECT_EQ(entriesOf(result),
            (Entries{Entry(QStringLiteral("a.part"), QStringLiteral("a.part.tarnu-checkpoint.1"), 5),
                     Entry(QStringLiteral("b.part"), QStringLiteral("b.part.tarnu-checkpoint"), 3),
                     Entry(QStringLiteral("c.part-Frag1"), QStringLiteral("c.part-Frag1.tarnu-checkpoint.1"), 1)}));
  EXPECT_EQ(read(QStringLiteral("a.part.tarnu-checkpoint.1")), QByteArray("aaaaa"));
  // The old copy must outlive the advance, since entries from before it still refer to that file.
  // Removing it is left to pruneUnreferenced.
  EXPECT_EQ(read(QStringLiteral("a.part.tarnu-checkpoint")), QByteArray("aaa")) << "kept until pruned";
  EXPECT_FALSE(exists(QStringLiteral("b.part.tarnu-checkpoint.1")));
}

// A vanished working file is no error: its copy is still the way to get it back, so the entry is
// carried over unchanged. The growth of b.part from 3 to 6 bytes is what lets the advance succeed.
// Generation 2 directly after the first copies shows that numbers may be skipped.
TEST_F(YouTubeRecoveryCheckpointTest, AdvanceKeepsTheEntryOfAWorkingFileThatIsGone) {
  write(QStringLiteral("a.part"), "aaa");
  write(QStringLiteral("b.part"), "bbb");
  const Entries first = entriesOf(create());
  QFile::remove(path(QStringLiteral("a.part")));
  write(QStringLiteral("b.part"), "bbbbbb");
  const YouTubeRecoveryCheckpointResult result = advance(first, 2);
  ASSERT_TRUE(result.isSuccess());
  EXPECT_EQ(entriesOf(result).at(0), first.at(0));
  EXPECT_EQ(entriesOf(result).at(1).checkpointRelativePath(), QStringLiteral("b.part.tarnu-checkpoint.2"));
}

// Covers undoing a partly finished advance: copies made before the failure must disappear again,
// while copies that existed earlier keep their names and their bytes.
TEST_F(YouTubeRecoveryCheckpointTest, AdvanceToAGenerationAlreadyRecordedFailsAndLeavesNoNewCopy) {
  write(QStringLiteral("a.part"), "aaa");
  write(QStringLiteral("b.part"), "bbb");
  write(QStringLiteral("a.part.tarnu-checkpoint.4"), "aaa");
  write(QStringLiteral("b.part.tarnu-checkpoint"), "bbb");
  // b comes first and is copied to generation 4 before a's copy turns out to be that generation.
  const Entries fourth{Entry(QStringLiteral("b.part"), QStringLiteral("b.part.tarnu-checkpoint"), 3),
                       Entry(QStringLiteral("a.part"), QStringLiteral("a.part.tarnu-checkpoint.4"), 3)};
  // Both files now hold 4 bytes against the recorded 3, so each of them needs a new copy.
  write(QStringLiteral("a.part"), "aaaa");
  write(QStringLiteral("b.part"), "bbbb");
  const QStringList before = files();

  EXPECT_FALSE(advance(fourth, 4).isSuccess());
  EXPECT_EQ(files(), before);
  // Equal file names would not reveal an overwritten copy, so the bytes are compared as well.
  EXPECT_EQ(read(QStringLiteral("a.part.tarnu-checkpoint.4")), QByteArray("aaa"));
  EXPECT_EQ(read(QStringLiteral("b.part.tarnu-checkpoint")), QByteArray("bbb"));
}

TEST_F(YouTubeRecoveryCheckpointTest, AdvanceRejectsEntriesThatNoLongerDescribeTheFolder) {
  write(QStringLiteral("a.part"), "aaa");
  write(QStringLiteral("b.part"), "bbb");
  const Entries first = entriesOf(create());
  // Growing b.part gives the folder real progress. Without it the calls could fail merely because
  // nothing grew, and the cases would prove nothing about the entries.
  write(QStringLiteral("b.part"), "bbbbb");

  struct Case {
    const char* name;
    std::function<void()> prepare;
    Entries entries;
    qint64 generation;
  };
  const Entry a = first.at(0);
  const Entry b = first.at(1);
  // The cases share one folder and the changes made by prepare add up, so the order matters: those
  // that prepare nothing come first, while a.part and its copy are still intact. In the size case
  // the entry claims 2 bytes for a copy that holds 3.
  const std::vector<Case> cases{
      {"negative generation", [] {}, first, -1},
      {"no entries", [] {}, Entries{}, 1},
      {"duplicate working path", [] {}, Entries{a, a, b}, 1},
      {"invalid entry", [] {}, Entries{Entry(QStringLiteral("../a.part"), QStringLiteral("../a.part.tarnu-checkpoint"), 3)}, 1},
      {"copy has another size", [] {}, Entries{Entry(a.workingRelativePath(), a.checkpointRelativePath(), 2), b}, 1},
      {"working file shrank", [this] { write(QStringLiteral("a.part"), "a"); }, first, 1},
      {"copy is missing", [this] { QFile::remove(path(QStringLiteral("a.part.tarnu-checkpoint"))); }, first, 1},
  };
  for (const Case& c : cases) {
    c.prepare();
    // Taken after prepare, so the case's own change to the folder is not blamed on advance.
    const QStringList before = files();
    EXPECT_FALSE(advance(c.entries, c.generation).isSuccess()) << c.name;
    EXPECT_EQ(files(), before) << c.name;
  }
}

// Covers a damaged working file, here longer than its copy, and a deleted one in a subfolder. Both
// must end up with exactly the bytes of the copy.
TEST_F(YouTubeRecoveryCheckpointTest, RestoreRewritesWorkingFilesFromTheirCopies) {
  write(QStringLiteral("a.part"), "good-a");
  write(QStringLiteral("sub/b.part"), "good-b");
  const Entries entries = entriesOf(create());
  write(QStringLiteral("a.part"), "damaged-and-longer");
  QFile::remove(path(QStringLiteral("sub/b.part")));
  write(QStringLiteral("a.part.tarnu-checkpoint.restore"), "interrupted restore");

  EXPECT_TRUE(restore(entries));
  EXPECT_EQ(read(QStringLiteral("a.part")), QByteArray("good-a"));
  EXPECT_EQ(read(QStringLiteral("sub/b.part")), QByteArray("good-b"));
  // Restoring copies rather than moves, so the checkpoint remains for another restore.
  EXPECT_EQ(read(QStringLiteral("a.part.tarnu-checkpoint")), QByteArray("good-a"));
  EXPECT_FALSE(exists(QStringLiteral("a.part.tarnu-checkpoint.restore")));
  // An empty list succeeds because nothing has to be done, unlike advance, which rejects one.
  EXPECT_TRUE(restore({}));
}

// Entries are restored in order and the call is not all-or-nothing. a.part is already rewritten
// when the copy of b.part turns out to hold 3 bytes instead of the recorded 4. b.part then keeps
// its damaged content, since a short copy must not replace it.
TEST_F(YouTubeRecoveryCheckpointTest, RestoreRefusesACopyOneByteShort) {
  write(QStringLiteral("a.part"), "aaaa");
  write(QStringLiteral("b.part"), "bbbb");
  const Entries entries = entriesOf(create());
  write(QStringLiteral("a.part"), "a-damaged");
  write(QStringLiteral("b.part"), "b-damaged");
  write(QStringLiteral("b.part.tarnu-checkpoint"), "bbb");

  EXPECT_FALSE(restore(entries));
  EXPECT_EQ(read(QStringLiteral("a.part")), QByteArray("aaaa")) << "restored before the failure";
  EXPECT_EQ(read(QStringLiteral("b.part")), QByteArray("b-damaged"));
}

TEST_F(YouTubeRecoveryCheckpointTest, LinksAreNeverFollowed) {
  // Lies beside the work folder, so any change to it means that an operation left the folder
  // through a link.
  const QString outside = tempDir().writeFile(QStringLiteral("outside/secret.part"), "secret");
  const QString outsideDir = QFileInfo(outside).absolutePath();
  write(QStringLiteral("real.part"), "real");
  ASSERT_TRUE(QFile::link(outside, path(QStringLiteral("linked.part"))));
  ASSERT_TRUE(QFile::link(outsideDir, path(QStringLiteral("linkdir"))));

  // Neither the linked file nor the linked folder is a working file.
  const Entries entries = entriesOf(create());
  // Only real.part is listed, although linked.part has a matching name and linkdir contains a
  // matching file.
  EXPECT_EQ(entries, (Entries{Entry(QStringLiteral("real.part"), QStringLiteral("real.part.tarnu-checkpoint"), 4)}));
  EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral(".tarnu-checkpoint")));
  EXPECT_TRUE(QCoro::waitFor(YouTubeRecoveryCheckpoint::hasWorkingMediaPartial(dir())));

  // An entry that leads through the linked folder must not write outside.
  QFile copy(outside + QStringLiteral(".tarnu-checkpoint"));
  ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
  // Six bytes, the size recorded in the entry below, so a size mismatch cannot be the reason for
  // the refusal.
  copy.write("evil!!");
  copy.close();
  const Entries through{
      Entry(QStringLiteral("linkdir/secret.part"), QStringLiteral("linkdir/secret.part.tarnu-checkpoint"), 6)};
  EXPECT_FALSE(restore(through));
  EXPECT_EQ(contentOf(outside), QByteArray("secret"));
  EXPECT_EQ(inspect(through), State::invalid);

  // A checkpoint that is a link is not a copy.
  ASSERT_TRUE(QFile::link(outside, path(QStringLiteral("x.part.tarnu-checkpoint"))));
  // The link's target "secret" and the recorded size are both 6 bytes, so again only the link
  // itself can make restore refuse.
  write(QStringLiteral("x.part"), "xxxxxx");
  EXPECT_FALSE(restore({Entry(QStringLiteral("x.part"), QStringLiteral("x.part.tarnu-checkpoint"), 6)}));
  EXPECT_EQ(read(QStringLiteral("x.part")), QByteArray("xxxxxx"));

  // Pruning looks at regular files only and never walks into the linked folder.
  prune(entries);
  // No entry refers to this name, so a regular file here would be pruned; it stays because it is a
  // link.
  EXPECT_TRUE(QFileInfo(path(QStringLiteral("x.part.tarnu-checkpoint"))).isSymLink());
  EXPECT_EQ(contentOf(outside), QByteArray("secret"));
  EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral(".tarnu-checkpoint")));
}

// Progress is judged by size and by names, with a fresh pair of working files and copies for each
// case. The verdict is invalid as soon as a partial is shorter than its copy, for example 1 byte
// against 4.
TEST_F(YouTubeRecoveryCheckpointTest, InspectReportsProgressAndDamage) {
  struct Case {
    const char* name;
    std::function<void()> change;
    State expected;
  };
  // Only media partials count. The .ytdl state file may shrink or grow without being read as
  // damage or progress, and an empty fragment holds no data yet.
  const std::vector<Case> cases{
      {"nothing changed", [] {}, State::unchanged},
      {"part grew", [this] { write(QStringLiteral("v.mp4.part"), "vvvvvvvv"); }, State::advanced},
      {"part completed",
       [this] {
         // The finished name is the working name without .part. Its presence is what separates a
         // completed download from a partial that was simply lost, which the next case reports as
         // unchanged.
         QFile::rename(path(QStringLiteral("v.mp4.part")), path(QStringLiteral("v.mp4")));
       },
       State::advanced},
      {"part gone without a result", [this] { QFile::remove(path(QStringLiteral("v.mp4.part"))); }, State::unchanged},
      {"part shorter than its copy", [this] { write(QStringLiteral("v.mp4.part"), "v"); }, State::invalid},
      {"state file shrank", [this] { write(QStringLiteral("v.mp4.ytdl"), "{"); }, State::unchanged},
      {"state file grew", [this] { write(QStringLiteral("v.mp4.ytdl"), "{\"much\":\"more\"}"); }, State::unchanged},
      {"new fragment appeared", [this] { write(QStringLiteral("a.m4a.part-Frag2"), "f"); }, State::advanced},
      {"new empty fragment", [this] { write(QStringLiteral("a.m4a.part-Frag2"), ""); }, State::unchanged},
  };
  for (const Case& c : cases) {
    // Starting over also removes the old copies; create() would otherwise reuse them instead of
    // copying the files written here.
    QDir(dir()).removeRecursively();
    QDir().mkpath(dir());
    write(QStringLiteral("v.mp4.part"), "vvvv");
    write(QStringLiteral("v.mp4.ytdl"), "{\"s\":1}");
    const Entries entries = entriesOf(create());
    ASSERT_EQ(entries.size(), 2);
    c.change();
    EXPECT_EQ(inspect(entries), c.expected) << c.name;
  }

  // Entries are checked before any progress is reported: a copy named after w.part cannot belong
  // to v.part.
  EXPECT_EQ(inspect({Entry(QStringLiteral("v.part"), QStringLiteral("w.part.tarnu-checkpoint"), 1)}), State::invalid);
  // Without entries every non-empty partial is new.
  EXPECT_EQ(inspect({}), State::advanced);
  QDir(dir()).removeRecursively();
  // A missing folder has no partials, so with no entries it counts as unchanged rather than
  // invalid.
  EXPECT_EQ(inspect({}), State::unchanged);
}

// Pruning removes the copies that no given entry names, here the two first-generation ones after
// both files moved on to generation 2. Staging files are outside its reach, even when their
// working file does not exist.
TEST_F(YouTubeRecoveryCheckpointTest, PruneKeepsReferencedCopiesAndStagingFiles) {
  write(QStringLiteral("a.part"), "aaa");
  write(QStringLiteral("sub/b.part"), "bbb");
  const Entries first = entriesOf(create());
  write(QStringLiteral("a.part"), "aaaa");
  write(QStringLiteral("sub/b.part"), "bbbb");
  const Entries second = entriesOf(advance(first, 2));
  ASSERT_EQ(second.size(), 2);
  write(QStringLiteral("c.part.tarnu-checkpoint.7.write"), "staging");
  write(QStringLiteral("c.part.tarnu-checkpoint.restore"), "staging");

  // Referenced through a path spelled differently: still referenced.
  Entries spelled = second;
  // Index 1 is sub/b.part because entries are sorted by working path. The leading ./ changes the
  // text but not the file, so comparing raw strings would delete a copy that is still needed.
  spelled[1] = Entry(QStringLiteral("./sub/b.part"), QStringLiteral("./sub/b.part.tarnu-checkpoint.2"), 4);
  prune(spelled);
  EXPECT_EQ(files(), (QStringList{QStringLiteral("a.part"), QStringLiteral("a.part.tarnu-checkpoint.2"),
                                  QStringLiteral("c.part.tarnu-checkpoint.7.write"),
                                  QStringLiteral("c.part.tarnu-checkpoint.restore"), QStringLiteral("sub/b.part"),
                                  QStringLiteral("sub/b.part.tarnu-checkpoint.2")}));
}

// Both queries search subfolders, and both ignore empty files. A folder that does not exist
// answers false.
TEST_F(YouTubeRecoveryCheckpointTest, PresenceTests) {
  const auto hasCheckpoint = [this] { return QCoro::waitFor(YouTubeRecoveryCheckpoint::hasCheckpoint(dir())); };
  const auto hasMedia = [this] { return QCoro::waitFor(YouTubeRecoveryCheckpoint::hasWorkingMediaPartial(dir())); };
  EXPECT_FALSE(QCoro::waitFor(YouTubeRecoveryCheckpoint::hasCheckpoint(tempDir().filePath(QStringLiteral("gone")))));
  EXPECT_FALSE(QCoro::waitFor(YouTubeRecoveryCheckpoint::hasWorkingMediaPartial(tempDir().filePath(QStringLiteral("gone")))));

  write(QStringLiteral("v.mp4.ytdl"), "{}");
  write(QStringLiteral("v.mp4.part"), "");
  write(QStringLiteral("v.mp4.part.tarnu-checkpoint"), "");
  write(QStringLiteral("w.part.tarnu-checkpoint.write"), "staging");
  // Neither an empty copy nor a staging file can be restored from, so neither counts as a
  // checkpoint.
  EXPECT_FALSE(hasCheckpoint());
  EXPECT_FALSE(hasMedia()) << "state files and empty partials are no media";

  // No working file lies beside this copy: a checkpoint counts on its own, which matters when the
  // partial itself has been lost.
  write(QStringLiteral("deep/er/v.part.tarnu-checkpoint.3"), "x");
  EXPECT_TRUE(hasCheckpoint());
  write(QStringLiteral("deep/a.m4a.part-Frag9"), "f");
  EXPECT_TRUE(hasMedia());
}

// Needs no folder, since these checks look at names only. An internal name has the checkpoint
// marker, then optionally a generation made of digits, then at most one of .write or .restore, and
// nothing after that.
TEST(YouTubeRecoveryCheckpointNamesTest, InternalArtifactNames) {
  struct Case {
    const char* name;
    bool internal;
  };
  // The rejected names each break one part of that pattern: 12a is not a pure number, .write.write
  // has two staging endings, and tarnuXcheckpoint shows that the hyphen must match literally.
  const std::vector<Case> cases{
      {"v.mp4.part.tarnu-checkpoint", true},
      {"v.mp4.part.tarnu-checkpoint.12", true},
      {"v.mp4.part.tarnu-checkpoint.write", true},
      {"v.mp4.part.tarnu-checkpoint.12.write", true},
      {"v.mp4.part.tarnu-checkpoint.restore", true},
      {"v.mp4.part.tarnu-checkpoint.12.restore", true},
      {"v.mp4.part.tarnu-checkpoint.a", false},
      {"v.mp4.part.tarnu-checkpoint.12a", false},
      {"v.mp4.part.tarnu-checkpoint.write.write", false},
      {"v.mp4.part.tarnu-checkpoint.restore.write", false},
      {"v.mp4.part.tarnuXcheckpoint", false},
      {"v.mp4.part", false},
      {"v.mp4.part.write", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(YouTubeRecoveryCheckpoint::isInternalArtifactName(QString::fromUtf8(c.name)), c.internal) << c.name;
  }
  // Unicode digits are no generation number.
  EXPECT_FALSE(YouTubeRecoveryCheckpoint::isInternalArtifactName(QStringLiteral("v.part.tarnu-checkpoint.\u0663")));
  // The character is a decimal digit to QChar::isDigit, so generation numbers must be limited to 0
  // to 9. Both functions have to agree on this, or a name could pass as a copy in one place and
  // not in the other.
  EXPECT_FALSE(YouTubeRecoveryCheckpoint::isCheckpointPathForWorking(QStringLiteral("v.part"),
                                                                     QStringLiteral("v.part.tarnu-checkpoint.\u0663")));
}

}  // namespace
}  // namespace app::engines
