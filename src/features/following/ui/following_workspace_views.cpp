#include "features/following/ui/following_workspace_views.h"

#include "core/utils/formatters.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QUrl>
#include <QtGui/QHelpEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolTip>

#include <algorithm>

namespace app::following {

using L = l10n::AppLocalizations;

namespace {

const theme::ColorScheme& scheme() {
  const theme::Appearance appearance = theme::Appearance::current();
  return theme::AppColors::colorScheme(appearance.brightness,
                                       appearance.brand.value_or(theme::AppColors::runningBrand()));
}

QString platformMark(FollowedSourcePlatform platform) {
  switch (platform) {
    case FollowedSourcePlatform::instagram: return QStringLiteral("◎");
    case FollowedSourcePlatform::tiktok: return QStringLiteral("♪");
    case FollowedSourcePlatform::youtube: break;
  }
  return QStringLiteral("▶");
}

QString initialOf(const QString& name) {
  const QString trimmed = name.trimmed();
  return trimmed.isEmpty() ? QStringLiteral("?") : trimmed.left(1).toUpper();
}

// Scaled to cover `box`, the overflow cut evenly, inside `clip`.
void paintCover(QPainter* painter, const QPixmap& picture, const QRect& box, const QPainterPath& clip) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setClipPath(clip, Qt::IntersectClip);
  const QSizeF size = picture.deviceIndependentSize();
  const double scale = std::max(box.width() / size.width(), box.height() / size.height());
  const QSizeF shown(box.width() / scale, box.height() / scale);
  const qreal ratio = picture.devicePixelRatioF();
  const QRectF from(QPointF((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2) * ratio,
                    shown * ratio);
  painter->drawPixmap(QRectF(box), picture, from);
  painter->restore();
}

}  // namespace

std::optional<QPixmap> rowPicture(downloads::DownloadRowImages* images, const QVariant& link, QSize size, qreal ratio) {
  if (!images || !link.isValid()) return std::nullopt;
  const QString text = link.toString().trimmed();
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty()) {
    return std::nullopt;
  }
  std::optional<QPixmap> picture = images->thumbnail(text, QString(), size, ratio);
  if (!picture || picture->isNull() || picture->width() == 0 || picture->height() == 0) return std::nullopt;
  return picture;
}

void scaleFont(QFont& font, qreal factor) {
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * factor);
  } else if (font.pixelSize() > 0) {
    font.setPixelSize(qRound(font.pixelSize() * factor));
  }
}

QColor toneColour(StatusTone tone) {
  const theme::ColorScheme& s = scheme();
  switch (tone) {
    case StatusTone::tertiary: return QColor::fromRgba(s.tertiary.value_or(s.secondary.value_or(s.primary)));
    case StatusTone::error: return QColor::fromRgba(s.error);
    case StatusTone::muted: return QColor::fromRgba(s.onSurfaceVariant);
    case StatusTone::primary: break;
  }
  return QColor::fromRgba(s.primary);
}

QColor errorColour() { return toneColour(StatusTone::error); }
QColor primaryColour() { return toneColour(StatusTone::primary); }

// ---- sources ----

void SourceListModel::setSources(std::vector<SubscribedChannel> sources, UnreadCounts unread,
                                 std::optional<qint64> selected) {
  const bool sameRows = sources.size() == sources_.size() &&
                        std::equal(sources.begin(), sources.end(), sources_.begin(),
                                   [](const SubscribedChannel& a, const SubscribedChannel& b) { return a.id == b.id; });
  if (!sameRows) {
    beginResetModel();
    sources_ = std::move(sources);
    unread_ = std::move(unread);
    selected_ = selected;
    endResetModel();
    return;
  }
  std::vector<SubscribedChannel> before = std::move(sources_);
  const UnreadCounts unreadBefore = std::move(unread_);
  const std::optional<qint64> selectedBefore = selected_;
  sources_ = std::move(sources);
  unread_ = std::move(unread);
  selected_ = selected;
  for (std::size_t row = 0; row < sources_.size(); ++row) {
    const qint64 id = sources_[row].id;
    const bool changed = !(before[row] == sources_[row]) || unreadBefore.count(id) != unread_.count(id) ||
                         (unread_.count(id) && unreadBefore.at(id) != unread_.at(id)) ||
                         (selectedBefore == id) != (selected_ == id);
    if (changed) Q_EMIT dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)));
  }
}

int SourceListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(sources_.size());
}

