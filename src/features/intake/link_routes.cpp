#include "features/intake/link_routes.h"

#include <QCoro/QCoroTask>

namespace app::intake {

// The answers of a route nobody takes: the road never waits on them once `takes` says no.
QCoro::Task<void> LinkRoutes::showBatchImport(QString) { co_return; }

QCoro::Task<void> LinkRoutes::showYouTubePlaylistSheet(QString) { co_return; }

QCoro::Task<bool> LinkRoutes::openSourcePicker(QString) { co_return false; }

QCoro::Task<std::optional<QString>> LinkRoutes::openSearchSheet(QString) { co_return std::nullopt; }

}  // namespace app::intake
