#include "core/utils/detached_task.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroTask>

namespace app::core {

void runDetached(QCoro::Task<> task, QString tag) {
  auto run = [](QCoro::Task<> inner, QString label) -> QCoro::Task<> {
    try {
      co_await std::move(inner);
    } catch (...) {
      appLogger.error(label + QStringLiteral(" action failed"), exceptionFromCurrent());
    }
  };
  run(std::move(task), std::move(tag));
}

}  // namespace app::core

namespace app::home {

void runDetached(QCoro::Task<void> task, QString tag) { core::runDetached(std::move(task), std::move(tag)); }

}  // namespace app::home
