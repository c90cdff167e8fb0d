#pragma once

// Building blocks of the advanced options panel: the collapsible section frame, a labelled
// drop-down, an inline hint and a count badge.

#include "widgets/controls/app_glyphs.h"

#include <QtCore/QVariant>
#include <QtWidgets/QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace app::download_views {

class KeyboardTappable;
class SectionSwitchPill;

// A header row (icon, title, optional on/off pill, chevron) over its content. A tap on the header
// outside the pill opens or closes it; a section with a toggle that is off is drawn closed.
class PanelSection final : public QWidget {
  Q_OBJECT

 public:
  PanelSection(const QString& identifier, controls::AppGlyph icon, bool hasToggle, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  QString title() const;
  // Shows the open or closed look for the given open flag and toggle value.
  void sync(bool expanded, bool toggleValue = true);
  bool isOpen() const { return open_; }

  QVBoxLayout* contentLayout() const { return contentLayout_; }
  QWidget* content() const { return content_; }
  KeyboardTappable* header() const { return header_; }
  SectionSwitchPill* pill() const { return pill_; }

 Q_SIGNALS:
  void headerTapped();
  void toggleChanged(bool on);

 private:
  KeyboardTappable* header_;
  QLabel* title_;
  QWidget* chevron_;
  SectionSwitchPill* pill_ = nullptr;
  QWidget* content_;
  QVBoxLayout* contentLayout_;
  bool open_ = false;
};

// A label over a drop-down of fixed items; the field always shows the given value.
class PanelDropdown final : public QWidget {
  Q_OBJECT

 public:
  PanelDropdown(const QString& identifier, QWidget* parent = nullptr);

  void setLabel(const QString& label);
  // Items as (value, shown text, optional identity key).
  void setItems(const QList<std::tuple<QVariant, QString, QString>>& items);
  void setValue(const QVariant& value);
  QVariant value() const;
  QComboBox* combo() const { return combo_; }

 Q_SIGNALS:
  void chosen(const QVariant& value);

 private:
  QLabel* label_;
  QComboBox* combo_;
};

// An information mark followed by a muted text.
class InlineHint final : public QWidget {
  Q_OBJECT

 public:
  InlineHint(const QString& identifier, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const;

 private:
  QLabel* text_;
};

// A small pill with a number.
class CountBadge final : public QWidget {
  Q_OBJECT

 public:
  explicit CountBadge(QWidget* parent = nullptr);
  void setCount(int count);
  int count() const { return count_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int count_ = 0;
};

// A glyph painted in a colour role.
class PanelGlyph final : public QWidget {
  Q_OBJECT

 public:
  PanelGlyph(controls::AppGlyph glyph, int size, QWidget* parent = nullptr);
  void setGlyph(controls::AppGlyph glyph);
  // Dimmed to 35 % (a closed toggle section's chevron) and turned a quarter (an open one's).
  void setDimmed(bool dimmed);
  void setTurned(bool turned);
  // A fixed colour instead of the secondary text role.
  void setColour(const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  controls::AppGlyph glyph_;
  bool dimmed_ = false;
  bool turned_ = false;
  QColor colour_;
};

}  // namespace app::download_views
