/*
 * Checks how a quality key that starts with "gallerydl" becomes a range, an item count, a filename
 * and a stored plan. The first test calls the static helpers directly with literal keys. The
 * fixture test puts similar keys into start requests that are only queued, then reads the stored
 * row back by its id and decodes the plan JSON. A change in key parsing can therefore surface
 * twice: in a helper result, and in the filename, range or expected count of a parked download.
 */
#include "features/downloads/domain/usecases/gallery_download_run.h"

#include "features/downloads/domain/usecases/start_run_test_support.h"
#include "features/engines/public/gallery/gallery_download_plan.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

TEST(GalleryDownloadRunNamesTest, RangesCountsAndNames) {
  EXPECT_EQ(GalleryDownloadRun::parseGalleryDlRange(QStringLiteral("gallerydl:3-5")), QStringLiteral("3-5"));
  // A browser key carries two values: from "browser:all:12" the range is "all", and the trailing
  // 12 is left to browserGalleryItemCount.
  EXPECT_EQ(GalleryDownloadRun::parseGalleryDlRange(QStringLiteral("gallerydl:browser:all:12")), QStringLiteral("all"));
  EXPECT_EQ(GalleryDownloadRun::parseGalleryDlRange(QStringLiteral("gallerydl:browser")), std::nullopt);
  // The colon does not always split the range: "tiktok:audio" comes back whole, while "all:images"
  // gives no range.
  EXPECT_EQ(GalleryDownloadRun::parseGalleryDlRange(QStringLiteral("gallerydl:tiktok:audio")), QStringLiteral("tiktok:audio"));
  EXPECT_EQ(GalleryDownloadRun::parseGalleryDlRange(QStringLiteral("gallerydl:all:images")), std::nullopt);
  EXPECT_EQ(GalleryDownloadRun::parseGalleryDlRange(QStringLiteral("gallerydl")), std::nullopt);
  EXPECT_EQ(GalleryDownloadRun::browserGalleryItemCount(QStringLiteral("gallerydl:browser:all:12")), 12);
  // A count out of bounds is dropped, not clamped: 12 is kept, but both 97 and 1 give nullopt.
  EXPECT_EQ(GalleryDownloadRun::browserGalleryItemCount(QStringLiteral("gallerydl:browser:all:97")), std::nullopt);
  EXPECT_EQ(GalleryDownloadRun::browserGalleryItemCount(QStringLiteral("gallerydl:browser:all:1")), std::nullopt);
  const QString id50(50, QLatin1Char('7'));
  // The base joins platform, uploader and post id with underscores, and the id is cut to 20
  // characters, so 50 sevens become 20. With no uploader and no id in the link, only
  // "unknown_unknown" remains.
  EXPECT_EQ(GalleryDownloadRun::buildGalleryDlFilenameBase(QStringLiteral("https://www.instagram.com/p/") + id50 + QLatin1Char('/'),
                                                           QStringLiteral("alice"), QStringLiteral("instagram")),
            QStringLiteral("instagram_alice_") + id50.left(20));
  EXPECT_EQ(GalleryDownloadRun::buildGalleryDlFilenameBase(QStringLiteral("https://x.test/"), std::nullopt, QStringLiteral("unknown")),
            QStringLiteral("unknown_unknown"));
  // The format is trimmed and upper-cased, and a bitrate of 0 is left out instead of printed as
  // "0kbps".
  EXPECT_EQ(GalleryDownloadRun::formatGalleryAudioQualityLabel(QStringLiteral(" M4A "), 128), QStringLiteral("M4A 128kbps"));
  EXPECT_EQ(GalleryDownloadRun::formatGalleryAudioQualityLabel(QStringLiteral("mp3"), 0), QStringLiteral("MP3"));
}

