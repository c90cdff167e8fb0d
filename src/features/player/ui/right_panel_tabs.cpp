/*
 * Shows the playlist, the tracks and the chapters of one download as three tabs and turns taps on
 * their rows into a queue jump, a track change or a seek. Data comes in through the queue's and
 * the player's signals, the track holders and the setters, and ends in a page object that fills or
 * re-marks its list through item roles, which a shared delegate class paints. A tap does not move
 * a mark itself; the mark follows once the new state is reported back. Tab index, page index and
 * RightPanelTab value have to agree.
 */
#include "features/player/ui/right_panel_tabs.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "features/downloads/records/download_entity.h"
#include "core/files/file_utils.h"
#include "features/downloads/records/download_status.h"
#include "features/player/data/embedded_cover_images.h"
#include "features/player/public/playback_session.h"
#include "features/player/public/player_manager.h"
#include "features/player/ui/player_icons.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/navigation/right_panel_notifier.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCache>
#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace app::player {

// Takes the smaller of the room left and the height the queue needs, held between 240 and 720.
// Room is what stays after a 16:9 picture of this width and 260 more; need is 66 per row plus 48.
// At width 400 and height 900 the room is 900 - 225 - 260 = 415 and 5 rows need 378, so the result
// is 378. An empty queue needs 48 and gets 240.
double rightPanelTabViewportHeight(int queueLength, double width, double availableHeight) {
  const double a = availableHeight - width * 9.0 / 16.0 - 260.0;
  const double b = queueLength * 66.0 + 48.0;
  // std::min would hand on a NaN given as its first argument, and std::clamp would let it pass,
  // since comparisons with NaN are false. An infinite height needs no such case: the queue's need
  // is smaller.
  const double height = std::isnan(a) ? b : std::min(a, b);
  return std::clamp(height, 240.0, 720.0);
}

// Chapters win over the queue, and a queue counts only from two items on, so a queue of one opens
// the tracks tab.
RightPanelTab pickDefaultRightPanelTab(const downloads::DownloadEntity& download, int queueLength) {
  if (download.hasChapters()) return RightPanelTab::chapters;
  if (queueLength > 1) return RightPanelTab::playlist;
  return RightPanelTab::subsAudio;
}

