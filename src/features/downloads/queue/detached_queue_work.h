#pragma once

// Queue work nobody awaits: its failure is logged under `what`, never let into the event loop.

#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <functional>

namespace app::downloads {

QCoro::Task<void> runDetachedQueueWork(std::function<QCoro::Task<void>()> work, QString what);

}  // namespace app::downloads
