#pragma once

// A command tile of the header's command bar: an icon over a one-line label, an optional count
// badge, focusable and activated by a click, Enter or Space. Without an action it is disabled:
// no hover, no activation, left out of the Tab order. The outlined form (Pelmor's batch button)
// shows the icon, a thin divider and a chevron instead of the label.

#include "features/home/header/header_glyphs.h"
#include "features/home/ui/pressable_row.h"

#include <QtGui/QColor>

#include <functional>

class QVariantAnimation;

namespace app::home {

struct IconColumnButtonSpec {
  HeaderGlyph icon = HeaderGlyph::clipboard;
  QString label;
  QString tooltip;
  QColor iconColour;
  QColor hoverColour;
  // None: the tile is disabled.
  std::function<void()> action;
  int badgeCount = 0;
  // Stable name of the tile, also the object name automation finds it by.
  QString identifier;
  bool outlined = false;
  double textScale = 1.0;
};

class IconColumnButton final : public PressableRow {
  Q_OBJECT

 public:
  explicit IconColumnButton(QWidget* parent = nullptr);

  void setSpec(IconColumnButtonSpec spec);
  const IconColumnButtonSpec& spec() const { return spec_; }
  // What the badge shows; empty when none shows.
  QString badgeText() const;
  bool isHovered() const { return PressableRow::isHovered(); }
  bool isFocusHighlighted() const { return showsFocusRing(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  IconColumnButtonSpec spec_;
  bool hasSpec_ = false;
  // Decoration eases over 150 ms between rest and hover or focus.
  QVariantAnimation* emphasis_;
  double emphasisValue_ = 0;
};

}  // namespace app::home
