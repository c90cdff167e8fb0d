#pragma once

#include "core/utils/task_forward.h"
#include "features/intake/download_starter.h"

#include <functional>
#include <memory>

namespace app::core {
class AppContainer;
}

namespace app::intake {

class IntakeQuestions;

// The starter's ports over the application's container; the screen adds its mounted check and
// feedback.
DownloadStarter::Ports downloadStarterPorts(core::AppContainer& container);

// The questions of a front door that puts only the Library Root gate (the browser panel, and the
// capture popup, which checks it without a dialog).
std::shared_ptr<IntakeQuestions> libraryRootQuestions(std::function<QCoro::Task<bool>()> gate);

}  // namespace app::intake
