// Separate video and sound files joined into one MP4 in process: the result plays as ffmpeg's
// merge of the same files does (the same streams, durations, packets and packet hashes), and an
// input the reader cannot vouch for is left to ffmpeg with nothing written.

#include "features/media_output/public/run/mp4_merge.h"

#include "core/process/process_helper.h"
#include "features/media_output/public/plan/media_output_plan.h"
#include "features/media_output/public/plan/media_probe.h"
#include "features/media_output/public/plan/media_probe_model.h"
#include "features/media_output/public/run/mp4_index_reader.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

namespace app::media_output {
namespace {

using Kind = Mp4MergeResult::Kind;

class Mp4MergeTest : public testing::TempDirTest {
 protected:
  static core::ProcessResult run(const QString& tool, const QStringList& arguments) {
    const auto ran = testing::awaitTask(core::ProcessHelper::runDirect(tool, arguments));
    EXPECT_TRUE(ran.isSuccess()) << ran.toString().toStdString();
    if (!ran.isSuccess()) return {};
    EXPECT_EQ(ran.dataOrThrow().exitCode, 0) << ran.dataOrThrow().standardError.toStdString();
    return ran.dataOrThrow();
  }

  static void ffmpeg(const QStringList& arguments) {
    run(QStringLiteral("ffmpeg"), QStringList{"-y", "-nostdin", "-v", "error"} + arguments);
  }

  static MediaOutputSource probe(const QString& path) {
    MediaProbe prober(QStringLiteral("ffprobe"));
    const core::Result<MediaOutputSource> probed = testing::awaitTask(prober.probe(path));
    EXPECT_TRUE(probed.isSuccess()) << probed.toString().toStdString();
    return probed.isSuccess() ? probed.dataOrThrow() : MediaOutputSource{};
  }

  // The stream copy of `inputs` (one stream each) into MP4 as the pipeline plans it.
  static MediaOutputPlan planOf(const QStringList& inputs, const MediaTags& tags = {}) {
    MediaOutputPlan plan;
    plan.container = QStringLiteral("mp4");
    plan.requiresAudio = true;
    plan.tags = tags;
    for (const QString& input : inputs) {
      plan.sources.append(probe(input));
      EXPECT_EQ(plan.sources.last().streams.size(), 1);
      if (plan.sources.last().streams.isEmpty()) continue;
      plan.mappings.append({int(plan.sources.size() - 1), plan.sources.last().streams[0], QStringLiteral("copy")});
    }
    return plan;
  }

  // ffmpeg's merge with the arguments the pipeline gives it.
  static void ffmpegMerge(const MediaOutputPlan& plan, const QString& output) {
    const core::Result<QStringList> arguments =
        plan.tags.empty() ? plan.arguments(output, std::nullopt, false) : plan.packagedCopyArguments(output);
    ASSERT_TRUE(arguments.isSuccess());
    run(QStringLiteral("ffmpeg"), arguments.dataOrThrow());
  }

  // What ffprobe says of the streams and their packets.
  static QString streamsOf(const QString& path) {
    return run(QStringLiteral("ffprobe"),
               {"-v", "error", "-count_packets", "-show_entries",
                "stream=index,codec_name,codec_type,profile,time_base,start_pts,duration_ts,nb_read_packets,width,"
                "height,sample_rate,channels:format=duration:format_tags=title,artist",
                "-of", "compact", path})
        .standardOutput;
  }

  // Every packet's stream, times, size and hash.
  static QString packetsOf(const QString& path) {
    return run(QStringLiteral("ffmpeg"),
               {"-nostdin", "-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f", "framemd5", "-"})
        .standardOutput;
  }

