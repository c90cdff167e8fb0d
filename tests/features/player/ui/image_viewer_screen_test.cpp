// The full-window image viewer as a page of a real window, on image files made in the test: PNG,
// WebP, GIF, SVG, a JPEG with a rotation, and the files that must end in the error view. One
// window and one page layer serve every test.

#include "core/process/process_helper.h"
#include "core/utils/detached_task.h"
#include "core/l10n/localization_layer.h"
#include "features/player/ui/image_viewer_screen.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/fake_file_manager.h"
#include "support/language_switch_check.h"
#include "support/loopback_http_server.h"
#include "widgets/navigation/page_layer.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::player {
namespace {

using app::testing::awaitTask;
using app::testing::runFor;
using app::testing::runUntil;
using l10n::AppLocalizations;
using namespace std::chrono_literals;

// Images are decoded to fit this, whatever the test screen is.
const QSize kViewerBound(1600, 1000);

// Bitwise CRC-32 as PNG chunks carry it: the register starts with all bits set and is complemented
// at the end. Slow but table-free, which is enough for chunks of a few bytes.
quint32 pngCrc32(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    // The cast matters where char is signed: a byte such as 0x89 would otherwise be sign-extended
    // and flip the upper 24 bits too.
    crc ^= quint8(byte);
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is mixed in only when the bit shifted out was 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Builds one chunk as length, type, data and checksum. The length counts the data alone, while the
// checksum covers type and data; empty data, as for IEND, still yields 12 bytes.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
  QByteArray out;
  const auto be32 = [&out](quint32 v) {
    // PNG numbers are big-endian whatever the host's order: 30000 (0x7530) is appended as 00 00 75
    // 30.
    for (int s = 24; s >= 0; s -= 8) out.append(char((v >> s) & 0xFF));
  };
  be32(quint32(data.size()));
  out += type + data;
  be32(pngCrc32(type + data));
  return out;
}

// State that outlives the single test. The layer is a plain pointer to a widget created on the
// window, so it must not be used once the window is reset. The id counter runs on across tests, so
// no two records share an id.
struct ViewerShared {
  QTemporaryDir dir;
  std::unique_ptr<QWidget> window;
  navigation::PageLayer* layer = nullptr;
  qint64 nextId = 1;
};

// googletest makes a new fixture object for each test, so whatever must last for the suite sits
// behind the static pointer, and only the collected errors belong to one test.
class ImageViewerPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_ = new ViewerShared;
    s_->window = std::make_unique<QWidget>();
    s_->window->resize(1000, 700);
    auto* box = new QVBoxLayout(s_->window.get());
    box->addWidget(new QLineEdit(s_->window.get()));
    box->addStretch(1);
    // The layer is created on the window but not added to the box layout, so the line edit and the
    // stretch remain the window's ordinary content beside it.
    s_->layer = new navigation::PageLayer(s_->window.get());
    s_->window->show();
    s_->window->activateWindow();
    // The tests click, grab and compare pixels, so none may start before the window is really on
    // the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s_->window.get()));
  }

  static void TearDownTestSuite() {
    // The window goes first, with a round of events after it, while the shared state and the
    // picture folder still exist for anything that runs during its destruction.
    s_->window.reset();
    QApplication::processEvents();
    delete s_;
    s_ = nullptr;
  }

  // Lets a test end with its page still open. The pages must be gone before the fixture object is,
  // because the error callback given to each screen by open() holds a pointer to it.
  void TearDown() override {
    while (QWidget* page = s_->layer->topPage()) s_->layer->leave(page);
    // Deferred deletions are delivered explicitly, since processEvents() alone does not carry them
    // out in every case when no event loop is running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  // One folder serves the whole suite, so files from earlier tests are still there: a test that
  // reuses a name overwrites the older picture. Making the path again when it exists does no harm.
  static QString folder() {
    const QString path = s_->dir.filePath(QStringLiteral("pictures"));
    QDir().mkpath(path);
    return path;
  }

  // Describes a file in the picture folder. Without a byte count the size is read from the disk,
  // so the file has to be written first; for a missing file that gives 0, which is why "gone.png"
  // is passed 2048 explicitly.
  static downloads::DownloadEntity record(const QString& name, qint64 bytes = 0) {
    downloads::DownloadEntity d;
    d.id = s_->nextId++;
    d.filename = name;
    d.savePath = folder();
    d.totalBytes = bytes ? bytes : QFileInfo(QDir(folder()).filePath(name)).size();
    d.createdAt = QDateTime(QDate(2026, 3, 14), QTime(9, 30));
    return d;
  }

  // Makes a picture with a second colour in its middle: at 400 x 300 the inner rectangle starts at
  // (100, 75) and measures 200 x 150. The outer band keeps the given colour, which the slide test
  // looks for.
  static downloads::DownloadEntity png(const QString& name, QSize size = QSize(400, 300), QColor colour = QColor(0x2f, 0x7a, 0xe0)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QPainter p(&image);
    p.fillRect(QRect(QPoint(size.width() / 4, size.height() / 4), size / 2), QColor(0xf2, 0xc1, 0x4e));
    // The painter has to let go of the image before it is saved.
    p.end();
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(image.save(QDir(folder()).filePath(name), "PNG"));
    return record(name);
  }

  // A failed ASSERT here leaves only this helper, not the calling test. The bytes reach the disk
  // when the file object closes at the end of the scope.
  static void write(const QString& name, const QByteArray& bytes) {
    QFile file(QDir(folder()).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  // True only for a run that started, ended within 60 seconds and returned 0. The callers assert
  // on it, so a machine without the program on its path fails the test instead of skipping it.
  static bool ffmpeg(const QStringList& arguments) {
    QProcess run;
    run.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + arguments);
    return run.waitForFinished(60000) && run.exitCode() == 0;
  }

  // Puts a new screen on the shared layer and returns once its current image has been decoded or
  // has failed. The fixed bound makes expected sizes independent of the display, and error
  // messages are gathered in errors_ instead of being shown.
  ImageViewerScreen* open(const downloads::DownloadEntity& download, QList<downloads::DownloadEntity> carousel = {}) {
    ImageViewerScreenInputs inputs;
    inputs.download = download;
    inputs.carouselDownloads = std::move(carousel);
    ImageViewerScreenDependencies deps;
    deps.decodeBound = kViewerBound;
    deps.showError = [this](QWidget*, const QString& text) { errors_.append(text); };
    auto* screen = new ImageViewerScreen(std::move(inputs), std::move(deps));
    // The pointers go in as parameters, not captures: a coroutine keeps its parameters in its own
    // frame, while captures live in the lambda object, which is destroyed at the end of this
    // statement, possibly before the push has finished.
    core::runDetached([](navigation::PageLayer* layer, QWidget* page) -> QCoro::Task<void> {
      (void)co_await layer->push(page);
    }(s_->layer, screen), QStringLiteral("[Test]"));
    EXPECT_TRUE(settles(screen));
    return screen;
  }

  // Settled means no longer decoding, not decoded: a broken or missing file counts as well, so
  // callers still have to look at the image or the error view. Gives up with false after 20
  // seconds.
  static bool settles(ImageViewerScreen* screen) {
    return runUntil([screen] { return !screen->currentDecoding(); }, 20s);
  }

  // The key goes straight to the screen, so the test does not depend on which widget has the
  // focus.
  static void key(ImageViewerScreen* screen, Qt::Key code, const QString& text = {}) {
    QTest::keyClick(screen, code, Qt::NoModifier);
    (void)text;
  }

  static void shoot(ImageViewerScreen* screen, const QString& name) {
    // Saving an image does not create directories, so the target folder is made before the first
    // shot.
    const QDir dir(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("image_viewer")));
    dir.mkpath(QStringLiteral("."));
    // Time for the page to finish drawing and moving before it is captured. The window is grabbed,
    // not the screen, so the shot shows the page in its place.
    runFor(400ms);
    EXPECT_TRUE(s_->window->grab().toImage().save(dir.filePath(name + QStringLiteral(".png"))));
    (void)screen;
  }

  static inline ViewerShared* s_ = nullptr;
  // Filled by the callback set in open(); empty at the start of each test because the fixture
  // object is new.
  QStringList errors_;
};

