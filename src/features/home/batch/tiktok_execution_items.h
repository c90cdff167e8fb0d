#pragma once

// One item of a TikTok source execution is one post, and one post can yield several files (HD or
// SD video, the watermarked video, the sound track, the photos). Each chosen output becomes one
// download of the post's synthetic video information, all inside one TikTok post source
// identity; a post keeps either all of its chosen outputs or none of them.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/download_views/public/options/download_start_result.h"
#include "features/downloads/records/video_info.h"
#include "features/executions/public/domain/playlist_execution_records.h"
#include "features/executions/public/domain/tiktok_catalog_outputs.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <utility>

namespace app::downloads {
struct VideoPreview;
}  // namespace app::downloads

namespace app::home {

// How one output is started; the caller wraps the start in the post's source identity.
struct TikTokOutputStart {
  // The post's shared source identity ("tiktok_post_<uuid>" selection); one per materialization.
  QString postUrl;
  std::optional<settings::FormatPresetExtended> advancedPreset;
  std::optional<QString> basePathOverride;
  std::optional<QString> collectionId;
  // The execution's destination when it asked for no folder of its own.
  std::optional<QString> destinationPath;
  QString downloadGroupId;
  QString groupTitle;
  qint64 position = 0;
};

struct TikTokExecutionItemDependencies {
  // A fresh resolution, bypassing the catalog cache.
  std::function<QCoro::Task<core::Result<engines::GalleryDlInfo>>(QString url, std::optional<QString> proxyUrl)> refreshInfo;
  // Hands the resolution to the gallery-dl downloads of the outputs.
  std::function<void(QString url, engines::GalleryDlInfo info, std::optional<QString> proxyUrl)> rememberResolvedInfo;
  std::function<bool()> mounted;
  std::function<QCoro::Task<download_views::DownloadStartResult>(downloads::VideoInfo info, downloads::Quality quality,
                                                            TikTokOutputStart start)>
      startOutput;
  // Cancels, then deletes each started output with its file and history entry.
  std::function<QCoro::Task<core::Result<void>>(QList<qint64> downloadIds)> discardStartedOutputs;
  // Ends the provisional status of the execution's collection once its outputs are filed.
  std::function<QCoro::Task<void>(QString collectionId)> discardProvisionalCollection;
  // Forgets the playlist context of the post for the execution's group.
  std::function<void(QString url, QString groupId)> clearPlaylistContext;
};

// The synthetic video information of one post with one quality per chosen output.
downloads::VideoInfo tiktokPostVideoInfo(const QString& canonicalUrl, const engines::GalleryDlInfo& catalog,
                                         const downloads::VideoPreview& preview, QList<downloads::Quality> qualities);

QCoro::Task<core::Result<executions::PlaylistMaterializationResult>> materializeTikTokExecutionItem(
    TikTokExecutionItemDependencies deps, executions::PlaylistExecutionItem item, downloads::VideoPreview preview,
    std::optional<QString> proxyUrl, executions::PlaylistExecutionSession session);

struct StartedOutputDiscarding {
  std::function<QCoro::Task<void>(qint64 id)> cancel;
  // The download's file and its save folder; none when the row is gone.
  std::function<QCoro::Task<std::optional<std::pair<QString, QString>>>(qint64 id)> fileAndFolder;
  std::function<QCoro::Task<core::Result<void>>(qint64 id, bool deleteFile)> remove;
};

// Cancels, then deletes each output in start order with its history entry; its file goes with it
// only when it lies inside its save folder.
QCoro::Task<core::Result<void>> discardStartedTikTokOutputs(StartedOutputDiscarding steps, QList<qint64> downloadIds);

// Whether a download's file may be deleted with it: only a file that resolves inside its own save
// folder (a stored path never reaches outside it).
bool isFileInsideSaveFolder(const QString& filePath, const QString& saveFolder);

}  // namespace app::home