QString formatChapterTimestamp(double seconds) {
  const qint64 t = std::isfinite(seconds) ? qint64(std::llround(seconds)) : 0;
  const qint64 h = t / 3600, m = (t % 3600) / 60, s = t % 60;
  const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  if (h > 0) return QString::number(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
  return QString::number(m) + QLatin1Char(':') + two(s);
}

// Joins what is known and leaves out the rest: "Studio", "1080p" and ".mp4" give "Studio · 1080p ·
// MP4". With none of the three, the status label stands in.
QString queueItemMeta(const downloads::DownloadEntity& download) {
  QStringList parts;
  if (download.uploader && !download.uploader->trimmed().isEmpty()) parts << download.uploader->trimmed();
  if (const std::optional<QString> quality = downloads::displayQualityLabel(download.qualityLabel)) parts << *quality;
  const QString extension = download.fileExtension();
  if (!extension.isEmpty()) parts << (extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension).toUpper();
  if (parts.isEmpty()) return downloads::displayLabel(download.status);
  return parts.join(QStringLiteral(" · "));
}

namespace {

// The contract between the pages, which write these roles, and the delegate and tap handlers,
// which read them. An unset role reads as false or as an empty string, so a page sets only what
// its rows use. In a queue row the payload is the download's id, not its position.
enum PanelTabRowRole {
  tabKindRole = Qt::UserRole + 1,
  tabMarkedRole,    // the shown item, the selected track, the current chapter
  tabSecondaryRole, // a queue tile's second line
  tabLeadingRole,   // a chapter's start, a queue tile's badge
  tabPayloadRole,   // queue index, track id, chapter start in ms
  tabTrackKindRole, // "audio", "subtitle"
  tabThumbnailRole, // a queue tile's picture, and the address tried when it cannot be shown
  tabThumbnailFallbackRole,
  tabMediaPathRole, // a song's file, whose own cover stands in when no stored picture shows
};
// Stored in tabKindRole. Both sizeHint and paint switch on it; a kind without a case there would
// get a height of 36 and no content.
enum PanelTabRowKind { tabQueueRow, tabHeaderRow, tabTrackRow, tabChapterRow };

// The tiles, headers and rows of the three tabs, painted.
class PanelTabRowDelegate final : public QStyledItemDelegate {
 public:
  // Both image sources are borrowed and may be null, as they are for the tracks and chapters
  // lists; paintThumbnail checks before use.
  PanelTabRowDelegate(controls::DownloadRowImages* images, EmbeddedCoverImages* covers, QObject* parent)
      : QStyledItemDelegate(parent), images_(images), covers_(covers) {}

  // rightPanelTabViewportHeight counts with the same 66 per queue row, so the two have to change
  // together.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    switch (index.data(tabKindRole).toInt()) {
      case tabQueueRow: return {option.rect.width(), 66};
      case tabHeaderRow: return {option.rect.width(), 32};
      default: return {option.rect.width(), 36};
    }
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    const QColor accent = QColor::fromRgba(roles.accent);
    const QColor text = QColor::fromRgba(roles.text);
    const QColor muted = QColor::fromRgba(roles.textMuted);
    const bool marked = index.data(tabMarkedRole).toBool();
    const QRect r = option.rect;
    // Rows are laid out left to right and mirrored for a right-to-left language; texts aligned
    // left follow the painter's direction on their own.
    const auto place = [&](const QRectF& ltr) {
      // Mirrors a box within the row: in a row at x 0 and 300 wide, a box at 12 that is 18 wide
      // moves to 300 - 12 - 18 = 270.
      if (option.direction != Qt::RightToLeft) return ltr;
      return QRectF(2.0 * r.x() + r.width() - ltr.x() - ltr.width(), ltr.y(), ltr.width(), ltr.height());
    };
    // The view paints further rows with the same painter, so pen, brush, font and hints are put
    // back at the end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_MouseOver && index.data(tabKindRole).toInt() != tabHeaderRow) {
      p->fillRect(r, QColor::fromRgba(roles.surface2));
    }
    QFont font = theme::AppTypography::font(theme::AppTypography::metadata());
    switch (index.data(tabKindRole).toInt()) {
      case tabQueueRow: {
        const QRectF tile = QRectF(r).adjusted(4, 4, -4, -4);
        if (marked) {
          QColor tint = accent;
          tint.setAlphaF(0.12);
          p->setPen(QPen(accent, 1));
          p->setBrush(tint);
          p->drawRoundedRect(tile, 8, 8);
        }
        const QRectF thumb = place(QRectF(tile.left() + 8, tile.center().y() - 20, 54, 40));
        paintThumbnail(*p, thumb, index, accent);
        if (marked) {
          // Drawn after the picture, which would otherwise cover the inner half of the frame.
          p->setPen(QPen(accent, 1.5));
          p->setBrush(Qt::NoBrush);
          p->drawRoundedRect(thumb, 6, 6);
        }
        // Measured from the tile's left edge: 8 of margin, 54 of thumbnail and 10 of gap put the
        // words at 72. Their width gives up 114 in all, which leaves 42 on the right; the badge
        // starts 36 from that edge, so 6 stay free between them.
        const QRectF words = place(QRectF(tile.left() + 72, tile.top() + 8, tile.width() - 114, tile.height() - 16));
        font.setWeight(marked ? QFont::ExtraBold : QFont::DemiBold);
        p->setFont(font);
        p->setPen(text);
        // Measured with the font just set, because the heavier weight of a marked row is wider and
        // has to be elided sooner.
        const QFontMetrics fm(font);
        // The words box is 66 - 8 - 16 = 42 high; the title is centred in the upper 21 and the
        // second line in the lower 21.
        p->drawText(words.adjusted(0, 0, 0, -words.height() / 2), Qt::AlignLeft | Qt::AlignVCenter,
                    fm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, int(words.width())));
        QFont small = theme::AppTypography::font(theme::AppTypography::mini());
        small.setWeight(QFont::Normal);
        p->setFont(small);
        p->setPen(muted);
        p->drawText(words.adjusted(0, words.height() / 2, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(small).elidedText(index.data(tabSecondaryRole).toString(), Qt::ElideRight,
                                                   int(words.width())));
        const QRectF badge = place(QRectF(tile.right() - 36, tile.center().y() - 12, 28, 24));
        p->setPen(Qt::NoPen);
        p->setBrush(marked ? accent : QColor::fromRgba(roles.surface3));
        p->drawRoundedRect(badge, 12, 12);
        if (marked) {
          paintPlayerIcon(*p, PlayerIcon::play, badge.adjusted(7, 5, -7, -5), QColor::fromRgba(roles.onAccent));
        } else {
          p->setPen(text);
          p->setFont(small);
          p->drawText(badge, Qt::AlignCenter, index.data(tabLeadingRole).toString());
        }
        break;
      }
      case tabHeaderRow: {
        QFont header = theme::AppTypography::font(theme::AppTypography::mini());
        p->setFont(header);
        p->setPen(muted);
        p->drawText(QRectF(r).adjusted(12, 0, -12, 0), Qt::AlignLeft | Qt::AlignBottom, index.data(Qt::DisplayRole).toString());
        break;
      }
      case tabTrackRow: {
        // The space for the check is kept in unmarked rows too, so a label does not shift when the
        // mark moves.
        const QRectF check = place(QRectF(r.left() + 12, r.center().y() - 9, 18, 18));
        if (marked) paintPlayerIcon(*p, PlayerIcon::check, check, accent);
        font.setWeight(marked ? QFont::DemiBold : QFont::Normal);
        p->setFont(font);
        p->setPen(text);
        const QRectF words = place(QRectF(r).adjusted(40, 0, -12, 0));
        p->drawText(words, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, int(words.width())));
        break;
      }
      case tabChapterRow: {
        QFont stamp = font;
        stamp.setWeight(marked ? QFont::DemiBold : QFont::Normal);
        p->setFont(stamp);
        p->setPen(marked ? accent : muted);
        // The time column ends at 76 and titles start at 80 whatever the length of the stamp, so
        // they line up from row to row.
        const QRectF lead = place(QRectF(r.left() + 12, r.top(), 64, r.height()));
        p->drawText(lead, Qt::AlignLeft | Qt::AlignVCenter, index.data(tabLeadingRole).toString());
        font.setWeight(marked ? QFont::DemiBold : QFont::Normal);
        p->setFont(font);
        p->setPen(text);
        const QRectF words = place(QRectF(r).adjusted(80, 0, -12, 0));
        p->drawText(words, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, int(words.width())));
        break;
      }
    }
    // Drawn last to lie over the fills; the inset of 1 keeps the 2 wide pen inside the row.
    if (option.state & QStyle::State_HasFocus) {
      p->setPen(QPen(QColor::fromRgba(roles.focus), 2));
      p->setBrush(Qt::NoBrush);
      p->drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 6, 6);
    }
    p->restore();
  }

 private:
  // The record's picture cropped to cover the box; the playlist placeholder while there is none.
  void paintThumbnail(QPainter& p, const QRectF& box, const QModelIndex& index, const QColor& accent) const {
    const QString source = index.data(tabThumbnailRole).toString();
    const QString fallback = index.data(tabThumbnailFallbackRole).toString();
    const qreal ratio = p.device()->devicePixelRatioF();
    std::optional<QPixmap> picture;
    // An empty answer falls through to the steps below. The queue page repaints the viewport on
    // imageReady, and the picture is then asked for again.
    if (images_ && !source.isEmpty()) picture = images_->thumbnail(source, fallback, box.size().toSize(), ratio);
    if (picture && !picture->isNull()) {
      paintCovering(p, box, *picture);
      return;
    }
    const QString media = index.data(tabMediaPathRole).toString();
    // The song's own cover stands in only when there is no stored picture or its load has failed.
    // During a load the placeholder is painted instead, so a tile does not switch from cover to
    // stored picture.
    const bool storedFailed = source.isEmpty() || (images_ && images_->thumbnailLoad(source, fallback, box.size().toSize(),
                                                                                     ratio) == controls::DownloadRowImages::Load::failed);
    if (covers_ && !media.isEmpty() && storedFailed) {
      // Without a cover the placeholder below is painted; the settled signal repaints the
      // viewport, which leads to another try.
      if (const std::optional<QImage> cover = covers_->cover(media)) {
        paintCovering(p, box, tileCover(media, *cover, box.size().toSize(), ratio));
        return;
      }
    }
    QColor tint = accent;
    tint.setAlphaF(0.15);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(box, 6, 6);
    paintPlayerIcon(p, PlayerIcon::queueMusic, box.adjusted(15, 8, -15, -8), accent);
  }

  // The picture scaled once per file and tile size: a cover is up to 720 wide and a tile 66 high.
  QPixmap tileCover(const QString& media, const QImage& cover, QSize size, qreal ratio) const {
    // Size and density belong to the key because the same file needs a different pixmap for them:
    // a 54 by 40 tile at ratio 2 ends the key with "@54x40@2".
    const QString key = media + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x') +
                        QString::number(size.height()) + QLatin1Char('@') + QString::number(ratio);
    // The cache may delete its object on a later insert, so a copy is returned and not the
    // pointer. Copies of a QPixmap share their data.
    if (const QPixmap* ready = scaled_.object(key)) return *ready;
    // Scales to device pixels and lets one side overhang: for a 54 by 40 tile at ratio 2, a square
    // cover of 720 becomes 108 by 108. With the ratio set it counts as 54 by 54, and paintCovering
    // trims the height to 40.
    QPixmap pixmap = QPixmap::fromImage(
        cover.scaled(size * ratio, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    scaled_.insert(key, new QPixmap(pixmap));
    return pixmap;
  }

  // Fills the box without distortion by taking the larger of the two ratios and clipping the
  // overhang. A 160 by 90 picture in a 54 by 40 box is scaled by 40 / 90, drawn about 71 by 40,
  // and loses some 8.6 on the left and on the right.
  static void paintCovering(QPainter& p, const QRectF& box, const QPixmap& picture) {
    QPainterPath clip;
    clip.addRoundedRect(box, 6, 6);
    p.save();
    p.setClipPath(clip, Qt::IntersectClip);
    const QSizeF logical = picture.deviceIndependentSize();
    const double fill = std::max(box.width() / logical.width(), box.height() / logical.height());
    const QSizeF drawn = logical * fill;
    // The target is in logical units but the source rectangle is in the pixmap's own pixels, hence
    // size() and not the logical size.
    p.drawPixmap(QRectF(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
                        drawn.height()),
                 picture, QRectF(QPointF(0, 0), QSizeF(picture.size())));
    p.restore();
  }

  controls::DownloadRowImages* images_;
  EmbeddedCoverImages* covers_;
  // Mutable because paint is const. An entry costs 1 by default, so the limit is 64 scaled covers,
  // and the least recently used go first.
  mutable QCache<QString, QPixmap> scaled_{64};
};

QListWidget* makeTabList(QWidget* parent, const QString& name, controls::DownloadRowImages* images = nullptr,
                         EmbeddedCoverImages* covers = nullptr) {
  auto* list = new QListWidget(parent);
  list->setObjectName(name);
  list->setFrameShape(QFrame::NoFrame);
  // A view does not take ownership of its delegate; as the delegate's parent, the list deletes it.
  list->setItemDelegate(new PanelTabRowDelegate(images, covers, list));
  list->setMouseTracking(true);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // The current row is shown through tabMarkedRole, so a tap must not leave a selection beside it.
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->viewport()->setAutoFillBackground(false);
  list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; border: none; }"));
  list->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
  return list;
}

