/*
 * Checks the arithmetic and texts behind a disk space estimate made before a download starts.
 * Duration comes first: a section or chapter list becomes milliseconds, that figure scales a size
 * or multiplies a bit rate into media bytes, and the media bytes become the disk need. The last
 * test covers the message for a shortfall and the naming of cloud folders from a path. The calls
 * are static and each test builds its own input, so the tests share no state.
 */
#include "features/downloads/domain/services/start_disk_estimate.h"

#include "core/files/file_utils.h"
#include "features/downloads/records/video_info.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// Takes seconds while the results below are in milliseconds. The order of the ends is not checked,
// which lets a test build a reversed range such as 10 to 5.
ChapterRange secondsRange(qint64 start, qint64 end) {
  return ChapterRange{std::chrono::seconds(start), std::chrono::seconds(end)};
}

TEST(StartDiskEstimateTest, RequestedDurationClampsSectionsAndMergesChapterRanges) {
  using E = StartDiskEstimate;
  // The end comes before the start in the argument list: 90,000 - 30,000 = 60,000.
  EXPECT_EQ(E::requestedDurationMs(90'000, 30'000, std::nullopt, 600'000), 60'000);
  // Both ends are clamped to the video, -5 to 0 and 900,000 to 600,000.
  EXPECT_EQ(E::requestedDurationMs(900'000, -5, std::nullopt, 600'000), 600'000);
  EXPECT_EQ(E::requestedDurationMs(10'000, 30'000, std::nullopt, 600'000), 0) << "a reversed section asks for nothing";
  // A start without an end does not cut anything off; the whole duration counts.
  EXPECT_EQ(E::requestedDurationMs(std::nullopt, 30'000, std::nullopt, 600'000), 600'000);
  EXPECT_EQ(E::requestedDurationMs(std::nullopt, std::nullopt, QList<ChapterRange>{}, std::nullopt), std::nullopt);
  // Order and overlap must not matter: 0-60 and 30-90 join to 0-90, 90-120 adds 30 more, and the
  // reversed 10-5 adds nothing, so 120 s and not 180.
  EXPECT_EQ(E::requestedDurationMs(std::nullopt, std::nullopt,
                                   QList<ChapterRange>{secondsRange(90, 120), secondsRange(0, 60), secondsRange(30, 90), secondsRange(10, 5)},
                                   600'000),
            120'000);
  EXPECT_EQ(E::requestedDurationMs(std::nullopt, std::nullopt, QList<ChapterRange>{secondsRange(0, 10), secondsRange(20, 30)},
                                   std::nullopt),
            20'000);
  // A list with nothing but reversed ranges gives 0, whereas an absent list would give the whole
  // duration.
  EXPECT_EQ(E::requestedDurationMs(std::nullopt, std::nullopt, QList<ChapterRange>{secondsRange(10, 5)}, 600'000), 0);
}

TEST(StartDiskEstimateTest, EstimatesFromSizeBitRateAndAudioStillToCome) {
  using E = StartDiskEstimate;
  Quality videoOnly;
  videoOnly.encryptedUrl = QStringLiteral("ytdlp:raw:137");
  videoOnly.acodec = QStringLiteral("none");
  videoOnly.filesizeBytes = 100'000'000;
  // 60 s of 600 s is a tenth of the size, 10,000,000 bytes. The codec "none" means sound is still
  // to be fetched, at 32,000 bytes a second: 1,920,000 more.
  EXPECT_EQ(E::estimatedMediaBytes(videoOnly, 60'000, true, 600'000), 10'000'000 + 60 * 32'000);
  EXPECT_EQ(E::requiredDiskBytesForSelection(videoOnly, 60'000, true, 600'000), 2 * (10'000'000 + 60 * 32'000));
  videoOnly.tbr = 5000;
  // With a bit rate present the size share gives way to 5000 * 125 * 60 = 37,500,000 bytes, here
  // the larger figure.
  EXPECT_EQ(E::estimatedMediaBytes(videoOnly, 60'000, true, 600'000), qint64(5000) * 125 * 60 + 60 * 32'000);

  Quality flac;
  flac.encryptedUrl = QStringLiteral("ytdlp:audio:flac");
  flac.mediaType = MediaType::audio;
  // With neither size nor bit rate, FLAC is reckoned at 1536 kbit/s: 34,560,000 bytes for 180 s.
  EXPECT_EQ(E::estimatedMediaBytes(flac, 180'000, false, 180'000), qint64(1536) * 125 * 180);

  Quality unknown;
  unknown.encryptedUrl = QStringLiteral("ytdlp:best:mp4");
  unknown.acodec = QStringLiteral("aac");
  EXPECT_EQ(E::estimatedMediaBytes(unknown, 0, true, std::nullopt), 0);
  EXPECT_EQ(E::requiredDiskBytesForSelection(unknown, 0, true, std::nullopt), 0);

  // A part of a whole size rounds up to the next byte.
  Quality gallery;
  gallery.encryptedUrl = QStringLiteral("gallerydl:video:1");
  gallery.filesizeBytes = 10;
  EXPECT_EQ(E::estimatedMediaBytes(gallery, 1, true, 3), 4);
  EXPECT_EQ(E::requiredDiskBytesForSelection(gallery, 1, true, 3), 4) << "gallery-dl needs no merged copy";

  // Absurd sizes saturate instead of wrapping.
  gallery.filesizeBytes = std::numeric_limits<qint64>::max();
  // The ratio is 1, yet size times duration exceeds 64 bits on the way, so the multiplication must
  // be guarded.
  EXPECT_EQ(E::estimatedMediaBytes(gallery, 9'000'000'000'000, true, 9'000'000'000'000),
            std::numeric_limits<qint64>::max());
}

TEST(StartDiskEstimateTest, ShortfallTextsAndCloudFolders) {
  using E = StartDiskEstimate;
  const QString save = E::diskSpaceFailureMessage(1024, 4096, true, QStringLiteral("/data/./Videos/"),
                                                  QStringLiteral("/tmp/w"), std::nullopt, 0, false);
  EXPECT_TRUE(save.contains(QStringLiteral("/data/Videos"))) << save.toStdString();
  // Whole units, one decimal below ten.
  EXPECT_TRUE(save.contains(QStringLiteral("1.0 KB"))) << save.toStdString();
  EXPECT_TRUE(save.contains(QStringLiteral("4.0 KB"))) << save.toStdString();
  const QString temp = E::diskSpaceFailureMessage(std::nullopt, 0, false, QStringLiteral("/data"),
                                                  QStringLiteral("/work/tmp"), 10, 20, true);
  EXPECT_TRUE(temp.contains(QStringLiteral("/work/tmp")));
  // A folder that has enough room stays out of the text.
  EXPECT_FALSE(temp.contains(QStringLiteral("/data")));
  const QString both = E::diskSpaceFailureMessage(1, 2, true, QStringLiteral("/data"), QStringLiteral("/work/tmp"), 3,
                                                  4, true);
  EXPECT_TRUE(both.contains(QStringLiteral("/data")) && both.contains(QStringLiteral("/work/tmp")));
  EXPECT_NE(both, save);

  EXPECT_EQ(E::detectCloudSyncFolder(QStringLiteral("/Users/a/Library/Mobile Documents/x")), QStringLiteral("iCloud Drive"));
  // Backslash paths and a suffix after the service name still match.
  EXPECT_EQ(E::detectCloudSyncFolder(QStringLiteral("C:\\Users\\a\\OneDrive - Work\\v")), QStringLiteral("OneDrive"));
  EXPECT_EQ(E::detectCloudSyncFolder(QStringLiteral("/home/a/Dropbox/v")), QStringLiteral("Dropbox"));
  // The match ignores case, and the Dropbox path above must not be taken for Box.
  EXPECT_EQ(E::detectCloudSyncFolder(QStringLiteral("/home/a/box/v")), QStringLiteral("Box"));
  EXPECT_EQ(E::detectCloudSyncFolder(QStringLiteral("/home/a/Videos")), std::nullopt);
}

}  // namespace
}  // namespace app::downloads
