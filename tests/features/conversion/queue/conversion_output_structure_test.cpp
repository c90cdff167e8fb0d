/*
 * Checks that readOutputStructure answers whole for finished ISO media files and unknown for
 * everything else it is shown. One stream copy supplies the bytes for the damaged cases: each
 * takes its own copy, changes it at a box position found beforehand, and writes it to a new file.
 * Files made by ffmpeg are read where they are. Whatever is expected to be whole is also given to
 * ffprobe, so the quick answer is never more generous than the real tool on these files.
 */
#include "features/conversion/queue/conversion_output_structure.h"

#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QtEndian>

#include <gtest/gtest.h>

#include <functional>

namespace app::conversion {
namespace {

// A file that cannot be opened gives empty bytes, in which no box is found, so the caller's
// position checks fail.
QByteArray structureFileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where the first top-level box of `type` starts; -1 when there is none.
qsizetype structureTopBox(const QByteArray& bytes, const char* type) {
  // Walks from box to box by adding each size, which is a big-endian 32-bit number in front of the
  // four-letter type. Jumping this way means that the same letters inside a box's content are not
  // taken for a box.
  qsizetype at = 0;
  while (at + 8 <= bytes.size()) {
    const quint32 size = qFromBigEndian<quint32>(bytes.constData() + at);
    if (bytes.mid(at + 4, 4) == QByteArray(type)) return at;
    // A size below 8 cannot cover the box's own header. In this format 0 and 1 are special size
    // codes, which the walk does not follow; adding 0 would also loop forever.
    if (size < 8) return -1;
    at += size;
  }
  return -1;
}

// The exit status is checked besides the code, since a crashed process has no meaningful code. A
// tool that cannot start or runs over 30 seconds counts as a refusal.
bool structureFfprobeAccepts(const QString& path) {
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-show_format"), path});
  return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

class ConversionOutputStructureTest : public testing::TempDirTest {};

// Files as ffmpeg writes them, and the same files cut off or spoiled: only a finished ISO base
// media file counts as whole; everything else is left to the real probe.
TEST_F(ConversionOutputStructureTest, OnlyAFinishedIsoMediaFileIsWholeFromItsBoxesAlone) {
  const QString mp4 = tempDir().filePath(QStringLiteral("copy.mp4"));
  const QString fast = tempDir().filePath(QStringLiteral("fast.mp4"));
  const QString m4a = tempDir().filePath(QStringLiteral("sound.m4a"));
  const QString mov = tempDir().filePath(QStringLiteral("clip.mov"));
  const QString mkv = tempDir().filePath(QStringLiteral("clip.mkv"));
  const QString source = testing::ConversionClips::shared().hd;
  ASSERT_FALSE(source.isEmpty());
  ASSERT_TRUE(testing::makeMediaFile(mp4, {"-ss", "2", "-i", source, "-t", "3", "-map", "0", "-c", "copy"}));
  ASSERT_TRUE(testing::makeMediaFile(fast, {"-i", source, "-t", "2", "-c", "copy", "-movflags", "+faststart"}));
  ASSERT_TRUE(testing::makeMediaFile(m4a, {"-i", source, "-vn", "-t", "2", "-c:a", "copy"}));
  ASSERT_TRUE(testing::makeMediaFile(mov, {"-i", source, "-t", "2", "-c", "copy"}));
  ASSERT_TRUE(testing::makeMediaFile(mkv, {"-i", source, "-t", "2", "-c", "copy"}));
  const QByteArray whole = structureFileBytes(mp4);
  const qsizetype movie = structureTopBox(whole, "moov");
  const qsizetype data = structureTopBox(whole, "mdat");
  // Both positions must be above zero, as the file-type box comes first. A -1 here would make the
  // changes below write at the wrong place.
  ASSERT_GT(movie, 0);
  ASSERT_GT(data, 0);

  struct Case {
    const char* name;
    std::function<QByteArray()> bytes;  // none: the file as made
    QString made;
    OutputStructure expected;
  };
  // Returns a function that makes a fresh copy, changes it and hands it back, so no case sees
  // another's damage. The change is captured by value because the lambda passed in is a temporary,
  // while the whole file is captured by reference and outlives the table.
  const auto spoiled = [&](const std::function<void(QByteArray&)>& change) {
    return [&whole, change] {
      QByteArray copy = whole;
      change(copy);
      return copy;
    };
  };
  const Case cases[] = {
      {"a stream copy", {}, mp4, OutputStructure::whole},
      {"the movie box first", {}, fast, OutputStructure::whole},
      {"sound only", {}, m4a, OutputStructure::whole},
      {"QuickTime", {}, mov, OutputStructure::whole},
      {"Matroska", {}, mkv, OutputStructure::unknown},
      {"empty", [] { return QByteArray(); }, {}, OutputStructure::unknown},
      {"cut off in the middle", spoiled([](QByteArray& b) { b.truncate(b.size() / 2); }), {}, OutputStructure::unknown},
      {"missing its last byte", spoiled([](QByteArray& b) { b.chop(1); }), {}, OutputStructure::unknown},
      {"with bytes after its end", spoiled([](QByteArray& b) { b.append("junk", 4); }), {}, OutputStructure::unknown},
      {"without its movie box", spoiled([movie](QByteArray& b) { b.truncate(movie); }), {}, OutputStructure::unknown},
      {"its movie box renamed", spoiled([movie](QByteArray& b) { b.replace(movie + 4, 4, "free"); }), {}, OutputStructure::unknown},
      {"its media box renamed", spoiled([data](QByteArray& b) { b.replace(data + 4, 4, "free"); }), {}, OutputStructure::unknown},
      {"its movie header renamed",
       spoiled([movie](QByteArray& b) {
         // The search starts at the movie box, so the same four letters in earlier media data
         // cannot be hit.
         const qsizetype header = b.indexOf("mvhd", movie);
         b.replace(header, 4, "xxxx");
       }),
       {}, OutputStructure::unknown},
      {"a box inside the movie one byte too long",
       spoiled([movie](QByteArray& b) {
         // Steps back from the type to the four size bytes in front of it. Adding one to that size
         // makes the next box inside the movie appear to start a byte late.
         const qsizetype header = b.indexOf("mvhd", movie) - 4;
         qToBigEndian<quint32>(qFromBigEndian<quint32>(b.constData() + header) + 1, b.data() + header);
       }),
       {}, OutputStructure::unknown},
      {"a track without its media",
       spoiled([movie](QByteArray& b) {
         const qsizetype media = b.indexOf("mdia", movie);
         b.replace(media, 4, "free");
       }),
       {}, OutputStructure::unknown},
      {"not starting with its file type", spoiled([](QByteArray& b) { b.replace(4, 4, "free"); }), {}, OutputStructure::unknown},
      {"a size past the end", spoiled([](QByteArray& b) { qToBigEndian<quint32>(quint32(b.size() + 100), b.data()); }), {},
       OutputStructure::unknown},
  };
  int index = 0;
  for (const Case& c : cases) {
    QString path = c.made;
    // An empty function means that the case uses a file ffmpeg made, and the path stays as it is.
    // Otherwise the bytes go to a numbered file, which is closed at the end of this block and so
    // is complete when it is read.
    if (c.bytes) {
      path = tempDir().filePath(QStringLiteral("case%1.mp4").arg(index++));
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.bytes());
    }
    EXPECT_EQ(readOutputStructure(path), c.expected) << c.name;
    // Whatever is whole here the real probe takes as well.
    if (c.expected == OutputStructure::whole) EXPECT_TRUE(structureFfprobeAccepts(path)) << c.name;
  }
  // A file that is missing is unknown too, not an error.
  EXPECT_EQ(readOutputStructure(tempDir().filePath(QStringLiteral("absent.mp4"))), OutputStructure::unknown);
}

}  // namespace
}  // namespace app::conversion
