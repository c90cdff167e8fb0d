#include "features/library/ui/playlist_library_views.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/formatters.h"
#include "features/library/ui/library_platform_label.h"
#include "features/library/ui/library_workspace_text.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::library {

namespace {

constexpr char kItemMime[] = "application/x-pelmor-playlist-item-row";

// A page of `body` that shows only an endless busy bar across its middle; `bar` gets the bar.
QWidget* busyPage(QStackedWidget* body, QProgressBar*& bar) {
  bar = new QProgressBar(body);
  bar->setRange(0, 0);
  bar->setMaximumHeight(4);
  auto* page = new QWidget(body);
  auto* column = new QVBoxLayout(page);
  column->addStretch(1);
  column->addWidget(bar);
  column->addStretch(1);
  return page;
}
constexpr int kOverviewRowHeight = 86;
constexpr int kCardHeight = 252;
constexpr int kCardMaxWidth = 285;
constexpr int kDetailRowHeight = 64;
constexpr int kActionsWidth = 100;
constexpr double kCompactBelow = 1050;

QString pl(const char* key, const l10n::NamedArgs& named = {}) {
  return l10n::translate(QStringLiteral("playlistLibrary.") + QLatin1String(key), named);
}

theme::AppSemanticColors colours() { return theme::AppColors::roles(); }

QColor colour(QRgb rgb) { return QColor::fromRgb(rgb); }

void paintGlyphAt(QPainter& painter, controls::AppGlyph glyph, const QRect& box, const QColor& tint) {
  controls::paintGlyph(painter, glyph, QRectF(box), tint);
}

// Regions of a table row of the overview, left to right (mirrored for right to left).
struct OverviewColumns {
  QRect cover, title, items, duration, availability, updated, play, menu;
};

OverviewColumns overviewColumns(const QRect& row, bool rtl) {
  OverviewColumns c;
  const int flexible = std::max(0, row.width() - kActionsWidth - 24);
  const int part = flexible / 9;
  int x = row.left() + 12;
  const auto take = [&](int width) {
    QRect r(x, row.top(), width, row.height());
    x += width;
    return r;
  };
  const QRect playlist = take(part * 4);
  c.cover = QRect(playlist.left(), row.top() + (row.height() - 71) / 2, 112, 71);
  c.title = playlist.adjusted(124, 0, -8, 0);
  c.items = take(part);
  c.duration = take(part);
  c.availability = take(part);
  c.updated = take(part * 2);
  const QRect actions = take(kActionsWidth);
  c.play = QRect(actions.left() + 8, row.top() + (row.height() - 36) / 2, 36, 36);
  c.menu = QRect(actions.left() + 52, row.top() + (row.height() - 36) / 2, 36, 36);
  if (rtl) {
    const auto mirror = [&](QRect& r) { r.moveLeft(row.left() + row.right() - r.right()); };
    for (QRect* r : {&c.cover, &c.title, &c.items, &c.duration, &c.availability, &c.updated, &c.play, &c.menu}) mirror(*r);
  }
  return c;
}

struct CardParts {
  QRect cover, title, meta, play, menu;
};

CardParts cardParts(const QRect& card, bool rtl) {
  CardParts p;
  const QRect inner = card.adjusted(8, 8, -8, -8);
  const int coverHeight = 8 + 9 * (inner.width() - 8) / 16;
  p.cover = QRect(inner.left(), inner.top(), inner.width(), coverHeight);
  p.title = QRect(inner.left(), p.cover.bottom() + 8, inner.width(), 22);
  p.meta = QRect(inner.left(), p.title.bottom() + 6, inner.width() - 80, 36);
  p.play = QRect(inner.right() - 76, p.title.bottom() + 6, 36, 36);
  p.menu = QRect(inner.right() - 36, p.title.bottom() + 6, 36, 36);
  if (rtl) {
    const auto mirror = [&](QRect& r) { r.moveLeft(card.left() + card.right() - r.right()); };
    for (QRect* r : {&p.meta, &p.play, &p.menu}) mirror(*r);
  }
  return p;
}

struct DetailColumns {
  QRect handle, number, check, thumb, title, duration, availability, play, menu;
};

DetailColumns detailColumns(const QRect& row, bool rtl) {
  DetailColumns c;
  int x = row.left() + 4;
  const int mid = row.top() + row.height() / 2;
  const auto fixed = [&](int width) {
    QRect r(x, row.top(), width, row.height());
    x += width;
    return r;
  };
  c.handle = fixed(36);
  c.number = fixed(34);
  c.check = QRect(x + 4, mid - 10, 20, 20);
  x += 32;
  c.thumb = QRect(x, mid - 25, 88, 50);
  x += 100;
  const int rest = row.right() - x - 86 - 130 - 40 - 40 - 8;
  c.title = fixed(std::max(40, rest));
  c.duration = fixed(86);
  c.availability = fixed(130);
  c.play = QRect(x + 2, mid - 18, 36, 36);
  x += 40;
  c.menu = QRect(x + 2, mid - 18, 36, 36);
  if (rtl) {
    const auto mirror = [&](QRect& r) { r.moveLeft(row.left() + row.right() - r.right()); };
    for (QRect* r : {&c.handle, &c.number, &c.check, &c.thumb, &c.title, &c.duration, &c.availability, &c.play, &c.menu})
      mirror(*r);
  }
  return c;
}

void paintActionIcons(QPainter& painter, const QRect& play, const QRect& menu, bool playEnabled) {
  const theme::AppSemanticColors c = colours();
  paintGlyphAt(painter, controls::AppGlyph::playCircle, play.adjusted(6, 6, -6, -6),
               colour(playEnabled ? c.accent : c.textMuted));
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour(c.textSecondary));
  for (int i = -1; i <= 1; ++i) painter.drawEllipse(QPointF(menu.center().x(), menu.center().y() + i * 6), 2, 2);
  painter.restore();
}

