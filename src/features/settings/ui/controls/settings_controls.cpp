/*
 * Supplies the building blocks of settings pages: section titles, cards, dividers, a note, rows
 * and a slider commit filter. Texts come from callables that are kept and called again when the
 * language changes, so labels hold no fixed strings of their own. A row funnels each text, palette
 * or subtitle change through retranslate(), which derives labels, accessible name and icon
 * together. Mouse and key handlers on a row feed one optional tap callback, and painting reads the
 * hover and press flags they leave behind.
 */
#include "features/settings/ui/controls/settings_controls.h"

#include "features/settings/ui/controls/settings_look.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_radius.h"
#include "widgets/theme/app_typography.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace app::settings {

using theme::AppTypography;
using theme::TextRole;

namespace {

// A weight of -1 keeps the one that the text role brings.
QFont rowFont(TextRole role, int weight = -1) {
  theme::TextStyle style = AppTypography::textTheme(role);
  if (weight > 0) style.weight = weight;
  return AppTypography::font(style);
}

core::Brand rowBrand(const QWidget*) { return SettingsLook::shownBrand(); }

// Elides a label's text to one line at its width.
class ElidedLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  // Keeps the whole text apart from the elided one, so widening the label brings the hidden
  // letters back.
  void setFullText(const QString& text) {
    full_ = text;
    setToolTip(QString());
    refresh();
  }
  // With no minimum width a layout can shrink the label below its text, which is what makes
  // eliding take effect.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    refresh();
  }

 private:
  void refresh() { QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideRight, qMax(0, width()))); }
  QString full_;
};

}  // namespace

// A subtitle wraps as text, or as a value stays on one line, elided in the middle to its width.
class SettingsRow::Subtitle final : public QLabel {
 public:
  using QLabel::QLabel;

  // In value mode the Ignored width policy stops a long value from widening the row, and the
  // tooltip carries the full text that may be elided. updateGeometry() is needed because the
  // minimum size hint changes with the mode too.
  void present(const QString& text, bool asValue) {
    full_ = text;
    asValue_ = asValue;
    setWordWrap(!asValue);
    setSizePolicy(asValue ? QSizePolicy::Ignored : QSizePolicy::Preferred, QSizePolicy::Preferred);
    setToolTip(asValue ? text : QString());
    refresh();
    updateGeometry();
  }
  QSize minimumSizeHint() const override {
    if (!asValue_) return QLabel::minimumSizeHint();
    return {0, fontMetrics().height()};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Only the elided form depends on the width; wrapped text is laid out again by QLabel itself.
    if (asValue_) refresh();
  }

 private:
  void refresh() {
    // Middle elision keeps both ends readable, such as the start of a path and its file name.
    QLabel::setText(asValue_ ? fontMetrics().elidedText(full_, Qt::ElideMiddle, qMax(0, contentsRect().width())) : full_);
  }
  QString full_;
  bool asValue_ = false;
};

QLabel* settingsSectionTitle(l10n::LiveText text, QWidget* parent) {
  auto* label = new ElidedLabel(parent);
  label->setObjectName(QStringLiteral("settings_section_title"));
  label->setFont(rowFont(TextRole::titleMedium, 700));
  label->setAccessibleName(QString());
  l10n::retranslateOn(label, [label, text = std::move(text)] {
    label->setFullText(text());
    // Assistive technology gets the full text even while the visible one is shortened.
    label->setAccessibleName(text());
  });
  return label;
}

namespace {

// A card's soft shadow from a picture kept per card size. The stock drop-shadow effect renders and
// blurs the whole card again whenever any of its rows repaints (a switch, a version arriving);
// the card is an opaque rounded box, so its shadow depends on nothing but its size.
class CardShadowEffect final : public QGraphicsEffect {
 public:
  static constexpr int kSpread = 4;
  static constexpr int kDrop = 1;

  CardShadowEffect(qreal radius, QObject* parent) : QGraphicsEffect(parent), radius_(radius) {}

  // Has to cover all that draw() paints, or the shadow is clipped. A 100 x 50 card at 0,0 gives
  // left -4, top -3, right 104 and bottom 55: four pixels of spread on each side, shifted down by
  // one.
  QRectF boundingRectFor(const QRectF& rect) const override {
    return rect.adjusted(-kSpread, -kSpread + kDrop, kSpread, kSpread + kDrop);
  }

