/*
 * Gives the right panel host a factory that builds the embedded player body, together with the
 * callbacks that body may need. The factory holds its own copy of the dependencies, but these are
 * plain pointers into the container, so the container's services have to outlive the host's use of
 * the factory.
 */
#include "features/player/ui/right_panel_player_wiring.h"

#include "core/controls/app_snack_bar.h"
#include "core/di/app_container.h"
#include "core/logging/app_logger.h"
#include "core/navigation/right_panel.h"
#include "core/process/process_helper.h"
#include "core/utils/detached_task.h"
#include "features/player/playback_services.h"
#include "features/player/ui/player_embed_body.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>

namespace app::player {

void installRightPanelPlayer(core::AppContainer& container, navigation::RightPanelHost& host) {
  PlayerEmbedDependencies dependencies;
  dependencies.playback = &container.playback();
  dependencies.watchProgress = &container.watchProgress();
  dependencies.panel = &container.rightPanel();
  // The full player screens and the mini player are not part of this build yet: without them
  // expand and minimise are not offered.
  QPointer<navigation::RightPanelHost> context(&host);
  dependencies.surfaces.openFileLocation = [](const QString& path) {
    // The path goes in as a parameter, not a capture: the coroutine frame keeps its parameters,
    // while the lambda object is gone before a suspended task resumes.
    core::runDetached(
        [](QString file) -> QCoro::Task<void> {
          const auto revealed = co_await core::ProcessHelper::revealInFileManager(file, QFileInfo(file).absolutePath());
          if (revealed.isFailure()) core::appLogger.warning(QStringLiteral("[Player] Cannot show the file in its folder"));
        }(path),
        QStringLiteral("[Player]"));
  };
  // The host may be gone by the time an error arrives; the QPointer is then null and the text is
  // dropped.
  dependencies.surfaces.showError = [context](const QString& text) {
    if (context) controls::AppSnackBar::error(context, text);
  };
  host.setBodyFactory([dependencies](const navigation::RightPanelState& state, QWidget* parent) {
    return createPlayerEmbedBody(state, parent, dependencies);
  });
}

}  // namespace app::player