TEST_F(ImageViewerPageTest, ShowsEachFormatAndTheErrorViewForWhatCannotBeShown) {
  // Decides two things: who writes the WebP file, and what the viewer should do with it. Without
  // the plugin the file still exists, and the table below then expects the error view.
  const bool webpPlugin = QImageReader::supportedImageFormats().contains("webp");
  // WebP: written by Qt when its plugin is there, by ffmpeg otherwise.
  if (webpPlugin) {
    QImage red(64, 48, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QDir(folder()).filePath(QStringLiteral("red.webp")), "WEBP"));
  } else {
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1", QDir(folder()).filePath("red.webp")}));
  }
  // A GIF of 10,000 frames: the first one shows, without reading the rest.
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=100", "-frames:v", "10000",
                      QDir(folder()).filePath("many frames.gif")}));
  // An SVG whose picture comes from a server: Qt Svg loads no outside reference.
  testing::LoopbackHttpServer server;
  // The picture is referenced twice, by the older xlink:href and by the plain href, so that
  // neither spelling goes untested. The request count at the end of the test gives the answer.
  write(QStringLiteral("drawing.svg"),
        QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                       "width='100' height='50'><rect width='100' height='50' fill='#3a7'/>"
                       "<image x='0' y='0' width='100' height='50' xlink:href='%1'/>"
                       "<image x='0' y='0' width='100' height='50' href='%1'/></svg>")
            .arg(server.url(QStringLiteral("/outside.png")))
            .toUtf8());
  // 30,000 x 30,000 pixels claimed by the header: refused or decoded small, never allocated whole.
  {
    QByteArray header;
    const auto be32 = [&header](quint32 v) {
      for (int s = 24; s >= 0; s -= 8) header.append(char((v >> s) & 0xFF));
    };
    // Width and height, followed by the five single-byte fields of IHDR: 8 bits per channel,
    // colour with alpha, and zero for the rest. At four bytes a pixel the whole image would need
    // 3.6 GB.
    be32(30000);
    be32(30000);
    header.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0));
    const QByteArray idat = QByteArray::fromHex("789c63000000010001");
    // The checksums must be right: a reader would reject a damaged header chunk for that reason
    // alone, and the claimed size would never be put to the test.
    write(QStringLiteral("huge.png"), QByteArray::fromHex("89504e470d0a1a0a") + pngChunk("IHDR", header) +
                                          pngChunk("IDAT", idat) + pngChunk("IEND", {}));
  }
  // A JPEG cut inside its header.
  {
    QImage noise(800, 600, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
      for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, qRgb((x * 7) % 256, (y * 13) % 256, (x ^ y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(noise.save(&buffer, "JPEG"));
    // The first 300 bytes still begin like a real JPEG but hold no pixel data, so the format is
    // recognised and the failure comes from decoding.
    write(QStringLiteral("cut.jpg"), bytes.left(300));
  }
  // A JPEG stored on its side with the rotation in its EXIF data.
  {
    QImage wide(200, 100, QImage::Format_RGB32);
    wide.fill(Qt::darkGreen);
    QImageWriter writer(QDir(folder()).filePath(QStringLiteral("turned.jpg")), "jpeg");
    // The stored pixels stay 200 x 100; only a reader that applies the rotation arrives at the 100
    // x 200 expected below.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(wide));
  }

  // The rows call record(), which reads sizes from the disk, so the table has to come after the
  // files are written. Large rasters shrink to the bound (3200 x 1000 halves to 1600 x 500) and
  // small ones keep their size, but the SVG is drawn as large as fits: 100 x 50 times 16 is 1600 x
  // 800.
  struct Case {
    downloads::DownloadEntity download;
    bool shows;
    QSize size;  // empty: any size within the bound
  } cases[] = {
      {png(QStringLiteral("plain.png")), true, QSize(400, 300)},
      {png(QStringLiteral("large.png"), QSize(3200, 1000)), true, QSize(1600, 500)},
      {record(QStringLiteral("red.webp")), webpPlugin, QSize(64, 48)},
      {record(QStringLiteral("many frames.gif")), true, QSize(32, 24)},
      {record(QStringLiteral("drawing.svg")), true, QSize(1600, 800)},
      {record(QStringLiteral("turned.jpg")), true, QSize(100, 200)},
      {record(QStringLiteral("huge.png")), false, {}},
      {record(QStringLiteral("cut.jpg")), false, {}},
      {record(QStringLiteral("gone.png"), 2048), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.download.filename.toStdString());
    ImageViewerScreen* screen = open(c.download);
    if (c.download.filename == QStringLiteral("huge.png") && !screen->currentImage().isNull()) {
      // A reader that can decode it scaled is as good as a refusal.
      EXPECT_LE(screen->currentImage().width(), kViewerBound.width());
      EXPECT_LE(screen->currentImage().height(), kViewerBound.height());
    } else {
      // Image and error view are checked separately, so a screen showing both, or neither, fails.
      EXPECT_EQ(!screen->currentImage().isNull(), c.shows);
      EXPECT_EQ(screen->showsErrorView(), !c.shows);
      if (c.shows && !c.size.isEmpty()) EXPECT_EQ(screen->currentImage().size(), c.size);
    }
    // Asks the screen, not the table, so the contents of the error view are also checked for the
    // huge PNG when it is refused.
    if (screen->showsErrorView()) {
      QWidget* view = screen->errorView();
      QStringList texts;
      for (const QLabel* label : view->findChildren<QLabel*>()) texts << label->text();
      EXPECT_TRUE(texts.contains(AppLocalizations::playerImageLoadFailed()));
      EXPECT_TRUE(texts.contains(c.download.filename));
      auto* button = view->findChild<QPushButton*>(QStringLiteral("image_viewer_show_in_folder"));
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->text(), AppLocalizations::libraryExplorerShowInFolder());
    }
    // Each page leaves before the next opens, so the cases do not pile up on the layer.
    s_->layer->leave(screen);
    QCoreApplication::processEvents();
  }
  // Counted after the loop, when the SVG has been opened and drawn: neither reference may have
  // reached the server.
  EXPECT_EQ(server.requests().size(), 0);
}

TEST_F(ImageViewerPageTest, ACarouselPagesByKeysAndFilmstripAndHoldsAtMostThreeImages) {
  QList<downloads::DownloadEntity> gallery;
  // Numbering from 10 keeps names and indexes apart: index 23 is "gallery 33.png".
  for (int i = 0; i < 30; ++i)
    gallery << png(QStringLiteral("gallery %1.png").arg(i + 10), QSize(320, 240), QColor::fromHsv(i * 12, 160, 220));
  ImageViewerScreen* screen = open(gallery[2], gallery);
  ASSERT_TRUE(screen->isCarousel());
  EXPECT_EQ(screen->currentIndex(), 2);
  // Opening at a later image leaves the strip where it starts.
  EXPECT_EQ(screen->filmstripOffset(), 0);
  EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("image_viewer_counter"))->text(), QStringLiteral("3 / 30"));
  EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("image_viewer_hints"))->text(),
            AppLocalizations::playerImageHintsCarousel());

  // Zooms first, so that the identity check after the key proves that changing the page resets the
  // view.
  screen->zoomIn();
  key(screen, Qt::Key_Right);
  // Read without waiting: the index changes with the key press, not when the slide or the decoding
  // ends.
  EXPECT_EQ(screen->currentIndex(), 3);
  EXPECT_TRUE(screen->viewTransform().isIdentity());
  for (int i = 0; i < 20; ++i) {
    key(screen, Qt::Key_Right);
    ASSERT_TRUE(settles(screen));
    // Checked after every step and not just at the end, since images left behind would add up
    // while paging.
    EXPECT_LE(screen->decodedImageCount(), ImageViewerScreen::kMaxDecodedImages);
  }
  // One step from index 2 to 3, then twenty more.
  EXPECT_EQ(screen->currentIndex(), 23);
  EXPECT_EQ(screen->currentDownload().filename, QStringLiteral("gallery 33.png"));
  // The strip follows the page from the first change on.
  ASSERT_TRUE(runUntil([&] { return screen->filmstripOffset() > 0; }, 2s));
  EXPECT_EQ(screen->currentImage().size(), QSize(320, 240));

  // A thumbnail's tap goes straight to its page.
  QWidget* strip = screen->filmstrip();
  ASSERT_NE(strip, nullptr);
  screen->goToPage(29);
  key(screen, Qt::Key_Right);  // the last: ignored
  EXPECT_EQ(screen->currentIndex(), 29);
  screen->goToPage(0);
  // Gives the strip time to scroll back to its start; the click position below is worked out for
  // an offset of zero.
  runFor(400ms);
  // Thumbnails lie 64 pixels apart after a margin of 24, so the second begins at 88 and x = 108 is
  // 20 pixels inside it. This holds while the strip is no wider than 30 x 64 = 1920 pixels.
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(strip->width() > 30 * 64 ? 0 : 24 + 64 + 20, 20));
  EXPECT_EQ(screen->currentIndex(), 1);
  key(screen, Qt::Key_Left);
  key(screen, Qt::Key_Left);  // the first: ignored
  EXPECT_EQ(screen->currentIndex(), 0);
  ASSERT_TRUE(settles(screen));
  EXPECT_LE(screen->decodedImageCount(), ImageViewerScreen::kMaxDecodedImages);
  s_->layer->leave(screen);

  // A list without the download opens at its first image; a list of one is a single image.
  ImageViewerScreen* other = open(record(QStringLiteral("stranger.png")), gallery);
  EXPECT_EQ(other->currentIndex(), 0);
  s_->layer->leave(other);
  ImageViewerScreen* single = open(gallery[4], {gallery[4]});
  EXPECT_FALSE(single->isCarousel());
  EXPECT_EQ(single->filmstrip(), nullptr);
  // isHidden() reports the widget's own state, whereas isVisible() would also be false merely
  // because a parent is not shown.
  EXPECT_TRUE(single->findChild<QWidget*>(QStringLiteral("image_viewer_counter"))->isHidden());
  EXPECT_TRUE(single->findChild<QWidget*>(QStringLiteral("image_viewer_next"))->isHidden());
  EXPECT_FALSE(single->findChild<QWidget*>(QStringLiteral("image_viewer_fit"))->isHidden());
  EXPECT_EQ(single->findChild<QLabel*>(QStringLiteral("image_viewer_hints"))->text(),
            AppLocalizations::playerImageHintsSingle());
}

