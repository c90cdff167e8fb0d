#pragma once

// The playlist sheet's pictures: each row's thumbnail painted at the start of its title cell and
// the cover stack of the metadata header. Both draw from one bounded cache of the sheet that
// fetches over the shared HTTP client and decodes off the UI thread at the drawn size; what is not
// there yet, failed, stalled or was no picture draws the placeholder.

#include "features/executions/public/domain/playlist_entries.h"

#include <QtCore/QPointer>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QWidget>

#include <optional>

namespace app::controls {
class DownloadRowImages;
}

namespace app::home {

inline constexpr QSize kPlaylistRowThumbnailSize(76, 42);
inline constexpr QSize kPlaylistCoverSize(112, 63);

// The link a picture is fetched from: a trimmed http or https link with a host; none for anything
// else (local paths, other schemes, blanks), so an entry's listing cannot make the sheet read a file.
std::optional<QString> playlistPictureLink(const std::optional<QString>& link);

// The title cell: the thumbnail (a play-circle placeholder until it is there, or when there is
// none), then the title as the view draws it.
class PlaylistTitleDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // The model gives the thumbnail's link under `linkRole`.
  PlaylistTitleDelegate(controls::DownloadRowImages* images, int linkRole, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Where the thumbnail stands in the cell (at the start of the line, mirrored right to left).
  QRect thumbnailRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  controls::DownloadRowImages* images_;
  int linkRole_;
};

// Two plain cards behind the cover, 112 wide and 10 + 63 high. The cover is the playlist's
// picture; when it is missing or fails, the first video's thumbnail; a playlist icon on a neutral
// fill when there is no video either.
class PlaylistCoverStack final : public QWidget {
  Q_OBJECT

 public:
  PlaylistCoverStack(controls::DownloadRowImages* images, QWidget* parent = nullptr);

  // `origin` builds the large thumbnail of the fallback video.
  void setCover(std::optional<QString> coverLink, std::optional<executions::PlaylistVideo> fallback,
                const executions::PlaylistLinkOrigin& origin);
  // The cover's box inside the widget.
  QRect coverRect() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<controls::DownloadRowImages> images_;
  QString cover_;
  QString fallback_;
  bool hasFallbackVideo_ = false;
};

}  // namespace app::home
