// A stream copy into MP4 checked by reading the written index back instead of probing the result:
// the read-back says what ffprobe says of the streams it checks, and anything it cannot vouch for
// falls back to the probe.

#include "features/media_output/public/run/mp4_index_reader.h"

#include "core/process/process_helper.h"
#include "features/media_output/public/plan/media_output_plan.h"
#include "features/media_output/public/plan/media_probe.h"
#include "features/media_output/public/plan/media_probe_model.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

namespace app::media_output {
namespace {

// Builds real media files with ffmpeg and compares what the index reader says of them with what
// ffprobe says. SetUp makes one video-only and one audio-only file and a plan that copies both
// into an MP4, and the tests change that plan only in their own copies. merged() gives files that
// fit the plan, while segmented() gives joined DASH segments for tests that use no plan. Refusal
// tests also read or probe an intact file, so that a refusal can be put down to the feature under
// test.
class Mp4IndexReaderTest : public testing::TempDirTest {
 protected:
  // Fails the test when ffmpeg does not start or exits non-zero. The ASSERT macros return only
  // from this helper, so the caller carries on after a failure and later checks on the missing
  // output may fail as well.
  void ffmpeg(const QStringList& arguments) {
    // -y lets a run overwrite an existing output, and -nostdin keeps ffmpeg from waiting on a
    // terminal. With -v error the captured standard error holds only errors, which keeps the
    // failure message below short.
    const auto ran = testing::awaitTask(
        core::ProcessHelper::runDirect(QStringLiteral("ffmpeg"), QStringList{"-y", "-nostdin", "-v", "error"} + arguments));
    ASSERT_TRUE(ran.isSuccess()) << ran.toString().toStdString();
    // The exit code needs its own check: a result that counts as success still carries the code
    // the process ended with.
    ASSERT_EQ(ran.dataOrThrow().exitCode, 0) << ran.dataOrThrow().standardError.toStdString();
  }

  // The expected side of the comparisons. It returns a value, so it cannot use ASSERT macros,
  // which need a void function. A failed probe is recorded with EXPECT and yields an empty source,
  // so callers that index into streams must check the size first.
  static MediaOutputSource probe(const QString& path) {
    MediaProbe prober(QStringLiteral("ffprobe"));
    const core::Result<MediaOutputSource> probed = testing::awaitTask(prober.probe(path));
    EXPECT_TRUE(probed.isSuccess()) << probed.toString().toStdString();
    return probed.isSuccess() ? probed.dataOrThrow() : MediaOutputSource{};
  }

  // A video-only MP4 (3 s, 25 frames a second) and an audio-only M4A, as a transfer of two formats leaves them.
  void SetUp() override {
    // The base class goes first because the paths below are taken from tempDir().
    TempDirTest::SetUp();
    video_ = tempDir().filePath(QStringLiteral("clip.fv.mp4"));
    audio_ = tempDir().filePath(QStringLiteral("clip.fa.m4a"));
    // 3 s at 25 frames a second gives 75 frames, the count a complete copy has to keep.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
            "yuv420p", video_});
    ffmpeg({"-f", "lavfi", "-i", "sine=d=3", "-c:a", "aac", audio_});
    plan_.sources = {probe(video_), probe(audio_)};
    // Both sizes are asserted before streams[0] is read below, since a failed probe leaves an
    // empty list.
    ASSERT_EQ(plan_.sources[0].streams.size(), 1);
    ASSERT_EQ(plan_.sources[1].streams.size(), 1);
    plan_.container = QStringLiteral("mp4");
    plan_.requiresAudio = true;
    // Each mapping names a source by its position in plan_.sources, the stream taken from it and
    // the codec. Video comes first and sound second, the same order as the -map options in
    // merged().
    plan_.mappings = {{0, plan_.sources[0].streams[0], QStringLiteral("copy")},
                      {1, plan_.sources[1].streams[0], QStringLiteral("copy")}};
  }

  // The two sources merged by ffmpeg with `extra` before the output name.
  QString merged(const QString& name, const QStringList& extra = {}) {
    const QString output = tempDir().filePath(name);
    ffmpeg(QStringList{"-i", video_, "-i", audio_, "-map", "0:v", "-map", "1:a", "-c", "copy"} + extra + QStringList{output});
    return output;
  }

