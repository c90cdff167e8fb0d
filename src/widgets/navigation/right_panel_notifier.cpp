/*
 * Holds the panel's state and announces each replacement. Every show method builds a fresh
 * RightPanelState, so nothing of the previous item leaks into the next, and passes it to replace,
 * which swaps it in and emits changed with the old one.
 */
#include "widgets/navigation/right_panel_notifier.h"

#include <utility>

namespace app::navigation {

RightPanelNotifier::RightPanelNotifier(QObject* parent) : QObject(parent), state_(RightPanelState::quickStart()) {}

void RightPanelNotifier::showDetail(RightPanelDownload download, bool autoPlay) {
  if (autoPlay) ++playCounter_;
  RightPanelState next;
  next.mode = RightPanelMode::detail;
  next.download = std::move(download);
  next.autoPlay = autoPlay;
  // Copied without autoPlay too. From a counter of 2, an autoplay request gives 3; showing a
  // download afterwards without autoplay keeps 3 with autoPlay false.
  next.playRequest = playCounter_;
  replace(std::move(next));
}

void RightPanelNotifier::showExecutionDetail(std::shared_ptr<const PlaylistExecutionSession> session,
                                             std::optional<RightPanelExecutionActions> actions) {
  RightPanelState next;
  next.mode = RightPanelMode::detail;
  next.execution = std::move(session);
  next.executionActions = std::move(actions);
  next.playRequest = playCounter_;
  replace(std::move(next));
}

void RightPanelNotifier::showQuickStart() {
  if (state_.isQuickStart()) return;
  replace(RightPanelState::quickStart());
}

void RightPanelNotifier::replace(RightPanelState next) {
  // Swapped before the emission, so slots read the new item through state() and the old one
  // through the argument.
  const RightPanelState previous = std::exchange(state_, std::move(next));
  Q_EMIT changed(previous);
}

QMetaObject::Connection closeHistoryDrawerOnRightPanelChange(RightPanelNotifier& notifier, QObject* context,
                                                             std::function<bool()> drawerOpen,
                                                             std::function<void()> closeDrawer) {
  return QObject::connect(&notifier, &RightPanelNotifier::changed, context,
                          [&notifier, open = std::move(drawerOpen), close = std::move(closeDrawer)](
                              const RightPanelState& previous) {
                            // The drawer is asked at each change, not when connecting; an empty
                            // callback turns the handler into a no-op.
                            if (!open || !close || !open()) return;
                            if (shouldDismissHistoryDrawerForRightPanelChange(notifier.state(), &previous)) close();
                          });
}

}  // namespace app::navigation
