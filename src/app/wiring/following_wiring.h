#pragma once

// The followed sources as the application builds them: the feature's providers over the
// container's database, tools, browser cookies, notices and navigation, and the background poll
// that start-up starts.

#include <memory>

namespace app::core {
class AppContainer;
}

namespace app::following {
class FollowingProviders;
class SubscriptionPollService;
}  // namespace app::following

namespace app::shell {

std::shared_ptr<following::FollowingProviders> makeFollowingProviders(core::AppContainer& container);

// Builds the poll over a data source of its own and starts it; it lives as long as the container.
// A failure is logged and leaves the application without polling.
void startFollowedChannelPolling(core::AppContainer& container);

}  // namespace app::shell