  // The segments ffmpeg's DASH muxer makes of `arguments` (one video and one sound stream) in
  // `folder`, each stream's joined in order into one file: the video's and the sound's.
  QStringList segmented(const QString& name, const QStringList& arguments, const QString& seconds) {
    const QString folder = tempDir().filePath(name);
    EXPECT_TRUE(QDir().mkpath(folder));
    // The two adaptation sets keep video and sound in separate segment files. Stream 0 is the
    // video and stream 1 the sound, which the file names below rely on.
    ffmpeg(arguments + QStringList{"-f", "dash", "-seg_duration", seconds, "-adaptation_sets",
                                   "id=0,streams=v id=1,streams=a", folder + QStringLiteral("/manifest.mpd")});
    QStringList joined;
    for (const QString& stream : {QStringLiteral("0"), QStringLiteral("1")}) {
      // The joined file is named after the folder and lies beside it, for example case-1.fv.mp4
      // next to case-1, so it never mixes with the segments listed from inside.
      const QString path =
          folder + (stream == QLatin1String("0") ? QStringLiteral(".fv.mp4") : QStringLiteral(".fa.m4a"));
      QFile out(path);
      if (!out.open(QIODevice::WriteOnly)) return {};
      // The initial segment has to lead the joined file, because it describes the track that the
      // fragments after it refer to.
      QStringList parts{QStringLiteral("init-stream%1.m4s").arg(stream)};
      // Sorting by name is sorting by time here, since the chunk numbers are padded with zeros:
      // 00002 comes before 00010.
      QStringList chunks =
          QDir(folder).entryList({QStringLiteral("chunk-stream%1-*.m4s").arg(stream)}, QDir::Files, QDir::Name);
      if (chunks.isEmpty()) return {};
      parts += chunks;
      for (const QString& part : parts) {
        QFile in(QDir(folder).filePath(part));
        if (!in.open(QIODevice::ReadOnly)) return {};
        out.write(in.readAll());
      }
      joined.append(path);
    }
    return joined;
  }

  QString video_;
  QString audio_;
  MediaOutputPlan plan_;
};

TEST_F(Mp4IndexReaderTest, AMergedCopyReadsBackAsItsProbeDescribesIt) {
  // Each case changes only where the index lies or what is written with it, so the same plan must
  // accept all four outputs.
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
    // The counter gives each case its own output name, so no case can read a file left by the one
    // before.
    const QString output = merged(QStringLiteral("out-%1.mp4").arg(++n), c.extra);
    const std::optional<MediaOutputSource> read = mp4CopyReadBack(plan_, output);
    // An empty optional must end the test here, because the lines below dereference it.
    ASSERT_TRUE(read.has_value());
    const MediaOutputSource probed = probe(output);
    // Equal sizes are required before the loop, which indexes both lists with the probe's count.
    ASSERT_EQ(read->streams.size(), probed.streams.size());
    for (qsizetype i = 0; i < probed.streams.size(); ++i) {
      EXPECT_EQ(read->streams[i].codecType, probed.streams[i].codecType);
      EXPECT_EQ(read->streams[i].codecName, probed.streams[i].codecName);
      EXPECT_EQ(read->streams[i].frameCount, probed.streams[i].frameCount) << "stream " << i;
      EXPECT_EQ(read->streams[i].width, probed.streams[i].width);
      EXPECT_EQ(read->streams[i].height, probed.streams[i].height);
    }
    ASSERT_TRUE(read->duration && probed.duration);
    // Durations may differ by 0.05 s, a little more than one frame at 25 frames a second (0.04 s).
    // Frame counts above must match exactly, so a lost frame is not hidden by this tolerance.
    EXPECT_NEAR(*read->duration, *probed.duration, 0.05);
    EXPECT_TRUE(read->isMp4());
    // Agreeing with the probe is not enough: the plan's own check must also accept what was read
    // from the index.
    EXPECT_TRUE(plan_.verify(*read).isSuccess()) << plan_.verify(*read).toString().toStdString();
  }
}

