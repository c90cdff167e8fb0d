/*
 * Awaits one piece of queue work and turns whatever it throws into a log line.
 */
#include "features/downloads/queue/detached_queue_work.h"

#include "core/logging/app_logger.h"

#include <QCoro/QCoroTask>

#include <exception>

namespace app::downloads {

// Both parameters are by value, so the callable and its captures live in the coroutine frame until
// the work ends.
QCoro::Task<> runDetachedQueueWork(std::function<QCoro::Task<>()> work, QString what) {
  try {
    co_await work();
  } catch (const std::exception& error) {
    core::appLogger.error(QStringLiteral("%1 failed: %2").arg(what, QString::fromUtf8(error.what())));
  } catch (...) {
    core::appLogger.error(QStringLiteral("%1 failed").arg(what));
  }
}

}  // namespace app::downloads
