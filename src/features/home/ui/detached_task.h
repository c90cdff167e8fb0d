#pragma once

// Runs a task of the home views that nobody awaits (a control's change handler, a row's action):
// what it throws is logged under `tag`, never let into the event loop.

#include "core/utils/task_forward.h"

#include <QtCore/QString>

namespace app::home {

void runDetached(QCoro::Task<> task, QString tag = QStringLiteral("[Home]"));

}  // namespace app::home
