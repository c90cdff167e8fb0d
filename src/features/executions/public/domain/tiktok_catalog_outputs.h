#pragma once

// Which outputs of one resolved TikTok post an execution item downloads, and how each becomes a
// quality of the post's synthetic video information: its key (the replay selector the start and
// a retry use) and its label.

#include "core/errors/result.h"
#include "features/engines/public/gallery/gallery_dl_events.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::downloads {
struct Quality;
}  // namespace app::downloads

namespace app::executions {

struct TikTokDownloadOptions;

enum class TikTokExtensionFamily { video, audio, image, other };
TikTokExtensionFamily tiktokExtensionFamily(const QString& extension);

// The chosen outputs in catalog order of choice: HD, SD, watermarked video, audio, photos.
QList<engines::GalleryDlItem> selectTikTokCatalogItemsForOptions(const engines::GalleryDlInfo& info,
                                                                   const TikTokDownloadOptions& options);

// "gallerydl:<replay selector>", else by family; a photo without identity that the catalog does
// not hold fails with "TikTok photo is not present in its resolved catalog".
core::Result<QString> tiktokCatalogQualityKey(const engines::GalleryDlInfo& info, const engines::GalleryDlItem& item);
core::Result<QString> tiktokCatalogQualityLabel(const engines::GalleryDlInfo& info,
                                                const engines::GalleryDlItem& item);
core::Result<downloads::Quality> tiktokCatalogQuality(const engines::GalleryDlInfo& info,
                                                      const engines::GalleryDlItem& item);

std::optional<engines::GalleryDlItem> firstTikTokVariant(const QList<engines::GalleryDlItem>& items,
                                                           engines::TikTokMediaSelector selector);

}  // namespace app::executions
