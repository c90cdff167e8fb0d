/*
 * Checks subtitle-only downloads in two layers. The naming tests call the static helpers directly:
 * reading a track out of a key, building numbered names, and finding the file the tool wrote. The
 * fixture tests start whole runs, one refused before a record exists and one that fetches a track
 * from a loopback page with the real yt-dlp. They meet in the numbering rule, since the name
 * promised at the start must be the name found on disk at the end.
 */
#include "features/downloads/domain/usecases/subtitle_only_download_run.h"

#include "features/downloads/domain/usecases/start_run_test_support.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <utime.h>

namespace app::downloads {
namespace {

TEST(SubtitleOnlyDownloadRunNamesTest, KeysNamesAndStems) {
  struct KeyCase {
    QString key;
    std::optional<QString> language;
    bool automatic;
  };
  // The prefix "auto:" marks an automatic track only when a language follows; a bare "auto" is
  // itself the language. The last three keys give no track: a 36-letter language, one with two
  // dots in a row, and one that would climb out of the folder, since the language becomes part of
  // a file name.
  const QList<KeyCase> keys{
      {QStringLiteral("ytdlp:subtitle:en"), QStringLiteral("en"), false},
      {QStringLiteral("ytdlp:subtitle:auto:de"), QStringLiteral("de"), true},
      {QStringLiteral("ytdlp:subtitle:auto"), QStringLiteral("auto"), false},
      {QStringLiteral("ytdlp:subtitle:pt-BR"), QStringLiteral("pt-BR"), false},
      {QStringLiteral("ytdlp:subtitle:") + QString(36, QLatin1Char('a')), std::nullopt, false},
      {QStringLiteral("ytdlp:subtitle:en..x"), std::nullopt, false},
      {QStringLiteral("ytdlp:subtitle:../../etc"), std::nullopt, false},
  };
  for (const KeyCase& c : keys) {
    const auto track = SubtitleOnlyDownloadRun::trackOfKey(c.key);
    // A rejected key becomes an empty optional here, so one comparison covers both accepted and
    // refused keys.
    EXPECT_EQ(track ? std::optional<QString>(track->language) : std::nullopt, c.language) << c.key.toStdString();
    if (track) EXPECT_EQ(track->automatic, c.automatic) << c.key.toStdString();
  }
  EXPECT_EQ(SubtitleOnlyDownloadRun::candidateName(QStringLiteral("My Talk"), QStringLiteral("en"), QStringLiteral("srt"), 0),
            QStringLiteral("My Talk.en.srt"));
  // The number goes before the language, so the ending ".en.srt", which players use to recognise
  // the language, stays intact.
  EXPECT_EQ(SubtitleOnlyDownloadRun::candidateName(QStringLiteral("My Talk"), QStringLiteral("en"), QStringLiteral("srt"), 1),
            QStringLiteral("My Talk (1).en.srt"));
  EXPECT_EQ(SubtitleOnlyDownloadRun::subtitleOutputStemForFilename(QStringLiteral("My Talk.en.srt"), QStringLiteral("en")),
            QStringLiteral("My Talk"));
  EXPECT_EQ(SubtitleOnlyDownloadRun::subtitleOutputStemForFilename(QStringLiteral("My Talk (1).en.srt"), QStringLiteral("en")),
            QStringLiteral("My Talk (1)"));
  // A number that follows the language is moved to the stem: "My Talk.en (2).srt" gives "My Talk
  // (2)", the same shape candidateName() produces.
  EXPECT_EQ(SubtitleOnlyDownloadRun::subtitleOutputStemForFilename(QStringLiteral("My Talk.en (2).srt"), QStringLiteral("en")),
            QStringLiteral("My Talk (2)"));
  EXPECT_EQ(SubtitleOnlyDownloadRun::subtitleOutputStemForFilename(QStringLiteral("Other.srt"), QStringLiteral("en")),
            QStringLiteral("Other"));
  // yt-dlp reads % as the start of a template field, so a literal one is doubled. The title field
  // gives way to the fixed stem, and the extension field stays for the tool to fill.
  EXPECT_EQ(StartDownloadUseCase::outputTemplateFor(QStringLiteral("100% Talk.srt"), QStringLiteral("%(title)s.%(ext)s")),
            QStringLiteral("100%% Talk.%(ext)s"));
}

TEST(SubtitleOnlyDownloadRunNamesTest, TheOutputSearchTakesExactlyOneFreshNonEmptyFile) {
  testing::TempDir dir;
  const QDateTime start = QDateTime::currentDateTime();
  auto write = [&](const QString& name, qint64 size, qint64 secondsBeforeStart) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 's'));
    // Closed before the time is set, since a later flush would move the modification time forward
    // again.
    file.close();
    // Whole seconds, with the fraction of the start cut off. For a start at 12:00:05.7, an age of
    // 1 gives 12:00:04 and an age of 3 gives 12:00:02. The search must accept the first, though it
    // is 1.7 s early, and refuse the second.
    const qint64 when = start.toSecsSinceEpoch() - secondsBeforeStart;
    utimbuf times{static_cast<time_t>(when), static_cast<time_t>(when)};
    EXPECT_EQ(::utime(path.toLocal8Bit().constData(), &times), 0);
  };
  auto find = [&] {
    // The extension comes with a dot and in capitals on purpose: the search has to match
    // "Talk.en.srt" all the same.
    return testing::awaitTask(SubtitleOnlyDownloadRun::findSubtitleOutputCandidate(
        QStringLiteral("Talk.en.srt"), QStringLiteral(".SRT"), dir.path(), start));
  };
  EXPECT_EQ(find(), std::nullopt);
  write(QStringLiteral("Talk.en.srt"), 10, 3);
  EXPECT_EQ(find(), std::nullopt) << "modified before the run";
  write(QStringLiteral("Talk.en.srt"), 10, 1);
  EXPECT_EQ(find(), std::optional<QString>(dir.filePath(QStringLiteral("Talk.en.srt"))));
  write(QStringLiteral("Talk.en (1).srt"), 0, 0);
  EXPECT_EQ(find(), std::optional<QString>(dir.filePath(QStringLiteral("Talk.en.srt")))) << "an empty file does not count";
  // Rewrites the empty file with content, which turns it into a second valid candidate. The search
  // then gives up rather than choose.
  write(QStringLiteral("Talk.en (1).srt"), 5, 0);
  EXPECT_EQ(find(), std::nullopt) << "two fresh candidates: none is ours for sure";
  // A folder that does not exist gives no result, not an error.
  EXPECT_EQ(testing::awaitTask(SubtitleOnlyDownloadRun::findSubtitleOutputCandidate(
                QStringLiteral("Talk.en.srt"), QStringLiteral("srt"), dir.filePath(QStringLiteral("gone")), start)),
            std::nullopt);
}

