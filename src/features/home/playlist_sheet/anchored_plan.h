/*
 * Picks the page of 20 playlist entries that should hold an anchored item, then judges whether the
 * loaded ids confirm the anchor at its stated index.
 */
#pragma once

// Stand-in until the source browsing engine's plan lands.

#include "features/home/domain/url_classifier_service.h"

#include <QtCore/QStringList>

namespace app::home {

enum class PlaylistAnchorReconciliation { unanchored, trustedIndex, pinnedAnchorRequired };

struct AnchoredPlaylistLoadPlan {
  std::optional<SourceAnchor> anchor;
  int pageNumber = 1;
  int firstIndex = 1;
  int lastIndex = 20;

  static AnchoredPlaylistLoadPlan fromHint(const SourceInputHint& hint) {
    AnchoredPlaylistLoadPlan plan;
    plan.anchor = hint.anchor;
    if (hint.anchor && hint.anchor->index && *hint.anchor->index >= 1) {
      // Index 45 gives k = 2, so page 3 with entries 41 to 60, and the anchor is then expected at
      // offset 4 of the loaded ids.
      const int k = (*hint.anchor->index - 1) / 20;
      plan.pageNumber = k + 1;
      plan.firstIndex = 20 * k + 1;
      plan.lastIndex = 20 * k + 20;
    }
    return plan;
  }
  PlaylistAnchorReconciliation reconcileLoadedIds(const QStringList& ids) const {
    if (!anchor) return PlaylistAnchorReconciliation::unanchored;
    if (!anchor->index) return PlaylistAnchorReconciliation::pinnedAnchorRequired;
    const int offset = *anchor->index - firstIndex;
    // An index below 1 left firstIndex at 1, so its offset is negative and fails here, as does a
    // page too short to reach it.
    if (offset >= 0 && offset < ids.size() && ids[offset] == anchor->itemId) return PlaylistAnchorReconciliation::trustedIndex;
    return PlaylistAnchorReconciliation::pinnedAnchorRequired;
  }
};

}  // namespace app::home
