/*
 * Checks how a library item's thumbnail is chosen, loaded and painted. An item's linked download
 * yields a preferred source and a fallback; the loader takes these under the item's id, is polled
 * until it has a picture or has failed, and the painter then draws that picture or an icon. The
 * content model joins these steps behind its item roles. The pictures are solid colours made in
 * memory, so one pixel tells which source won. The last test writes images for a person to look
 * at.
 */
#include "features/library/ui/library_thumbnail.h"

#include "features/library/public/domain/library_collection.h"
#include "features/library/ui/library_content.h"
#include "core/config/brand_config.h"
#include "core/l10n/localization_layer.h"
#include "support/build_paths.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtWidgets/QApplication>
#include <QtGui/QPainter>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace app::library {
namespace {

// Encodes a solid picture in memory, with the buffer writing straight into the returned bytes. PNG
// loses nothing, so a loaded pixel can be compared with the exact colour.
QByteArray pngOf(QColor colour, QSize size = {160, 90}) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// With `linked` false both thumbnail arguments are dropped and the item has no download at all,
// which differs from a download whose two thumbnails are unset.
LibraryMediaItem itemWith(const QString& id, std::optional<QString> local, std::optional<QString> remote, bool linked = true) {
  LibraryMediaItem item;
  item.id = id;
  item.fileName = QStringLiteral("clip.mp4");
  item.path = QStringLiteral("/library");
  if (linked) {
    downloads::DownloadEntity download;
    download.localThumbnailPath = std::move(local);
    download.thumbnail = std::move(remote);
    item.download = download;
  }
  return item;
}

// The expected pair is the preferred source, then the fallback. A remote address on its own moves
// up to first place and leaves the fallback empty, and strings of spaces count as no source.
TEST(LibraryThumbnailTest, SourcesComeFromTheLinkedDownload) {
  const struct {
    const char* name;
    LibraryMediaItem item;
    LibraryThumbnailSources sources;
  } cases[] = {
      {"no download", itemWith(QStringLiteral("a"), QStringLiteral("/t/a.jpg"), std::nullopt, false), {}},
      {"no thumbnail", itemWith(QStringLiteral("a"), std::nullopt, std::nullopt), {}},
      {"blank ones", itemWith(QStringLiteral("a"), QStringLiteral("  "), QStringLiteral(" ")), {}},
      {"local, then remote", itemWith(QStringLiteral("a"), QStringLiteral("/t/a.jpg"), QStringLiteral("https://cdn.test/a.jpg")),
       {QStringLiteral("/t/a.jpg"), QStringLiteral("https://cdn.test/a.jpg")}},
      {"remote only", itemWith(QStringLiteral("a"), std::nullopt, QStringLiteral("https://cdn.test/a.jpg")),
       {QStringLiteral("https://cdn.test/a.jpg"), QString()}},
  };
  for (const auto& c : cases) EXPECT_EQ(libraryThumbnailSources(c.item), c.sources) << c.name;
  EXPECT_EQ(libraryThumbnailKey(QStringLiteral("media_7")), QStringLiteral("library_thumbnail_media_7"));
}

TEST(LibraryThumbnailTest, ThePreferredPictureThenTheRemoteOneThenTheIcon) {
  testing::TempDir dir;
  testing::LoopbackHttpServer server;
  // The remote cases need the server's addresses, so the test stops here if it isn't listening.
  ASSERT_TRUE(server.isRunning());
  server.addBody(QStringLiteral("/blue.png"), pngOf(Qt::blue), "image/png");
  server.setStatus(QStringLiteral("/gone.png"), 404);
  const QString local = dir.path() + QStringLiteral("/red.png");
  {
    // The block closes the file, so its bytes are on disk before the loader opens it.
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pngOf(Qt::red));
  }
  LibraryThumbnailLoader loader;
  // Asking for the image is also what starts its load, so the wait asks again until there is a
  // picture or a failure. Waiting runs the event loop, which the load needs to finish. A timeout
  // isn't reported here: it comes back as a null image.
  const auto loadedImage = [&](const QString& id, const LibraryThumbnailSources& sources) {
    (void)QTest::qWaitFor([&] { return !loader.image(id, sources).isNull() || loader.failed(id); }, 10000);
    return loader.image(id, sources);
  };
  const QColor red(Qt::red);
  const QColor blue(Qt::blue);
  // Blue is on offer as the fallback, so red proves that the local file was preferred.
  EXPECT_EQ(loadedImage(QStringLiteral("local"), {local, server.url(QStringLiteral("/blue.png"))}).pixelColor(5, 5), red);
  // The local file is gone: the remote thumbnail stands in.
  EXPECT_EQ(loadedImage(QStringLiteral("remote"), {dir.path() + QStringLiteral("/missing.png"), server.url(QStringLiteral("/blue.png"))})
                .pixelColor(5, 5),
            blue);
  // Neither can be shown: the icon for good, and no second round of requests.
  const LibraryThumbnailSources broken{dir.path() + QStringLiteral("/missing.png"), server.url(QStringLiteral("/gone.png"))};
  EXPECT_TRUE(loadedImage(QStringLiteral("broken"), broken).isNull());
  // A null image could also mean that the wait ran out; the failed flag shows that the loader gave
  // up on both sources.
  EXPECT_TRUE(loader.failed(QStringLiteral("broken")));
  // A file that is no picture, and an address of another scheme, fail too.
  EXPECT_TRUE(loadedImage(QStringLiteral("text"), {dir.path() + QStringLiteral("/red.png.txt"), QStringLiteral("ftp://x/y.png")}).isNull());
  EXPECT_TRUE(loader.failed(QStringLiteral("text")));
  // New sources for the same item start over.
  EXPECT_EQ(loadedImage(QStringLiteral("broken"), {local, QString()}).pixelColor(5, 5), red);
  // The failure belonged to the old sources: the same id with a readable file loads and is no
  // longer marked as failed.
  EXPECT_FALSE(loader.failed(QStringLiteral("broken")));
  // Without a source nothing is asked.
  QSignalSpy loaded(&loader, &LibraryThumbnailLoader::loaded);
  EXPECT_TRUE(loader.image(QStringLiteral("none"), {}).isNull());
  // Runs the event loop for a moment, so that a signal sent late would still be counted.
  QTest::qWait(50);
  EXPECT_TRUE(loaded.isEmpty());
}