// Next and previous slide the pages past each other over 300 ms: some frames show both.
TEST_F(ImageViewerPageTest, PagesSlideIntoPlaceFromTheSideTheyLieOn) {
  // The colours lie far apart (the first two differ by 300 over the three channels), so the
  // tolerance of 12 used below cannot mistake one page for another.
  const QColor colours[] = {QColor(200, 40, 40), QColor(40, 160, 60), QColor(40, 60, 200)};
  QList<downloads::DownloadEntity> gallery;
  for (int i = 0; i < 3; ++i) gallery << png(QStringLiteral("slide %1.png").arg(i), QSize(320, 240), colours[i]);
  // Other tests draw with animations off.
  theme::Appearance appearance = theme::Appearance::current();
  // The appearance is shared by the whole process, so the old value is kept and put back at the
  // end for the tests that follow.
  const bool animated = appearance.animations;
  appearance.animations = true;
  theme::Appearance::setCurrent(appearance);
  ImageViewerScreen* screen = open(gallery[0], gallery);
  runFor(400ms);
  // Pixels of a page's own colour on the left and on the right half of the image area.
  const auto seen = [&](const QColor& colour) {
    // Samples every fourth pixel in both directions, leaving out the top 60 and the bottom 160
    // rows, and counts matches per half. The inner rectangle of each picture has another colour
    // and is not counted.
    const QImage shot = screen->canvas()->grab().toImage();
    int left = 0, right = 0;
    for (int y = 60; y < shot.height() - 160; y += 4) {
      for (int x = 0; x < shot.width(); x += 4) {
        const QColor c = shot.pixelColor(x, y);
        if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) > 12) continue;
        (x < shot.width() / 2 ? left : right) += 1;
      }
    }
    return std::pair{left, right};
  };
  // Follows one slide frame by frame. A frame counts as showing both pages when each has more than
  // 20 samples, and only then is the side of each compared. For a page coming from the right, it
  // must weigh more on the right and the old one more on the left.
  const auto watch = [&](const QColor& outgoing, const QColor& incoming, bool incomingFromRight) {
    bool both = false;
    // Checked first, because the loop would simply be skipped if no slide had begun.
    EXPECT_TRUE(screen->pageSliding());
    while (screen->pageSliding()) {
      const auto [outLeft, outRight] = seen(outgoing);
      const auto [inLeft, inRight] = seen(incoming);
      // Mid-slide the outgoing page lies on the side the incoming one leaves.
      if (outLeft + outRight > 20 && inLeft + inRight > 20) {
        both = true;
        EXPECT_TRUE(incomingFromRight ? inRight > inLeft && outLeft > outRight : inLeft > inRight && outRight > outLeft);
      }
      // Waiting also runs the event loop, which moves the animation on; without it the slide would
      // not end and neither would this loop.
      QTest::qWait(10);
    }
    EXPECT_TRUE(both) << "no frame showed both pages";
    const auto [outLeft, outRight] = seen(outgoing);
    // At rest nothing of the old page remains, and the new one, being centred, covers both halves.
    EXPECT_EQ(outLeft + outRight, 0);
    const auto [inLeft, inRight] = seen(incoming);
    EXPECT_GT(inLeft, 20);
    EXPECT_GT(inRight, 20);
  };
  key(screen, Qt::Key_Right);
  watch(colours[0], colours[1], true);
  key(screen, Qt::Key_Left);
  watch(colours[1], colours[0], false);
  appearance.animations = animated;
  theme::Appearance::setCurrent(appearance);
}

