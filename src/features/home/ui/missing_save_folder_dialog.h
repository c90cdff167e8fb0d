#pragma once

// The question asked when a folder chooser should start in a save folder that no longer exists:
// recreate it, choose another folder (starting at the default folder) or cancel.

#include "features/home/domain/save_folder_picker.h"

#include <QtWidgets/QDialog>

#include <optional>

namespace app::home {

class MissingSaveFolderDialog final : public QDialog {
  Q_OBJECT

 public:
  MissingSaveFolderDialog(const QString& folderPath, QWidget* parent = nullptr);

  // The answer of the button that closed it; nothing when it was dismissed (Escape, the window's
  // close button).
  std::optional<MissingSaveFolderChoice> answer() const { return answer_; }

 private:
  void answerWith(MissingSaveFolderChoice choice);

  std::optional<MissingSaveFolderChoice> answer_;
};

// Shows the dialog modally over the context's window and completes when it closes.
QCoro::Task<std::optional<MissingSaveFolderChoice>> showMissingSaveFolderDialog(QWidget* context, QString folderPath);

}  // namespace app::home
