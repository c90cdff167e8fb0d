/*
 * Works out which page holds a playlist anchor, then checks the loaded ids to see whether the
 * anchor really sits at its claimed index.
 */
#include "features/browse/public/domain/anchored_playlist_load_plan.h"

namespace app::browse {

AnchoredPlaylistLoadPlan AnchoredPlaylistLoadPlan::fromHint(const SourceInputHint& hint) {
  AnchoredPlaylistLoadPlan plan;
  plan.anchor = hint.anchor;
  if (hint.anchor && hint.anchor->index && *hint.anchor->index >= 1) {
    // With pages of 20, index 45 gives k = 2: page 3, positions 41 to 60.
    const int k = (*hint.anchor->index - 1) / kSourcePageSize;
    plan.pageNumber = k + 1;
    plan.firstIndex = kSourcePageSize * k + 1;
    plan.lastIndex = kSourcePageSize * k + kSourcePageSize;
  }
  return plan;
}

PlaylistAnchorReconciliation AnchoredPlaylistLoadPlan::reconcileLoadedIds(const QStringList& ids) const {
  if (!anchor) return PlaylistAnchorReconciliation::unanchored;
  if (!anchor->index) return PlaylistAnchorReconciliation::pinnedAnchorRequired;
  // Index 45 with firstIndex 41 is offset 4; an offset outside ids ends in pinnedAnchorRequired.
  const qsizetype offset = static_cast<qsizetype>(*anchor->index) - firstIndex;
  if (offset >= 0 && offset < ids.size() && ids.at(offset) == anchor->mediaId) {
    return PlaylistAnchorReconciliation::trustedIndex;
  }
  return PlaylistAnchorReconciliation::pinnedAnchorRequired;
}

}  // namespace app::browse
