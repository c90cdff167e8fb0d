// The image viewer's decisions without a window: where a carousel opens, the zoom steps, the keys,
// the filmstrip's offset, the information's format and the decode size.

#include "features/player/domain/image_viewer_rules.h"

#include <gtest/gtest.h>

namespace app::player {
namespace {

// The name and folder are the same by default, so entities made here differ only by id unless a
// test passes a name, and expected paths can be spelled out as /srv/pictures/....
downloads::DownloadEntity image(qint64 id, const QString& name = QStringLiteral("a.png")) {
  downloads::DownloadEntity d;
  d.id = id;
  d.filename = name;
  d.savePath = QStringLiteral("/srv/pictures");
  return d;
}

TEST(ImageViewerRulesTest, TheCarouselOpensAtTheDownloadOrAtTheFirstImage) {
  const QList<downloads::DownloadEntity> three = {image(1), image(2), image(3)};
  // The three images share one name and folder, so only the id can tell them apart: id 3 sits at
  // index 2, while the unknown id 9 and an empty list both fall back to 0.
  EXPECT_EQ(imageViewerStartIndex(image(3), three), 2);
  EXPECT_EQ(imageViewerStartIndex(image(9), three), 0);
  EXPECT_EQ(imageViewerStartIndex(image(3), {}), 0);
  // With no carousel the list still holds one image, so index 0 stays valid.
  EXPECT_EQ(imageViewerImages(image(3), {}).size(), 1);
  EXPECT_EQ(imageViewerImages(image(3), three).size(), 3);
}

TEST(ImageViewerRulesTest, ZoomStepsByHalfWithinTheLimits) {
  double scale = 1.0;
  EXPECT_DOUBLE_EQ(zoomedInScale(scale), 1.5);
  // Eighteen steps of 0.5 take 1.0 exactly to the ceiling (1 + 18 * 0.5 = 10), so one more step
  // must change nothing.
  for (int i = 0; i < 18; ++i) scale = zoomedInScale(scale);
  EXPECT_DOUBLE_EQ(scale, 10.0);
  EXPECT_DOUBLE_EQ(zoomedInScale(scale), 10.0);
  EXPECT_DOUBLE_EQ(zoomedOutScale(1.0), 0.5);
  // 0.5 - 0.5 would be a scale of zero, so the floor of 0.1 applies. Stepping in from there gives
  // 0.6, not 0.5: the steps do not snap back to multiples of a half.
  EXPECT_DOUBLE_EQ(zoomedOutScale(0.5), 0.1);
  EXPECT_DOUBLE_EQ(zoomedOutScale(0.1), 0.1);
  EXPECT_DOUBLE_EQ(zoomedInScale(0.1), 0.6);
}

TEST(ImageViewerRulesTest, KeysActOnlyWhereThePageAllows) {
  using A = ImageViewerKeyAction;
  struct Case {
    int key;
    bool carousel;
    int index;
    int count;
    A action;
  } cases[] = {
      {Qt::Key_Left, true, 1, 3, A::previous}, {Qt::Key_Left, true, 0, 3, A::ignored},
      {Qt::Key_Left, false, 0, 1, A::ignored}, {Qt::Key_Right, true, 1, 3, A::next},
      {Qt::Key_Right, true, 2, 3, A::ignored}, {Qt::Key_Right, false, 0, 1, A::ignored},
      {Qt::Key_Escape, false, 0, 1, A::close}, {Qt::Key_Equal, false, 0, 1, A::zoomIn},
      {Qt::Key_Plus, true, 0, 3, A::zoomIn},   {Qt::Key_Minus, false, 0, 1, A::zoomOut},
      {Qt::Key_0, false, 0, 1, A::resetZoom},  {Qt::Key_Space, true, 1, 3, A::ignored},
  };
  for (const Case& c : cases)
    EXPECT_EQ(imageViewerKeyAction(c.key, c.carousel, c.index, c.count), c.action) << c.key << " at " << c.index;
}

TEST(ImageViewerRulesTest, TheFilmstripCentresTheIndexWithinItsExtent) {
  // The target is index * 64 - half the viewport + 32, held between 0 and the extent. Index 0
  // gives -368 and becomes 0, index 20 gives 912, and index 100 gives 6032 and becomes 2000.
  EXPECT_EQ(filmstripScrollTarget(0, 800, 2000), 0);
  EXPECT_EQ(filmstripScrollTarget(20, 800, 2000), 20 * 64 - 400 + 32);
  EXPECT_EQ(filmstripScrollTarget(100, 800, 2000), 2000);
  EXPECT_EQ(filmstripScrollTarget(5, 800, 0), 0);
}

TEST(ImageViewerRulesTest, FormatPathAndDecodeSize) {
  EXPECT_EQ(imageInfoFormat(image(1, QStringLiteral("Holiday.Beach.jpeg"))), QStringLiteral(".JPEG"));
  EXPECT_EQ(imageInfoFormat(image(1, QStringLiteral("noextension"))), QString());
  EXPECT_EQ(imageFilePath(image(1, QStringLiteral("a.png"))), QStringLiteral("/srv/pictures/a.png"));
  // A name from a site that would leave the folder has no file.
  EXPECT_EQ(imageFilePath(image(1, QStringLiteral("../../etc/x.png"))), std::nullopt);

  const QSize screen(1920, 1080);
  EXPECT_EQ(imageDecodeSize(QSize(800, 600), screen, false), QSize(800, 600));
  // The height is the tighter limit here: 6000 * 1080 / 4000 = 1620. An image that already fits
  // keeps its own size unless the last argument is true; then 100x50 grows by 19.2 to 1920x960.
  EXPECT_EQ(imageDecodeSize(QSize(6000, 4000), screen, false), QSize(1620, 1080));
  EXPECT_EQ(imageDecodeSize(QSize(30000, 30000), screen, false), QSize(1080, 1080));
  EXPECT_EQ(imageDecodeSize(QSize(100, 50), screen, true), QSize(1920, 960));
}

}  // namespace
}  // namespace app::player
