// Separate video and sound files joined into one MP4 in process, by a copy or in the video file
// itself: the result plays as ffmpeg's merge of the same files does (the same streams, durations,
// packets and packet hashes), an input the reader cannot vouch for is left to ffmpeg with nothing
// written, and a merge in place cut at any step is put back to the video's own bytes.

#include "features/media_output/public/run/mp4_merge.h"

#include "features/media_output/run/media_copy_fixture.h"

#include "core/process/process_helper.h"
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"
#include "features/media_output/public/plan/media_output_plan.h"
#include "features/media_output/public/plan/media_probe.h"
#include "features/media_output/public/plan/media_probe_model.h"
#include "features/media_output/public/run/media_output_service.h"
#include "features/media_output/public/run/mp4_index_reader.h"
#include "features/media_output/public/run/mp4_tag_edit.h"
#include "support/await_task.h"
#include "support/child_runs.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace app::media_output {
namespace {

using Kind = Mp4MergeResult::Kind;

class Mp4MergeTest : public MediaCopyTest {
 protected:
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

  static QString packetsOf(const QString& path) { return framesOf(path); }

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

  static QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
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
    ffmpegCopy(plan, reference);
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

    // Made in the video file itself: only the sound and a new index are written, the result plays
    // the same, and the undo gives back the video's own bytes.
    const QString host = path(QStringLiteral("host-%1.mp4").arg(n));
    ASSERT_TRUE(QFile::copy(c.inputs[0], host));
    const QByteArray before = bytesOf(host);
    const Mp4InPlaceMerge inPlace = planMp4MergeInPlace({host, c.inputs[1]}, 0, c.tags);
    ASSERT_TRUE(inPlace.edit.has_value()) << inPlace.reason.toStdString();
    const Mp4TagEdit& edit = *inPlace.edit;
    EXPECT_LT(edit.moov.size(), QFileInfo(c.inputs[1]).size() + 16 * 1024);
    ASSERT_EQ(applyMp4TagEdit(host, edit), 0);
    EXPECT_TRUE(mp4TagEditLanded(host, edit));
    EXPECT_EQ(QFileInfo(host).size(), before.size() + edit.moov.size());
    EXPECT_EQ(streamsOf(host).toStdString(), streamsOf(reference).toStdString());
    EXPECT_EQ(packetsOf(host).toStdString(), packets.toStdString());
    const std::optional<MediaOutputSource> readInPlace = mp4CopyReadBack(plan, host);
    ASSERT_TRUE(readInPlace.has_value());
    EXPECT_TRUE(plan.verify(*readInPlace).isSuccess()) << plan.verify(*readInPlace).toString().toStdString();
    ASSERT_TRUE(undoMp4TagEdit(host, edit));
    EXPECT_EQ(bytesOf(host), before);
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

// --- the merge in place, under a workspace's journal ---------------------------------------

// The DASH pair of `folder` as a transfer leaves it in `workspace`: video.mp4 and audio.m4a.
MediaSourceBundle pairBundleOf(const QString& workspace) {
  const auto asset = [&](const char* name) {
    return MediaSourceAsset::create(name, MediaAssetRole::media, QFileInfo(workspace + "/" + name).size()).dataOrThrow();
  };
  MediaSourceBundleFields fields;
  fields.layout = MediaSourceLayout::separate;
  fields.assets = {asset("video.mp4"), asset("audio.m4a")};
  fields.tracks = {{"video.mp4", 0, MediaTrackType::video, "v", std::nullopt},
                   {"audio.m4a", 0, MediaTrackType::audio, "a", std::nullopt}};
  fields.request.container = QStringLiteral("mp4");
  return MediaSourceBundle::build(fields).dataOrThrow();
}

// The output step of that bundle under the workspace's journal, as a download runs it (files
// marked by identity), with no ffmpeg to fall back on. The output's path, or the failure.
core::Result<QString> runPairBundle(const QString& workspace) {
  const MediaSourceBundle bundle = pairBundleOf(workspace);
  std::optional<QString> output;
  const core::Result<void> ran = testing::awaitTask(MediaOutputCheckpoint::withLease(
      workspace, 43, [&](MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
        checkpoint.markFilesByIdentity();
        core::Result<void> created = co_await checkpoint.create(bundle);
        if (created.isFailure()) co_return created;
        core::Result<void> begun = co_await checkpoint.beginProcessing();
        if (begun.isFailure()) co_return begun;
        MediaOutputService service(QStringLiteral("/nonexistent/ffmpeg"), QStringLiteral("ffprobe"),
                                   {.checkpoint = mediaOutputCheckpointPort(checkpoint, true)});
        core::Result<void> processed = co_await service.processBundleWithProgress(bundle, workspace, [&](const MediaOutputUpdate& u) {
          if (u.outputPath) output = u.outputPath;
        });
        if (processed.isFailure()) co_return processed;
        co_return core::Result<void>::success();
      }));
  if (ran.isFailure()) return core::Result<QString>::failure(ran.exceptionOrNull());
  if (!output) return core::Result<QString>::failure(std::make_shared<const core::PlainException>(QStringLiteral("no output")));
  return core::Result<QString>::success(*output);
}

// A workspace's pair becomes its output in the video file itself; a video file that may not be
// edited (read-only, or linked elsewhere as well) is left as it is and merged by a copy.
TEST_F(Mp4MergeTest, AWorkspacePairIsMergedInTheVideoFileUnlessItMayNotBeEdited) {
  const QString dash = path(QStringLiteral("dash"));
  makeDash(dash);
  const QString video = dashJoined(dash, 0);
  const QString audio = dashJoined(dash, 1);
  const QString reference = path(QStringLiteral("reference.mp4"));
  ffmpegCopy(planOf({video, audio}), reference);
  struct Case {
    const char* name;
    mode_t mode;
    bool linkedElsewhere;
    bool inPlace;
  };
  const QList<Case> cases{{"writable", 0644, false, true},
                          {"read-only", 0444, false, false},
                          {"linked elsewhere too", 0644, true, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString workspace = path(QStringLiteral("work-%1").arg(++n));
    ASSERT_TRUE(QDir().mkpath(workspace));
    ASSERT_TRUE(QFile::copy(video, workspace + "/video.mp4"));
    ASSERT_TRUE(QFile::copy(audio, workspace + "/audio.m4a"));
    ASSERT_EQ(::chmod(QFile::encodeName(workspace + "/video.mp4").constData(), c.mode), 0);
    if (c.linkedElsewhere) {
      ASSERT_EQ(::link(QFile::encodeName(workspace + "/video.mp4").constData(),
                       QFile::encodeName(path(QStringLiteral("kept-%1.mp4").arg(n))).constData()),
                0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(workspace + "/video.mp4").constData(), &before), 0);
    const QByteArray videoBytes = bytesOf(workspace + "/video.mp4");
    const core::Result<QString> output = runPairBundle(workspace);
    ASSERT_TRUE(output.isSuccess()) << output.toString().toStdString();
    struct stat made {};
    ASSERT_EQ(::stat(QFile::encodeName(output.dataOrThrow()).constData(), &made), 0);
    EXPECT_EQ(made.st_ino == before.st_ino, c.inPlace);
    if (!c.inPlace) EXPECT_EQ(bytesOf(workspace + "/video.mp4"), videoBytes);
    EXPECT_EQ(streamsOf(output.dataOrThrow()).toStdString(), streamsOf(reference).toStdString());
    EXPECT_EQ(packetsOf(output.dataOrThrow()).toStdString(), packetsOf(reference).toStdString());
    EXPECT_TRUE(mp4TagEditRecordsIn(workspace).isEmpty());
  }
}

constexpr char kMergeChildEnv[] = "APP_MERGE_IN_PLACE_CHILD";

// Runs only as the child of the kill test below: "<step>|<workspace>"; killed once the merge has
// made that step durable.
TEST(Mp4MergeInPlaceChild, Runs) {
  const QStringList parts = qEnvironmentVariable(kMergeChildEnv).split(QLatin1Char('|'));
  if (parts.size() != 2) GTEST_SKIP() << "runs only as the child of Mp4MergeTest";
  static Mp4TagEditStep killAt = Mp4TagEditStep::appended;
  if (parts[0] != QLatin1String("none")) {
    killAt = parts[0] == QLatin1String("recorded") ? Mp4TagEditStep::recorded
             : parts[0] == QLatin1String("appended") ? Mp4TagEditStep::appended
                                                     : Mp4TagEditStep::freed;
    setMp4TagEditStepHookForTesting([](Mp4TagEditStep step) {
      if (step == killAt) ::kill(::getpid(), SIGKILL);
    });
  }
  const core::Result<QString> output = runPairBundle(parts[1]);
  ASSERT_TRUE(output.isSuccess()) << output.toString().toStdString();
}

// A run killed at any step of the merge in place leaves its record, which puts the video file back
// byte for byte and time for time, so the journal finds its sources intact and runs the pass
// again; a run that ends has its merged output recorded and no record left.
TEST_F(Mp4MergeTest, AMergeInPlaceKilledAtAnyStepIsUndoneToTheIntactInputs) {
  const QString dash = path(QStringLiteral("dash"));
  makeDash(dash);
  const QString video = dashJoined(dash, 0);
  const QString audio = dashJoined(dash, 1);
  const QString reference = path(QStringLiteral("reference.mp4"));
  ffmpegCopy(planOf({video, audio}), reference);
  const QByteArray videoBytes = bytesOf(video);
  struct Case {
    const char* step;
    bool killed;
    MediaRecovery recovery;
  };
  const QList<Case> cases{{"recorded", true, MediaRecovery::processSources},
                          {"appended", true, MediaRecovery::processSources},
                          {"freed", true, MediaRecovery::processSources},
                          {"none", false, MediaRecovery::deliverVerifiedOutput}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const QString workspace = path(QStringLiteral("work-%1").arg(c.step));
    const QString saveFolder = path(QStringLiteral("save-%1").arg(c.step));
    ASSERT_TRUE(QDir().mkpath(workspace));
    ASSERT_TRUE(QDir().mkpath(saveFolder));
    ASSERT_TRUE(QFile::copy(video, workspace + "/video.mp4"));
    ASSERT_TRUE(QFile::copy(audio, workspace + "/audio.m4a"));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(workspace + "/video.mp4").constData(), &before), 0);

    QProcess child;
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kMergeChildEnv), QString::fromLatin1(c.step) + QLatin1Char('|') + workspace);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=Mp4MergeInPlaceChild.Runs")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray said = child.readAll();
    if (c.killed) {
      EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << said.toStdString();
    } else {
      EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << said.toStdString();
      EXPECT_EQ(child.exitCode(), 0) << said.toStdString();
    }