QLabel* makeTabEmpty(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

// A 34 × 32 toggle of the queue with its tooltip; active ones are tinted in the accent colour.
class PanelQueueControlButton final : public QToolButton {
 public:
  PanelQueueControlButton(PlayerIcon icon, QWidget* parent) : QToolButton(parent), icon_(icon) {
    setFixedSize(34, 32);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }
  // Hides QToolButton::setIcon for callers that hold this type. The base class's icon stays unset,
  // as paintEvent draws icon_ itself.
  void setIcon(PlayerIcon icon) {
    icon_ = icon;
    update();
  }
  // The state is also kept as the dynamic property "active", which can be read through the plain
  // QToolButton pointer that the queue page gives out.
  void setActive(bool active) {
    active_ = active;
    setProperty("active", active);
    update();
  }
  PlayerIcon playerIcon() const { return icon_; }

 protected:
  // Does not call the base class, so the usual hover and pressed looks of a tool button do not
  // appear.
  void paintEvent(QPaintEvent*) override {
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = QColor::fromRgba(roles.accent);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (active_) {
      QColor tint = accent;
      tint.setAlphaF(0.14);
      p.setBrush(tint);
      p.setPen(QPen(accent, 1));
      p.drawRoundedRect(box, 8, 8);
    }
    if (hasFocus()) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor::fromRgba(roles.focus), 2));
      p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 8, 8);
    }
    // The icon is centred in the fixed size: (34 - 18) / 2 = 8 and (32 - 18) / 2 = 7.
    paintPlayerIcon(p, icon_, QRectF(8, 7, 18, 18), active_ ? accent : QColor::fromRgba(roles.textMuted));
  }

 private:
  PlayerIcon icon_;
  bool active_ = false;
};

}  // namespace

