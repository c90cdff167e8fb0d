/*
 * Checks how a download record is turned into what a list row shows: status, progress, labels,
 * colours, icons, site name and thumbnail. Tests that need a record build it with displayDownload,
 * set the few fields they are about, and compare the result with literal values or localized
 * strings. Two tests go further, painting into small images and reading the pixels back. There is
 * no fixture, so a test owns its data and the order of the tests does not matter.
 */
#include "features/download_views/list/download_display.h"
#include "features/download_views/list/download_display_icons.h"

#include "features/downloads/public/domain/retry_download_plan.h"
#include "l10n/app_localizations.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace app::download_views {
namespace {

using l10n::AppLocalizations;

// Zero for both byte counts reads as nothing downloaded and size unknown, so a test that leaves
// them out gets no percentage and no size part. The filename matters even when a test does not
// pass one, because the file kind and the extension label are derived from it.
downloads::DownloadEntity displayDownload(downloads::DownloadStatus status, qint64 downloaded = 0, qint64 total = 0,
                               const QString& filename = QStringLiteral("clip.mp4")) {
  downloads::DownloadEntity download;
  download.id = 7;
  download.url = QStringLiteral("https://example.com/watch/7");
  download.filename = filename;
  download.savePath = QStringLiteral("/tmp/downloads");
  download.status = status;
  download.downloadedBytes = downloaded;
  download.totalBytes = total;
  return download;
}

TEST(DownloadDisplayTest, WaitingForSlotShowsPausedFailedAndCancelledAsQueued) {
  struct Case {
    downloads::DownloadStatus status;
    bool waits;
    downloads::DownloadStatus shown;
  };
  // Only a status that looks stopped is replaced by queued, and only while the caller says the
  // item waits for a slot. A running download keeps its status even with the flag set, and a
  // paused one without the flag stays paused.
  const Case cases[] = {
      {downloads::DownloadStatus::paused, true, downloads::DownloadStatus::queued},
      {downloads::DownloadStatus::failed, true, downloads::DownloadStatus::queued},
      {downloads::DownloadStatus::cancelled, true, downloads::DownloadStatus::queued},
      {downloads::DownloadStatus::downloading, true, downloads::DownloadStatus::downloading},
      {downloads::DownloadStatus::paused, false, downloads::DownloadStatus::paused},
  };
  for (const Case& c : cases) {
    // 10 of 100 bytes are values other than the defaults, so a copy that lost its byte count would
    // be noticed below.
    const downloads::DownloadEntity download = displayDownload(c.status, 10, 100);
    const downloads::DownloadEntity shown = displayedDownload(download, c.waits);
    EXPECT_EQ(shown.status, c.shown) << name(c.status).toStdString();
    // Only the status changes.
    EXPECT_EQ(shown.downloadedBytes, download.downloadedBytes);
  }
}

TEST(DownloadDisplayTest, ProgressAndTransferFigures) {
  struct Case {
    const char* what;
    downloads::DownloadStatus status;
    qint64 downloaded;
    qint64 total;
    std::optional<double> progress;
    std::optional<QString> metric;
  };
  // Progress exists only with a total above zero and a status that is still transferring or
  // paused; the status decides first, so completed and converting give nothing at 1000 of 1000.
  // The fraction is clamped to 0..1: 1500 of 1000 becomes 1.0 and -50 becomes 0.0. Without a
  // usable total the metric falls back to the bytes so far, in steps of 1024, and zero bytes give
  // no metric at all.
  const Case cases[] = {
      {"paused of unknown size", downloads::DownloadStatus::paused, 12LL * 1024 * 1024, 0, std::nullopt, QStringLiteral("12 MB")},
      {"nothing downloaded yet", downloads::DownloadStatus::paused, 0, 0, std::nullopt, std::nullopt},
      {"99.5 %", downloads::DownloadStatus::downloading, 995, 1000, 0.995, QStringLiteral("100%")},
      {"more than the total", downloads::DownloadStatus::downloading, 1500, 1000, 1.0, QStringLiteral("100%")},
      {"negative bytes", downloads::DownloadStatus::downloading, -50, 1000, 0.0, QStringLiteral("0%")},
      {"negative total", downloads::DownloadStatus::downloading, 50, -1, std::nullopt, QStringLiteral("50 B")},
      {"completed", downloads::DownloadStatus::completed, 1000, 1000, std::nullopt, std::nullopt},
      {"processing", downloads::DownloadStatus::converting, 1000, 1000, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const downloads::DownloadEntity download = displayDownload(c.status, c.downloaded, c.total);
    // Exact comparison works here because 995 and 1000 are exact doubles, so their quotient is the
    // same double as the literal 0.995.
    EXPECT_EQ(determinateDownloadProgress(download), c.progress) << c.what;
    // The yes-or-no function has to agree with the optional one, or a row would reserve room for a
    // bar that has no value.
    EXPECT_EQ(showsDownloadProgress(download), c.progress.has_value()) << c.what;
    EXPECT_EQ(downloadTransferMetric(download), c.metric) << c.what;
  }
}

TEST(DownloadDisplayTest, PercentRoundsHalvesUpAndSurvivesOddFractions) {
  // 0.125 is exact in binary and gives 12.5, a true half. Rounding halves to even would yield 12,
  // so this line pins rounding up to 13.
  EXPECT_EQ(downloadProgressPercent(0.125), 13);
  EXPECT_EQ(downloadProgressPercent(0.994), 99);
  EXPECT_EQ(downloadProgressPercent(0.995), 100);
  // NaN fails every ordered comparison and so can slip through a plain clamp, and converting it to
  // an integer is undefined. It has to be caught on its own and is shown as 0.
  EXPECT_EQ(downloadProgressPercent(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(downloadProgressPercent(-3), 0);
  EXPECT_EQ(downloadProgressPercent(7), 100);
  // Infinity must be clamped before the conversion to an integer, since no integer can hold it.
  EXPECT_EQ(downloadProgressPercent(std::numeric_limits<double>::infinity()), 100);
}

TEST(DownloadDisplayTest, GroupProgressIsWeightedBySize) {
  // Here mb holds ten megabytes. The counted items are about 102.4 of 1024 MB and 10 of 10 MB, so
  // the weighted result is 112.4 / 1034, near 0.109. A plain mean of the two fractions would be
  // 0.55, which the upper bound of 0.12 rules out.
  const qint64 gb = 1024LL * 1024 * 1024;
  const qint64 mb = 10LL * 1024 * 1024;
  const QList<downloads::DownloadEntity> group{displayDownload(downloads::DownloadStatus::downloading, gb / 10, gb),
                                    displayDownload(downloads::DownloadStatus::paused, mb, mb),
                                    // Unknown size and finished items do not count.
                                    displayDownload(downloads::DownloadStatus::downloading, 5000, 0),
                                    displayDownload(downloads::DownloadStatus::completed, gb, gb)};
  const auto progress = aggregateDeterminateDownloadProgress(group);
  ASSERT_TRUE(progress);
  // The record holds gb / 10 in whole bytes while this formula keeps the fraction. The 0.4 byte
  // between them, over a sum of about 1.08 billion bytes, is roughly 4e-10 and stays within the
  // tolerance.
  EXPECT_NEAR(*progress, (gb / 10.0 + mb) / (gb + mb), 1e-9);
  EXPECT_LT(*progress, 0.12);
  // With nothing to weigh the divisor would be zero, so an empty group has no progress instead of
  // 0.
  EXPECT_FALSE(aggregateDeterminateDownloadProgress({}));
}

TEST(DownloadDisplayTest, QualityLabels) {
  downloads::DownloadEntity bitrate = displayDownload(downloads::DownloadStatus::completed);
  bitrate.qualityLabel = QStringLiteral(" 320 kbps ");
  EXPECT_EQ(effectiveDownloadQualityLabel(bitrate), QStringLiteral("320 kbps"));

  downloads::DownloadEntity extracted = displayDownload(downloads::DownloadStatus::completed);
  extracted.qualityLabel = QStringLiteral("Audio only");
  // A plan that extracts audio outranks the stored label: its format is trimmed and put in
  // capitals, then joined with the bitrate.
  downloads::RetryDownloadPlan plan;
  plan.extractAudio = true;
  plan.audioFormat = QStringLiteral(" m4a ");
  plan.audioBitrateKbps = 160;
  extracted.executionPlanJson = plan.toJsonString();
  EXPECT_EQ(effectiveDownloadQualityLabel(extracted), QStringLiteral("M4A · 160kbps"));
  // Plan text that does not parse is no error for the row; the stored label is used again.
  extracted.executionPlanJson = QStringLiteral("{not json");
  EXPECT_EQ(effectiveDownloadQualityLabel(extracted), QStringLiteral("Audio only"));

  // Of a longer label only the resolution is kept, with its letter case and an attached frame
  // rate, so "1440p60" survives whole while " HDR" and " (mp4)" go. Text without a resolution
  // gives no label, except "audio", which becomes the localized word.
  const std::pair<std::optional<QString>, std::optional<QString>> display[] = {
      {QStringLiteral("1440p HDR"), QStringLiteral("1440p")},
      {QStringLiteral("1440p60"), QStringLiteral("1440p60")},
      {QStringLiteral("1080p (mp4)"), QStringLiteral("1080p")},
      {QStringLiteral("720P HD"), QStringLiteral("720P")},
      {QStringLiteral("Browser capture"), std::nullopt},
      {QStringLiteral("Best available"), std::nullopt},
      {QStringLiteral("   "), std::nullopt},
      {std::nullopt, std::nullopt},
      {QStringLiteral("audio"), AppLocalizations::navAudio()},
  };
  for (const auto& [in, out] : display) EXPECT_EQ(downloads::displayQualityLabel(in), out) << in.value_or("none").toStdString();

  // This variant returns an empty string where the other returns no value, and it also normalizes
  // bitrates. A resolution is found even behind words that would be dropped by themselves, as in
  // "Browser capture 720p". Other text is cut to 12 characters, so 20 characters end at "Twenty
  // chara".
  const std::pair<QString, QString> row[] = {
      {QStringLiteral("320kbps"), QStringLiteral("320 kbps")},
      {QStringLiteral("320 kb"), QStringLiteral("320 kbps")},
      {QStringLiteral("1920x1080 (1080p)"), QStringLiteral("1080p")},
      {QStringLiteral("4K"), QStringLiteral("4K")},
      {QStringLiteral("Original audio"), AppLocalizations::navAudio()},
      {QStringLiteral("Best available"), QString()},
      {QStringLiteral("Browser capture 720p"), QStringLiteral("720p")},
      {QStringLiteral("Browser capture"), QString()},
      {QStringLiteral("Twenty characters!!!"), QStringLiteral("Twenty chara")},
  };
  for (const auto& [in, out] : row) EXPECT_EQ(formatQualityLabel(in), out) << in.toStdString();
}

TEST(DownloadDisplayTest, MetadataPartsDropTheExtensionAsQualityAndEmptySizes) {
  // The total is zero, so no size part appears, and a quality label equal to the extension is not
  // listed a second time.
  downloads::DownloadEntity download = displayDownload(downloads::DownloadStatus::completed, 0, 0, QStringLiteral("clip.mp4"));
  download.qualityLabel = QStringLiteral("MP4");
  EXPECT_EQ(downloadMetadataParts(download, false), QStringList{QStringLiteral("MP4")});
  download.totalBytes = 5LL * 1024 * 1024;
  download.qualityLabel = QStringLiteral("1080p");
  download.platform = QStringLiteral("unknown");
  download.sourceUrl = QStringLiteral("https://www.example.org/v/1");
  // The order is fixed: site, extension, quality, size. The second argument asks for the site,
  // which the other calls here leave out.
  EXPECT_EQ(downloadMetadataParts(download, true),
            (QStringList{QStringLiteral("example.org"), QStringLiteral("MP4"), QStringLiteral("1080p"),
                         QStringLiteral("5 MB")}));
  // A failed analysis kept as a link file shows no extension.
  downloads::DownloadEntity placeholder = displayDownload(downloads::DownloadStatus::failed, 0, 0, QStringLiteral("page.URL"));
  EXPECT_TRUE(isExtractionFailurePlaceholder(placeholder));
  EXPECT_TRUE(downloadMetadataParts(placeholder, false).isEmpty());
  // A name holding "../" is only text here.
  downloads::DownloadEntity sneaky = displayDownload(downloads::DownloadStatus::completed, 0, 0, QStringLiteral("../../etc/passwd.webm"));
  EXPECT_EQ(downloadMetadataParts(sneaky, false), QStringList{QStringLiteral("WEBM")});
}

TEST(DownloadDisplayTest, StatusColoursTintsAndIcons) {
  // The same status maps to different colours per brightness, so both themes are needed to notice
  // a swapped palette.
  const DownloadListTheme light{theme::Brightness::light, core::Brand::tarnu};
  const DownloadListTheme dark{theme::Brightness::dark, core::Brand::tarnu};
  EXPECT_EQ(getDownloadStatusColor(light, downloads::DownloadStatus::downloading), QColor(0x1D, 0x4E, 0xD8));
  EXPECT_EQ(getDownloadStatusColor(dark, downloads::DownloadStatus::downloading), QColor(0x60, 0xA5, 0xFA));
  EXPECT_EQ(getDownloadStatusColor(light, downloads::DownloadStatus::queued), QColor(0x47, 0x55, 0x69));
  EXPECT_EQ(getDownloadStatusColor(light, downloads::DownloadStatus::merging), QColor(0x7C, 0x3A, 0xED));
  EXPECT_EQ(getDownloadStatusColor(light, downloads::DownloadStatus::failed), QColor(0xB9, 0x1C, 0x1C));
  EXPECT_EQ(getDownloadStatusColor(dark, downloads::DownloadStatus::paused), QColor(0xFB, 0xBF, 0x24));
  const QColor converting = getDownloadStatusContainerColor(dark, downloads::DownloadStatus::converting);
  // QColor::rgb() reports the colour as opaque whatever its alpha, so hue and alpha are compared
  // separately. The tolerance on alpha leaves room for storage in whole steps: 0.15 of 255 is
  // 38.25, and 38 / 255 is about 0.149.
  EXPECT_EQ(converting.rgb(), QColor(0x8B, 0x5C, 0xF6).rgb());
  EXPECT_NEAR(converting.alphaF(), 0.15, 0.005);
  EXPECT_NEAR(getDownloadStatusContainerColor(light, downloads::DownloadStatus::completed).alphaF(), 0.08, 0.005);
  // Unlike the tints above, this container colour is opaque. QColor equality includes alpha, so a
  // translucent version of the same blue would fail.
  EXPECT_EQ(getDownloadStatusContainerColor(light, downloads::DownloadStatus::downloading), QColor(0xDB, 0xEA, 0xFE));

  EXPECT_EQ(getDownloadStatusIcon(downloads::DownloadStatus::completed), DownloadIcon::checkCircle);
  EXPECT_EQ(getDownloadStatusIcon(downloads::DownloadStatus::waitingForNetwork), DownloadIcon::wifiOffRounded);
  EXPECT_EQ(getDownloadStatusIcon(downloads::DownloadStatus::remuxing), DownloadIcon::pending);
  EXPECT_EQ(materialIconName(DownloadIcon::wifiOffRounded), QStringLiteral("wifi_off_rounded"));
}

TEST(DownloadDisplayTest, EveryIconDrawsFromTheSystemFontOrOurOwnDrawings) {
  // ./dev installs the Material Icons font; without it the rows would fall back to line glyphs.
  EXPECT_TRUE(materialIconFontAvailable());
  // The loop takes playArrow as the last value and relies on the enum being numbered from 0
  // without gaps. A new icon is covered only if it is placed before playArrow.
  for (int i = 0; i <= static_cast<int>(DownloadIcon::playArrow); ++i) {
    const auto icon = static_cast<DownloadIcon>(i);
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so without this fill the ink count would include
    // leftover memory.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintDownloadIcon(painter, icon, QRectF(0, 0, 24, 24), Qt::black);
    painter.end();
    int inked = 0;
    // Only pixels more than half opaque count, which keeps faint antialiased edges from passing as
    // a glyph.
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) inked += qAlpha(image.pixel(x, y)) > 128;
    // Some ink, and not a filled square: the glyph sits inside its box.
    EXPECT_GT(inked, 8) << materialIconName(icon).toStdString();
    // Three quarters of the box is 432 of 576 pixels.
    EXPECT_LT(inked, 24 * 24 * 3 / 4) << materialIconName(icon).toStdString();
  }
}

// Rows copy their outlines from drawings made once. A copy must land on the pixels a direct
// drawing covers, wherever the painter stands, and a new key must draw anew.
TEST(DownloadDisplayTest, CachedDrawingsMatchDirectOnes) {
  // The inner function copies the colour, because it runs after the argument passed to outline may
  // be gone. It draws from the origin, leaving placement to whoever calls it.
  auto outline = [](const QColor& colour) {
    return [colour](QPainter& p, const QSizeF& size) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(colour, 1.5));
      p.setBrush(Qt::NoBrush);
      // The inset is half the pen width of 1.5, so the stroke reaches the edge of the box but not
      // past it. A drawing kept in an image of exactly that size therefore loses nothing.
      p.drawRoundedRect(QRectF(QPointF(0, 0), size).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    };
  };
  auto blank = [] {
    QImage image(64, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
  };
  // The second place has another size under the same key, so a drawing stored by key alone would
  // come out wrong there. It also shifts the painter by (10, 3), putting its box at (15, 5). The
  // first and third share a size and differ only in position.
  const struct {
    QPointF translation;
    QRectF box;
  } places[] = {{{0, 0}, {4, 6, 20, 20}}, {{10, 3}, {5, 2, 31, 17}}, {{0, 0}, {40, 20, 20, 20}}};
  for (const auto& place : places) {
    QImage direct = blank();
    {
      // The inner block ends the painter before the image is compared; the direct drawing is moved
      // to the box by translation alone.
      QPainter p(&direct);
      p.translate(place.translation + place.box.topLeft());
      outline(Qt::red)(p, place.box.size());
    }
    QImage copied = blank();
    {
      QPainter p(&copied);
      p.translate(place.translation);
      paintCachedDrawing(p, place.box, QStringLiteral("test-outline/red"), outline(Qt::red));
    }
    // Images are compared pixel for pixel, so a copy shifted by a fraction of a pixel or smoothed
    // on the way would fail.
    EXPECT_EQ(copied, direct) << place.box.x() << "," << place.box.y();
  }

  QImage blue = blank();
  {
    QPainter p(&blue);
    // Box and size repeat the first place, so only the key tells this drawing from the red one
    // stored before.
    paintCachedDrawing(p, QRectF(4, 6, 20, 20), QStringLiteral("test-outline/blue"), outline(Qt::blue));
  }
  // Column 4 is the left edge of the box and row 16 is half way down it, clear of the rounded
  // corners, so the stroke covers this pixel fully.
  EXPECT_EQ(QColor(blue.pixel(4, 16)).blue(), 255);
  EXPECT_EQ(QColor(blue.pixel(4, 16)).red(), 0);

  // Under a scale the drawing is made directly, at the scaled size.
  QImage scaled = blank();
  {
    QPainter p(&scaled);
    p.scale(2, 2);
    paintCachedDrawing(p, QRectF(2, 2, 20, 20), QStringLiteral("test-outline/red"), outline(Qt::red));
  }
  // Doubled, the box runs from 4 to 44, which puts these two points on its left and top edges. An
  // unscaled copy would end at 24 and leave (30, 4) empty. The last point lies outside the box and
  // must stay clear.
  EXPECT_GT(qAlpha(scaled.pixel(4, 30)), 128);
  EXPECT_GT(qAlpha(scaled.pixel(30, 4)), 128);
  EXPECT_EQ(qAlpha(scaled.pixel(60, 44)), 0);
}

TEST(DownloadDisplayTest, FileKinds) {
  const DownloadListTheme light{theme::Brightness::light, core::Brand::brantiko};
  // The capitals in the extension show that the kind is found whatever the letter case.
  const downloads::DownloadEntity video = displayDownload(downloads::DownloadStatus::completed, 0, 0, QStringLiteral("clip.MP4"));
  EXPECT_EQ(getFileIcon(video.fileExtension()), DownloadIcon::videoCollection);
  EXPECT_EQ(getFileTypeColor(light, video.fileExtension(), video.status), QColor(0x25, 0x63, 0xEB));
  const downloads::DownloadEntity archive = displayDownload(downloads::DownloadStatus::failed, 0, 0, QStringLiteral("archive.tar.gz"));
  EXPECT_EQ(getFileIcon(archive.fileExtension()), DownloadIcon::insertDriveFile);
  // The expected colour is taken from the status function and not written out, so the two stay
  // tied when the palette changes.
  EXPECT_EQ(getFileTypeColor(light, archive.fileExtension(), archive.status),
            getDownloadStatusColor(light, downloads::DownloadStatus::failed));
  EXPECT_EQ(downloadFileKind(QStringLiteral(".opus")), DownloadFileKind::audio);
  EXPECT_EQ(downloadFileKind(QStringLiteral(".WEBP")), DownloadFileKind::image);
}

TEST(DownloadDisplayTest, SiteNamesAndFavicons) {
  EXPECT_EQ(sourceDisplayName(QStringLiteral(" youtube "), QString()), QStringLiteral("YouTube"));
  EXPECT_EQ(sourceDisplayName(QStringLiteral("unknown"), QStringLiteral("https://www.Example.com/a")),
            QStringLiteral("example.com"));
  EXPECT_EQ(sourceDisplayName(QString(), QStringLiteral("not a link")), QString());

  // Only http and https links with a host have a favicon address. Scheme and host are put in lower
  // case and a port is kept, while path, query and fragment are replaced by /favicon.ico. Other
  // schemes give no value, so a file or script link never turns into an address to load.
  const std::pair<std::optional<QString>, std::optional<QString>> favicons[] = {
      {QStringLiteral("http://example.com:8080/page?q=1#top"), QStringLiteral("http://example.com:8080/favicon.ico")},
      {QStringLiteral("HTTPS://Example.COM/a/b"), QStringLiteral("https://example.com/favicon.ico")},
      {QStringLiteral("ftp://example.com/file"), std::nullopt},
      {QStringLiteral("file:///etc/passwd"), std::nullopt},
      {QStringLiteral("javascript:alert(1)"), std::nullopt},
      {QStringLiteral("https:///nohost"), std::nullopt},
      {QStringLiteral("  "), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [in, out] : favicons) EXPECT_EQ(sourceFaviconUri(in), out) << in.value_or("none").toStdString();

  downloads::DownloadEntity download = displayDownload(downloads::DownloadStatus::completed);
  // The spaces are trimmed before parsing, and sourceUrl is used ahead of url, whose host is a
  // different one.
  download.sourceUrl = QStringLiteral("  https://page.example/watch  ");
  EXPECT_EQ(downloadSourceFaviconUri(download), QStringLiteral("https://page.example/favicon.ico"));
}

TEST(DownloadDisplayTest, Thumbnails) {
  downloads::DownloadEntity download = displayDownload(downloads::DownloadStatus::completed);
  EXPECT_FALSE(effectiveDownloadThumbnail(download));
  download.thumbnail = QStringLiteral(" https://img.example/t.jpg ");
  EXPECT_EQ(effectiveDownloadThumbnail(download), QStringLiteral("https://img.example/t.jpg"));
  // A local picture outranks the remote one, which is still set here.
  download.localThumbnailPath = QStringLiteral("/tmp/t.jpg");
  EXPECT_EQ(effectiveDownloadThumbnail(download), QStringLiteral("/tmp/t.jpg"));

  auto item = [](qint64 id, std::optional<qint64> index, std::optional<QString> thumbnail) {
    downloads::DownloadEntity d = displayDownload(downloads::DownloadStatus::completed);
    d.id = id;
    d.playlistIndex = index;
    d.thumbnail = std::move(thumbnail);
    return d;
  };
  // The list order disagrees with the playlist order on purpose. By index the items run 2, 1, 3,
  // with the one lacking an index last. Without a fallback the first picture in that order is
  // fifth.jpg, although later.jpg stands first in the list.
  const QList<downloads::DownloadEntity> group{item(3, std::nullopt, QStringLiteral("later.jpg")), item(2, 1, std::nullopt),
                                    item(1, 5, QStringLiteral("fifth.jpg"))};
  // The first item by playlist index has none: the fallback ranks above later items.
  EXPECT_EQ(playlistRepresentativeThumbnail(group, QStringLiteral(" cover.jpg ")), QStringLiteral("cover.jpg"));
  EXPECT_EQ(playlistRepresentativeThumbnail(group), QStringLiteral("fifth.jpg"));
  EXPECT_EQ(group.front().id, 3) << "the caller's list keeps its order";
  EXPECT_EQ(playlistRepresentativeThumbnail({}, QStringLiteral("cover.jpg")), QStringLiteral("cover.jpg"));
  EXPECT_FALSE(playlistRepresentativeThumbnail({}));
  // Ties by id.
  const QList<downloads::DownloadEntity> tied{item(9, 1, QStringLiteral("nine.jpg")), item(4, 1, QStringLiteral("four.jpg"))};
  // Both items have index 1, so id 4 comes before id 9 although it is listed second.
  EXPECT_EQ(playlistRepresentativeThumbnail(tied), QStringLiteral("four.jpg"));
}

TEST(DownloadDisplayTest, RetryWordAndMissingFileBadge) {
  EXPECT_EQ(downloadRetryActionLabel(displayDownload(downloads::DownloadStatus::failed)), AppLocalizations::commonRetry());
  const FileMissingBadgeColors dark = fileMissingBadgeColors({theme::Brightness::dark, core::Brand::pelmor});
  EXPECT_EQ(dark.foreground, QColor(0xFC, 0xA5, 0xA5));
  // As with the status tints, alpha is compared with a tolerance because a colour stores it in
  // whole steps.
  EXPECT_NEAR(dark.border.alphaF(), 0.4, 0.005);
}

}  // namespace
}  // namespace app::download_views