class OverviewRowDelegate final : public QStyledItemDelegate {
 public:
  OverviewRowDelegate(PlaylistThumbnails* thumbnails, QObject* parent) : QStyledItemDelegate(parent), thumbnails_(thumbnails) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto item = index.data(PlaylistOverviewModel::itemRole).value<PlaylistOverviewItem>();
    const theme::AppSemanticColors c = colours();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, colour(c.accentContainer));
    else if (option.state & QStyle::State_MouseOver) painter->fillRect(option.rect, colour(c.surface2));
    painter->setPen(colour(c.border));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    const bool rtl = option.direction == Qt::RightToLeft;
    const OverviewColumns cols = overviewColumns(option.rect, rtl);
    paintStackedCover(*painter, cols.cover, thumbnails_->image(item.primaryThumbnail),
                      thumbnails_->image(item.secondaryThumbnail), item.itemCount, rtl);
    QFont bold = option.font;
    bold.setBold(true);
    painter->setFont(bold);
    painter->setPen(colour(c.text));
    const QString title = option.fontMetrics.elidedText(item.title, Qt::ElideRight, cols.title.width() * 2 - 20);
    painter->drawText(cols.title, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextWordWrap, title);
    painter->setFont(option.font);
    painter->setPen(colour(c.textSecondary));
    const int flags = Qt::AlignVCenter | Qt::AlignLeading;
    painter->drawText(cols.items, flags, QString::number(item.itemCount));
    painter->drawText(cols.duration, flags, playlistDuration(item.totalDurationSeconds));
    if (item.unavailableCount != 0) {
      const QRect icon(cols.availability.left(), cols.availability.center().y() - 9, 18, 18);
      paintGlyphAt(*painter, controls::AppGlyph::cloudOff, icon, colour(c.warning));
      painter->drawText(cols.availability.adjusted(24, 0, 0, 0), flags, QString::number(item.unavailableCount));
    } else {
      painter->drawText(cols.availability, flags, QStringLiteral("–"));
    }
    painter->drawText(cols.updated, flags, playlistUpdated(item.updatedAt));
    paintActionIcons(*painter, cols.play, cols.menu, item.itemCount != 0);
    if (option.state & QStyle::State_HasFocus) {
      painter->setPen(QPen(colour(c.focus), 2));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 4, 4);
    }
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {600, kOverviewRowHeight}; }

 private:
  PlaylistThumbnails* thumbnails_;
};

class OverviewCardDelegate final : public QStyledItemDelegate {
 public:
  OverviewCardDelegate(PlaylistThumbnails* thumbnails, QObject* parent) : QStyledItemDelegate(parent), thumbnails_(thumbnails) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto item = index.data(PlaylistOverviewModel::itemRole).value<PlaylistOverviewItem>();
    const theme::AppSemanticColors c = colours();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 10, 10);
    painter->fillPath(card, colour(option.state & QStyle::State_MouseOver ? c.surface2 : c.surface1));
    painter->setPen(QPen(colour(option.state & QStyle::State_HasFocus ? c.focus : c.border),
                         option.state & QStyle::State_HasFocus ? 2 : 1));
    painter->drawPath(card);
    const bool rtl = option.direction == Qt::RightToLeft;
    const CardParts parts = cardParts(option.rect, rtl);
    paintStackedCover(*painter, parts.cover, thumbnails_->image(item.primaryThumbnail),
                      thumbnails_->image(item.secondaryThumbnail), item.itemCount, rtl);
    QFont bold = option.font;
    bold.setBold(true);
    painter->setFont(bold);
    painter->setPen(colour(c.text));
    painter->drawText(parts.title, Qt::AlignVCenter | Qt::AlignLeading,
                      QFontMetrics(bold).elidedText(item.title, Qt::ElideRight, parts.title.width()));
    painter->setFont(option.font);
    painter->setPen(colour(c.textSecondary));
    painter->drawText(parts.meta, Qt::AlignVCenter | Qt::AlignLeading,
                      option.fontMetrics.elidedText(playlistMetadata(item), Qt::ElideRight, parts.meta.width()));
    paintActionIcons(*painter, parts.play, parts.menu, item.itemCount != 0);
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    const auto* view = qobject_cast<const QListView*>(option.widget);
    const int available = view ? view->viewport()->width() - 16 : kCardMaxWidth;
    const int columns = std::max(1, (available + 16) / (kCardMaxWidth + 16) + ((available + 16) % (kCardMaxWidth + 16) ? 1 : 0));
    const int width = std::min(kCardMaxWidth, (available - 16 * (columns - 1)) / columns);
    return {std::max(160, width), kCardHeight};
  }

 private:
  PlaylistThumbnails* thumbnails_;
};

