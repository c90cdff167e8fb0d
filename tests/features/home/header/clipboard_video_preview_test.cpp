// The clipboard preview card: the compact link, which picture it tries and falls back to, and
// what it shows when the picture is missing, too big, broken or not a web address. Pictures come
// from a loopback server; the standard thumbnail host points there too.

#include "features/home/header/clipboard_video_preview.h"

#include "features/downloads/records/video_preview.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/l10n/language_setup.h"

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using controls::AppCachedImage;

// Each case varies only the platform, the picture address and the id, while the link and title
// stay fixed. Later expectations such as "youtube.com/watch?v=abc" come from these fixed values,
// so changing them here breaks the card's text checks.
downloads::VideoPreview clipboardTestPreview(core::VideoPlatform platform, std::optional<QString> thumbnail,
                                             std::optional<QString> id = std::nullopt) {
  downloads::VideoPreview preview;
  preview.rawUrl = QStringLiteral("https://www.youtube.com/watch?v=abc");
  preview.platform = platform;
  preview.itemId = std::move(id);
  // The outer spaces matter: the last widget test expects "A title" from this value, which is how
  // trimming gets checked.
  preview.title = QStringLiteral("  A title  ");
  preview.thumbnailUrl = std::move(thumbnail);
  preview.hasFetchedMetadata = true;
  return preview;
}

// Encodes a real 64 by 36 picture in memory, so the loopback server can serve bytes that decode.
// The buffer writes straight into `bytes` and has to be open for writing before the save.
QByteArray clipboardTestPng() {
  QImage image(64, 36, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(ClipboardVideoPreviewTest, CompactLinkKeepsHostPathAndQueryOnly) {
  struct Case {
    QString text;
    QString compact;
  };
  const Case cases[] = {
      {QStringLiteral("https://www.youtube.com/watch?v=abc&t=3#frag"), QStringLiteral("youtube.com/watch?v=abc&t=3")},
      {QStringLiteral("https://user:pw@vimeo.com:8443/"), QStringLiteral("vimeo.com")},
      {QStringLiteral("http://www2.example.com/a"), QStringLiteral("www2.example.com/a")},
      {QStringLiteral("https://example.com"), QStringLiteral("example.com")},
      {QStringLiteral("not a link"), QStringLiteral("not a link")},
      {QStringLiteral("www.youtube.com/watch"), QStringLiteral("www.youtube.com/watch")},
      {QString(), QString()},
  };
  for (const Case& c : cases) EXPECT_EQ(compactPreviewUrl(c.text), c.compact) << c.text.toStdString();
}

// A source pair holds the address to try first and the one to try after it fails. YouTube with an
// id gets host + "vi/abc/hqdefault.jpg" as its second address. A refused address such as file:
// moves that standard picture up to first place, but a blank address yields no sources at all,
// even with an id. An id of only spaces counts as no id.
TEST(ClipboardVideoPreviewTest, ThumbnailSourcesFetchOnlyWebPictures) {
  using core::VideoPlatform;
  // The host ends in a slash and the expected addresses have a single slash before "vi", so the
  // join must not double it. The row that already has the standard picture uses x.test instead, so
  // a repeat is recognised even on another host.
  const QString host = QStringLiteral("https://img.test/");
  struct Case {
    const char* name;
    downloads::VideoPreview preview;
    PreviewThumbnailSources sources;
  };
  const Case cases[] = {
      {"youtube falls back to the standard picture",
       clipboardTestPreview(VideoPlatform::youtube, QStringLiteral("https://x.test/t.jpg"), QStringLiteral("abc")),
       {QStringLiteral("https://x.test/t.jpg"), QStringLiteral("https://img.test/vi/abc/hqdefault.jpg")}},
      {"already the standard picture",
       clipboardTestPreview(VideoPlatform::youtube, QStringLiteral("https://x.test/vi/abc/hqdefault.jpg"),
                            QStringLiteral("abc")),
       {QStringLiteral("https://x.test/vi/abc/hqdefault.jpg"), QString()}},
      {"another platform has no second picture",
       clipboardTestPreview(VideoPlatform::vimeo, QStringLiteral("https://x.test/t.jpg"), QStringLiteral("abc")),
       {QStringLiteral("https://x.test/t.jpg"), QString()}},
      {"a local file is never read", clipboardTestPreview(VideoPlatform::vimeo, QStringLiteral("/etc/passwd")), {}},
      {"nor javascript", clipboardTestPreview(VideoPlatform::vimeo, QStringLiteral("javascript:alert(1)")), {}},
      {"a local file on youtube goes to the standard picture",
       clipboardTestPreview(VideoPlatform::youtube, QStringLiteral("file:///tmp/x.jpg"), QStringLiteral("abc")),
       {QStringLiteral("https://img.test/vi/abc/hqdefault.jpg"), QString()}},
      {"a blank address", clipboardTestPreview(VideoPlatform::youtube, QStringLiteral("  "), QStringLiteral("abc")), {}},
      {"no id", clipboardTestPreview(VideoPlatform::youtube, QStringLiteral("https://x.test/t.jpg"), QStringLiteral(" ")),
       {QStringLiteral("https://x.test/t.jpg"), QString()}},
  };
  for (const Case& c : cases) EXPECT_EQ(previewThumbnailSources(c.preview, host), c.sources) << c.name;
}

class ClipboardVideoPreviewWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override { l10n::activateLanguage(QStringLiteral("en")); }

  // Shows the card and waits for its picture to settle.
  std::unique_ptr<ClipboardVideoPreview> showCard(const downloads::VideoPreview& preview) {
    // The server's base URL stands in for the standard thumbnail host, so the second picture is
    // requested from the loopback too. The callback captures the fixture, so a card must not
    // outlive it; the tests keep their cards in local variables.
    auto card = std::make_unique<ClipboardVideoPreview>(preview, 64, [this] { ++clears_; }, nullptr, server_.baseUrl());
    card->resize(600, 64);
    card->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(card.get()));
    // A card without a usable address has no thumbnail, so there is nothing to wait for. The wait
    // covers the first picture only, and a test that expects a second one has to wait for that
    // itself. A timeout is not reported here but shows up in the state the test checks next.
    if (AppCachedImage* image = card->thumbnail()) {
      (void)app::testing::runUntil([&] { return image->state() != AppCachedImage::State::loading; }, 20s);
    }
    return card;
  }

  // GoogleTest builds a new fixture for each test, so the routes, the request log and the clear
  // count start fresh every time.
  app::testing::LoopbackHttpServer server_;
  int clears_ = 0;
};

