#include "core/tools/tool_versions.h"

#include "tools_test_support.h"

#include "support/temp_dir.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace app::core {
namespace {

TEST(FormatToolVersionTest, ReadsTheFirstLine) {
  struct Case {
    BinaryType type;
    QString output;
    std::optional<QString> expected;
  };
  const QString eighty = QString(80, u'x');
  const Case cases[] = {
      {BinaryType::ytDlp, QStringLiteral("  2023.03.04\n"), QStringLiteral("2023.03.04")},
      {BinaryType::ytDlp, QStringLiteral("\n\n  2024.01.01  \r\nsecond line"), QStringLiteral("2024.01.01")},
      {BinaryType::ytDlp, eighty, QString(50, u'x')},
      {BinaryType::ytDlp, QStringLiteral("   \n "), std::nullopt},
      {BinaryType::galleryDl, QStringLiteral("1.25.3\n"), QStringLiteral("1.25.3")},
      {BinaryType::deno, QStringLiteral("deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)\nv8 13.0"),
       QStringLiteral("deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)").left(50)},
      {BinaryType::ffmpeg, QStringLiteral("ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\nbuilt with gcc"),
       QStringLiteral("5.1.9-0+deb12u1")},
      {BinaryType::ffmpeg, QStringLiteral("ffmpeg version N-122320-g38e89fe502-https://www.martin-riedl.de Copyright"),
       QStringLiteral("N-122320-g38e89fe502")},
      {BinaryType::ffmpeg, QStringLiteral("ffmpeg version 7.0-http://x.example/y"), QStringLiteral("7.0")},
      {BinaryType::ffmpeg, QStringLiteral("ffmpeg version -https://x.example/y Copyright"), std::nullopt},
      // Not ffmpeg's usual line: the line itself, cut to 50 characters.
      {BinaryType::ffmpeg, QStringLiteral("built by someone"), QStringLiteral("built by someone")},
      // A cut never splits a character of two UTF-16 units: it stops before it instead.
      {BinaryType::ytDlp, QString(49, u'x') + QStringLiteral("\U0001F3AC tail"), QString(49, u'x')},
      {BinaryType::ytDlp, QString(48, u'x') + QStringLiteral("\U0001F3AC tail"), QString(48, u'x') + QStringLiteral("\U0001F3AC")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output.toStdString());
    EXPECT_EQ(formatToolVersion(c.type, c.output), c.expected);
  }
}

TEST(PythonVersionTest, ReadsTheMinorVersion) {
  const std::pair<QString, int> cases[] = {
      {QStringLiteral("Python 3.11.2"), 11}, {QStringLiteral("Python  3.9.18"), 9}, {QStringLiteral("Python 3.14.0a1"), 14},
      {QStringLiteral("Python 2.7.18"), 0},  {QStringLiteral("python 3.12"), 0},    {QString(), 0},
  };
  for (const auto& [text, minor] : cases) EXPECT_EQ(pythonMinorVersion(text), minor) << text.toStdString();
  EXPECT_TRUE(runsYtDlpZipapp(QStringLiteral("Python 3.11.0")));
  EXPECT_FALSE(runsYtDlpZipapp(QStringLiteral("Python 3.10.12")));
  EXPECT_TRUE(runsGalleryDlPip(QStringLiteral("Python 3.10.12")));
  EXPECT_FALSE(runsGalleryDlPip(QStringLiteral("Python 3.9.2")));
}

class VersionNoteTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    program_ = tempDir().writeFile(QStringLiteral("yt-dlp"), QByteArray(1000, 'x'));
  }
  QString program_;
};

TEST_F(VersionNoteTest, HoldsWhileTheProgramIsUnchanged) {
  ASSERT_TRUE(writeVersionNote(program_, QStringLiteral("2024.08.06")));
  EXPECT_EQ(readVersionNote(program_), QStringLiteral("2024.08.06"));

  QFile note(versionNotePath(program_));
  ASSERT_TRUE(note.open(QIODevice::ReadOnly));
  const QByteArray text = note.readAll();
  EXPECT_TRUE(text.startsWith("{\"size\":1000,\"modified\":")) << text.constData();
  EXPECT_TRUE(text.endsWith(",\"version\":\"2024.08.06\"}")) << text.constData();
}