class GalleryDownloadRunTest : public testing::StartRunTest {
 protected:
  // Builds a start request that differs between cases only in key and media type. The key travels
  // in quality.encryptedUrl, and queueOnly makes the start end in the "queued" status that the
  // test expects.
  DecidedDownloadStart galleryStart(const QString& key, MediaType type) {
    DecidedDownloadStart start;
    start.branch = StartBranch::galleryDl;
    start.record.savePath = saveFolder_;
    start.record.title = QStringLiteral("post");
    start.record.url = QStringLiteral("https://www.instagram.com/p/") + QString(50, QLatin1Char('7'));
    start.record.uploader = QStringLiteral("alice");
    start.quality.encryptedUrl = key;
    start.quality.qualityText = QStringLiteral("Images");
    start.quality.mediaType = type;
    start.queueOnly = true;
    return start;
  }
};

TEST_F(GalleryDownloadRunTest, ParkedGalleriesKeepTheirPlanAndStartNothing) {
  useBranches(services());
  struct Case {
    QString key;
    MediaType type;
    std::optional<QString> audio;
    QString filename;
    std::optional<QString> range;
    int expected;
    bool imageOnly;
    bool videoOnly;
  };
  const QString base = QStringLiteral("instagram_alice_") + QString(20, QLatin1Char('7'));
  // A range adds "_v" plus its text to the base, with the colon turned into an underscore, as in
  // "_vtiktok_audio". The key with count 12 expects 12 items and no suffix; with 97 the count is
  // refused, so the name gains "_vall" and the plan expects 1. The second and fourth cases share
  // one filename, so a queued start must not rename because of an earlier row.
  const QList<Case> cases{
      {QStringLiteral("gallerydl:3-5"), MediaType::image, std::nullopt, base + QStringLiteral("_v3-5.jpg"),
       QStringLiteral("3-5"), 1, true, false},
      {QStringLiteral("gallerydl:browser:all:12"), MediaType::image, std::nullopt, base + QStringLiteral(".jpg"),
       QStringLiteral("all"), 12, true, false},
      {QStringLiteral("gallerydl:browser:all:97"), MediaType::image, std::nullopt, base + QStringLiteral("_vall.jpg"),
       QStringLiteral("all"), 1, true, false},
      {QStringLiteral("gallerydl:all:images"), MediaType::image, std::nullopt, base + QStringLiteral(".jpg"), std::nullopt, 2,
       true, false},
      {QStringLiteral("gallerydl:all_videos:x"), MediaType::video, std::nullopt, base + QStringLiteral(".mp4"), std::nullopt,
       2, false, true},
      {QStringLiteral("gallerydl:tiktok:audio"), MediaType::audio, QStringLiteral("mp3"),
       base + QStringLiteral("_vtiktok_audio.mp3"), QStringLiteral("tiktok:audio"), 1, false, false},
  };
  for (const Case& c : cases) {
    DecidedDownloadStart start = galleryStart(c.key, c.type);
    start.galleryAudioFormat = c.audio;
    const DownloadEntity created = startOk(start);
    EXPECT_EQ(column(created.id, QStringLiteral("status")), QStringLiteral("queued")) << c.key.toStdString();
    EXPECT_EQ(column(created.id, QStringLiteral("download_method")), QStringLiteral("gallerydl"));
    EXPECT_EQ(created.filename, c.filename) << c.key.toStdString();
    const auto plan = engines::GalleryDownloadPlan::tryFromJsonString(column(created.id, QStringLiteral("execution_plan_json")));
    // Stops the test here, since the checks below dereference the plan.
    ASSERT_TRUE(plan.has_value()) << c.key.toStdString();
    EXPECT_EQ(plan->range, c.range) << c.key.toStdString();
    EXPECT_EQ(plan->expectedItemCount, c.expected) << c.key.toStdString();
    EXPECT_EQ(plan->imageOnly, c.imageOnly) << c.key.toStdString();
    EXPECT_EQ(plan->videoOnly, c.videoOnly) << c.key.toStdString();
    if (c.audio) {
      ASSERT_TRUE(plan->outputRequest.has_value());
      EXPECT_TRUE(plan->outputRequest->audioOnly);
      EXPECT_EQ(plan->outputRequest->container, QStringLiteral("mp3"));
    }
  }
}

}  // namespace
}  // namespace app::downloads
