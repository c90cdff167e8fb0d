#pragma once

// The full-window audio player as the shell offers it: the page pushed over the main window, the
// row actions' full page for audio files, the expanded player of the shell's routes, the queue
// moves of the video player onto an audio file, and the right panel's expand, which hands its
// running player over.

#include "core/utils/task_forward.h"
#include "features/player/public/playback_session.h"

#include <QtCore/QPointer>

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

namespace app::player {

struct AudioPlayerScreenInputs;
struct PlayerEmbedSurfaces;

// Pushes the page over the window of `context`; its result when it leaves, none when the window
// has no page layer.
QCoro::Task<std::optional<PlayerHandoffResult>> openAudioPlayerPage(core::AppContainer& container,
                                                                    QPointer<QWidget> context,
                                                                    AudioPlayerScreenInputs inputs);
// The same for a download opened fresh (playing at once), not awaited.
void openAudioPlayerFor(core::AppContainer& container, QPointer<QWidget> context,
                        const downloads::DownloadEntity& download);

// Finished audio files open in the page; other files go where `services` sent them before.
void offerAudioPlayerPage(download_views::DownloadActionServices& services, core::AppContainer& container);
// The right panel's expand takes its audio player over into the page.
void offerAudioPlayerHandoff(PlayerEmbedSurfaces& surfaces, core::AppContainer& container, QPointer<QWidget> context);

}  // namespace app::player