class DetailRowDelegate final : public QStyledItemDelegate {
 public:
  DetailRowDelegate(PlaylistThumbnails* thumbnails, const bool* allowed, const bool* blocked, QObject* parent)
      : QStyledItemDelegate(parent), thumbnails_(thumbnails), allowed_(allowed), blocked_(blocked) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* model = static_cast<const PlaylistDetailModel*>(index.model());
    const PlaylistDetailItem& item = model->items().at(index.row());
    const bool selected = index.data(PlaylistDetailModel::selectedRole).toBool();
    const theme::AppSemanticColors c = colours();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (selected) painter->fillRect(option.rect, colour(c.accentContainer));
    painter->setPen(colour(c.border));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    const bool rtl = option.direction == Qt::RightToLeft;
    const DetailColumns cols = detailColumns(option.rect, rtl);
    // The handle: live when reordering is allowed, greyed otherwise.
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour(*allowed_ ? c.textSecondary : c.textMuted));
    for (int row = -1; row <= 1; ++row)
      for (int col = 0; col < 2; ++col)
        painter->drawEllipse(QPointF(cols.handle.center().x() - 3 + col * 6, cols.handle.center().y() + row * 6), 1.6, 1.6);
    painter->setPen(colour(c.textSecondary));
    painter->drawText(cols.number, Qt::AlignCenter, QString::number(item.position + 1));
    painter->setPen(QPen(colour(selected ? c.accent : c.outline), 2));
    painter->setBrush(selected ? colour(c.accent) : QColor(Qt::transparent));
    painter->drawRoundedRect(QRectF(cols.check).adjusted(1, 1, -1, -1), 3, 3);
    if (selected) paintGlyphAt(*painter, controls::AppGlyph::check, cols.check, colour(c.onAccent));
    QPainterPath thumbShape;
    thumbShape.addRoundedRect(QRectF(cols.thumb), 4, 4);
    painter->setClipPath(thumbShape);
    const QImage picture = thumbnails_->image(item.thumbnail);
    if (!picture.isNull()) {
      painter->drawImage(QRectF(cols.thumb), picture);
    } else {
      painter->fillRect(cols.thumb, colour(c.surface3));
      paintGlyphAt(*painter, controls::AppGlyph::film, QRect(cols.thumb.center() - QPoint(11, 11), QSize(22, 22)),
                   colour(c.textMuted));
    }
    painter->setClipping(false);
    const QString shownTitle = item.title && !item.title->isEmpty() ? *item.title : item.filename;
    const qsizetype dot = item.filename.lastIndexOf(QLatin1Char('.'));
    const QString type = (dot < 0 ? item.filename : item.filename.mid(dot + 1)).toUpper();
    const QRect titleBox = cols.title.adjusted(0, 10, 0, -(cols.title.height() / 2));
    const QRect subtitleBox = cols.title.adjusted(0, cols.title.height() / 2, 0, -10);
    painter->setPen(colour(c.text));
    painter->drawText(titleBox, Qt::AlignBottom | Qt::AlignLeading,
                      option.fontMetrics.elidedText(shownTitle, Qt::ElideRight, titleBox.width()));
    painter->setPen(colour(c.textSecondary));
    painter->drawText(subtitleBox, Qt::AlignTop | Qt::AlignLeading,
                      option.fontMetrics.elidedText(libraryPlatformLabel(item.platform) + QStringLiteral("  ·  ") + type,
                                                    Qt::ElideRight, subtitleBox.width()));
    painter->drawText(cols.duration, Qt::AlignVCenter | Qt::AlignLeading, playlistDuration(item.durationSeconds.value_or(0)));
    if (item.availability == QLatin1String("available")) {
      painter->drawText(cols.availability, Qt::AlignVCenter | Qt::AlignLeading, QStringLiteral("–"));
    } else {
      const QRect icon(cols.availability.left(), cols.availability.center().y() - 9, 18, 18);
      paintGlyphAt(*painter, controls::AppGlyph::warning, icon, colour(c.warning));
      painter->drawText(cols.availability.adjusted(24, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeading,
                        item.availability == QLatin1String("missing") ? pl("missingFile") : pl("offlineStorage"));
    }
    paintActionIcons(*painter, cols.play, cols.menu, item.playable());
    if (option.state & QStyle::State_HasFocus) {
      painter->setPen(QPen(colour(c.focus), 2));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 4, 4);
    }
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {600, kDetailRowHeight}; }

 private:
  PlaylistThumbnails* thumbnails_;
  const bool* allowed_;
  const bool* blocked_;
};

// The column titles over the table, placed as the rows place their cells.
class OverviewHeader final : public QWidget {
 public:
  explicit OverviewHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("playlist_overview_header"));
    setFixedHeight(38);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const theme::AppSemanticColors c = colours();
    painter.setPen(colour(c.border));
    painter.drawLine(rect().bottomLeft(), rect().bottomRight());
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(colour(c.textSecondary));
    const OverviewColumns cols = overviewColumns(rect(), layoutDirection() == Qt::RightToLeft);
    const int flags = Qt::AlignVCenter | Qt::AlignLeading;
    QRect playlist = cols.cover.united(cols.title);
    playlist.setTop(0);
    playlist.setBottom(height());
    painter.drawText(playlist, flags, pl("colPlaylist"));
    painter.drawText(cols.items, flags, pl("colItems"));
    painter.drawText(cols.duration, flags, _tx("home.durationLabel"));
    painter.drawText(cols.availability, flags, pl("colAvailability"));
    painter.drawText(cols.updated, flags, pl("colUpdated"));
    const QRect actions = cols.play.united(cols.menu).adjusted(-4, -height(), 4, height());
    painter.drawText(actions, flags, painter.fontMetrics().elidedText(_tx("home.batchActions"), Qt::ElideRight, actions.width()));
  }
};

QWidget* messageArea(QWidget* parent, QLabel*& text, QPushButton*& button) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->addStretch(1);
  text = new QLabel(box);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  column->addWidget(text);
  button = new QPushButton(box);
  column->addWidget(button, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

QToolButton* segment(QWidget* parent, controls::AppGlyph glyph, const char* name) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setCheckable(true);
  button->setAutoRaise(true);
  button->setIcon(QIcon(controls::glyphPixmap(glyph, colour(colours().textSecondary), 20, 2.0)));
  button->setMinimumSize(36, 36);
  return button;
}

}  // namespace

// ---- texts ----

QString playlistDuration(qint64 seconds) {
  seconds = std::max<qint64>(0, seconds);
  const qint64 hours = seconds / 3600;
  const qint64 minutes = (seconds / 60) % 60;
  const qint64 rest = seconds % 60;
  const QString tail = QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
  return hours > 0 ? QString::number(hours) + QLatin1Char(':') + tail : tail;
}

QString playlistMetadata(const PlaylistOverviewItem& item) {
  QString text = _lxp("itemCount", item.itemCount) + QStringLiteral("  ·  ") + playlistDuration(item.totalDurationSeconds);
  if (item.unavailableCount != 0)
    text += QStringLiteral("  ·  ") + pl("unavailableCount", {{QStringLiteral("count"), QString::number(item.unavailableCount)}});
  return text;
}

QString playlistUpdated(const QDateTime& time, const QDateTime& now) {
  const QDateTime local = time.toLocalTime();
  if (local.date() == now.toLocalTime().date())
    return pl("updatedToday", {{QStringLiteral("time"), core::Formatters::formatTime(local)}});
  return core::Formatters::formatDate(local);
}

// ---- pictures ----

QImage PlaylistThumbnails::image(const std::optional<QString>& address) {
  if (!address || address->isEmpty()) return {};
  if (const auto found = images_.constFind(*address); found != images_.cend()) return *found;
  if (asked_.contains(*address)) return {};
  asked_.insert(*address);
  const QString key = *address;
  controls::fetchCachedImageBody(QUrl(key), this, [this, key](std::optional<QByteArray> body) {
    if (!body) return;
    const QImage decoded = controls::decodeImageBounded(*body, {320, std::nullopt});
    if (decoded.isNull()) return;
    images_.insert(key, decoded);
    Q_EMIT loaded();
  });
  return {};
}