// A page change hands the filmstrip's accent border and full opacity from the thumbnail it leaves
// to the new current one over a short fade: half-way both carry part of it.
TEST_F(ImageViewerPageTest, TheCurrentThumbnailTakesItsBorderOverAShortFade) {
  QList<downloads::DownloadEntity> gallery;
  // All pictures are the same grey, so a difference between two thumbnails' edges comes from the
  // strip and not from the images.
  for (int i = 0; i < 3; ++i) gallery << png(QStringLiteral("strip %1.png").arg(i), QSize(320, 240), QColor(128, 128, 128));
  theme::Appearance appearance = theme::Appearance::current();
  const bool animated = appearance.animations;
  appearance.animations = true;
  theme::Appearance::setCurrent(appearance);
  ImageViewerScreen* screen = open(gallery[0], gallery);
  QWidget* strip = screen->filmstrip();
  ASSERT_NE(strip, nullptr);
  // The positions sampled below are derived from the strip's width, so it must have been laid out
  // first; more than 300 pixels leaves room for the whole row of 232.
  ASSERT_TRUE(runUntil([&] { return strip->isVisible() && strip->width() > 300; }, 5s));
  runFor(400ms);
  const QColor accent = QColor::fromRgba(theme::AppColors::roles().accent);
  // How far the top edge of thumbnail `index` is from the accent colour (0 when it is the accent).
  const auto borderDistance = [&](const QImage& shot, int index) {
    // Three thumbnails 64 apart, less the last gap of 8, plus 24 at either end make 232 pixels,
    // centred in the strip. At a width of 1000 the row starts at 384, and the middle of the first
    // thumbnail's top edge is at 384 + 24 + 28 = 436.
    const int start = (strip->width() - (3 * 64 - 8 + 48)) / 2;
    const QColor c = shot.pixelColor(start + 24 + index * 64 + 28, 1);
    return std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) + std::abs(c.blue() - accent.blue());
  };
  const QImage before = strip->grab().toImage();
  // The distance of a thumbnail without the accent border, used as the far end of the scale for
  // all later checks.
  const int bare = borderDistance(before, 1);
  EXPECT_LT(borderDistance(before, 0), 30);
  // With more than 90 between the two ends, the tolerances of 30 at either end cannot overlap, and
  // room for in-between values is left.
  ASSERT_GT(bare, 90) << "the thumbnails' grey is too near the accent to tell them apart";

  key(screen, Qt::Key_Right);
  ASSERT_EQ(screen->currentIndex(), 1);
  bool halfWay = false;
  QElapsedTimer watched;
  watched.start();
  while (watched.elapsed() < 400) {
    const QImage shot = strip->grab().toImage();
    const int coming = borderDistance(shot, 1);
    const int going = borderDistance(shot, 0);
    // Both thumbnails must be in between in the same frame. A border that jumped would only ever
    // measure near 0 or near the bare distance.
    halfWay = halfWay || (coming > 15 && coming < bare - 15 && going > 15 && going < bare - 15);
    QTest::qWait(5);
  }
  EXPECT_TRUE(halfWay) << "no frame showed the border on its way from one thumbnail to the next";
  const QImage after = strip->grab().toImage();
  EXPECT_LT(borderDistance(after, 1), 30);
  EXPECT_GT(borderDistance(after, 0), bare - 30);
  appearance.animations = animated;
  theme::Appearance::setCurrent(appearance);
}

