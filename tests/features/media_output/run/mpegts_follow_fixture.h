#pragma once

// What the tests of an MPEG-TS file followed while it grows share: the clip written as yt-dlp
// writes a stream, and the heads left in the folder.

#include "features/media_output/public/run/mpegts_remux.h"
#include "features/media_output/run/media_copy_fixture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>

namespace app::media_output {

class MpegTsFollowTest : public MediaCopyTest {
 protected:
  QString path(const QString& name) const { return tempDir().filePath(name); }

  static QByteArray bytesOf(const QString& file) {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
  }

  static void append(const QString& file, const QByteArray& bytes) {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Append));
    ASSERT_EQ(out.write(bytes), bytes.size());
  }

  static void rename(const QString& from, const QString& to) {
    ASSERT_EQ(std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
  }

  QStringList heads() const { return QDir(tempDir().path()).entryList({".head-*"}, QDir::Files | QDir::Hidden); }

  // The clip at `source` written as yt-dlp writes a stream: appended to `target` + ".part" in
  // uneven pieces, cut anywhere in a packet, `follow` stepping after each once its program table
  // is there; then renamed. `withSound`: the clip's video carries its sound in the same file.
  static void grow(const QString& source, const QString& target, MpegTsVideoFollow& follow, bool withSound = false) {
    const QByteArray bytes = bytesOf(source);
    ASSERT_GT(bytes.size(), 3 * 188);
    const qsizetype pieces[] = {1, 186, 189, 5000, 70001, 188 * 40 + 93, 377, 2'000'003};
    qsizetype at = 0;
    for (int k = 0; at < bytes.size(); ++k) {
      const qsizetype take = std::min(pieces[k % std::size(pieces)], bytes.size() - at);
      append(target + QStringLiteral(".part"), bytes.mid(at, take));
      at += take;
      if (k == 3) {
        ASSERT_EQ(withSound ? follow.holdsVideo() : follow.holdsOneVideoStream(), std::optional<bool>(true));
        ASSERT_TRUE(follow.writeHead(QFileInfo(target).dir().filePath(QStringLiteral(".head-") + QFileInfo(target).fileName())));
      }
      if (k >= 3) ASSERT_TRUE(follow.step());
    }
    rename(target + QStringLiteral(".part"), target);
  }
};

}  // namespace app::media_output
