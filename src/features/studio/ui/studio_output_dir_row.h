#pragma once

// The row every tool panel shows for the output: the studio output folder with its change
// button, and the name field for the next job's output.

#include "features/studio/ui/studio_controls.h"

#include <QtWidgets/QFrame>

#include <optional>

class QLabel;
class QLineEdit;

namespace app::download_views {
class OverflowTooltipText;
}

namespace app::studio {

class StudioOutputNameNotifier;

class OutputDirRow final : public QFrame {
  Q_OBJECT

 public:
  OutputDirRow(StudioOutputNameNotifier* name, QWidget* parent = nullptr);
  void setDir(const std::optional<QString>& dir);
  void setLook(const StudioLook& look);
  void retranslate();
  QString shownFolder() const;
  // The whole folder path the row's tooltip holds (empty when jobs go beside their sources).
  QString shownFolderPath() const;
  QLineEdit* nameField() const { return nameField_; }
  StudioButton* changeButton() const { return change_; }

 Q_SIGNALS:
  void changeRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QString> dir_;
  StudioOutputNameNotifier* name_;
  StudioLook look_;
  QLabel* caption_;
  download_views::OverflowTooltipText* folder_;
  QLineEdit* nameField_;
  StudioButton* change_;
};

}  // namespace app::studio
