#pragma once

// Runs a task that nobody awaits (a control's change handler, a row's action): what it throws is
// logged under `tag`, never let into the event loop.

#include "core/utils/task_forward.h"

#include <QtCore/QString>

namespace app::core {

void runDetached(QCoro::Task<void> task, QString tag);

}  // namespace app::core

namespace app::home {

// The home views' tasks, logged under "[Home]" unless told otherwise.
void runDetached(QCoro::Task<void> task, QString tag = QStringLiteral("[Home]"));

}  // namespace app::home
