// The download button's label, icon and action for what the field and the clipboard hold, in the
// four brands, and the header's substring platform detection.

#include "features/home/header/header_cta.h"

#include "core/config/brand_config.h"
#include "features/intake/public/domain/url_classifier_service.h"
#include "l10n/app_localizations.h"
#include "widgets/l10n/language_setup.h"

#include <gtest/gtest.h>

namespace app::home {
namespace {

using core::Brand;
using l10n::AppLocalizations;

// These four links cover the classes the button tells apart: two videos on different platforms for
// lists, a channel and a playlist.
const QString kHeaderCtaVideo = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
const QString kHeaderCtaOtherVideo = QStringLiteral("https://vimeo.com/76979871");
const QString kHeaderCtaChannel = QStringLiteral("https://www.youtube.com/@SomeChannel");
const QString kHeaderCtaPlaylist = QStringLiteral("https://www.youtube.com/playlist?list=PLx0sYbCqOb8TBPRdmBHs5Iftvv9TPboYG");

class HeaderCtaTest : public ::testing::Test {
 protected:
  // The expected labels are read from AppLocalizations as well, so the header and the tests work
  // in one language.
  void SetUp() override { l10n::activateLanguage(QStringLiteral("en")); }

  // Covers the common case, not busy and without a busy label, so a test names only the brand and
  // the texts that matter to it.
  static HeaderCta decide(Brand brand, const QString& field, std::optional<QString> clipboard = std::nullopt,
                          std::optional<QString> fallback = std::nullopt) {
    // The values are given by position, so they depend on the order of the fields in
    // HeaderCtaInputs.
    return decideHeaderCta(HeaderCtaInputs{field, std::move(clipboard), std::move(fallback), false, std::nullopt, brand});
  }
};

TEST_F(HeaderCtaTest, DetectsThePlatformByTheFirstNeedleInTableOrder) {
  struct Case {
    QString text;
    std::optional<QString> platform;
  };
  // Covers text without a platform, upper case, short addresses, and two addresses that share the
  // name x.
  const Case cases[] = {
      {QString(), std::nullopt},
      {QStringLiteral("cats playing piano"), std::nullopt},
      // No scheme: still a plain substring.
      {QStringLiteral("youtu.be/abc"), QStringLiteral("youtube")},
      {QStringLiteral("WWW.TIKTOK.COM/@a/video/1"), QStringLiteral("tiktok")},
      {QStringLiteral("https://fb.watch/xyz"), QStringLiteral("facebook")},
      {QStringLiteral("https://x.com/user/status/1"), QStringLiteral("x")},
      {QStringLiteral("https://twitter.com/user/status/1"), QStringLiteral("x")},
      {QStringLiteral("pin.it/abc"), QStringLiteral("pinterest")},
      // Two platforms: the earlier row wins, wherever it stands in the text.
      {QStringLiteral("https://www.reddit.com/r/a see https://youtube.com/watch?v=1"), QStringLiteral("youtube")},
  };
  for (const Case& c : cases) EXPECT_EQ(detectHeaderPlatform(c.text), c.platform) << c.text.toStdString();
}

TEST_F(HeaderCtaTest, EmptyFieldDependsOnTheBrandAndTheClipboard) {
  // Without clipboard text these three brands turn the button into a way to the browser; the
  // fourth, checked below, keeps the download label.
  for (Brand brand : {Brand::tarnu, Brand::brantiko, Brand::dorvick}) {
    const HeaderCta cta = decide(brand, QString());
    EXPECT_EQ(cta.label, AppLocalizations::homeOpenBrowser());
    EXPECT_TRUE(cta.browserMode);
    EXPECT_EQ(cta.icon, HeaderGlyph::globe);
  }
  const HeaderCta pelmor = decide(Brand::pelmor, QString());
  EXPECT_EQ(pelmor.label, AppLocalizations::homeStartDownload());
  EXPECT_FALSE(pelmor.browserMode);
  EXPECT_EQ(pelmor.icon, HeaderGlyph::download);

  // Blanks count as empty: the clipboard's video link gives paste and download.
  for (Brand brand : {Brand::tarnu, Brand::pelmor}) {
    // Blanks on the clipboard's side are trimmed too: effectiveInput is the bare link, taken from
    // the clipboard because the field holds only blanks.
    const HeaderCta paste = decide(brand, QStringLiteral("   "), QStringLiteral("  ") + kHeaderCtaVideo);
    EXPECT_EQ(paste.label, AppLocalizations::homeCtaPasteAndDownload());
    EXPECT_EQ(paste.icon, HeaderGlyph::pasteGo);
    EXPECT_FALSE(paste.browserMode);
    EXPECT_EQ(paste.effectiveInput, kHeaderCtaVideo);
  }
  // A playlist left in the clipboard labels the button but still downloads.
  const HeaderCta playlist = decide(Brand::tarnu, QString(), kHeaderCtaPlaylist);
  EXPECT_EQ(playlist.label, AppLocalizations::homeCtaViewPlaylist());
  // Tarnu would open the browser for an empty field, so this shows that a link in the clipboard is
  // enough to turn that off.
  EXPECT_FALSE(playlist.browserMode);
}

TEST_F(HeaderCtaTest, FieldContentPicksTheLabel) {
  struct Case {
    QString field;
    QString label;
    HeaderGlyph icon;
  };
  // A line break parts the links here, as in a pasted list.
  const QString two = kHeaderCtaVideo + QStringLiteral("\n") + kHeaderCtaOtherVideo;
  const QString same = kHeaderCtaVideo + QStringLiteral("\n") + kHeaderCtaVideo;
  const Case cases[] = {
      {kHeaderCtaVideo, AppLocalizations::homeStartDownload(), HeaderGlyph::download},
      {two, AppLocalizations::homeBatchDownloadDownloadCount(2), HeaderGlyph::download},
      {kHeaderCtaChannel, AppLocalizations::homeCtaViewChannel(), HeaderGlyph::download},
      {kHeaderCtaPlaylist, AppLocalizations::homeCtaViewPlaylist(), HeaderGlyph::download},
      {QStringLiteral("lofi hip hop"), AppLocalizations::homeCtaSearch(), HeaderGlyph::search},
  };
  for (const Case& c : cases) {
    const HeaderCta cta = decide(Brand::tarnu, c.field);
    EXPECT_EQ(cta.label, c.label) << c.field.toStdString();
    EXPECT_EQ(cta.icon, c.icon) << c.field.toStdString();
    EXPECT_FALSE(cta.browserMode) << c.field.toStdString();
  }
  // The same link twice is a list of one distinct link.
  const HeaderCta twice = decide(Brand::tarnu, same);
  // The class and the count answer different questions: two lines make it a list, while the number
  // on the label leaves the repeated link out and gives 1.
  ASSERT_EQ(twice.inputClass, intake::SmartInputType::multipleUrls);
  EXPECT_EQ(twice.label, AppLocalizations::homeBatchDownloadDownloadCount(1));
}

TEST_F(HeaderCtaTest, BrowserFallbackAndBusyOverrideTheClass) {
  // The fallback link carries an extra query parameter and still matches the field's video, so the
  // two need not be equal as text. Pelmor is used because its empty field does not give browser
  // mode, which leaves the fallback as the cause.
  const HeaderCta fallback = decide(Brand::pelmor, kHeaderCtaVideo, std::nullopt, kHeaderCtaVideo + QStringLiteral("&utm_source=x"));
  EXPECT_EQ(fallback.label, AppLocalizations::homeCtaOpenInBrowser());
  EXPECT_TRUE(fallback.browserMode);
  EXPECT_EQ(fallback.icon, HeaderGlyph::globe);

  // The fallback equals the field's link and would give the browser label, so this also shows that
  // busy comes before it.
  HeaderCtaInputs busy{kHeaderCtaVideo, std::nullopt, kHeaderCtaVideo, true, std::nullopt, Brand::tarnu};
  const HeaderCta fetching = decideHeaderCta(busy);
  EXPECT_TRUE(fetching.busy);
  EXPECT_EQ(fetching.label, AppLocalizations::homeExtractionFetching());
  busy.busyLabel = QStringLiteral("Step 2 of 3");
  EXPECT_EQ(decideHeaderCta(busy).label, QStringLiteral("Step 2 of 3"));
  // While busy the identity follows the label too, so a new step text counts as a different button
  // state.
  EXPECT_NE(decideHeaderCta(busy).identity, fetching.identity);
}

// The label goes from 2 to 3 links while the identity stays, so a change of the count alone is not
// taken for a new kind of button.
TEST_F(HeaderCtaTest, IdentityChangesWithTheKindNotWithTheCount) {
  const QString three = kHeaderCtaVideo + QStringLiteral("\nhttps://vimeo.com/1\nhttps://vimeo.com/2");
  const HeaderCta twoLinks = decide(Brand::tarnu, kHeaderCtaVideo + QStringLiteral("\n") + kHeaderCtaOtherVideo);
  const HeaderCta threeLinks = decide(Brand::tarnu, three);
  EXPECT_NE(twoLinks.label, threeLinks.label);
  // The kind still has to separate a video from a search, or the identity could be one constant.
  EXPECT_EQ(twoLinks.identity, threeLinks.identity);
  EXPECT_NE(decide(Brand::tarnu, kHeaderCtaVideo).identity, decide(Brand::tarnu, QStringLiteral("lofi")).identity);
  EXPECT_EQ(decide(Brand::tarnu, QString(), kHeaderCtaVideo).identity, QStringLiteral("pasteAndDownload"));
}

// The clipboard comes first and the field second. A single character in the field is enough to
// refuse, and so are a missing or blank clipboard, plain words and a playlist.
TEST_F(HeaderCtaTest, PasteAndDownloadNeedsAnEmptyFieldAndAVideoOrUnsupportedLink) {
  EXPECT_TRUE(shouldUsePasteAndDownloadCta(kHeaderCtaVideo, QString()));
  EXPECT_FALSE(shouldUsePasteAndDownloadCta(kHeaderCtaVideo, QStringLiteral("x")));
  EXPECT_FALSE(shouldUsePasteAndDownloadCta(QStringLiteral("   "), QString()));
  EXPECT_FALSE(shouldUsePasteAndDownloadCta(std::nullopt, QString()));
  EXPECT_FALSE(shouldUsePasteAndDownloadCta(QStringLiteral("lofi hip hop"), QString()));
  EXPECT_FALSE(shouldUsePasteAndDownloadCta(kHeaderCtaPlaylist, QString()));
}

}  // namespace
}  // namespace app::home
