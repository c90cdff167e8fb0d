#pragma once

// The source executions as the shell gets them from the application's container: one store over
// the application's database (its change streams running), the application's two permit pools,
// the notice delivery of this run and the factory of the live watch.

#include "core/work/work_interfaces.h"

namespace app::core {
class AppContainer;
}

namespace app::shell {

SourceExecutionServices makeSourceExecutionServices(core::AppContainer& container);

}  // namespace app::shell
