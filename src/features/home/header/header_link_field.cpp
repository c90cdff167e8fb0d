/*
 * Lays out and paints the link box: a mark, a line edit, an optional spinner and one end button,
 * paste or clear. Changes that alter the room for the edit end in relayout, which places the
 * children by hand, while setLook repaints no more than the change needs. Box and mark take their
 * colours from the look passed to setLook, the text from the theme's roles.
 */
#include "features/home/header/header_link_field.h"

#include "core/config/brand_config.h"
#include "features/home/header/header_glyphs.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_state_view.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_colors.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QRegion>
#include <QtWidgets/QLineEdit>

#include <algorithm>
#include <cmath>

namespace app::home {

using l10n::AppLocalizations;

namespace {

constexpr qreal kFieldCornerRadius = 14;
// How far past its stroke the border's band reaches: at a corner of radius 14 the stroke curves
// about that far in from the straight edges.
constexpr int kFieldBorderBandSlack = 5;

// The leading mark: the platform's icon, or a link glyph in the mark colour.
class HeaderFieldMark final : public QWidget {
 public:
  explicit HeaderFieldMark(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home_link_platform_mark"));
    setFixedSize(24, 24);
    // Clicks on the mark go to the field beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  // Platform and colour are compared apart: a new colour only repaints, while a new platform
  // replaces the icon child, deleted here because this widget owns it. Colours that would be drawn
  // alike count as equal, so a tiny step of a glow needs no repaint.
  void set(const std::optional<QString>& platform, const QColor& colour) {
    if (platform == platform_ && headerDrawnColour(colour) == headerDrawnColour(colour_)) return;
    if (platform != platform_) {
      delete icon_;
      icon_ = nullptr;
      platform_ = platform;
      if (platform_) {
        icon_ = new controls::PlatformIcon(*platform_, 22, std::nullopt, this);
        icon_->setGeometry(1, 1, 22, 22);
        icon_->show();
      }
    }
    colour_ = colour;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (platform_) return;
    QPainter painter(this);
    paintHeaderGlyph(painter, HeaderGlyph::link, QRectF(1, 1, 22, 22), colour_);
  }

 private:
  std::optional<QString> platform_;
  QWidget* icon_ = nullptr;
  QColor colour_;
};

}  // namespace

HeaderFieldButton::HeaderFieldButton(Kind kind, int extent, QWidget* parent) : PressableRow(parent), kind_(kind) {
  setFixedSize(extent, extent);
  setObjectName(kind == Kind::paste ? QStringLiteral("home_paste_pill") : QStringLiteral("home_link_clear"));
  applyTexts();
  // The ring can come or go without this button's own focus changing.
  connect(&controls::FocusVisible::instance(), &controls::FocusVisible::changed, this, [this] { update(); });
}

void HeaderFieldButton::applyTexts() {
  const QString text = kind_ == Kind::paste ? AppLocalizations::homePasteTooltip() : AppLocalizations::homeClear();
  setToolTip(text);
  setAccessibleName(text);
}

void HeaderFieldButton::changeEvent(QEvent* event) {
  PressableRow::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) applyTexts();
}

void HeaderFieldButton::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  const QColor accent = QColor::fromRgba(roles.accent);
  if (isHovered()) {
    QColor wash = accent;
    wash.setAlphaF(0.08);
    QColor outline = accent;
    outline.setAlphaF(0.7);
    painter.setPen(QPen(outline, 0.8));
    painter.setBrush(wash);
    painter.drawRoundedRect(box, 8, 8);
  }
  if (isFocusHighlighted()) {
    painter.setPen(QPen(QColor::fromRgba(roles.focus), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
  // At least 5 stay free on each side: an extent of 32 gives a box of 30 and a glyph of 20, an
  // extent of 28 gives 26 and 16.
  const qreal glyph = std::min<qreal>(20, box.width() - 10);
  const QRectF glyphBox(box.center().x() - glyph / 2, box.center().y() - glyph / 2, glyph, glyph);
  paintHeaderGlyph(painter, kind_ == Kind::paste ? HeaderGlyph::paste : HeaderGlyph::close, glyphBox,
                   kind_ == Kind::paste ? accent : QColor::fromRgba(roles.textSecondary));
}

HeaderLinkField::HeaderLinkField(core::Brand brand, QWidget* parent) : QWidget(parent), brand_(brand) {
  setObjectName(QStringLiteral("home_link_field"));
  // The mark's class is local to this file, so later calls of its set cast mark_ back. Those
  // static casts hold only while mark_ is created here as a HeaderFieldMark.
  mark_ = new HeaderFieldMark(this);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("home_link_input"));
  edit_->setFrame(false);
  applyTexts();
  // The box draws the focus border.
  edit_->setProperty("focusRing", false);
  edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
  edit_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
  QFont font = edit_->font();
  font.setPixelSize(16);
  edit_->setFont(font);
  controls::ProgressRing::Look look;
  look.extent = 16;
  look.stroke = 2;
  spinner_ = new controls::ProgressRing(look, this);
  spinner_->setObjectName(QStringLiteral("home_link_spinner"));
  spinner_->hide();
  const int pill = core::brandTraits(brand).header.pasteButtonSize;
  paste_ = new HeaderFieldButton(HeaderFieldButton::Kind::paste, pill, this);
  clear_ = new HeaderFieldButton(HeaderFieldButton::Kind::clear, 32, this);
  clear_->hide();
  // Tab from the field goes to its end button, then on to the download button.
  setTabOrder(edit_, paste_);
  setTabOrder(paste_, clear_);
  static_cast<HeaderFieldMark*>(mark_)->set(std::nullopt, QColor::fromRgba(theme::AppColors::roles().textMuted));
}

void HeaderLinkField::setBrand(core::Brand brand) {
  brand_ = brand;
  const int pill = core::brandTraits(brand).header.pasteButtonSize;
  paste_->setFixedSize(pill, pill);
  // The edit's width depends on the end button's, which may just have changed.
  relayout();
}

void HeaderLinkField::setPlatform(const std::optional<QString>& platform) {
  platform_ = platform;
  static_cast<HeaderFieldMark*>(mark_)->set(platform_, look_.markColour);
}

void HeaderLinkField::setSpinnerShown(bool shown) {
  if (shown == spinnerShown_) return;
  spinnerShown_ = shown;
  spinner_->setVisible(shown);
  relayout();
}

void HeaderLinkField::setShowsClear(bool clear) {
  // isHidden, unlike isVisible, also tells the button's state before the window is shown. The flag
  // alone isn't enough: the call goes on when flag and widget disagree.
  if (clear == showsClear_ && clear_->isHidden() == !clear) return;
  // Keep keyboard focus on the end button when it swaps.
  const bool hadFocus = paste_->hasFocus() || clear_->hasFocus();
  showsClear_ = clear;
  // Focus was read before this, because Qt moves it away from a widget being hidden; the new
  // button is shown before it gets focus, because a hidden one can't take it.
  clear_->setVisible(clear);
  paste_->setVisible(!clear);
  if (hadFocus) (clear ? clear_ : paste_)->setFocus(Qt::OtherFocusReason);
  relayout();
}

// The colour as an 8-bit premultiplied pixel holds it, for comparing: differences too small to
// reach the screen vanish, and a fully transparent red and blue both give 0.
QRgb headerDrawnColour(const QColor& colour) { return qPremultiply(colour.rgba64()).toArgb32(); }

void HeaderLinkField::setLook(const HeaderLinkFieldLook& look) {
  if (look == look_) return;
  // The old look is needed below, after look_ has changed, to see what to repaint.
  const HeaderLinkFieldLook shown = look_;
  look_ = look;
  static_cast<HeaderFieldMark*>(mark_)->set(platform_, look_.markColour);
  // The text colours follow the theme, not the look's glow: a new palette (costly: it is
  // propagated and the line edit polished again) only when they changed.
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const QColor text = QColor::fromRgba(roles.text);
  const QColor placeholder = QColor::fromRgba(roles.textMuted);
  QPalette palette = edit_->palette();
  if (palette.color(QPalette::Text) != text || palette.color(QPalette::PlaceholderText) != placeholder) {
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, placeholder);
    edit_->setPalette(palette);
  }
  // A busy glow changes the look at every tick. Only a new fill repaints the whole field, and with
  // it the text; a border alone repaints the band it is drawn in, corners included.
  if (headerDrawnColour(look_.background) != headerDrawnColour(shown.background)) {
    update();
  } else if (headerDrawnColour(look_.border) != headerDrawnColour(shown.border) || look_.borderWidth != shown.borderWidth) {
    // The wider of both borders counts, so a border growing thinner is wiped too: from 2 to 1.5
    // gives a band of 2 + 5 = 7.
    const int band = static_cast<int>(std::ceil(std::max(look_.borderWidth, shown.borderWidth))) + kFieldBorderBandSlack;
    update(QRegion(rect()) - QRegion(rect().adjusted(band, band, -band, -band)));
  }
}

void HeaderLinkField::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void HeaderLinkField::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) applyTexts();
  if (event->type() == QEvent::LayoutDirectionChange) relayout();
}

