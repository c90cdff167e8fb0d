#pragma once

// The TikTok entries as the application builds them: the profile over the shared preferences
// (for the library brand following the download destination) and TikWM over the shared client.

#include <memory>

namespace app::core {
class AppContainer;
}

namespace app::tiktok {
class TikTokProviders;
}

namespace app::shell {

std::shared_ptr<tiktok::TikTokProviders> makeTikTokProviders(core::AppContainer& container);

}  // namespace app::shell