// The playlist tab: the shuffle and repeat toggles with the count above the queue, or the empty text.
class RightPanelQueuePage final {
 public:
  // The page appends itself to pages, so the order of construction decides its index. The widgets
  // belong to their Qt parents; this object only points at them.
  RightPanelQueuePage(QStackedWidget* pages, QObject* owner, EmbeddedCoverImages* covers) {
    page_ = new QWidget(pages);
    auto* queueColumn = new QVBoxLayout(page_);
    queueColumn->setContentsMargins(0, 8, 0, 0);
    controls_ = new QWidget(page_);
    auto* controls = new QHBoxLayout(controls_);
    controls->setContentsMargins(8, 0, 8, 0);
    shuffle_ = new PanelQueueControlButton(PlayerIcon::shuffle, controls_);
    shuffle_->setObjectName(QStringLiteral("queue_shuffle"));
    repeat_ = new PanelQueueControlButton(PlayerIcon::repeat, controls_);
    repeat_->setObjectName(QStringLiteral("queue_repeat"));
    countPill_ = new QLabel(controls_);
    countPill_->setObjectName(QStringLiteral("queue_count_pill"));
    controls->addWidget(shuffle_);
    controls->addWidget(repeat_);
    controls->addStretch(1);
    controls->addWidget(countPill_);
    queueColumn->addWidget(controls_);
    // The local variable named controls does not get in the way here: before "::" only namespaces,
    // types and templates are looked up.
    images_ = new controls::DownloadRowImages(owner);
    list_ = makeTabList(page_, QStringLiteral("queue_list"), images_, covers);
    // Rows are painted on the viewport, so that is the widget to update, not the list. As the
    // receiver it also ends the connection when it is destroyed.
    QObject::connect(images_, &controls::DownloadRowImages::imageReady, list_->viewport(),
                     qOverload<>(&QWidget::update));
    if (covers)
      QObject::connect(covers, &EmbeddedCoverImages::settled, list_->viewport(), qOverload<>(&QWidget::update));
    // List and empty text have equal stretch, but show() keeps one of them hidden, so the other
    // gets the whole height.
    queueColumn->addWidget(list_, 1);
    empty_ = makeTabEmpty(page_, QStringLiteral("queue_empty"));
    queueColumn->addWidget(empty_, 1);
    pages->addWidget(page_);
  }

  QListWidget* list() const { return list_; }
  QToolButton* shuffle() const { return shuffle_; }
  QToolButton* repeat() const { return repeat_; }
  QLabel* empty() const { return empty_; }

