/*
 * Builds the channel card once and then keeps it current through a single refresh step. New inputs
 * are stored, a change of channel swaps the watched record, and the refresh merges both sources
 * and pushes the outcome into the picture, the labels and the button. The record's change signal
 * and language, direction or palette events lead to the same refresh. A click only calls the
 * follow callback: the busy and followed looks arrive later, with new inputs from the owner.
 */
#include "features/explore/ui/results/channel_detail_panel.h"

#include "core/config/brand_config.h"
#include "core/l10n/localization_layer.h"
#include "features/explore/domain/channel_identity.h"
#include "features/explore/domain/result_text.h"
#include "features/explore/ui/channel_detail_metadata.h"
#include "features/explore/ui/results/plain_lines_label.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace app::explore {
namespace {

QString channelText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }
QColor roleColour(QRgb rgba) { return QColor::fromRgba(rgba); }
// The brand set in the current appearance wins; the running brand is used only when none is set.
core::Brand shownBrand() { return theme::Appearance::current().brand.value_or(theme::AppColors::runningBrand()); }
bool darkTheme() { return theme::Appearance::current().brightness == theme::Brightness::dark; }

// Every measure is a share of the box width, so one drawing serves the avatar, the 16 px label
// icon and the 18 px button icon. With `plus` the figure moves left to make room: in an 18 px box
// its centre is at 7.2 instead of 9, and the plus is centred at 15.12. The painter's pen and brush
// are restored for the caller.
void paintPerson(QPainter& p, const QRectF& box, const QColor& colour, bool plus) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  const qreal w = box.width();
  const qreal cx = plus ? box.left() + w * 0.4 : box.center().x();
  p.drawEllipse(QRectF(cx - w * 0.17, box.top() + w * 0.14, w * 0.34, w * 0.34));
  QPainterPath body;
  body.addRoundedRect(QRectF(cx - w * 0.32, box.top() + w * 0.56, w * 0.64, w * 0.32), w * 0.16, w * 0.16);
  p.drawPath(body);
  if (plus) {
    p.setPen(QPen(colour, std::max(1.5, w * 0.09), Qt::SolidLine, Qt::RoundCap));
    const QPointF centre(box.left() + w * 0.84, box.top() + w * 0.36);
    p.drawLine(centre - QPointF(w * 0.13, 0), centre + QPointF(w * 0.13, 0));
    p.drawLine(centre - QPointF(0, w * 0.13), centre + QPointF(0, w * 0.13));
  }
  p.restore();
}

}  // namespace

ChannelAvatar::ChannelAvatar(controls::DownloadRowImages* images, int size, QWidget* parent)
    : QWidget(parent), images_(images), size_(size) {
  setFixedSize(size, size);
  // Any finished image causes a repaint, whichever address it was for; painting then looks up this
  // avatar's own picture.
  if (images_) connect(images_, &controls::DownloadRowImages::imageReady, this, [this] { update(); });
}

int ChannelAvatar::radius(core::Brand brand) { return core::BrandConfig::resolve(brand).traits().shape.card; }

void ChannelAvatar::setSource(const std::optional<QString>& url) {
  // Only http(s) addresses reach the image cache.
  const QString wanted = url && browserLinkOfResult(url->trimmed()) ? url->trimmed() : QString();
  if (wanted == source_) return;
  source_ = wanted;
  update();
}

// Asks with the same address, size and ratio as paintEvent(), so the answer is about the picture
// that would be drawn. At the panel's size of 92 the ratio is 184 / 92 = 2. Keep the two calls
// alike.
bool ChannelAvatar::showsPicture() const {
  return images_ && !source_.isEmpty() &&
         images_->thumbnailLoad(source_, QString(), QSize(size_, size_), qreal(kDecodeSide) / size_) ==
             controls::DownloadRowImages::Load::ready;
}