void paintStackedCover(QPainter& painter, const QRect& box, const QImage& primary, const QImage& secondary,
                       qint64 itemCount, bool rtl) {
  const theme::AppSemanticColors c = colours();
  const int layerWidth = box.width() - 8;
  const int layerHeight = 9 * layerWidth / 16;
  const QRect front(rtl ? box.left() + 8 : box.left(), box.top(), layerWidth, layerHeight);
  const QRect back = front.translated(rtl ? -8 : 8, 8);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const auto layer = [&](const QRect& r, const QImage& picture, int shade) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(r), 5, 5);
    painter.save();
    painter.setClipPath(shape);
    if (!picture.isNull()) {
      const QImage scaled = picture.scaled(r.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      painter.drawImage(r, scaled, QRect((scaled.width() - r.width()) / 2, (scaled.height() - r.height()) / 2, r.width(), r.height()));
    } else {
      painter.fillRect(r, colour(c.surface3).darker(shade));
      const int glyph = std::max(16, r.height() / 3);
      paintGlyphAt(painter, controls::AppGlyph::playlist, QRect(r.center() - QPoint(glyph / 2, glyph / 2), QSize(glyph, glyph)),
                   colour(c.textMuted));
    }
    painter.restore();
    painter.setPen(QPen(colour(c.border), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
  };
  layer(back, secondary, 115);
  layer(front, primary, 100);
  // The count badge, also for an empty playlist.
  QFont font = painter.font();
  font.setPixelSize(11);
  font.setBold(true);
  painter.setFont(font);
  const QString count = QString::number(itemCount);
  const int textWidth = QFontMetrics(font).horizontalAdvance(count);
  const QSize badge(textWidth + 30, 20);
  const QRect badgeBox(rtl ? box.left() + 12 : box.right() - 12 - badge.width(), box.bottom() - 12 - badge.height(),
                       badge.width(), badge.height());
  QPainterPath pill;
  pill.addRoundedRect(QRectF(badgeBox), 5, 5);
  painter.fillPath(pill, QColor(0, 0, 0, 209));
  paintGlyphAt(painter, controls::AppGlyph::playlist, QRect(badgeBox.left() + 5, badgeBox.top() + 3, 14, 14), Qt::white);
  painter.setPen(Qt::white);
  painter.drawText(badgeBox.adjusted(22, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, count);
  painter.restore();
}

// ---- models ----

void PlaylistOverviewModel::setItems(QList<PlaylistOverviewItem> items) {
  beginResetModel();
  items_ = std::move(items);
  endResetModel();
}

int PlaylistOverviewModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(items_.size()); }

QVariant PlaylistOverviewModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= items_.size()) return {};
  const PlaylistOverviewItem& item = items_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return item.title;
    case Qt::AccessibleDescriptionRole: return playlistMetadata(item);
    case idRole: return item.playlistId;
    case itemRole: return QVariant::fromValue(item);
    default: return {};
  }
}

void PlaylistDetailModel::setItems(QList<PlaylistDetailItem> items, QSet<QString> selection) {
  beginResetModel();
  items_ = std::move(items);
  selection_ = std::move(selection);
  endResetModel();
}

int PlaylistDetailModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(items_.size()); }

QVariant PlaylistDetailModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= items_.size()) return {};
  const PlaylistDetailItem& item = items_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return item.title && !item.title->isEmpty() ? *item.title : item.filename;
    case idRole: return item.mediaItemId;
    case selectedRole: return selection_.contains(item.mediaItemId);
    case playableRole: return item.playable();
    default: return {};
  }
}

Qt::ItemFlags PlaylistDetailModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (reorderAllowed_) flags |= index.isValid() ? Qt::ItemIsDragEnabled : Qt::ItemIsDropEnabled;
  return flags;
}

QStringList PlaylistDetailModel::mimeTypes() const { return {QLatin1String(kItemMime)}; }

QMimeData* PlaylistDetailModel::mimeData(const QModelIndexList& indexes) const {
  if (indexes.isEmpty()) return nullptr;
  auto* mime = new QMimeData();
  mime->setData(QLatin1String(kItemMime), QByteArray::number(indexes.first().row()));
  return mime;
}

bool PlaylistDetailModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int, const QModelIndex& parent) {
  if (!reorderAllowed_ || action != Qt::MoveAction || !data || !data->hasFormat(QLatin1String(kItemMime))) return false;
  bool ok = false;
  const int from = data->data(QLatin1String(kItemMime)).toInt(&ok);
  if (!ok || from < 0 || from >= items_.size()) return false;
  int before = row >= 0 ? row : parent.isValid() ? parent.row() : static_cast<int>(items_.size());
  // The index the item has once it is taken out and put back before `before`.
  const int to = before > from ? before - 1 : before;
  if (to != from) Q_EMIT reorderRequested(from, std::clamp(to, 0, static_cast<int>(items_.size()) - 1));
  // The shown order changes only once the playlist is read again.
  return false;
}

// ---- the overview ----