// What the read-back sees the plan's check sees too: a copy that lost frames or a stream fails it
// as the probe of that file would.
TEST_F(Mp4IndexReaderTest, ACopyCutShortFailsTheCheckFromItsIndex) {
  // -t 1 ends the output after one second, so roughly 25 of the 75 video frames remain. The file
  // itself is complete and well formed.
  const QString cut = merged(QStringLiteral("cut.mp4"), {"-t", "1"});
  const std::optional<MediaOutputSource> read = mp4CopyReadBack(plan_, cut);
  // The reader must still answer for a short file. Judging whether the copy is complete is left to
  // verify().
  ASSERT_TRUE(read.has_value());
  // A source without a frame count becomes 0 here and fails the comparison, as no count is below
  // 0.
  EXPECT_LT(read->streams[0].frameCount.value_or(0), plan_.sources[0].streams[0].frameCount.value_or(0));
  const core::Result<void> fromIndex = plan_.verify(*read);
  const core::Result<void> fromProbe = plan_.verify(probe(cut));
  ASSERT_TRUE(fromIndex.isFailure());
  ASSERT_TRUE(fromProbe.isFailure());
  // Comparing the error texts shows that both routes reject the file for the same reason, not
  // merely that both reject it. The two assertions above guarantee that there is an exception to
  // read.
  EXPECT_EQ(fromIndex.exceptionOrNull()->toString(), fromProbe.exceptionOrNull()->toString());
}