  // One stream of each of ffmpeg's DASH segments joined in order, as a transfer of that format
  // leaves it: stream 0 for the video, 1 for the sound; `skip` leaves one segment out.
  QString dashJoined(const QString& folder, int stream, int skip = 0) {
    QFile out(folder + QStringLiteral(".%1%2.mp4").arg(stream).arg(skip));
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    QStringList parts{QStringLiteral("init-stream%1.m4s").arg(stream)};
    const QStringList chunks =
        QDir(folder).entryList({QStringLiteral("chunk-stream%1-*.m4s").arg(stream)}, QDir::Files, QDir::Name);
    EXPECT_GE(chunks.size(), 3);
    for (int i = 0; i < chunks.size(); ++i) {
      if (i + 1 != skip) parts.append(chunks[i]);
    }
    for (const QString& part : parts) {
      QFile in(QDir(folder).filePath(part));
      EXPECT_TRUE(in.open(QIODevice::ReadOnly));
      out.write(in.readAll());
    }
    return out.fileName();
  }

  // 3 s of 25 frames a second H.264 with B-frames, and 3 s of sound, made into `output` with `extra`.
  static void makeVideo(const QString& output, const QStringList& extra = {}) {
    ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=3", "-c:v", "libx264", "-bf", "3", "-g", "25",
                       "-pix_fmt", "yuv420p"} +
           extra + QStringList{output});
  }
  static void makeSound(const QString& output, const char* codec, const QStringList& extra = {}) {
    ffmpeg(QStringList{"-f", "lavfi", "-i", "sine=d=3", "-c:a", codec} + extra + QStringList{output});
  }
  // Both into DASH segments of a second in `folder`.
  static void makeDash(const QString& folder) {
    ASSERT_TRUE(QDir().mkpath(folder));
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=3", "-f", "lavfi", "-i", "sine=d=3", "-c:v", "libx264", "-bf",
            "3", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "dash", "-seg_duration", "1", "-adaptation_sets",
            "id=0,streams=v id=1,streams=a", folder + "/manifest.mpd"});
  }

  QString path(const QString& name) const { return tempDir().filePath(name); }
};