PlaylistOverviewView::PlaylistOverviewView(PlaylistViewCallbacks callbacks, PlaylistThumbnails* thumbnails, QWidget* parent)
    : QWidget(parent), callbacks_(std::move(callbacks)), thumbnails_(thumbnails) {
  setObjectName(QStringLiteral("library_playlist_overview"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 0);
  column->setSpacing(8);
  header_ = new QWidget(this);
  auto* top = new QHBoxLayout(header_);
  top->setContentsMargins(0, 0, 0, 0);
  title_ = new QLabel(header_);
  QFont big = title_->font();
  big.setPixelSize(20);
  big.setBold(true);
  title_->setFont(big);
  search_ = new QLineEdit(header_);
  search_->setObjectName(QStringLiteral("playlist_overview_search"));
  search_->setClearButtonEnabled(true);
  search_->addAction(QIcon(controls::glyphPixmap(controls::AppGlyph::search, colour(colours().textMuted), 18, 2.0)),
                     QLineEdit::LeadingPosition);
  listSwitch_ = segment(header_, controls::AppGlyph::history, "playlist_view_list");
  gridSwitch_ = segment(header_, controls::AppGlyph::explore, "playlist_view_grid");
  new_ = new QPushButton(header_);
  new_->setObjectName(QStringLiteral("playlist_new"));
  top->addWidget(title_);
  top->addStretch(1);
  top->addWidget(search_);
  top->addWidget(listSwitch_);
  top->addWidget(gridSwitch_);
  top->addWidget(new_);
  column->addWidget(header_);
  new controls::KeyboardFocusRing(listSwitch_);
  new controls::KeyboardFocusRing(gridSwitch_);

  body_ = new QStackedWidget(this);
  QWidget* progressBox = busyPage(body_, progress_);
  model_ = new PlaylistOverviewModel(this);
  table_ = new QListView(body_);
  table_->setObjectName(QStringLiteral("playlist_overview_table"));
  table_->setModel(model_);
  table_->setItemDelegate(new OverviewRowDelegate(thumbnails_, table_));
  table_->setMouseTracking(true);
  table_->setUniformItemSizes(true);
  table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  grid_ = new QListView(body_);
  grid_->setObjectName(QStringLiteral("playlist_overview_grid"));
  grid_->setModel(model_);
  grid_->setViewMode(QListView::IconMode);
  grid_->setResizeMode(QListView::Adjust);
  grid_->setMovement(QListView::Static);
  grid_->setSpacing(8);
  grid_->setMouseTracking(true);
  grid_->setItemDelegate(new OverviewCardDelegate(thumbnails_, grid_));
  messageBox_ = messageArea(body_, message_, messageButton_);
  message_->setObjectName(QStringLiteral("playlist_overview_message"));
  tablePage_ = new QWidget(body_);
  auto* tableColumn = new QVBoxLayout(tablePage_);
  tableColumn->setContentsMargins(0, 0, 0, 0);
  tableColumn->setSpacing(0);
  tableColumn->addWidget(new OverviewHeader(tablePage_));
  table_->setParent(tablePage_);
  tableColumn->addWidget(table_, 1);
  body_->addWidget(progressBox);
  body_->addWidget(tablePage_);
  body_->addWidget(grid_);
  body_->addWidget(messageBox_);
  column->addWidget(body_, 1);

  auto* pager = new QWidget(this);
  pager->setObjectName(QStringLiteral("playlist_pager"));
  pager->setFixedHeight(54);
  auto* pagerRow = new QHBoxLayout(pager);
  pagerRow->setContentsMargins(0, 0, 0, 0);
  perPage_ = new QLabel(pager);
  page_ = new QLabel(pager);
  previous_ = new QPushButton(pager);
  previous_->setObjectName(QStringLiteral("playlist_previous_page"));
  next_ = new QPushButton(pager);
  next_->setObjectName(QStringLiteral("playlist_next_page"));
  pagerRow->addWidget(perPage_);
  pagerRow->addStretch(1);
  pagerRow->addWidget(page_);
  pagerRow->addWidget(previous_);
  pagerRow->addWidget(next_);
  column->addWidget(pager);

  connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (callbacks_.overviewSearch) callbacks_.overviewSearch(text);
  });
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The clear button changes the text without an edit.
    if (text.isEmpty() && callbacks_.overviewSearch) callbacks_.overviewSearch(text);
  });
  connect(listSwitch_, &QToolButton::clicked, this, [this] { callbacks_.setGrid(false); });
  connect(gridSwitch_, &QToolButton::clicked, this, [this] { callbacks_.setGrid(true); });
  connect(new_, &QPushButton::clicked, this, [this] { callbacks_.create(); });
  connect(previous_, &QPushButton::clicked, this, [this] { callbacks_.previousPage(); });
  connect(next_, &QPushButton::clicked, this, [this] { callbacks_.nextPage(); });
  connect(messageButton_, &QPushButton::clicked, this, [this] {
    if (messageAction_) messageAction_();
  });
  connect(thumbnails_, &PlaylistThumbnails::loaded, this, [this] {
    table_->viewport()->update();
    grid_->viewport()->update();
  });
  for (QListView* view : {table_, grid_}) {
    view->viewport()->installEventFilter(this);
    view->installEventFilter(this);
  }
  retranslate();
}

void PlaylistOverviewView::retranslate() {
  title_->setText(_tx("navigation.playlist"));
  search_->setPlaceholderText(pl("searchPlaylists"));
  search_->setAccessibleName(pl("searchPlaylists"));
  update();
  listSwitch_->setToolTip(_lx("listView"));
  listSwitch_->setAccessibleName(_lx("listView"));
  gridSwitch_->setToolTip(_lx("gridView"));
  gridSwitch_->setAccessibleName(_lx("gridView"));
  new_->setText(QStringLiteral("+  ") + pl("newPlaylist"));
  show(state_, grid_flag_, width() < kCompactBelow);
}

QString PlaylistOverviewView::shownBody() const {
  QWidget* current = body_->currentWidget();
  if (current == tablePage_) return QStringLiteral("table");
  if (current == grid_) return QStringLiteral("grid");
  if (current == messageBox_) return QStringLiteral("message");
  return QStringLiteral("progress");
}

int playlistSearchFieldWidth(bool compact, double textScale) {
  const double grown = std::isfinite(textScale) ? std::clamp(textScale, 1.0, 1.5) : 1.0;
  return static_cast<int>(std::lround((compact ? 210 : 280) * grown));
}

void PlaylistOverviewView::setTextScale(double scale) {
  if (scale == textScale_) return;
  textScale_ = scale;
  show(state_, grid_flag_, width() < kCompactBelow);
}

