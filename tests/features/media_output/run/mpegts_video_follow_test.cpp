// The video of an HLS ladder read while yt-dlp still appends its fragments to it: the head and
// description made from a file that grew in uneven steps, cut mid-packet, are those made from the
// whole file; a file cut short, replaced or rewritten under the follow gets neither, and a follow
// stopped half way leaves no file.

#include "features/media_output/public/run/mpegts_remux.h"

#include "features/media_output/run/mpegts_follow_fixture.h"

#include "features/engines/ytdlp/ytdlp_early_probes.h"
#include "features/media_output/public/plan/media_probe_model.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdio>

namespace app::media_output {
namespace {

using Kind = Mp4MergeResult::Kind;

// Every test builds its own clips through makeClips, so a case may cut, replace or rewrite copies
// without touching another test's input.
class MpegTsVideoFollowTest : public MpegTsFollowTest {
 protected:
  void makeClips() {
    // A key frame at least every 30 pictures, so even the three second clips hold several groups
    // of pictures.
    const QStringList x264{"-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p"};
    ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=3"} + x264 + QStringList{"-f", "mpegts", path("video.ts")});
    // B-frames make decode order differ from display order, so the head and the description have
    // to get both times right.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=3", "-c:v", "libx264", "-bf", "3", "-g", "30", "-pix_fmt",
            "yuv420p", "-f", "mpegts", path("bframes.ts")});
    // Over several of the follow's windows.
    ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=8"} + x264 +
           QStringList{"-output_ts_offset", "4000", "-f", "mpegts", path("long.ts")});
    // Sound alone serves twice: as the second track of each remux, and as the input that a follow
    // must refuse.
    ffmpeg({"-f", "lavfi", "-i", "sine=d=3:sample_rate=44100", "-c:a", "aac", "-f", "mpegts", path("sound.ts")});
  }
};

TEST_F(MpegTsVideoFollowTest, AHeadWrittenAsTheFileGrowsIsTheOneWrittenFromTheWholeFile) {
  makeClips();
  int n = 0;
  for (const char* clip : {"video.ts", "bframes.ts", "long.ts"}) {
    // Each clip runs twice, six rounds in all, and n gives each round file names of its own.
    for (const bool growing : {true, false}) {
      SCOPED_TRACE(std::string(clip) + (growing ? ", growing" : ", whole when followed"));
      ++n;
      const QString video = path(QStringLiteral("followed-%1.ts").arg(n));
      MpegTsVideoFollow follow(video);
      if (growing) {
        // A fatal assertion inside a helper returns only from that helper, so the wrapper is what
        // ends the test here.
        ASSERT_NO_FATAL_FAILURE(grow(path(clip), video, follow));
      } else {
        // A follow that could not start before the file was finished reads it then.
        ASSERT_TRUE(QFile::copy(path(clip), video));
        // The answer has three states: nullopt while nothing can be told, false for a file that is
        // no video alone, true for one that is. Comparing with a filled optional accepts only the
        // definite yes.
        ASSERT_EQ(follow.holdsOneVideoStream(), std::optional<bool>(true));
        ASSERT_TRUE(follow.writeHead(path(QStringLiteral(".head-%1.mp4").arg(n))));
      }
      std::optional<MediaOutputSource> described;
      std::shared_ptr<MpegTsVideoHead> head = follow.finish(described);
      ASSERT_TRUE(head);
      ASSERT_TRUE(described.has_value());
      EXPECT_EQ(*described, mpegTsVideoSourceFromPackets(video).value_or(MediaOutputSource{}));

      const QList<MpegTsTrackSource> tracks{{video, 0}, {path("sound.ts"), 0}};
      const QString followed = path(QStringLiteral("followed-%1.mp4").arg(n));
      const Mp4MergeResult result = remuxMpegTsToMp4(tracks, followed, {}, std::move(head));
      ASSERT_EQ(result.kind, Kind::merged) << result.reason.toStdString();
      const QString whole = path(QStringLiteral("whole-%1.mp4").arg(n));
      // The reference goes through a head as well. A remux without one lays the file out
      // differently, eight bytes shorter, so it could not be compared byte for byte.
      ASSERT_EQ(remuxMpegTsToMp4(tracks, whole, {}, writeMpegTsVideoHead(video, path(".head-whole.mp4"))).kind, Kind::merged);
      // Guards the comparison below, which two empty files would also pass.
      EXPECT_GT(QFileInfo(followed).size(), 10000);
      EXPECT_EQ(bytesOf(followed), bytesOf(whole));
      // Both heads were moved into their remux, and neither may outlive it.
      EXPECT_TRUE(heads().isEmpty());
    }
  }
}

