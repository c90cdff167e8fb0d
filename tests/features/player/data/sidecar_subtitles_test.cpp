// Subtitle files from beside the video: which names count and how they are labelled, the folder
// listed for real (links, FIFOs and folders skipped, only the newest scan counts), and the files
// handed to a real player as tracks, with what it refuses.

#include "features/player/data/sidecar_subtitles.h"
#include "features/player/public/media_player.h"
#include "features/player/player_test_clips.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace app::player {
namespace {

using app::testing::awaitTask;
using app::testing::runUntil;
using namespace std::chrono_literals;

void touch(const QString& path, const QByteArray& bytes = "1\n00:00:00,000 --> 00:00:02,000\nHello\n") {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

TEST(SidecarSubtitlesTest, NamesThatBeginWithTheVideosAndEndInASubtitleType) {
  struct Case {
    const char* file;
    std::optional<ExternalSubtitle> expected;  // path left out
  };
  const Case cases[] = {
      {"Movie.srt", ExternalSubtitle{{}, QString(), QStringLiteral("Subtitle"), QStringLiteral("srt")}},
      {"Movie.en.srt", ExternalSubtitle{{}, QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("srt")}},
      {"Movie.EN.SRT", ExternalSubtitle{{}, QStringLiteral("EN"), QStringLiteral("English"), QStringLiteral("SRT")}},
      {"Movie.pl.ass", ExternalSubtitle{{}, QStringLiteral("pl"), QStringLiteral("PL"), QStringLiteral("ass")}},
      {"Movie.forced.en.vtt", ExternalSubtitle{{}, QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("vtt")}},
      {"Movie2.srt", ExternalSubtitle{{}, QString(), QStringLiteral("Subtitle"), QStringLiteral("srt")}},
      {"Movie.ar.ssa", ExternalSubtitle{{}, QStringLiteral("ar"), QStringLiteral("Arabic"), QStringLiteral("ssa")}},
      {"Movie.txt", std::nullopt},
      {"Movie.en.srt.bak", std::nullopt},
      {"movie.en.srt", std::nullopt},
      {"Other.en.srt", std::nullopt},
      {"Movie", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<ExternalSubtitle> found = sidecarSubtitleFor(QStringLiteral("/videos"), QString::fromUtf8(c.file), QStringLiteral("Movie"));
    if (found) {
      EXPECT_EQ(found->path, QStringLiteral("/videos/") + QString::fromUtf8(c.file));
      found->path.clear();
    }
    EXPECT_EQ(found, c.expected) << c.file;
  }
  EXPECT_EQ(subtitleLanguageName(QStringLiteral("IT")), QStringLiteral("Italian"));
  EXPECT_EQ(subtitleLanguageName(QStringLiteral("pl")), std::nullopt);
}

TEST(SidecarSubtitlesTest, TheFolderIsListedForRegularFilesOnlyAndTheNewestScanWins) {
  QTemporaryDir dir;
  const QString video = dir.filePath(QStringLiteral("Movie.mkv"));
  touch(video, "not really a video");
  for (const char* name : {"Movie.srt", "Movie.en.srt", "Movie.EN.SRT", "Movie.pl.ass", "Movie.txt", "movie.en.srt"})
    touch(dir.filePath(QString::fromLatin1(name)));
  // What is not a plain file is skipped: a link to a subtitle, a FIFO and a folder named like one.
  ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("Movie.en.srt")), dir.filePath(QStringLiteral("Movie.de.srt"))));
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("Movie.fr.srt"))).constData(), 0600), 0);
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Movie.es.srt")));
  touch(dir.filePath(QStringLiteral("Movie.es.srt/Movie.ja.srt")));

  SidecarSubtitleScanner scanner;
  const std::optional<QList<ExternalSubtitle>> found = awaitTask(scanner.scan(video, QStringLiteral("Movie")));
  ASSERT_TRUE(found);
  QStringList shown;
  for (const ExternalSubtitle& subtitle : *found) shown.append(subtitle.label + QStringLiteral(" (.") + subtitle.extension + QLatin1Char(')'));
  shown.sort();
  EXPECT_EQ(shown, (QStringList{"English (.SRT)", "English (.srt)", "PL (.ass)", "Subtitle (.srt)"}));
  for (const ExternalSubtitle& subtitle : *found) EXPECT_TRUE(QFileInfo(subtitle.path).isFile()) << subtitle.path.toStdString();

  // A folder of many files: a scan that a newer one overtakes ends without a list.
  for (int i = 0; i < 20000; ++i) touch(dir.filePath(QStringLiteral("Movie.extra%1.txt").arg(i)), "");
  QCoro::Task<std::optional<QList<ExternalSubtitle>>> older = scanner.scan(video, QStringLiteral("Movie"));
  const std::optional<QList<ExternalSubtitle>> newer = awaitTask(scanner.scan(video, QStringLiteral("Movie")));
  EXPECT_EQ(awaitTask(std::move(older)), std::nullopt);
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->size(), 4);

  // A scanner that goes during its scan, and a folder that cannot be listed, change nothing.
  auto gone = std::make_unique<SidecarSubtitleScanner>();
  QCoro::Task<std::optional<QList<ExternalSubtitle>>> orphan = gone->scan(video, QStringLiteral("Movie"));
  gone.reset();
  EXPECT_EQ(awaitTask(std::move(orphan)), std::nullopt);
  EXPECT_EQ(awaitTask(scanner.scan(dir.filePath(QStringLiteral("missing/Movie.mkv")), QStringLiteral("Movie"))), std::nullopt);
}