void PlaylistOverviewView::show(const PlaylistOverviewState& state, bool grid, bool compact) {
  const bool itemsChanged = state.items != state_.items;
  state_ = state;
  grid_flag_ = grid;
  search_->setFixedWidth(playlistSearchFieldWidth(compact, textScale_));
  listSwitch_->setChecked(!grid);
  gridSwitch_->setChecked(grid);
  if (itemsChanged) model_->setItems(state.items);
  if (state.loading && state.items.isEmpty()) {
    body_->setCurrentIndex(0);
  } else if (!state.error && !state.items.isEmpty()) {
    body_->setCurrentWidget(grid ? static_cast<QWidget*>(grid_) : tablePage_);
  } else if (!state.error) {
    const bool filtered = !state.search.isEmpty();
    message_->setText(filtered ? pl("noMatches") : pl("empty"));
    messageButton_->setVisible(!filtered);
    messageButton_->setText(pl("newPlaylist"));
    messageAction_ = callbacks_.create;
    body_->setCurrentWidget(messageBox_);
  } else {
    message_->setText(pl("loadFailed"));
    messageButton_->setVisible(true);
    messageButton_->setText(_tx("common.retry"));
    messageAction_ = callbacks_.retryOverview;
    body_->setCurrentWidget(messageBox_);
  }
  const bool narrow = width() < 700;
  perPage_->setText(narrow ? pl("perPageShort", {{QStringLiteral("count"), QStringLiteral("50")}})
                           : pl("perPage", {{QStringLiteral("count"), QStringLiteral("50")}}));
  page_->setText(pl("page", {{QStringLiteral("page"), QString::number(state.page + 1)}}));
  previous_->setText(narrow ? QStringLiteral("‹") : pl("previous"));
  next_->setText(narrow ? QStringLiteral("›") : pl("next"));
  previous_->setToolTip(narrow ? _lx("previousPage") : QString());
  next_->setToolTip(narrow ? _lx("nextPage") : QString());
  previous_->setAccessibleName(_lx("previousPage"));
  next_->setAccessibleName(_lx("nextPage"));
  previous_->setEnabled(state.page > 0 && !state.loading);
  next_->setEnabled(state.hasNext && !state.loading);
}

void PlaylistOverviewView::showRowMenu(const PlaylistOverviewItem& item, const QPoint& globalPosition) {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("playlist_row_menu"));
  QAction* rename = menu.addAction(_lx("rename"));
  QAction* remove = menu.addAction(_tx("playlist.manage.deleteTitle"));
  QAction* chosen = menu.exec(globalPosition);
  if (chosen == rename) callbacks_.rename(item);
  else if (chosen == remove) callbacks_.remove(item);
}

bool PlaylistOverviewView::eventFilter(QObject* watched, QEvent* event) {
  for (QListView* view : {table_, grid_}) {
    if (watched == view->viewport() && event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QModelIndex at = view->indexAt(mouse->position().toPoint());
      if (!at.isValid() || mouse->button() != Qt::LeftButton) return false;
      const PlaylistOverviewItem item = at.data(PlaylistOverviewModel::itemRole).value<PlaylistOverviewItem>();
      const QRect row = view->visualRect(at);
      const bool rtl = view->layoutDirection() == Qt::RightToLeft;
      QRect play, menu;
      if (view == table_) {
        const OverviewColumns cols = overviewColumns(row, rtl);
        play = cols.play;
        menu = cols.menu;
      } else {
        const CardParts parts = cardParts(row, rtl);
        play = parts.play;
        menu = parts.menu;
      }
      const QPoint point = mouse->position().toPoint();
      if (play.contains(point)) {
        if (item.itemCount != 0) callbacks_.play(item);
      } else if (menu.contains(point)) {
        showRowMenu(item, view->viewport()->mapToGlobal(menu.bottomLeft()));
      } else {
        callbacks_.open(item);
      }
      return true;
    }
    if (watched == view && event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      const QModelIndex current = view->currentIndex();
      if (!current.isValid()) return false;
      const PlaylistOverviewItem item = current.data(PlaylistOverviewModel::itemRole).value<PlaylistOverviewItem>();
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        callbacks_.open(item);
        return true;
      }
      if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() & Qt::ShiftModifier)) {
        showRowMenu(item, view->viewport()->mapToGlobal(view->visualRect(current).center()));
        return true;
      }
      if (key->key() == Qt::Key_P && item.itemCount != 0) {
        callbacks_.play(item);
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PlaylistOverviewView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

void PlaylistOverviewView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  show(state_, grid_flag_, window()->width() < kCompactBelow);
}

// ---- the detail ----

namespace {

class CoverWidget final : public QWidget {
 public:
  CoverWidget(PlaylistThumbnails* thumbnails, QWidget* parent) : QWidget(parent), thumbnails_(thumbnails) {}
  void setPlaylist(const PlaylistOverviewItem& item, int width) {
    item_ = item;
    setFixedSize(width, 8 + 9 * (width - 8) / 16);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintStackedCover(painter, rect(), thumbnails_->image(item_.primaryThumbnail), thumbnails_->image(item_.secondaryThumbnail),
                      item_.itemCount, layoutDirection() == Qt::RightToLeft);
  }

 private:
  PlaylistThumbnails* thumbnails_;
  PlaylistOverviewItem item_;
};

}  // namespace

