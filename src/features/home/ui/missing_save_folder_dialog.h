#pragma once

// The question asked when a folder chooser should start in a save folder that no longer exists:
// recreate it, choose another folder (starting at the default folder) or cancel.

#include "features/home/domain/save_folder_picker.h"

#include <QtWidgets/QDialog>

#include <optional>

class QLabel;
class QPushButton;

namespace app::home {

class MissingSaveFolderDialog final : public QDialog {
  Q_OBJECT

 public:
  MissingSaveFolderDialog(const QString& folderPath, QWidget* parent = nullptr);

  // The answer of the button that closed it; nothing when it was dismissed (Escape, the window's
  // close button).
  std::optional<MissingSaveFolderChoice> answer() const { return answer_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void answerWith(MissingSaveFolderChoice choice);
  // Every text the dialog shows, again at each language change.
  void retranslate();

  std::optional<MissingSaveFolderChoice> answer_;
  QLabel* title_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* another_ = nullptr;
  QPushButton* recreate_ = nullptr;
};

// Shows the dialog modally over the context's window and completes when it closes.
QCoro::Task<std::optional<MissingSaveFolderChoice>> showMissingSaveFolderDialog(QWidget* context, QString folderPath);

}  // namespace app::home
