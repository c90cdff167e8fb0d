/*
 * Builds the rows that show a found author: a disc or picture at the start, text lines in the
 * middle, marks and a trailing widget at the end. The base row owns the frame of three areas, the
 * click handling and the hover and focus painting. Its two subclasses fill the areas from a search
 * result in their constructors and do not rebuild them afterwards. The helpers make children that
 * ignore the mouse, so that a click on a text or mark still reaches the row, which is the button.
 */
#include "features/tiktok/public/ui/author_search_result_items.h"

#include "features/tiktok/public/data/instagram_author_search_data_source.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/controls/app_glyphs.h"

#include <QtCore/QEvent>
#include <QtCore/QUrl>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyleOption>

namespace app::tiktok {

namespace {

using Glyph = controls::AppGlyph;
constexpr int kAvatar = 52;

// A person on a coloured disc: the avatar without a picture.
class PersonDisc final : public QWidget {
 public:
  // The glyph box painted below is 28 wide at offset 12, and 12 + 28 + 12 = 52 centres it on this
  // size.
  explicit PersonDisc(QWidget* parent) : QWidget(parent) { setFixedSize(kAvatar, kAvatar); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A factor above 100 lightens and one below 100 darkens, so the disc turns paler on a light
    // window and deeper on a dark one.
    painter.setBrush(palette().color(QPalette::Highlight).lighter(palette().color(QPalette::Window).lightness() > 128 ? 170 : 60));
    painter.drawEllipse(rect());
    controls::paintGlyph(painter, Glyph::about, QRectF(12, 12, 28, 28), palette().color(QPalette::HighlightedText));
  }
};

// A small padlock: the account is private.
class LockMark final : public QWidget {
 public:
  explicit LockMark(QWidget* parent) : QWidget(parent) {
    setFixedSize(14, 14);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::WindowText);
    painter.setPen(QPen(ink, 1.5));
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is the upper half circle. It
    // ends at mid-height, 1.5 + 3.5 = 5, where the two straight lines take over and run down to
    // the body at 6.5.
    painter.drawArc(QRectF(4, 1.5, 6, 7), 0, 180 * 16);
    painter.drawLine(QPointF(4, 5), QPointF(4, 6.5));
    painter.drawLine(QPointF(10, 5), QPointF(10, 6.5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawRoundedRect(QRectF(2.5, 6.5, 9, 6.5), 1.5, 1.5);
  }
};

// Only an https picture with a host is fetched. The disc shows until the picture has arrived and
// stays when it never does (a link that fails or stalls), so the place is never left blank.
QWidget* avatarOf(const std::optional<QString>& address, QWidget* parent) {
  // The disc is the returned widget and the parent of the picture, which covers it once shown.
  // Callers therefore get a widget of the same size with or without a usable address.
  auto* disc = new PersonDisc(parent);
  const QUrl url(address.value_or(QString()), QUrl::StrictMode);
  if (!address || !url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty()) return disc;
  controls::AppCachedImage::Options options;
  options.width = kAvatar;
  options.height = kAvatar;
  options.radius = kAvatar / 2;
  auto* image = new controls::AppCachedImage(*address, options, disc);
  image->setFixedSize(kAvatar, kAvatar);
  using State = controls::AppCachedImage::State;
  // The picture may already have its state before the connection below exists, so the first
  // visibility is read directly and only later changes come through the signal.
  image->setVisible(image->state() == State::image);
  QObject::connect(image, &controls::AppCachedImage::stateChanged, image,
                   [image](State state) { image->setVisible(state == State::image); });
  return disc;
}

// Plain text keeps markup in a name from being interpreted. With elides set, the label's own width
// is ignored, so a long name cannot widen the row; counts pass false and keep their natural width.
QLabel* line(QWidget* parent, const QString& text, bool strong, bool elides = true) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setBold(strong);
  label->setFont(font);
  // One line: a long name is elided by the width it gets, never wrapped.
  label->setText(text);
  if (elides) {
    label->setMinimumWidth(1);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

QLabel* glyph(QWidget* parent, Glyph which, int size = 16) {
  auto* label = new QLabel(parent);
  label->setPixmap(controls::glyphPixmap(which, parent->palette().color(QPalette::WindowText), size,
                                         parent->devicePixelRatioF()));
  label->setFixedSize(size, size);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

// Without a handler the row takes no focus, shows no hand cursor and paints no hover. The text
// area has the only stretch, so it takes the width the avatar and the end area leave.
AuthorSearchRow::AuthorSearchRow(std::function<void()> onTap, QWidget* trailing, QWidget* parent)
    : QAbstractButton(parent), tappable_(static_cast<bool>(onTap)) {
  setFocusPolicy(tappable_ ? Qt::StrongFocus : Qt::NoFocus);
  if (tappable_) {
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
  }
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(12);
  avatar_ = new QWidget(this);
  avatar_->setFixedSize(kAvatar, kAvatar);
  auto* avatarLayout = new QHBoxLayout(avatar_);
  avatarLayout->setContentsMargins(0, 0, 0, 0);
  row->addWidget(avatar_);
  texts_ = new QVBoxLayout;
  texts_->setSpacing(2);
  row->addLayout(texts_, 1);
  end_ = new QHBoxLayout;
  end_->setSpacing(8);
  row->addLayout(end_);
  // A given widget is reparented and so belongs to the row from here on. Neither kind is put into
  // the layout yet: the subclass adds trailing_ last, after its own platform mark in end_.
  if (trailing) {
    trailing_ = trailing;
    trailing->setParent(this);
  } else {
    trailing_ = glyph(this, Glyph::expandMore, 20);
    trailing_->setObjectName(QStringLiteral("author-row-chevron"));
    // The chevron points along the reading direction.
    static_cast<QLabel*>(trailing_)->setPixmap(
        static_cast<QLabel*>(trailing_)->pixmap().transformed(QTransform().rotate(isRightToLeft() ? 90 : -90)));
  }
}

// The height is the avatar plus the margins of 8 above and below, 52 + 16 = 68, unless taller
// texts need more.
QSize AuthorSearchRow::sizeHint() const { return QSize(360, kAvatar + 16).expandedTo(layout()->sizeHint()); }

void AuthorSearchRow::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) update();
}

void AuthorSearchRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The focus pen is 2 wide and centred on its path, so an inset of 1 keeps the whole ring inside
  // the widget.
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  if (tappable_ && (underMouse() || isDown())) {
    QColor hover = palette().color(QPalette::Highlight);
    hover.setAlpha(isDown() ? 48 : 24);
    painter.setPen(Qt::NoPen);
    painter.setBrush(hover);
    painter.drawRoundedRect(box, 10, 10);
  }
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, 10, 10);
  }
}