TEST(SidecarSubtitlesTest, APlayerTakesLocalSubtitleFilesAsTracksAndRefusesTheRest) {
  const fixtures::PlayerClips& clips = fixtures::PlayerClips::shared();
  ASSERT_TRUE(clips.error.isEmpty()) << clips.error.toStdString();
  MediaPlayerOptions options;
  options.audioOutput = QStringLiteral("null");
  auto player = std::make_shared<MediaPlayer>(options);
  ASSERT_TRUE(awaitTask(player->open(clips.mp4), 20s).isSuccess());

  QTemporaryDir dir;
  const QString srt = dir.filePath(QStringLiteral("pattern.en.srt"));
  touch(srt);
  const core::Result<void> added = awaitTask(player->addExternalSubtitle(srt, QStringLiteral("English"), QStringLiteral("en")), 10s);
  ASSERT_TRUE(added.isSuccess()) << added.toString().toStdString();
  ASSERT_TRUE(runUntil(
      [&] {
        const QList<MediaTrack> subtitles = player->tracks().dataOrThrow().subtitle;
        return std::any_of(subtitles.cbegin(), subtitles.cend(), [](const MediaTrack& t) {
          return t.external && t.title == QStringLiteral("English") && t.language == QStringLiteral("en") && t.selected;
        });
      },
      5s));

  // Junk named like a subtitle, a FIFO, a file over 16 MiB, a relative path and an address.
  const QString junk = dir.filePath(QStringLiteral("junk.srt"));
  QByteArray noise(4096, '\0');
  for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 131 + 7) % 256);
  touch(junk, noise);
  const QString fifo = dir.filePath(QStringLiteral("pipe.srt"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString huge = dir.filePath(QStringLiteral("huge.srt"));
  touch(huge);
  ASSERT_TRUE(QFile::resize(huge, kMaxExternalSubtitleBytes + 1));
  for (const QString& refused : {fifo, huge, QStringLiteral("pattern.en.srt"), QStringLiteral("http://127.0.0.1:9/a.srt")}) {
    EXPECT_TRUE(awaitTask(player->addExternalSubtitle(refused, std::nullopt, std::nullopt), 5s).isFailure())
        << refused.toStdString();
  }
  static_cast<void>(awaitTask(player->addExternalSubtitle(junk, std::nullopt, std::nullopt), 10s));
  // Whatever libmpv makes of the junk, the player goes on answering.
  EXPECT_TRUE(awaitTask(player->seek(500), 5s).isSuccess());
  EXPECT_FALSE(player->isDisposed());
}

}  // namespace
}  // namespace app::player
