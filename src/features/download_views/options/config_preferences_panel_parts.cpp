/*
 * Small widgets that show what their owner tells them. PanelSection and PanelDropdown turn user
 * input into signals, and the owner answers with sync() or setValue(); a section does not open
 * itself on a tap. InlineHint, CountBadge and PanelGlyph only display: their setters store a value
 * and, for the two painted ones, ask for a repaint. The painted widgets read the theme's colours
 * each time they paint.
 */
#include "features/download_views/options/config_preferences_panel_parts.h"

#include "features/download_views/options/choice_controls.h"
#include "widgets/theme/app_colors.h"

#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>

namespace app::download_views {

// ---- PanelSection

PanelSection::PanelSection(const QString& identifier, controls::AppGlyph icon, bool hasToggle, QWidget* parent)
    : QWidget(parent) {
  setObjectName(identifier);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  header_ = new KeyboardTappable(identifier + QStringLiteral("-header"), nullptr, this);
  header_->setBorderRadius(8);
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSpacing(10);
  auto* glyph = new PanelGlyph(icon, 20, header_);
  // Lets clicks on the icon fall through to the header, as for the title and chevron below. The
  // pill does not get this attribute, so it receives its own taps.
  glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(glyph);
  title_ = new QLabel(header_);
  // Keeps the label from guessing the format and reading markup in a title as rich text.
  title_->setTextFormat(Qt::PlainText);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont bold = title_->font();
  bold.setWeight(QFont::DemiBold);
  title_->setFont(bold);
  row->addWidget(title_, 1);
  if (hasToggle) {
    pill_ = new SectionSwitchPill(identifier + QStringLiteral("-toggle"), QString(), header_);
    // Sends the opposite of the value shown and leaves the pill as it is; the new value arrives
    // through sync() once the owner has accepted it.
    pill_->setOnTap([this] { Q_EMIT toggleChanged(!pill_->value()); });
    row->addWidget(pill_);
  }
  auto* chevron = new PanelGlyph(controls::AppGlyph::expandMore, 20, header_);
  chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
  chevron_ = chevron;
  row->addWidget(chevron_);
  header_->setOnTap([this] { Q_EMIT headerTapped(); });
  column->addWidget(header_);

  content_ = new QWidget(this);
  content_->setObjectName(identifier + QStringLiteral("-content"));
  contentLayout_ = new QVBoxLayout(content_);
  contentLayout_->setContentsMargins(12, 4, 12, 12);
  contentLayout_->setSpacing(8);
  // Matches open_, which starts as false, until the first sync().
  content_->hide();
  column->addWidget(content_);
}

void PanelSection::setTitle(const QString& title) {
  title_->setText(title);
  header_->setSemanticLabel(title);
  if (pill_ != nullptr) pill_->setSemanticLabel(title);
}

QString PanelSection::title() const { return title_->text(); }

void PanelSection::sync(bool expanded, bool toggleValue) {
  if (pill_ != nullptr) pill_->setValue(toggleValue);
  // A section without a pill follows `expanded` alone. With one, both must be true: expanded with
  // the toggle off gives closed.
  open_ = expanded && (pill_ == nullptr || toggleValue);
  // chevron_ is declared as a plain QWidget; the cast holds because the constructor stores a
  // PanelGlyph there and nothing else assigns it.
  auto* chevron = static_cast<PanelGlyph*>(chevron_);
  chevron->setDimmed(pill_ != nullptr && !toggleValue);
  chevron->setTurned(open_);
  header_->setExpanded(open_);
  // Acts only when the two disagree, such as hidden but now open. isHidden() reads the content's
  // own flag, whereas isVisible() would also be false whenever a parent is hidden.
  if (content_->isHidden() == open_) content_->setVisible(open_);
}

// ---- PanelDropdown

PanelDropdown::PanelDropdown(const QString& identifier, QWidget* parent) : QWidget(parent) {
  setObjectName(identifier);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  combo_ = new QComboBox(this);
  combo_->setObjectName(identifier + QStringLiteral("-field"));
  // Sizes the field from the minimum of 12 characters set below and not from the longest item, so
  // a long name cannot widen the panel.
  combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo_->setMinimumContentsLength(12);
  label_->setBuddy(combo_);
  column->addWidget(label_);
  column->addWidget(combo_);
  // `activated` fires only for a pick by the user, also when the same item is picked again, and
  // not for changes made in code.
  connect(combo_, &QComboBox::activated, this, [this](int index) { Q_EMIT chosen(combo_->itemData(index)); });
}

void PanelDropdown::setLabel(const QString& label) {
  label_->setText(label);
  combo_->setAccessibleName(label);
}

// Replaces the items but keeps the selection if its value is still in the new list. Otherwise the
// combo stays on its first item until setValue() finds a match.
void PanelDropdown::setItems(const QList<std::tuple<QVariant, QString, QString>>& items) {
  const QVariant keep = value();
  // Clearing and refilling move the current index several times; blocking hides these steps from
  // anyone listening to the combo itself.
  combo_->blockSignals(true);
  combo_->clear();
  for (const auto& [value, text, key] : items) {
    const QString plain = plainChoiceLabel(text);
    combo_->addItem(plain, value);
    const int index = combo_->count() - 1;
    // The field can cut a long text short, so the full label is also given to screen readers and
    // the tooltip.
    combo_->setItemData(index, plain, Qt::AccessibleTextRole);
    combo_->setItemData(index, plain, Qt::ToolTipRole);
    // The value already sits in Qt::UserRole, where findData() and currentData() look, so the key
    // takes the next role.
    if (!key.isEmpty()) combo_->setItemData(index, key, Qt::UserRole + 1);
  }
  combo_->blockSignals(false);
  setValue(keep);
}

// A value that is not among the items changes nothing: the field keeps showing the previous one.
void PanelDropdown::setValue(const QVariant& value) {
  const int index = combo_->findData(value);
  if (index >= 0 && index != combo_->currentIndex()) {
    combo_->blockSignals(true);
    combo_->setCurrentIndex(index);
    combo_->blockSignals(false);
  }
}

QVariant PanelDropdown::value() const { return combo_->currentData(); }

// ---- InlineHint

InlineHint::InlineHint(const QString& identifier, QWidget* parent) : QWidget(parent) {
  setObjectName(identifier);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* mark = new PanelGlyph(controls::AppGlyph::errorOutline, 16, this);
  row->addWidget(mark, 0, Qt::AlignTop);
  text_ = new QLabel(this);
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  text_->setProperty("role", QStringLiteral("muted"));
  QPalette muted = text_->palette();
  muted.setColor(QPalette::WindowText, QColor::fromRgba(theme::AppColors::roles().textMuted));
  text_->setPalette(muted);
  row->addWidget(text_, 1);
}

void InlineHint::setText(const QString& text) { text_->setText(text); }

QString InlineHint::text() const { return text_->text(); }

// ---- CountBadge

CountBadge::CountBadge(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }

void CountBadge::setCount(int count) {
  if (count_ == count) return;
  count_ = count;
  setAccessibleName(QString::number(count));
  // The width depends on the digits and the size policy is fixed, so the layout has to ask for
  // sizeHint() again.
  updateGeometry();
  update();
}

// Text width plus 12, but at least 20: a 7 pixel digit gives 19 and so 20, a circle, while 14
// pixels of digits give 26.
QSize CountBadge::sizeHint() const {
  return {std::max(20, fontMetrics().horizontalAdvance(QString::number(count_)) + 12), 20};
}

void CountBadge::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(roles.accent));
  // A radius of half the height makes both ends full half circles.
  painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  painter.setPen(QColor::fromRgba(roles.onAccent));
  painter.drawText(rect(), Qt::AlignCenter, QString::number(count_));
}

