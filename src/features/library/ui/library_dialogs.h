#pragma once

// The small dialogs of the library workspace: the folder name dialog that checks the name while
// the user types and runs the create or rename itself (staying open with the reason when that
// fails), the playlist-from-folder dialog, a list of targets to move to, and a question with a
// row of answers. Each is a window-modal dialog over the screen's window; the show functions
// answer once it closes.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/library/public/domain/library_collection.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace app::library {

// The error text for a typed name, or none when it may be submitted.
using CollectionNameValidator = std::function<std::optional<QString>(const QString& text)>;
using CollectionNameSubmit = std::function<QCoro::Task<core::Result<LibraryCollection>>(QString name)>;

// Checks a typed name against the name rules, the path budget of `parentFolder` joined with the
// name, and the name keys of the would-be siblings (any letter case counts as the same name).
CollectionNameValidator makeCollectionNameValidator(QString parentFolder, QSet<QString> siblingKeys);

class CollectionNameDialog final : public QDialog {
  Q_OBJECT

 public:
  // Texts are catalogue keys.
  CollectionNameDialog(QString titleKey, QString confirmKey, QString initialValue, CollectionNameValidator validate,
                       CollectionNameSubmit submit, QWidget* parent);
  ~CollectionNameDialog() override;

  QLineEdit* field() const { return field_; }
  QLabel* errorLabel() const { return error_; }
  QLabel* counter() const { return counter_; }
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* cancelButton() const { return cancel_; }
  bool submitting() const { return submitting_; }
  bool nameRejected() const { return nameRejected_; }
  const std::optional<LibraryCollection>& result() const { return result_; }

  QCoro::Task<void> submitName();
  void reject() override;

 Q_SIGNALS:
  void submitEnded();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void retranslate();
  void refresh();

  QString titleKey_;
  QString confirmKey_;
  CollectionNameValidator validate_;
  CollectionNameSubmit submit_;
  QLabel* heading_ = nullptr;
  QLabel* label_ = nullptr;
  QLineEdit* field_ = nullptr;
  QLabel* counter_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* confirm_ = nullptr;
  bool edited_ = false;
  bool submitting_ = false;
  bool nameRejected_ = false;
  std::optional<QString> submitError_;
  std::optional<LibraryCollection> result_;
};

// The name of a playlist made from a folder's playable files, with how many go in and how many
// are left out.
class PlaylistSnapshotDialog final : public QDialog {
  Q_OBJECT

 public:
  PlaylistSnapshotDialog(QString initialName, int playableCount, int skippedCount, QWidget* parent);

  QLineEdit* field() const { return field_; }
  QLabel* includedLabel() const { return included_; }
  QLabel* skippedLabel() const { return skipped_; }
  QPushButton* createButton() const { return create_; }
  const std::optional<QString>& result() const { return result_; }
  void submitName();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();

  int playable_ = 0;
  int skippedCount_ = 0;
  QLabel* label_ = nullptr;
  QLineEdit* field_ = nullptr;
  QLabel* included_ = nullptr;
  QLabel* skipped_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* create_ = nullptr;
  std::optional<QString> result_;
};

// A text read again whenever the language changes, so that an open dialog follows a live switch.
using LibraryText = std::function<QString()>;
// A text that reads the same in every language (a folder's name).
inline LibraryText fixedLibraryText(QString text) {
  return [text = std::move(text)] { return text; };
}

// One entry of a target list.
struct LibraryListOption {
  enum class Icon { home, folder, inbox };
  Icon icon = Icon::folder;
  LibraryText text;
};

// A titled list; Enter or a click chooses the current entry; answers its index.
class LibraryListDialog final : public QDialog {
  Q_OBJECT

 public:
  LibraryListDialog(LibraryText title, QList<LibraryListOption> options, QWidget* parent);
  QListWidget* list() const { return list_; }
  const std::optional<int>& result() const { return result_; }
  void choose(int index);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();

  LibraryText title_;
  QList<LibraryListOption> options_;
  QLabel* heading_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QListWidget* list_ = nullptr;
  std::optional<int> result_;
};

// A question with its answers in a row, in the given order.
struct LibraryChoiceAction {
  enum class Look { text, outlined, filled, danger };
  LibraryText text;
  Look look = Look::text;
  // None: the answer that chooses nothing.
  std::optional<int> value;
  QString objectName;
};

class LibraryChoiceDialog final : public QDialog {
  Q_OBJECT

 public:
  LibraryChoiceDialog(QString objectName, LibraryText title, LibraryText body, QList<LibraryChoiceAction> actions,
                      QWidget* parent);
  QPushButton* button(const QString& objectName) const;
  const std::optional<int>& result() const { return result_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();

  LibraryText title_;
  LibraryText body_;
  QList<LibraryChoiceAction> actions_;
  QLabel* heading_ = nullptr;
  QLabel* bodyLabel_ = nullptr;
  QList<QPushButton*> buttons_;
  std::optional<int> result_;
};

// Opens the dialog window-modal and waits until it finishes, or goes with its window without
// finishing (so that nobody waits on a dialog that no longer exists).
QCoro::Task<void> openDialogAndWait(QDialog* dialog);

QCoro::Task<std::optional<LibraryCollection>> showCollectionNameDialog(QWidget* context, QString titleKey,
                                                                      QString confirmKey, QString initialValue,
                                                                      CollectionNameValidator validate,
                                                                      CollectionNameSubmit submit);
QCoro::Task<std::optional<QString>> showPlaylistSnapshotDialog(QWidget* context, QString initialName,
                                                               int playableCount, int skippedCount);
QCoro::Task<std::optional<int>> showLibraryListDialog(QWidget* context, LibraryText title,
                                                      QList<LibraryListOption> options);
QCoro::Task<std::optional<int>> showLibraryChoiceDialog(QWidget* context, QString objectName, LibraryText title,
                                                        LibraryText body, QList<LibraryChoiceAction> actions);

}  // namespace app::library
