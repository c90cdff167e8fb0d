/*
 * Draws a framed minus, value and plus control and sends clicks, keys and accessibility requests
 * through step(). That method checks the bounds and asks the owner's callback for the neighbouring
 * value, without changing the number itself. The shown number, the enabled state of the buttons
 * and the accessibility notice change when the owner answers with setValue(). A factory registered
 * on first construction supplies the accessible wrapper, which reads its numbers live from the
 * widget.
 */
#include "features/settings/ui/controls/settings_compact_stepper.h"

#include "features/settings/ui/controls/settings_look.h"
#include "widgets/theme/app_colors.h"

#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

namespace app::settings {

namespace {

class AccessibleStepper final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit AccessibleStepper(SettingsCompactStepper* stepper) : QAccessibleWidget(stepper, QAccessible::SpinBox) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The value interface is the second base class, so its address differs from that of this
    // object; the cast must come before the conversion to void*.
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return QString::number(stepper()->value());
    return QAccessibleWidget::text(t);
  }
  QVariant currentValue() const override { return stepper()->value(); }
  // Moves one step towards the wanted number, however far away it is: at 5, a request for 9 asks
  // the owner for 6.
  void setCurrentValue(const QVariant& value) override {
    const int wanted = value.toInt();
    if (wanted > stepper()->value()) stepper()->step(1);
    if (wanted < stepper()->value()) stepper()->step(-1);
  }
  QVariant maximumValue() const override { return stepper()->maximum(); }
  QVariant minimumValue() const override { return stepper()->minimum(); }
  QVariant minimumStepSize() const override { return 1; }

 private:
  SettingsCompactStepper* stepper() const { return static_cast<SettingsCompactStepper*>(widget()); }
};

// The name must match the class's full meta-object name, namespaces included. Null tells Qt that
// this factory does not handle the object.
QAccessibleInterface* stepperFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("app::settings::SettingsCompactStepper") && object && object->isWidgetType()) {
    return new AccessibleStepper(static_cast<SettingsCompactStepper*>(object));
  }
  return nullptr;
}

QToolButton* stepButton(const QString& text, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setObjectName(name);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setFixedSize(26, 26);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

void SettingsCompactStepper::installAccessibility() {
  // A static local is initialised once, so each constructor can call this without registering the
  // factory again.
  static const bool installed = [] {
    QAccessible::installFactory(&stepperFactory);
    return true;
  }();
  (void)installed;
}

SettingsCompactStepper::SettingsCompactStepper(int value, int minimum, int maximum, Changed onChanged, QWidget* parent)
    : QWidget(parent), value_(value), minimum_(minimum), maximum_(maximum), onChanged_(std::move(onChanged)) {
  installAccessibility();
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(0);
  minus_ = stepButton(QStringLiteral("\u2212"), QStringLiteral("settings_stepper_minus"), this);
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("settings_stepper_value"));
  label_->setMinimumWidth(32);
  label_->setAlignment(Qt::AlignCenter);
  QFont mono(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::Monospace);
  mono.setWeight(QFont::DemiBold);
  label_->setFont(mono);
  plus_ = stepButton(QStringLiteral("+"), QStringLiteral("settings_stepper_plus"), this);
  layout->addWidget(minus_);
  layout->addWidget(label_);
  layout->addWidget(plus_);
  connect(minus_, &QToolButton::clicked, this, [this] { step(-1); });
  connect(plus_, &QToolButton::clicked, this, [this] { step(1); });
  refresh();
}

// Does not call the owner back, so the owner may call this from inside its own callback without a
// loop. The value is not clamped: one above the maximum is shown as it is, with only the minus
// button enabled.
void SettingsCompactStepper::setValue(int value) {
  if (value == value_) return;
  value_ = value;
  refresh();
  QAccessibleValueChangeEvent event(this, value_);
  QAccessible::updateAccessibility(&event);
}

void SettingsCompactStepper::step(int delta) {
  if (delta < 0 && !canStepDown()) return;
  if (delta > 0 && !canStepUp()) return;
  if (delta == 0 || !onChanged_) return;
  // The copy keeps the callable alive if the callback destroys this stepper; no member is touched
  // after the call.
  const Changed changed = onChanged_;
  // Only the sign of delta counts: step(5) at 3 asks for 4.
  changed(value_ + (delta < 0 ? -1 : 1));
}

void SettingsCompactStepper::refresh() {
  label_->setText(QString::number(value_));
  minus_->setEnabled(canStepDown());
  plus_->setEnabled(canStepUp());
}

void SettingsCompactStepper::keyPressEvent(QKeyEvent* event) {
  // A right-to-left layout mirrors the row and puts plus on the left, so the Left key steps up
  // there.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  switch (event->key()) {
    case Qt::Key_Up: step(1); event->accept(); return;
    case Qt::Key_Down: step(-1); event->accept(); return;
    case Qt::Key_Right: step(rtl ? -1 : 1); event->accept(); return;
    case Qt::Key_Left: step(rtl ? 1 : -1); event->accept(); return;
    case Qt::Key_Plus: step(1); event->accept(); return;
    case Qt::Key_Minus: step(-1); event->accept(); return;
    // The base class ignores keys it does not use, which lets them travel on to the parent.
    default: QWidget::keyPressEvent(event);
  }
}

void SettingsCompactStepper::paintEvent(QPaintEvent*) {
  const SettingsLook look = SettingsLook::current(SettingsLook::shownBrand());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(hasFocus() ? look.focus : look.border, hasFocus() ? 2 : 1));
  painter.setBrush(Qt::NoBrush);
  // The one-pixel inset leaves room for the outer half of the two-pixel focus pen, which would
  // otherwise be cut off at the widget's edge.
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), look.cardRadius, look.cardRadius);
}

void SettingsCompactStepper::focusInEvent(QFocusEvent* event) {
  // The frame's colour and width depend on focus, so both focus handlers ask for a repaint.
  update();
  QWidget::focusInEvent(event);
}

void SettingsCompactStepper::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

}  // namespace app::settings