QVariant SourceListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const SubscribedChannel& source = sources_[static_cast<std::size_t>(index.row())];
  const auto found = unread_.find(source.id);
  const qint64 unread = found == unread_.end() ? 0 : found->second;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return source.channelName;
    case SourceIdRole: return source.id;
    case StatusRole: return sourceStatus(source, unread).text;
    case Qt::ToolTipRole: {
      const SourceStatus status = sourceStatus(source, unread);
      return status.tooltip.isEmpty() ? QVariant() : QVariant(status.tooltip);
    }
    case ToneRole: return static_cast<int>(sourceStatus(source, unread).tone);
    case HandleRole: return source.channelHandle ? QVariant(source.displayHandle()) : QVariant();
    case PlatformRole: return static_cast<int>(FollowedSourceIdentity::platformOf(source.channelId));
    case SelectedRole: return selected_ == source.id;
    case AvatarRole: return source.thumbnail ? QVariant(*source.thumbnail) : QVariant();
    default: return {};
  }
}

QRect SourceRowDelegate::menuRect(const QRect& row, Qt::LayoutDirection direction) {
  const QRect ltr(row.right() - 40, row.top() + (row.height() - 32) / 2, 32, 32);
  return QStyle::visualRect(direction, row, ltr);
}

QSize SourceRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width() > 0 ? option.rect.width() : 300, 92};
}

void SourceRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect row = option.rect;
  const Qt::LayoutDirection dir = option.direction;
  const theme::ColorScheme& s = scheme();
  if (index.data(SourceListModel::SelectedRole).toBool()) {
    QColor tint = QColor::fromRgba(s.primary);
    tint.setAlphaF(0.16);
    painter->fillRect(row, tint);
  } else if (option.state & QStyle::State_MouseOver) {
    QColor hover = QColor::fromRgba(s.onSurface);
    hover.setAlphaF(0.05);
    painter->fillRect(row, hover);
  }
  if (option.state & QStyle::State_HasFocus) {
    painter->setPen(QPen(QColor::fromRgba(s.primary), 2));
    painter->drawRoundedRect(QRectF(row).adjusted(2, 2, -2, -2), 6, 6);
  }
  const QRect avatar = QStyle::visualRect(dir, row, QRect(row.left() + 12, row.top() + 20, 52, 52));
  QFont font = option.font;
  QFont big = font;
  scaleFont(big, 1.3);
  if (const std::optional<QPixmap> picture =
          rowPicture(images_, index.data(SourceListModel::AvatarRole), avatar.size(), painter->device()->devicePixelRatioF())) {
    QPainterPath round;
    round.addEllipse(QRectF(avatar));
    paintCover(painter, *picture, avatar, round);
  } else {
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor::fromRgba(s.surfaceContainerHighest));
    painter->drawEllipse(avatar);
    painter->setPen(QColor::fromRgba(s.onSurfaceVariant));
    painter->setFont(big);
    painter->drawText(avatar, Qt::AlignCenter, initialOf(index.data(Qt::DisplayRole).toString()));
  }

  const QRect text = QStyle::visualRect(dir, row, QRect(row.left() + 76, row.top() + 14, row.width() - 76 - 48, 64));
  const Qt::Alignment align = (dir == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  const QFontMetrics fm(font);
  QFont bold = font;
  bold.setBold(true);
  painter->setFont(bold);
  painter->setPen(QColor::fromRgba(s.onSurface));
  const int line = fm.height() + 2;
  QRect r(text.left(), text.top(), text.width(), line);
  painter->drawText(r, align, QFontMetrics(bold).elidedText(index.data().toString(), Qt::ElideRight, r.width()));
  painter->setFont(font);
  const QVariant handle = index.data(SourceListModel::HandleRole);
  if (handle.isValid()) {
    r.translate(0, line);
    painter->setPen(QColor::fromRgba(s.onSurfaceVariant));
    const QString mark = platformMark(static_cast<FollowedSourcePlatform>(index.data(SourceListModel::PlatformRole).toInt()));
    painter->drawText(r, align, fm.elidedText(mark + QStringLiteral(" ") + handle.toString(), Qt::ElideRight, r.width()));
  }
  r.translate(0, line);
  painter->setPen(toneColour(static_cast<StatusTone>(index.data(SourceListModel::ToneRole).toInt())));
  painter->drawText(r, align, fm.elidedText(index.data(SourceListModel::StatusRole).toString(), Qt::ElideRight, r.width()));
  painter->setPen(QColor::fromRgba(s.onSurfaceVariant));
  painter->setFont(big);
  painter->drawText(menuRect(row, dir), Qt::AlignCenter, QStringLiteral("⋮"));
  painter->restore();
}

