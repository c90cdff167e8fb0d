/*
 * Decides what the download button shows from the field text, the clipboard, the busy state and a
 * browser fallback link. decideHeaderCta first settles which text counts and how it is classified,
 * then picks identity, icon and label through early returns, so the order of the checks is their
 * priority. The functions keep no state: equal inputs under the same language and brand traits
 * give the same decision.
 */
#include "features/home/header/header_cta.h"

#include "core/config/brand_config.h"
#include "core/links/batch_import_service.h"
#include "core/links/url_normalizer.h"
#include "features/intake/public/domain/url_classifier_service.h"
#include "l10n/app_localizations.h"

#include <array>
#include <utility>

namespace app::home {

using l10n::AppLocalizations;

namespace {

// Host needles in the order they are tried; the first one the text contains names the platform.
constexpr std::array<std::pair<const char*, const char*>, 11> kHeaderPlatformNeedles{{
    {"youtube.com", "youtube"},
    {"youtu.be", "youtube"},
    {"tiktok.com", "tiktok"},
    {"instagram.com", "instagram"},
    {"facebook.com", "facebook"},
    {"fb.watch", "facebook"},
    {"x.com/", "x"},
    {"twitter.com", "x"},
    {"reddit.com", "reddit"},
    {"pinterest.com", "pinterest"},
    {"pin.it", "pinterest"},
}};

// A missing text and a blank one both come out empty, so callers need a single isEmpty check.
QString headerCtaTrimmed(const std::optional<QString>& text) { return text ? text->trimmed() : QString(); }

}  // namespace

std::optional<QString> detectHeaderPlatform(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const QString lower = text.toLower();
  for (const auto& [needle, platform] : kHeaderPlatformNeedles) {
    if (lower.contains(QLatin1String(needle))) return QString::fromLatin1(platform);
  }
  return std::nullopt;
}

// Any visible character in the field rules this out, since the typed text then takes precedence.
// Playlists, channels, several links and search words on the clipboard do not qualify either.
bool shouldUsePasteAndDownloadCta(const std::optional<QString>& clipboardText, const QString& fieldText) {
  if (!fieldText.trimmed().isEmpty()) return false;
  const QString clipboard = headerCtaTrimmed(clipboardText);
  if (clipboard.isEmpty()) return false;
  const intake::SmartInputType type = intake::classifyInput(clipboard);
  return type == intake::SmartInputType::singleVideo || type == intake::SmartInputType::unsupportedUrl;
}

HeaderCta decideHeaderCta(const HeaderCtaInputs& inputs) {
  HeaderCta cta;
  const QString field = inputs.fieldText.trimmed();
  // The clipboard counts whenever the field is blank, even if paste-and-download does not apply: a
  // copied playlist link still leads to the playlist label below.
  cta.effectiveInput = !field.isEmpty() ? field : headerCtaTrimmed(inputs.clipboardText);
  cta.inputClass = intake::classifyInput(cta.effectiveInput);
  // The fallback holds while the field still matches the fallback link after normalizing; editing
  // it to another link ends browser mode.
  const bool fallback = inputs.browserFallbackUrl && core::UrlNormalizer::same(*inputs.browserFallbackUrl, inputs.fieldText);
  const bool pasteAndDownload = shouldUsePasteAndDownloadCta(inputs.clipboardText, inputs.fieldText);
  const bool emptyStarts = core::brandTraits(inputs.brand).header.emptyFieldStartsDownload;
  // Where an empty field starts a download, only the fallback opens the browser; for other brands
  // having no input at all does so too.
  cta.browserMode = emptyStarts ? fallback : (fallback || (cta.inputClass == intake::SmartInputType::empty && !pasteAndDownload));

  // Busy overrides label, identity and icon, but comes after the input class and browser mode are
  // set, so those stay valid during the work. The label is part of the identity, so a new busy
  // text also gives a new identity.
  if (inputs.isBusy) {
    cta.busy = true;
    cta.label = inputs.busyLabel ? *inputs.busyLabel : AppLocalizations::homeExtractionFetching();
    cta.identity = QStringLiteral("busy:") + cta.label;
    cta.icon = HeaderGlyph::download;
    return cta;
  }

  cta.identity = pasteAndDownload ? QStringLiteral("pasteAndDownload") : name(cta.inputClass);
  // Browser mode outranks the others; when no branch applies, the icon keeps the default of
  // HeaderCta.
  if (cta.browserMode) {
    cta.icon = HeaderGlyph::globe;
  } else if (pasteAndDownload) {
    cta.icon = HeaderGlyph::pasteGo;
  } else if (cta.inputClass == intake::SmartInputType::searchKeyword) {
    cta.icon = HeaderGlyph::search;
  }

  if (emptyStarts && cta.inputClass == intake::SmartInputType::empty) {
    cta.label = AppLocalizations::homeStartDownload();
    return cta;
  }
  if (fallback) {
    cta.label = AppLocalizations::homeCtaOpenInBrowser();
    return cta;
  }
  if (pasteAndDownload) {
    cta.label = AppLocalizations::homeCtaPasteAndDownload();
    return cta;
  }
  const bool youtube = detectHeaderPlatform(cta.effectiveInput) == QStringLiteral("youtube");
  switch (cta.inputClass) {
    case intake::SmartInputType::empty:
      cta.label = AppLocalizations::homeOpenBrowser();
      break;
    case intake::SmartInputType::multipleUrls:
      // The number shown counts the links parseUrls accepts, not the lines or words of the text.
      cta.label = AppLocalizations::homeBatchDownloadDownloadCount(
          core::BatchImportService::parseUrls(cta.effectiveInput).validUrls.size());
      break;
    case intake::SmartInputType::channel:
      // Channels and playlists get a "view" label for YouTube alone; other platforms, or none
      // recognised, get the plain download label.
      cta.label = youtube ? AppLocalizations::homeCtaViewChannel() : AppLocalizations::homeStartDownload();
      break;
    case intake::SmartInputType::playlist:
      cta.label = youtube ? AppLocalizations::homeCtaViewPlaylist() : AppLocalizations::homeStartDownload();
      break;
    case intake::SmartInputType::singleVideo:
    case intake::SmartInputType::unsupportedUrl:
      cta.label = AppLocalizations::homeStartDownload();
      break;
    case intake::SmartInputType::searchKeyword:
      cta.label = AppLocalizations::homeCtaSearch();
      break;
  }
  return cta;
}

}  // namespace app::home