TEST(LibraryThumbnailTest, PaintsTheCroppedPictureOrTheIconInRoundedCorners) {
  const QRect box(QPoint(0, 0), kLibraryThumbnailSize);
  // A wide picture, red in its middle third: cropped to fill, the edges of the box show its middle.
  QImage wide(300, 46, QImage::Format_ARGB32);
  // Green marks what the crop must cut away. In a box of 76 by 46 the picture keeps its scale and
  // columns 112 to 187 remain, all inside the red 100 to 199. Squeezed to fit instead, x = 4 would
  // show column 15 or so, which is green.
  wide.fill(Qt::green);
  QPainter(&wide).fillRect(100, 0, 100, 46, Qt::red);
  QImage canvas(box.size(), QImage::Format_ARGB32);
  // Starts from transparent, so alpha 0 at a corner means that nothing was painted there.
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    paintLibraryThumbnail(painter, box, wide);
  }
  EXPECT_EQ(canvas.pixelColor(0, 0).alpha(), 0) << "the corner is rounded";
  EXPECT_EQ(canvas.pixelColor(38, 23), QColor(Qt::red));
  EXPECT_EQ(canvas.pixelColor(4, 23), QColor(Qt::red));
  EXPECT_EQ(canvas.pixelColor(72, 23), QColor(Qt::red));

  // Wipes the red picture, so that what is read next comes from the icon painting alone.
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    paintLibraryThumbnail(painter, box, QImage());
  }
  const QColor surface = QColor::fromRgba(theme::AppColors::roles().surface3);
  // rgb() leaves alpha out, so just the colours are compared. This point lies beside the icon, on
  // the plain surface.
  EXPECT_EQ(canvas.pixelColor(5, 23).rgb(), surface.rgb());
  EXPECT_NE(canvas.pixelColor(38, 23).rgb(), surface.rgb()) << "the movie icon in the middle";
}

