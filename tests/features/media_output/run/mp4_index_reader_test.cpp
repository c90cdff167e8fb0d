// A stream copy into MP4 checked by reading the written index back instead of probing the result:
// the read-back says what ffprobe says of the streams it checks, and anything it cannot vouch for
// falls back to the probe.

#include "features/media_output/run/mp4_index_reader.h"

#include "core/process/process_helper.h"
#include "features/media_output/plan/media_output_plan.h"
#include "features/media_output/plan/media_probe.h"
#include "features/media_output/plan/media_probe_model.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

class Mp4IndexReaderTest : public testing::TempDirTest {
 protected:
  void ffmpeg(const QStringList& arguments) {
    const auto ran = testing::awaitTask(
        core::ProcessHelper::runDirect(QStringLiteral("ffmpeg"), QStringList{"-y", "-nostdin", "-v", "error"} + arguments));
    ASSERT_TRUE(ran.isSuccess()) << ran.toString().toStdString();
    ASSERT_EQ(ran.dataOrThrow().exitCode, 0) << ran.dataOrThrow().standardError.toStdString();
  }

  static MediaOutputSource probe(const QString& path) {
    MediaProbe prober(QStringLiteral("ffprobe"));
    const core::Result<MediaOutputSource> probed = testing::awaitTask(prober.probe(path));
    EXPECT_TRUE(probed.isSuccess()) << probed.toString().toStdString();
    return probed.isSuccess() ? probed.dataOrThrow() : MediaOutputSource{};
  }

  // A video-only MP4 (3 s, 25 frames a second) and an audio-only M4A, as a transfer of two formats leaves them.
  void SetUp() override {
    TempDirTest::SetUp();
    video_ = tempDir().filePath(QStringLiteral("clip.fv.mp4"));
    audio_ = tempDir().filePath(QStringLiteral("clip.fa.m4a"));
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
            "yuv420p", video_});
    ffmpeg({"-f", "lavfi", "-i", "sine=d=3", "-c:a", "aac", audio_});
    plan_.sources = {probe(video_), probe(audio_)};
    ASSERT_EQ(plan_.sources[0].streams.size(), 1);
    ASSERT_EQ(plan_.sources[1].streams.size(), 1);
    plan_.container = QStringLiteral("mp4");
    plan_.requiresAudio = true;
    plan_.mappings = {{0, plan_.sources[0].streams[0], QStringLiteral("copy")},
                      {1, plan_.sources[1].streams[0], QStringLiteral("copy")}};
  }

  // The two sources merged by ffmpeg with `extra` before the output name.
  QString merged(const QString& name, const QStringList& extra = {}) {
    const QString output = tempDir().filePath(name);
    ffmpeg(QStringList{"-i", video_, "-i", audio_, "-map", "0:v", "-map", "1:a", "-c", "copy"} + extra + QStringList{output});
    return output;
  }

  QString video_;
  QString audio_;
  MediaOutputPlan plan_;
};

