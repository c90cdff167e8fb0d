/*
 * Checks when isWholeIsoMediaFile accepts a file and when it declines. Real clips are remuxed or
 * encoded with ffmpeg into several box layouts that must be accepted, then the bytes of two of
 * them are cut, extended or retagged and must be declined. The fixture's helpers write everything
 * into a temporary folder, and the clips shared between the tests are only read.
 */
#include "features/conversion/queue/conversion_output_check.h"

#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace app::conversion {
namespace {

class ConversionOutputCheckTest : public testing::TempDirTest {
 protected:
  // Uses an EXPECT because a gtest ASSERT needs a function that returns void. A file that does not
  // open is reported and gives empty bytes.
  QByteArray bytesOf(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
  }

  // The file is flushed and closed when the function returns, before the caller reads it.
  // Truncating matters because the damaged cases reuse one name: a short case must not keep the
  // tail of a longer one.
  QString written(const QString& name, const QByteArray& bytes) {
    const QString path = tempDir().filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
  }

  QString made(const QString& name, const QStringList& arguments) {
    const QString path = tempDir().filePath(name);
    EXPECT_TRUE(testing::makeMediaFile(path, arguments)) << name.toStdString();
    return path;
  }
};

// The layouts ffmpeg writes read whole; ffprobe agrees on each.
TEST_F(ConversionOutputCheckTest, FilesFfmpegWroteReadWhole) {
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  const QStringList files = {
      clips.mp4,
      made(QStringLiteral("moov-last.mp4"), {"-i", clips.mp4, "-c", "copy"}),
      made(QStringLiteral("fragmented.mp4"), {"-i", clips.mp4, "-c", "copy", "-movflags", "frag_keyframe+empty_moov"}),
      made(QStringLiteral("sound.m4a"), {"-i", clips.mp3, "-c:a", "aac", "-movflags", "+faststart"}),
      made(QStringLiteral("clip.mov"), {"-i", clips.mp4, "-c", "copy"}),
  };
  for (const QString& file : files) {
    EXPECT_TRUE(isWholeIsoMediaFile(file)) << file.toStdString();
    EXPECT_FALSE(testing::probedLayout(file).isEmpty()) << file.toStdString();
  }
}

// Cut, padded, scrambled or foreign files are not vouched for (ffprobe then decides).
TEST_F(ConversionOutputCheckTest, DamagedOrForeignFilesAreNotVouchedFor) {
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  const QByteArray front = bytesOf(clips.mp4);
  const QByteArray last = bytesOf(made(QStringLiteral("moov-last.mp4"), {"-i", clips.mp4, "-c", "copy"}));
  // The cases below depend on these layouts: cutting the tail of the first file hits media data,
  // and cutting the tail of the second hits the movie box.
  ASSERT_GT(front.indexOf("moov"), 0);
  ASSERT_LT(front.indexOf("moov"), front.indexOf("mdat"));
  ASSERT_GT(last.indexOf("moov"), last.indexOf("mdat"));
  // Overwrites the first occurrence of a four-letter tag with another of the same length, so sizes
  // and offsets stay right and only the box's type changes.
  const auto renamed = [](QByteArray bytes, const char* from, const char* to) {
    const qsizetype at = bytes.indexOf(from);
    if (at >= 0) bytes.replace(at, 4, to);
    return bytes;
  };
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  const std::vector<Case> cases = {
      {"empty", QByteArray()},
      {"movie box first, media data cut", front.left(front.size() - 1024)},
      {"movie box last, cut into it", last.left(last.size() - 100)},
      {"cut in half", last.left(last.size() / 2)},
      {"bytes after the last box", front + QByteArray("junk")},
      {"no file-type box first", front.mid(8)},
      {"no movie box", renamed(front, "moov", "free")},
      {"a track without a sample description", renamed(front, "stsd", "xxxx")},
      {"a track without a media header", renamed(front, "mdhd", "xxxx")},
      {"no media data", renamed(front, "mdat", "free")},
      {"not a media file", QByteArray(4096, 'z')},
      {"webm", bytesOf(clips.webm)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(isWholeIsoMediaFile(written(QStringLiteral("case.bin"), c.bytes))) << c.name;
  }
  // A path that does not exist gives false like any other doubtful file.
  EXPECT_FALSE(isWholeIsoMediaFile(tempDir().filePath(QStringLiteral("missing.mp4"))));
}

}  // namespace
}  // namespace app::conversion
