#pragma once

// The list parts of the following workspace: the source list and the feed as models over the
// notifier's values, updated in place, with painted rows.

#include "features/following/public/domain/followed_source_models.h"
#include "features/following/ui/following_workspace_rules.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QSet>
#include <QtGui/QIcon>
#include <QtWidgets/QStyledItemDelegate>

#include <optional>
#include <vector>

namespace app::controls {
class DownloadRowImages;
}

namespace app::following {

// The workspace's line icons on the 24 x 24 grid of the shell's glyphs; the ones the shell has are
// its own, the rest are drawn the same way (round caps, 2-unit strokes).
enum class FollowingGlyph {
  add,
  refresh,
  sort,
  search,
  close,
  person,
  youtube,
  tiktok,
  instagram,
  more,
  expand,
  download,
  downloadDone,
  thumbnail,
  lockOpen,
  notification,
  autoDownload,
  folder,
  // A progress circle at the moment it is drawn; whoever shows it repaints it to turn it.
  busy,
};

// Theme roles an icon takes its colour from when it is drawn, so a theme switch needs no new icon.
enum class GlyphTone { onSurface, muted, primary, onAction, error };

QColor glyphColour(GlyphTone tone);
// Vector drawing: sharp at any size and pixel ratio.
void paintFollowingGlyph(QPainter& painter, FollowingGlyph glyph, const QRectF& box, const QColor& colour);
// An icon drawn at the size and pixel ratio asked for, in the tone's colour (muted when disabled).
QIcon followingIcon(FollowingGlyph glyph, GlyphTone tone = GlyphTone::muted);
// The platform mark of a source: YouTube, TikTok or Instagram.
FollowingGlyph platformGlyph(FollowedSourcePlatform platform);
// An indeterminate progress circle at this moment of its turn; the caller repaints to turn it.
void paintBusyRing(QPainter& painter, const QRectF& box, const QColor& colour, qint64 nowMs);

// The picture of a row from the network, or none while it loads, fails or the link is not a web
// link with a host (a feed cannot make the list read local files).
std::optional<QPixmap> rowPicture(controls::DownloadRowImages* images, const QVariant& link, QSize size, qreal ratio);

// Grows a font whether it is sized in points or in pixels.
void scaleFont(QFont& font, qreal factor);
QColor toneColour(StatusTone tone);
QColor errorColour();
QColor primaryColour();

class SourceListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { SourceIdRole = Qt::UserRole + 1, StatusRole, ToneRole, HandleRole, PlatformRole, SelectedRole, AvatarRole };

  using QAbstractListModel::QAbstractListModel;
  void setSources(std::vector<SubscribedChannel> sources, UnreadCounts unread, std::optional<qint64> selected);
  const std::vector<SubscribedChannel>& sources() const { return sources_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<SubscribedChannel> sources_;
  UnreadCounts unread_;
  std::optional<qint64> selected_;
};

// The feed's last row, below every item: none, or loading older items, ready or under way.
enum class OlderRow { none, ready, loading };

class FeedModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    ItemIdRole = Qt::UserRole + 1,
    MetaRole,
    AdmissionRole,
    AdmissionStateRole,
    UnreadRole,
    ThumbnailRole,
    // On the last row only: its OlderRow state.
    OlderRowRole,
  };

  using QAbstractListModel::QAbstractListModel;
  // Items added or taken at one place (new uploads at the top, older ones at the end) are told as
  // inserted or removed rows, so the view keeps its place; otherwise only the rows that changed.
  void setItems(std::vector<SubscriptionDiscoveredItem> items, const QSet<qint64>& selected, bool admitting);
  const std::vector<SubscriptionDiscoveredItem>& items() const { return items_; }
  void setOlderRow(OlderRow row);
  OlderRow olderRow() const { return olderRow_; }
  bool isOlderRow(const QModelIndex& index) const;
  // The item of a row; none for the last row.
  const SubscriptionDiscoveredItem* itemAt(const QModelIndex& index) const;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool admitting() const { return admitting_; }

 Q_SIGNALS:
  void checkToggled(qint64 itemId, bool checked);

 private:
  bool shiftDown(std::vector<SubscriptionDiscoveredItem> items, const QSet<qint64>& selected, bool admitting);

  std::vector<SubscriptionDiscoveredItem> items_;
  QSet<qint64> selected_;
  bool admitting_ = false;
  OlderRow olderRow_ = OlderRow::none;
};

// Rows of 92: a round avatar, the name, the handle with its platform mark, the status line and a
// menu mark at the end; a click on the mark asks for the row's menu.
class SourceRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Avatars come from here; without it every row draws the placeholder.
  void setImages(controls::DownloadRowImages* images) { images_ = images; }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  static QRect menuRect(const QRect& row, Qt::LayoutDirection direction);

 Q_SIGNALS:
  void menuRequested(const QModelIndex& index, QPoint globalPos);

 private:
  controls::DownloadRowImages* images_ = nullptr;
};

// Rows of at least 112: check box, unread dot, thumbnail, title and lines, download and menu marks;
// the last row is a centred text button that loads older items.
class FeedRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Thumbnails come from here; without it every row draws the placeholder.
  void setImages(controls::DownloadRowImages* images) { images_ = images; }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  struct Layout {
    QRect check, dot, thumbnail, text, download, menu;
  };
  static Layout layoutFor(const QRect& row, Qt::LayoutDirection direction);
  static constexpr int kOlderRowHeight = 56;
  // The button of the last row: its text and mark, centred.
  static QRect olderButtonRect(const QRect& row, const QFont& font, const QString& text);
  static QFont olderButtonFont(const QFont& font);

 Q_SIGNALS:
  void downloadRequested(const QModelIndex& index);
  void menuRequested(const QModelIndex& index, QPoint globalPos);
  void olderRequested();

 private:
  void paintOlderRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

  controls::DownloadRowImages* images_ = nullptr;
};

}  // namespace app::following
