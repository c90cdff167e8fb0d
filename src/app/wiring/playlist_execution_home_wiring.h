#pragma once

// The home screen's playlist executions over the container: the execution stores, the work
// gate, the library, player playlists, the batch road's analysis and starts, and the screen's
// snack bars.

#include "core/platform/video_platform.h"
#include "core/utils/task_forward.h"

#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace app::downloads {
struct DownloadConfig;
struct VideoInfo;
}  // namespace app::downloads

namespace app::settings {
struct FormatPresetExtended;
}  // namespace app::settings

namespace app::core {
class AppContainer;
}

namespace app::home {

class PlaylistExecutions;
struct LinkListBatchDependencies;

// The home screen's quick download sheet over a context, with a preset override and the number
// of links its choice may serve.
using HomeQuickSheet = std::function<QCoro::Task<std::optional<downloads::DownloadConfig>>(
    QWidget* context, downloads::VideoInfo, core::VideoPlatform, std::optional<settings::FormatPresetExtended>, int)>;

// Makes the executions as a child of the screen it is given; a hero execution whose preset found
// no format asks through `quickSheet` over that screen.
std::function<home::PlaylistExecutions*(QWidget* screen)> playlistExecutionsFor(
    core::AppContainer& container, std::shared_ptr<home::LinkListBatchDependencies> road, HomeQuickSheet quickSheet = {});

}  // namespace app::home
