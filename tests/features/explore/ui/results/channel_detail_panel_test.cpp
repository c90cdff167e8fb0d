// The channel card of the detail pane on its own: the follow button's table, the avatar's picture
// from loopback and the addresses it never asks for, the brand's corners, and titles that stay
// plain text on at most two lines.

#include "features/explore/ui/results/channel_detail_panel.h"

#include "core/config/brand_config.h"
#include "core/l10n/localization_layer.h"
#include "support/loopback_http_server.h"
#include "widgets/controls/download_row_images.h"

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

namespace app::explore {
namespace {

// Carries no thumbnail, so the avatar has nothing to ask for unless a test sets one.
YouTubeSearchResult channelResult(const QString& title = QStringLiteral("Good")) {
  YouTubeSearchResult r;
  r.id = QStringLiteral("UCgood");
  r.channelId = QStringLiteral("UCgood");
  r.title = title;
  r.url = QStringLiteral("https://www.youtube.com/@good");
  return r;
}

// The pictures and the follow list are declared before the panel, which holds a pointer to the one
// and appends to the other; they are therefore destroyed after it. The null second argument means
// that no channel record is fetched.
struct CardFixture {
  controls::DownloadRowImages images;
  QList<following::ChannelInfo> follows;
  ChannelDetailPanel panel{&images, nullptr, [this](following::ChannelInfo info) { follows << info; }};