// Without a picture the icon says what the file is: an image, a song or a video each get their own.
TEST(LibraryThumbnailTest, AFileWithoutAPictureShowsTheIconOfItsKind) {
  const QRect box(QPoint(0, 0), kLibraryThumbnailSize);
  // The box, surface and corners are the same in each painting, so two canvases that differ do so
  // because of the icon.
  const auto painted = [&](const QString& kind) {
    QImage canvas(box.size(), QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    paintLibraryThumbnail(painter, box, QImage(), kind);
    return canvas;
  };
  const QImage video = painted(QStringLiteral("video"));
  const QImage image = painted(QStringLiteral("image"));
  const QImage audio = painted(QStringLiteral("audio"));
  // An empty kind falls back to the video icon.
  EXPECT_EQ(painted(QString()), video);
  EXPECT_NE(image, video) << "an image shows the film icon";
  EXPECT_NE(audio, video) << "a song shows the film icon";
  EXPECT_NE(image, audio);
}

TEST(LibraryThumbnailTest, ContentRowsCarryTheKeyAndShowTheLoadedPicture) {
  testing::TempDir dir;
  const QString local = dir.path() + QStringLiteral("/red.png");
  {
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pngOf(Qt::red));
  }
  LibraryContentModel model;
  // The first row has a local picture and the second has no download, yet both must carry a key,
  // since the key is made from the id alone.
  model.setRows({itemWith(QStringLiteral("m1"), local, std::nullopt), itemWith(QStringLiteral("m2"), std::nullopt, std::nullopt, false)},
                {});
  const QModelIndex first = model.index(0, LibraryContentModel::nameColumn);
  EXPECT_EQ(first.data(LibraryContentModel::thumbnailKeyRole).toString(), QStringLiteral("library_thumbnail_m1"));
  EXPECT_EQ(model.index(1, 0).data(LibraryContentModel::thumbnailKeyRole).toString(), QStringLiteral("library_thumbnail_m2"));
  // The spy has to be in place before the role is first read, because that read may start the load
  // whose end it should catch.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  (void)first.data(LibraryContentModel::thumbnailRole);
  // The picture may not be there on the first read, so the role is read again until it is.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !first.data(LibraryContentModel::thumbnailRole).isNull(); }, 10000));
  EXPECT_EQ(first.data(LibraryContentModel::thumbnailRole).value<QImage>().pixelColor(3, 3), QColor(Qt::red));
  // Without this signal a view would not know that it has to repaint the row once the picture
  // arrives.
  EXPECT_FALSE(changed.isEmpty());
  EXPECT_TRUE(model.index(1, 0).data(LibraryContentModel::thumbnailRole).isNull());
}

// Pictures to look at: a thumbnail with its picture and without, and the drag chip, in the four
// brands, light and dark, English and Arabic.
TEST(LibraryThumbnailTest, Screenshots) {
  // Nothing here compares pixels: the test fails just when a picture can't be saved. Four brands,
  // two modes and two languages give 16 files.
  const QDir directory(testing::screenshotDirectory());
  QImage picture(320, 180, QImage::Format_RGB32);
  {
    QPainter p(&picture);
    QLinearGradient sky(0, 0, 320, 180);
    sky.setColorAt(0, QColor(0x2a, 0x6f, 0xdb));
    sky.setColorAt(1, QColor(0xf2, 0xa6, 0x3b));
    p.fillRect(picture.rect(), sky);
  }
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      // The theme goes first, because the canvas below is filled from the application's palette.
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
      for (const char* language : {"en", "ar"}) {
        l10n::activateLanguage(QLatin1String(language));
        // The three drawings start at x = 8, 96 and 184, so thumbnails 76 wide leave gaps of 12
        // between them.
        QImage canvas(420, 70, QImage::Format_ARGB32);
        canvas.fill(QApplication::palette().window().color());
        {
          QPainter painter(&canvas);
          paintLibraryThumbnail(painter, QRect(QPoint(8, 12), kLibraryThumbnailSize), picture);
          paintLibraryThumbnail(painter, QRect(QPoint(96, 12), kLibraryThumbnailSize), QImage());
          painter.drawPixmap(184, 17, libraryDragFeedback(3, QApplication::font(), 1.0));
        }
        const QString file = QStringLiteral("library-thumbnail-chip-%1-%2-%3.png")
                                 .arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                      QLatin1String(language));
        EXPECT_TRUE(canvas.save(directory.filePath(file))) << file.toStdString();
      }
    }
  }
  // Theme and language belong to the whole process, so they are set back to a light theme and
  // English for tests that run afterwards.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::pelmor), false);
  l10n::activateLanguage(QStringLiteral("en"));
}

}  // namespace
}  // namespace app::library
