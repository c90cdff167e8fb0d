#pragma once

// The download inbox's handler as the container has it: the direct-file road over the download
// repository and the direct request vault, the versioned road over the intent journal, the
// session cookie vault and the materializer, the older-style road over the analysis and the start.

#include <QtCore/QStringList>

#include <memory>

namespace app::core {
class AppContainer;
class DownloadInboxHandler;
}  // namespace app::core

namespace app::browser {
struct DownloadInboxServices;
}

namespace app::home {

// The container outlives what is made from it.
browser::DownloadInboxServices downloadInboxServices(core::AppContainer& container, QStringList inboxDirectories);
// Over "<application support>/inbox".
std::unique_ptr<core::DownloadInboxHandler> makeDownloadInboxHandler(core::AppContainer& container);

}  // namespace app::home
