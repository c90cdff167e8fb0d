#include "features/media_output/public/run/mp4_tag_edit.h"

#include "core/process/process_helper.h"
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"
#include "features/media_output/public/plan/media_probe.h"
#include "features/media_output/public/run/media_output_service.h"
#include "features/media_output/public/run/mp4_index_reader.h"
#include "support/await_task.h"
#include "support/child_runs.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace app::media_output {
namespace {

class Mp4TagEditTest : public testing::TempDirTest {
 protected:
  static core::ProcessResult run(const QString& tool, const QStringList& arguments) {
    const auto ran = testing::awaitTask(core::ProcessHelper::runDirect(tool, arguments));
    EXPECT_TRUE(ran.isSuccess()) << ran.toString().toStdString();
    return ran.isSuccess() ? ran.dataOrThrow() : core::ProcessResult{};
  }

  void ffmpeg(const QStringList& arguments) {
    const core::ProcessResult result = run(QStringLiteral("ffmpeg"), QStringList{"-y", "-nostdin", "-v", "error"} + arguments);
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
  }

  // H.264 and AAC with the index at the end, or in front with `faststart`; `extra` goes to the muxer.
  QString clip(const QString& name, const QStringList& extra = {}) {
    const QString path = tempDir().filePath(name);
    ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=2", "-f", "lavfi", "-i", "sine=d=2", "-c:v", "libx264",
                       "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-metadata", "genre=Kept"} +
           extra + QStringList{path});
    return path;
  }

  QString copyOf(const QString& path, const QString& name) {
    const QString target = tempDir().filePath(name);
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(path, target));
    return target;
  }

  static QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // The container tags as ffprobe reads them.
  static QJsonObject tagsOf(const QString& path) {
    const core::ProcessResult result =
        run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format_tags", "-of", "json", path});
    return QJsonDocument::fromJson(result.standardOutput.toUtf8()).object().value("format").toObject().value("tags").toObject();
  }

  // Every packet of every stream: its timing, size, flags and a digest of its bytes.
  static QByteArray packetsOf(const QString& path) {
    const core::ProcessResult result =
        run(QStringLiteral("ffprobe"), {"-v", "error", "-show_data_hash", "MD5", "-show_entries",
                                        "packet=stream_index,pts,dts,duration,size,flags,data_hash:stream=index,codec_name,"
                                        "width,height,sample_rate,channels,time_base,start_time,duration_ts",
                                        "-of", "compact", path});
    EXPECT_FALSE(result.standardOutput.isEmpty());
    return QCryptographicHash::hash(result.standardOutput.toUtf8(), QCryptographicHash::Sha256).toHex();
  }
};

