#pragma once

// The media panel's rows as a model updated in place (a probe's answer or a progress tick
// changes one row), and their painted cards.

#include "features/browser/domain/capture/intercepted_media.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QSet>
#include <QtWidgets/QStyledItemDelegate>

#include <functional>
#include <optional>

namespace app::browser {

class MediaSniffThumbnails;

// The download a row matches, as the panel shows it.
struct MediaRowDownload {
  enum class State { downloading, completed, failed, other };
  qint64 id = 0;
  State state = State::other;
  double progress = 0;
  // The status's display text for "other".
  QString statusLabel;
  bool operator==(const MediaRowDownload&) const = default;
};

// What a row's card shows beside the row itself.
struct MediaRowStatus {
  std::optional<MediaRowDownload> download;
  bool analysing = false;
  bool retargeted = false;
  bool operator==(const MediaRowStatus&) const = default;
};

// The action a click on a part of a card asks for.
enum class MediaRowAction { none, download, play, reveal, downloadAgain, retry };

class MediaSniffRowModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { RowRole = Qt::UserRole + 1, StatusRole };

  explicit MediaSniffRowModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Same rows in the same order change in place; rows added at the end are inserted.
  void setRows(const QList<UnifiedMediaItem>& rows, const QList<MediaRowStatus>& statuses);
  const QList<UnifiedMediaItem>& rows() const { return rows_; }
  const MediaRowStatus& status(int row) const { return statuses_.at(row); }

  // The type label's text key (or literal) of a row.
  static QString typeLabel(const UnifiedMediaItem& row);

 private:
  QList<UnifiedMediaItem> rows_;
  QList<MediaRowStatus> statuses_;
  QStringList keys_;
};

class MediaSniffRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kMargin = 8;
  // Two lines of the usual card font.
  static constexpr int kTwoLineTitleHeight = 36;
  static constexpr int kThumbnailMaxHeight = 140;

  explicit MediaSniffRowDelegate(QObject* parent = nullptr);
  // Where the cards' pictures come from; none: cards have no picture.
  void setThumbnails(MediaSniffThumbnails* thumbnails) { thumbnails_ = thumbnails; }
  // The height of the row's picture in a card of `width`: 0 until it is decoded.
  int thumbnailHeight(const UnifiedMediaItem& row, int width) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

  // The part of a card under `point` (card coordinates of `rect`), its title `titleHeight` high.
  static MediaRowAction actionAt(const QRect& rect, const QPoint& point, const UnifiedMediaItem& row,
                                 const MediaRowStatus& status, Qt::LayoutDirection direction, int thumbnailHeight = 0,
                                 int titleHeight = kTwoLineTitleHeight);
  // What Enter on a row does: its first button.
  static MediaRowAction primaryAction(const MediaRowStatus& status);

 Q_SIGNALS:
  void actionTriggered(int row, app::browser::MediaRowAction action);

 private:
  MediaSniffThumbnails* thumbnails_ = nullptr;
};

}  // namespace app::browser
