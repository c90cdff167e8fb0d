#pragma once

// Which page of 20 holds the item a playlist link names, and whether the loaded page confirms it.

#include "features/browse/public/domain/source_browse_contract.h"

#include <QtCore/QStringList>

#include <optional>

namespace app::browse {

struct AnchoredPlaylistLoadPlan {
  std::optional<SourceAnchor> anchor;
  int pageNumber = 1;
  // 1-based positions of the anchor's page.
  int firstIndex = 1;
  int lastIndex = kSourcePageSize;

  static AnchoredPlaylistLoadPlan fromHint(const SourceInputHint& hint);
  // `ids` are the loaded anchor page's ids in page order.
  PlaylistAnchorReconciliation reconcileLoadedIds(const QStringList& ids) const;

  bool operator==(const AnchoredPlaylistLoadPlan&) const = default;
};

}  // namespace app::browse
