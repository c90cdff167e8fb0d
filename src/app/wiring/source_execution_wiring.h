#pragma once

// The source executions as the shell gets them from the application's container: one store over
// the application's database (its change streams running), the application's two permit pools,
// the notice delivery of this run and the factory of the live watch.

#include "core/work/work_interfaces.h"

#include <memory>

namespace app::core {
class AppContainer;
}

namespace app::database {
class AppDatabase;
}

namespace app::downloads {
struct DownloadsQueueInputs;
}

namespace app::shell {

work::SourceExecutionServices makeSourceExecutionServices(core::AppContainer& container);

// What the download road tells the source executions and asks them, each over a store made at call
// time on the application's database: a live item's download started or was deferred, and whether
// a download's own completion notice gives way to its execution's. A failure is logged and answers
// false; once the database is gone every answer is false.
void addSourceExecutionDownloadHooks(downloads::DownloadsQueueInputs& inputs,
                                     std::weak_ptr<database::AppDatabase> database);

}  // namespace app::shell