  // The buttons carry only an icon, so the tooltip doubles as the name for screen readers. The
  // count and the rows get their texts in show(), which has to run again after a language change.
  void retranslate(const theme::AppSemanticColors& roles) {
    shuffle_->setToolTip(l10n::translate(QStringLiteral("rightPanel.playlistTab.shuffle")));
    shuffle_->setAccessibleName(shuffle_->toolTip());
    repeat_->setToolTip(l10n::translate(QStringLiteral("rightPanel.playlistTab.repeat")));
    repeat_->setAccessibleName(repeat_->toolTip());
    empty_->setText(l10n::translate(QStringLiteral("rightPanel.playlistTab.empty")));
    countPill_->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 10px; padding: 2px 10px;")
                                  .arg(QColor::fromRgba(roles.surface3).name(), QColor::fromRgba(roles.text).name()));
  }

  // The queue's rows, the one on show marked.
  void show(const PlaybackQueueState& state, qint64 shownId) {
    const int n = int(state.items.size());
    shuffle_->setActive(state.shuffle);
    // The icon tells the mode and the tint tells on from off: repeatOne and repeatAll are both
    // active but differ in icon.
    repeat_->setIcon(state.repeatMode == QueueRepeatMode::repeatOne   ? PlayerIcon::repeatOne
                     : state.repeatMode == QueueRepeatMode::repeatAll ? PlayerIcon::repeatOn
                                                                      : PlayerIcon::repeat);
    repeat_->setActive(state.repeatMode != QueueRepeatMode::off);
    countPill_->setText(l10n::plural(QStringLiteral("rightPanel.playlistTab.itemCount"), n,
                                     {{QStringLiteral("count"), QString::number(n)}}));
    controls_->setVisible(n > 0);
    list_->setVisible(n > 0);
    empty_->setVisible(n == 0);
    // Deletes the items, so no pointer to a row may be used after a call of this method.
    list_->clear();
    for (int i = 0; i < n; ++i) {
      const downloads::DownloadEntity& item = state.items[i];
      // Compared by id. If the panel shows a download that is not in the queue, no row is marked.
      const bool shown = item.id == shownId;
      auto* row = new QListWidgetItem(list_);
      row->setData(tabKindRole, tabQueueRow);
      row->setData(Qt::DisplayRole,
                   item.title && !item.title->isEmpty() ? *item.title : item.filenameWithoutExtension());
      row->setData(tabSecondaryRole, queueItemMeta(item));
      row->setData(tabLeadingRole, QString::number(i + 1));
      row->setData(tabMarkedRole, shown);
      // The id goes in and not the row number; onQueueTapped looks up the position in the queue as
      // it is at that moment.
      row->setData(tabPayloadRole, item.id);
      row->setData(tabThumbnailRole, item.preferredThumbnail().value_or(QString()));
      row->setData(tabThumbnailFallbackRole, item.thumbnail.value_or(QString()).trimmed());
      // Other files leave the role unset, and paintThumbnail then does not ask for an embedded
      // cover.
      if (core::FileUtils::isAudioFile(item.filename))
        row->setData(tabMediaPathRole, item.savePath + QLatin1Char('/') + item.filename);
      row->setFlags(shown ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
  }

 private:
  QWidget* page_ = nullptr;
  QWidget* controls_ = nullptr;
  PanelQueueControlButton* shuffle_ = nullptr;
  PanelQueueControlButton* repeat_ = nullptr;
  QLabel* countPill_ = nullptr;
  QListWidget* list_ = nullptr;
  controls::DownloadRowImages* images_ = nullptr;
  QLabel* empty_ = nullptr;
};

// A tab of one list, or its empty text.
struct RightPanelListPage {
  QListWidget* list = nullptr;
  QLabel* empty = nullptr;
};

// Both object names come from one stem: "track" gives "track_list" and "tracks_empty". The page is
// appended, so the order of calls decides its index.
RightPanelListPage addListPage(QStackedWidget* pages, const QString& name) {
  auto* page = new QWidget(pages);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  RightPanelListPage out{makeTabList(page, name + QStringLiteral("_list")),
                         makeTabEmpty(page, name + QStringLiteral("s_empty"))};
  column->addWidget(out.list, 1);
  column->addWidget(out.empty, 1);
  pages->addWidget(page);
  return out;
}

// The tracks tab: the audio and subtitle tracks under their headers, the current ones marked.
class RightPanelTracksPage final {
 public:
  explicit RightPanelTracksPage(QStackedWidget* pages) : page_(addListPage(pages, QStringLiteral("track"))) {}

  QListWidget* list() const { return page_.list; }
  QLabel* empty() const { return page_.empty; }

  // Ends in one of three states: the not-ready text without a player, the empty text without a
  // real track, otherwise the list. List and label are switched together, so one of them is
  // hidden.
  void show(const MediaPlayer* player, const std::optional<MediaTracks>& streamed, const MediaTrack& currentAudio,
            const MediaTrack& currentSub) {
    QListWidget* list = page_.list;
    QLabel* empty = page_.empty;
    list->clear();
    if (!player) {
      empty->setText(l10n::translate(QStringLiteral("rightPanel.subsAudioTab.notReady")));
      list->hide();
      empty->show();
      return;
    }
    MediaTracks tracks;
    // Tracks announced by the player come before a query. The query serves until the first
    // announcement; if it fails, both lists stay empty and the empty text is shown.
    if (streamed) {
      tracks = *streamed;
    } else if (const core::Result<MediaTracks> current = player->tracks(); current.isSuccess()) {
      tracks = current.dataOrThrow();
    }
    // "auto" and "no" are choices and not tracks of the file. They are dropped before counting, so
    // a file that offers nothing else gets the empty text.
    const auto real = [](const QList<MediaTrack>& all) {
      QList<MediaTrack> out;
      for (const MediaTrack& t : all)
        if (t.id != QLatin1String("auto") && t.id != QLatin1String("no")) out << t;
      return out;
    };
    const QList<MediaTrack> audio = real(tracks.audio);
    const QList<MediaTrack> subtitles = real(tracks.subtitle);
    if (audio.isEmpty() && subtitles.isEmpty()) {
      empty->setText(l10n::translate(QStringLiteral("rightPanel.subsAudioTab.empty")));
      list->hide();
      empty->show();
      return;
    }
    const auto isReal = [](const QString& id) { return id != QLatin1String("no") && id != QLatin1String("auto"); };
    const auto add = [list](PanelTabRowKind kind, const QString& text, bool marked, const QString& id,
                            const QString& trackKind) {
      auto* row = new QListWidgetItem(list);
      row->setData(tabKindRole, kind);
      row->setData(Qt::DisplayRole, text);
      row->setData(tabMarkedRole, marked);
      row->setData(tabPayloadRole, id);
      row->setData(tabTrackKindRole, trackKind);
      // Without flags a header is disabled and takes no tap; onTrackTapped checks the kind as
      // well.
      if (kind == tabHeaderRow) row->setFlags(Qt::NoItemFlags);
    };
    if (!audio.isEmpty()) {
      add(tabHeaderRow,
          l10n::translate(QStringLiteral("rightPanel.subsAudioTab.audioHeader"),
                          {{QStringLiteral("count"), QString::number(audio.size())}}),
          false, {}, {});
      for (int k = 0; k < audio.size(); ++k) {
        const MediaTrack& t = audio[k];
        // Language first, then title, then a number counted from 1, with an empty string treated
        // as missing. Subtitles below try the title first.
        const QString label = t.language && !t.language->isEmpty() ? *t.language
                              : t.title && !t.title->isEmpty()
                                  ? *t.title
                                  : l10n::translate(QStringLiteral("rightPanel.subsAudioTab.trackFallback"),
                                                    {{QStringLiteral("index"), QString::number(k + 1)}});
        add(tabTrackRow, label, isReal(currentAudio.id) && currentAudio.id == t.id, t.id, QStringLiteral("audio"));
      }
    }
    if (!subtitles.isEmpty()) {
      add(tabHeaderRow,
          l10n::translate(QStringLiteral("rightPanel.subsAudioTab.subtitlesHeader"),
                          {{QStringLiteral("count"), QString::number(subtitles.size())}}),
          false, {}, {});
      for (const MediaTrack& t : subtitles) {
        // Only an absent title falls through; an empty one is shown empty.
        const QString label =
            t.title      ? *t.title
            : t.language ? *t.language
                         : l10n::translate(QStringLiteral("downloads.trackFallback"), {{QStringLiteral("id"), t.id}});
        add(tabTrackRow, label, isReal(currentSub.id) && currentSub.id == t.id, t.id, QStringLiteral("subtitle"));
      }
      // Off is offered only beside real subtitle tracks. One audio and two subtitle tracks thus
      // make six rows: two headers, three tracks and this one.
      add(tabTrackRow, l10n::translate(QStringLiteral("rightPanel.subsAudioTab.off")),
          currentSub.id == QLatin1String("no"), QStringLiteral("no"), QStringLiteral("subtitle"));
    }
    empty->hide();
    list->show();
  }

 private:
  RightPanelListPage page_;
};

// The chapters tab: the record's chapters with their start times, the one under the position marked.
class RightPanelChaptersPage final {
 public:
  explicit RightPanelChaptersPage(QStackedWidget* pages) : page_(addListPage(pages, QStringLiteral("chapter"))) {}

  QListWidget* list() const { return page_.list; }
  QLabel* empty() const { return page_.empty; }
  int currentRow() const { return current_; }

  // The chapters are kept after the rows are built, because mark() needs them to find the row for
  // a later position.
  void show(QList<downloads::ChapterInfo> chapters, qint64 positionMs) {
    page_.list->clear();
    chapters_ = std::move(chapters);
    page_.list->setVisible(!chapters_.isEmpty());
    page_.empty->setVisible(chapters_.isEmpty());
    for (const downloads::ChapterInfo& chapter : chapters_) {
      auto* row = new QListWidgetItem(page_.list);
      row->setData(tabKindRole, tabChapterRow);
      row->setData(Qt::DisplayRole, chapter.title);
      row->setData(tabLeadingRole, formatChapterTimestamp(chapter.startTime));
      // Stored in whole milliseconds, the unit the seek callback gets: a start of 12.5 seconds
      // becomes 12500.
      row->setData(tabPayloadRole, qint64(std::llround(chapter.startTime * 1000.0)));
    }
    // mark() works out -1 or a row number, so -2 differs from both and gets past its early return.
    // Otherwise the new rows would stay unmarked whenever the current row had the same number as
    // before.
    current_ = -2;
    mark(positionMs);
  }

  // Runs for each new position but touches the rows only when the current one changes. A result of
  // -1 means that no chapter is under the position, and no row is marked.
  void mark(qint64 positionMs) {
    int current = -1;
    if (const std::optional<downloads::ChapterInfo> chapter =
            PlayerChapterService::getCurrentChapter(chapters_, double(positionMs) / 1000.0)) {
      // The service returns a chapter and not its index, so the row is found by comparison, from
      // the end, which picks the last of equal entries. With starts of 0, 60 and 120 and a
      // position of 75000 ms, a returned chapter that starts at 60 gives row 1.
      for (int i = int(chapters_.size()) - 1; i >= 0; --i)
        if (chapters_[i] == *chapter && chapters_[i].startTime <= double(positionMs) / 1000.0) {
          current = i;
          break;
        }
    }
    if (current == current_) return;
    current_ = current;
    for (int i = 0; i < page_.list->count(); ++i) page_.list->item(i)->setData(tabMarkedRole, i == current);
  }

 private:
  RightPanelListPage page_;
  QList<downloads::ChapterInfo> chapters_;
  int current_ = -1;
};

// The order of the steps matters: the pages exist before a signal or listener can reach them, and
// the queue length is read before the default tab and the height are derived from it.
RightPanelTabs::RightPanelTabs(downloads::DownloadEntity download, RightPanelTabsServices services, Seek seek,
                               double availableHeight, QWidget* parent)
    : QWidget(parent),
      download_(std::move(download)),
      services_(std::move(services)),
      seek_(std::move(seek)),
      availableHeight_(availableHeight) {
  setObjectName(QStringLiteral("right_panel_tabs"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  tabs_ = new QTabBar(this);
  tabs_->setObjectName(QStringLiteral("right_panel_tab_bar"));
  tabs_->setExpanding(false);
  tabs_->setUsesScrollButtons(true);
  tabs_->setDrawBase(false);
  tabs_->addTab(QString());
  tabs_->addTab(QString());
  tabs_->addTab(QString());
  column->addWidget(tabs_);
  pages_ = new QStackedWidget(this);
  column->addWidget(pages_);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFixedHeight(1);
  column->addWidget(divider);

  // Built in tab order, since the pages append themselves: playlist 0, tracks 1, chapters 2. The
  // tab texts and the casts to and from RightPanelTab rely on this order.
  queue_ = std::make_unique<RightPanelQueuePage>(pages_, this, services_.covers);
  tracks_ = std::make_unique<RightPanelTracksPage>(pages_);
  chapters_ = std::make_unique<RightPanelChaptersPage>(pages_);

  connect(tabs_, &QTabBar::currentChanged, pages_, &QStackedWidget::setCurrentIndex);
  // A click and the keyboard's activation tap a row alike.
  const auto onTap = [this](QListWidget* list, auto tapped) {
    connect(list, &QListWidget::itemActivated, this, tapped);
    connect(list, &QListWidget::itemClicked, this, tapped);
  };
  onTap(queue_->list(), [this](QListWidgetItem* item) { onQueueTapped(item); });
  onTap(tracks_->list(), [this](QListWidgetItem* item) { onTrackTapped(item); });
  // The mark moves only when the new position comes back through setPositionMs.
  onTap(chapters_->list(), [this](QListWidgetItem* item) {
    if (item && seek_) seek_(item->data(tabPayloadRole).toLongLong());
  });

  if (services_.queue) {
    // The queue is the context object, so the connection ends with it and the captured pointer is
    // not used afterwards. Without a queue, show() gets an empty state and hides both buttons.
    connect(queue_->shuffle(), &QToolButton::clicked, services_.queue, [q = services_.queue] { q->toggleShuffle(); });
    connect(queue_->repeat(), &QToolButton::clicked, services_.queue, [q = services_.queue] { q->cycleRepeatMode(); });
    connect(services_.queue, &PlaybackQueueNotifier::changed, this, [this] { rebuildQueue(); });
    // Because the length is already set, rebuildQueue() below sees no change and leaves the height
    // alone; the constructor therefore ends with its own relayoutHeight().
    queueLength_ = int(services_.queue->state().items.size());
  }
  // The listeners go with this view.
  if (services_.currentSubtitleTrack)
    subtitleTrackListener_ = services_.currentSubtitleTrack->listen([this](const MediaTrack&) { rebuildTracks(); });
  if (services_.currentAudioTrack)
    audioTrackListener_ = services_.currentAudioTrack->listen([this](const MediaTrack&) { rebuildTracks(); });

  // Chosen once; later changes of the record or the queue keep the tab the user is on.
  tabs_->setCurrentIndex(int(pickDefaultRightPanelTab(download_, queueLength_)));
  // QTabBar signals only a change of index. This keeps the page in step even if the default tab
  // was already the current one.
  pages_->setCurrentIndex(tabs_->currentIndex());
  retranslate();
  rebuildQueue();
  rebuildTracks();
  chapters_->show(download_.chapters(), positionMs_);
  relayoutHeight();
}

// The page classes are complete only in this source file, and unique_ptr needs the complete type
// to delete them, so the destructor has to be defined here.
RightPanelTabs::~RightPanelTabs() = default;

RightPanelTab RightPanelTabs::currentTab() const { return RightPanelTab(tabs_->currentIndex()); }
void RightPanelTabs::setCurrentTab(RightPanelTab tab) { tabs_->setCurrentIndex(int(tab)); }

QListWidget* RightPanelTabs::queueList() const { return queue_->list(); }
QListWidget* RightPanelTabs::trackList() const { return tracks_->list(); }
QListWidget* RightPanelTabs::chapterList() const { return chapters_->list(); }
QToolButton* RightPanelTabs::shuffleButton() const { return queue_->shuffle(); }
QToolButton* RightPanelTabs::repeatButton() const { return queue_->repeat(); }
int RightPanelTabs::currentChapterRow() const { return chapters_->currentRow(); }

QLabel* RightPanelTabs::emptyText(RightPanelTab tab) const {
  switch (tab) {
    case RightPanelTab::playlist: return queue_->empty();
    case RightPanelTab::subsAudio: return tracks_->empty();
    case RightPanelTab::chapters: return chapters_->empty();
  }
  // Reached only with a value that is not one of the three enumerators.
  return nullptr;
}

int RightPanelTabs::viewportHeight() const { return pages_->height(); }

// The queue is rebuilt because its mark depends on the id of the record. The chapter rows are
// rebuilt only if their stored text differs, which has to be compared before download_ is
// overwritten.
void RightPanelTabs::setDownload(const downloads::DownloadEntity& download) {
  const bool chaptersChanged = download.chaptersJson != download_.chaptersJson;
  download_ = download;
  rebuildQueue();
  if (chaptersChanged) chapters_->show(download_.chapters(), positionMs_);
}

void RightPanelTabs::setPlayer(std::shared_ptr<MediaPlayer> player) {
  if (player == player_) return;
  QObject::disconnect(tracksSubscription_);
  // Tracks announced by the previous player would otherwise be listed for the new one, as they
  // come before a query.
  streamedTracks_.reset();
  player_ = std::move(player);
  if (player_) {
    tracksSubscription_ = connect(player_.get(), &MediaPlayer::tracksChanged, this, [this](const MediaTracks& tracks) {
      streamedTracks_ = tracks;
      rebuildTracks();
    });
  }
  rebuildTracks();
}

void RightPanelTabs::setPositionMs(qint64 positionMs) {
  if (positionMs == positionMs_) return;
  positionMs_ = positionMs;
  chapters_->mark(positionMs_);
}

void RightPanelTabs::setAvailableHeight(double height) {
  availableHeight_ = height;
  relayoutHeight();
}

// The room for the pages depends on the width through the 16:9 picture: at 400 wide the picture
// takes 225, at 480 it takes 270.
void RightPanelTabs::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayoutHeight();
}

// Chapter rows are not rebuilt, as they hold only the record's titles and times; their empty text
// is set in retranslate().
void RightPanelTabs::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    retranslate();
    rebuildQueue();
    rebuildTracks();
  }
  QWidget::changeEvent(event);
}