 protected:
  void draw(QPainter* painter) override {
    const QRectF bounds = sourceBoundingRect(Qt::LogicalCoordinates);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The picture is rebuilt only when the card's size or the device pixel ratio changes; the
    // radius is fixed at construction. Repaints caused by the rows reuse it.
    if (shadow_.isNull() || shadowFor_ != bounds.size().toSize() || shadow_.devicePixelRatio() != ratio) {
      shadowFor_ = bounds.size().toSize();
      // The image is sized in device pixels: a 100 x 50 card needs 108 x 58 logical pixels, so 216
      // x 116 at a ratio of 2. Setting the ratio on the image afterwards lets the code below draw
      // in logical units.
      shadow_ = QImage((shadowFor_ + QSize(2 * kSpread, 2 * kSpread)) * ratio, QImage::Format_ARGB32_Premultiplied);
      shadow_.setDevicePixelRatio(ratio);
      shadow_.fill(Qt::transparent);
      // This painter ends with the block, before the image is drawn below.
      QPainter layers(&shadow_);
      layers.setRenderHint(QPainter::Antialiasing);
      layers.setPen(Qt::NoPen);
      const QRectF box(kSpread, kSpread, shadowFor_.width(), shadowFor_.height());
      // Nested outlines, each a little fainter, add up to black at about 7 % at the card's edge.
      for (int layer = kSpread; layer >= 1; --layer) {
        // With a spread of 4 the falloff runs 0.25, 0.5, 0.75, 1 from the outermost layer inwards,
        // giving alphas of 1, 2, 5 and 9. At the card's edge all four overlap, about 17 of 255.
        const qreal falloff = 1.0 - static_cast<qreal>(layer - 1) / kSpread;
        layers.setBrush(QColor(0, 0, 0, static_cast<int>(std::lround(9 * falloff * falloff))));
        layers.drawRoundedRect(box.adjusted(-layer, -layer, layer, layer), radius_ + layer, radius_ + layer);
      }
    }
    painter->drawImage(bounds.topLeft() + QPointF(-kSpread, -kSpread + kDrop), shadow_);
    // Drawn last, so the card covers the filled middle of the shadow.
    drawSource(painter);
  }

 private:
  qreal radius_;
  QSize shadowFor_;
  QImage shadow_;
};

}  // namespace

// Adding the rows to the layout makes them children of the card, which then deletes them with
// itself.
QFrame* settingsCard(const std::vector<QWidget*>& rows, std::optional<l10n::LiveText> title, QWidget* parent) {
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("settings_card"));
  // The look follows the property, so a card renamed by its page keeps it.
  card->setProperty("settingsCard", true);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  if (title) {
    auto* heading = new QLabel(card);
    heading->setObjectName(QStringLiteral("settings_card_title"));
    heading->setFont(rowFont(TextRole::labelLarge, 700));
    heading->setContentsMargins(16, 14, 16, 4);
    l10n::retranslateOn(heading, [heading, text = *title] { heading->setText(text()); });
    layout->addWidget(heading);
  }
  for (QWidget* row : rows) layout->addWidget(row);
  const SettingsLook look = SettingsLook::current(rowBrand(card));
  // The dark look goes without a shadow. The card takes ownership of the effect.
  if (!look.dark) card->setGraphicsEffect(new CardShadowEffect(look.cardRadius, card));
  return card;
}

QString settingsDestructiveOutlinedButtonStyle(const QColor& error, const QColor& muted, const QColor& border,
                                               const QColor& focus, int radius) {
  QColor outline = error;
  // Alpha 0.64 becomes the leading a3 in the HexArgb name; the plain name() used for the other
  // colours leaves alpha out.
  outline.setAlphaF(0.64);
  // The order of the arg() calls matters, since each fills the lowest markers still open: two
  // colours take %1 and %2, the radius %3, and the last three colours %4 to %6.
  return QStringLiteral(
             "QPushButton { color: %1; border: 1px solid %2; border-radius: %3px; background: transparent; padding: 4px 12px; }"
             "QPushButton:disabled { color: %4; border-color: %5; }"
             "QPushButton:focus { border: 2px solid %6; }")
      .arg(error.name(), outline.name(QColor::HexArgb))
      .arg(radius)
      .arg(muted.name(), border.name(), focus.name());
}

SettingsRowDivider::SettingsRowDivider(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("settings_row_divider"));
  setFixedHeight(1);
  setContentsMargins(16, 0, 16, 0);
}

