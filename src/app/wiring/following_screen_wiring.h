#pragma once

// The following destination as the application shows it: the host view over the container's
// followed sources, with the download admission of the window's home screen.

#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace app::core {
class AppContainer;
}

namespace app::home {
class PlatformSignIn;
}

namespace app::shell {

using FollowingAdmit = std::function<QCoro::Task<std::optional<qint64>>(QString url)>;

QWidget* createFollowingDestination(core::AppContainer& container, FollowingAdmit admit,
                                    std::shared_ptr<home::PlatformSignIn> signIn, QWidget* page);

}  // namespace app::shell