void HeaderLinkField::applyTexts() {
  edit_->setPlaceholderText(AppLocalizations::homeUrlHint());
  edit_->setAccessibleName(AppLocalizations::homeUrlLabel());
}

// Positions are counted from the leading edge and mirrored by place, so one calculation serves
// both directions. At width 400 with an end button of 32 and the spinner shown: mark at 14, edit
// from 48, button at 358, spinner at 334, edit up to 328, so 280 wide. Right to left the mark's
// left is 400 - 14 - 24 = 362.
void HeaderLinkField::relayout() {
  const int h = height();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  auto place = [&](QWidget* widget, int x, int w, int wh) {
    const int left = rtl ? width() - x - w : x;
    widget->setGeometry(left, (h - wh) / 2, w, wh);
  };
  int start = 14;
  place(mark_, start, 24, 24);
  start += 24 + 10;
  int end = width() - 10;
  // Only the shown button is placed; setShowsClear runs this again after a swap.
  QWidget* trailing = showsClear_ ? static_cast<QWidget*>(clear_) : paste_;
  end -= trailing->width();
  place(trailing, end, trailing->width(), trailing->height());
  if (spinnerShown_) {
    end -= 8 + 16;
    place(spinner_, end, 16, 16);
  }
  end -= 6;
  place(edit_, start, std::max(0, end - start), std::min(h, 40));
}

void HeaderLinkField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The pen straddles its path, so moving in by half its width keeps the whole stroke inside the
  // widget; a border of 2 moves it in by 1.
  const qreal inset = look_.borderWidth / 2;
  const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  painter.setPen(QPen(look_.border, look_.borderWidth));
  painter.setBrush(look_.background);
  painter.drawRoundedRect(box, kFieldCornerRadius, kFieldCornerRadius);
}

}  // namespace app::home