TEST_F(ImageViewerPageTest, ZoomKeysDoubleClickDragAndEscape) {
  ImageViewerScreen* screen = open(png(QStringLiteral("zoom.png")));
  // Each key adds 0.5, so eighteen steps from 1.0 reach exactly the upper limit of 10.0, and the
  // next one must change nothing.
  for (int i = 0; i < 18; ++i) key(screen, Qt::Key_Equal);
  EXPECT_DOUBLE_EQ(screen->viewScale(), 10.0);
  key(screen, Qt::Key_Plus);
  EXPECT_DOUBLE_EQ(screen->viewScale(), 10.0);
  key(screen, Qt::Key_0);
  EXPECT_TRUE(screen->viewTransform().isIdentity());
  key(screen, Qt::Key_Minus);
  EXPECT_DOUBLE_EQ(screen->viewScale(), 0.5);
  key(screen, Qt::Key_Minus);
  key(screen, Qt::Key_Minus);
  // The second press would lead from 0.5 to 0 and stops at the lower limit of 0.1; the third stays
  // there. The next step up counts from the limit, giving 0.6 and not 0.5.
  EXPECT_DOUBLE_EQ(screen->viewScale(), 0.1);
  key(screen, Qt::Key_Equal);
  EXPECT_DOUBLE_EQ(screen->viewScale(), 0.6);
  key(screen, Qt::Key_0);

  // A double click on the fitted image doubles it about the pointer; a second one fits it again.
  QWidget* canvas = screen->canvas();
  const QPoint at(300, 250);
  QTest::mouseDClick(canvas, Qt::LeftButton, {}, at);
  // The transform works in page coordinates, and the page starts at (40, 52) on the canvas, so the
  // pointer is at (260, 198). Zooming about it must map that point to itself: 2 x 260 - 260 = 260.
  const QPointF inPage = QPointF(at) - QPointF(40, 52);
  EXPECT_DOUBLE_EQ(screen->viewScale(), 2.0);
  EXPECT_EQ(screen->viewTransform().map(inPage), inPage);
  // A drag pans, never past the image's edges; the zoom buttons then drop the pan.
  QTest::mousePress(canvas, Qt::LeftButton, {}, at);
  // Far beyond what the image allows. Dragging right and down can only bring its left and top
  // edges back to the page's, which is a translation of 0.
  QTest::mouseMove(canvas, at + QPoint(5000, 5000));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, at + QPoint(5000, 5000));
  EXPECT_DOUBLE_EQ(screen->viewTransform().dx(), 0.0);
  EXPECT_DOUBLE_EQ(screen->viewTransform().dy(), 0.0);
  QTest::mouseDClick(canvas, Qt::LeftButton, {}, at);
  EXPECT_TRUE(screen->viewTransform().isIdentity());
  QTest::mouseDClick(canvas, Qt::LeftButton, {}, at);
  screen->zoomIn();
  // One step up from 2.0. Comparing the whole transform also shows that the shift left by the
  // double click is gone.
  EXPECT_EQ(screen->viewTransform(), QTransform::fromScale(2.5, 2.5));

  key(screen, Qt::Key_Escape);
  EXPECT_EQ(s_->layer->pageCount(), 0);
}

