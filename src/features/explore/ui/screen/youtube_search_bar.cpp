/*
 * Keeps a rounded search field and its submit button in step with two inputs: the field's text and
 * the loading flag. A change of either runs refresh(), which sets icons, visibility, the enabled
 * state and the button's style, and ends in paintButtonIcon(). While a search runs, each tick of
 * an endless animation calls paintButtonIcon() again to turn the arc. A click on the button and
 * Enter in the field leave through the same signal, submitted(). The bar paints the field's frame
 * itself, so it follows the field's focus and show events through an event filter.
 */
#include "features/explore/ui/screen/youtube_search_bar.h"

#include "core/l10n/localization_layer.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtCore/QVariantAnimation>
#include <QtGui/QAction>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace app::explore {
namespace {

QColor barRole(QRgb rgba) { return QColor::fromRgba(rgba); }

constexpr int kFieldRadius = 12;

// A 16 px cross: the glyph set has none.
QPixmap clearCross(const QColor& colour, qreal ratio) {
  // The pixmap is allocated in device pixels but drawn in 16-unit coordinates: at a ratio of 1.5
  // it holds 24 by 24 pixels, and the line ends at 4 and 12 stay as they are.
  QPixmap cross(QSize(16, 16) * ratio);
  cross.setDevicePixelRatio(ratio);
  cross.fill(Qt::transparent);
  QPainter p(&cross);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(4, 4), QPointF(12, 12));
  p.drawLine(QPointF(12, 4), QPointF(4, 12));
  return cross;
}

}  // namespace

YouTubeSearchBar::YouTubeSearchBar(QWidget* parent)
    : QWidget(parent), field_(new QLineEdit(this)), submit_(new QPushButton(this)), spin_(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("youtube-search-bar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  field_->setObjectName(QStringLiteral("youtube-search-field"));
  field_->setFixedHeight(kHeight);
  field_->setMaxLength(4096);
  field_->setFrame(false);
  // The bar draws the field's frame; the application's field style would draw a second one.
  field_->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 0 8px; font-size: 16px; }"));
  search_ = field_->addAction(QIcon(), QLineEdit::LeadingPosition);
  clear_ = field_->addAction(QIcon(), QLineEdit::TrailingPosition);
  clear_->setObjectName(QStringLiteral("youtube-search-clear"));
  connect(clear_, &QAction::triggered, this, [this] {
    // clear() emits textChanged, so refresh() hides this action again; focus is then put back so
    // that typing can go on.
    field_->clear();
    field_->setFocus(Qt::OtherFocusReason);
  });
  field_->installEventFilter(this);
  connect(field_, &QLineEdit::textChanged, this, &YouTubeSearchBar::refresh);
  // Enter submits also while a search runs; the sheet ignores a blank text.
  connect(field_, &QLineEdit::returnPressed, this, &YouTubeSearchBar::submitted);

  submit_->setObjectName(QStringLiteral("youtube-search-submit"));
  submit_->setFixedHeight(kHeight);
  submit_->setIconSize(QSize(18, 18));
  QFont bold = submit_->font();
  bold.setPixelSize(16);
  bold.setWeight(QFont::DemiBold);
  submit_->setFont(bold);
  connect(submit_, &QPushButton::clicked, this, &YouTubeSearchBar::submitted);

  spin_->setStartValue(0.0);
  spin_->setEndValue(360.0);
  spin_->setDuration(1000);
  // -1 loops without end, so the animation runs until refresh() stops it.
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this] { paintButtonIcon(); });

  row->addWidget(field_, 1);
  row->addWidget(submit_);
  retranslate();
  refresh();
}

void YouTubeSearchBar::setHint(const QString& hint) { field_->setPlaceholderText(hint); }

void YouTubeSearchBar::setLoading(bool loading) {
  // A repeated value returns early, which spares the button a new style sheet and icon.
  if (loading_ == loading) return;
  loading_ = loading;
  refresh();
}

// Reads the action's own flag, which refresh() sets from the raw text: a field of blanks shows the
// cross while the submit button stays disabled.
bool YouTubeSearchBar::clearShown() const { return clear_->isVisible(); }

