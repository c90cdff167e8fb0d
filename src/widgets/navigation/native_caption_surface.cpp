/*
 * Keeps a list of open routes, newest last, together with the first one as root, and a flag for
 * whether the shell's surface is exposed. The route methods edit the list and the root together.
 * The widget below holds a flag of its own and passes it to the observer when shown or when flag
 * or observer changes.
 */
#include "widgets/navigation/native_caption_surface.h"

#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace app::navigation {

NativeCaptionSurfaceObserver::NativeCaptionSurfaceObserver(SwitchOperation setCaptionSurfaceEnabled)
    : switch_(std::move(setCaptionSurfaceEnabled)) {}

void NativeCaptionSurfaceObserver::setShellSurfaceExposed(bool exposed) {
  if (exposed == exposed_) return;
  exposed_ = exposed;
}

void NativeCaptionSurfaceObserver::didPush(const QString& route) {
  if (routes_.empty() && !root_) root_ = route;
  // Pushing a route that is already open moves it to the end: A, B, then A again gives B, A.
  routes_.erase(std::remove(routes_.begin(), routes_.end(), route), routes_.end());
  routes_.push_back(route);
}

void NativeCaptionSurfaceObserver::didPop(const QString& route) {
  routes_.erase(std::remove(routes_.begin(), routes_.end(), route), routes_.end());
  if (root_ == route) root_.reset();
}

void NativeCaptionSurfaceObserver::didReplace(const std::optional<QString>& newRoute,
                                              const std::optional<QString>& oldRoute) {
  if (!newRoute) return;
  auto found = oldRoute ? std::find(routes_.begin(), routes_.end(), *oldRoute) : routes_.end();
  if (found != routes_.end()) *found = *newRoute;
  else routes_.push_back(*newRoute);
  // Without the oldRoute test, two empty optionals would compare equal and an appended route would
  // become the root.
  if (oldRoute && root_ == oldRoute) root_ = newRoute;
}

NativeCaptionRootSurface::NativeCaptionRootSurface(NativeCaptionSurfaceObserver* observer, bool exposed,
                                                   QWidget* child, QWidget* parent)
    : QWidget(parent), observer_(observer), exposed_(exposed) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  if (child != nullptr) box->addWidget(child);
}

void NativeCaptionRootSurface::setExposed(bool exposed) {
  if (exposed == exposed_) return;
  exposed_ = exposed;
  report();
}

void NativeCaptionRootSurface::setObserver(NativeCaptionSurfaceObserver* observer) {
  if (observer == observer_) return;
  observer_ = observer;
  report();
}

void NativeCaptionRootSurface::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  report();
}

// Repeated shows are harmless because the observer ignores an equal value. The observer is not
// owned, so it must outlive this widget or be swapped out first.
void NativeCaptionRootSurface::report() {
  if (observer_ != nullptr) observer_->setShellSurfaceExposed(exposed_);
}

}  // namespace app::navigation