void RightPanelTabs::retranslate() {
  // An "&" in a text is a mnemonic to the tab bar; the texts are shown as written.
  const auto plain = [](const QString& key) { return l10n::translate(key).replace(QLatin1Char('&'), QStringLiteral("&&")); };
  tabs_->setTabText(0, plain(QStringLiteral("rightPanel.tabs.playlist")));
  tabs_->setTabText(1, plain(QStringLiteral("rightPanel.tabs.subsAudio")));
  tabs_->setTabText(2, plain(QStringLiteral("rightPanel.tabs.chapters")));
  // The colours are written into style sheets here and stay until the next call, whereas painted
  // rows read them on each paint.
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  queue_->retranslate(roles);
  chapters_->empty()->setText(l10n::translate(QStringLiteral("rightPanel.chaptersTab.empty")));
  const QString mutedCss = QStringLiteral("color: %1;").arg(QColor::fromRgba(roles.textMuted).name());
  for (QLabel* label : {queue_->empty(), tracks_->empty(), chapters_->empty()}) label->setStyleSheet(mutedCss);
  tabs_->setStyleSheet(QStringLiteral("QTabBar::tab { height: 36px; padding: 0 12px; color: %1; background: transparent;"
                                      " border: none; }"
                                      "QTabBar::tab:selected { color: %2; font-weight: 600;"
                                      " border-bottom: 2px solid %2; }")
                           .arg(QColor::fromRgba(roles.textMuted).name(), QColor::fromRgba(roles.accent).name()));
}