// ---- PanelGlyph

PanelGlyph::PanelGlyph(controls::AppGlyph glyph, int size, QWidget* parent) : QWidget(parent), glyph_(glyph) {
  setFixedSize(size, size);
}

void PanelGlyph::setGlyph(controls::AppGlyph glyph) {
  glyph_ = glyph;
  update();
}

void PanelGlyph::setDimmed(bool dimmed) {
  if (dimmed_ == dimmed) return;
  dimmed_ = dimmed;
  update();
}

void PanelGlyph::setTurned(bool turned) {
  if (turned_ == turned) return;
  turned_ = turned;
  update();
}

// An invalid colour brings back the secondary text role, since paintEvent() tests isValid().
void PanelGlyph::setColour(const QColor& colour) {
  colour_ = colour;
  update();
}

void PanelGlyph::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (dimmed_) painter.setOpacity(0.35);
  const QColor ink = colour_.isValid() ? colour_ : QColor::fromRgba(roles.textSecondary);
  // Only the expandMore glyph reacts to turned_; other glyphs are drawn upright. The first
  // translation moves the origin to the centre, (10, 10) for a 20 pixel glyph, so the rotation
  // does not swing the glyph out of its box.
  if (glyph_ == controls::AppGlyph::expandMore && !turned_) {
    // A closed section's chevron points to the end side; open, it turns a quarter to point down.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(isRightToLeft() ? 90 : -90);
    painter.translate(-width() / 2.0, -height() / 2.0);
  }
  controls::paintGlyph(painter, glyph_, QRectF(rect()), ink);
}

}  // namespace app::download_views