    // What the next start does: an unrecorded merge is undone from its record.
    const QStringList records = mp4TagEditRecordsIn(workspace);
    EXPECT_EQ(records.size(), c.killed ? 1 : 0);
    for (const QString& record : records) {
      const std::optional<Mp4TagEditRecord> read = readMp4TagEditRecord(record);
      ASSERT_TRUE(read.has_value());
      ASSERT_TRUE(undoRecordedMp4TagEdit(*read));
      QFile::remove(record);
    }
    std::optional<MediaRecovery> recovered;
    const core::Result<void> leased = testing::awaitTask(MediaOutputCheckpoint::withLease(
        workspace, 43, [&](MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
          checkpoint.markFilesByIdentity();
          core::Result<MediaRecovery> recovery = co_await checkpoint.recover(saveFolder);
          if (recovery.isFailure()) co_return core::Result<void>::failure(recovery.exceptionOrNull());
          recovered = recovery.dataOrThrow();
          co_return core::Result<void>::success();
        }));
    ASSERT_TRUE(leased.isSuccess()) << leased.toString().toStdString();
    EXPECT_EQ(recovered, c.recovery);
    if (c.killed) {
      struct stat after {};
      ASSERT_EQ(::stat(QFile::encodeName(workspace + "/video.mp4").constData(), &after), 0);
      EXPECT_EQ(bytesOf(workspace + "/video.mp4"), videoBytes);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    } else {
      // The merged file is the video file itself.
      EXPECT_EQ(packetsOf(workspace + "/video.mp4").toStdString(), packetsOf(reference).toStdString());
    }
  }
}

}  // namespace
}  // namespace app::media_output
