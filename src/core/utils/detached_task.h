#pragma once

// Runs a task that nobody awaits (a control's change handler, a row's action): what it throws is
// logged under `tag`, never let into the event loop.

#include "core/errors/exception.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <functional>

namespace app::core {

void runDetached(QCoro::Task<void> task, QString tag);

// Also told of every failure runDetached logs (crash reporting listens here); none by default.
using DetachedFailureSink = std::function<void(const ExceptionPtr& error, const QString& tag)>;
void setDetachedFailureSink(DetachedFailureSink sink);

}  // namespace app::core