void RightPanelTabs::relayoutHeight() {
  const int height = int(std::lround(rightPanelTabViewportHeight(queueLength_, width(), availableHeight_)));
  // Setting the height can start another layout pass, and this also runs from resizeEvent, so an
  // unchanged height is left alone.
  if (pages_->minimumHeight() != height || pages_->maximumHeight() != height) pages_->setFixedHeight(height);
}

void RightPanelTabs::rebuildQueue() {
  // Stands in for the state when there is no queue. It has to live as long as the reference below,
  // which may be bound to it.
  const PlaybackQueueState empty;
  const PlaybackQueueState& state = services_.queue ? services_.queue->state() : empty;
  const int n = int(state.items.size());
  if (n != queueLength_) {
    queueLength_ = n;
    relayoutHeight();
  }
  queue_->show(state, download_.id);
}

void RightPanelTabs::onQueueTapped(QListWidgetItem* item) {
  // The marked row is the download already on show, so a tap on it does nothing.
  if (!item || item->data(tabMarkedRole).toBool() || !services_.queue) return;
  const std::optional<int> index =
      playbackQueueIndexForDownload(services_.queue->state(), item->data(tabPayloadRole).toLongLong());
  if (!index) return;
  // The row must not be used from here on: if the jump makes the queue emit changed,
  // rebuildQueue() deletes the items.
  const std::optional<downloads::DownloadEntity> next = services_.queue->jumpTo(*index);
  if (!next) {
    if (services_.showError) services_.showError(l10n::translate(QStringLiteral("downloads.fileMissingError")));
    return;
  }
  // Without a panel the queue has still moved on; only the switch of the detail view is left out.
  if (services_.panel) services_.panel->showDetail(*next);
}

