/*
 * Checks how AppCachedImage limits, classifies, decodes and shows pictures. The rules tests call
 * its static functions and the decoder directly, without a widget. The others create views on
 * pictures from a loopback HTTP server or a temporary folder, wait in settles() until loading has
 * ended and then look at the state reached. The fixture owns the server and the views, and the
 * views have to go first. Helpers encode the pictures in memory, among them a PNG that declares
 * far more pixels than it carries.
 */
#include "widgets/controls/app_cached_image.h"

#include "core/config/brand_config.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "widgets/controls/shimmer.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtCore/QtEndian>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace app::controls {
namespace {

using namespace std::chrono_literals;
using State = AppCachedImage::State;

// Draws a picture of the given size in two colours and returns it encoded. A new QImage holds
// undefined pixels, so the first fill has to cover the whole area.
QByteArray cachedImageEncoded(int width, int height, const char* format, int quality = 85) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.fillRect(image.rect(), QColor(30, 90, 200));
  painter.fillRect(QRect(0, 0, width / 2, height / 2), QColor(240, 180, 20));
  // Painting has to be finished before save() reads the image.
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format, quality);
  return bytes;
}

// The CRC-32 that PNG chunks carry, worked out bit by bit: start with all ones, feed in the bytes,
// invert at the end. For "IEND" without data it gives 0xAE426082.
quint32 cachedImageCrc(const QByteArray& data) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char byte : data) {
    // char may be signed. Without the cast the byte 0x89 would widen to 0xFFFFFF89 and disturb the
    // upper 24 bits.
    crc ^= static_cast<quint8>(byte);
    // 0u - (crc & 1u) is all ones when the lowest bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

// Builds one PNG chunk: length, type, data, CRC. The length counts the data alone while the CRC
// covers type and data, so 13 bytes of header give a length of 13 and a chunk of 25 bytes.
QByteArray cachedImageChunk(const QByteArray& type, const QByteArray& data) {
  QByteArray out;
  char length[4];
  qToBigEndian<quint32>(static_cast<quint32>(data.size()), length);
  // The size is passed because a short length begins with zero bytes, at which appending a C
  // string would stop.
  out.append(length, 4);
  out.append(type + data);
  char crc[4];
  qToBigEndian<quint32>(cachedImageCrc(type + data), crc);
  out.append(crc, 4);
  return out;
}

// A PNG whose header declares 50,000 x 50,000 pixels with almost no data behind it.
QByteArray declaredGiantPng() {
  QByteArray header(13, '\0');
  // At four bytes a pixel this size asks for 10,000,000,000 bytes once decoded. The three header
  // bytes not set below stay zero, the standard compression and filter without interlacing.
  qToBigEndian<quint32>(50000, header.data());
  qToBigEndian<quint32>(50000, header.data() + 4);
  header[8] = 8;  // bit depth
  header[9] = 6;  // RGBA
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  // The chunks carry correct CRCs, so the header isn't turned down for a checksum before its size
  // is looked at.
  png += cachedImageChunk("IHDR", header);
  png += cachedImageChunk("IDAT", QByteArray::fromHex("789c636000000002000181"));
  png += cachedImageChunk("IEND", {});
  return png;
}

TEST(AppCachedImageRulesTest, BoundsRoundUpClampAndIgnoreWhatCannotBound) {
  const double inf = std::numeric_limits<double>::infinity();
  // A length times its ratio is rounded up and held between 1 and 2048: 100.1 gives 101, 0.2 gives
  // 1 and 3000 gives 2048. A value that is zero, negative, infinite or not a number gives no bound
  // at all, rather than one of 0 or 2048.
  const struct {
    double length;
    double ratio;
    std::optional<int> bound;
  } cases[] = {
      {100, 2, 200}, {3000, 1, 2048}, {0.2, 1, 1}, {100.1, 1, 101}, {inf, 2, std::nullopt}, {100, inf, std::nullopt},
      {std::nan(""), 1, std::nullopt}, {0, 1, std::nullopt}, {-5, 1, std::nullopt}, {100, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppCachedImage::boundedCacheDimension(c.length, c.ratio), c.bound) << c.length << " at " << c.ratio;
  }
  // A network picture gets one bound: the larger side of the widget.
  EXPECT_EQ(AppCachedImage::networkDecodeBound(600, 400), (ImageDecodeBound{600, std::nullopt}));
  EXPECT_EQ(AppCachedImage::networkDecodeBound(400, 600), (ImageDecodeBound{std::nullopt, 600}));
  EXPECT_EQ(AppCachedImage::networkDecodeBound(std::nullopt, 600), (ImageDecodeBound{std::nullopt, 600}));
  // On a tie the width is the bound.
  EXPECT_EQ(AppCachedImage::networkDecodeBound(500, 500), (ImageDecodeBound{500, std::nullopt}));
  // Nothing enlarges; nothing unbounded exceeds 2048 on its longer side.
  EXPECT_EQ(boundedDecodeSize({300, 200}, {600, std::nullopt}), QSize(300, 200));
  // 2048 / 8000 is 0.256, and 4000 times that is 1024.
  EXPECT_EQ(boundedDecodeSize({8000, 4000}, {}), QSize(2048, 1024));
  // 720 * 600 / 1280 is 337.5, rounded up to 338.
  EXPECT_EQ(boundedDecodeSize({1280, 720}, {600, std::nullopt}), QSize(600, 338));
  // With two bounds the tighter one decides: 200 / 720 is less than 600 / 1280, so the width
  // becomes 1280 * 200 / 720, about 355.6, rounded to 356.
  EXPECT_EQ(boundedDecodeSize({1280, 720}, {600, 200}), QSize(356, 200));
}

TEST(AppCachedImageRulesTest, LocalSourcesAreToldFromNetworkOnes) {
  // A drive letter, a share, a leading slash or a file URL makes a source local. A relative path
  // does not, and the "d:" of a drive must not be taken for a URL scheme.
  const struct {
    const char* source;
    bool local;
  } cases[] = {
      {"C:\\Users\\me\\a.png", true},  {"\\\\server\\share\\a.png", true}, {"/home/me/a.png", true},
      {"file:///C:/pics/a.png", true}, {"d:/x.png", true},                   {"https://example.com/a.png", false},
      {"pics/a.png", false},           {"", false},                          {"ftp://host/a.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AppCachedImage::isLocalPath(QString::fromUtf8(c.source)), c.local) << c.source;
  // With a drive letter the slash before it goes and the others become backslashes. Without one,
  // as below, the slashes stay and %20 is decoded to a space.
  EXPECT_EQ(AppCachedImage::localFilePath(QStringLiteral("file:///C:/pics/a.png")), QStringLiteral("C:\\pics\\a.png"));
  EXPECT_EQ(AppCachedImage::localFilePath(QStringLiteral("file:///home/me/a%20b.png")), QStringLiteral("/home/me/a b.png"));
  EXPECT_EQ(AppCachedImage::localFilePath(QStringLiteral("/tmp/x.png")), QStringLiteral("/tmp/x.png"));
}

TEST(AppCachedImageRulesTest, DecodesStayWithinTheBoundAndRefuseWhatIsNotAPicture) {
  const QImage jpeg = decodeImageBounded(cachedImageEncoded(1280, 720, "JPG"), {600, std::nullopt});
  EXPECT_EQ(jpeg.size(), QSize(600, 338));
  // Bounded by height alone: 300 to 150 halves the picture, so the width becomes 100.
  const QImage tall = decodeImageBounded(cachedImageEncoded(200, 300, "PNG"), {std::nullopt, 150});
  EXPECT_EQ(tall.size(), QSize(100, 150));
  QElapsedTimer clock;
  clock.start();
  // Refused with and without a bound: asking for a small result doesn't make the declared size
  // acceptable.
  EXPECT_TRUE(decodeImageBounded(declaredGiantPng(), {600, std::nullopt}).isNull());
  EXPECT_TRUE(decodeImageBounded(declaredGiantPng(), {}).isNull());
  EXPECT_TRUE(decodeImageBounded(QByteArray(), {}).isNull());
  EXPECT_TRUE(decodeImageBounded(QByteArray("<html>not found</html>"), {}).isNull());
  const QByteArray png = cachedImageEncoded(64, 64, "PNG");
  // Twenty bytes are the signature (8), the chunk length and type (4 + 4) and the width (4), so
  // the data ends before the height.
  EXPECT_TRUE(decodeImageBounded(png.left(20), {}).isNull());
}

class AppCachedImageTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    // This override replaces the base fixture's SetUp(), which therefore has to be called here.
    TempDirTest::SetUp();
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
    server_.addBody(QStringLiteral("/photo.jpg"), cachedImageEncoded(1280, 720, "JPG"), "image/jpeg");
    server_.addBody(QStringLiteral("/fallback.png"), cachedImageEncoded(40, 40, "PNG"), "image/png");
    server_.addBody(QStringLiteral("/giant.png"), declaredGiantPng(), "image/png");
    server_.addBody(QStringLiteral("/empty.png"), QByteArray(), "image/png");
    // The content type claims a JPEG but the bytes are none, so the type alone must not decide.
    server_.addBody(QStringLiteral("/corrupt.jpg"), QByteArray(4096, 'x'), "image/jpeg");
    // Points to itself, so following it would never end without a limit.
    server_.setRedirect(QStringLiteral("/loop.png"), QStringLiteral("/loop.png"));
    // Leads from HTTP to a local file, which a server must not be able to have shown.
    server_.setRedirect(QStringLiteral("/to-file.png"), QStringLiteral("file:///etc/hostname"));
  }
  void TearDown() override {
    // The views go while the server still runs, so none of them meets a closed connection on its
    // way out. The event loop then runs briefly for what is still queued.
    views_.clear();
    server_.stop();
    app::testing::runFor(20ms);
  }

  // Creates and shows a view, 300 x 200 unless the options give a finite size. The fixture keeps
  // ownership. The returned pointer holds until TearDown(), also when more views are added,
  // because the vector stores pointers and not the widgets themselves.
  AppCachedImage* view(const QString& source, AppCachedImage::Options options = {}) {
    if (!std::isfinite(options.width)) options.width = 300;
    if (!std::isfinite(options.height)) options.height = 200;
    views_.push_back(std::make_unique<AppCachedImage>(source, options));
    views_.back()->show();
    return views_.back().get();
  }

  // True once loading has ended in any way, with a picture, a fallback or the broken box, so
  // callers check the state afterwards. False means 20 seconds passed without an end.
  static bool settles(AppCachedImage* image) {
    return app::testing::runUntil([image] { return image->state() != State::loading; }, 20s);
  }

  // Declared before the views, so it is destroyed after them.
  app::testing::LoopbackHttpServer server_;
  std::vector<std::unique_ptr<AppCachedImage>> views_;
};

TEST_F(AppCachedImageTest, ANetworkPictureDecodesAtItsBoundedWidthAndASecondViewMakesNoRequest) {
  const QString url = server_.url(QStringLiteral("/photo.jpg"));
  AppCachedImage* first = view(url);
  ASSERT_TRUE(settles(first));
  ASSERT_EQ(first->state(), State::image);
  const qreal ratio = first->devicePixelRatioF();
  // The larger side, 300, is the one bound for a network picture. At a ratio of 1 the height
  // follows as 168.75, rounded to 169, and not as the view's 200.
  EXPECT_EQ(first->image().width(), qRound(300 * ratio));
  EXPECT_EQ(first->image().height(), qRound(300 * ratio * 720.0 / 1280.0));
  AppCachedImage* second = view(url);
  ASSERT_TRUE(settles(second));
  EXPECT_EQ(second->state(), State::image);
  // Both views together cost one request, so the second was served from what the first had
  // fetched.
  EXPECT_EQ(server_.requestCount(QStringLiteral("/photo.jpg")), 1);
}

TEST_F(AppCachedImageTest, FailuresShowTheFallbackSourceTheErrorViewOrTheBrokenBox) {
  AppCachedImage::Options withFallback;
  withFallback.fallbackSource = server_.url(QStringLiteral("/fallback.png"));
  AppCachedImage* missing = view(server_.url(QStringLiteral("/nothing-here.png")), withFallback);
  ASSERT_TRUE(settles(missing));
  ASSERT_EQ(missing->state(), State::fallback);
  // The fallback picture is an AppCachedImage of its own with its own loading, hence the second
  // wait below.
  auto* shown = qobject_cast<AppCachedImage*>(missing->fallbackWidget());
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(settles(shown));
  EXPECT_EQ(shown->state(), State::image);

  AppCachedImage::Options withErrorView;
  // Both kinds of fallback end in State::fallback, so the object name is what shows that the
  // caller's widget was used.
  withErrorView.errorView = [] {
    auto* label = new QWidget;
    label->setObjectName(QStringLiteral("caller_error_view"));
    return label;
  };
  AppCachedImage* custom = view(QStringLiteral("ftp://127.0.0.1/a.png"), withErrorView);
  ASSERT_TRUE(settles(custom));
  EXPECT_EQ(custom->state(), State::fallback);
  EXPECT_EQ(custom->fallbackWidget()->objectName(), QStringLiteral("caller_error_view"));

  // These fail at different points: declared size, empty body, undecodable bytes, endless redirect
  // and redirect away from HTTP. Without a fallback each has to end in the broken box and not stay
  // loading.
  for (const QString& path : {QStringLiteral("/giant.png"), QStringLiteral("/empty.png"), QStringLiteral("/corrupt.jpg"),
                              QStringLiteral("/loop.png"), QStringLiteral("/to-file.png")}) {
    AppCachedImage* broken = view(server_.url(path));
    ASSERT_TRUE(settles(broken)) << path.toStdString();
    EXPECT_EQ(broken->state(), State::broken) << path.toStdString();
  }
  // Other schemes are never fetched.
  for (const QString& source : {QStringLiteral("data:image/png;base64,AAAA"), QStringLiteral("gopher://h/x"),
                                QStringLiteral("   ")}) {
    AppCachedImage* refused = view(source);
    ASSERT_TRUE(settles(refused));
    EXPECT_EQ(refused->state(), State::broken) << source.toStdString();
  }
}

TEST_F(AppCachedImageTest, AStalledResponseShowsTheShimmerAndKeepsTheInterfaceResponsive) {
  server_.addBody(QStringLiteral("/slow.jpg"), cachedImageEncoded(1280, 720, "JPG"), "image/jpeg");
  // Twenty seconds outlast the half second watched below, so the view must still be loading then.
  server_.setStall(QStringLiteral("/slow.jpg"), 100, 20s);
  AppCachedImage* slow = view(server_.url(QStringLiteral("/slow.jpg")));
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
  tick.start(10);
  app::testing::runFor(500ms);
  // A 10 ms timer can fire about 50 times in 500 ms. Asking for more than 20 allows for a busy
  // machine but fails if loading blocks the event loop.
  EXPECT_GT(ticks, 20);
  EXPECT_EQ(slow->state(), State::loading);
  auto* shimmer = slow->findChild<Shimmer*>();
  ASSERT_NE(shimmer, nullptr);
  EXPECT_TRUE(shimmer->isVisible());
}

TEST_F(AppCachedImageTest, LocalPicturesAreReadOnlyFromRegularFiles) {
  const QString photo = tempDir().filePath(QStringLiteral("photo.png"));
  {
    // The block ends before the view is made, which closes the file and writes out what is still
    // buffered.
    QFile file(photo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(cachedImageEncoded(900, 600, "PNG"));
  }
  AppCachedImage::Options box;
  box.width = 300;
  box.height = 100;
  AppCachedImage* local = view(photo, box);
  ASSERT_TRUE(settles(local));
  ASSERT_EQ(local->state(), State::image);
  // Both bounds apply to local files.
  const qreal ratio = local->devicePixelRatioF();
  // 900 x 600 in a box of 300 x 100 shrinks by six to 150 x 100. The network rule, with the width
  // as its one bound, would give 300 x 200.
  EXPECT_EQ(local->image().size(), QSize(qRound(150 * ratio), qRound(100 * ratio)));
  // The path starts with a slash, so this makes a URL with three slashes and an empty host.
  AppCachedImage* viaUrl = view(QStringLiteral("file://") + photo);
  ASSERT_TRUE(settles(viaUrl));
  EXPECT_EQ(viaUrl->state(), State::image);

  const QString fifo = tempDir().filePath(QStringLiteral("trap.png"));
  // Opening a FIFO for reading normally waits for a writer, and none ever comes. A loader that
  // just opened it would hang and settles() would time out.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  AppCachedImage* trap = view(fifo);
  ASSERT_TRUE(settles(trap));
  EXPECT_EQ(trap->state(), State::broken);
  AppCachedImage* folder = view(tempDir().path());
  ASSERT_TRUE(settles(folder));
  EXPECT_EQ(folder->state(), State::broken);

  AppCachedImage::Options withFallback;
  withFallback.fallbackSource = server_.url(QStringLiteral("/fallback.png"));
  // A missing local file may fall back to a network picture.
  AppCachedImage* gone = view(tempDir().filePath(QStringLiteral("gone.png")), withFallback);
  ASSERT_TRUE(settles(gone));
  EXPECT_EQ(gone->state(), State::fallback);
}

}  // namespace
}  // namespace app::controls