SettingsDefaultsNote::SettingsDefaultsNote(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("settings_defaults_note_row"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 4, 16, 0);
  layout->setSpacing(8);
  auto* icon = new QLabel(this);
  icon->setPixmap(controls::glyphPixmap(controls::AppGlyph::errorOutline, SettingsLook::current(rowBrand(this)).secondary,
                                        18, devicePixelRatioF()));
  layout->addWidget(icon, 0, Qt::AlignTop);
  auto* text = new QLabel(this);
  text->setObjectName(QStringLiteral("settings_defaults_note"));
  text->setWordWrap(true);
  QFont font = text->font();
  font.setPixelSize(14);
  text->setFont(font);
  layout->addWidget(text, 1);
  l10n::retranslateOn(text, [text] { text->setText(l10n::AppLocalizations::settingsDefaultsNote()); });
}

// The callables are moved out of options here, so the body must test onTap_ and not options.onTap;
// trailing and below are still read from options.
SettingsRow::SettingsRow(QString key, Options options, QWidget* parent)
    : QWidget(parent),
      titleText_(std::move(options.title)),
      subtitleText_(std::move(options.subtitle)),
      onTap_(std::move(options.onTap)),
      subtitleMaxLines_(options.subtitleMaxLines),
      subtitleIsValue_(options.subtitleIsValue),
      icon_(options.icon),
      focusTarget_(options.focusTarget) {
  setObjectName(key);
  setAttribute(Qt::WA_Hover);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 10, 16, 10);
  outer->setSpacing(6);
  auto* line = new QHBoxLayout;
  line->setSpacing(12);
  outer->addLayout(line);
  iconLabel_ = new QLabel(this);
  iconLabel_->setFixedSize(19, 19);
  line->addWidget(iconLabel_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("settings_row_title"));
  title_->setFont(rowFont(TextRole::labelLarge));
  title_->setWordWrap(true);
  // Plain text shows any markup in a title literally; the subtitle is set the same way.
  title_->setTextFormat(Qt::PlainText);
  texts->addWidget(title_);
  subtitle_ = new Subtitle(this);
  subtitle_->setObjectName(QStringLiteral("settings_row_subtitle"));
  subtitle_->setFont(rowFont(TextRole::bodySmall));
  subtitle_->setWordWrap(true);
  subtitle_->setTextFormat(Qt::PlainText);
  texts->addWidget(subtitle_);
  // The stretch gives spare width to the texts, while the icon and the trailing widget keep their
  // own size.
  line->addLayout(texts, 1);
  line->addSpacing(4);
  if (options.trailing) line->addWidget(options.trailing, 0, Qt::AlignVCenter);
  if (options.below) outer->addWidget(options.below);
  // Without a tap callback the row takes no focus itself, and its trailing or lower control stays
  // the keyboard stop.
  if (onTap_) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The row is the one stop: its switch follows it rather than taking focus of its own.
    if (options.trailing && options.trailing != focusTarget_) options.trailing->setFocusPolicy(Qt::NoFocus);
  }
  controls::KeyboardFocusRingOptions ring;
  ring.radius = theme::AppRadius::card(rowBrand(this));
  ring.key = QStringLiteral("settings_row_focus_ring");
  new controls::KeyboardFocusRing(this, ring);
  // Comes last because it writes to the title, subtitle and icon labels created above.
  retranslate();
}

// Also leaves value mode, so a row that showed an elided value wraps its text again.
void SettingsRow::setSubtitle(l10n::LiveText subtitle) {
  subtitleText_ = std::move(subtitle);
  subtitleIsValue_ = false;
  retranslate();
}

void SettingsRow::setSubtitleValue(l10n::LiveText value) {
  subtitleText_ = std::move(value);
  subtitleIsValue_ = true;
  retranslate();
}

// The cast holds because the constructor creates subtitle_ as a Subtitle.
SettingsRow::Subtitle* SettingsRow::subtitleView() const { return static_cast<Subtitle*>(subtitle_); }

// Falls back to the row itself when no separate control was named.
QWidget* SettingsRow::focusTarget() const {
  return focusTarget_ ? focusTarget_ : const_cast<SettingsRow*>(this);
}

