// The detail panel of a selected video in a real window: its quality section in each state, the
// cards and the footer that request the one download (and do nothing while preparing), the
// fallback of the preview picture, the brand's footer corners and titles that stay plain text.

#include "features/explore/ui/results/video_detail_panel.h"

#include "features/explore/ui/results/video_preview_dialog.h"

#include "core/config/brand_config.h"
#include "core/l10n/localization_layer.h"
#include "support/loopback_http_server.h"
#include "widgets/controls/download_row_images.h"

#include <QtCore/QBuffer>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::explore {
namespace {

using downloads::MediaType;
using downloads::Quality;
using Inputs = VideoDetailPanel::Inputs;

// The address is built from the label, so formats with different labels have different addresses.
// The media type and the audio flag are set together and never contradict each other.
Quality format(const QString& label, bool audioOnly = false) {
  Quality q;
  q.qualityText = label;
  q.encryptedUrl = QStringLiteral("ytdlp:raw:") + label;
  q.mediaType = audioOnly ? MediaType::audio : MediaType::video;
  q.isAudioOnly = audioOnly;
  return q;
}

// Lists the videos before the sounds, each in the given order. Two empty lists give information
// that is present but has no formats, which the panel tells apart from no information.
downloads::VideoInfo infoWith(const QStringList& videos, const QStringList& audios) {
  downloads::VideoInfo info;
  for (const QString& v : videos) info.availableQualities << format(v);
  for (const QString& a : audios) info.availableQualities << format(a, true);
  return info;
}

// A result without a thumbnail; the preview test sets one per case.
YouTubeSearchResult result() {
  YouTubeSearchResult r;
  r.id = QStringLiteral("abcdefghijk");
  r.title = QStringLiteral("A video");
  r.channel = QStringLiteral("Chan");
  r.viewCount = 1200;
  r.url = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk");
  return r;
}

// The pictures and the counters are declared before the panel, because its callbacks write to them
// and they have to outlive it. The callbacks capture this, so a fixture must stay where it was
// built.
struct PanelFixture {
  controls::DownloadRowImages images;
  int downloads = 0;
  int closes = 0;
  VideoDetailPanel panel{&images, [this] { ++downloads; }, [this] { ++closes; }, {}};