// The tags written in place read back as ffmpeg's own copy pass writes them, and the media is the
// same packet for packet.
TEST_F(Mp4TagEditTest, TagsWrittenInPlaceReadAsAFullCopyPassWritesThem) {
  struct Case {
    const char* name;
    QStringList muxer;
    MediaTags tags;
  };
  const QList<Case> cases{
      {"index at the end, a title", {}, {{"title", "Ünïcode title"}}},
      {"several tags", {},
       {{"title", "T"}, {"artist", "A"}, {"date", "20240131"}, {"comment", "line one\nline two"}, {"album_artist", "AA"}}},
      {"the file's own tag replaced and one removed", {}, {{"genre", "New"}, {"album", "Al"}, {"title", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString source = clip(QStringLiteral("source.mp4"), c.muxer);
    const QString edited = copyOf(source, QStringLiteral("edited.mp4"));
    const QString passed = tempDir().filePath("passed.mp4");
    QStringList pass{"-i", source, "-map", "0", "-map_metadata", "0", "-c", "copy"};
    for (const auto& [key, value] : c.tags) pass << "-metadata" << key + "=" + value;
    ffmpeg(pass + QStringList{"-f", "mp4", passed});

    const std::optional<Mp4TagEdit> edit = planMp4TagEdit(edited, c.tags);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->fileSize, QFileInfo(source).size());
    EXPECT_FALSE(mp4TagEditLanded(edited, *edit));
    ASSERT_EQ(applyMp4TagEdit(edited, *edit), 0);
    EXPECT_EQ(QFileInfo(edited).size(), edit->fileSize + edit->moov.size());
    EXPECT_TRUE(mp4TagEditLanded(edited, *edit));

    EXPECT_EQ(tagsOf(edited), tagsOf(passed));
    EXPECT_EQ(packetsOf(edited), packetsOf(passed));
    EXPECT_EQ(packetsOf(edited), packetsOf(source));
    // A second edit of the edited file goes on from it.
    const std::optional<Mp4TagEdit> again = planMp4TagEdit(edited, {{"title", "Second"}});
    ASSERT_TRUE(again);
    ASSERT_EQ(applyMp4TagEdit(edited, *again), 0);
    EXPECT_EQ(tagsOf(edited).value("title").toString(), "Second");
    EXPECT_EQ(packetsOf(edited), packetsOf(source));
  }
}

// What the edit does not understand is left to the full pass, and nothing is written.
TEST_F(Mp4TagEditTest, FilesAndTagsTheEditDoesNotUnderstandAreRefused) {
  const QString plain = clip(QStringLiteral("plain.mp4"));
  const QByteArray bytes = bytesOf(plain);
  const qsizetype moov = bytes.indexOf("moov") - 4;
  ASSERT_GT(moov, 0);
  const auto written = [&](const QString& name, const QByteArray& content) {
    return tempDir().writeFile(name, content);
  };
  QByteArray sizePastTheEnd = bytes;
  sizePastTheEnd[moov] = char(0x7f);
  QByteArray toTheEnd = bytes;
  toTheEnd.replace(moov, 4, QByteArray(4, '\0'));
  QByteArray twoIndexes = bytes;
  twoIndexes.append(bytes.mid(moov));
  QByteArray trailingBytes = bytes;
  trailingBytes.append("xyz");

  struct Case {
    const char* name;
    QString path;
    MediaTags tags;
  };
  const QList<Case> cases{
      {"fragments", clip(QStringLiteral("fragmented.mp4"), {"-movflags", "frag_keyframe+empty_moov"}), {{"title", "T"}}},
      {"the index in front (fast start)", clip(QStringLiteral("front.mp4"), {"-movflags", "+faststart"}), {{"title", "T"}}},
      {"a cut file", written("cut.mp4", bytes.left(bytes.size() - 100)), {{"title", "T"}}},
      {"a box past the end", written("past.mp4", sizePastTheEnd), {{"title", "T"}}},
      {"a box to the end", written("to-end.mp4", toTheEnd), {{"title", "T"}}},
      {"two indexes", written("two.mp4", twoIndexes), {{"title", "T"}}},
      {"bytes after the last box", written("trailing.mp4", trailingBytes), {{"title", "T"}}},
      {"not an MP4", written("text.mp4", "just some text, not boxes at all"), {{"title", "T"}}},
      {"a track number", plain, {{"track", "3/9"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray before = bytesOf(c.path);
    EXPECT_FALSE(planMp4TagEdit(c.path, c.tags));
    EXPECT_EQ(bytesOf(c.path), before);
  }
  EXPECT_FALSE(mp4MoovWithTags(QByteArray("\0\0\0\x08moov", 8), {{"title", "T"}})) << "a moov without its header box";
}

// An edit cut at any step leaves a file that reads as before, and is undone to its very bytes.
TEST_F(Mp4TagEditTest, AnEditCutAtAnyStepReadsAsBeforeAndIsUndoneToTheOriginalBytes) {
  {
    const QString source = clip(QStringLiteral("end.mp4"));
    const QByteArray original = bytesOf(source);
    const std::optional<Mp4TagEdit> edit = planMp4TagEdit(source, {{"title", "Cut"}});
    ASSERT_TRUE(edit);
    QByteArray freed = original;
    freed.replace(edit->moovOffset + 4, 4, "free");
    struct Step {
      const char* name;
      QByteArray content;
      bool landed;
    };
    const QList<Step> steps{
        {"nothing written yet", original, false},
        {"part of the new index appended", original + edit->moov.left(edit->moov.size() / 2), false},
        {"the new index appended", original + edit->moov, false},
        {"the old index freed", freed + edit->moov, true},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      const QString path = tempDir().writeFile("cut.mp4", step.content);
      // Readable as it stands, with the old index; only the whole edit counts as landed.
      EXPECT_EQ(packetsOf(path), packetsOf(source));
      EXPECT_EQ(mp4TagEditLanded(path, *edit), step.landed);
      ASSERT_TRUE(undoMp4TagEdit(path, edit->moovOffset, edit->moovSize, edit->fileSize));
      EXPECT_EQ(bytesOf(path), original);
    }
    // The box the record names is not there: nothing is touched.
    const QString other = tempDir().writeFile("other.mp4", original);
    EXPECT_FALSE(undoMp4TagEdit(other, edit->moovOffset, edit->moovSize + 8, edit->fileSize));
    EXPECT_FALSE(undoMp4TagEdit(other, edit->moovOffset + 1, edit->moovSize, edit->fileSize));
    EXPECT_EQ(bytesOf(other), original);
  }
}

// The bundle of one MP4 in `workspace` that only takes a title and an artist.
MediaSourceBundle taggedBundleOf(const QString& workspace) {
  MediaSourceBundleFields fields;
  fields.layout = MediaSourceLayout::merged;
  fields.assets = {MediaSourceAsset::create("video.mp4", MediaAssetRole::media, QFileInfo(workspace + "/video.mp4").size())
                       .dataOrThrow()};
  fields.tracks = {{"video.mp4", 0, MediaTrackType::video, "v", std::nullopt},
                   {"video.mp4", 1, MediaTrackType::audio, "a", std::nullopt}};
  fields.request.container = QStringLiteral("mp4");
  fields.tags = {{"title", "In place"}, {"artist", "Someone"}};
  return MediaSourceBundle::build(fields).dataOrThrow();
}

// The output step of that bundle under the workspace's journal, as a download runs it (files
// marked by identity); `ffmpeg` names a tool that must not be needed. The output's path, or the
// failure.
core::Result<QString> runTaggedBundle(const QString& workspace, const QString& ffmpeg,
                                      const QString& ffprobe = QStringLiteral("ffprobe")) {
  const MediaSourceBundle bundle = taggedBundleOf(workspace);
  std::optional<QString> output;
  const core::Result<void> ran = testing::awaitTask(MediaOutputCheckpoint::withLease(
      workspace, 41, [&](MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
        checkpoint.markFilesByIdentity();
        core::Result<void> created = co_await checkpoint.create(bundle);
        if (created.isFailure()) co_return created;
        core::Result<void> begun = co_await checkpoint.beginProcessing();
        if (begun.isFailure()) co_return begun;
        MediaOutputService service(ffmpeg, ffprobe, {.checkpoint = mediaOutputCheckpointPort(checkpoint, true)});
        core::Result<void> processed = co_await service.processBundleWithProgress(bundle, workspace, [&](const MediaOutputUpdate& u) {
          if (u.outputPath) output = u.outputPath;
        });
        if (processed.isFailure()) co_return processed;
        core::Result<std::optional<MediaCheckpointOutcome>> outcome = co_await checkpoint.outcome();
        if (outcome.isFailure()) co_return core::Result<void>::failure(outcome.exceptionOrNull());
        EXPECT_TRUE(outcome.dataOrThrow());
        co_return core::Result<void>::success();
      }));
  if (ran.isFailure()) return core::Result<QString>::failure(ran.exceptionOrNull());
  if (!output) return core::Result<QString>::failure(std::make_shared<const core::PlainException>(QStringLiteral("no output")));
  return core::Result<QString>::success(*output);
}

// A workspace's MP4 that only takes tags becomes its output without any ffmpeg run: the journal
// records the edited file, whose tags and packets are what a pass would give.
// The record written before an edit puts the file back as it was, its time included, from any
// step of the edit; a damaged record or one that names another file is refused.
TEST_F(Mp4TagEditTest, TheRecordOfAnEditPutsBackTheBytesAndTheTime) {
  const QString original = clip(QStringLiteral("recorded.mp4"));
  const QString workspace = tempDir().filePath(QStringLiteral("ws"));
  const QString folder = QDir(workspace).filePath(QStringLiteral(".media-output-abc"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString source = QDir(workspace).filePath(QStringLiteral("Clip.mp4"));
  ASSERT_TRUE(QFile::copy(original, source));
  const QByteArray before = bytesOf(source);
  const QString mark = mediaSourceMark(source);
  const std::optional<Mp4TagEdit> edit = planMp4TagEdit(source, {{QStringLiteral("title"), QStringLiteral("New")}});
  ASSERT_TRUE(edit.has_value());
  ASSERT_TRUE(writeMp4TagEditRecord(folder, source, *edit));
  ASSERT_EQ(mp4TagEditRecordsIn(workspace), QStringList{QDir(folder).filePath(QString::fromLatin1(kMp4TagEditRecordName))});
  const std::optional<Mp4TagEditRecord> record = readMp4TagEditRecord(mp4TagEditRecordsIn(workspace).first());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->sourcePath, QDir::cleanPath(source));
  EXPECT_EQ(record->fileSize, before.size());

  // Untouched, after the append only, and after the whole edit.
  for (const int steps : {0, 1, 2}) {
    SCOPED_TRACE(steps);
    if (steps > 0) {
      ::usleep(20'000);  // a later modification time than the original's
      ASSERT_EQ(applyMp4TagEdit(source, *edit), 0);
      if (steps == 1) {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.seek(edit->moovOffset + 4) && file.write("moov", 4) == 4);
      }
      ASSERT_NE(mediaSourceMark(source), mark);
    }
    ASSERT_TRUE(undoRecordedMp4TagEdit(*record));
    EXPECT_TRUE(bytesOf(source) == before);
    EXPECT_EQ(mediaSourceMark(source), mark) << "device, inode, size and modification time as before";
  }

  struct Refused {
    const char* name;
    const char* key;
    QJsonValue value;
  };
  const Refused refused[] = {{"a path for its source", "source", "../elsewhere.mp4"},
                             {"a parent for its source", "source", ".."},
                             {"a number that is not one", "fileSize", "12x"},
                             {"an index past the file's end", "moovOffset", QString::number(before.size())}};
  const QJsonObject written = QJsonDocument::fromJson(bytesOf(record->recordPath)).object();
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    QJsonObject damaged = written;
    damaged[QLatin1String(r.key)] = r.value;
    const QString path = tempDir().writeFile(QStringLiteral("damaged.json"), QJsonDocument(damaged).toJson());
    EXPECT_FALSE(readMp4TagEditRecord(path).has_value());
  }
  // Another file under the recorded name is not the one edited.
  Mp4TagEditRecord other = *record;
  const QString replacement = QDir(workspace).filePath(QStringLiteral("replacement.mp4"));
  ASSERT_TRUE(QFile::copy(original, replacement));
  ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(source).constData()), 0);
  EXPECT_FALSE(undoRecordedMp4TagEdit(other));
}

TEST_F(Mp4TagEditTest, AWorkspaceMp4ThatOnlyTakesTagsIsEditedWithoutFfmpeg) {
  const QString workspace = tempDir().filePath("work");
  QDir().mkpath(workspace);
  const QString source = clip(QStringLiteral("work/video.mp4"));
  const QByteArray packets = packetsOf(source);
  const core::Result<QString> output = runTaggedBundle(workspace, tempDir().filePath("no-ffmpeg"));
  ASSERT_TRUE(output.isSuccess()) << output.toString().toStdString();
  EXPECT_NE(QDir::cleanPath(output.dataOrThrow()), QDir::cleanPath(source));
  const QJsonObject tags = tagsOf(output.dataOrThrow());
  EXPECT_EQ(tags.value("title").toString(), "In place");
  EXPECT_EQ(tags.value("artist").toString(), "Someone");
  EXPECT_EQ(tags.value("genre").toString(), "Kept");
  EXPECT_EQ(packetsOf(output.dataOrThrow()), packets);
}

constexpr char kTagEditChildEnv[] = "APP_TAG_EDIT_CHILD";

// Runs only as the child of the kill test below: "<step>|<workspace>"; killed once the edit has
// made that step durable.
TEST(Mp4TagEditChild, Runs) {
  const QStringList parts = qEnvironmentVariable(kTagEditChildEnv).split(QLatin1Char('|'));
  if (parts.size() != 2) GTEST_SKIP() << "runs only as the child of Mp4TagEditTest";
  static Mp4TagEditStep killAt = Mp4TagEditStep::appended;
  if (parts[0] == QLatin1String("appended") || parts[0] == QLatin1String("freed")) {
    killAt = parts[0] == QLatin1String("appended") ? Mp4TagEditStep::appended : Mp4TagEditStep::freed;
    setMp4TagEditStepHookForTesting([](Mp4TagEditStep step) {
      if (step == killAt) ::kill(::getpid(), SIGKILL);
    });
  }
  const core::Result<QString> output = runTaggedBundle(parts[1], QStringLiteral("/nonexistent/ffmpeg"));
  ASSERT_TRUE(output.isSuccess()) << output.toString().toStdString();
}

// A run killed in the middle of the edit leaves a readable file that its journal no longer
// trusts (it is transferred again, never delivered); killed after the journal recorded the output,
// the edited file is delivered as it is.
TEST_F(Mp4TagEditTest, ARunKilledAtAnyStepOfTheEditIsNeverDeliveredHalfDone) {
  struct Case {
    const char* step;
    bool killed;
    MediaRecovery recovery;
  };
  const QList<Case> cases{{"appended", true, MediaRecovery::reacquireSources},
                          {"freed", true, MediaRecovery::reacquireSources},
                          {"recorded", false, MediaRecovery::deliverVerifiedOutput}};
  const QString original = clip(QStringLiteral("original.mp4"));
  const QByteArray packets = packetsOf(original);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const QString workspace = tempDir().filePath(QStringLiteral("work-%1").arg(c.step));
    const QString saveFolder = tempDir().filePath(QStringLiteral("save-%1").arg(c.step));
    QDir().mkpath(workspace);
    QDir().mkpath(saveFolder);
    ASSERT_TRUE(QFile::copy(original, workspace + "/video.mp4"));

    QProcess child;
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kTagEditChildEnv), QString::fromLatin1(c.step) + QLatin1Char('|') + workspace);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=Mp4TagEditChild.Runs")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray said = child.readAll();
    if (c.killed) {
      EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << said.toStdString();
    } else {
      EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << said.toStdString();
      EXPECT_EQ(child.exitCode(), 0) << said.toStdString();
    }

    // The workspace's file reads as before, whatever step the edit reached.
    EXPECT_EQ(packetsOf(workspace + "/video.mp4"), packets);
    std::optional<MediaRecovery> recovered;
    const core::Result<void> leased = testing::awaitTask(MediaOutputCheckpoint::withLease(
        workspace, 41, [&](MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
          checkpoint.markFilesByIdentity();
          core::Result<MediaRecovery> recovery = co_await checkpoint.recover(saveFolder);
          if (recovery.isFailure()) co_return core::Result<void>::failure(recovery.exceptionOrNull());
          recovered = recovery.dataOrThrow();
          co_return core::Result<void>::success();
        }));
    ASSERT_TRUE(leased.isSuccess()) << leased.toString().toStdString();
    EXPECT_EQ(recovered, c.recovery);
    EXPECT_TRUE(QDir(saveFolder).isEmpty());
  }
}

