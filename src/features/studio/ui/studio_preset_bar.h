#pragma once

// The preset bar above a tool's settings: the tool's presets as chips (a click applies one; the
// secondary click, Delete or Backspace removes it), and the button that saves the current settings
// under a name.

#include "core/utils/task_forward.h"
#include "features/studio/domain/studio_presets.h"
#include "features/studio/ui/studio_controls.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QFont;
class QFontMetrics;
class QHBoxLayout;
class QLabel;
class QScrollArea;

namespace app::studio {

inline constexpr int kStudioPresetNameLimit = 100;

class PresetBar final : public QWidget {
  Q_OBJECT

 public:
  PresetBar(StudioPresetsNotifier& presets, QWidget* parent = nullptr);
  void setTool(const QString& toolId);
  void setLook(const StudioLook& look);
  QList<QAbstractButton*> chips() const;
  QAbstractButton* saveButton() const;

 Q_SIGNALS:
  void applyRequested(const StudioPresetData& data);
  void saveRequested();

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void render();

  StudioPresetsNotifier& presets_;
  QString toolId_;
  StudioLook look_;
  QScrollArea* scroll_;
  QWidget* chipRow_;
  QHBoxLayout* chipLayout_;
  QLabel* none_;
  StudioButton* save_;
};

// A chip's label as shown in `width` pixels: cut at the name's end with an ellipsis, laid out in
// the name's own direction (a right-to-left name is cut at its left, whatever the screen's).
struct StudioChipLine {
  QString text;
  Qt::LayoutDirection direction = Qt::LeftToRight;
};
StudioChipLine studioChipLine(const QString& name, const QFontMetrics& metrics, int width);
// The narrowest label a chip is squeezed to: a few letters and the ellipsis; shorter names stay whole.
int studioPresetChipMinimumLabel(const QFontMetrics& metrics);
// Where the ellipsis of a line stands, from the left of a label `width` wide; -1 without one.
qreal studioChipEllipsisX(const StudioChipLine& line, const QFont& font, qreal width);

// Asks for a preset name: trimmed, one line, at most kStudioPresetNameLimit characters; none when
// cancelled or left empty.
QCoro::Task<std::optional<QString>> askStudioPresetName(QWidget* context);
// One line of at most the limit, trimmed; empty when nothing is left.
QString studioPresetName(const QString& typed);

}  // namespace app::studio