bool SourceRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
  if (event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton && menuRect(option.rect, option.direction).contains(mouse->position().toPoint())) {
      Q_EMIT menuRequested(index, mouse->globalPosition().toPoint());
      return true;
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// ---- feed ----

void FeedModel::setItems(std::vector<SubscriptionDiscoveredItem> items, const QSet<qint64>& selected, bool admitting) {
  const bool sameRows = items.size() == items_.size() &&
                        std::equal(items.begin(), items.end(), items_.begin(),
                                   [](const SubscriptionDiscoveredItem& a, const SubscriptionDiscoveredItem& b) {
                                     return a.id == b.id;
                                   });
  if (!sameRows) {
    beginResetModel();
    items_ = std::move(items);
    selected_ = selected;
    admitting_ = admitting;
    endResetModel();
    return;
  }
  const std::vector<SubscriptionDiscoveredItem> before = std::move(items_);
  const QSet<qint64> selectedBefore = std::move(selected_);
  const bool admittingBefore = admitting_;
  items_ = std::move(items);
  selected_ = selected;
  admitting_ = admitting;
  for (std::size_t row = 0; row < items_.size(); ++row) {
    const qint64 id = items_[row].id;
    if (admittingBefore != admitting_ || !(before[row] == items_[row]) ||
        selectedBefore.contains(id) != selected_.contains(id)) {
      Q_EMIT dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)));
    }
  }
}

int FeedModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant FeedModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const SubscriptionDiscoveredItem& item = items_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return item.title;
    case Qt::CheckStateRole: return selected_.contains(item.id) ? Qt::Checked : Qt::Unchecked;
    case ItemIdRole: return item.id;
    case MetaRole: {
      QString meta = item.channelName;
      if (item.publishedAt) {
        meta += QStringLiteral("  •  ") +
                core::Formatters::formatDate(followingPublishedDateForDisplay(*item.publishedAt));
      }
      return meta;
    }
    case AdmissionRole: {
      const std::optional<QString> label = admissionLabel(item);
      return label ? QVariant(*label) : QVariant();
    }
    case AdmissionStateRole: return static_cast<int>(item.admissionState);
    case UnreadRole: return item.readState == SubscriptionReadState::unread;
    case ThumbnailRole: return item.thumbnailUrl ? QVariant(*item.thumbnailUrl) : QVariant();
    default: return {};
  }
}

bool FeedModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= rowCount()) return false;
  const qint64 id = items_[static_cast<std::size_t>(index.row())].id;
  const bool checked = value.toInt() == Qt::Checked;
  Q_EMIT checkToggled(id, checked);
  return true;
}

Qt::ItemFlags FeedModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

FeedRowDelegate::Layout FeedRowDelegate::layoutFor(const QRect& row, Qt::LayoutDirection direction) {
  Layout ltr;
  const int mid = row.top() + row.height() / 2;
  ltr.check = QRect(row.left() + 8, mid - 10, 20, 20);
  ltr.dot = QRect(row.left() + 32, mid - 9, 18, 18);
  ltr.thumbnail = QRect(row.left() + 54, mid - 40, 142, 80);
  ltr.menu = QRect(row.right() - 40, mid - 16, 32, 32);
  ltr.download = QRect(row.right() - 76, mid - 16, 32, 32);
  ltr.text = QRect(row.left() + 208, row.top() + 12, ltr.download.left() - 8 - (row.left() + 208), row.height() - 24);
  auto flip = [&](QRect r) { return QStyle::visualRect(direction, row, r); };
  return {flip(ltr.check), flip(ltr.dot), flip(ltr.thumbnail), flip(ltr.text), flip(ltr.download), flip(ltr.menu)};
}

QSize FeedRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width() > 0 ? option.rect.width() : 500, 112};
}

void FeedRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect row = option.rect;
  const Qt::LayoutDirection dir = option.direction;
  const theme::ColorScheme& s = scheme();
  const Layout layout = layoutFor(row, dir);
  if (option.state & QStyle::State_MouseOver) {
    QColor hover = QColor::fromRgba(s.onSurface);
    hover.setAlphaF(0.05);
    painter->fillRect(row, hover);
  }
  if (option.state & QStyle::State_HasFocus) {
    painter->setPen(QPen(QColor::fromRgba(s.primary), 2));
    painter->drawRoundedRect(QRectF(row).adjusted(2, 2, -2, -2), 6, 6);
  }
  painter->setPen(QColor::fromRgba(s.outlineVariant));
  painter->drawLine(row.bottomLeft(), row.bottomRight());

  QStyleOptionButton check;
  check.rect = layout.check;
  check.state = QStyle::State_Enabled |
                (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
  QWidget* view = const_cast<QWidget*>(option.widget);
  QStyle* style = view ? view->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, view);

  if (index.data(FeedModel::UnreadRole).toBool()) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor::fromRgba(s.primary));
    painter->drawEllipse(QRectF(layout.dot.center(), QSizeF()).adjusted(-5, -5, 5, 5));
  }
  QPainterPath thumb;
  thumb.addRoundedRect(layout.thumbnail, 5, 5);
  QFont font = option.font;
  QFont big = font;
  scaleFont(big, 1.6);
  if (const std::optional<QPixmap> picture = rowPicture(images_, index.data(FeedModel::ThumbnailRole),
                                                        layout.thumbnail.size(), painter->device()->devicePixelRatioF())) {
    paintCover(painter, *picture, layout.thumbnail, thumb);
  } else {
    painter->fillPath(thumb, QColor::fromRgba(s.surfaceContainerHighest));
    painter->setPen(QColor::fromRgba(s.onSurfaceVariant));
    painter->setFont(big);
    painter->drawText(layout.thumbnail, Qt::AlignCenter, QStringLiteral("▶"));
  }

  const Qt::Alignment align = (dir == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
  QFont bold = font;
  bold.setBold(true);
  const QFontMetrics fm(font);
  const QFontMetrics bfm(bold);
  painter->setFont(bold);
  painter->setPen(QColor::fromRgba(s.onSurface));
  QRect title(layout.text.left(), layout.text.top(), layout.text.width(), bfm.lineSpacing() * 2);
  QString titleText = index.data().toString();
  painter->drawText(title, align | Qt::TextWordWrap, titleText);
  painter->setFont(font);
  painter->setPen(QColor::fromRgba(s.onSurfaceVariant));
  QRect meta(layout.text.left(), title.bottom() + 4, layout.text.width(), fm.height());
  painter->drawText(meta, align, fm.elidedText(index.data(FeedModel::MetaRole).toString(), Qt::ElideRight, meta.width()));
  const QVariant admission = index.data(FeedModel::AdmissionRole);
  const auto state = static_cast<SubscriptionAdmissionState>(index.data(FeedModel::AdmissionStateRole).toInt());
  if (admission.isValid()) {
    meta.translate(0, fm.height() + 2);
    painter->setPen(state == SubscriptionAdmissionState::failed ? errorColour() : QColor::fromRgba(s.onSurfaceVariant));
    painter->drawText(meta, align, fm.elidedText(admission.toString(), Qt::ElideRight, meta.width()));
  }
  const auto* model = qobject_cast<const FeedModel*>(index.model());
  const bool disabled = (model && model->admitting()) || state == SubscriptionAdmissionState::admitting ||
                        state == SubscriptionAdmissionState::admitted;
  QColor mark = QColor::fromRgba(disabled ? s.outline : s.primary);
  painter->setPen(mark);
  painter->setFont(big);
  const QString glyph = state == SubscriptionAdmissionState::admitted    ? QStringLiteral("✓")
                        : state == SubscriptionAdmissionState::admitting ? QStringLiteral("◌")
                                                                         : QStringLiteral("⤓");
  painter->drawText(layout.download, Qt::AlignCenter, glyph);
  painter->setPen(QColor::fromRgba(s.onSurfaceVariant));
  painter->drawText(layout.menu, Qt::AlignCenter, QStringLiteral("⋮"));
  painter->restore();
}

bool FeedRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
  if (event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const Layout layout = layoutFor(option.rect, option.direction);
    const QPoint at = mouse->position().toPoint();
    if (layout.check.adjusted(-6, -6, 6, 6).contains(at)) {
      const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
      return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
    if (layout.download.contains(at)) {
      Q_EMIT downloadRequested(index);
      return true;
    }
    if (layout.menu.contains(at)) {
      Q_EMIT menuRequested(index, mouse->globalPosition().toPoint());
      return true;
    }
    return false;
  }
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Select) {
      const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
      return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
  }
  return false;
}

bool FeedRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
  const Layout layout = layoutFor(option.rect, option.direction);
  QString tip;
  if (layout.download.contains(event->pos())) tip = L::commonDownload();
  if (layout.menu.contains(event->pos())) tip = L::followingWorkspaceMoreActions();
  if (tip.isEmpty()) return QStyledItemDelegate::helpEvent(event, view, option, index);
  QToolTip::showText(event->globalPos(), tip, view);
  return true;
}

}  // namespace app::following
