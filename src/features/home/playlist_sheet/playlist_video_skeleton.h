#pragma once

// The loading row of the playlist sheet: bone shapes where a playlist row's box, thumbnail, title
// and details, preset button and row buttons will stand, shown while rows load.

#include <QtWidgets/QWidget>

namespace app::home {

class PlaylistVideoSkeleton final : public QWidget {
 public:
  explicit PlaylistVideoSkeleton(QWidget* parent = nullptr);
};

// `count` skeleton rows under one shimmer.
QWidget* playlistVideoSkeletonList(int count, QWidget* parent = nullptr);

}  // namespace app::home
