/*
 * Shows one of a list of labels in a fixed-height box and opens a modal menu to choose another. A
 * pick travels only outwards: openMenu hands the chosen index to onSelected_ and leaves current_
 * alone, so the box shows the new value only after the owner calls setCurrent. The button's own
 * text holds the shown label, and both sizeHint and paintEvent work from it. Colours are fetched
 * again for each paint and each menu, so no theme state is kept here.
 */
#include "features/settings/ui/controls/settings_inline_dropdown.h"

#include "features/settings/ui/controls/settings_look.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QMenu>

#include <algorithm>

namespace app::settings {

namespace {
constexpr int kMinWidth = 140;
constexpr int kMaxWidth = 220;
}  // namespace

SettingsInlineDropdown::SettingsInlineDropdown(QStringList labels, int current, std::function<void(int)> onSelected,
                                               QString tooltip, QWidget* parent)
    : QAbstractButton(parent), labels_(std::move(labels)), current_(current), onSelected_(std::move(onSelected)) {
  setObjectName(QStringLiteral("settings_inline_dropdown"));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  setMinimumWidth(kMinWidth);
  setMaximumWidth(kMaxWidth);
  setFixedHeight(32);
  // The base class turns Space and the mouse into clicked; Enter and Return are handled in
  // keyPressEvent.
  connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
  // An index outside the list, such as the -1 passed when no option equals the current value,
  // leaves the box blank.
  setText(current_ >= 0 && current_ < labels_.size() ? labels_.at(current_) : QString());
}

void SettingsInlineDropdown::setCurrent(int index) {
  // Does not call onSelected_, so an owner can call this from inside that callback without a loop.
  current_ = index;
  setText(current_ >= 0 && current_ < labels_.size() ? labels_.at(current_) : QString());
  update();
}

void SettingsInlineDropdown::setLabels(QStringList labels) {
  labels_ = std::move(labels);
  // The index is kept, not the label: with index 2 and a new list of two labels the box goes blank
  // while current() still returns 2.
  setCurrent(current_);
}

QSize SettingsInlineDropdown::sizeHint() const {
  QFont font = this->font();
  font.setPixelSize(14);
  const int text = QFontMetrics(font).horizontalAdvance(this->text());
  // The font size must match paintEvent's. A 100 px label gives 100 + 44 = 144; one of 60 px is
  // raised to 140, and one of 200 px is cut to 220 and elided when painted.
  return {std::clamp(text + 12 + 8 + 16 + 8, kMinWidth, kMaxWidth), 32};
}

void SettingsInlineDropdown::openMenu() {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("settings_inline_dropdown_menu"));
  const SettingsLook look = SettingsLook::current(SettingsLook::shownBrand());
  for (int i = 0; i < labels_.size(); ++i) {
    QAction* action = menu.addAction(labels_.at(i));
    // The pick is read back from this index, so two options with equal labels stay distinct.
    action->setData(i);
    if (i == current_) {
      action->setIcon(QIcon(controls::glyphPixmap(controls::AppGlyph::check, look.accent, 16, devicePixelRatioF())));
      QFont bold = action->font();
      bold.setWeight(QFont::DemiBold);
      action->setFont(bold);
    }
  }
  const QPoint below = mapToGlobal(QPoint(0, height()));
  QAction* picked = menu.exec(below);
  // A dismissed menu reports nothing.
  if (picked && onSelected_) {
    const std::function<void(int)> selected = onSelected_;
    selected(picked->data().toInt());
  }
}

void SettingsInlineDropdown::keyPressEvent(QKeyEvent* event) {
  if (!event->isAutoRepeat() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    event->accept();
    openMenu();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void SettingsInlineDropdown::paintEvent(QPaintEvent*) {
  const SettingsLook look = SettingsLook::current(SettingsLook::shownBrand());
  const theme::Appearance appearance = theme::Appearance::current();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The focused pen is 2 px wide and centred on the outline; the 1 px inset of the rectangle keeps
  // it from being clipped.
  painter.setPen(QPen(hasFocus() ? look.focus : look.border, hasFocus() ? 2 : 1));
  painter.setBrush(QColor::fromRgba(theme::AppColors::surface3(appearance.brightness, SettingsLook::shownBrand())));
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), look.inputRadius, look.inputRadius);
  QFont font = this->font();
  font.setPixelSize(14);
  painter.setFont(font);
  painter.setPen(look.text);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // The 28 px side holds the chevron. At width 140, left to right, text spans 12 to 112 and the
  // chevron 116 to 132; right to left mirrors this.
  const QRect textBox = rect().adjusted(rtl ? 28 : 12, 0, rtl ? -12 : -28, 0);
  painter.drawText(textBox, (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                   painter.fontMetrics().elidedText(text(), Qt::ElideRight, textBox.width()));
  const QRect chevron(rtl ? 8 : width() - 24, (height() - 16) / 2, 16, 16);
  controls::paintGlyph(painter, controls::AppGlyph::expandMore, chevron, look.muted);
}

}  // namespace app::settings
