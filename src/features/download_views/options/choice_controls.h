#pragma once

// Choice controls of the download option dialogs. A tap target takes focus in the normal order,
// activates on click, Enter and Space (key repeat included), draws a 2-px ring in the focus role
// only while it holds focus and keyboard focus is visible, and is one node for assistive
// technology: a button, a check box or a radio button with its checked state. Labels are plain
// text: markup is shown as typed, never interpreted.

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

namespace app::download_views {

enum class TapRole { button, checkBox, radio };

class AccessibleTapTarget : public QWidget {
  Q_OBJECT

 public:
  // `identifier` is the object name tests and accessibility tools address.
  explicit AccessibleTapTarget(const QString& identifier, QWidget* parent = nullptr);
  ~AccessibleTapTarget() override;

  void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
  void setRole(TapRole role);
  TapRole role() const { return role_; }
  // The checked state of a check box or radio button; ignored for a button.
  void setChecked(bool checked);
  bool isChecked() const { return checked_; }
  void setSemanticLabel(const QString& label);
  QString semanticLabel() const { return semanticLabel_; }
  void setBorderRadius(qreal radius);
  qreal borderRadius() const { return borderRadius_; }
  // For a target that opens and closes content (a section header); absent for any other.
  void setExpanded(std::optional<bool> expanded);
  std::optional<bool> expanded() const { return expanded_; }

  // Whether the focus ring shows now.
  bool showFocusHighlight() const { return showFocusHighlight_; }
  // As a click: calls the tap action and emits activated, when enabled.
  void activate();

 Q_SIGNALS:
  void activated();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void syncFocusHighlight();

  std::function<void()> onTap_;
  TapRole role_ = TapRole::button;
  bool checked_ = false;
  QString semanticLabel_;
  qreal borderRadius_ = 8;
  std::optional<bool> expanded_;
  bool showFocusHighlight_ = false;
  bool pressed_ = false;
  // Made on first focus: most targets never get one.
  QWidget* ring_ = nullptr;
};

// A tap target around content of its own or a given child. `toggled` makes it a check box with
// that state; else `selected` makes it a radio button (one choice of a group) with that state;
// with neither it is a plain button.
class KeyboardTappable : public AccessibleTapTarget {
  Q_OBJECT

 public:
  explicit KeyboardTappable(const QString& identifier, QWidget* child = nullptr, QWidget* parent = nullptr);

  void setToggled(std::optional<bool> toggled);
  void setSelected(std::optional<bool> selected);
  std::optional<bool> toggled() const { return toggled_; }
  std::optional<bool> selected() const { return selected_; }

 private:
  void syncRole();

  std::optional<bool> toggled_;
  std::optional<bool> selected_;
};

// A rounded chip with one line of text: selected chips take the accent roles, others the neutral
// ones; `squareCorners` for chapter chips.
class SelectableChip final : public KeyboardTappable {
  Q_OBJECT

 public:
  SelectableChip(const QString& identifier, const QString& label, QWidget* parent = nullptr);

  void setLabel(const QString& label);
  QString label() const { return label_; }
  void setSquareCorners(bool square);
  // A trailing chevron (show-more pills): up when `open`.
  void setChevron(std::optional<bool> open);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  bool square_ = false;
  std::optional<bool> chevron_;
};

// A check row: a box and a label; a tap anywhere on the row flips it.
class CheckRow final : public KeyboardTappable {
  Q_OBJECT

 public:
  CheckRow(const QString& identifier, const QString& label, QWidget* parent = nullptr);

  void setValue(bool on) { setToggled(on); }
  bool value() const { return toggled().value_or(false); }
  QString label() const { return semanticLabel(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The on/off pill of a section header: knob at the end and the accent colour when on.
class SectionSwitchPill final : public KeyboardTappable {
  Q_OBJECT

 public:
  SectionSwitchPill(const QString& identifier, const QString& label, QWidget* parent = nullptr);

  void setValue(bool on) { setToggled(on); }
  bool value() const { return toggled().value_or(false); }
  QSize sizeHint() const override { return {40, 24}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Text of a label from outside (track names, chapter titles): directional controls are dropped
// so that a name cannot turn the text around it; the text is shown as plain text.
QString plainChoiceLabel(const QString& text);

}  // namespace app::download_views
