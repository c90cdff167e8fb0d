#include "features/home/playlist_sheet/playlist_video_skeleton.h"

#include "widgets/controls/shimmer.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

namespace app::home {

PlaylistVideoSkeleton::PlaylistVideoSkeleton(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("playlist-video-skeleton"));
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(22, 4, 40, 4);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(10, 8, 8, 8);
  // The gaps differ between neighbours, so they are added one by one below.
  row->setSpacing(0);
  // The check box, centred in its cell.
  auto* checkCell = new QWidget(this);
  checkCell->setFixedSize(44, 70);
  auto* checkLayout = new QVBoxLayout(checkCell);
  checkLayout->setContentsMargins(0, 0, 0, 0);
  checkLayout->addWidget(new controls::SkeletonBox(18, 18, 4, checkCell), 0, Qt::AlignCenter);
  row->addWidget(checkCell);
  row->addSpacing(8);
  row->addWidget(new controls::SkeletonBox(124, 70, 8, this));
  row->addSpacing(12);
  auto* texts = new QWidget(this);
  texts->setFixedHeight(70);
  auto* textColumn = new QVBoxLayout(texts);
  textColumn->setContentsMargins(0, 0, 0, 0);
  textColumn->setSpacing(4);
  // Equal stretches above and below keep the two lines centred in the height of 70.
  textColumn->addStretch(1);
  textColumn->addWidget(new controls::SkeletonLine(-1, 14, texts));
  textColumn->addWidget(new controls::SkeletonLine(110, 11, texts));
  textColumn->addStretch(1);
  // The one item with a stretch: the texts take the spare width.
  row->addWidget(texts, 1);
  row->addSpacing(12);
  row->addWidget(new controls::SkeletonBox(120, 44, 8, this));
  row->addSpacing(8);
  row->addWidget(new controls::SkeletonCircle(44, this));
  row->addSpacing(4);
  row->addWidget(new controls::SkeletonCircle(44, this));
  outer->addLayout(row);
}

QWidget* playlistVideoSkeletonList(int count, QWidget* parent) {
  // The row index is ignored, as the rows look alike.
  return new controls::SkeletonList(count, [](int) { return new PlaylistVideoSkeleton; }, {}, 0, parent);
}

}  // namespace app::home