// --- an index in front of the media ---------------------------------------------------------

// Whether the file system under `folder` inserts room into a file, as the edit of a file whose
// index is in front needs.
bool frontEditInsertsRoom(const QString& folder) {
  const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".insert-probe")));
  struct statfs system {};
  if (::statfs(QFile::encodeName(folder).constData(), &system) != 0 || system.f_bsize <= 0) return false;
  const qint64 block = qint64(system.f_bsize);
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool inserted = ::ftruncate(fd, 3 * block) == 0 && ::fallocate(fd, FALLOC_FL_INSERT_RANGE, block, block) == 0;
  ::close(fd);
  ::unlink(path.constData());
  return inserted;
}

// The top-level boxes of `bytes`, by type.
QList<QByteArray> frontEditTopBoxes(const QByteArray& bytes) {
  QList<QByteArray> types;
  for (qsizetype at = 0; at + 8 <= bytes.size();) {
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    qint64 size = (qint64(u[0]) << 24) | (qint64(u[1]) << 16) | (qint64(u[2]) << 8) | qint64(u[3]);
    if (size == 1) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | qint64(u[i]);
    }
    types.append(bytes.mid(at + 4, 4));
    if (size < 8) break;
    at += size;
  }
  return types;
}

// Every entry of every 32-bit chunk offset table of `bytes`, in order, with where it lies.
QList<std::pair<qsizetype, quint32>> frontEditChunkOffsets(const QByteArray& bytes) {
  QList<std::pair<qsizetype, quint32>> offsets;
  const auto be32 = [&bytes](qsizetype at) {
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
  };
  for (qsizetype type = bytes.indexOf("stco"); type >= 4; type = bytes.indexOf("stco", type + 4)) {
    const qsizetype box = type - 4;
    const quint32 count = be32(type + 8);
    if (be32(box) != 16 + 4 * count) continue;  // not a table: the letters inside the media
    for (quint32 i = 0; i < count; ++i)
      offsets.append({type + 12 + 4 * qsizetype(i), be32(type + 12 + 4 * qsizetype(i))});
  }
  return offsets;
}