class SubtitleOnlyDownloadRunTest : public testing::StartRunTest {
 protected:
  DecidedDownloadStart subtitleStart(const QString& url, const QString& key, const QString& format) {
    DecidedDownloadStart start = ytdlpStart(url, QStringLiteral("My Talk"));
    start.branch = StartBranch::subtitle;
    // ytdlpStart() always fills the plan, so it can be dereferenced here.
    start.plan->extras.subtitlesFormat = format;
    // For a subtitle start this field carries the track key, not an address.
    start.quality.encryptedUrl = key;
    start.quality.qualityText = QStringLiteral("English");
    start.quality.mediaType = MediaType::subtitle;
    return start;
  }
};

TEST_F(SubtitleOnlyDownloadRunTest, AnUnsafeLanguageCreatesNoRecord) {
  useBranches(services());
  const core::Result<DownloadEntity> refused = testing::awaitResult(
      branches_->start(subtitleStart(QStringLiteral("https://media.test/p"), QStringLiteral("ytdlp:subtitle:en..x"),
                                     QStringLiteral("vtt"))));
  ASSERT_TRUE(refused.isFailure());
  EXPECT_EQ(testing::messageOf(refused), QStringLiteral("Invalid subtitle language"));
  // The refusal comes before the insert, so there is no failed row left for the user to clear.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads")), 0);
}

TEST_F(SubtitleOnlyDownloadRunTest, ATrackOfALoopbackPageLandsBesideAnEarlierOne) {
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  testing::LoopbackHttpServer server(clips.folder);
  ASSERT_TRUE(server.isRunning());
  // The tool paths are known only after initialize(), so it runs before the check and before the
  // start.
  testing::awaitDone(ytDlp_->initialize());
  ASSERT_TRUE(ytDlp_->tools().ytDlpPath().has_value());
  server.addBody(QStringLiteral("/talk.vtt"), "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHello\n", "text/vtt");
  server.addBody(QStringLiteral("/talk.html"),
                 "<html><head><title>My Talk</title></head><body><video src=\"/clip.mp4\">"
                 "<track kind=\"subtitles\" src=\"/talk.vtt\" srclang=\"en\" label=\"English\"></video></body></html>",
                 "text/html");
  // Takes the first name, so the run has to move on to "(1)". The 12 bytes identify the file when
  // its size is checked at the end.
  writeFile(QStringLiteral("My Talk.en.vtt"), 12);
  useBranches(services(true));
  const DownloadEntity created = startOk(subtitleStart(server.url(QStringLiteral("/talk.html")),
                                                       QStringLiteral("ytdlp:subtitle:en"), QStringLiteral("vtt")));
  // The free name is chosen during the start, before the tool has written anything, and the
  // finished row must still carry it.
  EXPECT_EQ(created.filename, QStringLiteral("My Talk (1).en.vtt"));
  ASSERT_TRUE(settled(created.id, std::chrono::minutes(3)));
  EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("completed"))
      << column(created.id, "error_message").toStdString();
  const QString name = column(created.id, QStringLiteral("filename"));
  EXPECT_EQ(name, QStringLiteral("My Talk (1).en.vtt"));
  EXPECT_TRUE(QFileInfo::exists(QDir(saveFolder_).filePath(name)));
  EXPECT_EQ(QFileInfo(QDir(saveFolder_).filePath(QStringLiteral("My Talk.en.vtt"))).size(), 12) << "the earlier file stays";
  server.stop();
}

}  // namespace
}  // namespace app::downloads
