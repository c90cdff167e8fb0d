#pragma once

// The check box of multi-selection: 20 x 20, corner radius 4, a 1.5 px border; a check when
// selected, a dash when only some of a set are. It reacts to nothing itself: callers wrap it in
// their own tap target. Delegates paint it; screens use the widget, which animates its changes.

#include "features/download_views/list/download_display.h"

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

class QPainter;
class QVariantAnimation;

namespace app::download_views {

struct SelectionCheckboxState {
  bool selected = false;
  bool partial = false;
  bool onMedia = false;

  bool marked() const { return selected || partial; }
  bool operator==(const SelectionCheckboxState&) const = default;
};

struct SelectionCheckboxColors {
  QColor fill;    // transparent when there is none
  QColor border;
  QColor mark;
  std::optional<DownloadIcon> icon;  // removeRounded (partial), check (selected) or none
  int iconSize = 0;
};

inline constexpr int kSelectionCheckboxSize = 20;

SelectionCheckboxColors selectionCheckboxColors(const SelectionCheckboxState& state, const DownloadListTheme& look);
// Paints the box centred in `area`.
void paintSelectionCheckbox(QPainter& painter, const QRectF& area, const SelectionCheckboxState& state,
                            const DownloadListTheme& look);

class SelectionCheckbox final : public QWidget {
  Q_OBJECT

 public:
  explicit SelectionCheckbox(SelectionCheckboxState state = {}, DownloadListTheme look = DownloadListTheme::current(),
                             QWidget* parent = nullptr);

  void setState(const SelectionCheckboxState& state);
  SelectionCheckboxState state() const { return state_; }
  void setLook(const DownloadListTheme& look);
  QSize sizeHint() const override { return {kSelectionCheckboxSize, kSelectionCheckboxSize}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SelectionCheckboxState state_;
  SelectionCheckboxState previous_;
  DownloadListTheme look_;
  QVariantAnimation* fade_ = nullptr;
};

}  // namespace app::download_views