  CardFixture() {
    // The labels are compared as English literals, so the language has to be loaded before the
    // panel builds its texts.
    EXPECT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
    panel.resize(420, 800);
    panel.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
  }
};

TEST(ChannelDetailPanelTest, TheFollowButtonTakesEachStateOfItsTable) {
  CardFixture f;
  following::SubscribedChannel good;
  good.channelId = QStringLiteral("UCgood");
  using Look = ChannelFollowButton::Look;
  // Busy decides the look whether or not the channel is followed, while the label goes on telling
  // which of the two it is: a followed channel that is busy still reads "Following".
  const struct {
    std::optional<QList<following::SubscribedChannel>> followed;
    bool busy;
    Look look;
    const char* label;
  } cases[] = {
      // A list that could not be read counts as not followed: the button stays enabled.
      {std::nullopt, false, Look::follow, "Follow channel"},
      {QList<following::SubscribedChannel>{}, false, Look::follow, "Follow channel"},
      {QList<following::SubscribedChannel>{good}, false, Look::following, "Following"},
      {QList<following::SubscribedChannel>{}, true, Look::busy, "Follow channel"},
      {QList<following::SubscribedChannel>{good}, true, Look::busy, "Following"},
  };
  for (const auto& c : cases) {
    f.panel.setInputs({channelResult(), c.followed, c.busy});
    ChannelFollowButton* button = f.panel.followButton();
    EXPECT_EQ(button->look(), c.look) << c.label;
    EXPECT_EQ(button->isEnabled(), c.look == Look::follow) << c.label;
    EXPECT_EQ(button->text(), QString::fromUtf8(c.label));
    // The press is sent in all five cases. A disabled button swallows it, so the count after the
    // loop tells which cases accepted one.
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Only the two enabled presses followed, with the result's record (nothing was fetched).
  ASSERT_EQ(f.follows.size(), 2);
  // The record passed on is built from the search result alone: its id and its address as
  // webpageUrl.
  EXPECT_EQ(f.follows[0].id, QStringLiteral("UCgood"));
  EXPECT_EQ(f.follows[0].webpageUrl, QStringLiteral("https://www.youtube.com/@good"));
  // Without a fetch there is nothing loading: the description falls back at once.
  EXPECT_EQ(f.panel.descriptionText(), QStringLiteral("Channel"));
  // The button spans the card.
  EXPECT_GT(f.panel.followButton()->width(), f.panel.card()->width() - 60);
}

// Encodes a plain picture in memory. PNG is lossless, so the colour can be checked again after
// drawing.
QByteArray avatarPngBytes(QColor colour) {
  QImage image(120, 120, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(ChannelDetailPanelTest, TheAvatarShowsALoopbackPictureAndAsksForNothingElse) {
  testing::LoopbackHttpServer server;
  server.setBehavior(QStringLiteral("/face.png"), {.body = avatarPngBytes(Qt::red)});
  server.setBehavior(QStringLiteral("/bad.jpg"), {.body = QByteArrayLiteral("not an image")});
  CardFixture f;
  // The working picture comes last, because the avatar is grabbed after the loop and has to show
  // it then. "bad.jpg" has an address that may be asked for and a body that does not decode, which
  // separates a refused address from a failed picture.
  const struct {
    std::optional<QString> thumbnail;
    bool asked;
    bool picture;
  } cases[] = {
      {QStringLiteral("javascript:alert(1)"), false, false},
      {QStringLiteral("file:///etc/passwd"), false, false},
      {QStringLiteral("   "), false, false},
      {std::nullopt, false, false},
      {server.url(QStringLiteral("/bad.jpg")), true, false},
      {server.url(QStringLiteral("/face.png")), true, true},
  };
  for (const auto& c : cases) {
    YouTubeSearchResult r = channelResult();
    r.thumbnail = c.thumbnail;
    f.panel.setInputs({r, std::nullopt, false});
    // Paints at once and not on a later event, so the checks below see the avatar after it has
    // drawn this case's input.
    f.panel.avatar()->repaint();
    // An empty source means the address was turned down before any load; blank text counts as no
    // address.
    EXPECT_EQ(!f.panel.avatar()->source().isEmpty(), c.asked) << c.thumbnail.value_or(QStringLiteral("none")).toStdString();
    if (c.picture) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return f.panel.avatar()->showsPicture(); }, 10000));
    } else {
      QCoreApplication::processEvents();
      EXPECT_FALSE(f.panel.avatar()->showsPicture());
    }
  }
  const QImage shot = f.panel.avatar()->grab().toImage();
  // The centre lies clear of the rounded corners. The limits leave room for scaling and smoothing
  // of the pure red.
  const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
  EXPECT_GT(centre.red(), 200);
  EXPECT_LT(centre.green(), 40);
  // Repeated requests for the two pictures are allowed; a request for any other path fails.
  for (const auto& request : server.requests()) {
    EXPECT_TRUE(request.path == QLatin1String("/face.png") || request.path == QLatin1String("/bad.jpg"));
  }
}

TEST(ChannelDetailPanelTest, CardsAndButtonsTakeTheBrandsCorners) {
  const struct {
    core::Brand brand;
    int card;
    int button;
  } cases[] = {
      {core::Brand::tarnu, 3, 3},
      {core::Brand::brantiko, 12, 999},
      {core::Brand::dorvick, 12, 10},
      {core::Brand::pelmor, 12, 10},
  };
  for (const auto& c : cases) {
    // The radii are static functions of the brand, so no panel or theme is needed. The brand's
    // name is streamed to tell which row of the table failed.
    EXPECT_EQ(ChannelAvatar::radius(c.brand), c.card) << core::brandName(c.brand).toStdString();
    EXPECT_EQ(ChannelFollowButton::radius(c.brand), c.button) << core::brandName(c.brand).toStdString();
  }
}

TEST(ChannelDetailPanelTest, HostileTitlesStayPlainTextOnAtMostTwoLines) {
  CardFixture f;
  // Joins markup, a right-to-left override with its closing mark, a line break and 10000 letters
  // without a space, which word wrapping alone cannot break into lines.
  const QString hostile = QStringLiteral("<b>bold</b> \u202eevil\u202c line\nbreak ") + QString(10000, u'x');
  f.panel.setInputs({channelResult(hostile), std::nullopt, false});
  QCoreApplication::processEvents();
  QWidget* title = f.panel.findChild<QWidget*>(QStringLiteral("channel-detail-title"));
  ASSERT_NE(title, nullptr);
  // Two line spacings of the title's own font are the limit, so the check holds for whatever font
  // the platform picks.
  EXPECT_LE(title->height(), 2 * QFontMetrics(title->font()).lineSpacing());
  EXPECT_FALSE(f.panel.titleText().contains(QChar(0x202e)));
  EXPECT_FALSE(f.panel.titleText().contains(u'\n'));
  // The long word must not push the card past its maximum width either.
  EXPECT_LE(f.panel.card()->width(), ChannelDetailPanel::kMaxCardWidth);
}

}  // namespace
}  // namespace app::explore