PlaylistDetailView::PlaylistDetailView(PlaylistOverviewItem playlist, PlaylistViewCallbacks callbacks,
                                       PlaylistThumbnails* thumbnails, QWidget* parent)
    : QWidget(parent), playlist_(std::move(playlist)), callbacks_(std::move(callbacks)), thumbnails_(thumbnails) {
  setObjectName(QStringLiteral("library_playlist_detail_") + playlist_.playlistId);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 8, 16, 0);
  column->setSpacing(8);
  back_ = new QPushButton(this);
  back_->setObjectName(QStringLiteral("playlist_back"));
  back_->setFlat(true);
  column->addWidget(back_, 0, Qt::AlignLeading);
  auto* header = new QHBoxLayout();
  cover_ = new CoverWidget(thumbnails_, this);
  header->addWidget(cover_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("playlist_detail_title"));
  title_->setWordWrap(true);
  QFont big = title_->font();
  big.setPixelSize(24);
  big.setBold(true);
  title_->setFont(big);
  metadata_ = new QLabel(this);
  metadata_->setStyleSheet(QStringLiteral("color: %1;").arg(colour(colours().textSecondary).name()));
  texts->addWidget(title_);
  texts->addWidget(metadata_);
  auto* buttons = new QHBoxLayout();
  playAll_ = new QPushButton(this);
  playAll_->setObjectName(QStringLiteral("playlist_play_all"));
  addMedia_ = new QPushButton(this);
  addMedia_->setObjectName(QStringLiteral("playlist_add_media"));
  actions_ = new QToolButton(this);
  actions_->setObjectName(QStringLiteral("playlist_detail_actions"));
  actions_->setText(QStringLiteral("⋮"));
  buttons->addWidget(playAll_);
  buttons->addWidget(addMedia_);
  buttons->addWidget(actions_);
  buttons->addStretch(1);
  texts->addLayout(buttons);
  texts->addStretch(1);
  header->addLayout(texts, 1);
  column->addLayout(header);
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("playlist_detail_search"));
  search_->setClearButtonEnabled(true);
  search_->addAction(QIcon(controls::glyphPixmap(controls::AppGlyph::search, colour(colours().textMuted), 18, 2.0)),
                     QLineEdit::LeadingPosition);
  column->addWidget(search_);

  body_ = new QStackedWidget(this);
  QWidget* progressBox = busyPage(body_, progress_);
  model_ = new PlaylistDetailModel(this);
  list_ = new QListView(body_);
  list_->setObjectName(QStringLiteral("playlist_detail_items"));
  list_->setModel(model_);
  list_->setItemDelegate(new DetailRowDelegate(thumbnails_, &reorderAllowed_, &reorderBlocked_, list_));
  list_->setUniformItemSizes(true);
  list_->setMouseTracking(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setDragDropMode(QAbstractItemView::InternalMove);
  list_->setDefaultDropAction(Qt::MoveAction);
  list_->setDragEnabled(false);
  list_->setDropIndicatorShown(true);
  messageBox_ = messageArea(body_, message_, messageButton_);
  message_->setObjectName(QStringLiteral("playlist_detail_message"));
  body_->addWidget(progressBox);
  body_->addWidget(list_);
  body_->addWidget(messageBox_);
  column->addWidget(body_, 1);

  selectionBar_ = new QWidget(this);
  selectionBar_->setObjectName(QStringLiteral("playlist_selection_bar"));
  selectionBar_->setFixedHeight(50);
  selectionBar_->setStyleSheet(QStringLiteral("#playlist_selection_bar { border-top: 1px solid %1; }")
                                   .arg(colour(colours().border).name()));
  auto* bar = new QHBoxLayout(selectionBar_);
  selectionText_ = new QLabel(selectionBar_);
  removeSelected_ = new QPushButton(selectionBar_);
  removeSelected_->setObjectName(QStringLiteral("playlist_remove_selected"));
  removeSelected_->setFlat(true);
  clearSelection_ = new QToolButton(selectionBar_);
  clearSelection_->setObjectName(QStringLiteral("playlist_clear_selection"));
  clearSelection_->setText(QStringLiteral("✕"));
  bar->addWidget(selectionText_);
  bar->addStretch(1);
  bar->addWidget(removeSelected_);
  bar->addWidget(clearSelection_);
  column->addWidget(selectionBar_);

  footer_ = new QWidget(this);
  auto* foot = new QHBoxLayout(footer_);
  footerText_ = new QLabel(footer_);
  loadMore_ = new QPushButton(footer_);
  loadMore_->setObjectName(QStringLiteral("playlist_load_more"));
  foot->addWidget(footerText_);
  foot->addStretch(1);
  foot->addWidget(loadMore_);
  column->addWidget(footer_);

  connect(back_, &QPushButton::clicked, this, [this] { callbacks_.back(); });
  connect(playAll_, &QPushButton::clicked, this, [this] { callbacks_.play(playlist_); });
  connect(addMedia_, &QPushButton::clicked, this, [this] { callbacks_.addMedia(); });
  connect(actions_, &QToolButton::clicked, this, [this] { showActionsMenu(actions_->mapToGlobal(actions_->rect().bottomLeft())); });
  connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { callbacks_.detailSearch(text); });
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.isEmpty()) callbacks_.detailSearch(text);
  });
  connect(removeSelected_, &QPushButton::clicked, this, [this] {
    QList<PlaylistDetailItem> chosen;
    for (const PlaylistDetailItem& item : state_.items)
      if (selection_.contains(item.mediaItemId)) chosen.append(item);
    if (!chosen.isEmpty()) callbacks_.removeItems(chosen);
  });
  connect(clearSelection_, &QToolButton::clicked, this, [this] { callbacks_.clearSelection(); });
  connect(loadMore_, &QPushButton::clicked, this, [this] { callbacks_.loadMore(); });
  connect(messageButton_, &QPushButton::clicked, this, [this] {
    if (messageAction_) messageAction_();
  });
  connect(model_, &PlaylistDetailModel::reorderRequested, this, [this](int from, int to) { callbacks_.reorder(from, to); });
  connect(thumbnails_, &PlaylistThumbnails::loaded, this, [this] {
    list_->viewport()->update();
    cover_->update();
  });
  list_->viewport()->installEventFilter(this);
  list_->installEventFilter(this);
  retranslate();
}

void PlaylistDetailView::retranslate() {
  const bool rtl = QGuiApplication::layoutDirection() == Qt::RightToLeft;
  back_->setText((rtl ? QStringLiteral("›  ") : QStringLiteral("‹  ")) + _tx("navigation.playlist"));
  playAll_->setText(QStringLiteral("▶  ") + pl("playAll"));
  addMedia_->setText(QStringLiteral("+  ") + pl("addMedia"));
  actions_->setToolTip(pl("actions"));
  actions_->setAccessibleName(pl("actions"));
  search_->setPlaceholderText(pl("searchThisPlaylist"));
  search_->setAccessibleName(pl("searchThisPlaylist"));
  removeSelected_->setText(pl("removeFromPlaylist"));
  clearSelection_->setToolTip(pl("clearSelection"));
  clearSelection_->setAccessibleName(pl("clearSelection"));
  loadMore_->setText(pl("loadMore"));
  show(playlist_, state_, selection_, window()->width() < kCompactBelow);
}

QString PlaylistDetailView::shownBody() const {
  QWidget* current = body_->currentWidget();
  if (current == list_) return QStringLiteral("list");
  if (current == messageBox_) return QStringLiteral("message");
  return QStringLiteral("progress");
}

