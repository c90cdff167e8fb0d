#pragma once

// Writes or edits the personal note of one download. Stores nothing: the caller gets the text as
// typed (possibly empty) on save, or none on cancel and keeps the old note.

#include "core/utils/task_forward.h"

#include <QtCore/QString>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPlainTextEdit>

#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace app::download_views {

// At most kNoteLimit UTF-16 units, as the notifier stores them.
class NoteTextArea final : public QPlainTextEdit {
  Q_OBJECT

 public:
  static constexpr int kNoteLimit = 200;
  explicit NoteTextArea(QWidget* parent = nullptr);

  // What may go in: NUL characters dropped, then cut to the room left without splitting a
  // surrogate pair.
  static QString admissible(const QString& text, qsizetype room);

 Q_SIGNALS:
  void saveRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;

 private:
  qsizetype roomFor() const;
  // Input methods and anything else that got past the checks.
  void enforceLimit();
  bool enforcing_ = false;
};

class NoteEditorDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit NoteEditorDialog(const QString& note = {}, QWidget* parent = nullptr);
  ~NoteEditorDialog() override;

  const std::optional<QString>& savedNote() const { return saved_; }
  NoteTextArea* field() const { return field_; }
  QToolButton* clearButton() const { return clear_; }
  QLabel* counter() const { return counter_; }
  QPushButton* saveButton() const { return save_; }

  void save();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Every text the dialog shows, again at each language change.
  void retranslate();
  void rebuild();
  void fitField();

  std::optional<QString> saved_;
  NoteTextArea* field_ = nullptr;
  QToolButton* clear_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* counter_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
};

// Shown modally over `context`'s window: the text on save, none on cancel or dismissal.
QCoro::Task<std::optional<QString>> showNoteEditorDialog(QWidget* context, QString note);

}  // namespace app::download_views
