#pragma once

// The question asked when a link given on the home screen is already in the download list:
// download it again, show the download it has, or cancel.

#include "core/utils/task_forward.h"
#include "features/intake/public/domain/duplicate_link.h"

#include <QtWidgets/QDialog>

#include <optional>

class QLabel;
class QPushButton;

namespace app::home {

class DuplicateLinkDialog final : public QDialog {
  Q_OBJECT

 public:
  // `unfinished`: the download is still queued or running rather than done.
  DuplicateLinkDialog(const QString& downloadTitle, bool unfinished, QWidget* parent = nullptr);

  // The answer of the button that closed it; nothing when it was dismissed (Escape, the window's
  // close button).
  std::optional<intake::DuplicateLinkChoice> answer() const { return answer_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void answerWith(intake::DuplicateLinkChoice choice);
  // Every text the dialog shows, again at each language change.
  void retranslate();

  bool unfinished_ = false;
  std::optional<intake::DuplicateLinkChoice> answer_;
  QLabel* title_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* show_ = nullptr;
  QPushButton* again_ = nullptr;
};

// Shows the dialog modally over the context's window and completes when it closes; a dismissed
// dialog answers `cancel`.
QCoro::Task<intake::DuplicateLinkChoice> askDuplicateLink(QWidget* context, intake::DuplicateDownload duplicate);

}  // namespace app::home