void PlaylistDetailView::show(const PlaylistOverviewItem& playlist, const PlaylistDetailState& state,
                              const QStringList& selection, bool compact) {
  playlist_ = playlist;
  const bool rowsChanged = state.items != state_.items || selection != selection_;
  state_ = state;
  selection_ = selection;
  static_cast<CoverWidget*>(cover_)->setPlaylist(playlist, compact ? 132 : 184);
  title_->setMaximumWidth(compact ? 340 : 520);
  title_->setText(playlist.title);
  metadata_->setText(playlistMetadata(playlist));
  playAll_->setEnabled(playlist.itemCount != 0);
  reorderAllowed_ = !state.hasMore && state.search.isEmpty() && state.items.size() >= 2;
  reorderBlocked_ = state.hasMore || !state.search.isEmpty();
  model_->setReorderAllowed(reorderAllowed_);
  list_->setDragEnabled(reorderAllowed_);
  if (rowsChanged) {
    const int current = list_->currentIndex().row();
    model_->setItems(state.items, QSet<QString>(selection.begin(), selection.end()));
    if (current >= 0 && current < model_->rowCount()) list_->setCurrentIndex(model_->index(current, 0));
  }
  if (state.loading) {
    body_->setCurrentIndex(0);
  } else if (!state.error && state.items.isEmpty()) {
    const bool filtered = !state.search.isEmpty();
    message_->setText(filtered ? pl("noMatchingMedia") : pl("emptyPlaylist"));
    messageButton_->setVisible(!filtered);
    messageButton_->setText(pl("addMedia"));
    messageAction_ = callbacks_.addMedia;
    body_->setCurrentWidget(messageBox_);
  } else if (!state.error) {
    body_->setCurrentWidget(list_);
  } else {
    message_->setText(pl("itemsLoadFailed"));
    messageButton_->setVisible(true);
    messageButton_->setText(_tx("common.retry"));
    messageAction_ = callbacks_.retryDetail;
    body_->setCurrentWidget(messageBox_);
  }
  selectionBar_->setVisible(!selection.isEmpty());
  selectionText_->setText(_lxp("selectedPlain", selection.size()));
  footer_->setVisible(state.hasMore || state.loadingMore);
  footerText_->setText(pl("loadedOf", {{QStringLiteral("loaded"), QString::number(state.items.size())},
                                       {QStringLiteral("total"), QString::number(playlist.itemCount)}}));
  loadMore_->setEnabled(!state.loadingMore);
  loadMore_->setText(state.loadingMore ? QStringLiteral("…") : pl("loadMore"));
}

void PlaylistDetailView::showItemMenu(const PlaylistDetailItem& item, const QPoint& globalPosition) {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("playlist_item_menu"));
  QAction* remove = menu.addAction(pl("removeFromPlaylist"));
  if (menu.exec(globalPosition) == remove) callbacks_.removeItems({item});
}

void PlaylistDetailView::showActionsMenu(const QPoint& globalPosition) {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("playlist_detail_menu"));
  QAction* rename = menu.addAction(_lx("rename"));
  QAction* remove = menu.addAction(_tx("playlist.manage.deleteTitle"));
  QAction* chosen = menu.exec(globalPosition);
  if (chosen == rename) callbacks_.rename(playlist_);
  else if (chosen == remove) callbacks_.remove(playlist_);
}

bool PlaylistDetailView::eventFilter(QObject* watched, QEvent* event) {
  const bool rtl = list_->layoutDirection() == Qt::RightToLeft;
  if (watched == list_->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QModelIndex at = list_->indexAt(mouse->position().toPoint());
      // A drag starts only from the handle.
      if (at.isValid() && !detailColumns(list_->visualRect(at), rtl).handle.contains(mouse->position().toPoint())) {
        list_->setCurrentIndex(at);
        list_->setDragEnabled(false);
        return false;
      }
      list_->setDragEnabled(reorderAllowed_);
      return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QModelIndex at = list_->indexAt(mouse->position().toPoint());
      list_->setDragEnabled(reorderAllowed_);
      if (!at.isValid() || mouse->button() != Qt::LeftButton) return false;
      const PlaylistDetailItem item = model_->items().at(at.row());
      const DetailColumns cols = detailColumns(list_->visualRect(at), rtl);
      const QPoint point = mouse->position().toPoint();
      if (cols.check.adjusted(-6, -6, 6, 6).contains(point)) callbacks_.toggle(item);
      else if (cols.play.contains(point) && item.playable()) callbacks_.playItem(item);
      else if (cols.menu.contains(point)) showItemMenu(item, list_->viewport()->mapToGlobal(cols.menu.bottomLeft()));
      return false;
    }
    if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      const QModelIndex at = list_->indexAt(help->pos());
      if (at.isValid() && detailColumns(list_->visualRect(at), rtl).handle.contains(help->pos())) {
        if (reorderAllowed_) QToolTip::showText(help->globalPos(), pl("dragToReorder"), list_);
        else if (reorderBlocked_) QToolTip::showText(help->globalPos(), pl("reorderHint"), list_);
        else QToolTip::hideText();
        return true;
      }
    }
  }
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QModelIndex current = list_->currentIndex();
    if (!current.isValid()) return false;
    const PlaylistDetailItem item = model_->items().at(current.row());
    const bool moveKey = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    switch (key->key()) {
      case Qt::Key_Space:
        callbacks_.toggle(item);
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (item.playable()) callbacks_.playItem(item);
        return true;
      case Qt::Key_Delete:
        callbacks_.removeItems({item});
        return true;
      case Qt::Key_Menu:
        showItemMenu(item, list_->viewport()->mapToGlobal(list_->visualRect(current).center()));
        return true;
      case Qt::Key_F10:
        if (!(key->modifiers() & Qt::ShiftModifier)) return false;
        showItemMenu(item, list_->viewport()->mapToGlobal(list_->visualRect(current).center()));
        return true;
      case Qt::Key_Up:
      case Qt::Key_Down: {
        if (!moveKey) return false;
        // The keyboard's way to drag: Control with Up or Down moves the row by one.
        const int to = current.row() + (key->key() == Qt::Key_Up ? -1 : 1);
        if (reorderAllowed_ && to >= 0 && to < model_->rowCount()) callbacks_.reorder(current.row(), to);
        return true;
      }
      case Qt::Key_Escape:
        callbacks_.clearSelection();
        return true;
      default: return false;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PlaylistDetailView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

}  // namespace app::library