void RightPanelTabs::rebuildTracks() {
  // A missing holder counts as no track, so no audio row is marked.
  tracks_->show(player_.get(), streamedTracks_,
                services_.currentAudioTrack ? services_.currentAudioTrack->value() : MediaTrack::noTrack(),
                services_.currentSubtitleTrack ? services_.currentSubtitleTrack->value() : MediaTrack::noTrack());
}

void RightPanelTabs::onTrackTapped(QListWidgetItem* item) {
  if (!item || item->data(tabKindRole).toInt() != tabTrackRow || !player_) return;
  const QString id = item->data(tabPayloadRole).toString();
  const bool audio = item->data(tabTrackKindRole).toString() == QLatin1String("audio");
  // Same precedence as in the tracks page: announced tracks, then a query, then nothing.
  MediaTracks tracks = streamedTracks_.value_or(player_->tracks().dataOrNull().value_or(MediaTracks{}));
  // The Off row has no entry in the player's list and maps to noTrack(). For other rows a track
  // with just the id is the start, replaced below by the full entry if the list still has it.
  MediaTrack chosen = id == QLatin1String("no") ? MediaTrack::noTrack() : MediaTrack{id, {}, {}};
  // Only the list of the tapped kind is searched, so an audio and a subtitle track with the same
  // id are not mixed up.
  for (const MediaTrack& t : audio ? tracks.audio : tracks.subtitle)
    if (t.id == id) chosen = t;
  QPointer<RightPanelTabs> self(this);
  // The arguments are copied into the coroutine frame. The shared pointer keeps the player alive
  // until the call is done, while the QPointer lets the view be destroyed in the meantime.
  core::runDetached(
      [](QPointer<RightPanelTabs> self, std::shared_ptr<MediaPlayer> player, MediaTrack track,
         bool audio) -> QCoro::Task<void> {
        const core::Result<void> set = co_await PlayerSafety::safeCall(audio ? player->setAudioTrack(track.id)
                                                                              : player->setSubtitleTrack(track.id));
        // After the wait the view may be gone. On failure the holder keeps its old value, so the
        // mark stays on the former track.
        if (!self || set.isFailure()) co_return;
        ValueHolder<MediaTrack>* holder = audio ? self->services_.currentAudioTrack : self->services_.currentSubtitleTrack;
        // Setting the holder notifies the listener made in the constructor, which rebuilds the
        // tracks and so moves the mark.
        if (holder) holder->set(track);
      }(self, player_, chosen, audio),
      QStringLiteral("[Player]"));
}

}  // namespace app::player
