#pragma once

// The following workspace as the application shows it (inside the explore screen's following
// tab): the container's followed sources, the working preset and settings, the clipboard and the
// Instagram sign-in.

#include "core/utils/task_forward.h"
#include "features/following/ui/following_workspace.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class AppContainer;
enum class Brand;
}

namespace app::home {
class PlatformSignIn;
}

namespace app::shell {

using FollowingAdmit = std::function<QCoro::Task<std::optional<qint64>>(QString url)>;

// `signIn`: the platform sign-in dialog; none: Instagram offers no sign-in.
following::FollowingWorkspaceDependencies followingWorkspaceDependencies(core::AppContainer& container, core::Brand brand,
                                                                         std::shared_ptr<home::PlatformSignIn> signIn);

}  // namespace app::shell
