#pragma once

// The root gate's questions as the windows show them: the post-download action question and the
// root question stay until answered; the change-mode question also closes on a press outside.

#include "features/library/ui/library_root_gate.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QWidget;

namespace app::library {

// One question: a title, a body, an optional path box and its buttons, each closing the dialog
// with its own answer (done(answer)); texts are read again when the language changes.
class LibraryRootQuestionDialog final : public QDialog {
  Q_OBJECT

 public:
  enum Kind { postDownloadOrganization, root, changeMode };
  // Answers besides QDialog::Rejected.
  enum Answer { useLibrary = 2, useThisFolder, changeFolder, startEmpty, moveLibrary };

  LibraryRootQuestionDialog(Kind kind, QString path, QWidget* parent);
  ~LibraryRootQuestionDialog() override;

  Kind kind() const { return kind_; }
  QPushButton* button(Answer answer) const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void updateIcons();

  Kind kind_;
  QLabel* title_ = nullptr;
  QLabel* body_ = nullptr;
  QLabel* path_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QList<QPair<Answer, QPushButton*>> buttons_;
};

class LibraryRootGateWidgets final : public LibraryRootGateDialogs {
 public:
  // The folder chooser opened with its start folder and title; an empty text when cancelled.
  using PickFolder = std::function<QCoro::Task<QString>(QWidget* parent, QString startFolder, QString title)>;

  LibraryRootGateWidgets(QWidget* context, PickFolder pick);
  ~LibraryRootGateWidgets() override;

  QCoro::Task<bool> askPostDownloadOrganization() override;
  QCoro::Task<std::optional<LibraryRootAction>> askRoot(QString candidate) override;
  QCoro::Task<std::optional<LibraryRootChangeMode>> askChangeMode() override;
  QCoro::Task<QString> pickFolder(QString startFolder) override;
  void showMessage(QString message) override;

 private:
  QCoro::Task<int> ask(LibraryRootQuestionDialog::Kind kind, QString path);

  QPointer<QWidget> context_;
  PickFolder pick_;
};

}  // namespace app::library
