#pragma once

// The container's clipboard radar: over the shared monitor and preview coordinator, switched by the
// clipboard detection setting, which a failed start turns off.

#include <memory>

namespace app::clipboard {
class ClipboardServices;
}

namespace app::settings {
class SettingsNotifier;
}

namespace app::home {

class ClipboardRadarNotifier;

std::shared_ptr<ClipboardRadarNotifier> createClipboardRadar(clipboard::ClipboardServices& services,
                                                             settings::SettingsNotifier* settings);

}  // namespace app::home