class Mp4FrontTagEditTest : public Mp4TagEditTest {
 protected:
  // Every decoded frame and sound block of every stream, as digests.
  static QString decodedOf(const QString& path) {
    const core::ProcessResult result =
        run(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", path, "-map", "0", "-f", "framemd5", "-"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_FALSE(result.standardOutput.isEmpty());
    return result.standardOutput;
  }

  static MediaOutputSource probe(const QString& path) {
    MediaProbe prober(QStringLiteral("ffprobe"));
    const core::Result<MediaOutputSource> probed = testing::awaitTask(prober.probe(path));
    EXPECT_TRUE(probed.isSuccess()) << probed.toString().toStdString();
    return probed.isSuccess() ? probed.dataOrThrow() : MediaOutputSource{};
  }

  QString frontClip(const QString& name, const QStringList& extra = {}) {
    return clip(name, QStringList{"-movflags", "+faststart"} + extra);
  }

  void requireInsert() {
    if (!frontEditInsertsRoom(tempDir().path())) {
      GTEST_SKIP() << "the test folder's file system cannot insert room into a file; only the full pass is tested";
    }
  }
};

// Tags written into a file whose index is in front land as a full copy pass writes them, the index
// stays in front, every chunk offset moves on by whole blocks of room, the streams decode to the
// same frames and samples, and the index reads as ffprobe reads the file.
TEST_F(Mp4FrontTagEditTest, TagsLandWithTheIndexKeptInFrontOfTheMedia) {
  requireInsert();
  struct Case {
    const char* name;
    MediaTags tags;
    bool grows;  // whether room must be inserted
  };
  const QList<Case> cases{
      {"a title", {{"title", "Ünïcode title"}}, true},
      {"several tags",
       {{"title", "T"}, {"artist", "A"}, {"date", "20240131"}, {"comment", "line one\nline two"}},
       true},
      {"a tag longer than a block", {{"comment", QString(9000, QLatin1Char('c'))}}, true},
      {"the file's own tag removed: the new index fits where the old one was", {{"genre", ""}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString source = frontClip(QStringLiteral("front.mp4"));
    const QByteArray before = bytesOf(source);
    ASSERT_EQ(frontEditTopBoxes(before).value(1), "moov");
    const QString edited = copyOf(source, QStringLiteral("edited.mp4"));
    const QString passed = tempDir().filePath("passed.mp4");
    QStringList pass{"-i", source, "-map", "0", "-map_metadata", "0", "-c", "copy"};
    for (const auto& [key, value] : c.tags) pass << "-metadata" << key + "=" + value;
    ffmpeg(pass + QStringList{"-f", "mp4", passed});

    EXPECT_FALSE(planMp4TagEdit(edited, c.tags)) << "the appended edit is for an index after the media";
    const std::optional<Mp4TagEdit> edit = planMp4FrontTagEdit(edited, c.tags);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->kind, Mp4TagEditKind::inserted);
    EXPECT_EQ(edit->insertLength > 0, c.grows);
    EXPECT_EQ(edit->insertLength % 4096, 0);
    EXPECT_LT(edit->insertLength, edit->moov.size() - edit->moovSize + 4096 + 8) << "the least whole blocks that fit";
    EXPECT_FALSE(mp4TagEditLanded(edited, *edit));
    ASSERT_EQ(applyMp4TagEdit(edited, *edit), 0);
    EXPECT_TRUE(mp4TagEditLanded(edited, *edit));

    const QByteArray after = bytesOf(edited);
    EXPECT_EQ(after.size(), before.size() + edit->insertLength);
    const QList<QByteArray> boxes = frontEditTopBoxes(after);
    EXPECT_EQ(boxes.value(0), "ftyp");
    EXPECT_EQ(boxes.value(1), "moov");
    EXPECT_EQ(boxes.last(), "mdat");
    // The media is where it was, moved on by the room, and so is every chunk the index points at.
    EXPECT_TRUE(after.mid(edit->mediaOffset + edit->insertLength) == before.mid(edit->mediaOffset));
    const auto oldOffsets = frontEditChunkOffsets(before);
    const auto newOffsets = frontEditChunkOffsets(after);
    ASSERT_EQ(newOffsets.size(), oldOffsets.size());
    ASSERT_FALSE(newOffsets.isEmpty());
    for (qsizetype i = 0; i < newOffsets.size(); ++i) {
      EXPECT_EQ(newOffsets[i].second, oldOffsets[i].second + quint32(edit->insertLength));
    }

    EXPECT_EQ(tagsOf(edited), tagsOf(passed));
    EXPECT_EQ(packetsOf(edited), packetsOf(source));
    EXPECT_EQ(decodedOf(edited), decodedOf(source));
    const std::optional<MediaOutputSource> read = mp4SourceFromIndex(edited);
    ASSERT_TRUE(read.has_value()) << "the index with a free box before the media still reads in process";
    EXPECT_EQ(*read, probe(edited));

    // A second edit of the edited file goes on from it, into the room the first one left.
    const std::optional<Mp4TagEdit> again = planMp4FrontTagEdit(edited, {{"title", "Second"}});
    ASSERT_TRUE(again);
    ASSERT_EQ(applyMp4TagEdit(edited, *again), 0);
    EXPECT_EQ(tagsOf(edited).value("title").toString(), "Second");
    EXPECT_EQ(frontEditTopBoxes(bytesOf(edited)).value(1), "moov");
    EXPECT_EQ(decodedOf(edited), decodedOf(source));
  }
}

// What the edit in front cannot do without losing or misplacing something is refused before
// anything is written, and left to the full pass.
TEST_F(Mp4FrontTagEditTest, ShapesTheEditInFrontCannotKeepAreRefused) {
  const QString front = frontClip(QStringLiteral("front.mp4"));
  const QByteArray bytes = bytesOf(front);
  const qsizetype mdat = bytes.indexOf("mdat", bytes.indexOf("moov")) - 4;
  const auto offsets = frontEditChunkOffsets(bytes);
  ASSERT_GT(mdat, 0);
  ASSERT_FALSE(offsets.isEmpty());
  const auto withOffset = [&](quint32 value) {
    QByteArray changed = bytes;
    const qsizetype at = offsets.last().first;
    for (int i = 0; i < 4; ++i) changed[at + i] = char(value >> (24 - 8 * i));
    return changed;
  };
  QByteArray boxBeforeMedia = bytes;
  boxBeforeMedia.insert(mdat, QByteArray("\0\0\0\x0cjunkabcd", 12));
  const qsizetype moov = bytes.indexOf("moov") - 4;
  const QString secondIndex = tempDir().writeFile("second.mp4", bytes + bytes.mid(moov, mdat - moov));
  struct Case {
    const char* name;
    QString path;
    MediaTags tags;
  };
  const QList<Case> cases{
      {"a box between the index and the media", tempDir().writeFile("between.mp4", boxBeforeMedia), {{"title", "T"}}},
      {"a chunk offset ahead of the media", tempDir().writeFile("ahead.mp4", withOffset(16)), {{"title", "T"}}},
      {"a chunk offset past 32 bits once moved",
       tempDir().writeFile("wide.mp4", withOffset(0xFFFFFF00U)),
       {{"title", "T"}}},
      {"a second index after the media", secondIndex, {{"title", "T"}}},
      {"the index after the media", clip(QStringLiteral("end.mp4")), {{"title", "T"}}},
      {"fragments",
       clip(QStringLiteral("fragmented.mp4"), {"-movflags", "frag_keyframe+empty_moov"}),
       {{"title", "T"}}},
      {"a cut file", tempDir().writeFile("cut.mp4", bytes.left(bytes.size() - 100)), {{"title", "T"}}},
      {"a track number", front, {{"track", "3/9"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray before = bytesOf(c.path);
    EXPECT_FALSE(planMp4FrontTagEdit(c.path, c.tags));
    EXPECT_EQ(bytesOf(c.path), before);
  }
  // The same file, untouched, is taken.
  EXPECT_TRUE(planMp4FrontTagEdit(front, {{"title", "T"}}));
}

// On a file system that cannot insert room (tmpfs here) the edit leaves the file as it was, byte
// for byte and time for time, and the run takes the full pass, which keeps the index in front.
TEST_F(Mp4FrontTagEditTest, AFileSystemWithoutTheInsertTakesTheFullPass) {
  std::optional<QTemporaryDir> elsewhere;
  QString root = tempDir().path();
  if (frontEditInsertsRoom(root)) {
    elsewhere.emplace(QStringLiteral("/dev/shm/app-test-XXXXXX"));
    if (!elsewhere->isValid() || frontEditInsertsRoom(elsewhere->path())) {
      GTEST_SKIP() << "no file system at hand that refuses to insert room";
    }
    root = elsewhere->path();
  }
  const QString made = frontClip(QStringLiteral("front.mp4"));
  const QString source = QDir(root).filePath(QStringLiteral("front.mp4"));
  ASSERT_TRUE(QFile::copy(made, source));
  const QByteArray before = bytesOf(source);
  const QString mark = mediaSourceMark(source);
  const std::optional<Mp4TagEdit> edit = planMp4FrontTagEdit(source, {{"title", "T"}});
  ASSERT_TRUE(edit);
  ASSERT_GT(edit->insertLength, 0);
  EXPECT_EQ(applyMp4TagEdit(source, *edit), -1) << "not touched";
  EXPECT_TRUE(bytesOf(source) == before);
  EXPECT_EQ(mediaSourceMark(source), mark);

  const QString workspace = QDir(root).filePath(QStringLiteral("work"));
  ASSERT_TRUE(QDir().mkpath(workspace));
  ASSERT_TRUE(QFile::copy(made, workspace + "/video.mp4"));
  const core::Result<QString> output = runTaggedBundle(workspace, QStringLiteral("ffmpeg"));
  ASSERT_TRUE(output.isSuccess()) << output.toString().toStdString();
  EXPECT_TRUE(bytesOf(workspace + "/video.mp4") == before) << "the source is left as it was";
  EXPECT_EQ(tagsOf(output.dataOrThrow()).value("title").toString(), "In place");
  EXPECT_EQ(frontEditTopBoxes(bytesOf(output.dataOrThrow())).value(1), "moov");
  EXPECT_EQ(decodedOf(output.dataOrThrow()), decodedOf(made));
  EXPECT_TRUE(mp4TagEditRecordsIn(workspace).isEmpty());
}

// A workspace's MP4 with its index in front that only takes tags becomes its output with neither
// ffmpeg nor a probe of the result: the journal records the edited file.
TEST_F(Mp4FrontTagEditTest, AWorkspaceMp4WithItsIndexInFrontIsEditedWithoutAPass) {
  requireInsert();
  const QString workspace = tempDir().filePath("work");
  QDir().mkpath(workspace);
  const QString source = frontClip(QStringLiteral("work/video.mp4"));
  const QString decoded = decodedOf(source);
  // The probe the run starts, each call written down.
  const QString calls = tempDir().filePath(QStringLiteral("ffprobe-calls"));
  const QString ffprobe =
      tempDir().writeFile(QStringLiteral("bin/ffprobe"),
                          QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nexec ffprobe \"$@\"\n").arg(calls).toUtf8());
  ASSERT_TRUE(QFile::setPermissions(ffprobe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const core::Result<QString> output = runTaggedBundle(workspace, tempDir().filePath("no-ffmpeg"), ffprobe);
  ASSERT_TRUE(output.isSuccess()) << output.toString().toStdString();
  const QString path = output.dataOrThrow();
  EXPECT_NE(QFileInfo(path).absolutePath(), QFileInfo(source).absolutePath());
  EXPECT_FALSE(QString::fromUtf8(bytesOf(calls)).contains(QFileInfo(path).absolutePath()))
      << bytesOf(calls).toStdString();
  const QJsonObject tags = tagsOf(path);
  EXPECT_EQ(tags.value("title").toString(), "In place");
  EXPECT_EQ(tags.value("artist").toString(), "Someone");
  EXPECT_EQ(tags.value("genre").toString(), "Kept");
  EXPECT_EQ(frontEditTopBoxes(bytesOf(path)).value(1), "moov");
  EXPECT_EQ(decodedOf(path), decoded);
  EXPECT_TRUE(mp4TagEditRecordsIn(workspace).isEmpty());
}

constexpr char kFrontTagEditChildEnv[] = "APP_FRONT_TAG_EDIT_CHILD";

// Runs only as the child of the kill test below: "<step>|<workspace>"; killed once the edit in
// front has made that step durable.
TEST(Mp4FrontTagEditChild, Runs) {
  const QStringList parts = qEnvironmentVariable(kFrontTagEditChildEnv).split(QLatin1Char('|'));
  if (parts.size() != 2) GTEST_SKIP() << "runs only as the child of Mp4FrontTagEditTest";
  static Mp4TagEditStep killAt = Mp4TagEditStep::recorded;
  killAt = parts[0] == QLatin1String("inserted")      ? Mp4TagEditStep::inserted
           : parts[0] == QLatin1String("headWritten") ? Mp4TagEditStep::headWritten
                                                      : Mp4TagEditStep::recorded;
  setMp4TagEditStepHookForTesting([](Mp4TagEditStep step) {
    if (step == killAt) ::kill(::getpid(), SIGKILL);
  });
  const core::Result<QString> output = runTaggedBundle(parts[1], QStringLiteral("/nonexistent/ffmpeg"));
  ASSERT_TRUE(output.isSuccess()) << output.toString().toStdString();
}

// A run killed after any durable step of the edit in front leaves a record that, at the next
// start, puts the file back to its very bytes and modification time; an undo cut by a second
// crash runs again to the same end.
TEST_F(Mp4FrontTagEditTest, ARunKilledAtAnyStepIsUndoneToTheOriginalBytesAndTime) {
  requireInsert();
  const QString original = frontClip(QStringLiteral("original.mp4"));
  for (const char* step : {"recorded", "inserted", "headWritten"}) {
    for (const bool undoCut : {false, true}) {
      SCOPED_TRACE(std::string(step) + (undoCut ? ", the undo cut after its collapse" : ""));
      const QString workspace = tempDir().filePath(QStringLiteral("work-%1-%2").arg(QLatin1String(step)).arg(undoCut));
      QDir().mkpath(workspace);
      const QString source = workspace + "/video.mp4";
      ASSERT_TRUE(QFile::copy(original, source));
      const QByteArray before = bytesOf(source);
      const QString mark = mediaSourceMark(source);

      QProcess child;
      QProcessEnvironment environment = testing::childTestEnvironment();
      environment.insert(QString::fromLatin1(kFrontTagEditChildEnv),
                         QString::fromLatin1(step) + QLatin1Char('|') + workspace);
      child.setProcessEnvironment(environment);
      child.setProcessChannelMode(QProcess::MergedChannels);
      child.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=Mp4FrontTagEditChild.Runs")});
      ASSERT_TRUE(child.waitForFinished(120000));
      EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();

      const QStringList records = mp4TagEditRecordsIn(workspace);
      ASSERT_EQ(records.size(), 1);
      const std::optional<Mp4TagEditRecord> record = readMp4TagEditRecord(records.first());
      ASSERT_TRUE(record);
      EXPECT_EQ(record->kind, Mp4TagEditKind::inserted);
      const bool grown = QFileInfo(source).size() == before.size() + record->insertLength;
      EXPECT_EQ(grown, QLatin1String(step) != QLatin1String("recorded"));
      if (undoCut && grown) {
        // The first undo collapsed the room and died before the old bytes were back.
        const int fd = ::open(QFile::encodeName(source).constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::fallocate(fd, FALLOC_FL_COLLAPSE_RANGE, record->insertOffset, record->insertLength), 0);
        ::close(fd);
      }
      ASSERT_TRUE(undoRecordedMp4TagEdit(*record));
      EXPECT_TRUE(bytesOf(source) == before);
      EXPECT_EQ(mediaSourceMark(source), mark) << "device, inode, size and modification time as before";
      ASSERT_TRUE(undoRecordedMp4TagEdit(*record)) << "an undo run twice";
      EXPECT_TRUE(bytesOf(source) == before);
      EXPECT_EQ(mediaSourceMark(source), mark);

      if (QLatin1String(step) == QLatin1String("headWritten") && !undoCut) {
        // A record whose saved bytes are damaged or do not span the head is refused.
        const QJsonObject written = QJsonDocument::fromJson(bytesOf(records.first())).object();
        for (const auto& [key, value] :
             QList<std::pair<const char*, QString>>{{"original", QStringLiteral("not base64 !")},
                                                    {"original", QString::fromLatin1(QByteArray("short").toBase64())},
                                                    {"mediaOffset", QString::number(record->fileSize + 1)}}) {
          SCOPED_TRACE(key);
          QJsonObject damaged = written;
          damaged[QLatin1String(key)] = value;
          const QString path = tempDir().writeFile(QStringLiteral("damaged.json"), QJsonDocument(damaged).toJson());
          EXPECT_FALSE(readMp4TagEditRecord(path).has_value());
        }
      }
    }
  }
}

}  // namespace
}  // namespace app::media_output