// With showsPlatformMark the row is reduced to name and handle, with a note glyph at the end.
// Without it, the verified check and the line of counts appear instead.
TikTokAuthorSearchResultItem::TikTokAuthorSearchResultItem(TikTokAuthorSearchResult result, std::function<void()> onTap,
                                                           QWidget* trailing, bool showsPlatformMark, QWidget* parent)
    : AuthorSearchRow(std::move(onTap), trailing, parent), result_(std::move(result)) {
  setObjectName(QStringLiteral("tiktok-author-") + result_.uniqueId);
  avatar_->layout()->addWidget(avatarOf(result_.avatarUrl, avatar_));
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(4);
  nameRow->addWidget(line(this, result_.nickname, true), 1);
  if (result_.verified && !showsPlatformMark) nameRow->addWidget(glyph(this, Glyph::check));
  texts_->addLayout(nameRow);
  texts_->addWidget(line(this, QLatin1Char('@') + result_.uniqueId, false));
  if (!showsPlatformMark) {
    auto* meta = new QHBoxLayout;
    meta->setSpacing(6);
    // An unknown count leaves out both glyph and number, while a known count of zero is still
    // shown.
    if (result_.followerCount) {
      meta->addWidget(glyph(this, Glyph::following, 14));
      meta->addWidget(line(this, compactAuthorCount(*result_.followerCount), false, false));
    }
    if (result_.videoCount) {
      meta->addWidget(glyph(this, Glyph::videoCamera, 14));
      meta->addWidget(line(this, compactAuthorCount(*result_.videoCount), false, false));
    }
    if (result_.privateAccount) {
      auto* lock = new LockMark(this);
      lock->setObjectName(QStringLiteral("author-row-private"));
      meta->addWidget(lock);
    }
    meta->addStretch(1);
    texts_->addLayout(meta);
  } else {
    end_->addWidget(glyph(this, Glyph::musicNote, 18));
  }
  end_->addWidget(trailing_);
  setAccessibleName(result_.nickname + QStringLiteral(", @") + result_.uniqueId);
}

InstagramAuthorSearchResultItem::InstagramAuthorSearchResultItem(InstagramAuthorSearchResult result,
                                                                 std::function<void()> onTap, QWidget* trailing,
                                                                 bool showsPlatformMark, QWidget* parent)
    : AuthorSearchRow(std::move(onTap), trailing, parent), result_(std::move(result)) {
  setObjectName(QStringLiteral("instagram-author-") + result_.id);
  // This row has no picture to load, so the plain disc is final.
  avatar_->layout()->addWidget(new PersonDisc(avatar_));
  texts_->addWidget(line(this, result_.displayName, true));
  // For the username ada the second line is the domain followed by /ada, not an @ handle as in the
  // TikTok row.
  texts_->addWidget(line(this, QLatin1String(InstagramAuthorSearchDataSource::kDomain) + QLatin1Char('/') + result_.username,
                         false));
  if (showsPlatformMark) end_->addWidget(glyph(this, Glyph::camera, 18));
  end_->addWidget(trailing_);
  setAccessibleName(l10n::AppLocalizations::authorSearchInstagramProfile(result_.displayName));
}

}  // namespace app::tiktok