TEST_F(VersionNoteTest, IsVoidOnceTheProgramChanges) {
  ASSERT_TRUE(writeVersionNote(program_, QStringLiteral("1.0")));
  QFile file(program_);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
  file.close();
  EXPECT_EQ(readVersionNote(program_), std::nullopt);

  ASSERT_TRUE(writeVersionNote(program_, QStringLiteral("1.1")));
  ASSERT_TRUE(file.resize(1001));
  EXPECT_EQ(readVersionNote(program_), std::nullopt);
}

TEST_F(VersionNoteTest, RefusesMalformedNotes) {
  ASSERT_TRUE(writeVersionNote(program_, QStringLiteral("1.0")));
  QFile note(versionNotePath(program_));
  ASSERT_TRUE(note.open(QIODevice::ReadOnly));
  const QByteArray valid = note.readAll();
  note.close();
  const qsizetype modifiedAt = valid.indexOf("\"modified\":") + 11;
  const QByteArray modified = valid.mid(modifiedAt, valid.indexOf(',', modifiedAt) - modifiedAt);

  const QByteArray broken[] = {
      "not json",
      "[1000, " + modified + ", \"1.0\"]",
      "{\"size\":1000.0,\"modified\":" + modified + ",\"version\":\"1.0\"}",
      "{\"size\":\"1000\",\"modified\":" + modified + ",\"version\":\"1.0\"}",
      "{\"size\":1000,\"modified\":" + modified + ",\"version\":\"\"}",
      "{\"size\":1000,\"modified\":" + modified + "}",
      "{\"size\":1000,\"modified\":" + modified + ",\"version\":7}",
  };
  for (const QByteArray& text : broken) {
    tempDir().writeFile(QStringLiteral("yt-dlp.version.json"), text);
    EXPECT_EQ(readVersionNote(program_), std::nullopt) << text.constData();
  }
  tempDir().writeFile(QStringLiteral("yt-dlp.version.json"),
                      "{\"version\":\"1.0\",\"modified\":" + modified + ",\"size\":1000}");
  EXPECT_EQ(readVersionNote(program_), QStringLiteral("1.0"));
}

TEST_F(VersionNoteTest, ALinkOrPipeInTheNotesPlaceIsNeverFollowed) {
  const QString outside = tempDir().writeFile(QStringLiteral("outside"), "keep");
  const QByteArray note = QFile::encodeName(versionNotePath(program_));
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), note.constData()), 0);
  EXPECT_EQ(readVersionNote(program_), std::nullopt);
  ASSERT_TRUE(writeVersionNote(program_, QStringLiteral("1.0")));
  QFile kept(outside);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("keep"));
  EXPECT_FALSE(QFileInfo(versionNotePath(program_)).isSymLink());
  EXPECT_EQ(readVersionNote(program_), QStringLiteral("1.0"));

  // A pipe would hold a plain open until someone wrote to it.
  ASSERT_EQ(::unlink(note.constData()), 0);
  ASSERT_EQ(::mkfifo(note.constData(), 0600), 0);
  EXPECT_EQ(readVersionNote(program_), std::nullopt);
  EXPECT_EQ(QDir(tempDir().path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            (QStringList{QStringLiteral("outside"), QStringLiteral("yt-dlp"), QStringLiteral("yt-dlp.version.json")}));
}

TEST_F(VersionNoteTest, NeedsARegularFile) {
  EXPECT_FALSE(writeVersionNote(tempDir().filePath(QStringLiteral("missing")), QStringLiteral("1.0")));
  EXPECT_FALSE(writeVersionNote(tempDir().path(), QStringLiteral("1.0")));
  EXPECT_EQ(readVersionNote(tempDir().filePath(QStringLiteral("missing"))), std::nullopt);
}

}  // namespace
}  // namespace app::core
