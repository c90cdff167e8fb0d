/*
 * Translates TikTok outputs between their enum value, a short replay text and a display label, and
 * turns a resolved post into the general gallery result. Writing and parsing replay texts share
 * one table and one photo prefix, so the two directions stay in step.
 */
#include "features/engines/public/gallery/tiktok_variants.h"

#include "features/engines/public/gallery/gallery_dl_events.h"

namespace app::engines {

namespace {

// Followed by the photo number, as in "tiktok:photo:3".
constexpr char kPhotoPrefix[] = "tiktok:photo:";

// One row links an enum value with its replay text. The pointers refer to string literals, so they
// stay valid for the whole run.
struct FixedSelector {
  TikTokMediaSelector selector;
  const char* replay;
};

// The outputs whose replay selector carries no number.
constexpr FixedSelector kFixedSelectors[] = {
    {TikTokMediaSelector::hdVideoNoWatermark, "tiktok:video:hd"},
    {TikTokMediaSelector::sdVideoNoWatermark, "tiktok:video:sd"},
    {TikTokMediaSelector::videoWithWatermark, "tiktok:video:watermark"},
    {TikTokMediaSelector::originalAudio, "tiktok:audio"},
};

}  // namespace

// The switch has no default, so compilers can warn when an enumerator is added without a text.
QString toText(TikTokMediaSelector selector) {
  switch (selector) {
    case TikTokMediaSelector::hdVideoNoWatermark: return QStringLiteral("TikTokMediaSelector.hdVideoNoWatermark");
    case TikTokMediaSelector::sdVideoNoWatermark: return QStringLiteral("TikTokMediaSelector.sdVideoNoWatermark");
    case TikTokMediaSelector::videoWithWatermark: return QStringLiteral("TikTokMediaSelector.videoWithWatermark");
    case TikTokMediaSelector::originalAudio: return QStringLiteral("TikTokMediaSelector.originalAudio");
    case TikTokMediaSelector::photo: return QStringLiteral("TikTokMediaSelector.photo");
  }
  return {};
}

// Photos need their number in the text; the other outputs come from the table, where a given
// photoNumber is ignored.
QString tikTokReplaySelector(TikTokMediaSelector selector, std::optional<int> photoNumber) {
  if (selector == TikTokMediaSelector::photo) {
    return QLatin1String(kPhotoPrefix) + QString::number(photoNumber.value_or(0));
  }
  for (const FixedSelector& fixed : kFixedSelectors) {
    if (fixed.selector == selector) return QLatin1String(fixed.replay);
  }
  // Reached only by a selector that is neither photo nor in the table, so a new enumerator needs a
  // row there.
  return {};
}

// Accepts exact texts only: another case, outer spaces or an unknown output give nothing.
std::optional<TikTokReplayOutput> parseTikTokReplaySelector(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  for (const FixedSelector& fixed : kFixedSelectors) {
    if (*text == QLatin1String(fixed.replay)) return TikTokReplayOutput{fixed.selector, std::nullopt};
  }
  const QLatin1String prefix(kPhotoPrefix);
  if (!text->startsWith(prefix)) return std::nullopt;
  // "tiktok:photo:12" leaves "12" and gives photo 12; "0", "012" and an empty rest are refused.
  // Nine digits at most means 999999999, which fits an int, so the conversion at the end cannot
  // overflow.
  const QStringView digits = QStringView(*text).mid(prefix.size());
  // One or more ASCII digits, the first 1 to 9; small enough for an int.
  if (digits.isEmpty() || digits.size() > 9 || digits.front() < u'1' || digits.front() > u'9') return std::nullopt;
  // Compares with ASCII bounds because QChar::isDigit would also let digits of other scripts
  // through.
  for (const QChar c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
  }
  return TikTokReplayOutput{TikTokMediaSelector::photo, digits.toInt()};
}

QString TikTokVariantIdentity::displayLabel() const {
  switch (selector) {
    case TikTokMediaSelector::hdVideoNoWatermark: return QStringLiteral("HD video");
    case TikTokMediaSelector::sdVideoNoWatermark: return QStringLiteral("SD video");
    case TikTokMediaSelector::videoWithWatermark: return QStringLiteral("Video with watermark");
    case TikTokMediaSelector::originalAudio: return QStringLiteral("MP3 audio");
    case TikTokMediaSelector::photo: return QStringLiteral("Photo %1").arg(photoNumber.value_or(0));
  }
  return {};
}

// Post details come from the catalog, and each receipt becomes one item in the same order. Link,
// file name, label and headers are taken from the receipt itself, while size and dimensions come
// from its variant.
GalleryDlInfo TikTokResolvedPost::toGalleryDlInfo() const {
  GalleryDlInfo info;
  info.url = catalog.sourceUrl;
  info.title = catalog.title;
  info.description = catalog.description;
  info.uploader = catalog.author;
  info.category = QStringLiteral("tiktok");
  info.thumbnail = catalog.thumbnailUrl;
  info.duration = catalog.duration;
  info.uploadDate = catalog.createdAt;
  info.items.reserve(receipts.size());
  int index = 0;
  for (const TikTokVariantReceipt& receipt : receipts) {
    GalleryDlItem item;
    // Incremented before use, so the first item has index 1.
    item.index = ++index;
    item.url = receipt.url;
    item.filename = receipt.filename;
    item.extension = receipt.variant.extension;
    item.filesize = receipt.variant.filesize;
    item.width = receipt.variant.width;
    item.height = receipt.variant.height;
    item.label = receipt.label;
    item.httpHeaders = receipt.headers;
    // Keeps the identity with the item, so the exact output can still be told apart after the
    // conversion.
    item.tiktokVariant = receipt.variant.identity;
    info.items.append(std::move(item));
  }
  return info;
}

}  // namespace app::engines
