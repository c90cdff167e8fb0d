#pragma once

// The home screen's playlist executions over the container: the execution stores, the work
// gate, the library, player playlists, the batch road's analysis and starts, and the screen's
// snack bars.

#include <QtCore/QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace app::core {
class AppContainer;
}

namespace app::home {

class PlaylistExecutions;
struct LinkListBatchDependencies;

// Makes the executions as a child of the screen it is given.
std::function<home::PlaylistExecutions*(QWidget* screen)> playlistExecutionsFor(
    core::AppContainer& container, std::shared_ptr<home::LinkListBatchDependencies> road);

}  // namespace app::home
