#pragma once

// The shared state of the right panel, held by the container for its whole life: the download
// lists, the home screen, the capture window and the player code choose what it shows; the
// scaffold places it and its scrim returns it to quick start. Screens read `state()` and listen
// to `changed`.

#include "widgets/navigation/right_panel_state.h"

#include <QtCore/QObject>

#include <functional>

namespace app::navigation {

class RightPanelNotifier final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(RightPanelNotifier)

 public:
  explicit RightPanelNotifier(QObject* parent = nullptr);

  const RightPanelState& state() const { return state_; }
  // Counts every autoplay request since creation; quick start does not reset it.
  int playCounter() const { return playCounter_; }

  // Shows the download; with `autoPlay` the play counter moves on first, so the player starts
  // again even for the download already shown. Always notifies.
  void showDetail(RightPanelDownload download, bool autoPlay = false);
  // Shows the execution with what the home screen can do with it; keeps the play counter.
  // Always notifies. Without actions the panel keeps its place but draws nothing.
  void showExecutionDetail(std::shared_ptr<const PlaylistExecutionSession> session,
                           std::optional<RightPanelExecutionActions> actions);
  // Back to nothing shown; notifies only when something was shown.
  void showQuickStart();

 Q_SIGNALS:
  // The state was replaced; `previous` is the state before (valid during the emission only).
  void changed(const app::navigation::RightPanelState& previous);

 private:
  void replace(RightPanelState next);

  RightPanelState state_;
  int playCounter_ = 0;
};

// While `drawerOpen` answers true, calls `closeDrawer` after every change that opens, switches or
// clears the panel's item (a new state for the same item leaves the drawer open). The listening
// ends with `context`.
QMetaObject::Connection closeHistoryDrawerOnRightPanelChange(RightPanelNotifier& notifier, QObject* context,
                                                             std::function<bool()> drawerOpen,
                                                             std::function<void()> closeDrawer);

}  // namespace app::navigation
