/*
 * Keeps a flat list of author rows and paints each one straight from its row struct, so the
 * delegate works only on this model and the roles serve accessibility and lookup by name. setRows
 * is the one way data comes in. It decides between updating in place and a reset, and the view
 * then repaints through paint. Clicks come back through editorEvent, which measures with the same
 * geometryOf as paint and only emits a row number; the model changes when somebody calls setRows
 * again. Painting a busy row starts a timer, and spinTick drives the repaints until no row is
 * busy.
 */
#include "features/explore/ui/screen/author_results_list.h"

#include "core/config/brand_config.h"
#include "core/l10n/localization_layer.h"
#include "features/tiktok/public/domain/tiktok_author_search.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QUrl>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QStyle>

#include <algorithm>

namespace app::explore {

namespace {

// Also the inset of the divider line, so the divider ends level with the avatar and the trailing
// element.
constexpr int kAuthorPadding = 12;
constexpr int kAuthorGap = 12;
constexpr int kChevron = 20;

QString authorRowText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }
// fromRgba keeps the alpha held in the value; the plain QColor constructor for a QRgb would drop
// it.
QColor authorRole(QRgb value) { return QColor::fromRgba(value); }

// The rectangle `r` laid out for left to right, placed in `rect` for `direction`.
QRect placedFor(Qt::LayoutDirection direction, const QRect& rect, const QRect& r) {
  // Mirrors inside `rect`: in a row from x 0 to 359, an avatar at 12 to 63 moves to 296 to 347 for
  // right to left and stays put otherwise.
  return QStyle::visualRect(direction, rect, r);
}

// Text drawn in its own direction: a Latin handle keeps its "@" in front in a right-to-left row.
void drawAuthorText(QPainter& p, const QRect& box, Qt::Alignment align, const QString& text) {
  // The painter's direction steers how the text is ordered, so it is switched for this one call
  // and put back, because the caller goes on drawing with the row's direction. AlignAbsolute keeps
  // left and right as physical sides; without it the switch would also flip the alignment.
  const Qt::LayoutDirection row = p.layoutDirection();
  p.setLayoutDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  p.drawText(box, int(align | Qt::AlignAbsolute), text);
  p.setLayoutDirection(row);
}

// All measures are fractions of the disc's width: at 52 px the head is about 17.7 px across and
// starts 10.4 px down. The pen and brush are left changed, so callers set their own afterwards.
void paintPersonDisc(QPainter& p, const QRectF& disc, bool dark) {
  const theme::AppSemanticColors colours = theme::AppColors::roles();
  QColor fill = authorRole(colours.accent);
  fill.setAlphaF(dark ? 0.35 : 0.22);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(disc);
  // A head over shoulders, cut by the disc.
  QColor ink = authorRole(colours.accent);
  ink.setAlphaF(dark ? 0.85 : 0.75);
  p.setBrush(ink);
  const qreal w = disc.width();
  p.drawEllipse(QRectF(disc.center().x() - w * 0.17, disc.top() + w * 0.2, w * 0.34, w * 0.34));
  QPainterPath body;
  // The shoulders reach from 0.6 to 1.1 of the width, past the disc's lower edge. Intersecting the
  // two paths trims them without touching the painter's clip.
  body.addEllipse(QRectF(disc.center().x() - w * 0.3, disc.top() + w * 0.6, w * 0.6, w * 0.5));
  QPainterPath clip;
  clip.addEllipse(disc);
  p.drawPath(body.intersected(clip));
}

// Drawn in fixed units on a 14 by 14 grid. Only the top left corner of `box` is used, so a box of
// another size moves the lock but does not scale it.
void paintLock(QPainter& p, const QRectF& box, const QColor& ink) {
  p.save();
  p.translate(box.topLeft());
  p.setPen(QPen(ink, 1.5));
  p.setBrush(Qt::NoBrush);
  // Angles are in sixteenths of a degree, so this is the upper half of the ellipse. It ends at y 5
  // on x 4 and x 10, where the two lines carry on down to the body at 6.5.
  p.drawArc(QRectF(4, 1.5, 6, 7), 0, 180 * 16);
  p.drawLine(QPointF(4, 5), QPointF(4, 6.5));
  p.drawLine(QPointF(10, 5), QPointF(10, 6.5));
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  p.drawRoundedRect(QRectF(2.5, 6.5, 9, 6.5), 1.5, 1.5);
  p.restore();
}

}  // namespace