void SettingsRow::retranslate() {
  const QString title = titleText_ ? titleText_() : QString();
  title_->setText(title);
  const QString subtitle = subtitleText_ ? subtitleText_() : QString();
  subtitleView()->present(subtitle, subtitleIsValue_);
  // An empty subtitle is hidden, so it takes no space and the title sits alone beside the icon.
  subtitle_->setVisible(!subtitle.isEmpty());
  applySubtitleLimit();
  // A title "Folder" with the subtitle "Music" is announced as "Folder, Music"; without a subtitle
  // there is no trailing comma.
  setAccessibleName(subtitle.isEmpty() ? title : title + QStringLiteral(", ") + subtitle);
  const SettingsLook look = SettingsLook::current(rowBrand(this));
  // The icon is a pixmap with its colour baked in, so a palette change has to come through here to
  // recolour it.
  iconLabel_->setPixmap(controls::glyphPixmap(icon_, look.muted, 19, devicePixelRatioF()));
}

// Caps the height rather than the text: two lines at a spacing of 16 allow 32 pixels, and what
// lies beyond is cut. A value is one line already, so value mode lifts any cap set earlier.
void SettingsRow::applySubtitleLimit() {
  if (!subtitleMaxLines_ || subtitleIsValue_) {
    subtitle_->setMaximumHeight(QWIDGETSIZE_MAX);
    return;
  }
  subtitle_->setMaximumHeight(subtitle_->fontMetrics().lineSpacing() * *subtitleMaxLines_);
}

void SettingsRow::paintEvent(QPaintEvent*) {
  // Rows without a tap callback show no hover or press fill, as they do not react to a click.
  if (!onTap_ || (!hovered_ && !pressed_)) return;
  const SettingsLook look = SettingsLook::current(rowBrand(this));
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = look.hover;
  if (pressed_) fill = fill.darker(104);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(rect(), look.cardRadius, look.cardRadius);
}

void SettingsRow::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void SettingsRow::leaveEvent(QEvent* event) {
  hovered_ = false;
  // Dropping the press as well means a release that arrives later is not taken for a tap.
  pressed_ = false;
  update();
  QWidget::leaveEvent(event);
}

void SettingsRow::mousePressEvent(QMouseEvent* event) {
  if (onTap_ && event->button() == Qt::LeftButton) {
    pressed_ = true;
    update();
    // Accepting the press makes the row the receiver of the matching release; other buttons and
    // rows without a tap go on to the base class.
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void SettingsRow::mouseReleaseEvent(QMouseEvent* event) {
  // Saved before the flag is cleared, so the pressed fill is gone before the callback runs.
  const bool wasPressed = pressed_;
  pressed_ = false;
  update();
  // Letting go outside the row cancels the tap.
  if (onTap_ && wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    event->accept();
    // The callback may delete this row, so it runs from a local copy and nothing of the row is
    // used afterwards. The key handler does the same.
    const std::function<void()> tap = onTap_;
    tap();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void SettingsRow::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Ignoring auto-repeat makes a held key tap once.
  if (onTap_ && !event->isAutoRepeat() &&
      (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select)) {
    event->accept();
    const std::function<void()> tap = onTap_;
    tap();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SettingsRow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) retranslate();
  QWidget::changeEvent(event);
}

// Returns true only for events the slider must not see. The caller keeps the dirty flag, and its
// commit must clear it, or each later release would send the value again.
bool filterSliderCommit(QObject* context, QEvent* event, const std::function<bool()>& dirty,
                        const std::function<void()>& commit) {
  switch (event->type()) {
    case QEvent::Wheel:
      // An ignored event travels on to the parent, so the wheel can scroll the page instead of
      // changing the value under the pointer.
      event->ignore();
      return true;
    case QEvent::KeyRelease:
      // A held arrow key also produces auto-repeat releases; skipping them leaves one commit, at
      // the real release.
      if (!static_cast<QKeyEvent*>(event)->isAutoRepeat() && dirty()) commit();
      break;
    case QEvent::MouseButtonRelease:
      // A click on the groove moves by a page without a drag; the value settles after the release.
      if (dirty()) QMetaObject::invokeMethod(context, [dirty, commit] { if (dirty()) commit(); }, Qt::QueuedConnection);
      // The queued call tests dirty again because another path may have committed meanwhile, and
      // Qt drops it if context is destroyed first.
      break;
    default: break;
  }
  // The slider still handles these events itself, after the filter has looked at them.
  return false;
}

}  // namespace app::settings
