/*
 * Hands the line to the longest waiter, or frees it when nobody waits.
 */
#include "core/backend/async_line.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

namespace app::backend {

void AsyncLine::leave() {
  if (waiters_.empty()) {
    held_ = false;
    return;
  }
  // held_ stays true during the handover, so a newcomer queues instead of overtaking the waiter
  // about to resume.
  const std::coroutine_handle<> next = waiters_.front();
  waiters_.pop_front();
  QMetaObject::invokeMethod(QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

}  // namespace app::backend