// No address, one that fails strict parsing, another scheme such as http, or a missing host all
// give an empty string, and paint asks for no picture when a row's address is empty. An accepted
// address is returned exactly as it came.
QString fetchableAvatar(const std::optional<QString>& address) {
  if (!address) return {};
  const QUrl url(*address, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return {};
  return *address;
}

// Rows are matched by `name` alone and by position. With a and b shown, a, b, c, d updates rows 0
// and 1 and inserts 2 to 3, while b, a or just a resets the model. A reset makes the view drop its
// current index and selection, which is why a further page avoids it. An empty model also takes
// the reset path.
void AuthorResultsModel::setRows(QList<Row> rows) {
  const auto sameRow = [](const Row& a, const Row& b) { return a.name == b.name; };
  const qsizetype shown = rows_.size();
  bool prefix = shown > 0 && rows.size() >= shown;
  for (qsizetype i = 0; prefix && i < shown; ++i) prefix = sameRow(rows_[i], rows[i]);
  if (!prefix) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  for (qsizetype i = 0; i < shown; ++i) rows_[i] = rows[i];
  if (shown > 0) Q_EMIT dataChanged(index(0), index(int(shown) - 1));
  if (rows.size() > shown) {
    // The last row passed here is inclusive, hence the -1. The appends have to stay between the
    // begin and end calls, or views would see a row count that does not match what they were told.
    beginInsertRows(QModelIndex(), int(shown), int(rows.size()) - 1);
    for (qsizetype i = shown; i < rows.size(); ++i) rows_.append(std::move(rows[i]));
    endInsertRows();
  }
}

// Null for a row out of range, including the -1 of an invalid index. The pointer leads into rows_,
// so use it at once and do not keep it across setRows.
const AuthorResultsModel::Row* AuthorResultsModel::rowAt(int row) const {
  return row >= 0 && row < rows_.size() ? &rows_[row] : nullptr;
}

int AuthorResultsModel::rowOfName(const QString& name) const {
  for (qsizetype i = 0; i < rows_.size(); ++i) {
    if (rows_[i].name == name) return int(i);
  }
  return -1;
}

// Rows without a follow button are passed over even when their followName matches, in line with
// FollowNameRole, which reports an empty name for them. The first match wins.
int AuthorResultsModel::rowOfFollowName(const QString& followName) const {
  for (qsizetype i = 0; i < rows_.size(); ++i) {
    if (rows_[i].follow != FollowState::none && rows_[i].followName == followName) return int(i);
  }
  return -1;
}

// spinTick asks this to decide whether the animation still has a reason to run.
bool AuthorResultsModel::anyBusy() const {
  return std::any_of(rows_.begin(), rows_.end(), [](const Row& row) { return row.follow == FollowState::busy; });
}

// A list has no children, so a valid parent must report zero rows.
int AuthorResultsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant AuthorResultsModel::data(const QModelIndex& index, int role) const {
  const Row* row = rowAt(index.row());
  if (!row || index.parent().isValid()) return {};
  switch (role) {
    case Qt::DisplayRole: return row->title;
    case Qt::AccessibleTextRole: return row->accessibleName;
    case NameRole: return row->name;
    case FollowNameRole: return row->follow == FollowState::none ? QString() : row->followName;
    case FollowStateRole: return int(row->follow);
    default: return {};
  }
}

// Lays the row out left to right first and mirrors all three parts at the end. For a 360 by 68 row
// with a follow button, the avatar starts at x 12, the button at 220, and the text gets 76 to 207,
// which is 132 px. The +1 terms are there because QRect's right() is the last pixel inside, not
// the edge after it. In a very narrow row the text width stops at 0 instead of going negative.
AuthorResultDelegate::Geometry AuthorResultDelegate::geometryOf(const QRect& rect, bool followButton,
                                                                Qt::LayoutDirection direction) {
  Geometry g;
  const QRect inner = rect.adjusted(kAuthorPadding, 8, -kAuthorPadding, -8);
  const QRect avatar(inner.left(), inner.top() + (inner.height() - kAvatar) / 2, kAvatar, kAvatar);
  const QSize end = followButton ? kFollowButton : QSize(kChevron, kChevron);
  const QRect trailing(inner.right() - end.width() + 1, inner.top() + (inner.height() - end.height()) / 2, end.width(),
                       end.height());
  const QRect text(avatar.right() + 1 + kAuthorGap, inner.top(),
                   std::max(0, trailing.left() - kAuthorGap - (avatar.right() + 1 + kAuthorGap)), inner.height());
  g.avatar = placedFor(direction, rect, avatar);
  g.trailing = placedFor(direction, rect, trailing);
  g.text = placedFor(direction, rect, text);
  return g;
}

AuthorResultDelegate::AuthorResultDelegate(QAbstractItemView* view, controls::DownloadRowImages* images, QObject* parent)
    : QStyledItemDelegate(parent), view_(view), images_(images) {
  // 30 degrees every 50 ms gives a full turn in 600 ms. The timer is not started here but by the
  // first paint that draws a busy button.
  spin_.setInterval(50);
  connect(&spin_, &QTimer::timeout, this, [this] { spinTick(); });
  if (images_ && view_) {
    // The viewport is the connection's context, so the connection ends with it. The whole viewport
    // is repainted, without working out which rows show the picture.
    connect(images_, &controls::DownloadRowImages::imageReady, view_->viewport(), [this] { view_->viewport()->update(); });
  }
}

// The index is ignored: room for three lines is kept even where two are drawn, so rows of one font
// share a height. The 16 is the 8 px inset above and below in geometryOf. A font 16 px high gives
// 68, the minimum; one 20 px high gives 80.
QSize AuthorResultDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const QFontMetrics metrics(option.font);
  return QSize(360, std::max(kRowHeight, 3 * metrics.height() + 4 + 16));
}

void AuthorResultDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The cast needs the model itself: behind a proxy model it gives null and the row stays blank.
  const auto* model = qobject_cast<const AuthorResultsModel*>(index.model());
  const AuthorResultsModel::Row* row = model ? model->rowAt(index.row()) : nullptr;
  if (!row) return;
  using State = AuthorResultsModel::FollowState;
  QPainter& p = *painter;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const theme::AppSemanticColors colours = theme::AppColors::roles();
  const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
  const Qt::LayoutDirection direction = option.direction;
  p.setLayoutDirection(direction);
  const QRect rect = option.rect;
  const QRectF card = QRectF(rect).adjusted(1, 1, -1, -1);
  // A divider above every row but the first.
  if (index.row() > 0) {
    p.setPen(QPen(authorRole(colours.border), 1));
    p.drawLine(QPointF(rect.left() + kAuthorPadding, rect.top() + 0.5), QPointF(rect.right() - kAuthorPadding, rect.top() + 0.5));
  }
  const bool picked = !row->link.isEmpty();
  if (picked && (option.state & QStyle::State_MouseOver)) {
    QColor hover = authorRole(colours.accent);
    hover.setAlpha(24);
    p.setPen(Qt::NoPen);
    p.setBrush(hover);
    p.drawRoundedRect(card, 10, 10);
  }
  if (option.state & QStyle::State_HasFocus) {
    p.setPen(QPen(authorRole(colours.focus), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(card.adjusted(1, 1, -1, -1), 10, 10);
  }

  const bool followButton = row->follow != State::none;
  // editorEvent computes the same geometry for its hit test, so a change made for painting alone
  // would move the button away from its clickable area.
  const Geometry g = geometryOf(rect, followButton, direction);
  // The avatar: the disc, covered by the picture once it is ready.
  paintPersonDisc(p, QRectF(g.avatar), dark);
  if (images_ && !row->avatarUrl.isEmpty()) {
    const qreal ratio = view_ ? view_->devicePixelRatioF() : 1.0;
    if (const std::optional<QPixmap> picture =
            images_->thumbnail(row->avatarUrl, row->avatarUrl, QSize(kAvatar, kAvatar), ratio)) {
      QPainterPath clip;
      clip.addEllipse(QRectF(g.avatar));
      p.save();
      p.setClipPath(clip);
      // Scales the picture to cover the square and centres it: 120 by 80 becomes 78 by 52, and the
      // clip cuts about 13 px from each side.
      const QSizeF size = picture->deviceIndependentSize().scaled(QSizeF(g.avatar.size()), Qt::KeepAspectRatioByExpanding);
      p.drawPixmap(QRectF(QPointF(g.avatar.center()) - QPointF(size.width() / 2, size.height() / 2), size).toRect(),
                   *picture);
      p.restore();
    }
  }

  // The texts: name (with the verified mark), handle, and the TikTok counts.
  const QColor ink = authorRole(colours.text);
  const QColor secondary = authorRole(colours.textSecondary);
  QFont bold = option.font;
  bold.setBold(true);
  const QFontMetrics boldMetrics(bold);
  const QFontMetrics metrics(option.font);
  // These test whether a count is present, not its value, so a known count of 0 still gets the
  // third line.
  const bool meta = row->followers || row->videos || row->privateAccount;
  const int lines = meta ? 3 : 2;
  const int lineHeight = std::max(boldMetrics.height(), metrics.height()) + 2;
  int top = g.text.top() + (g.text.height() - lines * lineHeight) / 2;
  const bool rtl = direction == Qt::RightToLeft;
  // The side is chosen here from the row's direction and marked absolute, so a Latin name in a
  // right-to-left row still sits at the right edge.
  const Qt::Alignment align = Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
  {
    // The 16 px mark and its 4 px gap are taken off before eliding, so a long name is shortened
    // and the mark still fits in the text box.
    const int mark = row->verified ? 20 : 0;
    const QString name = boldMetrics.elidedText(row->title, Qt::ElideRight, std::max(0, g.text.width() - mark));
    const int nameWidth = boldMetrics.horizontalAdvance(name);
    p.setFont(bold);
    p.setPen(ink);
    drawAuthorText(p, QRect(g.text.left(), top, g.text.width(), lineHeight), align, name);
    if (row->verified) {
      const int x = rtl ? g.text.right() - nameWidth - 4 - 16 : g.text.left() + nameWidth + 4;
      controls::paintGlyph(p, controls::AppGlyph::check, QRectF(x, top + (lineHeight - 16) / 2.0, 16, 16),
                           authorRole(colours.accent));
    }
    top += lineHeight;
  }
  p.setFont(option.font);
  p.setPen(secondary);
  drawAuthorText(p, QRect(g.text.left(), top, g.text.width(), lineHeight), align,
                 metrics.elidedText(row->handle, Qt::ElideRight, g.text.width()));
  top += lineHeight;
  if (meta) {
    // Glyph and count pairs along the reading direction, then the lock.
    int x = rtl ? g.text.right() + 1 : g.text.left();
    const auto place = [&](int width) {
      const int at = rtl ? x - width : x;
      x = rtl ? x - width - 6 : x + width + 6;
      return at;
    };
    const qreal glyphTop = top + (lineHeight - 14) / 2.0;
    const auto pair = [&](controls::AppGlyph glyph, qint64 count) {
      controls::paintGlyph(p, glyph, QRectF(place(14), glyphTop, 14, 14), secondary);
      const QString text = tiktok::compactAuthorCount(count);
      const int width = metrics.horizontalAdvance(text) + 1;
      p.setPen(secondary);
      drawAuthorText(p, QRect(place(width), top, width, lineHeight), align, text);
    };
    if (row->followers) pair(controls::AppGlyph::following, *row->followers);
    if (row->videos) pair(controls::AppGlyph::videoCamera, *row->videos);
    if (row->privateAccount) paintLock(p, QRectF(place(14), glyphTop, 14, 14), ink);
  }

  // The follow button comes first: a row that has both a button and a link shows the button and no
  // chevron.
  if (followButton) {
    paintFollow(p, g.trailing, row->follow, option.font);
  } else if (picked) {
    // The chevron points along the reading direction.
    p.save();
    p.translate(QRectF(g.trailing).center());
    // The glyph points down when unrotated. Positive angles turn clockwise, so 90 points it left
    // and -90 right.
    p.rotate(rtl ? 90 : -90);
    controls::paintGlyph(p, controls::AppGlyph::expandMore, QRectF(-kChevron / 2.0, -kChevron / 2.0, kChevron, kChevron),
                         secondary);
    p.restore();
  }
  p.restore();
  // paintFollow sets spinning_ when it draws a busy button. paint is const and QTimer::start is
  // not, hence the cast. Starting from here also resumes the spinner when a view that was hidden
  // is painted again.
  if (spinning_ && !spin_.isActive()) const_cast<QTimer&>(spin_).start();
}

// Starts from the look of the plain follow state, and the other states replace what differs. paint
// does not call it for `none`, which has no look of its own here.
void AuthorResultDelegate::paintFollow(QPainter& p, const QRect& box, AuthorResultsModel::FollowState state,
                                       const QFont& font) const {
  using State = AuthorResultsModel::FollowState;
  const theme::AppSemanticColors colours = theme::AppColors::roles();
  const core::Brand brand = theme::Appearance::current().brand.value_or(theme::AppColors::runningBrand());
  const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
  // Capped at half the height, so a large brand radius gives a pill: at most 16 on a 32 px button.
  const int radius = std::min(core::BrandConfig::resolve(brand).traits().shape.button, box.height() / 2);
  QColor fill = authorRole(theme::AppColors::palette(brand).brand);
  QColor ink(Qt::white);
  QString label = authorRowText("youtubeSearch.follow");
  p.setPen(Qt::NoPen);
  if (state == State::following) {
    fill = authorRole(colours.success);
    fill.setAlphaF(dark ? 0.22 : 0.14);
    ink = authorRole(colours.success);
    label = authorRowText("navigation.following");
    QColor outline = authorRole(colours.success);
    outline.setAlphaF(dark ? 0.42 : 0.30);
    p.setPen(QPen(outline, 1));
  } else if (state == State::privateAccount) {
    fill = authorRole(colours.textSecondary);
    fill.setAlphaF(dark ? 0.20 : 0.12);
    ink = authorRole(colours.textSecondary);
    label = authorRowText("youtubeSearch.private");
  } else if (state == State::busy) {
    fill.setAlphaF(0.58);
    label.clear();
  }
  p.setBrush(fill);
  // The half pixel inset centres the 1 px outline on whole pixels, which keeps it sharp.
  p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  if (state == State::busy) {
    // A spinner in the place of the text while the follow runs.
    const QRectF ring(box.center().x() - 8 + 0.5, box.center().y() - 8 + 0.5, 16, 16);
    p.setPen(QPen(QColor(255, 255, 255, 90), 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring.adjusted(1, 1, -1, -1));
    p.setPen(QPen(ink, 2.0, Qt::SolidLine, Qt::RoundCap));
    // Starts at twelve o'clock less spinAngle_ and sweeps 100 degrees clockwise, as the negative
    // span says. A growing angle turns it clockwise: at 30 it starts at 60 degrees.
    p.drawArc(ring.adjusted(1, 1, -1, -1), (90 - spinAngle_) * 16, -100 * 16);
    spinning_ = true;
    return;
  }
  QFont bold = font;
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  const bool check = state == State::following;
  // 8 px is kept free on each side, and 20 more for the check mark with its gap: 92 px for the
  // text of a 128 px button with the mark, 112 without.
  const int room = box.width() - 16 - (check ? 20 : 0);
  const QString shown = metrics.elidedText(label, Qt::ElideRight, room);
  const int textWidth = metrics.horizontalAdvance(shown);
  const int total = textWidth + (check ? 20 : 0);
  // Mark and text are centred as one block. In a right-to-left row the mark goes to the right of
  // the text, so it still comes first in reading order.
  const int left = box.center().x() - total / 2;
  const bool rtl = p.layoutDirection() == Qt::RightToLeft;
  if (check) {
    const QRectF icon(rtl ? left + textWidth + 4 : left, box.center().y() - 8 + 0.5, 16, 16);
    controls::paintGlyph(p, controls::AppGlyph::check, icon, ink);
  }
  p.setPen(ink);
  p.setFont(bold);
  drawAuthorText(p, QRect(rtl || !check ? left : left + 20, box.top(), textWidth + 2, box.height()), Qt::AlignCenter,
                 shown);
}

// Acts on the release of the left button and leaves other event types to the base class. Each
// signal is the last thing done with the row, which matters because a connected slot may call
// setRows and leave `row` dangling.
bool AuthorResultDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease) return QStyledItemDelegate::editorEvent(event, model, option, index);
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const auto* authors = qobject_cast<const AuthorResultsModel*>(model);
  const AuthorResultsModel::Row* row = authors ? authors->rowAt(index.row()) : nullptr;
  if (!row || !option.rect.contains(mouse->position().toPoint())) return false;
  if (row->follow != AuthorResultsModel::FollowState::none) {
    const Geometry g = geometryOf(option.rect, true, option.direction);
    if (g.trailing.contains(mouse->position().toPoint())) {
      if (row->follow == AuthorResultsModel::FollowState::follow) Q_EMIT followTriggered(index.row());
      // A click on a busy, following or private button is used up without a signal, so it does not
      // fall through and count as a click on the row.
      return true;
    }
  }
  // Emitted for rows without a link too; the link is not checked here.
  Q_EMIT rowTriggered(index.row());
  return true;
}

void AuthorResultDelegate::spinTick() {
  spinAngle_ = (spinAngle_ + 30) % 360;
  // Cleared on each tick and set again by the next paint of a busy button. It has to be cleared
  // before the stop below, or a later paint with no busy row would start the timer again.
  spinning_ = false;
  const auto* model = view_ ? qobject_cast<const AuthorResultsModel*>(view_->model()) : nullptr;
  // Only the view's visibility and the model are asked, so the timer keeps running while a busy
  // row is scrolled out of sight.
  if (!view_ || !view_->isVisible() || !model || !model->anyBusy()) {
    spin_.stop();
    return;
  }
  view_->viewport()->update();
}

}  // namespace app::explore