void ChannelAvatar::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors colours = theme::AppColors::roles();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  // A corner is never more than half the side, so a large brand radius ends in a circle: at size
  // 92 the limit is 46.
  const int corner = std::min(radius(shownBrand()), size_ / 2);
  QPainterPath clip;
  clip.addRoundedRect(box, corner, corner);
  p.setClipPath(clip);
  std::optional<QPixmap> picture;
  if (images_ && !source_.isEmpty()) {
    picture = images_->thumbnail(source_, QString(), QSize(size_, size_), qreal(kDecodeSide) / size_);
  }
  if (picture && !picture->isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF pixels = picture->size();
    // The larger ratio makes the picture cover the box, and the overhang is cut equally on both
    // sides. A 320 x 180 picture in a 92 box gives ratios 0.2875 and 0.511; the second is used, so
    // the middle 180 x 180 pixels are taken, starting at x = 70. The source rectangle counts the
    // pixmap's own pixels, as size() does.
    const qreal scale = std::max(box.width() / pixels.width(), box.height() / pixels.height());
    const QSizeF taken(box.width() / scale, box.height() / scale);
    p.drawPixmap(box, *picture,
                 QRectF((pixels.width() - taken.width()) / 2, (pixels.height() - taken.height()) / 2, taken.width(),
                        taken.height()));
    return;
  }
  // Reached without an address, without an image cache, or while the cache has no picture to give.
  p.fillPath(clip, roleColour(colours.surface2));
  const qreal side = size_ * 0.46;
  paintPerson(p, QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side),
              roleColour(colours.textMuted), false);
}

