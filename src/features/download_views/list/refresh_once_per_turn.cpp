/*
 * Collapses a burst of refresh requests into one callback, run when control returns to the event
 * loop.
 */
#include "features/download_views/public/list/refresh_once_per_turn.h"

#include <QtCore/QTimer>

namespace app::download_views {

RefreshOncePerTurn::RefreshOncePerTurn(QObject* owner, std::function<void()> refresh)
    : owner_(owner), refresh_(std::move(refresh)) {}

void RefreshOncePerTurn::request() {
  if (pending_) return;
  pending_ = true;
  // The owner may outlive this object, so the weak pointer guards the captured this.
  QTimer::singleShot(0, owner_, [this, alive = std::weak_ptr<const bool>(alive_)] {
    if (!alive.expired()) flush();
  });
}

void RefreshOncePerTurn::flush() {
  if (!pending_) return;
  pending_ = false;
  refresh_();
}

}  // namespace app::download_views
