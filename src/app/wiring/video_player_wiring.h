#pragma once

// The full-window video player as the shell offers it: the page pushed over the main window,
// the row actions' full page for videos, the expanded player of the shell's routes and the right
// panel's expand, which hands its running player over.

#include "core/utils/task_forward.h"
#include "features/player/public/playback_session.h"

#include <QtCore/QPointer>

#include <memory>
#include <optional>

class QWidget;

namespace app::core {
class AppContainer;
}
namespace app::download_views {
struct DownloadActionServices;
}
namespace app::downloads {
struct DownloadEntity;
}
namespace app::shell {
class PlayerScreens;
}

namespace app::player {

struct PlayerEmbedSurfaces;
struct VideoPlayerScreenInputs;

// Pushes the page over the window of `context`; its result when it leaves, none when the window
// has no page layer.
QCoro::Task<std::optional<PlayerHandoffResult>> openVideoPlayerPage(core::AppContainer& container,
                                                                    QPointer<QWidget> context,
                                                                    VideoPlayerScreenInputs inputs);

// Finished videos open in the page instead of the desktop's application.
void offerVideoPlayerPage(download_views::DownloadActionServices& services, core::AppContainer& container);
// The right panel's expand takes its player over into the page.
void offerVideoPlayerHandoff(PlayerEmbedSurfaces& surfaces, core::AppContainer& container, QPointer<QWidget> context);
// The shell's expanded player over `window`.
std::shared_ptr<shell::PlayerScreens> videoPlayerScreens(core::AppContainer& container, QWidget* window);

}  // namespace app::player