TEST_F(ImageViewerPageTest, TheChromeHidesAfterThreeSecondsAndATapToggles) {
  ImageViewerScreen* screen = open(png(QStringLiteral("chrome.png")));
  EXPECT_TRUE(screen->chromeVisible());
  // Slightly more than the three seconds after which the chrome hides.
  runFor(3300ms);
  EXPECT_FALSE(screen->chromeVisible());
  QWidget* canvas = screen->canvas();
  QTest::mouseMove(canvas, QPoint(200, 200));
  // The event is built by hand and sent directly to the canvas, so the check right after it does
  // not depend on the platform delivering the simulated move.
  QMouseEvent move(QEvent::MouseMove, QPointF(210, 210), canvas->mapToGlobal(QPointF(210, 210)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(canvas, &move);
  EXPECT_TRUE(screen->chromeVisible());
  runFor(2000ms);
  // Four seconds pass between the mouse move and the next check, longer than the hiding delay, so
  // the chrome is still there only if this key restarted the timer half-way.
  key(screen, Qt::Key_Space);  // ignored, but shows the chrome and restarts the timer
  runFor(2000ms);
  EXPECT_TRUE(screen->chromeVisible());
  QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(400, 300));
  EXPECT_FALSE(screen->chromeVisible());
  // Without this pause the two clicks could be taken for a double click, which zooms instead of
  // toggling the chrome.
  QTest::qWait(QApplication::doubleClickInterval() + 20);
  QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(400, 300));
  EXPECT_TRUE(screen->chromeVisible());
}