TEST_F(Mp4IndexReaderTest, WhatTheIndexCannotVouchForIsProbed) {
  struct Case {
    const char* name;
    // A function rather than a finished path, so each file is made inside the loop and an ffmpeg
    // failure is reported under the name of its case.
    std::function<QString()> output;
  };
  // The fragmented file has an empty_moov index: the samples are described in the fragments
  // instead. The other cases leave out a planned stream, add a track, turn the picture or damage
  // the bytes.
  const QList<Case> cases{
      {"a fragmented file", [&] { return merged(QStringLiteral("frag.mp4"), {"-movflags", "frag_keyframe+empty_moov"}); }},
      {"the audio stream missing",
       [&] {
         const QString output = tempDir().filePath(QStringLiteral("video-only.mp4"));
         // One stream is written while the plan maps two, so the file is sound MP4 but not the
         // output that was planned.
         ffmpeg({"-i", video_, "-c", "copy", output});
         return output;
       }},
      {"a chapter track beside the media",
       [&] {
         // With a time base of 1/1000 the chapter runs from 0 to 1.5 s. One chapter is enough to
         // make the muxer write a text track for it.
         const QString chapters = tempDir().writeFile(QStringLiteral("chapters.ffmeta"),
                                                      ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=One\n");
         const QString output = tempDir().filePath(QStringLiteral("chaptered.mp4"));
         // -map_chapters 2 takes the chapters from the third input, as ffmpeg counts inputs from
         // 0.
         ffmpeg({"-i", video_, "-i", audio_, "-i", chapters, "-map", "0:v", "-map", "1:a", "-map_chapters", "2", "-c", "copy",
                 output});
         return output;
       }},
      {"a turned picture", [&] { return merged(QStringLiteral("turned.mp4"), {"-metadata:s:v:0", "rotate=90"}); }},
      {"an index cut off",
       [&] {
         // Without faststart the index is written after the media, so removing the last 100 bytes
         // cuts into the index and not into the frames.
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
  // Each plan is a copy of plan_ with a single change, and all three are tried on the same good
  // file, so the plan alone decides the refusal.
  MediaOutputPlan encoded = plan_;
  encoded.mappings[1].codec = QStringLiteral("libopus");
  MediaOutputPlan matroska = plan_;
  matroska.container = QStringLiteral("mkv");
  MediaOutputPlan chaptered = plan_;
  chaptered.chapters.append(MediaOutputChapter{});
  for (const MediaOutputPlan* plan : {&encoded, &matroska, &chaptered}) EXPECT_FALSE(mp4CopyReadBack(*plan, output).has_value());
  // The unchanged plan reads the same file, which proves that the refusals above did not come from
  // the file.
  EXPECT_TRUE(mp4CopyReadBack(plan_, output).has_value());
}

// Every field the output step reads of a source, for a readable difference.
std::string describeSource(const MediaOutputSource& source) {
  // Turns an optional of any printable type into text, with a dash for no value. A missing text
  // therefore looks different from an empty one, which prints as nothing.
  const auto text = [](const auto& value) -> QString {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::optional<QString>>) {
      return value ? *value : QStringLiteral("-");
    } else if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::optional<double>>) {
      // 17 significant digits are enough to tell any two doubles apart, so values that fail ==
      // never print alike.
      return value ? QString::number(*value, 'g', 17) : QStringLiteral("-");
    } else {
      return value ? QString::number(*value) : QStringLiteral("-");
    }
  };
  QStringList lines{QStringLiteral("format %1 brand %2 duration %3 start %4 rate %5 chapters %6 warnings %7")
                        .arg(source.formatName, text(source.majorBrand), text(source.duration), text(source.startTime),
                             text(source.bitRate))
                        .arg(source.chapterCount)
                        .arg(source.probeWarnings.join(QLatin1Char('|')))};
  for (const auto& [key, value] : source.tags) lines.append(QStringLiteral("tag %1=%2").arg(key, value));
  for (const MediaOutputStream& s : source.streams) {
    QStringList dispositions =
        s.dispositions ? QStringList(s.dispositions->begin(), s.dispositions->end()) : QStringList{};
    // Sorted so that equal dispositions print the same in both descriptions, whatever order they
    // are stored in.
    dispositions.sort();
    // The index fills %1 first, and the eight texts of the second call then fill %2 to %9. A new
    // field needs a line of its own, as this one uses every marker from 1 to 9.
    lines.append(QStringLiteral("#%1 %2 %3 profile %4 level %5 tag %6 avg %7 r %8 frames %9")
                     .arg(s.index)
                     .arg(s.codecType, s.codecName, text(s.profile), text(s.level), text(s.codecTag),
                          text(s.avgFrameRate), text(s.rFrameRate), text(s.frameCount)));
    lines.append(QStringLiteral("   pix %1 %2x%3 lang %4 title %5 ch %6 rate %7 layout %8 bits %9")
                     .arg(text(s.pixFmt), text(s.width), text(s.height), text(s.language), text(s.title),
                          text(s.channels), text(s.sampleRate), text(s.channelLayout), text(s.bitRate)));
    lines.append(QStringLiteral("   rotation %1 picture %2 dispositions %3")
                     .arg(s.rotation)
                     .arg(s.attachedPic)
                     .arg(dispositions.join(QLatin1Char(','))));
  }
  return lines.join(QLatin1Char('\n')).toStdString();
}

// The streams of a finished MP4 or M4A told from its index are ffprobe's answer for that file,
// field for field, so the output step plans, checks and delivers exactly as after a probe.
TEST_F(Mp4IndexReaderTest, AFinishedFileReadFromItsIndexIsWhatItsProbeSays) {
  struct Case {
    const char* name;
    QStringList arguments;  // ffmpeg's, the output's name appended
    // Chooses the muxer too, because ffmpeg goes by the output name when no format is given.
    const char* extension;
  };
  const QStringList picture{"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=2"};
  const QStringList sound{"-f", "lavfi", "-i", "sine=d=2"};
  const QStringList fast{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  // The cases vary what has to be worked out from the index: profile, frame order, frame rate,
  // sample rate, channels, tags and the container's brand.
  const QList<Case> cases{
      {"constrained baseline with mono sound", picture + sound + fast + QStringList{"-c:a", "aac"}, "mp4"},
      {"the index in front", picture + sound + fast + QStringList{"-c:a", "aac", "-movflags", "+faststart"}, "mp4"},
      {"high profile with reordered frames, stereo at 48 kHz",
       QStringList{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=2"} + sound +
           QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-ar", "48000"},
       "mp4"},
      {"main profile at an NTSC rate",
       QStringList{"-f", "lavfi", "-i", "testsrc2=s=176x144:r=30000/1001:d=2"} +
           QStringList{"-c:v", "libx264", "-profile:v", "main", "-pix_fmt", "yuv420p"},
       "mp4"},
      {"text tags, a language and a named handler",
       picture + sound + fast +
           QStringList{"-c:a", "aac", "-metadata", "title=A Title", "-metadata", "artist=Someone", "-metadata",
                       "comment=Words", "-metadata:s:a:0", "language=eng", "-metadata:s:v:0", "handler_name=Camera"},
       "mp4"},
      {"sound alone", sound + QStringList{"-c:a", "aac", "-b:a", "96k"}, "m4a"},
      {"stereo sound alone", sound + QStringList{"-c:a", "aac", "-ac", "2"}, "m4a"},
      // ffmpeg's encoder says in its config that no band replication follows, so the low rate stands.
      {"sound at a low rate", QStringList{"-f", "lavfi", "-i", "sine=d=2:r=22050"} + QStringList{"-c:a", "aac"}, "m4a"},
  };
  // A clip looped into a longer file, whose sample table changes duration where the loops join.
  const QString loop = tempDir().filePath(QStringLiteral("loop.mp4"));
  // Made before the loop below, which takes this clip as an input. The sound lasts 2 s and the
  // picture 6 s, so the tracks end at different times in every pass.
  ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=6"} + sound + fast +
         QStringList{"-c:a", "aac", loop});
  // -stream_loop 2 plays the input two more times, three passes in all, so 6 s become about 18 s.
  // It is an input option and has to stand before -i.
  const QList<Case> looped{{"loops joined", {"-stream_loop", "2", "-i", loop, "-c", "copy"}, "mp4"}};
  int n = 0;
  for (const Case& c : cases + looped) {
    SCOPED_TRACE(c.name);
    const QString output =
        tempDir().filePath(QStringLiteral("finished-%1.%2").arg(++n).arg(QLatin1String(c.extension)));
    ffmpeg(c.arguments + QStringList{output});
    const std::optional<MediaOutputSource> read = mp4SourceFromIndex(output);
    ASSERT_TRUE(read.has_value());
    const MediaOutputSource probed = probe(output);
    // Whole sources are compared with no tolerance, unlike the merged copies above: duration,
    // rates and tags have to match as well.
    EXPECT_EQ(*read, probed) << "read:\n" << describeSource(*read) << "\nprobed:\n" << describeSource(probed);
  }
}

// Files outside what the index can settle are left to ffprobe, which reads Matroska and WebM,
// covers, chapters, full-range or 4:4:4 video and fragments as before.
TEST_F(Mp4IndexReaderTest, AFinishedFileTheIndexCannotSettleIsLeftToTheProbe) {
  struct Case {
    const char* name;
    QStringList arguments;
    const char* extension;
  };
  const QStringList picture{"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=2"};
  const QStringList sound{"-f", "lavfi", "-i", "sine=d=2"};
  // No pixel format here, unlike in the test above, so the full-range and 4:4:4 cases can each set
  // their own.
  const QStringList fast{"-c:v", "libx264", "-preset", "ultrafast"};
  const QList<Case> cases{
      {"matroska", picture + sound + fast + QStringList{"-c:a", "aac"}, "mkv"},
      {"webm", picture + sound + QStringList{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"}, "webm"},
      {"webm sound alone", sound + QStringList{"-c:a", "libopus"}, "webm"},
      {"fragments", picture + sound + fast + QStringList{"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"},
       "mp4"},
      {"full range", picture + fast + QStringList{"-pix_fmt", "yuvj420p"}, "mp4"},
      {"4:4:4", picture + fast + QStringList{"-pix_fmt", "yuv444p"}, "mp4"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString output = tempDir().filePath(QStringLiteral("other-%1.%2").arg(++n).arg(QLatin1String(c.extension)));
    ffmpeg(c.arguments + QStringList{output});
    EXPECT_FALSE(mp4SourceFromIndex(output).has_value());
    // The probe must find streams in the same file. This shows that the file is valid and that the
    // reader declined it, rather than ffmpeg having written something broken.
    EXPECT_FALSE(probe(output).streams.isEmpty());
  }
  // The same merge reads from its index until chapters or a cover join it.
  EXPECT_TRUE(mp4SourceFromIndex(merged(QStringLiteral("merged.mp4"))).has_value());
  const QString chapters = tempDir().writeFile(
      QStringLiteral("chapters.ffmeta"), ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=One\n");
  const QString withChapters = tempDir().filePath(QStringLiteral("with-chapters.mp4"));
  // The inputs and maps are those of merged(), so the chapters are the only difference from the
  // file accepted above.
  ffmpeg({"-i", video_, "-i", audio_, "-i", chapters, "-map", "0:v", "-map", "1:a", "-map_chapters", "2", "-c", "copy",
          withChapters});
  EXPECT_FALSE(mp4SourceFromIndex(withChapters).has_value());
  const QString cover = tempDir().filePath(QStringLiteral("cover.png"));
  // A single PNG frame, which the next command copies into the M4A as a video stream marked
  // attached_pic.
  ffmpeg({"-f", "lavfi", "-i", "color=red:s=64x64:d=1", "-frames:v", "1", cover});
  const QString withCover = tempDir().filePath(QStringLiteral("with-cover.m4a"));
  ffmpeg({"-i", audio_, "-i", cover, "-map", "0:a", "-map", "1:v", "-c", "copy", "-disposition:v:0", "attached_pic",
          withCover});
  EXPECT_FALSE(mp4SourceFromIndex(withCover).has_value());
  QFile cut(merged(QStringLiteral("cut-off.mp4")));
  // The index is at the end of this file, so the missing 100 bytes belong to it.
  ASSERT_TRUE(cut.resize(cut.size() - 100));
  EXPECT_FALSE(mp4SourceFromIndex(cut.fileName()).has_value());
}

// A segmented stream's video and sound as a transfer joins them: each one's initial segment and
// then its media segments in order, every fragment with its segment index before it.
TEST_F(Mp4IndexReaderTest, AJoinedSegmentedStreamReadFromItsIndexIsWhatItsProbeSays) {
  struct Case {
    const char* name;
    QStringList arguments;  // ffmpeg's, before the segmenter's
    const char* segmentSeconds;
  };
  const QStringList fast{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  // -g 30 at 30 frames a second puts a key frame at every second, so a 2 s segment can start on
  // one. In the last case the 20 s segment length exceeds the 6 s clip, which leaves a single
  // segment.
  const QList<Case> cases{
      {"baseline at 30 with mono sound",
       QStringList{"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=7", "-f", "lavfi", "-i", "sine=d=7"} + fast +
           QStringList{"-g", "30", "-c:a", "aac"},
       "2"},
      {"an NTSC rate with stereo at 48 kHz",
       QStringList{"-f", "lavfi", "-i", "testsrc2=s=176x144:r=30000/1001:d=6", "-f", "lavfi", "-i",
                   "sine=d=6:r=48000"} +
           fast + QStringList{"-g", "30", "-c:a", "aac", "-ac", "2"},
       "2"},
      {"high profile with reordered frames, sound at 22.05 kHz",
       QStringList{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=6", "-f", "lavfi", "-i", "sine=d=6:r=22050"} +
           QStringList{"-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-g", "50", "-c:a", "aac"},
       "2"},
      {"one segment with a title",
       QStringList{"-f", "lavfi", "-i", "testsrc2=s=160x90:r=24:d=6", "-f", "lavfi", "-i", "sine=d=6"} + fast +
           QStringList{"-c:a", "aac", "-metadata", "title=Segmented"},
       "20"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList joined =
        segmented(QStringLiteral("case-%1").arg(++n), c.arguments, QLatin1String(c.segmentSeconds));
    // segmented() returns an empty list when a step fails, and the loop would then pass without
    // checking anything.
    ASSERT_EQ(joined.size(), 2);
    for (const QString& path : joined) {
      // Video and sound are read as separate files, so the path is traced to tell which of the two
      // failed.
      SCOPED_TRACE(path.toStdString());
      const std::optional<MediaOutputSource> read = mp4SourceFromIndex(path);
      ASSERT_TRUE(read.has_value());
      const MediaOutputSource probed = probe(path);
      EXPECT_EQ(*read, probed) << "read:\n" << describeSource(*read) << "\nprobed:\n" << describeSource(probed);
    }
  }
}

// Joined segments the index cannot vouch for are left to ffprobe: a segment lost, two out of
// order, the last one cut off, or fragments without segment indexes.
TEST_F(Mp4IndexReaderTest, AJoinedSegmentedStreamWithAFaultIsLeftToTheProbe) {
  // 8 s with a key frame every second and 2 s segments give four chunks for the video, the numbers
  // 1 to 4 used in the joins below.
  const QStringList arguments = QStringList{"-f",       "lavfi",   "-i",      "testsrc2=s=160x90:r=30:d=8",
                                            "-f",       "lavfi",   "-i",      "sine=d=8",
                                            "-c:v",     "libx264", "-preset", "ultrafast",
                                            "-pix_fmt", "yuv420p", "-g",      "30",
                                            "-c:a",     "aac"};
  const QString folder = tempDir().filePath(QStringLiteral("faults"));
  ASSERT_TRUE(QDir().mkpath(folder));
  ffmpeg(arguments + QStringList{"-f", "dash", "-seg_duration", "2", "-adaptation_sets",
                                 "id=0,streams=v id=1,streams=a", folder + QStringLiteral("/manifest.mpd")});
  // Joins exactly the parts it is given, in the order given, so a case can drop or swap segments.
  // segmented() cannot do this, as it always takes every chunk in order. The output is closed on
  // return, so its bytes are on disk before the reader opens it.
  const auto join = [&](const QString& name, const QStringList& parts) {
    const QString path = tempDir().filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    for (const QString& part : parts) {
      QFile in(folder + QLatin1Char('/') + part);
      EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << part.toStdString();
      out.write(in.readAll());
    }
    return path;
  };
  const QString init = QStringLiteral("init-stream0.m4s");
  // Pads the number to five digits to match the muxer's file names: 1 gives
  // chunk-stream0-00001.m4s.
  const auto chunk = [](int i) { return QStringLiteral("chunk-stream0-%1.m4s").arg(i, 5, 10, QLatin1Char('0')); };
  const QString whole = join(QStringLiteral("whole.mp4"), {init, chunk(1), chunk(2), chunk(3), chunk(4)});
  // The complete join must be readable first, otherwise the refusals below would prove nothing
  // about the faults.
  EXPECT_TRUE(mp4SourceFromIndex(whole).has_value());
  // Leaving out chunk 2 takes about 2 s from the middle. Each remaining segment is intact, so only
  // the gap between chunks 1 and 3 shows the loss.
  EXPECT_FALSE(mp4SourceFromIndex(join(QStringLiteral("lost.mp4"), {init, chunk(1), chunk(3), chunk(4)})).has_value());
  // All the media is present here and the total size is unchanged. Only the order of the segments
  // is wrong.
  EXPECT_FALSE(mp4SourceFromIndex(join(QStringLiteral("swapped.mp4"), {init, chunk(1), chunk(3), chunk(2), chunk(4)}))
                   .has_value());
  // Joined again under another name so that the whole file stays intact for the probe at the end.
  // The 100 bytes come off the last media segment, while the initial segment is untouched.
  QFile cut(join(QStringLiteral("cut-off.mp4"), {init, chunk(1), chunk(2), chunk(3), chunk(4)}));
  ASSERT_TRUE(cut.resize(cut.size() - 100));
  EXPECT_FALSE(mp4SourceFromIndex(cut.fileName()).has_value());
  // An initial segment alone describes a track but holds no media.
  EXPECT_FALSE(mp4SourceFromIndex(join(QStringLiteral("no-media.mp4"), {init})).has_value());
  const QString plain = tempDir().filePath(QStringLiteral("no-indexes.mp4"));
  // Fragments written straight to one MP4 instead of through the DASH muxer, which leaves them
  // without the segment index that the joined files carry before each fragment.
  ffmpeg(arguments + QStringList{"-movflags", "frag_keyframe+empty_moov+default_base_moof", plain});
  EXPECT_FALSE(mp4SourceFromIndex(plain).has_value());
  // ffprobe reads both files, so the refusal of the second one means only that the index could not
  // settle it.
  for (const QString& path : {whole, plain}) EXPECT_FALSE(probe(path).streams.isEmpty());
}

}  // namespace
}  // namespace app::media_output
