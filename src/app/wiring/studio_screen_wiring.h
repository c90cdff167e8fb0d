#pragma once

// The studio destination of the shell, the download list's hand-over into it, and the studio's
// output folder as the settings' files page shows it.

#include <QtCore/QString>

#include <functional>
#include <memory>

namespace app::conversion {
class ConversionQueueNotifier;
}  // namespace app::conversion

namespace app::core {
class AppContainer;
}  // namespace app::core

namespace app::navigation {
struct AppScaffoldDependencies;
}

namespace app::settings {
class StudioOutputFolder;
}

namespace app::studio {

class StudioJobCount;

// Registers the studio screen for destination 3; it is made when the destination is first shown.
void addStudioDestination(core::AppContainer& container, navigation::AppScaffoldDependencies& dependencies);

// The mode bar's count: every job the conversion queue holds, finished or not.
std::unique_ptr<StudioJobCount> studioJobCountOf(conversion::ConversionQueueNotifier& queue);

// The download list's studio entries: puts a launch request for a tool that fits the file; an
// unknown tool name is dropped.
std::function<void(QString path, QString tool)> studioLauncher(core::AppContainer& container);

// The studio's folder for the settings' files page.
std::unique_ptr<settings::StudioOutputFolder> studioOutputFolderForSettings(core::AppContainer& container);

}  // namespace app::studio