TEST_F(Mp4IndexReaderTest, AMergedCopyReadsBackAsItsProbeDescribesIt) {
  struct Case {
    const char* name;
    QStringList extra;
  };
  const QList<Case> cases{
      {"index after the media", {}},
      {"index in front", {"-movflags", "+faststart"}},
      {"room kept for the index in front", {"-moov_size", "65536"}},
      {"tags written with it", {"-metadata", "title=Merged", "-metadata", "artist=Someone"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString output = merged(QStringLiteral("out-%1.mp4").arg(++n), c.extra);
    const std::optional<MediaOutputSource> read = mp4CopyReadBack(plan_, output);
    ASSERT_TRUE(read.has_value());
    const MediaOutputSource probed = probe(output);
    ASSERT_EQ(read->streams.size(), probed.streams.size());
    for (qsizetype i = 0; i < probed.streams.size(); ++i) {
      EXPECT_EQ(read->streams[i].codecType, probed.streams[i].codecType);
      EXPECT_EQ(read->streams[i].codecName, probed.streams[i].codecName);
      EXPECT_EQ(read->streams[i].frameCount, probed.streams[i].frameCount) << "stream " << i;
      EXPECT_EQ(read->streams[i].width, probed.streams[i].width);
      EXPECT_EQ(read->streams[i].height, probed.streams[i].height);
    }
    ASSERT_TRUE(read->duration && probed.duration);
    EXPECT_NEAR(*read->duration, *probed.duration, 0.05);
    EXPECT_TRUE(read->isMp4());
    EXPECT_TRUE(plan_.verify(*read).isSuccess()) << plan_.verify(*read).toString().toStdString();
  }
}

// What the read-back sees the plan's check sees too: a copy that lost frames or a stream fails it
// as the probe of that file would.
TEST_F(Mp4IndexReaderTest, ACopyCutShortFailsTheCheckFromItsIndex) {
  const QString cut = merged(QStringLiteral("cut.mp4"), {"-t", "1"});
  const std::optional<MediaOutputSource> read = mp4CopyReadBack(plan_, cut);
  ASSERT_TRUE(read.has_value());
  EXPECT_LT(read->streams[0].frameCount.value_or(0), plan_.sources[0].streams[0].frameCount.value_or(0));
  const core::Result<void> fromIndex = plan_.verify(*read);
  const core::Result<void> fromProbe = plan_.verify(probe(cut));
  ASSERT_TRUE(fromIndex.isFailure());
  ASSERT_TRUE(fromProbe.isFailure());
  EXPECT_EQ(fromIndex.exceptionOrNull()->toString(), fromProbe.exceptionOrNull()->toString());
}

TEST_F(Mp4IndexReaderTest, WhatTheIndexCannotVouchForIsProbed) {
  struct Case {
    const char* name;
    std::function<QString()> output;
  };
  const QList<Case> cases{
      {"a fragmented file", [&] { return merged(QStringLiteral("frag.mp4"), {"-movflags", "frag_keyframe+empty_moov"}); }},
      {"the audio stream missing",
       [&] {
         const QString output = tempDir().filePath(QStringLiteral("video-only.mp4"));
         ffmpeg({"-i", video_, "-c", "copy", output});
         return output;
       }},
      {"a chapter track beside the media",
       [&] {
         const QString chapters = tempDir().writeFile(QStringLiteral("chapters.ffmeta"),
                                                      ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=One\n");
         const QString output = tempDir().filePath(QStringLiteral("chaptered.mp4"));
         ffmpeg({"-i", video_, "-i", audio_, "-i", chapters, "-map", "0:v", "-map", "1:a", "-map_chapters", "2", "-c", "copy",
                 output});
         return output;
       }},
      {"a turned picture", [&] { return merged(QStringLiteral("turned.mp4"), {"-metadata:s:v:0", "rotate=90"}); }},
      {"an index cut off",
       [&] {
         const QString output = merged(QStringLiteral("truncated.mp4"));
         QFile file(output);
         EXPECT_TRUE(file.resize(file.size() - 100));
         return output;
       }},
      {"not an MP4 at all", [&] { return tempDir().writeFile(QStringLiteral("text.mp4"), QByteArray(4096, 'x')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(mp4CopyReadBack(plan_, c.output()).has_value());
  }

  // Plans the index cannot speak for: an encode, another container, a chapter list.
  const QString output = merged(QStringLiteral("plain.mp4"));
  MediaOutputPlan encoded = plan_;
  encoded.mappings[1].codec = QStringLiteral("libopus");
  MediaOutputPlan matroska = plan_;
  matroska.container = QStringLiteral("mkv");
  MediaOutputPlan chaptered = plan_;
  chaptered.chapters.append(MediaOutputChapter{});
  for (const MediaOutputPlan* plan : {&encoded, &matroska, &chaptered}) EXPECT_FALSE(mp4CopyReadBack(*plan, output).has_value());
  EXPECT_TRUE(mp4CopyReadBack(plan_, output).has_value());
}

}  // namespace
}  // namespace app::downloads
