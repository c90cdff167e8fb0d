#pragma once

// The intake's tasks that nobody awaits, logged under the tag its log lines have always had.

#include "core/utils/detached_task.h"

#include <QtCore/QString>

#include <utility>

namespace app::intake {

inline void runDetached(QCoro::Task<void> task, QString tag = QStringLiteral("[Home]")) {
  core::runDetached(std::move(task), std::move(tag));
}

}  // namespace app::intake
