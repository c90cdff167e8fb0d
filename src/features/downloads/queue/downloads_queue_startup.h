#pragma once

// Until the download list screens exist, start-up builds the container with what it already has
// and, once the first frame is up, brings rows left active by the previous run back into line and
// reads the downloads notifier, so that stored queued downloads run under the user's limit.

#include "core/errors/result.h"

#include <QtCore/QObject>

#include <memory>

namespace app::core {
class AppContainer;
class BinaryManager;
}  // namespace app::core

namespace app::settings {
class PreferenceStore;
}

namespace app::downloads {

// The container over the start-up's preferences and tool registry. Telemetry switches stay off
// and no application proxy is applied until start-up takes those over.
core::Result<std::unique_ptr<core::AppContainer>> createStartupContainer(
    std::shared_ptr<settings::PreferenceStore> preferences, std::shared_ptr<core::BinaryManager> tools);

// Runs the queue of `container` after the current event-loop turn; `context` ends it early.
void startDownloadQueueAfterFirstFrame(core::AppContainer& container, QObject* context);

}  // namespace app::downloads
