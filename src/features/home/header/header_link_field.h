#pragma once

// The box of the header's link field: the platform mark, the one-line text input, a small
// spinner while the clipboard preview loads, and at the end either the clear button or the paste
// pill. The header decides what it shows and how its border looks; the box only lays it out and
// paints it.

#include "features/home/ui/pressable_row.h"

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <optional>

class QLineEdit;

namespace app::controls {
class ProgressRing;
}

namespace app::core {
enum class Brand;
}

namespace app::home {

// A small square button (the paste pill, the clear button): hover wash and an outline, a focus
// ring while keyboard focus is visible; Enter activates it like Space.
class HeaderFieldButton final : public PressableRow {
  Q_OBJECT

 public:
  enum class Kind { paste, clear };
  HeaderFieldButton(Kind kind, int extent, QWidget* parent = nullptr);
  bool isFocusHighlighted() const { return showsFocusRing(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void applyTexts();

  Kind kind_;
};

// A colour as a frame shows it: 8 bits a channel, premultiplied. Looks that animate compare
// these, so a tick that leaves every pixel as it was repaints nothing.
QRgb headerDrawnColour(const QColor& colour);

struct HeaderLinkFieldLook {
  QColor border;
  qreal borderWidth = 1;
  QColor background;
  QColor markColour;
  bool operator==(const HeaderLinkFieldLook&) const = default;
};

class HeaderLinkField final : public QWidget {
  Q_OBJECT

 public:
  HeaderLinkField(core::Brand brand, QWidget* parent = nullptr);

  QLineEdit* lineEdit() const { return edit_; }
  HeaderFieldButton* pastePill() const { return paste_; }
  HeaderFieldButton* clearButton() const { return clear_; }
  controls::ProgressRing* spinner() const { return spinner_; }
  // The platform id whose mark shows; none: the generic link mark.
  const std::optional<QString>& platform() const { return platform_; }

  void setBrand(core::Brand brand);
  void setPlatform(const std::optional<QString>& platform);
  void setSpinnerShown(bool shown);
  // The clear button while the field holds text, else the paste pill.
  void setShowsClear(bool clear);
  void setLook(const HeaderLinkFieldLook& look);
  const HeaderLinkFieldLook& look() const { return look_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void relayout();
  void applyTexts();

  core::Brand brand_;
  QWidget* mark_;
  QLineEdit* edit_;
  controls::ProgressRing* spinner_;
  HeaderFieldButton* paste_;
  HeaderFieldButton* clear_;
  std::optional<QString> platform_;
  HeaderLinkFieldLook look_;
  bool spinnerShown_ = false;
  bool showsClear_ = false;
};

}  // namespace app::home
