#pragma once

// Paints the rows of a YouTube result list: thumbnail with its duration badge and hover veil,
// title, channel and metadata lines, the downloaded summary, and the action area of the row's
// download. Layouts follow the row's width (compact below 680, narrow below 520). Pictures come
// decoded at a bounded size from the list's image cache; a paint never waits for one.

#include "features/explore/domain/result_download_match.h"
#include "features/explore/ui/youtube_results_model.h"

#include <QtCore/QPersistentModelIndex>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtWidgets/QStyledItemDelegate>

class QAbstractItemView;

namespace app::controls {
class DownloadRowImages;
}

namespace app::explore {

struct YouTubeSearchResult;

class YouTubeResultDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kCompactWidth = 680;
  static constexpr int kNarrowWidth = 520;
  static constexpr std::chrono::milliseconds kVeilFade{140};

  enum class Part { none, row, thumbnail, download, play, menu, retry, follow };
  static constexpr QSize kFollowButton{118, 34};

  struct Geometry {
    QRect card;
    QRect thumbnail;
    QRect text;
    QRect action;
    // Inside the action area, for a completed download.
    QRect play;
    QRect menu;
  };

  YouTubeResultDelegate(QAbstractItemView* view, controls::DownloadRowImages* images, QObject* parent = nullptr);

  static bool compact(int width) { return width < kCompactWidth; }
  static bool narrow(int width) { return width < kNarrowWidth; }
  static QSize thumbnailSize(bool channel, int width);
  // `follow`: a channel row with its follow button in the action area.
  static Geometry geometryOf(const QRect& rect, bool channel, ResultAction action, Qt::LayoutDirection direction,
                             bool follow = false);
  // `followable`: the follow button is shown and enabled.
  static Part partAt(const Geometry& geometry, ResultAction action, const QPoint& point, bool followable = false);
  // The texts of the title and the lines below it, as the row shows them.
  static QStringList textLines(const YouTubeSearchResult& result, const std::optional<downloads::DownloadEntity>& shown);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

  // The row under the pointer, whose veil fades in; none clears it.
  void setHovered(const QModelIndex& index);
  qreal veilOpacity() const { return veil_; }

 Q_SIGNALS:
  void partTriggered(int row, app::explore::YouTubeResultDelegate::Part part, QRect anchor);

 private:
  void paintResult(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index) const;
  void paintFollow(QPainter& p, const QRect& box, YouTubeResultsModel::FollowState state, const QFont& font) const;
  void spinTick();

  QAbstractItemView* view_;
  controls::DownloadRowImages* images_;
  QPersistentModelIndex hovered_;
  QVariantAnimation veilFade_;
  qreal veil_ = 0;
  // Spinning rings: one timer for every visible row that spins, stopped when none does.
  QTimer spin_;
  mutable bool spinning_ = false;
  int spinAngle_ = 0;
};

}  // namespace app::explore