TEST_F(Mp4MergeTest, TheMergedFilePlaysAsFfmpegsMergeOfTheSameInputs) {
  const QString dash = path(QStringLiteral("dash"));
  makeDash(dash);
  const QStringList fragmented{"-movflags", "frag_keyframe+empty_moov+default_base_moof"};
  makeVideo(path("plain.v.mp4"));
  makeSound(path("plain.a.m4a"), "aac");
  makeVideo(path("frag.v.mp4"), fragmented);
  makeSound(path("frag.a.m4a"), "aac", fragmented);
  makeSound(path("opus.a.mp4"), "libopus", {"-f", "mp4"});
  makeVideo(path("front.v.mp4"), {"-movflags", "+faststart"});

  struct Case {
    const char* name;
    QStringList inputs;
    MediaTags tags;
  };
  const QList<Case> cases{
      {"DASH segments joined", {dashJoined(dash, 0), dashJoined(dash, 1)}, {}},
      {"plain files, index after the media", {path("plain.v.mp4"), path("plain.a.m4a")}, {}},
      {"fragmented files", {path("frag.v.mp4"), path("frag.a.m4a")}, {}},
      {"Opus sound in MP4", {path("plain.v.mp4"), path("opus.a.mp4")}, {}},
      {"index in front of the media", {path("front.v.mp4"), path("frag.a.m4a")}, {}},
      {"fragmented video, plain sound, tags", {dashJoined(dash, 0), path("plain.a.m4a")},
       {{"title", "A title; with = signs"}, {"artist", "Someone"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    const MediaOutputPlan plan = planOf(c.inputs, c.tags);
    const QString reference = path(QStringLiteral("ffmpeg-%1.mp4").arg(n));
    const QString merged = path(QStringLiteral("merged-%1.mp4").arg(n));
    ffmpegMerge(plan, reference);
    const Mp4MergeResult result = mergeMp4Tracks(c.inputs, merged, c.tags);
    ASSERT_EQ(result.kind, Kind::merged) << result.reason.toStdString();
    EXPECT_EQ(streamsOf(merged).toStdString(), streamsOf(reference).toStdString());
    const QString packets = packetsOf(merged);
    EXPECT_GT(packets.count(QLatin1Char('\n')), 100);
    EXPECT_EQ(packets.toStdString(), packetsOf(reference).toStdString());
    // The pipeline's own check of the result reads it back from its index.
    const std::optional<MediaOutputSource> read = mp4CopyReadBack(plan, merged);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(plan.verify(*read).isSuccess()) << plan.verify(*read).toString().toStdString();
    // The index comes first.
    QFile file(merged);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray head = file.read(64);
    EXPECT_EQ(head.mid(4, 4), "ftyp");
    EXPECT_EQ(head.mid(int(quint8(head[3])) + 4, 4), "moov");
  }
}

TEST_F(Mp4MergeTest, AnInputTheReaderCannotVouchForIsLeftToFfmpegWithNothingWritten) {
  const QString dash = path(QStringLiteral("dash"));
  makeDash(dash);
  makeVideo(path("front.v.mp4"), {"-movflags", "+faststart"});
  makeSound(path("plain.a.m4a"), "aac");
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=3", "-f", "lavfi", "-i", "sine=d=3", "-c:v", "libx264",
          "-c:a", "aac", "-pix_fmt", "yuv420p", path("both.mp4")});
  // Sound that starts half a second in: an empty edit ahead of its media, which ffmpeg's merge
  // handles its own way.
  ffmpeg({"-itsoffset", "0.5", "-f", "lavfi", "-i", "sine=d=2.5", "-c:a", "aac", path("late.a.m4a")});
  // The video cut short in its media, as an interrupted transfer leaves it.
  QFile::copy(path("front.v.mp4"), path("cut.v.mp4"));
  QFile cut(path("cut.v.mp4"));
  ASSERT_TRUE(cut.resize(cut.size() * 2 / 3));
  // The sample sizes' count overwritten.
  QFile::copy(path("front.v.mp4"), path("sizes.v.mp4"));
  {
    QFile sizes(path("sizes.v.mp4"));
    ASSERT_TRUE(sizes.open(QIODevice::ReadWrite));
    const QByteArray bytes = sizes.readAll();
    const qsizetype stsz = bytes.indexOf("stsz");
    ASSERT_GT(stsz, 0);
    sizes.seek(stsz + 12);
    sizes.write(QByteArray::fromHex("00ffffff"));
  }

  struct Case {
    const char* name;
    QStringList inputs;
  };
  const QList<Case> cases{
      {"a fragment missing", {dashJoined(dash, 0, 2), dashJoined(dash, 1)}},
      {"media cut short", {path("cut.v.mp4"), path("plain.a.m4a")}},
      {"sample sizes that disagree with the times", {path("sizes.v.mp4"), path("plain.a.m4a")}},
      {"an input of two tracks", {path("both.mp4"), path("plain.a.m4a")}},
      {"not an MP4 at all", {path("front.v.mp4"), dash + "/manifest.mpd"}},
      {"sound delayed by an edit list", {path("front.v.mp4"), path("late.a.m4a")}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString output = path(QStringLiteral("out-%1.mp4").arg(++n));
    const Mp4MergeResult result = mergeMp4Tracks(c.inputs, output, {});
    EXPECT_EQ(result.kind, Kind::unsupported);
    EXPECT_FALSE(result.reason.isEmpty());
    EXPECT_FALSE(QFile::exists(output));
  }

  // An output that is already there is never written over.
  const QString taken = path(QStringLiteral("taken.mp4"));
  QFile::copy(path("both.mp4"), taken);
  const QByteArray before = [&] {
    QFile file(taken);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  const Mp4MergeResult result = mergeMp4Tracks({path("front.v.mp4"), path("plain.a.m4a")}, taken, {});
  EXPECT_EQ(result.kind, Kind::failed);
  EXPECT_EQ(result.error, EEXIST);
  QFile file(taken);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before);
}

}  // namespace
}  // namespace app::media_output
