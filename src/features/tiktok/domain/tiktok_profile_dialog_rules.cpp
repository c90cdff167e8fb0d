/*
 * Stateless rules that turn download options and a post's catalog into what the dialog displays or
 * accepts. The list of offered outputs limits the file count, while the number of ticked outputs
 * alone decides whether an edit passes.
 */
#include "features/tiktok/domain/tiktok_profile_dialog_rules.h"

#include <QtCore/QDir>

namespace app::tiktok {

using engines::TikTokMediaSelector;
using executions::TikTokDownloadOptions;

QList<TikTokMediaSelector> availableTikTokOutputs(const engines::TikTokPostCatalog& catalog) {
  QList<TikTokMediaSelector> outputs;
  for (const engines::TikTokMediaVariant& variant : catalog.variants) {
    if (!outputs.contains(variant.identity.selector)) outputs.append(variant.identity.selector);
  }
  return outputs;
}

int selectedTikTokFileCount(const TikTokDownloadOptions& options, const engines::TikTokPostCatalog& catalog) {
  const QList<TikTokMediaSelector> offered = availableTikTokOutputs(catalog);
  int count = 0;
  const auto single = [&](bool on, TikTokMediaSelector selector) {
    // A ticked output the post lacks adds nothing, and several variants with the same selector
    // still add one.
    if (on && offered.contains(selector)) ++count;
  };
  single(options.hdVideo, TikTokMediaSelector::hdVideoNoWatermark);
  single(options.sdVideo, TikTokMediaSelector::sdVideoNoWatermark);
  single(options.watermarkedVideo, TikTokMediaSelector::videoWithWatermark);
  single(options.mp3Audio, TikTokMediaSelector::originalAudio);
  if (options.photos) {
    // Photos count per variant: an offered HD video plus five photo variants gives 6 when both are
    // ticked.
    for (const engines::TikTokMediaVariant& variant : catalog.variants) {
      if (variant.identity.selector == TikTokMediaSelector::photo) ++count;
    }
  }
  return count;
}

int selectedTikTokOutputCount(const TikTokDownloadOptions& options) {
  // Counts ticks without looking at any post, so photos add one however many there are.
  return int(options.hdVideo) + int(options.sdVideo) + int(options.watermarkedVideo) + int(options.mp3Audio) +
         int(options.photos);
}

QString effectiveTikTokSaveLocation(const TikTokDownloadOptions& options, const QString& downloadPath) {
  // A location of only spaces counts as not set.
  const QString own = options.saveLocation.value_or(QString()).trimmed();
  return own.isEmpty() ? downloadPath : own;
}

QString tiktokSaveLocationName(const QString& effectiveSaveLocation) {
  if (effectiveSaveLocation.isEmpty()) return QStringLiteral("Downloads");
  // On Windows "D:\Media\Clips\" turns into "D:/Media/Clips" and yields "Clips". A bare "/" is
  // chopped to nothing, so the given path itself is returned.
  QString path = QDir::fromNativeSeparators(effectiveSaveLocation);
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  return last.trimmed().isEmpty() ? effectiveSaveLocation : last;
}

std::optional<TikTokDownloadOptions> acceptedTikTokEdit(const TikTokDownloadOptions& proposed) {
  if (selectedTikTokOutputCount(proposed) == 0) return std::nullopt;
  return proposed;
}

}  // namespace app::tiktok
