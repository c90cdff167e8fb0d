#pragma once

// The small controls the tool panels are built from: a labelled segmented row that lays itself out
// by its width, a switch row, a selectable chip and the panel's process button.

#include "features/studio/ui/studio_controls.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QGridLayout;

namespace app::studio {

// Below this width a row's label stands above its control.
inline constexpr int kConfigRowWideWidth = 520;
inline constexpr int kConfigRowLabelWidth = 124;

QLabel* makeFieldLabel(QWidget* parent);
QLabel* makeCaptionText(QWidget* parent);
void setFieldLabelLook(QLabel* label, const StudioLook& look);
void setCaptionLook(QLabel* label, const StudioLook& look);

// A setting chosen from a segmented control, with an optional caption.
class ConfigRow final : public QWidget {
  Q_OBJECT

 public:
  ConfigRow(Segmented* control, QWidget* parent = nullptr);
  void setTexts(const QString& label, const QString& caption);
  void setLook(const StudioLook& look);
  Segmented* control() const { return control_; }
  bool wide() const { return wide_; }
  bool captionBelowRow() const { return captionBelow_; }
  // The lines the caption needs in the label column.
  int captionLines() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void arrange();

  Segmented* control_;
  QLabel* label_;
  QLabel* caption_;
  QGridLayout* grid_;
  bool wide_ = true;
  bool captionBelow_ = false;
  int arrangedWidth_ = -1;
};

// An on/off setting: title and subtitle beside a switch.
class ToggleRow final : public QWidget {
  Q_OBJECT

 public:
  explicit ToggleRow(QWidget* parent = nullptr);
  void setTexts(const QString& title, const QString& subtitle);
  void setValue(bool on);
  void setLook(const StudioLook& look);
  QAbstractButton* toggle() const;

 Q_SIGNALS:
  void changed(bool on);

 private:
  QLabel* title_;
  QLabel* subtitle_;
  QAbstractButton* switch_;
};

// One choice among a few values.
class FormatChip final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit FormatChip(QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  void setLook(const StudioLook& look);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool selected_ = false;
  StudioLook look_;
};

// A row of chips that wraps onto more lines as the width asks.
class ChipFlow final : public QWidget {
 public:
  explicit ChipFlow(QWidget* parent);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(width, false); }
  QSize sizeHint() const override { return {320, place(320, false)}; }
  QSize minimumSizeHint() const override { return {80, 0}; }

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  int place(int width, bool move) const;
};

// A small secondary action inside a panel: a faint pill with an accent icon and a bold label.
class MiniButton final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit MiniButton(QWidget* parent = nullptr);
  // Draws the icon into the box given, in the colour given.
  void setIconPainter(std::function<void(QPainter&, const QRectF&, const QColor&)> paint);
  void setLook(const StudioLook& look);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StudioLook look_;
  std::function<void(QPainter&, const QRectF&, const QColor&)> icon_;
};

// The panel's main action. It presses only while enabled and not busy; busy shows a ring and
// "studio.analyzing".
class ProcessButton final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ProcessButton(QWidget* parent = nullptr);
  void set(bool enabled, const QString& label, bool busy);
  bool busy() const { return busy_; }
  bool pressable() const { return enabled_ && !busy_; }
  QString shownText() const;
  void setLook(const StudioLook& look);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  bool enabled_ = true;
  bool busy_ = false;
  QString label_;
  StudioLook look_;
  int spinTimer_ = 0;
  int spin_ = 0;
};

}  // namespace app::studio