TEST_F(ClipboardVideoPreviewWidgetTest, APictureThatCannotShowFallsBackToThePlatformIcon) {
  server_.addBody(QStringLiteral("/broken.jpg"), QByteArray("not a picture at all"), "image/jpeg");
  // 50 * 1024 * 1024 is 52,428,800 bytes, sent whole from memory.
  server_.addBody(QStringLiteral("/huge.jpg"), QByteArray(50 * 1024 * 1024, 'x'), "image/jpeg");
  server_.setStatus(QStringLiteral("/missing.jpg"), 404);
  // Vimeo has no standard picture to try next, so each failure leads straight to the platform
  // icon.
  for (const QString& path : {QStringLiteral("/missing.jpg"), QStringLiteral("/huge.jpg"), QStringLiteral("/broken.jpg")}) {
    auto card = showCard(clipboardTestPreview(core::VideoPlatform::vimeo, server_.url(path)));
    // Stops the test before the next line dereferences a null thumbnail.
    ASSERT_NE(card->thumbnail(), nullptr);
    EXPECT_EQ(card->thumbnail()->state(), AppCachedImage::State::fallback) << path.toStdString();
    EXPECT_NE(card->platformFallback(), nullptr) << path.toStdString();
  }
}

TEST_F(ClipboardVideoPreviewWidgetTest, YoutubeTriesTheStandardPictureBeforeTheIcon) {
  server_.setStatus(QStringLiteral("/own.jpg"), 404);
  server_.addBody(QStringLiteral("/vi/abc/hqdefault.jpg"), clipboardTestPng(), "image/png");
  auto card = showCard(clipboardTestPreview(core::VideoPlatform::youtube, server_.url(QStringLiteral("/own.jpg")),
                                            QStringLiteral("abc")));
  // showCard returns once the first picture has settled, which can be before the second request
  // arrives. Waiting for the count proves that the standard address was really asked for.
  ASSERT_TRUE(app::testing::runUntil([&] { return server_.requestCount(QStringLiteral("/vi/abc/hqdefault.jpg")) > 0; }, 10s));
  auto* second = card->thumbnail()->fallbackWidget();
  // A fallback widget could also be the plain icon. This check shows that it is another cached
  // image, and the static_cast below relies on it.
  ASSERT_NE(qobject_cast<AppCachedImage*>(second), nullptr);
  ASSERT_TRUE(app::testing::runUntil(
      [&] { return static_cast<AppCachedImage*>(second)->state() == AppCachedImage::State::image; }, 10s));
  // While the second picture shows, no platform icon may exist.
  EXPECT_EQ(card->platformFallback(), nullptr);
}

// Here the thumbnail is null, unlike a failed download, where the image exists in its fallback
// state. The icon is therefore present without any loading phase.
TEST_F(ClipboardVideoPreviewWidgetTest, NonWebAndBlankPicturesShowTheIconAtOnceWithoutARequest) {
  for (const QString& address : {QStringLiteral("file:///etc/hostname"), QStringLiteral(""), QStringLiteral("data:image/png;base64,AAAA")}) {
    auto card = showCard(clipboardTestPreview(core::VideoPlatform::tiktok, address));
    EXPECT_EQ(card->thumbnail(), nullptr) << address.toStdString();
    EXPECT_NE(card->platformFallback(), nullptr) << address.toStdString();
  }
  // The server is shared by the cards of the loop, so one check at the end covers all three
  // addresses.
  EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(ClipboardVideoPreviewWidgetTest, TextsAccessibleLabelAndClear) {
  downloads::VideoPreview untitled = clipboardTestPreview(core::VideoPlatform::youtube, std::nullopt);
  untitled.title.reset();
  auto card = showCard(untitled);
  EXPECT_EQ(card->titleText(), QString());
  // Without a title the label still keeps the platform and its separator, so it ends in a colon
  // and a space.
  EXPECT_EQ(card->accessibleName(), QStringLiteral("YouTube: "));
  EXPECT_EQ(card->subtitleText(), QStringLiteral("YouTube · youtube.com/watch?v=abc"));
  // The click is delivered synchronously, so the callback has already run when the count is read.
  // The card only reports the click and stays alive, which is why its button can still be queried
  // afterwards.
  QTest::mouseClick(card->clearButton(), Qt::LeftButton);
  EXPECT_EQ(clears_, 1);
  EXPECT_EQ(card->clearButton()->toolTip(), QStringLiteral("Clear"));

  auto titled = showCard(clipboardTestPreview(core::VideoPlatform::youtube, std::nullopt));
  EXPECT_EQ(titled->titleText(), QStringLiteral("A title"));
}

}  // namespace
}  // namespace app::home
