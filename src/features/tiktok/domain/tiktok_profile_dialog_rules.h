#pragma once

// What the TikTok download dialog shows and allows, without a window: which outputs a post
// offers, how many files a choice yields, where the files go and which edits are taken.

#include "features/engines/public/gallery/tiktok_variants.h"
#include "features/executions/public/domain/tiktok_download_options.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::tiktok {

// The distinct outputs of the post's variants, in the order they first appear.
QList<engines::TikTokMediaSelector> availableTikTokOutputs(const engines::TikTokPostCatalog& catalog);
// One file per ticked video or audio output the post offers, plus its photos when photos are on.
int selectedTikTokFileCount(const executions::TikTokDownloadOptions& options, const engines::TikTokPostCatalog& catalog);
int selectedTikTokOutputCount(const executions::TikTokDownloadOptions& options);
// The trimmed save location, else the settings' download path.
QString effectiveTikTokSaveLocation(const executions::TikTokDownloadOptions& options, const QString& downloadPath);
// "Downloads" for no folder, else its last component (the whole path when that is blank).
QString tiktokSaveLocationName(const QString& effectiveSaveLocation);
// An edit is taken only while at least one output stays on.
std::optional<executions::TikTokDownloadOptions> acceptedTikTokEdit(const executions::TikTokDownloadOptions& proposed);

}  // namespace app::tiktok