TEST_F(MpegTsVideoFollowTest, AFileCutShortReplacedOrRewrittenWhileFollowedGetsNoHeadAndIsRemuxedWhole) {
  makeClips();
  enum class Change { cutShort, replaced, rewrittenInPlace, finishedAsAnotherFile };
  struct Case {
    const char* name;
    Change change;
  };
  const Case cases[] = {{"cut short", Change::cutShort},
                        {"replaced", Change::replaced},
                        {"rewritten in place", Change::rewrittenInPlace},
                        {"finished as another file", Change::finishedAsAnotherFile}};
  const QByteArray bytes = bytesOf(path("video.ts"));
  const QByteArray other = bytesOf(path("long.ts"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString video = path(QStringLiteral("changing-%1.ts").arg(++n));
    const QString part = video + QStringLiteral(".part");
    MpegTsVideoFollow follow(video);
    // A transport stream is a run of 188 byte packets, so half its size is 0 or 94 bytes into a
    // packet. Adding 77 gives 77 or 171, which means the cut falls inside a packet either way.
    append(part, bytes.left(bytes.size() / 2 + 77));
    ASSERT_EQ(follow.holdsOneVideoStream(), std::optional<bool>(true));
    ASSERT_TRUE(follow.writeHead(path(QStringLiteral(".head-%1.mp4").arg(n))));
    // The follow must have read the first part before the file changes, otherwise there would be
    // nothing for the change to contradict.
    ASSERT_TRUE(follow.step());
    EXPECT_EQ(heads().size(), 1);
    switch (c.change) {
      case Change::cutShort:
        // Rounded down to whole packets: 188188 bytes give 47047, then 250 packets, then 47000.
        // The shorter file is still well formed, so it is the lost length that has to give the
        // change away.
        ASSERT_TRUE(QFile::resize(part, bytes.size() / 4 / 188 * 188));
        break;
      case Change::replaced: {
        // The new file begins with the very bytes already read and is longer, so neither content
        // nor length shows the swap, only that it is another file.
        append(part + QStringLiteral(".new"), bytes);
        rename(part + QStringLiteral(".new"), part);
        break;
      }
      case Change::rewrittenInPlace: {
        QFile file(part);
        // Truncating keeps the same file under the same name. The assertion below makes sure it
        // ends up longer than what was read, so a check of length alone would miss the change.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        ASSERT_GT(other.size(), bytes.size() / 2 + 77) << "rewritten past what was read";
        file.write(other);
        break;
      }
      case Change::finishedAsAnotherFile:
        // Here the followed file grows to its end undisturbed and the step succeeds. The final
        // name then appears as a separate file beside it, which is left for finish to notice.
        append(part, bytes.mid(bytes.size() / 2 + 77));
        ASSERT_TRUE(follow.step());
        append(video, bytes);
        break;
    }
    if (c.change != Change::finishedAsAnotherFile) {
      EXPECT_FALSE(follow.step());
      EXPECT_TRUE(heads().isEmpty()) << "the head goes as soon as the change is seen";
      QFile::remove(video);
      // The changed file takes the final name, so finish meets it as a finished download and must
      // still refuse it.
      rename(part, video);
    }
    std::optional<MediaOutputSource> described;
    EXPECT_FALSE(follow.finish(described));
    EXPECT_FALSE(described.has_value());
    EXPECT_TRUE(heads().isEmpty());
    // What the file holds now is remuxed whole.
    const QList<MpegTsTrackSource> tracks{{video, 0}, {path("sound.ts"), 0}};
    // A null head, as a refused follow returns, must give the same bytes as passing no head at
    // all.
    ASSERT_EQ(remuxMpegTsToMp4(tracks, path(QStringLiteral("changed-%1.mp4").arg(n)), {}, nullptr).kind, Kind::merged);
    ASSERT_EQ(remuxMpegTsToMp4(tracks, path(QStringLiteral("reference-%1.mp4").arg(n)), {}).kind, Kind::merged);
    EXPECT_EQ(bytesOf(path(QStringLiteral("changed-%1.mp4").arg(n))), bytesOf(path(QStringLiteral("reference-%1.mp4").arg(n))));
  }
}

TEST_F(MpegTsVideoFollowTest, AFollowStoppedHalfWayOrOfAFileThatIsNoVideoAloneLeavesNoFile) {
  makeClips();
  {
    MpegTsVideoFollow follow(path("stopped.ts"));
    EXPECT_EQ(follow.holdsOneVideoStream(), std::nullopt) << "nothing to tell before the file is there";
    // 300,000 bytes are 1595 whole packets and 140 bytes more, so a longer clip is cut inside a
    // packet.
    append(path("stopped.ts.part"), bytesOf(path("long.ts")).left(300'000));
    ASSERT_EQ(follow.holdsOneVideoStream(), std::optional<bool>(true));
    ASSERT_TRUE(follow.writeHead(path(".head-stopped.mp4")));
    ASSERT_TRUE(follow.step());
    EXPECT_EQ(heads().size(), 1);
  }
  // The follow left its scope without finish, so its destruction alone has to remove the head.
  EXPECT_TRUE(heads().isEmpty());

  MpegTsVideoFollow sound(path("sound.ts"));
  // A definite no, unlike the nullopt above: the file is there and readable, but holds no video.
  EXPECT_EQ(sound.holdsOneVideoStream(), std::optional<bool>(false));
  EXPECT_FALSE(sound.step());
  std::optional<MediaOutputSource> described;
  EXPECT_FALSE(sound.finish(described));
  EXPECT_FALSE(described.has_value());
}

// A run follows the video yt-dlp names from the line that names it: the head and description are
// there at its finished report; a file rewritten after the follow read part of it gets no head and
// is described as it is now; a run stopped while it follows leaves no file.
TEST_F(MpegTsVideoFollowTest, ARunFollowsTheVideoFromTheLineThatNamesIt) {
  makeClips();
  // Big enough that the follow writes part of the head before the file is whole.
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=2,noise=alls=100:allf=t", "-c:v", "libx264", "-preset",
          "ultrafast", "-qp", "4", "-g", "30", "-pix_fmt", "yuv420p", "-f", "mpegts", path("big.ts")});
  const QByteArray big = bytesOf(path("big.ts"));
  ASSERT_GT(big.size(), 3 << 20);
  enum class Then { finished, rewritten, stopped };
  int n = 0;
  for (const Then then : {Then::finished, Then::rewritten, Then::stopped}) {
    SCOPED_TRACE(then == Then::finished ? "finished" : (then == Then::rewritten ? "rewritten" : "stopped"));
    const QDir workspace(path(QStringLiteral("run-%1").arg(++n)));
    ASSERT_TRUE(workspace.mkpath(QStringLiteral(".")));
    // The name ends in .mp4 while the bytes are a transport stream, so the follow cannot go by the
    // extension.
    const QString video = workspace.filePath(QStringLiteral("clip.f1.mp4"));
    const QString part = video + QStringLiteral(".part");
    const auto written = [&] { return workspace.entryList({QStringLiteral(".media-head-*")}, QDir::Files | QDir::Hidden); };
    const auto headBytes = [&] {
      const QStringList heads = written();
      // Returns -1 for no file, so waiting for more than 0 means bytes on disk and not just a
      // created file.
      return heads.isEmpty() ? -1 : QFileInfo(workspace.filePath(heads.front())).size();
    };
    engines::YtDlpEarlyProbes early(QStringLiteral("ffprobe"), true);
    // Named as yt-dlp prints it; only the file of the workspace is followed.
    early.followFile(workspace.path(), QStringLiteral("/elsewhere/clip.f1.mp4"));
    // Three fifths plus 101 bytes also ends inside a packet, whatever the packet count.
    const qsizetype half = big.size() * 3 / 5 + 101;
    append(part, big.left(half));
    // The other two cases need a follow already at work before they disturb it. The finished case
    // does not wait, so the rest may arrive before or after the follow has started.
    if (then != Then::finished) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return headBytes() > 0; }, 60000)) << "part of the head written";
    }
    if (then == Then::stopped) {
      early.cancel();
      // The file may go some time after cancel returns, so its removal is polled for.
      EXPECT_TRUE(QTest::qWaitFor([&] { return written().isEmpty(); }, 60000));
      continue;
    }
    if (then == Then::rewritten) {
      QFile file(part);
      ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
      file.write(bytesOf(path("long.ts")));
    } else {
      append(part, big.mid(half));
    }
    // The closing brace above has flushed and closed the rewritten file. The rename must come
    // before the report, which looks for finished files in the workspace.
    rename(part, video);
    early.probeFinishedFiles(workspace.path());
    std::shared_ptr<MpegTsVideoHead> head = testing::awaitTask(early.takeVideoHead(video));
    const std::optional<MediaOutputSource> described = testing::awaitTask(early.take(video));
    // Unlike finish on a bare follow, a run still owes a description when the file was rewritten,
    // and it must match what the file holds now.
    ASSERT_TRUE(described.has_value());
    EXPECT_EQ(*described, mpegTsVideoSourceFromPackets(video).value_or(MediaOutputSource{}));
    const QList<MpegTsTrackSource> tracks{{video, 0}, {path("sound.ts"), 0}};
    const QString reference = workspace.filePath(QStringLiteral("reference.mp4"));
    ASSERT_EQ(remuxMpegTsToMp4(tracks, reference, {}).kind, Kind::merged);
    if (then == Then::finished) {
      ASSERT_TRUE(head);
      const QString followed = workspace.filePath(QStringLiteral("followed.mp4"));
      ASSERT_EQ(remuxMpegTsToMp4(tracks, followed, {}, std::move(head)).kind, Kind::merged);
      const QString whole = workspace.filePath(QStringLiteral("whole.mp4"));
      ASSERT_EQ(remuxMpegTsToMp4(tracks, whole, {}, writeMpegTsVideoHead(video, workspace.filePath(".media-head-w.mp4"))).kind,
                Kind::merged);
      EXPECT_EQ(bytesOf(followed), bytesOf(whole));
      // The eight bytes are the free box that the head's layout keeps in front of the media.
      EXPECT_EQ(QFileInfo(followed).size(), QFileInfo(reference).size() + 8);
    } else {
      EXPECT_FALSE(head) << "no head of a file changed under the follow";
    }
    // The pattern also matches the .media-head-w.mp4 made for the comparison, so that one must be
    // gone too.
    EXPECT_TRUE(written().isEmpty());
  }
}

}  // namespace
}  // namespace app::media_output
