/*
 * Derives everything the panel needs from plain values: the identity of the shown item, whether a
 * change concerns the history drawer, and the placement for a content width. The functions keep no
 * state of their own apart from one shared constant, so equal inputs give equal results.
 */
#include "widgets/navigation/right_panel_state.h"

#include "database/playlist_execution_sessions_table.h"

#include <algorithm>

namespace app::navigation {

const RightPanelState& RightPanelState::quickStart() {
  static const RightPanelState state;
  return state;
}

bool RightPanelState::isQuickStart() const {
  return mode == RightPanelMode::quickStart && !download && !execution && !executionActions && !autoPlay &&
         playRequest == 0;
}

// Broader than a non-empty itemKey: an execution without actions counts here but has no key, so
// the panel is placed with no body in it.
bool RightPanelState::hasItem() const { return mode == RightPanelMode::detail && (download || execution); }

std::optional<qint64> RightPanelState::downloadId() const {
  if (!download) return std::nullopt;
  return download->id;
}

std::optional<QString> RightPanelState::executionId() const {
  if (!execution) return std::nullopt;
  return execution->id;
}

QString RightPanelState::itemKey() const {
  if (mode != RightPanelMode::detail) return {};
  if (download) return QStringLiteral("item_") + QString::number(download->id);
  if (execution && executionActions) return QStringLiteral("execution_") + execution->id;
  return {};
}

bool shouldDismissHistoryDrawerForRightPanelChange(std::optional<qint64> downloadId,
                                                   std::optional<QString> executionId, RightPanelMode mode,
                                                   std::optional<qint64> previousDownloadId,
                                                   std::optional<QString> previousExecutionId,
                                                   RightPanelMode previousMode) {
  return !(mode == previousMode && downloadId == previousDownloadId && executionId == previousExecutionId);
}

bool shouldDismissHistoryDrawerForRightPanelChange(const RightPanelState& current, const RightPanelState* previous) {
  // A missing previous state is read as quick start, so a first detail state counts as a change.
  const RightPanelState& before = previous ? *previous : RightPanelState::quickStart();
  return shouldDismissHistoryDrawerForRightPanelChange(current.downloadId(), current.executionId(), current.mode,
                                                       before.downloadId(), before.executionId(), before.mode);
}

bool rightPanelSupportsDestination(int destination) {
  // For example, 4 and 999 qualify, while 1 to 3 and 1000 do not.
  return destination == 0 || (destination >= 4 && destination <= 999) || destination == 1018;
}

RightPanelPlacement rightPanelPlacement(const RightPanelState& state, int contentWidth, int destination,
                                        bool batchSelectionEmpty) {
  RightPanelPlacement placement;
  placement.built = state.hasItem();
  placement.visible = placement.built && batchSelectionEmpty && rightPanelSupportsDestination(destination);
  // built may already be true here; the remaining fields keep their zero and false defaults, so
  // the stack gives up no space and keeps its focus.
  if (!placement.visible) return placement;
  const bool wide = contentWidth >= kRightPanelWideContentWidth;
  const int width = wide ? kRightPanelWideWidth : kRightPanelNarrowWidth;
  // Wide: 880 + 360 = 1240, which any width from 1500 exceeds, so the wide panel is always docked.
  // Narrow: 840 + 320 = 1160, so 1160 to 1499 docks at 320 and 1159 becomes an overlay.
  const int dockAt = (wide ? kRightPanelWideDockedContent : kRightPanelNarrowDockedContent) + width;
  placement.docked = contentWidth >= dockAt;
  if (placement.docked) {
    placement.panelWidth = width;
    placement.stackInset = width;
  } else {
    // An overlay is never wider than the content: 250 gives a panel of 250, and a negative width
    // gives 0. It takes no inset because it lies over the stack.
    placement.panelWidth = std::clamp(contentWidth, 0, kRightPanelNarrowWidth);
    placement.stackExcludedFromFocus = true;
  }
  return placement;
}

}  // namespace app::navigation