// Can be run at any time, as everything is worked out again from the text, the loading flag and
// the theme. The enabled state has to be set before paintButtonIcon(), which picks the glyph's
// colour from it.
void YouTubeSearchBar::refresh() {
  search_->setIcon(QIcon(controls::glyphPixmap(controls::AppGlyph::search, barRole(theme::AppColors::roles().textMuted),
                                               20, devicePixelRatioF())));
  clear_->setIcon(QIcon(clearCross(barRole(theme::AppColors::roles().textMuted), devicePixelRatioF())));
  clear_->setVisible(!field_->text().isEmpty());
  submit_->setEnabled(!loading_ && !field_->text().trimmed().isEmpty());
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  // While a search runs the disabled button keeps the action colour, dimmed; otherwise a disabled
  // button is the plain surface.
  QColor busy = barRole(roles.action);
  busy.setAlphaF(0.7);
  // The first arg() call fills %1 to %4 and the second fills %5. The busy colour is written as
  // HexArgb because the plain name() drops the alpha and with it the dimming.
  submit_->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %5px; padding: 0 20px; }"
                     "QPushButton:disabled { background: %3; color: %4; }")
          .arg(barRole(roles.action).name(), barRole(roles.onAction).name(),
               loading_ ? busy.name(QColor::HexArgb) : barRole(roles.surface3).name(),
               loading_ ? barRole(roles.onAction).name() : barRole(roles.textMuted).name())
          .arg(kFieldRadius));
  // start() does nothing on a running animation, so typing during a search doesn't make the arc
  // jump. When the bar is hidden the start is left to eventFilter(), on the field's Show event.
  if (loading_ && isVisible()) spin_->start();
  if (!loading_) spin_->stop();
  paintButtonIcon();
}

void YouTubeSearchBar::paintButtonIcon() {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const qreal ratio = devicePixelRatioF();
  if (!loading_) {
    submit_->setIcon(QIcon(controls::glyphPixmap(
        controls::AppGlyph::search, barRole(submit_->isEnabled() ? roles.onAction : roles.textMuted), 18, ratio)));
    return;
  }
  QPixmap ring(QSize(18, 18) * ratio);
  ring.setDevicePixelRatio(ratio);
  ring.fill(Qt::transparent);
  QPainter p(&ring);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(barRole(roles.onAction), 2.0, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock; the
  // minus makes the arc turn clockwise. At 90 degrees the start is -1440, six o'clock, and the
  // span of 270 * 16 leaves a quarter open.
  const int start = -static_cast<int>(spin_->currentValue().toDouble() * 16);
  p.drawArc(QRectF(2, 2, 14, 14), start, 270 * 16);
  // Painting ends before the pixmap is shared with the icon.
  p.end();
  QIcon icon;
  // The same picture enabled and disabled: Qt would grey the disabled one.
  icon.addPixmap(ring, QIcon::Normal);
  icon.addPixmap(ring, QIcon::Disabled);
  submit_->setIcon(icon);
}

void YouTubeSearchBar::retranslate() {
  submit_->setText(l10n::translate(QStringLiteral("youtubeSearch.search")));
  clear_->setToolTip(l10n::translate(QStringLiteral("home.clear")));
  clear_->setText(l10n::translate(QStringLiteral("home.clear")));
}

void YouTubeSearchBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  // The theme's colours are read again when the application's palette changes.
  if (event->type() == QEvent::PaletteChange) refresh();
  QWidget::changeEvent(event);
}

bool YouTubeSearchBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    focused_ = event->type() == QEvent::FocusIn;
    // The focus ring belongs to the bar's own painting, so the bar has to be repainted when the
    // field's focus changes.
    update();
  }
  if (watched == field_ && event->type() == QEvent::Show && loading_) spin_->start();
  return QWidget::eventFilter(watched, event);
}

void YouTubeSearchBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const qreal width = focused_ ? 1.5 : 1.0;
  p.setPen(QPen(barRole(focused_ ? roles.focus : roles.border), width));
  p.setBrush(barRole(roles.surface1));
  // The rectangle shrinks by half the pen width, 0.75 on each side when focused, so that the whole
  // stroke lies inside the field's area. The row has no margins, and a stroke centred on the edge
  // would be cut off there.
  p.drawRoundedRect(QRectF(field_->geometry()).adjusted(width / 2, width / 2, -width / 2, -width / 2), kFieldRadius,
                    kFieldRadius);
}

}  // namespace app::explore