  PanelFixture() {
    EXPECT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
    panel.resize(420, 900);
    panel.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
  }
};

TEST(VideoDetailPanelTest, TheQualitySectionShowsEachStateInItsOrder) {
  PanelFixture f;
  using State = VideoDetailPanel::QualityState;
  const downloads::VideoInfo info = infoWith({QStringLiteral("1080p")}, {});
  // The rows run from the strongest state to the weakest: loading hides an error and information
  // that are both set, an error hides information, then come missing information, information
  // without formats, and the cards.
  const struct {
    bool loading;
    std::optional<QString> error;
    std::optional<downloads::VideoInfo> info;
    State state;
  } cases[] = {
      {true, QStringLiteral("boom"), info, State::loading},
      // The error wins over information that is also present.
      {false, QStringLiteral("boom"), info, State::error},
      {false, std::nullopt, std::nullopt, State::none},
      {false, std::nullopt, infoWith({}, {}), State::noFormats},
      {false, std::nullopt, info, State::cards},
  };
  for (const auto& c : cases) {
    // The fields are given by position: result, information, loading, preparing, error. Preparing
    // stays false here, which is why the footer is enabled in every row.
    Inputs inputs{result(), c.info, c.loading, false, c.error};
    f.panel.setInputs(inputs);
    EXPECT_EQ(f.panel.qualityState(), c.state);
    // The footer stays usable whatever the analysis did.
    EXPECT_TRUE(f.panel.downloadButton()->isEnabled());
    EXPECT_EQ(f.panel.downloadButton()->text(), QStringLiteral("Download"));
  }
}

TEST(VideoDetailPanelTest, CardsAndTheFooterRequestTheDownloadExceptWhilePreparing) {
  PanelFixture f;
  const downloads::VideoInfo info =
      infoWith({QStringLiteral("1080p"), QStringLiteral("1080p60"), QStringLiteral("720p"), QStringLiteral("480p"),
                QStringLiteral("360p"), QStringLiteral("240p"), QStringLiteral("144p")},
               {QStringLiteral("M4A"), QStringLiteral("WEBM"), QStringLiteral("OPUS"), QStringLiteral("MP3")});
  f.panel.setInputs({result(), info, false, false, std::nullopt});
  // Lets the new cards be laid out, so that the presses below land on them.
  QCoreApplication::processEvents();
  const QList<QualityCard*> cards = f.panel.qualityCards();
  // Eleven formats give eight cards, five videos and three sounds. 1080p60 gets no card beside
  // 1080p, which leaves six videos, and 144p is the sixth; MP3 is the fourth sound. This is an
  // ASSERT because the cards are indexed further down.
  ASSERT_EQ(cards.size(), 8);
  QStringList titles;
  for (QualityCard* card : cards) titles << card->titleText();
  EXPECT_EQ(titles, (QStringList{QStringLiteral("1080p"), QStringLiteral("720p"), QStringLiteral("480p"),
                                 QStringLiteral("360p"), QStringLiteral("240p"), QStringLiteral("M4A"),
                                 QStringLiteral("WEBM"), QStringLiteral("OPUS")}));
  // The mark for the best format belongs to the first card alone; no sound card gets one.
  for (qsizetype i = 0; i < cards.size(); ++i) EXPECT_EQ(cards[i]->best(), i == 0) << i;
  // A card and the footer call the same callback, which takes no argument, so a press on the 480p
  // card requests the same download as the footer does.
  QTest::mouseClick(cards[2], Qt::LeftButton);
  QTest::mouseClick(f.panel.downloadButton(), Qt::LeftButton);
  EXPECT_EQ(f.downloads, 2);
  // Hover is the card's own state.
  QTest::mouseMove(cards[1]);
  // The enter event is sent by hand, so the check does not depend on the platform producing one
  // for the simulated move.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(cards[1], &enter);
  EXPECT_TRUE(cards[1]->hovered());

  // The fourth field is now true: the same result and formats, with a download being prepared.
  f.panel.setInputs({result(), info, false, true, std::nullopt});
  QCoreApplication::processEvents();
  EXPECT_FALSE(f.panel.downloadButton()->isEnabled());
  EXPECT_EQ(f.panel.downloadButton()->text(), QStringLiteral("Preparing…"));
  // Asks the panel for its cards again, since the new inputs may have replaced the widgets behind
  // the earlier pointers.
  for (QualityCard* card : f.panel.qualityCards()) {
    EXPECT_TRUE(card->busy());
    QTest::mouseClick(card, Qt::LeftButton);
  }
  QTest::mouseClick(f.panel.downloadButton(), Qt::LeftButton);
  // Still the two requests from before, although every card and the footer were pressed once more.
  EXPECT_EQ(f.downloads, 2);
  // Closing stays possible while a download is being prepared.
  QTest::mouseClick(f.panel.closeButton(), Qt::LeftButton);
  EXPECT_EQ(f.closes, 1);
}

TEST(VideoDetailPanelTest, HostileTitlesStayPlainTextOnAtMostThreeLines) {
  PanelFixture f;
  YouTubeSearchResult r = result();
  // Markup, a right-to-left override, a line break and a word of 10000 letters in one title; the
  // channel's name carries markup as well.
  r.title = QStringLiteral("<b>bold</b> \u202Eevil\u202C line\nbreak ") + QString(10000, QLatin1Char('x'));
  r.channel = QStringLiteral("<i>chan</i>");
  f.panel.setInputs({r, std::nullopt, false, false, std::nullopt});
  QCoreApplication::processEvents();
  QWidget* title = f.panel.findChild<QWidget*>(QStringLiteral("video-detail-title"));
  ASSERT_NE(title, nullptr);
  // The accessible name is checked in place of pixels: the override and the line break are gone,
  // while the tags are still there as literal characters.
  EXPECT_FALSE(title->accessibleName().contains(QChar(0x202E)));
  EXPECT_FALSE(title->accessibleName().contains(QLatin1Char('\n')));
  EXPECT_TRUE(title->accessibleName().startsWith(QStringLiteral("<b>bold</b>")));
  EXPECT_LE(title->height(), 3 * QFontMetrics(title->font()).lineSpacing());
  // A collapsed title would pass the upper limit, so it must also have some height.
  EXPECT_GT(title->height(), 0);
}

TEST(VideoDetailPanelTest, TheFooterTakesTheBrandsCorners) {
  const struct {
    core::Brand brand;
    int radius;
  } cases[] = {
      {core::Brand::tarnu, 3}, {core::Brand::brantiko, 8}, {core::Brand::dorvick, 10}, {core::Brand::pelmor, 10}};
  // A static function of the brand, so it can be checked without building a panel or applying a
  // theme.
  for (const auto& c : cases)
    EXPECT_EQ(VideoDetailPanel::footerRadius(c.brand), c.radius) << core::brandName(c.brand).toStdString();
}

// Encodes a plain 16:9 picture in memory; PNG keeps the colour exact for the check after drawing.
QByteArray pngBytes(QColor colour) {
  QImage image(64, 36, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(VideoDetailPanelTest, APreviewShowsItsPictureOrTheBrokenPlaceholderWithoutWaiting) {
  testing::LoopbackHttpServer server;
  server.setBehavior(QStringLiteral("/good.png"), {.body = pngBytes(Qt::red)});
  server.setBehavior(QStringLiteral("/bad.jpg"), {.body = QByteArrayLiteral("not an image")});
  PanelFixture f;
  using Load = controls::DownloadRowImages::Load;
  // A body that is no picture, an address that is not fetched and a missing address all end as
  // failed, so none of them stays loading. The good picture is last because the preview is grabbed
  // after the loop.
  const struct {
    std::optional<QString> thumbnail;
    Load load;
  } cases[] = {
      {server.url(QStringLiteral("/bad.jpg")), Load::failed},
      {QStringLiteral("javascript:alert(1)"), Load::failed},
      {std::nullopt, Load::failed},
      {server.url(QStringLiteral("/good.png")), Load::ready},
  };
  for (const auto& c : cases) {
    YouTubeSearchResult r = result();
    r.thumbnail = c.thumbnail;
    f.panel.setInputs({r, std::nullopt, false, false, std::nullopt});
    QCoreApplication::processEvents();
    // Waits for the state and not for a fixed time; the name of the case is printed if it never
    // comes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.panel.previewLoad() == c.load; }, 10000))
        << c.thumbnail.value_or(QStringLiteral("none")).toStdString();
  }
  // Grabbed while the last case, the red picture, is showing.
  const QImage shot = f.panel.preview()->grab().toImage();
  // The picture under the 32 % scrim.
  const QColor seen = shot.pixelColor(shot.width() / 5, shot.height() / 5);
  // Under a black layer of 32 % full red would come out near 173 (255 × 0.68), so 100 leaves a
  // margin while a placeholder without red fails.
  EXPECT_GT(seen.red(), 100);
  EXPECT_LT(seen.green(), 40);
  // Nothing but the two loopback addresses was asked for.
  for (const auto& request : server.requests())
    EXPECT_TRUE(request.path == QLatin1String("/good.png") || request.path == QLatin1String("/bad.jpg"));
}

TEST(VideoPreviewDialogTest, DownloadClosesTheCardBeforeItsActionAndTitlesStayPlain) {
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  QWidget host;
  host.resize(900, 700);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  YouTubeSearchResult r = result();
  // The override follows the markup directly, so the kept start "<b>x</b>" shows that the one is
  // removed and the other is not.
  r.title = QStringLiteral("<b>x</b>\u202E") + QString(10000, QLatin1Char('y'));
  r.channel.reset();
  // Starts as true, so an action that never runs cannot pass the later check that the dialog was
  // hidden.
  bool shownWhenRun = true;
  int runs = 0;
  // The action reads the pointer when it is pressed, by which time the assignment has been made.
  // QPointer turns null once the dialog is deleted, so the action and the waits below never touch
  // a dead widget.
  QPointer<VideoPreviewDialog> dialog = VideoPreviewDialog::open(&host, r, [&] {
    ++runs;
    shownWhenRun = dialog && dialog->isVisible();
  });
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data()));
  // The 10000 letters must not widen the dialog beyond its limit.
  EXPECT_LE(dialog->width(), VideoPreviewDialog::kMaxWidth);
  EXPECT_TRUE(dialog->isModal());
  // No channel line for a result without one; the title is plain text.
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("video-preview-channel")), nullptr);
  auto* title = dialog->findChild<QWidget*>(QStringLiteral("video-preview-title"));
  ASSERT_NE(title, nullptr);
  EXPECT_FALSE(title->accessibleName().contains(QChar(0x202E)));
  EXPECT_TRUE(title->accessibleName().startsWith(QStringLiteral("<b>x</b>")));
  EXPECT_LE(title->height(), 2 * QFontMetrics(title->font()).lineSpacing());
  QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
  EXPECT_EQ(runs, 1);
  // The dialog was already hidden or gone when the action ran, so whatever the action opens does
  // not appear beneath a modal card.
  EXPECT_FALSE(shownWhenRun);
  // The dialog deletes itself after closing. The deletion may need the event loop, hence the wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000));

  // Close runs nothing.
  dialog = VideoPreviewDialog::open(&host, result(), [&] { ++runs; });
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data()));
  // The counterpart of the check above: this result has a channel, so the line exists and the
  // missing one was no misspelt name.
  EXPECT_NE(dialog->findChild<QLabel*>(QStringLiteral("video-preview-channel")), nullptr);
  QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000));
  // Still the one run from the first dialog.
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace app::explore