ChannelFollowButton::ChannelFollowButton(QWidget* parent)
    : QAbstractButton(parent), ring_(new controls::ProgressRing({16, 2.0, 1000, 270, 0.35}, this)) {
  setObjectName(QStringLiteral("channel-detail-follow"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(44);
  ring_->setFixedSize(16, 16);
  ring_->hide();
  // Sets the first label and state here, because setLook() returns early when asked for the look
  // the button already has.
  retranslate();
}

int ChannelFollowButton::radius(core::Brand brand) { return core::BrandConfig::resolve(brand).traits().shape.button; }

QSize ChannelFollowButton::sizeHint() const { return {240, 44}; }

void ChannelFollowButton::setLook(Look look, bool subscribed) {
  if (look == look_ && subscribed == subscribed_) return;
  look_ = look;
  subscribed_ = subscribed;
  retranslate();
}

// The one place where the enabled state, label and ring are derived from the two fields. Only the
// follow look is enabled, so a busy or followed button emits no click. The label depends on
// `subscribed_` alone: a busy first follow still reads as the follow action.
void ChannelFollowButton::retranslate() {
  setEnabled(look_ == Look::follow);
  setText(channelText(subscribed_ ? "navigation.following" : "youtubeSearch.followChannel"));
  setAccessibleName(text());
  ring_->setVisible(look_ == Look::busy);
  update();
}

void ChannelFollowButton::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void ChannelFollowButton::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors colours = theme::AppColors::roles();
  const core::Brand brand = shownBrand();
  const theme::BrandColors& palette = theme::AppColors::palette(brand);
  const bool dark = darkTheme();
  // The look is tested as well because the pointer can rest over a disabled button, which must not
  // light up.
  const bool active = look_ == Look::follow && (underMouse() || isDown());
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Capped at half the height: a 44 px button has a 43 px box, so the corner stops at 21.5 and the
  // ends become round.
  const qreal corner = std::min<qreal>(radius(brand), box.height() / 2);
  QColor fill = roleColour(active ? palette.brandDark : palette.brand);
  QColor ink(Qt::white);
  // A busy follow of a followed channel keeps the followed look.
  if (subscribed_) {
    fill = roleColour(colours.success);
    fill.setAlphaF(dark ? 0.22 : 0.14);
    ink = roleColour(colours.success);
  } else if (look_ == Look::busy) {
    fill.setAlphaF(0.58);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(box, corner, corner);
  if (active) {
    p.setBrush(QColor(255, 255, 255, 26));  // 10 %
    p.drawRoundedRect(box, corner, corner);
  }
  if (hasFocus()) {
    p.setPen(QPen(roleColour(colours.focus), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), corner, corner);
  }
  QFont bold = font();
  bold.setPixelSize(14);
  bold.setWeight(QFont::DemiBold);
  const QFontMetrics metrics(bold);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Icon, gap and text are centred as one block, where 26 is the 18 px icon plus a gap of 8. At
  // width 240 a 100 px text gives left = (240 - 126) / 2 = 57: the icon starts at 57 and the text
  // at 83. Right to left, the text starts at 57 and the icon at 165. The text may take at most the
  // width less 64, here 176, and is elided beyond that.
  const int textWidth = std::min(metrics.horizontalAdvance(text()), width() - 64);
  const int left = (width() - (textWidth + 26)) / 2;
  const QRectF icon(rtl ? left + textWidth + 8 : left, (height() - 18) / 2.0, 18, 18);
  if (look_ == Look::busy) {
    // The 16 px ring sits in the middle of the 18 px icon slot. Its place depends on the measured
    // text, so it is set here.
    ring_->move(icon.topLeft().toPoint() + QPoint(1, 1));
  } else if (look_ == Look::following) {
    controls::paintGlyph(p, controls::AppGlyph::check, icon, ink);
  } else {
    paintPerson(p, icon, ink, true);
  }
  p.setFont(bold);
  p.setPen(ink);
  p.drawText(QRect(rtl ? left : left + 26, 0, textWidth + 2, height()), Qt::AlignCenter | Qt::TextSingleLine,
             metrics.elidedText(text(), Qt::ElideRight, textWidth + 2));
}

// `card_` must stay declared before the widgets that take it as parent, since members are
// initialised in declaration order. It has no parent itself until the column's layout adopts it
// further down.
ChannelDetailPanel::ChannelDetailPanel(controls::DownloadRowImages* images, ChannelDetailMetadataProvider* metadata,
                                       std::function<void(following::ChannelInfo)> follow, QWidget* parent)
    : QWidget(parent),
      images_(images),
      metadata_(metadata),
      followAction_(std::move(follow)),
      card_(new QWidget()),
      avatar_(new ChannelAvatar(images, kAvatarSize, card_)),
      titleHolder_(new QWidget(card_)),
      channelLabel_(new QLabel(card_)),
      channelIcon_(new QLabel(card_)),
      aboutHeading_(new QLabel(card_)),
      descriptionHolder_(new QWidget(card_)),
      follow_(new ChannelFollowButton(card_)) {
  setObjectName(QStringLiteral("channel-detail-panel"));
  card_->setObjectName(QStringLiteral("channel-detail-card"));
  card_->setMaximumWidth(kMaxCardWidth);
  avatar_->setObjectName(QStringLiteral("channel-detail-avatar"));
  channelLabel_->setObjectName(QStringLiteral("channel-detail-kind"));
  aboutHeading_->setObjectName(QStringLiteral("channel-detail-about"));
  for (QLabel* label : {channelLabel_, aboutHeading_}) label->setTextFormat(Qt::PlainText);
  QFont heading = aboutHeading_->font();
  heading.setPixelSize(13);
  heading.setWeight(QFont::DemiBold);
  aboutHeading_->setFont(heading);
  // The holders keep the title's and the description's places in the card while refresh() replaces
  // the labels inside them.
  for (QWidget* holder : {titleHolder_, descriptionHolder_}) {
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
  }
  connect(follow_, &QAbstractButton::clicked, this, [this] {
    // The record as it stands now, read once: a fetch ending later changes nothing of this follow.
    if (inputs_ && follow_->look() == ChannelFollowButton::Look::follow && followAction_) followAction_(info());
  });

  auto* cardLayout = new QVBoxLayout(card_);
  cardLayout->setContentsMargins(20, 20, 20, 20);
  cardLayout->setSpacing(10);
  cardLayout->addWidget(avatar_, 0, Qt::AlignHCenter);
  cardLayout->addWidget(titleHolder_);
  auto* kind = new QHBoxLayout();
  kind->setSpacing(6);
  kind->addStretch(1);
  kind->addWidget(channelIcon_);
  kind->addWidget(channelLabel_);
  kind->addStretch(1);
  cardLayout->addLayout(kind);
  auto* divider = new QFrame(card_);
  divider->setFrameShape(QFrame::HLine);
  divider->setObjectName(QStringLiteral("channel-detail-divider"));
  cardLayout->addWidget(divider);
  cardLayout->addWidget(aboutHeading_);
  cardLayout->addWidget(descriptionHolder_);
  cardLayout->addSpacing(6);
  cardLayout->addWidget(follow_);

  auto* column = new QWidget();
  auto* columnLayout = new QHBoxLayout(column);
  columnLayout->setContentsMargins(8, 8, 8, 8);
  // Aligned to the top, so a short card is not stretched down the whole pane.
  columnLayout->addWidget(card_, 1, Qt::AlignTop | Qt::AlignHCenter);
  column->setAutoFillBackground(false);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("channel-detail-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The column follows the viewport's width, so a long card scrolls only vertically.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(column);
  scroll->viewport()->setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
  // Comes last because it touches every child made above. With no inputs yet, it leaves an empty
  // title and a hidden button.
  refresh();
}

ChannelDetailPanel::~ChannelDetailPanel() = default;

// The channel is compared by its result address before the old inputs are replaced, and the watch
// is changed after, since watchMetadata() reads the new ones. A change of `busy` or `followed`
// alone keeps the running watch.
void ChannelDetailPanel::setInputs(Inputs inputs) {
  if (inputs_ == inputs) return;
  const bool sameChannel = inputs_ && inputs_->result.url == inputs.result.url;
  inputs_ = std::move(inputs);
  if (!sameChannel) watchMetadata();
  refresh();
}

// With the inputs gone, setting the same channel again counts as a new one and starts a new watch.
void ChannelDetailPanel::clear() {
  inputs_.reset();
  watch_.reset();
  refresh();
}

void ChannelDetailPanel::watchMetadata() {
  // The old record is let go first, so a panel moving on drops a fetch nobody else watches.
  if (watch_) watch_->disconnect(this);
  watch_.reset();
  if (!inputs_ || !metadata_) return;
  // The key is the page address derived from the result, not the result's own address. A value the
  // watch already holds is shown by the refresh() that setInputs() makes next, without waiting for
  // changed().
  watch_ = metadata_->watch(channelInfoFromSearchResult(inputs_->result).webpageUrl);
  connect(watch_.get(), &ChannelDetailMetadataWatch::changed, this, [this] { refresh(); });
}

// Merged again on each call and never stored, so callers get the record as it is at that moment.
// Without a fetched value the merge has only the search result to work from.
following::ChannelInfo ChannelDetailPanel::info() const {
  if (!inputs_) return {};
  const following::ChannelInfo base = channelInfoFromSearchResult(inputs_->result);
  return mergeChannelInfo(base, watch_ ? watch_->value() : std::nullopt);
}

QString ChannelDetailPanel::titleText() const { return title_ ? title_->text() : QString(); }
QString ChannelDetailPanel::descriptionText() const { return description_ ? description_->text() : QString(); }

// Also false while the followed list is absent, so an unread list looks like a channel not
// followed. The merged record is used for the match, so a finished fetch can change the answer.
bool ChannelDetailPanel::isSubscribed() const {
  return inputs_ && inputs_->followed && findSubscribedChannel(info(), *inputs_->followed).has_value();
}

void ChannelDetailPanel::refresh() {
  const theme::AppSemanticColors colours = theme::AppColors::roles();
  const following::ChannelInfo merged = info();
  avatar_->setSource(inputs_ ? merged.thumbnail : std::nullopt);

  // The labels are made again only when their text changes: they measure their lines once.
  const auto place = [](QWidget* holder, PlainLinesLabel*& label, QString& shown, const QString& text, int lines,
                            QRgb colour, int pixels, int weight, bool centred, const char* name) {
    // The pointer test makes the first call build a label even for an empty text, which would
    // otherwise equal the empty `shown`.
    if (label && shown == text) return;
    if (label) {
      // deleteLater() leaves the old label alive until the event loop runs, so it is hidden and
      // taken out of the layout first; otherwise both would show for a moment.
      label->hide();
      holder->layout()->removeWidget(label);
      label->deleteLater();
    }
    shown = text;
    label = new PlainLinesLabel(text, lines, colour, pixels, weight, holder);
    label->setObjectName(QString::fromLatin1(name));
    label->setCentred(centred);
    holder->layout()->addWidget(label);
  };
  place(titleHolder_, title_, shownTitle_, inputs_ ? merged.title : QString(), 2, colours.text, 18, 700, true,
        "channel-detail-title");
  // A description of blanks counts as none. The loading text then stands in while the fetch runs,
  // and the plain channel text once it has ended or when nothing is watched.
  QString description = merged.description.value_or(QString()).trimmed();
  if (description.isEmpty()) {
    description = channelText(watch_ && watch_->isLoading() ? "common.loading" : "youtubeSearch.channel");
  }
  place(descriptionHolder_, description_, shownDescription_, description, 7, colours.textSecondary, 13, 400, false,
        "channel-detail-description");

  // Drawn again on each refresh to follow the text colour and the screen. At a pixel ratio of 1.25
  // the pixmap has 20 x 20 pixels, while the painter still works in 16 x 16 units.
  channelIcon_->setPixmap([&] {
    QPixmap pixmap(QSize(16, 16) * devicePixelRatioF());
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    paintPerson(p, QRectF(0, 0, 16, 16), roleColour(colours.textSecondary), false);
    return pixmap;
  }());
  channelLabel_->setText(channelText("youtubeSearch.channel"));
  aboutHeading_->setText(channelText("youtubeSearch.about"));
  // AlignAbsolute stops Qt from mirroring the alignment itself, which would turn the chosen right
  // side back to left in a right-to-left layout.
  aboutHeading_->setAlignment(Qt::AlignAbsolute | (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));

  const bool subscribed = isSubscribed();
  const bool busy = inputs_ && inputs_->busy;
  using Look = ChannelFollowButton::Look;
  // Busy wins over followed for the look, while `subscribed` is passed on its own so that the
  // button can keep its followed colours during a busy spell.
  follow_->setLook(busy ? Look::busy : subscribed ? Look::following : Look::follow, subscribed);
  // Without a follow callback the button stays hidden, even for a shown channel.
  follow_->setVisible(inputs_.has_value() && static_cast<bool>(followAction_));

  const int corner = ChannelAvatar::radius(shownBrand());
  card_->setAttribute(Qt::WA_StyledBackground);
  // The object name in the selector keeps the border and background off the card's children.
  // name() writes the colours without alpha, so a translucent role would come out opaque here.
  card_->setStyleSheet(QStringLiteral("#channel-detail-card { background: %1; border: 1px solid %2; border-radius: %3px; }")
                           .arg(roleColour(colours.surface1).name(), roleColour(colours.border).name())
                           .arg(corner));
}

void ChannelDetailPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange ||
      event->type() == QEvent::PaletteChange) {
    // Both labels are made again for the new language, direction or colours.
    shownTitle_ = shownDescription_ = QStringLiteral("\x01");
    refresh();
  }
}

}  // namespace app::explore