TEST_F(ImageViewerPageTest, TheInformationDialogDescribesTheCurrentImage) {
  QList<downloads::DownloadEntity> gallery = {png(QStringLiteral("info one.png")), png(QStringLiteral("info two.png"))};
  // Differs from the real file size on purpose: 1536 / 1024 is the expected "1.50 KB", so the
  // dialog must take the size from the record.
  gallery[1].totalBytes = 1536;
  ImageViewerScreen* screen = open(gallery[1], gallery);
  screen->findChild<QToolButton*>(QStringLiteral("image_viewer_info_button"))->click();
  QDialog* dialog = screen->infoDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(runUntil([&] { return dialog->isVisible(); }, 2s));
  QStringList texts;
  for (const QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
  for (const QString& expected :
       {AppLocalizations::playerImageInformation(), QStringLiteral("info two.png"), QStringLiteral("1.50 KB"), folder(),
        QStringLiteral(".PNG"), AppLocalizations::playerInfoImagePosition(2, 2)})
    EXPECT_TRUE(texts.contains(expected)) << expected.toStdString() << " in " << texts.join(" | ").toStdString();
  dialog->findChild<QPushButton*>(QStringLiteral("image_viewer_info_close"))->click();
  // The dialog may be destroyed by now, so only the screen is asked and the local pointer is not
  // touched again.
  EXPECT_TRUE(runUntil([&] { return !screen->infoDialog(); }, 2s));
}

TEST_F(ImageViewerPageTest, ShowInFolderReachesTheFileManagerAndOnlyACleanExitIsSuccess) {
  // The file exists but cannot be decoded, so the error view appears while there is still a real
  // item for the file manager to show.
  write(QStringLiteral("unreadable.jpg"), QByteArray("not a picture"));
  const downloads::DownloadEntity broken = record(QStringLiteral("unreadable.jpg"));
  testing::FakeFileManager files;
  ASSERT_TRUE(files.start());
  ImageViewerScreen* screen = open(broken);
  ASSERT_TRUE(screen->showsErrorView());
  screen->findChild<QPushButton*>(QStringLiteral("image_viewer_show_in_folder"))->click();
  ASSERT_TRUE(runUntil([&] { return !files.shownItems.isEmpty(); }, 10s));
  EXPECT_EQ(files.shownItems.front(),
            QStringList{QUrl::fromLocalFile(QDir(folder()).filePath(QStringLiteral("unreadable.jpg"))).toString(QUrl::FullyEncoded)});
  // Gives a late error message time to arrive; otherwise the empty list would prove little.
  runFor(200ms);
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join(" | ").toStdString();

  // The file manager refuses and the folder's opener exits 1: a failure, with its message.
  const core::FileManagerCommands saved = core::ProcessHelper::fileManagerCommands();
  core::FileManagerCommands failing = saved;
  // The standard command that does nothing and exits with 1, standing in for a folder opener that
  // fails.
  failing.opener = QStandardPaths::findExecutable(QStringLiteral("false"));
  core::ProcessHelper::setFileManagerCommands(failing);
  // Both ways have to fail, the file manager and the opener after it, for a message to be due.
  files.answer = testing::FakeFileManager::Answer::error;
  awaitTask(screen->showInFolder(broken));
  // The commands are set for the whole process, so they are restored before the assertions, which
  // could leave the test early.
  core::ProcessHelper::setFileManagerCommands(saved);
  ASSERT_EQ(errors_.size(), 1);
  // The message ends in details that vary, so only its first 10 characters are compared with the
  // translated text.
  EXPECT_TRUE(errors_.front().startsWith(AppLocalizations::downloadsFailedToOpenLocation(QString()).left(10)))
      << errors_.front().toStdString();
}

TEST_F(ImageViewerPageTest, TextsFollowALiveLanguageSwitch) {
  const downloads::DownloadEntity first = png(QStringLiteral("words a.png"));
  const downloads::DownloadEntity second = png(QStringLiteral("words b.png"));
  // The screen is handed over without being put on the layer, so it gets a size of its own. Two
  // pictures make it a carousel, which brings in the counter and the carousel hints.
  const QStringList differences = testing::liveSwitchDifferences([&]() -> QWidget* {
    ImageViewerScreenInputs inputs;
    inputs.download = first;
    inputs.carouselDownloads = {first, second};
    ImageViewerScreenDependencies deps;
    deps.decodeBound = kViewerBound;
    auto* screen = new ImageViewerScreen(std::move(inputs), std::move(deps));
    screen->resize(900, 600);
    return screen;
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join("\n").toStdString();
}

TEST_F(ImageViewerPageTest, Screenshots) {
  QList<downloads::DownloadEntity> gallery;
  for (int i = 0; i < 6; ++i)
    gallery << png(QStringLiteral("shot %1.png").arg(i + 1), QSize(900, 600), QColor::fromHsv(i * 50, 140, 210));
  const downloads::DownloadEntity gone = record(QStringLiteral("vanished picture.png"), 4096);
  struct Pass {
    theme::Brightness brightness;
    bool rtl;
    const char* name;
  } passes[] = {{theme::Brightness::light, false, "light"},
                {theme::Brightness::dark, false, "dark"},
                {theme::Brightness::dark, true, "dark_rtl"}};
  for (const Pass& pass : passes) {
    // Theme, language and direction are all set before a screen is opened, so each page is built
    // under the settings it is captured with.
    theme::AppTheme::apply(theme::AppTheme::themeFor(pass.brightness, false, core::Brand::tarnu), false);
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(pass.rtl ? QStringLiteral("ar") : QStringLiteral("en")));
    QApplication::setLayoutDirection(pass.rtl ? Qt::RightToLeft : Qt::LeftToRight);
    ImageViewerScreen* single = open(gallery[0]);
    shoot(single, QStringLiteral("single_") + QLatin1String(pass.name));
    s_->layer->leave(single);
    ImageViewerScreen* carousel = open(gallery[2], gallery);
    shoot(carousel, QStringLiteral("carousel_") + QLatin1String(pass.name));
    carousel->showImageInfo();
    runFor(300ms);
    if (carousel->infoDialog()) {
      const QDir dir(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("image_viewer")));
      // The dialog is a window of its own and would be missing from a grab of the main window. Its
      // folder already exists, made by the carousel shot before it.
      EXPECT_TRUE(carousel->infoDialog()->grab().save(dir.filePath(QStringLiteral("info_") + QLatin1String(pass.name) + ".png")));
      carousel->infoDialog()->close();
    }
    s_->layer->leave(carousel);
    ImageViewerScreen* error = open(gone);
    shoot(error, QStringLiteral("error_") + QLatin1String(pass.name));
    s_->layer->leave(error);
    QCoreApplication::processEvents();
  }
  // Direction, language and theme hold for the whole application, so they go back to
  // left-to-right, English and light for whatever runs next.
  QApplication::setLayoutDirection(Qt::LeftToRight);
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  theme::AppTheme::apply(theme::AppTheme::themeFor(theme::Brightness::light, false, core::Brand::tarnu), false);
}

}  // namespace
}  // namespace app::player
